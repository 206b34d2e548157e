#pragma once
// The window as the dialog logic sees it: controls addressed by their ids. The Qt window
// implements it; tests use a fake. The dialog's state and handlers stay free of any toolkit.

#include <optional>
#include <string>

#include "core/messages.h"

namespace t6420 {

class IDialogView : public IMessageSink {
  public:
    // Drop-down lists. Items are inserted where the dialog says (the port list keeps itself
    // sorted through the dialog); -1 as a selection means none.
    virtual void ComboInsertString(int id, int index, const std::string& text) = 0;
    virtual int ComboCount(int id) = 0;
    virtual std::string ComboItemText(int id, int index) = 0;
    virtual int ComboGetCurSel(int id) = 0;
    virtual void ComboSetCurSel(int id, int index) = 0;

    // Edits.
    virtual std::string GetText(int id) = 0;
    virtual void SetText(int id, const std::string& text) = 0;
    virtual void SetEditSelection(int id, int start, int end) = 0;
    virtual void ScrollCaretIntoView(int id) = 0;

    virtual void SetFocus(int id) = 0;
    virtual void EnableControl(int id, bool enable) = 0;
    virtual bool IsControlEnabled(int id) = 0;
    // The text shown when the pointer rests on the control; empty for none.
    virtual void SetToolTip(int id, const std::string& text) = 0;

    // The open-file dialog; nullopt when the user cancels. `filter` is "label|pattern||".
    virtual std::optional<std::string> AskOpenFile(const std::string& filter) = 0;

    virtual void SetProgressRange(int low, int high) = 0;
    virtual void SetProgressStep(int step) = 0;
    virtual void SetProgressPos(int pos) = 0;
    virtual void StepProgress() = 0;
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;

    // The About entry of the window's menu (the system menu where the platform has one).
    virtual void AppendAboutMenuEntry(const std::string& text, unsigned commandId) = 0;
    virtual void ShowAboutBox() = 0;
};

}  // namespace t6420
