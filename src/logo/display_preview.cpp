/*
 * Gives the preview panel its picture. LoadPreview runs the same file checks and conversion as a
 * download, but catches their message in a sink instead of a box. RenderPreview then paints that
 * display image, or a blank panel when there is none, as grey bytes inside a frame one display
 * pixel wide.
 */
#include "logo/display_preview.h"

#include "core/messages.h"
#include "logo/logo_file.h"

namespace t6420 {

namespace {

// Keeps the last message instead of showing it.
class ReasonSink : public IMessageSink {
  public:
    // Caption and icon are dropped, and a later message overwrites an earlier one.
    void ShowMessage(const std::string& text, const std::string&, MessageIcon) override {
        reason = text;
    }
    std::string reason;
};

// The display image is stored in pages of eight rows: byte 128*(y/8)+x holds column x of that
// page, and bit y%8 is row y. For example, (5, 10) is byte 133, bit 2.
bool PixelOn(const DisplayImage& image, int x, int y) {
    return ((image[static_cast<std::size_t>(128 * (y / 8) + x)] >> (y % 8)) & 1u) != 0;
}

}  // namespace

PreviewContent LoadPreview(const std::string& path) {
    if (path.empty()) {
        return {};  // nothing chosen yet: a blank panel rather than a complaint
    }
    TransferMembers members;
    ReasonSink sink;
    if (LoadLogoFile(path, members, sink) == 1) {
        return {members.m_image, {}};
    }
    return {std::nullopt, sink.reason};
}

PreviewPicture RenderPreview(const std::optional<DisplayImage>& image, int scale) {
    PreviewPicture picture;
    if (scale < 1) {
        return picture;
    }
    picture.width = kPreviewColumns * scale;
    picture.height = kPreviewRows * scale;
    picture.grey.resize(static_cast<std::size_t>(picture.width) *
                        static_cast<std::size_t>(picture.height));
    std::size_t at = 0;
    for (int py = 0; py < picture.height; ++py) {
        // With the shift by one, the first `scale` rows and columns are frame. With scale 2, py 0
        // and 1 give y = -1 (frame), and py 2 and 3 give display row 0.
        const int y = py / scale - 1;
        for (int px = 0; px < picture.width; ++px) {
            const int x = px / scale - 1;
            const bool inPanel = x >= 0 && x < static_cast<int>(kLogoWidth) && y >= 0 &&
                                 y < static_cast<int>(kLogoHeight);
            std::uint8_t grey = kPreviewFrame;
            if (inPanel) {
                grey = !image                  ? kPreviewBlankPanel
                       : PixelOn(*image, x, y) ? kPreviewPixel
                                               : kPreviewPanel;
            }
            picture.grey[at++] = grey;
        }
    }
    return picture;
}

}  // namespace t6420
