#pragma once
// Pictures of any common format read into the grey buffer that the logo layer converts:
// Qt's image readers for PNG, JPEG, GIF and BMP, Qt SVG for drawings.

#include <QString>

#include <functional>

#include "logo/picture_convert.h"

namespace t6420 {

// The filters of the "Select" file dialog: the logo files, and any picture to convert.
inline constexpr const char* kPicturesFilter =
    "Pictures (*.png *.jpg *.jpeg *.gif *.svg *.svgz *.bmp)";

// Decodes the picture at `path` on the calling thread: its first frame, at most kMaxPictureSide
// pixels a side. A cut-short JPEG is refused rather than read with its missing part filled in.
PictureRead ReadPicture(const QString& path);

// `read` (ReadPicture; tests give another) on a worker thread, for the user-interface thread: a
// large picture takes seconds to decode. Meanwhile the busy cursor shows and the thread's events
// run, so that the windows keep painting; a window that runs a command drops the user's input
// meanwhile, as it does during a transfer.
using PictureReader = std::function<PictureRead(const QString& path)>;
PictureRead ReadPictureAside(const QString& path, const PictureReader& read = ReadPicture);

// The file name proposed for the converted logo: beside the picture, "<name>-128x48.bmp".
QString ProposedLogoPath(const QString& picturePath);

}  // namespace t6420
