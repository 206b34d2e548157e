#pragma once
// T6420L_Config's command line: the window takes no options but --help and --version, which
// answer without opening it (and without a display). Shared by the Qt and the Win32 program.

#include <optional>
#include <string>
#include <vector>

#include "core/options.h"

namespace t6420 {

options::Table ConfigOptionTable();
std::string ConfigHelpText();

// The text that answers --help or --version among `args` (without the program's name);
// nullopt when the window is to open. Other arguments are left to the window's toolkit.
std::optional<std::string> ConfigQueryAnswer(const std::vector<std::string>& args);

}  // namespace t6420
