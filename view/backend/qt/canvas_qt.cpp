// The QPainter canvas: PaintCanvas's primitives painted with QPainter on an
// image's pixels (no copy: the image back-end's pixel words are Qt's ARGB32
// layout) or on any paint device. Linking this file installs it as the
// image canvas factory.
#include "view/backend/qt/canvas_qt.h"

#include <QBrush>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRadialGradient>
#include <QString>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <vector>

#include "view/backend/kws/canvas_paint.h"

namespace kiv::qt {

namespace {

using kws::Brush;
using kws::BrushKind;
using kws::Path;
using kws::PointF;

// Qt measures the miter limit in line widths, the drawing in half widths.
constexpr qreal kMiterLimit = 10.0 / 2;
// Text layouts and fonts are in logical pixels at this resolution.
constexpr int kDotsPerMeter96 = 3780;

QPointF qp(PointF p) { return QPointF(p.x, p.y); }
QColor qc(kws::Rgba c) { return QColor(c.r, c.g, c.b, c.a); }
QTransform qt_matrix(const kws::Matrix& m) { return QTransform(m.m11, m.m12, m.m21, m.m22, m.dx, m.dy); }

QPainterPath to_qpath(const Path& path, Qt::FillRule rule) {
  QPainterPath q;
  q.setFillRule(rule);
  size_t k = 0;
  for (Path::Op op : path.ops) {
    switch (op) {
      case Path::Op::kMove:
        q.moveTo(qp(path.points[k++]));
        break;
      case Path::Op::kLine:
        q.lineTo(qp(path.points[k++]));
        break;
      case Path::Op::kQuad:
        q.quadTo(qp(path.points[k]), qp(path.points[k + 1]));
        k += 2;
        break;
      case Path::Op::kCubic:
        q.cubicTo(qp(path.points[k]), qp(path.points[k + 1]), qp(path.points[k + 2]));
        k += 3;
        break;
      case Path::Op::kClose:
        q.closeSubpath();
        break;
    }
  }
  return q;
}

// The stops' positions: a stop without an offset of its own takes the
// running position, which then grows by 1 / (n - 1); an offset replaces the
// running position and does not advance it.
QGradientStops gradient_stops(const kws::Gradient& g) {
  QGradientStops stops;
  size_t n = g.stops.size();
  double step = n > 1 ? 1.0 / static_cast<double>(n - 1) : 0;
  double running = 0;
  for (const kws::GradientStop& s : g.stops) {
    if (s.has_offset) running = s.offset;
    stops.append(QGradientStop(std::clamp(running, 0.0, 1.0), qc(s.color)));
    if (!s.has_offset) running += step;
  }
  return stops;
}

QGradient::Spread qt_spread(kws::Spread s) {
  switch (s) {
    case kws::Spread::kRepeat:
      return QGradient::RepeatSpread;
    case kws::Spread::kReflect:
      return QGradient::ReflectSpread;
    case kws::Spread::kPad:
      break;
  }
  return QGradient::PadSpread;
}

// The Qt brush of a brush state, fitted to the shape's bounds (tl, br) when
// its kind asks for it.
QBrush qt_brush(const Brush& b, QPointF tl, QPointF br) {
  if (b.kind == BrushKind::kSolid) return QBrush(qc(b.color));
  QTransform own = qt_matrix(b.transform);
  if ((b.kind == BrushKind::kGradient || b.kind == BrushKind::kFitted) && b.gradient) {
    const kws::Gradient& g = *b.gradient;
    QGradientStops stops = gradient_stops(g);
    if (g.legacy) {
      QTransform t;
      if (g.angle != 0) t = QTransform().rotate(g.angle) * t;
      if (g.scale_x != 1 || g.scale_y != 1) t = QTransform().scale(g.scale_x, g.scale_y) * t;
      QBrush brush;
      if (g.kind == kws::GradientKind::kLinear) {
        QLinearGradient lg(g.offset.x + g.ramp_start, g.offset.y, g.offset.x + g.ramp_stop, g.offset.y);
        lg.setStops(stops);
        lg.setSpread(qt_spread(g.spread));
        brush = QBrush(lg);
      } else {
        QRadialGradient rg(qp(g.offset), std::fabs(g.ramp_stop - g.ramp_start));
        rg.setStops(stops);
        rg.setSpread(qt_spread(g.spread));
        brush = QBrush(rg);
      }
      brush.setTransform(t * own);
      return brush;
    }
    QBrush brush;
    QTransform placed = own;
    if (b.kind == BrushKind::kFitted) {
      // Made at the origin for the shape's size, then moved onto the shape.
      qreal w = br.x() - tl.x(), h = br.y() - tl.y();
      if (g.kind == kws::GradientKind::kLinear) {
        QLinearGradient lg(0, 0, w, 0);
        lg.setStops(stops);
        lg.setSpread(qt_spread(g.spread));
        brush = QBrush(lg);
      } else {
        QRadialGradient rg(QPointF(w / 2, h / 2), std::min(w, h) / 2);
        rg.setStops(stops);
        rg.setSpread(qt_spread(g.spread));
        brush = QBrush(rg);
      }
      placed = own * QTransform::fromTranslate(tl.x(), tl.y());
    } else if (g.kind == kws::GradientKind::kLinear) {
      QLinearGradient lg(qp(g.p1), qp(g.p2));
      lg.setStops(stops);
      lg.setSpread(qt_spread(g.spread));
      brush = QBrush(lg);
    } else {
      QRadialGradient rg(qp(g.p1), g.kind == kws::GradientKind::kRadial ? g.radius
                                                                          : std::hypot(g.p2.x - g.p1.x, g.p2.y - g.p1.y),
                         g.has_focal ? qp(g.focal) : qp(g.p1));
      rg.setStops(stops);
      rg.setSpread(qt_spread(g.spread));
      brush = QBrush(rg);
    }
    brush.setTransform(placed);
    return brush;
  }
  if (b.kind == BrushKind::kImage && b.image) {
    const kws::ImageBrush& ib = b.placement;
    QImage whole(reinterpret_cast<const uchar*>(ib.image.pixels), static_cast<int>(ib.image.width),
                 static_cast<int>(ib.image.height), static_cast<qsizetype>(ib.image.width) * 4, QImage::Format_ARGB32);
    QPointF s = ib.has_start ? qp(ib.start) : QPointF(0, 0);
    QPointF e = ib.has_end ? qp(ib.end) : QPointF(ib.image.width, ib.image.height);
    e = QPointF(std::min<qreal>(e.x(), ib.image.width), std::min<qreal>(e.y(), ib.image.height));
    QRect part = QRectF(s, e).normalized().toRect().intersected(whole.rect());
    if (part.isEmpty()) return QBrush(Qt::NoBrush);
    QBrush brush(whole.copy(part));
    brush.setTransform(own * QTransform::fromTranslate(tl.x(), tl.y()));
    return brush;
  }
  return QBrush(Qt::NoBrush);
}

class QtCanvas : public kws::PaintCanvas {
 public:
  QtCanvas(QPaintDevice* device, const kws::FontSpec& system_font, std::unique_ptr<QImage> owned = nullptr)
      : PaintCanvas(system_font), image_(std::move(owned)) {
    painter_.begin(image_ ? image_.get() : device);
    painter_.setRenderHint(QPainter::Antialiasing, true);
    painter_.setRenderHint(QPainter::TextAntialiasing, true);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
  }
  ~QtCanvas() override { finish(); }

  // Ends the drawing: the clips, then the painter. Everything drawn is on
  // the device afterwards.
  void finish() {
    end_clips();
    if (painter_.isActive()) painter_.end();
  }

 protected:
  void paint_rect(PointF tl, PointF br, float radius, bool fill, bool stroke) override {
    if (!prepare(fill, stroke, qp(tl), qp(br))) return;
    QRectF r(qp(tl), qp(br));
    if (radius > 0) {
      painter_.drawRoundedRect(r, radius, radius);
    } else {
      painter_.drawRect(r);
    }
  }

  void paint_ellipse(PointF tl, PointF br, bool fill, bool stroke) override {
    if (!prepare(fill, stroke, qp(tl), qp(br))) return;
    painter_.drawEllipse(QRectF(qp(tl), qp(br)));
  }

  void paint_line(PointF a, PointF b) override {
    if (!prepare(false, true, QPointF(std::min(a.x, b.x), std::min(a.y, b.y)),
                 QPointF(std::max(a.x, b.x), std::max(a.y, b.y))))
      return;
    painter_.drawLine(qp(a), qp(b));
  }

  void paint_path(const Path& path, bool fill, bool stroke) override {
    PointF tl, br;
    if (!path.bounds(&tl, &br)) return;
    if (!prepare(fill, stroke, qp(tl), qp(br))) return;
    painter_.drawPath(to_qpath(path, Qt::OddEvenFill));
  }

  void paint_text(PointF at, std::u16string_view text, const kws::FontSpec& font, kws::Rgba color) override {
    // Fonts need the application object (the font database lives in it).
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    if (image_) {
      image_->setDotsPerMeterX(kDotsPerMeter96);
      image_->setDotsPerMeterY(kDotsPerMeter96);
    }
    painter_.setWorldTransform(qt_matrix(state().matrix));
    painter_.setFont(to_qfont(font));
    painter_.setPen(QPen(qc(color)));
    painter_.setBrush(Qt::NoBrush);
    QString s = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
    painter_.drawText(QRectF(qp(at), QSizeF(1e6, 1e6)), Qt::AlignLeft | Qt::AlignTop, s);
  }

  void paint_image(const kws::ImageDraw& d) override {
    QImage source(reinterpret_cast<const uchar*>(d.image.pixels), static_cast<int>(d.image.width),
                  static_cast<int>(d.image.height), static_cast<qsizetype>(d.image.width) * 4, QImage::Format_ARGB32);
    // The image drawn on is read as it was before this command.
    if (image_ && d.image.pixels == reinterpret_cast<const uint32_t*>(image_->constBits())) source = image_->copy();
    QPointF position = d.corners.empty() ? QPointF(0, 0) : qp(d.corners[0]);
    QRectF part(0, 0, d.image.width, d.image.height);
    if (d.has_crop) {
      QRectF crop = QRectF(qp(d.crop_offset), qp(d.crop_offset) + qp(d.crop_size)).normalized();
      if (crop.right() <= 0 || crop.bottom() <= 0) return;
      // A part starting left of or above the image moves the drawing by as
      // much as lies outside.
      if (crop.left() < 0) {
        position.rx() -= crop.left();
        crop.setLeft(0);
      }
      if (crop.top() < 0) {
        position.ry() -= crop.top();
        crop.setTop(0);
      }
      crop.setRight(std::min<qreal>(crop.right(), d.image.width));
      crop.setBottom(std::min<qreal>(crop.bottom(), d.image.height));
      if (crop.isEmpty()) return;
      part = crop;
    }
    QTransform world = qt_matrix(state().matrix);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (d.corners.size() >= 3) {
      // The image's rectangle mapped onto the quadrilateral.
      PointF p0 = d.corners[0], p1 = d.corners[1], p2 = d.corners[2];
      PointF p3 = d.corners.size() >= 4 ? d.corners[3] : PointF{p0.x, p2.y};
      QPolygonF quad({qp(p0), qp(p1), qp(p2), qp(p3)});
      QPolygonF rect(QRectF(0, 0, part.width(), part.height()));
      QTransform map;
      if (!QTransform::quadToQuad(rect, quad, map)) return;
      painter_.setWorldTransform(map * world);
      painter_.drawImage(QRectF(0, 0, part.width(), part.height()), source, part);
      return;
    }
    painter_.setWorldTransform(world);
    QRectF target(position, part.size());
    if (d.corners.size() == 2) target = QRectF(position, qp(d.corners[1]));
    painter_.drawImage(target, source, part);
  }

  void save_clip() override { painter_.save(); }
  void restore_clip() override { painter_.restore(); }

  void clip_to_rect(PointF tl, PointF br) override {
    painter_.setWorldTransform(qt_matrix(state().matrix));
    painter_.setClipRect(QRectF(qp(tl), qp(br)), Qt::IntersectClip);
  }

  void clip_to_path(const Path& path) override {
    painter_.setWorldTransform(qt_matrix(state().matrix));
    painter_.setClipPath(to_qpath(path, Qt::WindingFill), Qt::IntersectClip);
  }

 private:
  // Sets the painter's matrix, brush and pen for a shape with these bounds;
  // false when nothing would be painted.
  bool prepare(bool fill, bool stroke, QPointF tl, QPointF br) {
    const kws::PaintState& s = state();
    stroke = stroke && s.line_width > 0;
    if (!fill && !stroke) return false;
    painter_.setWorldTransform(qt_matrix(s.matrix));
    painter_.setRenderHint(QPainter::Antialiasing, s.anti_alias);
    painter_.setBrush(fill ? qt_brush(s.fill, tl, br) : QBrush(Qt::NoBrush));
    if (!stroke) {
      painter_.setPen(Qt::NoPen);
      return true;
    }
    QPen pen(qt_brush(s.pen, tl, br), s.line_width);
    static const Qt::PenJoinStyle joins[] = {Qt::MiterJoin, Qt::BevelJoin, Qt::RoundJoin, Qt::SvgMiterJoin};
    static const Qt::PenCapStyle caps[] = {Qt::FlatCap, Qt::SquareCap, Qt::RoundCap};
    pen.setJoinStyle(joins[static_cast<int>(s.join)]);
    pen.setCapStyle(caps[static_cast<int>(s.cap)]);
    pen.setMiterLimit(kMiterLimit);
    if (!s.dashes.empty()) {
      // An odd count of lengths is read twice over, so dashes and gaps keep
      // alternating; zero lengths are kept just above 0 for Qt.
      QList<qreal> dashes;
      size_t times = s.dashes.size() % 2 ? 2 : 1;
      for (size_t t = 0; t < times; ++t) {
        for (float d : s.dashes) dashes.append(std::max<qreal>(d, 1e-3));
      }
      pen.setDashPattern(dashes);
    }
    painter_.setPen(pen);
    return true;
  }

  std::unique_ptr<QImage> image_;
  QPainter painter_;
};

// QPainter paints premultiplied pixels many times faster than plain ones,
// so an image's pixels are premultiplied in place for the time of the
// drawing and brought back to true alpha when it ends. Opaque pixels are
// the same either way; a fully transparent one keeps no colour.
void premultiply(uint32_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t p = pixels[i], a = p >> 24;
    if (a == 255) continue;
    if (a == 0) {
      pixels[i] = 0;
      continue;
    }
    auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
    pixels[i] = (a << 24) | (mul((p >> 16) & 0xFF) << 16) | (mul((p >> 8) & 0xFF) << 8) | mul(p & 0xFF);
  }
}

void unpremultiply(uint32_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t p = pixels[i], a = p >> 24;
    if (a == 255 || a == 0) continue;
    auto div = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
    pixels[i] = (a << 24) | (div((p >> 16) & 0xFF) << 16) | (div((p >> 8) & 0xFF) << 8) | div(p & 0xFF);
  }
}

// The canvas over an image's pixels: premultiplied while it lives.
class ImageCanvas : public QtCanvas {
 public:
  ImageCanvas(uint32_t* pixels, uint32_t width, uint32_t height, const kws::FontSpec& system_font)
      : QtCanvas(nullptr, system_font, prepare(pixels, width, height)), pixels_(pixels),
        count_(size_t{width} * height) {}
  ~ImageCanvas() override {
    finish();
    unpremultiply(pixels_, count_);
  }

  // A bitmap brush made of the image drawn on takes its pixels with true
  // alpha, as every other image gives them.
  void bitmap(kws::Target target, const kws::ImageBrush& brush) override {
    if (brush.image.pixels != pixels_) {
      PaintCanvas::bitmap(target, brush);
      return;
    }
    std::vector<uint32_t> plain(pixels_, pixels_ + count_);
    unpremultiply(plain.data(), plain.size());
    kws::ImageBrush copy = brush;
    copy.image.pixels = plain.data();
    PaintCanvas::bitmap(target, copy);
  }

 private:
  static std::unique_ptr<QImage> prepare(uint32_t* pixels, uint32_t width, uint32_t height) {
    premultiply(pixels, size_t{width} * height);
    return std::make_unique<QImage>(reinterpret_cast<uchar*>(pixels), static_cast<int>(width),
                                    static_cast<int>(height), static_cast<qsizetype>(width) * 4,
                                    QImage::Format_ARGB32_Premultiplied);
  }
  uint32_t* pixels_;
  size_t count_;
};

std::unique_ptr<kws::Canvas> image_factory(uint32_t* pixels, uint32_t width, uint32_t height,
                                           const kws::FontSpec& system_font) {
  return make_image_canvas(pixels, width, height, system_font);
}

struct InstallFactory {
  InstallFactory() { kws::set_image_canvas_factory(image_factory); }
} g_install_factory;

}  // namespace

QFont to_qfont(const kws::FontSpec& spec) {
  QFont f(QString::fromUtf8(spec.name.data(), static_cast<qsizetype>(spec.name.size())));
  // Point sizes at 96 DPI are the pixel sizes times 3/4; a fractional pixel
  // size stays exact this way.
  if (spec.pixels > 0) f.setPointSizeF(spec.pixels * 72.0 / 96.0);
  f.setBold(spec.bold);
  f.setItalic(spec.italic);
  f.setUnderline(spec.underline);
  f.setStrikeOut(spec.strike);
  switch (spec.quality) {
    case kws::FontSpec::Quality::kAntialiased:
      f.setStyleStrategy(QFont::PreferAntialias);
      break;
    case kws::FontSpec::Quality::kAliased:
      f.setStyleStrategy(QFont::NoAntialias);
      break;
    case kws::FontSpec::Quality::kDefault:
    case kws::FontSpec::Quality::kClearType:
      break;
  }
  return f;
}

int to_qt_alignment(const kws::ParaSpec& para) {
  int flags = 0;
  switch (para.h) {
    case kws::HAlign::kLeft:
      flags |= Qt::AlignLeft;
      break;
    case kws::HAlign::kCenter:
      flags |= Qt::AlignHCenter;
      break;
    case kws::HAlign::kRight:
      flags |= Qt::AlignRight;
      break;
  }
  switch (para.v) {
    case kws::VAlign::kTop:
      flags |= Qt::AlignTop;
      break;
    case kws::VAlign::kMiddle:
      flags |= Qt::AlignVCenter;
      break;
    case kws::VAlign::kBottom:
      flags |= Qt::AlignBottom;
      break;
  }
  if (para.wrap) flags |= Qt::TextWordWrap;
  return flags;
}

std::unique_ptr<kws::Canvas> make_device_canvas(QPaintDevice* device, const kws::FontSpec& system_font) {
  return std::make_unique<QtCanvas>(device, system_font);
}

std::unique_ptr<kws::Canvas> make_image_canvas(uint32_t* pixels, uint32_t width, uint32_t height,
                                               const kws::FontSpec& system_font) {
  if (!pixels || width == 0 || height == 0) return nullptr;
  return std::make_unique<ImageCanvas>(pixels, width, height, system_font);
}

}  // namespace kiv::qt
