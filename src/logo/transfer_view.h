#pragma once
// What the download and the display switch need of the main window, and of the buses. The
// dialog implements ITransferView; DeviceLink calls the real driver libraries and HART master;
// tests fake both.

#include <cstdint>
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

class IDeviceLink {
  public:
    virtual ~IDeviceLink() = default;
    virtual std::uint8_t MbRead(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                                std::uint16_t quantity, std::uint8_t* reply,
                                std::uint8_t* status) = 0;
    virtual std::uint8_t MbWrite(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                                 const std::uint8_t* data, std::uint16_t count, std::uint8_t* reply,
                                 std::uint8_t* status) = 0;
    virtual std::uint8_t PbRead(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                                std::uint16_t length, std::uint8_t* reply,
                                std::uint8_t* status) = 0;
    virtual std::uint8_t PbWrite(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                                 const std::uint8_t* data, std::uint16_t length,
                                 std::uint8_t* reply, std::uint8_t* status) = 0;
    virtual int HartReadIdentity() = 0;
    virtual int HartWriteLogoBlock(std::uint16_t offset, const std::uint8_t* bytes) = 0;
    virtual int HartWriteDisplay(std::uint8_t enable) = 0;
};

// The real buses: the driver libraries and the HART master.
class DeviceLink : public IDeviceLink {
  public:
    std::uint8_t MbRead(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                        std::uint16_t quantity, std::uint8_t* reply, std::uint8_t* status) override;
    std::uint8_t MbWrite(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                         const std::uint8_t* data, std::uint16_t count, std::uint8_t* reply,
                         std::uint8_t* status) override;
    std::uint8_t PbRead(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                        std::uint16_t length, std::uint8_t* reply, std::uint8_t* status) override;
    std::uint8_t PbWrite(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                         const std::uint8_t* data, std::uint16_t length, std::uint8_t* reply,
                         std::uint8_t* status) override;
    int HartReadIdentity() override;
    int HartWriteLogoBlock(std::uint16_t offset, const std::uint8_t* bytes) override;
    int HartWriteDisplay(std::uint8_t enable) override;
};

}  // namespace t6420
