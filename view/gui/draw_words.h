// The words the draw code compares against, interned once (draw::init).
// The dialect's keywords come first, in the order start-up interns them;
// then the command `image` and the words of fonts, paragraphs and the
// system object that the draw code reads. Compared by canonical symbol, so
// letter case never matters.
#pragma once

#include <cstdint>

#include "runtime/cell.h"

namespace kiv::draw {

#define KIV_DRAW_WORDS(X)                                                                                     \
  X(LINE, "line") X(LINE_WIDTH, "line-width") X(BOX, "box") X(TRIANGLE, "triangle") X(PEN, "pen")             \
  X(FILL_PEN, "fill-pen") X(POLYGON, "polygon") X(CIRCLE, "circle") X(ANTI_ALIAS, "anti-alias")               \
  X(FONT, "font") X(TEXT, "text") X(ELLIPSE, "ellipse") X(ARC, "arc") X(CURVE, "curve") X(SPLINE, "spline")   \
  X(LINE_JOIN, "line-join") X(LINE_CAP, "line-cap") X(LINE_PATTERN, "line-pattern") X(MATRIX, "matrix")       \
  X(APPEND, "append") X(PREPEND, "prepend") X(INVERT_MATRIX, "invert-matrix")                                 \
  X(RESET_MATRIX, "reset-matrix") X(PUSH, "push") X(CLIP, "clip") X(CROP, "crop") X(REPLACE, "replace")       \
  X(INTERSECT, "intersect") X(UNION, "union") X(XOR, "xor") X(EXCLUDE, "exclude")                             \
  X(COMPLEMENT, "complement") X(ROTATE, "rotate") X(SCALE, "scale") X(TRANSLATE, "translate")                 \
  X(SKEW, "skew") X(TRANSFORM, "transform") X(SHAPE, "shape") X(CURV, "curv") X(HLINE, "hline")               \
  X(VLINE, "vline") X(MOVE, "move") X(QCURV, "qcurv") X(QCURVE, "qcurve") X(SWEEP, "sweep")                   \
  X(LARGE, "large") X(CLOSE, "close") X(OFF, "off") X(CLOSED, "closed") X(MITER, "miter")                     \
  X(MITER_BEVEL, "miter-bevel") X(ROUND, "round") X(BEVEL, "bevel") X(SQUARE, "square") X(FLAT, "flat")       \
  X(BORDER, "border") X(REPEAT, "repeat") X(REFLECT, "reflect") X(LINEAR, "linear") X(RADIAL, "radial")       \
  X(DIAMOND, "diamond") X(PATTERN, "pattern") X(BITMAP, "bitmap") X(PAD, "pad") X(TILE, "tile")               \
  X(FLIP_X, "flip-x") X(FLIP_Y, "flip-y") X(FLIP_XY, "flip-xy") X(CLAMP, "clamp") X(SHADOW, "shadow")         \
  X(INSET, "inset") X(IMAGE, "image")                                                                         \
  X(NAME, "name") X(SIZE, "size") X(STYLE, "style") X(ANGLE, "angle") X(COLOR, "color")                       \
  X(ANTI_ALIAS_Q, "anti-alias?") X(BOLD, "bold") X(ITALIC, "italic") X(UNDERLINE, "underline")                \
  X(STRIKE, "strike") X(CLEARTYPE, "ClearType") X(ALIGN, "align") X(V_ALIGN, "v-align") X(WRAP_Q, "wrap?")    \
  X(LEFT, "left") X(CENTER, "center") X(RIGHT, "right") X(TOP, "top") X(MIDDLE, "middle")                     \
  X(BOTTOM, "bottom") X(SYSTEM, "system") X(VIEW, "view")                                                       \
  X(SILENT_Q, "silent?") X(FONTS, "fonts")

enum Word : uint16_t {
#define KIV_DRAW_WORD_ENUM(name, text) W_##name,
  KIV_DRAW_WORDS(KIV_DRAW_WORD_ENUM)
#undef KIV_DRAW_WORD_ENUM
      kDrawWordCount
};

// The canonical symbol of the word (after init).
uint32_t canonical_of(Word w);
// The symbol interned for the word (after init).
uint32_t symbol_of(Word w);
// True when the cell is of a word kind and names the word, case ignored.
bool names_q(const Cell* cell, Word w);

}  // namespace kiv::draw
