#pragma once
// The window's download of the logo and its display switch: the dialog's members, its progress
// bar and its message boxes around the transfer of logo_send.h, on the bus the protocol list
// names. The buses do their own retries; nothing is retried here.

#include <cstdint>

#include "bus/bus_set.h"
#include "logo/transfer_members.h"
#include "logo/transfer_texts.h"
#include "logo/transfer_view.h"

namespace t6420 {

// The progress bar: one step for the file, one before each block.
inline constexpr int kProgressEnd = 1 + static_cast<int>(kBlockCount);  // 13

class LogoTransfer {
  public:
    LogoTransfer(TransferMembers& members, ITransferView& view, bus::BusSet& buses)
        : members_(members), view_(view), buses_(buses) {}

    // The "Download" button: the file, the blocks, then the display switched on.
    void DownloadCommand();
    // Returns 1 when all twelve blocks have been taken; anything else is a failure.
    int DownloadProcedure();
    // The display-enable list's handler, also run after a download. Returns 1 when the device
    // has taken the switch, 0 otherwise; the list's handler does not need the result.
    int DisplaySwitch();

  private:
    class Events;
    bus::LogoBus& Bus() { return buses_.For(members_.m_protocol); }
    std::uint8_t DisplayEnableByte() const {
        return static_cast<std::uint8_t>(members_.m_displayEnable & 0xFF);
    }

    TransferMembers& members_;
    ITransferView& view_;
    bus::BusSet& buses_;
};

}  // namespace t6420
