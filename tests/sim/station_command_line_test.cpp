// The command line of several lines in one t6420-sim: which options belong to which line, the
// options of every line, the config file, and a reason naming the line for every bad one.

#include "sim/station_command_line.h"

#include <gtest/gtest.h>

#include <fstream>

#include "logo/temp_dir.h"
#include "support/split_words.h"

namespace t6420::sim {
namespace {

using testing::SplitWords;

// What a test looks at in one parsed line.
struct Expected {
    // The fields mirror the SimCommandLine members that ExpectLines compares, in the order the
    // brace lists below fill them, so reordering them would hand every expected value to the wrong
    // field.
    int com;
    Bus bus;
    int baud;
    bool pacing;
    bool quiet;
    std::string picture;
    std::vector<int> addresses;
    // Knobs hold the line's options in name and value form, as the cases show: --address 3 becomes
    // {"address", "3"}, a flag such as --silent gets an empty value, and --baud lands both here
    // and in the baud field.
    Knobs knobs;
};

void ExpectLines(const std::vector<SimCommandLine>& lines, const std::vector<Expected>& expected) {
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        const SimCommandLine& got = lines[i];
        const Expected& want = expected[i];
        EXPECT_EQ(got.com, want.com);
        EXPECT_EQ(got.bus, want.bus);
        EXPECT_EQ(got.baud, want.baud);
        EXPECT_EQ(got.pacing, want.pacing);
        EXPECT_EQ(got.quiet, want.quiet);
        EXPECT_EQ(got.picture, want.picture);
        EXPECT_EQ(got.addresses, want.addresses);
        EXPECT_EQ(got.knobs, want.knobs);
    }
}

// Defaults follow the bus: HART 1200 baud, MODBUS 9600 and PROFIBUS 45450. Pacing is on and quiet
// is off unless stated, and the picture is t6420-sim-COM<n>.png. A MODBUS line with --devices 3
// gets addresses {1, 2, 3}.
TEST(StationCommandLine, EachComStartsALineWithOptionsOfItsOwn) {
    struct Case {
        const char* args;
        std::vector<Expected> lines;
    };
    // In the third case, --quiet and --no-pacing stand before the first --com and so reach both
    // lines. --silent, which the parser does not know, is kept as a knob of COM6.
    const Case cases[] = {
        {"--com 5 --bus hart --com 6 --bus modbus --devices 3 --com 7 --bus profibus",
         {{5, Bus::Hart, 1200, true, false, "t6420-sim-COM5.png", {}, {}},
          {6, Bus::Modbus, 9600, true, false, "t6420-sim-COM6.png", {1, 2, 3}, {}},
          {7, Bus::Profibus, 45450, true, false, "t6420-sim-COM7.png", {}, {}}}},
        // The options of one line do not reach the next.
        {"--com 5 --bus modbus --baud 19200 --no-pacing --quiet --out a.pbm --address 3 "
         "--com=6 --bus=modbus",
         {{5, Bus::Modbus, 19200, false, true, "a.pbm", {}, {{"address", "3"}, {"baud", "19200"}}},
          {6, Bus::Modbus, 9600, true, false, "t6420-sim-COM6.png", {}, {}}}},
        // Before the first --com: for every line, which may say it again.
        {"--quiet --no-pacing --com 5 --bus hart --com 6 --bus profibus --no-pacing --silent",
         {{5, Bus::Hart, 1200, false, true, "t6420-sim-COM5.png", {}, {}},
          {6, Bus::Profibus, 45450, false, true, "t6420-sim-COM6.png", {}, {{"silent", ""}}}}},
        // One line is read as it always was: its options may stand before its --com.
        {"--bus hart --quiet --com 5 --busy 2",
         {{5, Bus::Hart, 1200, true, true, "t6420-sim-COM5.png", {}, {{"busy", "2"}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        StationCommandLine cl;
        std::string error;
        // ASSERT_TRUE returns from the whole test, so one failed parse skips the remaining cases.
        // The streamed error shows why it failed.
        ASSERT_TRUE(ParseStationCommandLine(SplitWords(c.args), &cl, &error)) << error;
        EXPECT_FALSE(cl.help);
        ExpectLines(cl.lines, c.lines);
    }
}

// A note (an option the line ignores) says which line it is about; one line's reads as always.
TEST(StationCommandLine, NotesNameTheirLine) {
    // Each line yields one note, and a line with nothing to note gives an empty string. With
    // several lines a note starts with its COM; a single line's note has no prefix.
    struct Case {
        const char* args;
        std::vector<std::string> notes;
    };
    for (const Case& c : {
             Case{"--com 5 --bus modbus --baud 19200 --com 6 --bus hart --baud 9600",
                  {"", "COM6: HART runs at 1200 baud only; --baud 9600 is ignored"}},
             Case{"--bus hart --com 6 --baud 9600",
                  {"HART runs at 1200 baud only; --baud 9600 is ignored"}},
         }) {
        StationCommandLine cl;
        std::string error;
        ASSERT_TRUE(ParseStationCommandLine(SplitWords(c.args), &cl, &error)) << error;
        std::vector<std::string> notes;
        for (const SimCommandLine& line : cl.lines) {
            notes.push_back(line.note);
        }
        EXPECT_EQ(notes, c.notes) << c.args;
    }
}

// Each set of arguments here would fail on its own: COM5 twice, a config file that does not exist,
// or the bus "can". A --help or -h anywhere still makes the parse succeed with help set and no
// lines.
TEST(StationCommandLine, AQueryAnswersWhateverTheLines) {
    for (const char* args : {"--com 5 --com 5 --help", "--config missing.conf -h",
                             "--bus hart --com 5 --com 6 --bus can --help"}) {
        StationCommandLine cl;
        std::string error;
        ASSERT_TRUE(ParseStationCommandLine(SplitWords(args), &cl, &error)) << args << error;
        EXPECT_TRUE(cl.help) << args;
        EXPECT_TRUE(cl.lines.empty()) << args;
    }
}

// Only part of each message is checked, since the test matches a piece of it, not the whole text.
// The 0x5 case shows COM numbers are compared by value, not by spelling. The last case shows
// ./a.png is matched against COM5's a-2.png.
TEST(StationCommandLine, BadLinesSayWhichAndWhy) {
    struct Case {
        const char* args;
        const char* says;
    };
    for (const Case& c : {
             // With several lines a line's option before the first --com would read as
             // another line's: refused, not guessed.
             Case{"--bus hart --com 5 --com 6 --bus modbus",
                  "--bus stands before the first --com: with several lines"},
             Case{"--address 3 --com 5 --bus modbus --com 6 --bus modbus",
                  "--address stands before the first --com"},
             Case{"--frobnicate --com 5 --bus hart --com 6 --bus hart",
                  "unknown option --frobnicate"},
             Case{"--com 5 --bus hart --com 5 --bus modbus", "COM5 is given twice"},
             Case{"--com 5 --bus hart --com 0x5 --bus modbus", "COM5 is given twice"},
             Case{"--com 5 --bus hart --com 6", "COM6: --bus is missing"},
             Case{"--com 5 --bus hart --com 6 --bus can", "COM6: --bus takes"},
             Case{"--com 5 --bus hart --com 6 --bus modbus --devices 0", "COM6: --devices takes"},
             Case{"--com 5 --bus hart --com 6 --bus modbus stray",
                  "COM6: unexpected argument 'stray'"},
             Case{"--com 5 --bus hart --com", "--com needs a value"},
             Case{"--com 5 --bus hart --com 256 --bus hart", "--com must be 1 to 255, not 256"},
             Case{"--com 5 --bus hart --com 6 --bus modbus --config x.conf",
                  "COM6: --config goes before the first --com"},
             Case{"--com 5 --bus hart --config x.conf", "COM5: --config goes before"},
             Case{"--com 5 --bus hart --out a.png --com 6 --bus modbus --out a.png",
                  "COM5 and COM6 would both write a.png"},
             // COM6's second device writes a-2.png.
             Case{"--com 5 --bus hart --out a-2.png --com 6 --bus modbus --out ./a.png "
                  "--devices 2",
                  "COM5 and COM6 would both write a-2.png"},
         }) {
        SCOPED_TRACE(c.args);
        StationCommandLine cl;
        // The nine placeholder lines let the final check prove that a failed parse leaves the
        // caller's result untouched. No case yields nine lines.
        cl.lines.resize(9);
        std::string error;
        EXPECT_FALSE(ParseStationCommandLine(SplitWords(c.args), &cl, &error));
        // find matches anywhere in the message, so says may be the start of a longer reason.
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(cl.lines.size(), 9u) << "result changed by a failed parse";
    }
}

// A line is the COM number, then the bus, then options. A # starts a comment only at the start of
// a word, so pb#1.png keeps its #. A leading tab, CRLF endings and blank lines are accepted, and
// the bus name ignores case (PROFIBUS). A HART line with --devices 2 gets addresses {0, 1}, while
// MODBUS starts at 1.
TEST(StationCommandLine, ConfigLinesReadLikeCommandLineLines) {
    const std::string text =
        "# com bus [options...]\n"
        "5 hart --devices 2   # two on the modem\n"
        "\n"
        "\t6 modbus --baud 38400 --devices 3 --bad-crc probe\r\n"
        "7 PROFIBUS --no-pacing --out pb#1.png\n";
    std::vector<SimCommandLine> lines;
    std::string error;
    // The second argument names the file in messages. The third, {"--quiet"}, reaches every line
    // of the file, which is why quiet is true in all three expectations.
    ASSERT_TRUE(ParseStationConfig(text, "lines.conf", {"--quiet"}, &lines, &error)) << error;
    ExpectLines(lines, {{5, Bus::Hart, 1200, true, true, "t6420-sim-COM5.png", {0, 1}, {}},
                        {6,
                         Bus::Modbus,
                         38400,
                         true,
                         true,
                         "t6420-sim-COM6.png",
                         {1, 2, 3},
                         {{"baud", "38400"}, {"bad-crc", "probe"}}},
                        {7, Bus::Profibus, 45450, false, true, "pb#1.png", {}, {}}});
}

TEST(StationCommandLine, ConfigErrorsNameTheFileAndLine) {
    struct Case {
        const char* text;
        const char* says;
    };
    for (const Case& c : {
             Case{"5\n", "lines.conf:1: a line starts with its COM number and its bus"},
             Case{"# header\n--com 5 --bus hart\n", "lines.conf:2: a line starts with its COM"},
             Case{"5 --devices 2\n", "lines.conf:1: a line starts with its COM"},
             Case{"5 hart\n6 can\n", "lines.conf:2: --bus takes modbus, hart or profibus"},
             Case{"x hart\n", "lines.conf:1: --com needs a number from 1 to 255, not 'x'"},
             Case{"5 hart\n\n6 modbus --devices 300\n", "lines.conf:3: --devices takes"},
             Case{"5 hart --com 6\n", "lines.conf:1: --com is given twice"},
             Case{"5 hart --config more.conf\n", "lines.conf:1: --config cannot be given in"},
             Case{"5 hart --help\n", "lines.conf:1: --help belongs on the command line"},
             Case{"5 hart\n6 modbus\n# 5 again\n5 profibus\n",
                  "lines.conf:4: COM5 is given twice (first in line 1)"},
             Case{"# nothing but a comment\n\n", "lines.conf holds no line"},
             Case{"", "lines.conf holds no line"},
         }) {
        SCOPED_TRACE(c.text);
        // Nine placeholder lines, as in BadLinesSayWhichAndWhy, reveal any write made by a failed
        // parse.
        std::vector<SimCommandLine> lines(9);
        std::string error;
        EXPECT_FALSE(ParseStationConfig(c.text, "lines.conf", {}, &lines, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(lines.size(), 9u) << "result changed by a failed parse";
    }
}

// --config on the command line: its lines first, the command line's after, one set of rules.
TEST(StationCommandLine, ConfigFileJoinsTheCommandLine) {
    testing::TempDir folder;
    const std::string file = folder.Path("station.conf");
    // The temporary ofstream is destroyed at the end of the statement, so the file is written and
    // closed before any parse reads it.
    std::ofstream(file) << "5 hart\n6 modbus --devices 2\n";
    const std::string config = "--config " + file;
    {
        StationCommandLine cl;
        std::string error;
        // --no-pacing stands before --config, so it reaches the file's lines as well as COM7:
        // pacing is false on all three.
        ASSERT_TRUE(ParseStationCommandLine(
            SplitWords("--no-pacing " + config + " --com 7 --bus profibus"), &cl, &error))
            << error;
        ExpectLines(cl.lines,
                    {{5, Bus::Hart, 1200, false, false, "t6420-sim-COM5.png", {}, {}},
                     {6, Bus::Modbus, 9600, false, false, "t6420-sim-COM6.png", {1, 2}, {}},
                     {7, Bus::Profibus, 45450, false, false, "t6420-sim-COM7.png", {}, {}}});
    }
    {
        // A config file alone.
        StationCommandLine cl;
        std::string error;
        ASSERT_TRUE(ParseStationCommandLine(SplitWords(config), &cl, &error)) << error;
        EXPECT_EQ(cl.lines.size(), 2u);
    }
    struct Case {
        std::string args;
        std::string says;
    };
    // A COM given both in the file and on the command line names the file and its line. The
    // missing-file message carries the system's error text. Path("") names the folder itself,
    // which is refused.
    for (const Case& c : {
             Case{config + " --com 6 --bus hart",
                  "COM6 is given twice (" + file + ":2 and the command line)"},
             Case{config + " --config " + file, "--config is given twice"},
             Case{"--config " + folder.Path("missing.conf"), "cannot read config file " +
                                                                 folder.Path("missing.conf") +
                                                                 ": No such file or directory"},
             Case{"--config " + folder.Path(""), "it is a folder"},
         }) {
        SCOPED_TRACE(c.args);
        StationCommandLine cl;
        std::string error;
        EXPECT_FALSE(ParseStationCommandLine(SplitWords(c.args), &cl, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace t6420::sim
