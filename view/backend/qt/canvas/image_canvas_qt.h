// The QPainter canvas as the one that draws on images
// (kws::open_image_canvas): a program that links it calls this in its main,
// before start-up. Neither a kws type nor a Qt type crosses this header, so
// a file that speaks to the window system (kws.h) can include it.
#pragma once

namespace kiv::qt {

// kws::set_image_canvas_factory(make_image_canvas) (canvas_qt.h).
void install_image_canvas();

}  // namespace kiv::qt
