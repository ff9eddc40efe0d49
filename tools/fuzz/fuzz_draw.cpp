// Arbitrary text as a draw block, walked by the draw dialect onto a small
// image with the QPainter canvas (Qt's offscreen platform): the geometry a
// script can give (infinities, NaNs, huge radii, blurs and clips) must
// never crash the process. Errors of the dialect are expected and dropped.
#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "boot/startup.h"
#include "runtime/collector.h"
#include "runtime/language_error.h"
#include "runtime/stack.h"
#include "view/kws/canvas.h"
#include "view/qt/canvas/canvas_qt.h"
#include "view/gui/draw.h"

using namespace kiv;

namespace {

constexpr uint32_t kSide = 48;

void exercise(const std::string& text) {
  uint32_t frames = stack::frame_count();
  try {
    stack::FrameGuard guard;
    stack::open_call_frame(nullptr);
    Cell* code = stack::push_new_cell();
    boot::load_text(text, code);
    std::vector<uint32_t> pixels(size_t{kSide} * kSide, 0xFFFFFFFFu);
    kws::FontSpec font;
    font.name = "DejaVu Sans";
    font.points = 9;
    font.pixels = 12;
    std::unique_ptr<kws::Canvas> canvas = qt::make_image_canvas(pixels.data(), kSide, kSide, font);
    draw::parse_draw(*canvas, code, draw::OnError::kRaise);
    stack::pop_frame_drop();
  } catch (const LanguageError&) {
    stack::unwind_to(frames);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QGuiApplication app(*argc, *argv);
  stack::set_uncaught_error_handler(nullptr);
  boot::start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  exercise(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
