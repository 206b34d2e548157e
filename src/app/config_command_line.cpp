/*
 * Builds T6420L_Config's option table from just the shared help and version options. A --help or
 * --version query is answered with the help text or the version line, so the caller can print it
 * without opening a window.
 */
#include "app/config_command_line.h"

namespace t6420 {

namespace {

constexpr char kProgram[] = "T6420L_Config";

}  // namespace

options::Table ConfigOptionTable() {
    return {{{"Options:", {options::HelpOption(), options::VersionOption()}}}};
}

std::string ConfigHelpText() {
    return std::string("Usage: ") + kProgram + R"( [--help | --version]

Opens the window that downloads a 128 x 48 monochrome logo into the graphic display of a
T6420 field instrument and switches that logo on or off, over MODBUS RTU, HART or
PROFIBUS PA, each through a serial port. T6420_TRACE=FILE (or - for standard error)
appends the bus trace.

)" + options::HelpText(ConfigOptionTable());
}

std::optional<std::string> ConfigQueryAnswer(const std::vector<std::string>& args) {
    const std::optional<std::string> query = options::FindQuery(ConfigOptionTable(), args);
    if (!query) {
        return std::nullopt;
    }
    // The table holds only these two queries, so any answer other than help is the version.
    return *query == "help" ? ConfigHelpText() : options::VersionText(kProgram);
}

}  // namespace t6420
