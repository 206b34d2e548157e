#pragma once
// One open PROFIBUS line with its master and client: the driver operations minus the port.
// Checks the arguments, bounds each read and write by the open's time-out (every poll and
// repeat included), and turns outcomes into the result codes of codes.h.
//
// `status` receives the result code. After a negative response `reply` holds Error_Decode,
// Error_Code_1 and Error_Code_2 in its first three bytes.

#include <chrono>
#include <cstdint>

#include "drivers/profibus/codes.h"
#include "drivers/profibus/fdl_master.h"
#include "drivers/profibus/msac2_client.h"
#include "drivers/profibus/phy.h"

namespace t6420::profibus {

class Session {
  public:
    Session(IPhy& phy, int baud, std::chrono::milliseconds timeout);

    std::uint8_t Read(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                      std::uint16_t length, std::uint8_t* reply, std::uint8_t* status);
    std::uint8_t Write(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                       const std::uint8_t* data, std::uint16_t length, std::uint8_t* reply,
                       std::uint8_t* status);
    // Aborts the open connections.
    void Close();

    const FdlMaster& Link() const { return m_link; }
    FdlMaster& Link() { return m_link; }
    const Msac2Client& Client() const { return m_client; }

  private:
    std::uint8_t Finish(const C2Outcome& outcome, std::uint8_t* reply, std::uint8_t* status);

    IPhy& m_phy;
    FdlMaster m_link;
    Msac2Client m_client;
    std::chrono::milliseconds m_timeout;
};

// Valid arguments: a slave address 1..126 (0 is this master, 127 broadcast), slot and index
// 0..254, a length of 1..240 bytes.
bool ValidAddress(std::uint8_t address);
bool ValidRecord(std::uint8_t slot, std::uint8_t index, std::uint16_t length);

}  // namespace t6420::profibus
