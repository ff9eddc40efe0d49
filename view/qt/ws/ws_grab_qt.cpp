// Pictures of windows and of the desktop, for to image! of a face. A
// window's picture is what it shows now, drawn by Qt for the picture (its
// paint runs, children and all), so a hidden or offscreen window has one
// too. Pictures are in logical pixels.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <cstring>

#include "view/qt/ws/ws_qt.h"

namespace kiv::qt {
namespace {

// The image as a picture of width x height (scaled when the device's pixels
// differ from the logical ones); nothing for an empty one.
std::optional<kws::Image> picture_of(QImage image, int width, int height) {
  if (image.isNull() || width < 1 || height < 1) return std::nullopt;
  if (image.width() != width || image.height() != height)
    image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  image = image.convertToFormat(QImage::Format_ARGB32);
  if (image.isNull()) return std::nullopt;
  kws::Image out;
  out.width = static_cast<uint32_t>(width);
  out.height = static_cast<uint32_t>(height);
  out.pixels.resize(size_t{out.width} * out.height);
  for (uint32_t y = 0; y < out.height; ++y)
    std::memcpy(out.pixels.data() + size_t{y} * out.width, image.constScanLine(static_cast<int>(y)), size_t{out.width} * 4);
  return out;
}

// Grabs running now: a paint that asks for a picture of its own window
// (an actor of it calling to image!) gets none, instead of painting again
// without end.
int g_grabbing = 0;

}  // namespace

std::optional<kws::Image> QtWindowSystem::grab(kws::Id id) {
  Slot* s = find(id);
  if (!s || !s->widget || g_grabbing > 0) return std::nullopt;
  // A window under a menu bar: its client area.
  QWidget* w = container(*s);
  QSize size = w->size();
  if (size.width() < 1 || size.height() < 1) return std::nullopt;
  // No call scope: the window's own paint is what the picture shows.
  ++g_grabbing;
  QPixmap pixmap = w->grab();
  --g_grabbing;
  return picture_of(pixmap.toImage(), size.width(), size.height());
}

std::optional<kws::Image> QtWindowSystem::grab_screen(kws::Rect area) {
  if (area.width < 1 || area.height < 1) return std::nullopt;
  QPoint at(area.x, area.y);
  QScreen* screen = QGuiApplication::screenAt(at);
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  QRect geometry = screen->geometry();
  QPixmap shot = screen->grabWindow(0, area.x - geometry.x(), area.y - geometry.y(), area.width, area.height);
  if (shot.isNull()) return std::nullopt;
  // What lies past the screen's edge is black.
  QImage image(area.width, area.height, QImage::Format_ARGB32);
  image.fill(Qt::black);
  {
    QPainter painter(&image);
    qreal ratio = shot.devicePixelRatio() > 0 ? shot.devicePixelRatio() : 1.0;
    painter.drawPixmap(QRectF(0, 0, shot.width() / ratio, shot.height() / ratio), shot, QRectF(shot.rect()));
  }
  return picture_of(image, area.width, area.height);
}

}  // namespace kiv::qt
