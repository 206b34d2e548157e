#pragma once
// How lower layers tell the user something: a modal message box with one OK button, owned by
// the main window. The window implements the sink; tests record what was shown.

#include <string>

namespace t6420 {

// The program's name: the caption of the HART messages and of the data-exchange warning.
inline constexpr const char* kAppName = "T6420L_Config";

inline constexpr const char* kCaptionError = "Error";
inline constexpr const char* kCaptionResult = "Result";

enum class MessageIcon { Error, Information, Warning };

class IMessageSink {
  public:
    virtual ~IMessageSink() = default;
    // Blocks until the user has confirmed the box.
    virtual void ShowMessage(const std::string& text, const std::string& caption,
                             MessageIcon icon) = 0;
};

}  // namespace t6420
