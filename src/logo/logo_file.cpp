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

namespace {

// Checks the file and decodes its rows; the failed check's message, or nothing.
std::optional<std::string> ReadLogoRows(const std::string& path, RawRows& rows) {
    if (path.empty()) {
        return kMsgSelectLogoPath;
    }
    std::vector<std::uint8_t> file;
    switch (ReadLogoFile(path, file)) {
        case LogoFileRead::Ok:
            break;
        case LogoFileRead::Missing:
            return kMsgCouldNotFindPrefix + path + kMsgCouldNotFindSuffix;
        case LogoFileRead::Unreadable:
            return kMsgLogoSize;
    }
    const BmpDecodeResult decoded = DecodeLogoBmp(file, rows);
    if (decoded.fault == BmpFault::NotOneBitPerPixel) {
        return kMsgLogoDepth;
    }
    if (decoded.fault != BmpFault::None) {
        return kMsgLogoSize;
    }
    return std::nullopt;
}

}  // namespace

int LoadLogoFile(const std::string& path, TransferMembers& members, IMessageSink& sink) {
    RawRows rows{};
    if (const std::optional<std::string> error = ReadLogoRows(path, rows)) {
        sink.ShowMessage(*error, kCaptionError, MessageIcon::Error);
        return 0;
    }
    // Both members change only now, once the whole file has been taken.
    members.m_ioBuffer.fill(0);
    std::copy(rows.begin(), rows.end(), members.m_ioBuffer.begin());
    members.m_image = ConvertToDisplayImage(
        std::span<const std::uint8_t, sizeof(RawRows)>(members.m_ioBuffer.data(), sizeof(RawRows)));
    return 1;
}

std::optional<DisplayImage> LoadLogoImage(const std::string& path, std::string* error) {
    RawRows rows{};
    if (std::optional<std::string> failed = ReadLogoRows(path, rows)) {
        *error = std::move(*failed);
        return std::nullopt;
    }
    return ConvertToDisplayImage(rows);
}

}  // namespace t6420
