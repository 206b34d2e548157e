/*
 * Turns an Image into what the simulator shows. WritePictureFile encodes the image as PNG or PBM,
 * chosen by the path's extension through PictureFormatFor. It replaces the file through a
 * temporary file and a rename. DisplayOutput::Publish writes that file when a path is set, then
 * prints the outcome and a half-block drawing when a console stream is set.
 */
#include "sim/display_output.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "sim/picture.h"
#include "sim/png.h"

namespace t6420::sim {

std::optional<PictureFormat> PictureFormatFor(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // Lowercased first, so "SHOT.PNG" and "shot.png" both map to Png; a name without an extension
    // gives an empty string and so nullopt.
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
    // A fresh name made with O_EXCL in the picture's own folder: whoever else may write there
    // cannot have planted a link under it, and the rename replaces the picture (or a link in its
    // place) without ever writing through a link.
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // The dot prefix keeps the temporary hidden, and putting it in the picture's folder keeps the
    // rename within one file system, where it replaces the target in one step.
    std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    auto fail = [&](int err) {
        *error = "cannot write picture file " + path.string() + ": " + std::strerror(err);
        return false;
    };
    // mkostemp overwrites the XXXXXX in place, so from here on temp holds the real name that the
    // unlink calls remove.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return fail(errno);
    }
    auto discard = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(err);
    };
    // mkstemp makes it private; a picture is for anybody to look at.
    if (::fchmod(fd, 0644) != 0) {
        return discard(errno);
    }
    // write may take only part of the buffer; done advances by what it took, EINTR retries, and a
    // zero-byte write becomes EIO so the loop cannot spin.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return discard(n < 0 ? errno : EIO);
        }
        done += static_cast<std::size_t>(n);
    }
    // A failed close can mean data never reached the file, so the temporary is removed rather than
    // renamed over the old picture.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(err);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(err);
    }
    return true;
}

DisplayOutput::DisplayOutput(std::filesystem::path picture, std::ostream* console)
    : m_picture(std::move(picture)), m_console(console) {}

bool DisplayOutput::Publish(const Image& image, bool displayOn, std::string* error) {
    bool ok = true;
    // An empty path skips the file and leaves ok true; error is written only when the file fails,
    // and the console line reads it only then.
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
