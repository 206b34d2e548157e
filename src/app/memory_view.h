/*
 * A window without a toolkit that keeps every control as plain data, with each IDialogView call
 * reading or writing public maps keyed by control id. A test or the walkthrough sets a selection
 * or text straight in those maps, calls a dialog handler, and then inspects the maps and the
 * recorded messages. Because std::map's operator[] makes an empty entry for an unknown id, any id
 * reads as an empty list with no selection, an empty edit, and an enabled control.
 */
#pragma once
// A window without a toolkit: the controls as plain data, every message box recorded. Tests
// drive the dialog through it, and so does the headless demo.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/dialog_view.h"

namespace t6420 {

// The defaulted equality lets tests compare whole recorded message boxes: text, caption and icon.
struct Message {
    std::string text;
    std::string caption;
    MessageIcon icon;
    friend bool operator==(const Message&, const Message&) = default;
};

class MemoryView : public IDialogView {
  public:
    struct Combo {
        std::vector<std::string> items;
        int sel = -1;
    };
    struct Edit {
        std::string text;
        int selStart = 0, selEnd = 0;
        bool scrolled = false;
    };

    // The index must lie in 0..count, and the new item goes before the one now at that index.
    void ComboInsertString(int id, int index, const std::string& text) override {
        auto& items = combos[id].items;
        items.insert(items.begin() + index, text);
    }
    int ComboCount(int id) override { return static_cast<int>(combos[id].items.size()); }
    std::string ComboItemText(int id, int index) override {
        // at() throws std::out_of_range for a bad index; -1 becomes a huge size_t and throws too.
        return combos[id].items.at(static_cast<std::size_t>(index));
    }
    int ComboGetCurSel(int id) override { return combos[id].sel; }
    // An index past the end clears the selection. With 3 items, index 3 gives -1, while index 2
    // selects the last item.
    void ComboSetCurSel(int id, int index) override {
        combos[id].sel = index < ComboCount(id) ? index : -1;
    }
    std::string GetText(int id) override { return edits[id].text; }
    void SetText(int id, const std::string& text) override { edits[id].text = text; }
    void SetEditSelection(int id, int start, int end) override {
        edits[id].selStart = start;
        edits[id].selEnd = end;
    }
    void ScrollCaretIntoView(int id) override { edits[id].scrolled = true; }
    void SetFocus(int id) override { focus = id; }
    // Only disabled controls are marked; an id never touched reads false here, so it counts as
    // enabled.
    void EnableControl(int id, bool enable) override { disabled[id] = !enable; }
    bool IsControlEnabled(int id) override { return !disabled[id]; }
    void SetToolTip(int id, const std::string& text) override { toolTips[id] = text; }
    // Records the filter the dialog asked with. An unset fileAnswer returns nullopt, which the
    // dialog sees as a cancel.
    std::optional<std::string> AskOpenFile(const std::string& filter) override {
        fileFilter = filter;
        return fileAnswer;
    }
    // The comma operator assigns both bounds in one statement.
    void SetProgressRange(int low, int high) override { progressLow = low, progressHigh = high; }
    void SetProgressStep(int step) override { progressStep = step; }
    void SetProgressPos(int pos) override { progressPos = pos; }
    void StepProgress() override { progressPos += progressStep; }
    // Counts nesting, so the count is zero when every begin has had its end.
    void BeginWaitCursor() override { ++waitCursor; }
    void EndWaitCursor() override { --waitCursor; }
    void AppendAboutMenuEntry(const std::string& text, unsigned commandId) override {
        aboutEntry = text;
        aboutCommand = commandId;
    }
    void ShowAboutBox() override { ++aboutShown; }
    void ShowMessage(const std::string& text, const std::string& caption,
                     MessageIcon icon) override {
        // onMessage gets the element just stored, so it sees exactly what tests later find in
        // messages.
        messages.push_back({text, caption, icon});
        if (onMessage) {
            onMessage(messages.back());
        }
    }

    // The selected item's text, as the user sees it.
    std::string Selected(int id) {
        // Reading through operator[] creates the entry if it is missing. No selection gives an
        // empty string.
        const auto& c = combos[id];
        return c.sel < 0 ? std::string() : c.items.at(static_cast<std::size_t>(c.sel));
    }

    std::map<int, Combo> combos;
    std::map<int, Edit> edits;
    std::map<int, bool> disabled;
    std::map<int, std::string> toolTips;
    int focus = 0;
    std::optional<std::string> fileAnswer;
    std::string fileFilter;
    // These defaults hold until the dialog sets its own range and step.
    int progressLow = 0, progressHigh = 100, progressStep = 10, progressPos = 0;
    int waitCursor = 0;
    std::string aboutEntry;
    unsigned aboutCommand = 0;
    int aboutShown = 0;
    std::vector<Message> messages;
    std::function<void(const Message&)> onMessage;  // called as each box "opens"
};

}  // namespace t6420
