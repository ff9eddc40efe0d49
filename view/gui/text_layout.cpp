// The text of a face laid out by the window system. See text_layout.h.
#include "view/gui/text_layout.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/datatypes/context.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/word.h"
#include "runtime/raise.h"
#include "runtime/series.h"
#include "view/gui/face.h"
#include "view/gui/gui.h"

namespace kiv::draw {
// draw.h and draw_values.h (which describe fonts in the canvas's terms, so
// they stay out of a file over kws.h).
void init();
bool silent_q();
}  // namespace kiv::draw

namespace kiv::gui {
namespace {

// The words of the style data, and the rich-text face's own fields.
struct StyleWords {
  uint32_t bold, italic, underline, strike, border, backdrop, tabs, line_spacing;
};
const StyleWords& style_words() {
  auto canonical = [](const char* name) { return symbol::canonical(symbol::intern(name)); };
  static const StyleWords w{canonical("bold"),     canonical("italic"),   canonical("underline"),
                            canonical("strike"),   canonical("border"),   canonical("backdrop"),
                            canonical("tabs"),     canonical("line-spacing")};
  return w;
}

bool spells(const Cell& c, uint32_t canonical) {
  return word::word_kind_q(TYPE_OF(&c)) && symbol::canonical(c.data2) == canonical;
}

// The value of a word in its context; false for an unbound word.
bool word_value(const Cell& w, Cell* out) {
  if (!word::word_kind_q(TYPE_OF(&w)) || w.data1 == 0) return false;
  uint32_t index = w.data3;
  if (index == kUnresolved) {
    int32_t found = context::find_symbol(w.data1, w.data2);
    if (found < 0) return false;
    index = static_cast<uint32_t>(found);
  }
  const Cell* v = context::value_at(w.data1, index);
  if (!v) return false;
  *out = *v;
  return true;
}

bool high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A field of an object by its symbol's canonical form; false when absent.
bool field_named(const Cell& object, uint32_t canonical, Cell* out) {
  if (TYPE_OF(&object) != TYPE_OBJECT) return false;
  int32_t index = context::find_symbol(object.data1, canonical);
  if (index < 0) return false;
  const Cell* v = context::value_at(object.data1, static_cast<uint32_t>(index));
  if (!v) return false;
  *out = *v;
  return true;
}

void set_color(kws::TextStyle* s, const Cell& tuple) {
  const uint8_t* b = tuple::bytes(&tuple);
  s->r = b[0];
  s->g = b[1];
  s->b = b[2];
  s->t = tuple::count(&tuple) >= 4 ? b[3] : 0;
}

// The style data block applied to the spec; ranges in characters become
// UTF-16 ranges through the text.
[[noreturn]] void bad_style(const Cell& data, uint32_t at) {
  Cell where = data;
  where.data1 = at;
  fire(ErrorCategory::kScript, "draw-invalid", where);
}

// With system/view/silent? true a bad value raises nothing: the styles
// before it apply and the rest of the block is left out.
void read_styles(const Cell& data, const FaceText& text, std::vector<kws::TextStyle>* out) {
  const StyleWords& sw = style_words();
  draw::init();
  bool silent = draw::silent_q();
  // The UTF-16 position of every character position, counted once: a
  // count from the start for each range would grow with the square of the
  // ranges.
  std::vector<uint32_t> units_at;
  units_at.reserve(text.text.size() + 1);
  for (uint32_t u = 0; u < text.text.size();) {
    units_at.push_back(u);
    u += high_surrogate(text.text[u]) && u + 1 < text.text.size() && low_surrogate(text.text[u + 1]) ? 2 : 1;
  }
  units_at.push_back(static_cast<uint32_t>(text.text.size()));
  size_t chars = units_at.size() - 1;
  uint32_t start = 0, length = 0;  // UTF-16 units
  uint32_t n = series_length(data.data2);
  auto at = [&data](uint32_t i) { return series_head_cell(data.data2)[i]; };
  auto add = [&](kws::TextStyle::Kind kind) -> kws::TextStyle* {
    if (length == 0) return nullptr;
    kws::TextStyle s;
    s.kind = kind;
    s.start = start;
    s.length = length;
    out->push_back(std::move(s));
    return &out->back();
  };
  // The optional colour and lit-word after underline, strike and border.
  auto skip_decoration = [&](uint32_t i) {
    if (i + 1 < n && TYPE_OF(series_head_cell(data.data2) + i + 1) == TYPE_TUPLE) ++i;
    if (i + 1 < n && TYPE_OF(series_head_cell(data.data2) + i + 1) == TYPE_LIT_WORD) ++i;
    return i;
  };
  for (uint32_t i = data.data1; i < n; ++i) {
    Cell v = at(i);
    switch (TYPE_OF(&v)) {
      case TYPE_PAIR: {
        int64_t s = static_cast<int64_t>(pair::x(&v)) - 1, l = pair::y(&v);
        s = std::clamp<int64_t>(s, 0, static_cast<int64_t>(chars));
        l = std::clamp<int64_t>(l, 0, static_cast<int64_t>(chars) - s);
        start = units_at[static_cast<size_t>(s)];
        length = units_at[static_cast<size_t>(s + l)] - start;
        break;
      }
      case TYPE_TUPLE:
        if (kws::TextStyle* s = add(kws::TextStyle::Kind::kColor)) set_color(s, v);
        break;
      case TYPE_STRING:
        if (kws::TextStyle* s = add(kws::TextStyle::Kind::kFamily)) s->family = text16(v);
        break;
      case TYPE_INTEGER:
      case TYPE_FLOAT:
        if (kws::TextStyle* s = add(kws::TextStyle::Kind::kSize)) s->pixels = number(v) * 96.0 / 72.0;
        break;
      case TYPE_WORD:
        if (spells(v, sw.bold)) {
          add(kws::TextStyle::Kind::kBold);
        } else if (spells(v, sw.italic)) {
          add(kws::TextStyle::Kind::kItalic);
        } else if (spells(v, sw.underline)) {
          add(kws::TextStyle::Kind::kUnderline);
          i = skip_decoration(i);
        } else if (spells(v, sw.strike)) {
          add(kws::TextStyle::Kind::kStrike);
          i = skip_decoration(i);
        } else if (spells(v, sw.border)) {
          i = skip_decoration(i);
        } else if (spells(v, sw.backdrop)) {
          if (i + 1 >= n) {
            if (silent) return;
            bad_style(data, i);
          }
          Cell c = at(i + 1);
          if (TYPE_OF(&c) == TYPE_WORD) word_value(c, &c);
          if (TYPE_OF(&c) != TYPE_TUPLE) {
            if (silent) return;
            bad_style(data, i + 1);
          }
          if (kws::TextStyle* s = add(kws::TextStyle::Kind::kBackdrop)) set_color(s, c);
          ++i;
        } else {
          if (silent) return;
          bad_style(data, i);
        }
        break;
      default:
        if (silent) return;
        bad_style(data, i);
    }
  }
}

double side(const Cell& size, int axis) {
  if (TYPE_OF(&size) == TYPE_PAIR) return axis == 0 ? pair::x(&size) : pair::y(&size);
  if (TYPE_OF(&size) == TYPE_POINT2D) return point::coordinate(&size, axis);
  return 0;
}

}  // namespace

uint32_t FaceText::units(size_t characters) const {
  const std::u16string& t = text;
  size_t u = 0;
  for (size_t c = 0; c < characters && u < t.size(); ++c)
    u += high_surrogate(t[u]) && u + 1 < t.size() && low_surrogate(t[u + 1]) ? 2 : 1;
  return static_cast<uint32_t>(u);
}

size_t FaceText::characters(uint32_t units) const {
  const std::u16string& t = text;
  size_t c = 0;
  for (size_t u = 0; u < units && u < t.size(); ++c)
    u += high_surrogate(t[u]) && u + 1 < t.size() && low_surrogate(t[u + 1]) ? 2 : 1;
  return c;
}

size_t FaceText::length() const { return characters(static_cast<uint32_t>(text.size())); }

bool face_content(const Cell* face, FaceContent* out) {
  kws::Kind kind;
  if (!face_kind(face, &kind)) return false;
  out->text = kind != kws::Kind::kWindow;
  Cell image = facet(face, kFacetImage);
  out->image = TYPE_OF(&image) == TYPE_IMAGE ? image : Cell{TYPE_NONE, 0, 0, 0};
  Cell size = facet(face, kFacetSize);
  out->width = std::max(0.0, side(size, 0));
  out->height = std::max(0.0, side(size, 1));
  out->sized = TYPE_OF(&size) == TYPE_PAIR || TYPE_OF(&size) == TYPE_POINT2D;
  out->rich = kind == kws::Kind::kRichText;
  Cell color = facet(face, kFacetColor);
  out->color = TYPE_OF(&color) == TYPE_TUPLE ? color : Cell{TYPE_NONE, 0, 0, 0};
  kws::Color c = ws().system_info().text_color;
  out->text_rgb[0] = c.r;
  out->text_rgb[1] = c.g;
  out->text_rgb[2] = c.b;
  return true;
}

bool lay_out_face_text(const Cell* face, FaceText* out, bool rich_only) {
  kws::Kind kind;
  bool rich = face_kind(face, &kind) && kind == kws::Kind::kRichText;
  if (rich_only && !rich) return false;
  Cell text = facet(face, kFacetText);
  if (TYPE_OF(&text) != TYPE_STRING) return false;
  kws::TextBoxSpec spec;
  spec.text = text16(text);
  out->text = spec.text;
  out->font = facet(face, kFacetFont);
  spec.font = font_spec(out->font);

  // The paragraph: the para! with the face type's defaults, else left, top
  // and wrapping for rich text, centred both ways for the rest.
  Cell para = facet(face, kFacetPara);
  if (TYPE_OF(&para) == TYPE_OBJECT) {
    // What the para! leaves out: base faces are centred both ways, the
    // rest start at the top left; none wraps.
    kws::Kind kind = kws::Kind::kText;
    bool base = face_kind(face, &kind) && kind == kws::Kind::kBase;
    spec.para.align = base ? kws::HAlign::kCenter : kws::HAlign::kLeft;
    spec.para.v_align = base ? kws::VAlign::kMiddle : kws::VAlign::kTop;
    Cell v = field(&para, kParaAlign);
    if (word_is(v, W::kLeft)) spec.para.align = kws::HAlign::kLeft;
    if (word_is(v, W::kCenter)) spec.para.align = kws::HAlign::kCenter;
    if (word_is(v, W::kRight)) spec.para.align = kws::HAlign::kRight;
    v = field(&para, kParaVAlign);
    if (word_is(v, W::kTop)) spec.para.v_align = kws::VAlign::kTop;
    if (word_is(v, W::kMiddle)) spec.para.v_align = kws::VAlign::kMiddle;
    if (word_is(v, W::kBottom)) spec.para.v_align = kws::VAlign::kBottom;
    v = field(&para, kParaWrap);
    spec.para.wrap = !(TYPE_OF(&v) == TYPE_LOGIC && v.data1 == 0);
  } else if (rich) {
    spec.para = kws::ParaSpec{kws::HAlign::kLeft, kws::VAlign::kTop, true};
  } else {
    spec.para = kws::ParaSpec{kws::HAlign::kCenter, kws::VAlign::kMiddle, false};
  }
  Cell size = facet(face, kFacetSize);
  spec.size = kws::Size{std::max(0.0, std::trunc(side(size, 0) + 0.5)), std::max(0.0, std::trunc(side(size, 1) + 0.5))};

  if (rich) {
    const StyleWords& sw = style_words();
    Cell v;
    if (field_named(*face, sw.tabs, &v) && number_q(v) && number(v) > 0) spec.tab_stop = number(v);
    if (field_named(*face, sw.line_spacing, &v) && number_q(v) && number(v) > 0) spec.line_spacing = number(v);
  }
  // The font's colour colours the whole text: the canvas's font gives it.
  out->font_colored = spec.font.color.has_value();
  if (rich) {
    Cell data = facet(face, kFacetData);
    if (TYPE_OF(&data) == TYPE_BLOCK && series_length(data.data2) > data.data1 + 1)
      read_styles(data, *out, &spec.styles);
  }
  out->styles = spec.styles;
  out->box = ws().make_text_box(spec);
  return out->box != nullptr;
}

}  // namespace kiv::gui
