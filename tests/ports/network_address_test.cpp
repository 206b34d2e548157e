// The network port forms: what each good text means, the reason for each bad one, and that the
// written form reads back to the same address.

#include "ports/network_address.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace t6420::ports {
namespace {

// Only scheme, host and port are set here. Every other field keeps its default, and the cases
// below set the few that their text names. Hosts are written in the lower case that parsing
// produces.
NetworkAddress Address(NetworkScheme scheme, std::string host, std::uint16_t port) {
    NetworkAddress address;
    address.scheme = scheme;
    address.host = std::move(host);
    address.port = port;
    return address;
}

struct Good {
    std::string text;
    NetworkAddress expected;
};

std::vector<Good> GoodCases() {
    using S = NetworkScheme;
    std::vector<Good> cases = {
        {"modbus-tcp://gw1", Address(S::ModbusTcp, "gw1", 502)},
        {"modbus-tcp://10.0.0.7:1502", Address(S::ModbusTcp, "10.0.0.7", 1502)},
        {"socket://line3.plant.example:4001", Address(S::Socket, "line3.plant.example", 4001)},
        {"rfc2217://127.0.0.1:4002", Address(S::Rfc2217, "127.0.0.1", 4002)},
        {"hart-ip://mux", Address(S::HartIp, "mux", 5094)},
        // The scheme and a name are taken in any case and kept in lower case.
        {"SOCKET://Line3.Plant.EXAMPLE:65535", Address(S::Socket, "line3.plant.example", 65535)},
        // A name may end in digits, or be digits and letters mixed.
        {"socket://plc-7.4b:1", Address(S::Socket, "plc-7.4b", 1)},
    };
    // The tuples deduce int for the port literal, hence the cast below. The expected host is the
    // bracketed text without its brackets and lower-cased, for example "[FE80::a:1]" gives
    // "fe80::a:1".
    for (auto [text, scheme, host, port] : {
             std::tuple{"modbus-tcp://[::1]", S::ModbusTcp, "::1", 502},
             std::tuple{"rfc2217://[FE80::a:1]:4002", S::Rfc2217, "fe80::a:1", 4002},
             std::tuple{"socket://[::ffff:192.0.2.1]:4001", S::Socket, "::ffff:192.0.2.1", 4001},
             std::tuple{"socket://[1:2:3:4:5:6:7:8]:9", S::Socket, "1:2:3:4:5:6:7:8", 9},
         }) {
        NetworkAddress v6 = Address(scheme, host, static_cast<std::uint16_t>(port));
        // Only the ipv6 flag tells these addresses from a name with the same text, so it must be
        // part of the expected value.
        v6.ipv6 = true;
        cases.push_back({text, v6});
    }
    NetworkAddress mux = Address(S::HartIp, "10.1.1.9", 5094);
    // Card and channel are given together, because either one alone is refused.
    mux.card = 1;
    mux.channel = 3;
    cases.push_back({"hart-ip://10.1.1.9?card=1&channel=3", mux});
    // The options appear in a scrambled order, with udp as a bare flag, and card 0 and channel 255
    // at the ends of their range. The explicit port 20004 replaces the default 5094.
    NetworkAddress udp = Address(S::HartIp, "mux", 20004);
    udp.udp = true;
    udp.master = HartIpMaster::Secondary;
    udp.timeoutMs = 2500;
    udp.card = 0;
    udp.channel = 255;
    cases.push_back(
        {"hart-ip://mux:20004?timeout=2500&master=secondary&udp&channel=255&card=0", udp});
    NetworkAddress primary = Address(S::HartIp, "mux", 5094);
    // "master=primary" is expected to equal an address with no master set, so primary is the
    // field's default value.
    cases.push_back({"hart-ip://mux?master=primary", primary});
    NetworkAddress timeout = Address(S::Socket, "ds", 4001);
    // 600000 is the largest timeout accepted, and the 1 below is the smallest.
    timeout.timeoutMs = 600000;
    cases.push_back({"socket://ds:4001?timeout=600000", timeout});
    NetworkAddress shortTimeout = Address(S::ModbusTcp, "gw", 502);
    shortTimeout.timeoutMs = 1;
    cases.push_back({"modbus-tcp://gw?timeout=1", shortTimeout});
    return cases;
}

TEST(NetworkAddress, GoodFormsMeanWhatTheySay) {
    for (const Good& c : GoodCases()) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(LooksLikeNetworkAddress(c.text));
        std::string why;
        const std::optional<NetworkAddress> parsed = ParseNetworkAddress(c.text, &why);
        ASSERT_TRUE(parsed.has_value()) << why;
        EXPECT_EQ(*parsed, c.expected);
        // The written form reads back to the same address.
        const std::string written = FormatNetworkAddress(*parsed);
        // The formatted text must parse to an equal optional. The written text and the reason are
        // printed so a failed round trip shows the form that was rejected.
        EXPECT_EQ(ParseNetworkAddress(written, &why), parsed) << written << ": " << why;
    }
}

TEST(NetworkAddress, FormattedTextIsCanonical) {
    std::string why;
    // A refusal is turned into "refused: " plus the reason, so a mismatch shows why parsing failed
    // instead of an empty string.
    auto format = [&why](const std::string& text) {
        const std::optional<NetworkAddress> parsed = ParseNetworkAddress(text, &why);
        return parsed ? FormatNetworkAddress(*parsed) : "refused: " + why;
    };
    // Formatting always writes the port, even a default one, and lower-cases the host.
    EXPECT_EQ(format("modbus-tcp://GW1"), "modbus-tcp://gw1:502");
    // Options come out in a fixed order (udp, card, channel, timeout) whatever order they were
    // given in.
    EXPECT_EQ(format("hart-ip://[::1]?timeout=9&channel=3&card=1&udp"),
              "hart-ip://[::1]:5094?udp&card=1&channel=3&timeout=9");
    EXPECT_EQ(format("socket://ds:4001?timeout=20"), "socket://ds:4001?timeout=20");
}

struct Bad {
    std::string text;
    std::string reason;  // a part of the reason that tells this fault from the others
};

// The 255-byte host has dots at offsets 63, 127 and 191, leaving four labels of 63 letters each.
// Every label is within the limit of 63, so only the total length over 253 is at fault. The
// 64-letter host before it breaks the label limit instead.
TEST(NetworkAddress, BadFormsGetTheirReason) {
    const std::vector<Bad> cases = {
        {"ftp://host:21", "unknown scheme 'ftp'"},
        {"socket://", "needs a host"},
        {"socket://:4001", "needs a host"},
        {"socket://ds", "socket:// needs a port: socket://HOST:PORT"},
        {"rfc2217://ds", "rfc2217:// needs a port"},
        {"socket://ds:", "port number after ':' is missing"},
        {"socket://ds:0", "'0' is no port number"},
        {"socket://ds:65536", "'65536' is no port number"},
        {"socket://ds:99999999999", "is no port number"},
        {"socket://ds:+80", "'+80' is no port number"},
        {"socket://ds:80x", "'80x' is no port number"},
        {"socket://ds:4001/", "takes no path ('/')"},
        {"modbus-tcp://gw/unit/1", "takes no path ('/unit/1')"},
        {"socket://user@ds:4001", "no user name"},
        {"socket://ds:4001#x", "no fragment"},
        {"socket://d%73:4001", "percent escapes"},
        {"socket://[fe80::1%25eth0]:4001", "percent escapes or IPv6 zones"},
        {"socket://ds :4001", "no spaces"},
        {"socket://ds:4001\n", "no spaces"},
        {"socket://d\xc3\xa9:4001", "non-ASCII"},
        {"socket://d_s:4001", "'_' is not allowed"},
        {"socket://-ds:4001", "does not begin or end with '-'"},
        {"socket://ds..example:4001", "each part between dots has 1 to 63"},
        {"socket://ds.:4001", "each part between dots"},
        {"socket://" + std::string(64, 'a') + ":1", "each part between dots has 1 to 63"},
        {"socket://" +
             std::string(4 * 63 + 3, 'a')
                 .replace(63, 1, ".")
                 .replace(127, 1, ".")
                 .replace(191, 1, ".") +
             ":1",
         "longer than 253"},
        // Numbers only: what a resolver would read as an IPv4 address in another form.
        {"socket://10.1.2:4001", "'10.1.2' is no IPv4 address"},
        {"socket://256.1.1.1:4001", "is no IPv4 address"},
        {"socket://10.01.1.1:4001", "no leading zeros"},
        {"socket://0x7f.1:4001", "'0x7f.1' is no IPv4 address"},
        {"socket://1.2.3.4.5:4001", "is no IPv4 address"},
        {"socket://::1:4001", "an IPv6 address goes in brackets"},
        {"socket://fe80::1", "an IPv6 address goes in brackets"},
        {"socket://[::1:4001", "no closing ']'"},
        {"socket://[]:4001", "'' is no IPv6 address"},
        {"socket://[1::2::3]:4001", "is no IPv6 address"},
        {"socket://[1:2:3:4:5:6:7]:4001", "is no IPv6 address"},
        {"socket://[1:2:3:4:5:6:7:8:9]:4001", "is no IPv6 address"},
        {"socket://[1::2:3:4:5:6:7:8]:4001", "is no IPv6 address"},
        {"socket://[12345::]:4001", "is no IPv6 address"},
        {"socket://[1:2:3:4:5:6:7:]:4001", "is no IPv6 address"},
        {"socket://[::1.2.3]:4001", "is no IPv6 address"},
        {"socket://[::g]:4001", "is no IPv6 address"},
        {"socket://[::1]x", "only ':PORT' may follow"},
        {"socket://[::1]", "needs a port"},
        {"socket://ds:4001?", "nothing follows '?'"},
        {"socket://ds:4001?timeout=5&", "an empty option"},
        {"socket://ds:4001?&timeout=5", "an empty option"},
        {"socket://ds:4001?=5", "an option without a name"},
        {"socket://ds:4001?speed=9600", "unknown option 'speed' (timeout)"},
        {"hart-ip://mux?speed=1", "unknown option 'speed' (timeout, udp, card, channel or master)"},
        {"socket://ds:4001?Timeout=5", "unknown option 'Timeout'"},
        {"socket://ds:4001?timeout=0", "from 1 to 600000"},
        {"socket://ds:4001?timeout=600001", "from 1 to 600000"},
        {"socket://ds:4001?timeout=", "from 1 to 600000"},
        {"socket://ds:4001?timeout", "from 1 to 600000"},
        {"socket://ds:4001?timeout=-5", "from 1 to 600000"},
        {"socket://ds:4001?timeout=5&timeout=6", "option 'timeout' is given twice"},
        {"modbus-tcp://gw?udp", "'udp' is an option of hart-ip:// only"},
        {"rfc2217://ds:1?card=1&channel=2", "'card' is an option of hart-ip:// only"},
        {"hart-ip://mux?udp=1", "udp takes no value"},
        {"hart-ip://mux?udp&udp", "option 'udp' is given twice"},
        {"hart-ip://mux?card=1", "card and channel go together"},
        {"hart-ip://mux?channel=1", "card and channel go together"},
        {"hart-ip://mux?card=256&channel=1", "card=N takes a number from 0 to 255"},
        {"hart-ip://mux?card=1&channel=x", "channel=N takes a number from 0 to 255"},
        {"hart-ip://mux?master=tertiary", "master is primary or secondary"},
        {"hart-ip://mux?master=Primary", "master is primary or secondary"},
        {"COM3", "not a network address"},
    };
    // The table pairs each bad text with the reason fragment that sets it apart from the other
    // faults.
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        // Every case must be refused outright, not parsed to some other address.
        EXPECT_FALSE(ParseNetworkAddress(c.text, &why).has_value());
        // Matching a fragment rather than the whole text lets the wording around it change, while
        // still checking which fault was reported.
        EXPECT_NE(why.find(c.reason), std::string::npos) << "reason: " << why;
    }
}

TEST(NetworkAddress, OnlySchemeTextLooksLikeAnAddress) {
    // Taken for network addresses, so that a bad one is refused with its reason.
    for (const char* text : {"ftp://x", "socket://", "a1+-.://x", "SOCKET://ds:1"}) {
        // Unknown or incomplete schemes still count, so that parsing refuses them with a reason
        // instead of treating them as device names.
        EXPECT_TRUE(LooksLikeNetworkAddress(text)) << text;
    }
    // Port names, device paths and a Windows drive are not.
    for (const char* text : {"COM3", "\\\\.\\COM12", "/dev/ttyUSB0", "C://temp", "C:\\x", "",
                             "://ds:1", "1socket://ds:1", "so cket://ds:1", "socket:/ds:1"}) {
        EXPECT_FALSE(LooksLikeNetworkAddress(text)) << text;
    }
}

}  // namespace
}  // namespace t6420::ports
