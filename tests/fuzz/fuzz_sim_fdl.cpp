// libFuzzer target for the simulator's FDL (PROFIBUS) slave, which takes bytes from any master:
// any bytes at any pace are taken without reading outside them, and every reply is a short
// acknowledgement or a response telegram from the slave's own station that the master's
// parser (written apart from the slave's framing) takes whole.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "drivers/profibus/telegram.h"
#include "fuzz/sim_feed.h"
#include "sim/instrument.h"
#include "sim/profibus_slave.h"

namespace {

void CheckReply(const std::vector<std::uint8_t>& reply, std::uint8_t self) {
    namespace pb = t6420::profibus;
    if (reply.size() == 1 && reply[0] == pb::kSc) {
        return;
    }
    const pb::ParseResult r = pb::ParseTelegram(reply);
    if (r.status != pb::ParseStatus::Complete || r.used != reply.size()) {
        std::abort();
    }
    const pb::Telegram& t = r.telegram;
    // A response: SD1 or SD2, from this station to a master, without the request bit.
    if ((t.format != pb::Format::Sd1 && t.format != pb::Format::Sd2) || t.sa != self ||
        t.da > 126 || (t.fc & 0x40) != 0) {
        std::abort();
    }
    // Data go to the SAP pair of the request, reversed: both SAP bytes or neither.
    if (t.dsap.has_value() != t.ssap.has_value() || (t.format == pb::Format::Sd2 && !t.dsap)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace t6420;
    if (size < 1) {
        return 0;
    }
    // The settings byte: station address, a poll answered "not yet" before each response, and
    // the shortest Send_Timeout the slave grants.
    sim::ProfibusSettings settings;
    settings.address = (data[0] & 1) != 0 ? 126 : 2;
    settings.notReadyPolls = (data[0] & 2) != 0 ? 1 : 0;
    settings.minSendTimeout = (data[0] & 4) != 0 ? 100 : 10;
    sim::Instrument instrument;
    const std::unique_ptr<sim::ISlave> slave = sim::MakeProfibusSlave(instrument, settings);
    fuzz::FeedSlave(
        *slave, std::span(data + 1, size - 1),
        [&](const std::vector<std::uint8_t>& reply) { CheckReply(reply, settings.address); });
    return 0;
}
