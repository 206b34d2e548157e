#pragma once
// One parser for the command lines of every program, driven by a table of the program's options
// that also prints their help, so that what a program takes and what its help says cannot part.
//
// What the parser takes:
//   --name value, --name=value   an option with a value; a value starting with "--" is never
//                                taken from the next word ("--port --json" lacks its value)
//   --flag, -h                   a flag; a short name stands alone (no "-abc" groups)
//   --name[=value]               an option whose value may be left out takes the next word
//                                only in a table without operands
//   --                           the end of the options: every word after it is an operand
//   anything else                an operand ("-" too), where the table takes operands
// A query option (--help, --version) given anywhere before "--" is the only thing looked at:
// a line with one is never refused.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace t6420::options {

enum class Kind {
    Flag,     // no value
    Text,     // any text but the empty one
    Integer,  // decimal, or hexadecimal with 0x, within [min, max]
    Word,     // one of a set of words, in any case
};

struct Option {
    std::string name;    // without the dashes: "address"
    char shortName = 0;  // 'h' for -h; 0 for none
    Kind kind = Kind::Flag;
    std::string valueName;  // the value in the help: "N" in "--address N"
    std::string help;       // wrapped to the table's width; "\n" starts a new line
    long long min = 0;      // Integer: the values taken
    long long max = 0;
    std::vector<std::string> words;  // Word: the words taken, as the help and errors name them
    // Word: other words taken for one of them, as {alias, word}: {"pa", "profibus"}.
    std::vector<std::pair<std::string, std::string>> aliases;
    bool optionalValue = false;  // "--bad-crc" alone, or "--bad-crc probe"
    bool query = false;          // --help, --version: see above

    Option& Short(char letter);
    Option& ValueMayBeLeftOut();
    Option& Aliases(std::vector<std::pair<std::string, std::string>> pairs);
};

Option Flag(std::string name, std::string help);
Option Text(std::string name, std::string valueName, std::string help);
Option Integer(std::string name, std::string valueName, long long min, long long max,
               std::string help);
Option Word(std::string name, std::string valueName, std::vector<std::string> words,
            std::string help);
// --help, -h and --version, as every program has them.
Option HelpOption();
Option VersionOption();

// Options under a heading in the help: "Options:", "MODBUS knobs:".
struct Group {
    std::string title;
    std::vector<Option> options;
};

struct Table {
    std::vector<Group> groups;
    bool operands = false;        // whether words that are no options are taken
    bool repeats = false;         // whether an option may be given again (the last one counts)
    std::size_t helpColumn = 28;  // where an option's help starts
    std::size_t width = 92;       // where the help's lines end
};

// The first option of that name; null for none. The same name may stand in several groups (a
// knob of two buses), with the same kind.
const Option* Find(const Table& table, std::string_view name);

// One option as given, in the order given. It holds no pointer into the table, which may be
// gone by the time it is read.
struct Given {
    std::string name;                 // the option's name, however it was given
    std::string text;                 // the value ("" for a flag or a value left out); a Word's
                                      // value is the table's spelling
    std::optional<long long> number;  // an Integer's value
};

// What a line gave: its options in the order given, and its operands.
struct Arguments {
    std::vector<Given> given;
    std::vector<std::string> operands;

    bool Has(std::string_view name) const { return Last(name) != nullptr; }
    // The value last given; nullopt when the option was not given.
    std::optional<std::string> Text(std::string_view name) const;
    std::optional<long long> Number(std::string_view name) const;
    const Given* Last(std::string_view name) const;
};

enum class ErrorKind {
    UnknownOption,      // "unknown option --verbos"
    MissingValue,       // "--port needs a value"
    UnexpectedValue,    // "--json takes no value"
    NotANumber,         // "--address needs a number from 1 to 247, not 'x'"
    OutOfRange,         // "--address must be 1 to 247, not 300"
    NotAWord,           // "--bus takes modbus, hart or profibus, not 'can'"
    Repeated,           // "--com is given twice"
    UnexpectedOperand,  // "unexpected argument 'stray'"
};

struct Error {
    ErrorKind kind = ErrorKind::UnknownOption;
    std::string message;  // for the user, without the program's name
};

// The arguments without the program's name. False with the first error; `out` is then left
// alone.
bool Parse(const Table& table, const std::vector<std::string>& args, Arguments* out, Error* error);

// The raw text last given for the option `name`, read as Parse reads the line but with nothing
// checked: for a table that depends on one of its own options (the bus decides the address
// range).
std::optional<std::string> Peek(const Table& table, const std::vector<std::string>& args,
                                std::string_view name);

// The name of the query option given (see above), without parsing the rest; nullopt for none.
std::optional<std::string> FindQuery(const Table& table, const std::vector<std::string>& args);

// Reads one value for `option` as the parser does (the text as given, not empty).
bool ReadValue(const Option& option, const std::string& text, Given* out, Error* error);

// "N" read as the parser reads an Integer, without a range; false for anything else.
bool ReadInteger(std::string_view text, long long* value);

// "modbus, hart or profibus".
std::string JoinWords(const std::vector<std::string>& words, std::string_view last = " or ");

// The groups of the table as the help shows them: each title, then an option a line with its
// help beside it.
std::string HelpText(const Table& table);

// "t6420-logo 1.0.0.8\n": the answer to --version.
std::string VersionText(std::string_view program);

// What is wrong with a table: a name given twice with different kinds, a short name twice, an
// Integer whose range is empty, a Word without words. Empty for a sound table.
std::vector<std::string> TableProblems(const Table& table);

}  // namespace t6420::options
