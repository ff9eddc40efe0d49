// The library context: made at the end of start-up (boot/startup.cpp), the
// global words that named a function, native, action, op or routine then,
// with those values.
// The words of the library's own code that named them are bound to it, so
// that a script's new global values never reach the library's own calls.
#pragma once

#include <cstdint>

namespace kiv::context {

// Its node, 0 until start-up has made it.
uint32_t library();
void set_library(uint32_t ctx);

}  // namespace kiv::context
