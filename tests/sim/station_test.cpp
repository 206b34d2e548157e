// Several lines in one process, in-process: they start all or none, and their drawings share
// the terminal in whole sections.

#include "sim/station.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "hart_ip_client.h"
#include "logo/temp_dir.h"
#include "sim/station_command_line.h"
#include "sim/temp_ports.h"
#include "support/split_words.h"

namespace t6420::sim {
namespace {

// EXPECT_TRUE is used because gtest's ASSERT macros need a void function. After a failed parse
// this returns the lines the parser left, which StartsAllOrNone guards against with
// ASSERT_FALSE(lines.empty()).
std::vector<SimCommandLine> Lines(const std::string& args) {
    StationCommandLine cl;
    std::string error;
    EXPECT_TRUE(ParseStationCommandLine(testing::SplitWords(args), &cl, &error)) << error;
    return cl.lines;
}

// Failed marks a line that could not start, when a port or picture file is refused. BadKnobs marks
// options rejected before any port is touched. Either way the station must end with no runners,
// and COM43 must be the only entry.
TEST(Station, StartsAllOrNone) {
    test::TempPortDirectory ports;
    testing::TempDir pictures;
    // COM43 is another simulator's.
    SimRunner other;
    std::string error;
    ASSERT_TRUE(other.Start(Bus::Modbus, 43, {}, {}, &error)) << error;
    const std::string out = " --out " + pictures.Path("p.png");
    struct Case {
        std::string args;
        StationStart result;
        std::string says;
    };
    for (const Case& c : {
             // COM41 and COM42 ran before COM43 failed.
             Case{"--quiet --com 41 --bus hart --com 42 --bus modbus --devices 2 --com 43 --bus "
                  "profibus",
                  StationStart::Failed, "COM43 is already taken by a running simulator"},
             Case{"--quiet --com 41 --bus hart --com 42 --bus modbus --out " +
                      pictures.Path("missing/p.png"),
                  StationStart::Failed, "COM42: cannot write picture file"},
             // Knobs are judged before any port is touched, a device line's too.
             Case{"--quiet --com 41 --bus hart --com 42 --bus modbus --bad-fcs" + out,
                  StationStart::BadKnobs, "COM42: --bad-fcs is not an option of the MODBUS"},
             Case{"--quiet --com 41 --bus hart --com 42 --bus profibus --devices 2 --bad-crc" + out,
                  StationStart::BadKnobs, "COM42: --bad-crc is not an option of the PROFIBUS"},
             // One line says it as t6420-sim always has, without the COM in front.
             Case{"--quiet --bus hart --com 41 --bad-fcs", StationStart::BadKnobs,
                  "unknown HART option --bad-fcs"},
         }) {
        SCOPED_TRACE(c.args);
        // Each case gets its own Station, so one case's failure cannot leave runners behind for
        // the next.
        Station station(std::cout);
        const std::vector<SimCommandLine> lines = Lines(c.args);
        ASSERT_FALSE(lines.empty());
        std::string reason;
        EXPECT_EQ(station.Start(lines, &reason), c.result);
        EXPECT_TRUE(reason.starts_with(c.says)) << reason;
        EXPECT_EQ(station.size(), 0u);
        EXPECT_EQ(test::ComEntries(ports.path()), std::set<std::string>{"COM43"});
    }
}

TEST(Station, StopRemovesEveryEntry) {
    test::TempPortDirectory ports;
    testing::TempDir pictures;
    Station station(std::cout);
    std::string error;
    ASSERT_EQ(station.Start(
                  Lines("--quiet --no-pacing --com 41 --bus hart --out " + pictures.Path("h.png") +
                        " --com 42 --bus modbus --devices 3" + " --out " + pictures.Path("m.png")),
                  &error),
              StationStart::Started)
        << error;
    ASSERT_EQ(station.size(), 2u);
    // runner(1) is the second line, COM42, given --devices 3.
    EXPECT_EQ(station.runner(1).deviceCount(), 3u);
    EXPECT_EQ(test::ComEntries(ports.path()), (std::set<std::string>{"COM41", "COM42"}));
    // Two lines must not share one slave path, or their traffic would mix.
    EXPECT_NE(station.runner(0).slavePath(), station.runner(1).slavePath());
    station.Stop();
    EXPECT_EQ(test::ComEntries(ports.path()), std::set<std::string>{});
}

// Sections written at once from several threads come out whole, each under its heading.
TEST(Station, SectionsOfSeveralThreadsDoNotMix) {
    std::ostringstream out;
    SharedConsole console(out);
    constexpr int kThreads = 4;
    constexpr int kSections = 40;
    constexpr int kRows = 24;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&console, t] {
            const char letter = static_cast<char>('A' + t);
            std::unique_ptr<std::ostream> section = console.Section(std::string("COM") + letter);
            for (int s = 0; s < kSections; ++s) {
                for (int row = 0; row < kRows; ++row) {
                    *section << std::string(60, letter) << '\n';
                }
                *section << std::flush;
            }
        });
    }
    // This write runs while the threads are writing, so it must fall between sections, never
    // inside one.
    console.Write("between\n");
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::istringstream text(out.str());
    std::string line;
    int sections = 0;
    while (std::getline(text, line)) {
        if (line == "between") {
            continue;
        }
        ASSERT_TRUE(line.size() == 4 && line.starts_with("COM")) << "not a heading: " << line;
        const char letter = line[3];
        for (int row = 0; row < kRows; ++row) {
            ASSERT_TRUE(std::getline(text, line));
            ASSERT_EQ(line, std::string(60, letter)) << "section " << sections << " cut";
        }
        ++sections;
    }
    EXPECT_EQ(sections, kThreads * kSections);
}

// With several lines each drawing comes under its COM; a quiet line draws nothing; one line
// draws with no heading, as it always has.
TEST(Station, DrawsEachLineUnderItsCom) {
    test::TempPortDirectory ports;
    testing::TempDir pictures;
    struct Case {
        std::string args;
        std::vector<std::string> headings;  // the lines before each "display OFF"
    };
    for (const Case& c : {
             Case{"--com 41 --bus hart --out " + pictures.Path("h.png") +
                      " --com 42 --bus modbus --devices 2 --out " + pictures.Path("m.png") +
                      " --com 43 --bus profibus --quiet --out " + pictures.Path("p.png"),
                  {"COM41:", "COM42:\nAddress 1:", "COM42:\nAddress 2:"}},
             Case{"--com 41 --bus hart --out " + pictures.Path("h.png"), {""}},
         }) {
        SCOPED_TRACE(c.args);
        std::ostringstream out;
        {
            Station station(out);
            std::string error;
            ASSERT_EQ(station.Start(Lines(c.args), &error), StationStart::Started) << error;
        }
        // The rows before each drawing's first line that are no part of the drawing before.
        std::istringstream text(out.str());
        std::vector<std::string> headings;
        std::string heading;
        for (std::string row; std::getline(text, row);) {
            // std::exchange hands over the collected heading and leaves it empty for the next
            // drawing.
            if (row.starts_with("display ")) {
                headings.push_back(std::exchange(heading, {}));
            } else if (row.starts_with("┌") || row.starts_with("│") || row.starts_with("└")) {
                heading.clear();
            } else {
                heading += (heading.empty() ? "" : "\n") + row;
            }
        }
        EXPECT_EQ(headings, c.headings) << out.str();
    }
}

// --hart-ip: the line's instrument answers over HART-IP as well as on its port.
TEST(Station, HartLineServesHartIpInFrontOfItsInstrument) {
    test::TempPortDirectory ports;
    testing::TempDir pictures;
    Station station(std::cout);
    std::string error;
    ASSERT_EQ(station.Start(
                  Lines("--quiet --bus hart --com 41 --hart-ip 0 --out " + pictures.Path("p.png")),
                  &error),
              StationStart::Started)
        << error;
    // The test takes the port from the server rather than from the value given to --hart-ip.
    ASSERT_NE(station.hartIp(0), nullptr);
    test::HartIpClient client(false, station.hartIp(0)->port());
    // A session must be initiated before any token-passing PDU. Sequence numbers 1 and 2 let
    // Answer match each reply to its request.
    ASSERT_TRUE(client.Send(hartip::BuildSessionInitiate(1, {hartip::MasterType::Primary, 9000})));
    hartip::ReplyCheck check;
    ASSERT_TRUE(client.Answer(hartip::MessageId::SessionInitiate, 1, &check));
    ASSERT_EQ(check.kind, hartip::ReplyKind::Answer) << check.reason;
    // The first two bytes match the manufacturer 0x26 and device type 0x81 that the program test
    // expects from a HART line's instrument.
    const std::array<std::uint8_t, 5> address{0x26, 0x81, 0x00, 0x12, 0x34};
    const hartip::HartFrame display{hartip::FrameKind::Request,
                                    hartip::LongAddress(address, hartip::MasterType::Primary),
                                    199,
                                    {0x01, 0x44, 0x00, 0x01}};
    ASSERT_TRUE(client.Send(*hartip::BuildTokenPassing(2, *hartip::EncodeFrame(display))));
    ASSERT_TRUE(client.Answer(hartip::MessageId::TokenPassingPdu, 2, &check));
    EXPECT_EQ(check.kind, hartip::ReplyKind::Answer) << check.reason;
    // A display that is on after the request shows the frame got past the HART-IP server to the
    // line's own instrument, not only that the server answered.
    EXPECT_TRUE(station.runner(0).instrument().displayOn());
}

}  // namespace
}  // namespace t6420::sim
