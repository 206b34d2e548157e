#pragma once
// Telnet with the COM port control option (RFC 854, RFC 856 BINARY, RFC 2217), the client's side,
// as pure byte work: what the client sends to negotiate and to set up a device server's serial
// line, and a receiver that splits what the server sends into line data and telnet commands.
// Nothing here reads a clock or a socket.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ports/serial_line.h"

namespace t6420::ports::rfc2217 {

// Telnet command bytes (RFC 854).
inline constexpr std::uint8_t kIac = 0xFF;
inline constexpr std::uint8_t kDont = 0xFE;
inline constexpr std::uint8_t kDo = 0xFD;
inline constexpr std::uint8_t kWont = 0xFC;
inline constexpr std::uint8_t kWill = 0xFB;
inline constexpr std::uint8_t kSb = 0xFA;
inline constexpr std::uint8_t kSe = 0xF0;

// Options.
inline constexpr std::uint8_t kBinary = 0;    // RFC 856: every byte passes unchanged
inline constexpr std::uint8_t kComPort = 44;  // RFC 2217: COM-PORT-OPTION

// The client's COM-PORT-OPTION codes used here; a server answers each with the code + 100.
enum class Code : std::uint8_t {
    SetBaudrate = 1,
    SetDatasize = 2,
    SetParity = 3,
    SetStopsize = 4,
    PurgeData = 12,
};
inline constexpr std::uint8_t kServerOffset = 100;

// PURGE-DATA values.
inline constexpr std::uint8_t kPurgeReceive = 1;
inline constexpr std::uint8_t kPurgeTransmit = 2;
inline constexpr std::uint8_t kPurgeBoth = 3;

// `data` with every 0xFF doubled, as line data travel inside a telnet stream.
std::vector<std::uint8_t> EscapeData(std::span<const std::uint8_t> data);

// IAC <verb> <option>.
std::vector<std::uint8_t> Negotiation(std::uint8_t verb, std::uint8_t option);

// IAC SB 44 <code> <value, 0xFF doubled> IAC SE.
std::vector<std::uint8_t> ComPortCommand(Code code, std::span<const std::uint8_t> value);

// The value bytes of a setting as RFC 2217 encodes it: the rate 4 bytes big-endian; data size
// 5..8; parity 1 none, 2 odd, 3 even, 4 mark, 5 space; stop size 1 one, 2 two.
std::vector<std::uint8_t> RateValue(std::uint32_t baud);
std::uint8_t ParityValue(Parity parity);
std::uint8_t StopValue(int stopBits);

// The four settings of a line format as commands, in the order rate, data size, parity, stop
// size.
std::vector<std::uint8_t> FormatCommands(const LineFormat& format);

// The longest subnegotiation kept: a COM-PORT answer is at most a code and 4 value bytes; a
// server's signature text (code 100) can be longer and is cut here, as nothing here reads it.
inline constexpr std::size_t kMaxSubnegotiation = 64;

// One telnet command out of the server's stream.
struct Command {
    enum class Kind {
        Negotiation,     // WILL, WONT, DO or DONT an option
        Subnegotiation,  // SB <option> <payload> SE
        Other,           // a two-byte command (NOP, AYT, ...): nothing for a line to do
    };
    Kind kind = Kind::Other;
    std::uint8_t verb = 0;  // the command byte after IAC (kWill, kSb, ...)
    std::uint8_t option = 0;
    std::vector<std::uint8_t> payload;  // Subnegotiation: without the option byte, IAC undoubled
    bool cut = false;  // Subnegotiation: longer than kMaxSubnegotiation, payload cut there
    bool operator==(const Command&) const = default;
};

// Takes the server's bytes as they come, in any pieces, and splits them into line data and
// commands. The state carries over between calls, so a command split across two reads is whole.
class Receiver {
  public:
    // Appends the line data in `bytes` to `data` and every finished command to `commands`.
    void Feed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>* data,
              std::vector<Command>* commands);
    // Whether the stream stands inside a command (a read ending here left it unfinished).
    bool InsideCommand() const { return m_state != State::Data; }

  private:
    enum class State {
        Data,      // line data
        Iac,       // after IAC
        Option,    // after IAC WILL/WONT/DO/DONT: the option byte
        SbOption,  // after IAC SB: the option byte
        SbData,    // inside a subnegotiation
        SbIac,     // after IAC inside a subnegotiation: IAC (a data 0xFF) or SE
    };
    void TakeSub(std::uint8_t byte);

    State m_state = State::Data;
    Command m_command;
};

// A server's answer to one of the client's COM-PORT commands.
struct ComPortAnswer {
    Code code = Code::SetBaudrate;  // the client's code answered
    std::uint32_t value = 0;        // the rate, or the one value byte
};

// The answer carried by `command`; nullopt when it is no COM-PORT answer this client asked
// about (a notification, a signature, another option) or when its value has the wrong length
// (`why` then says so; it stays empty for a command that is simply not an answer).
std::optional<ComPortAnswer> ParseAnswer(const Command& command, std::string* why);

// "9600 baud", "8 data bits", "even parity", "1 stop bit": a setting's value in words, for a
// refusal.
std::string DescribeValue(Code code, std::uint32_t value);

}  // namespace t6420::ports::rfc2217
