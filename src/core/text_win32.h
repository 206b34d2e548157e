#pragma once
// UTF-8 inside, UTF-16 at the Win32 calls: the two conversions, and the system's text for an
// error code.

#include <string>

namespace t6420::win32 {

// Invalid input is replaced (U+FFFD), never dropped silently.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);

// "The system cannot find the file specified (error 2)": FormatMessage's text without its closing
// full stop and line break, and the code; "error <n>" when the system has no text for it.
std::string ErrorText(unsigned long code);

}  // namespace t6420::win32
