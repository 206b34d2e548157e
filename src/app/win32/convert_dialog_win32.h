#pragma once
// The dialog that turns a picture into a logo file on Windows, template IDD_CONVERT: fit or
// fill, threshold (Otsu's level or the slider's) or dithering, invert, transparent parts unlit
// or lit, a live preview of the display and what is worth knowing about the picture; "Save as"
// writes the logo as a plain 1-bit BMP and closes the dialog. The choices and texts are the Qt
// dialog's, fed by the same picture_convert functions.

#include <windows.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "logo/display_preview.h"
#include "logo/picture_convert.h"

namespace t6420::win32 {

class ConvertDialog {
  public:
    ConvertDialog(HINSTANCE resources, DecodedPicture picture, std::string picturePath);
    ConvertDialog(const ConvertDialog&) = delete;
    ConvertDialog& operator=(const ConvertDialog&) = delete;

    // Lets tests choose the file name without a file dialog: given the proposed path, returns
    // the chosen one, nullopt for cancel.
    using SaveHook = std::function<std::optional<std::string>(const std::string& proposed)>;
    void SetSaveHook(SaveHook hook) { m_saveHook = std::move(hook); }

    // Runs the dialog modally over `owner`; true when a logo file was saved.
    bool Run(HWND owner);

    // The dialog object of a window this class made; nullptr for any other window.
    static ConvertDialog* FromWindow(HWND hwnd);

    HWND Window() const { return m_hwnd; }
    const std::string& SavedPath() const { return m_savedPath; }
    const ConvertResult& Conversion() const { return m_result; }
    const PreviewContent& Preview() const { return m_preview; }
    ConvertOptions Options() const;

  private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog();
    void Update();
    void Save();
    bool Checked(int id) const;
    void PaintPreview(const DRAWITEMSTRUCT& item) const;

    HINSTANCE m_resources;
    HWND m_hwnd = nullptr;
    DecodedPicture m_picture;
    // Each made once, for unlit and lit, and for Fit and Fill: dragging the slider over a large
    // photo stays quick.
    std::array<std::optional<FlatPicture>, 2> m_flat;
    std::array<std::array<std::optional<GreyImage>, 2>, 2> m_scaled;
    std::string m_picturePath;
    ConvertResult m_result;
    PreviewContent m_preview;
    std::string m_savedPath;
    SaveHook m_saveHook;
};

// The file name proposed for the converted logo: beside the picture, "<name>-128x48.bmp".
std::string ProposedLogoPath(const std::string& picturePath);

// `path` with ".bmp" added when its file name has no extension.
std::string WithBmpExtension(const std::string& path);

}  // namespace t6420::win32
