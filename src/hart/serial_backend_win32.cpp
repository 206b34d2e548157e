// The serial line on Windows: the port opened for overlapped I/O with no sharing, a DCB for the
// line settings, COMMTIMEOUTS that make reads return at once, EscapeCommFunction for the modem
// lines, PurgeComm, ClearCommError for the queues, FlushFileBuffers for the end of a
// transmission, and for the receive thread an overlapped WaitCommEvent(EV_RXCHAR) waited on
// together with a stop event.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/text_win32.h"
#include "core/trace.h"
#include "hart/serial_backend.h"
#include "ports/com_handle_win32.h"

namespace t6420 {

namespace {

// After two wake-ups in a row that brought nothing, the next wait for a character starts this
// much later, so that a port that reports events without data cannot spin the thread.
constexpr DWORD kIdleBackoffMs = 10;
// How long Close waits for a cancelled wait for a character to come back.
constexpr DWORD kCancelWaitMs = 1000;

void Note(const std::string& text) {
    if (trace::Enabled()) {
        trace::Note("HART", text);
    }
}

void NoteError(const std::string& what, DWORD code) {
    if (trace::Enabled()) {
        trace::Note("HART", what + ": " + win32::ErrorText(code));
    }
}

HANDLE NewManualResetEvent() {
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// A pseudo-terminal behind a Wine COM port keeps no parity bit, and Wine's SetCommState then
// fails with ERROR_INVALID_PARAMETER although the rest took. Such a result is accepted when
// the port reads back with the rate, character size, stop bits and flow control asked for.
bool SameExceptParity(const DCB& wanted, const DCB& got) {
    return wanted.BaudRate == got.BaudRate && wanted.ByteSize == got.ByteSize &&
           wanted.StopBits == got.StopBits && wanted.fOutxCtsFlow == got.fOutxCtsFlow &&
           wanted.fOutxDsrFlow == got.fOutxDsrFlow && wanted.fOutX == got.fOutX &&
           wanted.fInX == got.fInX;
}

class Win32SerialBackend final : public ISerialBackend {
  public:
    ~Win32SerialBackend() override { Close(); }

    bool Open(const std::string& deviceName) override {
        Close();
        std::string why;
        HANDLE port = static_cast<HANDLE>(ports::OpenComHandle(deviceName, true, &why));
        if (port == INVALID_HANDLE_VALUE) {
            Note(deviceName + ": open: " + why);
            return false;
        }
        m_port = port;
        m_name = deviceName;
        m_stop = NewManualResetEvent();
        m_read.hEvent = NewManualResetEvent();
        m_write.hEvent = NewManualResetEvent();
        m_event.hEvent = NewManualResetEvent();
        if (!m_stop || !m_read.hEvent || !m_write.hEvent || !m_event.hEvent) {
            NoteError(m_name + ": CreateEvent", GetLastError());
            Close();
            return false;
        }
        // Reads return at once with what is queued, even nothing; writes have no time limit.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        if (!SetCommTimeouts(m_port, &timeouts)) {
            NoteError(m_name + ": SetCommTimeouts", GetLastError());
            Close();
            return false;
        }
        if (!SetCommMask(m_port, EV_RXCHAR)) {
            NoteError(m_name + ": SetCommMask", GetLastError());
            Close();
            return false;
        }
        return true;
    }

    void Close() override {
        if (m_waitPending) {
            // The wait writes into m_event when it ends: it must have ended before the record
            // is used again or the port goes.
            CancelIoEx(m_port, &m_event);
            DWORD ignored = 0;
            if (WaitForSingleObject(m_event.hEvent, kCancelWaitMs) == WAIT_OBJECT_0) {
                GetOverlappedResult(m_port, &m_event, &ignored, FALSE);
            }
            m_waitPending = false;
        }
        for (HANDLE* handle : {&m_read.hEvent, &m_write.hEvent, &m_event.hEvent, &m_stop}) {
            if (*handle) {
                CloseHandle(*handle);
                *handle = nullptr;
            }
        }
        if (m_port != INVALID_HANDLE_VALUE) {
            CloseHandle(m_port);
            m_port = INVALID_HANDLE_VALUE;
        }
        m_read = OVERLAPPED{};
        m_write = OVERLAPPED{};
        m_event = OVERLAPPED{};
        m_noModemLines = false;
    }

    bool IsOpen() const override { return m_port != INVALID_HANDLE_VALUE; }

    bool ApplyLine(const LineSettings& settings) override {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!IsOpen() || !GetCommState(m_port, &dcb)) {
            NoteError(m_name + ": GetCommState", GetLastError());
            return false;
        }
        dcb.BaudRate = settings.baudRate;
        // Binary, parity checked by the UART; no flow control of any kind; bytes with parity
        // errors and NULs delivered as received (the frame's check byte judges them); DTR and
        // RTS off, switched only by the program; an error does not stop reads and writes.
        dcb.fBinary = 1;
        dcb.fParity = 1;
        dcb.fOutxCtsFlow = 0;
        dcb.fOutxDsrFlow = 0;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fDsrSensitivity = 0;
        dcb.fTXContinueOnXoff = 0;
        dcb.fOutX = 0;
        dcb.fInX = 0;
        dcb.fErrorChar = 0;
        dcb.fNull = 0;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        dcb.fAbortOnError = 0;
        dcb.wReserved = 0;
        dcb.XonLim = 2048;
        dcb.XoffLim = 512;
        dcb.ByteSize = settings.byteSize;
        dcb.Parity = settings.parity;
        dcb.StopBits = settings.stopBits;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        dcb.ErrorChar = 0x46;
        dcb.EofChar = 0x00;
        dcb.EvtChar = 0x00;
        if (!SetCommState(m_port, &dcb)) {
            const DWORD code = GetLastError();
            DCB got{};
            got.DCBlength = sizeof got;
            if (code != ERROR_INVALID_PARAMETER || !GetCommState(m_port, &got) ||
                !SameExceptParity(dcb, got)) {
                NoteError(m_name + ": line settings refused", code);
                return false;
            }
            Note(m_name + ": the port keeps no parity bit; the line runs without");
        }
        // As the line settings leave them: both lines off until the program raises them.
        return SetModemLine(ModemLine::Rts, false) && SetModemLine(ModemLine::Dtr, false);
    }

    bool Purge() override {
        return IsOpen() &&
               PurgeComm(m_port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    }

    bool SetModemLine(ModemLine line, bool raised) override {
        if (!IsOpen()) {
            return false;
        }
        DWORD function = 0;
        if (line == ModemLine::Rts) {
            function = raised ? SETRTS : CLRRTS;
        } else {
            function = raised ? SETDTR : CLRDTR;
        }
        if (EscapeCommFunction(m_port, function)) {
            return true;
        }
        const DWORD code = GetLastError();
        // A port without modem lines (a virtual port, a pseudo-terminal behind Wine): there is
        // nothing to switch, and the line works without. Said once per open.
        if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION) {
            if (!m_noModemLines) {
                m_noModemLines = true;
                NoteError(m_name + ": no modem lines to switch", code);
            }
            return true;
        }
        NoteError(m_name + (line == ModemLine::Rts ? ": RTS" : ": DTR"), code);
        return false;
    }

    long Write(const std::uint8_t* data, std::size_t count) override {
        if (!IsOpen()) {
            return -1;
        }
        m_write.Offset = 0;
        m_write.OffsetHigh = 0;
        const auto size = static_cast<DWORD>(std::min<std::size_t>(count, MAXDWORD));
        DWORD written = 0;
        BOOL ok = WriteFile(m_port, data, size, &written, &m_write);
        if (!ok && GetLastError() == ERROR_IO_PENDING) {
            ok = GetOverlappedResult(m_port, &m_write, &written, TRUE);
        }
        if (!ok) {
            NoteError(m_name + ": write", GetLastError());
            return written > 0 ? static_cast<long>(written) : -1;
        }
        return static_cast<long>(written);
    }

    Transmitter TransmitterState() override {
        // The driver tells how much of its own queue is still to go, not whether the UART's
        // shift register is empty: an empty queue leaves the transmitter unknown.
        DWORD errors = 0;
        COMSTAT status{};
        if (!IsOpen() || !ClearCommError(m_port, &errors, &status)) {
            return Transmitter::Unknown;
        }
        return status.cbOutQue > 0 || status.fTxim ? Transmitter::Sending : Transmitter::Unknown;
    }

    bool Drain() override {
        if (!IsOpen()) {
            return false;
        }
        if (FlushFileBuffers(m_port)) {
            return true;
        }
        NoteError(m_name + ": FlushFileBuffers", GetLastError());
        return false;
    }

    InputEvent WaitForInput() override {
        if (!IsOpen()) {
            return InputEvent::HangUp;
        }
        int idleWakes = 0;
        const HANDLE handles[2] = {m_stop, m_event.hEvent};
        for (;;) {
            if (idleWakes >= 2 && WaitForSingleObject(m_stop, kIdleBackoffMs) == WAIT_OBJECT_0) {
                return InputEvent::Stop;
            }
            if (!m_waitPending) {
                m_events = 0;
                if (WaitCommEvent(m_port, &m_events, &m_event)) {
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
                    NoteError(m_name + ": WaitCommEvent", code);
                    return InputEvent::HangUp;
                }
                m_waitPending = true;
            }
            const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
            if (woken == WAIT_OBJECT_0) {
                return InputEvent::Stop;  // the wait for a character stays pending; Close ends it
            }
            if (woken != WAIT_OBJECT_0 + 1) {
                NoteError(m_name + ": WaitForMultipleObjects", GetLastError());
                return InputEvent::HangUp;
            }
            m_waitPending = false;
            DWORD ignored = 0;
            // Wine ends the wait on a pseudo-terminal as cancelled when a character arrives,
            // since the terminal has no modem status to report: the queue decides.
            const bool completed = GetOverlappedResult(m_port, &m_event, &ignored, FALSE);
            if ((completed && (m_events & EV_RXCHAR) != 0) || QueuedInput() > 0) {
                return InputEvent::Input;
            }
            ++idleWakes;
        }
    }

    void WaitForStop() override {
        if (m_stop) {
            WaitForSingleObject(m_stop, INFINITE);
        }
    }

    void RequestStop() override {
        if (m_stop) {
            SetEvent(m_stop);
        }
    }

    std::size_t QueuedInput() override {
        DWORD errors = 0;
        COMSTAT status{};
        if (!IsOpen() || !ClearCommError(m_port, &errors, &status)) {
            return 0;
        }
        return status.cbInQue;
    }

    long Read(std::uint8_t* buffer, std::size_t capacity) override {
        if (!IsOpen()) {
            return -1;
        }
        const auto size = static_cast<DWORD>(std::min<std::size_t>(capacity, MAXDWORD));
        DWORD count = 0;
        BOOL ok = ReadFile(m_port, buffer, size, &count, &m_read);
        if (!ok && GetLastError() == ERROR_IO_PENDING) {
            ok = GetOverlappedResult(m_port, &m_read, &count, TRUE);
        }
        if (!ok) {
            NoteError(m_name + ": read", GetLastError());
            return -1;
        }
        return static_cast<long>(count);
    }

  private:
    HANDLE m_port = INVALID_HANDLE_VALUE;
    HANDLE m_stop = nullptr;
    OVERLAPPED m_read{};
    OVERLAPPED m_write{};
    OVERLAPPED m_event{};
    // Filled in by WaitCommEvent, also when it completes later: lives as long as m_event.
    DWORD m_events = 0;
    bool m_waitPending = false;
    bool m_noModemLines = false;
    std::string m_name;
};

}  // namespace

std::unique_ptr<ISerialBackend> MakePlatformSerialBackend() {
    return std::make_unique<Win32SerialBackend>();
}

}  // namespace t6420
