// The fake's paints on a recording canvas (see fake.h). Apart from fake.cpp,
// which sees the window system's own declarations.
#include <functional>
#include <string>
#include <vector>

#include "view/fake/canvas_recording.h"

namespace kiv::kws {

void record_paint(std::vector<std::string>* display_list, const std::function<void(Canvas&)>& body) {
  RecordingCanvas canvas;
  body(canvas);
  display_list->insert(display_list->end(), canvas.display_list().begin(), canvas.display_list().end());
}

}  // namespace kiv::kws
