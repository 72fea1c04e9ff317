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

// While a gather lives, SendText and CursorTo collect their bytes, and the outermost gather
// sends them as one block to the port and one pass through the local interpreter: a screen
// of many small pieces costs the line and the local screen one write each. The bytes and
// their order stay the same. Inside a gather nothing may read the local cursor or colour
// (they move when the gather ends), and the texts are whole sequences, as the cursor
// placements are then made by the interpreter. Other output ends the gathering first.
class OutputGather {
 public:
  OutputGather();
  ~OutputGather() noexcept(false);
  OutputGather(const OutputGather&) = delete;
  OutputGather& operator=(const OutputGather&) = delete;

 private:
  int unwinding_;
};
bool Gathering();
// Sends what the live gathers hold so far; they go on gathering.
void FlushGathered();
