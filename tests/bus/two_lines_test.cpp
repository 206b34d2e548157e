// Two lines in one process on every bus: two instances of the bus class, each with its own line
// to its own simulated instrument, one after the other and then side by side in two threads.
// Nothing of one line may leak into the other: a master state or open port shared between
// instances would send one line's blocks, or its long address, to the other.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <thread>

#include "bus/facts.h"
#include "bus/logo_bus.h"
#include "logo/logo_send.h"
#include "sim/runner.h"
#include "sim/temp_ports.h"
#include "support/sample_image.h"

namespace t6420::bus {
namespace {

// The other line gets the picture upside down, so that a block sent to the wrong line shows.
DisplayImage Mirrored(const DisplayImage& image) {
    DisplayImage out{};
    for (std::size_t i = 0; i < image.size(); ++i) {
        out[i] = image[image.size() - 1 - i];
    }
    return out;
}

struct LineCase {
    const char* name;
    BusProtocol bus;
    sim::Bus sim;
    std::array<int, 2> addresses;  // of the instrument on each line
};

const LineCase kCases[] = {
    {"modbus", BusProtocol::Modbus, sim::Bus::Modbus, {3, 17}},
    {"hart", BusProtocol::Hart, sim::Bus::Hart, {0, 5}},
    {"profibus", BusProtocol::ProfibusPa, sim::Bus::Profibus, {126, 9}},
};

class TwoLinesTest : public ::testing::TestWithParam<LineCase> {
  protected:
    static constexpr std::array<int, 2> kComs = {31, 32};

    void SetUp() override {
        sim::RunnerOptions options;
        options.pacing = false;  // the separation of the lines is under test, not their rate
        for (std::size_t i = 0; i < 2; ++i) {
            std::string error;
            ASSERT_TRUE(runners[i].StartDevices(GetParam().sim, kComs[i], {GetParam().addresses[i]},
                                                {}, options, &error))
                << error;
            buses[i] = FactsOf(GetParam().bus).make();
            const Outcome opened =
                buses[i]->Open({kComs[i], FactsOf(GetParam().bus).defaultBaud,
                                std::chrono::milliseconds{kOpenConstants.timeoutMs}});
            ASSERT_TRUE(opened.Ok()) << opened.reason;
        }
    }

    // Downloads `image` to line i and switches its display on; the outcome of the first failing
    // step, or success.
    Outcome Download(std::size_t i, const DisplayImage& image) {
        ISendEvents quiet;
        std::array<std::uint8_t, kLogoBlockBytes> block{};
        const auto address = static_cast<std::uint8_t>(GetParam().addresses[i]);
        SendResult sent = SendImage(*buses[i], address, image, block, quiet);
        if (!sent.Ok()) {
            return sent.outcome;
        }
        return SwitchDisplay(*buses[i], address, 1, quiet).outcome;
    }

    void ExpectImages(const DisplayImage& first, const DisplayImage& second) {
        EXPECT_EQ(runners[0].instrument().image(), first);
        EXPECT_EQ(runners[1].instrument().image(), second);
        EXPECT_TRUE(runners[0].instrument().displayOn());
        EXPECT_TRUE(runners[1].instrument().displayOn());
    }

    sim::test::TempPortDirectory portDirectory;
    std::array<sim::SimRunner, 2> runners;
    std::array<std::unique_ptr<LogoBus>, 2> buses;
    const DisplayImage sample = testing::SampleDisplayImage();
};

TEST_P(TwoLinesTest, OneAfterTheOther) {
    const Outcome first = Download(0, sample);
    ASSERT_TRUE(first.Ok()) << first.reason;
    const Outcome second = Download(1, Mirrored(sample));
    ASSERT_TRUE(second.Ok()) << second.reason;
    ExpectImages(sample, Mirrored(sample));
}

TEST_P(TwoLinesTest, SideBySideInTwoThreads) {
    Outcome outcomes[2];
    std::thread other([&] { outcomes[1] = Download(1, Mirrored(sample)); });
    outcomes[0] = Download(0, sample);
    other.join();
    EXPECT_TRUE(outcomes[0].Ok()) << outcomes[0].reason;
    EXPECT_TRUE(outcomes[1].Ok()) << outcomes[1].reason;
    ExpectImages(sample, Mirrored(sample));
}

INSTANTIATE_TEST_SUITE_P(Buses, TwoLinesTest, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace t6420::bus
