// The view layer's native half, platform-neutral: the system/view/platform
// routines over the window system seam (view/kws/kws.h), the
// bridge that turns the window system's events into event! values for
// system/view/awake, the send-event and wait hooks. It reads cells and
// calls the interpreter; it never sees Qt.
//
// Faces and windows: a face's window is the handle! (kind "window", value
// the kws id) in the first cell of its state block; the window refers back
// to its face through kws user data, the index of a cell slot that keeps
// the face (runtime/handles.h slot_table), released when the window goes.
#pragma once

#include <cstdint>

#include "runtime/cell.h"

namespace kiv::kws {
class Canvas;
class WindowSystem;
}  // namespace kiv::kws

namespace kiv::gui {

// Makes the window system the one the view layer uses and installs the
// hooks that reach it from below: the event sink, event!'s sender and
// wait's event loop.
void start(kws::WindowSystem* system);

// The window system of a program: the program's main names its maker
// (set_window_system), and the view layer starts with what it makes when
// the platform first starts up. A program without one has no windows: the
// platform's start-up leaves the screens empty.
using WindowSystemMaker = kws::WindowSystem* (*)();
void set_window_system(WindowSystemMaker maker);
// Starts the registered window system unless one runs; answers whether one
// runs.
bool ensure_started();

// The terminal console's Ctrl-C: from now on a blocking event loop ends
// once an interrupt is pending (interpreter::request_interrupt), and
// window_shown (may be null) is called after each window is shown.
void watch_interrupts(void (*window_shown)());
// An event handler runs (inside guarded): a departure raised there would
// end only the handler.
bool in_event_handler();

// to image! of a face (view/gui/face_image.cpp): a program with the view
// layer installs it with image! (image::set_face_renderer) before start-up.
bool render_face(const Cell* face, Cell* out);

// The view layer's routine entries (gui-*, view/gui/platform.cpp),
// registered with the routine table by each program that links the view
// layer, from its main before start-up, so that the platform object's
// routines bind them.
void install_routines();

}  // namespace kiv::gui
