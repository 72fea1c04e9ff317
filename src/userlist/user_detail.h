// The detail page of one user: TKULV.ANS with the user's values painted into it.
#pragma once
#include <cstdint>

// Shows the page of user n (0-based record number) and returns after the caller's Enter.
void ShowUserDetail(uint16_t n);
