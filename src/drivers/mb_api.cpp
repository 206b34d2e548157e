// The MODBUS driver library's operations: a thin layer over one master, which keeps its one open
// port to itself as the library does. Reads and writes go to the port opened last.

#include "drivers/mb_api.h"

#include "drivers/modbus_master.h"

namespace {

t6420::modbus::ModbusMaster& LibraryMaster() {
    static t6420::modbus::ModbusMaster master;
    return master;
}

}  // namespace

namespace t6420::modbus {
IModbusMaster& DriverLibraryMaster() {
    return LibraryMaster();
}
}  // namespace t6420::modbus

int OpenComPort(int port, int baud, int parity, int dataBits, int stopBits, int reserved,
                int timeoutMs) {
    return LibraryMaster().Open(port, baud, parity, dataBits, stopBits, reserved, timeoutMs);
}

int CloseComPort() {
    LibraryMaster().Close();
    return 1;
}

std::uint8_t Mb_Read(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                     std::uint16_t quantity, std::uint8_t* reply, std::uint8_t* status) {
    return LibraryMaster().Read(address, function, start, quantity, reply, status);
}

std::uint8_t Mb_Write(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                      const std::uint8_t* data, std::uint16_t count, std::uint8_t* reply,
                      std::uint8_t* status) {
    return LibraryMaster().Write(address, function, start, data, count, reply, status);
}
