#pragma once
// The window's picture decoder behind a header without Qt, so that the command line's convert
// reads a picture exactly as the picture import does (ReadPicture in picture_import.h).

#include <string>

#include "logo/picture_convert.h"

namespace t6420::qt {

// Decodes the picture at `path`, a file name as the command line gives it (the locale's
// encoding), with the picture import's ReadPicture. No display is needed: raster pictures need
// no Qt application object, and for a drawing (SVG), whose text needs Qt's fonts, a
// QGuiApplication on the "offscreen" platform lives as long as the read when there is none.
PictureRead ReadPictureFile(const std::string& path);

}  // namespace t6420::qt
