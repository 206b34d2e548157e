#pragma once
// The tests' own sockets on loopback, alike on both systems: Winsock's names on Windows.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace t6420::ports::test {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
inline void CloseSocket(Socket s) {
    ::closesocket(s);
}
constexpr int kNoSignal = 0;
using SocketLength = int;
// Winsock wants a start before the first socket, and the test's may come before the line's.
inline void StartSockets() {
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
}
inline bool SetReceiveTimeout(Socket s, int seconds) {
    const DWORD ms = static_cast<DWORD>(seconds) * 1000;
    return ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                        sizeof ms) == 0;
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
inline void CloseSocket(Socket s) {
    ::close(s);
}
constexpr int kNoSignal = MSG_NOSIGNAL;
using SocketLength = socklen_t;
inline void StartSockets() {}
inline bool SetReceiveTimeout(Socket s, int seconds) {
    const timeval wait{seconds, 0};
    return ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0;
}
#endif

}  // namespace t6420::ports::test
