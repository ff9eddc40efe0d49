// The Qt side of the drawing canvas, for the Qt back-end's own files: the
// QPainter canvas over an image's pixels or any paint device, and the Qt
// forms of the plain font and paragraph descriptions.
#pragma once

#include <QFont>
#include <QPaintDevice>

#include <memory>

#include "view/backend/kws/canvas.h"

namespace kiv::qt {

// A QFont of the description: the family, the size in logical pixels (at
// 96 DPI, so 12 points are 16 pixels), weight, slant, underline, strike-out
// and anti-aliasing.
QFont to_qfont(const kws::FontSpec& font);

// The alignment flags of a paragraph (Qt::TextWordWrap included when it
// wraps).
int to_qt_alignment(const kws::ParaSpec& para);

// A canvas painting on the device (a widget during its paint event, an
// image ...) until it is destroyed.
std::unique_ptr<kws::Canvas> make_device_canvas(QPaintDevice* device, const kws::FontSpec& system_font);

// A canvas on an image's pixels (the layout of kws::ImageView), painted in
// place: the factory the Qt canvas installs for open_image_canvas.
std::unique_ptr<kws::Canvas> make_image_canvas(uint32_t* pixels, uint32_t width, uint32_t height,
                                               const kws::FontSpec& system_font);

}  // namespace kiv::qt
