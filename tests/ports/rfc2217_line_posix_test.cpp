// The RFC 2217 line against a scripted server of the test's own on loopback: what the client
// sends at open, each way a server can fail the set-up, and the data path afterwards (0xFF
// doubled both ways, telnet commands taken out of the data).

#include "ports/rfc2217_line.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/virtual_waiter.h"
#include "ports/tcp_line.h"
#include "sim/hex.h"

namespace t6420::ports {
namespace {

using namespace std::chrono_literals;
using sim::test::Hex;
using sim::test::ToHex;

// What the client sends at open, as a server sees it.
const char* const kOffer = "FF FB 00 FF FD 00 FF FB 2C";
const char* const kSettings9600E81 =
    "FF FA 2C 01 00 00 25 80 FF F0 FF FA 2C 02 08 FF F0 FF FA 2C 03 03 FF F0 FF FA 2C 04 01 FF F0";
const char* const kPurge = "FF FA 2C 0C 03 FF F0";

// A server's answers, by what it was sent; empty: no answer. A server that answers "close"
// closes the connection instead.
struct Script {
    std::string greeting;  // sent at once on accepting
    std::string offer = "FF FD 00 FF FB 00 FF FD 2C";
    std::string settings =
        "FF FA 2C 65 00 00 25 80 FF F0 FF FA 2C 66 08 FF F0 FF FA 2C 67 03 FF F0 "
        "FF FA 2C 68 01 FF F0";
    std::string purge = "FF FA 2C 70 03 FF F0";
};

// Listens on 127.0.0.1 (a port the system picks) and serves one client on a thread by the
// script: each of the client's set-up steps, once seen whole in its stream, gets its answer.
class ScriptedServer {
  public:
    explicit ScriptedServer(Script script) : m_script(std::move(script)) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        if (m_listen >= 0 && ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), size) == 0 &&
            ::listen(m_listen, 1) == 0 &&
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
            m_port = ntohs(addr.sin_port);
        }
        m_thread = std::thread([this] { Serve(); });
    }
    ~ScriptedServer() {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    NetworkAddress Address(int timeoutMs = 2000) const {
        NetworkAddress address;
        address.scheme = NetworkScheme::Rfc2217;
        address.host = "127.0.0.1";
        address.port = m_port;
        address.timeoutMs = timeoutMs;
        return address;
    }
    // Everything the client sent so far.
    std::vector<std::uint8_t> Received() {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    // Sends `hex` to the client (after the set-up).
    void Send(const std::string& hex) {
        std::lock_guard lock(m_mutex);
        m_toSend.push_back(hex);
    }
    // Waits until the client has sent `count` bytes in all.
    bool AwaitReceived(std::size_t count) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (Received().size() < count && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(1ms);
        }
        return Received().size() >= count;
    }

  private:
    void Serve() {
        pollfd p{m_listen, POLLIN, 0};
        while (!m_stop && ::poll(&p, 1, 20) <= 0) {
        }
        if (m_stop) {
            return;
        }
        const int peer = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        Put(peer, m_script.greeting);
        const std::pair<std::string, std::string> steps[] = {{kOffer, m_script.offer},
                                                             {kSettings9600E81, m_script.settings},
                                                             {kPurge, m_script.purge}};
        std::size_t step = 0;
        bool open = true;
        while (!m_stop && open) {
            pollfd q{peer, POLLIN, 0};
            if (::poll(&q, 1, 5) > 0) {
                std::uint8_t buffer[512];
                const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
                std::lock_guard lock(m_mutex);
                if (n > 0) {
                    m_received.insert(m_received.end(), buffer, buffer + n);
                }
                open = n > 0;
            }
            std::lock_guard lock(m_mutex);
            const std::string seen = ToHex(m_received);
            while (step < std::size(steps) && seen.find(steps[step].first) != std::string::npos) {
                if (steps[step].second == "close") {
                    open = false;
                    break;
                }
                Put(peer, steps[step++].second);
            }
            for (const std::string& hex : m_toSend) {
                Put(peer, hex);
            }
            m_toSend.clear();
        }
        ::close(peer);
    }
    static void Put(int peer, const std::string& hex) {
        const std::vector<std::uint8_t> bytes = Hex(hex);
        (void)::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    Script m_script;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::uint8_t> m_received;
    std::vector<std::string> m_toSend;
    std::thread m_thread;
};

std::unique_ptr<SerialLine> Open(const ScriptedServer& server, IWaiter& waiter,
                                 std::string* error) {
    return OpenRfc2217Line(server.Address(), 9600, 8, Parity::Even, 1, 2000ms, waiter, error);
}

TEST(Rfc2217Line, OpensWithTheSettingsAndCarriesDataBothWays) {
    // ser2net's greeting: it offers and asks for options before the client says anything.
    Script script;
    script.greeting = "FF FB 03 FF FD 03 FF FB 01 FF FE 01 FF FD 00 FF FB 00 FF FD 2C";
    ScriptedServer server(script);
    RealTimeWaiter real;
    std::string error;
    const auto line = Open(server, real, &error);
    ASSERT_NE(line, nullptr) << error;

    // The set-up in its order; then the refusals of suppress-go-ahead (3) and echo (1), which
    // the server asked for and this line does not take.
    const std::string sent = ToHex(server.Received());
    EXPECT_EQ(sent.find(kOffer), 0u) << sent;
    EXPECT_LT(sent.find(kSettings9600E81), sent.find(kPurge)) << sent;
    for (const char* refusal : {"FF FE 03", "FF FC 03", "FF FE 01"}) {
        EXPECT_NE(sent.find(refusal), std::string::npos) << refusal << " in " << sent;
    }
    // No SET-CONTROL (code 5): ser2net does not answer it.
    EXPECT_EQ(sent.find("FF FA 2C 05"), std::string::npos) << sent;

    const std::size_t before = server.Received().size();
    ASSERT_TRUE(line->Write(Hex("01 FF 02")));
    ASSERT_TRUE(server.AwaitReceived(before + 4));
    const std::vector<std::uint8_t> all = server.Received();
    EXPECT_EQ(ToHex({all.begin() + static_cast<std::ptrdiff_t>(before), all.end()}), "01 FF FF 02");

    // A late answer and a notification among the data are taken out; a doubled 0xFF is one.
    server.Send("03 FF FF FF FA 2C 65 00 00 25 80 FF F0 04 FF FA 2C 6B 30 FF F0 05");
    std::vector<std::uint8_t> got;
    std::uint8_t buffer[16];
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (got.size() < 4) {
        const ReadResult r = line->ReadUntil(buffer, end, real);
        ASSERT_FALSE(r.failed) << r.why;
        ASSERT_GT(r.count, 0u) << "only " << ToHex(got);
        got.insert(got.end(), buffer, buffer + r.count);
    }
    EXPECT_EQ(ToHex(got), "03 FF 04 05");

    // The line's settings are those of the open; RTS is not the line's to switch.
    std::string why;
    EXPECT_TRUE(line->Apply({9600, 8, Parity::Even, 1}, &why));
    EXPECT_FALSE(line->Apply({19200, 8, Parity::Even, 1}, &why));
    EXPECT_EQ(why,
              "cannot set the line: the device server's line was set up at open as 9600 baud, 8 "
              "data bits, even parity, 1 stop bit");
    EXPECT_FALSE(line->SetModemLine(ModemLine::Rts, true));
}

TEST(Rfc2217Line, ASetUpTheServerFailsGivesTheReason) {
    struct Case {
        const char* what;
        Script script;
        const char* why;
    };
    const auto with = [](auto change) {
        Script s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"COM port control refused (DONT 44)",
         with([](Script& s) { s.offer = "FF FD 00 FF FB 00 FF FE 2C"; }),
         "the server refuses COM port control (RFC 2217)"},
        {"binary refused (WONT 0)", with([](Script& s) { s.offer = "FF FD 00 FF FC 00 FF FD 2C"; }),
         "the server refuses binary transmission"},
        // Byte 7 of the rate's answer: 19200 (4B 00) for 9600.
        {"another rate", with([](Script& s) {
             s.settings =
                 "FF FA 2C 65 00 00 4B 00 FF F0 FF FA 2C 66 08 FF F0 "
                 "FF FA 2C 67 03 FF F0 FF FA 2C 68 01 FF F0";
         }),
         "the server set 19200 baud where 9600 baud was asked"},
        {"another parity", with([](Script& s) {
             s.settings =
                 "FF FA 2C 65 00 00 25 80 FF F0 FF FA 2C 66 08 FF F0 "
                 "FF FA 2C 67 01 FF F0 FF FA 2C 68 01 FF F0";
         }),
         "the server set no parity where even parity was asked"},
        {"two stop bits", with([](Script& s) {
             s.settings =
                 "FF FA 2C 65 00 00 25 80 FF F0 FF FA 2C 66 08 FF F0 "
                 "FF FA 2C 67 03 FF F0 FF FA 2C 68 02 FF F0";
         }),
         "the server set 2 stop bits where 1 stop bit was asked"},
        {"a rate of 3 bytes", with([](Script& s) { s.settings = "FF FA 2C 65 00 25 80 FF F0"; }),
         "the server's answer to COM-PORT command 1 carries 3 value bytes, not 4"},
        {"closed after the offer", with([](Script& s) { s.settings = "close"; }),
         "the server closed the connection"},
        // ser2net's words while its port serves another client.
        {"busy", with([](Script& s) {
             const std::string text = "Port's device already in use\r\n";
             s.greeting = ToHex({text.begin(), text.end()});
             s.offer = "close";
         }),
         "the server said \"Port's device already in use\" and closed the connection"},
    };
    for (const Case& c : cases) {
        ScriptedServer server(c.script);
        RealTimeWaiter real;
        std::string error;
        EXPECT_EQ(Open(server, real, &error), nullptr) << c.what;
        EXPECT_EQ(error, "cannot set up the line at 127.0.0.1:" +
                             std::to_string(server.Address().port) + ": " + c.why)
            << c.what;
    }
}

TEST(Rfc2217Line, AServerThatDoesNotAnswerFailsWithinTheTimeOut) {
    // The answers that do come are sent at once on accepting and are queued before the set-up
    // starts, so that the set-up runs wholly in virtual time.
    const Script answers;
    struct Case {
        const char* what;
        std::string greeting;
        const char* why;
    };
    const Case cases[] = {
        {"a raw accepter: no answer to the offer", "",
         "no answer to the offer of COM port control within 300 ms"},
        {"no answer to the rate", answers.offer, "no answer to the rate within 300 ms"},
        {"no answer to the purge", answers.offer + " " + answers.settings,
         "no answer to the purge within 300 ms"},
    };
    for (const Case& c : cases) {
        Script script{c.greeting, "", "", ""};
        ScriptedServer server(script);
        RealTimeWaiter real;
        std::string error;
        auto tcp = OpenTcpLine(server.Address(), 2000ms, real, &error);
        ASSERT_NE(tcp, nullptr) << error;
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (tcp->QueuedInput() < Hex(c.greeting).size() &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(tcp->QueuedInput(), Hex(c.greeting).size()) << c.what;
        VirtualWaiter virtualTime;
        const auto start = virtualTime.Now();
        EXPECT_EQ(
            SetUpRfc2217(std::move(tcp), {9600, 8, Parity::Even, 1}, 300ms, virtualTime, &error),
            nullptr)
            << c.what;
        EXPECT_EQ(error, c.why) << c.what;
        // One time-out for the step that failed: the steps before it took no time.
        EXPECT_GE(virtualTime.Now() - start, 300ms) << c.what;
        EXPECT_LT(virtualTime.Now() - start, 400ms) << c.what;
    }
}

TEST(Rfc2217Line, AFailedConnectGivesTheTcpReason) {
    NetworkAddress closed;
    {
        ScriptedServer gone{Script{}};
        closed = gone.Address();
        // Its listener closes with it; nothing listens on the port afterwards.
    }
    RealTimeWaiter real;
    std::string error;
    EXPECT_EQ(OpenRfc2217Line(closed, 9600, 8, Parity::Even, 1, 2000ms, real, &error), nullptr);
    EXPECT_EQ(error, "cannot connect to 127.0.0.1:" + std::to_string(closed.port) +
                         ": Connection refused");
}

}  // namespace
}  // namespace t6420::ports
