/*
 * Runs the dialog that turns a decoded picture into a logo file. Run opens the template modally,
 * DialogProc ties the object to the window through DWLP_USER, and Handle sends every option click
 * and user slider move to Update. Update reads the options from the controls, reuses or builds the
 * flattened and scaled picture, converts it, and refreshes the notices, the level and the preview
 * that PaintPreview draws into the owner-drawn frame. Save asks for a path, through the hook or
 * the common save dialog, writes the BMP, and ends the dialog with IDOK only once the file is
 * written.
 */
#include "app/win32/convert_dialog_win32.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <vector>

#include "app/win32/main_dialog_win32.h"
#include "app/win32/preview_paint_win32.h"
#include "app/win32/resource_win32.h"
#include "core/text_win32.h"
#include "logo/bmp.h"
#include "logo/bmp_writer.h"

namespace t6420::win32 {

namespace {

// Characters in the save dialog's path buffer, its terminating NUL included; Save copies at most
// one less, so the buffer always stays terminated.
constexpr DWORD kPathCapacity = 32768;

// Where the file name starts: after the last folder separator.
std::size_t NameStart(const std::string& path) {
    // Either separator counts, and with none the name starts at 0; for "C:\logos\a.png" it starts
    // at 9, just after the last backslash.
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

std::string ProposedLogoPath(const std::string& picturePath) {
    const std::size_t start = NameStart(picturePath);
    // A dot before the name's start belongs to a folder and is ignored, so "C:\v1.2\photo" keeps
    // its whole length, while "C:\pics\cat.png" drops ".png" and becomes "C:\pics\cat-128x48.bmp".
    const auto dot = picturePath.rfind('.');
    const std::size_t end = dot == std::string::npos || dot < start ? picturePath.size() : dot;
    return picturePath.substr(0, end) + "-128x48.bmp";
}

std::string WithBmpExtension(const std::string& path) {
    const auto dot = path.rfind('.');
    // The same folder-dot rule: "logo" and "dir.x/logo" get ".bmp" added, while "logo.png" is
    // returned unchanged, since any extension counts, not only ".bmp".
    return dot == std::string::npos || dot < NameStart(path) ? path + ".bmp" : path;
}

ConvertDialog::ConvertDialog(HINSTANCE resources, DecodedPicture picture, std::string picturePath)
    : m_resources(resources),
      m_picture(std::move(picture)),
      m_picturePath(std::move(picturePath)) {}

bool ConvertDialog::Run(HWND owner) {
    // Cleared first, so a later Run that ends in Cancel reports false even after an earlier save.
    m_savedPath.clear();
    const INT_PTR result =
        DialogBoxParamW(m_resources, MAKEINTRESOURCEW(IDD_CONVERT), owner,
                        &ConvertDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    // The window no longer exists once DialogBoxParamW returns, so Window() returns nullptr from
    // here on.
    m_hwnd = nullptr;
    // Save stores the path only after a successful write, so IDOK with an empty path is never
    // reported as saved.
    return result == IDOK && !m_savedPath.empty();
}

ConvertDialog* ConvertDialog::FromWindow(HWND hwnd) {
    // Comparing the window's dialog procedure with this class's means a DWLP_USER value set by
    // another kind of dialog is never read as a ConvertDialog.
    if (GetWindowLongPtrW(hwnd, DWLP_DLGPROC) !=
        reinterpret_cast<LONG_PTR>(&ConvertDialog::DialogProc)) {
        return nullptr;
    }
    return reinterpret_cast<ConvertDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
}

INT_PTR CALLBACK ConvertDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // WM_INITDIALOG is the first message that carries the object pointer, the lParam given to
        // DialogBoxParamW; before it the stored value is still null, and messages get FALSE, the
        // default handling.
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        reinterpret_cast<ConvertDialog*>(lParam)->m_hwnd = hwnd;
    }
    auto* self = reinterpret_cast<ConvertDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    return self == nullptr ? FALSE : self->Handle(message, wParam, lParam);
}

INT_PTR ConvertDialog::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            OnInitDialog();
            // TRUE lets the dialog manager give the focus to the first tab stop.
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK:
                    // Save ends the dialog itself, and only after writing the file; a cancelled or
                    // failed save leaves the dialog open.
                    Save();
                    return TRUE;
                case IDCANCEL:
                    EndDialog(m_hwnd, IDCANCEL);
                    return TRUE;
                case IDC_CONVERT_FIT:
                case IDC_CONVERT_FILL:
                case IDC_CONVERT_THRESHOLD:
                case IDC_CONVERT_DITHER:
                case IDC_CONVERT_AUTOMATIC:
                case IDC_CONVERT_INVERT:
                case IDC_CONVERT_TRANSPARENT_LIT:
                    // Only clicks convert again; other notifications from these buttons are still
                    // reported as handled.
                    if (HIWORD(wParam) == BN_CLICKED) {
                        Update();
                    }
                    return TRUE;
                default:
                    return FALSE;
            }
        case WM_HSCROLL:
            // The slider moved by the user chooses that level; Update moves it without a word.
            if (reinterpret_cast<HWND>(lParam) == GetDlgItem(m_hwnd, IDC_CONVERT_LEVEL)) {
                CheckDlgButton(m_hwnd, IDC_CONVERT_AUTOMATIC, BST_UNCHECKED);
                Update();
                return TRUE;
            }
            return FALSE;
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            // Only the preview frame is drawn here; any other owner-drawn item gets the default
            // handling.
            if (wParam != IDC_CONVERT_PREVIEW || item == nullptr) {
                return FALSE;
            }
            PaintPreview(*item);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

void ConvertDialog::OnInitDialog() {
    const std::size_t start = NameStart(m_picturePath);
    // For example, "cat.png (640 x 480)": the file name without its folders, then the stored size.
    const std::string name = m_picturePath.substr(start) + " (" +
                             std::to_string(m_picture.storedWidth) + " x " +
                             std::to_string(m_picture.storedHeight) + ")";
    SetDlgItemTextW(m_hwnd, IDC_CONVERT_NAME, Widen(name).c_str());
    // The starting choices are Fit, Threshold and the automatic level.
    CheckRadioButton(m_hwnd, IDC_CONVERT_FIT, IDC_CONVERT_FILL, IDC_CONVERT_FIT);
    CheckRadioButton(m_hwnd, IDC_CONVERT_THRESHOLD, IDC_CONVERT_DITHER, IDC_CONVERT_THRESHOLD);
    CheckDlgButton(m_hwnd, IDC_CONVERT_AUTOMATIC, BST_CHECKED);
    HWND level = GetDlgItem(m_hwnd, IDC_CONVERT_LEVEL);
    SendMessageW(level, TBM_SETRANGEMIN, FALSE, 1);
    // The slider runs from 1 to 255, so its position always fits the uint8_t that Options reads it
    // into; TRUE on this second message redraws it.
    SendMessageW(level, TBM_SETRANGEMAX, TRUE, 255);
    ShowWindow(GetDlgItem(m_hwnd, IDC_CONVERT_TRANSPARENT_LIT),
               m_picture.transparent() ? SW_SHOW : SW_HIDE);
    CentreOnOwner(m_hwnd);
    // Runs once before the dialog is first shown, so the notices, the level and the preview are
    // already filled in.
    Update();
}

bool ConvertDialog::Checked(int id) const {
    return IsDlgButtonChecked(m_hwnd, id) == BST_CHECKED;
}

ConvertOptions ConvertDialog::Options() const {
    ConvertOptions o;
    o.fit = Checked(IDC_CONVERT_FILL) ? FitMode::Fill : FitMode::Fit;
    o.tone = Checked(IDC_CONVERT_DITHER) ? ToneMode::Dither : ToneMode::Threshold;
    // With Automatic checked, the threshold keeps ConvertOptions' own default, and the level
    // actually used comes back in m_result.threshold.
    if (!Checked(IDC_CONVERT_AUTOMATIC)) {
        o.threshold = static_cast<std::uint8_t>(
            SendDlgItemMessageW(m_hwnd, IDC_CONVERT_LEVEL, TBM_GETPOS, 0, 0));
    }
    o.invert = Checked(IDC_CONVERT_INVERT);
    return o;
}

void ConvertDialog::Update() {
    const ConvertOptions o = Options();
    const Transparency transparent =
        Checked(IDC_CONVERT_TRANSPARENT_LIT) ? Transparency::Lit : Transparency::Unlit;
    const std::size_t tone = transparent == Transparency::Lit ? 1 : 0;
    // Index 0 holds the unlit picture and index 1 the lit one, each flattened only the first time
    // it is needed.
    auto& flat = m_flat[tone];
    if (!flat) {
        flat = Flatten(m_picture, transparent);
    }
    // The second index is 0 for Fit and 1 for Fill, so there are at most four scaled images;
    // checking Fill after Lit builds m_scaled[1][1] once, and after that only ConvertPicture runs
    // again.
    auto& scaled = m_scaled[tone][o.fit == FitMode::Fill ? 1 : 0];
    if (!scaled) {
        scaled = ScaleToLogo(flat->grey, o.fit, flat->background);
    }
    std::string notices;
    for (const auto& line : PictureNotices(m_picture, *flat, transparent)) {
        // The lines are joined with CR LF, the line break that Windows edit controls show.
        notices += (notices.empty() ? "" : "\r\n") + line;
    }
    SetDlgItemTextW(m_hwnd, IDC_CONVERT_NOTICES, Widen(notices).c_str());
    // Already the logo's size, the picture passes the scaling unchanged.
    m_result = ConvertPicture(*scaled, o);
    const bool thresholding = o.tone == ToneMode::Threshold;
    EnableWindow(GetDlgItem(m_hwnd, IDC_CONVERT_AUTOMATIC), thresholding);
    EnableWindow(GetDlgItem(m_hwnd, IDC_CONVERT_LEVEL), thresholding);
    if (thresholding) {
        // This moves the slider to the level the conversion used, so under Automatic it shows the
        // computed level.
        SendDlgItemMessageW(m_hwnd, IDC_CONVERT_LEVEL, TBM_SETPOS, TRUE, m_result.threshold);
    }
    SetDlgItemTextW(m_hwnd, IDC_CONVERT_LEVEL_TEXT,
                    thresholding ? std::to_wstring(m_result.threshold).c_str() : L"");
    // The preview takes the same road as the saved file: written as a BMP, read back through
    // the logo file checks' decoder and converted as a download converts it.
    RawRows rows{};
    // A BMP that fails its own decoder gives a message in place of a picture, the same way a bad
    // file would in the main window.
    if (DecodeLogoBmp(EncodeLogoBmp(m_result.logo), rows).fault == BmpFault::None) {
        m_preview = {ConvertToDisplayImage(rows), {}};
    } else {
        m_preview = {std::nullopt, "The picture could not be converted."};
    }
    // FALSE skips the erase, since PaintPreview fills the whole frame itself.
    InvalidateRect(GetDlgItem(m_hwnd, IDC_CONVERT_PREVIEW), nullptr, FALSE);
}

// The largest scale that fits the template's frame, centred in it.
void ConvertDialog::PaintPreview(const DRAWITEMSTRUCT& item) const {
    const RECT& frame = item.rcItem;
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    // The scale is the smaller of the two whole-number ratios, and never less than 1, even when
    // the frame is smaller than the display.
    const int scale = std::max(1, std::min(width / kPreviewColumns, height / kPreviewRows));
    FillRect(item.hDC, &frame, GetSysColorBrush(COLOR_BTNFACE));
    // Half of the space left over on each axis goes before the image; the right and bottom edges
    // stay at the frame's.
    const RECT area{frame.left + (width - kPreviewColumns * scale) / 2,
                    frame.top + (height - kPreviewRows * scale) / 2, frame.right, frame.bottom};
    DrawPreview(item.hDC, area, m_preview, scale,
                reinterpret_cast<HFONT>(SendMessageW(m_hwnd, WM_GETFONT, 0, 0)));
}

void ConvertDialog::Save() {
    const std::string proposed = ProposedLogoPath(m_picturePath);
    std::optional<std::string> chosen;
    if (m_saveHook) {
        chosen = m_saveHook(proposed);
    } else {
        // The buffer starts filled with NULs, and the copy keeps the last character free, so the
        // proposed path always ends in a NUL.
        std::vector<wchar_t> path(kPathCapacity, L'\0');
        const std::wstring wideProposed = Widen(proposed);
        std::copy_n(wideProposed.begin(),
                    std::min<std::size_t>(wideProposed.size(), kPathCapacity - 1), path.begin());
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = m_hwnd;
        // The filter is a pair: display text, then pattern, each ending in NUL, with the literal's
        // own NUL ending the list.
        ofn.lpstrFilter = L"*.bmp\0*.bmp\0";
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = path.data();
        ofn.nMaxFile = kPathCapacity;
        ofn.lpstrTitle = L"Save as";
        ofn.lpstrDefExt = L"bmp";
        ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
        if (GetSaveFileNameW(&ofn)) {
            chosen = Narrow(path.data());
        }
    }
    // An empty string from the hook counts as a cancel, the same as nullopt.
    if (!chosen || chosen->empty()) {
        return;  // the dialog stays for another try or Cancel
    }
    // lpstrDefExt only applies to names typed in the file dialog, so names from the hook get
    // ".bmp" here.
    const std::string path = WithBmpExtension(*chosen);
    std::string error;
    // On failure the reason is shown in the status line, the dialog stays open, and m_savedPath
    // stays empty.
    if (!SaveLogoBmp(path, m_result.logo, error)) {
        SetDlgItemTextW(m_hwnd, IDC_CONVERT_STATUS,
                        Widen("Could not save " + path + ": " + error).c_str());
        return;
    }
    // Set before EndDialog, since Run reads it only after the dialog has returned.
    m_savedPath = path;
    EndDialog(m_hwnd, IDOK);
}

}  // namespace t6420::win32
