/*
 * Keeps each ShowMessage call, in order, instead of showing it, so tests can check its text,
 * caption and icon; Texts returns just the texts, in the same order.
 */
#pragma once
// A message sink that records what would have been shown.

#include <string>
#include <vector>

#include "core/messages.h"

namespace t6420::test {

class RecordingSink : public IMessageSink {
  public:
    struct Message {
        std::string text;
        std::string caption;
        MessageIcon icon;
    };
    void ShowMessage(const std::string& text, const std::string& caption,
                     MessageIcon icon) override {
        messages.push_back({text, caption, icon});
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const Message& m : messages) {
            texts.push_back(m.text);
        }
        return texts;
    }
    std::vector<Message> messages;
};

}  // namespace t6420::test
