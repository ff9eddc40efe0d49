// The natives on words and the values they name: value? (69), unset (88),
// context? (92) and extend (83, of a map; an object is not extended and
// raises internal not-done); and the new-line markers of block cells:
// new-line (89) and new-line? (90). They follow the native entry convention
// (runtime/eval/natives.h).

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/library_context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/eval/native_args.h"
#include "runtime/eval/natives.h"
#include "runtime/raise.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/words.h"

namespace kiv::natives {

// value?: whether a word has a value; any other value but unset is one.
void value_q(int32_t, const int32_t*) {
  Cell* v = arg(0);
  uint32_t t = TYPE_OF(v);
  bool set = t != TYPE_UNSET;
  if (t == TYPE_WORD || t == TYPE_SET_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD) {
    set = false;
    uint32_t ctx = v->data1;
    if (ctx && v->data3 != kUnresolved && context::has_values_q(ctx)) {
      Cell* slot = context::value_at(ctx, v->data3);
      set = slot && TYPE_OF(slot) != TYPE_UNSET && TYPE_OF(slot) != 0;
    } else if (ctx && v->data3 == kUnresolved) {
      // The self word of an object spec names the object.
      set = symbol::canonical(v->data2) == symbol::canonical(words::symbol_of(words::SYM_SELF));
    }
  }
  result(logic_cell(set));
}

// extend: obj [map! object!] spec /case. A map takes the spec's pairs; an
// object is not extended (internal not-done).
void extend(int32_t, const int32_t* refs) {
  if (TYPE_OF(arg(0)) != TYPE_MAP) fire(ErrorCategory::kInternal, "not-done");
  Cell* spec = arg(1);
  uint32_t st = TYPE_OF(spec);
  if (st != TYPE_BLOCK && st != TYPE_PAREN && st != TYPE_HASH) fire(ErrorCategory::kScript, "invalid-arg", *spec);
  map::extend(arg(0), spec, refined(refs, 0));
  stack::keep_first();
}

// unset: a word, or every word! of a block.
void unset(int32_t, const int32_t*) {
  Cell* target = arg(0);
  Cell nothing{TYPE_UNSET, 0, 0, 0};
  if (TYPE_OF(target) == TYPE_WORD) {
    if (target->data1) context::set_word(target, &nothing);
  } else {
    uint32_t node = target->data2;
    for (uint32_t i = target->data1; i < series_length(node); ++i) {
      Cell w = series_head_cell(node)[i];
      if (TYPE_OF(&w) == TYPE_WORD && w.data1) context::set_word(&w, &nothing);
    }
  }
  result(nothing);
}

// new-line: position [any-block!] value [logic!] /all /skip size.
void new_line(int32_t, const int32_t* refs) {
  Cell* position = arg(0);
  bool on = arg(1)->data1 != 0;
  int32_t step = 0;
  if (refined(refs, 0)) step = 1;
  if (refined(refs, 1)) {
    Cell* size = arg(refs[1]);
    int32_t n = static_cast<int32_t>(size->data2);
    if (n <= 0) fire(ErrorCategory::kScript, "out-of-range", *size);
    step = n;
  }
  uint32_t node = position->data2;
  uint32_t tail = series_length(node);
  if (step == 0) {
    if (position->data1 < tail) {
      HeldPtr<Cell> c = series_written_cells(node) + position->data1;
      if (on) c->header |= kFlagNewLine;
      else c->header &= ~kFlagNewLine;
    }
  } else {
    uint32_t counter = 0;
    for (uint32_t i = position->data1; i < tail; ++i, ++counter) {
      bool mark = (counter % static_cast<uint32_t>(step) == 0) ? on : !on;
      HeldPtr<Cell> c = series_written_cells(node) + i;
      if (mark) c->header |= kFlagNewLine;
      else c->header &= ~kFlagNewLine;
    }
  }
  stack::keep_first();
}

void new_line_q(int32_t, const int32_t*) {
  Cell* position = arg(0);
  uint32_t node = position->data2;
  bool marked = position->data1 < series_length(node) &&
                (series_head_cell(node)[position->data1].header & kFlagNewLine) != 0;
  result(logic_cell(marked));
}

// context?: the value owning the word's context: the object or function, or
// for the global context an object! standing for it (also for a word of
// library code bound to the library context, which stands in for it).
void context_q(int32_t, const int32_t*) {
  Cell* w = arg(0);
  uint32_t ctx = w->data1;
  if (!ctx) return result(none_cell());
  if (ctx == context::library()) ctx = context::global();
  Cell* self = context::self_cell(ctx);
  if (ctx == context::global() && TYPE_OF(self) != TYPE_OBJECT) *self = Cell{TYPE_OBJECT, ctx, 0, 0};
  uint32_t t = TYPE_OF(self);
  if (!object::any_object_q(t) && t != TYPE_FUNCTION && t != TYPE_ROUTINE) return result(none_cell());
  result(*self);
}

}  // namespace kiv::natives
