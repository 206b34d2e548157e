#pragma once
// One PROFIBUS PA master (DP-V1 class 2) on one line: what the driver library's operations do,
// as an object, so that a program can run as many lines as it has ports. The library's free
// functions are a thin layer over one of these; the bus layer owns its own.

#include <cstdint>
#include <memory>
#include <vector>

#include "drivers/profibus_scan.h"

namespace t6420::profibus {

class IProfibusMaster {
  public:
    virtual ~IProfibusMaster() = default;
    // The driver library's open: nonzero when open. The line runs at PB_LineRate(baud).
    virtual int Open(int port, int baud, int parity, int dataBits, int stopBits, int reserved,
                     int timeoutMs) = 0;
    virtual void Close() = 0;
    virtual std::uint8_t Read(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                              std::uint16_t length, std::uint8_t* reply, std::uint8_t* status) = 0;
    virtual std::uint8_t Write(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                               const std::uint8_t* data, std::uint16_t length, std::uint8_t* reply,
                               std::uint8_t* status) = 0;
    // The stations from `first` to `last` that answer an FDL status request on the open line;
    // empty while closed.
    virtual std::vector<PbStation> ScanStations(int first, int last) = 0;
};

struct OpenLine;

class ProfibusMaster : public IProfibusMaster {
  public:
    ProfibusMaster();
    ~ProfibusMaster() override;
    ProfibusMaster(const ProfibusMaster&) = delete;
    ProfibusMaster& operator=(const ProfibusMaster&) = delete;

    // A second open replaces the first.
    int Open(int port, int baud, int parity, int dataBits, int stopBits, int reserved,
             int timeoutMs) override;
    void Close() override;
    std::uint8_t Read(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                      std::uint16_t length, std::uint8_t* reply, std::uint8_t* status) override;
    std::uint8_t Write(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                       const std::uint8_t* data, std::uint16_t length, std::uint8_t* reply,
                       std::uint8_t* status) override;
    std::vector<PbStation> ScanStations(int first, int last) override;
    bool IsOpen() const { return m_open != nullptr; }

  private:
    std::unique_ptr<OpenLine> m_open;
};

}  // namespace t6420::profibus
