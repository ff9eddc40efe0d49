// Library functions whose body runs as native code: the positional
// accessors (first .. fifth, last) and empty?. Each stays a function! with
// its spec and its Kiv body (source, help and reflection show them); a call
// runs the C++ of that body instead of walking it, as long as the body's
// cells are as the library wrote them and its words name what they named
// then. Library bodies are hidden from the tracer and error reports show the
// library function itself, so the two runs look the same from outside.
#pragma once

#include <cstdint>

#include "runtime/cell.h"

namespace kiv::interpreter {

// Finds the functions by their global words once the library is loaded and
// marks each (its five-cell block's native cell) with its body's entry. A
// function whose body is not the one its entry was written for stays walked.
void bind_native_bodies();

}  // namespace kiv::interpreter

namespace kiv::interpreter::internal {

// Runs the body of the function whose frame is the top frame and whose
// native cell holds entry, its arguments at the frame's base: the result
// left as the body's block would leave it, and true; false, nothing done,
// when the body must be walked (resolved form off, tracing on, the body
// written or one of its words set to something else since).
bool run_native_body(uint32_t entry);

// The same body's answer for the arguments at args, without a frame, when
// it may run as native code and answers them in place (pure_calls.h);
// false, nothing done, otherwise.
bool pure_native_body(uint32_t entry, const Cell* args, Cell* out);

}  // namespace kiv::interpreter::internal
