// PaintCanvas: the part of every real canvas that is the same whatever
// toolkit paints: the drawing state and the geometry of the shapes. A
// toolkit derives from it and supplies a few painting primitives (a
// rectangle, an ellipse, a line, a path, text, an image, and clipping), each
// painted with the state's brushes in the state's matrix.
//
// The state (what push saves and pop restores, whole):
//   pen and fill brushes with their kinds (BrushKind)
//   the pen kind kept while the line width is 0: a width of 0 switches the
//     pen off and a later non-zero width brings the kept kind back
//   the text colour, which follows the pen colour unless the font gives one
//   the font (none: the system font), line width, join, cap and dashes,
//   anti-aliasing, the matrix, the shadows, the clip depth
// Pop first ends the clips made since its push. The figures of a shape are
// painted fill first, then outline; a figure is filled only when the fill is
// on, so a hollow figure (an open arc, a curve) is never filled.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "view/kws/canvas.h"

namespace kiv::kws {

// A path of figures: each starts with kMove; kLine takes one point, kQuad
// two (control, end), kCubic three (control, control, end); kClose closes
// the figure it ends.
struct Path {
  enum class Op : uint8_t { kMove, kLine, kQuad, kCubic, kClose };
  std::vector<Op> ops;
  std::vector<PointF> points;

  void move_to(PointF p);
  void line_to(PointF p);
  void quad_to(PointF c, PointF p);
  void cubic_to(PointF c1, PointF c2, PointF p);
  void close();
  void clear();
  bool empty() const { return ops.empty(); }
  // Every point is finite.
  bool finite_q() const;
  // The elliptical arc from `from` to `to` as cubic segments (at most a
  // quarter turn each): radii, the ellipse's rotation in degrees, the large
  // arc or the small one, clockwise (sweep) or not. Radii too small to
  // reach `to` grow in proportion until they do; a zero radius gives a
  // straight line; `to` equal to `from` adds nothing.
  void arc_to(PointF from, PointF to, float radius_x, float radius_y, float degrees, bool large, bool sweep);
  // The bounds of the points (control points included): left-top and
  // right-bottom; false for a path without points.
  bool bounds(PointF* top_left, PointF* bottom_right) const;
};

struct Brush {
  BrushKind kind = BrushKind::kOff;
  Rgba color;
  std::shared_ptr<const Gradient> gradient;
  std::shared_ptr<const std::vector<uint32_t>> image;  // a bitmap brush's pixels (copied)
  ImageBrush placement;                                 // its image view points into `image`
  Matrix transform;                                     // the brush's own
};

struct PaintState {
  Brush pen{BrushKind::kSolid, Rgba{}, {}, {}, {}, {}};
  Brush fill;
  BrushKind pen_kind_before_zero_width = BrushKind::kOff;
  Rgba text_color;
  bool text_color_from_font = false;
  std::shared_ptr<const FontSpec> font;  // null: the system font
  float line_width = 1;
  Join join = Join::kMiter;
  Cap cap = Cap::kFlat;
  std::vector<float> dashes;
  bool anti_alias = true;
  Matrix matrix;
  std::vector<Shadow> shadows;
  int clip_depth = 0;
};

// The largest pattern tile, in pixels (a side stays within an image's).
constexpr uint64_t kMaxTilePixels = uint64_t{1} << 22;

class PaintCanvas : public Canvas {
 public:
  explicit PaintCanvas(const FontSpec& system_font);

  const PaintState& state() const { return state_; }
  const FontSpec& current_font() const { return state_.font ? *state_.font : system_font_; }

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
  bool text_box(PointF at, const TextBox& box) override;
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

 protected:
  // The toolkit's primitives. Each paints in state().matrix, with
  // state().fill when fill is set and state().pen (with the line settings)
  // when stroke is set, the fill first.
  virtual void paint_rect(PointF top_left, PointF bottom_right, float radius, bool fill, bool stroke) = 0;
  virtual void paint_ellipse(PointF top_left, PointF bottom_right, bool fill, bool stroke) = 0;
  virtual void paint_line(PointF a, PointF b) = 0;  // the pen only
  virtual void paint_path(const Path& path, bool fill, bool stroke) = 0;
  // The text's upper-left corner at the point.
  virtual void paint_text(PointF at, std::u16string_view text, const FontSpec& font, Rgba color) = 0;
  virtual void paint_image(const ImageDraw& image) = 0;
  // A window system's text box, its box's top left at the point, in the
  // text colour; false when the toolkit cannot paint it.
  virtual bool paint_text_box(PointF /*at*/, const TextBox& /*box*/, Rgba /*color*/) { return false; }
  // Clipping in the state's matrix, combined by the mode with the clip in
  // force. The first clip since the last push is preceded by save_clip;
  // restore_clip ends it and every clip made after it.
  virtual void save_clip() = 0;
  virtual void restore_clip() = 0;
  virtual void clip_to_rect(PointF top_left, PointF bottom_right, ClipMode mode) = 0;
  virtual void clip_to_path(const Path& path, ClipMode mode) = 0;
  // Pattern tiles. begin_tile sends all painting to a new transparent tile
  // of the size until the matching end_tile, which returns to the painting
  // before and answers the tile's pixels (ImageView's layout, true alpha).
  // A toolkit that cannot paint tiles answers false: the pattern's block
  // then paints nothing and makes no brush.
  virtual bool begin_tile(uint32_t /*width*/, uint32_t /*height*/) { return false; }
  virtual std::vector<uint32_t> end_tile() { return {}; }

  // Ends every clip still in force (the end of the drawing).
  void end_clips();

 private:
  bool fill_on() const { return state_.fill.kind != BrushKind::kOff; }
  bool pen_on() const { return state_.pen.kind != BrushKind::kOff; }
  bool painting() const { return muted_ == 0; }
  Brush* brush_of(Target target);
  // Combines the transformation with the target's matrix: in front of it
  // (the new one acts in the current user coordinates).
  void apply(Target target, const Matrix& m);
  void begin_clip();

  FontSpec system_font_;
  PaintState state_;
  std::vector<PaintState> saved_;
  // For each clip in force, innermost last: whether it saved the clip
  // before it.
  std::vector<bool> clip_saved_;
  // The patterns being drawn, innermost last. A pattern whose tile could
  // not be begun mutes the painting of its block (and of the blocks inside
  // it) while muted_ is above 0.
  struct PatternFrame {
    Target target;
    ImageBrush placement;
    uint32_t width, height;
    bool tile;
  };
  std::vector<PatternFrame> patterns_;
  int muted_ = 0;
  // The path of the shape sub-dialect.
  Path shape_;
  PointF current_;
  PointF last_control_;
  bool curve_precedes_ = false;
};

// The points of a Catmull-Rom spline through the points (as 25 straight
// pieces a span, computed in 32-bit floats), starting with the first point;
// a closed spline ends back at the first point.
std::vector<PointF> spline_points(std::span<const PointF> points, bool closed);

}  // namespace kiv::kws
