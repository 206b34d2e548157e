// The serial line on Windows: a handle opened for overlapped I/O, so that a receive thread's
// WaitCommEvent(EV_RXCHAR), waited on together with a stop event, does not hold up the writes of
// another thread. Each read and write waits for its own completion, so the read time-outs end
// each wait; a long wait is read in the waiter's slices, so that the window paints between them.
// ClearCommError tells the queues, FlushFileBuffers the end of a transmission.

#include <windows.h>

#include <algorithm>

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
// How long closing waits for a cancelled watch for a character to come back.
constexpr DWORD kCancelWaitMs = 1000;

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
    bool WaitAtMost(DWORD ms);
    // Starts an overlapped call and waits for its end; the bytes it moved go to `count`.
    bool Complete(BOOL started, OVERLAPPED& io, DWORD* count);
    bool ReadOnce(std::span<std::uint8_t> into, DWORD limitMs, DWORD* got);

    HANDLE m_handle;
    std::string m_tag;
    DWORD m_readMs = MAXDWORD;  // none set yet
    HANDLE m_stop = nullptr;
    OVERLAPPED m_read{};
    OVERLAPPED m_write{};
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
    CloseHandle(m_handle);
    for (const HANDLE event : {m_read.hEvent, m_write.hEvent, m_event.hEvent, m_stop}) {
        if (event) {
            CloseHandle(event);
        }
    }
}

bool Win32SerialLine::Prepare(std::string* error) {
    m_stop = NewManualResetEvent();
    m_read.hEvent = NewManualResetEvent();
    m_write.hEvent = NewManualResetEvent();
    m_event.hEvent = NewManualResetEvent();
    if (!m_stop || !m_read.hEvent || !m_write.hEvent || !m_event.hEvent) {
        *error = Failed("cannot make the line's events");
        return false;
    }
    if (!SetCommMask(m_handle, EV_RXCHAR)) {
        *error = Failed("cannot watch the line");
        return false;
    }
    return true;
}

bool Win32SerialLine::Complete(BOOL started, OVERLAPPED& io, DWORD* count) {
    if (!started && GetLastError() == ERROR_IO_PENDING) {
        started = GetOverlappedResult(m_handle, &io, count, TRUE);
    }
    return started != FALSE;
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
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!Complete(WriteFile(m_handle, bytes.data() + done,
                                static_cast<DWORD>(bytes.size() - done), &written, &m_write),
                      m_write, &written) ||
            written == 0) {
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

// The read time-outs for "return at the first byte, or after `ms`"; with `ms` 0, "return at once
// with what is there". Set only when they change: each change is a call to the driver.
bool Win32SerialLine::WaitAtMost(DWORD ms) {
    if (m_readMs == ms) {
        return true;
    }
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = ms == 0 ? 0 : MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = ms;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = kWriteLimitMs;
    if (!SetCommTimeouts(m_handle, &timeouts)) {
        return false;
    }
    m_readMs = ms;
    return true;
}

// A read that the time-outs should end by `limitMs`. Wine lets an overlapped read on a
// pseudo-terminal wait for its first byte whatever the time-outs say: past the limit, the read is
// cancelled and keeps what it took.
bool Win32SerialLine::ReadOnce(std::span<std::uint8_t> into, DWORD limitMs, DWORD* got) {
    if (ReadFile(m_handle, into.data(), static_cast<DWORD>(into.size()), got, &m_read)) {
        return true;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    if (WaitForSingleObject(m_read.hEvent, limitMs) != WAIT_OBJECT_0) {
        CancelIoEx(m_handle, &m_read);
    }
    return GetOverlappedResult(m_handle, &m_read, got, TRUE) ||
           GetLastError() == ERROR_OPERATION_ABORTED;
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
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(m_handle, &errors, &status)) {
        return 0;
    }
    return status.cbInQue;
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
