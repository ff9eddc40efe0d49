// The text layout of a rich-text face. See text_layout.h.
#include "view/gui/text_layout.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "runtime/datatypes/context.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/word.h"
#include "runtime/series.h"
#include "view/backend/kws/kws.h"
#include "view/gui/face.h"
#include "view/gui/gui.h"

namespace kiv::gui {
namespace {

// The style words of the data block that drawing or skipping needs.
struct StyleWords {
  uint32_t backdrop, underline, strike, border;
};
const StyleWords& style_words() {
  static const StyleWords w{symbol::canonical(symbol::intern("backdrop")),
                            symbol::canonical(symbol::intern("underline")),
                            symbol::canonical(symbol::intern("strike")),
                            symbol::canonical(symbol::intern("border"))};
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
    int32_t found = _context::find_symbol(w.data1, w.data2);
    if (found < 0) return false;
    index = static_cast<uint32_t>(found);
  }
  const Cell* v = _context::value_at(w.data1, index);
  if (!v) return false;
  *out = *v;
  return true;
}

TextLayout::Color color_from(const Cell& tuple) {
  const uint8_t* b = tuple::bytes(&tuple);
  TextLayout::Color c{b[0], b[1], b[2], 0};
  if (tuple::count(&tuple) >= 4) c.t = b[3];
  return c;
}

// The colours and backdrops of a style block, ranges clamped to the text.
// Values drawing does not use are passed over; underline, strike and border
// take an optional colour and style word after them, which are no text
// colour.
void read_styles(const Cell& data, size_t text_length, std::vector<TextLayout::Style>* out) {
  if (TYPE_OF(&data) != TYPE_BLOCK) return;
  const StyleWords& sw = style_words();
  size_t start = 0, length = 0;
  uint32_t n = series_length(data.data2);
  for (uint32_t i = data.data1; i < n; ++i) {
    Cell v = series_head_cell(data.data2)[i];
    switch (TYPE_OF(&v)) {
      case TYPE_PAIR: {
        int64_t s = static_cast<int64_t>(pair::x(&v)) - 1, l = pair::y(&v);
        s = std::clamp<int64_t>(s, 0, static_cast<int64_t>(text_length));
        l = std::clamp<int64_t>(l, 0, static_cast<int64_t>(text_length) - s);
        start = static_cast<size_t>(s);
        length = static_cast<size_t>(l);
        break;
      }
      case TYPE_TUPLE:
        if (length > 0) out->push_back({start, length, false, color_from(v)});
        break;
      default:
        if (spells(v, sw.backdrop) && i + 1 < n) {
          Cell c = series_head_cell(data.data2)[++i];
          if (TYPE_OF(&c) == TYPE_WORD) word_value(c, &c);
          if (TYPE_OF(&c) == TYPE_TUPLE && length > 0) out->push_back({start, length, true, color_from(c)});
        } else if (spells(v, sw.underline) || spells(v, sw.strike) || spells(v, sw.border)) {
          if (i + 1 < n && TYPE_OF(series_head_cell(data.data2) + i + 1) == TYPE_TUPLE) ++i;
          if (i + 1 < n && TYPE_OF(series_head_cell(data.data2) + i + 1) == TYPE_LIT_WORD) ++i;
        }
        break;
    }
  }
}

}  // namespace

size_t TextLayout::row_of(size_t index) const {
  auto it = std::upper_bound(starts.begin(), starts.end(), index);
  return it == starts.begin() ? 0 : static_cast<size_t>(it - starts.begin()) - 1;
}

double TextLayout::x_of(size_t index) const {
  size_t row = row_of(index);
  if (index >= ends[row]) return ends[row] > starts[row] ? left[ends[row] - 1] + advance[ends[row] - 1] : 0;
  return left[index];
}

size_t TextLayout::index_at(size_t row, double x, bool caret) const {
  for (size_t i = starts[row]; i < ends[row]; ++i) {
    double right = left[i] + advance[i];
    if (x < right) return caret && x >= left[i] + advance[i] / 2 ? i + 1 : i;
  }
  return ends[row];
}

double TextLayout::width() const {
  double w = 0;
  for (size_t r = 0; r < rows(); ++r)
    if (ends[r] > starts[r]) w = std::max(w, left[ends[r] - 1] + advance[ends[r] - 1]);
  return w;
}

bool lay_out_rich_text(const Cell* face, TextLayout* out) {
  kws::Kind kind;
  if (!face_kind(face, &kind) || kind != kws::Kind::kRichText) return false;
  Cell text = facet(face, kFacetText);
  if (TYPE_OF(&text) != TYPE_STRING) return false;
  out->font = facet(face, kFacetFont);
  kws::FontSpec font = font_spec(out->font);
  out->text = text16(text);
  out->line_height = ws().text_size(font, u"", 0).height;

  // A rich-text face wraps unless a para! says it does not.
  Cell para = facet(face, kFacetPara);
  bool wrap = TYPE_OF(&para) != TYPE_OBJECT || para_spec(para).wrap;
  Cell size = facet(face, kFacetSize);
  double width = 0;
  if (number_q(size)) width = number(size);
  else if (TYPE_OF(&size) == TYPE_PAIR) width = pair::x(&size);
  else if (TYPE_OF(&size) == TYPE_POINT2D) width = point::coordinate(&size, 0);
  width = std::trunc(width + 0.5);
  if (width <= 0) wrap = false;

  const std::u16string& t = out->text;
  size_t n = t.size();
  out->left.assign(n, 0);
  out->advance.assign(n, 0);
  out->starts.assign(1, 0);
  out->ends.clear();
  std::unordered_map<char16_t, double> widths;
  double x = 0;
  for (size_t i = 0; i < n; ++i) {
    if (t[i] == u'\n') {
      out->left[i] = x;
      out->ends.push_back(i);
      out->starts.push_back(i + 1);
      x = 0;
      continue;
    }
    auto found = widths.find(t[i]);
    double adv = found != widths.end() ? found->second
                                       : widths.emplace(t[i], ws().text_size(font, std::u16string_view(&t[i], 1), 0).width)
                                             .first->second;
    if (wrap && x > 0 && x + adv > width) {
      out->ends.push_back(i);
      out->starts.push_back(i);
      x = 0;
    }
    out->left[i] = x;
    out->advance[i] = adv;
    x += adv;
  }
  out->ends.push_back(n);
  out->styles.clear();
  read_styles(facet(face, kFacetData), n, &out->styles);
  return true;
}

}  // namespace kiv::gui
