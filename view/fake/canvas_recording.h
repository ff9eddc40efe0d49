// A canvas that draws nothing and keeps a display list: one line of text per
// call, in call order, so headless tests read what a draw block (or a view's
// paint) asked for. Formats, by example:
//   pen #FF0000          colours as #RRGGBB, #RRGGBBAA when not opaque
//   box 10x10 100x100 5  points as XxY, numbers as the shortest text
//   line 0x0 10x10 20x0
//   text 5x5 "hi"        text as UTF-8 in quotes
//   rotate pen 30 0x0    a transformation's target when it is not the drawing
#pragma once

#include <string>
#include <vector>

#include "view/kws/canvas.h"

namespace kiv::kws {

class RecordingCanvas : public Canvas {
 public:
  const std::vector<std::string>& display_list() const { return list_; }
  // The display list as one text, lines joined by "\n".
  std::string joined() const;
  void clear() { list_.clear(); }

  void pen_color(Rgba color) override;
  void pen_off() override;
  void fill_color(Rgba color) override;
  void fill_off() override;
  void gradient(Target target, const Gradient& gradient) override;
  void bitmap(Target target, const ImageBrush& brush) override;
  void pattern_begin(Target target, PointF size, const ImageBrush& placement) override;
  void pattern_end(bool abandoned) override;
  void line_width(float width) override;
  void line_join(Join join) override;
  void line_cap(Cap cap) override;
  void line_pattern(std::span<const float> dashes) override;
  void anti_alias(bool on) override;
  void font(const FontSpec& font) override;
  void shadow(const Shadow& shadow) override;
  void shadow_off() override;
  void box(PointF a, PointF b, float radius) override;
  void line(std::span<const PointF> points) override;
  void triangle(PointF a, PointF b, PointF c) override;
  void polygon(std::span<const PointF> points) override;
  void circle(PointF centre, float radius_x, float radius_y) override;
  void ellipse(PointF origin, PointF size) override;
  void arc(PointF centre, PointF radii, float start, float sweep, bool closed) override;
  void curve(std::span<const PointF> points) override;
  void spline(std::span<const PointF> points, bool closed) override;
  void text(PointF at, std::u16string_view text) override;
  void image(const ImageDraw& image) override;
  void shape_begin(bool for_clip) override;
  void shape_move(PointF to, bool relative) override;
  void shape_line(std::span<const PointF> points, bool relative) override;
  void shape_hline(float x, bool relative) override;
  void shape_vline(float y, bool relative) override;
  void shape_arc(PointF end, float radius_x, float radius_y, float angle, bool sweep, bool large,
                 bool relative) override;
  void shape_curve(std::span<const PointF> points, bool relative) override;
  void shape_curv(std::span<const PointF> points, bool relative) override;
  void shape_qcurve(std::span<const PointF> points, bool relative) override;
  void shape_qcurv(std::span<const PointF> points, bool relative) override;
  void shape_close() override;
  void shape_end() override;
  void clip_rect(PointF a, PointF b, ClipMode mode) override;
  void clip_shape(ClipMode mode) override;
  void clip_end() override;
  void rotate(Target target, float degrees, PointF centre) override;
  void scale(Target target, float sx, float sy, PointF centre) override;
  void translate(Target target, PointF by) override;
  void skew(Target target, float x_degrees, float y_degrees, PointF centre) override;
  void transform(Target target, PointF centre, float degrees, float sx, float sy, PointF by) override;
  void matrix(Target target, const Matrix& m) override;
  void reset_matrix(Target target) override;
  void invert_matrix(Target target) override;
  void push() override;
  void pop() override;

 private:
  std::vector<std::string> list_;
};

// The texts the display list uses, for tests that build expected lines.
std::string format_number(double v);
std::string format_point(PointF p);
std::string format_color(Rgba c);

}  // namespace kiv::kws
