#include "drivers/profibus/serial_phy.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "core/text_win32.h"
#include "core/trace.h"
#include "ports/com_handle_win32.h"

namespace t6420::profibus {
namespace {

// A whole telegram (at most 255 bytes) takes 62 ms at 45450 bit/s; a write that has not gone in
// a second is a port that stopped sending (a cable pulled under flow control, a gone adapter).
constexpr DWORD kWriteLimitMs = 1000;

std::string Failed(const std::string& what, DWORD code = GetLastError()) {
    return what + ": " + win32::ErrorText(code);
}

// Blocking reads and writes on a handle opened without FILE_FLAG_OVERLAPPED: one operation is in
// flight at a time on this line, and the read time-outs end each wait. A long wait is read in the
// waiter's slices, so that the window paints between them.
class Win32SerialPhy : public IPhy {
  public:
    Win32SerialPhy(HANDLE handle, IWaiter* waiter) : m_handle(handle), m_waiter(waiter) {}
    ~Win32SerialPhy() override { CloseHandle(m_handle); }
    Win32SerialPhy(const Win32SerialPhy&) = delete;
    Win32SerialPhy& operator=(const Win32SerialPhy&) = delete;

    Clock::time_point Now() override { return Waiter().Now(); }

    void SleepUntil(Clock::time_point when) override { Waiter().SleepUntil(when); }

    bool Transmit(std::span<const std::uint8_t> telegram) override {
        std::size_t done = 0;
        while (done < telegram.size()) {
            DWORD written = 0;
            if (!WriteFile(m_handle, telegram.data() + done,
                           static_cast<DWORD>(telegram.size() - done), &written, nullptr) ||
                written == 0) {
                return false;
            }
            done += written;
        }
        return true;
    }

    ReceiveResult Receive(std::span<std::uint8_t> into, Clock::time_point deadline) override {
        ReceiveResult result;
        if (into.empty()) {
            return result;
        }
        // Once the deadline has passed, the one look takes what is there without waiting. The
        // driver's timer may end a read a little early; the waiter waits out the rest.
        Waiter().WaitUntil(deadline, [&](Clock::duration atMost) {
            // Whole milliseconds, rounded up, so that a read never ends before the deadline.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(atMost).count();
            DWORD got = 0;
            if (!WaitAtMost(static_cast<DWORD>(std::min<long long>(ms, MAXDWORD - 1))) ||
                !ReadFile(m_handle, into.data(), static_cast<DWORD>(into.size()), &got, nullptr)) {
                result.ioError = true;
                return true;
            }
            result.count = got;
            return got > 0;
        });
        return result;
    }

    void DiscardInput() override { (void)PurgeComm(m_handle, PURGE_RXCLEAR | PURGE_RXABORT); }

    // The read time-outs for "return at the first byte, or after `ms`"; with `ms` 0, "return at
    // once with what is there". Set only when they change: each change is a call to the driver.
    bool WaitAtMost(DWORD ms) {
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

  private:
    IWaiter& Waiter() const { return m_waiter != nullptr ? *m_waiter : DefaultWaiter(); }

    HANDLE m_handle;
    IWaiter* m_waiter;
    DWORD m_readMs = MAXDWORD;  // none set yet
};

// 8E1 at `baud`, binary, no flow control of any kind, no character replaced or dropped.
bool ConfigureLine(HANDLE handle, int baud, std::string* error) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) {
        *error = Failed("cannot read the line settings");
        return false;
    }
    // Any number goes in BaudRate: the driver makes what its divisor reaches.
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = TRUE;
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
    dcb.fAbortOnError = FALSE;  // a parity error drops a telegram, not every later read
    if (!SetCommState(handle, &dcb)) {
        const DWORD code = GetLastError();
        // Wine on a pseudo-terminal: the kernel drops the parity bit, so setting it again reads
        // back as a change that did not happen. The rate and format are checked below.
        if (code != ERROR_INVALID_PARAMETER) {
            *error = Failed("cannot set the line", code);
            return false;
        }
        if (trace::Enabled()) {
            trace::Note("PB", "the port refused part of the settings (" + win32::ErrorText(code) +
                                  "); reading back what it took");
        }
    }
    DCB back{};
    back.DCBlength = sizeof back;
    if (!GetCommState(handle, &back)) {
        *error = Failed("cannot read the line settings");
        return false;
    }
    // No parity read back: a pseudo-terminal keeps no parity bit, accepted as on Linux.
    if (back.ByteSize != 8 || back.StopBits != ONESTOPBIT ||
        (back.Parity != EVENPARITY && back.Parity != NOPARITY)) {
        *error = "the port does not take 8 data bits, even parity, 1 stop bit";
        return false;
    }
    const long got = static_cast<long>(back.BaudRate);
    if (std::labs(got - baud) * 100 > 3L * baud) {
        *error = "the port cannot run at " + std::to_string(baud) + " baud (it set " +
                 std::to_string(got) + ")";
        return false;
    }
    (void)PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    return true;
}

}  // namespace

SerialLine OpenSerialLine(int port, int baud, IWaiter* waiter) {
    SerialLine line;
    const std::string name = "COM" + std::to_string(port);
    line.device = "\\\\.\\" + name;
    HANDLE handle = ports::OpenComHandle(name, /*overlapped=*/false, &line.error);
    if (handle == INVALID_HANDLE_VALUE) {
        return line;
    }
    auto phy = std::make_unique<Win32SerialPhy>(handle, waiter);
    if (!ConfigureLine(handle, baud, &line.error) || !phy->WaitAtMost(0)) {
        if (line.error.empty()) {
            line.error = Failed("cannot set the time-outs");
        }
        return line;
    }
    line.phy = std::move(phy);
    return line;
}

}  // namespace t6420::profibus
