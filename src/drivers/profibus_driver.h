#pragma once
// The PROFIBUS PA driver library's four operations: a DP-V1 class-2 master on the open COM
// port. Results: open nonzero = open; read/write 0 = success, else a nonzero code.

#include <cstdint>

int PB_OpenComPort(int port, int baud, int parity, int dataBits, int stopBits, int reserved,
                   int timeoutMs);
int PB_CloseComPort();

std::uint8_t PB_C3Read(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                       std::uint16_t length, std::uint8_t* reply, std::uint8_t* status);
std::uint8_t PB_C3Write(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                        const std::uint8_t* data, std::uint16_t length, std::uint8_t* reply,
                        std::uint8_t* status);
