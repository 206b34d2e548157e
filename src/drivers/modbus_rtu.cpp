/*
 * Builds the two MODBUS RTU requests the driver sends (read input registers and write multiple
 * registers) with their CRC, tells from the bytes received so far how long the reply will be, and
 * judges a complete reply against its request as a result code and a reason. The expected order
 * is: build an Adu, send it, feed the received bytes to ScanReply until it says Complete, then
 * pass exactly `length` bytes to CheckReply. The summaries give the trace one line per frame.
 * Every function works only on its arguments and keeps no state.
 */
#include "drivers/modbus_rtu.h"

#include <cstdarg>
#include <cstdio>

#include "drivers/mb_api.h"

namespace t6420::modbus {

namespace {

// Address, function, start, quantity and byte count before the data of a write request.
constexpr std::size_t kWriteHeaderSize = 7;
constexpr std::size_t kCrcSize = 2;
// Address, function with the exception bit set, exception code, and the two CRC bytes.
constexpr std::size_t kExceptionReplySize = 5;
// Address, function, echoed start, echoed quantity, and the CRC.
constexpr std::size_t kWriteReplySize = 8;
// Address, function and byte count before the registers of a read reply.
constexpr std::size_t kReadReplyHeader = 3;
// CheckReply passes on codes 1..11 as the result, including 9, which ExceptionName calls
// "unknown".
constexpr std::uint8_t kLastExceptionCode = 11;

// Big-endian, as MODBUS data travels: {0x12, 0x34} gives 0x1234.
std::uint16_t Word(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

// High byte first, and advances `size`. Callers keep the frame within 256 bytes: the largest write
// request is 7 + 246 + 2 = 255.
void PutWord(Adu& adu, std::uint16_t value) {
    adu.bytes[adu.size++] = static_cast<std::uint8_t>(value >> 8);
    adu.bytes[adu.size++] = static_cast<std::uint8_t>(value & 0xFF);
}

// The CRC covers every byte so far and goes low byte first, the reverse of the data words.
void AppendCrc(Adu& adu) {
    const std::uint16_t crc = Crc16(adu.data(), adu.size);
    adu.bytes[adu.size++] = static_cast<std::uint8_t>(crc & 0xFF);
    adu.bytes[adu.size++] = static_cast<std::uint8_t>(crc >> 8);
}

// Only the two functions this driver sends have names; FunctionText prints any other in hex.
const char* FunctionName(std::uint8_t function) {
    switch (function) {
        case kReadInputRegisters:
            return "read input registers";
        case kWriteMultipleRegisters:
            return "write multiple registers";
        default:
            return nullptr;
    }
}

// Text longer than 159 characters is cut off by vsnprintf, which always terminates the buffer.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Address 0 is the broadcast address, so it is named rather than numbered.
std::string SlaveText(std::uint8_t slave) {
    return slave == kBroadcast ? std::string("broadcast") : Format("slave %u", unsigned{slave});
}

std::string FunctionText(std::uint8_t function) {
    const char* name = FunctionName(function);
    return name != nullptr ? std::string(name) : Format("function 0x%02X", unsigned{function});
}

// Returns `code` unchanged, so callers can return through it; the reason is stored only when `why`
// is given.
std::uint8_t Reject(std::uint8_t code, std::string* why, std::string text) {
    if (why != nullptr) {
        *why = std::move(text);
    }
    return code;
}

}  // namespace

// Reflected bit-by-bit form: each byte is XORed into the low end, then eight shifts, each folding
// in 0xA001 when a 1 bit drops out. Empty input leaves 0xFFFF.
std::uint16_t Crc16(const std::uint8_t* data, std::size_t size) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                                 : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

// A quantity of 0 or above 125 gives an empty frame, which the caller must test for. `start` is
// not checked. A valid request is always 8 bytes.
Adu ReadInputRegistersRequest(std::uint8_t slave, std::uint16_t start, std::uint16_t quantity) {
    Adu adu;
    if (quantity == 0 || quantity > kMaxReadRegisters) {
        return adu;
    }
    adu.bytes[adu.size++] = slave;
    adu.bytes[adu.size++] = kReadInputRegisters;
    PutWord(adu, start);
    PutWord(adu, quantity);
    AppendCrc(adu);
    return adu;
}

// Example: count 4 gives quantity 2 and a 13-byte frame. With at most 246 data bytes, the
// byte-count field always fits in one byte.
Adu WriteMultipleRegistersRequest(std::uint8_t slave, std::uint16_t start, const std::uint8_t* data,
                                  std::uint16_t count) {
    Adu adu;
    if (data == nullptr || count == 0 || count % 2 != 0 || count / 2 > kMaxWriteRegisters) {
        return adu;
    }
    adu.bytes[adu.size++] = slave;
    adu.bytes[adu.size++] = kWriteMultipleRegisters;
    PutWord(adu, start);
    PutWord(adu, static_cast<std::uint16_t>(count / 2));
    adu.bytes[adu.size++] = static_cast<std::uint8_t>(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        adu.bytes[adu.size++] = data[i];
    }
    AppendCrc(adu);
    return adu;
}

// With fewer than 2 bytes the function code is not yet known, so the result is Incomplete with
// length 0. The exception bit is tested first, because an exception reply has its own fixed
// length.
ReplyProgress ScanReply(const std::uint8_t* bytes, std::size_t size, std::uint8_t function) {
    if (size < 2) {
        return {};
    }
    std::size_t length = 0;
    const std::uint8_t answered = bytes[1];
    if (answered == (function | kExceptionBit)) {
        length = kExceptionReplySize;
    } else if (answered != function) {
        return {ReplyScan::Invalid, 0};
    } else if (function == kReadInputRegisters) {
        if (size < kReadReplyHeader) {
            return {};
        }
        // Example: a byte count of 10 gives 3 + 10 + 2 = 15 bytes.
        length = kReadReplyHeader + bytes[2] + kCrcSize;
    } else if (function == kWriteMultipleRegisters) {
        length = kWriteReplySize;
    } else {
        return {ReplyScan::Invalid, 0};
    }
    // A byte count above 251 would need more than 256 bytes (at most 3 + 255 + 2 = 260). The
    // length is still returned with Invalid.
    if (length > kMaxAdu) {
        return {ReplyScan::Invalid, length};
    }
    return {size >= length ? ReplyScan::Complete : ReplyScan::Incomplete, length};
}

std::uint8_t CheckReply(const Adu& request, const std::uint8_t* reply, std::size_t size,
                        std::string* why) {
    // The size must equal the scanned length exactly, so trailing bytes are rejected as well as
    // short frames.
    const ReplyProgress progress = ScanReply(reply, size, request.Function());
    if (progress.scan != ReplyScan::Complete || progress.length != size) {
        return Reject(kMbBadReply, why, "not a whole reply to " + FunctionText(request.Function()));
    }
    // The CRC is checked before the address, so a damaged slave byte is reported as a CRC error,
    // not as a wrong slave.
    const std::uint16_t computed = Crc16(reply, size - kCrcSize);
    const auto received =
        static_cast<std::uint16_t>(reply[size - 2] | (reply[size - 1] << 8));  // low byte first
    if (computed != received) {
        return Reject(kMbCrcError, why,
                      Format("CRC error: received %04X, computed %04X", unsigned{received},
                             unsigned{computed}));
    }
    if (reply[0] != request.Slave()) {
        return Reject(kMbBadReply, why,
                      "wrong slave: reply from " + SlaveText(reply[0]) + ", request to " +
                          SlaveText(request.Slave()));
    }
    if ((reply[1] & kExceptionBit) != 0) {
        // Exception codes become the result code itself. Out-of-range codes, and 0, become
        // kMbBadReply.
        const std::uint8_t code = reply[2];
        if (code == 0 || code > kLastExceptionCode) {
            return Reject(kMbBadReply, why, Format("unknown exception code %u", unsigned{code}));
        }
        return Reject(code, why, Format("exception %u (%s)", unsigned{code}, ExceptionName(code)));
    }
    if (request.Function() == kReadInputRegisters) {
        // Bytes 4..5 of the request hold the quantity; each register takes two bytes, so quantity
        // 3 expects a byte count of 6.
        const unsigned expected = 2U * Word(request.data() + 4);
        if (reply[2] != expected) {
            return Reject(kMbBadReply, why,
                          Format("byte count %u, expected %u", unsigned{reply[2]}, expected));
        }
    } else {
        // A write reply echoes the request's start (bytes 2..3) and quantity (bytes 4..5); both
        // must match.
        const std::uint16_t start = Word(reply + 2);
        const std::uint16_t quantity = Word(reply + 4);
        if (start != Word(request.data() + 2) || quantity != Word(request.data() + 4)) {
            return Reject(kMbBadReply, why,
                          Format("echo 0x%04X x %u, expected 0x%04X x %u", unsigned{start},
                                 unsigned{quantity}, unsigned{Word(request.data() + 2)},
                                 unsigned{Word(request.data() + 4)}));
        }
    }
    return kMbOk;
}

// Code 9 has no name and falls to "unknown", like anything outside 1..11.
const char* ExceptionName(std::uint8_t code) {
    switch (code) {
        case 1:
            return "illegal function";
        case 2:
            return "illegal data address";
        case 3:
            return "illegal data value";
        case 4:
            return "server device failure";
        case 5:
            return "acknowledge";
        case 6:
            return "server device busy";
        case 7:
            return "negative acknowledge";
        case 8:
            return "memory parity error";
        case 10:
            return "gateway path unavailable";
        case 11:
            return "gateway target device failed to respond";
        default:
            return "unknown";
    }
}

std::string SummarizeRequest(const std::uint8_t* frame, std::size_t size) {
    if (size < 2) {
        return "too short";
    }
    const std::string head = FunctionText(frame[1]) + ", " + SlaveText(frame[0]);
    // Start and quantity need 6 bytes; a shorter frame gets only the function and slave.
    if (frame[1] == kReadInputRegisters && size >= 6) {
        return head + Format(", 0x%04X x %u", unsigned{Word(frame + 2)}, unsigned{Word(frame + 4)});
    }
    // The write header must be complete before its byte count, frame[6], is read.
    if (frame[1] == kWriteMultipleRegisters && size >= kWriteHeaderSize) {
        return head + Format(", 0x%04X x %u, %u bytes", unsigned{Word(frame + 2)},
                             unsigned{Word(frame + 4)}, unsigned{frame[6]});
    }
    return head;
}

std::string SummarizeReply(const std::uint8_t* frame, std::size_t size) {
    if (size < 2) {
        return "too short";
    }
    const std::uint8_t function = frame[1];
    // The exception bit is stripped so that the function the device refused is named.
    if ((function & kExceptionBit) != 0 && size >= 3) {
        return Format("exception %u (%s) to ", unsigned{frame[2]}, ExceptionName(frame[2])) +
               FunctionText(static_cast<std::uint8_t>(function & ~kExceptionBit)) + ", " +
               SlaveText(frame[0]);
    }
    const std::string head = FunctionText(function) + " reply, " + SlaveText(frame[0]);
    if (function == kReadInputRegisters && size >= kReadReplyHeader) {
        return head + Format(", %u bytes", unsigned{frame[2]});
    }
    if (function == kWriteMultipleRegisters && size >= 6) {
        return head + Format(", 0x%04X x %u", unsigned{Word(frame + 2)}, unsigned{Word(frame + 4)});
    }
    return head;
}

}  // namespace t6420::modbus
