#pragma once
// What the programs' documents name: the options a help text or a man page mentions, and the
// options a table has, for tests that hold them against each other.

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/options.h"

namespace t6420::test {

// Every "--name" in the text.
inline std::set<std::string> OptionsIn(const std::string& text) {
    std::set<std::string> options;
    const std::regex option(R"(--[a-z][a-z-]*)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it) {
        options.insert(it->str());
    }
    return options;
}

// "--name" for every option of the table (and "-h" beside it where it has a short name).
inline std::set<std::string> TableOptions(const options::Table& table) {
    std::set<std::string> names;
    for (const options::Group& group : table.groups) {
        for (const options::Option& option : group.options) {
            names.insert("--" + option.name);
        }
    }
    return names;
}

// The man page of `program` as roff with "\-" as "-", up to its examples (they also run other
// programs, with their options). Empty when it cannot be read.
inline std::string ManPage(const std::string& program) {
    const auto page =
        std::filesystem::path(T6420_SOURCE_DIR) / "packaging/man" / (program + ".1.in");
    std::ifstream file(page);
    std::ostringstream roff;
    roff << file.rdbuf();
    const std::string text = roff.str();
    return std::regex_replace(text.substr(0, text.find(".SH EXAMPLES")), std::regex(R"(\\-)"), "-");
}

}  // namespace t6420::test
