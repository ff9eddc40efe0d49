// The drawing state and the shapes' geometry of every real canvas. See
// canvas_paint.h.
#include "view/paint/canvas_paint.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kiv::kws {

namespace {

constexpr double kPi = std::numbers::pi;

PointF add(PointF a, PointF b) { return PointF{a.x + b.x, a.y + b.y}; }

// Geometry from a script may hold infinities and NaNs (1e308 does not fit
// a float); no toolkit draws them sanely, so a shape with such a point is
// skipped and a clip to one shows nothing.
bool finite(float v) { return std::isfinite(v); }
bool finite(PointF p) { return std::isfinite(p.x) && std::isfinite(p.y); }
bool finite(std::span<const PointF> points) {
  return std::all_of(points.begin(), points.end(), [](PointF p) { return finite(p); });
}

// The box of two corners given in any order.
void order_corners(PointF a, PointF b, PointF* top_left, PointF* bottom_right) {
  *top_left = PointF{std::min(a.x, b.x), std::min(a.y, b.y)};
  *bottom_right = PointF{std::max(a.x, b.x), std::max(a.y, b.y)};
}

// The signed angle from u to v, from the cross and the dot product, so neither vector needs unit
// length. It lies between -pi and pi and is positive when the turn goes from x towards y: (1, 0)
// to (0, 1) gives pi / 2.
double vector_angle(double ux, double uy, double vx, double vy) {
  return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
}

}  // namespace

// ---------------------------------------------------------------------------
// Paths.

void Path::move_to(PointF p) {
  ops.push_back(Op::kMove);
  points.push_back(p);
}

void Path::line_to(PointF p) {
  ops.push_back(Op::kLine);
  points.push_back(p);
}

void Path::quad_to(PointF c, PointF p) {
  ops.push_back(Op::kQuad);
  points.push_back(c);
  points.push_back(p);
}

void Path::cubic_to(PointF c1, PointF c2, PointF p) {
  ops.push_back(Op::kCubic);
  points.push_back(c1);
  points.push_back(c2);
  points.push_back(p);
}

void Path::close() { ops.push_back(Op::kClose); }

void Path::clear() {
  ops.clear();
  points.clear();
}

void Path::arc_to(PointF from, PointF to, float radius_x, float radius_y, float degrees, bool large, bool sweep) {
  if (from == to) return;
  if (!finite(from) || !finite(to) || !std::isfinite(degrees)) {
    line_to(to);
    return;
  }
  double rx = std::fabs(double{radius_x}), ry = std::fabs(double{radius_y});
  if (rx == 0 || ry == 0 || !std::isfinite(rx) || !std::isfinite(ry)) {
    line_to(to);
    return;
  }
  // The centre of the ellipse from the end points (the usual endpoint to
  // centre conversion), in the ellipse's unrotated frame.
  double phi = degrees * kPi / 180.0;
  double cs = std::cos(phi), sn = std::sin(phi);
  double hx = (double{from.x} - to.x) / 2, hy = (double{from.y} - to.y) / 2;
  double x1 = cs * hx + sn * hy, y1 = -sn * hx + cs * hy;
  // Above 1, the radii cannot span the chord. From (0, 0) to (10, 0) with both radii 2, x1 is -5
  // and lambda 25 / 4 = 6.25; both radii grow by 2.5 to 5, which just reaches, with the centre in
  // the middle of the chord.
  double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  if (lambda > 1) {
    double s = std::sqrt(lambda);
    rx *= s;
    ry *= s;
  }
  double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // After the radii have grown, num is 0 but for rounding and may come out slightly negative; the
  // max keeps the square root from giving a NaN.
  double coef = den == 0 ? 0 : std::sqrt(std::max(0.0, num / den));
  // Two ellipses pass through both points, with centres on opposite sides of the chord; the sign
  // picks one. From (1, 0) to (0, 1) with radii 1, the small arc with sweep has coef 1 and centre
  // (0, 0); without sweep it has coef -1 and centre (1, 1).
  if (large == sweep) coef = -coef;
  double cxp = coef * rx * y1 / ry, cyp = -coef * ry * x1 / rx;
  double cx = cs * cxp - sn * cyp + (double{from.x} + to.x) / 2;
  double cy = sn * cxp + cs * cyp + (double{from.y} + to.y) / 2;
  double t1 = vector_angle(1, 0, (x1 - cxp) / rx, (y1 - cyp) / ry);
  double dt = vector_angle((x1 - cxp) / rx, (y1 - cyp) / ry, (-x1 - cxp) / rx, (-y1 - cyp) / ry);
  if (!std::isfinite(dt) || !std::isfinite(cx) || !std::isfinite(cy)) {
    line_to(to);
    return;
  }
  // vector_angle answers the shorter way round; a full turn is added or taken off when that runs
  // against sweep. A dt of -pi / 2 with sweep becomes 3 pi / 2, drawn as three pieces.
  if (!sweep && dt > 0) dt -= 2 * kPi;
  if (sweep && dt < 0) dt += 2 * kPi;
  // Cubic pieces of at most a quarter turn.
  int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(dt) / (kPi / 2) - 1e-9)));
  double step = dt / pieces;
  // The length of a cubic's handles, as a share of the tangent, that fits an arc of this step:
  // about 0.5523 for a quarter turn. It takes the sign of step, so the same formula serves both
  // directions.
  double k = 4.0 / 3.0 * std::tan(step / 4);
  auto point = [&](double t) {
    double ex = rx * std::cos(t), ey = ry * std::sin(t);
    return PointF{static_cast<float>(cx + cs * ex - sn * ey), static_cast<float>(cy + sn * ex + cs * ey)};
  };
  auto tangent = [&](double t) {
    double ex = -rx * std::sin(t), ey = ry * std::cos(t);
    return std::pair<double, double>{cs * ex - sn * ey, sn * ex + cs * ey};
  };
  double t = t1;
  for (int i = 0; i < pieces; ++i) {
    double u = t + step;
    // The last piece ends on `to` itself and not on a computed point, so rounding leaves no gap
    // before the next segment.
    PointF p0 = point(t), p3 = i + 1 == pieces ? to : point(u);
    auto [d0x, d0y] = tangent(t);
    auto [d3x, d3y] = tangent(u);
    cubic_to(PointF{static_cast<float>(p0.x + k * d0x), static_cast<float>(p0.y + k * d0y)},
             PointF{static_cast<float>(p3.x - k * d3x), static_cast<float>(p3.y - k * d3y)}, p3);
    t = u;
  }
}

bool Path::finite_q() const { return finite(std::span<const PointF>(points)); }

bool Path::bounds(PointF* top_left, PointF* bottom_right) const {
  if (points.empty()) return false;
  PointF lo = points[0], hi = points[0];
  for (PointF p : points) {
    lo = PointF{std::min(lo.x, p.x), std::min(lo.y, p.y)};
    hi = PointF{std::max(hi.x, p.x), std::max(hi.y, p.y)};
  }
  *top_left = lo;
  *bottom_right = hi;
  return true;
}

// From two points up, an open spline of n points gives 25 * (n - 1) + 1 points and a closed one 25
// * n + 1: for 3 points, 51 and 76.
std::vector<PointF> spline_points(std::span<const PointF> p, bool closed) {
  std::vector<PointF> out;
  size_t n = p.size();
  if (n == 0) return out;
  out.push_back(p[0]);
  if (n == 1) return out;
  // One span from b to c with a before and d after: 25 pieces, t = 0.04 to 1.
  auto span = [&out](PointF a, PointF b, PointF c, PointF d) {
    for (int k = 1; k <= 25; ++k) {
      float t = static_cast<float>(k) * 0.04f;
      float t2 = t * t, t3 = t2 * t;
      auto at = [&](float pa, float pb, float pc, float pd) {
        // At t = 1 the terms of a, b and d cancel and c is left, so the spans meet at the given
        // points.
        return 0.5f * (2 * pb + (pc - pa) * t + (2 * pa - 5 * pb + 4 * pc - pd) * t2 + (3 * pb - 3 * pc + pd - pa) * t3);
      };
      out.push_back(PointF{at(a.x, b.x, c.x, d.x), at(a.y, b.y, c.y, d.y)});
    }
  };
  if (closed) {
    for (size_t i = 0; i < n; ++i) span(p[(i + n - 1) % n], p[i], p[(i + 1) % n], p[(i + 2) % n]);
  } else {
    for (size_t i = 0; i + 1 < n; ++i) span(p[i == 0 ? 0 : i - 1], p[i], p[i + 1], p[std::min(i + 2, n - 1)]);
  }
  return out;
}

// ---------------------------------------------------------------------------
// State.

PaintCanvas::PaintCanvas(const FontSpec& system_font) : system_font_(system_font) {}

Brush* PaintCanvas::brush_of(Target target) {
  return target == Target::kPen ? &state_.pen : target == Target::kFill ? &state_.fill : nullptr;
}

void PaintCanvas::pen_color(Rgba color) {
  if (!state_.text_color_from_font) state_.text_color = color;
  if (state_.pen.kind != BrushKind::kSolid) state_.pen = Brush{};
  state_.pen.kind = BrushKind::kSolid;
  state_.pen.color = color;
  // At width 0 the new colour is noted but the pen stays off: width 0, then a colour, then width 2
  // draws with that colour as a solid pen.
  if (state_.line_width == 0) {
    state_.pen_kind_before_zero_width = state_.pen.kind;
    state_.pen.kind = BrushKind::kOff;
  }
}

void PaintCanvas::pen_off() {
  state_.pen.kind = BrushKind::kOff;
  // Without this, a later change from width 0 to another width would bring the pen back.
  state_.pen_kind_before_zero_width = BrushKind::kOff;
}

void PaintCanvas::fill_color(Rgba color) {
  if (state_.fill.kind != BrushKind::kSolid) state_.fill = Brush{};
  state_.fill.kind = BrushKind::kSolid;
  state_.fill.color = color;
}

void PaintCanvas::fill_off() { state_.fill.kind = BrushKind::kOff; }

void PaintCanvas::gradient(Target target, const Gradient& g) {
  Brush* b = brush_of(target);
  if (!b) return;
  Rgba keep = b->color;  // the solid colour text may still follow
  *b = Brush{};
  b->color = keep;
  // A gradient placed at no finite place has no colour anywhere: it paints
  // nothing.
  bool placed = g.legacy ? finite(g.offset) && finite(g.angle) && finite(g.scale_x) && finite(g.scale_y)
                         : g.fitted || (finite(g.p1) && finite(g.p2) && finite(g.radius) &&
                                        (!g.has_focal || finite(g.focal)));
  if (!placed) {
    b->kind = BrushKind::kOff;
    return;
  }
  b->kind = g.fitted && !g.legacy ? BrushKind::kFitted : BrushKind::kGradient;
  b->gradient = std::make_shared<const Gradient>(g);
}

void PaintCanvas::bitmap(Target target, const ImageBrush& brush) {
  Brush* b = brush_of(target);
  if (!b) return;
  if (!brush.image.pixels || brush.image.width == 0 || brush.image.height == 0) {
    b->kind = BrushKind::kOff;
    return;
  }
  Rgba keep = b->color;
  *b = Brush{};
  b->color = keep;
  b->kind = BrushKind::kImage;
  // The pixels are copied, so the caller's need to last only for the call; pattern_end relies on
  // this with its local vector.
  auto pixels = std::make_shared<std::vector<uint32_t>>(
      brush.image.pixels, brush.image.pixels + size_t{brush.image.width} * brush.image.height);
  b->placement = brush;
  b->placement.image.pixels = pixels->data();
  b->image = std::move(pixels);
}

void PaintCanvas::pattern_begin(Target target, PointF size, const ImageBrush& placement) {
  // The tile covers the size rounded up; an empty, non-finite or oversized
  // one cannot be painted.
  PatternFrame frame{target, placement, 0, 0, false};
  if (std::isfinite(size.x) && std::isfinite(size.y) && size.x > 0 && size.y > 0 && size.x <= 65535 &&
      size.y <= 65535) {
    frame.width = static_cast<uint32_t>(std::ceil(size.x));
    frame.height = static_cast<uint32_t>(std::ceil(size.y));
    // 2048 by 2048 is exactly the limit and passes; 3000 by 2000 does not and becomes 0 by 0,
    // which pattern_end reads as no size.
    if (uint64_t{frame.width} * frame.height > kMaxTilePixels) frame.width = frame.height = 0;
  }
  // The block draws in a state of its own, starting from the identity matrix so that it uses the
  // tile's coordinates; the pop in pattern_end brings the outer state back.
  push();
  state_.matrix = Matrix{};
  frame.tile = painting() && frame.width > 0 && begin_tile(frame.width, frame.height);
  // A count and not a flag, since a muted block may hold further patterns, each adding its own.
  if (!frame.tile) ++muted_;
  patterns_.push_back(frame);
}

void PaintCanvas::pattern_end(bool abandoned) {
  if (patterns_.empty()) return;
  PatternFrame frame = patterns_.back();
  patterns_.pop_back();
  // The clips the block left open belong to the tile: they end before it.
  pop();
  if (!frame.tile) {
    // Taken off first, so that painting() below answers for the enclosing block. A tile of some
    // size that the toolkit refused leaves the brush as it was.
    --muted_;
    // A pattern of no size paints nothing: its brush is off.
    if (!abandoned && painting() && frame.width == 0) {
      if (Brush* b = brush_of(frame.target)) b->kind = BrushKind::kOff;
    }
    return;
  }
  // Called even for an abandoned pattern, since begin_tile has redirected the painting and this
  // returns it to where it went before.
  std::vector<uint32_t> pixels = end_tile();
  if (abandoned || pixels.size() != size_t{frame.width} * frame.height) return;
  ImageBrush brush = frame.placement;
  brush.image = ImageView{pixels.data(), frame.width, frame.height};
  // The qualified call skips a toolkit's override. It runs after the pop, so the brush lands in
  // the outer state.
  PaintCanvas::bitmap(frame.target, brush);
}

void PaintCanvas::line_width(float width) {
  // A repeated 0 must stop here: it would otherwise save kOff over the kept kind. From width 1 to
  // 0 to 0 to 3, a solid pen is kept at the first 0 and comes back at 3.
  if (width == state_.line_width) return;
  if (width == 0) {
    state_.pen_kind_before_zero_width = state_.pen.kind;
    state_.pen.kind = BrushKind::kOff;
  } else if (state_.line_width == 0) {
    state_.pen.kind = state_.pen_kind_before_zero_width;
  }
  state_.line_width = width;
}

void PaintCanvas::line_join(Join join) { state_.join = join; }
void PaintCanvas::line_cap(Cap cap) { state_.cap = cap; }
void PaintCanvas::line_pattern(std::span<const float> dashes) { state_.dashes.assign(dashes.begin(), dashes.end()); }
void PaintCanvas::anti_alias(bool on) { state_.anti_alias = on; }

void PaintCanvas::font(const FontSpec& f) {
  state_.font = std::make_shared<const FontSpec>(f);
  if (f.has_color) {
    state_.text_color = f.color;
    state_.text_color_from_font = true;
  } else {
    state_.text_color_from_font = false;
    // pen.color outlives pen_off, a gradient and a bitmap, so the text takes the last solid pen
    // colour.
    state_.text_color = state_.pen.color;
  }
}

void PaintCanvas::shadow(const Shadow& s) { state_.shadows.push_back(s); }
void PaintCanvas::shadow_off() { state_.shadows.clear(); }

void PaintCanvas::push() { saved_.push_back(state_); }

void PaintCanvas::pop() {
  if (saved_.empty()) return;
  while (state_.clip_depth > saved_.back().clip_depth) clip_end();
  // This comes after the clips have ended: were clip_depth restored first, the loop would find
  // nothing to end and the toolkit would keep the clips.
  state_ = std::move(saved_.back());
  saved_.pop_back();
}

void PaintCanvas::end_clips() {
  while (state_.clip_depth > 0) clip_end();
}

// ---------------------------------------------------------------------------
// Shapes.

void PaintCanvas::box(PointF a, PointF b, float radius) {
  if (!painting() || !finite(a) || !finite(b)) return;
  PointF tl, br;
  order_corners(a, b, &tl, &br);
  // No corner is rounder than the box: an infinite radius is the largest.
  float most = std::max(br.x - tl.x, br.y - tl.y);
  // A negative or NaN radius fails the test and gives square corners. The cap is the longer side:
  // a 10 by 4 box with an infinite radius passes 10.
  paint_rect(tl, br, radius > 0 ? std::min(radius, most) : 0, fill_on(), pen_on());
}

void PaintCanvas::line(std::span<const PointF> points) {
  if (!painting() || points.size() < 2 || !finite(points)) return;
  // A single segment has no inside, so it skips the fill; three or more points are filled although
  // the figure stays open.
  if (points.size() == 2) {
    if (pen_on()) paint_line(points[0], points[1]);
    return;
  }
  Path path;
  path.move_to(points[0]);
  for (size_t i = 1; i < points.size(); ++i) path.line_to(points[i]);
  paint_path(path, fill_on(), pen_on());
}

void PaintCanvas::triangle(PointF a, PointF b, PointF c) {
  PointF points[] = {a, b, c};
  polygon(points);
}

void PaintCanvas::polygon(std::span<const PointF> points) {
  if (!painting() || points.empty() || !finite(points)) return;
  Path path;
  path.move_to(points[0]);
  for (size_t i = 1; i < points.size(); ++i) path.line_to(points[i]);
  path.close();
  paint_path(path, fill_on(), pen_on());
}

void PaintCanvas::circle(PointF c, float rx, float ry) {
  if (!painting()) return;
  PointF tl{c.x - rx, c.y - ry}, br{c.x + rx, c.y + ry};
  // The corners are tested and not the arguments, since a finite centre and radius can add up to
  // infinity.
  if (!finite(tl) || !finite(br)) return;
  paint_ellipse(tl, br, fill_on(), pen_on());
}

void PaintCanvas::ellipse(PointF origin, PointF size) {
  if (!painting() || !finite(origin) || !finite(add(origin, size))) return;
  PointF tl, br;
  order_corners(origin, add(origin, size), &tl, &br);
  paint_ellipse(tl, br, fill_on(), pen_on());
}

void PaintCanvas::arc(PointF c, PointF radii, float start, float sweep, bool closed) {
  if (!painting() || !finite(c) || !finite(radii) || !finite(start) || !finite(sweep)) return;
  // The end points of a full turn coincide, and arc_to adds nothing between equal points, so a
  // circle is painted.
  if (sweep >= 359.999f || sweep <= -359.999f) {
    circle(c, radii.x, radii.y);
    return;
  }
  double a = start * kPi / 180.0, b = (double{start} + sweep) * kPi / 180.0;
  double rx = radii.x, ry = radii.y;
  if (rx != ry) {
    // The ellipse's own (parametric) angles of the points that lie in the
    // directions a and b from the centre.
    a = std::atan2(std::sin(a) * rx, std::cos(a) * ry);
    // With radii 20 and 10, a direction of 45 degrees becomes atan2(0.707 * 20, 0.707 * 10), about
    // 63.4 degrees. The point there is about (8.94, 8.94) from the centre, which does lie in the
    // direction of 45 degrees.
    b = std::atan2(std::sin(b) * rx, std::cos(b) * ry);
    if (std::fabs(b - a) > kPi) {
      if (b > a) {
        b -= 2 * kPi;
      } else {
        a -= 2 * kPi;
      }
    }
  }
  PointF from{static_cast<float>(c.x + rx * std::cos(a)), static_cast<float>(c.y + ry * std::sin(a))};
  PointF to{static_cast<float>(c.x + rx * std::cos(b)), static_cast<float>(c.y + ry * std::sin(b))};
  // Opposite directions stay opposite in the ellipse's own angles, so the half-turn limit can be
  // tested on the sweep in degrees as given.
  bool large = sweep >= 180 || sweep <= -180;
  Path path;
  if (closed) {
    path.move_to(c);
    path.line_to(from);
  } else {
    path.move_to(from);
  }
  path.arc_to(from, to, radii.x, radii.y, 0, large, sweep >= 0);
  if (closed) path.close();
  if (!path.finite_q()) return;
  paint_path(path, closed && fill_on(), pen_on());
}

void PaintCanvas::curve(std::span<const PointF> p) {
  if (!painting() || p.size() < 3 || !finite(p)) return;
  Path path;
  path.move_to(p[0]);
  if (p.size() == 3) {
    // The quadratic curve through its control point, in cubic form.
    path.cubic_to(PointF{(2 * p[1].x + p[0].x) / 3, (2 * p[1].y + p[0].y) / 3},
                  PointF{(2 * p[1].x + p[2].x) / 3, (2 * p[1].y + p[2].y) / 3}, p[2]);
  } else {
    path.cubic_to(p[1], p[2], p[3]);
  }
  paint_path(path, false, pen_on());
}

void PaintCanvas::spline(std::span<const PointF> points, bool closed) {
  if (!painting() || points.size() < 2) return;
  if (points.size() == 2) {
    line(points);
    return;
  }
  std::vector<PointF> ps = spline_points(points, closed);
  // Points near the float range can overflow between them.
  if (!finite(std::span<const PointF>(ps))) return;
  Path path;
  path.move_to(ps[0]);
  for (size_t i = 1; i < ps.size(); ++i) path.line_to(ps[i]);
  if (closed) path.close();
  paint_path(path, fill_on(), pen_on());
}

void PaintCanvas::text(PointF at, std::u16string_view t) {
  if (!painting() || t.empty() || !finite(at)) return;
  paint_text(at, t, current_font(), state_.text_color);
}

bool PaintCanvas::text_box(PointF at, const TextBox& box) {
  // Muted or nowhere: nothing is drawn, and nothing else should be.
  if (!painting() || !finite(at)) return true;
  return paint_text_box(at, box, state_.text_color);
}

void PaintCanvas::image(const ImageDraw& d) {
  if (!painting() || !d.image.pixels || d.image.width == 0 || d.image.height == 0) return;
  if (!finite(d.corners) || (d.has_crop && (!finite(d.crop_offset) || !finite(d.crop_size)))) return;
  paint_image(d);
}

// ---------------------------------------------------------------------------
// The shape sub-dialect.

void PaintCanvas::shape_begin(bool) {
  // The same recording serves a painted shape and a clip. The figure opens at (0, 0), so a first
  // segment without a move starts there.
  shape_.clear();
  current_ = PointF{};
  last_control_ = PointF{};
  curve_precedes_ = false;
  shape_.move_to(current_);
}

void PaintCanvas::shape_move(PointF to, bool relative) {
  current_ = relative ? add(current_, to) : to;
  shape_.move_to(current_);
  curve_precedes_ = false;
}

void PaintCanvas::shape_line(std::span<const PointF> points, bool relative) {
  for (PointF p : points) {
    current_ = relative ? add(current_, p) : p;
    shape_.line_to(current_);
  }
  curve_precedes_ = false;
}

void PaintCanvas::shape_hline(float x, bool relative) {
  current_.x = relative ? current_.x + x : x;
  shape_.line_to(current_);
}

void PaintCanvas::shape_vline(float y, bool relative) {
  current_.y = relative ? current_.y + y : y;
  shape_.line_to(current_);
}

void PaintCanvas::shape_arc(PointF end, float rx, float ry, float angle, bool sweep, bool large, bool relative) {
  PointF to = relative ? add(current_, end) : end;
  // arc_to takes large before sweep, the reverse of the order here; both are bool, so the compiler
  // accepts a mix-up.
  shape_.arc_to(current_, to, rx, ry, angle, large, sweep);
  current_ = to;
}

void PaintCanvas::shape_curve(std::span<const PointF> p, bool relative) {
  // Whole groups of three are drawn and leftover points ignored: 7 points give two curves. A
  // relative group counts from the end of the curve before it.
  for (size_t i = 0; i + 3 <= p.size(); i += 3) {
    PointF base = relative ? current_ : PointF{};
    PointF c1 = add(base, p[i]), c2 = add(base, p[i + 1]), e = add(base, p[i + 2]);
    shape_.cubic_to(c1, c2, e);
    current_ = e;
    last_control_ = c2;
    curve_precedes_ = true;
  }
}

void PaintCanvas::shape_curv(std::span<const PointF> p, bool relative) {
  // The mirrored control keeps the curve smooth at the joint: at (10, 0) after a control of (8, 3)
  // it is (12, -3).
  for (size_t i = 0; i + 2 <= p.size(); i += 2) {
    PointF base = relative ? current_ : PointF{};
    // The first control point mirrors the last one about the current point.
    PointF c1 = curve_precedes_ ? PointF{2 * current_.x - last_control_.x, 2 * current_.y - last_control_.y}
                                : current_;
    PointF c2 = add(base, p[i]), e = add(base, p[i + 1]);
    shape_.cubic_to(c1, c2, e);
    current_ = e;
    last_control_ = c2;
    curve_precedes_ = true;
  }
}

void PaintCanvas::shape_qcurve(std::span<const PointF> p, bool relative) {
  for (size_t i = 0; i + 2 <= p.size(); i += 2) {
    PointF base = relative ? current_ : PointF{};
    PointF c = add(base, p[i]), e = add(base, p[i + 1]);
    shape_.quad_to(c, e);
    current_ = e;
    // Kept in the same field as the cubic's control, so shape_curv mirrors this one too, and
    // shape_qcurv a cubic's.
    last_control_ = c;
    curve_precedes_ = true;
  }
}

void PaintCanvas::shape_qcurv(std::span<const PointF> p, bool relative) {
  // Each point is an end. With no curve before it, the control is the current point and the
  // segment is straight.
  for (PointF q : p) {
    PointF c = curve_precedes_ ? PointF{2 * current_.x - last_control_.x, 2 * current_.y - last_control_.y}
                               : current_;
    PointF e = relative ? add(current_, q) : q;
    shape_.quad_to(c, e);
    current_ = e;
    last_control_ = c;
    curve_precedes_ = true;
  }
}

void PaintCanvas::shape_close() {
  shape_.close();
  shape_.move_to(current_);
}

void PaintCanvas::shape_end() {
  if (painting() && shape_.finite_q()) paint_path(shape_, fill_on(), pen_on());
  shape_.clear();
}

// ---------------------------------------------------------------------------
// Clipping.

void PaintCanvas::clip_rect(PointF a, PointF b, ClipMode mode) {
  PointF tl, br;
  // A rectangle at no finite place is the empty one.
  if (!finite(a) || !finite(b)) a = b = PointF{};
  order_corners(a, b, &tl, &br);
  // The clip in force must be saved before it is changed. Clips are made even while muted, so that
  // clip_end and pop undo the same count.
  begin_clip();
  clip_to_rect(tl, br, mode);
}

void PaintCanvas::clip_shape(ClipMode mode) {
  if (!shape_.finite_q()) shape_.clear();
  if (!shape_.empty() && shape_.ops.back() != Path::Op::kClose) shape_.close();
  begin_clip();
  clip_to_path(shape_, mode);
  shape_.clear();
}

// Only the first clip since the last push saves the clip in force: the
// clips after it end together with it (at the pop), so a long run of clips
// keeps one saved clip, not one for each.
void PaintCanvas::begin_clip() {
  // Inside a push made at depth 2, the clip that starts at depth 2 saves; the next starts at depth
  // 3 and does not.
  bool first = state_.clip_depth == (saved_.empty() ? 0 : saved_.back().clip_depth);
  if (first) save_clip();
  clip_saved_.push_back(first);
  ++state_.clip_depth;
}

void PaintCanvas::clip_end() {
  if (state_.clip_depth == 0) return;
  --state_.clip_depth;
  // Clips A and B after one push hold true and false: ending B restores nothing, and ending A
  // brings back the clip from before both.
  bool saved = clip_saved_.empty() || clip_saved_.back();
  if (!clip_saved_.empty()) clip_saved_.pop_back();
  if (saved) restore_clip();
}

// ---------------------------------------------------------------------------
// Transformations.

void PaintCanvas::apply(Target target, const Matrix& m) {
  if (target == Target::kDrawing) {
    // The new matrix is applied to a point before the old one: after a translation by (10, 0), a
    // scale by 2 about (0, 0) takes (1, 0) to (2, 0) and then to (12, 0).
    state_.matrix = m.then(state_.matrix);
    return;
  }
  // A solid or absent brush has no transformation of its own.
  Brush* b = brush_of(target);
  if (b->kind == BrushKind::kOff || b->kind == BrushKind::kSolid) return;
  // Setting a gradient or bitmap clears this, so a brush's transformations must come after the
  // brush.
  b->transform = m.then(b->transform);
}

void PaintCanvas::rotate(Target target, float degrees, PointF centre) {
  apply(target, Matrix::rotation(degrees, centre));
}

void PaintCanvas::scale(Target target, float sx, float sy, PointF centre) {
  apply(target, Matrix::scaling(sx, sy, centre));
}

void PaintCanvas::translate(Target target, PointF by) { apply(target, Matrix::translation(by.x, by.y)); }

void PaintCanvas::skew(Target target, float x_degrees, float y_degrees, PointF centre) {
  apply(target, Matrix::skewing(x_degrees, y_degrees, centre));
}

void PaintCanvas::transform(Target target, PointF centre, float degrees, float sx, float sy, PointF by) {
  // Each step goes in front of the last, so a point is translated first, then scaled, then
  // rotated: with a scale of 2 about (0, 0) and a translation by (5, 0), the origin goes to (5,
  // 0), then to (10, 0), which is then rotated.
  rotate(target, degrees, centre);
  scale(target, sx, sy, centre);
  translate(target, by);
}

void PaintCanvas::matrix(Target target, const Matrix& m) { apply(target, m); }

void PaintCanvas::reset_matrix(Target target) {
  if (target == Target::kDrawing) {
    // This drops the transformations of the enclosing pushes too; a pop brings the saved matrix
    // back.
    state_.matrix = Matrix{};
    return;
  }
  Brush* b = brush_of(target);
  if (b->kind != BrushKind::kOff && b->kind != BrushKind::kSolid) b->transform = Matrix{};
}

void PaintCanvas::invert_matrix(Target target) {
  if (target == Target::kDrawing) {
    state_.matrix.invert();
    return;
  }
  Brush* b = brush_of(target);
  if (b->kind != BrushKind::kOff && b->kind != BrushKind::kSolid) b->transform.invert();
}

}  // namespace kiv::kws
