/*
 * Reports where the text caret stands to the window system, reading it from a base face's facets.
 * Both forms of update_caret meet in the one that takes shown: it finds the target face in the
 * options block, takes that face's window and sets or clears the caret rectangle there. Nothing is
 * kept between calls, so a later change of a facet counts only once update_caret is called again.
 */
#include "view/gui/caret.h"

#include <cmath>

#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/series.h"
#include "view/gui/face.h"

namespace kiv::gui {
namespace {

// The face named by the caret option: options are a block of key/value
// pairs (an odd-length block is ignored); none! when absent.
Cell caret_target(const Cell* face) {
  Cell options = facet(face, kFacetOptions);
  Cell none{TYPE_NONE, 0, 0, 0};
  if (TYPE_OF(&options) != TYPE_BLOCK) return none;
  uint32_t n = series_length(options.data2);
  // A block positioned past its tail counts as empty; a plain unsigned subtraction would wrap.
  uint32_t length = options.data1 < n ? n - options.data1 : 0;
  if (length % 2) return none;
  uint32_t want = symbol::canonical(symbol::intern("caret"));
  for (uint32_t i = 0; i < length; i += 2) {
    Cell key = series_head_cell(options.data2)[options.data1 + i];
    if ((TYPE_OF(&key) == TYPE_WORD || TYPE_OF(&key) == TYPE_SET_WORD) && symbol::canonical(key.data2) == want)
      return series_head_cell(options.data2)[options.data1 + i + 1];
  }
  return none;
}

// A pair, or a point2D taken as whole numbers.
bool whole_point(const Cell& c, int32_t* x, int32_t* y) {
  if (TYPE_OF(&c) == TYPE_PAIR) {
    *x = pair::x(&c);
    *y = pair::y(&c);
    return true;
  }
  if (TYPE_OF(&c) == TYPE_POINT2D) {
    double px = point::coordinate(&c, 0), py = point::coordinate(&c, 1);
    // The clamp to ±1e9 below keeps the cast within int32_t: 1e12 becomes 1000000000, and -2.7 is
    // cut to -2.
    if (!std::isfinite(px) || !std::isfinite(py)) return false;
    *x = static_cast<int32_t>(std::trunc(std::fmax(-1e9, std::fmin(1e9, px))));
    *y = static_cast<int32_t>(std::trunc(std::fmax(-1e9, std::fmin(1e9, py))));
    return true;
  }
  return false;
}

}  // namespace

void update_caret(const Cell* face, kws::Kind kind, bool shown) {
  if (kind != kws::Kind::kBase) return;
  Cell target = caret_target(face);
  if (TYPE_OF(&target) != TYPE_OBJECT || !face_shaped_q(&target)) return;
  kws::Id window = window_of(&target);
  if (window == kws::kNone) return;
  kws::Rect r;
  // An offset or size that cannot be read clears the caret like hiding it does, so no old
  // rectangle stays behind.
  if (!shown || !whole_point(facet(face, kFacetOffset), &r.x, &r.y) ||
      !whole_point(facet(face, kFacetSize), &r.width, &r.height)) {
    ws().set_caret(window, std::nullopt);
    return;
  }
  ws().set_caret(window, r);
}

bool caret_face_q(const Cell* face, kws::Kind kind) {
  if (kind != kws::Kind::kBase) return false;
  Cell target = caret_target(face);
  return TYPE_OF(&target) == TYPE_OBJECT;
}

void update_caret(const Cell* face, kws::Kind kind) {
  Cell visible = facet(face, kFacetVisible);
  Cell enabled = facet(face, kFacetEnabled);
  // Visible must be a true logic!, while enabled counts as on unless it is a false logic!.
  bool shown = TYPE_OF(&visible) == TYPE_LOGIC && visible.data1 && !(TYPE_OF(&enabled) == TYPE_LOGIC && !enabled.data1);
  update_caret(face, kind, shown);
}

}  // namespace kiv::gui
