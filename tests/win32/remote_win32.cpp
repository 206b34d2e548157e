// Drives a running T6420L_Config from outside, for the documentation's screenshots:
//   t6420_win32_remote wait | about | open-com | logo PATH
// "wait" returns once the main window is shown; the others give its command (or type PATH into
// the logo field) and return. The exit code is 1 when the window does not appear within 30
// seconds.

#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const bool logo = argc == 3 && std::strcmp(argv[1], "logo") == 0;
    if (argc != 2 && !logo) {
        std::fprintf(stderr, "usage: t6420_win32_remote wait|about|open-com|logo PATH\n");
        return 2;
    }
    HWND window = nullptr;
    for (int i = 0; i < 300 && window == nullptr; ++i) {
        window = FindWindowW(L"#32770", L"T6420_Logo_Tool ( V1.8 )");
        if (window == nullptr || !IsWindowVisible(window)) {
            window = nullptr;
            Sleep(100);
        }
    }
    if (window == nullptr) {
        std::fprintf(stderr, "t6420_win32_remote: no window\n");
        return 1;
    }
    if (std::strcmp(argv[1], "about") == 0) {
        PostMessageW(window, WM_SYSCOMMAND, 16, 0);
    } else if (logo) {
        // The text as typed: the window's own change notice starts the preview's pause.
        SetDlgItemTextA(window, 1000, argv[2]);
    } else if (std::strcmp(argv[1], "open-com") == 0) {
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(1028, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, 1028)));
    }
    return 0;
}
