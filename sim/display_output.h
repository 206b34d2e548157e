#pragma once
// Where the simulator shows its display: a picture file (PNG or PBM, by the name's extension),
// rewritten whole after every change, and a drawing on the console.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "sim/instrument.h"

namespace t6420::sim {

enum class PictureFormat { Png, Pbm };

// By the extension, case-insensitive: ".png" or ".pbm"; nullopt for anything else.
std::optional<PictureFormat> PictureFormatFor(const std::filesystem::path& path);

// Writes the picture to `path` through a temporary file in the same folder and a rename, so a
// viewer never sees half a file. The temporary file gets a fresh unguessable name, created
// exclusively, so no link planted in the folder is ever written through. False with a reason on
// failure; the old file is then untouched.
bool WritePictureFile(const std::filesystem::path& path, const Image& image, bool displayOn,
                      std::string* error);

inline constexpr int kPictureScale = 4;

class DisplayOutput {
  public:
    // `picture` may be empty (no file); `console` may be null (quiet).
    DisplayOutput(std::filesystem::path picture, std::ostream* console);

    // Writes the file and draws on the console. False with a reason when the file failed.
    bool Publish(const Image& image, bool displayOn, std::string* error);

    const std::filesystem::path& picture() const { return m_picture; }

  private:
    std::filesystem::path m_picture;
    std::ostream* m_console;
};

}  // namespace t6420::sim
