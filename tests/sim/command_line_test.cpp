// The t6420-sim command line: what each option becomes, and a clear reason for every bad one.

#include "sim/command_line.h"

#include <gtest/gtest.h>

namespace t6420::sim {
namespace {

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ') {
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

TEST(CommandLine, Defaults) {
    SimCommandLine cl;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(Split("--bus modbus --com 5"), &cl, &error)) << error;
    EXPECT_FALSE(cl.help);
    EXPECT_EQ(cl.bus, Bus::Modbus);
    EXPECT_EQ(cl.com, 5);
    EXPECT_EQ(cl.baud, 9600);
    EXPECT_TRUE(cl.pacing);
    EXPECT_FALSE(cl.quiet);
    EXPECT_EQ(cl.picture, "t6420-sim-COM5.png");
    EXPECT_TRUE(cl.knobs.empty());
    EXPECT_EQ(cl.note, "");
}

TEST(CommandLine, EveryOption) {
    SimCommandLine cl;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(Split("--bus MODBUS --com 0x10 --baud 19200 --no-pacing "
                                       "--out /tmp/x.pbm --quiet --address 3 --bad-crc "
                                       "--silent --device-type=1234"),
                                 &cl, &error))
        << error;
    EXPECT_EQ(cl.com, 16);
    EXPECT_EQ(cl.baud, 19200);
    EXPECT_FALSE(cl.pacing);
    EXPECT_TRUE(cl.quiet);
    EXPECT_EQ(cl.picture, "/tmp/x.pbm");
    const Knobs expected{{"address", "3"},
                         {"bad-crc", ""},
                         {"silent", ""},
                         {"device-type", "1234"},
                         {"baud", "19200"}};
    EXPECT_EQ(cl.knobs, expected);
}

TEST(CommandLine, KnobTakesTheNextWordAsItsValue) {
    SimCommandLine cl;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(
        Split("--bus modbus --bad-crc probe --com 2 --block-exception 4:3"), &cl, &error))
        << error;
    EXPECT_EQ(cl.knobs, (Knobs{{"bad-crc", "probe"}, {"block-exception", "4:3"}}));
}

TEST(CommandLine, BusDefaultsOfTheRate) {
    struct Case {
        const char* args;
        Bus bus;
        int baud;
        bool baudKnob;
        bool note;
    };
    for (const Case& c :
         {Case{"--bus hart --com 1", Bus::Hart, 1200, false, false},
          Case{"--bus hart --com 1 --baud 9600", Bus::Hart, 1200, false, true},
          Case{"--bus hart --com 1 --baud 1200", Bus::Hart, 1200, false, false},
          Case{"--bus profibus --com 1", Bus::Profibus, 45450, false, false},
          Case{"--bus profibus --com 1 --baud 93750", Bus::Profibus, 93750, true, false}}) {
        SCOPED_TRACE(c.args);
        SimCommandLine cl;
        std::string error;
        ASSERT_TRUE(ParseCommandLine(Split(c.args), &cl, &error)) << error;
        EXPECT_EQ(cl.bus, c.bus);
        EXPECT_EQ(cl.baud, c.baud);
        EXPECT_EQ(cl.knobs.count("baud") == 1, c.baudKnob);
        EXPECT_EQ(!cl.note.empty(), c.note) << cl.note;
    }
}

TEST(CommandLine, Help) {
    for (const char* args : {"--help", "-h", "--bus modbus --help", "--bogus --help"}) {
        SimCommandLine cl;
        std::string error;
        ASSERT_TRUE(ParseCommandLine(Split(args), &cl, &error)) << args;
        EXPECT_TRUE(cl.help) << args;
    }
    const std::string help = HelpText();
    for (const char* option :
         {"--bus", "--com", "--baud", "--no-pacing", "--out", "--quiet", "--help", "--address",
          "--device-type", "--silent", "--probe-exception", "--block-exception",
          "--switch-exception", "--bad-crc", "--drop-after-block"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

TEST(CommandLine, BadArgumentsSayWhat) {
    struct Case {
        const char* args;
        const char* says;
    };
    for (const Case& c :
         {Case{"", "--bus is missing"}, Case{"--com 3", "--bus is missing"},
          Case{"--bus modbus", "--com is missing"}, Case{"--bus canbus --com 3", "--bus takes"},
          Case{"--bus --com 3", "--bus needs a value"},
          Case{"--bus modbus --com", "--com needs a value"},
          Case{"--bus modbus --com 0", "--com needs"},
          Case{"--bus modbus --com 256", "--com needs"},
          Case{"--bus modbus --com three", "--com needs"},
          Case{"--bus modbus --com 3 --baud 10", "--baud needs"},
          Case{"--bus modbus --com 3 --baud=", "--baud needs a value"},
          Case{"--bus modbus --com 3 --out x.jpg", "--out needs"},
          Case{"--bus modbus --com 3 --com 4", "--com is given twice"},
          Case{"--bus modbus --com 3 --quiet yes", "--quiet takes no value"},
          Case{"--bus modbus --com 3 --no-pacing=1", "--no-pacing takes no"},
          Case{"--bus modbus --com 3 stray", "unexpected argument 'stray'"},
          Case{"--bus modbus -- --com 3", "unexpected argument '--'"},
          Case{"-b modbus --com 3", "unexpected argument '-b'"}}) {
        SCOPED_TRACE(c.args);
        SimCommandLine cl;
        cl.com = 77;
        std::string error;
        EXPECT_FALSE(ParseCommandLine(Split(c.args), &cl, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(cl.com, 77) << "result changed by a failed parse";
    }
}

TEST(CommandLine, UnknownKnobsReachTheBusAndAreRefusedThere) {
    SimCommandLine cl;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(Split("--bus modbus --com 3 --frobnicate 2"), &cl, &error));
    Instrument instrument;
    EXPECT_EQ(MakeSlave(cl.bus, instrument, cl.knobs, &error), nullptr);
    EXPECT_NE(error.find("--frobnicate"), std::string::npos) << error;
}

}  // namespace
}  // namespace t6420::sim
