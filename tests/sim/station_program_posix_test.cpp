// t6420-sim serving several lines, as a user starts it: the tool identifies the instruments on
// each line, a stop removes every COM entry, and a line that cannot start leaves none behind.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "cli/shell_command.h"
#include "logo/temp_dir.h"
#include "sim/runner.h"
#include "sim/spawned_program.h"
#include "sim/temp_ports.h"

namespace t6420::sim {
namespace {

// The program is started as a user starts it, with three lines, each on its own bus. The COM
// entries are read from the temporary port directory before the stop and after it.
TEST(StationProgram, TheToolIdentifiesOnEveryLineAndAStopRemovesThemAll) {
    test::TempPortDirectory ports;
    testing::TempDir pictures;
    test::SpawnedProgram sim(T6420_SIM_PROGRAM, {"--quiet",
                                                 "--com",
                                                 "51",
                                                 "--bus",
                                                 "hart",
                                                 "--out",
                                                 pictures.Path("hart.png"),
                                                 "--com",
                                                 "52",
                                                 "--bus",
                                                 "modbus",
                                                 "--devices",
                                                 "3",
                                                 "--out",
                                                 pictures.Path("modbus.png"),
                                                 "--com",
                                                 "53",
                                                 "--bus",
                                                 "profibus",
                                                 "--out",
                                                 pictures.Path("pa.png")});
    ASSERT_GT(sim.Pid(), 0);
    // ReadUntil waits up to 60 seconds for this text. The entry and identify checks below rely on
    // every line being up once it appears.
    ASSERT_TRUE(sim.ReadUntil("Ctrl+C ends.\n")) << sim.Text();
    EXPECT_EQ(test::ComEntries(ports.path()), (std::set<std::string>{"COM51", "COM52", "COM53"}));

    struct Device {
        const char* bus;
        const char* port;
        const char* address;
        const char* says;
    };
    for (const Device& d : {
             Device{"hart", "COM51", "0",
                    "COM51 HART polling address 0: manufacturer 0x26, device type 0x81"},
             Device{"modbus", "COM52", "1", "COM52 MODBUS address 1: device type 970"},
             Device{"modbus", "COM52", "2", "COM52 MODBUS address 2: device type 970"},
             Device{"modbus", "COM52", "3", "COM52 MODBUS address 3: device type 970"},
             Device{"profibus", "COM53", "126", "COM53 PROFIBUS PA station 126: device type 970"},
         }) {
        // The tool runs through a shell. Its path is single-quoted so spaces survive, and 2>&1
        // puts its error text in out for the failure message. HART is asked at polling address 0,
        // MODBUS at 1 to 3 for --devices 3, and PROFIBUS PA at station 126.
        const t6420::test::ShellResult identify = t6420::test::RunShell(
            std::string("'") + T6420_LOGO_PROGRAM + "' identify --bus " + d.bus + " --port " +
            d.port + " --address " + d.address + " 2>&1");
        EXPECT_EQ(identify.code, 0) << d.port << ": " << identify.out;
        EXPECT_TRUE(identify.out.starts_with(d.says)) << identify.out;
    }
    // A line with several devices writes one picture per address, with -1, -2, -3 added before the
    // extension. A single-device line uses its --out name as given.
    for (const char* picture :
         {"hart.png", "modbus-1.png", "modbus-2.png", "modbus-3.png", "pa.png"}) {
        EXPECT_TRUE(std::filesystem::exists(pictures.Path(picture))) << picture;
    }

    // After SIGTERM, Finish reads the remaining output and reaps the process. A clean exit status
    // with a removal message for each COM, and an empty port directory, show the stop cleaned
    // every line.
    ASSERT_EQ(::kill(sim.Pid(), SIGTERM), 0);
    const int status = sim.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const char* said :
         {"t6420-sim: COM51 removed.", "t6420-sim: COM52 removed.", "t6420-sim: COM53 removed."}) {
        EXPECT_NE(sim.Text().find(said), std::string::npos) << sim.Text();
    }
    EXPECT_EQ(test::ComEntries(ports.path()), std::set<std::string>{});
}

// The SimRunner holds COM63 in the same port directory for the whole test. That makes the first
// case fail at start (exit 1), while the other two are refused while parsing or judging options
// (exit 2). After each case only COM63 may remain, so COM61, started before the failure, must be
// gone too.
TEST(StationProgram, ALineThatCannotStartStartsNone) {
    test::TempPortDirectory ports;
    testing::TempDir pictures;
    SimRunner other;  // COM63 is another simulator's
    std::string error;
    ASSERT_TRUE(other.Start(Bus::Modbus, 63, {}, {}, &error)) << error;
    const std::vector<std::string> first = {
        "--quiet", "--com", "61", "--bus", "hart", "--out", pictures.Path("a.png")};
    struct Case {
        std::vector<std::string> rest;
        int code;
        const char* says;
    };
    for (const Case& c : {
             Case{{"--com", "62", "--bus", "modbus", "--out", pictures.Path("b.png"), "--com", "63",
                   "--bus", "profibus", "--out", pictures.Path("c.png")},
                  1,
                  "t6420-sim: COM63 is already taken by a running simulator"},
             Case{{"--com", "62", "--bus", "modbus", "--bad-fcs"},
                  2,
                  "t6420-sim: COM62: --bad-fcs is not an option of the MODBUS"},
             Case{{"--com", "61", "--bus", "modbus"}, 2, "t6420-sim: COM61 is given twice"},
         }) {
        std::vector<std::string> args = first;
        args.insert(args.end(), c.rest.begin(), c.rest.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        test::SpawnedProgram sim(T6420_SIM_PROGRAM, args);
        ASSERT_GT(sim.Pid(), 0);
        // No signal is sent here: each case must end on its own, and Finish reaps it within its
        // 60-second bound.
        const int status = sim.Finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.code) << status;
        EXPECT_TRUE(sim.Text().starts_with(c.says)) << sim.Text();
        EXPECT_EQ(test::ComEntries(ports.path()), std::set<std::string>{"COM63"});
    }
}

}  // namespace
}  // namespace t6420::sim
