// A device server's line over TCP on Windows: a non-blocking Winsock socket, connected with a
// time-out through the waiter, and for a receive thread an event the socket signals beside a
// stop event.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <string>
#include <utility>

#include "ports/resolve.h"
#include "ports/tcp_line.h"
#include "ports/tcp_line_base.h"
#include "ports/winsock_win32.h"

namespace t6420::ports {
namespace {

// Owns a non-blocking Winsock socket, a manual-reset stop event and the WSA event tied to the
// socket's input and close. The destructor closes all three, so copying is deleted.
class Win32TcpLine final : public TcpLineBase {
  public:
    Win32TcpLine(SOCKET socket, HANDLE stop, WSAEVENT signalled)
        : m_socket(socket), m_stop(stop), m_signalled(signalled) {}
    ~Win32TcpLine() override {
        ::closesocket(m_socket);
        ::WSACloseEvent(m_signalled);
        ::CloseHandle(m_stop);
    }
    Win32TcpLine(const Win32TcpLine&) = delete;
    Win32TcpLine& operator=(const Win32TcpLine&) = delete;

    bool Write(std::span<const std::uint8_t> bytes) override;
    ReadResult ReadUntil(std::span<std::uint8_t> into,
                         std::chrono::steady_clock::time_point deadline, IWaiter& waiter) override;
    void Purge(bool output) override;
    InputEvent WaitForInputOrStop() override;
    // The stop event is manual reset and never reset here, so once RequestStop has run this
    // returns at once on every later call.
    void WaitForStop() override { ::WaitForSingleObject(m_stop, INFINITE); }
    void RequestStop() override { ::SetEvent(m_stop); }
    std::size_t QueuedInput() override {
        u_long queued = 0;
        // FIONREAD's count of bytes that can be read now, or 0 when the call fails.
        return ::ioctlsocket(m_socket, FIONREAD, &queued) == 0 ? queued : 0;
    }
    long ReadNow(std::span<std::uint8_t> into) override;
    // What the peer has not acknowledged is not told by Winsock.
    Transmitter TransmitterState() override { return Transmitter::Unknown; }

  private:
    // recv without waiting: the count, 0 for a closed connection, -1 for nothing there (`error`
    // 0) or a failure (`error` its code).
    int Take(std::span<std::uint8_t> into, int* error) {
        // The socket is non-blocking, so an empty receive queue gives WSAEWOULDBLOCK. That is
        // mapped to -1 with `error` 0, which keeps it apart from real failures.
        const int n = ::recv(m_socket, reinterpret_cast<char*>(into.data()),
                             static_cast<int>(into.size()), 0);
        *error = 0;
        if (n == SOCKET_ERROR) {
            const int code = ::WSAGetLastError();
            *error = code == WSAEWOULDBLOCK ? 0 : code;
            return -1;
        }
        return n;
    }

    SOCKET m_socket;
    HANDLE m_stop;         // manual reset: set once a stop was requested
    WSAEVENT m_signalled;  // set by the socket on input or close
};

// Loops until every byte is handed to the socket, with partial sends advancing `done`. Example:
// for 100 bytes, if a send takes 60, the next send starts at offset 60 with 40.
bool Win32TcpLine::Write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const int n = ::send(m_socket, reinterpret_cast<const char*>(bytes.data() + done),
                             static_cast<int>(bytes.size() - done), 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
            // Only a full send buffer does this; wait for room a little, not for ever.
            RealTimeWaiter plain;
            std::string why;
            if (WaitSocket(m_socket, true,
                           std::chrono::steady_clock::now() + std::chrono::seconds{1}, plain,
                           &why) <= 0) {
                return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

ReadResult Win32TcpLine::ReadUntil(std::span<std::uint8_t> into,
                                   std::chrono::steady_clock::time_point deadline,
                                   IWaiter& waiter) {
    // Returns on the first bytes that arrive, without filling `into`; an empty `into` returns a
    // default ReadResult at once.
    while (!into.empty()) {
        int error = 0;
        const int n = Take(into, &error);
        if (n > 0) {
            ReadResult taken;
            taken.count = static_cast<std::size_t>(n);
            return taken;
        }
        if (n == 0) {
            return LineFailure("the server closed the connection", true);
        }
        if (error != 0) {
            // A reset by the peer counts as a hang-up as well as a failure; any other code is only
            // a failure.
            return LineFailure(SocketError(error), error == WSAECONNRESET);
        }
        // A value from WaitToRead ends the read with that result. An empty one means the socket
        // may now have input, so recv is tried again.
        if (auto end = WaitToRead(m_socket, deadline, waiter)) {
            return *end;
        }
    }
    return {};
}

void Win32TcpLine::Purge(bool /*output*/) {
    // What was sent is the system's; only what came and was not read can be dropped.
    std::uint8_t scrap[512];
    int error = 0;
    // Reads and drops data until nothing is left, the connection closes or an error occurs; the
    // error is not looked at.
    while (Take(scrap, &error) > 0) {
    }
}

InputEvent Win32TcpLine::WaitForInputOrStop() {
    // Stop is checked first without waiting, so a requested stop wins over pending input.
    const HANDLE both[2] = {m_stop, m_signalled};
    for (;;) {
        if (::WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0) {
            return InputEvent::Stop;
        }
        // Input already queued, or a close: the socket's event may have been taken before.
        char peek = 0;
        const int n = ::recv(m_socket, &peek, 1, MSG_PEEK);
        if (n > 0) {
            return InputEvent::Input;
        }
        // A 0 from the peek is the orderly close. Any error other than WSAEWOULDBLOCK, such as a
        // reset, is reported as a hang-up as well.
        if (n == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) {
            return InputEvent::HangUp;
        }
        // Stop is index 0, so when both events are signalled the wait reports the stop; a failed
        // wait is taken as a hang-up.
        const DWORD woke = ::WaitForMultipleObjects(2, both, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0) {
            return InputEvent::Stop;
        }
        if (woke != WAIT_OBJECT_0 + 1) {
            return InputEvent::HangUp;
        }
        // After the event is reset the loop goes back to peeking, so a signal for input that
        // another reader already took leads only to another wait.
        WSANETWORKEVENTS events{};
        (void)::WSAEnumNetworkEvents(m_socket, m_signalled, &events);  // resets the event
    }
}

long Win32TcpLine::ReadNow(std::span<std::uint8_t> into) {
    int error = 0;
    const int n = Take(into, &error);
    if (n > 0) {
        return n;
    }
    // 0 when nothing is there yet; -1 for a closed connection (recv gave 0) or a failure.
    return n < 0 && error == 0 ? 0 : -1;
}

// One connect of a resolved address; the socket, or INVALID_SOCKET with the reason in `why`.
SOCKET Connect(const addrinfo& ai, std::chrono::steady_clock::time_point deadline, IWaiter& waiter,
               std::chrono::milliseconds timeout, std::string* why) {
    // WSA_FLAG_NO_HANDLE_INHERIT keeps the socket out of child processes, as SOCK_CLOEXEC does on
    // Linux.
    const SOCKET s = ::WSASocketW(ai.ai_family, ai.ai_socktype, ai.ai_protocol, nullptr, 0,
                                  WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        *why = SocketError(::WSAGetLastError());
        return INVALID_SOCKET;
    }
    u_long nonBlocking = 1;
    // If the socket cannot be made non-blocking, the connect is skipped and the socket is closed
    // with that error.
    int error = ::ioctlsocket(s, FIONBIO, &nonBlocking) == 0 ? 0 : ::WSAGetLastError();
    if (error == 0 && ::connect(s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) != 0) {
        error = ::WSAGetLastError();
        // WSAEWOULDBLOCK is how a non-blocking connect reports that it is under way. Waiting for
        // writability within the shared deadline ends it, and SO_ERROR then gives its outcome.
        if (error == WSAEWOULDBLOCK) {
            const int ready = WaitSocket(s, true, deadline, waiter, why);
            int soError = 0;
            int size = sizeof soError;
            if (ready == 0) {
                error = WSAETIMEDOUT;
            } else if (ready < 0) {
                // -1 keeps the reason WaitSocket already wrote into `why`; the error > 0 branch
                // below is skipped, so it is not overwritten.
                error = -1;
            } else if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError),
                                    &size) != 0) {
                error = ::WSAGetLastError();
            } else {
                error = soError;
            }
        }
    }
    if (error != 0) {
        // WSAETIMEDOUT, from the wait or from SO_ERROR, gives the same message, quoting the whole
        // connectTimeout.
        if (error == WSAETIMEDOUT) {
            *why = "no answer within " + std::to_string(timeout.count()) + " ms";
        } else if (error > 0) {
            *why = SocketError(error);
        }
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    const BOOL on = TRUE;
    (void)::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return s;
}

}  // namespace

std::unique_ptr<SerialLine> OpenTcpLine(const NetworkAddress& address,
                                        std::chrono::milliseconds connectTimeout, IWaiter& waiter,
                                        std::string* error) {
    const std::string where = ServerName(address);
    auto fail = [&](const std::string& why) {
        if (error != nullptr) {
            *error = "cannot connect to " + where + ": " + why;
        }
        return nullptr;
    };
    std::string why;
    const Addresses found = ResolveAddress(address, SOCK_STREAM, &why);
    if (!found) {
        return fail(why);
    }
    // One deadline serves all addresses, so an earlier address that waits out the time leaves none
    // of it for the next.
    const auto deadline = waiter.Now() + connectTimeout;
    SOCKET s = INVALID_SOCKET;
    // Addresses are tried in the resolver's order until one connects; `why` keeps the reason from
    // the last attempt.
    for (const addrinfo* ai = found.get(); ai != nullptr && s == INVALID_SOCKET; ai = ai->ai_next) {
        s = Connect(*ai, deadline, waiter, connectTimeout, &why);
    }
    if (s == INVALID_SOCKET) {
        return fail(why);
    }
    // Manual reset and initially unset, so a stop stays visible to every later wait.
    const HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const WSAEVENT signalled = ::WSACreateEvent();
    // WSAEventSelect signals `signalled` on FD_READ and FD_CLOSE, and WaitForInputOrStop waits on
    // that event beside the stop event. Whichever of the three steps fails, the handles already
    // made and the socket are closed before returning the failure.
    if (stop == nullptr || signalled == WSA_INVALID_EVENT ||
        ::WSAEventSelect(s, signalled, FD_READ | FD_CLOSE) != 0) {
        const std::string reason = SocketError(::WSAGetLastError());
        if (stop != nullptr) {
            ::CloseHandle(stop);
        }
        if (signalled != WSA_INVALID_EVENT) {
            ::WSACloseEvent(signalled);
        }
        ::closesocket(s);
        return fail(reason);
    }
    return std::make_unique<Win32TcpLine>(s, stop, signalled);
}

}  // namespace t6420::ports
