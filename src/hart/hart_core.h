#pragma once
// The HART master: a serial line with the frame builder, the byte-wise receiver and the
// transactions (send, wait for the reply, retry on silence or a busy device, pause). The
// window's master is g_hartCore, and every command of the logo access runs through
// HartCommand; the command line's identify and scan run a master of their own on their line.
// Every frame any of them sends speaks as secondary master.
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
// command without one is not sent. The identity that reply gave is kept and forgotten with it.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/manual_reset_event.h"
#include "core/messages.h"
#include "core/thread_annotations.h"
#include "hart/hart_identity.h"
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

// How a transaction waits and how often it tries. The default is the master's own, with which
// the window's download and display switch run.
struct HartTiming {
    // For the first preamble after the request has gone out, then for the whole reply.
    std::chrono::milliseconds preambleTimeout{500};
    std::chrono::milliseconds frameTimeout{2000};
    unsigned tries = 5;
    // After a silent or busy try, the last one too.
    std::chrono::milliseconds retryWait{500};
    // After the transaction, good or bad, so that another master can get in.
    std::chrono::milliseconds pause{300};

    // Command 0 at each polling address of a scan: one try that waits `silence` for the first
    // preamble, then nothing, so that 64 silent addresses take under half a minute (300 ms)
    // rather than the six the master's own tries and pauses would cost.
    static constexpr HartTiming ForScan(std::chrono::milliseconds silence) {
        HartTiming timing;
        timing.preambleTimeout = silence;
        timing.tries = 1;
        timing.retryWait = std::chrono::milliseconds{0};
        timing.pause = std::chrono::milliseconds{0};
        return timing;
    }
    friend bool operator==(const HartTiming&, const HartTiming&) = default;
};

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
    std::uint8_t PollingAddress() const { return m_pollingAddress; }
    // False while the long address is all zero (no command 0 reply taught one).
    bool HasLongAddress() const;
    // What the command 0 reply that taught the long address said; nullopt while none did.
    const std::optional<HartIdentity>& Identity() const { return m_identity; }

    // The waits and tries of the transactions from now on. Tries below 1 count as 1, and a
    // negative time as none; Timing() gives what is in force.
    void SetTiming(const HartTiming& timing);
    const HartTiming& Timing() const { return m_timing; }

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
    // The try is over: the bytes of it that no trace line has shown yet get one.
    void TraceUnfinishedRun() REQUIRES(m_rxMutex);
    void ResetReceiverLocked() REQUIRES(m_rxMutex);
    // The reply is of the request's frame kind and carries both status bytes.
    bool ReplyFitsRequest() const REQUIRES(m_rxMutex);
    void ParseReply() REQUIRES(m_rxMutex);
    void PauseFor(std::chrono::milliseconds duration);
    // `accepted`: the bytes the receiver holds of a frame; `came`: all the try received.
    void TraceTry(unsigned attempt, bool frameArrived, bool replied, HartRxState state,
                  std::size_t accepted, std::size_t came) const;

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
    HartTiming m_timing;
    std::optional<HartIdentity> m_identity;
    std::uint8_t m_responseCode = 0;
    std::uint8_t m_deviceStatus = 0;
    std::uint8_t m_lastOutcome = 0;
    bool m_writeOk = false;  // whether the last try's request went out whole
    // Whether the last try's wait for the first preamble ended with one, so that it went on to
    // wait for the whole frame.
    bool m_preambleCame = false;

    // Shared with the receive thread.
    mutable Mutex m_rxMutex;
    CHartReceiver m_receiver GUARDED_BY(m_rxMutex);
    std::uint8_t m_rxEnabled GUARDED_BY(m_rxMutex) = 0;
    std::size_t m_rxBytes GUARDED_BY(m_rxMutex) = 0;  // received while enabled, this try
    ManualResetEvent m_preambleEvent;
    ManualResetEvent m_frameEvent;
};

// The one HART master of the program.
extern CHartCore g_hartCore;

// Where HartReportError shows its boxes; nullptr shows nothing.
void HartSetReportSink(IMessageSink* sink);

// Runs one command on `core`: command 0 as a short frame to the polling address whose reply is
// parsed, any other command as a long frame to the long address. Returns 1 on success, else 0,
// and shows nothing.
int HartRun(CHartCore& core, int command);
// The message a failed `command` shows, its "(C<command>)" suffix included; nullopt where it
// shows none.
std::optional<std::string> HartErrorMessage(const CHartCore& core, int command);
// The same for a command that got a reply with `responseCode` (`replied`), or none: any master
// that runs the logo commands, whatever carries them, shows these texts.
std::optional<std::string> HartReplyMessage(bool replied, std::uint8_t responseCode, int command);

// HartRun, and a failure shows its message.
int HartCommand(CHartCore& core, int command);
int HartCommand(int command);  // on g_hartCore
void HartReportError(const CHartCore& core, int command);
void HartReportError(int command);  // on g_hartCore

// Command 0 in a short frame to `polling` (0 to 63) with `timing`, showing nothing. The core's
// timing and polling address are as before afterwards; like any command 0 it replaces the long
// address and identity the core knew. Returns the device's identity, or nullopt when nothing
// answered, the answer was a response code other than 0, or its data could not be read
// (HartErrorMessage has the window's text for it, where the window shows one).
std::optional<HartIdentity> HartIdentify(CHartCore& core, std::uint8_t polling,
                                         const HartTiming& timing);

}  // namespace t6420
