// The HART-IP client session and its two links.

#include "hart/hart_ip_session.h"

#include <algorithm>
#include <array>

#include "core/trace.h"

namespace t6420::hartip {

namespace {

using Kind = Link::Received::Kind;

// Builds a Received of the given kind with an optional reason; its message stays
// default-constructed, so only the Message kind gets one filled in afterwards.
Link::Received Got(Kind kind, std::string why = {}) {
    Link::Received received;
    received.kind = kind;
    received.why = std::move(why);
    return received;
}

// Called only for a read that failed: a hang-up becomes Closed with no reason, any other failure
// becomes Failed carrying the line's own reason.
Link::Received FromLine(const ports::ReadResult& read) {
    if (read.hungUp) {
        return Got(Kind::Closed);
    }
    return Got(Kind::Failed, read.why);
}

// Keeps m_input across calls: bytes that arrive after a complete message stay there and are parsed
// first on the next Receive.
class StreamLink final : public Link {
  public:
    explicit StreamLink(std::unique_ptr<ports::SerialLine> line) : m_line(std::move(line)) {}

    // The serial line's Write reports only success or failure, so the reason given is fixed text.
    bool Send(std::span<const std::uint8_t> message, std::string* why) override {
        if (m_line->Write(message)) {
            return true;
        }
        *why = "the connection took no more bytes";
        return false;
    }

    // Loops between parsing and reading until a message, garbage, silence or a line failure
    // decides. Example: with 13 bytes buffered, a header whose byte count is 10 and 3 bytes of the
    // next message, ParseMessage returns used 10; those 10 are erased and the 3 wait for the next
    // call.
    Received Receive(std::chrono::steady_clock::time_point deadline, IWaiter& waiter) override {
        for (;;) {
            // Parsed before every read: the byte count is judged before its bytes are waited
            // for, so the input never holds more than one message and one read.
            ParseResult parsed = ParseMessage(m_input);
            if (parsed.status == ParseStatus::Complete) {
                m_input.erase(m_input.begin(),
                              m_input.begin() + static_cast<std::ptrdiff_t>(parsed.used));
                Received received = Got(Kind::Message);
                received.message = std::move(parsed.message);
                return received;
            }
            if (parsed.status == ParseStatus::Invalid) {
                // After an invalid header there is no way to find the next message's start, so the
                // buffer is dropped; the session then ends a stream link.
                m_input.clear();
                return Got(Kind::Garbage, parsed.reason);
            }
            std::array<std::uint8_t, 512> chunk{};
            const ports::ReadResult read = m_line->ReadUntil(chunk, deadline, waiter);
            if (read.failed) {
                return FromLine(read);
            }
            // A read of nothing means the deadline passed; a partial message already buffered is
            // kept for a later Receive.
            if (read.count == 0) {
                return Got(Kind::Silence);
            }
            m_input.insert(m_input.end(), chunk.begin(),
                           chunk.begin() + static_cast<std::ptrdiff_t>(read.count));
        }
    }

    bool IsStream() const override { return true; }

  private:
    std::unique_ptr<ports::SerialLine> m_line;
    std::vector<std::uint8_t> m_input;
};

// Holds no bytes between calls: each Receive takes exactly one datagram and judges it alone.
class DatagramLink final : public Link {
  public:
    explicit DatagramLink(std::unique_ptr<ports::UdpLine> line) : m_line(std::move(line)) {}

    bool Send(std::span<const std::uint8_t> message, std::string* why) override {
        return m_line->Send(message, why);
    }

    Received Receive(std::chrono::steady_clock::time_point deadline, IWaiter& waiter) override {
        // Sized to the longest valid message, 8 + 267 = 275 bytes, since no longer datagram can be
        // one message.
        std::array<std::uint8_t, kMaxMessage> datagram{};
        const ports::ReadResult read = m_line->ReceiveUntil(datagram, deadline, waiter);
        if (read.failed) {
            return FromLine(read);
        }
        if (read.count == 0) {
            return Got(Kind::Silence);
        }
        // A count beyond the buffer is reported as garbage, not parsed.
        if (read.count > datagram.size()) {
            return Got(Kind::Garbage, "a datagram of " + std::to_string(read.count) +
                                          " bytes is longer than any message");
        }
        ParseResult parsed = ParseMessage(std::span(datagram).first(read.count));
        if (parsed.status == ParseStatus::Invalid) {
            return Got(Kind::Garbage, parsed.reason);
        }
        // A datagram must be exactly one message. Example: 12 bytes whose header says 10 gives
        // used 10, not 12; 8 bytes whose header says 12 is Incomplete. Both are garbage.
        if (parsed.status == ParseStatus::Incomplete || parsed.used != read.count) {
            return Got(Kind::Garbage, "a datagram of " + std::to_string(read.count) +
                                          " bytes is not one whole message");
        }
        Received received = Got(Kind::Message);
        received.message = std::move(parsed.message);
        return received;
    }

    // From here on the UDP line keeps the port the initiate's answer came from.
    void KeepServerPort() override { m_line->KeepLastSender(); }
    bool IsStream() const override { return false; }

  private:
    std::unique_ptr<ports::UdpLine> m_line;
};

constexpr std::string_view kTraceTag = "HART-IP";

// Values outside the enumerators fall through to the generic name.
const char* IdName(MessageId id) {
    switch (id) {
        case MessageId::SessionInitiate:
            return "session initiate";
        case MessageId::SessionClose:
            return "session close";
        case MessageId::KeepAlive:
            return "keep-alive";
        case MessageId::TokenPassingPdu:
            return "token-passing PDU";
        case MessageId::DirectPdu:
            return "direct PDU";
        case MessageId::ReadAuditLog:
            return "read audit log";
        case MessageId::Discovery:
            return "discovery";
    }
    return "message";
}

// "token-passing PDU, sequence 7, status 0: skipped (publish)" for the trace.
void TraceMessage(trace::Dir dir, const Message& message, std::string_view what) {
    // Re-encodes the message so the trace shows its bytes, with the byte count recomputed from the
    // body.
    const Header& h = message.header;
    const auto bytes = EncodeMessage(h, message.body);
    std::string summary = std::string(IdName(h.id)) + ", type " +
                          std::to_string(static_cast<int>(h.type)) + ", sequence " +
                          std::to_string(h.sequence) + ", status " + std::to_string(h.status);
    if (!what.empty()) {
        summary += ": ";
        summary += what;
    }
    trace::Frame(kTraceTag, dir, bytes->data(), bytes->size(), summary);
}

Exchange Fail(Failure failure, std::string reason) {
    Exchange exchange;
    exchange.failure = failure;
    exchange.reason = std::move(reason);
    return exchange;
}

// Returns the failure unchanged, after writing its reason to the trace when tracing is on.
Exchange Traced(Exchange failed) {
    if (trace::Enabled()) {
        trace::Note(kTraceTag, failed.reason);
    }
    return failed;
}

}  // namespace

std::unique_ptr<Link> MakeStreamLink(std::unique_ptr<ports::SerialLine> line) {
    return std::make_unique<StreamLink>(std::move(line));
}

std::unique_ptr<Link> MakeDatagramLink(std::unique_ptr<ports::UdpLine> line) {
    return std::make_unique<DatagramLink>(std::move(line));
}

// m_granted starts as the values asked for, so Granted reports them before any initiate; m_open
// stays false until Initiate succeeds.
Session::Session(std::unique_ptr<Link> link, const SessionOptions& options)
    : m_link(std::move(link)), m_options(options) {
    m_granted = {options.master, options.inactivityMs};
}

// Close stops the keep-alive thread and sends a session close if the session is open, waiting in
// real time.
Session::~Session() {
    RealTimeWaiter waiter;
    Close(waiter);
}

bool Session::IsOpen() const {
    std::lock_guard lock(m_mutex);
    return m_open;
}

SessionParams Session::Granted() const {
    std::lock_guard lock(m_mutex);
    return m_granted;
}

// The caller holds m_mutex. Without a link, RequestLocked answers Closed; with m_open false, Pdu
// and KeepAliveIfDue refuse at once.
void Session::EndLinkLocked() {
    m_link.reset();
    m_open = false;
}

// The caller holds m_mutex. It sends once, then takes messages until the answer, a failure or the
// deadline; skipped messages do not extend the deadline.
Exchange Session::RequestLocked(MessageId id, const std::vector<std::uint8_t>& bytes,
                                std::uint16_t sequence, std::chrono::milliseconds timeout,
                                IWaiter& waiter) {
    if (!m_link) {
        return Fail(Failure::Closed, "the HART-IP session is closed");
    }
    if (trace::Enabled()) {
        TraceMessage(trace::Dir::Tx, ParseMessage(bytes).message, {});
    }
    std::string why;
    if (!m_link->Send(bytes, &why)) {
        EndLinkLocked();
        return Traced(Fail(Failure::Closed, "cannot send to the HART-IP server: " + why));
    }
    // Set only after a successful send. KeepAliveIfDue measures idleness from here, so every
    // request, keep-alives included, restarts the idle time; the deadline also counts from the
    // send.
    m_lastSent = waiter.Now();
    const auto deadline = m_lastSent + timeout;
    const std::string silent =
        "the HART-IP server did not answer within " + std::to_string(timeout.count()) + " ms";
    for (;;) {
        Link::Received got = m_link->Receive(deadline, waiter);
        switch (got.kind) {
            case Kind::Message: {
                const ReplyCheck check = CheckReply(got.message, id, sequence);
                if (trace::Enabled()) {
                    TraceMessage(trace::Dir::Rx, got.message,
                                 check.kind == ReplyKind::Publish ? "skipped (publish)"
                                 : check.kind == ReplyKind::Stale ? "skipped (not the answer)"
                                                                  : std::string_view{});
                }
                if (check.kind == ReplyKind::Answer) {
                    Exchange answer;
                    answer.body = std::move(got.message.body);
                    answer.reason = check.reason;
                    return answer;
                }
                if (check.kind == ReplyKind::Failed) {
                    return Traced(Fail(Failure::Refused, check.reason));
                }
                if (check.kind == ReplyKind::Publish) {
                    ++m_publishes;
                }
                // A publish message or a late answer to an earlier request: skipped, but a
                // server that sends only these still runs into the time-out.
                if (waiter.Now() >= deadline) {
                    return Traced(Fail(Failure::Silent, silent));
                }
                break;
            }
            case Kind::Silence:
                return Traced(Fail(Failure::Silent, silent));
            // On a datagram link the session stays open, because the next datagram stands alone.
            case Kind::Garbage:
                if (m_link->IsStream()) {
                    EndLinkLocked();  // the stream is out of step for good
                }
                return Traced(
                    Fail(Failure::Garbled, "the HART-IP server sent garbage: " + got.why));
            case Kind::Closed:
                EndLinkLocked();
                return Traced(Fail(Failure::Closed, "the HART-IP server closed the connection"));
            case Kind::Failed:
                EndLinkLocked();
                return Traced(Fail(Failure::Closed,
                                   "the connection to the HART-IP server failed: " + got.why));
        }
    }
}

// The first initiate uses sequence 1, since m_sequence starts at 0; the 16-bit counter wraps from
// 65535 to 0.
Exchange Session::Initiate(IWaiter& waiter) {
    std::lock_guard lock(m_mutex);
    const std::uint16_t sequence = ++m_sequence;
    const SessionParams asked{m_options.master, m_options.inactivityMs};
    Exchange answer =
        RequestLocked(MessageId::SessionInitiate, BuildSessionInitiate(sequence, asked), sequence,
                      m_options.responseTimeout, waiter);
    if (!answer.Ok()) {
        // A session the server refused or never answered is no session: the link goes.
        EndLinkLocked();
        if (answer.failure == Failure::Silent) {
            answer.reason = "the HART-IP server did not answer the session initiate within " +
                            std::to_string(m_options.responseTimeout.count()) + " ms";
        }
        return answer;
    }
    const std::optional<SessionParams> granted = ParseSessionParams(answer.body);
    if (!granted) {
        EndLinkLocked();
        return Fail(Failure::Garbled, "the HART-IP server's session answer has " +
                                          std::to_string(answer.body.size()) + " bytes, not 5");
    }
    m_granted = *granted;
    // A third of the granted timer: 30000 ms gives 10000 ms. A grant of 0, 1 or 2 ms gives 0, and
    // then no keep-alive is ever sent.
    m_intervalMs = m_granted.inactivityMs / 3;
    m_open = true;
    // Done only after success, so a failed initiate does not fix the server port.
    m_link->KeepServerPort();
    return answer;
}

// The timeout can only shorten the session's own. Example: 5000 ms with a response time-out of
// 3500 ms gives 3500, while 200 ms gives 200. A frame that does not fit uses up a sequence number
// but leaves the link open.
Exchange Session::Pdu(std::span<const std::uint8_t> frame, IWaiter& waiter,
                      std::optional<std::chrono::milliseconds> timeout) {
    std::lock_guard lock(m_mutex);
    if (!m_open) {
        return Fail(Failure::Closed, "the HART-IP session is closed");
    }
    const std::uint16_t sequence = ++m_sequence;
    const auto bytes = BuildTokenPassing(sequence, frame);
    if (!bytes) {
        return Fail(Failure::Garbled, "the HART frame does not fit in a token-passing PDU");
    }
    return RequestLocked(
        MessageId::TokenPassingPdu, *bytes, sequence,
        std::min(timeout.value_or(m_options.responseTimeout), m_options.responseTimeout), waiter);
}

// try_to_lock makes it return false at once while another thread's request holds m_mutex. If the
// keep-alive fails, RequestLocked may end the link, and the check of m_open then stops any later
// keep-alive; the counter rises whether it succeeded or not.
bool Session::KeepAliveIfDue(IWaiter& waiter) {
    std::unique_lock lock(m_mutex, std::try_to_lock);
    // A request under way keeps the session alive by itself.
    if (!lock.owns_lock() || !m_open || m_intervalMs == 0 ||
        waiter.Now() - m_lastSent < std::chrono::milliseconds{m_intervalMs.load()}) {
        return false;
    }
    const std::uint16_t sequence = ++m_sequence;
    const Exchange answer = RequestLocked(MessageId::KeepAlive, BuildKeepAlive(sequence), sequence,
                                          m_options.responseTimeout, waiter);
    ++m_keepAlives;
    return answer.Ok();
}

// A second call while the thread runs does nothing. The thread rereads m_intervalMs each round, so
// an interval granted after the start takes effect. Example: 10000 ms gives looks every 2500 ms;
// an interval of 0 looks every 10 ms and sends nothing.
void Session::StartKeepAlive() {
    if (m_keeper.joinable()) {
        return;
    }
    m_keeperStop = false;
    m_keeper = std::thread([this] {
        RealTimeWaiter waiter;
        std::unique_lock lock(m_keeperMutex);
        while (!m_keeperStop) {
            // A quarter of the interval between looks: the keep-alive then goes out after at
            // most 5/12 of the timer.
            const auto look = std::max(std::chrono::milliseconds{m_intervalMs.load() / 4},
                                       std::chrono::milliseconds{10});
            if (m_keeperWake.wait_for(lock, look, [this] { return m_keeperStop; })) {
                break;
            }
            // m_keeperMutex is released during the exchange so StopKeepAlive can set the stop
            // flag; its join still waits for the exchange to end.
            lock.unlock();
            KeepAliveIfDue(waiter);
            lock.lock();
        }
    });
}

// The flag is set under m_keeperMutex so the predicate wait cannot miss it. After the join,
// m_keeper is no longer joinable, so StartKeepAlive could start a new thread.
void Session::StopKeepAlive() {
    if (!m_keeper.joinable()) {
        return;
    }
    {
        std::lock_guard lock(m_keeperMutex);
        m_keeperStop = true;
    }
    m_keeperWake.notify_all();
    m_keeper.join();
}

// The thread is stopped before m_mutex is taken, so no keep-alive can follow the close. The
// close's answer is ignored, and the link ends either way. A second Close finds m_open false and
// only resets an already empty link.
void Session::Close(IWaiter& waiter) {
    StopKeepAlive();
    std::lock_guard lock(m_mutex);
    if (m_open) {
        const std::uint16_t sequence = ++m_sequence;
        (void)RequestLocked(MessageId::SessionClose, BuildSessionClose(sequence), sequence,
                            std::min(kCloseWait, m_options.responseTimeout), waiter);
    }
    EndLinkLocked();
}

}  // namespace t6420::hartip
