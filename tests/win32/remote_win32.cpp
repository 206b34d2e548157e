// Drives a running T6420L_Config from outside, for the documentation's screenshots:
//   t6420_win32_remote wait | about | open-com | logo PATH | picture PATH
// "wait" returns once the main window is shown; the others give its command (or type PATH into
// the logo field, or choose PATH with "Select" in the file dialog) and return. The exit code is
// 1 when a window does not appear within 30 seconds.

#include <windows.h>

#include <dlgs.h>

#include <cstdio>
#include <cstring>

namespace {

// The visible dialog of that title, waited for.
HWND WaitForDialog(const wchar_t* title) {
    for (int i = 0; i < 300; ++i) {
        HWND window = FindWindowW(L"#32770", title);
        if (window != nullptr && IsWindowVisible(window)) {
            return window;
        }
        Sleep(100);
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const bool withPath =
        argc == 3 && (std::strcmp(argv[1], "logo") == 0 || std::strcmp(argv[1], "picture") == 0);
    if (argc != 2 && !withPath) {
        std::fprintf(stderr,
                     "usage: t6420_win32_remote wait|about|open-com|logo PATH|picture PATH\n");
        return 2;
    }
    HWND window = WaitForDialog(L"T6420_Logo_Tool ( V1.8 )");
    if (window == nullptr) {
        std::fprintf(stderr, "t6420_win32_remote: no window\n");
        return 1;
    }
    if (std::strcmp(argv[1], "about") == 0) {
        PostMessageW(window, WM_SYSCOMMAND, 16, 0);
    } else if (std::strcmp(argv[1], "logo") == 0) {
        // The text as typed: the window's own change notice starts the preview's pause.
        SetDlgItemTextA(window, 1000, argv[2]);
    } else if (std::strcmp(argv[1], "picture") == 0) {
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(1001, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, 1001)));
        HWND files = WaitForDialog(L"Select a logo file or a picture");
        if (files == nullptr) {
            std::fprintf(stderr, "t6420_win32_remote: no file dialog\n");
            return 1;
        }
        // The file name field, as typed; then "Open".
        SetDlgItemTextA(files, cmb13, argv[2]);
        SetDlgItemTextA(files, edt1, argv[2]);
        PostMessageW(files, WM_COMMAND, IDOK, 0);
    } else if (std::strcmp(argv[1], "open-com") == 0) {
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(1028, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, 1028)));
    }
    return 0;
}
