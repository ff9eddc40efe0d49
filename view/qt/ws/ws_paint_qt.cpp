/*
 * Turns a font name and point size into the starting font of a canvas that lives only for this
 * call.
 */
#include "view/qt/ws/ws_paint_qt.h"

#include <QString>

#include "view/kws/canvas.h"
#include "view/qt/canvas/canvas_qt.h"

namespace kiv::qt {

void paint_on_device(QPaintDevice* device, const std::u16string& font_name, double font_points,
                     const std::function<void(kws::Canvas&)>& body) {
  kws::FontSpec font;
  font.name = QString::fromStdU16String(font_name).left(static_cast<qsizetype>(kws::kMaxFontName)).toStdString();
  font.points = static_cast<int>(font_points + 0.5);
  // Taken from the unrounded size: 10.5 points gives points 11 but pixels 14.
  font.pixels = static_cast<float>(font_points * 96.0 / 72.0);
  std::unique_ptr<kws::Canvas> canvas = make_device_canvas(device, font);
  // With no canvas, body is skipped silently.
  if (canvas) body(*canvas);
}

}  // namespace kiv::qt
