// The console window's native half (console/gui_front.cpp).
#pragma once

namespace kiv::console {

// Whether kiv shows the console window: QT_QPA_PLATFORM names the platform
// to use, or DISPLAY or WAYLAND_DISPLAY names a display that the window
// system reaches.
bool display_reachable();

}  // namespace kiv::console
