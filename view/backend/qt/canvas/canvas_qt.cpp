// The QPainter canvas: PaintCanvas's primitives painted with QPainter on an
// image's pixels (no copy: the image back-end's pixel words are Qt's ARGB32
// layout) or on any paint device. Linking this file installs it as the
// image canvas factory.
#include "view/backend/qt/canvas/canvas_qt.h"
#include "view/backend/qt/canvas/image_canvas_qt.h"

#include <QBrush>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRadialGradient>
#include <QRegion>
#include <QString>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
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

// Qt's raster engine reads out of its tables on infinities and NaNs in a
// transformation, so a drawing or a brush under such a matrix paints
// nothing.
bool finite_q(const QTransform& t) {
  return std::isfinite(t.m11()) && std::isfinite(t.m12()) && std::isfinite(t.m13()) && std::isfinite(t.m21()) &&
         std::isfinite(t.m22()) && std::isfinite(t.m23()) && std::isfinite(t.m31()) && std::isfinite(t.m32()) &&
         std::isfinite(t.m33());
}
bool finite_q(const QRectF& r) {
  return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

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
// running position and does not advance it. Stops are kept in order of
// position; Qt keeps one stop of each position, so a stop at the position
// of the one before it moves just after it (the colour changes at once
// there).
QGradientStops gradient_stops(const kws::Gradient& g) {
  QGradientStops stops;
  size_t n = g.stops.size();
  double step = n > 1 ? 1.0 / static_cast<double>(n - 1) : 0;
  double running = 0;
  for (const kws::GradientStop& s : g.stops) {
    // An offset past either end is at that end; NaN is at the start.
    if (s.has_offset) running = std::isnan(s.offset) ? 0.0 : s.offset;
    stops.append(QGradientStop(std::clamp(running, 0.0, 1.0), qc(s.color)));
    if (!s.has_offset) running += step;
  }
  std::stable_sort(stops.begin(), stops.end(),
                   [](const QGradientStop& a, const QGradientStop& b) { return a.first < b.first; });
  constexpr double kApart = 1e-6;
  for (qsizetype i = 1; i < stops.size(); ++i) {
    if (stops[i].first > stops[i - 1].first) continue;
    if (stops[i - 1].first + kApart <= 1) {
      stops[i].first = stops[i - 1].first + kApart;
    } else if (i >= 2 && stops[i - 2].first < 1 - kApart) {
      stops[i - 1].first = 1 - kApart;
    }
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

// A ramp of the stops' colours in kRampSteps premultiplied words, for the
// gradients Qt does not paint itself.
constexpr int kRampSteps = 1024;
std::vector<uint32_t> colour_ramp(const QGradientStops& stops) {
  QImage ramp(kRampSteps, 1, QImage::Format_ARGB32_Premultiplied);
  ramp.fill(Qt::transparent);
  QLinearGradient lg(0, 0, kRampSteps, 0);
  lg.setStops(stops);
  QPainter p(&ramp);
  p.fillRect(QRectF(0, 0, kRampSteps, 1), QBrush(lg));
  p.end();
  const auto* row = reinterpret_cast<const uint32_t*>(ramp.constScanLine(0));
  return std::vector<uint32_t>(row, row + kRampSteps);
}

// The position on a ramp for a distance t along it, by the spread.
double spread_position(double t, kws::Spread spread) {
  if (!std::isfinite(t)) return 1;
  switch (spread) {
    case kws::Spread::kRepeat:
      return t - std::floor(t);
    case kws::Spread::kReflect: {
      double s = std::fmod(std::fabs(t), 2.0);
      return s > 1 ? 2 - s : s;
    }
    case kws::Spread::kPad:
      break;
  }
  return std::clamp(t, 0.0, 1.0);
}

// The largest texture made for one shape (gradients Qt lacks, clamped
// images), in texels.
constexpr qreal kMaxTextureTexels = 4194304;  // 2048 x 2048

// The most path elements a combined clip keeps as a path; a more complex
// one becomes a region.
constexpr int kMaxClipPathElements = 400;

// The farthest a shadow's mask is placed from the origin, in device pixels
// (well inside an int).
constexpr double kMaxMaskPlace = 1 << 30;

// The shadow blur's standard deviation is the blur radius over this.
constexpr float kBlurToSigma = 1.8799711f;

// One pass of a box blur of the radius along rows (step 1) or columns
// (step w) of the mask, from `in` to `out`; outside counts as 0.
void box_pass(const std::vector<float>& in, std::vector<float>& out, int w, int h, int r, bool rows) {
  int lines = rows ? h : w, n = rows ? w : h;
  size_t step = rows ? 1 : static_cast<size_t>(w), next = rows ? static_cast<size_t>(w) : 1;
  float scale = 1.0f / static_cast<float>(2 * r + 1);
  for (int l = 0; l < lines; ++l) {
    size_t base = static_cast<size_t>(l) * next;
    double sum = 0;
    for (int i = 0; i <= std::min(r, n - 1); ++i) sum += in[base + static_cast<size_t>(i) * step];
    for (int i = 0; i < n; ++i) {
      out[base + static_cast<size_t>(i) * step] = static_cast<float>(sum) * scale;
      if (i + r + 1 < n) sum += in[base + static_cast<size_t>(i + r + 1) * step];
      if (i - r >= 0) sum -= in[base + static_cast<size_t>(i - r) * step];
    }
  }
}

// The alpha mask blurred in place by a Gaussian of the standard deviation,
// one direction after the other; outside counts as 0. Small deviations use
// the Gaussian's own weights; large ones three box blurs of matched
// widths, whose cost does not grow with the deviation.
constexpr int kLargestKernelRadius = 24;
void gaussian_blur(std::vector<float>& a, int w, int h, double sigma) {
  if (!(sigma >= 0.05)) return;
  int r = static_cast<int>(std::ceil(3 * sigma));
  std::vector<float> tmp(a.size());
  if (r > kLargestKernelRadius) {
    // Widths wl and wl + 2 (odd), m passes of the first, so that the three
    // variances add up to sigma squared.
    constexpr int kPasses = 3;
    double ideal = std::sqrt(12 * sigma * sigma / kPasses + 1);
    int wl = static_cast<int>(std::floor(ideal));
    if (wl % 2 == 0) --wl;
    int m = static_cast<int>(std::lround((12 * sigma * sigma - kPasses * wl * wl - 4.0 * kPasses * wl - 3 * kPasses) /
                                         (-4.0 * wl - 4)));
    for (int pass = 0; pass < kPasses; ++pass) {
      int radius = ((pass < m ? wl : wl + 2) - 1) / 2;
      box_pass(a, tmp, w, h, radius, true);
      box_pass(tmp, a, w, h, radius, false);
    }
    return;
  }
  std::vector<float> k(static_cast<size_t>(2 * r + 1));
  double sum = 0;
  for (int i = -r; i <= r; ++i) {
    double v = std::exp(-static_cast<double>(i) * i / (2 * sigma * sigma));
    k[static_cast<size_t>(i + r)] = static_cast<float>(v);
    sum += v;
  }
  for (float& v : k) v = static_cast<float>(v / sum);
  for (int y = 0; y < h; ++y) {
    const float* row = &a[static_cast<size_t>(y) * w];
    float* out = &tmp[static_cast<size_t>(y) * w];
    for (int x = 0; x < w; ++x) {
      int lo = std::max(-r, -x), hi = std::min(r, w - 1 - x);
      float s = 0;
      for (int i = lo; i <= hi; ++i) s += row[x + i] * k[static_cast<size_t>(i + r)];
      out[x] = s;
    }
  }
  for (int y = 0; y < h; ++y) {
    int lo = std::max(-r, -y), hi = std::min(r, h - 1 - y);
    float* out = &a[static_cast<size_t>(y) * w];
    for (int x = 0; x < w; ++x) {
      float s = 0;
      for (int i = lo; i <= hi; ++i) s += tmp[static_cast<size_t>(y + i) * w + x] * k[static_cast<size_t>(i + r)];
      out[x] = s;
    }
  }
}

TextBoxPainter g_text_box_painter = nullptr;

class QtCanvas : public kws::PaintCanvas {
 public:
  QtCanvas(QPaintDevice* device, const kws::FontSpec& system_font, std::unique_ptr<QImage> owned = nullptr)
      : PaintCanvas(system_font), image_(std::move(owned)) {
    base_painter_.begin(image_ ? image_.get() : device);
    start(base_painter_);
  }
  ~QtCanvas() override { finish(); }

  // Ends the drawing: the clips, then the painter. Everything drawn is on
  // the device afterwards.
  void finish() {
    end_clips();
    while (!tiles_.empty()) end_tile();
    if (base_painter_.isActive()) base_painter_.end();
  }

 protected:
  void paint_rect(PointF tl, PointF br, float radius, bool fill, bool stroke) override {
    QRectF r(qp(tl), qp(br));
    paint_shape(fill, stroke, r, [&](QPainter& p) {
      if (radius > 0) {
        p.drawRoundedRect(r, radius, radius);
      } else {
        p.drawRect(r);
      }
    });
  }

  void paint_ellipse(PointF tl, PointF br, bool fill, bool stroke) override {
    QRectF r(qp(tl), qp(br));
    paint_shape(fill, stroke, r, [&](QPainter& p) { p.drawEllipse(r); });
  }

  void paint_line(PointF a, PointF b) override {
    if (!prepare(false, true, QPointF(std::min(a.x, b.x), std::min(a.y, b.y)),
                 QPointF(std::max(a.x, b.x), std::max(a.y, b.y))))
      return;
    painter_->drawLine(qp(a), qp(b));
  }

  void paint_path(const Path& path, bool fill, bool stroke) override {
    PointF tl, br;
    if (!path.bounds(&tl, &br)) return;
    if (!prepare(fill, stroke, qp(tl), qp(br))) return;
    painter_->drawPath(to_qpath(path, Qt::OddEvenFill));
  }

  void paint_text(PointF at, std::u16string_view text, const kws::FontSpec& font, kws::Rgba color) override {
    // Fonts need the application object (the font database lives in it).
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    if (!finite_q(qt_matrix(state().matrix))) return;
    if (image_) {
      image_->setDotsPerMeterX(kDotsPerMeter96);
      image_->setDotsPerMeterY(kDotsPerMeter96);
    }
    painter_->setWorldTransform(qt_matrix(state().matrix));
    painter_->setFont(to_qfont(font));
    painter_->setPen(QPen(qc(color)));
    painter_->setBrush(Qt::NoBrush);
    QString s = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
    painter_->drawText(QRectF(qp(at), QSizeF(1e6, 1e6)), Qt::AlignLeft | Qt::AlignTop, s);
  }

  bool paint_text_box(PointF at, const kws::TextBox& box, kws::Rgba color) override {
    if (!g_text_box_painter || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    if (!finite_q(qt_matrix(state().matrix))) return true;
    if (image_) {
      image_->setDotsPerMeterX(kDotsPerMeter96);
      image_->setDotsPerMeterY(kDotsPerMeter96);
    }
    painter_->save();
    painter_->setWorldTransform(qt_matrix(state().matrix));
    painter_->setPen(QPen(qc(color)));
    painter_->setBrush(Qt::NoBrush);
    bool drawn = g_text_box_painter(*painter_, qp(at), box);
    painter_->restore();
    return drawn;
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
    if (!finite_q(world)) return;
    painter_->setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (d.corners.size() >= 3) {
      // The image's rectangle mapped onto the quadrilateral.
      PointF p0 = d.corners[0], p1 = d.corners[1], p2 = d.corners[2];
      PointF p3 = d.corners.size() >= 4 ? d.corners[3] : PointF{p0.x, p2.y};
      QPolygonF quad({qp(p0), qp(p1), qp(p2), qp(p3)});
      QPolygonF rect({QPointF(0, 0), QPointF(part.width(), 0), QPointF(part.width(), part.height()),
                      QPointF(0, part.height())});
      QTransform map;
      if (!QTransform::quadToQuad(rect, quad, map) || !finite_q(map * world)) return;
      painter_->setWorldTransform(map * world);
      painter_->drawImage(QRectF(0, 0, part.width(), part.height()), source, part);
      return;
    }
    painter_->setWorldTransform(world);
    QRectF target(position, part.size());
    if (d.corners.size() == 2) target = QRectF(position, qp(d.corners[1]));
    painter_->drawImage(target, source, part);
  }

  void save_clip() override {
    painter_->save();
    region_clips_.push_back(clip_as_region_);
  }
  void restore_clip() override {
    painter_->restore();
    if (!region_clips_.empty()) {
      clip_as_region_ = region_clips_.back();
      region_clips_.pop_back();
    }
  }

  void clip_to_rect(PointF tl, PointF br, kws::ClipMode mode) override {
    if (clip_nowhere(mode)) return;
    painter_->setWorldTransform(qt_matrix(state().matrix));
    QRectF r(qp(tl), qp(br));
    if (mode == kws::ClipMode::kReplace) clip_as_region_ = false;
    if (mode == kws::ClipMode::kIntersect || mode == kws::ClipMode::kReplace) {
      painter_->setClipRect(r, mode == kws::ClipMode::kReplace ? Qt::ReplaceClip : Qt::IntersectClip);
      return;
    }
    QPainterPath path;
    path.addRect(r);
    combine_clip(path, mode);
  }

  void clip_to_path(const Path& path, kws::ClipMode mode) override {
    if (clip_nowhere(mode)) return;
    painter_->setWorldTransform(qt_matrix(state().matrix));
    QPainterPath q = to_qpath(path, Qt::WindingFill);
    if (mode == kws::ClipMode::kReplace) clip_as_region_ = false;
    if (mode == kws::ClipMode::kIntersect || mode == kws::ClipMode::kReplace) {
      painter_->setClipPath(q, mode == kws::ClipMode::kReplace ? Qt::ReplaceClip : Qt::IntersectClip);
      return;
    }
    combine_clip(q, mode);
  }

  bool begin_tile(uint32_t width, uint32_t height) override {
    auto tile = std::make_unique<TileTarget>();
    tile->image = QImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
    if (tile->image.isNull()) return false;
    tile->image.fill(Qt::transparent);
    tile->image.setDotsPerMeterX(kDotsPerMeter96);
    tile->image.setDotsPerMeterY(kDotsPerMeter96);
    tile->painter.begin(&tile->image);
    start(tile->painter);
    painter_ = &tile->painter;
    tiles_.push_back(std::move(tile));
    return true;
  }

  std::vector<uint32_t> end_tile() override {
    if (tiles_.empty()) return {};
    std::unique_ptr<TileTarget> tile = std::move(tiles_.back());
    tiles_.pop_back();
    tile->painter.end();
    painter_ = tiles_.empty() ? &base_painter_ : &tiles_.back()->painter;
    QImage plain = tile->image.convertToFormat(QImage::Format_ARGB32);
    std::vector<uint32_t> pixels;
    pixels.reserve(static_cast<size_t>(plain.width()) * static_cast<size_t>(plain.height()));
    for (int y = 0; y < plain.height(); ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(plain.constScanLine(y));
      pixels.insert(pixels.end(), row, row + plain.width());
    }
    return pixels;
  }

 private:
  // A pattern's tile being painted.
  struct TileTarget {
    QImage image;
    QPainter painter;
  };

  static void start(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  }

  // Under a matrix that is not finite a clip's region is nowhere: an
  // intersection or a replacement then shows nothing, the other modes leave
  // the clip as it was. True when that was done.
  bool clip_nowhere(kws::ClipMode mode) {
    if (finite_q(qt_matrix(state().matrix))) return false;
    if (mode == kws::ClipMode::kIntersect || mode == kws::ClipMode::kReplace) {
      painter_->setWorldTransform(QTransform());
      painter_->setClipRect(QRectF(), mode == kws::ClipMode::kReplace ? Qt::ReplaceClip : Qt::IntersectClip);
    }
    return true;
  }

  QRectF device_rect() const {
    const QPaintDevice* d = painter_->device();
    return d ? QRectF(0, 0, d->width(), d->height()) : QRectF();
  }

  // Union, exclusive or and exclusion with the clip in force (without one,
  // with the whole device), the path in the painter's current coordinates.
  // Qt's path operations leave every edge they met in their result, so the
  // result is simplified each time; a clip that stays complex after that is
  // combined as a region of device pixels, whose size is bounded by the
  // device, so that a long chain of clips costs about the same per step.
  void combine_clip(const QPainterPath& path, kws::ClipMode mode) {
    bool clipped = painter_->hasClipping();
    if (mode == kws::ClipMode::kUnion && !clipped) return;  // everything stays visible
    QTransform world = painter_->worldTransform();
    bool invertible = false;
    QTransform back = world.inverted(&invertible);
    if (!invertible) return;
    if (!clip_as_region_) {
      QPainterPath current;
      if (clipped) {
        current = painter_->clipPath();
      } else {
        current.addPolygon(back.map(QPolygonF(device_rect())));
        current.closeSubpath();
      }
      if (current.elementCount() + path.elementCount() <= kMaxClipPathElements) {
        QPainterPath combined;
        switch (mode) {
          case kws::ClipMode::kUnion:
            combined = current.united(path);
            break;
          case kws::ClipMode::kXor:
            combined = current.united(path).subtracted(current.intersected(path));
            break;
          default:
            combined = current.subtracted(path);
            break;
        }
        combined = combined.simplified();
        if (combined.elementCount() <= kMaxClipPathElements) {
          painter_->setClipPath(combined, Qt::ReplaceClip);
          return;
        }
      }
    }
    // As regions, in device pixels.
    painter_->setWorldTransform(QTransform());
    QRegion current = clipped ? painter_->clipRegion() : QRegion(device_rect().toAlignedRect());
    // Only the part on the device counts, and it keeps the polygon's points
    // within the ints a region is made of.
    QPainterPath device_path = world.map(path);
    QPainterPath on_device;
    on_device.addRect(device_rect().adjusted(-1, -1, 1, 1));
    if (!device_path.controlPointRect().intersects(on_device.boundingRect())) {
      device_path = QPainterPath();
    } else if (!on_device.boundingRect().contains(device_path.controlPointRect())) {
      device_path = device_path.intersected(on_device);
    }
    QRegion shape(device_path.toFillPolygon().toPolygon(), device_path.fillRule());
    switch (mode) {
      case kws::ClipMode::kUnion:
        current = current.united(shape);
        break;
      case kws::ClipMode::kXor:
        current = current.xored(shape);
        break;
      default:
        current = current.subtracted(shape);
        break;
    }
    painter_->setClipRegion(current, Qt::ReplaceClip);
    painter_->setWorldTransform(world);
    // Until this clip ends, later ones combine as regions too (restore_clip
    // brings the flag of the clip before back).
    clip_as_region_ = true;
  }

  // Paints a box, circle or ellipse: its shadows first, then the shape.
  void paint_shape(bool fill, bool stroke, QRectF r, const std::function<void(QPainter&)>& draw) {
    if (!prepare(fill, stroke, r.topLeft(), r.bottomRight())) return;
    // A shape with a side of 0 casts no shadow (its spread would divide by
    // the side).
    if (!state().shadows.empty() && r.width() > 0 && r.height() > 0) paint_shadows(r, draw);
    draw(*painter_);
  }

  // The shadows of the shape with the box r, prepared on the painter, in
  // list order. The shape is painted into a layer whose alpha, grown by the
  // spread about the shape's centre and blurred, is painted in the shadow's
  // colour at its offset. Offsets, blur and spread are in the drawing's
  // units: the current matrix scales and turns them.
  void paint_shadows(QRectF r, const std::function<void(QPainter&)>& draw) {
    QTransform world = painter_->worldTransform();
    qreal scale = std::sqrt(std::fabs(world.determinant()));
    if (!(scale > 0) || !std::isfinite(scale)) return;
    qreal stroke = painter_->pen().style() == Qt::NoPen ? 0 : painter_->pen().widthF() * kMiterLimit;
    QRectF shape_device = world.mapRect(r);
    QRectF drawn = world.mapRect(r.adjusted(-stroke - 1, -stroke - 1, stroke + 1, stroke + 1));
    qreal reach = 0;
    for (const kws::Shadow& s : state().shadows) {
      QPointF off = world.map(qp(s.offset)) - world.map(QPointF(0, 0));
      reach = std::max(reach, std::fabs(off.x()) + std::fabs(off.y()) + 3 * std::fabs(s.blur) * scale / kBlurToSigma +
                                  2 * std::fabs(s.spread) * scale + 2);
    }
    // No mask is placed farther out than an int can say; a shadow cast
    // from farther is lost.
    reach = std::min(reach, kMaxMaskPlace / 4);
    QRectF dev = device_rect();
    QRectF area = drawn.intersected(dev.adjusted(-reach, -reach, reach, reach));
    if (!std::isfinite(area.width()) || !std::isfinite(area.height()) || area.isEmpty() ||
        !(shape_device.width() > 0) || !(shape_device.height() > 0))
      return;
    // Checked before it becomes an int rectangle, which could overflow.
    if (area.width() * area.height() > kMaxTextureTexels * 4) return;
    QRect box = area.toAlignedRect();
    QImage layer(box.size(), QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull()) return;
    layer.fill(Qt::transparent);
    {
      QPainter lp(&layer);
      lp.setRenderHints(painter_->renderHints());
      lp.setBrush(painter_->brush());
      lp.setPen(painter_->pen());
      lp.setWorldTransform(world * QTransform::fromTranslate(-box.left(), -box.top()));
      draw(lp);
    }
    QPointF centre = shape_device.center();
    for (const kws::Shadow& s : state().shadows) {
      QPointF off = world.map(qp(s.offset)) - world.map(QPointF(0, 0));
      qreal spread = s.spread * scale;
      qreal fx = (2 * spread + shape_device.width()) / shape_device.width();
      qreal fy = (2 * spread + shape_device.height()) / shape_device.height();
      if (!(fx > 0) || !(fy > 0)) continue;
      double sigma = std::fabs(s.blur) * scale / kBlurToSigma;
      QRectF grown(centre + QPointF((box.left() - centre.x()) * fx, (box.top() - centre.y()) * fy),
                   QSizeF(box.width() * fx, box.height() * fy));
      // The mask's place and size in doubles first: a blur or spread near
      // the integer range overflows an int; such a mask is far too large to
      // make anyway, and is skipped.
      double margin = std::ceil(3 * sigma) + 1;
      double left = std::floor(grown.left()) - margin, top = std::floor(grown.top()) - margin;
      double width = std::ceil(grown.right()) + margin - left, height = std::ceil(grown.bottom()) + margin - top;
      QPointF at = QPointF(left, top) + off;
      if (!(width > 0) || !(height > 0) || !(width * height <= kMaxTextureTexels * 4) || !std::isfinite(at.x()) ||
          !std::isfinite(at.y()) || !QRectF(at, QSizeF(width, height)).intersects(dev) ||
          !(std::fabs(left) < kMaxMaskPlace) || !(std::fabs(top) < kMaxMaskPlace))
        continue;
      QPoint origin(static_cast<int>(left), static_cast<int>(top));
      int mw = static_cast<int>(width), mh = static_cast<int>(height);
      QImage mask(mw, mh, QImage::Format_ARGB32_Premultiplied);
      if (mask.isNull()) continue;
      mask.fill(Qt::transparent);
      {
        QPainter mp(&mask);
        mp.setRenderHint(QPainter::SmoothPixmapTransform, true);
        mp.drawImage(QRectF(grown.topLeft() - QPointF(origin), grown.size()), layer);
      }
      std::vector<float> alpha(static_cast<size_t>(mw) * static_cast<size_t>(mh));
      for (int y = 0; y < mh; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(mask.constScanLine(y));
        for (int x = 0; x < mw; ++x) alpha[static_cast<size_t>(y) * mw + x] = static_cast<float>(row[x] >> 24);
      }
      gaussian_blur(alpha, mw, mh, sigma);
      QImage shade(mw, mh, QImage::Format_ARGB32_Premultiplied);
      float colour_alpha = s.color.a / 255.0f;
      for (int y = 0; y < mh; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(shade.scanLine(y));
        for (int x = 0; x < mw; ++x) {
          float a = std::clamp(alpha[static_cast<size_t>(y) * mw + x] * colour_alpha, 0.0f, 255.0f);
          auto premul = [a](uint8_t c) { return static_cast<uint32_t>(c * a / 255.0f + 0.5f); };
          row[x] = (static_cast<uint32_t>(a + 0.5f) << 24) | (premul(s.color.r) << 16) | (premul(s.color.g) << 8) |
                   premul(s.color.b);
        }
      }
      painter_->save();
      painter_->resetTransform();
      painter_->drawImage(at, shade);
      painter_->restore();
    }
  }

  // The part of a brush's own space that a shape with the bounds can show:
  // its bounds grown by the margin, within the device, mapped back through
  // the brush's placement and the drawing's matrix. Empty when none shows.
  QRectF brush_cover(const QTransform& placed, QPointF tl, QPointF br, qreal margin) const {
    QTransform world = qt_matrix(state().matrix);
    bool invertible = false;
    QTransform back = (placed * world).inverted(&invertible);
    if (!invertible) return {};
    QRectF shown = world.mapRect(QRectF(tl, br).normalized().adjusted(-margin, -margin, margin, margin))
                       .intersected(device_rect());
    if (shown.isEmpty() || !std::isfinite(shown.width()) || !std::isfinite(shown.height())) return {};
    QRectF cover = back.mapRect(shown);
    if (!std::isfinite(cover.width()) || !std::isfinite(cover.height())) return {};
    return cover;
  }

  // A diamond gradient: the colour at a point is the ramp's at
  // |dx| / rx + |dy| / ry from the centre, painted as a texture over what
  // the shape can show, at about one texel per device pixel.
  QBrush diamond_brush(const kws::Gradient& g, QPointF centre, qreal rx, qreal ry, const QTransform& placed,
                       QPointF tl, QPointF br, qreal margin) const {
    QRectF cover = brush_cover(placed, tl, br, margin);
    if (cover.isEmpty()) return QBrush(Qt::NoBrush);
    QTransform device = placed * qt_matrix(state().matrix);
    qreal k = std::clamp(std::max(std::hypot(device.m11(), device.m12()), std::hypot(device.m21(), device.m22())),
                         1.0 / 16, 8.0);
    while (cover.width() * k * cover.height() * k > kMaxTextureTexels) k /= 2;
    cover.adjust(-2 / k, -2 / k, 2 / k, 2 / k);
    int w = std::max(1, static_cast<int>(std::ceil(cover.width() * k)));
    int h = std::max(1, static_cast<int>(std::ceil(cover.height() * k)));
    QImage texture(w, h, QImage::Format_ARGB32_Premultiplied);
    if (texture.isNull()) return QBrush(Qt::NoBrush);
    std::vector<uint32_t> ramp = colour_ramp(gradient_stops(g));
    auto along = [](qreal d, qreal radius) { return radius > 0 ? std::fabs(d) / radius : (d == 0 ? 0.0 : 1e9); };
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(texture.scanLine(y));
      qreal ty = along(cover.top() + (y + 0.5) / k - centre.y(), ry);
      for (int x = 0; x < w; ++x) {
        qreal t = along(cover.left() + (x + 0.5) / k - centre.x(), rx) + ty;
        int i = static_cast<int>(spread_position(t, g.spread) * kRampSteps);
        row[x] = ramp[static_cast<size_t>(std::clamp(i, 0, kRampSteps - 1))];
      }
    }
    QBrush brush(texture);
    brush.setTransform(QTransform::fromScale(1 / k, 1 / k) * QTransform::fromTranslate(cover.left(), cover.top()) *
                       placed);
    return brush;
  }

  // An image brush: its part tiled, mirrored every other tile for the flip
  // modes, or with its edge pixels carried on over what the shape can show
  // for clamp.
  QBrush image_brush(const kws::ImageBrush& ib, const QTransform& placed, QPointF tl, QPointF br,
                     qreal margin) const {
    QImage whole(reinterpret_cast<const uchar*>(ib.image.pixels), static_cast<int>(ib.image.width),
                 static_cast<int>(ib.image.height), static_cast<qsizetype>(ib.image.width) * 4, QImage::Format_ARGB32);
    QPointF s = ib.has_start ? qp(ib.start) : QPointF(0, 0);
    QPointF e = ib.has_end ? qp(ib.end) : QPointF(ib.image.width, ib.image.height);
    e = QPointF(std::min<qreal>(e.x(), ib.image.width), std::min<qreal>(e.y(), ib.image.height));
    QRect part = QRectF(s, e).normalized().toRect().intersected(whole.rect());
    if (part.isEmpty()) return QBrush(Qt::NoBrush);
    QImage src = whole.copy(part).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int w = src.width(), h = src.height();
    // The texture: tw x th texels, each taken from the source pixel that
    // pick gives for its position (ox, oy added).
    auto texture = [&src](int tw, int th, int ox, int oy, auto pick) {
      QImage t(tw, th, QImage::Format_ARGB32_Premultiplied);
      if (t.isNull()) return t;
      for (int y = 0; y < th; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(t.scanLine(y));
        for (int x = 0; x < tw; ++x) {
          auto [sx, sy] = pick(x + ox, y + oy);
          row[x] = reinterpret_cast<const uint32_t*>(src.constScanLine(sy))[sx];
        }
      }
      return t;
    };
    auto mirror = [](int i, int n) { return i < n ? i : 2 * n - 1 - i; };
    QBrush brush;
    QTransform at = placed;
    switch (ib.tile) {
      case kws::Tile::kTile:
        brush = QBrush(src);
        break;
      case kws::Tile::kFlipX:
        brush = QBrush(texture(2 * w, h, 0, 0, [&](int x, int y) { return std::pair{mirror(x, w), y}; }));
        break;
      case kws::Tile::kFlipY:
        brush = QBrush(texture(w, 2 * h, 0, 0, [&](int x, int y) { return std::pair{x, mirror(y, h)}; }));
        break;
      case kws::Tile::kFlipXY:
        brush = QBrush(texture(2 * w, 2 * h, 0, 0, [&](int x, int y) { return std::pair{mirror(x, w), mirror(y, h)}; }));
        break;
      case kws::Tile::kClamp: {
        QRect cover = brush_cover(placed, tl, br, margin).toAlignedRect().adjusted(-2, -2, 2, 2);
        if (cover.isEmpty() || static_cast<qreal>(cover.width()) * cover.height() > kMaxTextureTexels * 4) {
          brush = QBrush(src);  // too large to carry the edges: tiled
          break;
        }
        brush = QBrush(texture(cover.width(), cover.height(), cover.left(), cover.top(), [&](int x, int y) {
          return std::pair{std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1)};
        }));
        at = QTransform::fromTranslate(cover.left(), cover.top()) * placed;
        break;
      }
    }
    brush.setTransform(at);
    return brush;
  }

  // The Qt brush of a brush state, fitted to the shape's bounds (tl, br)
  // when its kind asks for it; margin: how far the painting may reach out
  // of the bounds (the outline).
  QBrush brush_for(const Brush& b, QPointF tl, QPointF br, qreal margin) const {
    if (b.kind == BrushKind::kSolid) return QBrush(qc(b.color));
    QTransform own = qt_matrix(b.transform);
    if (!finite_q(own)) return QBrush(Qt::NoBrush);
    // A fitted brush is made at the origin for the shape's size, then moved
    // onto the shape.
    QTransform fitted = own * QTransform::fromTranslate(tl.x(), tl.y());
    if ((b.kind == BrushKind::kGradient || b.kind == BrushKind::kFitted) && b.gradient) {
      const kws::Gradient& g = *b.gradient;
      QGradientStops stops = gradient_stops(g);
      if (g.legacy) {
        QTransform t;
        if (g.angle != 0) t = QTransform().rotate(g.angle) * t;
        if (g.scale_x != 1 || g.scale_y != 1) t = QTransform().scale(g.scale_x, g.scale_y) * t;
        qreal ramp = std::fabs(g.ramp_stop - g.ramp_start);
        if (g.kind == kws::GradientKind::kDiamond) return diamond_brush(g, qp(g.offset), ramp, ramp, t * own, tl, br, margin);
        QBrush brush;
        if (g.kind == kws::GradientKind::kLinear) {
          QLinearGradient lg(g.offset.x + g.ramp_start, g.offset.y, g.offset.x + g.ramp_stop, g.offset.y);
          lg.setStops(stops);
          lg.setSpread(qt_spread(g.spread));
          brush = QBrush(lg);
        } else {
          QRadialGradient rg(qp(g.offset), ramp);
          rg.setStops(stops);
          rg.setSpread(qt_spread(g.spread));
          brush = QBrush(rg);
        }
        brush.setTransform(t * own);
        return brush;
      }
      qreal w = br.x() - tl.x(), h = br.y() - tl.y();
      if (g.kind == kws::GradientKind::kDiamond) {
        // Fitted: the diamond inscribed in the shape's box; with points,
        // the one inscribed in the box from the upper to the lower point.
        if (b.kind == BrushKind::kFitted) return diamond_brush(g, QPointF(w / 2, h / 2), w / 2, h / 2, fitted, tl, br, margin);
        QRectF box = QRectF(qp(g.p1), qp(g.p2)).normalized();
        return diamond_brush(g, box.center(), box.width() / 2, box.height() / 2, own, tl, br, margin);
      }
      QBrush brush;
      QTransform placed = own;
      if (b.kind == BrushKind::kFitted) {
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
        placed = fitted;
      } else if (g.kind == kws::GradientKind::kLinear) {
        QLinearGradient lg(qp(g.p1), qp(g.p2));
        lg.setStops(stops);
        lg.setSpread(qt_spread(g.spread));
        brush = QBrush(lg);
      } else {
        QRadialGradient rg(qp(g.p1), g.radius, g.has_focal ? qp(g.focal) : qp(g.p1));
        rg.setStops(stops);
        rg.setSpread(qt_spread(g.spread));
        brush = QBrush(rg);
      }
      brush.setTransform(placed);
      return brush;
    }
    if (b.kind == BrushKind::kImage && b.image) return image_brush(b.placement, fitted, tl, br, margin);
    return QBrush(Qt::NoBrush);
  }

  // Sets the painter's matrix, brush and pen for a shape with these bounds;
  // false when nothing would be painted.
  bool prepare(bool fill, bool stroke, QPointF tl, QPointF br) {
    const kws::PaintState& s = state();
    stroke = stroke && s.line_width > 0 && std::isfinite(s.line_width);
    if (!fill && !stroke) return false;
    QTransform world = qt_matrix(s.matrix);
    if (!finite_q(world) || !finite_q(world.mapRect(QRectF(tl, br)))) return false;
    painter_->setWorldTransform(world);
    painter_->setRenderHint(QPainter::Antialiasing, s.anti_alias);
    qreal margin = (stroke ? s.line_width * kMiterLimit : 0) + 2;
    painter_->setBrush(fill ? brush_for(s.fill, tl, br, margin) : QBrush(Qt::NoBrush));
    if (!stroke) {
      painter_->setPen(Qt::NoPen);
      return true;
    }
    QPen pen(brush_for(s.pen, tl, br, margin), s.line_width);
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
    painter_->setPen(pen);
    return true;
  }

  std::unique_ptr<QImage> image_;
  QPainter base_painter_;
  // The painter painted with: the base one, or the innermost pattern tile's.
  QPainter* painter_ = &base_painter_;
  std::vector<std::unique_ptr<TileTarget>> tiles_;
  // The clip in force was combined as a region; one flag per saved clip.
  bool clip_as_region_ = false;
  std::vector<bool> region_clips_;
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

}  // namespace

void install_image_canvas() { kws::set_image_canvas_factory(make_image_canvas); }

void set_text_box_painter(TextBoxPainter painter) { g_text_box_painter = painter; }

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
