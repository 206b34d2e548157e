/*
 * Simulates a HART field device behind the simulated instrument: ParseHartKnobs turns command-line
 * knobs into a HartSettings, and MakeHartSlave builds a HartSlave from it or returns null. Receive
 * appends incoming bytes to m_input and calls Cut, which takes each complete request off the front
 * and passes it to Handle. Handle answers only frames with a good check byte and a matching
 * address, and queues the reply in m_replies, after any other-talker frames the knobs ask for.
 * Poll hands back pending echo bytes first, then one queued reply per call. Command 199 reaches
 * the instrument through WriteBlock and SetDisplay.
 */
#include "sim/hart_slave.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <string_view>
#include <utility>

#include "sim/knob_values.h"

namespace t6420::sim {

namespace {

// Delimiter values: the request and reply pairs differ only in bit 0x80, which marks a long
// (5-byte) address.
constexpr std::uint8_t kPreamble = 0xFF;
constexpr std::uint8_t kRequestShort = 0x02;
constexpr std::uint8_t kRequestLong = 0x82;
constexpr std::uint8_t kReplyShort = 0x06;
constexpr std::uint8_t kReplyLong = 0x86;
// Master (0x80) and burst (0x40) bits of an address byte.
constexpr std::uint8_t kAddressMask = 0x3F;
// A byte count counts in one byte; the master's largest request carries 68.
constexpr std::size_t kMaxInput = 600;
// Characters of one frame follow each other within a character time; a pseudo-terminal
// delivers in bursts, so only a long silence ends a half-received frame.
constexpr auto kFrameGap = std::chrono::milliseconds(100);

// Command 0 data bytes of universal revision 7, the longest.
constexpr long long kIdentityBytes7 = 22;
// A byte count counts in one byte: the longest reply data (22) and this stay below 255 with
// the two status bytes.
constexpr long long kMaxExtraBytes = 200;

// Response codes that Handle and Command199 put in the first status byte of a reply.
constexpr std::uint8_t kCodeSuccess = 0;
constexpr std::uint8_t kCodeInvalidSelection = 2;
constexpr std::uint8_t kCodeTooLarge = 3;
constexpr std::uint8_t kCodeTooFew = 5;
constexpr std::uint8_t kCodeBusy = 32;
constexpr std::uint8_t kCodeNotImplemented = 64;

// Parses "CMD:CODE" items separated by commas into `codes`, each side 0..255, and a later item for
// the same command overwrites an earlier one. It returns false on the first item without a colon
// or with a value out of range, and also when the text yields no item at all (an empty string).
// Items parsed before a failure stay in `codes`.
bool ParseCodes(const std::string& text, std::map<std::uint8_t, std::uint8_t>* codes) {
    std::stringstream list(text);
    std::string item;
    bool any = false;
    while (std::getline(list, item, ',')) {
        const std::size_t colon = item.find(':');
        long long command = 0;
        long long code = 0;
        if (colon == std::string::npos ||
            !ParseKnobInteger(item.substr(0, colon), 0, 255, &command) ||
            !ParseKnobInteger(item.substr(colon + 1), 0, 255, &code)) {
            return false;
        }
        (*codes)[static_cast<std::uint8_t>(command)] = static_cast<std::uint8_t>(code);
        any = true;
    }
    return any;
}

// The knobs that take no value: each turns one fault on.
constexpr std::pair<std::string_view, bool HartSettings::*> kFlagKnobs[] = {
    {"silent", &HartSettings::silent},
    {"bad-checksum", &HartSettings::badChecksum},
    {"cut-short", &HartSettings::cutShort},
    {"wrong-address", &HartSettings::wrongAddress},
    {"wrong-command", &HartSettings::wrongCommand},
    {"single-preamble", &HartSettings::singlePreamble},
    {"echo", &HartSettings::echo},
    {"other-master", &HartSettings::otherMaster},
    {"burst", &HartSettings::burst},
    {"damaged-others", &HartSettings::damagedOthers},
    {"bad-delimiter", &HartSettings::badDelimiter},
};

}  // namespace

// Fills a local HartSettings and copies it to `*settings` only on success, so a failed parse
// leaves the caller's settings unchanged. `error` may be null, and then only the false result
// reports the failure.
bool ParseHartKnobs(const Knobs& knobs, HartSettings* settings, std::string* error) {
    HartSettings s;
    auto fail = [error](const std::string& reason) {
        if (error) {
            *error = reason;
        }
        return false;
    };
    auto number = [&](const std::string& name, const std::string& value, long long min,
                      long long max, long long* out) {
        if (!ParseKnobInteger(value, min, max, out)) {
            return fail("--" + name + " takes a number from " + std::to_string(min) + " to " +
                        std::to_string(max) + ", not '" + value + "'");
        }
        return true;
    };
    auto flag = [&](const std::string& name, const std::string& value, bool* out) {
        if (!value.empty()) {
            return fail("--" + name + " takes no value");
        }
        *out = true;
        return true;
    };
    // Held aside as -1 (not given) until every knob is read, because their limit depends on
    // --revision, which may come later in the knob list.
    long long manufacturer = -1;
    long long deviceType = -1;
    for (const auto& [name, value] : knobs) {
        // A structured binding cannot be captured by every compiler we build with (clang 14).
        const std::string& knobName = name;
        // Knobs with no value are looked up in kFlagKnobs, and the matching pointer-to-member
        // selects which bool of `s` the flag sets.
        const auto* knob =
            std::find_if(std::begin(kFlagKnobs), std::end(kFlagKnobs),
                         [&knobName](const auto& entry) { return entry.first == knobName; });
        if (knob != std::end(kFlagKnobs)) {
            if (!flag(name, value, &(s.*(knob->second)))) {
                return false;
            }
            continue;
        }
        long long n = 0;
        if (name == "revision") {
            // The value must be exactly one of these strings, so taking its only character as a
            // digit is enough.
            if (value != "5" && value != "6" && value != "7") {
                return fail("--revision takes 5, 6 or 7, not '" + value + "'");
            }
            s.revision = value[0] - '0';
        } else if (name == "polling-address") {
            // The master and burst bits are not part of a polling address, hence the upper bound
            // of 0x3F.
            if (!number(name, value, 0, kAddressMask, &n)) {
                return false;
            }
            s.pollingAddress = static_cast<std::uint8_t>(n);
        } else if (name == "manufacturer") {
            if (!number(name, value, 0, 0xFFFF, &manufacturer)) {
                return false;
            }
        } else if (name == "device-type") {
            if (!number(name, value, 0, 0xFFFF, &deviceType)) {
                return false;
            }
        } else if (name == "device-id") {
            if (!number(name, value, 0, 0xFFFFFF, &n)) {
                return false;
            }
            s.deviceId = static_cast<std::uint32_t>(n);
        } else if (name == "preambles") {
            if (!number(name, value, 2, 20, &n)) {
                return false;
            }
            s.preambles = static_cast<int>(n);
        } else if (name == "busy") {
            if (!number(name, value, 0, 1000000, &n)) {
                return false;
            }
            s.busy = static_cast<int>(n);
        } else if (name == "response-code") {
            if (!ParseCodes(value, &s.responseCodes)) {
                return fail("--response-code takes CMD:CODE[,CMD:CODE...], not '" + value + "'");
            }
        } else if (name == "reply-delay") {
            if (!number(name, value, 0, 60000, &n)) {
                return false;
            }
            s.replyDelay = std::chrono::milliseconds(n);
        } else if (name == "extra-bytes") {
            if (!number(name, value, 0, kMaxExtraBytes, &n)) {
                return false;
            }
            s.extraBytes = static_cast<int>(n);
        } else if (name == "identity-bytes") {
            if (!number(name, value, 0, kIdentityBytes7, &n)) {
                return false;
            }
            s.identityBytes = static_cast<std::size_t>(n);
        } else {
            return fail("unknown HART option --" + name);
        }
    }
    // Revisions 5 and 6 have an 8-bit manufacturer and device type; revision 7 16-bit ones.
    const long long limit = s.revision == 7 ? 0xFFFF : 0xFF;
    if (manufacturer > limit || deviceType > limit) {
        return fail("--manufacturer and --device-type take at most " + std::to_string(limit) +
                    " with revision " + std::to_string(s.revision));
    }
    // Only knobs actually given replace the defaults (0x26 and 0x81).
    if (manufacturer >= 0) {
        s.manufacturer = static_cast<std::uint16_t>(manufacturer);
    }
    if (deviceType >= 0) {
        s.deviceType = static_cast<std::uint16_t>(deviceType);
    }
    *settings = s;
    return true;
}

// Byte 0 is the low byte of the manufacturer for revisions 5 and 6, and the high byte of the
// device type for revision 7, masked to six bits. With the defaults at revision 5 the address is
// 26 81 00 12 34.
std::array<std::uint8_t, 5> HartLongAddress(const HartSettings& s) {
    const std::uint8_t first = s.revision == 7 ? static_cast<std::uint8_t>(s.deviceType >> 8)
                                               : static_cast<std::uint8_t>(s.manufacturer);
    const std::uint8_t second = static_cast<std::uint8_t>(s.deviceType & 0xFF);
    return {static_cast<std::uint8_t>(first & kAddressMask), second,
            static_cast<std::uint8_t>(s.deviceId >> 16), static_cast<std::uint8_t>(s.deviceId >> 8),
            static_cast<std::uint8_t>(s.deviceId)};
}

// The long address is computed once here, so later changes could only come from a new HartSlave.
// m_busyLeft counts down from settings.busy.
HartSlave::HartSlave(Instrument& instrument, const HartSettings& settings)
    : m_instrument(instrument),
      m_settings(settings),
      m_longAddress(HartLongAddress(settings)),
      m_busyLeft(settings.busy) {}

void HartSlave::Receive(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    // The gap is measured against the previous non-empty delivery, before m_lastByte is updated,
    // so a late first byte of a new frame still discards the stale partial one.
    if (!m_input.empty() && now - m_lastByte > kFrameGap) {
        m_input.clear();  // the rest of that frame never came
    }
    // An empty delivery does not restart the gap timer, but it can still clear stale input above.
    if (!bytes.empty()) {
        m_lastByte = now;
    }
    if (m_settings.echo) {
        m_echo.insert(m_echo.end(), bytes.begin(), bytes.end());
    }
    m_input.insert(m_input.end(), bytes.begin(), bytes.end());
    Cut();
    // Checked after Cut, so only bytes that form no complete frame count toward the limit.
    if (m_input.size() > kMaxInput) {
        m_input.clear();
    }
}

std::optional<Reply> HartSlave::Poll(Clock::time_point) {
    // Echoed bytes go out whole and before any reply, with no delay, as a local-echo modem would
    // return them.
    if (!m_echo.empty()) {
        Reply echo{std::move(m_echo), std::chrono::milliseconds{0}};
        // A moved-from vector is left in an unspecified state, so clear() makes sure later echoes
        // start empty.
        m_echo.clear();
        return echo;
    }
    if (m_replies.empty()) {
        return std::nullopt;
    }
    // Replies leave in the order Handle queued them: other talkers' frames first, then the
    // device's own reply.
    Reply reply = std::move(m_replies.front());
    m_replies.pop_front();
    return reply;
}

// Takes every complete request off the front of the input.
void HartSlave::Cut() {
    // Loops because one delivery can hold several requests. It stops when the input holds no
    // start, or only part of a frame.
    for (;;) {
        // Start of a message: two preambles or more, then a request delimiter.
        std::size_t at = 0;
        std::size_t preambles = 0;
        while (at < m_input.size()) {
            const std::uint8_t byte = m_input[at];
            if (byte == kPreamble) {
                ++preambles;
            } else if (preambles >= 2 && (byte == kRequestShort || byte == kRequestLong)) {
                break;
            } else {
                // Any other byte, including a delimiter after fewer than two preambles, restarts
                // the preamble count.
                preambles = 0;
            }
            ++at;
        }
        // When no start is found, `at` equals the size and `preambles` counts the trailing 0xFF
        // bytes. Those are kept because they may begin the next frame.
        const bool found = at < m_input.size();
        // Keep the preambles of a start that may still come; drop everything before them.
        m_input.erase(m_input.begin(), m_input.begin() + static_cast<long>(at - preambles));
        if (!found) {
            return;
        }
        // After the erase, the buffer holds exactly `preambles` 0xFF bytes and then the delimiter.
        const std::size_t delimiter = preambles;
        const std::size_t addressLength = m_input[delimiter] == kRequestLong ? 5 : 1;
        // The byte count sits after the delimiter, the address and the command. For a short frame
        // with five preambles, countAt is 5+1+1+1 = 8.
        const std::size_t countAt = delimiter + 1 + addressLength + 1;
        if (m_input.size() <= countAt) {
            return;
        }
        // Byte count, data and check byte follow. Continuing the example with a count of 0: end =
        // 8+1+0+1 = 10, and the frame is the five bytes from index 5.
        const std::size_t end = countAt + 1 + m_input[countAt] + 1;
        if (m_input.size() < end) {
            return;
        }
        std::vector<std::uint8_t> frame(m_input.begin() + static_cast<long>(delimiter),
                                        m_input.begin() + static_cast<long>(end));
        m_input.erase(m_input.begin(), m_input.begin() + static_cast<long>(end));
        Handle(frame);
    }
}

// `frame` runs from the delimiter through the check byte.
void HartSlave::Handle(const std::vector<std::uint8_t>& frame) {
    // Every complete frame counts, whether it is answered or ignored.
    ++m_framesSeen;
    std::uint8_t check = 0;
    // XOR over the delimiter through the last data byte. The check byte itself is excluded and
    // compared below.
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
        check ^= frame[i];
    }
    const bool longFrame = frame[0] == kRequestLong;
    const std::size_t addressLength = longFrame ? 5 : 1;
    bool forUs = false;
    if (longFrame) {
        // Only the first address byte is masked, so the master and burst bits do not matter. The
        // other four bytes must match exactly.
        forUs = (frame[1] & kAddressMask) == (m_longAddress[0] & kAddressMask) &&
                std::equal(frame.begin() + 2, frame.begin() + 6, m_longAddress.begin() + 1);
    } else {
        forUs = (frame[1] & kAddressMask) == m_settings.pollingAddress;
    }
    // A silent device counts every frame as ignored and, because it returns here, never changes
    // m_busyLeft or calls the instrument.
    if (check != frame.back() || !forUs || m_settings.silent) {
        ++m_framesIgnored;
        return;
    }
    const std::uint8_t command = frame[1 + addressLength];
    // Data starts after the delimiter, the address, the command and the byte count. Cut has
    // already made sure its length matches the byte count.
    const std::vector<std::uint8_t> data(frame.begin() + static_cast<long>(addressLength + 3),
                                         frame.end() - 1);

    std::uint8_t code = kCodeSuccess;
    std::vector<std::uint8_t> replyData;
    // The order sets precedence: busy answers win over configured codes, configured codes win over
    // real handling, and neither of them applies command 199.
    if (m_busyLeft > 0) {
        --m_busyLeft;
        code = kCodeBusy;
    } else if (auto it = m_settings.responseCodes.find(command);
               it != m_settings.responseCodes.end()) {
        code = it->second;
    } else if (command == 0) {
        replyData = Identity();
    } else if (command == 199 && longFrame) {
        code = Command199(data);
        // Up to the first four request bytes are echoed even when the code is an error. With a
        // one-byte request, only that one byte comes back.
        replyData.assign(data.begin(),
                         data.begin() + static_cast<long>(std::min<std::size_t>(4, data.size())));
    } else {
        code = kCodeNotImplemented;
    }

    // The line's other talkers go first, at once; the device's own reply after its delay.
    const auto other = [this](std::vector<std::uint8_t> talk) {
        if (m_settings.damagedOthers) {
            talk.back() ^= 0xFF;  // the check byte
        }
        m_replies.push_back({std::move(talk), std::chrono::milliseconds{0}});
    };
    if (m_settings.otherMaster) {
        other(OtherMastersRequest());
    }
    if (m_settings.burst) {
        other(BurstFrame(command));
    }
    // Extra zero bytes count in the byte count and the check byte, so the reply stays well formed
    // apart from its length.
    replyData.resize(replyData.size() + static_cast<std::size_t>(m_settings.extraBytes), 0);
    std::vector<std::uint8_t> reply(m_settings.singlePreamble ? 1 : m_settings.preambles,
                                    kPreamble);
    // Index of the delimiter. The check byte covers everything from here on, and preambles never
    // count in it.
    const std::size_t body = reply.size();
    // 07/87: the low three bits name no frame kind (01 burst, 02 request, 06 reply).
    const std::uint8_t delimiter = longFrame ? kReplyLong : kReplyShort;
    reply.push_back(m_settings.badDelimiter ? static_cast<std::uint8_t>(delimiter | 0x01)
                                            : delimiter);
    reply.insert(reply.end(), frame.begin() + 1, frame.begin() + 1 + addressLength);
    if (m_settings.wrongAddress) {
        // Another device: the last address byte differs (the polling address, in a short frame).
        reply[body + addressLength] ^= longFrame ? 0xFF : 0x01;
    }
    reply.push_back(m_settings.wrongCommand ? static_cast<std::uint8_t>(command + 1) : command);
    // Two status bytes plus the data. kMaxExtraBytes keeps this within one byte.
    reply.push_back(static_cast<std::uint8_t>(replyData.size() + 2));
    reply.push_back(code);
    reply.push_back(0);  // device status: nothing to report
    reply.insert(reply.end(), replyData.begin(), replyData.end());
    std::uint8_t replyCheck = 0;
    for (std::size_t i = body; i < reply.size(); ++i) {
        replyCheck ^= reply[i];
    }
    reply.push_back(m_settings.badChecksum ? static_cast<std::uint8_t>(~replyCheck) : replyCheck);
    // Drops the check byte and the last byte before it. The byte count still claims the full
    // length.
    if (m_settings.cutShort) {
        reply.resize(reply.size() - 2);
    }
    m_replies.push_back({std::move(reply), m_settings.replyDelay});
}

// Builds 12 bytes for revision 5, 17 for revision 6 and 22 for revision 7. Byte 1 follows the same
// rule as byte 0 of HartLongAddress, so a master can derive the long address from it.
std::vector<std::uint8_t> HartSlave::Identity() const {
    const HartSettings& s = m_settings;
    std::vector<std::uint8_t> data = {
        254,
        s.revision == 7 ? static_cast<std::uint8_t>(s.deviceType >> 8)
                        : static_cast<std::uint8_t>(s.manufacturer),
        static_cast<std::uint8_t>(s.deviceType & 0xFF),
        5,  // preambles wanted from the master
        static_cast<std::uint8_t>(s.revision),
        1,     // device revision
        1,     // software revision
        0x08,  // hardware revision 1, signalling code 0
        0,     // flags
        static_cast<std::uint8_t>(s.deviceId >> 16),
        static_cast<std::uint8_t>(s.deviceId >> 8),
        static_cast<std::uint8_t>(s.deviceId),
    };
    if (s.revision >= 6) {
        const std::uint8_t more[] = {
            static_cast<std::uint8_t>(s.preambles),  // preambles sent to the master
            0,                                       // last device variable
            0,
            0,  // configuration change counter
            0,  // extended device status
        };
        data.insert(data.end(), std::begin(more), std::end(more));
    }
    if (s.revision == 7) {
        const std::uint8_t more[] = {
            static_cast<std::uint8_t>(s.manufacturer >> 8),
            static_cast<std::uint8_t>(s.manufacturer & 0xFF),
            static_cast<std::uint8_t>(s.manufacturer >> 8),  // private-label distributor
            static_cast<std::uint8_t>(s.manufacturer & 0xFF),
            1,  // device profile: process automation
        };
        data.insert(data.end(), std::begin(more), std::end(more));
    }
    // Only shortens the data, never pads it. An identity-bytes value of 0 gives an empty data
    // field.
    if (s.identityBytes && *s.identityBytes < data.size()) {
        data.resize(*s.identityBytes);
    }
    return data;
}

namespace {
// Appends the XOR of `body` as the check byte, then puts `preambles` 0xFF bytes in front.
// Preambles are added after the XOR, so they never enter the check.
std::vector<std::uint8_t> WithPreamblesAndCheck(int preambles, std::vector<std::uint8_t> body) {
    std::uint8_t check = 0;
    for (std::uint8_t byte : body) {
        check ^= byte;
    }
    body.push_back(check);
    body.insert(body.begin(), static_cast<std::size_t>(preambles), kPreamble);
    return body;
}
}  // namespace

// A primary master reading the primary variable (command 1) of another device.
std::vector<std::uint8_t> HartSlave::OtherMastersRequest() const {
    // Long request with the master bit set in the first address byte, command 1 and a byte count
    // of 0, to an address that differs from this device's.
    return WithPreamblesAndCheck(m_settings.preambles,
                                 {kRequestLong, 0x80 | 0x11, 0x22, 0x33, 0x44, 0x55, 1, 0});
}

// This device in burst mode: its own address with the burst bit, the very command just asked,
// status bytes and four data bytes, as a reply would look but for the delimiter.
std::vector<std::uint8_t> HartSlave::BurstFrame(std::uint8_t command) const {
    // The byte count of 6 covers the two status bytes (both 0) and four data bytes.
    std::vector<std::uint8_t> body = {0x81,
                                      static_cast<std::uint8_t>(0x40 | m_longAddress[0]),
                                      m_longAddress[1],
                                      m_longAddress[2],
                                      m_longAddress[3],
                                      m_longAddress[4],
                                      command,
                                      6,
                                      0,
                                      0,
                                      0x01,
                                      0x02,
                                      0x03,
                                      0x04};
    return WithPreamblesAndCheck(m_settings.preambles, std::move(body));
}

// `data` is the request's data field. The selector is its first two bytes, and each selector
// checks its exact length before doing anything.
std::uint8_t HartSlave::Command199(const std::vector<std::uint8_t>& data) {
    if (data.size() < 2) {
        return kCodeTooFew;
    }
    if (data[0] == 0x04 && data[1] == 0x17) {
        // 68 bytes are two selector bytes, two offset bytes and the 64-byte block passed as data +
        // 4.
        if (data.size() != 68) {
            return data.size() < 68 ? kCodeTooFew : kCodeTooLarge;
        }
        const auto offset = static_cast<std::uint16_t>(data[2] << 8 | data[3]);
        // WriteBlock decides which offsets are accepted. A refusal is reported as code 2.
        return m_instrument.WriteBlock(offset, data.data() + 4) ? kCodeSuccess
                                                                : kCodeInvalidSelection;
    }
    if (data[0] == 0x01 && data[1] == 0x44) {
        if (data.size() != 4) {
            return data.size() < 4 ? kCodeTooFew : kCodeTooLarge;
        }
        // Only 01 44 00 00 and 01 44 00 01 are accepted, and they turn the display off and on.
        if (data[2] != 0 || data[3] > 1) {
            return kCodeInvalidSelection;
        }
        m_instrument.SetDisplay(data[3] == 1);
        return kCodeSuccess;
    }
    return kCodeInvalidSelection;
}

// Returns null when a knob fails to parse, with the reason in `*error` when `error` is not null.
std::unique_ptr<ISlave> MakeHartSlave(Instrument& instrument, const Knobs& knobs,
                                      std::string* error) {
    HartSettings settings;
    if (!ParseHartKnobs(knobs, &settings, error)) {
        return nullptr;
    }
    return std::make_unique<HartSlave>(instrument, settings);
}

}  // namespace t6420::sim
