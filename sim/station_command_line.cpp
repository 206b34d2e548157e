/*
 * Turns the arguments of a multi-line run into SimCommandLine records. A single line goes straight
 * to ParseCommandLine. Otherwise the words before the first --com give the shared flags and an
 * optional config file, and the remaining words are cut at each --com into lines. File rows and
 * command-line lines are both read by ParseLine into Entry records that remember where they came
 * from. CheckDistinct then rejects a repeated COM or picture path, with a message pointing at the
 * file row or the command line. Output is written only after every check passes.
 */
#include "sim/station_command_line.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace t6420::sim {

namespace {

// Always false, so a caller can write return Fail(...).
bool Fail(std::string* error, std::string text) {
    *error = std::move(text);
    return false;
}

bool IsComWord(const std::string& word) {
    return word == "--com" || word.starts_with("--com=");
}

bool IsConfigWord(const std::string& word) {
    return word == "--config" || word.starts_with("--config=");
}

// The options of the whole process, which may stand before the first --com; --config names
// where more lines come from, and the two flags are passed on to every line.
constexpr const char* kSharedFlags[] = {"quiet", "no-pacing"};

// A line and where it was given: row 0 is the command line, else a line of the file `file`.
struct Entry {
    SimCommandLine line;
    std::string file;
    // 0 for the command line; otherwise the 1-based row in `file`.
    int row = 0;
};

std::string Where(const Entry& entry) {
    return entry.row == 0 ? "the command line" : entry.file + ":" + std::to_string(entry.row);
}

// The line's words with the shared flags it does not give itself (it may repeat one).
bool ParseLine(std::vector<std::string> words, const std::vector<std::string>& shared,
               SimCommandLine* out, std::string* error) {
    // A shared flag is appended only when the line lacks it, so a line's own --quiet is not added
    // twice.
    for (const std::string& flag : shared) {
        if (std::find(words.begin(), words.end(), flag) == words.end()) {
            words.push_back(flag);
        }
    }
    SimCommandLine line;
    if (!ParseCommandLine(words, &line, error)) {
        return false;
    }
    // Help or version belongs to the whole run, not to one line, so it is refused here.
    if (line.help || line.version) {
        return Fail(error, std::string(line.help ? "--help" : "--version") +
                               " belongs on the command line, before any line");
    }
    // The COM prefix keeps a note traceable once several lines print theirs.
    if (!line.note.empty()) {
        line.note = "COM" + std::to_string(line.com) + ": " + line.note;
    }
    *out = std::move(line);
    return true;
}

// The pictures a line writes: one, or one per device.
std::vector<std::filesystem::path> Pictures(const SimCommandLine& line) {
    if (line.addresses.empty()) {
        // Normalizing makes out/./a.bmp and out/a.bmp compare equal in CheckDistinct.
        return {line.picture.lexically_normal()};
    }
    std::vector<std::filesystem::path> pictures;
    for (int address : line.addresses) {
        pictures.push_back(DevicePicture(line.picture, address).lexically_normal());
    }
    return pictures;
}

// No COM number twice, and no picture file written by two lines.
bool CheckDistinct(const std::vector<Entry>& entries, std::string* error) {
    // Each entry is compared with every earlier one, so the message names the later entry and
    // points back at the first.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            const Entry& first = entries[j];
            const Entry& again = entries[i];
            const std::string com = "COM" + std::to_string(again.line.com);
            if (first.line.com == again.line.com) {
                // There are three message shapes. Two rows of one file give the later row and the
                // first row's number. Two command-line lines give just the COM. Any other pair
                // names both places.
                if (first.row != 0 && again.row != 0 && first.file == again.file) {
                    return Fail(error, Where(again) + ": " + com +
                                           " is given twice (first in line " +
                                           std::to_string(first.row) + ")");
                }
                if (first.row == 0 && again.row == 0) {
                    return Fail(error, com + " is given twice");
                }
                return Fail(
                    error, com + " is given twice (" + Where(first) + " and " + Where(again) + ")");
            }
            // Any shared picture fails, including one device's picture in a multi-device line.
            for (const std::filesystem::path& picture : Pictures(again.line)) {
                const auto theirs = Pictures(first.line);
                if (std::find(theirs.begin(), theirs.end(), picture) != theirs.end()) {
                    return Fail(error, "COM" + std::to_string(first.line.com) + " and " + com +
                                           " would both write " + picture.string() +
                                           ": give one of them another --out");
                }
            }
        }
    }
    return true;
}

// A config file's words, a line of the file each (blank lines included, so that the index
// is the line number less one); a word starting with '#' and the rest of its line are left out.
std::vector<std::vector<std::string>> ConfigRows(std::string_view text) {
    // Starts with one row so that text before the first newline has a row. Each newline opens the
    // next row, so the row count is the number of newlines plus one.
    std::vector<std::vector<std::string>> rows(1);
    std::string word;
    bool comment = false;
    auto endWord = [&] {
        if (!word.empty()) {
            rows.back().push_back(std::move(word));
            word.clear();
        }
    };
    for (const char c : text) {
        if (c == '\n') {
            endWord();
            rows.emplace_back();
            comment = false;
            continue;
        }
        // Inside a comment, every character up to the newline is dropped.
        if (comment) {
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            endWord();
        } else if (c == '#' && word.empty()) {
            comment = true;
        } else {
            word += c;
        }
    }
    // Flushes a last word when the text does not end with a newline.
    endWord();
    return rows;
}

bool ReadConfig(std::string_view text, const std::string& name,
                const std::vector<std::string>& shared, std::vector<Entry>* entries,
                std::string* error) {
    const std::vector<std::vector<std::string>> rows = ConfigRows(text);
    std::vector<Entry> read;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::vector<std::string>& words = rows[i];
        const std::string where = name + ":" + std::to_string(i + 1) + ": ";
        if (words.empty()) {
            continue;
        }
        // "5 hart --devices 2" passes. "hart" alone fails, and so does "--com 5 hart", since the
        // first two words must not be options.
        if (words.size() < 2 || words[0].starts_with("-") || words[1].starts_with("-")) {
            return Fail(error, where +
                                   "a line starts with its COM number and its bus, as in "
                                   "\"5 hart --devices 2\"");
        }
        if (std::any_of(words.begin(), words.end(), IsConfigWord)) {
            return Fail(error, where + "--config cannot be given in a config file");
        }
        // The row is rewritten into ordinary arguments: "5 hart --devices 2" becomes --com 5 --bus
        // hart --devices 2.
        std::vector<std::string> args{"--com", words[0], "--bus", words[1]};
        args.insert(args.end(), words.begin() + 2, words.end());
        Entry entry{{}, name, static_cast<int>(i + 1)};
        std::string reason;
        if (!ParseLine(std::move(args), shared, &entry.line, &reason)) {
            return Fail(error, where + reason);
        }
        // Entries gather in `read` and reach `entries` only when the whole file parses.
        read.push_back(std::move(entry));
    }
    // A file holding only blank lines and comments is refused.
    if (read.empty()) {
        return Fail(error, name + " holds no line (\"COM BUS [options]\", as in \"5 hart\")");
    }
    entries->insert(entries->end(), std::make_move_iterator(read.begin()),
                    std::make_move_iterator(read.end()));
    return true;
}

bool ReadConfigFile(const std::string& path, std::string* text, std::string* error) {
    std::error_code ec;
    // Checked first so that a folder gets its own message. `ec` keeps the check from throwing; if
    // the check itself fails, the open below reports the error.
    if (std::filesystem::is_directory(path, ec)) {
        return Fail(error, "cannot read config file " + path + ": it is a folder");
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return Fail(error, "cannot read config file " + path + ": " + std::strerror(errno));
    }
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) {
        return Fail(error, "cannot read config file " + path + ": " + std::strerror(errno));
    }
    *text = content.str();
    return true;
}

}  // namespace

bool ParseStationConfig(std::string_view text, const std::string& name,
                        const std::vector<std::string>& shared, std::vector<SimCommandLine>* lines,
                        std::string* error) {
    std::vector<Entry> entries;
    // Here CheckDistinct sees only the file's own entries.
    if (!ReadConfig(text, name, shared, &entries, error) || !CheckDistinct(entries, error)) {
        return false;
    }
    // `lines` is cleared only after every check passes, so on failure it keeps what it held.
    lines->clear();
    for (Entry& entry : entries) {
        lines->push_back(std::move(entry.line));
    }
    return true;
}

bool ParseStationCommandLine(const std::vector<std::string>& args, StationCommandLine* out,
                             std::string* error) {
    const options::Table table = OptionTable();
    const auto firstCom = std::find_if(args.begin(), args.end(), IsComWord);
    // "Several lines" means two or more --com words, or any --config. "--com 5 --bus hart" alone
    // takes the single-line path below, as does any --help or --version query, so ParseCommandLine
    // answers it.
    const bool severalLines = std::count_if(args.begin(), args.end(), IsComWord) > 1 ||
                              std::any_of(args.begin(), args.end(), IsConfigWord);
    if (!severalLines || options::FindQuery(table, args)) {
        SimCommandLine line;
        if (!ParseCommandLine(args, &line, error)) {
            return false;
        }
        StationCommandLine one;
        one.help = line.help;
        one.version = line.version;
        // With help or version no line is kept; the caller answers the query.
        if (!one.help && !one.version) {
            one.lines.push_back(std::move(line));
        }
        *out = std::move(one);
        return true;
    }

    options::Arguments before;
    options::Error parseError;
    // Only the words before the first --com are parsed here. When only --config was given,
    // firstCom is args.end(), so every word is parsed.
    if (!options::Parse(table, {args.begin(), firstCom}, &before, &parseError)) {
        return Fail(error, parseError.message);
    }
    std::vector<std::string> shared;
    for (const options::Given& given : before.given) {
        const bool flag = std::any_of(std::begin(kSharedFlags), std::end(kSharedFlags),
                                      [&](const char* name) { return given.name == name; });
        if (flag) {
            shared.push_back("--" + given.name);
        } else if (given.name != "config") {
            return Fail(error, "--" + given.name +
                                   " stands before the first --com: with several lines, each "
                                   "line's options follow its own --com (only --quiet, "
                                   "--no-pacing and --config go first, for every line)");
        }
    }

    std::vector<Entry> entries;
    // File lines go in first, so StationCommandLine.lines lists them before the command line's.
    if (const std::optional<std::string> config = before.Text("config")) {
        std::string text;
        if (!ReadConfigFile(*config, &text, error) ||
            !ReadConfig(text, *config, shared, &entries, error)) {
            return false;
        }
    }
    // Cuts the arguments at each --com: "--com 5 ... --com 6 ..." gives two word runs, each
    // starting with its own --com. Without any --com the loop does not run.
    for (auto from = firstCom; from != args.end();) {
        const auto to = std::find_if(from + 1, args.end(), IsComWord);
        const std::vector<std::string> words(from, to);
        std::string prefix;
        long long com = 0;
        // The COM number is peeked before parsing, so even a failing line's error names it. A
        // missing or unreadable number leaves no prefix.
        if (const auto text = options::Peek(table, words, "com");
            text && options::ReadInteger(*text, &com)) {
            prefix = "COM" + std::to_string(com) + ": ";
        }
        if (std::any_of(words.begin(), words.end(), IsConfigWord)) {
            return Fail(error, prefix + "--config goes before the first --com");
        }
        Entry entry;
        std::string reason;
        if (!ParseLine(words, shared, &entry.line, &reason)) {
            return Fail(error, prefix + reason);
        }
        entries.push_back(std::move(entry));
        from = to;
    }
    // The check runs over file and command-line entries together, so a COM given in both is
    // caught.
    if (!CheckDistinct(entries, error)) {
        return false;
    }
    StationCommandLine station;
    for (Entry& entry : entries) {
        station.lines.push_back(std::move(entry.line));
    }
    *out = std::move(station);
    return true;
}

}  // namespace t6420::sim
