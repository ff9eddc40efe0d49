// The call steps that the walk's calls (interpreter_calls.cpp) and the
// compiled form's hand-over (interpreter_compiled.cpp) share: the fetch of
// one argument and of a call of simple shape, the end of a fetch (the
// native, action or routine called), a function's body run in its frame,
// and the branch natives' runs. Inline here, so that both files inline
// them as one file did. Only those two files include this one.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/native.h"
#include "runtime/eval/interpreter_compiled.h"
#include "runtime/eval/interpreter_fast.h"
#include "runtime/eval/interpreter_internal.h"
#include "runtime/eval/native_bodies.h"
#include "runtime/eval/natives.h"
#include "runtime/eval/trace.h"
#include "runtime/raise.h"
#include "runtime/series.h"
#include "runtime/stack.h"

namespace kiv::interpreter::internal {

inline void mark_passes_return() { stack::current_frame()->header |= stack::kFramePassesReturn; }

// Whether the argument list (its buffer) is an own list of if, unless or
// either: count evaluated arguments and nothing else.
[[gnu::always_inline]] inline bool branch_list_q(const SeriesBuffer* lb, uint32_t count) {
  constexpr uint32_t kMask = kTypeMask | kArgKindMask;
  constexpr uint32_t kEvaluated = TYPE_TYPESET | (kArgEvaluated << kArgKindShift);
  const Cell* e = reinterpret_cast<const Cell*>(lb->data() + lb->head);
  return (lb->used_bytes() >> 4) == count && (e[0].header & kMask) == kEvaluated &&
         (e[1].header & kMask) == kEvaluated && (count == 2 || (e[2].header & kMask) == kEvaluated);
}

// if, unless or either, its frame open with its arguments fetched: the
// frame may let a departure from the block pass; the branch chosen is run
// as the native's entry would run it, inside run_entry (C++ code that runs
// out of heap there raises no-memory from this frame), its stacks checked
// first as the native's evaluate_block checks them. compiled: the branch's
// compiled form, run in its place (null: the branch is walked).
[[gnu::always_inline]] inline void run_branch(int32_t branch, const CompiledBlock* compiled = nullptr,
                                              const CompiledBody* form = nullptr, const Locals* locals = nullptr) {
  check_block_room();
  mark_passes_return();
  const Cell block = stack::arguments()[branch];
  if (compiled) run_entry([&] { run_compiled_block(&block, *compiled, *form, *locals, true); });
  else run_entry([&] { evaluate_scoped_block(&block, true); });
  stack::keep_first();
}

[[noreturn]] void expect_arg(const CallSite& site, const Cell* fn, uint32_t list, uint32_t entry, const Cell* value);
// Raises expect-arg unless entry of the list admits value's type.
void check_argument(const CallSite& site, const Cell* fn, uint32_t list, uint32_t entry, const Cell* value);
// Fetches one argument from the code and pushes it (the plain walk's).
uint32_t fetch_argument(const CallSite& site, const Cell* fn, uint32_t list, uint32_t entry, uint32_t pos,
                        bool no_infix);

// The state of one argument fetch.
struct Fetch {
  const CallSite& site;
  uint32_t fn_slot;  // the function cell's stack index (just below the frame)
  uint32_t list;
  bool builtin;
  std::array<int32_t, kMaxRefinements> refs;
  uint32_t fetched = 0;  // the arguments pushed so far (natives' positions)
  // The refinements met through the path or block, by the ordinal or slot
  // their entry holds: those below 64 as bits, any others on the heap.
  uint64_t seen_low = 0;
  std::vector<uint32_t> seen_far;

  Fetch(const CallSite& s, uint32_t slot, uint32_t l, bool b) : site(s), fn_slot(slot), list(l), builtin(b) {
    // Every entry -1: unused. Only natives and actions read them.
    if (builtin) std::memset(refs.data(), 0xFF, sizeof refs);
  }
  const Cell* fn() const { return stack::at(fn_slot); }

  // A refinement met through a path or an apply block: a second use of the
  // same refinement raises dup-refine; used is what the element says. Its
  // arguments are fetched in order (evaluated even when unused, unless
  // safer) and stored in their slots when it is used.
  void use_refinement(int32_t at, bool used, uint32_t* pos, bool from_block, bool safer);

  // The refinements the call's path names, in order, each with its
  // arguments (use_refinement), from the element at from on (by default
  // the first refinement). Answers the position after them.
  uint32_t use_path(uint32_t pos, bool from_block, uint32_t from = 0) {
    const uint32_t path_node = site.path->data2;
    const uint32_t head = site.path->data1;
    for (uint32_t k = from ? from : head + site.path_pos; k < cells_in(path_node); ++k) {
      Cell element = series_head_cell(path_node)[k];
      bool used;
      if (TYPE_OF(&element) == TYPE_WORD) {
        used = true;
      } else if (TYPE_OF(&element) == TYPE_GET_WORD) {
        used = !logic::falsy(context::get_word(&element));
      } else {
        fire(ErrorCategory::kScript, "bad-refine", element);
      }
      int32_t at = find_refinement(list, &element);
      if (at < 0) {
        Cell name = *site.name;
        fire(ErrorCategory::kScript, "no-refine", name, element);
      }
      use_refinement(at, used, &pos, from_block, false);
    }
    return pos;
  }

  static constexpr Cell kNoneCell{TYPE_NONE, 0, 0, 0};
  static constexpr Cell kFalseCell{TYPE_LOGIC, 0, 0, 0};

  // A second use of one refinement raises dup-refine.
  [[gnu::always_inline]] void note_seen(uint32_t ordinal) {
    const uint64_t bit = uint64_t{1} << (ordinal & 63);
    if (ordinal < 64 && !(seen_low & bit)) [[likely]] {
      seen_low |= bit;
      return;
    }
    note_seen_again(ordinal);
  }
  // An ordinal past the bits, or one met before.
  [[gnu::noinline]] void note_seen_again(uint32_t ordinal) {
    if (ordinal >= 64) {
      bool met = false;
      for (uint32_t o : seen_far) met = met || o == ordinal;
      if (!met) {
        seen_far.push_back(ordinal);
        return;
      }
    }
    Cell p = name_or_path(site);
    fire(ErrorCategory::kScript, "dup-refine", p);
  }
};

// Tells the tracer of the call whose function cell is at fn_slot, its
// arguments fetched (pos: after them).
[[gnu::cold]] void trace_call(const CallSite& site, uint32_t fn_slot, uint32_t pos);

// Reports the call to the tracer, then calls a native or action entry with
// the refinement positions, runs a routine, or pushes a function's locals.
[[gnu::always_inline]] inline void finish_fetch(const CallSite& site, uint32_t fn_slot, uint32_t pos, const int32_t* refs,
                                              int32_t locals) {
  if (trace::on()) trace_call(site, fn_slot, pos);
  Cell fn_value = *stack::at(fn_slot);
  switch (TYPE_OF(&fn_value)) {
    case TYPE_NATIVE:
      // The arguments are fetched: from here on if, unless and either only
      // evaluate their block, so their frame may let a departure pass.
      if (passes_return_q(&fn_value)) mark_passes_return();
      call_native(native::entry_index(&fn_value), 0, refs);
      break;
    case TYPE_ACTION: {
      uint32_t index = native::entry_index(&fn_value);
      ActionEntry entry = index <= kActionCount ? action_table[index] : nullptr;
      if (!entry) fire(ErrorCategory::kInternal, "not-done");
      run_entry([&] { entry(refs); });
      break;
    }
    case TYPE_ROUTINE:
      call_routine(stack::at(fn_slot));
      break;
    default:
      if (locals > 0) function::init_locals(locals);
      break;
  }
}

// Every refinement unused: the positions a native or action gets.
inline constexpr std::array<int32_t, kMaxRefinements> kNoRefinements = [] {
  std::array<int32_t, kMaxRefinements> a{};
  for (int32_t& r : a) r = -1;
  return a;
}();

// One evaluated argument, tracing off and pos before the tail of the code
// whose cells and tail the caller holds: pushes its value and answers the
// position after it. The cheap cases first, each giving what
// evaluate_expression gives: a number, written in the code or the value of
// a word, starts a number chain (n - 1), computed at once, the operators the
// fast start declined running as calls; a block, string or number written in
// the code, or a word whose value is a number or plain (plain_value_q), is
// pushed as it is when no operator may take it (infix: none is applied
// after an operand; otherwise the next cell is no word whose value is an
// op! now, and looking at it cannot raise). Anything else is evaluated.
// *ran is set when code ran: the buffers may have moved, and the caller
// takes its addresses again.
[[gnu::always_inline]] inline uint32_t fetch_evaluated(const Cell* code, uint32_t pos, bool infix, const Cell* cells,
                                                       uint32_t tail, bool* ran) {
  const Cell* c = cells + pos;
  const uint32_t t = TYPE_OF(c);
  const Cell* value = c;
  if (t == TYPE_WORD) {
    value = c->data1 != 0 && c->data3 != kUnresolved ? context::value_at(c->data1, c->data3) : nullptr;
  } else if (!(t == TYPE_BLOCK || t == TYPE_INTEGER || t == TYPE_FLOAT || t == TYPE_STRING)) {
    value = nullptr;
  }
  if (value) {
    const uint32_t vt = TYPE_OF(value);
    if (number_type_q(vt) && !infix) {
      Cell prefix;
      bool complete = false;
      const uint32_t after = number_chain<false>(cells, tail, pos, value, &prefix, &complete, nullptr);
      stack::push_copy(&prefix);
      note_route(Route::kArgument, true);
      // Only a word can be an operator.
      if (complete || after >= tail || TYPE_OF(cells + after) != TYPE_WORD) return after;
      *ran = true;
      return infix_after(code, after);
    }
    if ((value == c || number_type_q(vt) || plain_value_q(vt)) &&
        (infix || pos + 1 >= tail || !op_value(c + 1))) {
      stack::push_copy(value);
      note_route(Route::kArgument, true);
      return pos + 1;
    }
  }
  note_route(Route::kArgument, false);
  *ran = true;
  return evaluate_expression(code, pos, infix, true, false);
}

// The one fetch of one argument, every caller's: entry j of the function's
// list (at fn_slot) pushed and checked against its types, and the position
// after it answered. An evaluated argument before the code's tail takes the
// cheap cases of fetch_evaluated while the fast routes are on; any other
// argument, and every argument with them off, takes fetch_argument, the
// plain walk's. kTyped: checked against the entry, read through *entries
// (the list's entries, taken since code last ran: the list never changes
// once built, but its buffer may move); otherwise the entry is of default
// types, whose check needs no look at the list (entries unused). *view is
// the code's cells and tail, taken again here whenever code ran, as are the
// entries.
template <bool kTyped>
[[gnu::always_inline]] inline uint32_t fetch_checked(const CallSite& site, uint32_t fn_slot, uint32_t list, uint32_t j,
                                                     HeldPtr<const Cell>* entries, uint32_t pos, bool infix,
                                                     bool evaluated, CodeView* view) {
  if (evaluated && fast_routes() && pos < view->tail) [[likely]] {
    bool ran = false;
    pos = fetch_evaluated(site.code, pos, infix, view->cells, view->tail, &ran);
    if (ran) {
      *view = code_view(site.code);
      if (kTyped) *entries = HeldPtr<const Cell>(series_head_cell(list));
    }
    const uint32_t t = stack::top_type();
    if (kTyped ? !typeset_admits(*entries + j, t) : !default_types_admit(t))
      expect_arg(site, stack::at(fn_slot), kTyped ? list : argument_list(stack::at(fn_slot)), j, stack::last_pushed());
    return pos;
  }
  const uint32_t l = kTyped ? list : argument_list(stack::at(fn_slot));
  pos = fetch_argument(site, stack::at(fn_slot), l, j, pos, infix);
  check_argument(site, stack::at(fn_slot), l, j, stack::last_pushed());
  *view = code_view(site.code);
  if (kTyped) *entries = HeldPtr<const Cell>(series_head_cell(list));
  return pos;
}

// Arguments from..args-1 of a call, all evaluated ones, fetched and checked
// in order (kTyped: against the list's entries; otherwise all of default
// types).
template <bool kTyped>
[[gnu::always_inline]] inline uint32_t fetch_shaped_each(const CallSite& site, uint32_t fn_slot, uint32_t pos,
                                                         uint32_t args, uint32_t from = 0) {
  const uint32_t list = kTyped ? argument_list(stack::at(fn_slot)) : 0;
  HeldPtr<const Cell> e = kTyped ? series_head_cell(list) : HeldPtr<const Cell>(nullptr);
  CodeView view = code_view(site.code);
  for (uint32_t i = from; i < args; ++i) pos = fetch_checked<kTyped>(site, fn_slot, list, i, &e, pos, false, true, &view);
  return pos;
}
// The same for a call of simple shape (call_shape): its arguments from the
// from'th on.
[[gnu::always_inline]] inline uint32_t fetch_shaped_rest(const CallSite& site, uint32_t fn_slot, uint32_t pos,
                                                         uint32_t shape, uint32_t from) {
  return (shape & kShapeDefaultTypes) ? fetch_shaped_each<false>(site, fn_slot, pos, shape_args(shape), from)
                                      : fetch_shaped_each<true>(site, fn_slot, pos, shape_args(shape), from);
}

// One argument (entry j of the list) by fetch_checked, the code's cells and
// the list's entries taken here: evaluated says whether the entry is an
// evaluated one.
[[gnu::always_inline]] inline uint32_t fetch_entry(const CallSite& site, uint32_t fn_slot, uint32_t list, uint32_t j,
                                                   uint32_t pos, bool infix, bool evaluated) {
  CodeView view = code_view(site.code);
  HeldPtr<const Cell> e = series_head_cell(list);
  return fetch_checked<true>(site, fn_slot, list, j, &e, pos, infix, evaluated, &view);
}

// A function's cells after its arguments (call_shape): every one none!
// (each one 16-byte store), then the refinements' cells false (their bits).
[[gnu::always_inline]] inline void push_tail_cells(uint32_t shape) {
  if (const uint32_t cells_after = shape_tail(shape)) {
    Cell* c = stack::push_cells(cells_after);
    for (uint32_t k = 0; k < cells_after; ++k) __builtin_memcpy(c + k, &Fetch::kNoneCell, sizeof(Cell));
    for (uint32_t m = shape & ((1u << cells_after) - 1); m; m &= m - 1) c[__builtin_ctz(m)].header = TYPE_LOGIC;
  }
}

// The common call of a function of simple shape (call_shape): the same
// fetch as fetch_arguments' walk of the list, with the walk found once:
// the arguments fetched and checked in order, then for a function the
// tail cells pushed from the mask.
[[gnu::always_inline]] inline uint32_t fetch_shaped_arguments(const CallSite& site, uint32_t fn_slot, uint32_t pos,
                                                              uint32_t shape) {
  pos = fetch_shaped_rest(site, fn_slot, pos, shape, 0);
  push_tail_cells(shape);
  return pos;
}

// The body of the function whose frame (index frame) is the top frame and
// has been started, run inside the tracing scope its caller set up; the
// result is left in the frame's base cell. kUntraced: the body was entered
// with tracing off and no trace run active (UntracedBodyScope), where
// nothing it runs can leave tracing on: no event of the body or its block
// needs a test.
template <bool kUntraced>
[[gnu::always_inline]] inline void run_started_body(const Cell& f, const Cell* name, uint32_t frame) {
  HeldPtr<const Cell> aux = series_head_cell(function::aux_node(&f));
  Cell body = aux[function::kAuxBody];
  // A library function whose body runs as native code (native_bodies.h).
  const Cell native = aux[function::kAuxNative];
  if (!kUntraced) trace::event(trace::EV_PROLOG, &body, -1, &f, name);
  // A return aimed at this frame ends here, however the body is left: taken
  // below when the body ends, dropped when an exception leaves.
  try {
    if (TYPE_OF(&body) == TYPE_BLOCK) {
      try {
        if (kUntraced && TYPE_OF(&native) == TYPE_INTEGER && run_native_body(native.data2)) {
          // Its result left as the body's.
        } else if (kUntraced) {
          evaluate_untraced_body_block(&body);
        } else {
          evaluate_scoped_block(&body, true);
        }
      } catch (const stack::NonLocalExit& e) {
        // return and exit aimed at this frame end here, their value in the
        // base cell; everything else goes on unwinding.
        bool ours = (e.code == stack::THROW_RETURN || e.code == stack::THROW_EXIT) && stack::frame_count() == frame + 1;
        if (!ours) throw;
      }
      if (g_pending && g_pending_target == frame) {
        g_pending = 0;
        stack::set_only_result(&g_pending_value);
        g_pending_value = Cell{TYPE_UNSET, 0, 0, 0};
      }
    } else {
      Cell unset{TYPE_UNSET, 0, 0, 0};
      stack::set_only_result(&unset);
    }
    if (!kUntraced && trace::on()) [[unlikely]] {
      trace::event(trace::EV_EPILOG, &body, -1, &f, name);
      if (g_pending && g_pending_target == frame) g_pending = 0;
    }
  } catch (...) {
    if (g_pending && g_pending_target == frame) g_pending = 0;
    throw;
  }
}

// The tracing scope of a body entered with tracing off and no trace run:
// tracing stays off inside (no flag of the function can turn it on), and
// at the end, however the body is left, it is what trace::Scope leaves when
// the state it saved was off.
class UntracedBodyScope {
 public:
  UntracedBodyScope() = default;
  ~UntracedBodyScope() {
    trace::g_on = trace::g_switch >= 0 && trace::g_switch != 0;
    trace::g_switch = -1;
  }
  UntracedBodyScope(const UntracedBodyScope&) = delete;
  UntracedBodyScope& operator=(const UntracedBodyScope&) = delete;
};

// A started body with tracing on or a trace run active: the function's
// trace flags decide whether tracing is on inside.
void run_started_body_traced(const Cell& f, const Cell* name, uint32_t frame);

// Runs the body of the function whose frame is the top frame; the result is
// left in the frame's base cell. kPopNext: the caller pops the frame next
// (pop_body_frame), which leaves the top just above the base cell itself.
template <bool kPopNext = false>
[[gnu::always_inline]] inline void run_function_body(const Cell* fn, const Cell* name) {
  const Cell f = *fn;
  const uint32_t frame = stack::frame_count() - 1;
  if (frame >= t_body_frame_limit || stack::top_index() >= kBodyCellLimit || !body_room_q()) [[unlikely]]
    fire(ErrorCategory::kInternal, "stack-overflow");
  // The arguments and locals live on the stack from the base on, one cell
  // for each word of the context: the cells pushed are the values, and no
  // word reaches past them.
  stack::start_function_body(function::context_node(&f));
  if (trace::g_on | trace::g_active) [[unlikely]] {
    run_started_body_traced(f, name, frame);
  } else {
    UntracedBodyScope tracing;
    run_started_body<true>(f, name, frame);
  }
  if (!kPopNext) stack::keep_first();
}

// A call of value, its function cell pushed (its slot answered) and its frame opened,
// named by name: a function's as a fetch frame, which its body's start
// turns into the function's frame.
[[gnu::always_inline]] inline uint32_t open_call(const Cell* value, const Cell* name) {
  Cell fn = *value;
  const uint32_t slot = push_function_cell(&fn);
  if (TYPE_OF(&fn) == TYPE_FUNCTION) stack::open_interp_fetch_frame(name, function::context_node(&fn));
  else stack::open_interp_call_frame(name);
  return slot;
}

// The rest of a call of simple shape (not if, unless or either) once its
// arguments and tail cells are pushed, fn its function cell (at slot),
// kFunction its kind: a function's locals and body, return's departure
// started as its entry would start it, or the native, action or routine
// called; then the frame popped.
template <bool kFunction>
[[gnu::always_inline]] inline void run_shaped_call(const CallSite& site, uint32_t slot, uint32_t pos, uint32_t shape,
                                                   const Cell& fn) {
  if (kFunction) {
    if (trace::on()) [[unlikely]] trace_call(site, slot, pos);
    if (const uint32_t locals = shape_locals(shape)) function::init_locals(static_cast<int32_t>(locals));
    run_function_body<true>(&fn, site.name);
    stack::pop_body_frame();
    return;
  }
  if (return_native_q(&fn) && !trace::on()) {
    const Cell value = *stack::arguments();
    leave_function(&value);
  } else {
    finish_fetch(site, slot, pos, kNoRefinements.data(), 0);
  }
  stack::pop_frame();
}

// if, unless or either with its arguments fetched (pos after them): the
// native's own choice of branch, then its block run here as the native
// would run it; call: the call made by the compiled form, whose branches
// run by their forms.
[[gnu::noinline]] void run_fetched_branch(const CallSite& site, uint32_t fn_slot, uint32_t pos,
                                         const CompiledValue* call = nullptr, const CompiledBody* form = nullptr,
                                         const Locals* locals = nullptr);


}  // namespace kiv::interpreter::internal
