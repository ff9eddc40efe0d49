// The drawing tests' program: an offscreen Qt application (text needs its
// font database), the runtime booted once, then the tests. See
// draw_support.h.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>

#include "boot/startup.h"
#include "console/routines.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/string.h"
#include "runtime/eval/interpreter.h"
#include "runtime/language_error.h"
#include "runtime/print_hooks.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"
#include "tests/draw/draw_support.h"
#include "tests/unit/evaluate_support.h"
#include "view/fake/canvas_recording.h"
#include "view/qt/canvas/image_canvas_qt.h"
#include "view/gui/gui.h"

namespace kiv::drawtest {

namespace {

// Text printed since the last take_printed, which empties it; capture_text only ever appends.
std::string g_printed;

void capture_text(const char* text, size_t length, int) { g_printed.append(text, length); }

}  // namespace

RootedCell evaluate(const std::string& source) { return test_support::evaluate_source(source); }

std::string mold(const Cell& value) {
  stack::FrameGuard guard;
  stack::open_call_frame(nullptr);
  Cell* v = stack::push_copy(&value);
  // Clears the flag on the pushed copy, so the caller's cell keeps its own.
  v->header &= ~kFlagNewLine;
  Cell* out = stack::push_new_cell();
  string::init_cell(out, 16);
  dispatch_mold(v, out, {}, nullptr, kNoPartLimit, 0);
  int32_t length = -1;
  const char* text = to_utf8_cstring(out, &length);
  // Copies the text out while its string cell is still on the stack, before the frame is dropped.
  std::string s(text, static_cast<size_t>(length));
  stack::pop_frame_drop();
  return s;
}

// Joins with "; " the canvas calls, then any error, then any printed text. An error draw-invalid
// whose first argument is a value with data1 of 4, molding as blue, adds "!draw-invalid @4 blue".
std::string record(const std::string& source, draw::OnError on_error) {
  RootedCell block = evaluate(source);
  kws::RecordingCanvas canvas;
  std::string error;
  // Discards output from evaluating the source or from earlier tests, so only what the draw block
  // prints is reported.
  take_printed();
  try {
    // If parse_draw throws, the pop below is skipped and the guard leaves scope before the handler
    // calls mold.
    stack::FrameGuard guard;
    stack::open_call_frame(nullptr);
    draw::parse_draw(canvas, block.get(), on_error);
    stack::pop_frame_drop();
  } catch (const LanguageError& e) {
    error = "!" + e.id;
    if (e.args[0].kind == ErrorArgument::Kind::kValue) {
      const Cell* where = e.args[0].value.get();
      error += " @" + std::to_string(where->data1) + " " + mold(*where);
    }
  }
  std::string out;
  // Calls recorded before an error are still listed, so a test can see how far the block got.
  for (const std::string& line : canvas.display_list()) out += (out.empty() ? "" : "; ") + line;
  if (!error.empty()) out += (out.empty() ? "" : "; ") + error;
  std::string printed = take_printed();
  if (!printed.empty()) out += (out.empty() ? "" : "; ") + std::string("printed ") + printed;
  return out;
}

// Strips newlines from the end only; those between printed lines stay.
std::string take_printed() {
  std::string s;
  s.swap(g_printed);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace kiv::drawtest

int main(int argc, char** argv) {
  // Must precede the QGuiApplication, which picks its platform plugin when constructed; a platform
  // already set in the environment wins.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // What this program holds: the QPainter canvas for images, and pictures
  // of faces as every program with the view layer has them.
  kiv::qt::install_image_canvas();
  kiv::image::set_face_renderer(kiv::gui::render_face);
  // The routine entries of the view layer and the console.
  kiv::gui::install_routines();
  kiv::console::install_front_routines();
  kiv::console::install_stdin_routines();
  kiv::console::install_cfg_routines();
  kiv::stack::set_uncaught_error_handler(nullptr);
  kiv::boot::start();
  // Hooked up after the boot, so nothing printed during startup reaches g_printed.
  kiv::dyn_print::add(nullptr, kiv::drawtest::capture_text);
  return RUN_ALL_TESTS();
}
