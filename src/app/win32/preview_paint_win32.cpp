/*
 * Paints a preview onto a device context by rendering the content's image at the given scale,
 * widening each grey byte to a 32-bit pixel and copying the rows to the top left of the area, then
 * drawing any reason over it as one centred line.
 */
#include "app/win32/preview_paint_win32.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/win32/main_dialog_win32.h"
#include "core/text_win32.h"

namespace t6420::win32 {

void DrawPreview(HDC dc, const RECT& area, const PreviewContent& content, int scale, HFONT font) {
    const PreviewPicture picture = RenderPreview(content.image, scale);
    // Grey to 32-bit BGRX rows, top down.
    std::vector<std::uint32_t> pixels(picture.grey.size());
    // Multiplying by 0x010101 repeats the grey in blue, green and red, so 0x80 becomes 0x808080,
    // and the unused top byte stays zero.
    std::transform(picture.grey.begin(), picture.grey.end(), pixels.begin(),
                   [](std::uint8_t g) { return static_cast<std::uint32_t>(g) * 0x010101u; });
    const BITMAPINFO info = TopDownBitmapInfo(picture.width, picture.height);
    SetDIBitsToDevice(dc, area.left, area.top, static_cast<DWORD>(picture.width),
                      static_cast<DWORD>(picture.height), 0, 0, 0,
                      static_cast<UINT>(picture.height), pixels.data(), &info, DIB_RGB_COLORS);
    if (content.reason.empty()) {
        return;
    }
    // One line: a long path is shortened in the middle.
    RECT panel{area.left + 2 * scale, area.top + scale, area.left + picture.width - 2 * scale,
               area.top + picture.height - scale};
    // The font, background mode and text colour belong to the caller's context, so each is put
    // back after the text is drawn.
    HGDIOBJ oldFont = SelectObject(dc, font);
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColour = SetTextColor(dc, RGB(kPreviewPixel, kPreviewPixel, kPreviewPixel));
    std::wstring text = Widen(content.reason);
    DrawTextW(dc, text.data(), static_cast<int>(text.size()), &panel,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_PATH_ELLIPSIS);
    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
    SelectObject(dc, oldFont);
}

}  // namespace t6420::win32
