#pragma once
// The download of the logo into the instrument and the switch of its logo display, written once
// for the three buses. The driver calls and the HART operations do their own retries; nothing is
// retried here.

#include <cstdint>

#include "logo/transfer_members.h"
#include "logo/transfer_view.h"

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

// The device items per bus and device type.
inline constexpr std::uint16_t kDeviceTypeWithLowRegisters = 970;
inline constexpr LogoTarget kModbusTarget970{0x0141, 0x0416};
inline constexpr LogoTarget kModbusTargetOther{0x105B, 0x401B};
inline constexpr LogoTarget kProfibusTarget{213, 70};

// The bus calls' fixed arguments.
inline constexpr std::uint8_t kMbReadInputRegisters = 4;
inline constexpr std::uint8_t kMbWriteMultipleRegisters = 16;
inline constexpr std::uint16_t kMbDeviceTypeStart = 0x8000;
inline constexpr std::uint16_t kMbDeviceTypeQuantity = 8;
inline constexpr std::uint8_t kPbDeviceTypeSlot = 0;
inline constexpr std::uint8_t kPbDeviceTypeIndex = 91;
inline constexpr std::uint16_t kPbDeviceTypeLength = 2;
inline constexpr std::uint8_t kPbDisplayEnableSlot = 1;
inline constexpr std::uint8_t kPbLogoDataSlot = 3;
inline constexpr std::uint16_t kDisplaySwitchWordBytes = 2;

// The progress bar: one step for the file, one before each block.
inline constexpr int kProgressEnd = 1 + static_cast<int>(kBlockCount);  // 13

class LogoTransfer {
  public:
    LogoTransfer(TransferMembers& members, ITransferView& view, IDeviceLink& link)
        : members_(members), view_(view), link_(link) {}

    // The "Download" button: the file, the blocks, then the display switched on.
    void DownloadCommand();
    // Returns 1 when all twelve blocks have been taken; anything else is a failure.
    int DownloadProcedure();
    // The display-enable list's handler, also run after a download. Returns 1 when the device
    // has taken the switch, 0 otherwise; the list's handler does not need the result.
    int DisplaySwitch();
    // Read the device type and choose m_target: 1, or 0 with both left as they were.
    int ModbusProbe();
    int ProfibusProbe();

  private:
    void BuildLogoBlock(std::size_t block);
    void BuildDisplaySwitchWord();
    std::uint8_t DisplayEnableByte() const {
        return static_cast<std::uint8_t>(members_.m_displayEnable & 0xFF);
    }

    TransferMembers& members_;
    ITransferView& view_;
    IDeviceLink& link_;
};

}  // namespace t6420
