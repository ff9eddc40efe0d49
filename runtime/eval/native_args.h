// The small helpers every native entry of the evaluator's natives_*.cpp
// files needs: its arguments at the frame's base, its refinements, its
// result (the native entry convention, runtime/eval/natives.h).
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "runtime/datatypes/float.h"
#include "runtime/stack.h"

namespace kiv::natives {

// The argument at position n from the frame's base.
inline Cell* arg(int32_t n) { return stack::arguments() + n; }
// Whether refinement n was given (its entry is -1 when absent).
inline bool refined(const int32_t* refs, int n) { return refs && refs[n] >= 0; }

inline Cell none_cell() { return Cell{TYPE_NONE, 0, 0, 0}; }
inline Cell logic_cell(bool v) { return Cell{TYPE_LOGIC, v ? 1u : 0u, 0, 0}; }
inline Cell integer_cell(int32_t v) { return Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(v), 0}; }

// Leaves the value as the native's only result.
inline void result(const Cell& v) {
  Cell c = v;
  stack::set_only_result(&c);
}

// A number argument as a double (integer! or float!).
inline double number_of(const Cell* v) {
  return TYPE_OF(v) == TYPE_INTEGER ? static_cast<double>(static_cast<int32_t>(v->data2)) : cell_float(v);
}

}  // namespace kiv::natives
