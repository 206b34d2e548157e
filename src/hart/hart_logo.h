#pragma once
// The HART side of "Open COM", "Close COM", the download and the display switch. Every
// operation runs on the one HART master, g_hartCore; the three transfer operations go through
// HartCommand, so a failure has already shown its HART message when they return 0.

#include <cstdint>
#include <string>

#include "core/messages.h"

// Where HART messages go (the main window). Without a sink they are not shown.
void HartSetMessageSink(t6420::IMessageSink* sink);

int HartOpenPort(std::string portName);  // 1 opened, 0 failed
void HartClosePort();
int HartReadIdentity();  // command 0; 1 success
// Command 199 with 04 17, the offset (high byte first) and the 64 image bytes from it.
int HartWriteLogoBlock(std::uint16_t offset, const std::uint8_t* bytes);
// Command 199 with 01 44 00 and the enable byte (0 off, 1 on).
int HartWriteDisplay(std::uint8_t enable);
