// T6420L_Config for Windows: the application object starts the main dialog modally; when the
// dialog closes, the program ends. It takes no options but --help and --version, answered
// without the window; T6420_TRACE opens the bus trace.

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/config_command_line.h"
#include "app/win32/main_dialog_win32.h"
#include "bus/bus_set.h"
#include "core/text_win32.h"
#include "core/trace.h"

namespace t6420 {

namespace {

// The program's arguments, without its name, in UTF-8.
std::vector<std::string> Arguments() {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr) {
        return args;
    }
    for (int i = 1; i < count; ++i) {
        args.push_back(win32::Narrow(words[i]));
    }
    LocalFree(words);
    return args;
}

// A windowed program has no console of its own, and cmd.exe does not wait for one: text
// written to the console it was started from would land after the next prompt. So the answer
// goes to standard output only where the starter handed one down (a redirection to a file or
// a pipe, as scripts and tests do), and otherwise into a message box, as other windowed
// programs of the system answer /? (mstsc, msiexec).
void Answer(const std::string& text) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (out != nullptr && out != INVALID_HANDLE_VALUE &&
        WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
        written == text.size()) {
        return;
    }
    MessageBoxW(nullptr, win32::Widen(text).c_str(), L"T6420L_Config", MB_OK | MB_ICONINFORMATION);
}

}  // namespace

class CT6420L_ConfigApp {
  public:
    int Run(HINSTANCE instance) {
        if (const auto answer = ConfigQueryAnswer(Arguments())) {
            Answer(*answer);
            return 0;
        }
        // The progress bar and the other common controls; the size field is the structure's.
        INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&controls);
        // Restart only, after a crash or an update: there is no document to recover.
        RegisterApplicationRestart(nullptr, 0);
        // A trace that cannot be opened has said why; the tool works without it.
        trace::OpenFromEnvironment();

        const std::unique_ptr<bus::BusSet> buses = bus::BusSet::OfDriverLibraries();
        win32::MainDialog window(instance, *buses, PortSource::System());
        window.RunModal();
        buses->CloseAll();
        trace::Close();
        return 0;
    }
};

}  // namespace t6420

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    t6420::CT6420L_ConfigApp app;
    return app.Run(instance);
}
