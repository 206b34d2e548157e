#pragma once
// The rate the client set on the pseudo-terminal, as the simulator's line feels it. A
// pseudo-terminal carries bytes at any rate; a real UART set to the wrong rate sees only
// framing errors. The runner reads the client's rate through the master side (whose termios
// are the slave side's) and garbles both directions when it is not the instrument's.

#include <cstdint>
#include <span>

namespace t6420::sim {

// A UART still samples every bit of an 11-bit character correctly when the two rates are this
// close (in percent); further apart the stop bit lands in the wrong place.
inline constexpr int kRateTolerancePercent = 3;

// The speed the client set on the slave side; 0 when it set none (or it cannot be read).
int ClientRate(int masterFd);
// Marks the slave side as "no rate set", before the first client. False when the port refuses.
bool ClearClientRate(int masterFd);

// True when a client at `clientRate` and the instrument at `lineRate` understand each other. A
// client that set no rate (a raw test peer) is taken to be at the line's rate.
bool RatesAgree(int clientRate, int lineRate);

// What a receiver at the wrong rate makes of the characters: framing errors, which a UART
// reports as NUL bytes. NUL starts no frame on any of the three buses.
void Garble(std::span<std::uint8_t> bytes);

}  // namespace t6420::sim
