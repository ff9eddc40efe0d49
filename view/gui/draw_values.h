// Reading the values of draw blocks, fonts and paragraphs without
// allocating: each answers false (or a default) for a value of another type.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "view/kws/canvas.h"
#include "view/gui/draw_words.h"

namespace kiv::draw {

// A pair! or a point2D!.
bool point_of(const Cell& v, kws::PointF* out);
// An integer! or a float!.
bool number_of(const Cell& v, float* out);
// A number or a percent! (its fraction).
bool scale_of(const Cell& v, float* out);
// A tuple!: three components are opaque; a fourth is the transparency
// (0 opaque, 255 clear).
kws::Rgba color_of(const Cell& tuple);
// The value of a word in its context; false for a word bound nowhere or
// whose context has no value for it now.
bool word_value(const Cell& word, Cell* out);
// The value of an object's field named by the word; false when the object
// has no such field.
bool field_value(const Cell& object, Word name, Cell* out);
// The value of a global word; false when there is none.
bool global_value(Word name, Cell* out);
// system/view/silent? is true.
bool silent_q();

}  // namespace kiv::draw
