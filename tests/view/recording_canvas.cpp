// The recording canvas for the view tables' window system: a paint of the
// fake draws on a RecordingCanvas whose lines join the window's display
// list. Kept apart from fake_driver.cpp, which sees the window system's
// own declarations.
#include <functional>
#include <string>
#include <vector>

#include "view/backend/kws/canvas_recording.h"

void record_paint(std::vector<std::string>* display_list, const std::function<void(kiv::kws::Canvas&)>& body) {
  kiv::kws::RecordingCanvas canvas;
  body(canvas);
  display_list->insert(display_list->end(), canvas.display_list().begin(), canvas.display_list().end());
}
