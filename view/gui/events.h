// The window system's side of the bridge (view/gui/events.cpp), for the
// routines of view/gui/.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "view/backend/kws/kws.h"
#include "view/gui/gui.h"

namespace kiv::gui {

class Bridge : public kws::Sink {
 public:
  bool event(const kws::Event& e) override;
  void paint(kws::Id window, kws::Canvas& canvas) override;
  void screens_changed() override;
  bool context_menu(kws::Id window, kws::Menu* menu) override;
  void camera_first_frame(kws::Id camera, const kws::Image& frame) override;

 private:
  bool handle(const kws::Event& e);
  bool select_entry(Cell* face, const kws::Event& e);
  bool tab_changed(Cell* face, const kws::Event& e);
};

// Runs body(context) inside a try/all frame with tracing off: an error is
// printed, a departure dropped; the stacks are as before afterwards.
void guarded(void (*body)(void*), void* context);

// Tells whoever watches interrupts (watch_interrupts) that a window was
// shown.
void note_window_shown();

// Dispatches an event of the type for the face (rooted) through
// system/view/awake; answers whether the handlers answered stop.
bool dispatch(Cell* face, uint32_t type, const kws::Event& e);

// Interns the words the view layer compares against and registers its
// handle kinds (once).
void prepare();

// The canvas of the paint running now, null outside a paint.
kws::Canvas* current_canvas();

}  // namespace kiv::gui
