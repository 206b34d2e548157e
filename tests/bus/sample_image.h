#pragma once
// The sample logo's display image, as a download sends it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "logo/logo_file.h"

namespace t6420::bus::test {

inline DisplayImage SampleImage() {
    struct Quiet : IMessageSink {
        void ShowMessage(const std::string&, const std::string&, MessageIcon) override {}
    } sink;
    TransferMembers members;
    const auto logo = std::filesystem::path(T6420_SOURCE_DIR) / "samples/t6420-logo.bmp";
    EXPECT_EQ(LoadLogoFile(logo.string(), members, sink), 1);
    return members.m_image;
}

}  // namespace t6420::bus::test
