/*
 * Answers a handful of series actions and one native straight from their argument cells. The work
 * is split in two: pure_entry looks only at the function value and gives back an entry, and that
 * entry tests the argument types anew at each call. A refusal comes before anything is written to
 * out, so the caller can still make the ordinary call with the same cells.
 */
#include "runtime/eval/pure_calls.h"

#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/native_abi.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/series_common.h"

namespace kiv::interpreter::internal {

namespace {

// Whether a value's type runs action A by the handler every series type
// inherits, as the action's dispatch would find it.
template <uint32_t A>
[[gnu::always_inline]] inline bool shared_series_handler(const Cell* value) {
  const uint32_t type = TYPE_OF(value);
  if (type == TYPE_PORT || type >= kTypeTableSize) return false;
  // A type with its own handler for A fails the comparison below. The null test matters because
  // two empty table slots would compare equal.
  const Handler h = type_handler(type, A);
  return h && h == type_handler(TYPE_SERIES, A);
}

// An action answered by the shared handlers' work (series_common.h).
template <uint32_t A, Cell (*kValue)(Cell)>
bool navigate(const Cell* args, Cell* out) {
  if (!shared_series_handler<A>(args)) return false;
  *out = kValue(*args);
  return true;
}

bool length_q(const Cell* args, Cell* out) {
  int32_t n;
  if (!pure_length(args, &n)) return false;
  integer::init_cell(out, n);
  return true;
}

bool pick(const Cell* args, Cell* out) { return pure_pick(args, args + 1, out); }

bool not_(const Cell* args, Cell* out) {
  logic::init_cell(out, logic::falsy(args));
  return true;
}

}  // namespace

bool pure_pick(const Cell* series, const Cell* index, Cell* out) {
  if (TYPE_OF(index) != TYPE_INTEGER) return false;
  // Read before out is written, so out may be the index cell itself.
  const int32_t i = integer::get(index);
  // Blocks go straight to their own pick, without the handler comparison.
  if (TYPE_OF(series) == TYPE_BLOCK) {
    *out = block::pick_at(series, i);
    return true;
  }
  if (!shared_series_handler<ACT_PICK>(series)) return false;
  *out = *series;
  // Works in place: out goes in holding the series and comes back holding the picked value.
  series::pick(out, i, nullptr);
  return true;
}

bool pure_length(const Cell* series, int32_t* out) {
  if (!shared_series_handler<ACT_LENGTH_Q>(series)) return false;
  Cell s = *series;
  *out = series::length(&s);
  return true;
}

PureEntry pure_entry(const Cell& fn) {
  const uint32_t index = native::entry_index(&fn);
  // The type is tested before the index because natives and actions are numbered separately, so
  // one number can stand for either.
  if (TYPE_OF(&fn) == TYPE_NATIVE) return index == native_index(NativeId::kNot) ? not_ : nullptr;
  if (TYPE_OF(&fn) != TYPE_ACTION) return nullptr;
  switch (index) {
    case ACT_TAIL_Q: return navigate<ACT_TAIL_Q, series::tail_q_value>;
    case ACT_HEAD_Q: return navigate<ACT_HEAD_Q, series::head_q_value>;
    case ACT_INDEX_Q: return navigate<ACT_INDEX_Q, series::index_q_value>;
    case ACT_NEXT: return navigate<ACT_NEXT, series::next_value>;
    case ACT_BACK: return navigate<ACT_BACK, series::back_value>;
    case ACT_LENGTH_Q: return length_q;
    case ACT_PICK: return pick;
    default: return nullptr;
  }
}

}  // namespace kiv::interpreter::internal
