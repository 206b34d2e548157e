// The command line's questions to the OS: is standard error a console (then a progress bar may
// redraw itself there; a pipe or a file has no console mode), and the stop note on Ctrl+C.

#include <windows.h>

#include "app/console/logo_cli.h"
#include "app/console/logo_cli_internal.h"

namespace t6420::cli {

namespace {

void WriteAll(DWORD which, const char* bytes, std::size_t count) {
    const HANDLE handle = GetStdHandle(which);
    DWORD written = 0;
    while (count > 0 &&
           WriteFile(handle, bytes, static_cast<DWORD>(count), &written, nullptr) != 0 &&
           written > 0) {
        bytes += written;
        count -= written;
    }
}

BOOL WINAPI OnStop(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        const StopNoteText note = CurrentStopNote();
        WriteAll(STD_ERROR_HANDLE, note.err, note.errBytes);
        WriteAll(STD_OUTPUT_HANDLE, note.out, note.outBytes);
    }
    return FALSE;  // the next handler, in the end the default one, ends the program
}

}  // namespace

bool StandardErrorIsTerminal() {
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(err, &mode) == 0) {
        return false;
    }
    // A batch over several ports redraws its line per port with VT sequences, which a console
    // takes only when asked (Windows 10 on). One that refuses still draws a single bar.
    SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    return true;
}

bool SayStopNoteOnInterrupt(std::string* error) {
    if (SetConsoleCtrlHandler(OnStop, TRUE) == 0) {
        *error = "cannot handle Ctrl+C (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    return true;
}

}  // namespace t6420::cli
