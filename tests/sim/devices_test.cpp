// Several simulated instruments on one port: what --devices becomes, that each device answers
// only at its own address on every bus, and that each keeps its own display and picture.

#include <errno.h>
#include <modbus.h>

#include <gtest/gtest.h>

#include "ports/ports.h"
#include "sim/command_line.h"
#include "sim/multi_slave.h"
#include "sim/runner.h"
#include "temp_ports.h"

namespace t6420::sim {
namespace {

using namespace std::chrono_literals;

// Copies the C strings into the std::string vector that ParseCommandLine takes, so each case can
// be written as a single brace list.
std::vector<std::string> Words(std::initializer_list<const char*> words) {
    return {words.begin(), words.end()};
}

// Without a list, --devices N counts up from the bus's first address: 1 on modbus and 0 on hart,
// while the three profibus stations land on 124 to 126, ending at 126. A start given by --address
// or --polling-address shifts the run, so 10 gives 10, 11 and 62 gives 62, 63. A comma list is
// kept as written and in its own order, with 0x20 read as 32. No --devices leaves the list empty.
TEST(DevicesOption, BecomesTheAddresses) {
    struct Case {
        std::vector<std::string> args;
        std::vector<int> addresses;
    };
    const Case cases[] = {
        {Words({"--bus", "modbus", "--com", "3", "--devices", "3"}), {1, 2, 3}},
        {Words({"--bus", "hart", "--com", "3", "--devices", "3"}), {0, 1, 2}},
        {Words({"--bus", "profibus", "--com", "3", "--devices", "3"}), {124, 125, 126}},
        {Words({"--bus", "modbus", "--com", "3", "--devices", "2", "--address", "10"}), {10, 11}},
        {Words({"--bus", "hart", "--com", "3", "--polling-address", "62", "--devices", "2"}),
         {62, 63}},
        {Words({"--bus", "modbus", "--com", "3", "--devices", "5,0x20,2"}), {5, 32, 2}},
        {Words({"--bus", "modbus", "--com", "3"}), {}},
    };
    for (const Case& c : cases) {
        SimCommandLine cl;
        std::string error;
        ASSERT_TRUE(ParseCommandLine(c.args, &cl, &error)) << error;
        // The message prints args[1], the bus, and the last word, which is enough to tell the
        // failing case apart.
        EXPECT_EQ(cl.addresses, c.addresses) << c.args[1] << " " << c.args.back();
        // Each device gets its own address; a shared one would put all of them on it.
        if (!c.addresses.empty()) {
            // Checked only when devices were asked for: the bus's single-address knob must be gone
            // from the knobs.
            EXPECT_EQ(cl.knobs.count(AddressKnob(cl.bus)), 0u);
        }
    }
}

// Each case must fail with an error naming --devices: zero devices, an address given twice,
// address 0 on modbus, hart 64 in a list or reached by 65 devices counted from 0, two profibus
// stations from 126 that would need 127, an empty list item, and the option with no value.
TEST(DevicesOption, RefusesWhatNoLineCanHold) {
    const std::vector<std::string> cases[] = {
        Words({"--bus", "modbus", "--com", "3", "--devices", "0"}),
        Words({"--bus", "modbus", "--com", "3", "--devices", "1,1"}),
        Words({"--bus", "modbus", "--com", "3", "--devices", "0,1"}),
        Words({"--bus", "hart", "--com", "3", "--devices", "1,64"}),
        Words({"--bus", "hart", "--com", "3", "--devices", "65"}),
        Words({"--bus", "profibus", "--com", "3", "--devices", "2", "--address", "126"}),
        Words({"--bus", "modbus", "--com", "3", "--devices", "1,,2"}),
        Words({"--bus", "modbus", "--com", "3", "--devices"}),
    };
    for (const auto& args : cases) {
        SimCommandLine cl;
        std::string error;
        EXPECT_FALSE(ParseCommandLine(args, &cl, &error)) << args.back();
        EXPECT_NE(error.find("--devices"), std::string::npos) << error;
    }
}

// The address goes in front of the extension after a dash, so COM5 with 17 gives ...-COM5-17.png;
// an empty path stays empty for every address.
TEST(DevicePicture, NamesTheAddress) {
    EXPECT_EQ(DevicePicture("/tmp/t6420-sim-COM5.png", 17), "/tmp/t6420-sim-COM5-17.png");
    EXPECT_EQ(DevicePicture("x.pbm", 0), "x-0.pbm");
    EXPECT_EQ(DevicePicture("", 3), "");
}

// One command 0 in a short frame to `polling`, as a primary master sends it.
std::vector<std::uint8_t> HartCommand0(std::uint8_t polling) {
    // Five 0xFF preambles, delimiter 0x02, the polling address with its 0x80 bit set, command 0
    // and a zero byte count.
    std::vector<std::uint8_t> frame = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, static_cast<std::uint8_t>(0x80 | polling), 0x00, 0x00};
    std::uint8_t check = 0;
    // The check byte is the XOR of everything from the delimiter on, leaving out the preambles;
    // for polling 3 that is 0x02 ^ 0x83 ^ 0 ^ 0 = 0x81.
    for (std::size_t i = 5; i < frame.size(); ++i) {
        check ^= frame[i];
    }
    frame.push_back(check);
    return frame;
}

// Two HART instruments share one line at polling addresses 0 and 3. A command 0 to 3 must get
// exactly one reply, from the one whose device-id knob is 0x42, and a command to 5 must get none.
TEST(MultiSlave, OnlyTheAddressedHartDeviceAnswers) {
    Instrument a;
    Instrument b;
    std::string error;
    std::vector<std::unique_ptr<ISlave>> slaves;
    slaves.push_back(MakeHartSlave(a, {{"polling-address", "0"}}, &error));
    slaves.push_back(MakeHartSlave(b, {{"polling-address", "3"}, {"device-id", "0x42"}}, &error));
    ASSERT_TRUE(slaves[0] && slaves[1]) << error;
    MultiSlave line(std::move(slaves));

    const auto now = Clock::now();
    const auto request = HartCommand0(3);
    // Receive and Poll use the same instant, so the reply is expected with no time passing.
    line.Receive(request, now);
    std::optional<Reply> reply = line.Poll(now);
    ASSERT_TRUE(reply);
    // Preambles, then 06, the address byte (3 with the master bit), command 0.
    const auto& bytes = reply->bytes;
    // The preambles are all 0xFF, so the first 0x06 found is the delimiter.
    const auto delimiter = std::find(bytes.begin(), bytes.end(), 0x06);
    // Guards the two reads after the delimiter before they happen.
    ASSERT_LT(delimiter + 2, bytes.end());
    // Masking with 0x3F drops the top two bits and leaves only the polling address to compare.
    EXPECT_EQ(delimiter[1] & 0x3F, 3);
    // Device ID: the last three identity bytes before the check byte (revision 5).
    EXPECT_EQ(bytes[bytes.size() - 2], 0x42);
    // The single reply was already taken; a second empty Poll shows the device at 0 did not answer
    // as well.
    EXPECT_FALSE(line.Poll(now + 1s)) << "the device at 0 must stay silent";

    line.Receive(HartCommand0(5), now + 2s);
    EXPECT_FALSE(line.Poll(now + 3s)) << "nobody sits at 5";
}

// Two PROFIBUS stations, at 7 and 9. A request to 9 gets one reply from 9, followed by 100 ms of
// silence.
TEST(MultiSlave, OnlyTheAddressedProfibusStationAnswers) {
    Instrument a;
    Instrument b;
    std::string error;
    std::vector<std::unique_ptr<ISlave>> slaves;
    slaves.push_back(MakeProfibusSlave(a, {{"address", "7"}}, &error));
    slaves.push_back(MakeProfibusSlave(b, {{"address", "9"}}, &error));
    ASSERT_TRUE(slaves[0] && slaves[1]) << error;
    MultiSlave line(std::move(slaves));

    // FDL status request (SD1) from station 0 to station 9.
    const std::uint8_t da = 9;
    const std::uint8_t sa = 0;
    const std::uint8_t fc = 0x49;
    // The check byte is da + sa + fc held in a uint8_t, so it wraps modulo 256; here 9 + 0 + 0x49
    // = 0x52.
    const std::uint8_t request[] = {0x10, da, sa, fc, static_cast<std::uint8_t>(da + sa + fc),
                                    0x16};
    auto now = Clock::now();
    line.Receive(request, now);
    std::optional<Reply> reply;
    // The reply may take some virtual time, so the line is polled in 1 ms steps, up to 100 of
    // them, stopping at the first reply.
    for (int tick = 0; tick < 100 && !reply; ++tick) {
        now += 1ms;
        reply = line.Poll(now);
    }
    ASSERT_TRUE(reply);
    ASSERT_GE(reply->bytes.size(), 6u);
    EXPECT_EQ(reply->bytes[0], 0x10);
    EXPECT_EQ(reply->bytes[1], 0);  // to the master
    EXPECT_EQ(reply->bytes[2], 9);  // from the addressed station
    // After the reply, another 100 ticks must stay empty.
    for (int tick = 0; tick < 100; ++tick) {
        now += 1ms;
        EXPECT_FALSE(line.Poll(now)) << "station 7 must stay silent";
    }
}

// Starts three modbus devices at 2, 5 and 7 on port 14 and opens a libmodbus RTU client on the
// device file that port maps to.
class ModbusDevicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        picture = portDir.path() / "display.pbm";
        RunnerOptions options;
        options.pacing = false;
        // Each device writes its own picture, named by DevicePicture from this path.
        options.picture = picture;
        std::string error;
        ASSERT_TRUE(runner.StartDevices(Bus::Modbus, 14, {2, 5, 7}, {}, options, &error)) << error;
        const auto device = t6420::ports::DeviceForPort(14);
        ASSERT_TRUE(device);
        ctx = modbus_new_rtu(device->c_str(), 9600, 'N', 8, 1);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
        // The timeout is 300 000 µs, so the read at the empty address 3 gives up after 0.3 s
        // rather than after the library's default wait.
        ASSERT_EQ(modbus_set_response_timeout(ctx, 0, 300'000), 0);
    }
    void TearDown() override {
        // ctx is still null if SetUp stopped before modbus_new_rtu succeeded.
        if (ctx != nullptr) {
            modbus_close(ctx);
            modbus_free(ctx);
        }
        runner.Stop();
    }

    // Declared before runner, so it is built before the runner and destroyed after it.
    test::TempPortDirectory portDir;
    std::filesystem::path picture;
    SimRunner runner;
    modbus_t* ctx = nullptr;
};

// Each address answers with its own identity, whose fifth register holds that address, and writes
// its own picture; an unused address gets no answer.
TEST_F(ModbusDevicesTest, EachAddressIsItsOwnInstrument) {
    ASSERT_EQ(runner.deviceCount(), 3u);
    for (int address : {2, 5, 7}) {
        ASSERT_EQ(modbus_set_slave(ctx, address), 0);
        std::uint16_t identity[8] = {};
        ASSERT_EQ(modbus_read_input_registers(ctx, 0x8000, 8, identity), 8)
            << address << ": " << modbus_strerror(errno);
        EXPECT_EQ(identity[4], address);  // the slave address register
        EXPECT_TRUE(std::filesystem::exists(DevicePicture(picture, address))) << address;
    }
    ASSERT_EQ(modbus_set_slave(ctx, 3), 0);
    std::uint16_t reg = 0;
    // libmodbus returns -1 when no answer comes within the response timeout.
    EXPECT_EQ(modbus_read_input_registers(ctx, 0x8000, 1, &reg), -1) << "nobody sits at 3";

    // Switching the display at 5 changes the second device only.
    ASSERT_EQ(modbus_set_slave(ctx, 5), 0);
    const std::uint16_t on = 1;
    // Instrument indices follow the order of the address list, so address 5 is index 1 and the
    // others must stay off.
    ASSERT_EQ(modbus_write_registers(ctx, 0x0141, 1, &on), 1) << modbus_strerror(errno);
    EXPECT_FALSE(runner.instrument(0).displayOn());
    EXPECT_TRUE(runner.instrument(1).displayOn());
    EXPECT_FALSE(runner.instrument(2).displayOn());
}

// Bad lists are refused with errors that name the fault: 64 for HART and "twice" for a repeat. An
// empty list fails too. Afterwards nothing runs and port 15 has no device.
TEST(SimRunnerDevices, RefusesBadAddressListsWithoutStarting) {
    test::TempPortDirectory portDir;
    SimRunner runner;
    std::string error;
    EXPECT_FALSE(runner.StartDevices(Bus::Hart, 15, {1, 64}, {}, {}, &error));
    EXPECT_NE(error.find("64"), std::string::npos) << error;
    EXPECT_FALSE(runner.StartDevices(Bus::Modbus, 15, {4, 4}, {}, {}, &error));
    EXPECT_NE(error.find("twice"), std::string::npos) << error;
    EXPECT_FALSE(runner.StartDevices(Bus::Modbus, 15, {}, {}, {}, &error));
    EXPECT_FALSE(runner.running());
    EXPECT_FALSE(t6420::ports::DeviceForPort(15));
}

}  // namespace
}  // namespace t6420::sim
