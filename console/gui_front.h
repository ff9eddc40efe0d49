// The console window's native half (console/gui_front.cpp).
#pragma once

namespace kiv::console {

// Whether kiv shows the console window: QT_QPA_PLATFORM names the platform
// to use, or DISPLAY or WAYLAND_DISPLAY names a display that the window
// system reaches.
bool display_reachable();

// Ends kiv on SIGINT, SIGTERM and SIGHUP as the console's Quit does (the
// configuration and history saved) with 128 + the signal as its status,
// after what was printed is written out; a second one while that runs ends
// it at once. watch(fd, ready) must have ready called on this thread, from
// whatever event loop runs there, once fd can be read. Call on the
// interpreter's thread.
void end_on_signals(void (*watch)(int fd, void (*ready)()));

}  // namespace kiv::console
