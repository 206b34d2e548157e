// convert's pictures on Windows: the Win32 window's picture import (WIC) reads them.

#include <windows.h>

#include <algorithm>
#include <string>

#include "app/console/logo_cli_internal.h"
#include "app/win32/picture_decode_win32.h"
#include "core/text_win32.h"

namespace t6420::cli {

namespace {

// The command line's words come in the ANSI code page, as the C runtime gives them, and the
// file checks open them so; the WIC reader takes UTF-8.
PictureRead ReadAnsiNamedPicture(const std::string& path) {
    const int length =
        MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(), length);
    return win32::ReadPicture(win32::Narrow(wide));
}

}  // namespace

PictureDecoder WindowPictureDecoder() {
    return &ReadAnsiNamedPicture;
}

}  // namespace t6420::cli
