#include "logo/logo_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "logo/bmp.h"

namespace t6420 {

LogoFileRead ReadLogoFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    // A name with a NUL in it names no file; the OS would see only the part before the NUL.
    if (path.find('\0') != std::string::npos) {
        return LogoFileRead::Missing;
    }
    std::error_code ec;
    const auto status = std::filesystem::status(std::filesystem::path(path), ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        return LogoFileRead::Missing;
    }
    // Only a regular file is opened: opening a pipe would wait for a writer, reading a device
    // might never end.
    if (ec || status.type() != std::filesystem::file_type::regular) {
        return LogoFileRead::Unreadable;
    }
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    if (!in) {
        return LogoFileRead::Unreadable;
    }
    bytes.resize(kMaxLogoFileBytes);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) {
        bytes.clear();
        return LogoFileRead::Unreadable;
    }
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return LogoFileRead::Ok;
}

int LoadLogoFile(const std::string& path, TransferMembers& members, IMessageSink& sink) {
    const auto fail = [&sink](const std::string& text) {
        sink.ShowMessage(text, kCaptionError, MessageIcon::Error);
        return 0;
    };
    if (path.empty()) {
        return fail(kMsgSelectLogoPath);
    }
    std::vector<std::uint8_t> file;
    switch (ReadLogoFile(path, file)) {
        case LogoFileRead::Ok:
            break;
        case LogoFileRead::Missing:
            return fail(kMsgCouldNotFindPrefix + path + kMsgCouldNotFindSuffix);
        case LogoFileRead::Unreadable:
            return fail(kMsgLogoSize);
    }
    RawRows rows{};
    const BmpDecodeResult decoded = DecodeLogoBmp(file, rows);
    if (decoded.fault == BmpFault::NotOneBitPerPixel) {
        return fail(kMsgLogoDepth);
    }
    if (decoded.fault != BmpFault::None) {
        return fail(kMsgLogoSize);
    }
    // Both members change only now, once the whole file has been taken.
    members.m_ioBuffer.fill(0);
    std::copy(rows.begin(), rows.end(), members.m_ioBuffer.begin());
    members.m_image = ConvertToDisplayImage(
        std::span<const std::uint8_t, sizeof(RawRows)>(members.m_ioBuffer.data(), sizeof(RawRows)));
    return 1;
}

}  // namespace t6420
