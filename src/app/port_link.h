#pragma once
// Opening and closing the link on each bus, as "Open COM" and "Close COM" need it. The real one
// calls the driver libraries and the HART master; tests fake it.

#include <string>

namespace t6420 {

class IPortLink {
  public:
    virtual ~IPortLink() = default;
    virtual int OpenComPort(int port, int baud, int parity, int dataBits, int stopBits,
                            int reserved, int timeoutMs) = 0;
    virtual void CloseComPort() = 0;
    virtual int PB_OpenComPort(int port, int baud, int parity, int dataBits, int stopBits,
                               int reserved, int timeoutMs) = 0;
    virtual void PB_CloseComPort() = 0;
    virtual int HartOpenPort(std::string portName) = 0;
    virtual void HartClosePort() = 0;
};

class PortLink : public IPortLink {
  public:
    int OpenComPort(int port, int baud, int parity, int dataBits, int stopBits, int reserved,
                    int timeoutMs) override;
    void CloseComPort() override;
    int PB_OpenComPort(int port, int baud, int parity, int dataBits, int stopBits, int reserved,
                       int timeoutMs) override;
    void PB_CloseComPort() override;
    int HartOpenPort(std::string portName) override;
    void HartClosePort() override;
};

}  // namespace t6420
