// The serial line on Windows: a handle opened without FILE_FLAG_OVERLAPPED, so one operation is
// in flight at a time and the read time-outs end each wait; a long wait is read in the waiter's
// slices, so that the window paints between them.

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

class Win32SerialLine final : public SerialLine {
  public:
    Win32SerialLine(HANDLE handle, std::string traceTag)
        : m_handle(handle), m_tag(std::move(traceTag)) {}
    ~Win32SerialLine() override { CloseHandle(m_handle); }
    Win32SerialLine(const Win32SerialLine&) = delete;
    Win32SerialLine& operator=(const Win32SerialLine&) = delete;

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

  private:
    bool WaitAtMost(DWORD ms);

    HANDLE m_handle;
    std::string m_tag;
    DWORD m_readMs = MAXDWORD;  // none set yet
};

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
    dcb.fParity = format.dropBadCharacters ? TRUE : FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;  // powers the bus adapters that draw from DTR and RTS
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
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
        // Wine on a pseudo-terminal: the kernel drops the parity bit, so setting it again reads
        // back as a change that did not happen. What it took otherwise counts.
        if (setError != ERROR_INVALID_PARAMETER || took.dataBits != format.dataBits ||
            took.stopBits != format.stopBits) {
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
        if (!WriteFile(m_handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                       &written, nullptr) ||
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
            !ReadFile(m_handle, into.data(), static_cast<DWORD>(into.size()), &got, nullptr)) {
            result.failed = true;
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

bool Win32SerialLine::SetModemLine(ModemLine line, bool raised) {
    const DWORD function =
        line == ModemLine::Rts ? (raised ? SETRTS : CLRRTS) : (raised ? SETDTR : CLRDTR);
    if (EscapeCommFunction(m_handle, function)) {
        return true;
    }
    // Wine on a pseudo-terminal has no modem lines to switch.
    return GetLastError() == ERROR_NOT_SUPPORTED;
}

}  // namespace

std::string SerialDevice(int port) {
    return "\\\\.\\COM" + std::to_string(port);
}

std::unique_ptr<SerialLine> OpenSerialLine(int port, const std::string& traceTag,
                                           std::string* error) {
    HANDLE handle = OpenComHandle("COM" + std::to_string(port), /*overlapped=*/false, error);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    return std::make_unique<Win32SerialLine>(handle, traceTag);
}

}  // namespace t6420::ports
