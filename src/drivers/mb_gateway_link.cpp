// MODBUS TCP to a gateway on libmodbus' TCP backend. libmodbus checks the transaction
// identifier but does not skip a stale reply: one that comes after its time-out fails every
// later request with EMBBADDATA. So a time-out, a reply out of step or a failed connection drops
// the connection, and the next request goes on a new one, where no late reply can arrive.

#include <errno.h>
#include <modbus/modbus.h>

#include <array>
#include <string>

#include "core/trace.h"
#include "drivers/mb_api.h"
#include "drivers/mb_network.h"
#include "ports/error_text.h"
#include "ports/tcp_line.h"

namespace t6420::modbus {

namespace {

constexpr char kBus[] = "MODBUS";
// The longest pause inside one reply, as on a serial line (libmodbus' default too).
constexpr std::uint32_t kByteTimeoutUs = 500'000;

std::uint16_t Word(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

// libmodbus' words for its own codes, the system's for the rest: on Windows the C library has
// none for the network numbers libmodbus sets.
std::string ErrorText(int err) {
    return err >= MODBUS_ENOBASE ? std::string(modbus_strerror(err)) : ports::ErrnoText(err);
}

void SetTimeout(modbus_t* ctx, std::chrono::milliseconds timeout) {
    const auto ms = static_cast<std::uint32_t>(timeout.count());
    modbus_set_response_timeout(ctx, ms / 1000, (ms % 1000) * 1000);
}

class GatewayLink final : public Link {
  public:
    GatewayLink(modbus_t* ctx, std::string where, std::chrono::milliseconds responseTimeout)
        : m_ctx(ctx), m_where(std::move(where)), m_timeout(responseTimeout) {}
    ~GatewayLink() override {
        modbus_close(m_ctx);
        modbus_free(m_ctx);
    }
    GatewayLink(const GatewayLink&) = delete;
    GatewayLink& operator=(const GatewayLink&) = delete;

    // The first connect, or a new one after a failure; false with the reason kept.
    bool Connect() {
        // libmodbus waits for a connect as long as for a response.
        SetTimeout(m_ctx, m_timeout);
        modbus_set_byte_timeout(m_ctx, 0, kByteTimeoutUs);
        errno = 0;
        if (modbus_connect(m_ctx) != 0) {
            m_connectError = errno;
            m_failure = "cannot connect to " + m_where + ": " +
                        (errno == ETIMEDOUT || errno == EINPROGRESS
                             ? "no answer within " + std::to_string(m_timeout.count()) + " ms"
                             : ErrorText(errno));
            return false;
        }
        m_connected = true;
        return true;
    }

    std::uint8_t Exchange(const Adu& request) override;
    const std::uint8_t* Reply() const override { return m_reply.data(); }
    void SetResponseTimeout(std::chrono::milliseconds timeout) override {
        m_timeout = timeout;
        SetTimeout(m_ctx, timeout);
    }
    std::string LastFailure() const override { return m_failure; }
    // errno of the last failed connect, as libmodbus left it.
    int ConnectError() const { return m_connectError; }

  private:
    // The reply as an RTU frame: `pdu` after the slave address, the CRC after it.
    void KeepReply(std::uint8_t slave, const std::uint8_t* pdu, std::size_t size) {
        m_reply[0] = slave;
        std::copy_n(pdu, size, m_reply.begin() + 1);
        const std::uint16_t crc = Crc16(m_reply.data(), size + 1);
        m_reply[size + 1] = static_cast<std::uint8_t>(crc & 0xFF);
        m_reply[size + 2] = static_cast<std::uint8_t>(crc >> 8);
        m_replySize = size + 3;
    }
    std::uint8_t Fail(std::uint8_t code, const std::string& why) {
        // Whatever the gateway still sends on this connection answers nothing we will ask.
        modbus_close(m_ctx);
        m_connected = false;
        m_failure = why;
        if (trace::Enabled()) {
            trace::Note(kBus, why + "; the next request connects anew");
        }
        return code;
    }

    modbus_t* m_ctx;
    std::string m_where;
    std::chrono::milliseconds m_timeout;
    bool m_connected = false;
    std::string m_failure;
    int m_connectError = 0;
    std::array<std::uint8_t, kMaxAdu> m_reply{};
    std::size_t m_replySize = 0;
};

std::uint8_t GatewayLink::Exchange(const Adu& request) {
    m_failure.clear();
    if (trace::Enabled()) {
        trace::Frame(kBus, trace::Dir::Tx, request.data(), request.size,
                     SummarizeRequest(request.data(), request.size) + " (unit " +
                         std::to_string(request.Slave()) + ")");
    }
    if (!m_connected && !Connect()) {
        return Fail(kMbIoError, m_failure);
    }
    const std::uint8_t slave = request.Slave();
    const std::uint8_t function = request.Function();
    const std::uint16_t start = Word(request.data() + 2);
    const std::uint16_t quantity = Word(request.data() + 4);
    modbus_set_slave(m_ctx, slave);
    std::array<std::uint16_t, kMaxReadRegisters> registers{};
    errno = 0;
    int rc = -1;
    if (function == kReadInputRegisters) {
        rc = modbus_read_input_registers(m_ctx, start, quantity, registers.data());
    } else if (slave == kBroadcast) {
        // Nobody answers a broadcast; the gateway passes it on.
        rc = modbus_send_raw_request(m_ctx, request.data(), static_cast<int>(request.size - 2));
        return rc > 0 ? std::uint8_t{kMbOk} : Fail(kMbIoError, ErrorText(errno));
    } else {
        for (std::uint16_t i = 0; i < quantity && i < kMaxWriteRegisters; ++i) {
            registers[i] = Word(request.data() + 7 + 2 * i);
        }
        rc = modbus_write_registers(m_ctx, start, quantity, registers.data());
    }
    const int err = errno;
    if (rc >= 0) {
        std::array<std::uint8_t, kMaxAdu> pdu{};
        std::size_t size = 0;
        pdu[size++] = function;
        if (function == kReadInputRegisters) {
            pdu[size++] = static_cast<std::uint8_t>(2 * quantity);
            for (int i = 0; i < rc; ++i) {
                pdu[size++] = static_cast<std::uint8_t>(registers[i] >> 8);
                pdu[size++] = static_cast<std::uint8_t>(registers[i] & 0xFF);
            }
        } else {
            std::copy_n(request.data() + 2, 4, pdu.begin() + 1);  // start and quantity echoed
            size += 4;
        }
        KeepReply(slave, pdu.data(), size);
    } else if (err > MODBUS_ENOBASE && err <= EMBXGTAR) {
        const std::uint8_t exception[2] = {static_cast<std::uint8_t>(function | kExceptionBit),
                                           static_cast<std::uint8_t>(err - MODBUS_ENOBASE)};
        KeepReply(slave, exception, sizeof exception);
    } else if (err == ETIMEDOUT) {
        return Fail(kMbTimeout, "time-out after " + std::to_string(m_timeout.count()) + " ms");
    } else if (err == EMBBADDATA || err == EMBMDATA || err == EMBBADEXC || err == EMBUNKEXC ||
               err == EMBBADSLAVE) {
        return Fail(kMbBadReply, std::string("reply out of step: ") + modbus_strerror(err));
    } else {
        return Fail(kMbIoError,
                    std::string("the connection to ") + m_where + " failed: " + ErrorText(err));
    }
    if (trace::Enabled()) {
        trace::Frame(kBus, trace::Dir::Rx, m_reply.data(), m_replySize,
                     SummarizeReply(m_reply.data(), m_replySize));
    }
    return CheckReply(request, m_reply.data(), m_replySize);
}

}  // namespace

std::unique_ptr<Link> OpenGatewayLink(const ports::NetworkAddress& address,
                                      std::chrono::milliseconds responseTimeout, std::string* why) {
    const std::string where = (address.ipv6 ? "[" + address.host + "]" : address.host) + ":" +
                              std::to_string(address.port);
    modbus_t* ctx = modbus_new_tcp_pi(address.host.c_str(), std::to_string(address.port).c_str());
    if (ctx == nullptr) {
        *why = std::string("modbus_new_tcp_pi: ") + modbus_strerror(errno);
        return nullptr;
    }
    auto link = std::make_unique<GatewayLink>(ctx, where, responseTimeout);
    if (!link->Connect()) {
        *why = link->LastFailure();
        // libmodbus says "refused" for a name without an address too, and on Windows sets no
        // errno for a failed connect at all: the port layer's own connect tells the reason.
        if (link->ConnectError() == 0 || link->ConnectError() == ECONNREFUSED) {
            RealTimeWaiter waiter;
            std::string reason;
            if (!ports::OpenTcpLine(address, responseTimeout, waiter, &reason)) {
                *why = reason;
            }
        }
        return nullptr;
    }
    return link;
}

}  // namespace t6420::modbus
