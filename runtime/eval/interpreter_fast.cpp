#include "runtime/eval/interpreter_fast.h"

#include <cstdint>

#include "runtime/eval/interpreter_internal.h"
#include "runtime/series.h"
#include "runtime/stack.h"

namespace kiv::interpreter::internal {

// The same frame and the same order of checks and evaluation as
// evaluate_call's; two numbers are computed in place of the action or
// native, anything else goes on through fetch_arguments.
uint32_t call_fast_operator(const Cell* code, uint32_t pos, Cell fn_value, FastKind kind, int32_t op) {
  Cell word = read_at(code, pos);
  CallSite site{code, &word, nullptr, 0};
  ++pos;
  check_stack();
  Cell left = *stack::last_pushed();
  stack::drop_cells(1);
  const uint32_t slot = push_function_cell(&fn_value);
  {
    stack::FrameGuard guard;
    stack::open_interp_call_frame(site.name);
    stack::push_copy(&left);
    // The first two arguments: the left operand must pass the first's check
    // and the second must be an evaluated one, or the ordinary fetch runs.
    // A simple call shape says the list starts with its evaluated arguments
    // (found first: the list's cells are read after it).
    const uint32_t shape = g_resolved ? call_shape(stack::at(slot)) : 0;
    const uint32_t list = argument_list(stack::at(slot));
    HeldPtr<const Cell> e = series_head_cell(list);
    HeldPtr<const Cell> first = nullptr;
    HeldPtr<const Cell> second = nullptr;
    if ((shape & kShapeSimple) && shape_args(shape) >= 2) {
      first = e;
      second = e + 1;
    } else {
      for (const HeldPtr<const Cell> end = e + cells_in(list); e < end && !second; ++e) {
        if (TYPE_OF(e) == TYPE_REFINEMENT) break;
        if (TYPE_OF(e) != TYPE_TYPESET || arg_kind(e) == kArgReturn) continue;
        if (!first) first = e;
        else second = e;
      }
    }
    if (!second || !typeset_admits(first, TYPE_OF(&left)) || arg_kind(second) != kArgEvaluated) {
      pos = fetch_arguments(site, slot, pos, true);
    } else {
      // The paren is evaluated as evaluate_value would (tracing is off: no
      // fetch event), straight into its block frame.
      Cell paren = read_at(site.code, pos);
      if (TYPE_OF(&paren) == TYPE_PAREN) [[likely]] {
        evaluate_scoped_block(&paren, false);
        if (trace::on()) trace::event(trace::EV_PUSH, site.code, pos, stack::last_pushed());
        ++pos;
      } else {
        pos = evaluate_expression(site.code, pos, true, true, false);
      }
      if (!close_fast_operator(kind, op)) pos = fetch_arguments(site, slot, pos, true, 2);
    }
    stack::pop_frame();
  }
  end_call(site, slot, pos);
  return pos;
}

// The operators after a pushed value, out of line.
uint32_t infix_after(const Cell* code, uint32_t pos) { return apply_infix(code, pos); }

}  // namespace kiv::interpreter::internal
