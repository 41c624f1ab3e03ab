// What the serial routines do differently per platform, kept out of the public header.
#pragma once

#include "platform/win32_api.h"

// The attributes the port is opened with.
extern const DWORD ComOpenAttributes;

// Ends whatever input or output is still under way on the port before its handle closes,
// so that no buffer of the module is in use once the handle is gone.
void ComEndIo(HANDLE port);
