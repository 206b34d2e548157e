// The command-line parser. The help and the table checks are in options_help.cpp.

#include "core/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace t6420::options {

namespace {

// Fills the error and returns false, so a caller can end with return Fail(...).
bool Fail(Error* error, ErrorKind kind, std::string message) {
    *error = {kind, std::move(message)};
    return false;
}

bool SameWord(std::string_view a, std::string_view b) {
    // The four-iterator std::equal also needs equal lengths. Characters go through unsigned char
    // because tolower is undefined for negative values.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// std::errc{} for a number, result_out_of_range for one beyond a long long, invalid_argument
// for anything else.
std::errc ReadNumber(std::string_view text, long long* value) {
    // "0x1F" is read in base 16 as 31. "0x" alone is too short for the prefix and reads as
    // decimal, where the 'x' after "0" makes it invalid_argument.
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
        // from_chars would take a sign after the prefix.
        if (!std::isxdigit(static_cast<unsigned char>(text[0]))) {
            return std::errc::invalid_argument;
        }
    }
    if (text.empty()) {
        return std::errc::invalid_argument;
    }
    long long n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n, base);
    // A number beyond a long long ends here as result_out_of_range, which ReadValue reports as
    // OutOfRange.
    if (ec != std::errc{}) {
        return ec;
    }
    // Trailing text such as "12abc" is invalid as a whole.
    if (end != text.data() + text.size()) {
        return std::errc::invalid_argument;
    }
    *value = n;
    return {};
}

const Option* FindShort(const Table& table, char letter) {
    for (const Group& group : table.groups) {
        for (const Option& option : group.options) {
            if (option.shortName != 0 && option.shortName == letter) {
                return &option;
            }
        }
    }
    return nullptr;
}

// The option a word names ("--name", "--name=value", "-h"), without its value; null for none.
const Option* Named(const Table& table, std::string_view word) {
    if (word.starts_with("--")) {
        // With no '=', find gives npos and npos - 2 takes the rest of the word. "--port=COM5" has
        // '=' at 6, so substr(2, 4) gives "port".
        return Find(table, word.substr(2, word.find('=') - 2));
    }
    // Only exactly two characters name a short option, so "-abc" finds nothing and becomes an
    // unknown option.
    if (word.size() == 2 && word[0] == '-') {
        return FindShort(table, word[1]);
    }
    return nullptr;
}

}  // namespace

// Each builder returns *this so calls chain: Flag(...).Short('h').
Option& Option::Short(char letter) {
    shortName = letter;
    return *this;
}

Option& Option::ValueMayBeLeftOut() {
    optionalValue = true;
    return *this;
}

Option& Option::Aliases(std::vector<std::pair<std::string, std::string>> pairs) {
    aliases = std::move(pairs);
    return *this;
}

// Kind stays at its default Flag. Text, Integer and Word build on this one and override the kind.
Option Flag(std::string name, std::string help) {
    Option o;
    o.name = std::move(name);
    o.help = std::move(help);
    return o;
}

Option Text(std::string name, std::string valueName, std::string help) {
    Option o = Flag(std::move(name), std::move(help));
    o.kind = Kind::Text;
    o.valueName = std::move(valueName);
    return o;
}

Option Integer(std::string name, std::string valueName, long long min, long long max,
               std::string help) {
    Option o = Text(std::move(name), std::move(valueName), std::move(help));
    o.kind = Kind::Integer;
    o.min = min;
    o.max = max;
    return o;
}

Option Word(std::string name, std::string valueName, std::vector<std::string> words,
            std::string help) {
    Option o = Text(std::move(name), std::move(valueName), std::move(help));
    o.kind = Kind::Word;
    o.words = std::move(words);
    return o;
}

Option HelpOption() {
    Option o = Flag("help", "this text").Short('h');
    // query marks the option for FindQuery, which lets it short-circuit Parse.
    o.query = true;
    return o;
}

Option VersionOption() {
    Option o = Flag("version", "the program's version");
    o.query = true;
    return o;
}

// Table order decides: a name that stands in several groups yields its first option.
const Option* Find(const Table& table, std::string_view name) {
    for (const Group& group : table.groups) {
        for (const Option& option : group.options) {
            if (option.name == name) {
                return &option;
            }
        }
    }
    return nullptr;
}

const Given* Arguments::Last(std::string_view name) const {
    // Searched from the back so that, where a table allows repeats, the last value given counts.
    for (auto it = given.rbegin(); it != given.rend(); ++it) {
        if (it->name == name) {
            return &*it;
        }
    }
    return nullptr;
}

std::optional<std::string> Arguments::Text(std::string_view name) const {
    const Given* g = Last(name);
    return g != nullptr ? std::optional<std::string>(g->text) : std::nullopt;
}

std::optional<long long> Arguments::Number(std::string_view name) const {
    const Given* g = Last(name);
    // nullopt also for an option that was given but is no Integer, since only ReadValue's Integer
    // case sets the number.
    return g != nullptr ? g->number : std::nullopt;
}

bool ReadInteger(std::string_view text, long long* value) {
    return ReadNumber(text, value) == std::errc{};
}

bool ReadValue(const Option& option, const std::string& text, Given* out, Error* error) {
    const std::string dashed = "--" + option.name;
    Given g{option.name, text, std::nullopt};
    // Every kind but Flag refuses an empty value; a Flag refuses any value. `out` is written only
    // on success.
    if (option.kind != Kind::Flag && text.empty()) {
        return Fail(error, ErrorKind::MissingValue, dashed + " needs a value");
    }
    switch (option.kind) {
        case Kind::Flag:
            if (!text.empty()) {
                return Fail(error, ErrorKind::UnexpectedValue, dashed + " takes no value");
            }
            break;
        case Kind::Text:
            break;
        case Kind::Integer: {
            // Min 1 and max 247 give "1 to 247".
            const std::string range =
                std::to_string(option.min) + " to " + std::to_string(option.max);
            long long n = 0;
            const std::errc read = ReadNumber(text, &n);
            if (read == std::errc::invalid_argument) {
                return Fail(error, ErrorKind::NotANumber,
                            dashed + " needs a number from " + range + ", not '" + text + "'");
            }
            // "300" for 1 to 247 yields "--address must be 1 to 247, not 300".
            if (read != std::errc{} || n < option.min || n > option.max) {
                return Fail(error, ErrorKind::OutOfRange,
                            dashed + " must be " + range + ", not " + text);
            }
            g.number = n;
            break;
        }
        case Kind::Word: {
            const auto word = std::find_if(option.words.begin(), option.words.end(),
                                           [&](const std::string& w) { return SameWord(w, text); });
            const auto alias =
                std::find_if(option.aliases.begin(), option.aliases.end(),
                             [&](const auto& pair) { return SameWord(pair.first, text); });
            // Words win over aliases of the same spelling, and both match in any case. "PA" with
            // alias {"pa", "profibus"} stores "profibus".
            if (word != option.words.end()) {
                g.text = *word;
            } else if (alias != option.aliases.end()) {
                g.text = alias->second;
            } else {
                return Fail(error, ErrorKind::NotAWord,
                            dashed + " takes " + JoinWords(option.words) + ", not '" + text + "'");
            }
            break;
        }
    }
    *out = std::move(g);
    return true;
}

std::optional<std::string> FindQuery(const Table& table, const std::vector<std::string>& args) {
    for (const std::string& word : args) {
        // A query after "--" is an operand and no longer counts.
        if (word == "--") {
            break;
        }
        // "--help" itself, not "--help=x".
        const Option* option = Named(table, word);
        // "--help=x" is passed over here; Parse then refuses it, because a flag takes no value.
        if (option != nullptr && option->query && word.find('=') == std::string::npos) {
            return option->name;
        }
    }
    return std::nullopt;
}

namespace {

// One step through the words of a line, with no value checked yet.
struct Token {
    // The raw sort of a word. MissingValue is an option whose required value is not at hand;
    // Unknown is a dashed word that names no option.
    enum class Type { Operand, EndOfOptions, Option, Unknown, MissingValue } type;
    const std::string* word = nullptr;
    const Option* option = nullptr;
    std::optional<std::string> value;
};

// Walks the words once. m_next may jump two words when a value is taken from the next word, and
// m_ended makes every word after "--" an operand.
class Tokens {
  public:
    Tokens(const Table& table, const std::vector<std::string>& args)
        : m_table(table), m_args(args) {}

    bool Next(Token* token) {
        if (m_next >= m_args.size()) {
            return false;
        }
        const std::string& word = m_args[m_next++];
        *token = {Token::Type::Operand, &word, nullptr, std::nullopt};
        // "-" and "" are operands, as are words without a leading dash.
        if (m_ended || word.size() < 2 || word[0] != '-') {
            return true;
        }
        if (word == "--") {
            m_ended = true;
            token->type = Token::Type::EndOfOptions;
            return true;
        }
        token->option = Named(m_table, word);
        if (token->option == nullptr) {
            token->type = Token::Type::Unknown;
            return true;
        }
        token->type = Token::Type::Option;
        if (const auto eq = word.find('='); eq != std::string::npos) {
            // "--port=" yields an empty value, which Parse treats as left out for an optional
            // value and ReadValue otherwise refuses as missing.
            token->value = word.substr(eq + 1);
            return true;
        }
        const bool more = m_next < m_args.size();
        if (token->option->kind == Kind::Flag) {
            // given alone
        } else if (token->option->optionalValue) {
            // The next word only where no operand could be meant.
            if (more && !m_table.operands && !m_args[m_next].starts_with("-")) {
                token->value = m_args[m_next++];
            }
        } else if (more && !m_args[m_next].starts_with("--")) {
            token->value = m_args[m_next++];
        } else {
            token->type = Token::Type::MissingValue;
        }
        return true;
    }

  private:
    const Table& m_table;
    const std::vector<std::string>& m_args;
    std::size_t m_next = 0;
    bool m_ended = false;
};

}  // namespace

bool Parse(const Table& table, const std::vector<std::string>& args, Arguments* out, Error* error) {
    Arguments parsed;
    if (std::optional<std::string> query = FindQuery(table, args)) {
        // Only the query's name is returned, with nothing else checked.
        parsed.given.push_back({std::move(*query), {}, std::nullopt});
        *out = std::move(parsed);
        return true;
    }
    Tokens tokens(table, args);
    // Lets the error for a stray word say that the word before it was a flag.
    const Option* flagBefore = nullptr;  // the word before was this flag, given alone
    for (Token token{}; tokens.Next(&token);) {
        const std::string& word = *token.word;
        switch (token.type) {
            case Token::Type::Operand:
            case Token::Type::EndOfOptions:
                if (!table.operands) {
                    // Without operands, a word after a flag is a value the user meant for it.
                    const bool meant = flagBefore != nullptr && token.type == Token::Type::Operand;
                    return Fail(error, ErrorKind::UnexpectedOperand,
                                "unexpected argument '" + word + "'" +
                                    (meant ? ": --" + flagBefore->name + " takes no value" : ""));
                }
                if (token.type == Token::Type::Operand) {
                    parsed.operands.push_back(word);
                }
                flagBefore = nullptr;
                continue;
            case Token::Type::Unknown:
                return Fail(error, ErrorKind::UnknownOption,
                            "unknown option " + word.substr(0, word.find('=')));
            case Token::Type::Option:
            case Token::Type::MissingValue:
                break;
        }
        const Option& option = *token.option;
        const std::string dashed = "--" + option.name;
        // Checked before the value is read. With repeats allowed, every Given is kept and Last
        // picks the latest.
        if (!table.repeats && parsed.Has(option.name)) {
            return Fail(error, ErrorKind::Repeated, dashed + " is given twice");
        }
        if (token.type == Token::Type::MissingValue) {
            return Fail(error, ErrorKind::MissingValue, dashed + " needs a value");
        }
        Given given{option.name, {}, std::nullopt};
        // "--bad-crc=" leaves out a value that may be left out.
        const bool leftOut = !token.value || (token.value->empty() && option.optionalValue);
        if (!leftOut && !ReadValue(option, *token.value, &given, error)) {
            return false;
        }
        parsed.given.push_back(std::move(given));
        // "--json=" carries an empty value, so it does not count as given alone.
        flagBefore = option.kind == Kind::Flag && !token.value ? &option : nullptr;
    }
    *out = std::move(parsed);
    return true;
}

// Nothing is refused here: unknown words and MissingValue tokens are passed over, a query does not
// stop the walk, and the last value seen wins.
std::optional<std::string> Peek(const Table& table, const std::vector<std::string>& args,
                                std::string_view name) {
    std::optional<std::string> value;
    Tokens tokens(table, args);
    for (Token token{}; tokens.Next(&token);) {
        if (token.type == Token::Type::Option && token.option->name == name && token.value) {
            value = token.value;
        }
    }
    return value;
}

}  // namespace t6420::options
