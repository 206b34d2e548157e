#pragma once
// Inside the port layer on Windows, and for the HART and PROFIBUS lines: a serial port opened
// the way every Windows program opens one, so that the system itself keeps others out.

#include <string>

namespace t6420::ports {

// Opens a port name as the Windows API takes it ("COM5", "\\.\COM12") as "\\.\COM<n>" for
// reading and writing with no sharing (a second opener is refused by the system), and with
// FILE_FLAG_OVERLAPPED when `overlapped`. Returns the HANDLE, or INVALID_HANDLE_VALUE with a
// reason in `error` ("COM5 is in use by another program", "COM5 does not exist"); each refusal
// also goes to the trace ("PORT") with the system's own text.
void* OpenComHandle(const std::string& name, bool overlapped, std::string* error = nullptr);

}  // namespace t6420::ports
