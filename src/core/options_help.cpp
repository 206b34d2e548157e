// The help a table prints, the version line, and the checks of a table.

#include <algorithm>
#include <map>
#include <sstream>

#include "core/options.h"
#include "core/version.h"

namespace t6420::options {

namespace {

// "  --address N", "  --help, -h", "  --bad-crc [KIND]".
std::string Left(const Option& option) {
    std::string left = "  --" + option.name;
    if (option.shortName != 0) {
        // The short letter comes before any value name, giving "--help, -h" rather than "--help N,
        // -h".
        left += std::string(", -") + option.shortName;
    }
    if (!option.valueName.empty()) {
        // Brackets tell the reader that the value may be left off.
        left += option.optionalValue ? " [" + option.valueName + "]" : " " + option.valueName;
    }
    return left;
}

// The help's words filled into lines of at most `room` characters (a longer word stands alone);
// a "\n" in the text ends a line.
std::vector<std::string> Wrap(const std::string& text, std::size_t room) {
    std::vector<std::string> lines;
    std::istringstream paragraphs(text);
    // getline splits at each "\n", and the >> below collapses runs of spaces, so only newlines
    // shape the help's layout.
    for (std::string paragraph; std::getline(paragraphs, paragraph);) {
        std::istringstream words(paragraph);
        std::string line;
        for (std::string word; words >> word;) {
            // A word moves to a new line only when the line already holds something, so a word
            // longer than room is never split. With room 10, "abc def" (7) plus " ghij" would make
            // 12, so "abc def" is pushed and "ghij" starts the next line.
            if (!line.empty() && line.size() + 1 + word.size() > room) {
                lines.push_back(line);
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
        }
        // Pushed even when empty, so an empty paragraph in the help (two "\n" in a row) prints as
        // a blank line.
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

// Puts ", " between words and `last` only before the final one: {"a","b","c"} with " or " gives
// "a, b or c". One word comes back alone, and no words give an empty string.
std::string JoinWords(const std::vector<std::string>& words, std::string_view last) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) {
            text += i + 1 == words.size() ? std::string(last) : std::string(", ");
        }
        text += words[i];
    }
    return text;
}

std::string HelpText(const Table& table) {
    // With width 80 and helpColumn 28, room is 52. With width 40, the test 40 > 48 fails and room
    // falls back to 20, so help never wraps narrower than 20 even if it runs past the width.
    const std::size_t room =
        table.width > table.helpColumn + 20 ? table.width - table.helpColumn : 20;
    const std::string indent(table.helpColumn, ' ');
    std::string text;
    for (const Group& group : table.groups) {
        // A group without options prints no title at all.
        if (group.options.empty()) {
            continue;
        }
        // Groups are separated by one blank line, with none before the first printed group.
        if (!text.empty()) {
            text += '\n';
        }
        text += group.title + '\n';
        for (const Option& option : group.options) {
            std::string line = Left(option);
            const std::vector<std::string> help =
                option.help.empty() ? std::vector<std::string>{} : Wrap(option.help, room);
            // Index of the first help line still to print on its own indented line.
            std::size_t from = 0;
            // A long name puts its help on the lines below it.
            if (!help.empty() && line.size() + 2 <= table.helpColumn) {
                line.resize(table.helpColumn, ' ');
                line += help[0];
                from = 1;
            }
            text += line + '\n';
            for (std::size_t i = from; i < help.size(); ++i) {
                text += indent + help[i] + '\n';
            }
        }
    }
    return text;
}

std::string VersionText(std::string_view program) {
    return std::string(program) + " " + kVersion + "\n";
}

// Collects every problem instead of stopping at the first one; an empty result means the table
// passed every check.
std::vector<std::string> TableProblems(const Table& table) {
    std::vector<std::string> problems;
    std::map<std::string, const Option*> byName;
    std::map<char, const Option*> byLetter;
    for (const Group& group : table.groups) {
        for (const Option& option : group.options) {
            const std::string dashed = "--" + option.name;
            if (option.name.empty() || option.name[0] == '-' ||
                option.name.find('=') != std::string::npos) {
                problems.push_back("a bad option name '" + option.name + "'");
            }
            // The same name may appear more than once, for example in two groups, as long as kind,
            // optionalValue and query agree. emplace keeps the first option, and each later one is
            // compared with it.
            const auto [first, fresh] = byName.emplace(option.name, &option);
            if (!fresh && (first->second->kind != option.kind ||
                           first->second->optionalValue != option.optionalValue ||
                           first->second->query != option.query)) {
                problems.push_back(dashed + " stands twice with different kinds");
            }
            if (option.shortName != 0) {
                const auto [other, freshLetter] = byLetter.emplace(option.shortName, &option);
                // A letter repeated under the same name is accepted; only a letter shared by two
                // different names is reported.
                if (!freshLetter && other->second->name != option.name) {
                    problems.push_back(std::string("-") + option.shortName + " names two options");
                }
            }
            // A flag must have no value name and every other kind must have one; either mismatch
            // is reported.
            if ((option.kind == Kind::Flag) != option.valueName.empty()) {
                problems.push_back(dashed + ": a value name for a value, and only for one");
            }
            // min above max leaves no integer the option could accept.
            if (option.kind == Kind::Integer && option.min > option.max) {
                problems.push_back(dashed + " takes no number");
            }
            if (option.kind == Kind::Word && option.words.empty()) {
                problems.push_back(dashed + " takes no word");
            }
            // Checked for every kind: each alias must map to one of the option's own words.
            for (const auto& [alias, word] : option.aliases) {
                if (std::find(option.words.begin(), option.words.end(), word) ==
                    option.words.end()) {
                    problems.push_back(dashed + ": the alias " + alias + " stands for no word");
                }
            }
            if (option.query && option.kind != Kind::Flag) {
                problems.push_back(dashed + " is a query with a value");
            }
        }
    }
    return problems;
}

}  // namespace t6420::options
