// The local ANSI interpreter: the door's own small subset of ANSI, acting on the local
// screen. All positions here are window-relative (1-based), as GotoXY takes them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

// The cursor position stored by ESC[s; both start at 1.
extern uint8_t AnsiSavedX;
extern uint8_t AnsiSavedY;

// Starts a sequence whose ESC has just been read and feeds it buf[0..len). Returns how many
// bytes it took: up to and including the final letter, when the sequence ends there, or
// all of them, when it does not; the unfinished sequence is then kept for
// ContinueEscape. Never reads past len.
size_t ParseEscape(const uint8_t* buf, size_t len);
// Feeds more bytes to a kept, unfinished sequence; same result as ParseEscape.
size_t ContinueEscape(const uint8_t* buf, size_t len);
// True while a sequence is started and its final letter has not arrived yet.
bool EscapePending();

// Applies the parameters of an "m" sequence to the current attribute.
void ApplySgr(std::string_view params);

// Drops a kept sequence and puts the saved position back to 1, 1.
void ResetAnsiInterpreter();
