// The device server's sockets and its thread: both accepters, one client, and the line's
// pseudo-terminal opened for that client.

#include <arpa/inet.h>
#include <asm/termbits.h>  // termios2: any rate, as the runner reads it (not with <termios.h>)
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "sim/device_server.h"

namespace t6420::sim {

namespace {

// What ser2net says to a client while its port serves another, before it closes.
constexpr char kInUse[] = "Port's device already in use\r\n";
// Clients turned away that may linger while they read those words; more are closed at once.
constexpr std::size_t kMaxClosing = 8;

// Setting -1 makes a second close of the same descriptor do nothing, as happens after EndClient
// followed by ~Sockets.
void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Hands all of `bytes` to `fd`, waiting a second at most for room: a peer that takes nothing
// for that long is let go.
bool PutAll(int fd, std::span<const std::uint8_t> bytes, bool socket) {
    // MSG_DONTWAIT keeps the socket send from blocking, and MSG_NOSIGNAL turns a gone peer into an
    // error instead of SIGPIPE. The line is written through a descriptor opened non-blocking.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = socket ? ::send(fd, bytes.data() + done, bytes.size() - done,
                                          MSG_NOSIGNAL | MSG_DONTWAIT)
                                 : ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        // Gives up on a zero write, on any error other than EAGAIN, or when poll finds no room
        // within 1000 ms; the caller then ends the client.
        if (n == 0 || errno != EAGAIN || ::poll(&p, 1, 1000) <= 0) {
            return false;
        }
    }
    return true;
}

// Raw, at the line's rate and format, as a server sets its port.
bool SetLine(int fd, const SimLineFormat& line) {
    // The current settings are read first so that fields not set here keep their values.
    termios2 tio{};
    if (::ioctl(fd, TCGETS2, &tio) != 0) {
        return false;
    }
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    // BOTHER in both speed fields makes c_ispeed and c_ospeed carry any integer rate. kSizes is
    // indexed by dataBits - 5, which ParseFormat keeps within 0..3.
    tio.c_cflag = BOTHER | (BOTHER << IBSHIFT) | CREAD | CLOCAL | kSizes[line.dataBits - 5];
    // Parity 1 leaves PARENB off, parity 2 adds PARODD to PARENB, and parity 3 has PARENB alone.
    tio.c_cflag |= line.parity == 1 ? 0 : PARENB;
    tio.c_cflag |= line.parity == 2 ? PARODD : 0;
    tio.c_cflag |= line.stopBits == 2 ? CSTOPB : 0;
    // A read returns once one byte is there, with no inter-byte timer.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    tio.c_ispeed = static_cast<speed_t>(line.baud);
    tio.c_ospeed = static_cast<speed_t>(line.baud);
    return ::ioctl(fd, TCSETS2, &tio) == 0;
}

int Listen(const sockaddr_in& address, std::uint16_t* port) {
    // The listener is non-blocking so accept4 in Run never waits. SO_REUSEADDR lets a restarted
    // server bind a port still in TIME_WAIT.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    sockaddr_in bound = address;
    socklen_t size = sizeof bound;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
        // errno is kept across close so the caller's strerror reports the call that failed.
        const int saved = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        errno = saved;
        return -1;
    }
    *port = ntohs(bound.sin_port);
    return fd;
}

}  // namespace

// The server thread uses these descriptors after Start; -1 means closed. poll ignores negative
// descriptors, so absent ones cost nothing.
struct DeviceServer::Sockets {
    int stopRead = -1;
    int stopWrite = -1;
    int raw = -1;
    int rfc2217 = -1;
    int client = -1;
    int line = -1;
    std::unique_ptr<ComPortServer> telnet;  // with an RFC 2217 client
    std::vector<int> closing;               // clients turned away, until they have gone

    ~Sockets() {
        for (int* fd : {&stopRead, &stopWrite, &raw, &rfc2217, &client, &line}) {
            CloseFd(*fd);
        }
        for (int& fd : closing) {
            CloseFd(fd);
        }
    }
    // Counts an end only when there was a client. It also closes the line, so the next client
    // opens it afresh, and drops the telnet state, so the next RFC 2217 client starts in Data.
    void EndClient() {
        if (client >= 0) {
            ++*ended;
        }
        CloseFd(client);
        CloseFd(line);
        telnet.reset();
    }
    // Points at m_clientsEnded, which is atomic because clientsEnded() reads it from other
    // threads.
    std::atomic<int>* ended = nullptr;
};

DeviceServer::DeviceServer() = default;

DeviceServer::~DeviceServer() {
    Stop();
}

bool DeviceServer::Start(const DeviceServerSettings& settings,
                         std::function<std::filesystem::path()> linePath, std::string* error) {
    // A second Start first tears down the running thread and sockets.
    Stop();
    auto sockets = std::make_unique<Sockets>();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, settings.bindAddress.c_str(), &address.sin_addr) != 1) {
        *error = "device server: '" + settings.bindAddress + "' is no IPv4 address";
        return false;
    }
    // A port that is not set skips its accepter. For port 0, the port the system picked is written
    // to `bound`.
    const auto open = [&](const std::optional<std::uint16_t>& port, int* fd, std::uint16_t* bound,
                          const char* what) {
        if (!port) {
            return true;
        }
        address.sin_port = htons(*port);
        *fd = Listen(address, bound);
        if (*fd < 0) {
            *error = std::string("device server: cannot listen for ") + what + " on " +
                     settings.bindAddress + ":" + std::to_string(*port) + ": " +
                     std::strerror(errno);
            return false;
        }
        return true;
    };
    std::uint16_t rawPort = 0;
    std::uint16_t rfc2217Port = 0;
    int fds[2];
    // On any failure from here on, `sockets` goes out of scope and its destructor closes whatever
    // was opened.
    if (!open(settings.rawPort, &sockets->raw, &rawPort, "raw TCP") ||
        !open(settings.rfc2217Port, &sockets->rfc2217, &rfc2217Port, "RFC 2217")) {
        return false;
    }
    // Run polls the read end of this pipe; Stop writes one byte to wake it.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("device server: cannot make the stop pipe: ") + std::strerror(errno);
        return false;
    }
    sockets->stopRead = fds[0];
    sockets->stopWrite = fds[1];
    sockets->ended = &m_clientsEnded;
    m_settings = settings;
    m_linePath = std::move(linePath);
    // Reset before the thread exists, so nothing races these writes.
    m_log = {};
    m_clientsEnded = 0;
    m_rawPort = rawPort;
    m_rfc2217Port = rfc2217Port;
    m_sockets = std::move(sockets);
    // Started last, because Run dereferences m_sockets at once.
    m_thread = std::thread([this] { Run(); });
    return true;
}

void DeviceServer::Stop() {
    if (m_thread.joinable()) {
        const char one = 1;
        (void)!::write(m_sockets->stopWrite, &one, 1);
        m_thread.join();
    }
    // Sockets are destroyed only after the join, so the thread never touches a closed descriptor.
    m_sockets.reset();
    m_rawPort = 0;
    m_rfc2217Port = 0;
}

DeviceServerLog DeviceServer::log() const {
    // The server thread changes m_log under this same mutex, in Accept and through ComPortServer.
    std::lock_guard lock(m_logMutex);
    return m_log;
}

void DeviceServer::Run() {
    Sockets& s = *m_sockets;
    std::vector<pollfd> fds;
    for (;;) {
        // Rebuilt each pass because client, line and closing change. Slots are fixed: 0 stop, 1
        // raw, 2 rfc2217, 3 client, 4 line, then closing from index 5.
        fds.assign({{s.stopRead, POLLIN, 0},
                    {s.raw, POLLIN, 0},
                    {s.rfc2217, POLLIN, 0},
                    {s.client, POLLIN, 0},
                    {s.line, POLLIN, 0}});
        for (const int fd : s.closing) {
            fds.push_back({fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            return;
        }
        // Clients turned away are closed once they have read the words and gone: closed at
        // once, the socket would reset and lose them.
        for (std::size_t i = fds.size(); i-- > 5;) {
            char scrap[256];
            if (fds[i].revents != 0 && ::recv(fds[i].fd, scrap, sizeof scrap, MSG_DONTWAIT) <= 0) {
                ::close(fds[i].fd);
                s.closing.erase(s.closing.begin() + static_cast<std::ptrdiff_t>(i - 5));
            }
        }
        // Both directions, before any new client: one that has gone frees the line for the next.
        if (fds[3].revents != 0) {
            FromClient(s);
        }
        // FromClient may just have ended the client and closed the line, so stale readiness for
        // the old descriptor is skipped.
        if (fds[4].revents != 0 && s.line == fds[4].fd) {
            FromLine(s);
        }
        for (const std::size_t at : {std::size_t{1}, std::size_t{2}}) {
            if ((fds[at].revents & POLLIN) != 0) {
                // The listener's descriptor decides whether the new client speaks telnet.
                Accept(s, fds[at].fd == s.rfc2217);
            }
        }
    }
}

void DeviceServer::FromClient(Sockets& s) {
    std::array<std::uint8_t, 4096> buffer{};
    const ssize_t n = ::recv(s.client, buffer.data(), buffer.size(), MSG_DONTWAIT);
    // A recv of 0 (peer closed) or any other error falls through to EndClient.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (n <= 0) {
        s.EndClient();
        return;
    }
    const std::span<const std::uint8_t> got(buffer.data(), static_cast<std::size_t>(n));
    std::vector<std::uint8_t> toLine;
    std::vector<std::uint8_t> toClient;
    bool purge = false;
    if (s.telnet) {
        // The lock is held because ComPortServer writes to m_log as it parses.
        std::lock_guard lock(m_logMutex);
        s.telnet->FromClient(got, &toLine, &toClient, &purge);
    } else {
        toLine.assign(got.begin(), got.end());
    }
    // Flushes both pseudo-terminal queues before this read's data are written.
    if (purge) {
        (void)::ioctl(s.line, TCFLSH, TCIOFLUSH);
    }
    if (!PutAll(s.line, toLine, false) || !PutAll(s.client, toClient, true)) {
        s.EndClient();
    }
}

void DeviceServer::FromLine(Sockets& s) {
    std::array<std::uint8_t, 4096> buffer{};
    // A read of 0 or a hard error is taken as the line gone, and so is a send to the client that
    // fails.
    const ssize_t n = ::read(s.line, buffer.data(), buffer.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    const std::span<const std::uint8_t> got(buffer.data(), n > 0 ? std::size_t(n) : 0);
    const bool sent = n > 0 && PutAll(s.client,
                                      s.telnet ? ComPortServer::ToClient(got)
                                               : std::vector<std::uint8_t>(got.begin(), got.end()),
                                      true);
    if (!sent) {
        s.EndClient();  // the line went (the simulator renewed or stopped it)
    }
}

void DeviceServer::Accept(Sockets& s, bool telnet) {
    int peer =
        ::accept4(telnet ? s.rfc2217 : s.raw, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (peer < 0) {
        return;
    }
    const int on = 1;
    (void)::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    int line = -1;
    // The line is opened only with no client and no busy knob; otherwise `line` stays -1 and the
    // peer is turned away. linePath is called per connection, so a renewed pseudo-terminal is
    // found.
    if (!m_settings.busy && s.client < 0) {
        line = ::open(m_linePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    std::lock_guard lock(m_logMutex);
    if (line < 0 || !SetLine(line, m_settings.line)) {
        // Busy, another client, or no line: told in words, as ser2net tells it.
        CloseFd(line);
        (void)::send(peer, kInUse, sizeof kInUse - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        // Shutting the write side sends FIN after the words. The peer stays in `closing` until it
        // leaves, up to kMaxClosing; past that, or if shutdown fails, it is closed at once.
        if (s.closing.size() < kMaxClosing && ::shutdown(peer, SHUT_WR) == 0) {
            s.closing.push_back(peer);
        } else {
            CloseFd(peer);
        }
        ++m_log.turnedAway;
        return;
    }
    s.client = peer;
    s.line = line;
    if (telnet) {
        // The ComPortServer writes to m_log only from FromClient, under m_logMutex.
        s.telnet = std::make_unique<ComPortServer>(m_settings.line, &m_log);
    }
    ++m_log.clients;
}

}  // namespace t6420::sim
