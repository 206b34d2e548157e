#include "logo/logo_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>

#include "logo/bmp.h"
#include "logo/bmp_builder.h"
#include "logo/fakes.h"
#include "logo/temp_dir.h"

namespace t6420 {
namespace {

using testing::BmpSpec;
using testing::BuildBmp;

int Checker(int x, int y) {
    return ((x / 4) + (y / 3)) % 2;
}

BmpSpec Spec(std::int32_t w, std::int32_t h, std::uint16_t bits) {
    BmpSpec s;
    s.width = w;
    s.height = h;
    s.bitCount = bits;
    s.pixel = Checker;
    return s;
}

class LogoFileTest : public ::testing::Test {
  protected:
    LogoFileTest() {
        members.m_image.fill(0x5A);
        members.m_ioBuffer.fill(0xC3);
    }

    // Runs the checks on `path`; on failure expects exactly `message` (caption "Error", error
    // icon) and both members as they were.
    void ExpectRefused(const std::string& path, const std::string& message) {
        EXPECT_EQ(LoadLogoFile(path, members, sink), 0);
        ASSERT_EQ(sink.shown.size(), 1U);
        EXPECT_EQ(sink.shown[0].text, message);
        EXPECT_EQ(sink.shown[0].caption, "Error");
        EXPECT_EQ(sink.shown[0].icon, MessageIcon::Error);
        EXPECT_TRUE(std::all_of(members.m_image.begin(), members.m_image.end(),
                                [](auto v) { return v == 0x5A; }));
        EXPECT_TRUE(std::all_of(members.m_ioBuffer.begin(), members.m_ioBuffer.end(),
                                [](auto v) { return v == 0xC3; }));
    }

    testing::TempDir dir;
    TransferMembers members;
    testing::RecordingSink sink;
};

constexpr const char* kSize = "Error: Logo file format error, format must be 128 * 48 pic!";
constexpr const char* kDepth = "Error: Logo file format error, image pixel must be a single color!";

TEST_F(LogoFileTest, GoodFileFillsImageAndRawRows) {
    const std::string path = dir.Write("logo.bmp", BuildBmp(Spec(128, 48, 1)));
    ASSERT_EQ(LoadLogoFile(path, members, sink), 1);
    EXPECT_TRUE(sink.shown.empty());
    // Raw rows, top row first: row 0 starts with four index-0 pixels, then four of index 1.
    EXPECT_EQ(members.m_ioBuffer[0], 0x0F);
    EXPECT_EQ(members.m_ioBuffer[16 * 3], 0xF0);  // row 3 starts the next band
    RawRows rows{};
    ASSERT_EQ(DecodeLogoBmp(BuildBmp(Spec(128, 48, 1)), rows).fault, BmpFault::None);
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), members.m_ioBuffer.begin()));
    EXPECT_EQ(members.m_image, ConvertToDisplayImage(rows));
}

TEST_F(LogoFileTest, EmptyPath) {
    ExpectRefused("", "Error: Select Logo file path!");
}

TEST_F(LogoFileTest, MissingFileNamesThePathExactlyAsGiven) {
    const std::string path = dir.Path("none.bmp");
    ExpectRefused(path, "Error: Could not find" + path + "Logo file!");
}

TEST_F(LogoFileTest, PathIsNotTrimmed) {
    const std::string path = dir.Write("logo.bmp", BuildBmp(Spec(128, 48, 1)));
    ExpectRefused(path + " ", "Error: Could not find" + path + " Logo file!");
}

TEST_F(LogoFileTest, DanglingLinkIsMissing) {
    const std::string link = dir.Path("gone.bmp");
    std::filesystem::create_symlink(dir.Path("nowhere.bmp"), link);
    ExpectRefused(link, "Error: Could not find" + link + "Logo file!");
}

// Files that exist: each gets the size or the depth message.
struct FileCase {
    const char* name;
    std::function<std::string(const testing::TempDir&)> make;  // returns the path
    const char* message;
};

std::string WriteBmp(const testing::TempDir& d, BmpSpec spec) {
    return d.Write("case.bmp", BuildBmp(spec));
}

std::string WriteEdited(const testing::TempDir& d, BmpSpec spec,
                        const std::function<void(std::vector<std::uint8_t>&)>& edit) {
    std::vector<std::uint8_t> b = BuildBmp(spec);
    edit(b);
    return d.Write("case.bmp", b);
}

const FileCase kFileCases[] = {
    {"64 x 32 at 24 bpp", [](auto& d) { return WriteBmp(d, Spec(64, 32, 24)); }, kSize},
    {"128 x 49 at 1 bpp", [](auto& d) { return WriteBmp(d, Spec(128, 49, 1)); }, kSize},
    {"48 x 128 at 1 bpp", [](auto& d) { return WriteBmp(d, Spec(48, 128, 1)); }, kSize},
    {"128 x 48 at 4 bpp", [](auto& d) { return WriteBmp(d, Spec(128, 48, 4)); }, kDepth},
    {"128 x 48 at 8 bpp", [](auto& d) { return WriteBmp(d, Spec(128, 48, 8)); }, kDepth},
    {"128 x 48 at 24 bpp", [](auto& d) { return WriteBmp(d, Spec(128, 48, 24)); }, kDepth},
    {"128 x -48 at 24 bpp", [](auto& d) { return WriteBmp(d, Spec(128, -48, 24)); }, kDepth},
    {"truncated pixels",
     [](auto& d) { return WriteEdited(d, Spec(128, 48, 1), [](auto& b) { b.resize(500); }); },
     kSize},
    {"pixel offset beyond the file",
     [](auto& d) {
         return WriteEdited(d, Spec(128, 48, 1),
                            [](auto& b) { testing::PutU32(b, testing::kPixelOffsetField, 5000); });
     },
     kSize},
    {"header size lies",
     [](auto& d) {
         return WriteEdited(d, Spec(128, 48, 1),
                            [](auto& b) { testing::PutU32(b, testing::kHeaderSizeField, 4000); });
     },
     kSize},
    {"empty file", [](auto& d) { return d.Write("empty.bmp", {}); }, kSize},
    {"text file",
     [](auto& d) {
         return d.Write("notes.bmp", {'l', 'o', 'g', 'o', '\n'});
     },
     kSize},
    {"a folder",
     [](auto& d) {
         std::filesystem::create_directory(d.Path("folder.bmp"));
         return d.Path("folder.bmp");
     },
     kSize},
    // Opening a pipe for reading would wait for a writer that never comes.
    {"a named pipe",
     [](auto& d) {
         const std::string p = d.Path("pipe.bmp");
         EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
         return p;
     },
     kSize},
    {"a device that never ends", [](auto&) { return std::string("/dev/zero"); }, kSize},
    // Pixels beyond the first MiB are not read.
    {"pixels beyond the read limit",
     [](auto& d) {
         BmpSpec s = Spec(128, 48, 1);
         s.gapBeforePixels = kMaxLogoFileBytes;
         return WriteBmp(d, s);
     },
     kSize},
};

TEST_F(LogoFileTest, ExistingFilesThatAreNotALogo) {
    for (const FileCase& c : kFileCases) {
        SCOPED_TRACE(c.name);
        sink.shown.clear();
        ExpectRefused(c.make(dir), c.message);
    }
}

TEST_F(LogoFileTest, LongFileWithTheLogoAtItsStartIsTaken) {
    std::vector<std::uint8_t> b = BuildBmp(Spec(128, 48, 1));
    b.resize(kMaxLogoFileBytes + 4096, 0xEE);
    ASSERT_EQ(LoadLogoFile(dir.Write("long.bmp", b), members, sink), 1);
    EXPECT_TRUE(sink.shown.empty());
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
