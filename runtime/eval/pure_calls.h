// Calls answered in place: natives and actions whose work, for the
// argument types they are given, only reads their arguments, allocates
// nothing and raises nothing. No tracer, error report or collect-calls can
// tell whether such a call had a frame, so compiled code answers it without
// one while the word still names the same value (and makes the call as the
// walk does otherwise). Only the interpreter's own files include this file.
#pragma once

#include <cstdint>

#include "runtime/cell.h"

namespace kiv::interpreter::internal {

// The call's answer in *out, its arguments evaluated and admitted by the
// spec; false, nothing done, when this argument's type is not one answered
// in place (the call is then made).
using PureEntry = bool (*)(const Cell* args, Cell* out);

// The entry of a native's or action's value, or null when it has none.
PureEntry pure_entry(const Cell& fn);

// pick's answer for a series and an integer! index, and length?'s, when the
// series' type shares the series handlers (or is a block); false otherwise.
bool pure_pick(const Cell* series, const Cell* index, Cell* out);
bool pure_length(const Cell* series, int32_t* out);

}  // namespace kiv::interpreter::internal
