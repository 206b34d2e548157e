// The real buses behind IDeviceLink. Kept apart so that code using only fakes does not pull in
// the driver libraries and the HART master.

#include "drivers/mb_api.h"
#include "drivers/profibus_driver.h"
#include "hart/hart_logo.h"
#include "logo/transfer_view.h"

namespace t6420 {

// Hands the Modbus read to the driver's Mb_Read and returns its code unchanged; the reply and
// status pointers go through as given, and nothing is checked or converted here.
std::uint8_t DeviceLink::MbRead(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                                std::uint16_t quantity, std::uint8_t* reply, std::uint8_t* status) {
    return Mb_Read(address, function, start, quantity, reply, status);
}

std::uint8_t DeviceLink::MbWrite(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                                 const std::uint8_t* data, std::uint16_t count, std::uint8_t* reply,
                                 std::uint8_t* status) {
    return Mb_Write(address, function, start, data, count, reply, status);
}

// PbRead and PbWrite go to the Profibus driver's PB_C3Read and PB_C3Write, which address the data
// by slot and index rather than by register.
std::uint8_t DeviceLink::PbRead(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                                std::uint16_t length, std::uint8_t* reply, std::uint8_t* status) {
    return PB_C3Read(address, slot, index, length, reply, status);
}

std::uint8_t DeviceLink::PbWrite(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                                 const std::uint8_t* data, std::uint16_t length,
                                 std::uint8_t* reply, std::uint8_t* status) {
    return PB_C3Write(address, slot, index, data, length, reply, status);
}

// The leading :: picks the global HART function; inside this member an unqualified name would find
// the member itself and call it again without end.
int DeviceLink::HartReadIdentity() {
    return ::HartReadIdentity();
}

// `bytes` goes through as a bare pointer, so how many bytes are read from it is up to
// ::HartWriteLogoBlock.
int DeviceLink::HartWriteLogoBlock(std::uint16_t offset, const std::uint8_t* bytes) {
    return ::HartWriteLogoBlock(offset, bytes);
}

int DeviceLink::HartWriteDisplay(std::uint8_t enable) {
    return ::HartWriteDisplay(enable);
}

}  // namespace t6420
