// Argument checks of native code against a typeset bitmap, and the size
// argument of make.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "runtime/cell.h"
#include "runtime/member_bits.h"

namespace kiv {

// Argument checks against a typeset bitmap: one bit per type id, most
// significant bit first (type t is bit 0x80 >> (t & 7) of byte t >> 3).
// A failed check raises script/expect-arg with the calling word
// (stack::calling_word), the datatype of the value and the argument's name
// (none! when the caller passes none).

bool typeset_has_q(const uint8_t* typeset, uint32_t type);
// A typeset bitmap for these checks, made at compile time:
//   constexpr ArgTypeset kBlockArg = arg_typeset({TYPE_BLOCK});
//   check_arg_type(arg, kBlockArg.bits);
// It has a bit for every type id the header's type byte can hold.
struct ArgTypeset {
  uint8_t bits[32] = {};
};
constexpr ArgTypeset arg_typeset(std::initializer_list<uint32_t> types) {
  ArgTypeset t;
  for (uint32_t type : types) add_member(t.bits, type & 0xFF);
  return t;
}
// Returns the cell when its type is in the typeset.
const Cell* check_arg_type(const Cell* arg, const uint8_t* typeset, const Cell* arg_name = nullptr);
// A negative index is an absent optional argument and is skipped; else the
// cell at base + index is checked.
void check_arg_type_at(int index, const uint8_t* typeset, const Cell* arg_name = nullptr);
// Checks the argument only when the refinement is set (its word 1 non-zero).
void check_refinement_arg_type(const Cell* refinement, const Cell* arg, const uint8_t* typeset,
                               const Cell* arg_name = nullptr);
// An argument that arrived as unset! raises expect-arg with the type unset!;
// any other value is returned.
const Cell* check_arg_type_opt(const Cell* arg, const Cell* arg_name = nullptr);

// The size argument of make for series: an integer! gives its value; a
// float! its value truncated toward zero when it lies in the 32-bit signed
// range, else script/out-of-range with the value (NaN included). Any other
// type raises script/invalid-arg.
int32_t get_make_size(const Cell* value);

// The word helpers of native code (set_word_keep, set_context_word_keep,
// set_global_word, set_context_word_at, set_object_word,
// get_word_value_checked, get_context_word_at and the context accessors)
// live with the contexts, in runtime/datatypes/context.h.

}  // namespace kiv
