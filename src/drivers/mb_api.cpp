// The MODBUS driver library on libmodbus (RTU master). One context at a time, like the library
// it stands in for: reads and writes go to the port opened last.

#include "drivers/mb_api.h"

#include <modbus/modbus.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "ports/ports.h"

namespace {

modbus_t* g_ctx = nullptr;

constexpr std::uint8_t kReadInputRegisters = 4;
constexpr std::uint8_t kWriteMultipleRegisters = 16;
constexpr std::uint8_t kBroadcast = 0;
// The protocol's own limits for one request.
constexpr std::uint16_t kMaxReadRegisters = 125;
constexpr std::uint16_t kMaxWriteRegisters = 123;

// Rates libmodbus maps to a termios speed; for any other it would silently fall back to 9600.
bool IsSupportedBaud(int baud) {
    static constexpr int kRates[] = {110,   300,   600,   1200,   2400,   4800,  9600,
                                     19200, 38400, 57600, 115200, 230400, 460800};
    for (int r : kRates) {
        if (r == baud) {
            return true;
        }
    }
    return false;
}

// Windows serial codes: parity 0 none, 1 odd, 2 even (mark and space are not offered by
// libmodbus); stop bits 0 one, 2 two (one and a half is not offered).
char ParityChar(int parity) {
    switch (parity) {
        case 0:
            return 'N';
        case 1:
            return 'O';
        case 2:
            return 'E';
        default:
            return 0;
    }
}

std::uint8_t CodeFromErrno(int err) {
    if (err > MODBUS_ENOBASE && err <= MODBUS_ENOBASE + 11) {
        return static_cast<std::uint8_t>(err - MODBUS_ENOBASE);  // the device's exception code
    }
    switch (err) {
        case ETIMEDOUT:
            return kMbTimeout;
        case EMBBADCRC:
            return kMbCrcError;
        case EMBBADDATA:
        case EMBBADEXC:
        case EMBMDATA:
        case EMBBADSLAVE:
            return kMbBadReply;
        default:
            return kMbIoError;
    }
}

std::uint8_t Report(std::uint8_t code, std::uint8_t* status) {
    if (status != nullptr) {
        *status = code;
    }
    return code;
}

void CloseContext() {
    if (g_ctx == nullptr) {
        return;
    }
    const int fd = modbus_get_socket(g_ctx);
    if (fd >= 0) {
        t6420::ports::UnlockExclusive(fd);
    }
    modbus_close(g_ctx);
    modbus_free(g_ctx);
    g_ctx = nullptr;
}

}  // namespace

int OpenComPort(int port, int baud, int parity, int dataBits, int stopBits, int /*reserved*/,
                int timeoutMs) {
    // A second open replaces the first.
    CloseContext();

    const char parityChar = ParityChar(parity);
    const int stop = stopBits == 0 ? 1 : stopBits == 2 ? 2 : 0;
    if (!IsSupportedBaud(baud) || parityChar == 0 || stop == 0 || dataBits < 5 || dataBits > 8 ||
        timeoutMs <= 0) {
        return 0;
    }
    const auto device = t6420::ports::DeviceForPort(port);
    if (!device) {
        return 0;
    }
    // Refuse a port somebody else holds before libmodbus touches its line settings.
    if (!t6420::ports::TrialOpen("\\\\.\\COM" + std::to_string(port))) {
        return 0;
    }
    modbus_t* ctx = modbus_new_rtu(device->c_str(), baud, parityChar, dataBits, stop);
    if (ctx == nullptr) {
        return 0;
    }
    if (modbus_connect(ctx) != 0) {
        modbus_free(ctx);
        return 0;
    }
    // libmodbus opens with O_EXCL, which does nothing on a tty: take the hold ourselves.
    if (!t6420::ports::LockExclusive(modbus_get_socket(ctx))) {
        modbus_close(ctx);
        modbus_free(ctx);
        return 0;
    }
    modbus_set_response_timeout(ctx, static_cast<std::uint32_t>(timeoutMs / 1000),
                                static_cast<std::uint32_t>((timeoutMs % 1000) * 1000));
    g_ctx = ctx;
    return 1;
}

int CloseComPort() {
    CloseContext();
    return 1;
}

std::uint8_t Mb_Read(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                     std::uint16_t quantity, std::uint8_t* reply, std::uint8_t* status) {
    if (g_ctx == nullptr) {
        return Report(kMbNotOpen, status);
    }
    // Nobody answers a broadcast, so a read to it cannot succeed.
    if (function != kReadInputRegisters || address == kBroadcast || quantity == 0 ||
        quantity > kMaxReadRegisters || reply == nullptr) {
        return Report(kMbBadArgument, status);
    }
    std::array<std::uint16_t, kMaxReadRegisters> regs{};
    // Addresses above 247 are reserved; libmodbus refuses them and would keep the last slave.
    if (modbus_set_slave(g_ctx, address) != 0) {
        return Report(kMbBadArgument, status);
    }
    modbus_flush(g_ctx);  // a late reply to an earlier request must not pass for this one
    if (modbus_read_input_registers(g_ctx, start, quantity, regs.data()) != quantity) {
        return Report(CodeFromErrno(errno), status);
    }
    for (std::uint16_t i = 0; i < quantity; ++i) {
        reply[2 * i] = static_cast<std::uint8_t>(regs[i] >> 8);
        reply[2 * i + 1] = static_cast<std::uint8_t>(regs[i] & 0xFF);
    }
    return Report(kMbOk, status);
}

std::uint8_t Mb_Write(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                      const std::uint8_t* data, std::uint16_t count, std::uint8_t* /*reply*/,
                      std::uint8_t* status) {
    if (g_ctx == nullptr) {
        return Report(kMbNotOpen, status);
    }
    // Registers take two bytes each: an odd count is refused rather than padded.
    if (function != kWriteMultipleRegisters || data == nullptr || count == 0 || count % 2 != 0 ||
        count / 2 > kMaxWriteRegisters) {
        return Report(kMbBadArgument, status);
    }
    const auto quantity = static_cast<std::uint16_t>(count / 2);
    std::array<std::uint16_t, kMaxWriteRegisters> regs{};
    for (std::uint16_t i = 0; i < quantity; ++i) {
        regs[i] = static_cast<std::uint16_t>((data[2 * i] << 8) | data[2 * i + 1]);
    }
    modbus_flush(g_ctx);
    if (address == kBroadcast) {
        // No device answers a broadcast; libmodbus would wait out the whole time-out and report
        // a failure although the frame went out. Send it raw and count it as done.
        std::vector<std::uint8_t> raw = {kBroadcast,
                                         kWriteMultipleRegisters,
                                         static_cast<std::uint8_t>(start >> 8),
                                         static_cast<std::uint8_t>(start & 0xFF),
                                         static_cast<std::uint8_t>(quantity >> 8),
                                         static_cast<std::uint8_t>(quantity & 0xFF),
                                         static_cast<std::uint8_t>(count)};
        raw.insert(raw.end(), data, data + count);
        const bool sent =
            modbus_send_raw_request(g_ctx, raw.data(), static_cast<int>(raw.size())) > 0;
        return Report(sent ? kMbOk : kMbIoError, status);
    }
    if (modbus_set_slave(g_ctx, address) != 0) {
        return Report(kMbBadArgument, status);
    }
    if (modbus_write_registers(g_ctx, start, quantity, regs.data()) != quantity) {
        return Report(CodeFromErrno(errno), status);
    }
    return Report(kMbOk, status);
}
