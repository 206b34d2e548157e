#pragma once
// Pictures read with the Windows Imaging Component, which every Windows since 7 has and Wine
// implements: PNG, JPEG, GIF, TIFF and BMPs of any depth, into the grey buffer and opacity that
// the logo layer converts. No window is needed: the command line can read pictures with it too.

#include <functional>
#include <string>

#include "logo/picture_convert.h"

namespace t6420::win32 {

// The picture filter that "Select" offers after the logo files' own: "label|pattern|".
inline constexpr const char* kPicturesFilter =
    "Pictures (*.png *.jpg *.jpeg *.gif *.tif *.tiff *.bmp)|"
    "*.png;*.jpg;*.jpeg;*.gif;*.tif;*.tiff;*.bmp|";

// Decodes the picture at `path` (UTF-8): its first frame, read at most kMaxPictureSide pixels a
// side by the decoder's own scaler. A cut-short JPEG is refused rather than read with its
// missing part filled in.
PictureRead ReadPicture(const std::string& path);

// `read` (ReadPicture; tests give another) on a worker thread: a large picture takes seconds to
// decode. Meanwhile the calling thread runs `paint` whenever its windows need painting, and
// takes no input.
using PictureReader = std::function<PictureRead(const std::string& path)>;
PictureRead ReadPictureAside(const std::string& path, const std::function<void()>& paint,
                             const PictureReader& read = ReadPicture);

}  // namespace t6420::win32
