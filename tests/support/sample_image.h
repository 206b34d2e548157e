#pragma once
// The display image of the sample logo in samples/, read as the tool reads a logo file, for
// tests and benchmarks below the window (T6420_SOURCE_DIR names the source tree).

#include <filesystem>
#include <string>

#include "logo/logo_file.h"

namespace t6420::testing {

// All zeros when the file does not read.
inline DisplayImage SampleDisplayImage() {
    struct Quiet : IMessageSink {
        void ShowMessage(const std::string&, const std::string&, MessageIcon) override {}
    } sink;
    TransferMembers members;
    const auto logo = std::filesystem::path(T6420_SOURCE_DIR) / "samples/t6420-logo.bmp";
    if (LoadLogoFile(logo.string(), members, sink) != 1) {
        return {};
    }
    return members.m_image;
}

}  // namespace t6420::testing
