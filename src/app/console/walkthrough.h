#pragma once
// t6420-walkthrough: what a user does in the window, carried out step by step on the real
// dialog logic and buses, for machines without a display. Every message box is printed.
// A library, so that tests run it in-process.

#include <ostream>
#include <string>
#include <vector>

#include "core/options.h"

namespace t6420::walkthrough {

enum ExitCode : int {
    kExitOk = 0,  // the logo was downloaded, or --help or --version answered
    kExitStepFailed = 1,
    kExitUsage = 2,
};

options::Table OptionTable();
std::string HelpText();

// The arguments without the program's name. The steps go to `out`, argument errors to `err`.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace t6420::walkthrough
