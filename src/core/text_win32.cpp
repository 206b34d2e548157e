/*
 * Converts text between the UTF-8 used inside and the UTF-16 that Win32 calls take, and turns a
 * system error code into UTF-8 text; both conversions ask the system for the needed size first and
 * then convert into a buffer of exactly that size.
 */
#include "core/text_win32.h"

#include <windows.h>

namespace t6420::win32 {

std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int size = static_cast<int>(utf8.size());
    // The first call, with no buffer, returns the count of wide characters needed. Because the
    // length is passed explicitly, no terminating null is counted. If the conversion fails, the
    // result is empty.
    const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(needed > 0 ? needed : 0), L'\0');
    if (needed > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), needed);
    }
    return out;
}

std::string Narrow(const std::wstring& utf16) {
    if (utf16.empty()) {
        return {};
    }
    const int size = static_cast<int>(utf16.size());
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
    if (needed > 0) {
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), needed, nullptr, nullptr);
    }
    return out;
}

std::string ErrorText(unsigned long code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // ALLOCATE_BUFFER makes the system allocate the text and store its pointer through the cast
    // address, which is why it is released with LocalFree.
    std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
    if (text != nullptr) {
        LocalFree(text);
    }
    // Trailing line breaks, spaces and full stops are stripped so that " (error n)" can follow
    // directly.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    const std::string number = "error " + std::to_string(code);
    return message.empty() ? number : Narrow(message) + " (" + number + ")";
}

}  // namespace t6420::win32
