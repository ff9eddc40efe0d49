// The draw dialect interpreter. See draw.h for the dialect's rules.
//
// Reading: the block being walked is kept on the argument stack and its
// values are copied out one at a time by node and index, so nothing here
// holds an address into a series across a call that may allocate (a
// set-word's hooks, an error). Each walked block is on the cycle stack for
// the time of its walk; meeting it again there is draw-infinite.
//
// Departures: an error is fired as a language error (the interpreter's
// throw unwinds the value stack to the nearest try frame at once); in
// silent mode a private Abandoned exception unwinds to parse_draw instead.
// On either road the RAII guards below pop the canvas states that nested
// blocks pushed, so the canvas ends balanced.
#include "view/gui/draw.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/cycle_stack.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/host/console.h"
#include "runtime/host/image/image_backend.h"
#include "runtime/language_error.h"
#include "runtime/raise.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "view/gui/draw_values.h"
#include "view/gui/draw_words.h"

namespace kiv::draw {

namespace {

using kws::PointF;
using kws::Rgba;
using kws::Target;

// The silent-mode departure: the walk is abandoned without an error.
struct Abandoned {};

// The commands of the dialect: the Cmd for each keyword, listed once.
#define KIV_DRAW_COMMANDS(X)                                                                                   \
  X(kPen, W_PEN) X(kFillPen, W_FILL_PEN) X(kBox, W_BOX) X(kLine, W_LINE) X(kLineWidth, W_LINE_WIDTH)          \
  X(kLineJoin, W_LINE_JOIN) X(kLineCap, W_LINE_CAP) X(kLinePattern, W_LINE_PATTERN) X(kTriangle, W_TRIANGLE)  \
  X(kPolygon, W_POLYGON) X(kCircle, W_CIRCLE) X(kEllipse, W_ELLIPSE) X(kAntiAlias, W_ANTI_ALIAS)              \
  X(kFont, W_FONT) X(kText, W_TEXT) X(kArc, W_ARC) X(kCurve, W_CURVE) X(kSpline, W_SPLINE) X(kImage, W_IMAGE) \
  X(kShadow, W_SHADOW) X(kClip, W_CLIP) X(kShape, W_SHAPE) X(kRotate, W_ROTATE) X(kScale, W_SCALE)            \
  X(kTranslate, W_TRANSLATE) X(kSkew, W_SKEW) X(kTransform, W_TRANSFORM) X(kPush, W_PUSH)                     \
  X(kMatrix, W_MATRIX) X(kResetMatrix, W_RESET_MATRIX) X(kInvertMatrix, W_INVERT_MATRIX)
// The commands of a shape block.
#define KIV_DRAW_SHAPE_COMMANDS(X)                                                                             \
  X(kMove, W_MOVE) X(kLine, W_LINE) X(kHLine, W_HLINE) X(kVLine, W_VLINE) X(kArc, W_ARC) X(kCurve, W_CURVE)   \
  X(kCurv, W_CURV) X(kQCurve, W_QCURVE) X(kQCurv, W_QCURV) X(kClose, W_CLOSE)

// Each list is expanded by taking the first name of every pair, and again in tables() by taking
// both. A command added to a list therefore gets its enumerator and its keyword together, but it
// still needs a case in run or shape_step.
#define KIV_DRAW_CMD_ENUM(cmd, word) cmd,
enum class Cmd : uint8_t { KIV_DRAW_COMMANDS(KIV_DRAW_CMD_ENUM) };
enum class ShapeCmd : uint8_t { KIV_DRAW_SHAPE_COMMANDS(KIV_DRAW_CMD_ENUM) };
#undef KIV_DRAW_CMD_ENUM

// Keywords by canonical symbol, so words that share a canonical symbol find the same command. The
// maps are separate because line, arc and curve are commands in both dialects, with different
// arguments in each.
struct Tables {
  std::unordered_map<uint32_t, Cmd> commands;
  std::unordered_map<uint32_t, ShapeCmd> shape_commands;
};

// Filled at the first lookup and shared by later interpreters. That lookup comes from a walk, and
// so after the init() call in parse_draw.
const Tables& tables() {
  static const Tables t = [] {
    Tables m;
#define KIV_DRAW_CMD_ROW(cmd, word) {word, Cmd::cmd},
    const std::pair<Word, Cmd> commands[] = {KIV_DRAW_COMMANDS(KIV_DRAW_CMD_ROW)};
#undef KIV_DRAW_CMD_ROW
    for (auto [w, c] : commands) m.commands.emplace(canonical_of(w), c);
#define KIV_DRAW_SHAPE_ROW(cmd, word) {word, ShapeCmd::cmd},
    const std::pair<Word, ShapeCmd> shape_commands[] = {KIV_DRAW_SHAPE_COMMANDS(KIV_DRAW_SHAPE_ROW)};
#undef KIV_DRAW_SHAPE_ROW
    for (auto [w, c] : shape_commands) m.shape_commands.emplace(canonical_of(w), c);
    return m;
  }();
  return t;
}

bool word_q(const Cell& v) { return TYPE_OF(&v) == TYPE_WORD; }
bool block_q(const Cell& v) { return TYPE_OF(&v) == TYPE_BLOCK; }

// A block being walked, read by node and index.
class Walk {
 public:
  // Copies the cell, not the values. Length and values are read from the series at every call, so
  // a block that a hook lengthens or shortens during the walk is seen as it is at that moment.
  explicit Walk(const Cell& block) : block_(block) {}
  uint32_t node() const { return block_.data2; }
  uint32_t head() const { return block_.data1; }
  uint32_t length() const { return series_length(node()); }
  // A copy of value i; unset! at or past the tail.
  Cell at(uint32_t i) const {
    // Readers may ask for any index: a missing argument comes back as unset! and meets the same
    // type tests as a wrong one. In a block that ends after "box 10x10", the second point is read
    // as unset!.
    if (i < length()) return series_head_cell(node())[i];
    return Cell{TYPE_UNSET, 0, 0, 0};
  }
  // The block positioned at value i.
  Cell positioned(uint32_t i) const {
    // The copy shares the series and differs in its index, which may be the tail, as for a
    // set-word that ends the block. The new-line flag belonged to the original cell's place and is
    // cleared.
    Cell c = block_;
    c.header &= ~kFlagNewLine;
    c.data1 = i;
    return c;
  }

 private:
  Cell block_;
};

// Keeps a block on the argument stack while it is walked (a set-word's hook
// may drop the last other reference to it). An error fired meanwhile has
// already unwound the stack below it: then there is nothing to drop.
class RootGuard {
 public:
  explicit RootGuard(const Cell& value) : top_(stack::top_index()) { stack::push_copy(&value); }
  ~RootGuard() {
    // Drops back to the height noted before the push, including cells left above the root. Without
    // the test the unsigned subtraction would wrap once an error had unwound the stack below that
    // height.
    if (stack::top_index() > top_) stack::drop_cells(stack::top_index() - top_);
  }
  RootGuard(const RootGuard&) = delete;
  RootGuard& operator=(const RootGuard&) = delete;

 private:
  uint32_t top_;
};

// A canvas state pushed for a nested block, popped on every exit.
class StateGuard {
 public:
  explicit StateGuard(kws::Canvas& canvas) : canvas_(canvas) { canvas_.push(); }
  ~StateGuard() { canvas_.pop(); }
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;

 private:
  kws::Canvas& canvas_;
};

// Code points above 0xFFFF become a surrogate pair. For 0x1F600 the rest after 0x10000 is 0xF600:
// its upper bits, 0x3D, give 0xD83D and its low ten bits, 0x200, give 0xDE00.
std::u16string utf16_of(const Cell& string) {
  Cell s = string;
  std::vector<uint32_t> chars = string::head_chars(&s, string::length(&s));
  std::u16string out;
  out.reserve(chars.size());
  for (uint32_t c : chars) {
    if (c >= 0x10000 && c <= 0x10FFFF) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      // A value beyond the Unicode range turns into the replacement character; a value in the
      // surrogate range is passed on as it is.
      out += static_cast<char16_t>(c > 0x10FFFF ? 0xFFFD : c);
    }
  }
  return out;
}

// When bitmap_of answers null the view stays as default-built, and the calling command still goes
// to the canvas with it.
kws::ImageView image_view(const Cell& image) {
  kws::ImageView view;
  if (image_backend::Bitmap* b = image::bitmap_of(&image)) {
    view.pixels = b->pixels;
    view.width = b->width;
    view.height = b->height;
  }
  return view;
}

// Turns a draw block into canvas calls by recursive descent. step picks the command, and run with
// its helpers reads the arguments from index p and answers the index of the first value not taken,
// where the walk goes on. The canvas reference is the only member, so whatever lasts from one
// command to the next (pens, matrix, clip) is held by the canvas.
class Interpreter {
 public:
  explicit Interpreter(kws::Canvas& canvas) : canvas_(canvas) {}

  // The main walk over a block (the block value's head to its tail).
  void walk(const Cell& block);

 private:
  // Errors.
  [[noreturn]] void fail(const Walk& w, uint32_t pos);
  [[noreturn]] void infinite(const Cell& block);
  // Enters a block: the cycle check.
  void enter(const Cell& block);

  uint32_t step(const Walk& w, uint32_t i);
  uint32_t run(Cmd cmd, const Walk& w, uint32_t p);
  void set_word_at(const Walk& w, uint32_t i);

  // Arguments.
  PointF need_point(const Walk& w, uint32_t p);
  // The need_ readers leave p to the caller and do not return on a bad argument.
  float need_number(const Walk& w, uint32_t p);
  float need_scale(const Walk& w, uint32_t p);
  // The opt_ readers move p past the value only when it matches, so a value that is refused is
  // still there for the next reader.
  bool opt_point(const Walk& w, uint32_t* p, PointF* out);
  bool opt_number(const Walk& w, uint32_t* p, float* out);
  bool opt_word(const Walk& w, uint32_t* p, Word word);
  Target opt_target(const Walk& w, uint32_t* p);
  // A colour at p: a tuple, or a word whose value is a tuple.
  bool color_at(const Walk& w, uint32_t p, Rgba* out);
  // Points while they come; answers how many.
  size_t points_run(const Walk& w, uint32_t* p, std::vector<PointF>* out);

  // Commands with forms of their own.
  uint32_t pen(const Walk& w, uint32_t p, Target target);
  uint32_t gradient(const Walk& w, uint32_t p, Target target, kws::GradientKind kind);
  uint32_t legacy_gradient(const Walk& w, uint32_t p, Target target, kws::GradientKind kind);
  uint32_t image_brush_placement(const Walk& w, uint32_t p, kws::ImageBrush* brush);
  uint32_t image(const Walk& w, uint32_t p);
  uint32_t shadow(const Walk& w, uint32_t p);
  uint32_t clip(const Walk& w, uint32_t p);
  // A transformation applied now, or around the block that follows it.
  template <typename Apply>
  uint32_t transformation(const Walk& w, uint32_t p, Apply&& apply);

  // The shape sub-dialect.
  void shape_walk(const Cell& block);
  uint32_t shape_step(const Walk& w, uint32_t i);

  kws::Canvas& canvas_;
};

// ---------------------------------------------------------------------------
// Errors.

void Interpreter::fail(const Walk& w, uint32_t pos) {
  // Thrown before any error value is built. The guards of the walks in progress run on the way out
  // to parse_draw.
  if (silent_q()) throw Abandoned{};
  Cell at = w.at(pos);
  Cell where = w.positioned(pos);
  // A command may meet, in the place of an argument, a block over the very series being walked;
  // that is reported as a cycle, not as a wrong type. The error carries the walked block
  // positioned at the offending value.
  const char* id = block_q(at) && at.data2 == w.node() ? "draw-infinite" : "draw-invalid";
  fire(ErrorCategory::kScript, id, where);
}

void Interpreter::infinite(const Cell& block) {
  if (silent_q()) throw Abandoned{};
  // Unlike in fail, the error shows the inner reference that closes the cycle, at its own index.
  Cell where = block;
  where.header &= ~kFlagNewLine;
  fire(ErrorCategory::kScript, "draw-infinite", where);
}

void Interpreter::enter(const Cell& block) {
  // Must come before the caller makes its cycle_stack::Entry, or the block would find itself. The
  // test is by series node, so the same block at another index is a cycle too, while using one
  // block twice in a row is not.
  if (cycle_stack::find_q(block.data2)) infinite(block);
}

// ---------------------------------------------------------------------------
// Arguments.

PointF Interpreter::need_point(const Walk& w, uint32_t p) {
  PointF out;
  if (!point_of(w.at(p), &out)) fail(w, p);
  return out;
}

float Interpreter::need_number(const Walk& w, uint32_t p) {
  // Needs no first value: on return number_of has accepted the argument, since fail never comes
  // back.
  float out;
  if (!number_of(w.at(p), &out)) fail(w, p);
  return out;
}

float Interpreter::need_scale(const Walk& w, uint32_t p) {
  float out;
  if (!scale_of(w.at(p), &out)) fail(w, p);
  return out;
}

bool Interpreter::opt_point(const Walk& w, uint32_t* p, PointF* out) {
  if (!point_of(w.at(*p), out)) return false;
  ++*p;
  return true;
}

bool Interpreter::opt_number(const Walk& w, uint32_t* p, float* out) {
  if (!number_of(w.at(*p), out)) return false;
  ++*p;
  return true;
}

bool Interpreter::opt_word(const Walk& w, uint32_t* p, Word word) {
  Cell v = w.at(*p);
  // Only the word itself is compared, never its value, and a lit-word of the same name does not
  // match.
  if (!word_q(v) || !names_q(&v, word)) return false;
  ++*p;
  return true;
}

// Reads an optional 'pen or 'fill-pen. Anything else, another lit-word included, stays at p for
// the next reader, and the whole drawing is the target.
Target Interpreter::opt_target(const Walk& w, uint32_t* p) {
  Cell v = w.at(*p);
  if (TYPE_OF(&v) != TYPE_LIT_WORD) return Target::kDrawing;
  if (names_q(&v, W_PEN)) {
    ++*p;
    return Target::kPen;
  }
  if (names_q(&v, W_FILL_PEN)) {
    ++*p;
    return Target::kFill;
  }
  return Target::kDrawing;
}

// Does not move p; callers step past the colour themselves. On false *out is untouched, which
// shadow relies on to keep its black. A word whose value is again a word is no colour.
bool Interpreter::color_at(const Walk& w, uint32_t p, Rgba* out) {
  Cell v = w.at(p);
  if (word_q(v)) {
    Cell value;
    if (!word_value(v, &value)) return false;
    v = value;
  }
  if (TYPE_OF(&v) != TYPE_TUPLE) return false;
  *out = color_of(v);
  return true;
}

// The count covers only the points appended by this call, not those already in *out.
size_t Interpreter::points_run(const Walk& w, uint32_t* p, std::vector<PointF>* out) {
  size_t n = 0;
  PointF q;
  while (opt_point(w, p, &q)) {
    out->push_back(q);
    ++n;
  }
  return n;
}

// ---------------------------------------------------------------------------
// The main walk.

void Interpreter::walk(const Cell& block) {
  enter(block);
  cycle_stack::Entry entry(block.data2);
  RootGuard root(block);
  Walk w(block);
  // The length is asked for at every turn because a set-word's hook may change the block. step
  // answers an index at least one further on, so the loop moves forward.
  for (uint32_t i = w.head(); i < w.length();) i = step(w, i);
}

// Handles one command with its arguments, one set-word or one nested block. A nested block is
// walked without a StateGuard, so the pens and transformations it sets stay in force after it; the
// push command is the way to confine them.
uint32_t Interpreter::step(const Walk& w, uint32_t i) {
  Cell v = w.at(i);
  switch (TYPE_OF(&v)) {
    case TYPE_WORD: {
      auto found = tables().commands.find(symbol::canonical(v.data2));
      if (found == tables().commands.end()) fail(w, i);
      return run(found->second, w, i + 1);
    }
    case TYPE_SET_WORD:
      set_word_at(w, i);
      return i + 1;
    case TYPE_BLOCK:
      walk(v);
      return i + 1;
    default:
      fail(w, i);
  }
}

// The word is set to the rest of the block, not to the next value: with "a:" at index 4, a becomes
// this block at index 5. A script can thus reach the commands that follow and change them later.
void Interpreter::set_word_at(const Walk& w, uint32_t i) {
  Cell word = w.at(i);
  Cell value = w.positioned(i + 1);
  context::set_word(&word, &value);
}

template <typename Apply>
uint32_t Interpreter::transformation(const Walk& w, uint32_t p, Apply&& apply) {
  Cell v = w.at(p);
  if (!block_q(v)) {
    apply();
    return p;
  }
  // The state is pushed before apply, so the pop takes the transformation away together with what
  // the block changed. In the other order the transformation would outlive the block.
  StateGuard state(canvas_);
  apply();
  walk(v);
  return p + 1;
}

// p is the index just after the keyword. Required arguments are read before the canvas call, so a
// command with a bad one draws nothing itself; commands that walk a block are different, as the
// block's contents reach the canvas while it is being walked.
uint32_t Interpreter::run(Cmd cmd, const Walk& w, uint32_t p) {
  switch (cmd) {
    case Cmd::kPen:
      return pen(w, p, Target::kPen);
    case Cmd::kFillPen:
      return pen(w, p, Target::kFill);
    case Cmd::kBox: {
      PointF a = need_point(w, p), b = need_point(w, p + 1);
      p += 2;
      float radius = 0;
      opt_number(w, &p, &radius);
      canvas_.box(a, b, radius);
      return p;
    }
    case Cmd::kLine: {
      std::vector<PointF> points;
      // No point at all draws nothing; a single point is an error.
      if (points_run(w, &p, &points) == 1) fail(w, p);
      if (points.size() >= 2) canvas_.line(points);
      return p;
    }
    case Cmd::kLineWidth:
      canvas_.line_width(need_number(w, p));
      return p + 1;
    case Cmd::kLineJoin: {
      Cell v = w.at(p);
      if (!word_q(v)) fail(w, p);
      // A word that is none of these three is not refused but taken as miter.
      kws::Join join = names_q(&v, W_MITER_BEVEL) ? kws::Join::kMiterBevel
                       : names_q(&v, W_ROUND)     ? kws::Join::kRound
                       : names_q(&v, W_BEVEL)     ? kws::Join::kBevel
                                                  : kws::Join::kMiter;
      canvas_.line_join(join);
      return p + 1;
    }
    case Cmd::kLineCap: {
      Cell v = w.at(p);
      if (!word_q(v)) fail(w, p);
      // Here too an unknown word is accepted, and gives the flat cap.
      kws::Cap cap = names_q(&v, W_SQUARE) ? kws::Cap::kSquare
                     : names_q(&v, W_ROUND) ? kws::Cap::kRound
                                            : kws::Cap::kFlat;
      canvas_.line_cap(cap);
      return p + 1;
    }
    case Cmd::kLinePattern: {
      std::vector<float> dashes;
      // Takes integers until another type comes; with none the canvas gets an empty list. The cast
      // to int32_t has to come before the one to float to keep the sign: the bits 0xFFFFFFFF are
      // -1, not 4294967295.
      for (Cell v = w.at(p); TYPE_OF(&v) == TYPE_INTEGER; v = w.at(++p))
        dashes.push_back(static_cast<float>(static_cast<int32_t>(v.data2)));
      canvas_.line_pattern(dashes);
      return p;
    }
    case Cmd::kTriangle: {
      PointF a = need_point(w, p), b = need_point(w, p + 1), c = need_point(w, p + 2);
      canvas_.triangle(a, b, c);
      return p + 3;
    }
    case Cmd::kPolygon: {
      std::vector<PointF> points;
      // With too few points, p already stands after the last one read, so the error points at the
      // value that should have been a further point.
      if (points_run(w, &p, &points) < 3) fail(w, p);
      canvas_.polygon(points);
      return p;
    }
    case Cmd::kCircle: {
      PointF c = need_point(w, p);
      // A single number serves for both radii: "circle 50x50 20" is round, "circle 50x50 20 10"
      // has a vertical radius of 10.
      float rx = need_number(w, p + 1), ry = rx;
      p += 2;
      opt_number(w, &p, &ry);
      canvas_.circle(c, rx, ry);
      return p;
    }
    case Cmd::kEllipse: {
      PointF origin = need_point(w, p), size = need_point(w, p + 1);
      canvas_.ellipse(origin, size);
      return p + 2;
    }
    case Cmd::kAntiAlias: {
      Cell v = w.at(p);
      if (!word_q(v)) fail(w, p);
      // Any word other than off turns smoothing on.
      canvas_.anti_alias(!names_q(&v, W_OFF));
      return p + 1;
    }
    case Cmd::kFont: {
      Cell v = w.at(p);
      if (word_q(v)) {
        Cell value;
        if (!word_value(v, &value) || TYPE_OF(&value) != TYPE_OBJECT) fail(w, p);
        v = value;
      }
      if (TYPE_OF(&v) != TYPE_OBJECT) fail(w, p);
      canvas_.font(font_spec(&v));
      return p + 1;
    }
    case Cmd::kText: {
      PointF at = need_point(w, p);
      Cell v = w.at(p + 1);
      if (TYPE_OF(&v) == TYPE_STRING) {
        canvas_.text(at, utf16_of(v));
      } else if (TYPE_OF(&v) == TYPE_OBJECT) {
        // Keeps the object alive on the argument stack while it is drawn. The pointer handed on is
        // to this stacked copy, so nothing may be pushed between the two lines.
        RootGuard keep(v);
        draw_rich_text(canvas_, at, stack::last_pushed());
      } else {
        fail(w, p + 1);
      }
      return p + 2;
    }
    case Cmd::kArc: {
      PointF c = need_point(w, p), radii = need_point(w, p + 1);
      float start = need_number(w, p + 2), sweep = need_number(w, p + 3);
      p += 4;
      bool closed = opt_word(w, &p, W_CLOSED);
      canvas_.arc(c, radii, start, sweep, closed);
      return p;
    }
    case Cmd::kCurve: {
      // Braced initialisers run from left to right, so the first bad point is the one the error
      // names. A fourth point is taken if it follows directly.
      std::vector<PointF> points{need_point(w, p), need_point(w, p + 1), need_point(w, p + 2)};
      p += 3;
      PointF last;
      if (opt_point(w, &p, &last)) points.push_back(last);
      canvas_.curve(points);
      return p;
    }
    case Cmd::kSpline: {
      std::vector<PointF> points{need_point(w, p), need_point(w, p + 1)};
      p += 2;
      points_run(w, &p, &points);
      bool closed = opt_word(w, &p, W_CLOSED);
      canvas_.spline(points, closed);
      return p;
    }
    case Cmd::kImage:
      return image(w, p);
    case Cmd::kShadow:
      return shadow(w, p);
    case Cmd::kClip:
      return clip(w, p);
    case Cmd::kShape: {
      Cell v = w.at(p);
      if (!block_q(v)) fail(w, p);
      // False marks a shape to be drawn; clip passes true for a shape that only collects a
      // clipping outline.
      canvas_.shape_begin(false);
      shape_walk(v);
      canvas_.shape_end();
      return p + 1;
    }
    case Cmd::kRotate: {
      Target target = opt_target(w, &p);
      float angle = need_number(w, p++);
      PointF centre;
      opt_point(w, &p, &centre);
      // The lambda holds references to the locals above, which works because transformation calls
      // it before returning. All the arguments must be read by then, since transformation looks
      // for the optional block at p.
      return transformation(w, p, [&] { canvas_.rotate(target, angle, centre); });
    }
    case Cmd::kScale: {
      Target target = opt_target(w, &p);
      float sx = need_scale(w, p), sy = need_scale(w, p + 1);
      p += 2;
      PointF centre;
      opt_point(w, &p, &centre);
      return transformation(w, p, [&] { canvas_.scale(target, sx, sy, centre); });
    }
    case Cmd::kTranslate: {
      Target target = opt_target(w, &p);
      PointF by = need_point(w, p++);
      return transformation(w, p, [&] { canvas_.translate(target, by); });
    }
    case Cmd::kSkew: {
      Target target = opt_target(w, &p);
      float ax = need_number(w, p++), ay = 0;
      opt_number(w, &p, &ay);
      PointF centre;
      opt_point(w, &p, &centre);
      return transformation(w, p, [&] { canvas_.skew(target, ax, ay, centre); });
    }
    case Cmd::kTransform: {
      Target target = opt_target(w, &p);
      PointF centre;
      // The optional centre stands before the angle here, not after it as in rotate: "transform
      // 50x50 30 1 1 0x0" turns by 30 about 50x50, while "transform 30 1 1 0x0" gives no centre.
      opt_point(w, &p, &centre);
      float angle = need_number(w, p), sx = need_scale(w, p + 1), sy = need_scale(w, p + 2);
      PointF by = need_point(w, p + 3);
      p += 4;
      return transformation(w, p, [&] { canvas_.transform(target, centre, angle, sx, sy, by); });
    }
    case Cmd::kPush: {
      Cell v = w.at(p);
      if (!block_q(v)) fail(w, p);
      // Everything the block changes in the canvas state ends with it, also when an error leaves
      // the walk early.
      StateGuard state(canvas_);
      walk(v);
      return p + 1;
    }
    case Cmd::kMatrix: {
      Target target = opt_target(w, &p);
      Cell v = w.at(p);
      if (!block_q(v)) fail(w, p);
      Walk m(v);
      float f[6];
      // The first test protects the subtraction from wrapping when the block is positioned past
      // its tail. Exactly six values must remain from its index on; a bad one among them is
      // reported at the matrix block, not at its own place inside.
      if (m.length() < m.head() || m.length() - m.head() != 6) fail(w, p);
      for (uint32_t k = 0; k < 6; ++k) {
        if (!number_of(m.at(m.head() + k), &f[k])) fail(w, p);
      }
      canvas_.matrix(target, kws::Matrix{f[0], f[1], f[2], f[3], f[4], f[5]});
      return p + 1;
    }
    case Cmd::kResetMatrix:
      // opt_target moves p while the argument is evaluated, so p is returned by a statement of its
      // own.
      canvas_.reset_matrix(opt_target(w, &p));
      return p;
    case Cmd::kInvertMatrix:
      canvas_.invert_matrix(opt_target(w, &p));
      return p;
  }
  // Each command returns from its case above, so this serves only a Cmd that has none. As fail
  // never returns, no result is needed here.
  fail(w, p);
}

// ---------------------------------------------------------------------------
// Pens and fills.

uint32_t Interpreter::pen(const Walk& w, uint32_t p, Target target) {
  bool fill = target == Target::kFill;
  Cell v = w.at(p);
  // The keywords are compared before any value is looked up, so a variable named off, linear or
  // pattern cannot serve as a colour here.
  if (word_q(v)) {
    if (names_q(&v, W_OFF)) {
      if (fill) {
        canvas_.fill_off();
      } else {
        canvas_.pen_off();
      }
      return p + 1;
    }
    if (names_q(&v, W_LINEAR)) return gradient(w, p + 1, target, kws::GradientKind::kLinear);
    if (names_q(&v, W_RADIAL)) return gradient(w, p + 1, target, kws::GradientKind::kRadial);
    if (names_q(&v, W_DIAMOND)) return gradient(w, p + 1, target, kws::GradientKind::kDiamond);
    if (names_q(&v, W_PATTERN)) {
      PointF size = need_point(w, p + 1);
      p += 2;
      kws::ImageBrush placement;
      p = image_brush_placement(w, p, &placement);
      Cell tile_block = w.at(p);
      if (!block_q(tile_block)) fail(w, p);
      canvas_.pattern_begin(target, size, placement);
      bool done = false;
      // Pairs pattern_end with pattern_begin on every exit. done is held by reference and set only
      // after the tile's walk, so the destructor passes true when an error or a silent departure
      // cut the tile short, and false otherwise.
      struct End {
        kws::Canvas& canvas;
        bool& done;
        ~End() { canvas.pattern_end(!done); }
      } end{canvas_, done};
      walk(tile_block);
      done = true;
      return p + 1;
    }
    if (names_q(&v, W_BITMAP)) {
      Cell word = w.at(p + 1);
      Cell value;
      // The picture must come through a word: an image! value written in place is refused here,
      // though the image command takes one.
      if (!word_q(word) || !word_value(word, &value) || TYPE_OF(&value) != TYPE_IMAGE) fail(w, p + 1);
      kws::ImageBrush brush;
      uint32_t next = image_brush_placement(w, p + 2, &brush);
      brush.image = image_view(value);
      canvas_.bitmap(target, brush);
      return next;
    }
  }
  Rgba color;
  if (!color_at(w, p, &color)) fail(w, p);
  if (fill) {
    canvas_.fill_color(color);
  } else {
    canvas_.pen_color(color);
  }
  return p + 1;
}

uint32_t Interpreter::gradient(const Walk& w, uint32_t p, Target target, kws::GradientKind kind) {
  PointF probe;
  // A point straight after the kind selects the legacy form. In the other form the colours come
  // first, as in "linear red blue 0x0 100x0".
  if (point_of(w.at(p), &probe)) return legacy_gradient(w, p, target, kind);
  kws::Gradient g;
  g.kind = kind;
  // The first two stops are always looked for; more follow while colours do.
  auto stop = [&](bool required_slot) {
    // Reads one colour with its optional offset and answers whether to go on. For "red 0.0 blue
    // 1.0 0x0 100x0" the first two calls take a pair each, and the third meets the point and
    // answers false. A required slot without a colour is passed over, its offset read and dropped,
    // but a word there that is no colour is an error, even a spread word such as pad.
    kws::GradientStop s;
    bool has_color = color_at(w, p, &s.color);
    if (has_color) {
      ++p;
    } else if (!required_slot) {
      return false;
    } else if (word_q(w.at(p))) {
      fail(w, p);  // a colour word whose value is no tuple
    }
    Cell offset = w.at(p);
    if (TYPE_OF(&offset) == TYPE_FLOAT) {
      s.offset = static_cast<float>(cell_float(&offset));
      s.has_offset = true;
      ++p;
    }
    if (has_color) g.stops.push_back(s);
    return true;
  };
  stop(true);
  stop(true);
  while (stop(false)) {
  }
  // The geometry; without it the gradient is fitted to each shape.
  if (opt_point(w, &p, &g.p1)) {
    g.fitted = false;
    // Once a first point is given the second item is required: a radius for radial, a point for
    // linear and diamond. A focal point is looked for only in radial and diamond, so a third point
    // after linear is left to the walk, which refuses it.
    if (kind == kws::GradientKind::kRadial) {
      g.radius = need_number(w, p++);
    } else {
      g.p2 = need_point(w, p++);
    }
    if (kind != kws::GradientKind::kLinear) g.has_focal = opt_point(w, &p, &g.focal);
  }
  // At most one spread word is read; without one the Gradient's default stands.
  if (opt_word(w, &p, W_PAD)) {
    g.spread = kws::Spread::kPad;
  } else if (opt_word(w, &p, W_REPEAT)) {
    g.spread = kws::Spread::kRepeat;
  } else if (opt_word(w, &p, W_REFLECT)) {
    g.spread = kws::Spread::kReflect;
  }
  canvas_.gradient(target, g);
  return p;
}

uint32_t Interpreter::legacy_gradient(const Walk& w, uint32_t p, Target target, kws::GradientKind kind) {
  kws::Gradient g;
  g.kind = kind;
  g.legacy = true;
  g.fitted = false;
  // The order is fixed: offset point, two integers for the ramp, up to three numbers, then the
  // colours.
  g.offset = need_point(w, p++);
  Cell start = w.at(p), stop = w.at(p + 1);
  if (TYPE_OF(&start) != TYPE_INTEGER) fail(w, p);
  if (TYPE_OF(&stop) != TYPE_INTEGER) fail(w, p + 1);
  g.ramp_start = static_cast<float>(static_cast<int32_t>(start.data2));
  g.ramp_stop = static_cast<float>(static_cast<int32_t>(stop.data2));
  p += 2;
  // Each number is tried only if the one before it was there, so a scale cannot be given without
  // an angle: "30 2" is an angle of 30 and a horizontal scale of 2, with scale_y not given.
  if (opt_number(w, &p, &g.angle) && opt_number(w, &p, &g.scale_x)) opt_number(w, &p, &g.scale_y);
  // Colours and offsets in any order; an offset belongs to the colour
  // before it.
  for (;;) {
    kws::GradientStop s;
    Cell v = w.at(p);
    if (color_at(w, p, &s.color)) {
      g.stops.push_back(s);
    } else if (TYPE_OF(&v) == TYPE_FLOAT) {
      // An offset before the first colour is skipped, and of two offsets in a row the later one
      // counts.
      if (!g.stops.empty()) {
        g.stops.back().offset = static_cast<float>(cell_float(&v));
        g.stops.back().has_offset = true;
      }
    } else {
      break;
    }
    ++p;
  }
  // Two colours are the least for this form, whereas the other form also passes a gradient with a
  // single stop to the canvas.
  if (g.stops.size() < 2) fail(w, p);
  canvas_.gradient(target, g);
  return p;
}

uint32_t Interpreter::image_brush_placement(const Walk& w, uint32_t p, kws::ImageBrush* brush) {
  // An end point is looked for only after a start point, so a lone point is always the start.
  brush->has_start = opt_point(w, &p, &brush->start);
  if (brush->has_start) brush->has_end = opt_point(w, &p, &brush->end);
  const std::pair<Word, kws::Tile> tiles[] = {{W_TILE, kws::Tile::kTile},
                                              {W_FLIP_X, kws::Tile::kFlipX},
                                              {W_FLIP_Y, kws::Tile::kFlipY},
                                              {W_FLIP_XY, kws::Tile::kFlipXY},
                                              {W_CLAMP, kws::Tile::kClamp}};
  // Takes the first tile word that matches and stops, so a second one stays unread. Without a
  // match brush->tile keeps the value it came with.
  for (auto [word, tile] : tiles) {
    if (opt_word(w, &p, word)) {
      brush->tile = tile;
      break;
    }
  }
  return p;
}

// ---------------------------------------------------------------------------
// image, shadow, clip.

uint32_t Interpreter::image(const Walk& w, uint32_t p) {
  Cell v = w.at(p);
  if (word_q(v)) {
    Cell value;
    if (!word_value(v, &value)) fail(w, p);
    v = value;
  }
  if (TYPE_OF(&v) != TYPE_IMAGE) fail(w, p);
  ++p;
  kws::ImageDraw d;
  d.image = image_view(v);
  // Takes as many points as follow, including none, and does not check their number.
  points_run(w, &p, &d.corners);
  // The key colour is tried before the words border and crop, so a word whose value is a tuple is
  // read as the key.
  if (color_at(w, p, &d.key)) {
    d.has_key = true;
    ++p;
  }
  if (opt_word(w, &p, W_BORDER)) {
    d.border = true;
  } else if (opt_word(w, &p, W_CROP)) {
    d.crop_offset = need_point(w, p);
    d.crop_size = need_point(w, p + 1);
    d.has_crop = true;
    p += 2;
  }
  canvas_.image(d);
  return p;
}

uint32_t Interpreter::shadow(const Walk& w, uint32_t p) {
  if (opt_word(w, &p, W_OFF)) {
    canvas_.shadow_off();
    return p;
  }
  Cell offset = w.at(p);
  // Only a pair! is let through, which is why the answer of point_of below goes unchecked.
  if (TYPE_OF(&offset) != TYPE_PAIR) fail(w, p);
  kws::Shadow s;
  point_of(offset, &s.offset);
  ++p;
  Cell blur = w.at(p);
  if (TYPE_OF(&blur) == TYPE_INTEGER) {
    s.blur = static_cast<float>(static_cast<int32_t>(blur.data2));
    // A spread is looked for only after a blur: "shadow 5x5 10 2" has blur 10 and spread 2, and
    // "shadow 5x5 10" has a blur alone.
    Cell spread = w.at(++p);
    if (TYPE_OF(&spread) == TYPE_INTEGER) {
      s.spread = static_cast<float>(static_cast<int32_t>(spread.data2));
      ++p;
    }
  }
  // Opaque black is set first, and color_at overwrites it only when it finds a colour.
  s.color = Rgba{0, 0, 0, 255};
  if (color_at(w, p, &s.color)) ++p;
  s.inset = opt_word(w, &p, W_INSET);
  canvas_.shadow(s);
  return p;
}

uint32_t Interpreter::clip(const Walk& w, uint32_t p) {
  Cell first = w.at(p);
  PointF a, b;
  bool rect = point_of(first, &a);
  if (rect) {
    b = need_point(w, p + 1);
    p += 2;
  } else if (block_q(first)) {
    // The mode word stands after the shape block, so the outline is collected now and clip_shape
    // applies it later, once the mode is known.
    canvas_.shape_begin(true);
    shape_walk(first);
    ++p;
  } else {
    fail(w, p);
  }
  kws::ClipMode mode = kws::ClipMode::kIntersect;
  const std::pair<Word, kws::ClipMode> modes[] = {{W_REPLACE, kws::ClipMode::kReplace},
                                                  {W_INTERSECT, kws::ClipMode::kIntersect},
                                                  {W_UNION, kws::ClipMode::kUnion},
                                                  {W_XOR, kws::ClipMode::kXor},
                                                  {W_EXCLUDE, kws::ClipMode::kExclude}};
  // At most one mode word is read; intersect stands when there is none.
  for (auto [word, m] : modes) {
    if (opt_word(w, &p, word)) {
      mode = m;
      break;
    }
  }
  auto apply = [&] {
    if (rect) {
      canvas_.clip_rect(a, b, mode);
    } else {
      canvas_.clip_shape(mode);
    }
  };
  // A block at this place is the body to be clipped, not an outline. In "clip 0x0 50x50 [box 10x10
  // 90x90]" the clip holds for the box only; without the body it stays in force for the commands
  // after it.
  Cell body = w.at(p);
  if (!block_q(body)) {
    apply();
    return p;
  }
  // Pushed before the clip is applied, so that the pop lifts it again. clip_end comes before that
  // pop, which runs as the function returns.
  StateGuard state(canvas_);
  apply();
  walk(body);
  canvas_.clip_end();
  return p + 1;
}

// ---------------------------------------------------------------------------
// The shape sub-dialect.

void Interpreter::shape_walk(const Cell& block) {
  // Takes the same steps as walk and shares its cycle stack, so a shape block that leads back to a
  // draw block still being walked is caught too. A nested block adds to the shape already begun,
  // as shape_begin is called only by the commands that own the shape.
  enter(block);
  cycle_stack::Entry entry(block.data2);
  RootGuard root(block);
  Walk w(block);
  for (uint32_t i = w.head(); i < w.length();) i = shape_step(w, i);
}

uint32_t Interpreter::shape_step(const Walk& w, uint32_t i) {
  Cell v = w.at(i);
  uint32_t type = TYPE_OF(&v);
  if (type == TYPE_BLOCK) {
    shape_walk(v);
    return i + 1;
  }
  if (type == TYPE_SET_WORD) {
    set_word_at(w, i);
    return i + 1;
  }
  if (type != TYPE_WORD && type != TYPE_LIT_WORD) fail(w, i);
  auto found = tables().shape_commands.find(symbol::canonical(v.data2));
  if (found == tables().shape_commands.end()) fail(w, i);
  bool relative = type == TYPE_LIT_WORD;
  uint32_t p = i + 1;
  std::vector<PointF> points;
  // A run of at least `least` points.
  auto run = [&](size_t least) {
    // The required points are read first, so a shortage is reported at the index of the missing
    // one; p moves on only afterwards. Just the minimum is checked: curve followed by six points
    // hands all six to the canvas in one call.
    for (size_t k = 0; k < least; ++k) points.push_back(need_point(w, p + static_cast<uint32_t>(k)));
    p += static_cast<uint32_t>(least);
    points_run(w, &p, &points);
  };
  switch (found->second) {
    case ShapeCmd::kMove:
      canvas_.shape_move(need_point(w, p), relative);
      return p + 1;
    case ShapeCmd::kLine:
      run(1);
      canvas_.shape_line(points, relative);
      return p;
    case ShapeCmd::kHLine:
      canvas_.shape_hline(need_number(w, p), relative);
      return p + 1;
    case ShapeCmd::kVLine:
      canvas_.shape_vline(need_number(w, p), relative);
      return p + 1;
    case ShapeCmd::kArc: {
      PointF end = need_point(w, p);
      float rx = need_number(w, p + 1), ry = need_number(w, p + 2), angle = need_number(w, p + 3);
      p += 4;
      bool sweep = false, large = false;
      // Two turns let sweep and large come in either order. The same word twice ends the loop, and
      // the second one is left for the walk to read as a command.
      for (int k = 0; k < 2; ++k) {
        if (!sweep && opt_word(w, &p, W_SWEEP)) {
          sweep = true;
        } else if (!large && opt_word(w, &p, W_LARGE)) {
          large = true;
        } else {
          break;
        }
      }
      canvas_.shape_arc(end, rx, ry, angle, sweep, large, relative);
      return p;
    }
    case ShapeCmd::kCurve:
      run(3);
      canvas_.shape_curve(points, relative);
      return p;
    case ShapeCmd::kCurv:
      run(2);
      canvas_.shape_curv(points, relative);
      return p;
    case ShapeCmd::kQCurve:
      run(2);
      canvas_.shape_qcurve(points, relative);
      return p;
    case ShapeCmd::kQCurv:
      run(1);
      canvas_.shape_qcurv(points, relative);
      return p;
    case ShapeCmd::kClose:
      // Takes no arguments, and the lit-word form does the same as the plain one.
      canvas_.shape_close();
      return p;
  }
  fail(w, i);
}

}  // namespace

// ---------------------------------------------------------------------------
// Entries.

void parse_draw(kws::Canvas& canvas, const Cell* block, OnError on_error) {
  // Must come before the walk, whose first lookup builds the keyword tables.
  init();
  Interpreter interpreter(canvas);
  Cell b = *block;
  // Here a language error passes through to the caller. Only the silent departure is caught, and
  // the commands already sent to the canvas are not taken back.
  if (on_error == OnError::kRaise) {
    try {
      interpreter.walk(b);
    } catch (const Abandoned&) {
    }
    return;
  }
  // Errors are printed here, so the walk runs inside a try frame of its own:
  // the throw stops there, not at a try of the caller's.
  uint32_t frames = stack::frame_count();
  stack::TopGuard top;
  stack::FrameGuard guard;
  stack::open_try_frame(nullptr);
  try {
    interpreter.walk(b);
    // Reached only when the walk ran to its end, with the try frame still open and to be removed.
    stack::pop_frame_drop();
  } catch (const Abandoned&) {
  } catch (const LanguageError& e) {
    // An error raised while the try frame was being opened was aimed at an
    // outer try, which the throw has unwound to already.
    if (stack::frame_count() < frames) throw;
    // The error is turned into a value on the stack, formed as text and printed, and then
    // parse_draw returns normally, so the caller is not told that the drawing is incomplete.
    Cell* out = stack::push_new_cell();
    error::from_language_error(e, out);
    std::string text = error::form_text(out) + "\n";
    print_cstring(text.c_str());
  }
}

}  // namespace kiv::draw
