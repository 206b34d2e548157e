#include "sim/display_output.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "sim/picture.h"
#include "sim/png.h"

namespace t6420::sim {

std::optional<PictureFormat> PictureFormatFor(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".png") {
        return PictureFormat::Png;
    }
    if (ext == ".pbm") {
        return PictureFormat::Pbm;
    }
    return std::nullopt;
}

bool WritePictureFile(const std::filesystem::path& path, const Image& image, bool displayOn,
                      std::string* error) {
    const auto format = PictureFormatFor(path);
    if (!format) {
        *error = "picture file " + path.string() + " must end in .png or .pbm";
        return false;
    }
    const std::vector<std::uint8_t> bytes =
        *format == PictureFormat::Png ? EncodePng(RenderDisplay(image, displayOn, kPictureScale))
                                      : EncodePbm(image, displayOn, kPictureScale);
    // The process id keeps two simulators writing into one folder apart.
    std::filesystem::path temp = path;
    temp += ".tmp" + std::to_string(::getpid());
    {
        errno = 0;
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (out.is_open()) {
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            out.close();
        }
        if (!out) {
            const int err = errno;
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            *error = "cannot write picture file " + path.string() + ": " +
                     (err != 0 ? std::strerror(err) : "write failed");
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        *error = "cannot write picture file " + path.string() + ": " + ec.message();
        return false;
    }
    return true;
}

DisplayOutput::DisplayOutput(std::filesystem::path picture, std::ostream* console)
    : m_picture(std::move(picture)), m_console(console) {}

bool DisplayOutput::Publish(const Image& image, bool displayOn, std::string* error) {
    bool ok = true;
    if (!m_picture.empty()) {
        ok = WritePictureFile(m_picture, image, displayOn, error);
    }
    if (m_console != nullptr) {
        *m_console << "display " << (displayOn ? "ON" : "OFF");
        if (!m_picture.empty()) {
            *m_console << (ok ? ", picture in " : ", picture NOT written: ")
                       << (ok ? m_picture.string() : *error);
        }
        *m_console << '\n' << HalfBlockText(image, displayOn) << std::flush;
    }
    return ok;
}

}  // namespace t6420::sim
