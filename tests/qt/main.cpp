// The Qt window system's tests. The application object is made by the
// window system itself on first use, under the offscreen platform unless
// the environment asks for another.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/host/clipboard.h"
#include "runtime/host/qt/clipboard_qt.h"
#include "view/backend/qt/canvas/image_canvas_qt.h"
#include "view/backend/qt/ws/window_system.h"

namespace {
void start_qt_application() { kiv::qt::make_window_system(); }
}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // What this program holds beside the window system: the QPainter canvas
  // for images and the clipboard over Qt.
  kiv::qt::install_image_canvas();
  kiv::clipboard::install(kiv::clipboard::qt_backend(start_qt_application));
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return RUN_ALL_TESTS();
}
