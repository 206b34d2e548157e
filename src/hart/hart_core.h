#pragma once
// The HART master: a serial line with the frame builder, the byte-wise receiver and the
// transactions (send, wait for the reply, retry on silence or a busy device, pause). The
// program has one, g_hartCore; every command of the logo access runs through HartCommand.
//
// The receiver runs on the serial line's receive thread; everything else on the user-interface
// thread. The receiver, and whether it takes bytes at all, are guarded by m_rxMutex: a try
// resets it and enables it in one step, the receive thread feeds it under the lock, and the
// transaction disables it before it reads the reply, also under the lock. The two events tell
// the waiting transaction of progress. The request fields belong to the user-interface thread;
// the receiver gets its own copy of what a reply must carry when a try starts.
//
// The long address comes only from the last command 0 that succeeded on this line: it is
// forgotten when the line opens and when a short-frame command 0 starts, and a long-frame
// command without one is not sent.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/manual_reset_event.h"
#include "core/messages.h"
#include "core/thread_annotations.h"
#include "hart/hart_receiver.h"
#include "hart/serial_port.h"

namespace t6420 {

// A try's outcome: ReplyReceived, or the receiver state (HartRxState) it gave up in.
inline constexpr std::uint8_t ReplyReceived = 0x80;
constexpr std::uint8_t OutcomeOf(HartRxState state) {
    return static_cast<std::uint8_t>(state);
}

// Frame flags: low nibble the frame kind, high nibble what a good reply leads to.
inline constexpr std::uint8_t kFrameLong = 0x01;
inline constexpr std::uint8_t kFrameShort = 0x02;
inline constexpr std::uint8_t kActionParse = 0x10;

inline constexpr std::uint8_t kResponseBusy = 32;

namespace test {
struct HartCoreAccess;
}

class CHartCore : public CSerialPort {
  public:
    explicit CHartCore(std::unique_ptr<ISerialBackend> backend = MakePlatformSerialBackend());
    // The receive thread calls OnReceive: it must end before this object does.
    ~CHartCore() override;

    void OnReceive(const std::uint8_t* data, std::uint32_t count) override EXCLUDES(m_rxMutex);

    // Opens the line as CSerialPort::Open does, with no long address known yet.
    int Open(const std::string& portName);
    void ForgetLongAddress();
    // Where command 0 in a short frame goes (0 to 63); 0 unless a caller picks another device.
    void SetPollingAddress(std::uint8_t address) {
        m_pollingAddress = static_cast<std::uint8_t>(address & 0x3F);
    }
    // False while the long address is all zero (no command 0 reply taught one).
    bool HasLongAddress() const;

    // The data of the next request (at most kHartBufferSize bytes); cleared after every
    // transaction.
    void SetRequest(const std::uint8_t* data, std::uint8_t length);
    // Writes the request frame into `buffer` (at least 256 bytes) and returns its length; 0
    // when the frame would not fit in 255 bytes (nothing is then sent).
    std::uint8_t BuildRequest(std::uint8_t* buffer) const;
    // Puts the receiver back to its start, expecting the reply to the request as it stands.
    void ResetReceiver() EXCLUDES(m_rxMutex);
    int SendAndWait(const std::uint8_t* frame, std::uint8_t length) EXCLUDES(m_rxMutex);
    int Transact(std::uint8_t flags, std::uint8_t command) EXCLUDES(m_rxMutex);

    // What the last transaction left.
    std::uint8_t ResponseCode() const { return m_responseCode; }
    std::uint8_t DeviceStatus() const { return m_deviceStatus; }
    std::uint8_t LastOutcome() const { return m_lastOutcome; }
    std::array<std::uint8_t, 5> LongAddress() const;

    // The text HartReportError shows for a failed command, without the "(C%d)" suffix;
    // nullopt when no box is shown.
    std::optional<std::string> ErrorText() const;

  private:
    friend struct test::HartCoreAccess;
    class TraceObserver;

    void DisableReceiver() EXCLUDES(m_rxMutex);
    void ResetReceiverLocked() REQUIRES(m_rxMutex);
    // The reply is of the request's frame kind and carries both status bytes.
    bool ReplyFitsRequest() const REQUIRES(m_rxMutex);
    void ParseReply() REQUIRES(m_rxMutex);
    void TraceTry(unsigned attempt, bool frameArrived, bool replied, HartRxState state,
                  std::size_t received) const;

    // Request fields: written by the logo access and the transaction, on the user-interface
    // thread only.
    std::uint8_t m_pollingAddress = 0;
    std::uint8_t m_longAddress[5] = {};
    std::uint8_t m_preambleCount = 5;
    std::uint8_t m_command = 0;
    std::uint8_t m_frameFlags = 0x11;
    std::uint8_t m_requestData[kHartBufferSize] = {};
    std::uint8_t m_requestLength = 0;
    // The transaction's own.
    std::uint8_t m_retries = 5;
    std::uint32_t m_pauseMs = 300;
    std::uint8_t m_responseCode = 0;
    std::uint8_t m_deviceStatus = 0;
    std::uint8_t m_lastOutcome = 0;
    bool m_writeOk = false;  // whether the last try's request went out whole

    // Shared with the receive thread.
    mutable Mutex m_rxMutex;
    CHartReceiver m_receiver GUARDED_BY(m_rxMutex);
    std::uint8_t m_rxEnabled GUARDED_BY(m_rxMutex) = 0;
    ManualResetEvent m_preambleEvent;
    ManualResetEvent m_frameEvent;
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
