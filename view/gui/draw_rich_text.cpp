// The draw dialect's text command on a rich-text face: the face's layout
// (text_layout.h) drawn row by row. Backdrops are filled first, then each
// row's text in runs of one colour: a run without a colour of its own takes
// the pen in force. Styled parts are drawn inside a saved state, so the
// pen and fill of the draw block are untouched afterwards.
#include <algorithm>
#include <string_view>
#include <vector>

#include "view/backend/kws/canvas.h"
#include "view/gui/draw.h"
#include "view/gui/gui.h"
#include "view/gui/text_layout.h"

namespace kiv::draw {

namespace {

kws::Rgba rgba(const gui::TextLayout::Color& c) {
  return kws::Rgba{c.r, c.g, c.b, static_cast<uint8_t>(255 - c.t)};
}

}  // namespace

void draw_rich_text(kws::Canvas& canvas, kws::PointF at, const Cell* face) {
  // Without a window system there is nothing to lay the text out with.
  if (!gui::ensure_started()) return;
  gui::TextLayout layout;
  if (!gui::lay_out_rich_text(face, &layout)) return;
  const std::u16string& text = layout.text;
  float lh = static_cast<float>(layout.line_height);
  auto row_top = [&](size_t row) { return at.y + lh * static_cast<float>(row); };
  bool own_font = TYPE_OF(&layout.font) == TYPE_OBJECT;
  if (own_font) {
    canvas.push();
    canvas.font(font_spec(&layout.font));
  }

  // Later ranges win, as when the styles are applied in order.
  std::vector<int> color_of(text.size(), -1);
  for (size_t s = 0; s < layout.styles.size(); ++s) {
    const gui::TextLayout::Style& st = layout.styles[s];
    if (st.backdrop) {
      canvas.push();
      canvas.pen_off();
      canvas.fill_color(rgba(st.color));
      size_t end = st.start + st.length;
      for (size_t row = layout.row_of(st.start); row < layout.rows() && layout.starts[row] < end; ++row) {
        size_t a = std::max(st.start, layout.starts[row]), b = std::min(end, layout.ends[row]);
        if (a >= b) continue;
        float x0 = at.x + static_cast<float>(layout.x_of(a));
        float x1 = at.x + static_cast<float>(layout.left[b - 1] + layout.advance[b - 1]);
        canvas.box({x0, row_top(row)}, {x1, row_top(row) + lh}, 0);
      }
      canvas.pop();
    } else {
      for (size_t i = st.start; i < st.start + st.length; ++i) color_of[i] = static_cast<int>(s);
    }
  }

  for (size_t row = 0; row < layout.rows(); ++row) {
    size_t i = layout.starts[row], end = layout.ends[row];
    while (i < end) {
      size_t j = i + 1;
      while (j < end && color_of[j] == color_of[i]) ++j;
      std::u16string_view run(text.data() + i, j - i);
      kws::PointF p{at.x + static_cast<float>(layout.left[i]), row_top(row)};
      if (color_of[i] < 0) {
        canvas.text(p, run);
      } else {
        canvas.push();
        canvas.pen_color(rgba(layout.styles[static_cast<size_t>(color_of[i])].color));
        canvas.text(p, run);
        canvas.pop();
      }
      i = j;
    }
  }
  if (own_font) canvas.pop();
}

}  // namespace kiv::draw
