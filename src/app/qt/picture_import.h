#pragma once
// Pictures of any common format read into the grey buffer that the logo layer converts:
// Qt's image readers for PNG, JPEG, GIF and BMP, Qt SVG for drawings.

#include <QString>

#include <optional>

#include "logo/picture_convert.h"

namespace t6420 {

// The filters of the "Select" file dialog: the logo files, and any picture to convert.
inline constexpr const char* kPicturesFilter = "Pictures (*.png *.jpg *.jpeg *.gif *.svg *.bmp)";

// Decodes the picture at `path`, transparent parts over white; nullopt when no reader takes it.
std::optional<GreyImage> ReadPicture(const QString& path);

// The file name proposed for the converted logo: beside the picture, "<name>-128x48.bmp".
QString ProposedLogoPath(const QString& picturePath);

}  // namespace t6420
