// The one command-line parser: what a line becomes, the error each bad line gets (by kind and
// by its words), the query options that win, the help a table prints and the tables it refuses.

#include "core/options.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/version.h"
#include "support/split_words.h"

namespace t6420::options {
namespace {

using testing::SplitWords;

// A table like the programs' own: with or without operands, with or without repeats.
Table Sample(bool operands, bool repeats) {
    // Seven options in one group: a word with an alias, a ranged integer, free text, a flag, a
    // text whose value may be left out, and the two queries.
    Table table{{{"Options:",
                  {
                      Word("bus", "BUS", {"modbus", "hart", "profibus"}, "the bus")
                          .Aliases({{"pa", "profibus"}}),
                      Integer("address", "N", 1, 247, "the address"),
                      Text("port", "PORT", "the port"),
                      Flag("json", "JSON lines"),
                      Text("bad-crc", "KIND", "wrong CRCs").ValueMayBeLeftOut(),
                      HelpOption(),
                      VersionOption(),
                  }}}};
    // Operands and repeats are the switches the Variant cases below turn off one at a time.
    table.operands = operands;
    table.repeats = repeats;
    return table;
}

// "bus=hart address=16 json= | op1 op2": the options as given (numbers as read), then the
// operands.
std::string Render(const Arguments& args) {
    std::string text;
    // A number is printed as parsed, so "--address=0x10" shows as 16; a flag has empty text and
    // shows as "json=".
    for (const Given& g : args.given) {
        text += (text.empty() ? "" : " ") + g.name + "=" +
                (g.number ? std::to_string(*g.number) : g.text);
    }
    if (!args.operands.empty()) {
        // With no options the operands start with a bare "|", as in "| download --help".
        text += text.empty() ? "|" : " |";
        for (const std::string& operand : args.operands) {
            text += " " + operand;
        }
    }
    return text;
}

enum Variant { kOperands, kNoOperands, kNoRepeats };

// kOperands allows both operands and repeats; kNoOperands drops operands and kNoRepeats drops
// repeats.
Table TableOf(Variant v) {
    return Sample(v != kNoOperands, v != kNoRepeats);
}

TEST(OptionParser, TakesWhatTheTableNames) {
    struct Case {
        Variant table;
        const char* args;
        const char* result;
    };
    // "--bad-crc probe" shows the left-out value rule: with operands allowed, probe is an operand
    // and bad-crc gets an empty value; without them, probe becomes its value. In the last query
    // case --version stands twice without a Repeated error, and the result keeps one version query
    // and drops the help given between.
    const Case cases[] = {
        {kOperands, "", ""},
        {kOperands, "--bus modbus --address 16", "bus=modbus address=16"},
        // The value after "=", a word in any case, a number in hexadecimal.
        {kOperands, "--bus=HART --address=0x10", "bus=hart address=16"},
        {kOperands, "--bus pa", "bus=profibus"},
        {kOperands, "--port=a=b", "port=a=b"},
        // A value may start with one dash, so that a negative number is read as a number.
        {kOperands, "--port -", "port=-"},
        {kOperands, "download x.bmp --json y", "json= | download x.bmp y"},
        {kOperands, "- --json", "json= | -"},
        // After "--" every word is an operand.
        {kOperands, "--json -- --bus -x", "json= | --bus -x"},
        {kOperands, "--address 3 --address 4", "address=3 address=4"},
        // A value that may be left out takes the next word only where no operand is meant.
        {kOperands, "--bad-crc probe", "bad-crc= | probe"},
        {kOperands, "--bad-crc=block", "bad-crc=block"},
        {kNoOperands, "--bad-crc probe --json", "bad-crc=probe json="},
        {kNoOperands, "--bad-crc --json", "bad-crc= json="},
        {kNoOperands, "--bad-crc=", "bad-crc="},
        // A query wins over everything else before "--", whatever is wrong with it.
        {kOperands, "--bogus --address 300 --help", "help="},
        {kNoOperands, "stray -h", "help="},
        {kNoRepeats, "--version --help --version", "version="},
        {kOperands, "download -- --help", "| download --help"},
    };
    for (const Case& c : cases) {
        Arguments args;
        Error error;
        // ASSERT stops the test at the first line that fails to parse, printing the parser's
        // message.
        ASSERT_TRUE(Parse(TableOf(c.table), SplitWords(c.args), &args, &error))
            << c.args << ": " << error.message;
        EXPECT_EQ(Render(args), c.result) << c.args;
    }
}

TEST(OptionParser, ValuesReadBackByName) {
    Arguments args;
    Error error;
    ASSERT_TRUE(Parse(TableOf(kOperands), SplitWords("--address 3 --json --address 0x20 x"), &args,
                      &error));
    EXPECT_EQ(args.Number("address"), 32);  // the last one counts
    // Text keeps the last value as typed, not as read.
    EXPECT_EQ(args.Text("address"), "0x20");
    EXPECT_TRUE(args.Has("json"));
    // A flag that is present has empty text but no number, and an absent option has neither.
    EXPECT_EQ(args.Text("json"), "");
    EXPECT_FALSE(args.Has("port"));
    EXPECT_EQ(args.Text("port"), std::nullopt);
    EXPECT_EQ(args.Number("json"), std::nullopt);
}

TEST(OptionParser, SaysWhatIsWrongAndChangesNothing) {
    struct Case {
        Variant table;
        const char* args;
        ErrorKind kind;
        const char* message;
    };
    // The notable cases are these: "-hx" is not split into -h and -x, and a word starting with
    // "--", or "--" itself, is never taken as an option's value. "0x100" and a twenty-digit number
    // are out of range rather than not numbers, with the message repeating the text as typed, and
    // "+5" is no number.
    const Case cases[] = {
        // Unknown, never "needs a value", whatever follows.
        {kOperands, "--verbos", ErrorKind::UnknownOption, "unknown option --verbos"},
        {kOperands, "--verbos=3 --json", ErrorKind::UnknownOption, "unknown option --verbos"},
        {kOperands, "--json --verbos --port", ErrorKind::UnknownOption, "unknown option --verbos"},
        {kOperands, "-x", ErrorKind::UnknownOption, "unknown option -x"},
        {kOperands, "-hx", ErrorKind::UnknownOption, "unknown option -hx"},
        {kOperands, "-bus modbus", ErrorKind::UnknownOption, "unknown option -bus"},
        {kOperands, "--port", ErrorKind::MissingValue, "--port needs a value"},
        {kOperands, "--port --json", ErrorKind::MissingValue, "--port needs a value"},
        {kOperands, "--port -- x", ErrorKind::MissingValue, "--port needs a value"},
        {kOperands, "--port=", ErrorKind::MissingValue, "--port needs a value"},
        {kOperands, "--address=", ErrorKind::MissingValue, "--address needs a value"},
        {kOperands, "--bus=", ErrorKind::MissingValue, "--bus needs a value"},
        {kOperands, "--json=yes", ErrorKind::UnexpectedValue, "--json takes no value"},
        {kOperands, "--help=me", ErrorKind::UnexpectedValue, "--help takes no value"},
        {kOperands, "--address 300", ErrorKind::OutOfRange, "--address must be 1 to 247, not 300"},
        {kOperands, "--address=0", ErrorKind::OutOfRange, "--address must be 1 to 247, not 0"},
        {kOperands, "--address -1", ErrorKind::OutOfRange, "--address must be 1 to 247, not -1"},
        {kOperands, "--address 0x100", ErrorKind::OutOfRange,
         "--address must be 1 to 247, not 0x100"},
        {kOperands, "--address 99999999999999999999", ErrorKind::OutOfRange,
         "--address must be 1 to 247, not 99999999999999999999"},
        {kOperands, "--address x", ErrorKind::NotANumber,
         "--address needs a number from 1 to 247, not 'x'"},
        {kOperands, "--address 1.5", ErrorKind::NotANumber,
         "--address needs a number from 1 to 247, not '1.5'"},
        {kOperands, "--address 0x-5", ErrorKind::NotANumber,
         "--address needs a number from 1 to 247, not '0x-5'"},
        {kOperands, "--address +5", ErrorKind::NotANumber,
         "--address needs a number from 1 to 247, not '+5'"},
        {kOperands, "--bus can", ErrorKind::NotAWord,
         "--bus takes modbus, hart or profibus, not 'can'"},
        {kNoRepeats, "--json --address 3 --json", ErrorKind::Repeated, "--json is given twice"},
        {kNoRepeats, "--address 3 --address=3", ErrorKind::Repeated, "--address is given twice"},
        {kNoOperands, "--json stray", ErrorKind::UnexpectedOperand,
         "unexpected argument 'stray': --json takes no value"},
        {kNoOperands, "--port COM1 stray", ErrorKind::UnexpectedOperand,
         "unexpected argument 'stray'"},
        {kNoOperands, "--json -- x", ErrorKind::UnexpectedOperand, "unexpected argument '--'"},
        {kNoOperands, "-", ErrorKind::UnexpectedOperand, "unexpected argument '-'"},
    };
    for (const Case& c : cases) {
        Arguments args;
        // The preset operand must survive every failure, showing that a failed Parse leaves the
        // operands as they were.
        args.operands = {"untouched"};
        Error error;
        EXPECT_FALSE(Parse(TableOf(c.table), SplitWords(c.args), &args, &error)) << c.args;
        // Only a stray word right after a flag gets the extra "takes no value" note, as the --json
        // stray and --port COM1 stray cases show.
        EXPECT_EQ(error.kind, c.kind) << c.args << ": " << error.message;
        // The message is compared whole, so any change of wording must be made here too.
        EXPECT_EQ(error.message, c.message) << c.args;
        EXPECT_EQ(args.operands, std::vector<std::string>{"untouched"}) << c.args;
    }
}

TEST(OptionParser, PeekReadsOneOptionAsTheParserWould) {
    struct Case {
        const char* args;
        std::optional<std::string> bus;
    };
    // Peek gives the raw text of the last --bus, without resolving aliases ("pa" stays "pa"), and
    // passes over errors such as an out-of-range address or an unknown option. A word taken as
    // another option's value, as in "--port=--bus", or any word after "--" is not read as --bus.
    const Case cases[] = {
        {"--address 300 --bus=pa", "pa"},
        {"--bus modbus --bogus --bus hart", "hart"},
        // "--bus" is no value of --port; "hart" is one of --bus.
        {"--port --bus hart", "hart"},
        {"--port=--bus hart", std::nullopt},
        {"-- --bus hart", std::nullopt},
        {"--bus", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Peek(TableOf(kOperands), SplitWords(c.args), "bus"), c.bus) << c.args;
    }
}

TEST(OptionParser, ReadsIntegersInDecimalOrHexadecimal) {
    struct Case {
        const char* text;
        std::optional<long long> value;
    };
    // A leading zero stays decimal, the 0x prefix takes either case, and any surrounding space or
    // trailing letter makes the text no number.
    const Case cases[] = {
        {"10", 10},           {"010", 10},  // no octal
        {"0x1F", 31},         {"0X1f", 31},         {"-5", -5},           {"", std::nullopt},
        {"0x", std::nullopt}, {" 5", std::nullopt}, {"5 ", std::nullopt}, {"5x", std::nullopt},
    };
    for (const Case& c : cases) {
        // -999 marks an untouched value: on failure ReadInteger must leave it as it was.
        long long value = -999;
        EXPECT_EQ(ReadInteger(c.text, &value), c.value.has_value()) << c.text;
        EXPECT_EQ(value, c.value.value_or(-999)) << c.text;
    }
}

TEST(OptionHelp, ListsEachGroupWithItsHelpBesideTheOptions) {
    // Help starts at column 20 and wraps at 50: "wrong CRCs: all (default)," ends at column 46,
    // and adding " probe," would reach 53, so the rest goes to the next line.
    Table table{{{"Options:",
                  {Integer("com", "N", 1, 255, "COM number to register"),
                   Text("a-very-long-option-name", "VALUE", "its help below it"),
                   Text("bad-crc", "KIND", "wrong CRCs: all (default), probe, block, switch")
                       .ValueMayBeLeftOut(),
                   Flag("quiet", "first line\nsecond line"), HelpOption()}},
                 {"Knobs:", {Flag("silent", "")}},
                 {"Empty:", {}}}};
    table.helpColumn = 20;
    table.width = 50;
    // An option name that reaches the help column puts its help on the next line, and a value that
    // may be left out shows in brackets. A newline in the help starts a new indented line, and an
    // empty help leaves no trailing spaces. A group with no options prints nothing, not even its
    // title, and groups are separated by one blank line.
    EXPECT_EQ(HelpText(table),
              "Options:\n"
              "  --com N           COM number to register\n"
              "  --a-very-long-option-name VALUE\n"
              "                    its help below it\n"
              "  --bad-crc [KIND]  wrong CRCs: all (default),\n"
              "                    probe, block, switch\n"
              "  --quiet           first line\n"
              "                    second line\n"
              "  --help, -h        this text\n"
              "\n"
              "Knobs:\n"
              "  --silent\n");
    // The version text is the program name, a space, kVersion and a newline.
    EXPECT_EQ(VersionText("t6420-x"), std::string("t6420-x ") + kVersion + "\n");
}

TEST(OptionTable, ProblemsAreFound) {
    // Builds a table from groups alone, leaving the other fields at their defaults.
    auto problemsOf = [](std::vector<Group> groups) {
        Table table;
        table.groups = std::move(groups);
        return TableProblems(table);
    };
    // The sample table is sound with repeats off as well.
    EXPECT_EQ(TableProblems(Sample(true, false)), std::vector<std::string>{});
    // The same knob in two groups, with the same kind, is sound.
    EXPECT_EQ(problemsOf({{"A:", {Text("address", "A", "")}}, {"B:", {Text("address", "A", "")}}}),
              std::vector<std::string>{});
    struct Case {
        std::vector<Option> options;
        const char* problem;
    };
    // Each case holds one fault and must yield exactly that one problem: one name with two kinds,
    // one short name for two options, an integer range with its minimum above its maximum, a word
    // option with no words, an alias to a word not in the list, a name that starts with a dash,
    // and a text option with no value name.
    const Case cases[] = {
        {{Text("address", "A", ""), Flag("address", "")},
         "--address stands twice with different kinds"},
        {{Flag("help", "").Short('h'), Flag("hart", "").Short('h')}, "-h names two options"},
        {{Integer("n", "N", 5, 4, "")}, "--n takes no number"},
        {{Word("w", "W", {}, "")}, "--w takes no word"},
        {{Word("w", "W", {"a"}, "").Aliases({{"b", "c"}})}, "--w: the alias b stands for no word"},
        {{Flag("-x", "")}, "a bad option name '-x'"},
        {{Text("port", "", "")}, "--port: a value name for a value, and only for one"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> problems = problemsOf({{"A:", c.options}});
        EXPECT_EQ(problems, std::vector<std::string>{c.problem});
    }
}

}  // namespace
}  // namespace t6420::options
