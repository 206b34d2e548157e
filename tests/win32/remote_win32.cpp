// Drives a running T6420L_Config from outside, for the documentation's screenshots:
//   t6420_win32_remote wait | about | open-com
// "wait" returns once the main window is shown; the others give its command and return. The
// exit code is 1 when the window does not appear within 30 seconds.

#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: t6420_win32_remote wait|about|open-com\n");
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
    } else if (std::strcmp(argv[1], "open-com") == 0) {
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(1028, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, 1028)));
    }
    return 0;
}
