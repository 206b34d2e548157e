/*
 * Simulates a PROFIBUS PA slave that answers FDL requests addressed to it and serves DP-V1 class-2
 * record reads and writes on the instrument. Receive cuts telegrams from buffered bytes, and each
 * addressed request passes Handle (function code, frame count bit), Serve (SAP routing, timeout
 * supervision) and then ServeRm or ServeConnection. The newest non-empty reply waits in m_reply
 * until Poll hands it out. On the connection a request gets SC at once, and its response PDU waits
 * in the Connection for a later data-less poll.
 */
#include "sim/profibus_slave.h"

#include <array>
#include <utility>
#include <vector>

#include "sim/knob_values.h"
#include "sim/profibus_frames.h"

namespace t6420::sim {
namespace {

using pb::Frame;

// FDL function codes (request: bit 6 set, bits 3..0 the function; response: bits 3..0 status).
constexpr std::uint8_t kFcRequest = 0x40;
constexpr std::uint8_t kFcFcb = 0x20;
constexpr std::uint8_t kFcFcv = 0x10;
constexpr std::uint8_t kFnFdlStatus = 0x9;
constexpr std::uint8_t kFnSrdLow = 0xC;
constexpr std::uint8_t kFnSrdHigh = 0xD;
constexpr std::uint8_t kFnSdnLow = 0x4;
constexpr std::uint8_t kFnSdnHigh = 0x6;
constexpr std::uint8_t kFnTimeEvent = 0x0;
constexpr std::uint8_t kReplyOk = 0x00;         // slave, OK (FDL status reply)
constexpr std::uint8_t kReplyUserError = 0x01;  // UE
constexpr std::uint8_t kReplyNoService = 0x03;  // RS: SAP not enabled / service not activated
constexpr std::uint8_t kReplyData = 0x08;       // DL

// MSAC_C2.
constexpr std::uint8_t kSapRm = 49;
constexpr std::uint8_t kSapMaster = 50;
constexpr std::uint8_t kSapConnection = 48;  // the one connection SAP, handed out from 48 down
constexpr std::uint8_t kPduRm = 0x56;
constexpr std::uint8_t kPduInitiate = 0x57;
constexpr std::uint8_t kPduAbort = 0x58;
constexpr std::uint8_t kPduRead = 0x5E;
constexpr std::uint8_t kPduWrite = 0x5F;
constexpr std::uint8_t kNegative = 0x80;
constexpr std::uint8_t kMaxLenDataUnit = 240;
constexpr std::size_t kInitiateHead = 16;  // up to and with D_Len

constexpr std::uint8_t kErrorDecodeDpv1 = 0x80;
constexpr std::uint8_t kWriteError = 0xA1;
constexpr std::uint8_t kNotServed = 0xA9;
constexpr std::uint8_t kInvalidIndex = 0xB0;
constexpr std::uint8_t kWriteLength = 0xB1;
constexpr std::uint8_t kInvalidSlot = 0xB2;
constexpr std::uint8_t kInvalidRange = 0xB7;

constexpr std::uint8_t kSlotIdentity = 0;
constexpr std::uint8_t kIndexDeviceType = 91;
constexpr std::uint8_t kSlotLogo = 3;
constexpr std::uint8_t kIndexLogo = 70;
constexpr std::uint8_t kSlotDisplay = 1;
constexpr std::uint8_t kIndexDisplay = 213;
constexpr std::size_t kLogoBlockBytes = 66;
constexpr std::size_t kImageBlockBytes = 64;
constexpr std::uint16_t kImageBytes = 768;

// Bytes of a telegram that never completes are thrown away after this much silence.
constexpr std::chrono::milliseconds kStaleInput{100};
constexpr std::chrono::milliseconds kTick{20};
constexpr std::size_t kMaxBuffered = 512;

// Builds a negative response from the function code with bit 7 set, Error_Decode 0x80,
// Error_Code_1 and a zero last byte. For example, a refused write gives DF 80 B1 00.
std::vector<std::uint8_t> NegativePdu(std::uint8_t function, std::uint8_t code1) {
    return {static_cast<std::uint8_t>(function | kNegative), kErrorDecodeDpv1, code1, 0x00};
}

class ProfibusSlave : public ISlave {
  public:
    ProfibusSlave(Instrument& instrument, const ProfibusSettings& settings)
        : m_instrument(instrument), m_settings(settings) {}

    void Receive(std::span<const std::uint8_t> bytes, Clock::time_point now) override;
    std::optional<Reply> Poll(Clock::time_point now) override;
    std::chrono::microseconds IdleTick() const override { return kTick; }
    int Baud() const override { return m_settings.baud; }

  private:
    // Holds per-station frame count state: whether a counting start was seen, the FCB of the last
    // served frame, and that frame's reply for repeats.
    struct MasterState {
        bool known = false;
        bool fcb = false;
        std::vector<std::uint8_t> lastReply;
    };
    // Describes the single connection, which is reset to its defaults whenever it is closed, timed
    // out, aborted or dropped. response holds the PDU waiting for the master's poll, and
    // notReadyLeft counts the polls still to be answered with SC before it.
    struct Connection {
        bool open = false;
        std::uint8_t master = 0;
        std::uint8_t masterSap = 0;
        std::chrono::milliseconds sendTimeout{0};
        Clock::time_point last{};
        std::optional<std::vector<std::uint8_t>> response;
        int notReadyLeft = 0;
    };

    std::vector<std::uint8_t> Handle(const Frame& f, Clock::time_point now);
    std::vector<std::uint8_t> Serve(const Frame& f, Clock::time_point now);
    std::vector<std::uint8_t> ServeRm(const Frame& f, Clock::time_point now);
    std::vector<std::uint8_t> ServeConnection(const Frame& f, Clock::time_point now);
    std::vector<std::uint8_t> Respond(std::span<const std::uint8_t> request);
    std::vector<std::uint8_t> ReadRecord(std::uint8_t slot, std::uint8_t index,
                                         std::uint8_t length);
    std::vector<std::uint8_t> WriteRecord(std::uint8_t slot, std::uint8_t index,
                                          std::span<const std::uint8_t> data);
    std::vector<std::uint8_t> InitiateResponse(std::span<const std::uint8_t> request) const;
    void Supervise(Clock::time_point now);
    void SetResponse(std::vector<std::uint8_t> pdu);
    std::vector<std::uint8_t> Status(const Frame& f, std::uint8_t fc) const {
        return pb::StatusReply(f.sa, m_settings.address, fc);
    }
    std::vector<std::uint8_t> Data(const Frame& f, std::span<const std::uint8_t> pdu) const {
        return pb::DataReply(f.sa, m_settings.address, kReplyData, f.ssap, f.dsap, pdu);
    }

    Instrument& m_instrument;
    ProfibusSettings m_settings;
    std::vector<std::uint8_t> m_input;
    Clock::time_point m_lastByte{};
    std::optional<std::vector<std::uint8_t>> m_reply;
    // Indexed by SA, which Handle limits to 0..126.
    std::array<MasterState, 128> m_masters{};
    Connection m_connection;
    std::optional<std::uint8_t> m_rmAnswerFor;  // the master whose RM reply is waiting
    // Counts logo blocks written successfully over the slave's lifetime. Together with m_dropped,
    // it makes the drop-connection fault fire once only.
    int m_blocksTaken = 0;
    bool m_dropped = false;
};

void ProfibusSlave::Receive(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    if (bytes.empty()) {
        return;
    }
    // A partial telegram older than kStaleInput cannot be finished by the new bytes, so it is
    // discarded before they are appended.
    if (!m_input.empty() && now - m_lastByte > kStaleInput) {
        m_input.clear();
    }
    m_lastByte = now;
    m_input.insert(m_input.end(), bytes.begin(), bytes.end());
    for (;;) {
        const pb::CutResult cut = pb::CutFrame(m_input);
        if (cut.kind == pb::Cut::NeedMore) {
            break;
        }
        // When silent, telegrams are still cut off so the buffer keeps moving, but nothing is
        // handled or answered. When several requests arrive in one call, only the newest non-empty
        // reply is kept.
        if (cut.kind == pb::Cut::Request && !m_settings.silent) {
            std::vector<std::uint8_t> reply = Handle(cut.frame, now);
            if (!reply.empty()) {
                m_reply = std::move(reply);
            }
        }
        // Drop and Other lengths are at least 1 and Request lengths at least 6, so every pass
        // shortens the buffer and the loop ends at NeedMore.
        m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(cut.length));
    }
    // Whatever is still buffered past kMaxBuffered bytes is discarded whole, so an endless
    // unmatched stream cannot grow the buffer.
    if (m_input.size() > kMaxBuffered) {
        m_input.clear();
    }
}

std::optional<Reply> ProfibusSlave::Poll(Clock::time_point now) {
    if (!m_input.empty() && now - m_lastByte > kStaleInput) {
        m_input.clear();
    }
    if (!m_reply) {
        return std::nullopt;
    }
    Reply reply{std::move(*m_reply), std::chrono::milliseconds{0}};
    m_reply.reset();
    // The FCS sits just before the end delimiter, and the one-byte short acknowledgement is left
    // as it is. For example, the SD1 reply 10 DA SA FC FCS 16 has bit 0 of its FCS flipped.
    if (m_settings.badFcs && reply.bytes.size() > 2) {
        reply.bytes[reply.bytes.size() - 2] ^= 0x01;
    }
    return reply;
}

std::vector<std::uint8_t> ProfibusSlave::Handle(const Frame& f, Clock::time_point now) {
    // Only requests (FC bit 6) to this station from a station address 0..126 are taken. An empty
    // result means no reply at all.
    if (f.da != m_settings.address || (f.fc & kFcRequest) == 0 || f.sa > 126) {
        return {};
    }
    // FDL status is answered without the frame count check, SRD goes on to it, and unknown
    // functions get RS.
    const std::uint8_t function = f.fc & 0x0F;
    switch (function) {
        case kFnFdlStatus:
            return Status(f, kReplyOk);
        case kFnSrdLow:
        case kFnSrdHigh:
            break;
        case kFnTimeEvent:
        case kFnSdnLow:
        case kFnSdnHigh:
            return {};  // unacknowledged services
        default:
            return Status(f, kReplyNoService);
    }
    // Frame count bit: with FCV set and the FCB unchanged since the last frame from this
    // master, the master repeats a frame whose reply it lost; it gets that reply again and the
    // request is not carried out twice.
    MasterState& m = m_masters[f.sa];
    const bool fcv = (f.fc & kFcFcv) != 0;
    const bool fcb = (f.fc & kFcFcb) != 0;
    // A master starts its count with FCV 0 and FCB 1; a frame that breaks the rule is not
    // taken, as a strict slave would not take it, so that a master getting it wrong is seen.
    if ((!fcv && !fcb) || (fcv && !m.known)) {
        return {};
    }
    // For example, after a served frame with FCB 1, a frame with FCV 1 and FCB 1 is a repeat and
    // gets the stored reply. A frame with FCB 0 is the next frame and is served anew.
    if (fcv && fcb == m.fcb && !m.lastReply.empty()) {
        return m.lastReply;
    }
    std::vector<std::uint8_t> reply = Serve(f, now);
    // The reply is stored even for a fresh start with FCV 0, so that a repeat right after it can
    // be answered.
    m.known = true;
    m.fcb = fcb;
    m.lastReply = reply;
    return reply;
}

std::vector<std::uint8_t> ProfibusSlave::Serve(const Frame& f, Clock::time_point now) {
    // Supervising first closes a connection that timed out since the last frame, before this frame
    // is routed.
    Supervise(now);
    if (!f.hasDsap || !f.hasSsap) {
        return Status(f, kReplyNoService);  // no cyclic data exchange here
    }
    if (f.dsap == kSapRm) {
        return ServeRm(f, now);
    }
    if (f.dsap == kSapConnection) {
        return ServeConnection(f, now);
    }
    return Status(f, kReplyNoService);
}

void ProfibusSlave::Supervise(Clock::time_point now) {
    // Send_Timeout: while a response is on its way the master polls within it; after the
    // response it sends its next request within twice that. Otherwise the connection is gone.
    if (!m_connection.open) {
        return;
    }
    // Here sendTimeout is in milliseconds. For example, at 1000 ms a master that stays idle over
    // 1000 ms while a response waits, or over 2000 ms otherwise, loses the connection and any
    // pending RM answer.
    const auto limit =
        m_connection.response ? m_connection.sendTimeout : 2 * m_connection.sendTimeout;
    if (now - m_connection.last > limit) {
        m_connection = Connection{};
        m_rmAnswerFor.reset();
    }
}

std::vector<std::uint8_t> ProfibusSlave::ServeRm(const Frame& f, Clock::time_point now) {
    if (f.ssap != kSapMaster) {
        return Status(f, kReplyNoService);
    }
    // A data-less frame to the RM SAP polls for the answer to an Initiate. That answer is an RM
    // PDU naming connection SAP 48 and the minimum timeout big-endian; until it is due, or for
    // another master, the poll gets SC.
    if (f.data.empty()) {
        if (m_rmAnswerFor == f.sa && m_connection.open) {
            m_rmAnswerFor.reset();
            const std::array<std::uint8_t, 4> rm{
                kPduRm, kSapConnection, static_cast<std::uint8_t>(m_settings.minSendTimeout >> 8),
                static_cast<std::uint8_t>(m_settings.minSendTimeout & 0xFF)};
            return Data(f, rm);
        }
        return {pb::kShortAck};
    }
    const std::vector<std::uint8_t>& pdu = f.data;
    // Bytes 13 and 15 are the two address lengths, so the PDU must be the 16-byte head plus
    // exactly those address bytes. For example, lengths 2 and 3 need 21 bytes.
    if (pdu[0] != kPduInitiate || pdu.size() < kInitiateHead ||
        pdu.size() != kInitiateHead + pdu[13] + pdu[15]) {
        return Status(f, kReplyUserError);
    }
    // One connection SAP. A master that initiates again has lost its old connection, which
    // is given up; another master has to wait until it is free.
    if (m_connection.open && m_connection.master != f.sa) {
        return Status(f, kReplyNoService);
    }
    // The asked timeout, bytes 4 and 5 big-endian in 10 ms units, is raised to minSendTimeout. For
    // example, 50 with the default 100 gives 1000 ms.
    const std::uint16_t asked = static_cast<std::uint16_t>((pdu[4] << 8) | pdu[5]);
    m_connection = Connection{};
    m_connection.open = true;
    m_connection.master = f.sa;
    m_connection.masterSap = f.ssap;
    m_connection.sendTimeout =
        std::chrono::milliseconds{10 * std::max(asked, m_settings.minSendTimeout)};
    m_connection.last = now;
    // The Initiate response waits on the connection itself and is fetched by polling SAP 48 after
    // the RM answer.
    SetResponse(InitiateResponse(pdu));
    m_rmAnswerFor = f.sa;
    return {pb::kShortAck};
}

std::vector<std::uint8_t> ProfibusSlave::InitiateResponse(
    std::span<const std::uint8_t> request) const {
    // The request's destination address becomes the response's source and vice versa.
    const std::uint8_t sLen = request[13];
    const std::uint8_t dLen = request[15];
    // Bytes 10 and 11 are copied unchanged, while the pairs at bytes 12-13 and 14-15 trade places.
    // The address parts follow in swapped order, so lengths 2 and 3 give a 17-byte response.
    std::vector<std::uint8_t> res{
        kPduInitiate, kMaxLenDataUnit, 0x01,        0x00, 0x00,        0x00,
        request[10],  request[11],     request[14], dLen, request[12], sLen};
    const auto sAddr = request.subspan(kInitiateHead, sLen);
    const auto dAddr = request.subspan(kInitiateHead + sLen, dLen);
    res.insert(res.end(), dAddr.begin(), dAddr.end());
    res.insert(res.end(), sAddr.begin(), sAddr.end());
    return res;
}

void ProfibusSlave::SetResponse(std::vector<std::uint8_t> pdu) {
    m_connection.response = std::move(pdu);
    // Each new response restarts the not-ready count, so every response waits through
    // notReadyPolls polls answered with SC.
    m_connection.notReadyLeft = m_settings.notReadyPolls;
}

std::vector<std::uint8_t> ProfibusSlave::ServeConnection(const Frame& f, Clock::time_point now) {
    Connection& c = m_connection;
    // Only the master that opened the connection, sending from the SAP it used in its Initiate, is
    // served here.
    if (!c.open || f.sa != c.master || f.ssap != c.masterSap) {
        return Status(f, kReplyNoService);
    }
    // Every accepted frame, poll or request, restarts the timeout clock.
    c.last = now;
    if (f.data.empty()) {
        // For example, with notReadyPolls 2 the first two polls after a request get SC and the
        // third gets the response. Polls with nothing waiting get SC without counting.
        if (!c.response || c.notReadyLeft > 0) {
            if (c.response) {
                --c.notReadyLeft;
            }
            return {pb::kShortAck};
        }
        std::vector<std::uint8_t> reply = Data(f, *c.response);
        c.response.reset();
        return reply;
    }
    // Fires on the first data request once m_blocksTaken reaches the set count, even when that
    // count is 0. m_dropped keeps it from firing again on a later connection.
    if (m_settings.dropAfterBlocks && !m_dropped && m_blocksTaken >= *m_settings.dropAfterBlocks) {
        // The connection is lost (as after a Send_Timeout the master did not see coming).
        m_dropped = true;
        m_connection = Connection{};
        return Status(f, kReplyNoService);
    }
    if (f.data[0] == kPduAbort) {
        m_connection = Connection{};
        return {pb::kShortAck};
    }
    // Any other PDU replaces a response not yet fetched and is answered with SC now.
    SetResponse(Respond(f.data));
    return {pb::kShortAck};
}

std::vector<std::uint8_t> ProfibusSlave::Respond(std::span<const std::uint8_t> pdu) {
    // pdu is never empty here, because ServeConnection handles data-less frames before calling
    // this. A read is exactly function, slot, index and length. A write carries exactly as many
    // data bytes as its length byte says, and zero lengths are refused.
    const std::uint8_t function = pdu[0];
    if (function == kPduRead && pdu.size() == 4 && pdu[3] > 0) {
        return ReadRecord(pdu[1], pdu[2], pdu[3]);
    }
    if (function == kPduWrite && pdu.size() >= 4 && pdu.size() == 4U + pdu[3] && pdu[3] > 0) {
        return WriteRecord(pdu[1], pdu[2], pdu.subspan(4));
    }
    return NegativePdu(function, kNotServed);
}

std::vector<std::uint8_t> ProfibusSlave::ReadRecord(std::uint8_t slot, std::uint8_t index,
                                                    std::uint8_t length) {
    if (slot != kSlotIdentity) {
        return NegativePdu(kPduRead, kInvalidSlot);
    }
    if (index != kIndexDeviceType) {
        return NegativePdu(kPduRead, kInvalidIndex);
    }
    const std::array<std::uint8_t, 2> record{
        static_cast<std::uint8_t>(m_settings.deviceType >> 8),
        static_cast<std::uint8_t>(m_settings.deviceType & 0xFF)};
    // At most the 2 record bytes are returned, and fewer when fewer are asked for. For example,
    // length 1 with device type 970 gives 5E 00 5B 01 03.
    const std::size_t n = std::min<std::size_t>(length, record.size());
    std::vector<std::uint8_t> res{kPduRead, slot, index, static_cast<std::uint8_t>(n)};
    res.insert(res.end(), record.begin(), record.begin() + static_cast<std::ptrdiff_t>(n));
    return res;
}

std::vector<std::uint8_t> ProfibusSlave::WriteRecord(std::uint8_t slot, std::uint8_t index,
                                                     std::span<const std::uint8_t> data) {
    // The positive write response echoes slot, index and the data length.
    const std::vector<std::uint8_t> done{kPduWrite, slot, index,
                                         static_cast<std::uint8_t>(data.size())};
    if (slot == kSlotLogo && index == kIndexLogo) {
        if (data.size() != kLogoBlockBytes) {
            return NegativePdu(kPduWrite, kWriteLength);
        }
        // The offset must be a multiple of 64 below 768, which gives blocks 0..11. For example, 01
        // 40 is offset 320, block 5, which negative-block 5 refuses.
        const auto offset = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
        if (offset % kImageBlockBytes != 0 || offset >= kImageBytes) {
            return NegativePdu(kPduWrite, kInvalidRange);
        }
        if (m_settings.negativeBlock &&
            offset / kImageBlockBytes == static_cast<unsigned>(*m_settings.negativeBlock)) {
            return NegativePdu(kPduWrite, kWriteError);
        }
        // Only the 64 image bytes after the offset are passed on.
        m_instrument.WriteBlock(offset, data.data() + 2);
        ++m_blocksTaken;
        return done;
    }
    if (slot == kSlotDisplay && index == kIndexDisplay) {
        if (data.size() != 2) {
            return NegativePdu(kPduWrite, kWriteLength);
        }
        if (data[0] != 0 || data[1] > 1) {
            return NegativePdu(kPduWrite, kInvalidRange);
        }
        m_instrument.SetDisplay(data[1] == 1);
        return done;
    }
    // An unknown index in one of the three served slots is an invalid index; any other slot is an
    // invalid slot.
    const bool knownSlot = slot == kSlotLogo || slot == kSlotDisplay || slot == kSlotIdentity;
    return NegativePdu(kPduWrite, knownSlot ? kInvalidIndex : kInvalidSlot);
}

bool Fail(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
    return false;
}

bool ParseOneKnob(const std::string& name, const std::string& value, ProfibusSettings* s,
                  std::string* error) {
    const std::string option = "--" + name;
    long long number = 0;
    // Flags accept only an empty value.
    auto flag = [&](bool* target) {
        if (!value.empty()) {
            return Fail(error, option + " takes no value");
        }
        *target = true;
        return true;
    };
    if (name == "address") {
        // 0 is the tool's own station, 127 broadcast.
        if (!ParseKnobInteger(value, 1, 126, &number)) {
            return Fail(error,
                        option + " needs a station address from 1 to 126, not '" + value + "'");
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
        return flag(&s->silent);
    } else if (name == "bad-fcs") {
        return flag(&s->badFcs);
    } else if (name == "not-ready") {
        if (!ParseKnobInteger(value, 0, 100'000, &number)) {
            return Fail(error,
                        option + " needs a number of polls from 0 to 100000, not '" + value + "'");
        }
        s->notReadyPolls = static_cast<int>(number);
    } else if (name == "drop-connection") {
        // Without a value the count is 0, so the connection drops at the first data request.
        number = 0;
        if (!value.empty() && !ParseKnobInteger(value, 0, 12, &number)) {
            return Fail(error,
                        option + " needs a number of blocks from 0 to 12, not '" + value + "'");
        }
        s->dropAfterBlocks = static_cast<int>(number);
    } else if (name == "negative-block") {
        if (!ParseKnobInteger(value, 0, 11, &number)) {
            return Fail(error, option + " needs a block from 0 to 11, not '" + value + "'");
        }
        s->negativeBlock = static_cast<int>(number);
    } else {
        return Fail(error, option + " is not an option of the PROFIBUS PA instrument");
    }
    return true;
}

}  // namespace

bool ParseProfibusKnobs(const Knobs& knobs, ProfibusSettings* settings, std::string* error) {
    return ParseAllKnobs(knobs, settings, error, ParseOneKnob);
}

std::unique_ptr<ISlave> MakeProfibusSlave(Instrument& instrument,
                                          const ProfibusSettings& settings) {
    return std::make_unique<ProfibusSlave>(instrument, settings);
}

std::unique_ptr<ISlave> MakeProfibusSlave(Instrument& instrument, const Knobs& knobs,
                                          std::string* error) {
    ProfibusSettings settings;
    // A knob failure gives nullptr, with the reason in error.
    if (!ParseProfibusKnobs(knobs, &settings, error)) {
        return nullptr;
    }
    return MakeProfibusSlave(instrument, settings);
}

}  // namespace t6420::sim
