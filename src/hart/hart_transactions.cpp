// HART transactions: one try, retries and the pause, reply parsing, and the error messages.

#include <cstdio>
#include <cstring>

#include "hart/hart_core.h"

namespace t6420 {

namespace {
// Time-outs of the master: the first preamble byte after the transmission, then the whole
// frame, the wait after a silent or busy try, and the pause that lets another master in.
constexpr std::chrono::milliseconds kPreambleTimeout{500};
constexpr std::chrono::milliseconds kFrameTimeout{2000};
constexpr std::chrono::milliseconds kRetryWait{500};

IMessageSink* g_reportSink = nullptr;

struct ResponseText {
    std::uint8_t code;
    const char* text;
};
constexpr ResponseText kResponseTexts[] = {
    {2, "Warning -- Invalid selection !"},
    {5, "Warning -- Too Few Data Bytes Received!"},
    {6, "Warning -- Command Not Implemented!"},
    {7, "Warning -- In Write Protect Mode!"},
    {16, "Warning -- Access Denied!"},
    {28, "Warning -- Invalid Selection!"},
    {32, "Warning -- Device Busy!"},
    {64, "Warning -- Invalid Command!"},
    {130, "Warning -- Passed Parameter too Large!"},
};
constexpr const char* kNotResponding = "Error -- Slave device not responding!";
}  // namespace

CHartCore g_hartCore;

CHartCore::CHartCore(std::unique_ptr<ISerialBackend> backend) : CSerialPort(std::move(backend)) {
    ResetReceiver();
}

CHartCore::~CHartCore() {
    Close();
}

void CHartCore::OnReply() {}

int CHartCore::SendAndWait(const std::uint8_t* frame, std::uint8_t length) {
    ResetReceiver();
    EnableReceiver();
    if (m_useRts == 1) {
        SetRts(true);
    }
    m_timer.Start();
    if (Write(frame, length) == 1) {
        WaitTransmitted(length);
    }
    if (m_useRts == 1) {
        SetRts(false);
    }
    if (!Waiter().Wait(m_preambleEvent, kPreambleTimeout)) {
        DisableReceiver();
        return 0;
    }
    const bool frameArrived = Waiter().Wait(m_frameEvent, kFrameTimeout);
    DisableReceiver();
    return frameArrived ? 1 : 0;
}

int CHartCore::Transact(std::uint8_t flags, std::uint8_t command) {
    if (command != 0 && (flags & kFrameShort) != 0) {
        m_lastOutcome = WaitPreamble;  // nothing went out: no earlier reply may speak for this
        return 0;                      // only command 0 goes out in a short frame
    }
    m_frameFlags = flags;
    m_command = command;
    std::uint8_t frame[kHartBufferSize];
    const std::uint8_t length = BuildRequest(frame);

    bool replied = false;
    if (length != 0) {
        // The response code and the device status lead the reply's data.
        const unsigned statusAt = (flags & 0x0F) == kFrameLong ? 8 : 4;
        for (unsigned attempt = 0; attempt < m_retries; ++attempt) {
            // A frame of the other kind, or one too short for the two status bytes, would be
            // read at the wrong positions and could pass for success: it counts as no reply.
            replied = SendAndWait(frame, length) == 1 && ReplyFitsRequest();
            if (replied) {
                m_lastOutcome = ReplyReceived;
                m_responseCode = m_rxBuffer[statusAt];
                m_deviceStatus = m_rxBuffer[statusAt + 1];
                if (m_responseCode != kResponseBusy) {
                    break;
                }
            } else {
                m_lastOutcome = m_rxState;
            }
            Waiter().Pause(kRetryWait);
        }
    } else {
        m_lastOutcome = WaitPreamble;  // the request does not fit in a frame: nothing sent
    }
    Waiter().Pause(std::chrono::milliseconds(m_pauseMs));

    int result = 0;
    if (replied && m_responseCode == 0) {
        result = 1;
        if ((m_frameFlags & 0xF0) == kActionParse) {
            ParseReply();
        } else if ((m_frameFlags & 0xF0) == kActionOnReply) {
            OnReply();
        }
    }
    ResetReceiver();
    m_requestLength = 0;
    std::memset(m_requestData, 0, sizeof m_requestData);
    return result;
}

bool CHartCore::ReplyFitsRequest() const {
    const bool longRequest = (m_frameFlags & 0x0F) == kFrameLong;
    return (m_rxLongFrame == 1) == longRequest && m_rxByteCount >= 2;
}

void CHartCore::ParseReply() {
    // The two status bytes and data bytes 0 to 11 must all have come.
    constexpr std::uint8_t kIdentityByteCount = 2 + 12;
    if (m_command != 0 || m_rxByteCount < kIdentityByteCount) {
        return;
    }
    // Data byte 0 (the expansion code 254) follows the two status bytes.
    const unsigned data = (m_frameFlags & 0x0F) == kFrameLong ? 10 : 6;
    const std::uint8_t revision = m_rxBuffer[data + 4];
    if (revision != 5 && revision != 7) {
        return;
    }
    // Manufacturer and device type (revision 5) or the expanded device type (7), then the
    // device ID: the device's unique long address.
    const std::uint8_t address[5] = {m_rxBuffer[data + 1], m_rxBuffer[data + 2],
                                     m_rxBuffer[data + 9], m_rxBuffer[data + 10],
                                     m_rxBuffer[data + 11]};
    bool allZero = true;
    for (std::uint8_t byte : address) {
        allZero = allZero && byte == 0;
    }
    for (int i = 0; i < 5; ++i) {
        m_longAddress[i] = allZero ? 0xFF : address[i];
    }
}

std::optional<std::string> CHartCore::ErrorText() const {
    // Without a complete reply on the last try an earlier reply's code says nothing about it.
    if (m_lastOutcome != ReplyReceived) {
        return kNotResponding;
    }
    for (const ResponseText& entry : kResponseTexts) {
        if (entry.code == m_responseCode) {
            return entry.text;
        }
    }
    return std::nullopt;
}

void HartSetReportSink(IMessageSink* sink) {
    g_reportSink = sink;
}

void HartReportError(const CHartCore& core, int command) {
    const std::optional<std::string> text = core.ErrorText();
    if (!text || g_reportSink == nullptr) {
        return;
    }
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "(C%d)", command);
    g_reportSink->ShowMessage(*text + suffix, kAppName, MessageIcon::Error);
}

void HartReportError(int command) {
    HartReportError(g_hartCore, command);
}

int HartCommand(CHartCore& core, int command) {
    const auto number = static_cast<std::uint8_t>(command);
    const int result = command == 0 ? core.Transact(kFrameShort | kActionParse, 0)
                                    : core.Transact(kFrameLong, number);
    if (result != 1) {
        HartReportError(core, command);
    }
    return result;
}

int HartCommand(int command) {
    return HartCommand(g_hartCore, command);
}

}  // namespace t6420
