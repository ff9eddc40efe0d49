// The draw dialect's entries into the view layer (draw_entry.h); the view
// layer calls them by name (view/gui/platform.cpp, events.cpp).
#include "view/gui/draw_entry.h"

#include <memory>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/image.h"
#include "runtime/host/image/image_backend.h"
#include "runtime/support.h"
#include "view/backend/kws/canvas.h"
#include "view/gui/draw.h"
#include "view/gui/gui.h"
#include "view/gui/text_layout.h"

namespace kiv::draw {

void draw_on_image(const Cell* image, const Cell* block) {
  Cell img = *image;
  Cell cmds = *block;
  image_backend::Bitmap* bitmap = image::bitmap_of(&img);
  if (!bitmap || image::width_of(&img) == 0 || image::height_of(&img) == 0 || block::rs_tail_q(&cmds)) return;
  std::unique_ptr<kws::Canvas> canvas =
      kws::open_image_canvas(bitmap->pixels, bitmap->width, bitmap->height, system_font());
  if (!canvas) fire(ErrorCategory::kAccess, "no-create", img);
  // The canvas closes (everything drawn lands in the pixels) before an
  // error of the block reaches the caller.
  parse_draw(*canvas, &cmds, OnError::kRaise);
}

void draw_on_face(kws::Canvas& canvas, const Cell* face, const Cell* block) {
  if (TYPE_OF(block) != TYPE_BLOCK) return;
  parse_draw(canvas, block, OnError::kPrint);
}

void draw_face_picture(const Cell* image, const Cell* face, const Cell* commands) {
  Cell img = *image;
  image_backend::Bitmap* bitmap = image::bitmap_of(&img);
  if (!bitmap || bitmap->width == 0 || bitmap->height == 0) return;
  std::unique_ptr<kws::Canvas> canvas =
      kws::open_image_canvas(bitmap->pixels, bitmap->width, bitmap->height, system_font());
  if (!canvas) return;
  draw_face_content(*canvas, face, true);
  if (TYPE_OF(commands) == TYPE_BLOCK) parse_draw(*canvas, commands, OnError::kPrint);
}

}  // namespace kiv::draw
