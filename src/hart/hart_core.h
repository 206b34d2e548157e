#pragma once
// The HART master: a serial line with the frame builder, the byte-wise receiver and the
// transactions (send, wait for the reply, retry on silence or a busy device, pause). The
// program has one, g_hartCore; every command of the logo access runs through HartCommand.
//
// The receiver runs on the serial line's receive thread; everything else on the user-interface
// thread. They hand the receiver over in one order: reset, enable receiving, send, wait,
// disable receiving, read. m_rxMutex makes each step of that hand-over whole: OnReceive holds
// it for its whole call, so once DisableReceiver returns no byte can touch the receiver fields
// until the next try enables it again, and the transaction reads them without a lock.
//
// Only a slave's answer (ACK, delimiter 06 or 86) can be the reply. A master's request (STX,
// 02 or 82: ours echoed by a modem, or another master's) and a burst frame (BACK, 01 or 81) are
// taken whole, as their byte count says, and dropped; the receiver then waits for the next
// frame within the same time-outs.
//
// The long address comes only from the last command 0 that succeeded on this line: it is
// forgotten when the line opens and when a short-frame command 0 starts, and a long-frame
// command without one is not sent.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/manual_reset_event.h"
#include "core/messages.h"
#include "hart/serial_port.h"

namespace t6420 {

// The receiver's states, each a single bit.
enum HartRxState : std::uint8_t {
    WaitPreamble = 1,
    Delimiter = 2,
    Address = 4,
    Command = 8,
    ByteCount = 16,
    Data = 32,
    Checksum = 64,
};

// Frame kinds: the low three bits of the delimiter.
inline constexpr std::uint8_t kDelimiterBurst = 0x01;
inline constexpr std::uint8_t kDelimiterRequest = 0x02;
inline constexpr std::uint8_t kDelimiterReply = 0x06;

inline constexpr std::uint8_t FrameGood = 0x81;
inline constexpr std::uint8_t FrameBadChecksum = 0x82;
inline constexpr std::uint8_t ReplyReceived = 0x80;

// Frame flags: low nibble the frame kind, high nibble what a good reply leads to.
inline constexpr std::uint8_t kFrameLong = 0x01;
inline constexpr std::uint8_t kFrameShort = 0x02;
inline constexpr std::uint8_t kActionParse = 0x10;
inline constexpr std::uint8_t kActionOnReply = 0x20;

inline constexpr std::uint8_t kResponseBusy = 32;
inline constexpr std::size_t kHartBufferSize = 4096;

class CHartCore : public CSerialPort {
  public:
    explicit CHartCore(std::unique_ptr<ISerialBackend> backend = MakePlatformSerialBackend());
    // The receive thread calls OnReceive: it must end before this object does.
    ~CHartCore() override;

    void OnReceive(const std::uint8_t* data, std::uint32_t count) override;
    virtual void OnReply();

    // Opens the line as CSerialPort::Open does, with no long address known yet.
    int Open(const std::string& portName);
    void ForgetLongAddress();
    // False while m_longAddress is all zero (no command 0 reply taught one).
    bool HasLongAddress() const;

    // Writes the request frame into `buffer` (at least 256 bytes) and returns its length; 0
    // when the frame would not fit in 255 bytes (nothing is then sent).
    std::uint8_t BuildRequest(std::uint8_t* buffer) const;
    void ResetReceiver();
    int SendAndWait(const std::uint8_t* frame, std::uint8_t length);
    int Transact(std::uint8_t flags, std::uint8_t command);
    // The reply is of the request's frame kind and carries both status bytes.
    bool ReplyFitsRequest() const;
    void ParseReply();

    // The text HartReportError shows for a failed command, without the "(C%d)" suffix;
    // nullopt when no box is shown.
    std::optional<std::string> ErrorText() const;

    // Fields as the HART master's state; the request fields are written by the logo access
    // before a command, the receiver fields only under the hand-over described above.
    std::uint8_t m_pollingAddress = 0;
    std::uint8_t m_rxState = WaitPreamble;
    std::uint8_t m_rxEnabled = 0;
    std::uint8_t m_preamblesSeen = 0;
    std::uint8_t m_rxLongFrame = 0;
    std::uint8_t m_rxAddressIndex = 0;
    std::uint8_t m_rxByteCount = 0;
    std::uint8_t m_rxDataCount = 0;
    std::uint8_t m_rxChecksum = 0;
    std::uint8_t m_frameStatus = 0;
    ManualResetEvent m_preambleEvent;
    ManualResetEvent m_frameEvent;
    std::uint8_t m_longAddress[5] = {};
    std::uint8_t m_preambleCount = 5;
    std::uint8_t m_command = 0;
    std::uint8_t m_frameFlags = 0x11;
    std::uint8_t m_retries = 5;
    std::uint32_t m_pauseMs = 300;
    std::uint8_t m_responseCode = 0;
    std::uint8_t m_deviceStatus = 0;
    std::uint8_t m_lastOutcome = 0;
    std::uint8_t m_rxBuffer[kHartBufferSize] = {};
    std::uint8_t m_rxLength = 0;
    std::uint8_t m_requestData[kHartBufferSize] = {};
    std::uint8_t m_requestLength = 0;
    // Kind of the frame being received (kDelimiterReply, ...), from its delimiter.
    std::uint8_t m_rxKind = 0;

  private:
    void ResetReceiverLocked();
    // After a dropped frame: look for the next one. The events stay as they are, so the
    // transaction's waits go on where they were.
    void RestartReceiverLocked();
    void EnableReceiver();
    void DisableReceiver();
    void Append(std::uint8_t byte) { m_rxBuffer[m_rxLength++] = byte; }
    void TakeByte(std::uint8_t byte);
    // Whether the STX frame in m_rxBuffer carries our request's address and command.
    bool IsOurRequest() const;
    // Trace lines; called only while the trace is on.
    void TraceReceived(const std::uint8_t* extra, std::size_t extraCount,
                       const std::string& fate) const;
    void TraceTry(unsigned attempt, bool frameArrived, bool replied) const;

    bool m_writeOk = false;  // whether the last try's request went out whole

    std::mutex m_rxMutex;
};

// The one HART master of the program.
extern CHartCore g_hartCore;

// Where HartReportError shows its boxes; nullptr shows nothing.
void HartSetReportSink(IMessageSink* sink);

// Runs one command on `core`: command 0 as a short frame to the polling address whose reply is
// parsed, any other command as a long frame to the long address. A failure shows its message.
int HartCommand(CHartCore& core, int command);
int HartCommand(int command);  // on g_hartCore
void HartReportError(const CHartCore& core, int command);
void HartReportError(int command);  // on g_hartCore

}  // namespace t6420
