// The command line's one question to the OS: is standard error a terminal (then a progress bar
// may redraw itself there).

#include <unistd.h>

#include "app/console/logo_cli.h"

namespace t6420::cli {

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace t6420::cli
