// The text of a face laid out by the window system (a kws::TextBox): a
// rich-text face's text with its paragraph, tab stops, line spacing and
// style data, or another face's own text with its font and paragraph.
//
// The style data (the data facet of a rich-text face) is walked once with
// a current range: a pair start x length sets the range (1-based start,
// counted in characters; cut to the text, so a range past the end is
// clamped and an empty one styles nothing); each style value after it
// applies to the range: bold, italic, underline, strike (each of the last
// two, and border, which has no effect, may be followed by a colour and a
// lit-word, which are skipped), backdrop and a colour (or a word holding
// one), a tuple (the text colour), a string (the font family), a number
// (the size in points). Any other value raises script draw-invalid with the
// block at that value.
//
// Positions: the language counts characters, the window system UTF-16
// units; a character above U+FFFF is two units. FaceText converts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/cell.h"
#include "view/kws/text_box.h"

namespace kiv::kws {
class Canvas;
}

namespace kiv::gui {

// Plain values only beside the box, so that code over the window system
// (kws.h) and code over the canvas (canvas.h) can both read it.
struct FaceText {
  std::unique_ptr<kws::TextBox> box;
  std::u16string text;                 // as laid out
  std::vector<kws::TextStyle> styles;  // as applied, in order
  Cell font{};                         // the face's font facet (the face keeps it alive)
  bool font_colored = false;           // the font gives the text's colour

  // The UTF-16 position of a 0-based character position (clamped to the
  // text), and back (a position inside a pair counts as its character).
  uint32_t units(size_t characters) const;
  size_t characters(uint32_t units) const;
  size_t length() const;  // in characters
};

// Lays out the face's text (a face in a cell the collector sees): false when
// its text facet is no string, or for a face other than rich-text when
// rich_only. A rich-text face takes left, top and wrapping unless its para!
// says otherwise; another face is centred both ways without wrapping. Raises
// draw-invalid for bad style data.
bool lay_out_face_text(const Cell* face, FaceText* out, bool rich_only);

// What a face paints under its drawing: its image facet (none! when it
// holds no image), its size (0 by 0 when not given), whether its text is
// painted (not for a window face) and the system's text colour as r, g, b;
// also its colour facet (none! when no tuple), whether its size is given
// and whether it is a rich-text face. False for a value that is no face.
struct FaceContent {
  Cell image{};
  Cell color{};
  bool sized = false;
  bool rich = false;
  bool text = false;
  double width = 0, height = 0;
  uint8_t text_rgb[3] = {0, 0, 0};
};
bool face_content(const Cell* face, FaceContent* out);

}  // namespace kiv::gui

namespace kiv::draw {

// A face's own content under its drawing while its window paints: its
// image stretched over its size, then (but for a window face) its text laid
// out in its box (a rich-text face's with its styles), in the font's colour
// or else the system's text colour; without with_text the image only.
// (draw_rich_text.cpp)
void draw_face_content(kws::Canvas& canvas, const Cell* face, bool with_text = true);

// A base face drawn onto the image's pixels as its window paints it: its
// content, then the commands when they are a block (its draw block; a
// drawing error is printed and ends it, what was drawn stays).
// (draw_entry.cpp)
void draw_face_picture(const Cell* image, const Cell* face, const Cell* commands);

}  // namespace kiv::draw
