// Every program answers --help and --version: in-process where the program is a library, and
// the built programs as a user starts them, with no display (the window's too). Their option
// tables are sound, and their man pages name the options they take.

#include <stdio.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <sstream>

#include "app/config_command_line.h"
#include "app/console/logo_cli.h"
#include "app/console/walkthrough.h"
#include "core/version.h"
#include "documented.h"
#include "shell_command.h"
#include "sim/command_line.h"

namespace t6420 {
namespace {

TEST(Programs, OptionTablesAreSound) {
    // Each program's table, plus a t6420-logo table for every bus AllBuses lists, since
    // cli::OptionTable builds a table per bus and nullptr gives the one without a bus.
    std::vector<std::pair<std::string, options::Table>> tables = {
        {"t6420-logo", cli::OptionTable(nullptr)},
        {"t6420-sim", sim::OptionTable()},
        {"t6420-walkthrough", walkthrough::OptionTable()},
        {"T6420L_Config", ConfigOptionTable()},
    };
    for (const bus::BusFacts& facts : bus::AllBuses()) {
        tables.emplace_back(std::string("t6420-logo --bus ") + facts.keyword,
                            cli::OptionTable(&facts));
    }
    for (const auto& [program, table] : tables) {
        // An empty problem list means the table is sound; each table must also take --help and
        // --version.
        EXPECT_EQ(options::TableProblems(table), std::vector<std::string>{}) << program;
        EXPECT_NE(options::Find(table, "help"), nullptr) << program;
        EXPECT_NE(options::Find(table, "version"), nullptr) << program;
    }
}

TEST(Programs, AnswerHelpAndVersionInProcess) {
    const std::string version = std::string(" ") + kVersion + "\n";
    // The window's, without a QApplication: nothing here may need a display.
    EXPECT_EQ(ConfigQueryAnswer({"--version"}), "T6420L_Config" + version);
    EXPECT_EQ(ConfigQueryAnswer({"-platform", "offscreen", "--help"}), ConfigHelpText());
    EXPECT_EQ(ConfigQueryAnswer({}), std::nullopt);
    EXPECT_EQ(ConfigQueryAnswer({"-platform", "offscreen"}), std::nullopt);
    EXPECT_EQ(ConfigQueryAnswer({"--", "--version"}), std::nullopt);

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;  // a part of it
    };
    // The --help case wins over --com 0 and --bus can, both errors on their own; with nothing
    // given, --com is the first thing reported missing.
    const Case walkthroughCases[] = {
        {{"--version"}, walkthrough::kExitOk, "t6420-walkthrough" + version, ""},
        {{"--com", "0", "--bus", "can", "--help"},
         walkthrough::kExitOk,
         walkthrough::HelpText(),
         ""},
        {{}, walkthrough::kExitUsage, "", "t6420-walkthrough: --com is missing"},
        {{"--com", "3"}, walkthrough::kExitUsage, "", "--logo is missing"},
        {{"--com", "0", "--logo", "a.bmp"},
         walkthrough::kExitUsage,
         "",
         "--com must be 1 to 255, not 0"},
        {{"--bus", "can", "--com", "3", "--logo", "a.bmp"},
         walkthrough::kExitUsage,
         "",
         "--bus takes modbus, hart or profibus, not 'can'"},
        {{"--com", "3", "--logo", "a.bmp", "--verbos"},
         walkthrough::kExitUsage,
         "",
         "unknown option --verbos"},
        {{"--com", "3", "--logo", "a.bmp", "extra"},
         walkthrough::kExitUsage,
         "",
         "unexpected argument 'extra'"},
    };
    for (const Case& c : walkthroughCases) {
        std::ostringstream out;
        std::ostringstream err;
        // The arguments are printed as a list for failure messages.
        const std::string args = ::testing::PrintToString(c.args);
        EXPECT_EQ(walkthrough::Run(c.args, out, err), c.code) << args;
        EXPECT_EQ(out.str(), c.out) << args;
        // An empty expected text matches any error output, since find of an empty string returns
        // 0.
        EXPECT_NE(err.str().find(c.err), std::string::npos) << args << ": " << err.str();
        if (c.code == walkthrough::kExitUsage) {
            // Every usage error points the user to --help.
            EXPECT_NE(err.str().find("Try 't6420-walkthrough --help'"), std::string::npos);
        }
    }
}

// The options of a program's man page, which must hold `own` and may name no option the
// program lacks.
void ExpectManPageNames(const std::string& program, const options::Table& table,
                        const std::set<std::string>& own) {
    const std::string page = test::ManPage(program);
    // ASSERT here leaves only this helper, so the next program is still checked.
    ASSERT_FALSE(page.empty()) << program;
    const std::set<std::string> documented = test::OptionsIn(page);
    // OptionsIn and TableOptions both give "--name" words only, so short options are not compared.
    const std::set<std::string> taken = test::TableOptions(table);
    for (const std::string& option : own) {
        EXPECT_EQ(documented.count(option), 1u) << program << " " << option;
    }
    // The page may name no option outside the table, so an option dropped from the table must
    // leave its page too.
    for (const std::string& option : documented) {
        EXPECT_EQ(taken.count(option), 1u) << program << " documents " << option;
    }
}

TEST(Programs, ManPagesNameTheirOptions) {
    ExpectManPageNames("T6420L_Config", ConfigOptionTable(),
                       test::TableOptions(ConfigOptionTable()));
    ExpectManPageNames("t6420-walkthrough", walkthrough::OptionTable(),
                       test::TableOptions(walkthrough::OptionTable()));
    // The simulator's man page leaves the knobs to its --help.
    const options::Table sim = sim::OptionTable();
    std::set<std::string> own;
    // Only the first group of the simulator's table must be documented; later groups need not
    // appear. The table needs at least one group here.
    for (const options::Option& option : sim.groups.front().options) {
        own.insert("--" + option.name);
    }
    ExpectManPageNames("t6420-sim", sim, own);
}

// Runs the program as a user would, with no display to be found.
test::ShellResult RunWithoutDisplay(const std::string& program, const std::string& arg) {
    // The path is single-quoted so it stays one word, while `arg` is not, so "--bogus --help"
    // reaches the program as two words. DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are removed
    // from its environment.
    return test::RunShell("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + program +
                          "' " + arg);
}

TEST(Programs, BuiltProgramsAnswerWithoutADisplay) {
    struct Program {
        const char* name;
        const char* path;
    };
    for (const Program& p :
         {Program{"t6420-logo", T6420_LOGO_PROGRAM}, Program{"t6420-sim", T6420_SIM_PROGRAM},
          Program{"t6420-walkthrough", T6420_WALKTHROUGH_PROGRAM},
          Program{"T6420L_Config", T6420_CONFIG_PROGRAM}}) {
        // An empty path macro marks a program the build does not include.
        if (std::string(p.path).empty()) {
            continue;  // a build without the window
        }
        const test::ShellResult version = RunWithoutDisplay(p.path, "--version");
        EXPECT_EQ(version.code, 0) << p.name;
        // The version line is exact: the name, a space, the version and a newline, on standard
        // output.
        EXPECT_EQ(version.out, std::string(p.name) + " " + kVersion + "\n");
        // --help must still win after an unknown option, with exit code 0 and the usage text on
        // standard output.
        const test::ShellResult help = RunWithoutDisplay(p.path, "--bogus --help");
        EXPECT_EQ(help.code, 0) << p.name;
        EXPECT_TRUE(help.out.starts_with(std::string("Usage: ") + p.name)) << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
    }
}

}  // namespace
}  // namespace t6420
