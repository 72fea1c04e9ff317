// The one output path: every byte for the caller goes to the port (unless the session is
// local) and through the local ANSI interpreter onto the local screen.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

void SendText(std::string_view s);
void SendTextDrained(std::string_view s);
bool SendFile(const std::string& name);
void SendBlock(const uint8_t* buf, uint16_t len);
void SendRaw(std::string_view s);
void LocalWrite(const uint8_t* buf, uint16_t len);
void StripCtrlA(std::string& s);
