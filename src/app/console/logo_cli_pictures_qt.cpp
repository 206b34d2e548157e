// convert's pictures on Linux: the Qt window's picture import reads them.

#include "app/console/logo_cli_internal.h"
#include "app/qt/picture_read.h"

namespace t6420::cli {

PictureDecoder WindowPictureDecoder() {
    return &qt::ReadPictureFile;
}

}  // namespace t6420::cli
