// The console window's native half (console/gui_front.cpp).
#pragma once

namespace kiv::console {

// Whether kiv shows the console window: DISPLAY or WAYLAND_DISPLAY names a
// display, or QT_QPA_PLATFORM names the platform to use.
bool display_reachable();

}  // namespace kiv::console
