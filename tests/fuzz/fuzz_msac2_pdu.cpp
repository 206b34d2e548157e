// libFuzzer target for the MSAC_C2 PDU decoding of the PROFIBUS master: the decoders on their
// own, then the class-2 client reading and writing records against a slave whose every answer
// comes from the input, in virtual time. Whatever the slave says, the master only sends
// well-formed telegrams to it, never reports more record bytes than it asked for, and ends
// every request by its deadline.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "drivers/profibus/fdl_master.h"
#include "drivers/profibus/msac2_client.h"
#include "drivers/profibus/msac2_pdu.h"
#include "drivers/profibus/telegram.h"
#include "drivers/profibus_fake_phy.h"

namespace {

using namespace t6420::profibus;

constexpr std::uint8_t kStation = 126;
constexpr int kBaud = 45450;

void CheckDecoders(std::span<const std::uint8_t> pdu) {
    const bool rmShape = pdu.size() == 4 && pdu[0] == kFnResourceManager;
    if (const auto rm = ParseResourceManager(pdu)) {
        if (!rmShape || rm->serverSap != pdu[1] || rm->serverSap >= kSapResourceManager ||
            rm->minSendTimeout != ((pdu[2] << 8) | pdu[3])) {
            std::abort();
        }
    } else if (rmShape && pdu[1] < kSapResourceManager) {
        std::abort();  // a reply the client needs was refused
    }
    if (pdu.empty()) {
        return;
    }
    const auto function = static_cast<std::uint8_t>(pdu[0] & 0x7F);
    if (const auto negative = ParseNegative(pdu, function)) {
        const std::array<std::uint8_t, 4> again{static_cast<std::uint8_t>(function | 0x80),
                                                negative->errorDecode, negative->errorCode1,
                                                negative->errorCode2};
        if (!std::equal(pdu.begin(), pdu.end(), again.begin(), again.end())) {
            std::abort();
        }
    }
}

// The slave: each telegram the master sends takes the next answer off the input.
class ScriptedSlave {
  public:
    explicit ScriptedSlave(std::span<const std::uint8_t> script) : m_script(script) {}

    std::optional<test::Answer> Answer(const std::vector<std::uint8_t>& request) {
        // The master sends only whole, well-formed telegrams, and only to the slave.
        const ParseResult sent = ParseTelegram(request);
        if (sent.status != ParseStatus::Complete || sent.used != request.size() ||
            sent.telegram.da != kStation || sent.telegram.sa != kMasterStation) {
            std::abort();
        }
        if (m_at >= m_script.size()) {
            return std::nullopt;
        }
        const std::uint8_t control = m_script[m_at++];
        const auto arg = static_cast<std::uint8_t>(control >> 3);
        switch (control % 6) {
            case 0:
                return std::nullopt;
            case 1:
                return test::Answer({kSc});
            case 2: {
                Telegram status;
                status.da = sent.telegram.sa;
                status.sa = sent.telegram.da;
                status.fc = arg & 0x0F;
                return test::Answer(Encode(status));
            }
            case 3:
            case 4: {
                // A data response with the SAPs mirrored; case 4 comes late.
                Telegram data;
                data.format = Format::Sd2;
                data.da = sent.telegram.sa;
                data.sa = sent.telegram.da;
                data.fc = 0x08;
                data.dsap = sent.telegram.ssap;
                data.ssap = sent.telegram.dsap;
                data.du = Take(Next() % (kMaxRecord + 5));
                const auto delay = control % 6 == 4 ? std::chrono::microseconds{arg * 20'000}
                                                    : std::chrono::microseconds{100};
                return test::Answer(Encode(data), delay);
            }
            default:
                return test::Answer(Take(arg + 1u));  // raw bytes
        }
    }

  private:
    std::uint8_t Next() { return m_at < m_script.size() ? m_script[m_at++] : 0; }
    std::vector<std::uint8_t> Take(std::size_t n) {
        n = std::min(n, m_script.size() - m_at);
        std::vector<std::uint8_t> out(m_script.begin() + static_cast<long>(m_at),
                                      m_script.begin() + static_cast<long>(m_at + n));
        m_at += n;
        return out;
    }

    std::span<const std::uint8_t> m_script;
    std::size_t m_at = 0;
};

void RunClient(std::uint8_t plan, std::span<const std::uint8_t> script) {
    test::FakePhy phy(kBaud);
    ScriptedSlave slave(script);
    phy.SetResponder([&](const std::vector<std::uint8_t>& request, Clock::time_point) {
        return slave.Answer(request);
    });
    FdlMaster link(phy, kBaud);
    Msac2Client client(link);
    // The download's three requests: read the device type, write a logo block, switch the
    // display; the plan picks which run, in that order.
    for (int step = 0; step < 3; ++step) {
        if ((plan & (1 << step)) == 0) {
            continue;
        }
        const Clock::time_point deadline = phy.Now() + std::chrono::seconds{2};
        C2Outcome outcome;
        if (step == 0) {
            std::array<std::uint8_t, 2> into{};
            outcome = client.Read(kStation, 0, 91, into, deadline);
            if (outcome.status == C2Status::Ok && outcome.length > into.size()) {
                std::abort();
            }
        } else {
            std::array<std::uint8_t, 66> block{};
            const std::span<const std::uint8_t> data =
                step == 1 ? std::span<const std::uint8_t>(block) : std::span(block).first(2);
            outcome =
                client.Write(kStation, step == 1 ? 3 : 1, step == 1 ? 70 : 213, data, deadline);
        }
        if (phy.Now() > deadline) {
            std::abort();
        }
    }
    client.AbortAll(phy.Now() + std::chrono::seconds{1});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    CheckDecoders(input);
    if (size >= 1) {
        RunClient(data[0], input.subspan(1));
    }
    return 0;
}
