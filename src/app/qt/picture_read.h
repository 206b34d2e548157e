#pragma once
// The window's picture decoder behind a header without Qt, so that the command line's convert
// reads a picture exactly as the picture import does (ReadPicture in picture_import.h).

#include <string>

#include "logo/picture_convert.h"

namespace t6420::qt {

// Decodes the picture at `path`, a file name as the command line gives it (the locale's
// encoding), with the picture import's ReadPicture. No window is needed.
PictureRead ReadPictureFile(const std::string& path);

}  // namespace t6420::qt
