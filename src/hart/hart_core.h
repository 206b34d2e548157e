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

  private:
    void ResetReceiverLocked();
    void EnableReceiver();
    void DisableReceiver();
    void Append(std::uint8_t byte) { m_rxBuffer[m_rxLength++] = byte; }
    void TakeByte(std::uint8_t byte);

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
