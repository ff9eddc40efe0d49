// The drawing canvas of the window system: what a draw block is drawn on.
//
// Plain C++: no Cell, no Qt. The draw dialect interpreter (view/gui/draw*)
// checks a block's arguments and calls one operation per command with plain
// values; a canvas implementation does the drawing. Three of them:
//   RecordingCanvas (canvas_recording.h)  appends one line per call to a
//       display list, for headless tests of the interpreter and of views;
//   PaintCanvas (canvas_paint.h)          the drawing state (pens, line
//       settings, push/pop, clip depth, matrix) and the geometry of every
//       shape, over a few painting primitives a toolkit supplies;
//   the QPainter canvas (view/backend/qt/canvas/canvas_qt.cpp), a PaintCanvas that
//       paints on an image's pixels (and, later, on a widget in its paint).
//
// Units and conventions: coordinates are logical pixels as 32-bit floats,
// y down; angles in degrees, clockwise on the screen; colours carry a true
// alpha (255 opaque); text is UTF-16.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::kws {

class TextBox;  // a laid-out text (kws.h)

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;  // a: alpha, 255 opaque
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct PointF {
  float x = 0, y = 0;
  friend bool operator==(const PointF&, const PointF&) = default;
};

// A 3x2 matrix for row vectors (x, y, 1):
//   x' = x m11 + y m21 + dx,  y' = x m12 + y m22 + dy.
// a.then(b) maps by a first, then by b.
struct Matrix {
  float m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;

  static Matrix translation(float x, float y);
  // About the centre: the centre stays where it is.
  static Matrix scaling(float sx, float sy, PointF centre);
  static Matrix rotation(float degrees, PointF centre);
  static Matrix skewing(float x_degrees, float y_degrees, PointF centre);

  Matrix then(const Matrix& b) const;
  PointF map(PointF p) const;
  bool identity_q() const { return m11 == 1 && m12 == 0 && m21 == 0 && m22 == 1 && dx == 0 && dy == 0; }
  // Replaces the matrix by its inverse; false (the matrix unchanged) when it
  // has none.
  bool invert();
  friend bool operator==(const Matrix&, const Matrix&) = default;
};

enum class Join : uint8_t { kMiter = 0, kBevel = 1, kRound = 2, kMiterBevel = 3 };
enum class Cap : uint8_t { kFlat = 0, kSquare = 1, kRound = 2 };

// What a transformation applies to: the drawing, or the pen's or the fill's
// own brush (only gradients and image brushes have one).
enum class Target : uint8_t { kDrawing, kPen, kFill };

// The kind of the pen's or the fill's brush.
enum class BrushKind : uint8_t {
  kOff = 0,
  kSolid = 1,
  kGradient = 2,  // a gradient with its own geometry (also the older form)
  kFitted = 3,    // a gradient fitted to each shape it paints
  kImage = 4,     // a bitmap or pattern brush, fitted to each shape
};

enum class GradientKind : uint8_t { kLinear, kRadial, kDiamond };
enum class Spread : uint8_t { kPad, kRepeat, kReflect };
enum class Tile : uint8_t { kTile, kFlipX, kFlipY, kFlipXY, kClamp };
// Accepted by clip; every clip intersects with the clips in force.
enum class ClipMode : uint8_t { kReplace, kIntersect, kUnion, kXor, kExclude };

struct GradientStop {
  Rgba color;
  float offset = 0;          // from 0 to 1
  bool has_offset = false;   // false: placed by the running position
};

struct Gradient {
  GradientKind kind = GradientKind::kLinear;
  std::vector<GradientStop> stops;
  Spread spread = Spread::kPad;
  // No geometry: fitted to the bounds of each shape painted.
  bool fitted = true;
  // linear: from p1 to p2; radial: centre p1, radius; diamond: upper p1,
  // lower p2. A focal point, when given, for radial and diamond.
  PointF p1, p2;
  float radius = 0;
  bool has_focal = false;
  PointF focal;
  // The older form: a ramp from start to stop along x from the offset, its
  // own rotation and scaling.
  bool legacy = false;
  PointF offset;
  float ramp_start = 0, ramp_stop = 0, angle = 0, scale_x = 1, scale_y = 1;
};

// An image's pixels: width x height words A<<24 | R<<16 | G<<8 | B, rows
// without padding, true alpha. Borrowed for the call.
struct ImageView {
  const uint32_t* pixels = nullptr;
  uint32_t width = 0, height = 0;
};

struct ImageBrush {
  ImageView image;
  bool has_start = false, has_end = false;
  PointF start, end;
  Tile tile = Tile::kTile;
};

// The image command: the image at corner points (none: at the origin in its
// own size; one: its upper-left corner; two: upper-left and lower-right,
// scaled; three or four: a quadrilateral it is mapped onto), optionally a
// part of it (crop offset and size).
struct ImageDraw {
  ImageView image;
  std::vector<PointF> corners;
  bool has_key = false;  // accepted, not used by the drawing
  Rgba key;
  bool border = false;   // accepted, not used by the drawing
  bool has_crop = false;
  PointF crop_offset, crop_size;
};

// The drawing's own font and paragraph descriptions. kws.h has types of
// the same names for widgets; an inline namespace of their own gives these
// other link names, so a program that links code of both headers keeps the
// two apart (their constructors and destructors would otherwise be merged
// into one by the linker).
inline namespace drawing {

// A font as the drawing needs it, made from a font! object.
struct FontSpec {
  std::string name;      // UTF-8, at most kMaxFontName characters
  int points = 0;        // size in points
  float pixels = 0;      // size in logical pixels: points x 96 / 72
  bool bold = false, italic = false, underline = false, strike = false;
  int angle = 0;         // degrees
  // kDefault: the desktop's own smoothing, which no font value turns off.
  enum class Quality : uint8_t { kDefault, kAntialiased, kClearType };
  Quality quality = Quality::kDefault;
  bool has_color = false;  // the font gives the text colour
  Rgba color{};
  friend bool operator==(const FontSpec&, const FontSpec&) = default;
};
constexpr size_t kMaxFontName = 31;

// A paragraph's alignment and wrapping, made from a para! object, for text
// layouts and for the text of widgets. As a code: bits 0-1 the horizontal
// alignment (0 left, 1 centre, 2 right), bits 2-3 the vertical one (0 top,
// 4 middle, 8 bottom), bit 4 (0x10) wrapping.
enum class HAlign : uint8_t { kLeft = 0, kCenter = 1, kRight = 2 };
enum class VAlign : uint8_t { kTop = 0, kMiddle = 1, kBottom = 2 };
struct ParaSpec {
  HAlign h = HAlign::kLeft;
  VAlign v = VAlign::kTop;
  bool wrap = false;
  uint32_t code() const {
    return static_cast<uint32_t>(h) | (static_cast<uint32_t>(v) << 2) | (wrap ? 0x10u : 0u);
  }
  static ParaSpec from_code(uint32_t code) {
    uint32_t h = code & 3, v = (code >> 2) & 3;
    return ParaSpec{h > 2 ? HAlign::kLeft : static_cast<HAlign>(h), v > 2 ? VAlign::kTop : static_cast<VAlign>(v),
                    (code & 0x10) != 0};
  }
  friend bool operator==(const ParaSpec&, const ParaSpec&) = default;
};

}  // namespace drawing

struct Shadow {
  PointF offset;
  float blur = 0, spread = 0;
  Rgba color;
  bool inset = false;  // accepted, not used by the drawing
};

// The operations of the draw dialect. An implementation may ignore what it
// cannot draw, but never fails: the interpreter has checked every argument.
class Canvas {
 public:
  virtual ~Canvas() = default;

  // Pens and fills.
  virtual void pen_color(Rgba color) = 0;
  virtual void pen_off() = 0;
  virtual void fill_color(Rgba color) = 0;
  virtual void fill_off() = 0;
  // target kPen or kFill.
  virtual void gradient(Target target, const Gradient& gradient) = 0;
  virtual void bitmap(Target target, const ImageBrush& brush) = 0;
  // The commands up to pattern_end draw the pattern's tile of the size;
  // pattern_end(false) makes the brush of it, pattern_end(true) (the tile's
  // block failed) makes none.
  virtual void pattern_begin(Target target, PointF size, const ImageBrush& placement) = 0;
  virtual void pattern_end(bool abandoned) = 0;

  // Line settings.
  virtual void line_width(float width) = 0;
  virtual void line_join(Join join) = 0;
  virtual void line_cap(Cap cap) = 0;
  // Alternating dash and gap lengths in line widths; empty: a solid line.
  virtual void line_pattern(std::span<const float> dashes) = 0;
  virtual void anti_alias(bool on) = 0;
  virtual void font(const FontSpec& font) = 0;
  virtual void shadow(const Shadow& shadow) = 0;
  virtual void shadow_off() = 0;

  // Shapes.
  virtual void box(PointF a, PointF b, float radius) = 0;
  virtual void line(std::span<const PointF> points) = 0;  // two or more
  virtual void triangle(PointF a, PointF b, PointF c) = 0;
  virtual void polygon(std::span<const PointF> points) = 0;  // three or more
  virtual void circle(PointF centre, float radius_x, float radius_y) = 0;
  virtual void ellipse(PointF origin, PointF size) = 0;
  virtual void arc(PointF centre, PointF radii, float start, float sweep, bool closed) = 0;
  virtual void curve(std::span<const PointF> points) = 0;  // three or four
  virtual void spline(std::span<const PointF> points, bool closed) = 0;  // two or more
  virtual void text(PointF at, std::u16string_view text) = 0;
  // A text box made by the window system, its box's top left at the point,
  // in the text colour in force. False when this canvas cannot draw the
  // window system's boxes: the caller then draws it with the operations
  // above, from the box's metrics.
  virtual bool text_box(PointF /*at*/, const TextBox& /*box*/) { return false; }
  virtual void image(const ImageDraw& image) = 0;

  // The shape sub-dialect: one path built between shape_begin and
  // shape_end (which draws it) or clip_shape (which clips to it). Relative
  // commands take their points from the current point.
  virtual void shape_begin(bool for_clip) = 0;
  virtual void shape_move(PointF to, bool relative) = 0;
  virtual void shape_line(std::span<const PointF> points, bool relative) = 0;
  virtual void shape_hline(float x, bool relative) = 0;
  virtual void shape_vline(float y, bool relative) = 0;
  virtual void shape_arc(PointF end, float radius_x, float radius_y, float angle, bool sweep, bool large,
                         bool relative) = 0;
  virtual void shape_curve(std::span<const PointF> points, bool relative) = 0;   // groups of 3
  virtual void shape_curv(std::span<const PointF> points, bool relative) = 0;    // groups of 2
  virtual void shape_qcurve(std::span<const PointF> points, bool relative) = 0;  // groups of 2
  virtual void shape_qcurv(std::span<const PointF> points, bool relative) = 0;   // single points
  virtual void shape_close() = 0;
  virtual void shape_end() = 0;

  // Clipping: in force until clip_end, or until the state is popped or the
  // drawing ends.
  virtual void clip_rect(PointF a, PointF b, ClipMode mode) = 0;
  virtual void clip_shape(ClipMode mode) = 0;  // the path since shape_begin(true)
  virtual void clip_end() = 0;

  // Transformations, applied before the ones in force (in the current user
  // coordinates).
  virtual void rotate(Target target, float degrees, PointF centre) = 0;
  virtual void scale(Target target, float sx, float sy, PointF centre) = 0;
  virtual void translate(Target target, PointF by) = 0;
  virtual void skew(Target target, float x_degrees, float y_degrees, PointF centre) = 0;
  // rotate about the centre, then scale about it, then translate.
  virtual void transform(Target target, PointF centre, float degrees, float sx, float sy, PointF by) = 0;
  virtual void matrix(Target target, const Matrix& m) = 0;
  virtual void reset_matrix(Target target) = 0;
  virtual void invert_matrix(Target target) = 0;

  // The whole drawing state saved and restored (pops never outnumber pushes).
  virtual void push() = 0;
  virtual void pop() = 0;
};

// A canvas drawing on an image's pixels (the layout of ImageView, written in
// place). The font is the one text uses before any font command.
using ImageCanvasFactory = std::unique_ptr<Canvas> (*)(uint32_t* pixels, uint32_t width, uint32_t height,
                                                       const FontSpec& system_font);
// Installed by the toolkit that draws images (the Qt canvas installs itself
// when it is linked in); a later call replaces the factory.
void set_image_canvas_factory(ImageCanvasFactory factory);
// A new canvas on the pixels; null when no factory is installed. Destroying
// it ends the drawing: everything drawn is in the pixels then.
std::unique_ptr<Canvas> open_image_canvas(uint32_t* pixels, uint32_t width, uint32_t height,
                                          const FontSpec& system_font);

}  // namespace kiv::kws
