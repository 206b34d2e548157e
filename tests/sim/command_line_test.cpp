// The t6420-sim command line: what each option becomes, and a clear reason for every bad one.

#include "sim/command_line.h"

#include <gtest/gtest.h>

#include <set>

#include "support/split_words.h"

namespace t6420::sim {
namespace {

using testing::SplitWords;

// Only --bus and --com are required. Everything else has a default: 9600 baud for MODBUS, pacing
// on, not quiet, no knobs and no note.
TEST(CommandLine, Defaults) {
    SimCommandLine cl;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(SplitWords("--bus modbus --com 5"), &cl, &error)) << error;
    EXPECT_FALSE(cl.help);
    EXPECT_EQ(cl.bus, Bus::Modbus);
    EXPECT_EQ(cl.com, 5);
    EXPECT_EQ(cl.baud, 9600);
    EXPECT_TRUE(cl.pacing);
    EXPECT_FALSE(cl.quiet);
    // The picture name is built from the COM number, so --com 5 gives "t6420-sim-COM5.png" unless
    // --out names another file.
    EXPECT_EQ(cl.picture, "t6420-sim-COM5.png");
    EXPECT_TRUE(cl.knobs.empty());
    EXPECT_EQ(cl.note, "");
}

// Bus names match in any case (MODBUS works as modbus), and --com also takes hex: "0x10" becomes
// 16.
TEST(CommandLine, EveryOption) {
    SimCommandLine cl;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(SplitWords("--bus MODBUS --com 0x10 --baud 19200 --no-pacing "
                                            "--out /tmp/x.pbm --quiet --address 3 --bad-crc "
                                            "--silent --device-type=1234"),
                                 &cl, &error))
        << error;
    EXPECT_EQ(cl.com, 16);
    EXPECT_EQ(cl.baud, 19200);
    EXPECT_FALSE(cl.pacing);
    EXPECT_TRUE(cl.quiet);
    EXPECT_EQ(cl.picture, "/tmp/x.pbm");
    // A knob with no value is stored with "". A value can follow "=" as well as come as the next
    // word. An explicit --baud on MODBUS sets cl.baud and is also passed on as the knob "baud".
    const Knobs expected{{"address", "3"},
                         {"bad-crc", ""},
                         {"silent", ""},
                         {"device-type", "1234"},
                         {"baud", "19200"}};
    EXPECT_EQ(cl.knobs, expected);
}

// A knob takes the next word as its value unless that word is an option: "--bad-crc probe" gives
// "probe", while the "--com 2" after it is still parsed as --com.
TEST(CommandLine, KnobTakesTheNextWordAsItsValue) {
    SimCommandLine cl;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(
        SplitWords("--bus modbus --bad-crc probe --com 2 --block-exception 4:3"), &cl, &error))
        << error;
    EXPECT_EQ(cl.knobs, (Knobs{{"bad-crc", "probe"}, {"block-exception", "4:3"}}));
}

// HART's rate stays at 1200 whatever is asked. A different --baud leaves a note instead of
// failing, and an asked 1200 leaves no note. PROFIBUS defaults to 45450 and takes another rate,
// passing it on as the knob "baud".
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
        ASSERT_TRUE(ParseCommandLine(SplitWords(c.args), &cl, &error)) << error;
        EXPECT_EQ(cl.bus, c.bus);
        EXPECT_EQ(cl.baud, c.baud);
        // Whether the slave gets the rate as a knob, shown by the map holding exactly one "baud"
        // entry.
        EXPECT_EQ(cl.knobs.count("baud") == 1, c.baudKnob);
        // A non-empty note is something the parser tells the user about an accepted command line,
        // without failing.
        EXPECT_EQ(!cl.note.empty(), c.note) << cl.note;
    }
}

// --help and --version succeed even next to an unknown option (--bogus) or bad values (--com 0,
// --bus can). When both are given, --version wins: help stays false.
TEST(CommandLine, HelpAndVersionWinOverEverythingElse) {
    struct Case {
        const char* args;
        bool help;
        bool version;
    };
    for (const Case& c :
         {Case{"--help", true, false}, Case{"-h", true, false},
          Case{"--bus modbus --help", true, false}, Case{"--bogus --help", true, false},
          Case{"--version", false, true}, Case{"--com 0 --bus can --version", false, true},
          Case{"--version --help", false, true}}) {
        SimCommandLine cl;
        std::string error;
        ASSERT_TRUE(ParseCommandLine(SplitWords(c.args), &cl, &error)) << c.args << ": " << error;
        EXPECT_EQ(cl.help, c.help) << c.args;
        EXPECT_EQ(cl.version, c.version) << c.args;
    }
    // The help text must name each option below; a missing one is reported by its name.
    const std::string help = HelpText();
    for (const char* option :
         {"--bus", "--com", "--baud", "--no-pacing", "--out", "--quiet", "--help", "--address",
          "--device-type", "--silent", "--probe-exception", "--block-exception",
          "--switch-exception", "--bad-crc", "--drop-after-block"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

// Each bad command line fails with a message containing the given text. The check is a substring
// search, so "--bus takes" matches whatever list of buses follows it.
TEST(CommandLine, BadArgumentsSayWhat) {
    struct Case {
        const char* args;
        const char* says;
    };
    // A missing --bus is reported before a missing --com. An option word is never taken as --bus's
    // value. "--" is no end-of-options marker here; it is an unexpected argument.
    for (const Case& c :
         {Case{"", "--bus is missing"}, Case{"--com 3", "--bus is missing"},
          Case{"--bus modbus", "--com is missing"}, Case{"--bus canbus --com 3", "--bus takes"},
          Case{"--bus --com 3", "--bus needs a value"},
          Case{"--bus modbus --com", "--com needs a value"},
          Case{"--bus modbus --com 0", "--com must be 1 to 255, not 0"},
          Case{"--bus modbus --com 256", "--com must be 1 to 255, not 256"},
          Case{"--bus modbus --com three", "--com needs a number from 1 to 255, not 'three'"},
          Case{"--bus modbus --com 3 --baud 10", "--baud must be 50 to 4000000, not 10"},
          Case{"--bus modbus --com 3 --baud=", "--baud needs a value"},
          Case{"--bus modbus --com 3 --out x.jpg", "--out needs"},
          Case{"--bus modbus --com 3 --com 4", "--com is given twice"},
          Case{"--bus modbus --com 3 --quiet yes", "--quiet takes no value"},
          Case{"--bus modbus --com 3 --no-pacing=1", "--no-pacing takes no"},
          Case{"--bus modbus --com 3 stray", "unexpected argument 'stray'"},
          Case{"--bus modbus -- --com 3", "unexpected argument '--'"},
          Case{"-b modbus --com 3", "unknown option -b"},
          // An unknown option is said to be one, whatever follows it.
          Case{"--bus modbus --com 3 --frobnicate 2", "unknown option --frobnicate"},
          Case{"--bus modbus --com 3 --verbos", "unknown option --verbos"}}) {
        SCOPED_TRACE(c.args);
        SimCommandLine cl;
        // The sentinel 77 shows that a failed parse leaves the result untouched. For example,
        // "--bus modbus --com 3 --com 4" would leave 3 in cl.com if fields were written as the
        // words were read.
        cl.com = 77;
        std::string error;
        EXPECT_FALSE(ParseCommandLine(SplitWords(c.args), &cl, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(cl.com, 77) << "result changed by a failed parse";
    }
}

// The parser knows every bus's knobs; the bus refuses those of another.
TEST(CommandLine, KnobsOfAnotherBusReachTheBusAndAreRefusedThere) {
    struct Case {
        const char* args;
        const char* says;
    };
    for (const Case& c :
         {Case{"--bus modbus --com 3 --bad-fcs", "--bad-fcs is not an option of the MODBUS"},
          Case{"--bus profibus --com 3 --bad-crc probe",
               "--bad-crc is not an option of the "
               "PROFIBUS PA"},
          Case{"--bus hart --com 3 --address 5", "unknown HART option --address"}}) {
        SCOPED_TRACE(c.args);
        SimCommandLine cl;
        std::string error;
        // The parse itself succeeds because the parser accepts every bus's knobs. The refusal
        // comes from MakeSlave, which returns nullptr and a reason. HART words its reason as an
        // unknown option rather than another bus's.
        ASSERT_TRUE(ParseCommandLine(SplitWords(c.args), &cl, &error)) << error;
        Instrument instrument;
        EXPECT_EQ(MakeSlave(cl.bus, instrument, cl.knobs, &error), nullptr);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// The help's knob groups hold exactly the knobs each bus's slave takes.
TEST(CommandLine, EachBusGroupHoldsTheKnobsItsSlaveTakes) {
    const options::Table table = OptionTable();
    // The option table must have no problems at all; any found are listed in the failure.
    EXPECT_EQ(options::TableProblems(table), std::vector<std::string>{});
    struct Case {
        const char* bus;
        const char* group;
        const char* knobs;
    };
    // For each bus, all knobs of its group are given at once. The MODBUS prefix includes the
    // colon, so titles that start "MODBUS knobs" without it are not collected.
    for (const Case& c :
         {Case{"modbus", "MODBUS knobs:",
               "--address 3 --device-type 5 --silent --probe-exception 2 --block-exception 1:2 "
               "--switch-exception 2 --bad-crc --drop-after-block 3"},
          Case{"hart", "HART knobs",
               "--polling-address 2 --revision 6 --manufacturer 1 --device-type 5 --device-id 7 "
               "--preambles 5 --silent --busy 1 --response-code 1:2 --bad-checksum --cut-short "
               "--wrong-address --wrong-command --reply-delay 5 --single-preamble --echo "
               "--other-master --burst --damaged-others --bad-delimiter --extra-bytes 3 "
               "--identity-bytes 12"},
          Case{"profibus", "PROFIBUS PA knobs",
               "--address 3 --device-type 5 --silent --bad-fcs --not-ready 2 --drop-connection "
               "--negative-block 4"}}) {
        SCOPED_TRACE(c.bus);
        SimCommandLine cl;
        std::string error;
        ASSERT_TRUE(ParseCommandLine(
            SplitWords(std::string("--bus ") + c.bus + " --com 1 " + c.knobs), &cl, &error))
            << error;
        Instrument instrument;
        // Every knob of the group must be accepted by that bus's slave together.
        EXPECT_NE(MakeSlave(cl.bus, instrument, cl.knobs, &error), nullptr) << error;
        std::set<std::string> given;
        // Knob names are stored without the leading "--", which is how they match the table's
        // option names.
        for (const auto& knob : cl.knobs) {
            given.insert(knob.first);
        }
        std::set<std::string> listed;
        for (const options::Group& group : table.groups) {
            if (group.title.starts_with(c.group)) {
                for (const options::Option& option : group.options) {
                    listed.insert(option.name);
                }
            }
        }
        // They are compared as sets, so order and values play no part; a knob missing from either
        // side fails.
        EXPECT_EQ(given, listed);
    }
}

// --hart-ip and its knobs leave the HART slave's knobs alone, and serve a HART line only.
TEST(CommandLine, HartIpServesAHartLineOnly) {
    SimCommandLine cl;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(SplitWords("--bus hart --com 3 --hart-ip 0 --hart-ip-bind 0.0.0.0 "
                                            "--hart-ip-sub-device 2:7 --hart-ip-publish 500 "
                                            "--hart-ip-nak 32 --hart-ip-error 6 --hart-ip-refuse "
                                            "--hart-ip-min-inactivity 100 --burst"),
                                 &cl, &error))
        << error;
    ASSERT_TRUE(cl.hartIp);
    // The HART-IP options leave the knob map, so only --burst reaches the slave. A
    // --hart-ip-refuse given without a value sets refuseStatus to 15.
    EXPECT_EQ(cl.knobs, (Knobs{{"burst", ""}}));
    EXPECT_EQ(cl.hartIp->bindAddress, "0.0.0.0");
    EXPECT_EQ(cl.hartIp->subChannel, 7);
    EXPECT_EQ(cl.hartIp->nakStatus, 32);
    EXPECT_EQ(cl.hartIp->refuseStatus, 15);
    // Every option of the group was one of those.
    std::set<std::string> listed;
    for (const options::Group& group : OptionTable().groups) {
        if (group.title.starts_with("HART-IP")) {
            for (const options::Option& option : group.options) {
                listed.insert(option.name);
            }
        }
    }
    // The command line above gave eight HART-IP options: --hart-ip, -bind, -sub-device, -publish,
    // -nak, -error, -refuse and -min-inactivity. A count of 8 shows the group holds no others.
    EXPECT_EQ(listed.size(), 8u);

    struct Case {
        const char* args;
        const char* says;
    };
    // --hart-ip is refused on another bus, its knobs are refused without it, and a port above
    // 65535 is refused. Port 0, as used above, is accepted.
    for (const Case& c :
         {Case{"--bus modbus --com 3 --hart-ip 5094", "--hart-ip and its knobs serve a HART line"},
          Case{"--bus hart --com 3 --hart-ip-nak 3", "the HART-IP knobs need --hart-ip PORT"},
          Case{"--bus hart --com 3 --hart-ip 99999", "--hart-ip takes a port from 0 to 65535"}}) {
        SCOPED_TRACE(c.args);
        SimCommandLine other;
        EXPECT_FALSE(ParseCommandLine(SplitWords(c.args), &other, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// --modbus-tcp and its knobs leave the MODBUS slave's knobs alone, and serve a MODBUS line only.
TEST(CommandLine, ModbusTcpServesAModbusLineOnly) {
    SimCommandLine cl;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(SplitWords("--bus modbus --com 3 --modbus-tcp 0 --modbus-tcp-bind "
                                            "0.0.0.0 --modbus-tcp-late 2:900 --modbus-tcp-no-path "
                                            "--modbus-tcp-target-fails --modbus-tcp-close 4 "
                                            "--modbus-tcp-garbage 5 --silent"),
                                 &cl, &error))
        << error;
    ASSERT_TRUE(cl.modbusTcp);
    // "--modbus-tcp-late 2:900" splits into request 2 and a 900 ms delay. The flags given without
    // values become true, and only --silent stays a slave knob.
    EXPECT_EQ(cl.knobs, (Knobs{{"silent", ""}}));
    EXPECT_EQ(cl.modbusTcp->bindAddress, "0.0.0.0");
    EXPECT_EQ(cl.modbusTcp->lateRequest, 2);
    EXPECT_EQ(cl.modbusTcp->lateBy, std::chrono::milliseconds{900});
    EXPECT_TRUE(cl.modbusTcp->noPath && cl.modbusTcp->targetFails);
    EXPECT_EQ(cl.modbusTcp->closeAt, 4);
    EXPECT_EQ(cl.modbusTcp->garbageAt, 5);
    // As with HART-IP, a MODBUS TCP server on another bus is refused, and so are its knobs without
    // --modbus-tcp.
    for (const auto& [args, says] :
         {std::pair{"--bus hart --com 3 --modbus-tcp 502", "serve a MODBUS line only"},
          std::pair{"--bus modbus --com 3 --modbus-tcp-no-path",
                    "the MODBUS TCP knobs need --modbus-tcp PORT"}}) {
        SCOPED_TRACE(args);
        SimCommandLine other;
        EXPECT_FALSE(ParseCommandLine(SplitWords(args), &other, &error));
        EXPECT_NE(error.find(says), std::string::npos) << error;
    }
}

// The device server's options on any bus: taken out of the knobs, with the line's rate.
TEST(CommandLine, DeviceServerOptionsServeTheLine) {
    SimCommandLine cl;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(SplitWords("--bus modbus --com 3 --baud 19200 --rfc2217 0 "
                                            "--raw-tcp 4001 --device-server-busy --silent"),
                                 &cl, &error))
        << error;
    ASSERT_TRUE(cl.deviceServer);
    // The device server's options leave the knobs, but "baud" stays, as in EveryOption. The
    // server's line takes its rate from --baud, and bindAddress defaults to loopback.
    EXPECT_EQ(cl.knobs, (Knobs{{"baud", "19200"}, {"silent", ""}}));
    EXPECT_EQ(cl.deviceServer->rawPort, 4001);
    EXPECT_EQ(cl.deviceServer->rfc2217Port, 0);
    EXPECT_TRUE(cl.deviceServer->busy);
    EXPECT_EQ(cl.deviceServer->bindAddress, "127.0.0.1");
    EXPECT_EQ(cl.deviceServer->line.baud, 19200);
    EXPECT_EQ(cl.deviceServer->line.parity, 3);  // even

    // Without --raw-tcp or --rfc2217 there is no device server, and a format knob alone is refused
    // with this exact message.
    SimCommandLine none;
    ASSERT_TRUE(ParseCommandLine(SplitWords("--bus hart --com 3"), &none, &error)) << error;
    EXPECT_FALSE(none.deviceServer);
    SimCommandLine knobOnly;
    EXPECT_FALSE(ParseCommandLine(SplitWords("--bus hart --com 3 --device-server-format 8N1"),
                                  &knobOnly, &error));
    EXPECT_EQ(error, "the device server's knobs need --raw-tcp PORT or --rfc2217 PORT");
}

}  // namespace
}  // namespace t6420::sim
