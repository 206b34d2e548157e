// The table of COM numbers over a fake sysfs tree and a fake /dev in a temporary directory.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "ports/port_table.h"
#include "ports/ports.h"
#include "temp_dir.h"

namespace t6420::ports {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

class FakeTree : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(m_temp.Path().empty());
        m_roots = PortRoots{m_temp.Path() / "ports", m_temp.Path() / "sys/class/tty",
                            m_temp.Path() / "dev"};
        fs::create_directories(m_roots.portDirectory);
        fs::create_directories(m_roots.sysClassTty);
        fs::create_directories(m_temp.Path() / "sys/devices/platform/serial8250");
    }

    // A tty class entry; `type` empty for none, `devName` empty for no uevent line.
    void AddTty(const std::string& name, bool withDevice, const std::string& type = "",
                const std::string& devName = "-") {
        const fs::path entry = m_roots.sysClassTty / name;
        fs::create_directories(entry);
        if (withDevice) {
            fs::create_directory_symlink(m_temp.Path() / "sys/devices/platform/serial8250",
                                         entry / "device");
        }
        if (!type.empty()) {
            WriteFile(entry / "type", type + "\n");
        }
        const std::string dev = devName == "-" ? name : devName;
        WriteFile(entry / "uevent",
                  "MAJOR=4\nMINOR=64\n" + (dev.empty() ? std::string() : "DEVNAME=" + dev + "\n"));
        // Its node in /dev, unless the name would leave the fake tree.
        if (!dev.empty() && dev.find("..") == std::string::npos) {
            WriteFile(m_roots.devRoot / dev, "");
        }
    }

    void AddLink(const std::string& entry, const fs::path& target) {
        fs::create_symlink(target, m_roots.portDirectory / entry);
    }

    struct Expected {
        int number;
        std::string tty;
        fs::path device;
    };

    void ExpectTable(const std::vector<Expected>& expected) {
        const std::optional<std::vector<PortEntry>> table = ListPorts(m_roots);
        ASSERT_TRUE(table.has_value());
        ASSERT_EQ(table->size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE("row " + std::to_string(i));
            EXPECT_EQ((*table)[i].number, expected[i].number);
            EXPECT_EQ((*table)[i].ttyName, expected[i].tty);
            EXPECT_EQ((*table)[i].device, expected[i].device);
        }
    }

    fs::path Dev(const std::string& name) const { return m_roots.devRoot / name; }

    testing::TempDir m_temp;
    PortRoots m_roots;
};

TEST_F(FakeTree, FiltersAndNumbersHardwareInWineOrder) {
    AddTty("ttyUSB10", true);
    AddTty("ttyACM0", true);
    AddTty("ttyS1", true, "0");  // phantom: no UART behind it
    AddTty("ttyS0", true, "4");
    AddTty("ttyUSB2", true);
    AddTty("ttyAMA0", true);
    AddTty("ttyS2", true, "4");
    AddTty("ttyUSB0", true);
    AddTty("tty0", false);  // virtual terminal: no device link
    AddTty("console", false);
    AddTty("ttyS10", true, "00");
    ExpectTable({{1, "ttyS0", Dev("ttyS0")},
                 {2, "ttyS2", Dev("ttyS2")},
                 {3, "ttyUSB0", Dev("ttyUSB0")},
                 {4, "ttyUSB2", Dev("ttyUSB2")},
                 {5, "ttyUSB10", Dev("ttyUSB10")},
                 {6, "ttyACM0", Dev("ttyACM0")},
                 {7, "ttyAMA0", Dev("ttyAMA0")}});
}

TEST_F(FakeTree, DirectoryEntriesKeepTheirNumbers) {
    AddTty("ttyS0", true, "4");
    AddTty("ttyUSB0", true);
    AddTty("ttyACM0", true);
    AddTty("ttyACM1", true);
    WriteFile(Dev("pts/3"), "");
    AddLink("COM1", Dev("pts/3"));
    AddLink("COM3", m_temp.Path() / "gone");  // its device is absent
    ExpectTable({{1, "pts3", Dev("pts/3")},
                 {2, "ttyS0", Dev("ttyS0")},
                 {3, "COM3", m_temp.Path() / "gone"},
                 {4, "ttyUSB0", Dev("ttyUSB0")},
                 {5, "ttyACM0", Dev("ttyACM0")},
                 {6, "ttyACM1", Dev("ttyACM1")}});
}

// A link whose target is a network address is a port of its own number and takes none from the
// hardware; nothing is resolved for it. Whether the address is good is for discovery to say.
TEST_F(FakeTree, NetworkLinksKeepTheirNumbersAndAddresses) {
    AddTty("ttyS0", true, "4");
    AddLink("COM1", "socket://line3.plant.example:4001");
    AddLink("COM30", "hart-ip://[::1]?udp");
    AddLink("COM31", "ftp://ds");
    AddLink("COM32", "relative/socket://x");  // a relative device path, no address
    ExpectTable({{1, "Network1", ""},
                 {2, "ttyS0", Dev("ttyS0")},
                 {30, "Network30", ""},
                 {31, "Network31", ""},
                 {32, "COM32", m_roots.portDirectory / "relative/socket://x"}});
    std::vector<std::string> map;
    for (const SerialMapValue& value : MapOfTable(*ListPorts(m_roots))) {
        map.push_back(value.name + " " + value.data + " " + value.address);
    }
    const std::vector<std::string> expected = {
        "\\Device\\Network1 COM1 socket://line3.plant.example:4001",
        "\\Device\\ttyS0 COM2 ",
        "\\Device\\Network30 COM30 hart-ip://[::1]?udp",
        "\\Device\\Network31 COM31 ftp://ds",
        "\\Device\\COM32 COM32 ",
    };
    EXPECT_EQ(map, expected);
}

TEST_F(FakeTree, HardwareNamedByTheUserGetsNoSecondNumber) {
    AddTty("ttyUSB0", true);
    AddTty("ttyUSB1", true);
    // A stable by-id style link to ttyUSB1, given number 7 by the user.
    fs::create_directories(Dev("serial/by-id"));
    fs::create_symlink("../../ttyUSB1", Dev("serial/by-id/usb-FTDI-if00-port0"));
    AddLink("COM7", Dev("serial/by-id/usb-FTDI-if00-port0"));
    ExpectTable(
        {{1, "ttyUSB0", Dev("ttyUSB0")}, {7, "ttyUSB1", Dev("serial/by-id/usb-FTDI-if00-port0")}});
}

TEST_F(FakeTree, RelativeLinkTargetsResolveInTheDirectory) {
    WriteFile(m_roots.portDirectory / "../dev/ttyV0", "");
    AddLink("COM2", "../dev/ttyV0");
    ExpectTable({{2, "ttyV0", m_roots.portDirectory / "../dev/ttyV0"}});
}

TEST_F(FakeTree, DeviceNameFromUevent) {
    AddTty("ttyX0", true, "", "serial/x0");
    AddTty("ttyY0", true, "", "../../etc/passwd");  // not trusted: leaves /dev
    WriteFile(Dev("ttyY0"), "");
    AddTty("ttyZ0", true, "", "");  // no DEVNAME line
    WriteFile(Dev("ttyZ0"), "");
    AddTty("ttyA0", true);
    fs::remove(Dev("ttyA0"));  // sysfs knows it, /dev has no node: cannot be opened
    ExpectTable(
        {{1, "ttyX0", Dev("serial/x0")}, {2, "ttyY0", Dev("ttyY0")}, {3, "ttyZ0", Dev("ttyZ0")}});
}

TEST_F(FakeTree, OnlyPortNamedEntriesCount) {
    WriteFile(Dev("ttyV0"), "");
    for (const char* name : {"COM01", "com2", ".COM4.123.0", "COM0", "COM-1", "README", "COM5x"}) {
        AddLink(name, Dev("ttyV0"));
    }
    WriteFile(m_roots.portDirectory / "COM9", "");  // a plain file is no port
    AddLink("COM6", Dev("ttyV0"));
    ExpectTable({{6, "ttyV0", Dev("ttyV0")}});
}

TEST_F(FakeTree, MapValuesNameTheTtyAndThePort) {
    AddTty("ttyS0", true, "4");
    WriteFile(Dev("pts/5"), "");
    AddLink("COM1", Dev("pts/5"));
    const std::optional<std::vector<PortEntry>> table = ListPorts(m_roots);
    ASSERT_TRUE(table.has_value());
    const std::vector<SerialMapValue> map = MapOfTable(*table);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map[0].name, "\\Device\\pts5");
    EXPECT_EQ(map[0].data, "COM1");
    EXPECT_EQ(map[1].name, "\\Device\\ttyS0");
    EXPECT_EQ(map[1].data, "COM2");

    // Fed to the port list, each number is probed under its own name.
    std::vector<std::string> probes;
    const std::vector<std::string> names = DiscoverPortNames(map, [&](const std::string& probe) {
        probes.push_back(probe);
        return probe == "\\\\.\\COM2";
    });
    EXPECT_EQ(probes, (std::vector<std::string>{"\\\\.\\COM1", "\\\\.\\COM2"}));
    EXPECT_EQ(names, std::vector<std::string>{"COM2"});
}

TEST_F(FakeTree, ReadableWhenEitherSourceIs) {
    AddTty("ttyS0", true, "4");
    fs::remove_all(m_roots.portDirectory);  // not created yet: sysfs still answers
    ExpectTable({{1, "ttyS0", Dev("ttyS0")}});

    fs::remove_all(m_roots.sysClassTty);  // neither source: the map cannot be read
    EXPECT_FALSE(ListPorts(m_roots).has_value());

    fs::create_directories(m_roots.portDirectory);  // an empty directory is an empty map
    const std::optional<std::vector<PortEntry>> table = ListPorts(m_roots);
    ASSERT_TRUE(table.has_value());
    EXPECT_TRUE(table->empty());
}

TEST_F(FakeTree, DirectoryWritableByAllIsIgnored) {
    WriteFile(Dev("ttyV0"), "");
    AddLink("COM1", Dev("ttyV0"));
    fs::permissions(m_roots.portDirectory, fs::perms::all);
    ExpectTable({});
    fs::permissions(m_roots.portDirectory, fs::perms::owner_all);
    ExpectTable({{1, "ttyV0", Dev("ttyV0")}});
}

TEST_F(FakeTree, LinkedDirectoryOnlyWhereAllowed) {
    WriteFile(Dev("ttyV0"), "");
    AddLink("COM1", Dev("ttyV0"));
    const fs::path linked = m_temp.Path() / "linked";
    fs::create_directory_symlink(m_roots.portDirectory, linked);
    m_roots.portDirectory = linked;
    m_roots.directoryMayBeLink = true;  // a place the user chose
    ExpectTable({{1, "ttyV0", Dev("ttyV0")}});
    m_roots.directoryMayBeLink = false;  // the default name, which anybody could have made
    ExpectTable({});
}

TEST_F(FakeTree, DirectoryOfAnotherUserIsIgnored) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing a directory's owner needs root";
    }
    AddTty("ttyS0", true, "4");
    WriteFile(Dev("ttyV0"), "");
    AddLink("COM1", Dev("ttyV0"));
    ASSERT_EQ(::chown(m_roots.portDirectory.c_str(), 65534, 65534), 0);
    ExpectTable({{1, "ttyS0", Dev("ttyS0")}});
}

}  // namespace
}  // namespace t6420::ports
