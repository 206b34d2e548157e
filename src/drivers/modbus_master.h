#pragma once
// One MODBUS RTU master on one line: what the driver library's four operations do, as an object,
// so that a program can run as many lines as it has ports. The library's free functions are a
// thin layer over one of these; the bus layer owns its own.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "ports/network_address.h"

namespace t6420::modbus {

// The four operations with the driver library's arguments and codes (MbCode in mb_api.h).
class IModbusMaster {
  public:
    virtual ~IModbusMaster() = default;
    // port: the number of COM<port>; parity 2 = even, stopBits 0 = one; nonzero when open.
    virtual int Open(int port, int baud, int parity, int dataBits, int stopBits, int reserved,
                     int timeoutMs) = 0;
    virtual void Close() = 0;
    virtual std::uint8_t Read(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                              std::uint16_t quantity, std::uint8_t* reply,
                              std::uint8_t* status) = 0;
    virtual std::uint8_t Write(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                               const std::uint8_t* data, std::uint16_t count, std::uint8_t* reply,
                               std::uint8_t* status) = 0;
    // The wait for a reply from now on; a scan asks for a short one. No effect while closed.
    virtual void SetResponseTimeout(std::chrono::milliseconds timeout) = 0;
    // Opens the instruments behind a network address instead of a COM port; `baud` is the rate
    // of the serial line behind a device server, which times the frames. Nonzero when open;
    // else `why` says why.
    virtual int OpenNetwork(const ports::NetworkAddress& /*address*/, int /*baud*/,
                            int /*timeoutMs*/, std::string* why) {
        *why = "this MODBUS master reaches no network";
        return 0;
    }
    // Why the last read or write failed with kMbIoError ("the server closed the connection");
    // empty when the link has nothing to add.
    virtual std::string LastFailure() const { return {}; }
};

class Link;

class ModbusMaster : public IModbusMaster {
  public:
    ModbusMaster();
    ~ModbusMaster() override;
    ModbusMaster(const ModbusMaster&) = delete;
    ModbusMaster& operator=(const ModbusMaster&) = delete;

    // A second open replaces the first.
    int Open(int port, int baud, int parity, int dataBits, int stopBits, int reserved,
             int timeoutMs) override;
    void Close() override;
    std::uint8_t Read(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                      std::uint16_t quantity, std::uint8_t* reply, std::uint8_t* status) override;
    std::uint8_t Write(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                       const std::uint8_t* data, std::uint16_t count, std::uint8_t* reply,
                       std::uint8_t* status) override;
    void SetResponseTimeout(std::chrono::milliseconds timeout) override;
    int OpenNetwork(const ports::NetworkAddress& address, int baud, int timeoutMs,
                    std::string* why) override;
    std::string LastFailure() const override;

  private:
    std::unique_ptr<Link> m_link;
};

}  // namespace t6420::modbus
