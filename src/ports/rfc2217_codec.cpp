/*
 * Builds the telnet bytes a COM-PORT client sends, and turns what the server sends back into data,
 * commands and answers. On the sending side, EscapeData doubles 0xFF. ComPortCommand wraps an
 * escaped value in a subnegotiation, and FormatCommands chains four such commands from a
 * LineFormat. On the receiving side, Receiver::Feed runs a byte-at-a-time state machine. Its
 * m_state and partly built m_command persist between calls, and it emits data bytes and finished
 * Commands. ParseAnswer then reads a COM-PORT subnegotiation as the client's code and a value, and
 * DescribeValue puts such a value into words.
 */
#include "ports/rfc2217_codec.h"

namespace t6420::ports::rfc2217 {

std::vector<std::uint8_t> EscapeData(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    // The extra 4 leaves room for a few doubled 0xFF bytes; more of them simply make the vector
    // grow.
    out.reserve(data.size() + 4);
    for (const std::uint8_t byte : data) {
        out.push_back(byte);
        if (byte == kIac) {
            out.push_back(kIac);
        }
    }
    return out;
}

std::vector<std::uint8_t> Negotiation(std::uint8_t verb, std::uint8_t option) {
    return {kIac, verb, option};
}

// Only the value is escaped, so the closing IAC SE stays distinguishable from value bytes; a
// parity value of 0xFF would go out as FF FA 2C 03 FF FF FF F0.
std::vector<std::uint8_t> ComPortCommand(Code code, std::span<const std::uint8_t> value) {
    std::vector<std::uint8_t> out{kIac, kSb, kComPort, static_cast<std::uint8_t>(code)};
    const std::vector<std::uint8_t> escaped = EscapeData(value);
    out.insert(out.end(), escaped.begin(), escaped.end());
    out.push_back(kIac);
    out.push_back(kSe);
    return out;
}

// Big-endian: 9600 is 0x00002580 and becomes 00 00 25 80.
std::vector<std::uint8_t> RateValue(std::uint32_t baud) {
    return {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
            static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)};
}

std::uint8_t ParityValue(Parity parity) {
    switch (parity) {
        case Parity::None:
            return 1;
        case Parity::Odd:
            return 2;
        case Parity::Even:
            return 3;
        case Parity::Mark:
            return 4;
        case Parity::Space:
            return 5;
    }
    // Reached only for a Parity outside the five named values, which is then sent as none.
    return 1;
}

std::uint8_t StopValue(int stopBits) {
    // Every stopBits other than 2, such as 0, 1 or 3, is sent as one stop bit.
    return stopBits == 2 ? 2 : 1;
}

std::vector<std::uint8_t> FormatCommands(const LineFormat& format) {
    std::vector<std::uint8_t> out =
        ComPortCommand(Code::SetBaudrate, RateValue(static_cast<std::uint32_t>(format.baud)));
    const auto add = [&out](Code code, std::uint8_t value) {
        const std::vector<std::uint8_t> command = ComPortCommand(code, {&value, 1});
        out.insert(out.end(), command.begin(), command.end());
    };
    // dataBits is narrowed to one byte as it stands; nothing here checks the 5..8 range.
    add(Code::SetDatasize, static_cast<std::uint8_t>(format.dataBits));
    add(Code::SetParity, ParityValue(format.parity));
    add(Code::SetStopsize, StopValue(format.stopBits));
    return out;
}

// Each byte advances m_state by one step. Data bytes go straight to data, and a command is pushed
// only once its last byte arrives, so one split across calls is finished later from the saved
// m_command.
void Receiver::Feed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>* data,
                    std::vector<Command>* commands) {
    for (const std::uint8_t byte : bytes) {
        switch (m_state) {
            case State::Data:
                if (byte == kIac) {
                    m_state = State::Iac;
                } else {
                    data->push_back(byte);
                }
                break;
            case State::Iac:
                // Cleared here so that the payload and cut flag of an earlier subnegotiation never
                // carry into this command.
                m_command = Command{};
                m_command.verb = byte;
                if (byte == kIac) {
                    data->push_back(kIac);  // a doubled 0xFF is one data byte
                    m_state = State::Data;
                } else if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
                    m_command.kind = Command::Kind::Negotiation;
                    m_state = State::Option;
                } else if (byte == kSb) {
                    m_command.kind = Command::Kind::Subnegotiation;
                    m_state = State::SbOption;
                } else {
                    // Any other verb, including an SE outside a subnegotiation, is a two-byte
                    // command and is reported at once with kind Other.
                    commands->push_back(m_command);
                    m_state = State::Data;
                }
                break;
            case State::Option:
                m_command.option = byte;
                commands->push_back(m_command);
                m_state = State::Data;
                break;
            case State::SbOption:
                m_command.option = byte;
                m_state = State::SbData;
                break;
            case State::SbData:
                if (byte == kIac) {
                    m_state = State::SbIac;
                } else {
                    TakeSub(byte);
                }
                break;
            case State::SbIac:
                if (byte == kIac) {
                    TakeSub(kIac);
                    m_state = State::SbData;
                } else {
                    // SE ends it; any other command inside a subnegotiation is a peer's fault,
                    // and ending the subnegotiation there keeps the stream in step.
                    commands->push_back(m_command);
                    m_state = State::Data;
                }
                break;
        }
    }
}

// Payload is bounded at kMaxSubnegotiation bytes; further bytes are dropped and only cut is set,
// so parsing stays in step with the stream.
void Receiver::TakeSub(std::uint8_t byte) {
    if (m_command.payload.size() < kMaxSubnegotiation) {
        m_command.payload.push_back(byte);
    } else {
        m_command.cut = true;
    }
}

std::optional<ComPortAnswer> ParseAnswer(const Command& command, std::string* why) {
    if (command.kind != Command::Kind::Subnegotiation || command.option != kComPort ||
        command.payload.empty()) {
        return std::nullopt;
    }
    // The server answers with the client's code + 100.
    const int asked = command.payload[0] - kServerOffset;
    const bool known = (asked >= static_cast<int>(Code::SetBaudrate) &&
                        asked <= static_cast<int>(Code::SetStopsize)) ||
                       asked == static_cast<int>(Code::PurgeData);
    if (!known) {
        return std::nullopt;
    }
    const std::size_t valueSize = command.payload.size() - 1;
    ComPortAnswer answer;
    answer.code = static_cast<Code>(asked);
    // A rate answer 65 00 00 25 80 has valueSize 4; every other answer must carry exactly one
    // value byte.
    const std::size_t wanted = answer.code == Code::SetBaudrate ? 4 : 1;
    if (valueSize != wanted || command.cut) {
        if (why != nullptr) {
            *why = "the server's answer to COM-PORT command " +
                   std::to_string(static_cast<int>(answer.code)) + " carries " +
                   (command.cut ? "more than " + std::to_string(kMaxSubnegotiation - 1)
                                : std::to_string(valueSize)) +
                   " value bytes, not " + std::to_string(wanted);
        }
        return std::nullopt;
    }
    for (std::size_t i = 1; i < command.payload.size(); ++i) {
        // Folds the value bytes big-endian, so 00 00 25 80 gives 9600 and a single byte gives
        // itself.
        answer.value = (answer.value << 8) | command.payload[i];
    }
    return answer;
}

std::string DescribeValue(Code code, std::uint32_t value) {
    static const char* const kParities[] = {"no", "odd", "even", "mark", "space"};
    static const char* const kStops[] = {"1 stop bit", "2 stop bits", "1.5 stop bits"};
    switch (code) {
        case Code::SetBaudrate:
            return std::to_string(value) + " baud";
        case Code::SetDatasize:
            return std::to_string(value) + " data bits";
        case Code::SetParity:
            // The tables are indexed by the encoded value minus 1; a value outside their range
            // falls back to the raw code, so parity 7 reads "parity code 7".
            return value >= 1 && value <= 5 ? std::string(kParities[value - 1]) + " parity"
                                            : "parity code " + std::to_string(value);
        case Code::SetStopsize:
            return value >= 1 && value <= 3 ? std::string(kStops[value - 1])
                                            : "stop size code " + std::to_string(value);
        case Code::PurgeData:
            return "purge " + std::to_string(value);
    }
    // Reached only for a Code outside the five handled above.
    return std::to_string(value);
}

}  // namespace t6420::ports::rfc2217
