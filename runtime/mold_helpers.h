// Form and mold helpers. Form and mold handlers append to a string series
// and return the part limit less the characters they wrote.
#pragma once

#include <cstdint>

#include "runtime/cell.h"

namespace kiv {

// Appends ASCII text to a string series of any unit (1, 2 or 4 bytes).
void append_ascii(uint32_t string_node, const char* text, uint32_t length);

// The form action (set by the action table): appends the value's form to
// the string and returns the limit less what it wrote.
using FormHandler = int32_t (*)(const Cell* value, uint32_t string_node, int32_t limit);
void set_form_handler(FormHandler handler);
// Forms the value into a new string! pushed on the stack, cut to limit
// characters when limit is positive; returns the pushed cell.
Cell* form_to_string(const Cell* value, int32_t limit);

// Appends 4 spaces per level; returns limit - 4 * level.
int32_t mold_indent(uint32_t string_node, int32_t level, int32_t limit);

// When the value's key is on the cycle stack (cycle_stack.h), appends the
// placeholder ("[...]", "(...)", "#[...]", "make object! [...]" when
// molding by type, "..." otherwise), subtracts its length from *limit and
// returns true.
bool mold_placeholder(const Cell* value, uint32_t string_node, int32_t* limit, bool mold);

}  // namespace kiv
