// The port directory as a place of trust: who may write to it, and a simulator's claim on a
// number in it.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ports/port_table.h"
#include "ports/ports.h"
#include "temp_dir.h"

namespace t6420::ports {
namespace {

namespace fs = std::filesystem;

constexpr int kNumber = 63;

// Points T6420_PORTS at `ports` inside a temporary folder for the test's lifetime.
class PortDirectoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(m_temp.Path().empty());
        if (const char* old = std::getenv("T6420_PORTS")) {
            m_oldPorts = old;
        }
        ::setenv("T6420_PORTS", dir.c_str(), 1);
    }
    void TearDown() override {
        if (m_oldPorts) {
            ::setenv("T6420_PORTS", m_oldPorts->c_str(), 1);
        } else {
            ::unsetenv("T6420_PORTS");
        }
    }

    testing::TempDir m_temp;
    const fs::path dir = m_temp.Path() / "ports";
    std::optional<std::string> m_oldPorts;
};

TEST_F(PortDirectoryTest, OnlyAFolderNobodyElseMayWriteToIsUsed) {
    struct Case {
        const char* title;
        mode_t mode;
        uid_t owner;          // 0 stands for this user
        const char* refusal;  // null: accepted
    };
    const Case cases[] = {
        {"private", 0700, 0, nullptr},
        {"readable by all", 0755, 0, nullptr},
        {"writable by its group", 0770, 0, "is writable by its group; make it yours alone"},
        {"writable by others", 0707, 0, "is writable by everybody; make it yours alone"},
        {"another user's", 0700, 65534, "belongs to another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        fs::remove_all(dir);
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);  // the umask leaves this alone
        if (c.owner != 0 && ::chown(dir.c_str(), c.owner, c.owner) != 0) {
            // Only root gives a folder away; without it the case cannot be made.
            EXPECT_NE(::geteuid(), 0u);
            continue;
        }
        EXPECT_EQ(CheckPortDirectory(dir, true), c.refusal == nullptr ? 0 : EPERM);
        std::string error;
        const bool registered = RegisterPort(kNumber, "/dev/ttyUSB9", &error);
        EXPECT_EQ(registered, c.refusal == nullptr) << error;
        EXPECT_EQ(DeviceForPort(kNumber) == fs::path("/dev/ttyUSB9"), c.refusal == nullptr);
        if (c.refusal != nullptr) {
            EXPECT_NE(error.find("The port directory " + dir.string() + " " + c.refusal),
                      std::string::npos)
                << error;
            EXPECT_FALSE(fs::is_symlink(dir / "COM63"));
            EXPECT_FALSE(PortClaim::Take(kNumber).held());
        }
    }
}

// COM30 given a network address: it resolves to the address and to no device, and the port list
// takes it without a trial open. COM31's address is refused, so the list leaves it out.
TEST_F(PortDirectoryTest, ANetworkLinkResolvesToItsAddressAndIsListedUntried) {
    ASSERT_TRUE(fs::create_directory(dir));
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    const std::string address = "socket://line3.plant.example:4001";
    fs::create_symlink(address, dir / "COM30");
    fs::create_symlink("socket://line3.plant.example", dir / "COM31");

    EXPECT_EQ(NetworkAddressOfPort(30), address);
    EXPECT_FALSE(DeviceForPort(30).has_value());
    EXPECT_EQ(DescribePort("COM30"), address);
    EXPECT_FALSE(NetworkAddressOfPort(32).has_value());

    std::vector<std::string> probes;
    const std::vector<std::string> names =
        DiscoverPortNames(ReadSerialDeviceMap(), [&probes](const std::string& probe) {
            probes.push_back(probe);
            return false;
        });
    EXPECT_EQ(std::count(names.begin(), names.end(), "COM30"), 1) << "listed";
    EXPECT_EQ(std::count(names.begin(), names.end(), "COM31"), 0) << "bad address left out";
    EXPECT_EQ(std::count(probes.begin(), probes.end(), "\\\\.\\COM30"), 0) << "never tried";
    EXPECT_EQ(std::count(probes.begin(), probes.end(), "\\\\.\\COM31"), 0) << "never tried";
}

TEST_F(PortDirectoryTest, ANumberIsClaimedOnceAtATime) {
    std::string error;
    PortClaim first = PortClaim::Take(kNumber, &error);
    ASSERT_TRUE(first.held()) << error;
    EXPECT_FALSE(PortClaim::Take(kNumber, &error).held());
    EXPECT_EQ(error, "COM63 is already taken by a running simulator");
    ASSERT_TRUE(first.Register("/dev/pts/77"));
    EXPECT_FALSE(PortClaim::Take(kNumber, &error).held());
    EXPECT_EQ(error, "COM63 is already taken by a running simulator (/dev/pts/77)");
    EXPECT_TRUE(PortClaim::Take(kNumber + 1, &error).held()) << "other numbers are free";

    PortClaim moved = std::move(first);
    EXPECT_FALSE(PortClaim::Take(kNumber).held()) << "the claim moves with its owner";
    moved.Release();
    PortClaim again = PortClaim::Take(kNumber, &error);
    EXPECT_TRUE(again.held()) << error;
    again.Release();
    // Nothing is left: the entry went with the claim that made it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0);
}

TEST_F(PortDirectoryTest, LeftoverLockFileOfAnEndedHolderIsNoClaim) {
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    std::ofstream(dir / ".COM63.lock") << "";
    std::string error;
    EXPECT_TRUE(PortClaim::Take(kNumber, &error).held()) << error;
}

}  // namespace
}  // namespace t6420::ports
