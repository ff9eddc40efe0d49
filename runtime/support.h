// The runtime's support for native code, one module per job: raising
// language errors (runtime/raise.h), argument checks (runtime/arg_checks.h),
// form and mold helpers (runtime/mold_helpers.h) and the cycle stack
// (runtime/cycle_stack.h). This header includes all four; new code includes
// the one it uses.
#pragma once

#include "runtime/arg_checks.h"
#include "runtime/cycle_stack.h"
#include "runtime/mold_helpers.h"
#include "runtime/raise.h"

namespace kiv::support {
// The cycle stack's former names.
namespace cycle_stack = ::kiv::cycle_stack;
inline void init() { ::kiv::cycle_stack::init(); }
}  // namespace kiv::support
