// Text boxes: a text laid out by the window system in a box of its own,
// with styled ranges (the text of a rich-text face, or a base face's own
// text), answering caret and hit questions and drawn by a canvas
// (Canvas::text_box). The window system makes them from a TextBoxSpec
// (kws.h); this header stands apart so that drawing code, which describes
// fonts in the canvas's terms, can read a box too.
//
// Positions and lengths count UTF-16 units from 0 (a character above
// U+FFFF takes two); the view layer converts the language's character
// positions. Line feeds break lines. Ranges reach the window system
// clamped to the text and never empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::kws {

struct TextStyle {
  enum class Kind : uint8_t { kBold, kItalic, kUnderline, kStrike, kColor, kBackdrop, kFamily, kSize };
  Kind kind = Kind::kBold;
  uint32_t start = 0, length = 0;
  // kColor: the text's colour; kBackdrop: the colour behind the text. r, g,
  // b and the transparency byte (0 opaque, 255 invisible).
  uint8_t r = 0, g = 0, b = 0, t = 0;
  std::u16string family;  // kFamily
  double pixels = 0;      // kSize: in logical pixels
};

struct TextLine {
  uint32_t start = 0, length = 0;  // the line break included
  double top = 0, height = 0;
};

struct TextRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// A laid-out text. Coordinates are relative to the box's top left.
class TextBox {
 public:
  virtual ~TextBox() = default;
  // The caret before the position (clamped to the text): its point at the
  // top of its line, and the box of the character there (of width 0 at the
  // end of a line).
  virtual TextRect caret(uint32_t position) const = 0;
  // The position of the character under the point (on the nearest line,
  // the nearest character), and whether the point is on its trailing half.
  virtual uint32_t hit(double x, double y, bool* trailing) const = 0;
  // At least one line, even for an empty text.
  virtual uint32_t line_count() const = 0;
  virtual TextLine line(uint32_t index) const = 0;
  // The laid-out text's width (the widest line) and height (all lines).
  virtual double width() const = 0;
  virtual double height() const = 0;
  // The rectangles covering a range, one per line it touches.
  virtual std::vector<TextRect> range_boxes(uint32_t start, uint32_t length) const = 0;
};

}  // namespace kiv::kws
