#pragma once
// A command line written as one string, split at white space into its words.

#include <sstream>
#include <string>
#include <vector>

namespace t6420::testing {

inline std::vector<std::string> SplitWords(const std::string& text) {
    std::istringstream words(text);
    std::vector<std::string> out;
    for (std::string word; words >> word;) {
        out.push_back(word);
    }
    return out;
}

}  // namespace t6420::testing
