// RTU frames over a device server's line, raw or set up by RFC 2217: the port layer's line
// carries them, our own code frames and reads them (libmodbus' RTU backend writes with plain
// write(), so a server that drops the link would end the process with SIGPIPE).

#include <algorithm>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "drivers/mb_network.h"
#include "drivers/mb_receive.h"
#include "ports/rfc2217_line.h"
#include "ports/tcp_line.h"

namespace t6420::modbus {

namespace {

// Device servers answer a refused connection with a line of text ("Port's device already in
// use") and close. A reply's second byte is its function code, never a printable character.
bool StartsAsText(const std::uint8_t* bytes, std::size_t size) {
    auto printable = [](std::uint8_t b) { return b >= 0x20 && b < 0x7F; };
    return size >= 2 && printable(bytes[0]) && printable(bytes[1]);
}

// The text as the server wrote it, without its line ends or anything unprintable.
std::string TextOf(const std::uint8_t* bytes, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F) {
            text += static_cast<char>(bytes[i]);
        } else if (!text.empty() && text.back() != ' ') {
            text += ' ';
        }
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

class SocketLine final : public Line {
  public:
    // `open` connects (and sets the line up) again after a failure.
    using Opener = std::function<std::unique_ptr<ports::SerialLine>(std::string* why)>;
    SocketLine(Opener open, std::unique_ptr<ports::SerialLine> line, IWaiter* waiter)
        : m_open(std::move(open)), m_line(std::move(line)), m_waiter(waiter) {}

    // What came since the last reply answers nothing, unless it is the server's own words: a
    // busy device server says so as soon as it accepts, and closes.
    void DiscardInput() override {
        m_early.clear();
        if (!m_line) {
            return;
        }
        std::uint8_t scrap[kMaxAdu];
        long n = 0;
        while ((n = m_line->ReadNow(scrap)) > 0) {
            m_early.assign(scrap, scrap + n);
        }
        if (!StartsAsText(m_early.data(), m_early.size())) {
            m_early.clear();
        }
    }

    bool Send(const Adu& request, std::string* why) override {
        if (!m_line) {
            m_line = m_open(why);
            if (!m_line) {
                return false;
            }
        }
        // One write: a device server sends on what it has, and a frame in pieces could reach
        // the line with gaps in it.
        if (!m_line->Write(std::span<const std::uint8_t>(request.data(), request.size))) {
            *why = "the connection to the device server failed";
            m_line.reset();
            return false;
        }
        return true;
    }

    LineReply Receive(const Adu& request, std::uint8_t* buffer, Clock::time_point firstByteBy,
                      std::chrono::milliseconds byteTimeout) override {
        if (!m_line) {
            LineReply reply;
            reply.end = LineReply::End::Failed;
            reply.why = "not connected";
            return reply;
        }
        LineReply reply;
        if (!m_early.empty()) {
            reply.size = m_early.size();
            std::copy(m_early.begin(), m_early.end(), buffer);
        } else {
            reply = ReceiveReply(*m_line, Waiter(), request, buffer, firstByteBy, byteTimeout);
        }
        if (StartsAsText(buffer, reply.size)) {
            ReadTextToItsEnd(buffer, &reply, byteTimeout);
        }
        if (reply.end == LineReply::End::Failed) {
            m_line.reset();  // a connection that failed is made anew for the next request
        }
        return reply;
    }

  private:
    IWaiter& Waiter() const { return m_waiter != nullptr ? *m_waiter : DefaultWaiter(); }

    // The rest of the server's words, until it closes or pauses; the reply fails with them.
    void ReadTextToItsEnd(std::uint8_t* buffer, LineReply* reply,
                          std::chrono::milliseconds byteTimeout) {
        while (reply->end != LineReply::End::Failed && reply->size < kMaxAdu) {
            const ports::ReadResult got = m_line->ReadUntil(
                std::span<std::uint8_t>(buffer + reply->size, kMaxAdu - reply->size),
                Waiter().Now() + byteTimeout, Waiter());
            if (got.failed || got.count == 0) {
                break;
            }
            reply->size += got.count;
        }
        reply->end = LineReply::End::Failed;
        reply->why = "the device server says \"" + TextOf(buffer, reply->size) + "\"";
    }

    Opener m_open;
    std::unique_ptr<ports::SerialLine> m_line;  // null after a failure, until the next Send
    std::vector<std::uint8_t> m_early;          // the server's words before the request
    IWaiter* m_waiter;
};

}  // namespace

std::unique_ptr<Line> OpenNetworkLine(const ports::NetworkAddress& address,
                                      const ports::LineFormat& format,
                                      std::chrono::milliseconds connectTimeout, std::string* why,
                                      IWaiter* waiter) {
    auto open = [address, format, connectTimeout,
                 waiter](std::string* reason) -> std::unique_ptr<ports::SerialLine> {
        IWaiter& wait = waiter != nullptr ? *waiter : DefaultWaiter();
        if (address.scheme == ports::NetworkScheme::Rfc2217) {
            return ports::OpenRfc2217Line(address, format.baud, format.dataBits, format.parity,
                                          format.stopBits, connectTimeout, wait, reason);
        }
        return ports::OpenTcpLine(address, connectTimeout, wait, reason);
    };
    if (address.scheme != ports::NetworkScheme::Socket &&
        address.scheme != ports::NetworkScheme::Rfc2217) {
        *why = std::string(ports::SchemeName(address.scheme)) + ":// carries no RTU frames";
        return nullptr;
    }
    std::unique_ptr<ports::SerialLine> line = open(why);
    if (!line) {
        return nullptr;
    }
    return std::make_unique<SocketLine>(std::move(open), std::move(line), waiter);
}

}  // namespace t6420::modbus
