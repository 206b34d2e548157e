// What the lines over TCP and UDP do alike on Windows: Winsock's error words and the wait on a
// socket, and the resolver's part that is Windows' own, Winsock's start. select() for the waits:
// WSAPoll misses a refused connect on older Windows.

#include "ports/winsock_win32.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

#include "core/text_win32.h"
#include "ports/error_text.h"
#include "ports/resolve.h"
#include "ports/tcp_line_base.h"

namespace t6420::ports {
namespace {

// One start per process, before any other call. It is never cleaned up, as a program ends with
// its sockets anyway.
bool StartWinsock() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

}  // namespace

std::string SocketError(int code) {
    switch (code) {
        case WSAECONNREFUSED:
            return "Connection refused";  // the words the POSIX build gives, for one message
        case WSAECONNRESET:
            return "Connection reset by peer";
        default:
            return win32::ErrorText(static_cast<unsigned long>(code));
    }
}

int WaitSocket(SOCKET socket, bool write, std::chrono::steady_clock::time_point deadline,
               IWaiter& waiter, std::string* why) {
    int result = 0;
    waiter.WaitUntil(deadline, [&](IWaiter::Clock::duration atMost) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(atMost).count();
        timeval timeout{static_cast<long>(us / 1'000'000), static_cast<long>(us % 1'000'000)};
        fd_set ready;
        fd_set failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(socket, &ready);
        FD_SET(socket, &failed);
        const int n =
            ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &timeout);
        if (n == SOCKET_ERROR) {
            *why = SocketError(::WSAGetLastError());
            result = -1;
            return true;
        }
        result = n > 0 ? 1 : 0;
        return n > 0;
    });
    return result;
}

std::string ErrnoText(int code) {
    // The POSIX words, as the Linux build gives them, for one message on both systems.
    switch (code) {
        case ECONNRESET:
            return "Connection reset by peer";
        case ECONNREFUSED:
            return "Connection refused";
        case ECONNABORTED:
            return "Software caused connection abort";
        case ETIMEDOUT:
            return "Connection timed out";
        case ENOTCONN:
            return "Transport endpoint is not connected";
        case EHOSTUNREACH:
            return "No route to host";
        case ENETUNREACH:
            return "Network is unreachable";
        default:
            return code >= WSABASEERR ? SocketError(code) : std::strerror(code);
    }
}

std::optional<ReadResult> WaitToRead(SOCKET socket, std::chrono::steady_clock::time_point deadline,
                                     IWaiter& waiter) {
    std::string why;
    const int ready =
        waiter.Now() >= deadline ? 0 : WaitSocket(socket, false, deadline, waiter, &why);
    if (ready < 0) {
        return LineFailure(why);
    }
    if (ready == 0) {
        return ReadResult{};
    }
    return std::nullopt;
}

bool SocketsReady(std::string* why) {
    if (!StartWinsock()) {
        *why = "Winsock did not start";
        return false;
    }
    return true;
}

std::string ResolverError(int code) {
    return SocketError(code);  // getaddrinfo's codes are Winsock's
}

}  // namespace t6420::ports
