// The port layer on Windows, run under Wine: the serial device map read from the registry, the
// trial open of "\\.\COM<n>" and the port list made of both, on ports of the test's own prefix.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "core/trace.h"
#include "ports/ports.h"
#include "ports/wine_ports_win32.h"

namespace t6420::ports {
namespace {

using testing::DwordValue;
using testing::RegistryValue;
using testing::SerialMapKey;
using testing::TextValue;
using testing::WineComLink;

// Ports that open: COM57 and COM140 (above 9, reached only through "\\.\"), COM58 and COM62.
// COM59 and COM63 have no device. COM1 is the machine's console under Wine and stays untouched.
class SerialMapOnWine : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::UnderWine() || testing::WinePrefix().empty()) {
            GTEST_SKIP() << "needs Wine and WINEPREFIX: the test makes COM ports of its prefix";
        }
        for (const auto& link : m_links) {
            ASSERT_TRUE(link.ok()) << "cannot link a COM port in " << testing::WinePrefix();
        }
    }

    const std::vector<RegistryValue> kTable = {
        TextValue(L"\\Device\\Serial140", L"COM140"),
        TextValue(L"\\Device\\Serial59", L"COM59"),
        TextValue(L"\\Device\\Serial58", L"COM58"),
        TextValue(L"\\Device\\USBSER000", L"COM58"),  // the same port twice: listed twice
        TextValue(L"\\Device\\Sérielle57", L"COM57", REG_EXPAND_SZ),
        TextValue(L"\\device\\Serial62", L"COM62"),  // the prefix is case-sensitive
        TextValue(L"Serial63", L"COM63"),
        DwordValue(L"\\Device\\Number62", 62),  // no text: no port
    };

    SerialMapKey m_key;
    WineComLink m_links[4] = {
        {57, "/dev/null"}, {58, "/dev/null"}, {62, "/dev/null"}, {140, "/dev/ptmx"}};
};

TEST_F(SerialMapOnWine, ReadsTheStringValuesOfTheKey) {
    ASSERT_TRUE(m_key.Replace(kTable));
    const auto map = ReadSerialDeviceMap();
    ASSERT_TRUE(map.has_value());
    std::vector<std::string> values;
    for (const SerialMapValue& v : *map) {
        values.push_back(v.name + "=" + v.data);
    }
    std::sort(values.begin(), values.end());
    const std::vector<std::string> expected = {
        "Serial63=COM63",           "\\Device\\Serial140=COM140", "\\Device\\Serial58=COM58",
        "\\Device\\Serial59=COM59", "\\Device\\Sérielle57=COM57", "\\Device\\USBSER000=COM58",
        "\\device\\Serial62=COM62",
    };
    EXPECT_EQ(values, expected);
}

TEST_F(SerialMapOnWine, ListsThePortsThatOpenInNumberOrder) {
    ASSERT_TRUE(m_key.Replace(kTable));
    std::vector<std::string> probes;
    const std::vector<std::string> names =
        DiscoverPortNames(ReadSerialDeviceMap(), [&probes](const std::string& probe) {
            probes.push_back(probe);
            return TrialOpen(probe);
        });
    const std::vector<std::string> probed = {"\\\\.\\COM57", "\\\\.\\COM58", "\\\\.\\COM58",
                                             "\\\\.\\COM59", "\\\\.\\COM140"};
    EXPECT_EQ(probes, probed);
    const std::vector<std::string> listed = {"COM57", "COM58", "COM58", "COM140"};
    EXPECT_EQ(names, listed);
}

// The listing of every port: each number once, with the map's device name, free where the
// trial open succeeds and unavailable where the device is missing.
TEST_F(SerialMapOnWine, SurveysEveryPortWithItsDeviceName) {
    ASSERT_TRUE(m_key.Replace(kTable));
    std::vector<std::string> rows;
    for (const PortSurvey& port : SurveyPorts(ReadSerialDeviceMap(), ProbePort, DescribePort)) {
        rows.push_back(port.name + " " + port.device + " " +
                       std::to_string(static_cast<int>(port.probe.state)));
        EXPECT_FALSE(port.probe.holderPid.has_value()) << "Windows names no holder";
        EXPECT_EQ(port.probe.reason.empty(), port.probe.state == PortProbe::State::Free);
    }
    const auto row = [](const char* name, const char* device, PortProbe::State state) {
        return std::string(name) + " " + device + " " + std::to_string(static_cast<int>(state));
    };
    const std::vector<std::string> expected = {
        row("COM57", "\\Device\\Sérielle57", PortProbe::State::Free),
        row("COM58", "\\Device\\Serial58", PortProbe::State::Free),
        row("COM59", "\\Device\\Serial59", PortProbe::State::Unavailable),
        row("COM140", "\\Device\\Serial140", PortProbe::State::Free),
    };
    EXPECT_EQ(rows, expected);
}

TEST_F(SerialMapOnWine, AnEmptyKeyAndAMissingKeyListNothing) {
    ASSERT_TRUE(m_key.Replace({}));
    const auto empty = ReadSerialDeviceMap();
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    ASSERT_TRUE(m_key.Remove());
    EXPECT_FALSE(ReadSerialDeviceMap().has_value());
    EXPECT_TRUE(DiscoverPortNames(ReadSerialDeviceMap(), TrialOpen).empty());
    EXPECT_EQ(DescribePort("COM57"), "");
}

TEST_F(SerialMapOnWine, TrialOpenRefusesAMissingPortWithTheSystemsReason) {
    std::ostringstream out;
    trace::SetStream(&out);
    const auto refusal = TrialOpenRefusal("\\\\.\\COM59");
    const bool opens = TrialOpen("\\\\.\\COM140");
    trace::SetStream(nullptr);

    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->rfind("open: ", 0), 0U) << *refusal;
    EXPECT_NE(out.str().find("! COM59: " + *refusal), std::string::npos) << out.str();
    EXPECT_TRUE(opens);
    EXPECT_FALSE(TrialOpenRefusal("\\\\.\\COM140").has_value());
}

TEST_F(SerialMapOnWine, DescribesAPortByItsDeviceName) {
    ASSERT_TRUE(m_key.Replace(kTable));
    EXPECT_EQ(DescribePort("COM140"), "\\Device\\Serial140");
    EXPECT_EQ(DescribePort("\\\\.\\com57"), "\\Device\\Sérielle57");
    EXPECT_EQ(DescribePort("COM70"), "");
    EXPECT_EQ(DescribePort("not a port"), "");
}

// COM numbers given network addresses under HKCU: listed untried with their addresses beside the
// system's ports; a number the system's map has stays that serial port's, and a value that is no
// COM name or no network address is no port.
TEST_F(SerialMapOnWine, NetworkPortsOfTheUsersKeyAreListedUntried) {
    ASSERT_TRUE(m_key.Replace(kTable));
    SerialMapKey network(HKEY_CURRENT_USER, SerialMapKey::kNetworkPath);
    const std::string address = "socket://line3.plant.example:4001";
    ASSERT_TRUE(network.Replace({
        TextValue(L"COM30", L"socket://line3.plant.example:4001"),
        TextValue(L"com31", L"hart-ip://[::1]?udp&card=1&channel=3"),
        TextValue(L"COM32", L"socket://line3.plant.example"),  // no port: refused
        TextValue(L"COM57", L"modbus-tcp://gw"),               // the system's COM57
        TextValue(L"Line4", L"modbus-tcp://gw"),
        TextValue(L"COM33", L"\\\\.\\COM3"),
        DwordValue(L"COM34", 4),
    }));
    EXPECT_EQ(NetworkAddressOfPort(30), address);
    EXPECT_EQ(NetworkAddressOfPort(31), "hart-ip://[::1]?udp&card=1&channel=3");
    EXPECT_FALSE(NetworkAddressOfPort(57).has_value());
    EXPECT_FALSE(NetworkAddressOfPort(33).has_value());
    EXPECT_EQ(DescribePort("COM30"), address);
    EXPECT_EQ(DescribePort("COM57"), "\\Device\\Sérielle57");

    std::vector<std::string> probes;
    const std::vector<std::string> names =
        DiscoverPortNames(ReadSerialDeviceMap(), [&probes](const std::string& probe) {
            probes.push_back(probe);
            return TrialOpen(probe);
        });
    EXPECT_EQ(names,
              (std::vector<std::string>{"COM30", "COM31", "COM57", "COM58", "COM58", "COM140"}));
    for (const char* untried : {"\\\\.\\COM30", "\\\\.\\COM31", "\\\\.\\COM32"}) {
        EXPECT_EQ(std::count(probes.begin(), probes.end(), untried), 0) << untried;
    }

    std::vector<std::string> rows;
    for (const PortSurvey& port : SurveyPorts(ReadSerialDeviceMap(), ProbePort, DescribePort)) {
        if (port.number >= 30 && port.number <= 34) {
            rows.push_back(port.name + " " + port.device + " " + port.probe.reason);
            EXPECT_EQ(port.probe.state, port.number == 32 ? PortProbe::State::Unavailable
                                                          : PortProbe::State::Network);
        }
    }
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "COM30 " + address + " ",
                        "COM31 hart-ip://[::1]?udp&card=1&channel=3 ",
                        "COM32 socket://line3.plant.example bad network address: socket:// needs "
                        "a port: socket://HOST:PORT",
                    }));

    // With no system map at all, the network ports are still a map.
    ASSERT_TRUE(m_key.Remove());
    const auto alone = ReadSerialDeviceMap();
    ASSERT_TRUE(alone.has_value());
    EXPECT_EQ(alone->size(), 4u) << "COM30, COM31, COM32 and now COM57";
}

// The device paths need no registry: every name the Windows API takes gives "\\.\COM<n>".
TEST(DevicePathsOnWindows, AreTheDeviceNamespaceForm) {
    EXPECT_EQ(DeviceForPort(3), std::filesystem::path("\\\\.\\COM3"));
    EXPECT_EQ(DeviceForPort(140), std::filesystem::path("\\\\.\\COM140"));
    EXPECT_EQ(DeviceForName("com12:"), std::filesystem::path("\\\\.\\COM12"));
    EXPECT_EQ(DeviceForName("\\\\.\\COM7"), std::filesystem::path("\\\\.\\COM7"));
    EXPECT_FALSE(DeviceForPort(0).has_value());
    EXPECT_FALSE(DeviceForPort(-4).has_value());
    EXPECT_FALSE(DeviceForName("LPT1").has_value());
}

}  // namespace
}  // namespace t6420::ports
