// The logo file checks on what only POSIX systems have: names kept exactly as given, dangling
// links, named pipes, endless devices, and files the mode forbids even to root.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <string>

#include "logo/logo_file_fixture.h"

namespace t6420 {
namespace {

using testing::BuildBmp;
using testing::kSize;
using testing::LogoFileTest;
using testing::Spec;

TEST_F(LogoFileTest, DanglingLinkIsMissing) {
    const std::string link = dir.Path("gone.bmp");
    std::filesystem::create_symlink(dir.Path("nowhere.bmp"), link);
    ExpectRefused(link, "Error: Could not find" + link + "Logo file!");
}

// Windows itself drops trailing spaces from a file name, so there the same path finds the file.
TEST_F(LogoFileTest, PathIsNotTrimmed) {
    const std::string path = dir.Write("logo.bmp", BuildBmp(Spec(128, 48, 1)));
    ExpectRefused(path + " ", "Error: Could not find" + path + " Logo file!");
}

TEST_F(LogoFileTest, SpecialFilesAreNotALogo) {
    const std::string pipe = dir.Path("pipe.bmp");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Opening a pipe for reading would wait for a writer that never comes.
    for (const std::string& path : {pipe, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        sink.shown.clear();
        ExpectRefused(path, kSize);
    }
}

// Root reads any file through its capabilities to override file modes. Without them in this
// thread's effective set, a file's mode binds root as it binds everybody else; they return
// when the guard goes.
class WithoutModeOverride {
  public:
    WithoutModeOverride() {
        if (!Get(saved_)) {
            return;
        }
        __user_cap_data_struct lowered[_LINUX_CAPABILITY_U32S_3];
        std::copy(std::begin(saved_), std::end(saved_), lowered);
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            lowered[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
        }
        dropped_ = Set(lowered);
    }
    ~WithoutModeOverride() {
        if (dropped_) {
            Set(saved_);
        }
    }
    WithoutModeOverride(const WithoutModeOverride&) = delete;
    WithoutModeOverride& operator=(const WithoutModeOverride&) = delete;
    bool Dropped() const { return dropped_; }

  private:
    // The raw calls act on the calling thread alone, which is what a test wants.
    static bool Get(__user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3]) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return syscall(SYS_capget, &header, data) == 0;
    }
    static bool Set(const __user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3]) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return syscall(SYS_capset, &header, data) == 0;
    }

    __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3]{};
    bool dropped_ = false;
};

TEST_F(LogoFileTest, UnreadableFileIsAFormatError) {
    const std::string path = dir.Write("locked.bmp", BuildBmp(Spec(128, 48, 1)));
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    const WithoutModeOverride guard;
    ASSERT_TRUE(guard.Dropped()) << "cannot lower this thread's capabilities";
    // The file is there and is a regular file; only reading it is refused.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
    }
    ASSERT_LT(fd, 0) << "the file can still be read, so the test would prove nothing";
    ASSERT_EQ(errno, EACCES);
    ExpectRefused(path, kSize);
}

}  // namespace
}  // namespace t6420
