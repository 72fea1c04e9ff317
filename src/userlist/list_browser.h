// The user list: fifteen users to a page with a cursor mark, paging, a jump to a record
// number, a search by alias and the detail page of the user under the cursor.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// One drawn row of the page.
struct ListRow {
  std::string Handle;    // the first 25 characters of the alias, as shown
  std::string Location;  // the first 25 characters of the city, as shown
  uint16_t SecurityLevel = 0;
};

inline constexpr int kPageRows = 15;

// The list's state: the last record number (16-bit: a base of more than 65535 records is
// listed up to its 65535th), the first record of the page (a multiple of 15) and the
// cursor's row on it. PageTop + CursorRow <= LastIndex always holds while the list runs.
extern uint16_t LastIndex;
extern uint16_t PageTop;
extern uint8_t CursorRow;
extern std::array<ListRow, kPageRows> ListRows;

// The bar at row 1; 79 visible columns.
extern const std::string HeaderBar;

// The browser; returns when the caller leaves with Escape, or at once when the user base
// is missing or holds no whole record.
void ListUsers();
void DrawListPage();
void SearchUser();
// Sends Text in the door's highlight pattern. Mode 0 colours each word from its first
// letter (upper case unless Colour has 128 added); mode 1 colours the field from its first
// non-blank (Colour with 128 added forces upper case).
void PaintField(std::string_view text, uint8_t mode, uint8_t colour);
// A notice at the cursor that fades in and out over eleven steps of delayMs each.
void FlashNotice(std::string_view text, uint8_t delayMs);

// A text from the user base as it may be shown: every control byte (0..31) becomes a blank,
// so an alias cannot move the caller's cursor or start an escape sequence.
std::string ShownText(std::string_view text);
