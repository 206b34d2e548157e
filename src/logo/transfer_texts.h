#pragma once
// What the window says of a download and a display switch; the command line says the same where
// the outcome is the same.

namespace t6420 {

inline constexpr const char* kMsgPortNotOpen = "Error: Serial port is not open!";
inline constexpr const char* kMsgDeviceConnection = "Error: Device connection failure!";
inline constexpr const char* kMsgDownloadFailure = "Logo file is downloaded failure!";
inline constexpr const char* kMsgDownloadDisplayOn =
    "Logo file is downloaded successful,and display is on.";
inline constexpr const char* kMsgDownloadDisplayNotOn =
    "Logo file is downloaded successful,but the logo display is not on.";
inline constexpr const char* kMsgOpenDisplayOk = " Open the Logo display successful !";
inline constexpr const char* kMsgCloseDisplayOk = " Close the Logo display successful!";
inline constexpr const char* kMsgOpenDisplayFailure = "Error: Open the Logo display failure!";
inline constexpr const char* kMsgCloseDisplayFailure = "Error: Close the Logo display failure!";

}  // namespace t6420
