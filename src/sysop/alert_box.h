// A framed message centred in the current text window of the local screen.
#pragma once
#include <string_view>

void ShowAlertBox(std::string_view msg);
