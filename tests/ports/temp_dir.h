/*
 * Makes a unique directory under the system temp path with mkdtemp and removes it recursively on
 * destruction; Path() is empty if creation failed.
 */
#pragma once
// A temporary directory for one test, removed with everything in it afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace t6420::ports::testing {

class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "t6420-ports-test-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, hence the writable string buffer.
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~TempDir() {
        std::error_code ec;
        if (!m_path.empty()) {
            // The error_code overload keeps a failed removal from throwing in the destructor.
            std::filesystem::remove_all(m_path, ec);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

}  // namespace t6420::ports::testing
