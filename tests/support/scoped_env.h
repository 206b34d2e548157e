#pragma once
// Sets or clears an environment variable for one test and puts the old value back.

#include <cstdlib>
#include <optional>
#include <string>

namespace t6420::testing {

// The C runtime's own calls: POSIX setenv/unsetenv, the Windows CRT's _putenv_s (an empty value
// removes the variable there).
inline void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
#endif
}

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        SetEnvironment(name, value);
    }
    ~ScopedEnv() { SetEnvironment(m_name, m_old ? m_old->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* m_name;
    std::optional<std::string> m_old;
};

}  // namespace t6420::testing
