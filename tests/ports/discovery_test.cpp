// The port list algorithm over tables of serial device maps, with a trial open that records.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ports/ports.h"

namespace t6420::ports {
namespace {

using Map = std::vector<SerialMapValue>;
using Names = std::vector<std::string>;

// Answers the probes of the ports in `present` and remembers every probe in order.
struct RecordingOpen {
    std::set<std::string> present;
    bool all = false;
    Names probes;

    bool operator()(const std::string& probe) {
        probes.push_back(probe);
        return all || present.count(probe) != 0;
    }
};

// The lambda captures `open` by reference, so however DiscoverPortNames holds the callable, every
// probe lands in the caller's recorder and can be checked afterwards.
Names Discover(const std::optional<Map>& map, RecordingOpen& open) {
    return DiscoverPortNames(map, [&open](const std::string& probe) { return open(probe); });
}

// One row of the table. `map` is nullopt for a map that cannot be read at all, which differs from
// an empty map. `present` decides which probes succeed, and the two expected vectors compare
// against the recorder's probe sequence and the returned list.
struct DiscoveryCase {
    const char* title;
    std::optional<Map> map;
    std::set<std::string> present;  // probe paths that open
    Names probes;                   // expected, in order
    Names names;                    // expected list
};

class DiscoveryTable : public ::testing::TestWithParam<DiscoveryCase> {};

// Both the probe sequence and the listed names are compared exactly. A change that still lists the
// right names but probes extra paths, or probes in another order, fails here.
TEST_P(DiscoveryTable, ProbesAndLists) {
    const DiscoveryCase& c = GetParam();
    // Each parameter gets a fresh recorder with `all` off, so only the case's `present` paths open
    // and the probe log starts empty.
    RecordingOpen open{c.present, false, {}};
    const Names names = Discover(c.map, open);
    EXPECT_EQ(open.probes, c.probes);
    EXPECT_EQ(names, c.names);
}

// "\\Device\\" is 8 bytes, so the name is 8 + 120 = 128 bytes and its prefix copy is 127. In
// OverLongValuesSkipped, COM1 under the 128-byte name is never probed, while COM2 under the
// 127-byte name is.
const std::string kLongName = "\\Device\\" + std::string(120, 'x');  // 128 bytes
const std::string kLongestName = kLongName.substr(0, 127);
// "COM", 124 spaces and "5" make 128 bytes. Keeping 126 of them and adding "6" makes 127, which is
// probed as COM6 because spaces after COM are skipped. The 128-byte data is dropped, so COM5 never
// appears.
const std::string kLongData = "COM" + std::string(124, ' ') + "5";  // 128 bytes
const std::string kLongestData = kLongData.substr(0, 126) + "6";    // 127 bytes

// The table's expectations, read case by case. Probes run in ascending number order and keep
// duplicates; names list only the probes that opened. The name must start with the exact,
// case-sensitive "\\Device\\". The number after three leading C/O/M letters is read like atoi:
// optional sign and leading blanks, stop at junk or a zero byte, clamp to the int range, and 0
// when nothing parses ("com4", "CX5", "COMMOC", ""). An entry with a network address is listed
// without a probe if that address parses, and dropped otherwise.
INSTANTIATE_TEST_SUITE_P(
    Maps, DiscoveryTable,
    ::testing::Values(
        DiscoveryCase{"NumericProbeOrder",
                      Map{{"\\Device\\Serial0", "COM1"},
                          {"\\Device\\Serial1", "COM2"},
                          {"\\Device\\Serial2", "COM10"}},
                      {"\\\\.\\COM1", "\\\\.\\COM2", "\\\\.\\COM10"},
                      {"\\\\.\\COM1", "\\\\.\\COM2", "\\\\.\\COM10"},
                      {"COM1", "COM2", "COM10"}},
        DiscoveryCase{"ReverseMapIsSorted",
                      Map{{"\\Device\\Serial2", "COM10"},
                          {"\\Device\\Serial1", "COM2"},
                          {"\\Device\\Serial0", "COM1"}},
                      {"\\\\.\\COM10", "\\\\.\\COM1"},
                      {"\\\\.\\COM1", "\\\\.\\COM2", "\\\\.\\COM10"},
                      {"COM1", "COM10"}},
        DiscoveryCase{"LowerCaseDataGivesZero",
                      Map{{"\\Device\\Serial0", "com4"}},
                      {"\\\\.\\COM0"},
                      {"\\\\.\\COM0"},
                      {"COM0"}},
        DiscoveryCase{"AnyOrderOfCOMLetters",
                      Map{{"\\Device\\A", "MOC7"}, {"\\Device\\B", "CX5"}},
                      {},
                      {"\\\\.\\COM0", "\\\\.\\COM7"},
                      {}},
        DiscoveryCase{"DuplicatesProbedAndListedTwice",
                      Map{{"\\Device\\A", "COM3"}, {"\\Device\\B", "COM3"}},
                      {"\\\\.\\COM3"},
                      {"\\\\.\\COM3", "\\\\.\\COM3"},
                      {"COM3", "COM3"}},
        DiscoveryCase{"PrefixIsCaseSensitive",
                      Map{{"\\device\\Serial0", "COM1"},
                          {"\\DEVICE\\Serial1", "COM2"},
                          {"Device\\Serial2", "COM3"},
                          {"\\Device", "COM4"},
                          {"\\Device\\", "COM5"}},
                      {"\\\\.\\COM5"},
                      {"\\\\.\\COM5"},
                      {"COM5"}},
        // Listed unprobed while the address parses; a bad one is left out.
        DiscoveryCase{"NetworkPortsAreNotProbed",
                      Map{{"\\Device\\Network30", "COM30", "socket://line3.plant.example:4001"},
                          {"\\Device\\Serial0", "COM1"},
                          {"\\Device\\Network2", "COM2", "hart-ip://mux?card=1"},
                          {"\\Device\\Network3", "COM3", "modbus-tcp://gw"},
                          {"\\device\\Network4", "COM4", "modbus-tcp://gw"}},
                      {"\\\\.\\COM1"},
                      {"\\\\.\\COM1"},
                      {"COM1", "COM3", "COM30"}},
        DiscoveryCase{"NoMap", std::nullopt, {}, {}, {}},
        DiscoveryCase{"EmptyMap", Map{}, {}, {}, {}},
        DiscoveryCase{"SignsAndWhiteSpace",
                      Map{{"\\Device\\A", "COM-3"},
                          {"\\Device\\B", "COM \t+12"},
                          {"\\Device\\C", "COM 9abc"},
                          {"\\Device\\D", "COM- 4"},
                          {"\\Device\\E", ""},
                          {"\\Device\\F", "COMMOC"}},
                      {"\\\\.\\COM-3"},
                      {"\\\\.\\COM-3", "\\\\.\\COM0", "\\\\.\\COM0", "\\\\.\\COM0", "\\\\.\\COM9",
                       "\\\\.\\COM12"},
                      {"COM-3"}},
        DiscoveryCase{"TextEndsAtZeroByte",
                      Map{{"\\Device\\A", std::string("COM5\0"
                                                      "7",
                                                      6)}},
                      {},
                      {"\\\\.\\COM5"},
                      {}},
        DiscoveryCase{"OutOfRangeHeldAtEnds",
                      Map{{"\\Device\\A", "COM99999999999"}, {"\\Device\\B", "-99999999999"}},
                      {},
                      {"\\\\.\\COM-2147483648", "\\\\.\\COM2147483647"},
                      {}},
        DiscoveryCase{"OverLongValuesSkipped",
                      Map{{kLongName, "COM1"},
                          {kLongestName, "COM2"},
                          {"\\Device\\A", kLongData},
                          {"\\Device\\B", kLongestData}},
                      {},
                      {"\\\\.\\COM2", "\\\\.\\COM6"},
                      {}}),
    [](const ::testing::TestParamInfo<DiscoveryCase>& p) { return p.param.title; });

// There are 2010 values, alternating a lower-case "\\device\\" entry and a matching one, with the
// matching data counting down from COM1005. Only matching values count towards the limit of 1000,
// so COM1005 down to COM6 are kept and COM5 to COM1 are dropped. If the skipped entries counted,
// only 500 matching values would remain.
TEST(Discovery, KeepsTheFirstThousandMatchingValues) {
    Map map;
    // Non-matching values do not count; the matching ones run 1005 down to 1.
    for (int n = 1005; n >= 1; --n) {
        map.push_back({"\\device\\skip", "COM1"});
        map.push_back({"\\Device\\Serial", "COM" + std::to_string(n)});
    }
    // With `all` set, every probe opens, so the name count mirrors the probe count.
    RecordingOpen open{{}, true, {}};
    const Names names = Discover(map, open);
    // This is an ASSERT rather than an EXPECT, because front() and back() on an empty probe list
    // would be undefined.
    ASSERT_EQ(open.probes.size(), 1000u);
    // Probes are sorted ascending, so the smallest kept number, 6, comes first even though it was
    // the last one kept from the map.
    EXPECT_EQ(open.probes.front(), "\\\\.\\COM6");
    EXPECT_EQ(open.probes.back(), "\\\\.\\COM1005");
    EXPECT_EQ(names.size(), 1000u);
}

TEST(Discovery, ProbeOrderIsAscendingForAnyMap) {
    // The fixed seed makes all 50 rounds draw the same maps on every run, so a failure repeats
    // exactly.
    std::mt19937 random(6420);
    // The range from -20 to 40, with up to 60 entries per map, makes negative numbers, zero and
    // repeated numbers likely. This checks that sorting keeps duplicates and orders signed values
    // numerically.
    std::uniform_int_distribution<int> number(-20, 40);
    std::uniform_int_distribution<int> length(0, 60);
    for (int round = 0; round < 50; ++round) {
        Map map;
        std::vector<int> expected;
        const int n = length(random);
        for (int i = 0; i < n; ++i) {
            const int value = number(random);
            map.push_back({"\\Device\\S" + std::to_string(i), "COM" + std::to_string(value)});
            expected.push_back(value);
        }
        // The expected probes are the drawn numbers sorted with repeats kept. For example, data
        // 10, -3, 10 must probe COM-3, COM10, COM10 in that order.
        std::sort(expected.begin(), expected.end());
        RecordingOpen open{{}, true, {}};
        Discover(map, open);
        Names probes;
        for (int value : expected) {
            probes.push_back("\\\\.\\COM" + std::to_string(value));
        }
        // The round number in the message points at the failing map, which the fixed seed can
        // regenerate.
        ASSERT_EQ(open.probes, probes) << "round " << round;
    }
}

// The listing of every port: the list's numbers, each port once, whatever its probe says, with
// the device its name stands for.
TEST(Discovery, SurveyListsEachNumberOnceWithItsStateAndDevice) {
    const Map map = {{"\\Device\\Serial2", "COM10"},
                     {"\\Device\\Serial1", "COM2"},
                     {"\\Device\\USBSER000", "COM2"},  // the same port again: one row
                     {"\\device\\Serial3", "COM3"},    // the prefix is case-sensitive: no port
                     {"\\Device\\Serial4", "COM4"}};
    Names probes;
    // Any path other than COM10 and COM4 gets a default PortProbe, which is what COM2 receives
    // below, and the test expects that default to read as Free.
    const auto probe = [&probes](const std::string& path) {
        probes.push_back(path);
        PortProbe found;
        if (path == "\\\\.\\COM10") {
            found = {PortProbe::State::Held, "held by process 7 (minicom)", 7, "minicom"};
        } else if (path == "\\\\.\\COM4") {
            found = {PortProbe::State::Unavailable, "open: No such file or directory", {}, {}};
        }
        return found;
    };
    // Each name maps to a distinct, recognisable device string, so the test can see that each
    // row's device came from its own name.
    const auto describe = [](const std::string& name) { return "/dev/for-" + name; };
    const std::vector<PortSurvey> ports = SurveyPorts(map, probe, describe);

    // Each number is probed once, in ascending order. COM2 is probed once despite two entries, and
    // COM3 is never probed because its name prefix is lower case.
    EXPECT_EQ(probes, (Names{"\\\\.\\COM2", "\\\\.\\COM4", "\\\\.\\COM10"}));
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].name, "COM2");
    EXPECT_EQ(ports[0].device, "/dev/for-COM2");
    EXPECT_EQ(ports[0].probe.state, PortProbe::State::Free);
    EXPECT_EQ(ports[1].name, "COM4");
    EXPECT_EQ(ports[1].probe.state, PortProbe::State::Unavailable);
    // Only ports[2] has its number checked; the other rows are identified by name.
    EXPECT_EQ(ports[2].number, 10);
    EXPECT_EQ(ports[2].probe.state, PortProbe::State::Held);
    EXPECT_EQ(ports[2].probe.holderPid, 7);
    EXPECT_EQ(ports[2].device, "/dev/for-COM10");
    // What the list algorithm takes, before any probe: repeats and all.
    EXPECT_EQ(PortNumbers(map), (std::vector<int>{2, 2, 4, 10}));
    // A map that cannot be read yields an empty survey without calling the probe or describe.
    EXPECT_TRUE(SurveyPorts(std::nullopt, probe, describe).empty());
}

// A network port is surveyed without a probe: its address, or why that address is refused.
TEST(Discovery, SurveyGivesNetworkPortsTheirAddressUnprobed) {
    // COM7's address has no port, so it fails to parse. COM30's address parses, and COM2 is the
    // only serial entry.
    const Map map = {{"\\Device\\Network30", "COM30", "socket://line3.plant.example:4001"},
                     {"\\Device\\Network7", "COM7", "socket://line3.plant.example"},
                     {"\\Device\\Serial1", "COM2"}};
    Names probes;
    const auto probe = [&probes](const std::string& path) {
        probes.push_back(path);
        return PortProbe{};
    };
    const auto describe = [](const std::string& name) { return "/dev/for-" + name; };
    const std::vector<PortSurvey> ports = SurveyPorts(map, probe, describe);

    // Neither network entry is probed, whether or not its address parses; only the serial COM2 is
    // tried.
    EXPECT_EQ(probes, (Names{"\\\\.\\COM2"}));
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].device, "/dev/for-COM2");
    // A refused address still gets a row: its device is the raw text, its state is Unavailable,
    // and its reason is the parse reason behind "bad network address: ". DiscoverPortNames, by
    // contrast, leaves such an entry out.
    EXPECT_EQ(ports[1].name, "COM7");
    EXPECT_EQ(ports[1].device, "socket://line3.plant.example");
    EXPECT_EQ(ports[1].probe.state, PortProbe::State::Unavailable);
    EXPECT_EQ(ports[1].probe.reason,
              "bad network address: socket:// needs a port: socket://HOST:PORT");
    EXPECT_EQ(ports[2].name, "COM30");
    EXPECT_EQ(ports[2].device, "socket://line3.plant.example:4001");
    // A good address is marked Network with an empty reason, and its device is the address text
    // itself.
    EXPECT_EQ(ports[2].probe.state, PortProbe::State::Network);
    EXPECT_EQ(ports[2].probe.reason, "");
}

struct ComNameCase {
    const char* name;
    std::optional<int> number;
};

// Going by the rows below, the parser accepts "COM" in any letter case, optionally after "\\.\". A
// single trailing ':' is allowed only without that prefix. The decimal number must have no sign,
// no space and no leading zero, and must fit in an int. Everything else gives nullopt.
TEST(ParseComName, Table) {
    const ComNameCase cases[] = {
        {"COM3", 3},
        {"COM3:", 3},
        {"\\\\.\\COM3", 3},
        {"com3", 3},
        {"CoM12", 12},
        {"\\\\.\\com12", 12},
        {"COM0", 0},
        {"COM2147483647", INT_MAX},
        {"COM2147483648", std::nullopt},
        {"COM", std::nullopt},
        {"", std::nullopt},
        {"COM:", std::nullopt},
        {"COM03", std::nullopt},
        {"COM3x", std::nullopt},
        {"COM-3", std::nullopt},
        {"COM 3", std::nullopt},
        {"XCOM3", std::nullopt},
        {"COM3::", std::nullopt},
        {"\\\\.\\COM3:", std::nullopt},
        {"\\\\?\\COM3", std::nullopt},
        {"\\\\.\\", std::nullopt},
        {"/dev/ttyS0", std::nullopt},
    };
    for (const ComNameCase& c : cases) {
        // The quoted name is streamed so the failing row shows up in the message.
        EXPECT_EQ(ParseComName(c.name), c.number) << '"' << c.name << '"';
    }
}

}  // namespace
}  // namespace t6420::ports
