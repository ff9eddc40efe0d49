// Fonts and paragraphs as plain descriptions: a font! object becomes a
// kws::FontSpec, a para! object a kws::ParaSpec. See draw.h.
#include <string>
#include <vector>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/series.h"
#include "view/backend/kws/utf8.h"
#include "view/backend/kws/kinds.h"
#include "view/gui/draw.h"
#include "view/gui/draw_values.h"
#include "view/gui/draw_words.h"

namespace kiv::draw {

namespace {

// What the system font is when system/view/fonts does not say: the Linux
// sans-serif face at the usual size of dialog text.
constexpr const char* kDefaultFontName = "DejaVu Sans";
constexpr int kDefaultFontPoints = 9;

// Logical pixels are 1/96 inch, points 1/72.
float points_to_pixels(int points) { return static_cast<float>(points) * 96.0f / 72.0f; }

// The first `limit` characters of a string! as UTF-8.
std::string utf8_prefix(const Cell& string, size_t limit) {
  Cell s = string;
  int32_t n = string::length(&s);
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) > limit) n = static_cast<int32_t>(limit);
  std::string out;
  for (uint32_t c : string::head_chars(&s, n)) kws::append_utf8(out, c);
  return out;
}

bool positive_integer(const Cell& v, int* out) {
  if (TYPE_OF(&v) != TYPE_INTEGER || static_cast<int32_t>(v.data2) <= 0) return false;
  *out = static_cast<int32_t>(v.data2);
  return true;
}

// Calls f with each word of a style value: one word, or the words of a
// block (other values in it are passed over).
template <typename F>
void each_style_word(const Cell& style, F&& f) {
  if (TYPE_OF(&style) == TYPE_WORD) {
    f(style);
    return;
  }
  if (TYPE_OF(&style) != TYPE_BLOCK) return;
  uint32_t node = style.data2, n = series_length(node);
  for (uint32_t i = style.data1; i < n; ++i) {
    Cell v = series_head_cell(node)[i];
    if (TYPE_OF(&v) == TYPE_WORD) f(v);
  }
}

}  // namespace

kws::FontSpec system_font() {
  init();
  kws::FontSpec f;
  f.name = kDefaultFontName;
  f.points = kDefaultFontPoints;
  Cell system, view, fonts, v;
  if (global_value(W_SYSTEM, &system) && field_value(system, W_VIEW, &view) &&
      field_value(view, W_FONTS, &fonts)) {
    if (field_value(fonts, W_SYSTEM, &v) && TYPE_OF(&v) == TYPE_STRING) f.name = utf8_prefix(v, kws::kMaxFontName);
    positive_integer(field_value(fonts, W_SIZE, &v) ? v : Cell{TYPE_NONE, 0, 0, 0}, &f.points);
  }
  f.pixels = points_to_pixels(f.points);
  return f;
}

kws::FontSpec font_spec(const Cell* font) {
  kws::FontSpec f = system_font();
  const Cell& object = *font;
  if (TYPE_OF(&object) != TYPE_OBJECT) return f;
  Cell v;
  if (field_value(object, W_NAME, &v) && TYPE_OF(&v) == TYPE_STRING) f.name = utf8_prefix(v, kws::kMaxFontName);
  if (field_value(object, W_SIZE, &v)) positive_integer(v, &f.points);
  f.pixels = points_to_pixels(f.points);
  if (field_value(object, W_STYLE, &v)) {
    each_style_word(v, [&f](const Cell& word) {
      if (names_q(&word, W_BOLD)) f.bold = true;
      if (names_q(&word, W_ITALIC)) f.italic = true;
      if (names_q(&word, W_UNDERLINE)) f.underline = true;
      if (names_q(&word, W_STRIKE)) f.strike = true;
    });
  }
  if (field_value(object, W_ANGLE, &v) && TYPE_OF(&v) == TYPE_INTEGER) f.angle = static_cast<int32_t>(v.data2);
  if (field_value(object, W_COLOR, &v) && TYPE_OF(&v) == TYPE_TUPLE) {
    f.has_color = true;
    f.color = color_of(v);
  }
  if (field_value(object, W_ANTI_ALIAS_Q, &v)) {
    if (TYPE_OF(&v) == TYPE_LOGIC) {
      f.quality = v.data1 ? kws::FontSpec::Quality::kAntialiased : kws::FontSpec::Quality::kDefault;
    } else if (names_q(&v, W_CLEARTYPE)) {
      f.quality = kws::FontSpec::Quality::kClearType;
    }
  }
  return f;
}

kws::ParaSpec para_spec(kws::Kind kind, const Cell* para) {
  init();
  kws::ParaSpec p;
  if (TYPE_OF(para) != TYPE_OBJECT) return p;
  // What a face kind takes when the para! leaves a side out: base faces are
  // centred both ways, buttons centred across and every button-like face
  // centred up and down; the rest start at the top left.
  bool base = kind == kws::Kind::kBase;
  bool button = kind == kws::Kind::kButton || kind == kws::Kind::kToggle;
  bool check = kind == kws::Kind::kCheck || kind == kws::Kind::kRadio;
  p.h = base || button ? kws::HAlign::kCenter : kws::HAlign::kLeft;
  p.v = base || button || check ? kws::VAlign::kMiddle : kws::VAlign::kTop;
  Cell v;
  if (field_value(*para, W_ALIGN, &v)) {
    if (names_q(&v, W_LEFT)) p.h = kws::HAlign::kLeft;
    if (names_q(&v, W_CENTER)) p.h = kws::HAlign::kCenter;
    if (names_q(&v, W_RIGHT)) p.h = kws::HAlign::kRight;
  }
  if (field_value(*para, W_V_ALIGN, &v)) {
    if (names_q(&v, W_TOP)) p.v = kws::VAlign::kTop;
    if (names_q(&v, W_MIDDLE)) p.v = kws::VAlign::kMiddle;
    if (names_q(&v, W_BOTTOM)) p.v = kws::VAlign::kBottom;
  }
  // Wrapping unless wrap? is false (none wraps).
  p.wrap = !(field_value(*para, W_WRAP_Q, &v) && TYPE_OF(&v) == TYPE_LOGIC && v.data1 == 0);
  return p;
}

}  // namespace kiv::draw
