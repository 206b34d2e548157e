// convert's pictures in a Linux build without the Qt window: there is no reader to take them.

#include "app/console/logo_cli_internal.h"

namespace t6420::cli {

PictureDecoder WindowPictureDecoder() {
    return nullptr;
}

}  // namespace t6420::cli
