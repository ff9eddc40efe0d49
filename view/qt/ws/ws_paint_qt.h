// The window system's painting on the drawing canvas: kept apart from the
// window system's own files, since the canvas describes fonts in its own
// terms (view/kws/canvas.h).
#pragma once

#include <functional>
#include <string>

class QPaintDevice;

namespace kiv::kws {
class Canvas;
}

namespace kiv::qt {

// Runs body with a canvas painting on the device (a widget in its paint
// event); the system font is the canvas's font until a draw block sets one.
void paint_on_device(QPaintDevice* device, const std::u16string& font_name, double font_points,
                     const std::function<void(kws::Canvas&)>& body);

}  // namespace kiv::qt
