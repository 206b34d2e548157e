#pragma once
// Control ids of the main dialog and the About box, as the dialog templates number them.

namespace t6420::ids {

inline constexpr int kDownload = 1;  // the default button; carries the OK command
inline constexpr int kLogoPath = 1000;
inline constexpr int kSelect = 1001;
inline constexpr int kAddress = 1002;
inline constexpr int kPortList = 1003;
inline constexpr int kProgress = 1004;
inline constexpr int kProtocol = 1006;
inline constexpr int kCloseCom = 1027;
inline constexpr int kOpenCom = 1028;
inline constexpr int kBaudList = 1029;
inline constexpr int kDisplayList = 1030;

// System-menu command of the About entry; the low four bits are free for the window manager.
inline constexpr unsigned kAboutCommand = 16;

}  // namespace t6420::ids
