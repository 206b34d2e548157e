#pragma once
// A simulated instrument on a pseudo-terminal, registered as a COM port in a port directory of
// the test's own, so that tests never touch the user's ports and leave nothing behind.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "sim/runner.h"

namespace t6420::testing {

// Points T6420_PORTS at a fresh directory for the lifetime of the object.
class ScopedPortDirectory {
  public:
    ScopedPortDirectory() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "t6420-test-ports-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
        if (const char* old = ::getenv("T6420_PORTS")) {
            m_old = old;
        }
        ::setenv("T6420_PORTS", m_path.c_str(), 1);
    }
    ~ScopedPortDirectory() {
        if (m_old) {
            ::setenv("T6420_PORTS", m_old->c_str(), 1);
        } else {
            ::unsetenv("T6420_PORTS");
        }
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ScopedPortDirectory(const ScopedPortDirectory&) = delete;
    ScopedPortDirectory& operator=(const ScopedPortDirectory&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

  private:
    std::filesystem::path m_path;
    std::optional<std::string> m_old;
};

// Starts the simulator as COM<com> with the given knobs; pacing off unless asked for, so
// tests run at the speed of the pseudo-terminal.
inline void StartSim(sim::SimRunner& runner, sim::Bus bus, int com, const sim::Knobs& knobs = {},
                     bool pacing = false) {
    sim::RunnerOptions options;
    options.pacing = pacing;
    std::string error;
    ASSERT_TRUE(runner.Start(bus, com, knobs, options, &error)) << error;
}

}  // namespace t6420::testing
