// Kiv source evaluated to its last value, its words bound in the global
// context, for test programs that boot the runtime themselves. A language
// error is thrown as LanguageError.
#pragma once

#include <string>

#include "boot/startup.h"
#include "runtime/collector.h"
#include "runtime/eval/interpreter.h"
#include "runtime/stack.h"

namespace kiv::test_support {

inline RootedCell evaluate_source(const std::string& source) {
  stack::FrameGuard guard;
  stack::open_call_frame(nullptr);
  Cell* code = stack::push_new_cell();
  boot::load_text(source, code);
  Cell block = *code;
  interpreter::evaluate_block(&block, false);
  RootedCell result(*stack::last_pushed());
  stack::pop_frame_drop();
  return result;
}

}  // namespace kiv::test_support
