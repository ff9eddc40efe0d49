// to image! of a face: the face's current appearance as a new image.
//   camera   the frame it shows now (none without a device or a frame)
//   screen   the desktop area of its size, from its offset
//   base     drawn afresh at its window's size: its colour (transparent
//            without one), image and text, then its draw block
//   others   the pixels its window shows (a window: its client area)
// A face without a window (never shown, hidden and freed) gives none.
// A program with the view layer installs render_face with image! (gui.h).
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/eval/interpreter.h"
#include "runtime/host/image/image_backend.h"
#include "runtime/stack.h"
#include "runtime/type_traits.h"
#include "runtime/support.h"
#include "view/backend/kws/kws.h"
#include "view/gui/events.h"
#include "view/gui/face.h"
#include "view/gui/gui.h"
#include "view/gui/text_layout.h"

namespace kiv::gui {
namespace {

constexpr Cell kNoneCell{TYPE_NONE, 0, 0, 0};
constexpr double kFrameWait = 3.0;  // seconds a camera frame is waited for

// The library's face? test on the value.
bool face_q(const Cell* value) {
  static uint32_t sym = symbol::intern("face?");
  Cell* fn = _context::value_of_symbol(sym, _context::global());
  if (!fn || !any_function_type_q(TYPE_OF(fn))) return false;
  stack::TopGuard top;
  Cell* f = stack::push_copy(fn);
  Cell* arg = stack::push_copy(value);
  Cell* result = stack::push_new_cell();
  interpreter::call_function(f, arg, 1, nullptr, 0, result);
  return !(TYPE_OF(result) == TYPE_NONE || (TYPE_OF(result) == TYPE_LOGIC && result->data1 == 0));
}

// A window system's picture as an image! in out; none when there is none
// or it does not hold its pixels.
void picture_to_image(const std::optional<kws::Image>& picture, Cell* out) {
  *out = kNoneCell;
  if (!picture || picture->width == 0 || picture->height == 0 || picture->width > image_backend::kMaxSide ||
      picture->height > image_backend::kMaxSide ||
      picture->pixels.size() < size_t{picture->width} * picture->height)
    return;
  image::make_from_argb(out, picture->width, picture->height,
                        reinterpret_cast<const uint8_t*>(picture->pixels.data()));
}

uint32_t side(double v) {
  if (!std::isfinite(v) || v <= 0) return 0;
  return static_cast<uint32_t>(std::min<double>(std::lround(v), image_backend::kMaxSide));
}

// A base face drawn as its window paints it, onto a new image of the
// window's size. Drawing errors are printed; the image keeps what was drawn.
void draw_base(Cell* face, kws::Id id, Cell* out) {
  kws::Size size = ws().size(id);
  uint32_t w = side(size.width), h = side(size.height);
  std::vector<uint32_t> fill;
  if (w > 0 && h > 0) {
    std::optional<kws::Color> c = color_of(facet(face, kFacetColor));
    uint32_t px = c ? (uint32_t{255u - c->a} << 24 | uint32_t{c->r} << 16 | uint32_t{c->g} << 8 | c->b) : 0;
    fill.assign(size_t{w} * h, px);
  }
  image::make_from_argb(out, w, h, fill.empty() ? nullptr : reinterpret_cast<const uint8_t*>(fill.data()));
  stack::TopGuard top;
  Cell draw = facet(face, kFacetDraw);
  struct Paint {
    Cell* image;
    Cell* face;
    Cell* commands;
  } paint{out, face, stack::push_copy(&draw)};
  guarded([](void* p) {
    auto* c = static_cast<Paint*>(p);
    draw::draw_face_picture(c->image, c->face, c->commands);
  }, &paint);
}

bool coordinates(const Cell& c, double* x, double* y) {
  if (TYPE_OF(&c) == TYPE_PAIR) {
    *x = pair::x(&c);
    *y = pair::y(&c);
    return true;
  }
  if (TYPE_OF(&c) == TYPE_POINT2D) {
    *x = point::coordinate(&c, 0);
    *y = point::coordinate(&c, 1);
    return true;
  }
  return false;
}

}  // namespace

bool render_face(const Cell* object, Cell* out) {
  if (!face_q(object)) return false;
  stack::TopGuard top;
  Cell* face = stack::push_copy(object);
  Cell* result = stack::push_new_cell();
  *result = kNoneCell;
  *out = kNoneCell;
  if (!face_shaped_q(face)) return true;
  Cell type = facet(face, kFacetType);
  kws::Id id = window_of(face);
  kws::Kind kind{};
  bool known = face_kind(face, &kind);
  if (known && kind == kws::Kind::kCamera) {
    if (id != kws::kNone) picture_to_image(ws().camera_frame(id, kFrameWait), result);
  } else if (word_is(type, W::kScreen)) {
    double x = 0, y = 0, w = 0, h = 0;
    coordinates(facet(face, kFacetOffset), &x, &y);
    if (coordinates(facet(face, kFacetSize), &w, &h) && side(w) > 0 && side(h) > 0 && ensure_started()) {
      kws::Rect area{static_cast<int32_t>(std::lround(x)), static_cast<int32_t>(std::lround(y)),
                     static_cast<int32_t>(side(w)), static_cast<int32_t>(side(h))};
      picture_to_image(ws().grab_screen(area), result);
    }
  } else if (id == kws::kNone || !known) {
    // No window: nothing to show.
  } else if (kind == kws::Kind::kBase) {
    draw_base(face, id, result);
  } else {
    picture_to_image(ws().grab(id), result);
  }
  *out = *result;
  return true;
}

}  // namespace kiv::gui
