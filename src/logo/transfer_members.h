#pragma once
// The main dialog's members that the download and the display switch act on. The dialog
// derives from this, so the members are the dialog's own; the transfer code sees only these.

#include <array>
#include <cstdint>

#include "bus/types.h"

namespace t6420 {

struct TransferMembers {
    int m_portOpen = 0;
    std::array<std::uint8_t, kImageBytes> m_ioBuffer{};  // raw rows, then the outgoing block
    DisplayImage m_image{};
    std::uint8_t m_status = 0;
    std::array<std::uint8_t, 256> m_reply{};  // driver replies; the system reads at most 4 bytes
    std::uint8_t m_deviceAddress = 1;
    int m_displayEnable = 1;  // list index: 0 "OFF", 1 "ON"
    int m_protocol = 0;       // a BusProtocol index
    std::uint16_t m_deviceType = 0;
    LogoTarget m_target{};
    int m_announceDisplay = 1;
};

}  // namespace t6420
