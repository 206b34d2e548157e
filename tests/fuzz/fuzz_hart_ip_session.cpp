// libFuzzer target for the HART-IP client over a TCP stream: any bytes from the server, handed
// over in pieces, through the session and the logo access (session initiate, identity, a logo
// block, the display switch, an instrument behind command 77 too). Nothing crashes or waits past
// its time-out, and every step that fails without a reply has a message or a reason.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "core/virtual_waiter.h"
#include "hart/hart_ip_session_logo.h"

using namespace t6420;

namespace {

// The server's side of the connection: the fuzzer's bytes, a piece at each read, whose length
// the piece's first byte gives.
class ScriptedLine final : public ports::SerialLine {
  public:
    explicit ScriptedLine(std::span<const std::uint8_t> bytes) : m_rest(bytes) {}

    std::optional<ports::LineFormat> Apply(const ports::LineFormat& format, std::string*) override {
        return format;
    }
    void AskLowLatency() override {}
    bool Write(std::span<const std::uint8_t>) override { return true; }
    ports::ReadResult ReadUntil(std::span<std::uint8_t> into,
                                std::chrono::steady_clock::time_point deadline,
                                IWaiter& waiter) override {
        ports::ReadResult read;
        if (m_rest.empty()) {
            waiter.SleepUntil(deadline);
            read.failed = true;
            read.hungUp = true;
            return read;
        }
        const std::size_t piece =
            std::min<std::size_t>({m_rest[0] + 1u, m_rest.size() - 1, into.size()});
        std::copy_n(m_rest.begin() + 1, piece, into.begin());
        m_rest = m_rest.subspan(piece + 1);
        read.count = piece;
        return read;
    }
    void Purge(bool) override {}
    bool SetModemLine(ports::ModemLine, bool) override { return false; }
    ports::InputEvent WaitForInputOrStop() override { return ports::InputEvent::HangUp; }
    void WaitForStop() override {}
    void RequestStop() override {}
    std::size_t QueuedInput() override { return 0; }
    long ReadNow(std::span<std::uint8_t>) override { return 0; }
    ports::Transmitter TransmitterState() override { return ports::Transmitter::Unknown; }
    bool Drain() override { return true; }

  private:
    std::span<const std::uint8_t> m_rest;
};

void Check(const HartStep& step, const HartIpLogo& logo) {
    if (step.ok != (step.replied && step.responseCode == 0)) {
        std::abort();
    }
    // A response code without a text of its own is the bus's to word ("response code N").
    if (!step.ok && !step.replied && !step.message && logo.LastReason().empty()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    VirtualWaiter waiter;
    HartIpLogo logo(&waiter);
    HartIpTarget target;
    target.keepAlive = false;
    target.options.responseTimeout = std::chrono::milliseconds{100};
    if ((data[0] & 1) != 0) {
        target.subDevice = hartip::SubDevice{1, 3};
    }
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    bool made = false;
    const auto makeLink = [&](std::string*) -> std::unique_ptr<hartip::Link> {
        if (made) {
            return nullptr;  // one connection: the next open fails
        }
        made = true;
        return hartip::MakeStreamLink(std::make_unique<ScriptedLine>(bytes));
    };
    std::string why;
    if (!logo.Connect(makeLink, target, &why)) {
        if (why.empty()) {
            std::abort();
        }
        return 0;
    }
    const std::uint8_t block[64] = {};
    Check(logo.ReadIdentity(), logo);
    Check(logo.WriteLogoBlock(0, block), logo);
    Check(logo.WriteDisplay(1), logo);
    logo.Close();
    // Each wait ends at its time-out: five tries of a busy device at most, 500 ms apart.
    if (waiter.Elapsed() > std::chrono::seconds{30}) {
        std::abort();
    }
    return 0;
}
