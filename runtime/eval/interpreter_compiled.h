// The compiled form of a function's body, or of a block a loop runs round
// by round or all and any test (evaluate_conditions): its expressions
// decoded once (CompiledValue, CompiledExpr) and lowered to a flat list of
// steps per block (FlatOp), so that each run follows the steps instead of
// reading and classifying every cell again. Only the interpreter's own
// files include this file.
//
// Decoding reads the code as the plain walk would, with the words' values
// seen when the body is compiled (NodeKind lists what it covers; what it
// leaves to the walk in place is a kWalked value). A block with anything
// else is not compiled, and neither is one the walk runs for less
// (worth_running): such a body is flagged walked on its buffer
// (kSeriesWalked) until its cells are written.
//
// Every step checks, where the walk would look, that what it was compiled
// for still holds: the form not stale, nothing tracing, a word's value
// still plain, a called word still naming the same function, an operator
// word the same op!. When a check fails, or the step finds its position
// taken by something else, it hands the position to the walk (a value to
// evaluate_expression, the rest of an operator chain to apply_infix, the
// rest of a call's arguments to fetch_rest_at, an expression to the block
// loop's walk) and the steps go on from what the walk took. Frames, code
// scopes and departures are made as the walk makes them, so errors with
// Where, Near and Stack, collect-calls and the tracer see the same. An
// expression of pure calls (pure_calls.h) is first computed as a quiet one
// is, with no frame; its steps make the calls when that fails.
//
// Forms are kept in a table by the body block's node and index, one entry
// for each body run while its block lives (none takes another's place),
// made after a body has run kRunsBeforeCompiling times
// (KIV_COMPILE_AFTER=N), stale once a block or path they were made from is
// written (the write barrier calls code_written), dropped when their block
// is collected; one replaced while it runs (or while a loop holds it:
// RoundForm) lives until its last run ends. Checked builds cross-check the
// quiet values the steps compute against the walk (cross_check).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/cell.h"
#include "runtime/datatypes/context.h"
#include "runtime/eval/interpreter_fast.h"
#include "runtime/eval/interpreter_internal.h"
#include "runtime/eval/pure_calls.h"

namespace kiv::interpreter::internal {

struct CompiledExpr;
struct CompiledBlock;

enum class NodeKind : uint8_t {
  kLiteral,  // a value that pushes itself (read from the code when run)
  kWord,     // a bound word whose value is pushed as it is
  kParen,    // a paren, its own block compiled
  kCall,     // a word naming a function, native, action or routine of simple shape
  kBranch,   // if, unless or either with block branches
  kReturn,   // return and its value
  kSet,      // a set-word and the expression after it (args[0])
  kWalked,   // by the walk: a path read or call, a set-path and its value, a get-word, a lit-word,
             // a call taking an argument as written
  kPath,     // a path of a word and an integer or word: read by the walk, or as a quiet operand
};

// One value of the code: pushes exactly one cell and answers the position
// after it, as evaluate_expression(code, pos, true, true, false) would.
struct CompiledValue {
  NodeKind kind;
  bool path = false;    // kCall through a path (head, entries, refs below)
  uint32_t pos = 0;     // its position in the code
  uint32_t ctx = 0;     // kWord, kCall, kBranch, kReturn, kSet: the word's binding
  uint32_t index = 0;
  Cell cell{};          // the code's cell at pos (unchanged while the form is not stale)
  Cell fn{};            // kCall, kBranch, kReturn: the word's value when compiled;
                        // kPath: the path's second cell (its key)
  uint32_t shape = 0;   // kCall, kReturn: its call shape
  uint32_t count = 0;   // kBranch: 2 (if, unless) or 3 (either)
  uint32_t which = 0;   // kBranch: 0 if, 1 unless, 2 either
  Cell typeset{};       // kBranch: its condition's typeset
  // kBranch: the word after its last block (after_ctx 0: none), whose value
  // must not be an op! for that block to be the branch.
  uint32_t after_ctx = 0;
  uint32_t after_index = 0;
  std::vector<Cell> types;  // kCall, kReturn: each argument's typeset
  // kCall whose arguments are pure expressions: the call's answer in place
  // (pure_calls.h), or the entry of the function's native body
  // (pure_native_body); neither when the call is always made.
  PureEntry pure = nullptr;
  uint32_t native_body = 0;
  std::vector<CompiledExpr> args;                  // kCall, kReturn, kSet: the arguments
  std::unique_ptr<CompiledBlock> blocks[2];        // kParen: [0]; kBranch, kCall of if, unless or either: the branches
  // kCall through a path (copy/part, f/only, obj/f), of a native, action,
  // function or (obj/f) routine: cell is the path, name the word naming the
  // call (the path's first word; obj/f: its second, the field, whose value
  // is the object's field `field` of its context `object`, whose word's
  // symbol is field_symbol; no refinements after it); each
  // argument's entry in the argument list (the arguments before the
  // refinements, then those of each refinement in the path's order); the
  // positions a native or action is given, kMaxRefinements of them (-1:
  // unused); each refinement in the path's order: its element's position
  // in the path, its entry's word 3 (a native's or action's ordinal, a
  // function's slot of its flag, its arguments' slots after it), its first
  // argument's index in entries and its arguments.
  struct PathRefinement {
    uint32_t element;
    uint32_t ordinal;
    uint16_t first;
    uint16_t args;
  };
  Cell name{};
  uint32_t object = 0, field = 0, field_symbol = 0;
  std::vector<uint16_t> entries;
  std::vector<int32_t> refs;
  std::vector<PathRefinement> refinements;
};

// An operator after a value, its right operand one value.
struct CompiledOp {
  uint32_t pos = 0;  // the operator word's position
  Cell op{};         // its op! value when compiled
  FastKind kind = kFastNone;
  int32_t code = 0;
  // The operator's function takes two evaluated arguments first, the first
  // admitting integer! and float!: a right operand needing evaluation is
  // computed in the operator's frame by the steps (kOpOpen, kOpClose).
  bool numbers_first = false;
  Cell word{};       // the operator's word (its binding), the call's frame name
  std::unique_ptr<CompiledValue> right;
};

// An expression: a value and the operators applied after it.
struct CompiledExpr {
  uint32_t pos = 0;
  uint32_t end = 0;  // the position after it
  // The word at end, whose value must not be an op! for the expression to
  // end there (0: no such word, nothing to check).
  uint32_t end_ctx = 0;
  uint32_t end_index = 0;
  // Its value and operators' operands are literals, words and paths of a
  // word and a key only, operators of the fast path: it may run and raise
  // nothing (quiet_value).
  bool quiet = false;
  // Quiet, or its operands may also be calls answered in place (a kCall
  // with pure or native_body) and parens of one pure expression: its value
  // is then computed as a quiet one is, or the expression is run.
  bool pure = false;
  // A value of a pure expression: a literal, a word's or a path's, a call's
  // answer, a paren's value.
  struct Operand {
    Cell lit{};         // a literal's cell; a path's key
    uint32_t ctx = 0;   // a word's (a path's first word's) binding (0: a literal, a call, a paren)
    uint32_t index = 0;
    bool path = false;  // a path: the number its first word's value holds at its key (path_number)
    const CompiledValue* call = nullptr;  // a call answered in place
    const CompiledExpr* inner = nullptr;  // a paren's expression
  };
  // An operator of a quiet expression with its right operand.
  struct ChainOp {
    Operand right;
    uint32_t ctx = 0, index = 0;  // the operator's word
    Cell op{};                    // its op! value when compiled
    FastKind kind = kFastNone;
    int32_t code = 0;
  };
  Operand left;  // the first operand of a quiet expression
  // A quiet expression of one operand, or of two and one operator, no path
  // among them (quick): runs from left and step, without reading a vector.
  bool quick = false;
  bool quick_op = false;  // quick, with an operator (step)
  ChainOp step;
  // Its operators in order, for any other quiet expression and for a quick
  // one whose first operand is a char (chain_value).
  std::vector<ChainOp> chain;
  std::unique_ptr<CompiledValue> value;
  std::vector<CompiledOp> ops;
#if defined(KIV_CHECKS)
  mutable uint32_t runs = 0;  // quiet values computed, for cross_check's sample
#endif
};

// Calls and operators nested in one expression that a flat form holds.
constexpr uint32_t kFlatSlots = 16;

// One step of a block's flat form (FlatKind), the position it stands for
// and where to go on.
enum class FlatKind : uint8_t {
  kExpr,      // an expression of the block starts at pos (else the walk takes it)
  kExprEnd,   // its value made the block's result
  kQuiet,     // a quiet expression (quiet_value)
  kLit,       // a value written in the code
  kWord,      // a word's plain value
  kParen,     // a paren, its block compiled
  kParenOpen, // a paren of one expression, its steps inline up to kParenClose
  kParenClose,
  kCall,      // a call by a word: its frame opened
  kArg,       // argument k of the call at depth starts at pos
  kArgCheck,  // argument k ends and is checked
  kArgQuiet,  // argument k, a quiet expression, pushed and checked
  kCallEnd,   // the call made and its frame closed
  kCallQuiet, // a call whose arguments are all quiet expressions, in one step
  kOp,        // an operator whose right operand needs no evaluation
  kOpOpen,    // an operator whose right operand is evaluated in its frame
  kOpClose,
  kBranch,    // if, unless, either whose condition the steps compute (else walked)
  kReturn,
  kWalked,    // a value by the walk (it may take more than its cell: the steps after it check)
  kSetQuiet,  // a set-word of a quiet expression, stored without a frame
  kSetOpen,   // a set-word's frame opened, its expression's steps up to kSetClose
  kSetClose,  // the value stored, the frame closed
  kPure,      // a pure expression's value computed in place: on to jump; else its steps after this one
  kSetPure,   // a set-word of a pure expression stored as kSetQuiet stores: on to jump; else its kSetOpen
  kEnd,       // the block's end: what is left is walked
  kPathCall,  // kCall through a path: the path pushed below the call
  kPathCallEnd,
};
struct FlatOp {
  FlatKind kind;
  uint8_t depth = 0;     // calls and operators: their slot
  uint16_t k = 0;        // kArg, kArgCheck: the argument
  uint32_t pos = 0;      // the position the step stands for
  uint32_t jump = 0;     // kExpr: the next kExpr or kEnd; kCall, kArg: the kCallEnd (kCall: the step after it);
                         // kOp, kOpOpen: the expression's end step; kOpOpen: jump2 the step after its kOpClose
  uint32_t jump2 = 0;
  const CompiledExpr* expr = nullptr;
  const CompiledValue* value = nullptr;
  const CompiledOp* step = nullptr;
};

// A block's expressions in order, each at its position, and its flat form.
struct CompiledBlock {
  uint32_t node = 0;
  uint32_t index = 0;
  std::vector<CompiledExpr> exprs;
  bool single = false;  // the block is its one expression, exprs[0]
  bool whole = false;   // every expression of the block compiled
  std::vector<FlatOp> ops;  // the flat form; empty: the block is walked
  // Its steps that call or open a paren: all and any run a block by its
  // form from two such steps on (the walk enters a lighter block for less).
  uint32_t heavy = 0;
};

// The compiled form of a body, and whether it still holds: stale once a
// block it was made from (the body, its parens and branches, the paths it
// reads: nodes) is written. runs counts the runs in progress.
struct CompiledBody {
  CompiledBlock block;
  bool stale = false;
  bool retired = false;  // replaced in the table: deleted when runs ends
  uint32_t runs = 0;
  std::vector<uint32_t> nodes;
  ~CompiledBody();  // no longer among the dependants of its nodes
};

// Installs the table's hooks (the write barrier's, the collector's sweep)
// and reads KIV_COMPILE_AFTER: at the interpreter's start-up.
void init_compiled_bodies();

// The compiled form of a function body's block; null when there is none
// (its first runs, the resolved form off, a body walked). The flag of a
// body found walked is read first: a walked body's call pays only that.
CompiledBody* find_compiled_body(const Cell& block);
[[gnu::always_inline]] inline CompiledBody* compiled_body(const Cell& block) {
  if (node_buffer(block.data2)->flags & kSeriesWalked) return nullptr;
  return find_compiled_body(block);
}

// A compiled body kept alive while it runs (held), deleted at its last
// release once it was replaced in the table.
[[gnu::always_inline]] inline void hold_body(CompiledBody* body) { ++body->runs; }
inline void release_body(CompiledBody* body) {
  if (--body->runs == 0 && body->retired) delete body;
}

// Holds a compiled body alive while it runs.
class BodyRun {
 public:
  explicit BodyRun(CompiledBody* body) : body_(body) { hold_body(body); }
  ~BodyRun() { release_body(body_); }
  BodyRun(const BodyRun&) = delete;
  BodyRun& operator=(const BodyRun&) = delete;

 private:
  CompiledBody* body_;
};

// The running function's arguments and locals (its context's values on
// the stack), read directly by the steps for words bound to that context;
// ctx 0: none known.
struct Locals {
  uint32_t ctx = 0;
  Cell* image = nullptr;
  uint32_t count = 0;
  [[gnu::always_inline]] const Cell* value(uint32_t c, uint32_t index) const {
    if (c == ctx && index < count) [[likely]] return image + index;
    if (c == context::detail::g_global_node) return context::global_slot(index);
    return context::value_at(c, index);
  }
};

// What every node checks first: the code as compiled and nothing tracing.
[[gnu::always_inline]] inline bool compiled_holds(const CompiledBody& form) { return !form.stale && !trace::g_on; }

// A kCall's call site (its function cell at slot): named by its word, or by
// its path's word naming it, the path on the stack just below the function
// cell, as the walk keeps it there while the call runs.
[[gnu::always_inline]] inline CallSite call_site(const Cell* code, const CompiledValue& v, uint32_t slot) {
  // The path's first refinement element: after the field's word for obj/f.
  return v.path ? CallSite{code, &v.name, stack::at(slot - 1), v.object ? 2u : 1u}
                : CallSite{code, &v.cell, nullptr, 1};
}

// Whether argument k of a compiled call admits a value of type t.
[[gnu::always_inline]] inline bool admits(const CompiledValue& v, uint32_t k, uint32_t t) {
  return (v.shape & kShapeDefaultTypes) ? default_types_admit(t) : typeset_admits(&v.types[k], t);
}

// quiet_value of an expression that is not quick, by its chain; kComputes:
// of one that is pure but not quiet (an operand a call answered in place or
// a paren).
template <bool kComputes>
bool chain_value(const CompiledExpr& expr, Cell* out, const Locals& locals);

// No operator follows the expression's end now.
[[gnu::always_inline]] inline bool ends_here(const CompiledExpr& e, const Locals& locals) {
  if (!e.end_ctx) return true;
  const Cell* next = locals.value(e.end_ctx, e.end_index);
  return !next || TYPE_OF(next) != TYPE_OP;
}

// The value of a quiet (or pure) expression when nothing in it needs a
// call or could raise now (every word's value a number or plain, every
// operator computed by the fast path, every call answered in place, no
// operator after it), as the walk would push it; false, nothing done,
// otherwise.
[[gnu::always_inline]] inline bool quiet_value(const CompiledExpr& e, Cell* out, const Locals& locals) {
  if (!e.quick) return e.quiet ? chain_value<false>(e, out, locals) : chain_value<true>(e, out, locals);
  const Cell* a = e.left.ctx ? locals.value(e.left.ctx, e.left.index) : &e.left.lit;
  if (!a) return false;
  if (!e.quick_op) {
    if (e.left.ctx && !(number_type_q(TYPE_OF(a)) || plain_value_q(TYPE_OF(a)))) return false;
    *out = *a;
  } else {
    // Chars compared: by the chain.
    if (!number_type_q(TYPE_OF(a))) [[unlikely]] return TYPE_OF(a) == TYPE_CHAR && chain_value<false>(e, out, locals);
    const CompiledExpr::ChainOp& s = e.step;
    const Cell* o = locals.value(s.ctx, s.index);
    if (!o || !same_value(o, &s.op)) return false;
    const Cell* b = s.right.ctx ? locals.value(s.right.ctx, s.right.index) : &s.right.lit;
    if (!b || !number_type_q(TYPE_OF(b))) return false;
    if (!fast_operation(s.kind, s.code, a, b, out)) return false;
  }
  return ends_here(e, locals);
}

// How a block's expressions are run: in order to the end (a body, a loop's
// round, a paren, a branch), or as all and any take them, each in a frame of
// its own as evaluate_next makes it, up to the first that is false or none
// (kAll) or the first that is neither (kAny).
enum class Stop : uint8_t { kNone, kAll, kAny };

// The compiled form's one entry: every run of a form starts here (a
// function's body: run_compiled_body; a loop's round: run_loop_round; a
// branch of if, unless or either: run_branch; all and any:
// evaluate_conditions; a paren of a form: its own steps). Runs a block by
// its compiled form inside a block scope, as run_block_scoped runs it: the
// value left in the base cell, or with pop_with_result in the caller's
// result cell. body: a function's body, entered with tracing off (no exit
// event). kAll, kAny: in the caller's frame with no block scope, as the
// walk runs them, the value all or any answers made its result.
template <Stop kStop = Stop::kNone>
void run_compiled_block(const Cell* code, const CompiledBlock& compiled, const CompiledBody& form, const Locals& locals,
                        bool pop_with_result, bool body = false);
// The arguments and locals of the innermost function running (none known
// when none runs), for the compiled forms of blocks run by its loops.
Locals innermost_locals();

// The compiled form a loop's rounds run a block by: looked up each round
// until the table has decided; a block found walked is walked for the rest
// of the loop, a form is looked up again only when code was written. The
// form is held for the loop, so that one replaced meanwhile lives until the
// loop ends. locals: the innermost running function's, when the loop
// began.
class RoundForm {
 public:
  RoundForm(const Cell& block, const Locals& locals) : block_(block), locals_(locals) {}
  ~RoundForm() {
    if (form_) release_body(form_);
  }
  RoundForm(const RoundForm&) = delete;
  RoundForm& operator=(const RoundForm&) = delete;

  // The form this round runs by; null: the walk runs it (nothing
  // compiled, or something traces).
  [[gnu::always_inline]] CompiledBody* get() {
    if (walked_) return nullptr;
    if (form_ && !form_->stale && !trace::g_on) [[likely]] return form_;
    return find();
  }
  const Locals& locals() const { return locals_; }

 private:
  CompiledBody* find();

  const Cell block_;
  const Locals locals_;
  CompiledBody* form_ = nullptr;
  bool walked_ = false;  // the table found the block walked: so for the rest of the loop
};

// A function body by its compiled form, its frame the top one and just
// started: its arguments and locals are the cells from the base to the top.
[[gnu::always_inline]] inline void run_compiled_body(const Cell* code, const CompiledBody& body) {
  const uint32_t base = stack::base_index();
  const Locals locals{stack::current_frame()->function_context, stack::at(base), stack::top_index() - base};
  run_compiled_block(code, body.block, body, locals, true, true);
}

// One expression of a block by the walk, as the block loop takes it
// (interpreter.cpp).
uint32_t walk_block_expression(const Cell* code, uint32_t pos, uint32_t* tail);

}  // namespace kiv::interpreter::internal
