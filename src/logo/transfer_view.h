#pragma once
// What the download and the display switch need of the main window. The dialog implements it;
// tests fake it.

#include <string>

#include "core/messages.h"

namespace t6420 {

class ITransferView : public IMessageSink {
  public:
    // The dialog's data exchange; true from the controls into the members.
    virtual void UpdateData(bool fromControls) = 0;
    virtual std::string LogoPath() = 0;  // the logo file field's text at this moment
    virtual void SetProgressRange(int low, int high) = 0;
    virtual void SetProgressStep(int step) = 0;
    virtual void SetProgressPos(int pos) = 0;
    virtual void StepProgress() = 0;
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
};

}  // namespace t6420
