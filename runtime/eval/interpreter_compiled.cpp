// The compiled form of function bodies (interpreter_compiled.h): making it,
// keeping it, and running its values and expressions.
#include "runtime/eval/interpreter_compiled.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include "runtime/code_write_hook.h"
#include "runtime/collector.h"
#include "runtime/datatypes/argument_list.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/object.h"
#include "runtime/eval/interpreter_call_steps.h"
#include "runtime/eval/interpreter_fast.h"
#include "runtime/eval/interpreter_internal.h"
#include "runtime/eval/native_bodies.h"
#include "runtime/series.h"
#include "runtime/stack.h"

namespace kiv::interpreter::internal {

namespace {

// Whether a value written in the code pushes itself (evaluate_any_value's
// default case and the common literals of evaluate_value_at).
bool literal_type_q(uint32_t t) {
  switch (t) {
    case 0: case TYPE_PAREN: case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD:
    case TYPE_ISSUE: case TYPE_NATIVE: case TYPE_ACTION: case TYPE_FUNCTION: case TYPE_ROUTINE: case TYPE_OP:
    case TYPE_PATH: case TYPE_LIT_PATH: case TYPE_SET_PATH: case TYPE_GET_PATH:
      return false;
    default:
      return true;
  }
}

// ---------------------------------------------------------------------------
// Compiling: the walk's reading of the code, with the words' values seen now.
// Anything the nodes do not cover makes its expression fail (null), and the
// block keeps the expressions before it. Building an argument list
// allocates, so the code's cells are read again at each step.

// Whether a function's list starts with two evaluated arguments, the first
// admitting integer! and float! (call_fast_operator's check, made once).
bool takes_numbers_first(const Cell* fn) {
  const uint32_t shape = call_shape(fn);
  if (!(shape & kShapeSimple) || shape_args(shape) < 2) return false;
  const Cell* e = series_head_cell(argument_list(fn));
  return arg_kind(e + 1) == kArgEvaluated && typeset_admits(e, TYPE_INTEGER) && typeset_admits(e, TYPE_FLOAT);
}

// The value of a path's first cell when that is a bound word (the word in
// *head), else null.
const Cell* path_head_value(const Cell& path, Cell* head) {
  if (path.data1 >= tail_of(&path)) return nullptr;
  *head = read_at(&path, path.data1);
  if (TYPE_OF(head) != TYPE_WORD || head->data1 == 0 || head->data3 == kUnresolved) return nullptr;
  return context::value_at(head->data1, head->data3);
}

// Whether a path's first word names a value that is no function: the
// path reads (or its last part calls: the steps after it then find their
// positions taken, and hand them to the walk).
bool path_reads_q(const Cell& path) {
  Cell head;
  const Cell* value = path_head_value(path, &head);
  return value && !callable_q(TYPE_OF(value)) && TYPE_OF(value) != TYPE_OP && TYPE_OF(value) != TYPE_UNSET;
}

// Whether a step starts a call, a paren or a walked value (CompiledBlock's
// heavy steps); every other step computes a value without calling, or
// goes with a heavy one.
bool heavy_step_q(FlatKind kind) {
  switch (kind) {
    case FlatKind::kParen: case FlatKind::kParenOpen: case FlatKind::kCall: case FlatKind::kCallQuiet:
    case FlatKind::kPathCall:
    case FlatKind::kOpOpen: case FlatKind::kBranch: case FlatKind::kReturn: case FlatKind::kWalked:
    case FlatKind::kSetOpen:
      return true;
    default:
      return false;
  }
}

// Whether a body runs faster by its flat form than by the walk: every
// expression compiled, and more than a step's work. A block that calls
// nothing (quiet expressions and set-words of them: a counting loop's
// body) is walked, whose own routes for those cost less than entering the
// steps.
bool worth_running(const CompiledBlock& b) {
  if (b.ops.empty() || !b.whole) return false;
  // A path call made by the walk (a routine's, or with a get-word
  // refinement) is no call the steps make.
  bool calls = false;
  for (const FlatOp& op : b.ops) {
    const bool path = op.kind == FlatKind::kWalked && TYPE_OF(&op.value->cell) == TYPE_PATH;
    calls = calls || (heavy_step_q(op.kind) && !path);
  }
  if (!calls) return false;
  // One expression of a step or two (a quiet one, one call with quiet
  // arguments): the walk enters such a body for less.
  if (!b.single || b.ops.size() != 4) return true;
  const FlatOp& only = b.ops[1];
  return !(only.kind == FlatKind::kQuiet ||
           (only.kind == FlatKind::kCallQuiet && TYPE_OF(&only.value->fn) != TYPE_FUNCTION));
}

constexpr uint32_t kMaxDepth = 48;
// The refinements a path call the steps make may name.
constexpr uint32_t kPathRefinements = 4;
// The arguments a call answered in place may take.
constexpr uint32_t kPureArgs = 2;
constexpr uint32_t kMaxCells = 4096;
// The values one form may decode: a block nested in itself through its
// branches (or nested deeply) is decoded once for each way it is reached,
// and no more.
constexpr uint32_t kMaxValues = 8192;

class Compiler {
 public:
  // The blocks and paths the form is made from: a write to one of them
  // makes it stale.
  std::vector<uint32_t> nodes;

  std::unique_ptr<CompiledBlock> block(const Cell& code, uint32_t depth) {
    auto out = std::make_unique<CompiledBlock>();
    out->node = code.data2;
    out->index = code.data1;
    const uint32_t tail = tail_of(&code);
    if (depth > kMaxDepth || tail > kMaxCells) return out;
    plan(code.data2);
    uint32_t pos = code.data1;
    while (pos < tail) {
      CompiledExpr e;
      if (!expr(code, pos, depth, &e)) break;
      pos = e.end;
      out->exprs.push_back(std::move(e));
    }
    out->whole = pos >= tail;
    out->single = out->exprs.size() == 1 && out->exprs[0].pos == code.data1 && out->exprs[0].end == tail;
    if (!out->exprs.empty() && !lower(out.get())) out->ops.clear();
    return out;
  }

  void plan(uint32_t node) {
    mark_planned(node);
    if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) nodes.push_back(node);
  }

 private:
  // The flat form being made (lower), and the steps of it whose jump is the
  // end of the expression being lowered, made before that end's place is
  // known (lower_closed keeps those of an enclosing expression aside while
  // it lowers an inner one).
  std::vector<FlatOp>* ops_ = nullptr;
  std::vector<uint32_t> pending_ends_;
  uint32_t paren_level_ = 0;

  uint32_t here() const { return static_cast<uint32_t>(ops_->size()); }
  // Appends a step, answering its place.
  uint32_t push(const FlatOp& op) {
    ops_->push_back(op);
    return here() - 1;
  }
  void patch_end(uint32_t at) {
    for (uint32_t i : pending_ends_) (*ops_)[i].jump = at;
    pending_ends_.clear();
  }

  // The flat form of a compiled block: for each expression its kExpr, its
  // steps and its kExprEnd, then kEnd. False when calls nest deeper than
  // the flat form's slots.
  bool lower(CompiledBlock* b) {
    ops_ = &b->ops;
    for (const CompiledExpr& e : b->exprs) {
      const uint32_t start = push({.kind = FlatKind::kExpr, .pos = e.pos});
      if (!lower_expr(e, 0)) return false;
      patch_end(here());
      push({.kind = FlatKind::kExprEnd, .pos = e.end, .expr = &e});
      b->ops[start].jump = here();  // the next kExpr, or kEnd
    }
    push({.kind = FlatKind::kEnd});
    for (const FlatOp& op : b->ops) b->heavy += heavy_step_q(op.kind);
    return true;
  }

  // try_pure: a pure expression's kPure first, its steps after it for when
  // its value is not computed in place.
  bool lower_expr(const CompiledExpr& e, uint32_t depth, bool try_pure = true) {
    if (depth >= kFlatSlots) return false;
    if (e.quiet) {
      push({.kind = FlatKind::kQuiet, .pos = e.pos, .expr = &e});
      return true;
    }
    const bool pure = e.pure && try_pure;
    const uint32_t pure_at = pure ? push({.kind = FlatKind::kPure, .pos = e.pos, .expr = &e}) : 0;
    if (!lower_steps(e, depth)) return false;
    if (pure) (*ops_)[pure_at].jump = here();
    return true;
  }

  // An expression's steps inside another value (a paren's, a set-word's,
  // an argument's), then close (given its kind, slot, argument and value),
  // the step its own ends jump to.
  bool lower_closed(const CompiledExpr& e, uint32_t depth, bool try_pure, FlatOp close) {
    std::vector<uint32_t> outer;
    outer.swap(pending_ends_);
    if (!lower_expr(e, depth, try_pure)) return false;
    patch_end(here());
    outer.swap(pending_ends_);
    close.pos = e.end;
    close.expr = &e;
    push(close);
    return true;
  }

  // The value's steps, then each operator's; the caller patches
  // pending_ends_ to the expression's end step.
  bool lower_steps(const CompiledExpr& e, uint32_t depth) {
    if (!lower_value(*e.value, depth)) return false;
    const auto slot = static_cast<uint8_t>(depth);
    for (const CompiledOp& step : e.ops) {
      const bool operand = step.right->kind == NodeKind::kLiteral || step.right->kind == NodeKind::kWord;
      const uint32_t at =
          push({.kind = operand ? FlatKind::kOp : FlatKind::kOpOpen, .depth = slot, .pos = step.pos, .step = &step});
      pending_ends_.push_back(at);
      if (operand) continue;
      if (!lower_value(*step.right, depth + 1)) return false;
      push({.kind = FlatKind::kOpClose, .depth = slot, .pos = step.pos, .step = &step});
      (*ops_)[at].jump2 = here();
    }
    return true;
  }

  bool lower_value(const CompiledValue& v, uint32_t depth) {
    if (depth >= kFlatSlots) return false;
    FlatOp op{.kind = FlatKind::kLit, .depth = static_cast<uint8_t>(depth), .pos = v.pos, .value = &v};
    switch (v.kind) {
      case NodeKind::kLiteral: break;
      case NodeKind::kWord: op.kind = FlatKind::kWord; break;
      case NodeKind::kParen: {
        const CompiledBlock& inner = *v.blocks[0];
        if (!inner.single || paren_level_ >= kFlatSlots) {
          op.kind = FlatKind::kParen;
          break;
        }
        // One expression: its steps inline, between the paren's opening
        // and closing (the jump of a paren not as compiled).
        const CompiledExpr& e = inner.exprs[0];
        op.kind = FlatKind::kParenOpen;
        op.depth = static_cast<uint8_t>(paren_level_++);
        op.pos = e.pos;
        const uint32_t open_at = push(op);
        op.kind = FlatKind::kParenClose;
        const bool lowered = lower_closed(e, depth, true, op);
        --paren_level_;
        if (!lowered) return false;
        (*ops_)[open_at].jump = here() - 1;
        return true;
      }
      case NodeKind::kBranch: op.kind = FlatKind::kBranch; break;
      case NodeKind::kReturn: op.kind = FlatKind::kReturn; break;
      case NodeKind::kWalked:
      case NodeKind::kPath: op.kind = FlatKind::kWalked; break;
      case NodeKind::kSet: {
        const CompiledExpr& e = v.args[0];
        if (e.quiet) {
          op.kind = FlatKind::kSetQuiet;
          break;
        }
        op.kind = FlatKind::kSetPure;
        const uint32_t pure_at = e.pure ? push(op) : 0;
        op.kind = FlatKind::kSetOpen;
        push(op);
        op.kind = FlatKind::kSetClose;
        if (!lower_closed(e, depth + 1, !e.pure, op)) return false;
        if (e.pure) (*ops_)[pure_at].jump = here();
        return true;
      }
      case NodeKind::kCall: {
        // A call through a path takes the steps of each argument.
        bool all_quiet = v.args.size() <= 4 && !v.path;
        for (const CompiledExpr& arg : v.args) all_quiet = all_quiet && arg.quiet;
        if (all_quiet) {
          op.kind = FlatKind::kCallQuiet;
          break;
        }
        op.kind = v.path ? FlatKind::kPathCall : FlatKind::kCall;
        const uint32_t call_at = push(op);
        std::vector<uint32_t> args_at;
        for (uint32_t k = 0; k < v.args.size(); ++k) {
          const CompiledExpr& arg = v.args[k];
          FlatOp a{.kind = arg.quiet ? FlatKind::kArgQuiet : FlatKind::kArg, .depth = op.depth,
                   .k = static_cast<uint16_t>(k), .pos = arg.pos, .expr = &arg, .value = &v};
          args_at.push_back(push(a));
          a.kind = FlatKind::kArgCheck;
          if (!arg.quiet && !lower_closed(arg, depth + 1, true, a)) return false;
        }
        op.kind = v.path ? FlatKind::kPathCallEnd : FlatKind::kCallEnd;
        const uint32_t end_at = push(op);
        (*ops_)[call_at].jump = end_at + 1;
        for (uint32_t a : args_at) (*ops_)[a].jump = end_at;
        return true;
      }
    }
    push(op);
    return true;
  }

  bool expr(const Cell& code, uint32_t pos, uint32_t depth, CompiledExpr* out) {
    out->pos = pos;
    out->value = value(code, pos, depth);
    if (!out->value) return false;
    uint32_t at = end_;
    const uint32_t tail = tail_of(&code);
    // The operators after it, each with one value for its right operand.
    while (at + 1 < tail) {
      const Cell w = read_at(&code, at);
      const Cell* op = op_value(&w);
      if (!op) break;
      CompiledOp step;
      step.pos = at;
      step.op = *op;
      step.word = w;
      Cell fn = op_target(op);
      step.kind = fast_operator(&fn, &step.code);
      step.numbers_first = step.kind != kFastNone && takes_numbers_first(&fn);
      step.right = value(code, at + 1, depth);
      if (!step.right) return false;
      at = end_;
      out->ops.push_back(std::move(step));
    }
    // An operator with no right operand: the walk raises there.
    if (at < tail) {
      const Cell w = read_at(&code, at);
      if (op_value(&w)) return false;
      if (TYPE_OF(&w) == TYPE_WORD && w.data1 != 0 && w.data3 != kUnresolved) {
        out->end_ctx = w.data1;
        out->end_index = w.data3;
      }
    }
    out->end = at;
    const auto operand = [](const CompiledValue& v) {
      return v.kind == NodeKind::kLiteral || v.kind == NodeKind::kWord || v.kind == NodeKind::kPath;
    };
    const auto pure_operand = [&](const CompiledValue& v) {
      return operand(v) || (v.kind == NodeKind::kCall && (v.pure || v.native_body)) ||
             (v.kind == NodeKind::kParen && v.blocks[0]->single && v.blocks[0]->exprs[0].pure);
    };
    out->quiet = operand(*out->value);
    out->pure = pure_operand(*out->value);
    for (const CompiledOp& step : out->ops) {
      out->quiet = out->quiet && step.kind != kFastNone && operand(*step.right);
      out->pure = out->pure && step.kind != kFastNone && pure_operand(*step.right);
    }
    const auto part = [](const CompiledValue& v, CompiledExpr::Operand* o) {
      o->path = v.kind == NodeKind::kPath;
      o->lit = o->path ? v.fn : v.cell;
      o->ctx = v.kind == NodeKind::kWord || o->path ? v.ctx : 0;
      o->index = v.index;
      if (v.kind == NodeKind::kCall) o->call = &v;
      if (v.kind == NodeKind::kParen) o->inner = &v.blocks[0]->exprs[0];
    };
    if (!out->pure) return true;
    part(*out->value, &out->left);
    // A quick expression keeps its chain too, for operands the quick step
    // does not compute (chars compared).
    bool paths = out->left.path;
    for (const CompiledOp& step : out->ops) {
      CompiledExpr::ChainOp c{.right = {}, .ctx = step.word.data1, .index = step.word.data3, .op = step.op,
                              .kind = step.kind, .code = step.code};
      part(*step.right, &c.right);
      paths = paths || c.right.path;
      out->chain.push_back(c);
    }
    if (out->quiet && out->ops.size() <= 1 && !paths) {
      out->quick = true;
      out->quick_op = !out->ops.empty();
      if (out->quick_op) out->step = out->chain[0];
    }
    return true;
  }

  // The value at pos; end_ is the position after it.
  std::unique_ptr<CompiledValue> value(const Cell& code, uint32_t pos, uint32_t depth) {
    const uint32_t tail = tail_of(&code);
    if (pos >= tail || ++values_ > kMaxValues) return nullptr;
    const Cell c = read_at(&code, pos);
    const uint32_t t = TYPE_OF(&c);
    auto v = std::make_unique<CompiledValue>();
    v->pos = pos;
    v->cell = c;
    end_ = pos + 1;
    if (t == TYPE_PAREN) {
      v->kind = NodeKind::kParen;
      v->blocks[0] = block(c, depth + 1);
      end_ = pos + 1;
      return v;
    }
    if (t == TYPE_SET_WORD) {
      // The expression after it is its value; with none the walk raises.
      if (c.data1 == 0 || c.data3 == kUnresolved || pos + 1 >= tail) return nullptr;
      v->kind = NodeKind::kSet;
      v->ctx = c.data1;
      v->index = c.data3;
      CompiledExpr e;
      if (!expr(code, pos + 1, depth, &e)) return nullptr;
      end_ = e.end;
      v->args.push_back(std::move(e));
      return v;
    }
    if (t == TYPE_PATH) {
      if (std::unique_ptr<CompiledValue> call = field_call(code, pos, depth, v)) return call;
      if (!ok_) return nullptr;
    }
    if (t == TYPE_GET_WORD || t == TYPE_LIT_WORD || (t == TYPE_PATH && path_reads_q(c))) {
      v->kind = NodeKind::kWalked;
      if (t == TYPE_PATH && tail_of(&c) == c.data1 + 2) {
        // A word whose value is a block, an object or a map now, and a key: read
        // as a quiet operand where the number it names is needed. Its cells
        // are the form's own from now on: a write to them (the barrier)
        // ends the form.
        const Cell head = read_at(&c, c.data1);
        const Cell key = read_at(&c, c.data1 + 1);
        const Cell* now = context::value_at(head.data1, head.data3);
        const uint32_t of = now ? TYPE_OF(now) : 0;
        if ((of == TYPE_BLOCK || of == TYPE_OBJECT || of == TYPE_MAP) &&
            (TYPE_OF(&key) == TYPE_INTEGER || TYPE_OF(&key) == TYPE_WORD)) {
          plan(c.data2);
          v->kind = NodeKind::kPath;
          v->ctx = head.data1;
          v->index = head.data3;
          v->fn = key;
        }
      }
      return v;
    }
    if (t == TYPE_PATH) return path_call(code, pos, depth, std::move(v));
    if (t == TYPE_SET_PATH) {
      // Set by the walk in place, with the expression after it for its
      // value; with none the walk raises.
      CompiledExpr e;
      if (pos + 1 >= tail || !expr(code, pos + 1, depth, &e)) return nullptr;
      v->kind = NodeKind::kWalked;
      end_ = e.end;
      return v;
    }
    if (t != TYPE_WORD) {
      if (!literal_type_q(t)) return nullptr;
      v->kind = NodeKind::kLiteral;
      return v;
    }
    if (c.data1 == 0 || c.data3 == kUnresolved) return nullptr;
    v->ctx = c.data1;
    v->index = c.data3;
    const Cell* found = context::value_at(c.data1, c.data3);
    if (!found) return nullptr;
    const Cell fn = *found;
    const uint32_t vt = TYPE_OF(&fn);
    if (number_type_q(vt) || plain_value_q(vt)) {
      v->kind = NodeKind::kWord;
      return v;
    }
    if (!callable_q(vt)) return nullptr;
    // Building the list may collect: the compiler keeps no address into a
    // buffer across it (it reads the code's cells again at each step).
    if (!argument_list_built_q(&fn)) argument_list(&fn);
    v->fn = fn;
    if (passes_return_q(&fn)) {
      // Only with their own argument list and block branches.
      if (!(call_shape(&fn) & kShapeBranchOwnList)) return nullptr;
      v->kind = NodeKind::kBranch;
      v->which = native::entry_index(&fn) - native_index(NativeId::kIf);
      v->count = v->which == 2 ? 3 : 2;
      v->typeset = series_head_cell(argument_list(&fn))[0];
      CompiledExpr cond;
      if (!expr(code, pos + 1, depth, &cond)) return nullptr;
      // A condition that calls (but for pure calls): a call of the native,
      // its frame open while the condition runs, its branch walked
      // (call_branch_native's case).
      if (!cond.pure) return branch_call(code, pos, depth, std::move(v), fn);
      const uint32_t blocks = cond.end;
      // Otherwise a pure condition's call is made as a call that calls.
      const bool quiet = cond.quiet;
      v->args.push_back(std::move(cond));
      const auto otherwise = [&] { return quiet ? nullptr : branch_call(code, pos, depth, std::move(v), fn); };
      if (blocks + v->count - 1 > tail_of(&code)) return otherwise();
      for (uint32_t i = 0; i + 1 < v->count; ++i) {
        const Cell b = read_at(&code, blocks + i);
        if (TYPE_OF(&b) != TYPE_BLOCK) return otherwise();
        // An operator after the block takes it as its left operand, as the
        // walk fetches the argument: the native's call, whose argument's
        // steps apply the operator.
        if (operator_after(code, blocks + i)) return branch_call(code, pos, depth, std::move(v), fn);
        v->blocks[i] = block(b, depth + 1);
        // A branch the flat form would walk in part: the native's call,
        // its branch walked in its frame.
        if (v->blocks[i]->ops.empty() || !v->blocks[i]->whole) return otherwise();
      }
      end_ = blocks + v->count - 1;
      if (end_ < tail_of(&code)) {
        const Cell after = read_at(&code, end_);
        if (TYPE_OF(&after) == TYPE_WORD && after.data1 != 0 && after.data3 != kUnresolved) {
          v->after_ctx = after.data1;
          v->after_index = after.data3;
        }
      }
      return v;
    }
    return call(code, pos, depth, std::move(v), fn);
  }

  // Whether the cell after pos is a word naming an op! now.
  static bool operator_after(const Cell& code, uint32_t pos) {
    if (pos + 1 >= tail_of(&code)) return false;
    const Cell w = read_at(&code, pos + 1);
    return op_value(&w) != nullptr;
  }

  // The n expressions after pos as v's arguments; end_ after them.
  bool arguments(const Cell& code, uint32_t pos, uint32_t depth, size_t n, CompiledValue* v) {
    uint32_t at = pos + 1;
    for (size_t i = 0; i < n; ++i) {
      CompiledExpr arg;
      if (!expr(code, at, depth, &arg)) return false;
      at = arg.end;
      v->args.push_back(std::move(arg));
    }
    end_ = at;
    return true;
  }

  // A call of fn by the word at pos, its arguments the expressions after it.
  std::unique_ptr<CompiledValue> call(const Cell& code, uint32_t pos, uint32_t depth,
                                      std::unique_ptr<CompiledValue> v, const Cell& fn) {
    const uint32_t shape = word_call_shape(&fn);
    if (!shape) return walked_call(code, pos, depth, std::move(v), fn);
    const bool is_return = return_native_q(&fn);
    if (is_return && shape_args(shape) != 1) return nullptr;
    v->kind = is_return ? NodeKind::kReturn : NodeKind::kCall;
    v->shape = shape;
    for (uint32_t i = 0; i < shape_args(shape); ++i) v->types.push_back(series_head_cell(argument_list(&fn))[i]);
    if (!arguments(code, pos, depth, shape_args(shape), v.get())) return nullptr;
    bool pure = !is_return && shape_args(shape) <= kPureArgs;
    for (const CompiledExpr& arg : v->args) pure = pure && arg.pure;
    if (pure && TYPE_OF(&fn) == TYPE_FUNCTION) {
      const Cell native = *function::aux_cell(&fn, function::kAuxNative);
      if (TYPE_OF(&native) == TYPE_INTEGER) v->native_body = native.data2;
    } else if (pure) {
      v->pure = pure_entry(fn);
    }
    return v;
  }

  // A call the steps do not make (of a shape they do not make, an argument
  // taken as written as the loop word of repeat or foreach; or through a
  // path path_call_q turns away): the walk makes it in place. Its end is
  // found as the walk fetches: the arguments before the first refinement,
  // then those of each refinement the path names, in the path's order, an
  // evaluated one an expression, any other one value; the steps after it
  // check their positions anyway.
  std::unique_ptr<CompiledValue> walked_call(const Cell& code, uint32_t pos, uint32_t depth,
                                             std::unique_ptr<CompiledValue> v, const Cell& fn) {
    const uint32_t list = argument_list(&fn);
    uint32_t at = pos + 1;
    if (!skip_arguments(code, list, 0, depth, &at)) return nullptr;
    const Cell path = v->cell;
    for (uint32_t k = path.data1 + 1; TYPE_OF(&path) == TYPE_PATH && k < tail_of(&path); ++k) {
      const Cell refinement = read_at(&path, k);
      if (TYPE_OF(&refinement) != TYPE_WORD) return nullptr;
      const int32_t entry = find_refinement(list, &refinement);
      if (entry < 0 || !skip_arguments(code, list, static_cast<uint32_t>(entry) + 1, depth, &at)) return nullptr;
    }
    v->kind = NodeKind::kWalked;
    end_ = at;
    return v;
  }

  // A path naming a function, with refinements (append/only, copy/part): a
  // call the steps make as the walk makes it (fetch_arguments_full), named
  // by the path's first word, when path_call_q says so; else walked_call's.
  std::unique_ptr<CompiledValue> path_call(const Cell& code, uint32_t pos, uint32_t depth,
                                           std::unique_ptr<CompiledValue> v) {
    const Cell path = v->cell;
    Cell head;
    const Cell* found = path_head_value(path, &head);
    if (!found || !callable_q(TYPE_OF(found)) || passes_return_q(found)) return nullptr;
    const Cell fn = *found;
    const uint32_t list = argument_list(&fn);
    if (!path_call_q(path, fn, list)) return walked_call(code, pos, depth, std::move(v), fn);
    v->name = head;
    v->ctx = head.data1;
    v->index = head.data3;
    return path_call_node(code, pos, depth, std::move(v), fn, list, path.data1 + 1);
  }

  // The first entry from `first` on of a list that is no argument.
  static uint32_t arguments_end(uint32_t list, uint32_t first) {
    const Cell* entries = series_head_cell(list);
    uint32_t j = first;
    while (j < cells_in(list) && TYPE_OF(entries + j) == TYPE_TYPESET && arg_kind(entries + j) != kArgReturn) ++j;
    return j;
  }

  // Whether a path naming fn is a call the steps make: fn a native, action
  // or function of simple shape (not return), the path's refinements words,
  // each naming a refinement of the list once whose arguments are all
  // evaluated ones. Reads the path and the list only.
  static bool path_call_q(const Cell& path, const Cell& fn, uint32_t list) {
    const uint32_t t = TYPE_OF(&fn);
    if (t != TYPE_NATIVE && t != TYPE_ACTION && t != TYPE_FUNCTION) return false;
    if (return_native_q(&fn) || !word_call_shape(&fn)) return false;
    const uint32_t first = path.data1 + 1, length = tail_of(&path);
    if (length <= first || length - first > kPathRefinements) return false;
    uint64_t seen = 0;  // the ordinals (a function's slots) met, as bits
    for (uint32_t k = first; k < length; ++k) {
      const Cell refinement = read_at(&path, k);
      if (TYPE_OF(&refinement) != TYPE_WORD) return false;
      const int32_t at = find_refinement(list, &refinement);
      if (at < 0) return false;
      const uint32_t ordinal = series_head_cell(list)[at].data3;
      const uint32_t limit = t == TYPE_FUNCTION ? 63 : kMaxRefinements;
      if (ordinal == 0 || ordinal > limit || (seen & (uint64_t{1} << ordinal))) return false;
      seen |= uint64_t{1} << ordinal;
      const uint32_t end = arguments_end(list, static_cast<uint32_t>(at) + 1);
      for (uint32_t j = static_cast<uint32_t>(at) + 1; j < end; ++j)
        if (arg_kind(series_head_cell(list) + j) != kArgEvaluated) return false;
    }
    return true;
  }

  // A path of a word whose value is an object and a word naming a field
  // of it whose value is a function, native, action or routine of simple
  // shape (obj/f args): a call the steps make as the walk makes it, named
  // by the field's word. Null, v untouched and ok_ set, for any other path;
  // null with ok_ clear when an argument does not compile.
  std::unique_ptr<CompiledValue> field_call(const Cell& code, uint32_t pos, uint32_t depth,
                                            std::unique_ptr<CompiledValue>& v) {
    ok_ = true;
    const Cell path = v->cell;
    if (tail_of(&path) != path.data1 + 2) return nullptr;
    Cell head;
    const Cell* found = path_head_value(path, &head);
    const Cell element = read_at(&path, path.data1 + 1);
    if (TYPE_OF(&element) != TYPE_WORD || !found || TYPE_OF(found) != TYPE_OBJECT) return nullptr;
    const uint32_t object = object::context_of(found);
    // Looked up, never added: compiling changes no object the program sees.
    const int32_t field = context::find_symbol(object, element.data2);
    if (field < 0) return nullptr;
    const Cell* value = context::value_at(object, static_cast<uint32_t>(field));
    if (!value) return nullptr;
    const Cell fn = *value;
    const uint32_t t = TYPE_OF(&fn);
    if (t != TYPE_NATIVE && t != TYPE_ACTION && t != TYPE_FUNCTION && t != TYPE_ROUTINE) return nullptr;
    if (passes_return_q(&fn) || return_native_q(&fn)) return nullptr;
    // Building the list may collect: the code's cells are read again after.
    const uint32_t list = argument_list(&fn);
    if (!word_call_shape(&fn)) return nullptr;
    v->name = read_at(&path, path.data1 + 1);
    v->ctx = head.data1;
    v->index = head.data3;
    v->object = object;
    v->field = static_cast<uint32_t>(field);
    v->field_symbol = context::word_at(object, static_cast<uint32_t>(field))->data2;
    std::unique_ptr<CompiledValue> call = path_call_node(code, pos, depth, std::move(v), fn, list, path.data1 + 2);
    ok_ = call != nullptr;
    return call;
  }

  // The rest of a path call's node, its name and word set: its shape (each
  // argument checked against its own entry), the arguments before the
  // refinements and then those of each refinement element from `from` on,
  // in the path's order (a native's or action's refinement's position that
  // of its first argument), their entries, types and expressions. The
  // path's cells are the form's own from now on (the barrier ends the form).
  std::unique_ptr<CompiledValue> path_call_node(const Cell& code, uint32_t pos, uint32_t depth,
                                                std::unique_ptr<CompiledValue> v, const Cell& fn, uint32_t list,
                                                uint32_t from) {
    const Cell path = v->cell;
    const uint32_t shape = word_call_shape(&fn);
    v->kind = NodeKind::kCall;
    v->path = true;
    v->fn = fn;
    v->shape = shape & ~kShapeDefaultTypes;
    v->refs.assign(kMaxRefinements, -1);
    for (uint32_t i = 0; i < shape_args(shape); ++i) v->entries.push_back(static_cast<uint16_t>(i));
    for (uint32_t k = from; k < tail_of(&path); ++k) {
      const Cell refinement = read_at(&path, k);
      const auto at = static_cast<uint32_t>(find_refinement(list, &refinement));
      const uint32_t ordinal = series_head_cell(list)[at].data3;
      const auto first = static_cast<uint16_t>(v->entries.size());
      if (TYPE_OF(&fn) != TYPE_FUNCTION) v->refs[ordinal - 1] = first;
      for (uint32_t j = at + 1; j < arguments_end(list, at + 1); ++j) v->entries.push_back(static_cast<uint16_t>(j));
      v->refinements.push_back({k, ordinal, first, static_cast<uint16_t>(v->entries.size() - first)});
    }
    for (const uint16_t j : v->entries) v->types.push_back(series_head_cell(list)[j]);
    plan(path.data2);
    if (!arguments(code, pos, depth, v->entries.size(), v.get())) return nullptr;
    return v;
  }

  // The arguments of a list's entries from the from'th on, up to the first
  // entry that is no argument, as the walk fetches them from at: an
  // evaluated one an expression, any other one value. False when the code
  // ends before them or an expression does not compile. The list is read
  // again after each expression, which may allocate.
  bool skip_arguments(const Cell& code, uint32_t list, uint32_t from, uint32_t depth, uint32_t* at) {
    const uint32_t end = arguments_end(list, from);
    for (uint32_t i = from; i < end; ++i) {
      if (arg_kind(series_head_cell(list) + i) == kArgEvaluated) {
        CompiledExpr arg;
        if (!expr(code, *at, depth, &arg)) return false;
        *at = arg.end;
      } else {
        if (*at >= tail_of(&code)) return false;
        ++*at;
      }
    }
    return true;
  }

  // if, unless or either whose condition calls, or with an operator after
  // a block: a call by its shape, its branches blocks written in the code,
  // each compiled when no operator follows it and the steps run it for
  // less than the walk (blocks[branch - 1]; null: walked).
  std::unique_ptr<CompiledValue> branch_call(const Cell& code, uint32_t pos, uint32_t depth,
                                             std::unique_ptr<CompiledValue> v, const Cell& fn) {
    v->kind = NodeKind::kCall;
    v->args.clear();
    std::unique_ptr<CompiledValue> out = call(code, pos, depth, std::move(v), fn);
    if (!out) return nullptr;
    const uint32_t end = end_;  // the call's end (compiling a block moves end_)
    for (size_t i = 1; i < out->args.size(); ++i) {
      const CompiledValue& b = *out->args[i].value;
      if (b.kind != NodeKind::kLiteral || TYPE_OF(&b.cell) != TYPE_BLOCK) return nullptr;
      // An operator after the block: the argument is the operator's
      // result, its branch walked.
      if (!out->args[i].ops.empty()) continue;
      out->blocks[i - 1] = block(b.cell, depth + 1);
      if (!worth_running(*out->blocks[i - 1])) out->blocks[i - 1].reset();
    }
    end_ = end;
    return out;
  }

  uint32_t end_ = 0;
  uint32_t values_ = 0;  // values decoded so far
  bool ok_ = true;       // field_call: no argument failed to compile
};

// ---------------------------------------------------------------------------
// The table of compiled bodies: one entry for each body block the table has
// seen run (a function's body, a loop's block, all's or any's) whose block
// lives, found by the block's node and index. Open addressing with linear
// probing, at most half full: an entry keeps its body's state (its runs,
// its forms, its form) for as long as the block lives, so that no body
// takes the place of another, however many run in turn. A collection
// drops the entries of blocks no longer alive (a freed node may be given
// to another block). Entries move (the table grows and shrinks, an erased
// entry's place is filled, a form takes its home slot): hold the block,
// never an entry, across anything that can collect or look a body up.

// What an entry holds when it has no form: stale, so that the lookup's one
// test of the form turns it away.
CompiledBody g_no_form{.block = {}, .stale = true, .retired = false, .runs = 0, .nodes = {}};

// 32 bytes, so that a slot's address is a shift of its number.
struct alignas(32) Entry {
  uint32_t index = 0;  // the body block's index and node, in a block cell's order;
  uint32_t node = 0;   // node 0: a free slot
  uint32_t runs = 0;   // runs walked before deciding
  uint16_t made = 0;   // forms made for this body
  bool decided = false;  // false: seen once, walked; the next run decides
  // The form, while it holds; g_no_form before the table decides and once
  // it decided to walk the body (its buffer flagged so: a write to it clears
  // the flag and the next call decides again).
  CompiledBody* body = &g_no_form;
};
// The entry is the block's: its index and node compared as one word.
[[gnu::always_inline]] inline bool entry_for(const Entry& e, const Cell& block) {
  static_assert(offsetof(Entry, node) == offsetof(Entry, index) + 4);
  static_assert(offsetof(Cell, data2) == offsetof(Cell, data1) + 4);
  uint64_t a, b;
  std::memcpy(&a, &e.index, 8);
  std::memcpy(&b, &block.data1, 8);
  return a == b;
}
constexpr uint32_t kMinTableBits = 8;
// A body written again and again (code that changes itself) is walked
// after this many forms.
constexpr uint32_t kMaxRemakes = 8;
constexpr uint32_t kRunsBeforeCompiling = 16;
uint32_t g_runs_before = kRunsBeforeCompiling;  // KIV_COMPILE_AFTER=N

// The slots: the smallest table's in place, a larger table's on the heap
// (held by a plain pointer, never freed at exit, so that the forms it holds
// stay reachable to the end of the process as the smallest table's do).
Entry g_first_slots[1u << kMinTableBits];
struct Table {
  Entry* slots = g_first_slots;
  uint32_t shift = 32 - kMinTableBits;  // a key's hash >> shift: its home slot
  uint32_t mask = (1u << kMinTableBits) - 1;
  uint32_t used = 0;
} g_table;

[[gnu::always_inline]] inline uint32_t home_of(uint32_t node, uint32_t index) {
  return ((node ^ (index << 20)) * 0x9E3779B1u) >> g_table.shift;
}

// The block's entry; null when the table has none.
Entry* find_entry(const Cell& block) {
  for (uint32_t i = home_of(block.data2, block.data1);; i = (i + 1) & g_table.mask) {
    Entry& e = g_table.slots[i];
    if (entry_for(e, block)) return &e;
    if (!e.node) return nullptr;
  }
}

// The free slot the probe from an entry's home reaches first.
Entry& free_slot(uint32_t node, uint32_t index) {
  uint32_t i = home_of(node, index);
  while (g_table.slots[i].node) i = (i + 1) & g_table.mask;
  return g_table.slots[i];
}

// Places every entry in a table of 2^bits slots; false, nothing changed,
// when the heap refuses them. The smallest table is only ever made from a
// larger one.
bool resize_table(uint32_t bits) {
  Entry* slots = g_first_slots;
  if (bits > kMinTableBits) {
    slots = new (std::nothrow) Entry[size_t{1} << bits];
    if (!slots) return false;
  } else {
    std::fill(std::begin(g_first_slots), std::end(g_first_slots), Entry{});
  }
  Entry* const old = g_table.slots;
  const uint32_t count = g_table.mask + 1;
  g_table.slots = slots;
  g_table.shift = 32 - bits;
  g_table.mask = (1u << bits) - 1;
  for (uint32_t i = 0; i < count; ++i)
    if (old[i].node) free_slot(old[i].node, old[i].index) = old[i];
  if (old != g_first_slots) delete[] old;
  return true;
}

// The smallest table that holds this many entries at most a quarter full.
uint32_t table_bits_for(uint32_t entries) {
  uint32_t bits = kMinTableBits;
  while ((1u << bits) < 4 * entries) ++bits;
  return bits;
}

// A new entry for a body seen the first time (walked this time). The table
// doubles before it is more than half full; when the heap refuses that, the
// body is seen the first time again at its next run.
void add_entry(const Cell& block) {
  if (2 * (g_table.used + 1) > g_table.mask + 1 && !resize_table(33 - g_table.shift)) return;
  ++g_table.used;
  free_slot(block.data2, block.data1) = Entry{block.data1, block.data2, 1, 0, false, &g_no_form};
}

// Empties slot i, moving the entries after it in its run of used slots
// back, each into the hole when its home is not between the hole and
// itself, so that every entry stays reachable from its home.
void erase_slot(uint32_t i) {
  const uint32_t mask = g_table.mask;
  for (uint32_t j = (i + 1) & mask; g_table.slots[j].node; j = (j + 1) & mask) {
    const uint32_t home = home_of(g_table.slots[j].node, g_table.slots[j].index);
    if (((j - home) & mask) >= ((j - i) & mask)) {
      g_table.slots[i] = g_table.slots[j];
      i = j;
    }
  }
  g_table.slots[i] = Entry{};
  --g_table.used;
}

// The forms made from each block or path (CompiledBody::nodes), by its
// node: a write to one makes them stale, and the others hold.
std::unordered_map<uint32_t, std::vector<CompiledBody*>> g_dependants;

// The write barrier's call for a planned block written (set_code_write_hook).
void code_written(uint32_t node) {
  auto it = g_dependants.find(node);
  if (it == g_dependants.end()) return;
  for (CompiledBody* body : it->second) body->stale = true;
  g_dependants.erase(it);
}

void depend(CompiledBody* body) {
  for (const uint32_t node : body->nodes) g_dependants[node].push_back(body);
}

void retire(CompiledBody* body) {
  if (body == &g_no_form) return;
  if (body->runs == 0) delete body;
  else body->retired = true;
}

// After a collection's marking: the entries of blocks no longer alive go.
// A slot emptied takes a later entry back, so it is looked at again; the
// entries that come back past the table's end were looked at first.
void sweep_table() {
  for (uint32_t i = 0; i <= g_table.mask;) {
    const Entry& e = g_table.slots[i];
    if (!e.node || collector::marked_q(e.node)) {
      ++i;
      continue;
    }
    retire(e.body);
    erase_slot(i);
  }
  // A table a collection left mostly empty gives its slots back.
  if (g_table.mask + 1 > (1u << kMinTableBits) && 8 * g_table.used < g_table.mask + 1)
    resize_table(table_bits_for(g_table.used));
}

// The block's entry when it is after slot home (most entries are in their
// home slot); null when the table has none. An entry whose form holds
// takes its home slot from one whose form does not (a body not compiled,
// walked or stale), so that a hot body pays the probe only while another
// hot body has its home.
[[gnu::noinline]] Entry* probe_after(uint32_t home, const Cell& block) {
  for (uint32_t i = home; g_table.slots[i].node;) {
    i = (i + 1) & g_table.mask;
    Entry& e = g_table.slots[i];
    if (!entry_for(e, block)) continue;
    Entry& first = g_table.slots[home];
    if (e.body->stale || !first.body->stale) return &e;
    // The entry at home has its own home at or before it, and every slot
    // from there to i is taken: it is found at i as well.
    std::swap(first, e);
    return &first;
  }
  return nullptr;
}

// e: the block's entry, null when it has none.
[[gnu::noinline]] CompiledBody* compiled_body_slow(const Cell& block, Entry* e) {
  if (!e) {
    // First seen: walked this time.
    add_entry(block);
    return nullptr;
  }
  // A body run only a few times (most of the library's at start-up) is
  // not worth compiling.
  if (!e->decided && e->made == 0 && ++e->runs <= g_runs_before) return nullptr;
  retire(e->body);
  e->body = &g_no_form;
  e->decided = true;
  // Walked from now on, until its cells are written.
  const auto walked = [&] {
    mark_planned(block.data2);
    node_buffer(block.data2)->flags |= kSeriesWalked;
    return nullptr;
  };
  if (e->made >= kMaxRemakes) return walked();
  ++e->made;
  const uint64_t epoch = code_epoch();
  Compiler compiler;
  std::unique_ptr<CompiledBlock> compiled = compiler.block(block, 0);
  // Compiling may have built argument lists (allocating, collecting, so
  // that entries moved); the form holds only if no code was written
  // meanwhile.
  e = find_entry(block);
  if (!e) return nullptr;
  if (code_epoch() != epoch) {
    e->decided = false;
    return nullptr;
  }
  if (!worth_running(*compiled)) return walked();
  auto body = std::make_unique<CompiledBody>();
  body->block = std::move(*compiled);
  body->nodes = std::move(compiler.nodes);
  depend(body.get());
  e->body = body.release();
  return e->body;
}

}  // namespace

CompiledBody::~CompiledBody() {
  for (const uint32_t node : nodes) {
    auto it = g_dependants.find(node);
    if (it == g_dependants.end()) continue;
    std::erase(it->second, this);
    if (it->second.empty()) g_dependants.erase(it);
  }
}

void init_compiled_bodies() {
  // KIV_COMPILE_AFTER=N: compiled after N runs (the case tables compile on
  // the second).
  const char* env = std::getenv("KIV_COMPILE_AFTER");
  const long n = env ? std::strtol(env, nullptr, 10) : 0;
  g_runs_before = n > 0 ? static_cast<uint32_t>(n) : kRunsBeforeCompiling;
  set_code_write_hook(code_written);
  collector::set_code_sweep(sweep_table);
}

CompiledBody* find_compiled_body(const Cell& block) {
  if (!g_resolved) return nullptr;
  const uint32_t home = home_of(block.data2, block.data1);
  Entry* e = &g_table.slots[home];
  if (entry_for(*e, block) && !e->body->stale) [[likely]] {
    note_route(Route::kCompiled, true);
    return e->body;
  }
  if (!entry_for(*e, block)) {
    e = probe_after(home, block);
    if (e && !e->body->stale) {
      note_route(Route::kCompiled, true);
      return e->body;
    }
  }
  CompiledBody* body = compiled_body_slow(block, e);
  note_route(Route::kCompiled, body != nullptr);
  return body;
}

Locals innermost_locals() {
  for (uint32_t i = stack::frame_count(); i-- > 0;) {
    const stack::CallFrame* f = stack::frame_at(i);
    if (f->kind() != 1 || !f->function_context) continue;
    const Cell* rec = series_head_cell(f->function_context);
    if (!(rec->header & kFlagContextOnStack)) break;
    return Locals{f->function_context, stack::at(rec->data2), rec->data3};
  }
  return Locals{};
}

CompiledBody* RoundForm::find() {
  if (trace::g_on) return nullptr;
  CompiledBody* form = compiled_body(block_);
  if (form != form_) {
    if (form) hold_body(form);
    if (form_) release_body(form_);
    form_ = form;
  }
  walked_ = !form && (node_buffer(block_.data2)->flags & kSeriesWalked);
  return form_;
}

// ---------------------------------------------------------------------------
// Running.

namespace {

// A call answered in place (CompiledValue::pure, native_body): the word
// still names the value compiled, each argument's value computed in place
// and admitted by the spec, and the entry answers for those arguments.
bool pure_call(const CompiledValue& v, Cell* out, const Locals& locals) {
  const Cell* fn = locals.value(v.ctx, v.index);
  if (!fn || !same_value(fn, &v.fn)) return false;
  Cell args[kPureArgs];
  const uint32_t n = static_cast<uint32_t>(v.args.size());
  for (uint32_t k = 0; k < n; ++k)
    if (!quiet_value(v.args[k], &args[k], locals) || !admits(v, k, TYPE_OF(&args[k]))) return false;
  return v.native_body ? pure_native_body(v.native_body, args, out) : v.pure(args, out);
}

// A call's answer or a paren's value, for chain_value.
[[gnu::noinline]] bool computed_operand(const CompiledExpr::Operand& o, Cell* out, const Locals& locals) {
  return o.call ? pure_call(*o.call, out, locals) : quiet_value(*o.inner, out, locals);
}

// chain_value of a char (first) and one comparison with another char, by
// code point as char! compares them; false, nothing done, for anything else.
[[gnu::noinline]] bool char_comparison(const CompiledExpr& e, const Cell* first, Cell* out, const Locals& locals) {
  if (e.chain.size() != 1 || e.chain[0].kind != kFastCompare) return false;
  const CompiledExpr::ChainOp& step = e.chain[0];
  const int32_t left = static_cast<int32_t>(first->data2);
  const Cell* op = locals.value(step.ctx, step.index);
  if (!op || !same_value(op, &step.op)) return false;
  // The right operand as chain_value reads it (first may be in its buffer);
  // a path's value is a number or nothing (path_number), never a char.
  const CompiledExpr::Operand& o = step.right;
  if (o.path) return false;
  Cell computed;
  const Cell* r = &o.lit;
  if (o.ctx) r = locals.value(o.ctx, o.index);
  else if (o.call || o.inner) r = computed_operand(o, &computed, locals) ? &computed : nullptr;
  if (!r || TYPE_OF(r) != TYPE_CHAR) return false;
  logic::init_cell(out, ordered_truth(step.code, left, static_cast<int32_t>(r->data2)));
  return ends_here(e, locals);
}

// The value of a pure expression, as quiet_value computes it (a call or a
// paren alone taken first); false, nothing done, when it is not computed in
// place.
[[gnu::always_inline]] inline bool pure_value(const CompiledExpr& e, Cell* out, const Locals& locals) {
  if (e.chain.empty() && (e.left.call || e.left.inner)) return computed_operand(e.left, out, locals) && ends_here(e, locals);
  return quiet_value(e, out, locals);
}

}  // namespace

template <bool kComputes>
bool chain_value(const CompiledExpr& e, Cell* out, const Locals& locals) {
  // Nothing here allocates or calls out: the global context's values are
  // found once and read in place.
  const uint32_t global = context::detail::g_global_node;
  const context::ValuesView globals = context::values_view(global);
  const auto read = [&](uint32_t c, uint32_t index) -> const Cell* {
    if (c == locals.ctx && index < locals.count) return locals.image + index;
    if (c == global) return index < globals.count ? globals.base + index : nullptr;
    return context::value_at(c, index);
  };
  // A call's answer and a paren's value are computed into computed.
  Cell computed;
  const auto operand = [&](const CompiledExpr::Operand& o) -> const Cell* {
    if (!o.ctx) {
      if (!kComputes || (!o.call && !o.inner)) return &o.lit;
      return computed_operand(o, &computed, locals) ? &computed : nullptr;
    }
    const Cell* value = read(o.ctx, o.index);
    return value && o.path ? path_number(value, &o.lit) : value;
  };
  const Cell* first = operand(e.left);
  if (!first) return false;
  // Before an operator a number; alone, a word's value may be plain too (a
  // path's is a number).
  const uint32_t t = TYPE_OF(first);
  if (!number_type_q(t) && (!e.chain.empty() || (e.left.ctx && !plain_value_q(t))))
    return t == TYPE_CHAR && char_comparison(e, first, out, locals);
  *out = *first;
  for (const CompiledExpr::ChainOp& step : e.chain) {
    const Cell* op = read(step.ctx, step.index);
    if (!op || !same_value(op, &step.op)) return false;
    const Cell* r = operand(step.right);
    if (!r || !number_type_q(TYPE_OF(r))) return false;
    const Cell right = *r;
    // After a comparison, an operator has a logic on its left: its call
    // answers (it raises).
    const bool computed = step.kind == kFastArith
                              ? fast_arith(step.code, out, &right, out)
                              : fast_compare(step.code, out, &right, out) && &step == &e.chain.back();
    if (!computed) return false;
  }
  if (!e.end_ctx) return true;
  const Cell* next = read(e.end_ctx, e.end_index);
  return !next || TYPE_OF(next) != TYPE_OP;
}

template bool chain_value<false>(const CompiledExpr&, Cell*, const Locals&);
template bool chain_value<true>(const CompiledExpr&, Cell*, const Locals&);

namespace {

// Checked builds: a quiet expression's value as the steps computed it is
// computed once more by the walk from the code, for the expression's first
// runs and a sample after (nothing in a quiet expression is seen when it
// runs twice); a difference stops the process. Nothing in other builds.
[[gnu::always_inline]] inline void cross_check([[maybe_unused]] const Cell* code,
                                               [[maybe_unused]] const CompiledExpr& e,
                                               [[maybe_unused]] const Cell& value) {
#if defined(KIV_CHECKS)
  // Every run of an expression's first few, then every 64th.
  const uint32_t n = e.runs++;
  if (n >= 4 && (n & 63) != 0) return;
  const uint32_t top = stack::top_index();
  const uint32_t end = evaluate_expression(code, e.pos, false, true, false);
  const Cell walked = *stack::last_pushed();
  stack::drop_cells(stack::top_index() - top);
  if (end == e.end && same_value(&walked, &value)) return;
  std::fprintf(stderr,
               "compiled form: the quiet expression at %u of block node %u gave %08x %08x %08x %08x ending at %u; "
               "the walk gives %08x %08x %08x %08x ending at %u\n",
               e.pos, code->data2, value.header, value.data1, value.data2, value.data3, e.end, walked.header,
               walked.data1, walked.data2, walked.data3, end);
  std::abort();
#endif
}

// A set-word of a quiet expression (a kSet node of code whose argument is
// quiet; kPure: pure): nothing in it can see the store's frame, so the
// value is stored without one when the word's context has no hooks to call,
// and pushed; false, nothing done, otherwise.
template <bool kPure>
bool quiet_set(const Cell* code, const CompiledValue& v, const Locals& locals) {
  Cell value;
  if (!(kPure ? pure_value(v.args[0], &value, locals) : quiet_value(v.args[0], &value, locals))) return false;
  cross_check(code, v.args[0], value);
  if (v.ctx == locals.ctx && v.index < locals.count) {
    locals.image[v.index] = value;
  } else if (!context::store_word_quietly(&v.cell, &value)) {
    return false;
  }
  stack::push_copy(&value);
  return true;
}

// return of a quiet value (a kReturn node whose argument is pure): true
// when it went without a frame (its unset! result pushed, the departure
// pending); false, nothing done, otherwise.
bool quiet_return(const Cell* code, const CompiledValue& v, const Locals& locals) {
  const Cell* value = locals.value(v.ctx, v.index);
  if (!value || !same_value(value, &v.fn) || !v.args[0].pure) return false;
  Cell result;
  if (!pure_value(v.args[0], &result, locals)) return false;
  cross_check(code, v.args[0], result);
  const Cell fn = *value;
  return return_quietly(&fn, v.shape, &result);
}

// The hand-over: what the steps' calls take from the walk's call steps
// (interpreter_call_steps.h) when they make a call, or the rest of one the
// code no longer matches. Out of line, as the steps' loop runs faster
// without their code.

// A call through a path, its arguments pushed (a function's refinements
// and their arguments in its frame: place_refinements): a native or action
// called with the refinement positions, or a function's body run; the
// frame popped, the result in the path's place below the function cell.
[[gnu::noinline]] void finish_path_call(const CallSite& site, uint32_t slot, uint32_t pos, const int32_t* refs,
                                        uint32_t shape) {
  if (TYPE_OF(stack::at(slot)) == TYPE_FUNCTION) {
    finish_fetch(site, slot, pos, nullptr, static_cast<int32_t>(shape_locals(shape)));
    Cell fn = *stack::at(slot);
    run_function_body<true>(&fn, site.name);
    stack::pop_body_frame();
  } else {
    finish_fetch(site, slot, pos, refs, 0);
    stack::pop_frame();
  }
  end_call(site, slot, pos);
  end_path_call(slot - 1, tail_of(site.path), pos);
}

// A function's frame, its mandatory arguments pushed and then the
// arguments of the refinements before the first of to, in the path's
// order: those taken off the top, the tail cells pushed (every refinement
// unused), then each of those refinements' flag set and its arguments put
// in their slots, as the walk's fetch (Fetch::use_refinement) leaves the
// frame.
void place_refinements(const CompiledValue& v, size_t to) {
  // The cells above the mandatory arguments; nothing here allocates.
  const uint32_t base = stack::base_index();
  const uint32_t mandatory = shape_args(v.shape);
  const uint32_t held = stack::top_index() - base - mandatory;
  Cell args[kShapeMaxTail];
  for (uint32_t i = 0; i < held; ++i) args[i] = *stack::at(base + mandatory + i);
  stack::drop_cells(held);
  push_tail_cells(v.shape);
  for (size_t i = 0; i < to; ++i) {
    const CompiledValue::PathRefinement& r = v.refinements[i];
    *stack::at(base + r.ordinal) = Cell{TYPE_LOGIC, 1, 0, 0};
    for (uint32_t a = 0; a < r.args; ++a) copy_cell(&args[r.first - mandatory + a], stack::at(base + r.ordinal + 1 + a));
  }
}

// The rest of a call through a path when code was written while argument
// k-1 ran or the code is not at the position compiled: the arguments of
// the part of the call argument k belongs to, then the refinements after it
// read from the path as it is now, as the walk reads them; the call made,
// its frame closed.
[[gnu::noinline]] uint32_t finish_path_call_walked(const CallSite& site, uint32_t slot, uint32_t pos, const CompiledValue& v,
                                 uint32_t k) {
  const uint32_t list = argument_list(stack::at(slot));
  const bool builtin = TYPE_OF(stack::at(slot)) != TYPE_FUNCTION;
  Fetch f(site, slot, list, builtin);
  // Arguments k .. end-1 are fetched by their entries; the refinements from
  // element on are read from the path now. Those read before argument k-1
  // ran (the first `done`, every one whose arguments start before k, none
  // when k is a mandatory one) are as compiled.
  uint32_t end = std::max<uint32_t>(k, shape_args(v.shape));
  uint32_t element = site.path->data1 + site.path_pos;
  size_t done = 0;
  for (const CompiledValue::PathRefinement& r : v.refinements) {
    if (r.first >= k) break;
    f.note_seen(r.ordinal);
    if (builtin) f.refs[r.ordinal - 1] = r.first;
    end = std::max<uint32_t>(end, r.first + r.args);
    element = r.element + 1;
    ++done;
  }
  CodeView view = code_view(site.code);
  HeldPtr<const Cell> e = series_head_cell(list);
  for (uint32_t i = k; i < end; ++i)
    pos = fetch_checked<true>(site, slot, list, v.entries[i], &e, pos, false, true, &view);
  if (builtin) f.fetched = end;
  else place_refinements(v, done);
  pos = f.use_path(pos, false, element);
  finish_path_call(site, slot, pos, f.refs.data(), v.shape);
  return pos;
}

// Its end at kPathCallEnd: made with the refinement positions compiled
// while form holds, else with the refinements after the last argument read
// as they are now; nothing when finish_path_call_walked made it.
[[gnu::noinline]] void finish_path_call_step(const Cell* code, const CompiledValue& v, uint32_t slot, uint32_t pos,
                           const CompiledBody& form) {
  // Made already (finish_path_call_walked): its result is in the path's
  // place at slot - 1, the top just above it; while the call is open its
  // function cell at slot is on the stack too.
  if (stack::top_index() == slot) return;
  const CallSite site = call_site(code, v, slot);
  if (!compiled_holds(form)) {
    finish_path_call_walked(site, slot, pos, v, static_cast<uint32_t>(v.entries.size()));
    return;
  }
  if (TYPE_OF(stack::at(slot)) == TYPE_FUNCTION) place_refinements(v, v.refinements.size());
  finish_path_call(site, slot, pos, v.refs.data(), v.shape);
}

// The end of a call once its arguments are pushed: the body or entry run,
// the frame popped, the result in the function cell's place.
[[gnu::noinline]] void finish_shaped_call(const CallSite& site, uint32_t slot, uint32_t pos, uint32_t shape) {
  push_tail_cells(shape);
  const Cell fn = *stack::at(slot);
  if (TYPE_OF(&fn) == TYPE_FUNCTION) {
    run_shaped_call<true>(site, slot, pos, shape, fn);
  } else if (passes_return_q(&fn)) {
    // if, unless or either whose condition called.
    run_fetched_branch(site, slot, pos);
    stack::pop_frame();
  } else {
    run_shaped_call<false>(site, slot, pos, shape, fn);
  }
  end_call(site, slot, pos);
}

// The same for a call of if, unless or either (whose condition called)
// with compiled branches: the branch taken runs by its compiled form when
// it is the block compiled and form holds.
[[gnu::noinline]] void finish_branch_call(const CallSite& site, uint32_t slot, uint32_t pos, const CompiledValue& call,
                                          const CompiledBody& form, const Locals& locals) {
  run_fetched_branch(site, slot, pos, &call, &form, &locals);
  stack::pop_frame();
  end_call(site, slot, pos);
}

// if, unless and either called by a word, tracing off, whose condition needs
// no call (quiet_value) and whose branches are blocks written in the code,
// no operator after them: the condition is found without a frame, since
// nothing in it can see one, and the call's frame is opened only when a
// branch runs. Anything else answers 0: the call's own steps or the walk
// make it.
[[gnu::noinline]] uint32_t branch_with_nodes(const Cell* code, const Cell& fn_value, const CompiledValue& v,
                           const CompiledBody& form, const Locals& locals) {
  if (v.after_ctx) {
    // An operator after the last block now takes the block as its left
    // operand: the walk makes the call.
    const Cell* next = locals.value(v.after_ctx, v.after_index);
    if (next && TYPE_OF(next) == TYPE_OP) return 0;
  }
  const CompiledExpr& c = v.args[0];
  Cell cond;
  if (!quiet_value(c, &cond, locals) || !typeset_admits(&v.typeset, TYPE_OF(&cond))) return 0;
  cross_check(code, c, cond);
  const uint32_t blocks = c.end;
  const uint32_t after = blocks + v.count - 1;
  const int32_t branch = branch_taken(v.which, !logic::falsy(&cond));
  if (branch < 0) {
    const Cell none{TYPE_NONE, 0, 0, 0};
    stack::push_copy(&none);
    return after;
  }
  const CompiledBlock& taken = *v.blocks[branch - 1];
  if (taken.single) {
    // One quiet expression, return of a quiet value or a set-word of one:
    // nothing could see a frame, so none is opened.
    const CompiledExpr& x = taken.exprs[0];
    const Cell* branch_code = code;
#if defined(KIV_CHECKS)
    // The taken block's own cell, for the cross-check.
    const Cell branch_block = code_view(code).cells[blocks + branch - 1];
    branch_code = &branch_block;
#endif
    Cell value;
    if (x.quiet && quiet_value(x, &value, locals)) {
      cross_check(branch_code, x, value);
      stack::push_copy(&value);
      return after;
    }
    if (x.ops.empty() && x.value->kind == NodeKind::kReturn && quiet_return(branch_code, *x.value, locals))
      return after;
    if (x.ops.empty() && x.value->kind == NodeKind::kSet && x.value->args[0].quiet &&
        quiet_set<false>(branch_code, *x.value, locals))
      return after;
  }
  // Else the call as evaluate_call makes it, its frame opened and its
  // arguments (the condition's value, then the blocks) pushed as the common
  // fetch pushes them, then the branch taken run by its compiled form as
  // call_branch_native runs it.
  check_stack();
  Cell fn = fn_value;
  const uint32_t slot = push_function_cell(&fn);
  {
    stack::FrameGuard guard;
    stack::open_interp_call_frame(&v.cell);
    stack::push_copy(&cond);
    for (uint32_t i = 1; i < v.count; ++i) stack::push_copy(series_head_cell(code->data2) + blocks + i - 1);
    run_branch(branch, &taken, &form, &locals);
    stack::pop_frame();
  }
  end_call(CallSite{code, &v.cell, nullptr, 0}, slot, after);
  return after;
}

// The rest of argument k's call by the walk, its function cell at slot:
// the arguments from k on; a call through a path is made there too (the
// refinements after the argument read as they are now), its kPathCallEnd
// then finding it made. Out of line: the steps take it only when the code
// is not as compiled.
[[gnu::noinline]] uint32_t fetch_rest_at(const Cell* code, const CompiledValue& v, uint32_t slot, uint32_t pos,
                                         uint32_t k) {
  const CallSite site = call_site(code, v, slot);
  if (v.path) return finish_path_call_walked(site, slot, pos, v, k);
  return fetch_shaped_rest(site, slot, pos, v.shape, k);
}

// Argument k of a call, just pushed, not admitted by its entry's types: the
// check made again against the list, which raises.
[[gnu::noinline, gnu::cold]] void refuse_argument(const Cell* code, const CompiledValue& v, uint32_t slot, uint32_t k) {
  check_argument(call_site(code, v, slot), stack::at(slot), argument_list(stack::at(slot)), v.path ? v.entries[k] : k,
                 stack::last_pushed());
}

// ---------------------------------------------------------------------------
// Running a block's flat form: one loop over its steps, the code position
// carried from step to step, each step handing its position to the walk
// when it is not as compiled (interpreter_compiled.h).

// all and any: the value of the expression just run, on top, taken (the
// stack dropped back to base, the top below each expression): true when it
// ends the run, the answer then set. The answer is held off the stack, as
// the walk holds it, so that the frames of the expressions open where the
// walk's do. It needs no root: all's is the value of the last expression
// run, which the next one replaces, and any's is set only when it stops, so
// it is never read after code has run again.
template <Stop kStop>
bool condition_stops(uint32_t base, Cell* answer) {
  const Cell* value = stack::last_pushed();
  const bool falsy = logic::falsy(value);
  const bool stop = kStop == Stop::kAll ? falsy : !falsy;
  if (kStop == Stop::kAll) *answer = stop ? Cell{TYPE_NONE, 0, 0, 0} : *value;
  else if (stop) *answer = *value;
  stack::drop_cells(stack::top_index() - base);
  return stop;
}

// all and any: the expression at *pos by the walk, as they walk it, then
// taken as condition_stops takes it; *tail read again.
template <Stop kStop>
[[gnu::noinline]] bool walk_condition(const Cell* code, uint32_t* pos, uint32_t* tail, uint32_t base, Cell* answer) {
  Cell value;
  *pos = interpreter::evaluate_next_value(code, *pos, &value);
  stack::push_copy(&value);
  *tail = tail_of(code);
  return pending() || condition_stops<kStop>(base, answer);
}

// The value at pos by the walk (a value whose node no longer holds).
[[gnu::noinline]] uint32_t walk_value(const Cell* code, uint32_t pos) {
  return evaluate_expression(code, pos, true, true, false);
}

// kPathCall, a call through a path of a native, action or function
// (CompiledValue::path): when the path's word names what it named when
// compiled, the path pushed below the function cell, as the walk keeps it
// while the call runs, and the call opened, its function cell's slot and
// the position after the path answered; else the path walked in place
// (slot 0). Out of line, as the steps' loop runs faster without its code.
struct OpenedCall {
  uint32_t slot;
  uint32_t pos;
};
[[gnu::noinline]] OpenedCall start_path_call(const Cell* code, const CompiledValue& v, const Locals& locals) {
  const Cell* value = locals.value(v.ctx, v.index);
  if (v.object && value) {
    // obj/f: the word's value the same object, the word at the field's
    // index still the field's.
    value = TYPE_OF(value) == TYPE_OBJECT && object::context_of(value) == v.object &&
                    context::word_at(v.object, v.field)->data2 == v.field_symbol
                ? context::value_at(v.object, v.field)
                : nullptr;
  }
  if (!value || !same_value(value, &v.fn)) [[unlikely]] return {0, walk_value(code, v.pos)};
  check_stack();
  Cell fn = *value;
  Cell* path = stack::push_copy(&v.cell);
  path->header &= ~kFlagNewLine;
  return {open_call(&fn, &v.name), v.pos + 1};
}

// What a step tells the steps' loop: go on from the step it left in op, or
// the run is over (the code ran out, or an error or departure is pending).
enum class Next : bool { kGo, kDone };

// A paren of one expression run inline, in its block scope and code scope
// as the walk runs it: what it interrupted, by its level.
struct Paren {
  const Cell* code;
  uint32_t base, saved, tail, start;
};
using ParenScopeCell = unsigned char[sizeof(CodeScope)];

// One run of a block's flat form: what the steps carry from one to the next
// (the step, the code, the position and the tail), with each step kind's
// work as a function of its own (KIV_STEP), grouped by family. Every
// function is inlined back into run_compiled_block's loop, so that the
// carried values stay in registers as they would in one loop; the arrays
// whose addresses go out (the call slots, the parens and their code scopes)
// stay in the loop's frame. An unoptimised build gives each local of every
// inlined step a slot of its own, which made the loop's frame, and so each
// level of a recursion through compiled code, several times a walked
// level's: there each step is a call of its own.
#if defined(__OPTIMIZE__)
#define KIV_STEP gnu::always_inline
#else
#define KIV_STEP gnu::noinline
#endif
template <Stop kStop>
struct BlockRun {
  static constexpr bool kConditions = kStop != Stop::kNone;

  const FlatOp* const ops;
  const CompiledBody& form;
  const Locals& locals;
  const uint32_t base;  // all and any: the top below each expression
  Cell* const answer;   // all and any: the answer so far
  CodeScope& scope;
  uint32_t* const slots;
  Paren* const parens;
  ParenScopeCell* const paren_scopes;
  const FlatOp* op;
  const Cell* code;
  uint32_t pos;
  uint32_t tail;
  uint32_t start = 0;
  bool framed = false;  // all and any: the expression runs in its frame

  [[gnu::always_inline]] CodeScope* paren_scope(uint32_t level) const {
    return std::launder(reinterpret_cast<CodeScope*>(paren_scopes[level]));
  }
  // The argument just pushed, argument o.k of its call, checked.
  [[gnu::always_inline]] void check_argument(const FlatOp& o) const {
    const CompiledValue& v = *o.value;
    if (admits(v, o.k, stack::top_type())) [[likely]] return;
    refuse_argument(code, v, slots[o.depth], o.k);
  }
  // all and any: the expression at pos by the walk (walk_condition).
  [[gnu::always_inline]] bool walk_condition_here() {
    uint32_t p = pos, t = tail;
    const bool stop = walk_condition<kStop>(code, &p, &t, base, answer);
    pos = p;
    tail = t;
    return stop;
  }
  // The expression at pos by the walk, and the operators after pos by
  // the walk; the tail read again. Through a copy of the tail, so that no
  // address of the run's own values goes out and they stay in registers.
  [[gnu::always_inline]] void walk_expression() {
    uint32_t t = tail;
    pos = walk_block_expression(code, pos, &t);
    tail = t;
  }
  [[gnu::always_inline]] void apply_infix_here() {
    uint32_t t = tail;
    pos = apply_infix(code, pos, &t);
    tail = t;
  }
  [[gnu::always_inline]] Next next() {
    ++op;
    return Next::kGo;
  }
  [[gnu::always_inline]] Next jump(uint32_t to) {
    op = ops + to;
    return Next::kGo;
  }
  // After a step the walk made: the run ends when something is pending.
  [[gnu::always_inline]] Next next_unless_pending() { return pending() ? Next::kDone : next(); }
  [[gnu::always_inline]] Next jump_unless_pending(uint32_t to) { return pending() ? Next::kDone : jump(to); }

  // --- Expressions: their start and end, values read without a call.

  [[KIV_STEP]] Next expr() {
    if (pos >= tail || pending()) return Next::kDone;
    scope.at(pos);
    if (pos != op->pos || !compiled_holds(form)) [[unlikely]] {
      // The walk takes this expression; the steps go on from the next
      // compiled one found where the walk stops.
      if constexpr (kConditions) {
        if (walk_condition_here()) return Next::kDone;
      } else {
        walk_expression();
        if (pending()) return Next::kDone;
      }
      while (op->kind == FlatKind::kExpr && op->pos < pos) op = ops + op->jump;
      return Next::kGo;
    }
    if constexpr (kConditions) {
      // A quiet expression is read with no frame, as the walk reads it.
      framed = (op + 1)->kind != FlatKind::kQuiet && (op + 1)->kind != FlatKind::kPure;
      if (framed) stack::open_interp_call_frame(word_cell(words::WORD_BODY));
    }
    start = stack::top_index();
    return next();
  }

  [[KIV_STEP]] Next expr_end() {
    const CompiledExpr& e = *op->expr;
    const bool holds = compiled_holds(form);
    if (pos != e.end || !holds || !ends_here(e, locals)) [[unlikely]] apply_infix_here();
    Cell value = *stack::at(start);
    // An unframed condition's value stays where it was pushed.
    if (!kConditions || framed) stack::set_only_result(&value);
    else stack::drop_cells(stack::top_index() - start - 1);
    if (!holds) [[unlikely]] {
      if (!kConditions && trace::on()) trace::event(trace::EV_EXPR, code, pos, &value);
      tail = tail_of(code);
    }
    if constexpr (kConditions) {
      if (framed) stack::pop_frame();
      if (condition_stops<kStop>(base, answer)) return Next::kDone;
    }
    return next();
  }

  // The block's last step: what follows the compiled expressions, walked.
  [[KIV_STEP]] Next end() {
    while (pos < tail && !pending()) {
      scope.at(pos);
      if constexpr (kConditions) {
        if (walk_condition_here()) return Next::kDone;
      } else {
        walk_expression();
      }
    }
    return Next::kDone;
  }

  // Pushes the value of the expression at pos: computed in place when it is
  // quiet, else evaluated by the walk. Answers whether it was walked.
  [[gnu::always_inline]] bool push_expression(const CompiledExpr& e) {
    Cell value;
    if (quiet_value(e, &value, locals)) [[likely]] {
      cross_check(code, e, value);
      stack::push_copy(&value);
      pos = e.end;
      return false;
    }
    pos = evaluate_expression(code, pos, false, true, false);
    return true;
  }

  [[KIV_STEP]] Next quiet() {
    const CompiledExpr& e = *op->expr;
    if (push_expression(e) && pending()) return Next::kDone;
    return next();
  }

  [[KIV_STEP]] Next literal() {
    stack::push_copy(&op->value->cell);
    pos = op->pos + 1;
    return next();
  }

  [[KIV_STEP]] Next word() {
    const CompiledValue& v = *op->value;
    const Cell* value = locals.value(v.ctx, v.index);
    if (value && (number_type_q(TYPE_OF(value)) || plain_value_q(TYPE_OF(value)))) [[likely]] {
      stack::push_copy(value);
      pos = v.pos + 1;
      return next();
    }
    return walked();
  }

  // The value by the walk: a kWalked one, or one whose node no longer holds.
  [[KIV_STEP]] Next walked() {
    pos = walk_value(code, op->value->pos);
    return next_unless_pending();
  }

  [[KIV_STEP]] Next pure() {
    const CompiledExpr& e = *op->expr;
    Cell value;
    if (pos == e.pos && compiled_holds(form) && pure_value(e, &value, locals)) [[likely]] {
      cross_check(code, e, value);
      stack::push_copy(&value);
      pos = e.end;
      return jump(op->jump);
    }
    // Its steps run it; a condition of all or any runs in its frame.
    if constexpr (kConditions) {
      if (!framed && (op - 1)->kind == FlatKind::kExpr) {
        stack::open_interp_call_frame(word_cell(words::WORD_BODY));
        start = stack::top_index();
        framed = true;
      }
    }
    return next();
  }

  // --- Parens.

  [[KIV_STEP]] Next paren() {
    const CompiledValue& v = *op->value;
    check_stack();
    run_compiled_block(&v.cell, *v.blocks[0], form, locals, false);
    pos = v.pos + 1;
    return next_unless_pending();
  }

  // A paren of one compiled expression, its steps inline.
  [[KIV_STEP]] Next paren_open() {
    const CompiledValue& v = *op->value;
    check_stack();
    Paren& p = parens[op->depth];
    p.code = code;
    p.tail = tail;
    p.base = stack::top_index();
    p.saved = stack::open_block_scope();
    p.start = stack::top_index();
    new (paren_scopes[op->depth]) CodeScope(v.cell);
    code = &v.cell;
    pos = v.cell.data1;
    tail = tail_of(code);
    // Not as compiled: the walk takes the paren's code.
    if (pos != op->pos || !compiled_holds(form)) [[unlikely]] return jump(op->jump);
    return next();
  }

  [[KIV_STEP]] Next paren_close() {
    const CompiledValue& v = *op->value;
    const Paren& p = parens[op->depth];
    if (stack::top_index() > p.start && !pending()) [[likely]] {
      // Its expression's value, the operators after it as the walk finds
      // them now.
      const CompiledExpr& e = *op->expr;
      if (pos != e.end || !compiled_holds(form) || !ends_here(e, locals)) [[unlikely]]
        apply_infix_here();
      Cell value = *stack::at(p.start);
      stack::set_only_result(&value);
    }
    while (pos < tail && !pending()) [[unlikely]] {
      paren_scope(op->depth)->at(pos);
      walk_expression();
    }
    if (trace::on()) [[unlikely]] trace::event(trace::EV_EXIT, code, tail_of(code), stack::arguments());
    paren_scope(op->depth)->~CodeScope();
    stack::close_block_scope(p.base, p.saved, false);
    code = p.code;
    tail = p.tail;
    pos = v.pos + 1;
    return next_unless_pending();
  }

  // --- Stores: set-words of quiet and pure values, and framed ones.

  [[KIV_STEP]] Next set_quiet() {
    const CompiledValue& v = *op->value;
    if (quiet_set<false>(code, v, locals)) [[likely]] {
      pos = v.args[0].end;
      return next();
    }
    return walked();
  }

  [[KIV_STEP]] Next set_pure() {
    const CompiledValue& v = *op->value;
    if (pos == v.pos && compiled_holds(form) && quiet_set<true>(code, v, locals)) [[likely]] {
      pos = v.args[0].end;
      return jump(op->jump);
    }
    return next();
  }

  [[KIV_STEP]] Next set_open() {
    const CompiledValue& v = *op->value;
    stack::open_interp_call_frame(&v.cell);
    stack::push_copy(&v.cell);
    pos = v.pos + 1;
    return next();
  }

  // set_word_at's framed store.
  [[KIV_STEP]] Next set_close() {
    const CompiledExpr& e = *op->expr;
    if (pos != e.end || !compiled_holds(form) || !ends_here(e, locals)) [[unlikely]] pos = apply_infix(code, pos);
    const CompiledValue& v = *op->value;
    const Cell value = *stack::last_pushed();
    if (trace::on()) [[unlikely]] trace::event(trace::EV_SET, code, v.pos, &value, &v.cell);
    if (TYPE_OF(&value) == TYPE_UNSET) fire(ErrorCategory::kScript, "need-value", v.cell);
    if (v.ctx == locals.ctx && v.index < locals.count) {
      // The running function's own word: its cell in the frame, as
      // store_word_quietly finds it.
      locals.image[v.index] = value;
    } else {
      Cell word = v.cell;
      context::set_word(&word, &value);
    }
    stack::set_only_result(&value);
    stack::pop_frame();
    return next();
  }

  // --- Branches and departures.

  [[KIV_STEP]] Next branch() {
    const CompiledValue& v = *op->value;
    const Cell* value = locals.value(v.ctx, v.index);
    uint32_t after = 0;
    if (value && same_value(value, &v.fn)) [[likely]] {
      const Cell fn = *value;
      after = branch_with_nodes(code, fn, v, form, locals);
    }
    pos = after ? after : walk_value(code, v.pos);
    return next_unless_pending();
  }

  [[KIV_STEP]] Next return_step() {
    const CompiledValue& v = *op->value;
    pos = quiet_return(code, v, locals) ? v.args[0].end : walk_value(code, v.pos);
    return next_unless_pending();
  }

  // --- Calls: opened, their arguments fetched and checked, ended.

  [[KIV_STEP]] Next call() {
    const CompiledValue& v = *op->value;
    const Cell* value = locals.value(v.ctx, v.index);
    if (!value || !same_value(value, &v.fn)) [[unlikely]] {
      pos = walk_value(code, v.pos);
      return jump_unless_pending(op->jump);
    }
    check_stack();
    slots[op->depth] = open_call(value, &v.cell);
    pos = v.pos + 1;
    return next();
  }

  // Walked in place when the path's word names something else now.
  [[KIV_STEP]] Next path_call() {
    const OpenedCall opened = start_path_call(code, *op->value, locals);
    pos = opened.pos;
    if (!opened.slot) [[unlikely]] return jump_unless_pending(op->jump);
    slots[op->depth] = opened.slot;
    return next();
  }

  [[KIV_STEP]] Next path_call_end() {
    finish_path_call_step(code, *op->value, slots[op->depth], pos, form);
    return next_unless_pending();
  }

  [[KIV_STEP]] Next call_quiet() {
    const CompiledValue& v = *op->value;
    const Cell* value = locals.value(v.ctx, v.index);
    if (!value || !same_value(value, &v.fn) || !compiled_holds(form)) [[unlikely]] return walked();
    check_stack();
    Cell fn = *value;
    const uint32_t slot = push_function_cell(&fn);
    if (TYPE_OF(&fn) == TYPE_FUNCTION) stack::open_interp_fetch_frame(&v.cell, function::context_node(&fn));
    else stack::open_interp_call_frame(&v.cell);
    const CallSite site{code, &v.cell, nullptr, 1};
    pos = v.pos + 1;
    const uint32_t n = static_cast<uint32_t>(v.args.size());
    for (uint32_t k = 0; k < n; ++k) {
      const CompiledExpr& e = v.args[k];
      Cell arg;
      if (!quiet_value(e, &arg, locals)) [[unlikely]] {
        pos = fetch_rest_at(code, v, slot, pos, k);
        break;
      }
      cross_check(code, e, arg);
      stack::push_copy(&arg);
      pos = e.end;
      if (!admits(v, k, TYPE_OF(&arg))) [[unlikely]] refuse_argument(code, v, slot, k);
    }
    finish_shaped_call(site, slot, pos, v.shape);
    return next_unless_pending();
  }

  // kArg; kArgQuiet (kQuiet): its quiet expression pushed and checked.
  // Not as compiled: the rest of the call's arguments by the walk, from
  // this one on (a call through a path made there too).
  template <bool kQuiet>
  [[KIV_STEP]] Next argument() {
    if (pos != op->pos || !compiled_holds(form)) [[unlikely]] {
      pos = fetch_rest_at(code, *op->value, slots[op->depth], pos, op->k);
      return jump(op->jump);
    }
    if constexpr (kQuiet) {
      push_expression(*op->expr);
      check_argument(*op);
    }
    return next();
  }

  [[KIV_STEP]] Next argument_check() {
    const CompiledExpr& e = *op->expr;
    if (pos != e.end || !compiled_holds(form) || !ends_here(e, locals)) [[unlikely]] pos = apply_infix(code, pos);
    check_argument(*op);
    return next();
  }

  [[KIV_STEP]] Next call_end() {
    const CompiledValue& v = *op->value;
    const CallSite site{code, &v.cell, nullptr, 1};
    if (v.blocks[0] || v.blocks[1]) finish_branch_call(site, slots[op->depth], pos, v, form, locals);
    else finish_shaped_call(site, slots[op->depth], pos, v.shape);
    return next_unless_pending();
  }

  // --- Operator chains.

  // kOp: an operator whose right operand is one value; kOpOpen: one whose
  // right operand the steps that follow push, up to its kOpClose.
  [[KIV_STEP]] Next op_step() {
    const CompiledOp& s = *op->step;
    const Cell* value = nullptr;
    if (pos == s.pos && compiled_holds(form)) [[likely]] value = locals.value(s.word.data1, s.word.data3);
    if (!value || !same_value(value, &s.op)) [[unlikely]] {
      // The rest of the expression's operators by the walk.
      pos = apply_infix(code, pos);
      return jump(op->jump);
    }
    Cell fn = op_target(value);
    Cell* left = stack::last_pushed();
    if (op->kind == FlatKind::kOp || !s.numbers_first || s.kind == kFastNone || !number_type_q(TYPE_OF(left)))
        [[unlikely]] {
      // apply_infix's step: kOp's right operand is one value, whose value
      // is read here; a kOpOpen taken so leaves its right operand's steps.
      const auto right = [&]() -> const Cell* {
        const CompiledValue& v = *s.right;  // a literal or a word
        const Cell* r = op->kind != FlatKind::kOp      ? nullptr
                        : v.kind == NodeKind::kLiteral ? &v.cell
                                                       : locals.value(v.ctx, v.index);
        return r && number_type_q(TYPE_OF(r)) ? r : nullptr;
      };
      const uint32_t after = fast_infix(code, pos, fn, s.kind, s.code, right);
      pos = after ? after : call_operator(code, pos, fn, s.word);
      return op->kind == FlatKind::kOp ? next() : jump(op->jump2);
    }
    // call_fast_operator's steps, its list's checks made when compiled: the
    // operator's frame, the left operand in it, then the right operand by
    // the steps that follow.
    check_stack();
    const Cell l = *left;
    stack::drop_cells(1);
    slots[op->depth] = push_function_cell(&fn);
    stack::open_interp_call_frame(&s.word);
    stack::push_copy(&l);
    pos = s.pos + 1;
    return next();
  }

  [[KIV_STEP]] Next op_close() {
    const CompiledOp& s = *op->step;
    Cell word = s.word;
    const CallSite site{code, &word, nullptr, 0};
    if (!close_fast_operator(s.kind, s.code)) [[unlikely]] pos = fetch_arguments(site, slots[op->depth], pos, true, 2);
    stack::pop_frame();
    end_call(site, slots[op->depth], pos);
    return next();
  }
};

}  // namespace

template <Stop kStop>
[[gnu::noinline]] void run_compiled_block(const Cell* code, const CompiledBlock& compiled, const CompiledBody& form,
                                          const Locals& locals, bool pop_with_result, bool body) {
  constexpr bool kConditions = kStop != Stop::kNone;
  const Cell block = *code;
  if (compiled.ops.empty()) [[unlikely]] {
    // A paren or branch with nothing compiled: the walk's own block (a body
    // has a form only with steps).
    evaluate_scoped_block(&block, pop_with_result);
    return;
  }
  const uint32_t base = stack::top_index();
  // all and any: no block scope, as the walk opens none; each expression's
  // frame opens at base, and the answer, none until an expression gives
  // one, is made the caller's result at the end.
  const uint32_t saved = kConditions ? 0 : stack::open_block_scope();
  Cell answer{TYPE_NONE, 0, 0, 0};
  {
    // The frames the steps open are popped by them; an error or a thrown
    // departure leaves them to this guard.
    stack::FrameGuard guard;
    CodeScope scope(block);
    uint32_t slots[kFlatSlots];
    Paren parens[kFlatSlots];
    // The parens' code scopes, made and ended in place; an error or a
    // thrown departure leaves the chain at the block's own scope.
    alignas(CodeScope) ParenScopeCell paren_scopes[kFlatSlots];
    struct ScopesBack {
      CodeScope* to;
      ~ScopesBack() { g_code_scopes = to; }
    } scopes_back{&scope};
    const uint32_t tail = tail_of(&block);
    const FlatOp* const ops = compiled.ops.data();
    BlockRun<kStop> run{ops, form, locals, base, &answer, scope, slots, parens, paren_scopes,
                        ops, &block, std::min(block.data1, tail), tail};
    for (;;) {
      Next next;
      switch (run.op->kind) {
        case FlatKind::kExpr: next = run.expr(); break;
        case FlatKind::kExprEnd: next = run.expr_end(); break;
        case FlatKind::kEnd: next = run.end(); break;
        case FlatKind::kQuiet: next = run.quiet(); break;
        case FlatKind::kLit: next = run.literal(); break;
        case FlatKind::kWord: next = run.word(); break;
        case FlatKind::kParen: next = run.paren(); break;
        case FlatKind::kParenOpen: next = run.paren_open(); break;
        case FlatKind::kParenClose: next = run.paren_close(); break;
        case FlatKind::kBranch: next = run.branch(); break;
        case FlatKind::kReturn: next = run.return_step(); break;
        case FlatKind::kWalked: next = run.walked(); break;
        case FlatKind::kSetQuiet: next = run.set_quiet(); break;
        case FlatKind::kPure: next = run.pure(); break;
        case FlatKind::kSetPure: next = run.set_pure(); break;
        case FlatKind::kSetOpen: next = run.set_open(); break;
        case FlatKind::kSetClose: next = run.set_close(); break;
        case FlatKind::kCall: next = run.call(); break;
        case FlatKind::kPathCall: next = run.path_call(); break;
        case FlatKind::kPathCallEnd: next = run.path_call_end(); break;
        case FlatKind::kCallQuiet: next = run.call_quiet(); break;
        case FlatKind::kArg: next = run.template argument<false>(); break;
        case FlatKind::kArgQuiet: next = run.template argument<true>(); break;
        case FlatKind::kArgCheck: next = run.argument_check(); break;
        case FlatKind::kCallEnd: next = run.call_end(); break;
        case FlatKind::kOp:
        case FlatKind::kOpOpen: next = run.op_step(); break;
        case FlatKind::kOpClose: next = run.op_close(); break;
        default:
          // Every step's kind is one of the above (no bounds test in the dispatch).
          __builtin_unreachable();
      }
      if (next == Next::kDone) break;
    }
    if (!kConditions && !body && trace::on()) trace::event(trace::EV_EXIT, &block, tail_of(&block), stack::arguments());
  }
  if constexpr (kConditions) {
    // Left by a departure, the answer may name what the expression that
    // departed let go.
    if (pending()) answer = Cell{TYPE_NONE, 0, 0, 0};
    stack::set_only_result(&answer);
  } else {
    stack::close_block_scope(base, saved, pop_with_result);
  }
}

template void run_compiled_block<Stop::kNone>(const Cell*, const CompiledBlock&, const CompiledBody&, const Locals&,
                                              bool, bool);

}  // namespace kiv::interpreter::internal

namespace kiv::interpreter {

bool compiled_form_q(const Cell& block) {
  const internal::Entry* e = internal::find_entry(block);
  return e && !e->body->stale;
}

void evaluate_conditions(const Cell* code, bool all) {
  using namespace internal;
  const Cell block = *code;
  CompiledBody* form = fast_routes() ? compiled_body(block) : nullptr;
  if (form && form->block.heavy >= 2) {
    // A block that calls twice or more: by its form (the walk enters a
    // lighter block for less).
    BodyRun run(form);
    const Locals locals = innermost_locals();
    if (all) run_compiled_block<Stop::kAll>(&block, form->block, *form, locals, true);
    else run_compiled_block<Stop::kAny>(&block, form->block, *form, locals, true);
    return;
  }
  uint32_t pos = std::min(block.data1, tail_of(&block));
  Cell value{TYPE_NONE, 0, 0, 0};
  while (pos < tail_of(&block)) {
    pos = evaluate_next_value(&block, pos, &value);
    if (logic::falsy(&value) == all) {
      // all stops at a false or none value and answers none; any stops at
      // any other and answers it.
      if (all) value = Cell{TYPE_NONE, 0, 0, 0};
      break;
    }
  }
  if (!all && logic::falsy(&value)) value = Cell{TYPE_NONE, 0, 0, 0};
  stack::set_only_result(&value);
}

}  // namespace kiv::interpreter
