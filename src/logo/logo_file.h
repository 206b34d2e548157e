#pragma once
// The logo file checks in front of every download: path, existence, a 128 x 48 BMP, one bit per
// pixel, each failure with its own message; then the conversion into the display image.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/messages.h"
#include "logo/transfer_members.h"

namespace t6420 {

inline constexpr const char* kMsgSelectLogoPath = "Error: Select Logo file path!";
inline constexpr const char* kMsgCouldNotFindPrefix = "Error: Could not find";
inline constexpr const char* kMsgCouldNotFindSuffix = "Logo file!";
inline constexpr const char* kMsgLogoSize =
    "Error: Logo file format error, format must be 128 * 48 pic!";
inline constexpr const char* kMsgLogoDepth =
    "Error: Logo file format error, image pixel must be a single color!";

// A 128 x 48 logo takes well under 30 KiB at any depth; reading stops here so that a huge or
// endless file cannot exhaust memory. A picture whose pixels lie beyond it counts as damaged.
inline constexpr std::size_t kMaxLogoFileBytes = 1 << 20;

enum class LogoFileRead { Ok, Missing, Unreadable };

// Reads up to kMaxLogoFileBytes of the regular file at `path`. Missing: nothing exists there.
// Unreadable: something exists but is no regular file (a folder, a device, a pipe) or cannot be
// read; `why` (when given) then says which for a person: "is a folder", "cannot be read:
// Permission denied". Never blocks on a pipe or a device.
LogoFileRead ReadLogoFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                          std::string* why = nullptr);
// The same for a whole file of at most `limit` bytes: a larger one is Unreadable ("is larger
// than ..."), never cut short.
LogoFileRead ReadWholeFile(const std::string& path, std::size_t limit,
                           std::vector<std::uint8_t>& bytes, std::string* why);

// Checks the file at `path` (the logo field's text, taken as it is) and converts it into
// members.m_image, leaving the raw rows in members.m_ioBuffer. Returns 1 on success; on failure
// shows the failed check's message on `sink`, returns 0 and changes neither member.
int LoadLogoFile(const std::string& path, TransferMembers& members, IMessageSink& sink);

// The same checks for a front end without the dialog's members: the display image, or nullopt
// with the failed check's message in `error`. A file that cannot be read at all (a folder, a
// pipe, no permission) says why, where the window's text would call it a size error.
std::optional<DisplayImage> LoadLogoImage(const std::string& path, std::string* error);

}  // namespace t6420
