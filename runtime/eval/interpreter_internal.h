// What the interpreter's own files share (runtime/eval/interpreter*.cpp and
// runtime/eval/native_stack.cpp): the reading of code cells, the call site,
// the quick departure on its way, the native stack check and the entry
// points they call in each other. Outside them only the parse dialect (its
// paren route) and the native bodies (the fast-route switch) include it.
//
//   interpreter.cpp        the loop: blocks, expressions, values, set-words,
//                          departures, the error position, loop rounds
//   interpreter_calls.cpp  calls: argument fetching, function bodies,
//                          routines, the branch natives, call_function, apply
//   interpreter_fast.h/cpp the operator fast paths and the infix step
//   interpreter_paths.cpp  paths
//   interpreter_call_steps.h  the call steps the walk's calls and the
//                          compiled form's hand-over share, inline
//   interpreter_compiled.h/cpp  the compiled (flat) form, its one entry
//                          (run_compiled_block) and its hand-over to the walk
//   native_stack.cpp       the native stack limit
//
// One plain walk: run_block_body takes each expression, evaluate_value_at /
// evaluate_any_value each value, evaluate_call each call (fetch_arguments,
// fetch_argument for each argument), apply_infix's evaluate_call each
// operator, walk_path each path. With KIV_RESOLVED=0 only that walk runs;
// while tracing, of the routes below only those that fire every event the
// walk fires (the fetch by shape, loop rounds). Beside it, the fast routes,
// each tried first and giving way to the walk at the point named when its
// case is not met. Where the compiled form makes the same construct its
// steps call the route's own function (call_fast_operator, return_quietly;
// apply_infix keeps an inline copy of fast_infix, measured cheaper);
// branches, a return of a quiet value and path calls with refinements have
// no route of the walk, which makes them by their calls.
// (one line a route of KIV_ROUTES below, by its name)
//   word-call       interpreter_calls.cpp word_call: a word naming a function,
//                   native, action or routine of simple call shape; else
//                   evaluate_call.
//   set-word        interpreter.cpp set_word_at: a number chain or a plain
//                   value stored quietly; else the framed store.
//   set-path        interpreter.cpp, the set-path case: a number chain stored
//                   quietly into an object's field; else the framed store.
//   path-field      interpreter_paths.cpp object_field_path,
//                   set_field_quietly: an object's field without hooks;
//                   container_element: a block's element read by
//                   an integer, a map's value by a word or an integer;
//                   else walk_path.
//   infix-numbers   interpreter_fast.h apply_infix, fast_infix (the compiled
//                   form's operator steps): number chains in place; else the
//                   infix call.
//   infix-call      interpreter_fast.h call_fast_operator for an operator
//                   whose right operand is evaluated; else evaluate_call in
//                   infix.
//   argument        interpreter_call_steps.h fetch_checked (every fetch's one
//                   fetch of one argument): fetch_evaluated's cheap cases for
//                   an evaluated argument; else fetch_argument.
//   shaped-fetch    interpreter_call_steps.h fetch_shaped_arguments: the
//                   arguments of a simple shape without the walk of the list;
//                   else the walk.
//   parse-refusal   parse.cpp: rule refusal at a rule's first items; else the
//                   rule walk.
//   parse-paren     parse.cpp evaluate_parse_action: a rule's paren action
//                   with its frame inline; else evaluate_block.
//   quiet-condition interpreter_calls.cpp evaluate_next_value, quiet_block
//                   (case, any, all): a quiet expression without a frame; else
//                   evaluate_next.
//   loop-rounds     interpreter.cpp run_loop_rounds (loop_rounds_on): every
//                   round of a loop native in one call, a return or exit from
//                   the body passing the native's frame quickly (tracing off);
//                   else the native's own loop (natives_control.cpp
//                   run_block), where they throw.
//   compiled        interpreter.cpp evaluate_untraced_body_block, the
//                   compiled form's calls (finish_shaped_call), loop rounds
//                   (run_loop_round, RoundForm) and all and any
//                   (evaluate_conditions, for a block that calls twice or
//                   more): a block by its compiled form
//                   (interpreter_compiled.h); else run_block_scoped,
//                   run_block_body or evaluate_next_value. Within it, a pure
//                   call (pure_calls.h) of pure arguments without a frame
//                   (kPure, kSetPure), and if, unless and either of a quiet
//                   condition without the call's frame (branch_with_nodes);
//                   else their steps.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstring>

#include "runtime/cell.h"
#include "runtime/datatypes/argument_list.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/native_abi.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/trace.h"
#include "runtime/raise.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/words.h"

namespace kiv::interpreter::internal {

// A quick departure on its way to its frame (interpreter.h): the throw code
// (return, exit, break or continue; 0 when none), the target frame's index
// and the value.
using detail::g_pending;
using detail::g_pending_target;
extern Cell g_pending_value;

inline bool pending() { return g_pending != 0; }

// Checked builds: a block about to run was not written around the write
// barrier (series_buffer.h).
[[gnu::always_inline]] inline void check_barrier([[maybe_unused]] uint32_t node) {
#if defined(KIV_CHECKS)
  if (barrier_check_on()) [[unlikely]] barrier_check(node);
#endif
}

// The resolved form of code is used (on unless KIV_RESOLVED=0 at start-up):
// facts about code and functions found once and kept beside them, each
// checked where it is used, so that a run with it off answers the same.
extern bool g_resolved;

// The fast routes: each operation (word call, operator, argument fetch,
// set-word, set-path, path read) tries its shorter form once, at its top,
// before its general code, and only when this answers true: the resolved
// form is on and nothing traces. With KIV_RESOLVED=0 every operation takes
// its general code only, so the two runs of a case table compare the routes
// against the plain walk.
[[gnu::always_inline]] inline bool fast_routes() { return g_resolved && !trace::on(); }

// The fast routes, one row each: the enumerator, the name of its counts
// and what it does. The enum, the names and the map above come from this
// list, and scripts/check_routes.py (a test) checks that every row is
// noted by the code and every noted route is a row: a new route is a new
// row here, its place in the map above, and its note_route calls.
#define KIV_ROUTES(X) \
  X(kWordCall, "word-call", "a call named by a word, by its shape") \
  X(kSetWord, "set-word", "set-word of a number chain or a plain value, stored quietly") \
  X(kSetPath, "set-path", "set-path of a number chain into a field") \
  X(kPathField, "path-field", "a path read or set in an object's field, or read in a block") \
  X(kInfixNumbers, "infix-numbers", "an operator on two numbers, in place") \
  X(kInfixCall, "infix-call", "an operator whose right operand is evaluated") \
  X(kArgument, "argument", "an argument pushed or computed without the walk") \
  X(kShapedFetch, "shaped-fetch", "the arguments of a call fetched by its shape") \
  X(kParseRefusal, "parse-refusal", "a parse sub-rule refused at its first items") \
  X(kParseParen, "parse-paren", "a paren of a parse rule, its frame inline") \
  X(kQuietCondition, "quiet-condition", "a quiet expression of case, any or all, no frame") \
  X(kLoopRounds, "loop-rounds", "every round of a loop native in one call") \
  X(kCompiled, "compiled", "a function body run by its compiled form")

// The fast routes by name, for their counts: in checked builds each records
// whether its shorter form was taken or declined (the general code ran),
// and KIV_ROUTE_COUNTS=1 prints the counts on standard error at exit.
enum class Route : uint32_t {
#define KIV_ROUTE_ENUM(id, name, what) id,
  KIV_ROUTES(KIV_ROUTE_ENUM)
#undef KIV_ROUTE_ENUM
  kCount
};
#if defined(KIV_CHECKS)
void note_route(Route route, bool taken);
#else
[[gnu::always_inline]] inline void note_route(Route, bool) {}
#endif
// Installs the printing of the counts when asked for (interpreter.cpp).
void init_route_counts();

// The most refinements a native or action has (now has 10): the positions
// a native or action is given hold one entry for each.
constexpr uint32_t kMaxRefinements = 16;

// The call shape of a function value: what a common call (no path, no apply,
// not infix) needs of its argument list, found once and kept in word 3 of
// the argument list's cell in the auxiliary block (0 there: not found yet; a
// new list starts with 0). Simple: every argument before the first
// refinement is an evaluated one, there are at most kShapeMaxArgs of them,
// a return: entry comes after them only (it is no argument: the fetch skips
// it), at most kShapeMaxLocals locals and at most
// kShapeMaxTail cells after the arguments; the tail mask says which of those
// cells are a refinement's false (bit set) or an argument's none! (bit
// clear). Default types: every argument takes any value but unset! (no type
// given in the spec), so its check needs no look at the list. The list
// never changes once built, so neither does its shape.
constexpr uint32_t kShapeKnown = 0x80000000;
constexpr uint32_t kShapeSimple = 0x40000000;
constexpr uint32_t kShapeArgsShift = 25;    // bits 25-29: the arguments
constexpr uint32_t kShapeTailShift = 20;    // bits 20-24: the tail cells
constexpr uint32_t kShapeDefaultTypes = 0x00080000;
constexpr uint32_t kShapeLocalsShift = 16;  // bits 16-18: the locals
constexpr uint32_t kShapeMaxArgs = 31;
constexpr uint32_t kShapeMaxLocals = 7;
constexpr uint32_t kShapeMaxTail = 16;      // bits 0-15: the tail mask
// Natives and actions have no tail cells, so their tail mask is free: for
// if, unless and either bit 0 says that their list is their own (their
// evaluated arguments and nothing else) and that its block arguments admit
// block!, so that a call whose branches are blocks looks at its condition's
// entry only.
constexpr uint32_t kShapeBranchOwnList = 0x00000001;
inline uint32_t shape_args(uint32_t shape) { return (shape >> kShapeArgsShift) & 31; }
inline uint32_t shape_tail(uint32_t shape) { return (shape >> kShapeTailShift) & 31; }
inline uint32_t shape_locals(uint32_t shape) { return (shape >> kShapeLocalsShift) & 7; }
// What an argument of default types admits: every type but unset! (and the
// id 0 no value has).
inline bool default_types_admit(uint32_t type) { return type != TYPE_UNSET && type != 0; }
uint32_t find_call_shape(const Cell* fn);
[[gnu::always_inline]] inline uint32_t call_shape(const Cell* fn) {
  const Cell* cached = series_head_cell(native::aux_node(fn)) + native::kAuxArgumentList;
  if (TYPE_OF(cached) == TYPE_BLOCK && cached->data3) [[likely]] return cached->data3;
  return find_call_shape(fn);
}

// The call shape for evaluate_word_call: a simple one, or 0 when the
// call takes evaluate_call (the resolved form off, a shape not simple).
// The caller chooses, so that either way one C++ call goes into each call
// of the code (unoptimised builds recurse deep through here).
[[gnu::always_inline]] inline uint32_t word_call_shape(const Cell* fn) {
  if (!g_resolved) return 0;
  const uint32_t shape = call_shape(fn);
  return (shape & kShapeSimple) ? shape : 0;
}

// The same value, its new-line flag aside.
[[gnu::always_inline]] inline bool same_value(const Cell* a, const Cell* b) {
  uint64_t a0, a1, b0, b1;
  std::memcpy(&a0, a, 8);
  std::memcpy(&a1, reinterpret_cast<const char*>(a) + 8, 8);
  std::memcpy(&b0, b, 8);
  std::memcpy(&b1, reinterpret_cast<const char*>(b) + 8, 8);
  static_assert(sizeof(Cell) == 16);
  return (((a0 ^ b0) & ~uint64_t{kFlagNewLine}) | (a1 ^ b1)) == 0;
}

inline Cell read_at(const Cell* code, uint32_t pos) { return series_head_cell(code->data2)[pos]; }

// The cells of a block of code from its series' head, and their number, as
// they stand now: good until the next allocation, which may move the
// buffer (checked builds assert that on every use of cells). Code that ran
// code or allocated takes a new view.
struct CodeView {
  HeldPtr<const Cell> cells;
  uint32_t tail;
};
[[gnu::always_inline]] inline CodeView code_view(const Cell* code) {
  const SeriesBuffer* b = node_buffer(code->data2);
  return {reinterpret_cast<const Cell*>(b->data() + b->head), b->used_bytes() >> 4};
}

// The number of cells of a block's series (code, argument lists, values):
// its used bytes by sixteen, with no unit to read.
inline uint32_t cells_in(uint32_t node) { return node_buffer(node)->used_bytes() >> 4; }
// The tail position of code.
inline uint32_t tail_of(const Cell* code) { return cells_in(code->data2); }

// A value that a word evaluates to as it is, and that no fast operator
// takes: anything but a number, a function of any kind, an op! or unset!.
inline bool plain_value_q(uint32_t t) {
  switch (t) {
    case TYPE_UNSET: case TYPE_INTEGER: case TYPE_FLOAT: case TYPE_NATIVE: case TYPE_ACTION: case TYPE_OP:
    case TYPE_FUNCTION: case TYPE_ROUTINE:
      return false;
    default:
      return true;
  }
}

inline bool callable_q(uint32_t t) {
  return t == TYPE_NATIVE || t == TYPE_ACTION || t == TYPE_FUNCTION || t == TYPE_ROUTINE;
}

inline const Cell* word_cell(words::Id id) { return words::cell_of(id); }

inline Cell datatype_of(const Cell* v) { return datatype_cell(TYPE_OF(v)); }

// The function an op! calls: the cell retyped to the wrapped type.
inline Cell op_target(const Cell* op) {
  Cell fn = *op;
  set_type(&fn, op_source_type(&fn));
  fn.header &= ~kFlagOpTypeMask;
  return fn;
}

// Makes a code block the current one while it is evaluated. The scopes live
// on the C++ stack and link to each other from the innermost
// (g_code_scopes; nullptr: none), so the chain holds every code block still
// being evaluated: all of them are collector roots, so code stays alive
// while it runs even when nothing else refers to it any more. A scope refers
// to the code cell of its caller (a local that outlives it), so opening and
// closing one copies no cell and allocates nothing. The current position is
// the innermost scope's own: closing a scope leaves the one it interrupted
// at its position with nothing to put back.
class CodeScope;
extern CodeScope* g_code_scopes;
class CodeScope {
 public:
  explicit CodeScope(const Cell& code)
      : code_(&code), pos_(code.data1), frames_(stack::frame_count()), prev_(g_code_scopes) {
    g_code_scopes = this;
  }
  ~CodeScope() { g_code_scopes = prev_; }
  CodeScope(const CodeScope&) = delete;
  CodeScope& operator=(const CodeScope&) = delete;

  // The position of the expression being evaluated.
  void at(uint32_t pos) { pos_ = pos; }

  const Cell* code() const { return code_; }
  uint32_t pos() const { return pos_; }
  // The frame count when the scope opened: frames from this index up were
  // opened while this code (or code it called) ran.
  uint32_t frames() const { return frames_; }
  const CodeScope* prev() const { return prev_; }

 private:
  const Cell* code_;
  uint32_t pos_;
  uint32_t frames_;
  CodeScope* prev_;
};

// The native stack (native_stack.cpp): the lowest address it may reach;
// the highest address until it is known, so that the first check takes the
// slow path and computes it.
extern constinit thread_local uintptr_t t_stack_limit;
// The first check of a thread computes the limit; any other is an overflow.
// An interrupt request resets the limit so that the next check comes here.
[[gnu::noinline, gnu::cold]] void stack_limit_reached();
// An interrupt is pending (request_interrupt); interrupt_reached runs the
// hook.
extern volatile std::sig_atomic_t g_interrupt;
[[gnu::noinline, gnu::cold]] void interrupt_reached();

inline void check_stack() {
  char here;
  if (reinterpret_cast<uintptr_t>(&here) < t_stack_limit) [[unlikely]] stack_limit_reached();
}

// A function's body starts only while the value stack keeps room for a few
// levels more: deep recursion ends at a function's call, its Where and Near
// the same whichever way the code above it ran (the plain walk opens frames
// and pushes cells that the fast routes and the compiled form do without, so
// the stack's own limits fall on another expression each way). The stack's
// limits stay for what recurses without a function.
inline constexpr uint32_t kBodyFrameLimit = stack::kCallStackFrames - stack::kOverflowReserveFrames - 1000;
inline constexpr uint32_t kBodyCellLimit = stack::kArgumentStackCells - stack::kOverflowReserveCells - 2000;
// The same for the thread's own stack: a body starts only while it keeps this
// much above the stack's reserve, more than one level of any body's
// expressions takes.
inline constexpr uintptr_t kBodyNativeMargin = uintptr_t{512} << 10;
// The native stack a body's start charges for each frame on the call stack.
// Every way of running code opens the same frames, but their C++ frames
// differ in size (the compiled form's loop holds more than the walk's
// steps): counted in frames, recursion reaches the same depth every way
// whatever the thread's stack. Above the largest share a frame of the walk
// or of the compiled form takes in the build (unoptimised and sanitizer
// builds have frames several times larger).
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
inline constexpr uintptr_t kNativeBytesPerFrame = uintptr_t{8} << 10;
#else
inline constexpr uintptr_t kNativeBytesPerFrame = uintptr_t{4} << 10;
#endif
// The frames under which a body may start: kBodyFrameLimit, or fewer when the
// thread's stack less its reserve and kBodyNativeMargin holds fewer frames at
// kNativeBytesPerFrame each (set with the stack limit).
extern constinit thread_local uint32_t t_body_frame_limit;

// Whether a body may start here, by the thread's own stack: a frame larger
// than kNativeBytesPerFrame could leave less. While the limit is unknown or
// an interrupt has reset it (all ones), the sum wraps and the test answers
// yes; the next check_stack takes that case.
[[gnu::always_inline]] inline bool body_room_q() {
  char here;
  return reinterpret_cast<uintptr_t>(&here) >= t_stack_limit + kBodyNativeMargin;
}

// A block that a native runs (a branch, do's block) starts only while the
// stacks keep room: recursion through blocks alone (a body that holds itself
// as a branch) then ends at a block's start inside the native's frame, the
// same whichever way the code around it ran, rather than at whichever push
// of the walk or the routes reaches the stack's own limits. Beyond a body's
// limits, so that recursion through functions still ends at a call.
inline constexpr uint32_t kBlockFrameLimit = kBodyFrameLimit + 500;
inline constexpr uint32_t kBlockCellLimit = kBodyCellLimit + 1000;
inline void check_block_room() {
  check_stack();
  if (stack::frame_count() >= kBlockFrameLimit || stack::top_index() >= kBlockCellLimit) [[unlikely]]
    fire(ErrorCategory::kInternal, "stack-overflow");
}

struct CallSite {
  const Cell* code;      // the code the arguments come from (the block of apply)
  const Cell* name;      // the word that named the call (its frame name), never null
  const Cell* path;      // the path the call came from, or null
  uint32_t path_pos;     // the path's first refinement element
  uint32_t mode = kApplyNone;
};

inline Cell name_or_path(const CallSite& site) { return site.path ? *site.path : *site.name; }

// After a call a path ended in, the path on the stack at slot below the
// call: the result (last pushed) takes the path's place; tail is the path's
// tail, where the tracer hears of the exit (interpreter_paths.cpp).
uint32_t end_path_call(uint32_t slot, uint32_t tail, uint32_t pos);

// The function cell of a call (a copy, its line flag dropped here) pushed
// where the result will go: it stays on the stack during the call so that
// its spec, body and argument list live even when its word is set to
// something else meanwhile. Answers its position.
[[gnu::always_inline]] inline uint32_t push_function_cell(Cell* fn) {
  fn->header &= ~kFlagNewLine;
  const uint32_t slot = stack::top_index();
  stack::push_copy(fn);
  return slot;
}

// The end every call shares: the result (the frame's base cell, just above
// the function cell) takes the function cell's place at slot, then the
// tracer hears of the return (pos: after the call).
[[gnu::always_inline]] inline void end_call(const CallSite& site, uint32_t slot, uint32_t pos) {
  *stack::at(slot) = *stack::at(slot + 1);
  stack::drop_cells(1);
  if (trace::on()) [[unlikely]] {
    Cell ref = name_or_path(site);
    trace::event(trace::EV_RETURN, site.code, pos, stack::at(slot), &ref);
  }
}

// Calls a function value: pushes exactly one cell, its result. In infix
// position the left operand (the last pushed cell) becomes the first
// argument and the result takes its place (interpreter_calls.cpp).
uint32_t evaluate_call(const Cell& fn_value, const CallSite& site, uint32_t pos, bool infix);

// The return native.
inline bool return_native_q(const Cell* fn) {
  return TYPE_OF(fn) == TYPE_NATIVE && native::entry_index(fn) == native_index(NativeId::kReturn);
}

// The natives that return at once after evaluating their branch block, so
// that their call frame may pass a pending departure: if, unless, either
// (runtime/eval/natives_core.cpp keeps them so).
inline bool passes_return_q(const Cell* fn) {
  static_assert(native_index(NativeId::kUnless) == native_index(NativeId::kIf) + 1 &&
                native_index(NativeId::kEither) == native_index(NativeId::kIf) + 2);
  return TYPE_OF(fn) == TYPE_NATIVE && fn->data1 >= native_index(NativeId::kIf) &&
         fn->data1 <= native_index(NativeId::kEither);
}

// The branch if (which 0), unless (1) or either (2) takes, as
// natives::branch_of chooses it, for a condition that is no unset! (either's
// strict test is then the lenient one): the argument of its block, 1 or 2;
// -1: none.
[[gnu::always_inline]] inline int32_t branch_taken(uint32_t which, bool truth) {
  return which == 0 ? (truth ? 1 : -1) : which == 1 ? (truth ? -1 : 1) : (truth ? 1 : 2);
}

// evaluate_call for a call named by a word of the code (a copy of it, the
// frame's name), not in infix position, tracing off, of a function, native,
// action or routine of simple shape (word_call_shape) but if, unless and
// either (passes_return_q); pos is after the word.
uint32_t evaluate_word_call(const Cell* code, const Cell* word, const Cell& fn_value, uint32_t pos, uint32_t shape);
// The same for a function! (evaluate_word_call takes the others).
uint32_t evaluate_function_word_call(const Cell* code, const Cell* word, const Cell& fn_value, uint32_t pos,
                                     uint32_t shape);
// The one of the two for the function's type.
[[gnu::always_inline]] inline uint32_t call_by_word(const Cell* code, const Cell* word, const Cell& fn_value,
                                                    uint32_t pos, uint32_t shape) {
  return TYPE_OF(&fn_value) == TYPE_FUNCTION ? evaluate_function_word_call(code, word, fn_value, pos, shape)
                                             : evaluate_word_call(code, word, fn_value, pos, shape);
}

// return called by a word, its argument's value found without running code
// and no frame opened for it: when the departure can go
// quickly, pushes the unset! result the call would leave and marks the
// departure pending; false (nothing done) when the call must take its
// frame and the throw routine (interpreter.cpp).
bool return_without_frame(const Cell* value);
// return_without_frame for a call of fn (return, of simple shape) whose
// argument value its list admits; false, nothing done, otherwise (the
// compiled form's quiet return).
[[gnu::always_inline]] inline bool return_quietly(const Cell* fn, uint32_t shape, const Cell* value) {
  return ((shape & kShapeDefaultTypes) ? default_types_admit(TYPE_OF(value))
                                       : typeset_admits(series_head_cell(argument_list(fn)), TYPE_OF(value))) &&
         return_without_frame(value);
}


// Fetches the arguments of a call (the frame is open, the function cell sits
// at fn_slot just below its base), then calls a native or action entry, or
// pushes a function's locals. In infix position the left operand is already
// the first argument; pushed: operands the caller pushed already
// (interpreter_calls.cpp).
uint32_t fetch_arguments(const CallSite& site, uint32_t fn_slot, uint32_t pos, bool infix, uint32_t pushed = 0);

// evaluate_block_in with departures let pass and without the native stack
// check, for a block whose caller has just made it: a function's body or
// a branch block of if, unless or either (pop_with_result: the result
// popped into the caller's cell), a paren (its value left pushed).
void evaluate_scoped_block(const Cell* code, bool pop_with_result);
// The same for a function's body entered with tracing off and no trace run
// active, by its compiled form when it has one: nothing it runs can leave
// tracing on, so its block's enter and exit events need no test.
void evaluate_untraced_body_block(const Cell* code);
// evaluate_block for a paren action of a parse rule that holds code (its
// index before its tail), tracing off when it starts, its block frame (it
// stops departures) opened and closed inline; scoped: the current frame
// lets departures pass (the paren then runs in a scope, as evaluate_block
// runs it). Its value goes into *value; nothing is left pushed.
void evaluate_parse_action(const Cell* code, bool scoped, Cell* value);

// Evaluates a path: pushes its value (or the result of the call it ends in);
// in set mode stores new_value at its end (interpreter_paths.cpp).
uint32_t evaluate_path(const Cell* path, const Cell* code, uint32_t pos, bool set, bool get, const Cell* new_value);
// A set-path of two words whose first word's value is an object! without
// hooks and whose second names one of its fields: stores the value there,
// marks the field changed and pushes the value, as evaluate_path in set
// mode does; false, having done nothing, for any other path or case.
bool set_field_quietly(const Cell* path, const Cell* value);

}  // namespace kiv::interpreter::internal
