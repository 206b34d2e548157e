// Network port addresses: a strict reader, so that a typing error gets its reason here and not a
// confusing failure at the connect.

#include "ports/network_address.h"

#include <array>
#include <cstddef>
#include <string>
#include <utility>

namespace t6420::ports {

namespace {

// Splits the scheme from the rest in LooksLikeNetworkAddress and ParseNetworkAddress.
constexpr std::string_view kSeparator = "://";
// A DNS name and its labels (RFC 1035, 2.3.4).
constexpr std::size_t kMaxNameLength = 253;
// Checked against each label in CheckHost; the whole-name limit above is checked only after all
// labels pass.
constexpr std::size_t kMaxLabelLength = 63;
// HART command 77 carries the I/O card and the channel in one byte each.
constexpr int kMaxCardOrChannel = 255;
// Upper bound given to Decimal for the port; port 0 passes Decimal and is refused separately in
// ParseAuthority.
constexpr int kMaxPort = 65535;

// One row per scheme: the lower-case name matched in ParseNetworkAddress and written by
// SchemeName, and the port ParseAuthority uses when none is given.
struct SchemeFacts {
    NetworkScheme scheme;
    std::string_view name;
    std::uint16_t defaultPort;  // 0: the port must be given
};

// The scheme names must stay unique and lower case, since the typed scheme is lowered before it is
// compared with them.
constexpr std::array<SchemeFacts, 4> kSchemes{{
    {NetworkScheme::ModbusTcp, "modbus-tcp", 502},
    {NetworkScheme::Socket, "socket", 0},
    {NetworkScheme::Rfc2217, "rfc2217", 0},
    {NetworkScheme::HartIp, "hart-ip", 5094},
}};

// Linear search by enum value; a value missing from the table gets the row at index 1, so
// SchemeName then returns "socket".
const SchemeFacts& FactsOf(NetworkScheme scheme) {
    for (const SchemeFacts& facts : kSchemes) {
        if (facts.scheme == scheme) {
            return facts;
        }
    }
    return kSchemes[1];
}

// ASCII-only tests that do not depend on the locale, unlike the <cctype> functions.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string LowerText(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = Lower(c);
    }
    return lower;
}

// Stores the reason only when the caller asked for one, and always returns false so that callers
// can write `return Fail(...)`.
bool Fail(std::string* why, std::string text) {
    if (why != nullptr) {
        *why = std::move(text);
    }
    return false;
}

// Decimal digits only, no sign, at most `max`; nullopt otherwise. Seven digits at most are read,
// so nothing overflows on the way.
std::optional<int> Decimal(std::string_view text, int max) {
    // Leading zeros pass here ("00502" is 502), and IsIpv4 refuses them on its own. With at most
    // seven digits the value stays under 10,000,000, so the int cannot overflow before the max
    // test.
    if (text.empty() || text.size() > 7) {
        return std::nullopt;
    }
    int value = 0;
    for (char c : text) {
        if (!IsDigit(c)) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value > max) {
        return std::nullopt;
    }
    return value;
}

// Four decimal numbers 0-255; a leading zero is refused, as some resolvers read it as octal.
bool IsIpv4(std::string_view text) {
    int parts = 0;
    while (true) {
        const std::size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0') ||
            !Decimal(part, 255)) {
            return false;
        }
        ++parts;
        if (dot == std::string_view::npos) {
            break;
        }
        text.remove_prefix(dot + 1);
    }
    return parts == 4;
}

// RFC 4291, 2.2: eight groups of up to four hex digits, one "::" for one or more zero groups,
// the last two groups optionally as a dotted IPv4 address.
bool IsIpv6(std::string_view text) {
    int groups = 0;
    bool compressed = false;
    std::size_t i = 0;
    // A leading "::" is the compression itself and is skipped whole; a single leading colon is
    // refused below.
    if (text.substr(0, 2) == "::") {
        compressed = true;
        i = 2;
    } else if (text.empty() || text[0] == ':') {
        return false;
    }
    while (i < text.size()) {
        const std::size_t end = text.find(':', i);
        const std::string_view group =
            text.substr(i, end == std::string_view::npos ? end : end - i);
        if (group.find('.') != std::string_view::npos) {
            if (end != std::string_view::npos || !IsIpv4(group)) {
                return false;
            }
            groups += 2;
            break;
        }
        // An empty group comes from a third colon in a row, as in "1:::2", because the second
        // colon was already taken as the compression.
        if (group.empty() || group.size() > 4) {
            return false;
        }
        for (char c : group) {
            if (!IsHexDigit(c)) {
                return false;
            }
        }
        ++groups;
        if (end == std::string_view::npos) {
            break;
        }
        i = end + 1;
        // A second "::" is refused, since its zero groups could no longer be placed.
        if (i < text.size() && text[i] == ':') {
            if (compressed) {
                return false;
            }
            compressed = true;
            ++i;
        } else if (i == text.size()) {
            return false;  // a single trailing colon
        }
    }
    // "::" stands for at least one zero group, so at most seven may be written; without it exactly
    // eight are needed. For example, "1::2:3:4:5:6:7:8" has eight groups plus "::" and is refused.
    // "::" alone gives zero groups and is accepted.
    return compressed ? groups <= 7 : groups == 8;
}

// What inet_aton takes for a number: decimal, octal with a leading 0, or hex after 0x.
bool IsCNumber(std::string_view label) {
    // The size > 2 test keeps "0x" alone out of this branch; it then fails the digit loop on the
    // 'x'.
    if (label.size() > 2 && label[0] == '0' && Lower(label[1]) == 'x') {
        label.remove_prefix(2);
        for (char c : label) {
            if (!IsHexDigit(c)) {
                return false;
            }
        }
        return true;
    }
    for (char c : label) {
        if (!IsDigit(c)) {
            return false;
        }
    }
    return !label.empty();
}

// A host name: letters, digits and hyphens in dot-separated labels (RFC 1123, 2.1). A name made
// only of numbers ("10.1.2", "0x7f.1") is refused: the system resolver would take it for an IPv4
// address in a short or hex form, which is seldom what was meant.
bool CheckHost(std::string_view host, std::string* why) {
    const std::string shown = "'" + std::string(host) + "'";
    if (host.find(':') != std::string_view::npos) {
        return Fail(why, "an IPv6 address goes in brackets: [" + std::string(host) + "]");
    }
    // allNumbers: every label reads as a C number. allDigits: every character is a decimal digit.
    // Together they tell a real dotted quad from a short or hex form.
    bool allNumbers = true;
    bool allDigits = true;
    std::string_view rest = host;
    while (true) {
        const std::size_t dot = rest.find('.');
        const std::string_view label = rest.substr(0, dot);
        // An empty label catches a leading, trailing or doubled dot: ".a", "a." and "a..b".
        if (label.empty() || label.size() > kMaxLabelLength) {
            return Fail(why, shown +
                                 " is no host name: each part between dots has 1 to 63 "
                                 "characters");
        }
        if (label.front() == '-' || label.back() == '-') {
            return Fail(why, shown + " is no host name: a part does not begin or end with '-'");
        }
        for (char c : label) {
            if (!IsLetter(c) && !IsDigit(c) && c != '-') {
                return Fail(why, shown + " is no host name: '" + std::string(1, c) +
                                     "' is not allowed (letters, digits, '-' and '.')");
            }
            allDigits = allDigits && IsDigit(c);
        }
        allNumbers = allNumbers && IsCNumber(label);
        if (dot == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dot + 1);
    }
    if (host.size() > kMaxNameLength) {
        return Fail(why, shown + " is no host name: longer than 253 characters");
    }
    if (allNumbers && !(allDigits && IsIpv4(host))) {
        return Fail(why, shown +
                             " is no IPv4 address: four numbers 0-255 with dots, no leading "
                             "zeros");
    }
    return true;
}

// The characters a network address may hold at all; everything else gets its own reason.
bool CheckCharacters(std::string_view text, std::string* why) {
    // The byte test runs first, so a space or a non-ASCII byte is reported before any of the
    // punctuation below; 0x20 is the space, and 0x7F and above covers DEL and every non-ASCII
    // byte.
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) {
            return Fail(why, "a network address has no spaces, control or non-ASCII characters");
        }
        switch (c) {
            case '@':
                return Fail(why, "a network address takes no user name ('@')");
            case '#':
                return Fail(why, "a network address has no fragment ('#')");
            case '%':
                return Fail(why, "a network address takes no percent escapes or IPv6 zones ('%')");
            case '\\':
                return Fail(why, "a network address has no backslash");
            default:
                break;
        }
    }
    return true;
}

// Takes the text between "://" and any '?', and fills out.host, out.ipv6 and out.port. A slash
// anywhere is refused, even a trailing one.
bool ParseAuthority(std::string_view authority, const SchemeFacts& facts, NetworkAddress& out,
                    std::string* why) {
    const std::string form = std::string(facts.name) + "://";
    if (const std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
        return Fail(why, form + " takes no path ('" + std::string(authority.substr(slash)) + "')");
    }
    std::string_view host;
    std::string_view afterHost;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return Fail(why, "the IPv6 address has no closing ']'");
        }
        // The brackets are dropped from the host. "[]" gives an empty host, which IsIpv6 refuses.
        host = authority.substr(1, close - 1);
        afterHost = authority.substr(close + 1);
        if (!IsIpv6(host)) {
            return Fail(why, "'" + std::string(host) + "' is no IPv6 address");
        }
        if (!afterHost.empty() && afterHost.front() != ':') {
            return Fail(why, "after the IPv6 address only ':PORT' may follow, not '" +
                                 std::string(afterHost) + "'");
        }
        out.ipv6 = true;
    } else {
        // Without brackets the host ends at the first colon. A second colon after it can only mean
        // an unbracketed IPv6 address.
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        afterHost = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
        if (afterHost.find(':', 1) != std::string_view::npos) {
            return Fail(why, "an IPv6 address goes in brackets: [" + std::string(authority) + "]");
        }
        if (host.empty()) {
            return Fail(why, form + " needs a host: a name, an IPv4 address or [IPv6]");
        }
        if (!CheckHost(host, why)) {
            return false;
        }
    }
    // Stored in lower case, brackets left off for IPv6; FormatNetworkAddress puts the brackets
    // back using out.ipv6.
    out.host = LowerText(host);
    if (afterHost.empty()) {
        if (facts.defaultPort == 0) {
            return Fail(why, form + " needs a port: " + form + "HOST:PORT");
        }
        out.port = facts.defaultPort;
        return true;
    }
    const std::string_view portText = afterHost.substr(1);
    if (portText.empty()) {
        return Fail(why, "the port number after ':' is missing");
    }
    // "80a" and "65536" fail in Decimal, and "0" fails on the zero test; each gets the same
    // message.
    const std::optional<int> port = Decimal(portText, kMaxPort);
    if (!port || *port == 0) {
        return Fail(why, "'" + std::string(portText) + "' is no port number (1 to 65535)");
    }
    out.port = static_cast<std::uint16_t>(*port);
    return true;
}

// hasValue tells "?udp" (no '=') from "?udp=" (an empty value), since value is empty in both
// cases.
bool ParseOption(std::string_view key, std::string_view value, bool hasValue, NetworkAddress& out,
                 std::string* why) {
    const bool hartIp = out.scheme == NetworkScheme::HartIp;
    const std::string name(key);
    // timeout is the only option every scheme accepts; 0 is refused even though Decimal lets it
    // through.
    if (key == "timeout") {
        const std::optional<int> ms = Decimal(value, kMaxNetworkTimeoutMs);
        if (!ms || *ms == 0) {
            return Fail(why, "timeout=MS takes a whole number of milliseconds from 1 to 600000");
        }
        out.timeoutMs = *ms;
        return true;
    }
    // Unknown keys are refused before the scheme test, so the list of options in the message
    // matches the scheme in use.
    if (key != "udp" && key != "card" && key != "channel" && key != "master") {
        return Fail(why, "unknown option '" + name + "' (" +
                             (hartIp ? "timeout, udp, card, channel or master)" : "timeout)"));
    }
    if (!hartIp) {
        return Fail(why, "'" + name + "' is an option of hart-ip:// only");
    }
    if (key == "udp") {
        if (hasValue) {
            return Fail(why, "udp takes no value: ?udp");
        }
        out.udp = true;
        return true;
    }
    // Compared exactly, so "Primary", or "master" with no '=', is refused.
    if (key == "master") {
        if (value == "primary") {
            out.master = HartIpMaster::Primary;
        } else if (value == "secondary") {
            out.master = HartIpMaster::Secondary;
        } else {
            return Fail(why, "master is primary or secondary");
        }
        return true;
    }
    // Only card and channel reach this point; a missing '=' leaves an empty value, which Decimal
    // refuses.
    const std::optional<int> number = Decimal(value, kMaxCardOrChannel);
    if (!number) {
        return Fail(why, name + "=N takes a number from 0 to 255");
    }
    (key == "card" ? out.card : out.channel) = *number;
    return true;
}

bool ParseQuery(std::string_view query, NetworkAddress& out, std::string* why) {
    if (query.empty()) {
        return Fail(why, "nothing follows '?'");
    }
    // Holds the keys already read, so that a repeat can be refused before ParseOption runs.
    std::array<std::string_view, 5> seen{};
    std::size_t seenCount = 0;
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        // An empty item comes from "?a&&b", from a trailing '&', or from '?' followed at once by
        // '&'.
        if (item.empty()) {
            return Fail(why, "an empty option between '?' and '&'");
        }
        const std::size_t eq = item.find('=');
        const std::string_view key = item.substr(0, eq);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        if (key.empty()) {
            return Fail(why, "an option without a name ('" + std::string(item) + "')");
        }
        for (std::size_t i = 0; i < seenCount; ++i) {
            if (seen[i] == key) {
                return Fail(why, "option '" + std::string(key) + "' is given twice");
            }
        }
        if (!ParseOption(key, value, eq != std::string_view::npos, out, why)) {
            return false;
        }
        // Only known keys get here, each once: five at most.
        seen[seenCount++] = key;
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    // A card without a channel, as in "?card=1", or a channel without a card is refused only after
    // every option is read.
    if (out.card.has_value() != out.channel.has_value()) {
        return Fail(why, "card and channel go together: ?card=N&channel=M");
    }
    return true;
}

}  // namespace

// Hands back the name's data as a C string; it ends in a terminator because every name in kSchemes
// is a string literal.
const char* SchemeName(NetworkScheme scheme) {
    return FactsOf(scheme).name.data();
}

bool LooksLikeNetworkAddress(std::string_view text) {
    const std::size_t end = text.find(kSeparator);
    if (end == std::string_view::npos || end < 2 || !IsLetter(text[0])) {
        return false;
    }
    for (char c : text.substr(0, end)) {
        if (!IsLetter(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// Runs in order: shape, then scheme, then characters of the whole rest (query included), then
// authority, then query; the first failure sets why and ends the parse.
std::optional<NetworkAddress> ParseNetworkAddress(std::string_view text, std::string* why) {
    if (!LooksLikeNetworkAddress(text)) {
        Fail(why, "not a network address (SCHEME://HOST[:PORT])");
        return std::nullopt;
    }
    const std::size_t end = text.find(kSeparator);
    const std::string scheme = LowerText(text.substr(0, end));
    const SchemeFacts* facts = nullptr;
    for (const SchemeFacts& known : kSchemes) {
        if (known.name == scheme) {
            facts = &known;
        }
    }
    if (facts == nullptr) {
        Fail(why, "unknown scheme '" + scheme + "' (modbus-tcp, socket, rfc2217 or hart-ip)");
        return std::nullopt;
    }
    const std::string_view rest = text.substr(end + kSeparator.size());
    if (!CheckCharacters(rest, why)) {
        return std::nullopt;
    }
    NetworkAddress address;
    address.scheme = facts->scheme;
    // Everything after the first '?' is the query; CheckCharacters above has already refused '#',
    // so nothing follows the query.
    const std::size_t question = rest.find('?');
    if (!ParseAuthority(rest.substr(0, question), *facts, address, why)) {
        return std::nullopt;
    }
    if (question != std::string_view::npos &&
        !ParseQuery(rest.substr(question + 1), address, why)) {
        return std::nullopt;
    }
    return address;
}

std::string FormatNetworkAddress(const NetworkAddress& address) {
    std::string text = std::string(SchemeName(address.scheme)) + "://";
    text += address.ipv6 ? "[" + address.host + "]" : address.host;
    text += ":" + std::to_string(address.port);
    std::string query;
    auto add = [&query](const std::string& item) { query += (query.empty() ? "?" : "&") + item; };
    if (address.udp) {
        add("udp");
    }
    // Card and channel are written only as a pair, matching the rule ParseQuery enforces.
    if (address.card && address.channel) {
        add("card=" + std::to_string(*address.card));
        add("channel=" + std::to_string(*address.channel));
    }
    // Only Secondary is written; Primary leaves no option in the text.
    if (address.master == HartIpMaster::Secondary) {
        add("master=secondary");
    }
    if (address.timeoutMs) {
        add("timeout=" + std::to_string(*address.timeoutMs));
    }
    return text + query;
}

}  // namespace t6420::ports
