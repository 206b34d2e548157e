#pragma once
// The logo file checks' fixture: a checkerboard BMP of any size and depth, and members and a
// message sink whose state a refusal must leave as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "logo/bmp_builder.h"
#include "logo/fakes.h"
#include "logo/logo_file.h"
#include "logo/temp_dir.h"

namespace t6420::testing {

inline int Checker(int x, int y) {
    return ((x / 4) + (y / 3)) % 2;
}

inline BmpSpec Spec(std::int32_t w, std::int32_t h, std::uint16_t bits) {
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

inline constexpr const char* kSize = "Error: Logo file format error, format must be 128 * 48 pic!";
inline constexpr const char* kDepth =
    "Error: Logo file format error, image pixel must be a single color!";

}  // namespace t6420::testing
