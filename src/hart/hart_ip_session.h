#pragma once
// A HART-IP version 1 client session on one link (a TCP connection or a UDP socket): the
// session initiate with an inactivity timer, token-passing PDUs matched to their requests by
// sequence number, keep-alives while it is idle, and the session close on every way out (Close,
// a broken link, destruction). Publish messages and answers to earlier requests (a reply that
// came after its time-out) that arrive while a request waits are skipped.
//
// Time: every wait of a request goes through the waiter it is given, so tests run time-outs in
// virtual time. The keep-alive thread (StartKeepAlive) runs in real time beside the caller's
// thread; the session's mutex keeps one request on the link at a time, and the thread never
// waits for it: while a request runs, the link is not idle.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/waiter.h"
#include "hart/hart_ip.h"
#include "ports/network_address.h"
#include "ports/serial_line.h"
#include "ports/udp_line.h"

namespace t6420::hartip {

// One HART-IP server as whole messages.
class Link {
  public:
    struct Received {
        enum class Kind {
            Message,  // `message` came
            Silence,  // nothing before the deadline
            Garbage,  // bytes that are no message (`why`)
            Closed,   // the server closed the connection
            Failed,   // the system failed (`why`)
        } kind = Kind::Silence;
        Message message;
        std::string why;
    };

    virtual ~Link() = default;
    // Sends one whole message; false with the reason.
    virtual bool Send(std::span<const std::uint8_t> message, std::string* why) = 0;
    // The next message from the server, waiting through `waiter` until `deadline`.
    virtual Received Receive(std::chrono::steady_clock::time_point deadline, IWaiter& waiter) = 0;
    // The server answered the session initiate with the last message: over UDP from the port
    // the session then keeps.
    virtual void KeepServerPort() {}
    // Whether garbage leaves the link out of step for good (a stream), so the session must end.
    virtual bool IsStream() const = 0;
};

// TCP: messages cut from the stream. The byte count is checked before a message's bytes are
// waited for, so at most one message is ever held.
std::unique_ptr<Link> MakeStreamLink(std::unique_ptr<ports::SerialLine> line);
// UDP: each datagram one message.
std::unique_ptr<Link> MakeDatagramLink(std::unique_ptr<ports::UdpLine> line);
// The link `address` asks for (TCP, or UDP with ?udp), TCP connected within `timeout`. nullptr
// with the reason when it cannot be made.
std::unique_ptr<Link> OpenLink(const ports::NetworkAddress& address,
                               std::chrono::milliseconds timeout, IWaiter& waiter,
                               std::string* why);

// The timer asked for: a client that vanishes holds the server's session this long at most.
inline constexpr std::uint32_t kInactivityMs = 30000;
// What the server and the network add to a reply's time on the loop.
inline constexpr std::chrono::milliseconds kGatewayAllowance{1000};
// The serial master's wait for a whole reply (500 ms for the first preamble, 2000 ms for the
// frame), plus the allowance.
inline constexpr std::chrono::milliseconds kResponseTimeout =
    std::chrono::milliseconds{2500} + kGatewayAllowance;
// How long a close waits for its answer: it is a courtesy, and the caller is on its way out.
inline constexpr std::chrono::milliseconds kCloseWait{1000};

struct SessionOptions {
    MasterType master = MasterType::Primary;
    std::uint32_t inactivityMs = kInactivityMs;
    std::chrono::milliseconds responseTimeout = kResponseTimeout;
};

// How a request went wrong.
enum class Failure {
    None,
    Silent,   // no answer within the time-out
    Refused,  // an error message, a NAK, an error status, a refused session
    Garbled,  // the answer is no message, or its body is not what the request expects
    Closed,   // the link is gone (closed by the server, failed, or never opened)
};

struct Exchange {
    Failure failure = Failure::None;
    std::vector<std::uint8_t> body;  // the answer's body
    std::string reason;              // on failure: why, for a person; on success a warning, if any
    bool Ok() const { return failure == Failure::None; }
};

class Session {
  public:
    Session(std::unique_ptr<Link> link, const SessionOptions& options);
    ~Session();  // closes
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The session initiate; on success the session is open with the timer the server granted.
    // A refusal ends the link.
    Exchange Initiate(IWaiter& waiter);
    // A HART frame (no preambles) in a token-passing PDU; the answer's body is the reply frame.
    // `timeout` shorter than the session's response time-out, where one is given.
    Exchange Pdu(std::span<const std::uint8_t> frame, IWaiter& waiter,
                 std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // A keep-alive when the session has been idle for a third of its timer, so that it goes
    // out well before half of it; false when none was due or the session is not open. Never
    // waits for a request of another thread.
    bool KeepAliveIfDue(IWaiter& waiter);
    // Starts a thread that sends the keep-alives in real time until Close.
    void StartKeepAlive();
    // Session close (its answer waited for at most kCloseWait), then the link goes.
    void Close(IWaiter& waiter);

    bool IsOpen() const;
    // What the server granted; the master type and timer asked for before an initiate.
    SessionParams Granted() const;
    int KeepAlivesSent() const { return m_keepAlives.load(); }
    int PublishesSkipped() const { return m_publishes.load(); }

  private:
    Exchange RequestLocked(MessageId id, const std::vector<std::uint8_t>& bytes,
                           std::uint16_t sequence, std::chrono::milliseconds timeout,
                           IWaiter& waiter);
    void EndLinkLocked();
    void StopKeepAlive();

    mutable std::mutex m_mutex;  // one request on the link at a time
    std::unique_ptr<Link> m_link;
    SessionOptions m_options;
    SessionParams m_granted;
    bool m_open = false;
    std::uint16_t m_sequence = 0;
    IWaiter::Clock::time_point m_lastSent{};
    std::atomic<std::uint32_t> m_intervalMs{0};  // between keep-alives; 0: none
    std::atomic<int> m_keepAlives{0};
    std::atomic<int> m_publishes{0};

    std::mutex m_keeperMutex;
    std::condition_variable m_keeperWake;
    bool m_keeperStop = false;
    std::thread m_keeper;
};

}  // namespace t6420::hartip
