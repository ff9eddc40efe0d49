// Calls: the arguments of a call fetched from the code and checked against
// the function's argument list, then the native, action, routine or
// function body run; call_function and apply call from native code.
#include <cstdint>

#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/eval/interpreter_call_steps.h"
#include "runtime/eval/interpreter_fast.h"
#include "runtime/eval/interpreter_internal.h"
#include "runtime/eval/natives.h"
#include "runtime/eval/natives_core.h"
#include "runtime/eval/trace.h"
#include "runtime/raise.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/words.h"

namespace kiv::interpreter {

namespace internal {

namespace {

// Puts a pending departure aside while native code runs Kiv code (the
// tracer, a callback), and back afterwards.
class PendingHold {
 public:
  PendingHold() : code_(g_pending), target_(g_pending_target), value_(g_pending_value) { g_pending = 0; }
  ~PendingHold() {
    g_pending = code_;
    g_pending_target = target_;
    g_pending_value = *value_;
  }
  PendingHold(const PendingHold&) = delete;
  PendingHold& operator=(const PendingHold&) = delete;

 private:
  uint32_t code_;
  uint32_t target_;
  RootedCell value_;
};

}  // namespace

[[noreturn]] void expect_arg(const CallSite& site, const Cell* fn, uint32_t list, uint32_t entry, const Cell* value) {
  Cell name = *site.name;
  Cell word = argument_word(fn, list, entry);
  fire(ErrorCategory::kScript, "expect-arg", name, datatype_of(value), word);
}

void check_argument(const CallSite& site, const Cell* fn, uint32_t list, uint32_t entry, const Cell* value) {
  Cell typeset = series_head_cell(list)[entry];
  if (!typeset_admits(&typeset, TYPE_OF(value))) expect_arg(site, fn, list, entry, value);
}

// Fetches one argument from the code and pushes it.
uint32_t fetch_argument(const CallSite& site, const Cell* fn, uint32_t list, uint32_t entry, uint32_t pos,
                        bool no_infix) {
  Cell typeset = series_head_cell(list)[entry];
  uint32_t kind = arg_kind(&typeset);
  if (pos >= tail_of(site.code)) {
    if (kind == kArgQuoted && typeset_admits(&typeset, TYPE_UNSET)) {
      stack::push_new_cell();
      return pos;
    }
    Cell name = *site.name;
    fire(ErrorCategory::kScript, "no-arg", name, argument_word(fn, list, entry));
  }
  if (kind != kArgLiteral && kind != kArgQuoted) return evaluate_expression(site.code, pos, no_infix, true, false);
  Cell v = read_at(site.code, pos);
  trace::event(trace::EV_FETCH, site.code, pos, &v);
  const uint32_t t = TYPE_OF(&v);
  // A literal argument is the value as it is; a quoted one too, unless it
  // is a paren, a get-word or a get-path, which are evaluated.
  if (kind == kArgQuoted && t == TYPE_PAREN) {
    stack::FrameGuard guard;
    stack::open_interp_call_frame(word_cell(words::WORD_ANON));
    evaluate_block(&v, true);
    stack::pop_frame();
  } else if (kind == kArgQuoted && t == TYPE_GET_WORD) {
    stack::push_copy(context::get_word(&v));
  } else if (kind == kArgQuoted && t == TYPE_GET_PATH) {
    return evaluate_path(&v, site.code, pos + 1, false, true, nullptr);
  } else {
    stack::push_copy(&v);
  }
  trace::event(trace::EV_PUSH, site.code, pos, stack::last_pushed());
  return pos + 1;
}

namespace {

// Skips one argument without evaluating it (apply/safer).
uint32_t skip_argument(const CallSite& site, uint32_t pos) { return pos < tail_of(site.code) ? pos + 1 : pos; }

// Reads the logic! that says whether a refinement is used (apply modes).
bool read_refinement_flag(const CallSite& site, const Cell* refinement, uint32_t* pos) {
  if (*pos >= tail_of(site.code)) return false;
  *pos = evaluate_expression(site.code, *pos, false, true, false);
  Cell flag = *stack::last_pushed();
  stack::drop_cells(1);
  if (TYPE_OF(&flag) != TYPE_LOGIC) {
    Cell name = *site.name;
    Cell word = *refinement;
    word.header = TYPE_WORD;
    fire(ErrorCategory::kScript, "expect-arg", name, datatype_of(&flag), word);
  }
  return flag.data1 != 0;
}

// Every other call: apply modes, refinements named by a path, operands
// pushed by the caller.
uint32_t fetch_arguments_full(const CallSite& site, uint32_t fn_slot, uint32_t pos, bool infix, uint32_t pushed) {
  uint32_t list = argument_list(stack::at(fn_slot));
  Fetch f(site, fn_slot, list, builtin_q(stack::at(fn_slot)));
  uint32_t mode = site.mode;
  bool all = mode & kApplyAll;
  bool safer = mode & kApplySafer;
  bool active = true;
  int32_t locals = 0;
  // The list is built once and never changes; its buffer may move.
  uint32_t entries = series_length(list);
  for (uint32_t i = 0; i < entries; ++i) {
    Cell e = series_head_cell(list)[i];
    switch (TYPE_OF(&e)) {
      case TYPE_TYPESET:
        if (arg_kind(&e) == kArgReturn) break;
        if (!active) {
          // The argument of an unused refinement: in apply/all the block
          // still holds it.
          if (all) {
            if (safer) {
              pos = skip_argument(site, pos);
            } else if (pos < tail_of(site.code)) {
              pos = fetch_argument(site, f.fn(), list, i, pos, false);
              stack::drop_cells(1);
            }
          }
          if (!f.builtin) stack::push_copy(&Fetch::kNoneCell);
          break;
        }
        if (f.fetched < pushed) {
          // Pushed by the caller already (an operator's operands): checked
          // where they lie.
          check_argument(site, f.fn(), list, i, stack::at(stack::base_index() + f.fetched));
        } else if (mode && pos >= tail_of(site.code)) {
          stack::push_copy(&Fetch::kNoneCell);
        } else if (infix && f.fetched == 0) {
          check_argument(site, f.fn(), list, i, stack::last_pushed());
        } else {
          pos = fetch_entry(site, fn_slot, list, i, pos, infix, arg_kind(&e) == kArgEvaluated);
        }
        ++f.fetched;
        break;
      case TYPE_REFINEMENT: {
        bool used = all && read_refinement_flag(site, &e, &pos);
        if (f.builtin) {
          if (used) f.refs[e.data3 - 1] = static_cast<int32_t>(f.fetched);
        } else {
          Cell flag{TYPE_LOGIC, used ? 1u : 0u, 0, 0};
          stack::push_copy(&flag);
        }
        active = used;
        break;
      }
      case TYPE_INTEGER:
        if (!f.builtin && locals == 0) locals = static_cast<int32_t>(e.data2);
        break;
      default:
        break;
    }
  }

  if (site.path) pos = f.use_path(pos, mode != 0);

  if (mode & kApplyRefinements) {
    // refinement! values, each followed by a logic! and its arguments.
    bool any = false;
    for (uint32_t i = 0; i < series_length(list) && !any; ++i) any = TYPE_OF(series_head_cell(list) + i) == TYPE_REFINEMENT;
    while (any && pos < tail_of(site.code)) {
      Cell element = read_at(site.code, pos);
      if (TYPE_OF(&element) != TYPE_REFINEMENT) fire(ErrorCategory::kScript, "bad-refine", element);
      ++pos;
      int32_t at = find_refinement(list, &element);
      if (at < 0) {
        Cell name = *site.name;
        fire(ErrorCategory::kScript, "no-refine", name, element);
      }
      bool used = read_refinement_flag(site, &element, &pos);
      f.use_refinement(at, used, &pos, true, safer);
    }
  }

  finish_fetch(site, fn_slot, pos, f.refs.data(), locals);
  return pos;
}

}  // namespace

void Fetch::use_refinement(int32_t at, bool used, uint32_t* pos, bool from_block, bool safer) {
  Cell e = series_head_cell(list)[at];
  note_seen(e.data3);
  uint32_t base = stack::base_index();
  if (builtin) {
    uint32_t ordinal = e.data3;
    if (ordinal == 0 || ordinal > kMaxRefinements) fire(ErrorCategory::kInternal, "limit-hit", "refinements");
    if (used) refs[ordinal - 1] = static_cast<int32_t>(fetched);
  } else if (used) {
    *stack::at(base + e.data3) = Cell{TYPE_LOGIC, 1, 0, 0};
  }
  uint32_t count = 0;
  // The list never changes once built (its length is read once); its
  // buffer may move while an argument is evaluated, so each entry is read
  // through the node again.
  const uint32_t entries = cells_in(list);
  for (uint32_t j = static_cast<uint32_t>(at) + 1; j < entries; ++j) {
    const Cell* a = series_head_cell(list) + j;
    const uint32_t kind = arg_kind(a);
    if (TYPE_OF(a) != TYPE_TYPESET || kind == kArgReturn) break;
    ++count;
    if (!used && safer) {
      *pos = skip_argument(site, *pos);
      continue;
    }
    if (from_block && *pos >= tail_of(site.code)) {
      stack::push_copy(&kNoneCell);
    } else {
      *pos = fetch_entry(site, fn_slot, list, j, *pos, false, kind == kArgEvaluated);
    }
    if (used && !builtin) {
      copy_cell(stack::last_pushed(), stack::at(base + e.data3 + count));
      stack::drop_cells(1);
    } else if (used) {
      ++fetched;
    } else {
      stack::drop_cells(1);  // evaluated for its effects, then dropped
    }
  }
}

namespace {

// A function's cells after its mandatory arguments, from entry i of its
// list on: each refinement false, each refinement's argument none!. Answers
// its locals count (the list's first integer!). Natives and actions get
// nothing.
int32_t push_unused_tail(uint32_t list, uint32_t i, bool builtin) {
  int32_t locals = 0;
  for (; !builtin && i < cells_in(list); ++i) {
    const Cell e = series_head_cell(list)[i];
    if (TYPE_OF(&e) == TYPE_INTEGER && locals == 0) {
      locals = static_cast<int32_t>(e.data2);
    } else if (TYPE_OF(&e) == TYPE_REFINEMENT) {
      stack::push_copy(&Fetch::kFalseCell);
    } else if (TYPE_OF(&e) == TYPE_TYPESET && arg_kind(&e) != kArgReturn) {
      stack::push_copy(&Fetch::kNoneCell);
    }
  }
  return locals;
}

}  // namespace

// A call of simple shape by its shape; a call of no apply mode, path or
// operands pushed by the caller by one walk of its list (its arguments, then
// its unused refinements' cells); any other by fetch_arguments_full.
uint32_t fetch_arguments(const CallSite& site, uint32_t fn_slot, uint32_t pos, bool infix, uint32_t pushed) {
  // The fast route: a call of simple shape, by its shape.
  if (g_resolved && site.mode == kApplyNone && !pushed && !infix && !site.path) [[likely]] {
    const uint32_t shape = call_shape(stack::at(fn_slot));
    note_route(Route::kShapedFetch, shape & kShapeSimple);
    if (shape & kShapeSimple) [[likely]] {
      pos = fetch_shaped_arguments(site, fn_slot, pos, shape);
      finish_fetch(site, fn_slot, pos, kNoRefinements.data(), static_cast<int32_t>(shape_locals(shape)));
      return pos;
    }
  }
  if (site.mode != kApplyNone || site.path || pushed) [[unlikely]] {
    return fetch_arguments_full(site, fn_slot, pos, infix, pushed);
  }
  uint32_t list = argument_list(stack::at(fn_slot));
  uint32_t fetched = 0;
  uint32_t i = 0;
  // The list is built once and never changes, and the code changes only when
  // code runs; but both buffers may move whenever anything allocates. So the
  // addresses below are taken again after every argument that was evaluated
  // as an expression, and kept over the ones pushed or computed in place.
  const uint32_t entries = cells_in(list);
  HeldPtr<const Cell> e = series_head_cell(list);
  CodeView view = code_view(site.code);
  for (; i < entries; ++i) {
    if (TYPE_OF(e + i) != TYPE_TYPESET) break;
    const uint32_t kind = arg_kind(e + i);
    if (kind == kArgReturn) continue;
    if (infix && fetched == 0) {
      check_argument(site, stack::at(fn_slot), list, i, stack::last_pushed());
    } else {
      pos = fetch_checked<true>(site, fn_slot, list, i, &e, pos, infix, kind == kArgEvaluated, &view);
    }
    ++fetched;
  }
  const int32_t locals = push_unused_tail(list, i, builtin_q(stack::at(fn_slot)));
  finish_fetch(site, fn_slot, pos, kNoRefinements.data(), locals);
  return pos;
}

uint32_t find_call_shape(const Cell* fn) {
  const uint32_t list = argument_list(fn);
  const bool builtin = builtin_q(fn);
  const uint32_t count = cells_in(list);
  const Cell* e = series_head_cell(list);
  bool simple = true;
  bool default_types = true;
  uint32_t locals = 0;
  uint32_t i = 0;
  for (; i < count && TYPE_OF(e + i) == TYPE_TYPESET && arg_kind(e + i) != kArgReturn; ++i) {
    if (arg_kind(e + i) != kArgEvaluated) simple = false;
    for (uint32_t t = 0; t < 96; ++t) {
      if (typeset_admits(e + i, t) != default_types_admit(t)) default_types = false;
    }
  }
  const uint32_t args = i;
  // A return: entry after the arguments is none (the fetch skips it); an
  // argument after it takes the walk of the list.
  for (; i < count && TYPE_OF(e + i) == TYPE_TYPESET; ++i) {
    if (arg_kind(e + i) != kArgReturn) simple = false;
  }
  uint32_t cells_after = 0;
  uint32_t mask = 0;
  // Natives and actions get nothing for their unused refinements; functions
  // and routines a false per refinement and a none! per argument.
  for (; !builtin && i < count; ++i) {
    switch (TYPE_OF(e + i)) {
      case TYPE_TYPESET:
        if (arg_kind(e + i) != kArgReturn) ++cells_after;
        break;
      case TYPE_REFINEMENT:
        if (cells_after < kShapeMaxTail) mask |= 1u << cells_after;
        ++cells_after;
        break;
      case TYPE_INTEGER:
        // The locals count: the first integer! only, as the fetch reads it.
        if (locals == 0) locals = e[i].data2;
        break;
      default:
        break;
    }
  }
  if (args > kShapeMaxArgs || cells_after > kShapeMaxTail || locals > kShapeMaxLocals) simple = false;
  uint32_t shape = kShapeKnown;
  if (passes_return_q(fn)) {
    const uint32_t branch_args = native::entry_index(fn) == native_index(NativeId::kEither) ? 3 : 2;
    bool own = branch_list_q(node_buffer(list), branch_args);
    for (uint32_t k = 1; own && k < branch_args; ++k) own = typeset_admits(e + k, TYPE_BLOCK);
    if (own) shape |= kShapeBranchOwnList;
  }
  if (simple) {
    shape |= kShapeSimple | (args << kShapeArgsShift) | (cells_after << kShapeTailShift) |
             (locals << kShapeLocalsShift) | mask;
    if (default_types) shape |= kShapeDefaultTypes;
  }
  series_own_cells(native::aux_node(fn))[native::kAuxArgumentList].data3 = shape;
  return shape;
}

[[gnu::noinline]] void run_started_body_traced(const Cell& f, const Cell* name, uint32_t frame) {
  bool trace_on = trace::on();
  if (trace::active() && (f.header & function::kFlagTrace)) trace_on = true;
  if (f.header & function::kFlagNoTrace) trace_on = false;
  trace::Scope tracing(trace_on);
  run_started_body<false>(f, name, frame);
}

namespace {

// if, unless and either (passes_return_q) called by a word of the code, not
// in infix position, their frame open: their two or three evaluated
// arguments are fetched as fetch_arguments fetches them, in the same order
// with the same checks, without its walk of a general argument list; then the
// native runs. A path or an apply, tracing, or a native made with another
// argument list take fetch_arguments.
uint32_t call_branch_native(const CallSite& site, uint32_t fn_slot, uint32_t pos) {
  const uint32_t index = native::entry_index(stack::at(fn_slot));
  const uint32_t count = index == native_index(NativeId::kEither) ? 3 : 2;
  const uint32_t list = argument_list(stack::at(fn_slot));
  if (site.mode != kApplyNone || site.path || !fast_routes() || !branch_list_q(node_buffer(list), count)) [[unlikely]]
    return fetch_arguments(site, fn_slot, pos, false);
  // Each argument as the common fetch takes an evaluated one.
  pos = fetch_shaped_each<true>(site, fn_slot, pos, count);
  run_fetched_branch(site, fn_slot, pos);
  return pos;
}

}  // namespace

uint32_t evaluate_call(const Cell& fn_value, const CallSite& site, uint32_t pos, bool infix) {
  check_stack();
  const uint32_t t = TYPE_OF(&fn_value);
  if (!callable_q(t)) fatal_runtime_error(101);
  if (trace::on()) trace::event(trace::EV_OPEN, site.code, static_cast<int64_t>(pos) - 1, site.name);
  Cell left{TYPE_UNSET, 0, 0, 0};
  if (infix) {
    left = *stack::last_pushed();
    stack::drop_cells(1);
  }
  Cell fn = fn_value;
  const uint32_t slot = push_function_cell(&fn);
  {
    stack::FrameGuard guard;
    // A function's frame is opened as a call frame while the arguments are
    // fetched (a return met there leaves the enclosing function), turned
    // into a function frame when the body starts. The fetch ends by running
    // a routine, native or action.
    if (t == TYPE_FUNCTION) stack::open_interp_fetch_frame(site.name, function::context_node(&fn_value));
    else stack::open_interp_call_frame(site.name);
    if (!infix && passes_return_q(&fn_value)) {
      pos = call_branch_native(site, slot, pos);
    } else {
      if (infix) stack::push_copy(&left);
      pos = fetch_arguments(site, slot, pos, infix);
    }
    if (t == TYPE_FUNCTION) {
      run_function_body<true>(stack::at(slot), site.name);
      stack::pop_body_frame();
    } else {
      stack::pop_frame();
    }
  }
  end_call(site, slot, pos);
  return pos;
}

namespace {

// A call named by a word of the code, not in infix position, tracing off,
// of a function (kFunction) or of a native, action or routine, of simple
// shape: what evaluate_call does, by the shortest way (no apply mode, path
// or infix operand to look for, the arguments fetched by the shape). Each
// kind has its own copy, with one fetch in it: unoptimised builds give
// every inlined copy a stack frame of its own, and deep recursion goes
// through here.
template <bool kFunction>
[[gnu::always_inline]] inline uint32_t word_call(const Cell* code, const Cell* word, const Cell& fn_value, uint32_t pos,
                                                 uint32_t shape) {
  CallSite site{code, word, nullptr, 1};
  check_stack();
  Cell fn = fn_value;
  const uint32_t slot = push_function_cell(&fn);
  {
    stack::FrameGuard guard;
    if (kFunction) stack::open_interp_fetch_frame(word, function::context_node(&fn));
    else stack::open_interp_call_frame(word);
    pos = fetch_shaped_arguments(site, slot, pos, shape);
    run_shaped_call<kFunction>(site, slot, pos, shape, fn);
  }
  end_call(site, slot, pos);
  return pos;
}

}  // namespace

uint32_t evaluate_word_call(const Cell* code, const Cell* word, const Cell& fn_value, uint32_t pos, uint32_t shape) {
  return word_call<false>(code, word, fn_value, pos, shape);
}

uint32_t evaluate_function_word_call(const Cell* code, const Cell* word, const Cell& fn_value, uint32_t pos,
                                     uint32_t shape) {
  return word_call<true>(code, word, fn_value, pos, shape);
}

void trace_call(const CallSite& site, uint32_t fn_slot, uint32_t pos) {
  Cell fn_value = *stack::at(fn_slot);
  Cell ref = name_or_path(site);
  trace::event(trace::EV_CALL, site.code, pos, &fn_value, &ref);
}

void run_fetched_branch(const CallSite& site, uint32_t fn_slot, uint32_t pos, const CompiledValue* call,
                        const CompiledBody* form, const Locals* locals) {
  if (trace::on()) trace_call(site, fn_slot, pos);
  const int32_t branch = natives::branch_of(native::entry_index(stack::at(fn_slot)), stack::arguments());
  if (branch < 0) {
    Cell none{TYPE_NONE, 0, 0, 0};
    stack::set_only_result(&none);
    return;
  }
  // A call made by the compiled form runs the branch by its compiled form
  // when it is the block compiled and the code is as compiled (nothing
  // traces).
  const CompiledBlock* compiled = call ? call->blocks[branch - 1].get() : nullptr;
  const Cell& block = stack::arguments()[branch];
  if (compiled && (block.data2 != compiled->node || block.data1 != compiled->index || !compiled_holds(*form)))
    compiled = nullptr;
  run_branch(branch, compiled, form, locals);
}

}  // namespace internal

using namespace internal;

void invoke_function_value(const Cell* fn, const Cell* name, uint32_t callback_kind) {
  // An ordinary call: the body's own tracing scope puts the state back.
  if (callback_kind == trace::CB_NONE) {
    run_function_body(fn, name);
    return;
  }
  // Tracing stays on inside a callback only when its kind is enabled.
  trace::Scope tracing(trace::on() && trace::callback_traced_q(callback_kind));
  Cell f = *fn;
  if (trace::on()) trace::event(trace::EV_CALL, nullptr, -1, &f, name);
  run_function_body(&f, name);
  if (trace::on()) trace::event(trace::EV_RETURN, nullptr, -1, stack::arguments(), name);
}

namespace {
// call_function's walk of the list, the given arguments on the stack from
// base: the mandatory ones checked in place, extra ones dropped, missing
// ones none!; then unused refinements false and their arguments none!
// (functions only). Answers the mandatory arguments' number in *k and a
// function's locals in *locals.
void fill_from_list(const CallSite& site, uint32_t slot, uint32_t list, uint32_t base, uint32_t count, bool builtin,
                    uint32_t* k, int32_t* locals) {
  const uint32_t n = series_length(list);
  uint32_t i = 0;
  for (; i < n; ++i) {
    Cell e = series_head_cell(list)[i];
    if (TYPE_OF(&e) == TYPE_REFINEMENT || TYPE_OF(&e) == TYPE_INTEGER) break;
    if (TYPE_OF(&e) != TYPE_TYPESET || arg_kind(&e) == kArgReturn) continue;
    if (*k < count && !typeset_admits(&e, TYPE_OF(stack::at(base + *k))))
      expect_arg(site, stack::at(slot), list, i, stack::at(base + *k));
    ++*k;
  }
  if (count > *k) stack::drop_cells(count - *k);
  for (uint32_t m = count; m < *k; ++m) stack::push_copy(&Fetch::kNoneCell);
  *locals = push_unused_tail(list, i, builtin);
}

// call_function_frame's walk of the list, the given values on the stack
// from base: one cell for each argument, refinement and refinement's
// argument up to the locals (extra ones dropped, missing ones none!), each
// refinement made a logic!, the arguments of an unused one none!, the
// others checked in place. Answers the function's locals.
[[gnu::noinline]] int32_t fill_frame(const CallSite& site, uint32_t slot, uint32_t list, uint32_t base,
                                     uint32_t count) {
  bool active = true;
  uint32_t k = 0;
  int32_t locals = 0;
  for (uint32_t i = 0; i < series_length(list); ++i) {
    const Cell e = series_head_cell(list)[i];
    if (TYPE_OF(&e) == TYPE_INTEGER) {
      locals = static_cast<int32_t>(e.data2);
      break;
    }
    if (TYPE_OF(&e) != TYPE_REFINEMENT && (TYPE_OF(&e) != TYPE_TYPESET || arg_kind(&e) == kArgReturn)) continue;
    if (k >= count) stack::push_copy(&Fetch::kNoneCell);
    Cell* at = stack::at(base + k++);
    if (TYPE_OF(&e) == TYPE_REFINEMENT) {
      active = !logic::falsy(at);
      logic::init_cell(at, active);
    } else if (!active) {
      *at = Fetch::kNoneCell;
    } else {
      check_argument(site, stack::at(slot), list, i, at);
    }
  }
  if (count > k) stack::drop_cells(count - k);
  return locals;
}

// How call_function takes the values it is given, set for one call by
// call_function_reading_back and call_function_frame: g_read_back, where a
// function!'s argument cells go as they stand when its body has run
// (nullptr: nowhere); g_whole_frame, the values are the frame's cells.
Cell* g_read_back = nullptr;
bool g_whole_frame = false;
}  // namespace

void call_function(const Cell* fn, const Cell* args, uint32_t count, const Cell* name, uint32_t callback_kind,
                   Cell* result) {
  // Taken at once: the call's own callbacks see neither.
  Cell* read_back = g_read_back;
  const bool whole_frame = g_whole_frame;
  g_read_back = nullptr;
  g_whole_frame = false;
  check_stack();
  Cell f = *fn;
  if (TYPE_OF(&f) == TYPE_OP) f = op_target(&f);
  f.header &= ~kFlagNewLine;
  uint32_t t = TYPE_OF(&f);
  bool builtin = t == TYPE_NATIVE || t == TYPE_ACTION;
  if (!builtin && t != TYPE_FUNCTION && t != TYPE_ROUTINE) fatal_runtime_error(101);
  Cell frame_name = name ? *name : *word_cell(words::WORD_ANON);
  uint32_t slot = stack::top_index();
  stack::push_copy(&f);
  PendingHold hold;
  {
    stack::FrameGuard guard;
    if (t == TYPE_FUNCTION) {
      stack::open_interp_function_frame(&frame_name, function::context_node(&f));
    } else {
      stack::open_interp_call_frame(&frame_name);
    }
    // The given arguments go on the stack before anything allocates: they
    // may be held nowhere else (the tracer's arguments are C++ copies).
    for (uint32_t k = 0; k < count; ++k) {
      Cell a = args[k];
      a.header &= ~kFlagNewLine;
      stack::push_copy(&a);
    }
    uint32_t base = stack::base_index();
    uint32_t list = argument_list(stack::at(slot));
    CallSite site{nullptr, &frame_name, nullptr, 0};
    const uint32_t shape = t == TYPE_FUNCTION ? word_call_shape(stack::at(slot)) : 0;
    uint32_t k = 0;
    int32_t locals = 0;
    if (shape && shape_args(shape) == count && !whole_frame) {
      // A function of simple shape given all its arguments (a callback's
      // usual call): the walk of its list below, found once in its shape.
      for (; k < count; ++k) {
        const uint32_t type = TYPE_OF(stack::at(base + k));
        if ((shape & kShapeDefaultTypes) ? default_types_admit(type)
                                         : typeset_admits(series_head_cell(list) + k, type)) [[likely]]
          continue;
        expect_arg(site, stack::at(slot), list, k, stack::at(base + k));
      }
      push_tail_cells(shape);
      locals = static_cast<int32_t>(shape_locals(shape));
    } else if (whole_frame) {
      locals = fill_frame(site, slot, list, base, count);
    } else {
      fill_from_list(site, slot, list, base, count, builtin, &k, &locals);
    }
    switch (t) {
      case TYPE_FUNCTION:
        function::init_locals(locals);
        invoke_function_value(stack::at(slot), &frame_name, callback_kind);
        // The result is in the first cell; the others are the arguments'
        // words as the body left them.
        if (read_back)
          for (uint32_t m = 1; m < count && m < k; ++m) read_back[m] = *stack::at(base + m);
        stack::pop_function_frame();
        break;
      case TYPE_ROUTINE:
        call_routine(stack::at(slot));
        stack::pop_frame();
        break;
      case TYPE_NATIVE:
        call_native(native::entry_index(&f), 0, kNoRefinements.data());
        stack::pop_frame();
        break;
      default: {
        uint32_t index = native::entry_index(&f);
        ActionEntry entry = index <= kActionCount ? action_table[index] : nullptr;
        if (!entry) fire(ErrorCategory::kInternal, "not-done");
        run_entry([&] { entry(kNoRefinements.data()); });
        stack::pop_frame();
        break;
      }
    }
  }
  *result = *stack::at(slot + 1);
  stack::drop_cells(stack::top_index() - slot);
}

void call_function_reading_back(const Cell* fn, Cell* args, uint32_t count, const Cell* name,
                                uint32_t callback_kind, Cell* result) {
  Restore<Cell*> back(g_read_back, TYPE_OF(fn) == TYPE_FUNCTION ? args : nullptr);
  call_function(fn, args, count, name, callback_kind, result);
}

void call_function_frame(const Cell* fn, const Cell* args, uint32_t count, const Cell* name, Cell* result) {
  if (TYPE_OF(fn) != TYPE_FUNCTION) fatal_runtime_error(101);
  Restore<bool> frame(g_whole_frame, true);
  call_function(fn, args, count, name, trace::CB_NONE, result);
}

void apply(const Cell* fn, const Cell* block, const Cell* path, uint32_t mode) {
  Cell f = *fn;
  if (TYPE_OF(&f) == TYPE_OP) f = op_target(&f);
  // The block and the path stay on the stack below the call.
  uint32_t slot = stack::top_index();
  Cell* code = stack::push_copy(block);
  code->header = TYPE_BLOCK;
  uint32_t tail = tail_of(code);
  if (code->data1 > tail) code->data1 = tail;
  Cell* p = path ? stack::push_copy(path) : nullptr;
  Cell name = *word_cell(words::WORD_ANON);
  if (p) {
    Cell first = series_length(p->data2) > p->data1 ? series_head_cell(p->data2)[p->data1] : name;
    if (TYPE_OF(&first) == TYPE_WORD) name = first;
  }
  CallSite site{code, &name, p, 1, mode};
  {
    stack::FrameGuard guard;
    stack::open_interp_call_frame(&name);
    stack::mark_top_interpreted();
    evaluate_call(f, site, code->data1, false);
    stack::pop_frame();
  }
  copy_cell(stack::at(slot + (p ? 2 : 1)), stack::at(slot));
  stack::drop_cells(stack::top_index() - slot - 1);
}

uint32_t evaluate_next_value(const Cell* code, uint32_t pos, Cell* out) {
  if (fast_routes()) {
    const CodeView view = code_view(code);
    const uint32_t after = pos < view.tail ? quiet_operand(view.cells, view.tail, pos, out) : 0;
    note_route(Route::kQuietCondition, after != 0);
    if (after) return after;
  }
  pos = evaluate_next(code, pos, true);
  *out = *stack::last_pushed();
  stack::drop_cells(1);
  return pos;
}

bool quiet_block(const Cell* block, Cell* out) {
  if (!fast_routes()) return false;
  const CodeView view = code_view(block);
  const bool quiet = block->data1 < view.tail && quiet_operand(view.cells, view.tail, block->data1, out) == view.tail;
  note_route(Route::kQuietCondition, quiet);
  return quiet;
}

}  // namespace kiv::interpreter
