#pragma once
// A HART-IP server as a test scripts it, behind the session's link interface: every request is
// recorded and answered at once by `answer`, and what the session waits for comes from that
// queue in the waiter's time. Thread-safe, for the keep-alive thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/virtual_waiter.h"
#include "hart/hart_ip_session.h"

namespace t6420::hartip::test {

using Received = Link::Received;

inline Received MessageOf(MessageType type, MessageId id, std::uint16_t sequence,
                          std::uint8_t status, std::vector<std::uint8_t> body = {}) {
    Received received;
    received.kind = Received::Kind::Message;
    received.message.header.type = type;
    received.message.header.id = id;
    received.message.header.sequence = sequence;
    received.message.header.status = status;
    received.message.body = std::move(body);
    return received;
}

inline Received KindOf(Received::Kind kind, std::string why = {}) {
    Received received;
    received.kind = kind;
    received.why = std::move(why);
    return received;
}

struct FakeServer {
    // What a request gets; by default a response with status 0 that echoes the body.
    std::function<std::vector<Received>(const Message& request)> answer =
        [](const Message& request) {
            return std::vector<Received>{MessageOf(MessageType::Response, request.header.id,
                                                   request.header.sequence, 0, request.body)};
        };
    bool stream = true;
    // Time each message takes to arrive, on a virtual waiter (a flood's pace).
    std::chrono::milliseconds perMessage{0};
    VirtualWaiter* clock = nullptr;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Message> requests;
    std::deque<Received> queued;
    bool linkGone = false;

    int Count(MessageId id) {
        std::lock_guard lock(mutex);
        int n = 0;
        for (const Message& m : requests) {
            n += m.header.id == id ? 1 : 0;
        }
        return n;
    }
};

class FakeLink final : public Link {
  public:
    explicit FakeLink(std::shared_ptr<FakeServer> server) : m_server(std::move(server)) {}
    ~FakeLink() override {
        std::lock_guard lock(m_server->mutex);
        m_server->linkGone = true;
        m_server->changed.notify_all();
    }

    bool Send(std::span<const std::uint8_t> bytes, std::string* why) override {
        const ParseResult parsed = ParseMessage(bytes);
        if (parsed.status != ParseStatus::Complete || parsed.used != bytes.size()) {
            *why = "the session sent no whole message";
            return false;
        }
        std::vector<Received> answers = m_server->answer(parsed.message);
        std::lock_guard lock(m_server->mutex);
        m_server->requests.push_back(parsed.message);
        m_server->queued.insert(m_server->queued.end(), answers.begin(), answers.end());
        m_server->changed.notify_all();
        return true;
    }

    Received Receive(std::chrono::steady_clock::time_point deadline, IWaiter& waiter) override {
        const auto ready = [this](IWaiter::Clock::duration) {
            std::lock_guard lock(m_server->mutex);
            return !m_server->queued.empty();
        };
        if (!waiter.WaitUntil(deadline, ready)) {
            return KindOf(Received::Kind::Silence);
        }
        if (m_server->clock != nullptr) {
            m_server->clock->Advance(m_server->perMessage);
        }
        std::lock_guard lock(m_server->mutex);
        Received next = m_server->queued.front();
        m_server->queued.pop_front();
        return next;
    }

    bool IsStream() const override { return m_server->stream; }

  private:
    std::shared_ptr<FakeServer> m_server;
};

}  // namespace t6420::hartip::test
