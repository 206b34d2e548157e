// The command line's one question to the OS: is standard error a console (then a progress bar
// may redraw itself there). A pipe or a file has no console mode.

#include <windows.h>

#include "app/console/logo_cli.h"

namespace t6420::cli {

bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace t6420::cli
