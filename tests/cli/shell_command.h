#pragma once
// A command run through the shell as a user types it: what it printed on standard output and
// how it ended.

#include <stdio.h>
#include <sys/wait.h>

#include <string>

namespace t6420::test {

struct ShellResult {
    int code = -1;  // the exit status; -1 when the shell did not exit
    std::string out;
};

inline ShellResult RunShell(const std::string& command) {
    ShellResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        result.out.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace t6420::test
