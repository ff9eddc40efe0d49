// The recording canvas: one display-list line per call. See canvas_recording.h.
#include "view/fake/canvas_recording.h"

#include <cstdio>

#include "view/kws/utf8.h"

namespace kiv::kws {

namespace {

// Turns each drawing call into one line of text appended to list_, so a sequence of drawing calls
// can be read or compared as plain text. A line is a verb, then an optional target word, then the
// arguments through the shared formatters, and last the optional words for flags that are set.
// Nothing is drawn and no drawing state is kept: coordinates, transforms and clips are written as
// passed, and repeated calls give repeated lines. joined() gives the whole list in call order.
const char* target_prefix(Target t) {
  switch (t) {
    case Target::kPen:
      return " pen";
    case Target::kFill:
      return " fill-pen";
    // The drawing itself gets no word: a rotation by 45 about the origin is "rotate 45 0x0" for it
    // and "rotate pen 45 0x0" for the pen.
    case Target::kDrawing:
      break;
  }
  return "";
}

// The mark goes straight before the verb, so a relative move by 5, 5 reads "'move 5x5" and an
// absolute one "move 5x5".
const char* relative_mark(bool relative) { return relative ? "'" : ""; }

// Each point brings its own leading space, so callers add no separator after the verb, and an
// empty span leaves the verb alone on its line.
std::string points(std::span<const PointF> ps) {
  std::string s;
  for (PointF p : ps) s += " " + format_point(p);
  return s;
}

const char* clip_mode_word(ClipMode m) {
  // Indexed by the enum's numeric value: the words must stand in the order of ClipMode's values,
  // and a new mode needs its word here at the same index. The other word tables in these methods
  // follow the same rule.
  static const char* const words[] = {"replace", "intersect", "union", "xor", "exclude"};
  return words[static_cast<int>(m)];
}

const char* tile_word(Tile t) {
  static const char* const words[] = {"tile", "flip-x", "flip-y", "flip-xy", "clamp"};
  return words[static_cast<int>(t)];
}

// Start and end are written only when given, while the tile word is always there, so a brush with
// neither still ends in, say, " tile".
std::string placement(const ImageBrush& b) {
  std::string s;
  if (b.has_start) s += " " + format_point(b.start);
  if (b.has_end) s += " " + format_point(b.end);
  return s + " " + tile_word(b.tile);
}

}  // namespace

// %g keeps six significant digits and drops trailing zeros, which hides the noise of a float
// widened to double: 0.1f gives "0.1" and 2.0 gives "2". Large values lose digits, so 1234567
// becomes "1.23457e+06".
std::string format_number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string format_point(PointF p) { return format_number(p.x) + "x" + format_number(p.y); }

// Alpha comes last and only when the colour is not fully opaque: 255, 0, 0 with alpha 255 is
// "#FF0000", with alpha 128 "#FF000080".
std::string format_color(Rgba c) {
  char buf[16];
  if (c.a == 255) {
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c.r, c.g, c.b);
  } else {
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X%02X", c.r, c.g, c.b, c.a);
  }
  return buf;
}

std::string RecordingCanvas::joined() const {
  std::string s;
  for (const std::string& line : list_) {
    // The separator goes between lines only, so the result has no newline at the end and an empty
    // list gives an empty string.
    if (!s.empty()) s += "\n";
    s += line;
  }
  return s;
}

void RecordingCanvas::pen_color(Rgba color) { list_.push_back("pen " + format_color(color)); }
void RecordingCanvas::pen_off() { list_.push_back("pen off"); }
void RecordingCanvas::fill_color(Rgba color) { list_.push_back("fill-pen " + format_color(color)); }
void RecordingCanvas::fill_off() { list_.push_back("fill-pen off"); }

// The line runs from target and kind through the stops and the geometry to the spread word. A
// linear pen gradient from 0, 0 to 100, 0 with two placed stops reads "gradient pen linear #FF0000
// 0 #0000FF 1 at 0x0 100x0 pad".
void RecordingCanvas::gradient(Target target, const Gradient& g) {
  static const char* const kinds[] = {"linear", "radial", "diamond"};
  static const char* const spreads[] = {"pad", "repeat", "reflect"};
  std::string s = std::string("gradient") + target_prefix(target) + " " + kinds[static_cast<int>(g.kind)];
  for (const GradientStop& stop : g.stops) {
    s += " " + format_color(stop.color);
    // A stop without an offset shows its colour alone, which keeps it apart from one placed at 0.
    if (stop.has_offset) s += " " + format_number(stop.offset);
  }
  // One form of geometry is written, and legacy wins over fitted when both are set. The points,
  // radius and focal point appear only when neither is.
  if (g.legacy) {
    s += " from " + format_point(g.offset) + " " + format_number(g.ramp_start) + " " + format_number(g.ramp_stop) +
         " " + format_number(g.angle) + " " + format_number(g.scale_x) + " " + format_number(g.scale_y);
  } else if (g.fitted) {
    s += " fitted";
  } else {
    s += " at " + format_point(g.p1);
    if (g.kind == GradientKind::kRadial) {
      s += " " + format_number(g.radius);
    } else {
      s += " " + format_point(g.p2);
    }
    if (g.has_focal) s += " focal " + format_point(g.focal);
  }
  list_.push_back(s + " " + spreads[static_cast<int>(g.spread)]);
}

// Only the image's size is recorded, not its pixels, so two different images of equal size and
// placement give the same line.
void RecordingCanvas::bitmap(Target target, const ImageBrush& b) {
  list_.push_back(std::string("bitmap") + target_prefix(target) + " " + std::to_string(b.image.width) + "x" +
                  std::to_string(b.image.height) + placement(b));
}

// What is drawn for the pattern follows as ordinary, unindented lines until pattern_end adds its
// own.
void RecordingCanvas::pattern_begin(Target target, PointF size, const ImageBrush& b) {
  list_.push_back(std::string("pattern") + target_prefix(target) + " " + format_point(size) + placement(b));
}

void RecordingCanvas::pattern_end(bool abandoned) {
  list_.push_back(abandoned ? "pattern-end abandoned" : "pattern-end");
}

void RecordingCanvas::line_width(float width) { list_.push_back("line-width " + format_number(width)); }

void RecordingCanvas::line_join(Join join) {
  static const char* const words[] = {"miter", "bevel", "round", "miter-bevel"};
  // The std::string is needed because two C strings cannot be joined with +.
  list_.push_back(std::string("line-join ") + words[static_cast<int>(join)]);
}

void RecordingCanvas::line_cap(Cap cap) {
  static const char* const words[] = {"flat", "square", "round"};
  list_.push_back(std::string("line-cap ") + words[static_cast<int>(cap)]);
}

void RecordingCanvas::line_pattern(std::span<const float> dashes) {
  std::string s = "line-pattern";
  for (float d : dashes) s += " " + format_number(d);
  list_.push_back(s);
}

void RecordingCanvas::anti_alias(bool on) { list_.push_back(on ? "anti-alias on" : "anti-alias off"); }

// Name and both sizes are always written; the style words, a nonzero angle and a colour follow
// only when set, so a plain font stays short.
void RecordingCanvas::font(const FontSpec& f) {
  std::string s = "font \"" + f.name + "\" " + std::to_string(f.points) + "pt " + format_number(f.pixels) + "px";
  if (f.bold) s += " bold";
  if (f.italic) s += " italic";
  if (f.underline) s += " underline";
  if (f.strike) s += " strike";
  if (f.angle != 0) s += " angle " + std::to_string(f.angle);
  if (f.has_color) s += " " + format_color(f.color);
  list_.push_back(s);
}

void RecordingCanvas::shadow(const Shadow& sh) {
  list_.push_back("shadow " + format_point(sh.offset) + " " + format_number(sh.blur) + " " +
                  format_number(sh.spread) + " " + format_color(sh.color) + (sh.inset ? " inset" : ""));
}

void RecordingCanvas::shadow_off() { list_.push_back("shadow off"); }

void RecordingCanvas::box(PointF a, PointF b, float radius) {
  std::string s = "box " + format_point(a) + " " + format_point(b);
  if (radius != 0) s += " " + format_number(radius);
  list_.push_back(s);
}

void RecordingCanvas::line(std::span<const PointF> ps) { list_.push_back("line" + points(ps)); }

void RecordingCanvas::triangle(PointF a, PointF b, PointF c) {
  list_.push_back("triangle " + format_point(a) + " " + format_point(b) + " " + format_point(c));
}

void RecordingCanvas::polygon(std::span<const PointF> ps) { list_.push_back("polygon" + points(ps)); }

// The second radius is left out when it equals the first: radii 10 and 10 about 50, 50 give
// "circle 50x50 10", radii 10 and 5 give "circle 50x50 10 5". The floats are compared, not their
// text, so radii differing past six digits print the same number twice.
void RecordingCanvas::circle(PointF centre, float rx, float ry) {
  std::string s = "circle " + format_point(centre) + " " + format_number(rx);
  if (ry != rx) s += " " + format_number(ry);
  list_.push_back(s);
}

void RecordingCanvas::ellipse(PointF origin, PointF size) {
  list_.push_back("ellipse " + format_point(origin) + " " + format_point(size));
}

void RecordingCanvas::arc(PointF centre, PointF radii, float start, float sweep, bool closed) {
  list_.push_back("arc " + format_point(centre) + " " + format_point(radii) + " " + format_number(start) + " " +
                  format_number(sweep) + (closed ? " closed" : ""));
}

void RecordingCanvas::curve(std::span<const PointF> ps) { list_.push_back("curve" + points(ps)); }

void RecordingCanvas::spline(std::span<const PointF> ps, bool closed) {
  list_.push_back("spline" + points(ps) + (closed ? " closed" : ""));
}

// The list holds byte strings, hence the conversion from UTF-16; the quotes make spaces at either
// end visible.
void RecordingCanvas::text(PointF at, std::u16string_view t) {
  list_.push_back("text " + format_point(at) + " \"" + utf8(t) + "\"");
}

void RecordingCanvas::image(const ImageDraw& d) {
  std::string s = "image " + std::to_string(d.image.width) + "x" + std::to_string(d.image.height) + points(d.corners);
  if (d.has_key) s += " key " + format_color(d.key);
  if (d.border) s += " border";
  if (d.has_crop) s += " crop " + format_point(d.crop_offset) + " " + format_point(d.crop_size);
  list_.push_back(s);
}

void RecordingCanvas::shape_begin(bool for_clip) { list_.push_back(for_clip ? "shape for clip" : "shape"); }

void RecordingCanvas::shape_move(PointF to, bool relative) {
  list_.push_back(std::string("  ") + relative_mark(relative) + "move " + format_point(to));
}

void RecordingCanvas::shape_line(std::span<const PointF> ps, bool relative) {
  list_.push_back(std::string("  ") + relative_mark(relative) + "line" + points(ps));
}

void RecordingCanvas::shape_hline(float x, bool relative) {
  list_.push_back(std::string("  ") + relative_mark(relative) + "hline " + format_number(x));
}

void RecordingCanvas::shape_vline(float y, bool relative) {
  list_.push_back(std::string("  ") + relative_mark(relative) + "vline " + format_number(y));
}

// Sweep and large appear as words only when true, so an arc with neither ends at its angle.
void RecordingCanvas::shape_arc(PointF end, float rx, float ry, float angle, bool sweep, bool large,
                                bool relative) {
  list_.push_back(std::string("  ") + relative_mark(relative) + "arc " + format_point(end) + " " +
                  format_number(rx) + " " + format_number(ry) + " " + format_number(angle) +
                  (sweep ? " sweep" : "") + (large ? " large" : ""));
}

void RecordingCanvas::shape_curve(std::span<const PointF> ps, bool relative) {
  list_.push_back(std::string("  ") + relative_mark(relative) + "curve" + points(ps));
}

// The verb keeps this apart from shape_curve, and the points are listed as passed, with no control
// point worked out.
void RecordingCanvas::shape_curv(std::span<const PointF> ps, bool relative) {
  list_.push_back(std::string("  ") + relative_mark(relative) + "curv" + points(ps));
}

void RecordingCanvas::shape_qcurve(std::span<const PointF> ps, bool relative) {
  list_.push_back(std::string("  ") + relative_mark(relative) + "qcurve" + points(ps));
}

void RecordingCanvas::shape_qcurv(std::span<const PointF> ps, bool relative) {
  list_.push_back(std::string("  ") + relative_mark(relative) + "qcurv" + points(ps));
}

void RecordingCanvas::shape_close() { list_.push_back("  close"); }
void RecordingCanvas::shape_end() { list_.push_back("shape-end"); }

void RecordingCanvas::clip_rect(PointF a, PointF b, ClipMode mode) {
  list_.push_back("clip " + format_point(a) + " " + format_point(b) + " " + clip_mode_word(mode));
}

// Holds the mode but no geometry of its own, unlike clip_rect.
void RecordingCanvas::clip_shape(ClipMode mode) { list_.push_back(std::string("clip shape ") + clip_mode_word(mode)); }
void RecordingCanvas::clip_end() { list_.push_back("clip-end"); }

void RecordingCanvas::rotate(Target target, float degrees, PointF centre) {
  list_.push_back(std::string("rotate") + target_prefix(target) + " " + format_number(degrees) + " " +
                  format_point(centre));
}

// Both factors are written even when equal, unlike the radii of a circle.
void RecordingCanvas::scale(Target target, float sx, float sy, PointF centre) {
  list_.push_back(std::string("scale") + target_prefix(target) + " " + format_number(sx) + " " + format_number(sy) +
                  " " + format_point(centre));
}

void RecordingCanvas::translate(Target target, PointF by) {
  list_.push_back(std::string("translate") + target_prefix(target) + " " + format_point(by));
}

void RecordingCanvas::skew(Target target, float x_degrees, float y_degrees, PointF centre) {
  list_.push_back(std::string("skew") + target_prefix(target) + " " + format_number(x_degrees) + " " +
                  format_number(y_degrees) + " " + format_point(centre));
}

// The centre comes first here, while rotate, scale and skew put it last. A quarter turn about the
// origin, doubled and moved by 5, 5, reads "transform 0x0 90 2 2 5x5".
void RecordingCanvas::transform(Target target, PointF centre, float degrees, float sx, float sy, PointF by) {
  list_.push_back(std::string("transform") + target_prefix(target) + " " + format_point(centre) + " " +
                  format_number(degrees) + " " + format_number(sx) + " " + format_number(sy) + " " +
                  format_point(by));
}

// The offsets are two plain numbers, not a point, so the identity reads "matrix 1 0 0 1 0 0".
void RecordingCanvas::matrix(Target target, const Matrix& m) {
  list_.push_back(std::string("matrix") + target_prefix(target) + " " + format_number(m.m11) + " " +
                  format_number(m.m12) + " " + format_number(m.m21) + " " + format_number(m.m22) + " " +
                  format_number(m.dx) + " " + format_number(m.dy));
}

void RecordingCanvas::reset_matrix(Target target) { list_.push_back(std::string("reset-matrix") + target_prefix(target)); }
void RecordingCanvas::invert_matrix(Target target) {
  list_.push_back(std::string("invert-matrix") + target_prefix(target));
}

// No stack is kept behind push and pop: an unmatched pop is simply one more line.
void RecordingCanvas::push() { list_.push_back("push"); }
void RecordingCanvas::pop() { list_.push_back("pop"); }

}  // namespace kiv::kws
