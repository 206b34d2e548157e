// "Select" with a picture: the main window's side of the picture import.

#include <utility>

#include "app/win32/convert_dialog_win32.h"
#include "app/win32/main_dialog_win32.h"
#include "app/win32/picture_decode_win32.h"
#include "core/messages.h"

namespace t6420::win32 {

std::optional<std::string> MainDialog::ImportPicture(const std::string& path) {
    if (LoadPreview(path).image) {
        return path;  // already a logo
    }
    BeginWaitCursor();
    PictureRead read = ReadPictureAside(path, [this] { PaintNow(); });
    EndWaitCursor();
    if (!read.picture) {
        if (read.fault == PictureFault::NotAPicture) {
            return path;  // the preview tells what is wrong with it
        }
        const auto slash = path.find_last_of("/\\");
        ShowMessage(PictureFaultText(read.fault,
                                     slash == std::string::npos ? path : path.substr(slash + 1)),
                    kCaptionError, MessageIcon::Error);
        return std::nullopt;
    }
    ConvertDialog dialog(m_resources, std::move(*read.picture), path);
    dialog.SetSaveHook(m_saveHook);
    if (!dialog.Run(m_hwnd)) {
        return std::nullopt;
    }
    return dialog.SavedPath();
}

}  // namespace t6420::win32
