// The text layout of a rich-text face, as the window system measures it:
// the face's text broken into rows at its line feeds and, when the face's
// paragraph wraps (a rich-text face wraps unless its para says otherwise),
// before the character that would cross the face's width. Every row holds
// at least one character, so a box narrower than a character still makes
// progress. Also the face's style ranges that drawing needs: text colours
// and backdrops, clamped to the text (empty ranges are dropped).
//
// Plain values only, so that both the metrics routine (over kws.h) and the
// draw interpreter (over canvas.h) can read a layout. Indexes are 0-based
// UTF-16 positions in text; the routines add 1 for the language.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/cell.h"

namespace kiv::gui {

struct TextLayout {
  // A colour as a tuple gives it: r, g, b and the transparency byte (0
  // opaque, 255 invisible).
  struct Color {
    uint8_t r = 0, g = 0, b = 0, t = 0;
  };
  struct Style {
    size_t start = 0, length = 0;
    bool backdrop = false;  // else a text colour
    Color color;
  };

  std::u16string text;
  Cell font{};  // the face's font facet (the face keeps it alive)
  double line_height = 0;
  std::vector<size_t> starts, ends;  // row r holds [starts[r], ends[r])
  std::vector<double> left;          // x of each character in its row
  std::vector<double> advance;       // width of each character
  std::vector<Style> styles;         // in the order of the face's data

  size_t rows() const { return starts.size(); }
  // The row holding the index (an index at a wrap point starts the next row).
  size_t row_of(size_t index) const;
  // The x of the caret before the index, in its row.
  double x_of(size_t index) const;
  // The index under x in the row; with caret, a hit on the trailing half of
  // a character gives the index after it.
  size_t index_at(size_t row, double x, bool caret) const;
  double width() const;
  double height() const { return line_height * static_cast<double>(rows()); }
};

// Lays out a rich-text face (one in a cell the collector sees); false for a
// face of another type or without a text string.
bool lay_out_rich_text(const Cell* face, TextLayout* out);

}  // namespace kiv::gui
