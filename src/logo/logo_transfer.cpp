#include "logo/logo_transfer.h"

#include <algorithm>

#include "logo/logo_file.h"

namespace t6420 {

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
    const BusProtocol bus = ToBusProtocol(members_.m_protocol);
    int running = 1;  // HART: the result of the last operation
    switch (bus) {
        case BusProtocol::Modbus:
        case BusProtocol::ProfibusPa: {
            const int probed = bus == BusProtocol::Modbus ? ModbusProbe() : ProfibusProbe();
            if (probed != 1) {
                view_.ShowMessage(kMsgDeviceConnection, kCaptionError, MessageIcon::Error);
                return 0;
            }
            break;
        }
        case BusProtocol::Hart:
            // A failure has shown its HART message; the bar still runs through its steps.
            running = link_.HartReadIdentity();
            break;
    }
    for (std::size_t n = 0; n < kBlockCount; ++n) {
        view_.StepProgress();
        switch (bus) {
            case BusProtocol::Modbus:
                BuildLogoBlock(n);
                if (link_.MbWrite(members_.m_deviceAddress, kMbWriteMultipleRegisters,
                                  members_.m_target.logoData, members_.m_ioBuffer.data(),
                                  kLogoBlockBytes, members_.m_reply.data(),
                                  &members_.m_status) != 0) {
                    return 0;
                }
                break;
            case BusProtocol::ProfibusPa:
                BuildLogoBlock(n);
                if (link_.PbWrite(members_.m_deviceAddress, kPbLogoDataSlot,
                                  static_cast<std::uint8_t>(members_.m_target.logoData),
                                  members_.m_ioBuffer.data(), kLogoBlockBytes,
                                  members_.m_reply.data(), &members_.m_status) != 0) {
                    return 0;
                }
                break;
            case BusProtocol::Hart:
                if (running == 1) {
                    const std::size_t offset = n * kBlockImageBytes;
                    running = link_.HartWriteLogoBlock(static_cast<std::uint16_t>(offset),
                                                       members_.m_image.data() + offset);
                    if (running == 0) {
                        return 0;
                    }
                }
                break;
        }
    }
    return bus == BusProtocol::Hart ? running : 1;
}

int LogoTransfer::DisplaySwitch() {
    view_.UpdateData(true);
    view_.UpdateData(false);
    if (members_.m_portOpen == 0) {
        view_.ShowMessage(kMsgPortNotOpen, kCaptionError, MessageIcon::Error);
        return 0;
    }
    bool taken = false;
    switch (ToBusProtocol(members_.m_protocol)) {
        case BusProtocol::Modbus:
            if (ModbusProbe() != 1) {
                view_.ShowMessage(kMsgDeviceConnection, kCaptionError, MessageIcon::Error);
                return 0;
            }
            BuildDisplaySwitchWord();
            taken = link_.MbWrite(members_.m_deviceAddress, kMbWriteMultipleRegisters,
                                  members_.m_target.displayEnable, members_.m_ioBuffer.data(),
                                  kDisplaySwitchWordBytes, members_.m_reply.data(),
                                  &members_.m_status) == 0;
            break;
        case BusProtocol::ProfibusPa:
            if (ProfibusProbe() != 1) {
                view_.ShowMessage(kMsgDeviceConnection, kCaptionError, MessageIcon::Error);
                return 0;
            }
            BuildDisplaySwitchWord();
            taken = link_.PbWrite(members_.m_deviceAddress, kPbDisplayEnableSlot,
                                  static_cast<std::uint8_t>(members_.m_target.displayEnable),
                                  members_.m_ioBuffer.data(), kDisplaySwitchWordBytes,
                                  members_.m_reply.data(), &members_.m_status) == 0;
            break;
        case BusProtocol::Hart:
            taken =
                link_.HartReadIdentity() == 1 && link_.HartWriteDisplay(DisplayEnableByte()) == 1;
            break;
    }
    if (taken) {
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

int LogoTransfer::ModbusProbe() {
    if (link_.MbRead(members_.m_deviceAddress, kMbReadInputRegisters, kMbDeviceTypeStart,
                     kMbDeviceTypeQuantity, members_.m_reply.data(), &members_.m_status) != 0) {
        return 0;
    }
    // Register 0x8001 holds the device type, high byte first.
    members_.m_deviceType =
        static_cast<std::uint16_t>(members_.m_reply[2] << 8 | members_.m_reply[3]);
    members_.m_target = members_.m_deviceType == kDeviceTypeWithLowRegisters ? kModbusTarget970
                                                                             : kModbusTargetOther;
    return 1;
}

int LogoTransfer::ProfibusProbe() {
    if (link_.PbRead(members_.m_deviceAddress, kPbDeviceTypeSlot, kPbDeviceTypeIndex,
                     kPbDeviceTypeLength, members_.m_reply.data(), &members_.m_status) != 0) {
        return 0;
    }
    members_.m_deviceType =
        static_cast<std::uint16_t>(members_.m_reply[0] << 8 | members_.m_reply[1]);
    members_.m_target = kProfibusTarget;  // the same items for every device type
    return 1;
}

void LogoTransfer::BuildLogoBlock(std::size_t block) {
    const std::size_t offset = block * kBlockImageBytes;
    members_.m_ioBuffer[0] = static_cast<std::uint8_t>(offset >> 8);
    members_.m_ioBuffer[1] = static_cast<std::uint8_t>(offset & 0xFF);
    std::copy_n(members_.m_image.begin() + static_cast<std::ptrdiff_t>(offset), kBlockImageBytes,
                members_.m_ioBuffer.begin() + 2);
}

void LogoTransfer::BuildDisplaySwitchWord() {
    members_.m_ioBuffer[0] = 0x00;
    members_.m_ioBuffer[1] = DisplayEnableByte();
}

}  // namespace t6420
