/*
 * Turns the device-server command-line knobs into settings and runs the telnet side of one RFC
 * 2217 client as a state machine over its bytes. FromClient keeps its state in m_state, m_verb,
 * m_option and m_sub between calls, so a command split across reads is still recognised. It passes
 * plain data to the line, hands WILL/WONT/DO/DONT to Negotiate and hands a finished COM-PORT
 * subnegotiation to Subcommand. Subcommand records what was asked in the shared log, answers with
 * the line's own values and escapes the answer through ToClient.
 */
#include "sim/device_server.h"

#include <cctype>

#include "sim/knob_values.h"

namespace t6420::sim {

namespace {

// Telnet (RFC 854) and COM-PORT-OPTION (RFC 2217) bytes, as this server meets them.
constexpr std::uint8_t kIac = 0xFF;
constexpr std::uint8_t kSb = 0xFA;
constexpr std::uint8_t kSe = 0xF0;
constexpr std::uint8_t kWill = 0xFB;
constexpr std::uint8_t kWont = 0xFC;
constexpr std::uint8_t kDo = 0xFD;
constexpr std::uint8_t kDont = 0xFE;
constexpr std::uint8_t kBinaryOption = 0;
constexpr std::uint8_t kComPortOption = 44;
// A client's COM-PORT command is a code and at most 4 value bytes; anything longer is no command
// of this server's and is dropped unanswered.
constexpr std::size_t kMaxSub = 16;

// Stores the reason and returns false, so a caller can fail in one statement.
bool Fail(std::string* error, const std::string& why) {
    *error = why;
    return false;
}

// "8E1" -> the format; false when the text is no such format.
bool ParseFormat(const std::string& text, SimLineFormat* format) {
    // Example: "8e1" passes the checks ('8' in 5..8, '1' a stop count), and 'e' is uppercased to
    // 'E' at index 2 of "NOEMS". That gives dataBits 8, parity 3, stopBits 1, and lowercase parity
    // letters are accepted.
    if (text.size() != 3 || text[0] < '5' || text[0] > '8' || (text[2] != '1' && text[2] != '2')) {
        return false;
    }
    const char parity = static_cast<char>(std::toupper(static_cast<unsigned char>(text[1])));
    static const std::string kParities = "NOEMS";
    const auto at = kParities.find(parity);
    if (at == std::string::npos) {
        return false;
    }
    format->dataBits = text[0] - '0';
    // RFC 2217 counts parity from 1, so index 0 ('N') becomes 1.
    format->parity = static_cast<int>(at) + 1;
    format->stopBits = text[2] - '0';
    return true;
}

}  // namespace

bool TakeDeviceServerKnobs(Knobs* knobs, Bus bus, int baud,
                           std::optional<DeviceServerSettings>* settings, std::string* error) {
    // The rate comes from the command line and the parity is the bus's default, so an omitted
    // --device-server-format still matches the instrument.
    DeviceServerSettings parsed;
    parsed.line.baud = baud;
    parsed.line.parity = bus == Bus::Hart ? 2 : 3;  // HART odd, MODBUS and PROFIBUS even
    bool any = false;
    // The iterator is advanced by hand because matched knobs are erased in place. Unknown knobs
    // skip ahead and stay in `knobs` for the bus's slave.
    for (auto it = knobs->begin(); it != knobs->end();) {
        const std::string& name = it->first;
        const std::string& value = it->second;
        long long number = 0;
        if (name == "raw-tcp" || name == "rfc2217") {
            if (!ParseKnobInteger(value, 0, 65535, &number)) {
                return Fail(error,
                            "--" + name + " takes a port from 0 to 65535, not '" + value + "'");
            }
            (name == "raw-tcp" ? parsed.rawPort : parsed.rfc2217Port) =
                static_cast<std::uint16_t>(number);
        } else if (name == "device-server-bind") {
            if (value.empty()) {
                return Fail(error, "--device-server-bind needs an IPv4 address");
            }
            parsed.bindAddress = value;
        } else if (name == "device-server-busy") {
            // A flag: whatever value it carries is ignored.
            parsed.busy = true;
        } else if (name == "device-server-format") {
            if (!ParseFormat(value, &parsed.line)) {
                return Fail(error,
                            "--device-server-format takes data bits, parity and stop bits "
                            "such as 8E1, not '" +
                                value + "'");
            }
        } else {
            ++it;
            continue;
        }
        any = true;
        it = knobs->erase(it);
    }
    // Example: only --device-server-busy given sets `any` but no port, which is an error. A port
    // of 0 counts, since the optional is still engaged.
    if (any && !parsed.rawPort && !parsed.rfc2217Port) {
        return Fail(error, "the device server's knobs need --raw-tcp PORT or --rfc2217 PORT");
    }
    *settings = any ? std::optional(parsed) : std::nullopt;
    return true;
}

// Doubles each 0xFF so the client cannot take line data for a telnet command, e.g. {0x01, 0xFF}
// becomes {0x01, 0xFF, 0xFF}.
std::vector<std::uint8_t> ComPortServer::ToClient(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> out;
    out.reserve(bytes.size());
    for (const std::uint8_t b : bytes) {
        out.push_back(b);
        if (b == kIac) {
            out.push_back(kIac);
        }
    }
    return out;
}

void ComPortServer::FromClient(std::span<const std::uint8_t> bytes,
                               std::vector<std::uint8_t>* toLine,
                               std::vector<std::uint8_t>* toClient, bool* purge) {
    for (const std::uint8_t b : bytes) {
        switch (m_state) {
            case State::Data:
                if (b == kIac) {
                    m_state = State::Iac;
                } else {
                    toLine->push_back(b);
                }
                break;
            case State::Iac:
                // Kept so that the Option state knows which verb its option byte belongs to.
                m_verb = b;
                if (b == kIac) {
                    toLine->push_back(kIac);
                    m_state = State::Data;
                } else if (b == kSb) {
                    m_sub.clear();
                    m_state = State::SbOption;
                } else {
                    // WILL, WONT, DO and DONT are the byte values from kWill up and take an option
                    // byte next. Any other command byte after IAC is dropped and data resumes.
                    m_state = b >= kWill ? State::Option : State::Data;
                }
                break;
            case State::Option:
                Negotiate(m_verb, b, toClient);
                m_state = State::Data;
                break;
            case State::SbOption:
                m_option = b;
                m_state = State::SbData;
                break;
            case State::SbData:
                if (b == kIac) {
                    m_state = State::SbIac;
                } else if (m_sub.size() <= kMaxSub) {
                    m_sub.push_back(b);
                }
                break;
            case State::SbIac:
                // IAC IAC inside a subnegotiation is one literal 0xFF value byte.
                if (b == kIac) {
                    if (m_sub.size() <= kMaxSub) {
                        m_sub.push_back(kIac);
                    }
                    m_state = State::SbData;
                } else {
                    // Only IAC SE ends a COM-PORT subnegotiation with an answer. Any other byte
                    // after IAC closes it silently.
                    if (b == kSe && m_option == kComPortOption && m_sub.size() <= kMaxSub) {
                        Subcommand(toClient, purge);
                    }
                    m_state = State::Data;
                }
                break;
        }
    }
}

void ComPortServer::Negotiate(std::uint8_t verb, std::uint8_t option,
                              std::vector<std::uint8_t>* toClient) {
    // The client will send (WILL) or asks us to (DO). This server sends binary, takes binary and
    // takes COM port control; it agrees to nothing else, and answers only a change.
    const bool clientSends = verb == kWill || verb == kWont;
    // Trace: client IAC WILL 44 gives agree true with m_agreed[1][44] false, so the flag is set
    // and DO is sent, and a repeated WILL is then unanswered. Client DO 44 is not offered, so WONT
    // is sent every time, because the `on && !offered` case never returns early.
    const bool on = verb == kWill || verb == kDo;
    const bool offered = option == kBinaryOption || (option == kComPortOption && clientSends);
    const bool agree = on && offered;
    // Row 1 holds what the client sends (answered DO/DONT), row 0 what this side sends (answered
    // WILL/WONT), indexed by option byte.
    bool& state = m_agreed[clientSends ? 1 : 0][option];
    if (state == agree && !(on && !offered)) {
        return;
    }
    state = agree;
    const std::uint8_t reply = clientSends ? (agree ? kDo : kDont) : (agree ? kWill : kWont);
    toClient->insert(toClient->end(), {kIac, reply, option});
}

// Counts a refusal only for a nonzero value that differs, and always returns the line's value so
// the client sees the real setting.
std::uint32_t ComPortServer::Check(std::uint32_t asked, std::uint32_t own) {
    if (asked != 0 && asked != own) {
        ++m_log->refusedSettings;
    }
    return own;  // 0 asks for the current value; anything else takes the line's own
}

void ComPortServer::Subcommand(std::vector<std::uint8_t>* toClient, bool* purge) {
    if (m_sub.empty()) {
        return;
    }
    // Value bytes are read big-endian: SET-BAUDRATE 00 00 25 80 yields 9600.
    const std::uint8_t code = m_sub[0];
    std::uint32_t value = 0;
    for (std::size_t i = 1; i < m_sub.size(); ++i) {
        value = (value << 8) | m_sub[i];
    }
    const std::size_t valueBytes = m_sub.size() - 1;
    // SET-BAUDRATE needs exactly 4 value bytes and every other code exactly 1; any other length is
    // dropped.
    if (valueBytes != (code == 1 ? 4u : 1u)) {
        return;  // no command of RFC 2217's: no answer
    }
    std::uint32_t answer = value;
    switch (code) {
        case 1:  // SET-BAUDRATE
            // Logged before the check, so refused values and 0 queries are recorded too.
            m_log->baud = value;
            answer = Check(value, static_cast<std::uint32_t>(m_line.baud));
            break;
        case 2:    // SET-DATASIZE
        case 3:    // SET-PARITY
        case 4: {  // SET-STOPSIZE
            // Codes 2 to 4 pick their log field and line value by code - 2.
            std::optional<int>* const logged[] = {&m_log->dataBits, &m_log->parity,
                                                  &m_log->stopBits};
            const int own[] = {m_line.dataBits, m_line.parity, m_line.stopBits};
            *logged[code - 2] = static_cast<int>(value);
            answer = Check(value, static_cast<std::uint32_t>(own[code - 2]));
            break;
        }
        // The caller flushes the line when `purge` is set; the answer echoes the client's value.
        case 12:  // PURGE-DATA
            ++m_log->purges;
            *purge = true;
            break;
        default:  // the rest is acknowledged with its value: nothing here acts on it
            break;
    }
    // Server answers carry the client's code plus 100 (SET-BAUDRATE 1 is answered as 101),
    // followed by the answer in as many big-endian bytes as were asked.
    std::vector<std::uint8_t> reply{static_cast<std::uint8_t>(code + 100)};
    for (std::size_t i = valueBytes; i-- > 0;) {
        reply.push_back(static_cast<std::uint8_t>(answer >> (8 * i)));
    }
    toClient->insert(toClient->end(), {kIac, kSb, kComPortOption});
    // The answer is escaped because a value byte can be 0xFF.
    const std::vector<std::uint8_t> escaped = ToClient(reply);
    toClient->insert(toClient->end(), escaped.begin(), escaped.end());
    toClient->insert(toClient->end(), {kIac, kSe});
}

}  // namespace t6420::sim
