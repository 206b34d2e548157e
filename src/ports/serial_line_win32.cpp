// The serial line on Windows: a handle opened for overlapped I/O, so that a receive thread's
// WaitCommEvent(EV_RXCHAR), waited on together with a stop event, does not hold up the writes of
// another thread. Each read and write waits for its own completion, so the read time-outs end
// each wait; a long wait is read in the waiter's slices, so that the window paints between them.
// ClearCommError tells the queues, FlushFileBuffers the end of a transmission.

#include <windows.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "core/text_win32.h"
#include "core/trace.h"
#include "ports/com_handle_win32.h"
#include "ports/serial_line.h"

namespace t6420::ports {
namespace {

// A whole PROFIBUS telegram (at most 255 bytes) takes 62 ms at 45450 bit/s; a write that has not
// gone in a second is a port that stopped sending (a cable pulled under flow control, a gone
// adapter).
constexpr DWORD kWriteLimitMs = 1000;
// After two wake-ups in a row that brought nothing, the next watch for a character starts this
// much later, so that a port that reports events without data cannot spin the thread.
constexpr DWORD kIdleBackoffMs = 10;
// How long closing waits for a cancelled watch for a character to come back, and how long a
// read or a write waits for its own cancellation to end.
constexpr DWORD kCancelWaitMs = 1000;
// How long a read waits for its own cancellation before it is left to the next read. Wine under
// load was seen to miss the arrival of the bytes a pending read waits for, and to leave it under
// way, cancelled or not, until the next change of the read time-outs (the next read's) woke it
// with the bytes: a short wait keeps that to a moment.
constexpr DWORD kReadCancelWaitMs = 20;
// The most one read takes from the driver; what the caller had no room for waits for the next.
constexpr std::size_t kReadChunk = 512;

std::string Failed(const std::string& what, DWORD code = GetLastError()) {
    return what + ": " + win32::ErrorText(code);
}

BYTE ParityCode(Parity parity) {
    switch (parity) {
        case Parity::Odd:
            return ODDPARITY;
        case Parity::Even:
            return EVENPARITY;
        case Parity::Mark:
            return MARKPARITY;
        case Parity::Space:
            return SPACEPARITY;
        case Parity::None:
            break;
    }
    return NOPARITY;
}

LineFormat FormatOf(const DCB& dcb) {
    LineFormat format;
    format.baud = static_cast<long>(dcb.BaudRate);
    format.dataBits = dcb.ByteSize;
    for (const Parity p : {Parity::Odd, Parity::Even, Parity::Mark, Parity::Space}) {
        if (dcb.Parity == ParityCode(p)) {
            format.parity = p;
        }
    }
    format.stopBits = dcb.StopBits == TWOSTOPBITS ? 2 : 1;
    format.dropBadCharacters = dcb.fParity != FALSE;
    return format;
}

// Wine on a pseudo-terminal: the kernel drops the parity bit and forces 8 data bits, so setting
// them again reads back as a change that did not happen. The rest must have taken.
bool SameExceptParity(const DCB& wanted, const DCB& got) {
    return wanted.BaudRate == got.BaudRate && wanted.StopBits == got.StopBits &&
           wanted.fOutxCtsFlow == got.fOutxCtsFlow && wanted.fOutxDsrFlow == got.fOutxDsrFlow &&
           wanted.fOutX == got.fOutX && wanted.fInX == got.fInX;
}

// The time-outs for "return at the first byte, or after `ms`"; with `ms` 0, "return at once
// with what is there".
COMMTIMEOUTS Timeouts(DWORD ms) {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = ms == 0 ? 0 : MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = ms;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = kWriteLimitMs;
    return timeouts;
}

HANDLE NewManualResetEvent() {
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

class Win32SerialLine final : public SerialLine {
  public:
    Win32SerialLine(HANDLE handle, std::string traceTag)
        : m_handle(handle), m_tag(std::move(traceTag)) {}
    ~Win32SerialLine() override;
    Win32SerialLine(const Win32SerialLine&) = delete;
    Win32SerialLine& operator=(const Win32SerialLine&) = delete;

    // The events and the character watch; false with a reason.
    bool Prepare(std::string* error);

    std::optional<LineFormat> Apply(const LineFormat& format, std::string* error) override;
    // The latency of a USB adapter is its driver's setting in the registry, not the program's.
    void AskLowLatency() override {}
    bool Write(std::span<const std::uint8_t> bytes) override;
    ReadResult ReadUntil(std::span<std::uint8_t> into,
                         std::chrono::steady_clock::time_point deadline, IWaiter& waiter) override;
    void Purge(bool output) override {
        {
            const std::lock_guard<std::mutex> hold(m_carryLock);
            m_carried.clear();
        }
        (void)PurgeComm(m_handle,
                        output ? PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT
                               : PURGE_RXCLEAR | PURGE_RXABORT);
    }
    bool SetModemLine(ModemLine line, bool raised) override;
    InputEvent WaitForInputOrStop() override;
    void WaitForStop() override { WaitForSingleObject(m_stop, INFINITE); }
    void RequestStop() override { SetEvent(m_stop); }
    std::size_t QueuedInput() override;
    long ReadNow(std::span<std::uint8_t> into) override;
    Transmitter TransmitterState() override;
    bool Drain() override;

  private:
    // An overlapped call and the bytes it moves. The driver writes into them until the call
    // ends, so they belong to the line, never to a caller that may return before that: a call
    // that did not end when cancelled is finished by the next one, or outlives the line.
    struct Transfer {
        OVERLAPPED io{};
        std::vector<std::uint8_t> bytes;
        bool pending = false;
    };

    bool WaitAtMost(DWORD ms);
    // Waits at most `limitMs` for `call` to end, then cancels it and waits a little more; true
    // with its count once it has ended, false while it is still under way.
    bool Finish(Transfer& call, DWORD limitMs, DWORD* count, BOOL* succeeded,
                DWORD cancelWaitMs = kCancelWaitMs);
    bool ReadOnce(std::span<std::uint8_t> into, DWORD limitMs, DWORD* got);
    std::size_t TakeCarried(std::span<std::uint8_t> into);
    // Closing with a call still under way: its record must stay where the driver writes.
    void Abandon(std::unique_ptr<Transfer>& call, const char* what);

    HANDLE m_handle;
    std::string m_tag;
    DWORD m_readMs = MAXDWORD;  // none set yet
    DWORD m_baud = 1200;        // the slowest rate any bus here runs, until one is set
    HANDLE m_stop = nullptr;
    std::unique_ptr<Transfer> m_read = std::make_unique<Transfer>();
    std::unique_ptr<Transfer> m_write = std::make_unique<Transfer>();
    // Bytes a finished read brought that its caller had no room for. Purge (another thread)
    // clears them.
    std::mutex m_carryLock;
    std::vector<std::uint8_t> m_carried;
    OVERLAPPED m_event{};
    // Filled in by WaitCommEvent, also when it completes later: lives as long as m_event.
    DWORD m_events = 0;
    bool m_watchPending = false;
};

Win32SerialLine::~Win32SerialLine() {
    if (m_watchPending) {
        // The watch writes into m_event when it ends: it must have ended before the record goes.
        CancelIoEx(m_handle, &m_event);
        DWORD ignored = 0;
        if (WaitForSingleObject(m_event.hEvent, kCancelWaitMs) == WAIT_OBJECT_0) {
            GetOverlappedResult(m_handle, &m_event, &ignored, FALSE);
        }
    }
    Abandon(m_read, "read");
    Abandon(m_write, "write");
    CloseHandle(m_handle);
    for (const HANDLE event : {m_event.hEvent, m_stop}) {
        if (event) {
            CloseHandle(event);
        }
    }
    for (const std::unique_ptr<Transfer>* call : {&m_read, &m_write}) {
        if (*call && (*call)->io.hEvent) {
            CloseHandle((*call)->io.hEvent);
        }
    }
}

void Win32SerialLine::Abandon(std::unique_ptr<Transfer>& call, const char* what) {
    DWORD count = 0;
    BOOL succeeded = FALSE;
    if (call->pending && !Finish(*call, 0, &count, &succeeded)) {
        if (trace::Enabled()) {
            trace::Note(m_tag, std::string("a ") + what +
                                   " did not end when cancelled; its record is left to it");
        }
        (void)call.release();  // deliberately kept: the driver may still write into it
    }
}

bool Win32SerialLine::Prepare(std::string* error) {
    m_stop = NewManualResetEvent();
    m_read->io.hEvent = NewManualResetEvent();
    m_write->io.hEvent = NewManualResetEvent();
    m_event.hEvent = NewManualResetEvent();
    m_read->bytes.resize(kReadChunk);
    if (!m_stop || !m_read->io.hEvent || !m_write->io.hEvent || !m_event.hEvent) {
        *error = Failed("cannot make the line's events");
        return false;
    }
    if (!SetCommMask(m_handle, EV_RXCHAR)) {
        *error = Failed("cannot watch the line");
        return false;
    }
    return true;
}

bool Win32SerialLine::Finish(Transfer& call, DWORD limitMs, DWORD* count, BOOL* succeeded,
                             DWORD cancelWaitMs) {
    if (WaitForSingleObject(call.io.hEvent, limitMs) != WAIT_OBJECT_0) {
        CancelIoEx(m_handle, &call.io);
        // Wine under load has been seen to leave a cancelled call under way for minutes: the
        // wait stays bounded and the call is finished later instead.
        if (WaitForSingleObject(call.io.hEvent, cancelWaitMs) != WAIT_OBJECT_0) {
            return false;
        }
    }
    call.pending = false;
    *count = 0;
    *succeeded = GetOverlappedResult(m_handle, &call.io, count, FALSE);
    return true;
}

std::optional<LineFormat> Win32SerialLine::Apply(const LineFormat& format, std::string* error) {
    if (format.dataBits < 5 || format.dataBits > 8 ||
        (format.stopBits != 1 && format.stopBits != 2) || format.baud <= 0) {
        *error = "cannot set the line: no such format";
        return std::nullopt;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(m_handle, &dcb)) {
        *error = Failed("cannot read the line settings");
        return std::nullopt;
    }
    // Any number goes in BaudRate: the driver makes what its divisor reaches.
    dcb.BaudRate = static_cast<DWORD>(format.baud);
    dcb.ByteSize = static_cast<BYTE>(format.dataBits);
    dcb.Parity = ParityCode(format.parity);
    dcb.StopBits = format.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    // The UART checks a parity bit there is; without fErrorChar a bad byte still arrives.
    dcb.fParity = format.dropBadCharacters || format.parity != Parity::None ? TRUE : FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    // Raised, they power the bus adapters that draw from DTR and RTS.
    dcb.fDtrControl = format.dropModemLines ? DTR_CONTROL_DISABLE : DTR_CONTROL_ENABLE;
    dcb.fRtsControl = format.dropModemLines ? RTS_CONTROL_DISABLE : RTS_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;  // a parity error drops a frame, not every later read
    const bool set = SetCommState(m_handle, &dcb) != FALSE;
    const DWORD setError = set ? 0 : GetLastError();
    DCB back{};
    back.DCBlength = sizeof back;
    if (!GetCommState(m_handle, &back)) {
        *error = Failed("cannot read the line settings");
        return std::nullopt;
    }
    const LineFormat took = FormatOf(back);
    m_baud = std::max<DWORD>(back.BaudRate, 1);
    if (!set) {
        if (setError != ERROR_INVALID_PARAMETER || !SameExceptParity(dcb, back)) {
            *error = Failed("cannot set the line", setError);
            return std::nullopt;
        }
        if (trace::Enabled()) {
            trace::Note(m_tag, "the port refused part of the settings (" +
                                   win32::ErrorText(setError) + "); reading back what it took");
        }
    }
    if (!WaitAtMost(0)) {
        *error = Failed("cannot set the time-outs");
        return std::nullopt;
    }
    return took;
}

bool Win32SerialLine::Write(std::span<const std::uint8_t> bytes) {
    Transfer& call = *m_write;
    DWORD count = 0;
    BOOL succeeded = FALSE;
    // A write that outlived its own time is given one more chance to end; a line that still
    // has it under way takes no new one.
    if (call.pending && !Finish(call, 0, &count, &succeeded)) {
        if (trace::Enabled()) {
            trace::Note(m_tag, "an earlier write has still not ended; nothing is sent");
        }
        SetLastError(ERROR_IO_PENDING);
        return false;
    }
    call.bytes.assign(bytes.begin(), bytes.end());
    std::size_t done = 0;
    while (done < call.bytes.size()) {
        DWORD written = 0;
        BOOL ok = WriteFile(m_handle, call.bytes.data() + done,
                            static_cast<DWORD>(call.bytes.size() - done), &written, &call.io);
        if (!ok && GetLastError() == ERROR_IO_PENDING) {
            call.pending = true;
            // The write time-out ends a write the driver cannot get out; this is the bound for
            // a driver that does not keep it: twice that, and twice the bytes' time on the line.
            const DWORD lineMs = static_cast<DWORD>(
                (call.bytes.size() - done) * 11 * 2000 / static_cast<std::size_t>(m_baud) + 1);
            if (!Finish(call, 2 * kWriteLimitMs + lineMs, &written, &ok)) {
                if (trace::Enabled()) {
                    trace::Note(m_tag, "a write did not end when cancelled");
                }
                SetLastError(ERROR_TIMEOUT);
                return false;
            }
        }
        if (!ok || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

ReadResult Win32SerialLine::ReadUntil(std::span<std::uint8_t> into,
                                      std::chrono::steady_clock::time_point deadline,
                                      IWaiter& waiter) {
    ReadResult result;
    if (into.empty()) {
        return result;
    }
    // Once the deadline has passed, the one look takes what is there without waiting. The
    // driver's timer may end a read a little early; the waiter waits out the rest.
    waiter.WaitUntil(deadline, [&](IWaiter::Clock::duration atMost) {
        // Whole milliseconds, rounded up, so that a read never ends before the deadline.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(atMost).count();
        DWORD got = 0;
        if (!WaitAtMost(static_cast<DWORD>(std::min<long long>(ms, MAXDWORD - 1))) ||
            !ReadOnce(into, static_cast<DWORD>(std::min<long long>(ms, MAXDWORD - 1)), &got)) {
            result.failed = true;
            result.why = win32::ErrorText(GetLastError());
            return true;
        }
        result.count = got;
        return got > 0;
    });
    return result;
}

// Sets the read time-outs (Timeouts) only when they change: each change is a call to the driver.
bool Win32SerialLine::WaitAtMost(DWORD ms) {
    if (m_readMs == ms) {
        return true;
    }
    COMMTIMEOUTS timeouts = Timeouts(ms);
    if (!SetCommTimeouts(m_handle, &timeouts)) {
        return false;
    }
    m_readMs = ms;
    return true;
}

// A read that the time-outs should end by `limitMs`. Wine lets an overlapped read on a
// pseudo-terminal wait for its first byte whatever the time-outs say: past the limit, the read is
// cancelled and keeps what it took. One that does not end even then stays under way, and the next
// read waits for it instead of starting another.
bool Win32SerialLine::ReadOnce(std::span<std::uint8_t> into, DWORD limitMs, DWORD* got) {
    *got = static_cast<DWORD>(TakeCarried(into));
    if (*got > 0) {
        return true;
    }
    Transfer& call = *m_read;
    DWORD count = 0;
    BOOL succeeded = TRUE;
    if (!call.pending) {
        const DWORD asked = static_cast<DWORD>(std::min(into.size(), call.bytes.size()));
        succeeded = ReadFile(m_handle, call.bytes.data(), asked, &count, &call.io);
        if (!succeeded) {
            if (GetLastError() != ERROR_IO_PENDING) {
                return false;
            }
            call.pending = true;
        }
    }
    if (call.pending && !Finish(call, limitMs, &count, &succeeded, kReadCancelWaitMs)) {
        if (trace::Enabled()) {
            trace::Note(m_tag, "a read did not end when cancelled; the next read waits for it");
        }
        m_readMs = MAXDWORD;  // the next read sets the time-outs again, which wakes this one
        return true;          // nothing yet, as after a time-out
    }
    if (!succeeded && GetLastError() != ERROR_OPERATION_ABORTED) {
        return false;
    }
    const std::size_t fits = std::min<std::size_t>(count, into.size());
    std::copy_n(call.bytes.begin(), fits, into.begin());
    if (fits < count) {
        const std::lock_guard<std::mutex> hold(m_carryLock);
        m_carried.insert(m_carried.end(), call.bytes.begin() + static_cast<std::ptrdiff_t>(fits),
                         call.bytes.begin() + static_cast<std::ptrdiff_t>(count));
    }
    *got = static_cast<DWORD>(fits);
    return true;
}

std::size_t Win32SerialLine::TakeCarried(std::span<std::uint8_t> into) {
    const std::lock_guard<std::mutex> hold(m_carryLock);
    const std::size_t n = std::min(into.size(), m_carried.size());
    std::copy_n(m_carried.begin(), n, into.begin());
    m_carried.erase(m_carried.begin(), m_carried.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

bool Win32SerialLine::SetModemLine(ModemLine line, bool raised) {
    const DWORD function =
        line == ModemLine::Rts ? (raised ? SETRTS : CLRRTS) : (raised ? SETDTR : CLRDTR);
    if (EscapeCommFunction(m_handle, function)) {
        return true;
    }
    // Wine on a pseudo-terminal, or a virtual port, has no modem lines to switch.
    const DWORD code = GetLastError();
    return code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION;
}

InputEvent Win32SerialLine::WaitForInputOrStop() {
    int idleWakes = 0;
    const HANDLE handles[2] = {m_stop, m_event.hEvent};
    for (;;) {
        if (idleWakes >= 2 && WaitForSingleObject(m_stop, kIdleBackoffMs) == WAIT_OBJECT_0) {
            return InputEvent::Stop;
        }
        if (!m_watchPending) {
            m_events = 0;
            if (WaitCommEvent(m_handle, &m_events, &m_event)) {
                if (WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0) {
                    return InputEvent::Stop;
                }
                if (QueuedInput() > 0) {
                    return InputEvent::Input;
                }
                ++idleWakes;
                continue;
            }
            const DWORD code = GetLastError();
            if (code != ERROR_IO_PENDING) {
                // It would fail the same way at once again: the port is gone or broken.
                if (trace::Enabled()) {
                    trace::Note(m_tag, Failed("cannot watch the line", code));
                }
                return InputEvent::HangUp;
            }
            m_watchPending = true;
        }
        const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0) {
            return InputEvent::Stop;  // the watch stays pending; closing ends it
        }
        if (woken != WAIT_OBJECT_0 + 1) {
            return InputEvent::HangUp;
        }
        m_watchPending = false;
        DWORD ignored = 0;
        // Wine ends the watch on a pseudo-terminal as cancelled when a character arrives, since
        // the terminal has no modem status to report: the queue decides.
        const bool completed = GetOverlappedResult(m_handle, &m_event, &ignored, FALSE);
        if ((completed && (m_events & EV_RXCHAR) != 0) || QueuedInput() > 0) {
            return InputEvent::Input;
        }
        ++idleWakes;
    }
}

std::size_t Win32SerialLine::QueuedInput() {
    std::size_t carried = 0;
    {
        const std::lock_guard<std::mutex> hold(m_carryLock);
        carried = m_carried.size();
    }
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(m_handle, &errors, &status)) {
        return carried;
    }
    return carried + status.cbInQue;
}

long Win32SerialLine::ReadNow(std::span<std::uint8_t> into) {
    DWORD got = 0;
    if (!WaitAtMost(0) || !ReadOnce(into, kWriteLimitMs, &got)) {
        if (trace::Enabled()) {
            trace::Note(m_tag, Failed("read"));
        }
        return -1;
    }
    return static_cast<long>(got);
}

Transmitter Win32SerialLine::TransmitterState() {
    // The driver tells how much of its own queue is still to go, not whether the UART's shift
    // register is empty: an empty queue leaves the transmitter unknown.
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(m_handle, &errors, &status)) {
        return Transmitter::Unknown;
    }
    return status.cbOutQue > 0 || status.fTxim ? Transmitter::Sending : Transmitter::Unknown;
}

bool Win32SerialLine::Drain() {
    if (FlushFileBuffers(m_handle)) {
        return true;
    }
    if (trace::Enabled()) {
        trace::Note(m_tag, Failed("FlushFileBuffers"));
    }
    return false;
}

}  // namespace

std::string SerialDevice(int port) {
    return "\\\\.\\COM" + std::to_string(port);
}

std::unique_ptr<SerialLine> OpenSerialDevice(const std::string& name, const std::string& traceTag,
                                             std::string* error) {
    HANDLE handle = OpenComHandle(name, /*overlapped=*/true, error);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    auto line = std::make_unique<Win32SerialLine>(handle, traceTag);
    if (!line->Prepare(error)) {
        return nullptr;
    }
    return line;
}

std::unique_ptr<SerialLine> OpenSerialLine(int port, const std::string& traceTag,
                                           std::string* error) {
    return OpenSerialDevice("COM" + std::to_string(port), traceTag, error);
}

int SerialLineDescriptor(const SerialLine&) {
    return -1;
}

}  // namespace t6420::ports
