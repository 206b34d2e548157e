// The runner's line on POSIX: a pseudo-terminal whose master side this thread serves, and a
// pipe that tells the thread to stop.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "ports/ports.h"
#include "sim/display_output.h"
#include "sim/line_pacer.h"
#include "sim/modbus_rtu.h"
#include "sim/runner.h"
#include "sim/runner_line_rate.h"

namespace t6420::sim {

namespace {

// While no client holds the slave side, the master reports a hang-up at once on every poll;
// this is how long the thread then waits before it looks again.
constexpr std::chrono::milliseconds kPeerAbsentRetry{20};
// The shortest wait between polls of the slave, so that a slave asking for a zero tick cannot
// make the thread spin.
constexpr std::chrono::microseconds kMinTick{100};

std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

timespec ToTimespec(Clock::duration d) {
    const auto ns =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

struct SimRunner::Line {
    int master = -1;
    int stopRead = -1;
    int stopWrite = -1;
    std::filesystem::path slavePath;
    std::unique_ptr<ISlave> slave;
    std::vector<std::unique_ptr<DisplayOutput>> outputs;  // one per device, or none
    std::ostream* console = nullptr;
    bool pacing = true;
    ports::PortClaim claim;  // keeps a second simulator off the number while this one lives
    std::thread thread;
    mutable std::mutex errorMutex;
    std::string lastError;
    mutable std::mutex pathMutex;  // slavePath changes on the line thread when the line renews

    ~Line() {
        CloseFd(master);
        CloseFd(stopRead);
        CloseFd(stopWrite);
    }

    // A new pseudo-terminal: its master descriptor and its slave's path, or -1 with the reason.
    static int NewPseudoTerminal(std::filesystem::path* slave, std::string* error) {
        const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            *error = Errno("cannot open a pseudo-terminal");
            return -1;
        }
        std::array<char, 128> name{};
        if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 ||
            ::ptsname_r(fd, name.data(), name.size()) != 0) {
            *error = Errno("cannot set up the pseudo-terminal");
            ::close(fd);
            return -1;
        }
        *slave = name.data();
        // Termios set through the master act on the slave side: raw, so that nothing is echoed
        // back or translated before a client sets its own line parameters.
        termios tio{};
        if (::tcgetattr(fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(fd, TCSANOW, &tio);
        }
        // No rate until a client sets one, so that the line can tell a client at the wrong
        // rate from one that never chose (the pseudo-terminal would otherwise say 38400).
        ClearClientRate(fd);
        return fd;
    }

    std::filesystem::path SlavePath() const {
        std::lock_guard lock(pathMutex);
        return slavePath;
    }

    bool OpenPseudoTerminal(std::string* error) {
        master = NewPseudoTerminal(&slavePath, error);
        if (master < 0) {
            return false;
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            *error = Errno("cannot make the stop pipe");
            return false;
        }
        stopRead = fds[0];
        stopWrite = fds[1];
        return true;
    }

    // No process has the slave side open: the master reports a hang-up.
    bool NobodyOnSlave() const {
        pollfd fd{master, 0, 0};
        return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLHUP) != 0;
    }

    // The client closed the slave side: a look at the slave once it has gone. Replies it did not
    // read would wait in the slave's input for the next client; with `dropInput` they are
    // dropped. The line settings stay, as a real port keeps them: writing them here could undo
    // those of a client that opened meanwhile. True when the client left the exclusive flag set
    // (killed, it could not clear it): the flag outlives it while this master lives, and every
    // other user's open would fail. Only a flag found while still nobody holds the slave counts;
    // a new client's own flag is left alone.
    bool ClientLeftItExclusive(bool dropInput) {
        const int fd = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return errno == EBUSY && NobodyOnSlave();
        }
        if (dropInput) {
            ::tcflush(fd, TCIFLUSH);
        }
        // Root's open gets past the flag, so read it back.
        int flag = 0;
        const bool set = ::ioctl(fd, TIOCGEXCL, &flag) == 0 && flag != 0;
        ::close(fd);
        return set && NobodyOnSlave();
    }

    // Moves the line to a fresh pseudo-terminal and registers it under the same number; a user
    // cannot clear the flag on the old one, since only an open of its slave could. Keeps the old
    // one when that fails.
    bool Renew(std::string* error) {
        std::filesystem::path path;
        const int fd = NewPseudoTerminal(&path, error);
        if (fd < 0) {
            return false;
        }
        if (!claim.Register(path, error)) {
            ::close(fd);
            return false;
        }
        ::close(master);
        master = fd;
        std::lock_guard lock(pathMutex);
        slavePath = std::move(path);
        return true;
    }

    // False when asked to stop.
    bool WaitForStop(std::chrono::milliseconds timeout) {
        pollfd fd{stopRead, POLLIN, 0};
        const timespec ts = ToTimespec(timeout);
        return ::ppoll(&fd, 1, &ts, nullptr) <= 0 || (fd.revents & POLLIN) == 0;
    }

    void NoteError(const std::string& text) {
        std::lock_guard lock(errorMutex);
        lastError = text;
    }
};

SimRunner::SimRunner() = default;

SimRunner::~SimRunner() {
    Stop();
}

bool SimRunner::running() const {
    return m_line != nullptr;
}

std::filesystem::path SimRunner::slavePath() const {
    return m_line ? m_line->SlavePath() : std::filesystem::path{};
}

std::string SimRunner::lastOutputError() const {
    if (!m_line) {
        return {};
    }
    std::lock_guard lock(m_line->errorMutex);
    return m_line->lastError;
}

bool SimRunner::StartLine(std::unique_ptr<ISlave> slave, int comNumber,
                          const RunnerOptions& options, std::string* error) {
    std::string reason;
    auto fail = [&](std::string text) {
        if (error != nullptr) {
            *error = std::move(text);
        }
        return false;
    };
    if (running()) {
        return fail("this simulator is already running");
    }
    if (!slave) {
        return fail("no instrument to run");
    }
    if (!options.picture.empty() && !PictureFormatFor(options.picture)) {
        return fail("picture file " + options.picture.string() + " must end in .png or .pbm");
    }
    auto line = std::make_unique<Line>();
    line->slave = std::move(slave);
    line->pacing = options.pacing;
    if (!line->OpenPseudoTerminal(&reason)) {
        return fail(reason);
    }
    // The first picture goes out before the port is registered, so that an output that cannot
    // be written fails the start without touching the port directory.
    m_picturesPublished = 0;
    if (!options.picture.empty() || options.console != nullptr) {
        line->console = options.console;
        for (std::size_t device = 0; device < deviceCount(); ++device) {
            const std::filesystem::path picture =
                m_addresses.empty() ? options.picture
                                    : DevicePicture(options.picture, m_addresses[device]);
            line->outputs.push_back(std::make_unique<DisplayOutput>(picture, options.console));
        }
        for (std::size_t device = 0; device < deviceCount(); ++device) {
            if (!PublishDevice(*line, device, &reason)) {
                return fail(reason);
            }
        }
        m_picturesPublished = 1;
    }
    line->claim = ports::PortClaim::Take(comNumber, &reason);
    if (!line->claim.held()) {
        return fail(reason);
    }
    if (!line->claim.Register(line->slavePath, &reason)) {
        return fail("cannot register COM" + std::to_string(comNumber) + ": " + reason);
    }
    m_comNumber = comNumber;
    m_bytesReceived = 0;
    m_bytesSent = 0;
    m_bytesGarbled = 0;
    m_clientRate = 0;
    m_bytesQueued = 0;
    m_queuedHighWater = 0;
    m_hangUps = 0;
    m_staleDrops = 0;
    m_renewals = 0;
    m_line = std::move(line);
    m_pictureDue = false;
    m_instrument.SetOnChange([this] { m_pictureDue = true; });
    m_moreDue = std::vector<std::atomic<bool>>(m_moreInstruments.size());
    for (std::size_t i = 0; i < m_moreInstruments.size(); ++i) {
        m_moreInstruments[i]->SetOnChange([this, i] { m_moreDue[i] = true; });
    }
    try {
        m_line->thread = std::thread([this] { RunLine(); });
    } catch (const std::system_error& e) {
        Stop();  // no thread to join; removes the entry and closes the pseudo-terminal
        return fail(std::string("cannot start the line thread: ") + e.what());
    }
    return true;
}

void SimRunner::Stop() {
    if (!m_line) {
        return;
    }
    const char byte = 1;
    while (::write(m_line->stopWrite, &byte, 1) < 0 && errno == EINTR) {
    }
    if (m_line->thread.joinable()) {
        m_line->thread.join();
    }
    m_instrument.SetOnChange({});
    for (const auto& instrument : m_moreInstruments) {
        instrument->SetOnChange({});
    }
    // Removes the entry, unless it leads elsewhere by now (it then stays).
    m_line->claim.Release();
    m_line.reset();
}

void SimRunner::SetQueued(std::size_t inbound, std::size_t outbound) {
    const std::size_t queued = inbound + outbound;
    m_bytesQueued = queued;
    if (queued > m_queuedHighWater.load()) {
        m_queuedHighWater = queued;  // only this thread writes it
    }
}

bool SimRunner::PublishDevice(Line& line, std::size_t device, std::string* error) {
    Instrument& shown = instrument(device);
    if (!m_addresses.empty() && line.console != nullptr) {
        *line.console << "Address " << m_addresses[device] << ":\n";
    }
    return line.outputs[device]->Publish(shown.image(), shown.displayOn(), error);
}

void SimRunner::PublishPicture() {
    if (m_line->outputs.empty()) {
        return;
    }
    for (std::size_t device = 0; device < deviceCount(); ++device) {
        const bool due =
            device == 0 ? m_pictureDue.exchange(false) : m_moreDue[device - 1].exchange(false);
        if (!due) {
            continue;
        }
        std::string reason;
        if (!PublishDevice(*m_line, device, &reason)) {
            m_line->NoteError(reason);
        }
        ++m_picturesPublished;
    }
}

void SimRunner::RunLine() {
    Line& line = *m_line;
    ISlave& slave = *line.slave;
    const auto characterTime =
        line.pacing ? CharacterTime(slave.Baud()) : std::chrono::nanoseconds{0};
    // Both directions keep the line's rate when pacing is on. A pseudo-terminal hands over a
    // whole request the moment the master writes it; the slave gets each byte when it would
    // have come off a real line, stamped with that time, so that a late thread cannot open a
    // false gap inside a frame.
    LinePacer inbound(characterTime);
    LinePacer outbound(characterTime);
    const auto tick = std::max<Clock::duration>(slave.IdleTick(), kMinTick);
    std::array<std::uint8_t, 512> buffer{};
    bool peerAbsent = false;
    bool outputBlocked = false;  // the pseudo-terminal's buffer is full: wait until it drains
    // A new client's first byte comes after a silence in which every bus ends a frame, so that
    // what the slave got from the client before, cut short, cannot run into it.
    const auto quietAfterHangUp = CharacterTime(slave.Baud()) * 12;
    Clock::time_point quietUntil{};
    // Bytes waiting in each pacer; each stays within kQueueLimit.
    std::size_t inQueued = 0;
    std::size_t outQueued = 0;
    bool sentSinceDrop = false;  // replies have gone out that the client may not have read
    // The client has gone: nothing it sent or was sent is for the next one.
    auto dropClient = [&] {
        peerAbsent = true;
        inbound.Clear();
        outbound.Clear();
        inQueued = 0;
        outQueued = 0;
        SetQueued(0, 0);
        if (sentSinceDrop) {
            ++m_staleDrops;
        }
        if (line.ClientLeftItExclusive(std::exchange(sentSinceDrop, false))) {
            std::string reason;
            if (line.Renew(&reason)) {
                ++m_renewals;
            } else {
                line.NoteError("COM" + std::to_string(m_comNumber) +
                               " stays locked by a client that was killed: " + reason);
            }
        }
        quietUntil = Clock::now() + quietAfterHangUp;
        ++m_hangUps;
    };

    for (;;) {
        Clock::time_point now = Clock::now();
        Clock::time_point deadline = now + tick;
        if (const auto due = inbound.NextDue()) {
            deadline = std::min(deadline, *due);
        }
        if (const auto due = outbound.NextDue(); due && !outputBlocked) {
            deadline = std::min(deadline, *due);
        }
        std::array<pollfd, 2> fds{
            pollfd{line.stopRead, POLLIN, 0},
            pollfd{line.master, static_cast<short>(POLLIN | (outputBlocked ? POLLOUT : 0)), 0}};
        const timespec ts = ToTimespec(deadline - now);
        if (::ppoll(fds.data(), fds.size(), &ts, nullptr) < 0 && errno != EINTR) {
            line.NoteError(Errno("poll on the pseudo-terminal failed"));
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            return;
        }
        now = Clock::now();

        // Read what is there before looking at a hang-up: a client may write and close at once.
        bool hungUp = (fds[1].revents & (POLLHUP | POLLERR)) != 0;
        if ((fds[1].revents & POLLIN) != 0 || hungUp) {
            for (;;) {
                const ssize_t n = ::read(line.master, buffer.data(), buffer.size());
                if (n > 0) {
                    m_bytesReceived += static_cast<std::uint64_t>(n);
                    // Beyond the limit the bytes are lost, as in a UART's overrun: a master
                    // that floods the line cannot make the simulator hoard them.
                    const auto kept = std::min(static_cast<std::size_t>(n), kQueueLimit - inQueued);
                    if (kept == 0) {
                        continue;
                    }
                    Reply request{
                        {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(kept)},
                        std::chrono::ceil<std::chrono::milliseconds>(
                            std::max<Clock::duration>(quietUntil - now, {}))};
                    const int rate = ClientRate(line.master);
                    m_clientRate = rate;
                    if (!RatesAgree(rate, slave.Baud())) {
                        Garble(request.bytes);
                        m_bytesGarbled += static_cast<std::uint64_t>(n);
                    }
                    inbound.Enqueue(std::move(request), now);
                    inQueued += kept;
                    SetQueued(inQueued, outQueued);
                    continue;
                }
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                // EIO: no client holds the slave side.
                hungUp = hungUp || (n < 0 && errno == EIO);
                break;
            }
        }
        if (hungUp) {
            if (!peerAbsent) {
                dropClient();
            }
        } else {
            peerAbsent = false;
        }
        if (characterTime.count() == 0) {
            for (auto bytes = inbound.Due(now); !bytes.empty(); bytes = inbound.Due(now)) {
                slave.Receive(bytes, now);
                inbound.Consume(bytes.size());
                inQueued -= bytes.size();
            }
        } else {
            for (auto due = inbound.NextDue(); due && *due <= now; due = inbound.NextDue()) {
                slave.Receive(inbound.Due(now).first(1), *due);
                inbound.Consume(1);
                --inQueued;
            }
        }
        if (auto reply = slave.Poll(now)) {
            // A master that does not read gets no more replies once the limit is reached.
            if (!peerAbsent && outQueued + reply->bytes.size() <= kQueueLimit) {
                outQueued += reply->bytes.size();
                outbound.Enqueue(std::move(*reply), now);
                SetQueued(inQueued, outQueued);
            }
        }

        outputBlocked = false;
        std::vector<std::uint8_t> garbled;
        for (auto due = outbound.Due(now); !due.empty(); due = outbound.Due(now)) {
            const std::uint8_t* bytes = due.data();
            if (!RatesAgree(ClientRate(line.master), slave.Baud())) {
                garbled.assign(due.begin(), due.end());
                Garble(garbled);
                bytes = garbled.data();
            }
            const ssize_t n = ::write(line.master, bytes, due.size());
            if (n > 0 && bytes != due.data()) {
                m_bytesGarbled += static_cast<std::uint64_t>(n);
            }
            if (n > 0) {
                sentSinceDrop = true;
                m_bytesSent += static_cast<std::uint64_t>(n);
                outbound.Consume(static_cast<std::size_t>(n));
                outQueued -= static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                if (n < 0 && errno == EAGAIN) {
                    outputBlocked = true;
                } else {
                    dropClient();  // EIO: the client is gone, and its reply with it
                }
                break;
            }
        }
        SetQueued(inQueued, outQueued);
        if (outbound.empty()) {
            PublishPicture();
        }
        if (peerAbsent && !line.WaitForStop(kPeerAbsentRetry)) {
            return;
        }
    }
}

}  // namespace t6420::sim
