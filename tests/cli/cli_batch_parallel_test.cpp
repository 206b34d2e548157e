// A batch over several simulated lines at once, in-process with the real drivers and HART
// master: a simulator per line, the jobs of each port in file order, the results read back as a
// person or a script would. Where the test must know that two lines' transfers overran each
// other, a line's simulator holds a reply until the other line's instrument has taken a block:
// an event, not a timing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "app/console/logo_cli.h"
#include "json_lines.h"
#include "logo/logo_file.h"
#include "sim/runner.h"
#include "sim/temp_ports.h"

namespace t6420::cli {
namespace {

using test::JsonLines;
using test::JsonObject;

const std::filesystem::path kSamples = T6420_SAMPLES_DIR;

DisplayImage SampleImage() {
    std::string error;
    const std::optional<DisplayImage> image =
        LoadLogoImage((kSamples / "t6420-logo.bmp").string(), &error);
    EXPECT_TRUE(image) << error;
    return image.value_or(DisplayImage{});
}

// A slave that keeps each reply back while `hold` says so for its instrument.
class GateSlave : public sim::ISlave {
  public:
    using Hold = std::function<bool(const sim::Instrument& own)>;
    GateSlave(std::unique_ptr<sim::ISlave> inner, const sim::Instrument& own, Hold hold)
        : m_inner(std::move(inner)), m_own(own), m_hold(std::move(hold)) {}

    void Receive(std::span<const std::uint8_t> bytes, sim::Clock::time_point now) override {
        m_inner->Receive(bytes, now);
    }
    std::optional<sim::Reply> Poll(sim::Clock::time_point now) override {
        if (!m_held) {
            m_held = m_inner->Poll(now);
        }
        if (!m_held || m_hold(m_own)) {
            return std::nullopt;
        }
        std::optional<sim::Reply> reply = std::move(m_held);
        m_held.reset();
        return reply;
    }
    std::chrono::microseconds IdleTick() const override { return m_inner->IdleTick(); }
    int Baud() const override { return m_inner->Baud(); }

  private:
    std::unique_ptr<sim::ISlave> m_inner;
    const sim::Instrument& m_own;
    Hold m_hold;
    std::optional<sim::Reply> m_held;
};

class ParallelBatch : public ::testing::Test {
  protected:
    // Stops every simulator before any goes: a gate reads another line's instrument.
    void TearDown() override {
        for (auto& [com, runner] : runners) {
            runner->Stop();
        }
    }

    // COM<com> with an instrument at each address; `pacing`: at the bus's rate.
    void StartLine(int com, sim::Bus bus, const std::vector<int>& addresses, bool pacing = false) {
        sim::RunnerOptions options;
        options.pacing = pacing;
        std::string error;
        ASSERT_TRUE(Runner(com).StartDevices(bus, com, addresses, {}, options, &error)) << error;
    }

    // COM<com> with one MODBUS instrument at address 1 whose replies wait while `hold` holds.
    void StartGated(int com, GateSlave::Hold hold, const sim::Knobs& knobs = {}) {
        sim::RunnerOptions options;
        options.pacing = false;
        std::string error;
        sim::SimRunner& runner = Runner(com);
        auto inner = sim::MakeSlave(sim::Bus::Modbus, runner.instrument(), knobs, &error);
        ASSERT_TRUE(inner) << error;
        ASSERT_TRUE(runner.Start(
            std::make_unique<GateSlave>(std::move(inner), runner.instrument(), std::move(hold)),
            com, options, &error))
            << error;
    }

    // The simulator of COM<com>, made (not started) when there is none yet.
    sim::SimRunner& Runner(int com) {
        std::unique_ptr<sim::SimRunner>& runner = runners[com];
        if (!runner) {
            runner = std::make_unique<sim::SimRunner>();
        }
        return *runner;
    }

    sim::Instrument& Device(int com, std::size_t device = 0) {
        return Runner(com).instrument(device);
    }

    // The batch file in the port directory, with the sample logo beside it.
    std::string WriteBatch(const std::string& text) {
        const auto logo = portDirectory.path() / "t6420-logo.bmp";
        if (!std::filesystem::exists(logo)) {
            std::filesystem::copy_file(kSamples / "t6420-logo.bmp", logo);
        }
        const auto path = portDirectory.path() / "line.csv";
        std::ofstream(path) << text;
        return path.string();
    }

    int Run(const std::vector<std::string>& args) {
        out.str({});
        err.str({});
        return cli::Run(args, out, err, false);
    }

    // The objects of a --json run by their line in the file; each line once.
    std::map<int, JsonObject> RunJson(std::vector<std::string> args, int* code) {
        args.push_back("--json");
        *code = Run(args);
        std::map<int, JsonObject> byLine;
        for (const JsonObject& o : JsonLines(out.str())) {
            EXPECT_TRUE(byLine.emplace(std::stoi(o.at("line")), o).second) << out.str();
        }
        return byLine;
    }

    // The final table's rows: line in the file, and result.
    std::vector<std::pair<int, std::string>> TableRows() const {
        std::vector<std::pair<int, std::string>> rows;
        const std::string text = out.str();
        std::istringstream lines(text.substr(text.find("  # line port")));
        std::string line;
        std::getline(lines, line);
        const std::regex row(R"(^ *\d+ +(\d+) \S+ +\S+(?: PA)? +\d+ (.*)$)");
        while (std::getline(lines, line)) {
            std::smatch m;
            if (std::regex_match(line, m, row)) {
                rows.emplace_back(std::stoi(m[1].str()), m[2].str());
            }
        }
        return rows;
    }

    sim::test::TempPortDirectory portDirectory;
    std::map<int, std::unique_ptr<sim::SimRunner>> runners;
    std::ostringstream out;
    std::ostringstream err;
    const DisplayImage sample = SampleImage();
};

std::string ReadSample(const std::string& name) {
    std::ifstream file(kSamples / name);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The sample batch on the four lines it names, with one job more at an address where nothing
// answers.
TEST_F(ParallelBatch, FourLinesAtOnceOneJobFailing) {
    StartLine(5, sim::Bus::Hart, {0});
    StartLine(6, sim::Bus::Modbus, {1});
    StartLine(7, sim::Bus::Profibus, {126});
    StartLine(8, sim::Bus::Modbus, {1, 2, 3});
    const std::string sampleJobs = ReadSample("line.csv");
    ASSERT_FALSE(sampleJobs.empty());
    const std::string batch = WriteBatch(sampleJobs + "COM6,modbus,9,,t6420-logo.bmp\n");

    int code = -1;
    std::map<int, JsonObject> jobs = RunJson({"batch", batch, "--parallel"}, &code);
    EXPECT_EQ(code, kExitDevice) << "the one failure's status";
    ASSERT_EQ(jobs.size(), 7u) << out.str();
    for (int line = 4; line <= 9; ++line) {
        EXPECT_EQ(jobs[line].at("ok"), "true") << line << ": " << out.str();
    }
    EXPECT_EQ(jobs[10].at("ok"), "false");
    EXPECT_EQ(jobs[10].at("exit"), std::to_string(kExitDevice));
    EXPECT_EQ(jobs[10].at("port"), "COM6");
    EXPECT_EQ(jobs[10].at("address"), "9");
    EXPECT_EQ(jobs[10].at("message"), "Error: Device connection failure!");
    // One port's jobs in file order, as they ended.
    std::vector<std::string> com8;
    for (const JsonObject& o : JsonLines(out.str())) {
        if (o.at("port") == "COM8") {
            com8.push_back(o.at("line"));
        }
    }
    EXPECT_EQ(com8, (std::vector<std::string>{"7", "8", "9"}));

    for (const int com : {5, 6, 7}) {
        EXPECT_EQ(Device(com).image(), sample) << "COM" << com;
        EXPECT_TRUE(Device(com).displayOn()) << "COM" << com;
    }
    for (std::size_t device = 0; device < 3; ++device) {
        EXPECT_EQ(Device(8, device).image(), sample) << "COM8 device " << device;
        EXPECT_EQ(Device(8, device).displayOn(), device < 2) << "COM8 device " << device;
    }

    // For a person: a line per job as it ends, the failure on standard error, the table in
    // file order.
    ASSERT_EQ(Run({"batch", batch}), kExitDevice);
    std::size_t done = 0;
    for (auto at = out.str().find(": Logo file is downloaded successful"); at != std::string::npos;
         at = out.str().find(": Logo file is downloaded successful", at + 1)) {
        ++done;
    }
    EXPECT_EQ(done, 6u) << out.str();
    EXPECT_NE(
        err.str().find("t6420-logo: COM6 MODBUS address 9: Error: Device connection failure!"),
        std::string::npos)
        << err.str();
    const auto rows = TableRows();
    ASSERT_EQ(rows.size(), 7u) << out.str();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].first, static_cast<int>(i) + 4) << out.str();
        EXPECT_EQ(rows[i].second.starts_with("ok"), i < 6) << rows[i].second;
    }
    EXPECT_TRUE(rows[6].second.starts_with("failed (exit 4): Error: Device connection failure!"))
        << rows[6].second;
    EXPECT_NE(out.str().find("6 succeeded, 1 failed\n"), std::string::npos) << out.str();
}

struct ModeCase {
    const char* name;
    const char* mode;
    bool overlapped;  // the held reply came in time
};

void PrintTo(const ModeCase& mode, std::ostream* os) {
    *os << mode.mode;
}

class ParallelBatchModes : public ParallelBatch, public ::testing::WithParamInterface<ModeCase> {
  protected:
    // The batch `text` in the case's mode with --json: its two jobs' objects by line.
    std::map<int, JsonObject> RunTwoJobs(const std::string& text, int* code) {
        std::map<int, JsonObject> jobs =
            RunJson({"batch", WriteBatch(text), GetParam().mode}, code);
        EXPECT_EQ(jobs.size(), 2u) << out.str();
        return jobs;
    }
};

// Each line answers its first block only once the other line's instrument has taken one: a run
// gets both answers in time only when it has a block outstanding on both lines at once. One job
// at a time, COM31's reply time-out passes first.
TEST_P(ParallelBatchModes, OnlyParallelTransfersOverlap) {
    const auto waitFor = [](const sim::Instrument& other) {
        return [&other](const sim::Instrument& own) {
            return !own.blockLog().empty() && other.blockLog().empty();
        };
    };
    StartGated(31, waitFor(Device(32)));
    StartGated(32, waitFor(Device(31)));
    int code = -1;
    std::map<int, JsonObject> jobs = RunTwoJobs(
        "COM31,modbus,1,,t6420-logo.bmp\n"
        "COM32,modbus,1,,t6420-logo.bmp\n",
        &code);
    EXPECT_EQ(jobs[2].at("ok"), "true");
    EXPECT_EQ(Device(32).image(), sample);
    if (GetParam().overlapped) {
        EXPECT_EQ(code, kExitOk) << out.str();
        EXPECT_EQ(Device(31).image(), sample);
    } else {
        EXPECT_EQ(code, kExitDevice) << out.str();
        EXPECT_EQ(jobs[1].at("ok"), "false");
        EXPECT_NE(Device(31).image(), sample);
    }
}

// Two failures on two ports: the one first in the file fails last in time (it waits for its
// reply time-out; the other's logo is missing, found before any port is touched). The status
// is the first in the file's, in either mode.
TEST_P(ParallelBatchModes, TheStatusIsThatOfTheFirstFailureInTheFile) {
    StartLine(71, sim::Bus::Modbus, {1});
    int code = -1;
    std::map<int, JsonObject> jobs = RunTwoJobs(
        "COM71,modbus,9,,t6420-logo.bmp\n"
        "COM72,modbus,1,,missing.bmp\n",
        &code);
    EXPECT_EQ(jobs[1].at("exit"), std::to_string(kExitDevice));
    EXPECT_EQ(jobs[2].at("exit"), std::to_string(kExitLogoFile));
    EXPECT_EQ(code, kExitDevice);
}

INSTANTIATE_TEST_SUITE_P(Modes, ParallelBatchModes,
                         ::testing::Values(ModeCase{"Parallel", "--parallel", true},
                                           ModeCase{"Sequential", "--sequential", false}),
                         [](const auto& named) { return std::string(named.param.name); });

// COM41 refuses its identity read, and says so only once COM42's first job has taken a block:
// that job is running when the failure comes and ends; nothing starts after it.
TEST_F(ParallelBatch, StopOnErrorStartsNoJobAfterTheFirstFailure) {
    StartLine(42, sim::Bus::Modbus, {1}, /*pacing=*/true);  // its job takes about a second
    const sim::Instrument& other = Device(42);
    StartGated(41, [&other](const sim::Instrument&) { return other.blockLog().empty(); },
               {{"probe-exception", "4"}});
    const std::string batch = WriteBatch(
        "COM41,modbus,1,,t6420-logo.bmp\n"
        "COM41,modbus,1,,t6420-logo.bmp\n"
        "COM42,modbus,1,,t6420-logo.bmp\n"
        "COM42,modbus,1,,t6420-logo.bmp,off\n");
    int code = -1;
    std::map<int, JsonObject> jobs =
        RunJson({"batch", batch, "--parallel", "--stop-on-error"}, &code);
    EXPECT_EQ(code, kExitDevice);
    ASSERT_EQ(jobs.size(), 2u) << out.str();
    EXPECT_EQ(jobs[1].at("ok"), "false");
    EXPECT_EQ(jobs[3].at("ok"), "true");
    EXPECT_EQ(Device(42).blockLog().size(), 12u) << "the fourth job sent nothing";
    EXPECT_TRUE(Device(42).displayOn()) << "the fourth job would have switched it off";

    Device(42).ClearLog();  // COM41 holds its answer again
    ASSERT_EQ(Run({"batch", batch, "--stop-on-error"}), kExitDevice);
    const auto rows = TableRows();
    ASSERT_EQ(rows.size(), 4u) << out.str();
    EXPECT_EQ(rows[1].second, "not run");
    EXPECT_EQ(rows[3].second, "not run");
    EXPECT_NE(out.str().find("1 succeeded, 1 failed, 2 not run (--stop-on-error)"),
              std::string::npos)
        << out.str();
}

// COM51 by four names, among other ports: one lane, so that no two workers fight for the
// device; its jobs run on it in file order.
TEST_F(ParallelBatch, NamesOfOneDeviceShareAWorker) {
    StartLine(51, sim::Bus::Modbus, {1, 2, 3, 4});
    StartLine(53, sim::Bus::Modbus, {1});
    const std::string device = runners.at(51)->slavePath().string();
    std::filesystem::create_symlink(device, portDirectory.path() / "COM52");
    const std::vector<std::string> ports = {"COM51",           "com51", device,  "COM53",
                                            "/dev/t6420-none", "COM52", "COM99", "/dev/t6420-none"};
    std::vector<BatchJob> jobs;
    for (const std::string& port : ports) {
        jobs.push_back({static_cast<int>(jobs.size()) + 1,
                        {BusProtocol::Modbus, port, 1, 9600},
                        "t6420-logo.bmp",
                        true});
    }
    const std::vector<BatchLane> lanes = LanesOf(jobs);
    ASSERT_EQ(lanes.size(), 4u);
    EXPECT_EQ(lanes[0].port, "COM51");
    EXPECT_EQ(lanes[0].jobs, (std::vector<std::size_t>{0, 1, 2, 5}));
    EXPECT_EQ(lanes[1].jobs, (std::vector<std::size_t>{3}));
    EXPECT_EQ(lanes[2].jobs, (std::vector<std::size_t>{4, 7}));
    EXPECT_EQ(lanes[3].jobs, (std::vector<std::size_t>{6}));

    const std::string batch = WriteBatch("COM51,modbus,1,,t6420-logo.bmp\n" + device +
                                         ",modbus,2,,t6420-logo.bmp\n"
                                         "COM52,modbus,3,,t6420-logo.bmp\n"
                                         "com51,modbus,4,,t6420-logo.bmp\n"
                                         "COM53,modbus,1,,t6420-logo.bmp\n");
    int code = -1;
    std::map<int, JsonObject> done = RunJson({"batch", batch, "--parallel"}, &code);
    EXPECT_EQ(code, kExitOk) << out.str();
    ASSERT_EQ(done.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Device(51, i).image(), sample) << "COM51 device " << i;
    }
    EXPECT_EQ(Device(53).image(), sample);
}

// On a terminal: a line per port, with its job, blocks and time left, redrawn in place; the
// results and the table stay below where the board was.
TEST_F(ParallelBatch, ATerminalShowsALinePerPortRedrawnInPlace) {
    StartLine(61, sim::Bus::Modbus, {1});
    StartLine(62, sim::Bus::Profibus, {126});
    const std::string batch = WriteBatch(
        "COM61,modbus,1,,t6420-logo.bmp\n"
        "COM62,profibus,126,,t6420-logo.bmp\n");
    std::istringstream in;
    std::ostringstream both;  // standard output and error as one terminal shows them
    ASSERT_EQ(cli::Run({"batch", batch}, in, both, both, /*progress=*/true), kExitOk);
    const std::string screen = both.str();
    EXPECT_NE(screen.find("\x1b[2A"), std::string::npos) << "two lines, redrawn in place";
    const struct {
        const char* port;
        int line;
    } lanes[] = {{"COM61", 1}, {"COM62", 2}};
    for (const auto& lane : lanes) {
        const std::string head = std::string(lane.port) + "        job " +
                                 std::to_string(lane.line) + "/2 (line " +
                                 std::to_string(lane.line) + "): ";
        EXPECT_NE(screen.find(head + "0/12 blocks, -- left"), std::string::npos) << screen;
        const auto half = screen.find(head + "5/12 blocks, ");
        ASSERT_NE(half, std::string::npos) << screen;
        EXPECT_TRUE(std::regex_search(screen.substr(half + head.size()),
                                      std::regex(R"(^5/12 blocks, \d+ s left\n)")))
            << screen;
        EXPECT_NE(screen.find(head + "12/12 blocks, 0 s left"), std::string::npos) << screen;
        EXPECT_NE(screen.find(std::string(lane.port) + "        done: 1 job\n"), std::string::npos)
            << screen;
    }
    // The board erased for good before the table.
    EXPECT_LT(screen.rfind("\x1b[J"), screen.find("  # line port")) << screen;
}

}  // namespace
}  // namespace t6420::cli
