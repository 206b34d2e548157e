/*
 * Turns a byte stream into MODBUS RTU frames and answers them for one simulated instrument.
 * Receive and Poll both close the current frame through EndFrame once the silence since the last
 * byte reaches the frame gap. Answers wait in a queue until Poll hands them out. Handle checks CRC
 * and address, and Execute dispatches on the function code. The register handlers write the shared
 * Instrument and tag each outcome with a kind, so the bad-crc knob can choose which replies to
 * spoil.
 */
#include "sim/modbus_slave.h"

#include <utility>

#include "sim/knob_values.h"
#include "sim/modbus_rtu.h"

namespace t6420::sim {

namespace {

// MODBUS application protocol v1.1b3, 6.4 and 6.12: the largest quantities one request may
// carry, so that the reply or request fits the 253-byte PDU.
constexpr std::uint16_t kMaxReadQuantity = 125;
constexpr std::uint16_t kMaxWriteQuantity = 123;
// An RTU frame is at most 256 bytes (address, 253-byte PDU, CRC).
constexpr std::size_t kMaxFrame = 256;

constexpr std::uint8_t kFnReadInput = 4;
constexpr std::uint8_t kFnWriteMultiple = 16;
constexpr std::uint8_t kIllegalFunction = 1;
constexpr std::uint8_t kIllegalAddress = 2;
constexpr std::uint8_t kIllegalValue = 3;

constexpr std::uint16_t kLogoRegisters = 33;  // offset word + 64 image bytes
constexpr std::uint16_t kImageBytes = 768;
constexpr std::uint16_t kBlockBytes = 64;

// Reads a big-endian 16-bit field; the caller has already checked that both bytes exist.
std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

void PutWord(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// Setting the top bit of the function code marks an exception reply, so function 16 becomes 0x90.
std::vector<std::uint8_t> ExceptionPdu(std::uint8_t function, std::uint8_t code) {
    return {static_cast<std::uint8_t>(function | 0x80), code};
}

bool Fail(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
    return false;
}

// Code 0 is refused because the probe and switch settings use 0 to mean no exception.
bool ParseCode(const std::string& text, std::uint8_t* code) {
    long long value = 0;
    if (!ParseKnobInteger(text, 1, 255, &value)) {
        return false;
    }
    *code = static_cast<std::uint8_t>(value);
    return true;
}

bool ParseOneKnob(const std::string& name, const std::string& value, ModbusSettings* s,
                  std::string* error) {
    const std::string option = "--" + name;
    long long number = 0;
    if (name == "address") {
        // 0 is broadcast and 248..255 are reserved (serial line v1.02, 2.2).
        if (!ParseKnobInteger(value, 1, 247, &number)) {
            return Fail(error,
                        option + " needs a slave address from 1 to 247, not '" + value + "'");
        }
        s->address = static_cast<std::uint8_t>(number);
    } else if (name == "device-type") {
        if (!ParseKnobInteger(value, 0, 0xFFFF, &number)) {
            return Fail(error, option + " needs a number from 0 to 65535, not '" + value + "'");
        }
        s->deviceType = static_cast<std::uint16_t>(number);
    } else if (name == "baud") {
        if (!ParseKnobInteger(value, 50, 4'000'000, &number)) {
            return Fail(error,
                        option + " needs a bit rate from 50 to 4000000, not '" + value + "'");
        }
        s->baud = static_cast<int>(number);
    } else if (name == "silent") {
        // A flag knob: any value at all is refused rather than read as on or off.
        if (!value.empty()) {
            return Fail(error, option + " takes no value");
        }
        s->silent = true;
    } else if (name == "probe-exception" || name == "switch-exception") {
        std::uint8_t code = 0;
        if (!ParseCode(value, &code)) {
            return Fail(error,
                        option + " needs an exception code from 1 to 255, not '" + value + "'");
        }
        (name == "probe-exception" ? s->probeException : s->switchException) = code;
    } else if (name == "block-exception") {
        // '3:4' answers block 3, the write at offset 192, with exception 4.
        const auto colon = value.find(':');
        std::uint8_t code = 0;
        if (colon == std::string::npos ||
            !ParseKnobInteger(value.substr(0, colon), 0, 11, &number) ||
            !ParseCode(value.substr(colon + 1), &code)) {
            return Fail(error, option + " needs K:CODE, a block 0 to 11 and an exception code " +
                                   "from 1 to 255, not '" + value + "'");
        }
        s->exceptionBlock = static_cast<int>(number);
        s->blockException = code;
    } else if (name == "bad-crc") {
        if (value.empty() || value == "all") {
            s->badCrc = BadCrcScope::All;
        } else if (value == "probe") {
            s->badCrc = BadCrcScope::Probe;
        } else if (value == "block") {
            s->badCrc = BadCrcScope::Block;
        } else if (value == "switch") {
            s->badCrc = BadCrcScope::Switch;
        } else {
            return Fail(error, option + " takes all, probe, block or switch, not '" + value + "'");
        }
    } else if (name == "drop-after-block") {
        if (!ParseKnobInteger(value, 0, 11, &number)) {
            return Fail(error, option + " needs a block from 0 to 11, not '" + value + "'");
        }
        s->dropAfterBlock = static_cast<int>(number);
    } else {
        return Fail(error, option + " is not an option of the MODBUS instrument");
    }
    return true;
}

}  // namespace

bool ParseModbusKnobs(const Knobs& knobs, ModbusSettings* settings, std::string* error) {
    // A failing knob leaves *settings as it was, because ParseAllKnobs copies only after every
    // knob has parsed.
    return ParseAllKnobs(knobs, settings, error, ParseOneKnob);
}

ModbusRegisterMap RegistersForDeviceType(std::uint16_t deviceType) {
    // Only type 970 has its own table; every other type, unknown ones included, gets the second
    // map.
    if (deviceType == 970) {
        return {0x0141, 0x0416};
    }
    return {0x105B, 0x401B};
}

std::array<std::uint16_t, kIdentityCount> IdentityRegisters(const ModbusSettings& settings) {
    return {0x6420, settings.deviceType, 0x0001, 0x0100, settings.address, 0, 0, 0};
}

std::unique_ptr<ISlave> MakeModbusSlave(Instrument& instrument, const Knobs& knobs,
                                        std::string* error) {
    ModbusSettings settings;
    if (!ParseModbusKnobs(knobs, &settings, error)) {
        // A null slave with *error set tells the caller the knobs were refused.
        return nullptr;
    }
    return std::make_unique<ModbusSlave>(instrument, settings);
}

ModbusSlave::ModbusSlave(Instrument& instrument, const ModbusSettings& settings)
    : m_instrument(instrument), m_settings(settings), m_gap(RtuFrameGap(settings.baud)) {
    m_frame.reserve(kMaxFrame);
}

void ModbusSlave::Receive(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    if (bytes.empty()) {
        return;
    }
    // This check runs before the new bytes are added. Bytes arriving a gap or more after the last
    // one start a new frame, so the old frame is closed first; at 9600 baud that gap is 4011 us.
    if ((!m_frame.empty() || m_overflow) && now - m_lastByte >= m_gap) {
        EndFrame();
    }
    // Past 256 bytes the rest is discarded, but m_lastByte still advances, so an oversized run
    // ends only after a real silence.
    for (std::uint8_t byte : bytes) {
        if (m_frame.size() < kMaxFrame) {
            m_frame.push_back(byte);
        } else {
            m_overflow = true;  // no frame is this long: the whole run is dropped at its end
        }
    }
    m_lastByte = now;
}

std::optional<Reply> ModbusSlave::Poll(Clock::time_point now) {
    // Closes a frame that went quiet even when no more bytes arrive, then hands out at most one
    // queued reply per call, oldest first, with zero delay.
    if ((!m_frame.empty() || m_overflow) && now - m_lastByte >= m_gap) {
        EndFrame();
    }
    if (m_replies.empty()) {
        return std::nullopt;
    }
    Reply reply{std::move(m_replies.front()), std::chrono::milliseconds{0}};
    m_replies.pop_front();
    return reply;
}

void ModbusSlave::EndFrame() {
    ++m_framesSeen;
    // An overflowed run counts once as seen and once as ignored, and is never parsed.
    if (m_overflow) {
        ++m_framesIgnored;
    } else if (auto reply = Handle(m_frame)) {
        m_replies.push_back(std::move(*reply));
    }
    m_frame.clear();
    m_overflow = false;
}

std::optional<std::vector<std::uint8_t>> ModbusSlave::Handle(std::span<const std::uint8_t> frame) {
    // Address, function and CRC at the least.
    if (frame.size() < 4 || !ModbusCrcMatches(frame)) {
        ++m_framesIgnored;
        return std::nullopt;
    }
    const std::uint8_t address = frame[0];
    const bool broadcast = address == 0;
    // A lost link or a silenced slave drops broadcasts too, so their writes are not applied
    // either.
    if ((!broadcast && address != m_settings.address) || m_settings.silent || m_linkLost) {
        ++m_framesIgnored;
        return std::nullopt;
    }
    // The PDU drops the address byte in front and the two CRC bytes behind: an 8-byte read request
    // yields a 5-byte PDU.
    Outcome outcome = Execute(frame.subspan(1, frame.size() - 3));
    // A broadcast stops only after Execute, so its writes still reach the instrument.
    if (broadcast) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> reply;
    reply.reserve(outcome.pdu.size() + 3);
    reply.push_back(address);
    reply.insert(reply.end(), outcome.pdu.begin(), outcome.pdu.end());
    AppendModbusCrc(reply);
    if (CorruptCrcFor(outcome.kind)) {
        // Inverting both CRC bytes changes the value, so the master's check on this reply fails.
        reply[reply.size() - 2] ^= 0xFF;
        reply[reply.size() - 1] ^= 0xFF;
    }
    return reply;
}

bool ModbusSlave::CorruptCrcFor(Kind kind) const {
    switch (m_settings.badCrc) {
        case BadCrcScope::None:
            return false;
        case BadCrcScope::All:
            return true;
        case BadCrcScope::Probe:
            return kind == Kind::Probe;
        case BadCrcScope::Block:
            return kind == Kind::Block;
        case BadCrcScope::Switch:
            return kind == Kind::Switch;
    }
    // Reached only for a value outside the listed enumerators.
    return false;
}

ModbusSlave::Outcome ModbusSlave::Execute(std::span<const std::uint8_t> pdu) {
    switch (pdu[0]) {
        case kFnReadInput:
            return ReadInputRegisters(pdu);
        case kFnWriteMultiple:
            return WriteMultipleRegisters(pdu);
        default:
            return {Kind::Other, ExceptionPdu(pdu[0], kIllegalFunction)};
    }
}

ModbusSlave::Outcome ModbusSlave::ReadInputRegisters(std::span<const std::uint8_t> pdu) {
    // Function, start, quantity: nothing more, nothing less.
    if (pdu.size() != 5) {
        return {Kind::Other, ExceptionPdu(kFnReadInput, kIllegalValue)};
    }
    const std::uint16_t start = Word(pdu, 1);
    const std::uint16_t quantity = Word(pdu, 3);
    // The quantity is checked before the address, so a bad count gets exception 3 even at a wrong
    // address.
    if (quantity == 0 || quantity > kMaxReadQuantity) {
        return {Kind::Other, ExceptionPdu(kFnReadInput, kIllegalValue)};
    }
    // The sum is computed in int and cannot wrap: start 0x8006 with quantity 3 ends at 0x8009,
    // past 0x8008, and gets exception 2.
    if (start < kIdentityStart || start + quantity > kIdentityStart + kIdentityCount) {
        return {Kind::Other, ExceptionPdu(kFnReadInput, kIllegalAddress)};
    }
    // The probe exception is given only to requests that passed the checks above.
    if (m_settings.probeException != 0) {
        return {Kind::Probe, ExceptionPdu(kFnReadInput, m_settings.probeException)};
    }
    const auto identity = IdentityRegisters(m_settings);
    // The byte count is at most 16 here, because the range check limits quantity to 8.
    Outcome outcome{Kind::Probe, {kFnReadInput, static_cast<std::uint8_t>(2 * quantity)}};
    for (std::uint16_t n = 0; n < quantity; ++n) {
        PutWord(outcome.pdu, identity[start - kIdentityStart + n]);
    }
    return outcome;
}

ModbusSlave::Outcome ModbusSlave::WriteMultipleRegisters(std::span<const std::uint8_t> pdu) {
    // Function, start, quantity, byte count, then two bytes a register.
    if (pdu.size() < 6) {
        return {Kind::Other, ExceptionPdu(kFnWriteMultiple, kIllegalValue)};
    }
    const std::uint16_t start = Word(pdu, 1);
    const std::uint16_t quantity = Word(pdu, 3);
    const std::uint8_t byteCount = pdu[5];
    // A logo write has quantity 33, byte count 66 and a 72-byte PDU; any disagreement among the
    // three is exception 3.
    if (quantity == 0 || quantity > kMaxWriteQuantity || byteCount != 2 * quantity ||
        pdu.size() != 6u + byteCount) {
        return {Kind::Other, ExceptionPdu(kFnWriteMultiple, kIllegalValue)};
    }
    const auto data = pdu.subspan(6);
    const ModbusRegisterMap map = RegistersForDeviceType(m_settings.deviceType);
    // The map follows the configured device type, so the other type's addresses get exception 2.
    if (start == map.logoData) {
        return WriteLogoBlock(pdu, quantity, data);
    }
    if (start == map.displayEnable) {
        return WriteDisplay(pdu, quantity, data);
    }
    return {Kind::Other, ExceptionPdu(kFnWriteMultiple, kIllegalAddress)};
}

ModbusSlave::Outcome ModbusSlave::WriteLogoBlock(std::span<const std::uint8_t> pdu,
                                                 std::uint16_t quantity,
                                                 std::span<const std::uint8_t> data) {
    if (quantity != kLogoRegisters) {
        // Refused block writes are also of kind Block, so bad-crc block spoils their exception
        // replies too.
        return {Kind::Block, ExceptionPdu(kFnWriteMultiple, kIllegalValue)};
    }
    const std::uint16_t offset = Word(data, 0);
    if (offset % kBlockBytes != 0 || offset >= kImageBytes) {
        return {Kind::Block, ExceptionPdu(kFnWriteMultiple, kIllegalValue)};
    }
    // Offset 192 is block 3; the range check above keeps the index within 0 to 11.
    const int block = offset / kBlockBytes;
    // An empty exceptionBlock never equals a block index, so no block is refused unless the knob
    // was given.
    if (m_settings.exceptionBlock == block) {
        return {Kind::Block, ExceptionPdu(kFnWriteMultiple, m_settings.blockException)};
    }
    // The 64 image bytes follow the offset register, two bytes in.
    m_instrument.WriteBlock(offset, data.data() + 2);
    if (m_settings.dropAfterBlock == block) {
        m_linkLost = true;  // this block is still answered; nothing after it is
    }
    // The normal answer echoes the function, start address and quantity, which are the first five
    // PDU bytes.
    return {Kind::Block, {pdu.begin(), pdu.begin() + 5}};
}

ModbusSlave::Outcome ModbusSlave::WriteDisplay(std::span<const std::uint8_t> pdu,
                                               std::uint16_t quantity,
                                               std::span<const std::uint8_t> data) {
    // Any quantity other than 1 becomes 0xFFFF, so it gets the same exception as a value above 1.
    const std::uint16_t value = quantity == 1 ? Word(data, 0) : 0xFFFF;
    if (value > 1) {
        return {Kind::Switch, ExceptionPdu(kFnWriteMultiple, kIllegalValue)};
    }
    if (m_settings.switchException != 0) {
        return {Kind::Switch, ExceptionPdu(kFnWriteMultiple, m_settings.switchException)};
    }
    // The instrument changes only after the value check and the configured switch exception have
    // both let the write through.
    m_instrument.SetDisplay(value == 1);
    return {Kind::Switch, {pdu.begin(), pdu.begin() + 5}};
}

}  // namespace t6420::sim
