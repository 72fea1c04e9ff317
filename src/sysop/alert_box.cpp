#include "sysop/alert_box.h"

#include <string>

#include "platform/terminal/screen.h"
#include "util/strings.h"

// Centred in the current text window; the box stays until later output covers it.
void ShowAlertBox(std::string_view msg) {
  msg = msg.substr(0, kMaxString);
  plat::TextAttr = 4;  // red on black
  plat::TextWindow w = plat::CurrentWindow();
  int length = static_cast<int>(msg.size());
  // Window-relative positions from the window's size; GotoXY takes them as bytes.
  int x = (w.right - w.left) / 2 - length / 2;
  int y = (w.bottom - w.top) / 2;
  auto at = [](int col, int row) { plat::GotoXY(static_cast<uint8_t>(col), static_cast<uint8_t>(row)); };
  std::string bar(msg.size(), '\xC4');
  at(x, y - 1);
  plat::WriteText("\xDA" + bar + "\xBF");
  at(x, y + 1);
  plat::WriteText("\xC0" + bar + "\xD9");
  at(x, y);
  plat::WriteText("\xB3" + std::string(msg) + "\xB3");
  plat::TextColor(12);  // light red, background kept
  at(x + 1, y);
  plat::WriteText(msg);
  size_t blank = msg.find(' ');
  int p = blank == std::string_view::npos ? 0 : static_cast<int>(blank) + 1;
  at(x + 1 + p, y);
}
