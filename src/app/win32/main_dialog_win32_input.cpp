// The Win32 window while a command runs: painting without taking input, dropping the input that
// queued up, and the close requests made meanwhile.

#include <string>
#include <utility>

#include "app/dialog_ids.h"
#include "app/win32/main_dialog_win32.h"
#include "core/trace.h"

namespace t6420::win32 {

namespace {

// A window that never validates would keep the paint pump busy: it stops after this many.
constexpr int kMaxPaintsPerPump = 64;

constexpr const char* kTraceSource = "WINDOW";

// Alt+F4 and a press on the close box: what the default handling would have turned into
// SC_CLOSE had the message been taken.
const char* CloseRequestIn(const MSG& msg) {
    constexpr LPARAM kAltDown = LPARAM{1} << 29;  // the key message's context code
    if (msg.message == WM_SYSKEYDOWN && msg.wParam == VK_F4 && (msg.lParam & kAltDown) != 0) {
        return "Alt+F4";
    }
    if (msg.message == WM_NCLBUTTONDOWN && msg.wParam == HTCLOSE) {
        return "the close box";
    }
    return nullptr;
}

}  // namespace

void MainDialog::RunCommand(void (CT6420L_ConfigDlg::*handler)()) {
    if (m_busy) {
        return;  // a command runs to its end before the next is taken
    }
    m_busy = true;
    // Every wait on a bus pumps the painting.
    SetDefaultWaiter(&m_waiter);
    (m_dlg.get()->*handler)();
    SetDefaultWaiter(nullptr);
    // Clicks and keys given while the command ran were meant for a window that did not answer.
    DropQueuedInput();
    m_busy = false;
    if (std::exchange(m_closeRequested, false)) {
        trace::Note(kTraceSource, "the command has ended: closing as asked");
        EndWindow();
    }
}

void MainDialog::DropQueuedInput() {
    constexpr std::pair<UINT, UINT> kInput[] = {{WM_KEYFIRST, WM_KEYLAST},
                                                {WM_MOUSEFIRST, WM_MOUSELAST},
                                                {WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK}};
    MSG msg;
    for (const auto& [first, last] : kInput) {
        while (PeekMessageW(&msg, nullptr, first, last, PM_REMOVE)) {
            if (const char* how = CloseRequestIn(msg)) {
                NoteCloseRequest(how);
            }
        }
    }
}

void MainDialog::NoteCloseRequest(const char* how) {
    if (!m_closeRequested && trace::Enabled()) {
        trace::Note(kTraceSource, std::string("close requested during a command (") + how +
                                      "): closing when it ends");
    }
    m_closeRequested = true;
}

void MainDialog::EndWindow() {
    if (m_hwnd == nullptr) {
        return;
    }
    if (m_modeless) {
        DestroyWindow(m_hwnd);
    } else {
        EndDialog(m_hwnd, IDCANCEL);
    }
}

void MainDialog::PaintNow() {
    HWND progress = GetDlgItem(m_hwnd, ids::kProgress);
    UpdateWindow(progress);
    MSG msg;
    // A themed progress bar glides to its new position on its own timer.
    for (int i = 0;
         i < kMaxPaintsPerPump && PeekMessageW(&msg, progress, WM_TIMER, WM_TIMER, PM_REMOVE);
         ++i) {
        DispatchMessageW(&msg);
    }
    // Everything else of this thread that needs painting: only paint, never input.
    for (int i = 0;
         i < kMaxPaintsPerPump && PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE); ++i) {
        DispatchMessageW(&msg);
    }
}

}  // namespace t6420::win32
