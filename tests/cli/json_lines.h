#pragma once
// Reads the command line's --json output back: one flat object a line, with string, number,
// true/false and string-array values. Anything else fails the test that reads it, so malformed
// output shows.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace t6420::cli::test {

using JsonObject = std::map<std::string, std::string>;  // strings unquoted, numbers as text

inline bool ParseJsonString(const std::string& text, std::size_t* at, std::string* out) {
    if (*at >= text.size() || text[*at] != '"') {
        return false;
    }
    ++*at;
    out->clear();
    while (*at < text.size() && text[*at] != '"') {
        char c = text[(*at)++];
        if (c == '\\') {
            if (*at >= text.size()) {
                return false;
            }
            const char e = text[(*at)++];
            switch (e) {
                case 'n':
                    c = '\n';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 'u':
                    if (*at + 4 > text.size()) {
                        return false;
                    }
                    c = static_cast<char>(std::stoi(text.substr(*at, 4), nullptr, 16));
                    *at += 4;
                    break;
                default:
                    c = e;
            }
        }
        *out += c;
    }
    if (*at >= text.size()) {
        return false;
    }
    ++*at;
    return true;
}

// nullopt-like: false when the line is no flat JSON object.
inline bool ParseJsonObject(const std::string& line, JsonObject* object) {
    std::size_t at = 0;
    if (line.empty() || line[at++] != '{') {
        return false;
    }
    object->clear();
    while (at < line.size() && line[at] != '}') {
        std::string key;
        if (!ParseJsonString(line, &at, &key) || at >= line.size() || line[at++] != ':') {
            return false;
        }
        std::string value;
        if (at < line.size() && line[at] == '"') {
            if (!ParseJsonString(line, &at, &value)) {
                return false;
            }
        } else if (at < line.size() && line[at] == '[') {
            // An array of strings, kept as its elements a line each.
            ++at;
            while (at < line.size() && line[at] != ']') {
                std::string element;
                if (!ParseJsonString(line, &at, &element)) {
                    return false;
                }
                value += (value.empty() ? "" : "\n") + element;
                if (at < line.size() && line[at] == ',') {
                    ++at;
                }
            }
            if (at >= line.size()) {
                return false;
            }
            ++at;
        } else {
            const std::size_t end = line.find_first_of(",}", at);
            if (end == std::string::npos) {
                return false;
            }
            value = line.substr(at, end - at);
            const bool number =
                !value.empty() && value.find_first_not_of("-0123456789.") == std::string::npos;
            if (!number && value != "true" && value != "false") {
                return false;
            }
            at = end;
        }
        if (!object->emplace(key, value).second) {
            return false;  // a key twice
        }
        if (at < line.size() && line[at] == ',') {
            ++at;
        }
    }
    return at + 1 == line.size() && line[at] == '}';
}

// Every line of `output` as an object; a line that is not one fails the calling test.
inline std::vector<JsonObject> JsonLines(const std::string& output) {
    std::vector<JsonObject> objects;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        JsonObject object;
        EXPECT_TRUE(ParseJsonObject(line, &object)) << "not a JSON object: " << line;
        objects.push_back(object);
    }
    return objects;
}

}  // namespace t6420::cli::test
