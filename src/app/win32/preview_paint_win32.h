#pragma once
// The display preview drawn on a window: the main window's and the conversion dialog's.

#include <windows.h>

#include "logo/display_preview.h"

namespace t6420::win32 {

// Draws `content` at `scale` screen pixels per display pixel from the top left of `area`; a
// reason goes on the blank panel in one line, in `font`.
void DrawPreview(HDC dc, const RECT& area, const PreviewContent& content, int scale, HFONT font);

}  // namespace t6420::win32
