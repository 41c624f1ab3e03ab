// The shared serial settings as the main window seeds them at start-up.
#pragma once

#include "platform/win32_api.h"

void SetStartupSettings();
bool SameDcb(const DCB& a, const DCB& b);
