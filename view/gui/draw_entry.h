// The draw dialect's entries into the view layer (draw_entry.cpp): a block
// drawn on an image (behind the draw-image platform routine, which the
// language-level draw function ends in) and on a face's canvas while its
// window paints. A header of its own, without the canvas's types, so that
// the files that speak to the window system (kws.h) can call them.
#pragma once

#include "runtime/cell.h"

namespace kiv::kws {
class Canvas;
}  // namespace kiv::kws

namespace kiv::draw {

// Draws the block onto the image's pixels in place (the draw-image platform
// routine's work): nothing for an image with a side of 0 or an empty block;
// an error of the block is raised after the drawing is closed, with what
// came before it drawn.
void draw_on_image(const Cell* image, const Cell* block);

// Draws the block on the canvas of a face's window while it paints; errors
// are printed, never raised (nothing may escape a paint).
void draw_on_face(kws::Canvas& canvas, const Cell* face, const Cell* block);

}  // namespace kiv::draw
