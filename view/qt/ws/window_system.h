// The window system over Qt Widgets, as the programs see it: no Qt type
// crosses this header (the implementation is view/qt/ws/ws_*_qt.cpp).
//
// The application object is made by the first make_window_system call, on
// the calling thread, which becomes Qt's GUI thread: the interpreter's
// thread, since event loops nest inside evaluation.
#pragma once

#include <string>

namespace kiv::kws {
class WindowSystem;
}  // namespace kiv::kws

namespace kiv::qt {

// Chooses Qt's platform before the application object exists. With
// QT_QPA_PLATFORM unset: no display (DISPLAY and WAYLAND_DISPLAY unset)
// gives the offscreen platform; with a display the system's platform is
// tried first and offscreen after it, so a display that cannot be reached
// leaves the program running without windows instead of aborting. A
// QT_QPA_PLATFORM the user set is kept. Answers the platform list chosen
// (empty when the user's is kept).
std::string pick_platform();
// Whether a compositor runs (top-level windows can be see-through).
bool compositing();

// The window system, made once (the platform picked, the application
// object made); later calls answer the same one.
kws::WindowSystem* make_window_system();

// Calls ready on the GUI thread, from whichever Qt loop runs there (a
// dialog's own included), each time the descriptor has bytes to read;
// ready reads them. Makes the window system first when there is none.
void watch_descriptor(int fd, void (*ready)());

// True when the running application has no display (the offscreen
// platform, or a platform with no screen).
bool offscreen();

}  // namespace kiv::qt
