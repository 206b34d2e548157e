#include "logo/logo_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "logo/bmp.h"

namespace t6420 {

namespace {

// What lives at a path that is no regular file, for a person.
std::string NotARegularFile(std::filesystem::file_type type) {
    switch (type) {
        case std::filesystem::file_type::directory:
            return "is a folder";
        case std::filesystem::file_type::fifo:
            return "is a pipe (FIFO), not a file";
        case std::filesystem::file_type::character:
        case std::filesystem::file_type::block:
            return "is a device, not a file";
        case std::filesystem::file_type::socket:
            return "is a socket, not a file";
        case std::filesystem::file_type::none:
        case std::filesystem::file_type::not_found:
        case std::filesystem::file_type::regular:
        case std::filesystem::file_type::symlink:
        case std::filesystem::file_type::unknown:
            break;
    }
    return "is no regular file";
}

// Reads up to `limit` bytes of the regular file at `path`, and one more to tell a larger file.
LogoFileRead ReadUpTo(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes,
                      std::string* why) {
    bytes.clear();
    const auto fail = [&](LogoFileRead read, std::string text) {
        if (why != nullptr) {
            *why = std::move(text);
        }
        return read;
    };
    // A name with a NUL in it names no file; the OS would see only the part before the NUL.
    if (path.find('\0') != std::string::npos) {
        return fail(LogoFileRead::Missing, "does not exist");
    }
    std::error_code ec;
    const auto status = std::filesystem::status(std::filesystem::path(path), ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        return fail(LogoFileRead::Missing, "does not exist");
    }
    if (ec) {
        return fail(LogoFileRead::Unreadable, "cannot be read: " + ec.message());
    }
    // Only a regular file is opened: opening a pipe would wait for a writer, reading a device
    // might never end.
    if (status.type() != std::filesystem::file_type::regular) {
        return fail(LogoFileRead::Unreadable, NotARegularFile(status.type()));
    }
    errno = 0;
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    if (!in) {
        const int error = errno;
        return fail(
            LogoFileRead::Unreadable,
            "cannot be read" + (error != 0 ? ": " + std::string(std::strerror(error)) : ""));
    }
    bytes.resize(limit + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) {
        bytes.clear();
        return fail(LogoFileRead::Unreadable, "cannot be read");
    }
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return LogoFileRead::Ok;
}

}  // namespace

LogoFileRead ReadLogoFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                          std::string* why) {
    const LogoFileRead read = ReadUpTo(path, kMaxLogoFileBytes, bytes, why);
    if (bytes.size() > kMaxLogoFileBytes) {
        bytes.resize(kMaxLogoFileBytes);  // the rest counts as damage, see kMaxLogoFileBytes
    }
    return read;
}

LogoFileRead ReadWholeFile(const std::string& path, std::size_t limit,
                           std::vector<std::uint8_t>& bytes, std::string* why) {
    const LogoFileRead read = ReadUpTo(path, limit, bytes, why);
    if (bytes.size() > limit) {
        bytes.clear();
        if (why != nullptr) {
            *why = "is larger than " + std::to_string(limit) + " bytes";
        }
        return LogoFileRead::Unreadable;
    }
    return read;
}

namespace {

// Checks the file and decodes its rows; the failed check's message, or nothing. `why` (when
// given) takes the reason of a file that cannot be read at all.
std::optional<std::string> ReadLogoRows(const std::string& path, RawRows& rows,
                                        std::string* why = nullptr) {
    if (path.empty()) {
        return kMsgSelectLogoPath;
    }
    std::vector<std::uint8_t> file;
    switch (ReadLogoFile(path, file, why)) {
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
    std::string why;
    if (std::optional<std::string> failed = ReadLogoRows(path, rows, &why)) {
        // The window's text for such a file is the size error; here it gets its own.
        *error = why.empty() || *failed != kMsgLogoSize ? std::move(*failed)
                                                        : "Error: Logo file " + path + " " + why;
        return std::nullopt;
    }
    return ConvertToDisplayImage(rows);
}

}  // namespace t6420
