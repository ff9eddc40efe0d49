// The clipboard over Qt (clipboard_qt.cpp), for a program that links Qt:
//   clipboard::install(clipboard::qt_backend(start_application));
// No Qt type crosses this header.
#pragma once

#include "runtime/host/clipboard.h"

namespace kiv::clipboard {

// The back-end over QClipboard. start_application makes Qt's application
// object when the clipboard is first used before one exists (kiv passes the
// window system's maker, which picks the platform first); the clipboard
// cannot be read or written while none exists.
const Backend* qt_backend(void (*start_application)());

}  // namespace kiv::clipboard
