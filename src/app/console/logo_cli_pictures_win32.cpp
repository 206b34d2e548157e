// convert's pictures on Windows: the Win32 window's picture import (WIC) reads them.

#include "app/console/logo_cli_internal.h"
#include "app/win32/picture_decode_win32.h"

namespace t6420::cli {

PictureDecoder WindowPictureDecoder() {
    return &win32::ReadPicture;
}

}  // namespace t6420::cli
