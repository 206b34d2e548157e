// The RFC 2217 line: a wrapper around a byte stream to the server that speaks telnet on it.

#include "ports/rfc2217_line.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/thread_annotations.h"
#include "ports/rfc2217_codec.h"
#include "ports/tcp_line.h"
#include "ports/tcp_line_base.h"

namespace t6420::ports {
namespace {

namespace rfc = rfc2217;

// "9600 baud, 8 data bits, even parity, 1 stop bit".
std::string Words(const LineFormat& format) {
    return rfc::DescribeValue(rfc::Code::SetBaudrate, static_cast<std::uint32_t>(format.baud)) +
           ", " +
           rfc::DescribeValue(rfc::Code::SetDatasize, static_cast<std::uint32_t>(format.dataBits)) +
           ", " + rfc::DescribeValue(rfc::Code::SetParity, rfc::ParityValue(format.parity)) + ", " +
           rfc::DescribeValue(rfc::Code::SetStopsize, rfc::StopValue(format.stopBits));
}

// What one option stands at, as the server last said.
enum class Agreed { Unknown, Yes, No };

class Rfc2217Line final : public SerialLine {
  public:
    Rfc2217Line(std::unique_ptr<SerialLine> transport, const LineFormat& format)
        : m_transport(std::move(transport)), m_format(format) {}

    // Offers the options, sets the format, purges; false with the reason.
    bool SetUp(std::chrono::milliseconds answerTimeout, IWaiter& waiter, std::string* why);

    std::optional<LineFormat> Apply(const LineFormat& format, std::string* error) override;
    void AskLowLatency() override {}
    bool Write(std::span<const std::uint8_t> bytes) override {
        return Send(rfc::EscapeData(bytes));
    }
    ReadResult ReadUntil(std::span<std::uint8_t> into,
                         std::chrono::steady_clock::time_point deadline, IWaiter& waiter) override;
    void Purge(bool output) override;
    bool SetModemLine(ModemLine /*line*/, bool /*raised*/) override { return false; }
    InputEvent WaitForInputOrStop() override {
        return Pending() == 0 ? m_transport->WaitForInputOrStop() : InputEvent::Input;
    }
    void WaitForStop() override { m_transport->WaitForStop(); }
    void RequestStop() override { m_transport->RequestStop(); }
    // Telnet commands among the queued bytes count too: "may be queued" is all a watcher needs.
    std::size_t QueuedInput() override { return Pending() + m_transport->QueuedInput(); }
    long ReadNow(std::span<std::uint8_t> into) override;
    Transmitter TransmitterState() override { return m_transport->TransmitterState(); }
    bool Drain() override { return m_transport->Drain(); }

  private:
    bool Send(const std::vector<std::uint8_t>& bytes) {
        // A negotiation answered from a receive thread must not cut into another thread's write.
        std::lock_guard lock(m_writeMutex);
        return m_transport->Write(bytes);
    }
    // Takes all line data not read yet.
    std::string TakeText() {
        MutexLock lock(m_readMutex);
        std::string text(m_data.begin(), m_data.end());
        m_data.clear();
        return text;
    }
    std::size_t Pending() {
        MutexLock lock(m_readMutex);
        return m_data.size();
    }
    void Take(std::span<const std::uint8_t> bytes);
    void Answer(const rfc::Command& command);
    std::size_t Give(std::span<std::uint8_t> into);
    // Reads until `done` holds; false with the reason when the transport fails or the deadline
    // passes first (`waited` names what was awaited).
    template <typename Done>
    bool Await(Done done, const std::string& waited, std::chrono::milliseconds answerTimeout,
               IWaiter& waiter, std::string* why);

    std::unique_ptr<SerialLine> m_transport;
    const LineFormat m_format;
    std::mutex m_writeMutex;
    rfc::Receiver m_receiver GUARDED_BY(m_readMutex);
    // The receive thread watches and reads while another thread purges: the stream's state, the
    // data taken from it and the answers are held under this lock (never during a blocking read).
    Mutex m_readMutex;
    std::deque<std::uint8_t> m_data
        GUARDED_BY(m_readMutex);           // line data taken from the stream and not read yet
    Agreed m_binaryOut = Agreed::Unknown;  // the server's DO BINARY: we send binary
    Agreed m_binaryIn = Agreed::Unknown;   // the server's WILL BINARY: it sends binary
    Agreed m_comPort = Agreed::Unknown;    // the server's DO COM-PORT-OPTION
    // The answers of the set-up, by the client's code; a bad one's reason in m_badAnswer.
    std::array<std::optional<std::uint32_t>, 13> m_answers{};
    std::string m_badAnswer;
};

void Rfc2217Line::Take(std::span<const std::uint8_t> bytes) {
    MutexLock lock(m_readMutex);
    std::vector<std::uint8_t> data;
    std::vector<rfc::Command> commands;
    m_receiver.Feed(bytes, &data, &commands);
    m_data.insert(m_data.end(), data.begin(), data.end());
    for (const rfc::Command& command : commands) {
        Answer(command);
    }
}

void Rfc2217Line::Answer(const rfc::Command& command) {
    if (command.kind == rfc::Command::Kind::Subnegotiation) {
        std::string why;
        if (const auto answer = rfc::ParseAnswer(command, &why)) {
            m_answers[static_cast<std::size_t>(answer->code)] = answer->value;
        } else if (!why.empty() && m_badAnswer.empty()) {
            m_badAnswer = why;
        }
        return;
    }
    if (command.kind != rfc::Command::Kind::Negotiation) {
        return;
    }
    // Answer only a change of state (RFC 854's rule against negotiation loops): the options we
    // offered are taken or refused here; every other option the server offers or asks for is
    // refused.
    const bool positive = command.verb == rfc::kWill || command.verb == rfc::kDo;
    const bool serverSends = command.verb == rfc::kWill || command.verb == rfc::kWont;
    Agreed* state = nullptr;
    if (command.option == rfc::kBinary) {
        state = serverSends ? &m_binaryIn : &m_binaryOut;
    } else if (command.option == rfc::kComPort && !serverSends) {
        state = &m_comPort;
    }
    if (state == nullptr) {
        // Off is where every other option stands: only a wish to turn one on gets an answer.
        if (positive) {
            Send(rfc::Negotiation(serverSends ? rfc::kDont : rfc::kWont, command.option));
        }
        return;
    }
    const Agreed now = positive ? Agreed::Yes : Agreed::No;
    const Agreed before = std::exchange(*state, now);
    if (before == Agreed::Unknown || before == now) {
        return;  // the answer to our own offer, or nothing changed
    }
    // A refusal, or a state the server changed: acknowledge what holds now.
    const std::uint8_t reply = serverSends ? (now == Agreed::Yes ? rfc::kDo : rfc::kDont)
                                           : (now == Agreed::Yes ? rfc::kWill : rfc::kWont);
    Send(rfc::Negotiation(reply, command.option));
}

template <typename Done>
bool Rfc2217Line::Await(Done done, const std::string& waited,
                        std::chrono::milliseconds answerTimeout, IWaiter& waiter,
                        std::string* why) {
    const auto deadline = waiter.Now() + answerTimeout;
    std::array<std::uint8_t, 256> scratch{};
    while (!done()) {
        const ReadResult r = m_transport->ReadUntil(scratch, deadline, waiter);
        if (r.failed) {
            // A busy server says so in words before it closes ("Port's device already in use").
            std::string said = TakeText();
            while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) {
                said.pop_back();
            }
            const bool text =
                !said.empty() && said.size() <= 200 &&
                std::all_of(said.begin(), said.end(), [](char c) { return c >= ' ' && c <= '~'; });
            *why = r.hungUp && text ? "the server said \"" + said + "\" and closed the connection"
                                    : r.why;
            return false;
        }
        if (r.count == 0) {
            *why = "no answer to " + waited + " within " + std::to_string(answerTimeout.count()) +
                   " ms";
            return false;
        }
        Take({scratch.data(), r.count});
    }
    return true;
}

bool Rfc2217Line::SetUp(std::chrono::milliseconds answerTimeout, IWaiter& waiter,
                        std::string* why) {
    std::vector<std::uint8_t> offer = rfc::Negotiation(rfc::kWill, rfc::kBinary);
    for (const auto& more :
         {rfc::Negotiation(rfc::kDo, rfc::kBinary), rfc::Negotiation(rfc::kWill, rfc::kComPort)}) {
        offer.insert(offer.end(), more.begin(), more.end());
    }
    if (!Send(offer)) {
        *why = "the connection failed";
        return false;
    }
    const auto negotiated = [this] {
        return m_comPort == Agreed::No ||
               (m_binaryIn != Agreed::Unknown && m_binaryOut != Agreed::Unknown &&
                m_comPort != Agreed::Unknown);
    };
    if (!Await(negotiated, "the offer of COM port control", answerTimeout, waiter, why)) {
        return false;
    }
    if (m_comPort != Agreed::Yes) {
        *why = "the server refuses COM port control (RFC 2217)";
        return false;
    }
    if (m_binaryIn != Agreed::Yes || m_binaryOut != Agreed::Yes) {
        *why = "the server refuses binary transmission";
        return false;
    }

    struct Setting {
        rfc::Code code;
        std::uint32_t asked;
        const char* name;
    };
    const Setting settings[] = {
        {rfc::Code::SetBaudrate, static_cast<std::uint32_t>(m_format.baud), "the rate"},
        {rfc::Code::SetDatasize, static_cast<std::uint32_t>(m_format.dataBits), "the data size"},
        {rfc::Code::SetParity, rfc::ParityValue(m_format.parity), "the parity"},
        {rfc::Code::SetStopsize, rfc::StopValue(m_format.stopBits), "the stop size"},
    };
    if (!Send(rfc::FormatCommands(m_format))) {
        *why = "the connection failed";
        return false;
    }
    for (const Setting& s : settings) {
        const auto& answer = m_answers[static_cast<std::size_t>(s.code)];
        if (!Await([&] { return answer.has_value() || !m_badAnswer.empty(); }, s.name,
                   answerTimeout, waiter, why)) {
            return false;
        }
        if (!m_badAnswer.empty()) {
            *why = m_badAnswer;
            return false;
        }
        if (*answer != s.asked) {
            *why = "the server set " + rfc::DescribeValue(s.code, *answer) + " where " +
                   rfc::DescribeValue(s.code, s.asked) + " was asked";
            return false;
        }
    }

    const std::uint8_t both = rfc::kPurgeBoth;
    const auto& purged = m_answers[static_cast<std::size_t>(rfc::Code::PurgeData)];
    if (!Send(rfc::ComPortCommand(rfc::Code::PurgeData, {&both, 1})) ||
        !Await([&] { return purged.has_value(); }, "the purge", answerTimeout, waiter, why)) {
        if (why->empty()) {
            *why = "the connection failed";
        }
        return false;
    }
    // What the server's line held before the purge is no reply to anything of ours.
    (void)TakeText();
    return true;
}

std::optional<LineFormat> Rfc2217Line::Apply(const LineFormat& format, std::string* error) {
    const bool same = format.baud == m_format.baud && format.dataBits == m_format.dataBits &&
                      format.parity == m_format.parity && format.stopBits == m_format.stopBits;
    if (!same) {
        if (error != nullptr) {
            *error = "cannot set the line: the device server's line was set up at open as " +
                     Words(m_format);
        }
        return std::nullopt;
    }
    return format;
}

std::size_t Rfc2217Line::Give(std::span<std::uint8_t> into) {
    MutexLock lock(m_readMutex);
    const std::size_t n = std::min(into.size(), m_data.size());
    std::copy_n(m_data.begin(), n, into.begin());
    m_data.erase(m_data.begin(), m_data.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

ReadResult Rfc2217Line::ReadUntil(std::span<std::uint8_t> into,
                                  std::chrono::steady_clock::time_point deadline, IWaiter& waiter) {
    std::array<std::uint8_t, 512> scratch{};
    // Bytes that were only telnet commands are no input: wait on for data until the deadline.
    while (Pending() == 0 && !into.empty()) {
        const ReadResult r = m_transport->ReadUntil(scratch, deadline, waiter);
        if (r.failed || r.count == 0) {
            return r;
        }
        Take({scratch.data(), r.count});
        if (Pending() == 0 && waiter.Now() >= deadline) {
            return {};
        }
    }
    ReadResult taken;
    taken.count = Give(into);
    return taken;
}

long Rfc2217Line::ReadNow(std::span<std::uint8_t> into) {
    std::array<std::uint8_t, 512> scratch{};
    long got = 0;
    while (Pending() < into.size() &&
           (got = m_transport->ReadNow({scratch.data(), scratch.size()})) > 0) {
        Take({scratch.data(), static_cast<std::size_t>(got)});
    }
    if (Pending() == 0) {
        return got < 0 ? -1 : 0;
    }
    return static_cast<long>(Give(into));
}

void Rfc2217Line::Purge(bool /*output*/) {
    // Through the receiver, so that a command cut by the purge does not swallow later data.
    std::array<std::uint8_t, 512> scratch{};
    long got = 0;
    while ((got = m_transport->ReadNow({scratch.data(), scratch.size()})) > 0) {
        Take({scratch.data(), static_cast<std::size_t>(got)});
    }
    MutexLock lock(m_readMutex);
    m_data.clear();
}

}  // namespace

std::unique_ptr<SerialLine> SetUpRfc2217(std::unique_ptr<SerialLine> transport,
                                         const LineFormat& format,
                                         std::chrono::milliseconds answerTimeout, IWaiter& waiter,
                                         std::string* error) {
    auto line = std::make_unique<Rfc2217Line>(std::move(transport), format);
    std::string why;
    if (!line->SetUp(answerTimeout, waiter, &why)) {
        if (error != nullptr) {
            *error = why;
        }
        return nullptr;
    }
    return line;
}

std::unique_ptr<SerialLine> OpenRfc2217Line(const NetworkAddress& address, long baud, int dataBits,
                                            Parity parity, int stopBits,
                                            std::chrono::milliseconds connectTimeout,
                                            IWaiter& waiter, std::string* error) {
    std::unique_ptr<SerialLine> tcp = OpenTcpLine(address, connectTimeout, waiter, error);
    if (!tcp) {
        return nullptr;
    }
    LineFormat format;
    format.baud = baud;
    format.dataBits = dataBits;
    format.parity = parity;
    format.stopBits = stopBits;
    const std::chrono::milliseconds answerTimeout =
        address.timeoutMs ? std::chrono::milliseconds{*address.timeoutMs} : connectTimeout;
    std::string why;
    auto line = SetUpRfc2217(std::move(tcp), format, answerTimeout, waiter, &why);
    if (!line && error != nullptr) {
        *error = "cannot set up the line at " + ServerName(address) + ": " + why;
    }
    return line;
}

}  // namespace t6420::ports
