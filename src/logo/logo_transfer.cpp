#include "logo/logo_transfer.h"

#include <algorithm>

#include "bus/facts.h"
#include "logo/logo_file.h"
#include "logo/logo_send.h"

namespace t6420 {

// How the window reports the steps of a transfer while it runs: the bar steps before each block,
// the probe's items become the dialog's, and a failed step shows the bus's own message first
// (HART's), or that a probing bus found no device.
class LogoTransfer::Events : public ISendEvents {
  public:
    Events(TransferMembers& members, ITransferView& view, const bus::BusFacts& facts)
        : members_(members), view_(view), facts_(facts) {}

    void BeforeBlock(std::size_t /*block*/) override { view_.StepProgress(); }
    void Identified(const bus::Identity& identity) override {
        if (identity.deviceType) {
            members_.m_deviceType = *identity.deviceType;
        }
        if (identity.target) {
            members_.m_target = *identity.target;
        }
    }
    void StepFailed(SendStage stage, const bus::Outcome& outcome) override {
        members_.m_status = static_cast<std::uint8_t>(outcome.code);
        if (outcome.busMessage) {
            view_.ShowMessage(*outcome.busMessage, kAppName, MessageIcon::Error);
        }
        if (stage == SendStage::Identify && facts_.identityIsProbe) {
            view_.ShowMessage(kMsgDeviceConnection, kCaptionError, MessageIcon::Error);
        }
    }

  private:
    TransferMembers& members_;
    ITransferView& view_;
    const bus::BusFacts& facts_;
};

void LogoTransfer::DownloadCommand() {
    view_.UpdateData(true);
    if (members_.m_portOpen == 0) {
        view_.ShowMessage(kMsgPortNotOpen, kCaptionError, MessageIcon::Error);
        return;
    }
    view_.BeginWaitCursor();
    view_.SetProgressRange(0, kProgressEnd);
    view_.SetProgressStep(1);
    view_.SetProgressPos(0);
    if (DownloadProcedure() == 1) {
        members_.m_displayEnable = 1;
        members_.m_announceDisplay = 0;  // the final message below speaks for the switch
        view_.UpdateData(false);
        const int switched = DisplaySwitch();
        members_.m_announceDisplay = 1;
        // A switch that failed has said so; the logo is in the device but not on show, and the
        // final message must not claim otherwise.
        view_.ShowMessage(switched == 1 ? kMsgDownloadDisplayOn : kMsgDownloadDisplayNotOn,
                          kCaptionResult, MessageIcon::Information);
    } else {
        view_.ShowMessage(kMsgDownloadFailure, kCaptionError, MessageIcon::Error);
    }
    view_.SetProgressPos(0);
    view_.EndWaitCursor();
    view_.UpdateData(false);
}

int LogoTransfer::DownloadProcedure() {
    view_.StepProgress();
    if (LoadLogoFile(view_.LogoPath(), members_, view_) != 1) {
        return 0;
    }
    bus::LogoBus& bus = Bus();
    Events events(members_, view_, bus.Facts());
    return SendImage(bus, members_.m_deviceAddress, members_.m_image, members_.m_ioBuffer, events)
                   .Ok()
               ? 1
               : 0;
}

int LogoTransfer::DisplaySwitch() {
    view_.UpdateData(true);
    view_.UpdateData(false);
    if (members_.m_portOpen == 0) {
        view_.ShowMessage(kMsgPortNotOpen, kCaptionError, MessageIcon::Error);
        return 0;
    }
    bus::LogoBus& bus = Bus();
    Events events(members_, view_, bus.Facts());
    // The word the device takes: 00, then the list's index.
    members_.m_ioBuffer[0] = 0x00;
    members_.m_ioBuffer[1] = DisplayEnableByte();
    const SendResult result =
        t6420::SwitchDisplay(bus, members_.m_deviceAddress, DisplayEnableByte(), events);
    if (result.failedAt == SendStage::Identify && bus.Facts().identityIsProbe) {
        return 0;  // no device to switch: the list keeps the new choice
    }
    if (result.Ok()) {
        if (members_.m_announceDisplay != 0) {
            view_.ShowMessage(
                members_.m_displayEnable == 1 ? kMsgOpenDisplayOk : kMsgCloseDisplayOk,
                kCaptionResult, MessageIcon::Information);
        } else {
            members_.m_announceDisplay = 1;
        }
        view_.UpdateData(false);
        return 1;
    }
    // The device kept its state: the list goes back to the entry that is still in force.
    if (members_.m_displayEnable == 1) {
        members_.m_displayEnable = 0;
        view_.ShowMessage(kMsgOpenDisplayFailure, kCaptionError, MessageIcon::Error);
    } else {
        members_.m_displayEnable = 1;
        view_.ShowMessage(kMsgCloseDisplayFailure, kCaptionError, MessageIcon::Error);
    }
    view_.UpdateData(false);
    return 0;
}

}  // namespace t6420
