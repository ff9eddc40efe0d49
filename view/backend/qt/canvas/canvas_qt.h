// The Qt side of the drawing canvas, for the Qt back-end's own files: the
// QPainter canvas over an image's pixels or any paint device, and the Qt
// forms of the plain font and paragraph descriptions.
#pragma once

#include <QFont>
#include <QPaintDevice>
#include <QPointF>

#include <memory>

#include "view/backend/kws/canvas.h"

class QPainter;

namespace kiv::qt {

// A QFont of the description: the family, the size in logical pixels (at
// 96 DPI, so 12 points are 16 pixels), weight, slant, underline, strike-out
// and anti-aliasing.
QFont to_qfont(const kws::FontSpec& font);

// The alignment flags of a paragraph (Qt::TextWordWrap included when it
// wraps).
int to_qt_alignment(const kws::ParaSpec& para);

// Paints a text box of the window system with its box's top left at the
// point, text without a colour of its own in the painter's pen; false for
// a box it does not know. The window system installs it when it makes its
// first text box (a canvas used without the window system draws boxes from
// their metrics).
using TextBoxPainter = bool (*)(QPainter& painter, QPointF at, const kws::TextBox& box);
void set_text_box_painter(TextBoxPainter painter);

// A canvas painting on the device (a widget during its paint event, an
// image ...) until it is destroyed.
std::unique_ptr<kws::Canvas> make_device_canvas(QPaintDevice* device, const kws::FontSpec& system_font);

// A canvas on an image's pixels (the layout of kws::ImageView), painted in
// place: the factory for open_image_canvas, which a program installs with
// install_image_canvas (image_canvas_qt.h).
std::unique_ptr<kws::Canvas> make_image_canvas(uint32_t* pixels, uint32_t width, uint32_t height,
                                               const kws::FontSpec& system_font);

}  // namespace kiv::qt
