// A device server's line over TCP on Linux: a non-blocking socket, connected with a time-out
// through the waiter, and an eventfd for a receive thread's stop.

#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "ports/descriptor_io_posix.h"
#include "ports/ports.h"
#include "ports/resolve.h"
#include "ports/tcp_line.h"
#include "ports/tcp_line_base.h"

namespace t6420::ports {
namespace {

// Owns a connected non-blocking TCP socket and an eventfd for stopping, and closes both on
// destruction; copying is deleted so a copy cannot close them a second time.
class PosixTcpLine final : public TcpLineBase {
  public:
    PosixTcpLine(int fd, int stop) : m_fd(fd), m_stop(stop) {}
    ~PosixTcpLine() override {
        ::close(m_fd);
        ::close(m_stop);
    }
    PosixTcpLine(const PosixTcpLine&) = delete;
    PosixTcpLine& operator=(const PosixTcpLine&) = delete;

    bool Write(std::span<const std::uint8_t> bytes) override;
    ReadResult ReadUntil(std::span<std::uint8_t> into,
                         std::chrono::steady_clock::time_point deadline, IWaiter& waiter) override;
    void Purge(bool output) override;
    InputEvent WaitForInputOrStop() override;
    void WaitForStop() override;
    // Adds one to the eventfd counter. Nothing here reads the counter back, so once set the
    // eventfd stays readable. The write's result is dropped: on this non-blocking eventfd it can
    // only fail when the counter is already far above zero.
    void RequestStop() override {
        const std::uint64_t one = 1;
        (void)!::write(m_stop, &one, sizeof one);
    }
    std::size_t QueuedInput() override {
        // FIONREAD gives the bytes received and not yet read; a failed ioctl or a non-positive
        // count both give 0.
        int queued = 0;
        return ::ioctl(m_fd, FIONREAD, &queued) == 0 && queued > 0
                   ? static_cast<std::size_t>(queued)
                   : 0;
    }
    long ReadNow(std::span<std::uint8_t> into) override;
    Transmitter TransmitterState() override {
        // Bytes the peer has not acknowledged yet.
        int unsent = 0;
        // SIOCOUTQ counts what still sits in the socket's send queue, so Empty means the peer has
        // acknowledged every byte written, not that the server's serial line has sent them.
        if (::ioctl(m_fd, SIOCOUTQ, &unsent) != 0) {
            return Transmitter::Unknown;
        }
        return unsent == 0 ? Transmitter::Empty : Transmitter::Sending;
    }

  private:
    int m_fd;
    int m_stop;  // an eventfd, readable once a stop was requested
};

// The lambda sends whatever span PutAll passes it as `rest`; what happens on a partial send is
// left to PutAll.
bool PosixTcpLine::Write(std::span<const std::uint8_t> bytes) {
    // MSG_NOSIGNAL: a server that went away is a failed write, not a SIGPIPE.
    return PutAll(m_fd, bytes, [this](std::span<const std::uint8_t> rest) {
        return ::send(m_fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    });
}

ReadResult PosixTcpLine::ReadUntil(std::span<std::uint8_t> into,
                                   std::chrono::steady_clock::time_point deadline,
                                   IWaiter& waiter) {
    // Returns as soon as any bytes arrive, with their count, without waiting to fill `into`. An
    // empty `into` or a passed deadline ends with a default ReadResult, with no count set here.
    while (!into.empty()) {
        const ssize_t n = ::recv(m_fd, into.data(), into.size(), MSG_DONTWAIT);
        if (n > 0) {
            ReadResult taken;
            taken.count = static_cast<std::size_t>(n);
            return taken;
        }
        if (n == 0) {
            // recv returning 0 is the peer's orderly close, reported as a failure with hungUp set.
            return LineFailure("the server closed the connection", true);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            return LineFailure(std::strerror(errno));
        }
        // Once the deadline has passed the socket is not waited on, so a 0 here means either that
        // or a wait that ran out, and both leave the loop with nothing read. Example: the deadline
        // is already reached and recv says EAGAIN, so flags is 0 and the default result is
        // returned.
        const int flags = waiter.Now() >= deadline ? 0 : WaitForInput(m_fd, deadline, waiter);
        if (flags < 0) {
            return LineFailure(std::strerror(errno));
        }
        if (flags == 0) {
            break;
        }
    }
    return {};
}

void PosixTcpLine::Purge(bool /*output*/) {
    // What was sent is the kernel's; only what came and was not read can be dropped.
    std::uint8_t scrap[512];
    while (::recv(m_fd, scrap, sizeof scrap, MSG_DONTWAIT) > 0) {
    }
}

InputEvent PosixTcpLine::WaitForInputOrStop() {
    for (;;) {
        // The stop eventfd comes first and is tested first, so when a stop and input are ready
        // together the stop wins.
        pollfd p[2] = {{m_stop, POLLIN, 0}, {m_fd, POLLIN, 0}};
        const int ready = ::poll(p, 2, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A poll failure other than EINTR is reported as a hang-up, since nothing more can be
        // waited for.
        if (ready < 0 || (p[0].revents & POLLIN) != 0) {
            return ready < 0 ? InputEvent::HangUp : InputEvent::Stop;
        }
        // A closed connection reads as input of length 0 for ever: tell it apart once.
        if ((p[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return InputEvent::HangUp;
        }
        // MSG_PEEK leaves the byte in the socket, so the reader that follows still receives it.
        // Only a 0 from the peek, the orderly close, makes this a hang-up; any other result is
        // left for that reader.
        std::uint8_t peek = 0;
        if (::recv(m_fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
            return InputEvent::HangUp;
        }
        return InputEvent::Input;
    }
}

void PosixTcpLine::WaitForStop() {
    // The eventfd is only polled, never read, so after one RequestStop this returns at once on
    // every call.
    pollfd p{m_stop, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

long PosixTcpLine::ReadNow(std::span<std::uint8_t> into) {
    for (;;) {
        const ssize_t n = ::recv(m_fd, into.data(), into.size(), MSG_DONTWAIT);
        if (n > 0) {
            return static_cast<long>(n);
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // 0 means nothing is there yet; -1 covers both a closed connection (recv gave 0) and any
        // other failure.
        return n < 0 && errno == EAGAIN ? 0 : -1;
    }
}

// One connect of a resolved address; the socket or -1 with the reason in `why`.
int Connect(const addrinfo& ai, std::chrono::steady_clock::time_point deadline, IWaiter& waiter,
            std::chrono::milliseconds timeout, std::string* why) {
    // Created non-blocking so that connect returns EINPROGRESS at once and the wait can go through
    // the waiter with the shared deadline.
    const int fd =
        ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
    if (fd < 0) {
        *why = std::strerror(errno);
        return -1;
    }
    int err = 0;
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
        err = errno;
        if (err == EINPROGRESS) {
            // Writability marks the end of the connect attempt, whether it succeeded or not;
            // SO_ERROR then gives its outcome, 0 for a connection.
            const int flags = WaitForEvents(fd, POLLOUT, deadline, waiter);
            socklen_t size = sizeof err;
            if (flags == 0) {
                err = ETIMEDOUT;
            } else if (flags < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0) {
                err = errno;
            }
        }
    }
    // A kernel ETIMEDOUT and the waiter's own time-out give the same message, quoting the whole
    // connectTimeout rather than the time this address had. Example: a 3000 ms timeout gives "no
    // answer within 3000 ms".
    if (err != 0) {
        *why = err == ETIMEDOUT ? "no answer within " + std::to_string(timeout.count()) + " ms"
                                : std::strerror(err);
        ::close(fd);
        return -1;
    }
    const int on = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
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
    // The deadline is taken once, so all resolved addresses share one connectTimeout: an earlier
    // address that waits out the time leaves none of it for the next.
    const auto deadline = waiter.Now() + connectTimeout;
    int fd = -1;
    // Addresses are tried in the resolver's order until one connects; when all fail, `why` holds
    // the reason of the last one tried.
    for (const addrinfo* ai = found.get(); ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = Connect(*ai, deadline, waiter, connectTimeout, &why);
    }
    if (fd < 0) {
        return fail(why);
    }
    // Non-blocking so RequestStop's write cannot block. If the eventfd cannot be made, the
    // connected socket is closed rather than handed out without a way to stop.
    const int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop < 0) {
        const std::string reason = std::strerror(errno);
        ::close(fd);
        return fail(reason);
    }
    return std::make_unique<PosixTcpLine>(fd, stop);
}

}  // namespace t6420::ports
