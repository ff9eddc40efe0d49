// Text boxes on a canvas: the draw dialect's text command on a rich-text
// face, and a face's own image and text painted under its drawing.
//
// A canvas that draws the window system's text boxes itself does so (the
// Qt canvas, over its own layout). Any other canvas gets the box drawn
// from its metrics: backdrops first, then each line's text in runs of one
// colour, a run without a colour of its own in the pen in force. Styled
// parts are drawn inside a saved state, so the pen and fill of the draw
// block are untouched afterwards.
#include <algorithm>
#include <string_view>
#include <vector>

#include "runtime/datatypes/image.h"
#include "runtime/host/image/image_backend.h"
#include "view/kws/canvas.h"
#include "view/gui/draw.h"
#include "view/gui/draw_values.h"
#include "view/gui/gui.h"
#include "view/gui/text_layout.h"

namespace kiv::draw {

namespace {

kws::Rgba rgba(const kws::TextStyle& s) { return kws::Rgba{s.r, s.g, s.b, static_cast<uint8_t>(255 - s.t)}; }

// The box drawn with the canvas's plain operations.
void draw_from_metrics(kws::Canvas& canvas, kws::PointF at, const gui::FaceText& ft) {
  const kws::TextBox& box = *ft.box;
  const std::u16string& text = ft.text;
  auto fx = [](double v) { return static_cast<float>(v); };
  // Later ranges win, as when the styles are applied in order.
  std::vector<int> color_of(text.size(), -1);
  for (size_t s = 0; s < ft.styles.size(); ++s) {
    const kws::TextStyle& st = ft.styles[s];
    if (st.kind == kws::TextStyle::Kind::kBackdrop) {
      canvas.push();
      canvas.pen_off();
      canvas.fill_color(rgba(st));
      for (const kws::TextRect& r : box.range_boxes(st.start, st.length))
        canvas.box({at.x + fx(r.x), at.y + fx(r.y)}, {at.x + fx(r.x + r.width), at.y + fx(r.y + r.height)}, 0);
      canvas.pop();
    } else if (st.kind == kws::TextStyle::Kind::kColor) {
      size_t end = std::min<size_t>(text.size(), size_t{st.start} + st.length);
      for (size_t i = st.start; i < end; ++i) color_of[i] = static_cast<int>(s);
    }
  }
  for (uint32_t n = 0; n < box.line_count(); ++n) {
    kws::TextLine line = box.line(n);
    size_t i = line.start, end = std::min<size_t>(text.size(), size_t{line.start} + line.length);
    while (end > i && (text[end - 1] == u'\n' || text[end - 1] == u'\r')) --end;
    while (i < end) {
      size_t j = i + 1;
      while (j < end && color_of[j] == color_of[i]) ++j;
      std::u16string_view run(text.data() + i, j - i);
      kws::TextRect c = box.caret(static_cast<uint32_t>(i));
      kws::PointF p{at.x + fx(c.x), at.y + fx(line.top)};
      if (color_of[i] < 0) {
        canvas.text(p, run);
      } else {
        canvas.push();
        canvas.pen_color(rgba(ft.styles[static_cast<size_t>(color_of[i])]));
        canvas.text(p, run);
        canvas.pop();
      }
      i = j;
    }
  }
}

void draw_face_text(kws::Canvas& canvas, kws::PointF at, const gui::FaceText& ft) {
  bool own_font = TYPE_OF(&ft.font) == TYPE_OBJECT;
  if (own_font) {
    canvas.push();
    canvas.font(font_spec(&ft.font));
  }
  if (!canvas.text_box(at, *ft.box)) draw_from_metrics(canvas, at, ft);
  if (own_font) canvas.pop();
}

}  // namespace

void draw_rich_text(kws::Canvas& canvas, kws::PointF at, const Cell* face) {
  // Without a window system there is nothing to lay the text out with.
  if (!gui::ensure_started()) return;
  gui::FaceContent content;
  if (!gui::face_content(face, &content) || !content.rich) return;
  // The face's box is filled with its colour under the text.
  if (TYPE_OF(&content.color) == TYPE_TUPLE && content.sized) {
    canvas.push();
    canvas.pen_off();
    canvas.fill_color(color_of(content.color));
    canvas.box(at, {at.x + static_cast<float>(content.width), at.y + static_cast<float>(content.height)}, 0);
    canvas.pop();
  }
  gui::FaceText ft;
  if (!gui::lay_out_face_text(face, &ft, true)) return;
  draw_face_text(canvas, at, ft);
}

void draw_face_content(kws::Canvas& canvas, const Cell* face, bool with_text) {
  if (!gui::ensure_started()) return;
  gui::FaceContent content;
  if (!gui::face_content(face, &content)) return;
  if (content.width > 0 && content.height > 0) {
    if (image_backend::Bitmap* b = image::bitmap_of(&content.image)) {
      if (b->width > 0 && b->height > 0) {
        kws::ImageDraw d;
        d.image = kws::ImageView{b->pixels, b->width, b->height};
        d.corners = {{0, 0}, {static_cast<float>(content.width), static_cast<float>(content.height)}};
        canvas.image(d);
      }
    }
  }
  gui::FaceText ft;
  if (!with_text || !content.text || !gui::lay_out_face_text(face, &ft, false)) return;
  // The text in the font's colour, else the system's text colour.
  canvas.push();
  if (!ft.font_colored) canvas.pen_color(kws::Rgba{content.text_rgb[0], content.text_rgb[1], content.text_rgb[2], 255});
  draw_face_text(canvas, {0, 0}, ft);
  canvas.pop();
}

}  // namespace kiv::draw
