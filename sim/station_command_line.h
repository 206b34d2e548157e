#pragma once
// The command line of a t6420-sim that serves several lines, as a production line's station has
// them: each "--com N" starts a line, and the options after it (up to the next --com) are that
// line's. Every line is read by ParseCommandLine, so that one line reads alike on its own, after
// a --com among others, and in a config file.

#include <string>
#include <string_view>
#include <vector>

#include "sim/command_line.h"

namespace t6420::sim {

struct StationCommandLine {
    bool help = false;
    bool version = false;
    // One per COM: those of the config file first, in its order, then those of the command line.
    // A line's note, if any, names its COM.
    std::vector<SimCommandLine> lines;
};

// Arguments without the program's name. With at most one --com and no --config, the line is
// read as ParseCommandLine reads it (every option is the line's, wherever it stands). Otherwise
// only --quiet, --no-pacing and --config may stand before the first --com, and the two flags
// apply to every line. False with a reason for the user that names the line it is about; `out`
// is then left alone.
bool ParseStationCommandLine(const std::vector<std::string>& args, StationCommandLine* out,
                             std::string* error);

// The lines of a config file: one a line, "COM BUS [options]"; blank lines and text from a '#'
// that starts a word are skipped. `shared` are the words that apply to every line ("--quiet",
// "--no-pacing"). Errors read "<name>:<line number>: <reason>"; `lines` is then left alone.
bool ParseStationConfig(std::string_view text, const std::string& name,
                        const std::vector<std::string>& shared, std::vector<SimCommandLine>* lines,
                        std::string* error);

}  // namespace t6420::sim
