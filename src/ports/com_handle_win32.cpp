/*
 * Opens a serial port by name for exclusive reading and writing. Each refusal returns
 * INVALID_HANDLE_VALUE with a short message for the user and the system's own error text in the
 * trace.
 */
#include "ports/com_handle_win32.h"

#include <windows.h>

#include "core/text_win32.h"
#include "core/trace.h"
#include "ports/ports.h"

namespace t6420::ports {

void* OpenComHandle(const std::string& name, bool overlapped, std::string* error) {
    const std::optional<int> number = ParseComName(name);
    // Messages name the port by its number, so "\\.\COM12" and "com12:" both read "COM12".
    const std::string label = number ? "COM" + std::to_string(*number) : name;
    auto refuse = [&](const std::string& text, const std::string& reason) {
        if (trace::Enabled()) {
            trace::Note("PORT", label + ": " + reason);
        }
        if (error != nullptr) {
            *error = text;
        }
        return INVALID_HANDLE_VALUE;
    };
    // Names ParseComName rejects, and "COM0", end here without touching the system.
    if (!number || *number <= 0) {
        return refuse(name + " is no serial port name", "no serial port name");
    }
    // The device namespace form reaches COM10 and above, which the plain name does not.
    const std::wstring path = win32::Widen("\\\\.\\COM" + std::to_string(*number));
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        const std::string reason = "open: " + win32::ErrorText(code);
        // With sharing set to 0, a port another program holds fails as access denied or sharing
        // violation, and both read as "in use".
        switch (code) {
            case ERROR_ACCESS_DENIED:
            case ERROR_SHARING_VIOLATION:
                return refuse(label + " is in use by another program", reason);
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
                return refuse(label + " does not exist", reason);
            default:
                // Any other code passes the system's own text to the user.
                return refuse(label + ": " + win32::ErrorText(code), reason);
        }
    }
    return handle;
}

}  // namespace t6420::ports
