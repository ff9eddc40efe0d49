// The draw code's words and the reading of its values. See draw_words.h and
// draw_values.h.
#include "view/gui/draw_words.h"

#include "runtime/datatypes/context.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/word.h"
#include "view/gui/draw.h"
#include "view/gui/draw_values.h"

namespace kiv::draw {

namespace {

// Expanded from the same KIV_DRAW_WORDS list as the Word enum, so entry i is the text of the Word
// whose value is i; a word added to that list reaches both in step.
const char* const kTexts[] = {
#define KIV_DRAW_WORD_TEXT(name, text) text,
    KIV_DRAW_WORDS(KIV_DRAW_WORD_TEXT)
#undef KIV_DRAW_WORD_TEXT
};

// Both tables are indexed by Word and hold zeros until init has run, so no lookup below is
// meaningful before it.
uint32_t g_symbols[kDrawWordCount];
uint32_t g_canonical[kDrawWordCount];
bool g_interned = false;

}  // namespace

void init() {
  if (g_interned) return;
  for (int i = 0; i < kDrawWordCount; ++i) {
    g_symbols[i] = symbol::intern(kTexts[i]);
    g_canonical[i] = symbol::canonical(g_symbols[i]);
  }
  g_interned = true;
}

uint32_t canonical_of(Word w) { return g_canonical[w]; }
uint32_t symbol_of(Word w) { return g_symbols[w]; }

// The kind test comes first because data2 is read as a symbol only for word kinds.
bool names_q(const Cell* cell, Word w) {
  return word::word_kind_q(TYPE_OF(cell)) && symbol::canonical(cell->data2) == g_canonical[w];
}

bool point_of(const Cell& v, kws::PointF* out) {
  switch (TYPE_OF(&v)) {
    case TYPE_PAIR:
      *out = kws::PointF{static_cast<float>(pair::x(&v)), static_cast<float>(pair::y(&v))};
      return true;
    case TYPE_POINT2D:
      *out = kws::PointF{point::coordinate(&v, 0), point::coordinate(&v, 1)};
      return true;
    default:
      return false;
  }
}

bool number_of(const Cell& v, float* out) {
  switch (TYPE_OF(&v)) {
    // The cast to int32_t restores the sign of the stored bits; as a float, integers beyond 2^24
    // in magnitude may be rounded.
    case TYPE_INTEGER:
      *out = static_cast<float>(static_cast<int32_t>(v.data2));
      return true;
    case TYPE_FLOAT:
      *out = static_cast<float>(cell_float(&v));
      return true;
    default:
      return false;
  }
}

bool scale_of(const Cell& v, float* out) {
  if (TYPE_OF(&v) == TYPE_PERCENT) {
    *out = static_cast<float>(cell_float(&v));
    return true;
  }
  return number_of(v, out);
}

kws::Rgba color_of(const Cell& t) {
  const uint8_t* b = tuple::bytes(&t);
  // The tuple stores transparency and Rgba wants opacity, so a fourth component of 55 gives alpha
  // 200. The cell's type is not tested here: callers must pass a tuple.
  uint8_t alpha = tuple::count(&t) >= 4 ? static_cast<uint8_t>(255 - b[3]) : 255;
  return kws::Rgba{b[0], b[1], b[2], alpha};
}

bool word_value(const Cell& word, Cell* out) {
  if (!word::word_kind_q(TYPE_OF(&word))) return false;
  uint32_t ctx = word.data1;
  if (ctx == 0) return false;
  uint32_t index = word.data3;
  // A word without a slot index is looked up by symbol on each call; the index found is not
  // written back, as the word is const.
  if (index == kUnresolved) {
    int32_t found = context::find_symbol(ctx, word.data2);
    if (found < 0) return false;
    index = static_cast<uint32_t>(found);
  }
  const Cell* v = context::value_at(ctx, index);
  if (!v) return false;
  *out = *v;
  return true;
}

// On false, out is left untouched.
bool field_value(const Cell& object, Word name, Cell* out) {
  if (TYPE_OF(&object) != TYPE_OBJECT) return false;
  uint32_t ctx = object.data1;
  int32_t index = context::find_symbol(ctx, g_symbols[name]);
  if (index < 0) return false;
  const Cell* v = context::value_at(ctx, static_cast<uint32_t>(index));
  if (!v) return false;
  *out = *v;
  return true;
}

bool global_value(Word name, Cell* out) {
  uint32_t ctx = context::global();
  if (ctx == 0) return false;
  int32_t index = context::find_symbol(ctx, g_symbols[name]);
  if (index < 0) return false;
  const Cell* v = context::value_at(ctx, static_cast<uint32_t>(index));
  if (!v) return false;
  *out = *v;
  return true;
}

// Each step fills the cell the next one reads, so the order matters; a missing link or a value
// that is not a logic ends the chain with false.
bool silent_q() {
  Cell system, view, silent;
  return global_value(W_SYSTEM, &system) && field_value(system, W_VIEW, &view) &&
         field_value(view, W_SILENT_Q, &silent) && TYPE_OF(&silent) == TYPE_LOGIC && silent.data1 != 0;
}

}  // namespace kiv::draw
