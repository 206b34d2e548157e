// The command line's questions to the OS: is standard error a console (then a progress bar may
// redraw itself there; a pipe or a file has no console mode), and the stop note on Ctrl+C.

#include <windows.h>

#include "core/text_win32.h"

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

NewFile WriteNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                     std::string* why) {
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            return NewFile::NameTaken;
        }
        *why = win32::ErrorText(error);
        return NewFile::Failed;
    }
    DWORD written = 0;
    const bool whole =
        ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
        written == bytes.size();
    DWORD error = whole ? 0 : ::GetLastError();
    if (::CloseHandle(h) == 0 && error == 0) {
        error = ::GetLastError();
    }
    if (!whole || error != 0) {
        *why = win32::ErrorText(error);
        ::DeleteFileW(path.c_str());
        return NewFile::Failed;
    }
    return NewFile::Written;
}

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
