// The draw dialect: a block of values describing vector drawing (pens and
// fills, shapes, text, images, clipping, transformations, shadows), walked
// command by command onto a kws::Canvas.
//
// A draw block is read from its head to its tail. Each command is a word
// (compared ignoring case) followed by its arguments, read positionally and
// greedily: a required argument that is missing or of the wrong type is an
// error at the place it was expected; an optional one is taken only when the
// next value has its type, and a word that is no expected option word is
// left to be read as the next command. A set-word is set to the block at the
// value after it; a nested block is walked as a plain group; anything else
// is an error.
//
// Errors: script/draw-invalid with the draw block positioned at the faulty
// value, or script/draw-infinite when a block is walked while it is already
// being walked. With system/view/silent? true no error is made: the walk is
// abandoned and what was drawn before the faulty command stays drawn.
//
// The interpreter reads cells and calls the canvas; it never includes a
// toolkit. Blocks being walked are kept on the argument stack and read by
// node and index, so the moving collector may run in a set-word's hooks.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "view/backend/kws/canvas.h"
#include "view/backend/kws/kinds.h"
#include "view/gui/draw_entry.h"

namespace kiv::draw {

// What an error in the block does (when silent? is not true): kRaise raises
// it as a language error; kPrint prints the formed error on the console
// output and abandons the walk (face painting, where nothing may escape).
enum class OnError { kRaise, kPrint };

// Walks the draw block (a block! cell) onto the canvas.
void parse_draw(kws::Canvas& canvas, const Cell* block, OnError on_error);

// Draws a rich-text face's laid-out text with its backdrops and text
// colours, its first row's top left at the point; nothing for a value that
// is no rich-text face with a text.
void draw_rich_text(kws::Canvas& canvas, kws::PointF at, const Cell* face);

// The font description of a font! object: its name (cut to 31 characters),
// size in points (12 points are 16 pixels), style words, angle, colour and
// anti-aliasing; what the object does not give comes from the system font
// (system/view/fonts). Any other value gives the system font.
kws::FontSpec font_spec(const Cell* font);
kws::FontSpec system_font();

// The paragraph of a para! object for a face of the type (a word's symbol):
// align, v-align and wrap? (none wraps), with the type's defaults for what
// the object leaves out (base faces are centred both ways). A value that is
// no object gives the zero paragraph (left, top, no wrapping).
kws::ParaSpec para_spec(kws::Kind kind, const Cell* para);

// Interns the dialect's keywords (once; later calls do nothing).
void init();

}  // namespace kiv::draw
