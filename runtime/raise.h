// Raising language errors: the one way errors are raised from C++ code.
// Raising never returns: fire ends in stack::throw_error, so the stack state
// at the throw is the caller's. The functions are defined beside
// throw_error, with the value stack (runtime/stack.cpp), so that this
// header stands below every module that raises.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "runtime/language_error.h"

namespace kiv {

// The only way language errors are raised: throws the error (category, id
// and up to three arguments) through stack::throw_error.
[[noreturn]] void fire(ErrorCategory category, const char* id, ErrorArgument arg1 = {},
                       ErrorArgument arg2 = {}, ErrorArgument arg3 = {});

// script/bad-make-arg for a value that cannot make the type: the type is the
// first argument and the value the second, as the message reads them
// (cannot MAKE block! from: "a").
[[noreturn]] void fire_bad_make_arg(const Cell* value, uint32_t type);

// A datatype! value naming the type.
Cell datatype_cell(uint32_t type);

}  // namespace kiv
