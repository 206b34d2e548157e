#pragma once
// The main window: a thin Qt view over the dialog logic. It lays the controls out as the dialog
// template places them (in dialog units of the font in use), forwards every command to the
// dialog's handlers and carries out what they ask of the controls. Below the template's
// controls it shows the logo as the instrument will show it; "Select" also takes any picture
// and turns it into a logo file first.

#include <QDialog>
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/config_dlg.h"
#include "app/dialog_view.h"
#include "core/waiter.h"

class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QMenu;
class QTimer;

namespace t6420 {

class ConvertDialog;
class LogoPreview;

class MainWindow : public QDialog, public IDialogView {
    Q_OBJECT
  public:
    MainWindow(bus::BusSet& buses, PortSource ports, QWidget* parent = nullptr);
    ~MainWindow() override;

    CT6420L_ConfigDlg& dialog() { return *m_dlg; }
    QWidget* control(int id) const;
    LogoPreview* preview() const { return m_preview; }
    // Dialog units to pixels, from the font in use (4 horizontal units = one average character).
    QRect MapDialogRect(int x, int y, int w, int h) const;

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

    // Lets tests answer message boxes and the file dialog without a person.
    using MessageHook =
        std::function<void(const std::string& text, const std::string& caption, MessageIcon icon)>;
    void SetMessageHook(MessageHook hook) { m_messageHook = std::move(hook); }
    using FileHook = std::function<std::optional<std::string>()>;
    void SetFileHook(FileHook hook) { m_fileHook = std::move(hook); }
    // Runs instead of the conversion dialog's own event loop: the dialog is shown, the hook acts
    // on it, and its result counts as the user's answer.
    using ConvertHook = std::function<void(ConvertDialog&)>;
    void SetConvertHook(ConvertHook hook) { m_convertHook = std::move(hook); }

    // A typed path is previewed once the typing has paused this long.
    static constexpr std::chrono::milliseconds kPreviewPause{300};

    // A command greys the controls only once it has run this long: a quick one (a MODBUS
    // display switch takes about 40 ms) would otherwise make the window flicker.
    static constexpr std::chrono::milliseconds kGreyAfter{250};
    // The clock that times a command; tests set a virtual one.
    using Clock = IWaiter::Clock;
    void SetClock(std::function<Clock::time_point()> clock) { m_clock = std::move(clock); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildControls();
    // Runs a command that may block on the bus: the window keeps painting, input that arrives
    // meanwhile is thrown away, and the next command starts only after this one has ended. The
    // controls turn grey when the command has run for kGreyAfter.
    void RunCommand(const std::function<void()>& command);
    // Delivers what waits in the queue while a command runs: the input is refused, a close
    // request noted. Before each message box of the command, and at its end.
    void DropQueuedInput();
    void PaintNow();
    void UpdatePortToolTip();
    void UpdatePreview();
    // A chosen file that is no logo but a picture: converted and saved as a logo, whose path is
    // returned; nullopt when the user gives up. Any other file is returned as it is.
    std::optional<std::string> ImportPicture(const std::string& path);
    QComboBox* combo(int id) const;
    QLineEdit* edit(int id) const;

    std::map<int, QWidget*> m_controls;
    QWidget* m_inputArea = nullptr;  // every control but the progress bar
    QProgressBar* m_progressBar = nullptr;
    int m_progressStep = 1;
    bool m_busy = false;
    bool m_greyed = false;          // the busy command has run long enough to grey the controls
    bool m_closeRequested = false;  // during the command that runs: honoured at its end
    Clock::time_point m_commandStart;
    std::function<Clock::time_point()> m_clock = [] { return Clock::now(); };
    // Asked for during a command (the controls may be disabled): the focus, and an edit's selection
    // (an edit loses its selection when it loses the focus).
    QPointer<QWidget> m_pendingFocus;
    struct Selection {
        int id, start, end;
    };
    std::optional<Selection> m_pendingSelection;
    QMenu* m_contextMenu = nullptr;
    unsigned m_aboutCommand = 0;
    MessageHook m_messageHook;
    FileHook m_fileHook;
    ConvertHook m_convertHook;
    LogoPreview* m_preview = nullptr;
    QTimer* m_previewPause = nullptr;
    RealTimeWaiter m_waiter;
    std::unique_ptr<CT6420L_ConfigDlg> m_dlg;
};

}  // namespace t6420
