// pick of a value made of named fields (date!, time!, money!): the index is
// a field's number or its word, which the type's field_of turns into a field
// (-1 for neither: script/out-of-range), and the type's get_field writes
// that field's value into a new cell on the stack.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "runtime/raise.h"
#include "runtime/stack.h"

namespace kiv::datatype {

// get(field, out) writes the field's value.
template <typename Get>
Cell* pick_field(const Cell* index, int32_t (*field_of)(const Cell*), Get get) {
  const int32_t field = field_of(index);
  if (field < 0) fire(ErrorCategory::kScript, "out-of-range", *index);
  Cell* out = stack::push_new_cell();
  get(field, out);
  return out;
}

}  // namespace kiv::datatype
