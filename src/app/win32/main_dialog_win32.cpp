/*
 * Hosts the main window as a Win32 dialog, run either modally or modelessly, and serves as the
 * view that CT6420L_ConfigDlg drives. Window messages become calls on that object through
 * RunCommand. The object then reads and sets the controls, the progress bar, the cursor, the tool
 * tips, the file dialog and the message boxes through the IDialogView methods below. While m_busy
 * is set, every way of closing the window is only noted. A logo preview is added under the
 * template's controls at start and reloaded after a download, after a file choice, or after a
 * pause in typing the path. Free helpers handle file filters, centring, bitmap headers and
 * resource strings.
 */
#include "app/win32/main_dialog_win32.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/dialog_ids.h"
#include "app/win32/picture_decode_win32.h"
#include "app/win32/preview_paint_win32.h"
#include "app/win32/resource_win32.h"
#include "core/text_win32.h"

namespace t6420::win32 {

namespace {

// Long enough for any path the file dialog can return.
constexpr DWORD kPathCapacity = 32768;

// The preview's margin below it in dialog units, as the template's frames keep from the edge.
constexpr int kPreviewMargin = 7;
// Screen pixels per display pixel: at least 2, more when the window is wide enough.
constexpr int kMinPreviewScale = 2;
constexpr int kMaxPreviewScale = 4;
// The preview timer's id; OnCommand restarts it on each path edit, and UpdatePreview kills it.
constexpr UINT_PTR kPreviewTimer = 1;

INT_PTR CALLBACK AboutProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            CentreOnOwner(hwnd);
            return TRUE;
        case WM_COMMAND:
            // OK, Esc and the close box each end the About box with their own id; any other
            // command gets the default handling.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(hwnd, LOWORD(wParam));
                return TRUE;
            }
            break;
        default:
            break;
    }
    return FALSE;
}

// The position in UTF-16 units of a UTF-8 byte offset into the text.
int Utf16Offset(const std::string& utf8, int byteOffset) {
    // Offsets are clamped into the text first. In "Café", 5 bytes long, offset 5 gives 4 UTF-16
    // units, because "é" takes two bytes but one unit; offsets past the end give the whole length.
    const auto end = static_cast<std::size_t>(std::clamp<int>(byteOffset, 0, utf8.size()));
    return static_cast<int>(Widen(utf8.substr(0, end)).size());
}

}  // namespace

std::wstring FileDialogFilter(const std::string& filter) {
    std::wstring out = Widen(filter);
    // "Logo files|*.bmp|" becomes the NUL-separated list that OPENFILENAMEW expects; the trailing
    // '|' turns into a NUL, which together with the string's own terminator ends the list.
    std::replace(out.begin(), out.end(), L'|', L'\0');
    return out;
}

POINT CentredOrigin(const RECT& workArea, SIZE window) {
    // For a work area from 0,0 to 1920,1040 and an 800 x 600 window, the origin is (560, 220); a
    // window larger than the area gets a negative offset.
    return {workArea.left + (workArea.right - workArea.left - window.cx) / 2,
            workArea.top + (workArea.bottom - workArea.top - window.cy) / 2};
}

void CentreOnOwner(HWND hwnd) {
    RECT owner{};
    RECT self{};
    HWND ownerWindow = GetWindow(hwnd, GW_OWNER);
    // With no owner, or when either rectangle cannot be read, the window stays where it was
    // placed.
    if (ownerWindow == nullptr || !GetWindowRect(ownerWindow, &owner) ||
        !GetWindowRect(hwnd, &self)) {
        return;
    }
    // The owner's whole window rectangle serves as the area to centre in.
    const POINT origin = CentredOrigin(owner, {self.right - self.left, self.bottom - self.top});
    SetWindowPos(hwnd, nullptr, origin.x, origin.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BITMAPINFO TopDownBitmapInfo(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height makes a top-down DIB, with row 0 as the top line; at 32 bits per pixel and
    // BI_RGB, each row is width times 4 bytes and needs no padding.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

std::string LoadResourceString(HINSTANCE module, UINT id) {
    const wchar_t* text = nullptr;
    // With a zero length the call hands out a pointer into the resource, which is not
    // NUL-terminated, and returns its length.
    const int length = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
    // An unknown id, or an empty string in the resource, gives an empty result.
    if (length <= 0 || text == nullptr) {
        return {};
    }
    return Narrow(std::wstring(text, static_cast<std::size_t>(length)));
}

MainDialog::MainDialog(HINSTANCE resources, bus::BusSet& buses, PortSource ports)
    : m_resources(resources),
      m_waiter([this] { PaintNow(); }),
      m_dlg(std::make_unique<CT6420L_ConfigDlg>(*this, buses, std::move(ports))) {}

MainDialog::~MainDialog() {
    // Only a modeless window is destroyed here; a modal one is already gone when RunModal returns,
    // and WM_NCDESTROY clears m_hwnd, so a window closed earlier is never destroyed twice.
    if (m_modeless && m_hwnd != nullptr) {
        DestroyWindow(m_hwnd);
    }
}

void MainDialog::RunModal() {
    m_modeless = false;
    // Blocks until EndWindow or the dialog manager ends the dialog; messages are handled through
    // DialogProc in the meantime.
    DialogBoxParamW(m_resources, MAKEINTRESOURCEW(IDD_MAIN), nullptr, &MainDialog::DialogProc,
                    reinterpret_cast<LPARAM>(this));
    m_hwnd = nullptr;
}

HWND MainDialog::CreateModeless() {
    m_modeless = true;
    return CreateDialogParamW(m_resources, MAKEINTRESOURCEW(IDD_MAIN), nullptr,
                              &MainDialog::DialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK MainDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<MainDialog*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->m_hwnd = hwnd;
    }
    auto* self = reinterpret_cast<MainDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (self == nullptr) {
        return FALSE;
    }
    // WM_NCDESTROY is the window's last message; clearing m_hwnd lets UpdatePreview and the
    // destructor see that the window is gone.
    if (message == WM_NCDESTROY) {
        self->m_hwnd = nullptr;
        return FALSE;
    }
    return self->Handle(message, wParam, lParam);
}

INT_PTR MainDialog::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            OnInitDialog();
            return FALSE;  // the dialog has put the focus on "Download" itself
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            // Every command is reported as handled, including the ones that OnCommand ignores.
            return TRUE;
        case WM_CLOSE:
            if (m_busy) {
                NoteCloseRequest("WM_CLOSE");
                return TRUE;
            }
            return FALSE;  // the dialog manager turns it into IDCANCEL
        case WM_SYSCOMMAND:
            // The low four bits of a WM_SYSCOMMAND code are used by the system, so they are masked
            // off before the code is compared.
            if (m_busy && (wParam & 0xFFF0u) == SC_CLOSE) {
                NoteCloseRequest("the system menu's Close");
                return TRUE;
            }
            if ((wParam & 0xFFF0u) == ids::kAboutCommand) {
                // The About entry goes to the dialog object with its low 16 bits.
                m_dlg->OnSysCommand(static_cast<unsigned>(wParam & 0xFFFFu));
                return TRUE;
            }
            return FALSE;  // move, close and the rest: the default handling
        case WM_PAINT:
            // Only the minimised window is painted here; otherwise the dialog paints itself as
            // usual.
            if (IsIconic(m_hwnd)) {
                OnPaintIconic();
                return TRUE;
            }
            return FALSE;
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (wParam != kPreviewId || item == nullptr) {
                return FALSE;
            }
            PaintPreview(item->hDC, item->rcItem);
            return TRUE;
        }
        case WM_TIMER:
            if (wParam == kPreviewTimer) {
                UpdatePreview();
                return TRUE;
            }
            return FALSE;
        case WM_QUERYDRAGICON:
            // The icon shown while a minimised window is dragged.
            return reinterpret_cast<INT_PTR>(m_icon);
        case WM_SETCURSOR:
            // While any wait cursor is active, each WM_SETCURSOR sets the hourglass.
            // DWLP_MSGRESULT TRUE tells the system the cursor is already set, so moving over a
            // control does not bring back its own cursor.
            if (m_waitCursor > 0) {
                SetCursor(LoadCursorW(nullptr, IDC_WAIT));
                SetWindowLongPtrW(m_hwnd, DWLP_MSGRESULT, TRUE);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

void MainDialog::OnInitDialog() {
    m_icon = LoadIconW(m_resources, MAKEINTRESOURCEW(IDR_MAINFRAME));
    SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    // The same icon serves for both the title bar and the task switcher sizes.
    SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));

    // Added before centring, so the centring uses the window's grown height.
    AddPreview();
    // Centred on the work area of the screen it opens on, before it is first shown.
    RECT window{};
    GetWindowRect(m_hwnd, &window);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    // A window off every monitor is centred on the primary one; if the monitor's information
    // cannot be read, the window stays where the template placed it.
    if (GetMonitorInfoW(MonitorFromWindow(m_hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
        const POINT origin =
            CentredOrigin(monitor.rcWork, {window.right - window.left, window.bottom - window.top});
        SetWindowPos(m_hwnd, nullptr, origin.x, origin.y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The dialog object starts last, once the preview and the window's position exist.
    m_dlg->OnInitDialog();
}

void MainDialog::OnCommand(int id, int code) {
    switch (id) {
        case IDOK:  // "Download", or Enter
            if (code == BN_CLICKED) {
                RunCommand(&CT6420L_ConfigDlg::OnDownload);
                UpdatePreview();  // what the download just read, should the file have changed
            }
            break;
        case IDCANCEL:  // Esc, the close box, Alt+F4
            if (m_busy) {
                // Closing is only noted while a command runs; the window stays open.
                NoteCloseRequest("IDCANCEL");
            } else {
                EndWindow();
            }
            break;
        case ids::kOpenCom:
            if (code == BN_CLICKED) {
                RunCommand(&CT6420L_ConfigDlg::OnOpenCom);
            }
            break;
        case ids::kCloseCom:
            if (code == BN_CLICKED) {
                RunCommand(&CT6420L_ConfigDlg::OnCloseCom);
            }
            break;
        case ids::kSelect:
            if (code == BN_CLICKED) {
                RunCommand(&CT6420L_ConfigDlg::OnSelectFile);
                UpdatePreview();  // a chosen file: no typing to wait for
            }
            break;
        case ids::kLogoPath:
            if (code == EN_CHANGE) {
                // Each keystroke restarts the timer, so the preview loads only kPreviewPauseMs
                // after the last change, not once per character.
                SetTimer(m_hwnd, kPreviewTimer, kPreviewPauseMs, nullptr);  // restarts it
            }
            break;
        case ids::kProtocol:
            if (code == CBN_SELCHANGE) {
                RunCommand(&CT6420L_ConfigDlg::OnProtocolChange);
            }
            break;
        case ids::kDisplayList:
            if (code == CBN_SELCHANGE) {
                RunCommand(&CT6420L_ConfigDlg::OnDisplayChange);
            }
            break;
        default:
            break;
    }
}

void MainDialog::OnPaintIconic() {
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(m_hwnd, &paint);
    SendMessageW(m_hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client{};
    GetClientRect(m_hwnd, &client);
    // The icon is centred, with the +1 rounding a half pixel up: a 37-pixel client and a 32-pixel
    // icon give (37 - 32 + 1) / 2 = 3.
    const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, m_icon);
    EndPaint(m_hwnd, &paint);
}

// Below the template's area, centred, the window growing by its height and a margin. It is no
// tab stop and comes after the template's controls, so the focus order stays the template's.
void MainDialog::AddPreview() {
    RECT client{};
    GetClientRect(m_hwnd, &client);
    RECT margin{0, 0, kPreviewMargin, kPreviewMargin};
    // MapDialogRect turns the margin's dialog units into pixels for this dialog's font.
    MapDialogRect(m_hwnd, &margin);
    // The scale is the client width, less a margin on each side, divided by the display's columns,
    // and held between 2 and 4.
    m_previewScale = std::clamp(static_cast<int>(client.right - 2 * margin.right) / kPreviewColumns,
                                kMinPreviewScale, kMaxPreviewScale);
    const int width = kPreviewColumns * m_previewScale;
    const int height = kPreviewRows * m_previewScale;
    // The preview is placed at the old client bottom, horizontally centred; the resize below makes
    // room for it.
    m_preview = CreateWindowExW(0, L"STATIC", nullptr, WS_CHILD | WS_VISIBLE | SS_OWNERDRAW,
                                (client.right - width) / 2, client.bottom, width, height, m_hwnd,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPreviewId)),
                                m_resources, nullptr);
    RECT window{};
    GetWindowRect(m_hwnd, &window);
    // The window grows by the preview's height plus one margin, leaving the margin below the
    // preview.
    SetWindowPos(m_hwnd, nullptr, 0, 0, window.right - window.left,
                 window.bottom - window.top + height + margin.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainDialog::UpdatePreview() {
    if (m_hwnd == nullptr) {
        return;  // closed at the end of the command, as asked during it
    }
    // Killing the timer stops a pending typing pause from loading the same preview a second time.
    KillTimer(m_hwnd, kPreviewTimer);
    m_previewContent = LoadPreview(GetText(ids::kLogoPath));
    if (m_preview != nullptr) {
        // FALSE skips the erase, since the owner-drawn frame is repainted completely.
        InvalidateRect(m_preview, nullptr, FALSE);
    }
}

void MainDialog::PaintPreview(HDC dc, const RECT& area) const {
    DrawPreview(dc, area, m_previewContent, m_previewScale,
                reinterpret_cast<HFONT>(SendMessageW(m_hwnd, WM_GETFONT, 0, 0)));
}

HWND MainDialog::Control(int id) const {
    return GetDlgItem(m_hwnd, id);
}

// --- IDialogView ------------------------------------------------------------------------------

void MainDialog::ComboInsertString(int id, int index, const std::string& text) {
    const std::wstring wide = Widen(text);
    SendMessageW(Control(id), CB_INSERTSTRING, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(wide.c_str()));
}

int MainDialog::ComboCount(int id) {
    const LRESULT count = SendMessageW(Control(id), CB_GETCOUNT, 0, 0);
    // A failed count reads as an empty list.
    return count == CB_ERR ? 0 : static_cast<int>(count);
}

std::string MainDialog::ComboItemText(int id, int index) {
    HWND combo = Control(id);
    const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == CB_ERR) {
        return {};
    }
    // The buffer has room for the terminating NUL and is then trimmed to the count actually
    // copied, or emptied if the copy fails.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT copied = SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index),
                                        reinterpret_cast<LPARAM>(text.data()));
    text.resize(copied == CB_ERR ? 0 : static_cast<std::size_t>(copied));
    return Narrow(text);
}

int MainDialog::ComboGetCurSel(int id) {
    const LRESULT sel = SendMessageW(Control(id), CB_GETCURSEL, 0, 0);
    // -1 means no item is selected.
    return sel == CB_ERR ? -1 : static_cast<int>(sel);
}

void MainDialog::ComboSetCurSel(int id, int index) {
    SendMessageW(Control(id), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

std::string MainDialog::GetText(int id) {
    HWND control = Control(id);
    const int length = GetWindowTextLengthW(control);
    // One extra character holds the NUL. The copied count trims the text to its actual length,
    // which can be shorter than the length reported.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(control, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return Narrow(text);
}

void MainDialog::SetText(int id, const std::string& text) {
    SetWindowTextW(Control(id), Widen(text).c_str());
}

void MainDialog::SetEditSelection(int id, int start, int end) {
    // The dialog counts UTF-8 bytes; the edit counts UTF-16 units.
    const std::string text = GetText(id);
    SendMessageW(Control(id), EM_SETSEL, static_cast<WPARAM>(Utf16Offset(text, start)),
                 static_cast<LPARAM>(Utf16Offset(text, end)));
}

void MainDialog::ScrollCaretIntoView(int id) {
    SendMessageW(Control(id), EM_SCROLLCARET, 0, 0);
}

void MainDialog::SetFocus(int id) {
    // Through the dialog manager, so that the default button follows the focus.
    SendMessageW(m_hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Control(id)), TRUE);
}

void MainDialog::EnableControl(int id, bool enable) {
    EnableWindow(Control(id), enable ? TRUE : FALSE);
}

bool MainDialog::IsControlEnabled(int id) {
    return IsWindowEnabled(Control(id)) != FALSE;
}

void MainDialog::SetToolTip(int id, const std::string& text) {
    if (m_toolTip == nullptr) {
        // With no tool tip yet and nothing to show, there is nothing to remove, so no tool tip
        // window is made.
        if (text.empty()) {
            return;
        }
        m_toolTip =
            CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                            WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, m_hwnd, nullptr, m_resources, nullptr);
        // Tips wider than 320 pixels wrap onto further lines.
        SendMessageW(m_toolTip, TTM_SETMAXTIPWIDTH, 0, 320);
    }
    // The tool is the control's rectangle on the dialog, not the control: a disabled control
    // gets no mouse messages, and the tip matters most on the disabled baud list.
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = m_hwnd;
    tool.uId = static_cast<UINT_PTR>(id);
    // Any earlier tool for this control is removed first, so repeated calls replace the text
    // instead of stacking tools, and an empty text just removes the tip.
    SendMessageW(m_toolTip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    if (text.empty()) {
        return;
    }
    RECT rect{};
    GetWindowRect(Control(id), &rect);
    // Screen coordinates become dialog client coordinates; the two points are the rectangle's
    // corners.
    MapWindowPoints(HWND_DESKTOP, m_hwnd, reinterpret_cast<POINT*>(&rect), 2);
    std::wstring wide = Widen(text);
    // TTF_SUBCLASS lets the tool tip watch the dialog's mouse messages itself.
    tool.uFlags = TTF_SUBCLASS;
    tool.rect = rect;
    tool.hinst = m_resources;
    tool.lpszText = wide.data();
    SendMessageW(m_toolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

std::optional<std::string> MainDialog::AskOpenFile(const std::string& filter) {
    // The logo files' filter first, as the dialog gives it, then the pictures.
    const std::wstring wideFilter =
        FileDialogFilter(filter.substr(0, filter.size() - 1) + kPicturesFilter + "|");
    if (m_fileHook) {
        // The hook receives the filter exactly as the file dialog would, and its path is imported
        // the same way.
        const auto path = m_fileHook(wideFilter);
        return path ? ImportPicture(*path) : std::nullopt;
    }
    std::vector<wchar_t> path(kPathCapacity, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_hwnd;
    ofn.lpstrFilter = wideFilter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = path.data();
    ofn.nMaxFile = kPathCapacity;
    const std::wstring title = Widen(kSelectPictureTitle);
    ofn.lpstrTitle = title.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_HIDEREADONLY;
    if (!GetOpenFileNameW(&ofn)) {
        return std::nullopt;  // cancelled, or a dialog that could not be shown
    }
    return ImportPicture(Narrow(path.data()));
}

void MainDialog::SetProgressRange(int low, int high) {
    // PBM_SETRANGE32 takes full int bounds, where PBM_SETRANGE holds only 16 bits for each.
    SendMessageW(Control(ids::kProgress), PBM_SETRANGE32, static_cast<WPARAM>(low),
                 static_cast<LPARAM>(high));
}

void MainDialog::SetProgressStep(int step) {
    SendMessageW(Control(ids::kProgress), PBM_SETSTEP, static_cast<WPARAM>(step), 0);
}

void MainDialog::SetProgressPos(int pos) {
    SendMessageW(Control(ids::kProgress), PBM_SETPOS, static_cast<WPARAM>(pos), 0);
    PaintNow();
}

void MainDialog::StepProgress() {
    SendMessageW(Control(ids::kProgress), PBM_STEPIT, 0, 0);
    PaintNow();
}

void MainDialog::BeginWaitCursor() {
    HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    // Only the outermost call records the cursor it replaces. With Begin, Begin, End, End, the
    // first End leaves the hourglass at count 1, and the second restores the cursor saved by the
    // first Begin.
    if (m_waitCursor++ == 0) {
        m_cursorBefore = previous;
    }
    PaintNow();
}

void MainDialog::EndWaitCursor() {
    // An End without a matching Begin changes nothing.
    if (m_waitCursor == 0) {
        return;
    }
    if (--m_waitCursor == 0) {
        // With no cursor saved, the arrow is shown.
        SetCursor(m_cursorBefore != nullptr ? m_cursorBefore : LoadCursorW(nullptr, IDC_ARROW));
    }
}

void MainDialog::AppendAboutMenuEntry(const std::string& text, unsigned commandId) {
    HMENU menu = GetSystemMenu(m_hwnd, FALSE);
    // With no system menu, or an empty text, neither the separator nor the entry is added.
    if (menu == nullptr || text.empty()) {
        return;
    }
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, commandId, Widen(text).c_str());
}

void MainDialog::ShowAboutBox() {
    // The About box is modal over the main window and ends through AboutProc.
    DialogBoxParamW(m_resources, MAKEINTRESOURCEW(IDD_ABOUTBOX), m_hwnd, AboutProc, 0);
}

void MainDialog::ShowMessage(const std::string& text, const std::string& caption,
                             MessageIcon icon) {
    UINT style = MB_OK;
    // Any other icon value leaves a plain MB_OK box.
    switch (icon) {
        case MessageIcon::Error:
            style |= MB_ICONERROR;
            break;
        case MessageIcon::Warning:
            style |= MB_ICONWARNING;
            break;
        case MessageIcon::Information:
            style |= MB_ICONINFORMATION;
            break;
    }
    // Keys and clicks given while the command ran would otherwise answer the box unseen.
    DropQueuedInput();
    // Blocks until the box is closed.
    MessageBoxW(m_hwnd, Widen(text).c_str(), Widen(caption).c_str(), style);
}

}  // namespace t6420::win32
