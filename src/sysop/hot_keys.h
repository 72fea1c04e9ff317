// The sysop's hot keys: every local extended key is offered here.
#pragma once
#include <cstdint>

bool HandleSysopKey(uint8_t scan);
