#pragma once
// The main window on Windows: dialog template 102 run by the system's dialog manager, a thin view
// over the dialog logic. It forwards every command to the dialog's handlers and carries out
// what they ask of the controls; the About box is template 100.

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/config_dlg.h"
#include "app/dialog_view.h"
#include "core/waiter.h"
#include "logo/display_preview.h"

namespace t6420::win32 {

class MainDialog final : public IDialogView {
  public:
    // `resources` holds the templates, the strings and the icon.
    MainDialog(HINSTANCE resources, bus::BusSet& buses, PortSource ports);
    ~MainDialog() override;
    MainDialog(const MainDialog&) = delete;
    MainDialog& operator=(const MainDialog&) = delete;

    // Runs the dialog modally, centred on the screen, until the user cancels it.
    void RunModal();
    // The same window without a modal loop of its own, for tests; destroyed with the object.
    HWND CreateModeless();

    HWND Window() const { return m_hwnd; }
    CT6420L_ConfigDlg& dialog() { return *m_dlg; }

    // The preview below the template's controls: the logo as the display will show it, redrawn
    // a pause after the user stops typing a path, and at once when "Select" fills the field.
    static constexpr int kPreviewId = 1100;
    static constexpr UINT kPreviewPauseMs = 300;
    HWND PreviewWindow() const { return m_preview; }
    const PreviewContent& Preview() const { return m_previewContent; }
    int PreviewScale() const { return m_previewScale; }
    // Draws the preview into `area` of `dc`, as its window paints.
    void PaintPreview(HDC dc, const RECT& area) const;

    // Lets tests answer the file dialog without a person.
    using FileHook = std::function<std::optional<std::string>(const std::wstring& filter)>;
    void SetFileHook(FileHook hook) { m_fileHook = std::move(hook); }
    // Lets tests name the converted logo's file without the save dialog (ConvertDialog's).
    using SaveHook = std::function<std::optional<std::string>(const std::string& proposed)>;
    void SetSaveHook(SaveHook hook) { m_saveHook = std::move(hook); }

    // IDialogView
    void ComboInsertString(int id, int index, const std::string& text) override;
    int ComboCount(int id) override;
    std::string ComboItemText(int id, int index) override;
    int ComboGetCurSel(int id) override;
    void ComboSetCurSel(int id, int index) override;
    std::string GetText(int id) override;
    void SetText(int id, const std::string& text) override;
    void SetEditSelection(int id, int start, int end) override;
    void ScrollCaretIntoView(int id) override;
    void SetFocus(int id) override;
    void EnableControl(int id, bool enable) override;
    bool IsControlEnabled(int id) override;
    void SetToolTip(int id, const std::string& text) override;
    std::optional<std::string> AskOpenFile(const std::string& filter) override;
    void SetProgressRange(int low, int high) override;
    void SetProgressStep(int step) override;
    void SetProgressPos(int pos) override;
    void StepProgress() override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    void AppendAboutMenuEntry(const std::string& text, unsigned commandId) override;
    void ShowAboutBox() override;
    void ShowMessage(const std::string& text, const std::string& caption,
                     MessageIcon icon) override;

  private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog();
    void OnCommand(int id, int code);
    void OnPaintIconic();
    void AddPreview();
    void UpdatePreview();
    // A chosen file that is no valid logo but a picture opens the conversion dialog: the saved
    // logo's path, or nullopt when the user cancelled or the picture is damaged (said in a box).
    std::optional<std::string> ImportPicture(const std::string& path);
    // Runs a command that may block on the bus: the window keeps painting, and the input that
    // queued up meanwhile is thrown away before each of its message boxes and when it ends. A
    // close request made meanwhile is honoured once the command and its messages are over.
    void RunCommand(void (CT6420L_ConfigDlg::*handler)());
    void PaintNow();
    // Removes the queued keys and clicks, the non-client ones too, noting the close requests
    // among them (a click on the close box, Alt+F4).
    void DropQueuedInput();
    void NoteCloseRequest(const char* how);
    // Ends the window: the modal loop, or the modeless window itself.
    void EndWindow();
    HWND Control(int id) const;

    HINSTANCE m_resources;
    HWND m_hwnd = nullptr;
    HICON m_icon = nullptr;
    HWND m_toolTip = nullptr;
    bool m_modeless = false;
    bool m_busy = false;
    bool m_closeRequested = false;  // during the command that runs
    int m_waitCursor = 0;           // nesting depth of Begin/EndWaitCursor
    HCURSOR m_cursorBefore = nullptr;
    FileHook m_fileHook;
    SaveHook m_saveHook;
    RealTimeWaiter m_waiter;
    HWND m_preview = nullptr;
    int m_previewScale = 2;
    PreviewContent m_previewContent;
    std::unique_ptr<CT6420L_ConfigDlg> m_dlg;
};

// "label|pattern||" as the file dialog takes it: the bars become NULs.
std::wstring FileDialogFilter(const std::string& filter);

// Where a window of this size stands centred on the work area.
POINT CentredOrigin(const RECT& workArea, SIZE window);

// Centres a dialog on its owner, as the dialog framework places the dialogs it runs.
void CentreOnOwner(HWND hwnd);

// A device-independent bitmap of 32 bits a pixel (blue, green, red, unused), rows top down.
BITMAPINFO TopDownBitmapInfo(int width, int height);

// A resource string in UTF-8; empty when the module has none of that number.
std::string LoadResourceString(HINSTANCE module, UINT id);

}  // namespace t6420::win32
