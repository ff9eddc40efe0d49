// Drawing on an image: the body of the draw-image platform routine, which
// the language-level draw function ends in. See draw.h.
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/routine.h"
#include "runtime/ownership.h"
#include "runtime/stack.h"
#include "runtime/support.h"
#include "view/backend/kws/canvas.h"
#include "view/backend/qt/image_backend.h"
#include "view/gui/draw.h"

namespace kiv::draw {

void draw_on_image(const Cell* image, const Cell* block) {
  Cell img = *image;
  Cell cmds = *block;
  image_backend::Bitmap* bitmap = image::bitmap_of(&img);
  if (bitmap && image::width_of(&img) != 0 && image::height_of(&img) != 0 && !block::rs_tail_q(&cmds)) {
    std::unique_ptr<kws::Canvas> canvas =
        kws::open_image_canvas(bitmap->pixels, bitmap->width, bitmap->height, system_font());
    if (!canvas) fire(ErrorCategory::kAccess, "no-create", img);
    // The canvas closes (everything drawn lands in the pixels) before an
    // error of the block reaches the caller.
    parse_draw(*canvas, &cmds, OnError::kRaise);
  }
  if (image::width_of(&img) != 0 && image::height_of(&img) != 0)
    ownership::check(&img, words::WORD_POKE, -1, -1);
}

namespace {

// draw-image [image [image!] cmd [block!]]: answers the image.
void draw_image_entry() {
  Cell* base = stack::arguments();
  draw_on_image(base, base + 1);
}

}  // namespace

void register_routines() { routine::register_entry("draw-image", draw_image_entry); }

}  // namespace kiv::draw
