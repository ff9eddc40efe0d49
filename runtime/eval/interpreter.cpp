// The evaluation loop: a block walked expression by expression, each value
// of code evaluated (words, set-words, parens, paths handed on), operators
// applied after each value; the code scopes that say where evaluation is,
// the error position and the quick departures (interpreter.h).
#include "runtime/eval/interpreter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "runtime/collector.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/eval_hooks.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/series_common.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/eval/interpreter_compiled.h"
#include "runtime/eval/interpreter_fast.h"
#include "runtime/eval/interpreter_internal.h"
#include "runtime/eval/trace.h"
#include "runtime/raise.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/words.h"

namespace kiv::interpreter {

namespace detail {
uint32_t g_pending = 0;
uint32_t g_pending_target = 0;
}  // namespace detail

namespace internal {

Cell g_pending_value{TYPE_UNSET, 0, 0, 0};
bool g_resolved = true;

#if defined(KIV_CHECKS)
namespace {
uint64_t g_route_counts[static_cast<uint32_t>(Route::kCount)][2];
constexpr const char* kRouteNames[] = {
#define KIV_ROUTE_NAME(id, name, what) name,
    KIV_ROUTES(KIV_ROUTE_NAME)
#undef KIV_ROUTE_NAME
};
static_assert(sizeof kRouteNames / sizeof kRouteNames[0] == static_cast<uint32_t>(Route::kCount));

void print_route_counts() {
  std::fprintf(stderr, "%-14s %14s %14s\n", "route", "taken", "declined");
  for (uint32_t r = 0; r < static_cast<uint32_t>(Route::kCount); ++r) {
    std::fprintf(stderr, "%-14s %14llu %14llu\n", kRouteNames[r],
                 static_cast<unsigned long long>(g_route_counts[r][1]),
                 static_cast<unsigned long long>(g_route_counts[r][0]));
  }
}
}  // namespace

void note_route(Route route, bool taken) { ++g_route_counts[static_cast<uint32_t>(route)][taken ? 1 : 0]; }

void init_route_counts() {
  static bool installed = false;
  const char* wanted = std::getenv("KIV_ROUTE_COUNTS");
  if (installed || !wanted || std::string_view(wanted) != "1") return;
  installed = true;
  std::atexit(print_route_counts);
}
#else
void init_route_counts() {}
#endif

CodeScope* g_code_scopes = nullptr;

namespace {

// The code position when the last error was raised (its near field).
Cell g_error_code{TYPE_UNSET, 0, 0, 0};

void mark_roots() {
  collector::mark_cell(&g_error_code);
  collector::mark_cell(&g_pending_value);
  for (const CodeScope* s = g_code_scopes; s; s = s->prev()) collector::mark_cell(s->code());
  trace::mark_roots();
}

// The code of the innermost scope that is not the library's own, and its
// position; nullptr when no such scope is open. The library is seen as built
// in: an error raised inside it is placed at the code that called it, as one
// raised by a native is.
const Cell* user_code_cell(uint32_t* pos) {
  for (const CodeScope* s = g_code_scopes; s; s = s->prev()) {
    if (series::any_block_q(TYPE_OF(s->code())) && block::library_code_q(s->code()->data2)) continue;
    *pos = s->pos();
    return s->code();
  }
  return nullptr;
}
// The word that names block frames. The word table is a fixed array: the
// cell's address never changes (set by init).
const Cell* g_body_word = nullptr;

// quiet_operand out of the set-word's line, where a number starting the
// value was looked for first (its value returned, so that the number
// route's own value stays in registers).
struct PlainOperand {
  Cell value;
  uint32_t after;
};
[[gnu::noinline]] PlainOperand plain_operand(const Cell* cells, uint32_t tail, uint32_t pos) {
  PlainOperand plain{};
  plain.after = quiet_operand(cells, tail, pos, &plain.value);
  return plain;
}

// A set-word and the expression after it, under a frame named by the word.
//
// While tracing is off, an expression of numbers and fast operators only
// (i: i + 1), or one plain value (a word's, a block or string written in
// the code) that no operator follows, is computed and stored without the
// frame when the store calls no hook (store_word_quietly): nothing in it
// can raise. Otherwise the fast start of it, if any, is kept and the
// ordinary evaluation goes on from where it stopped. Pushes the value, but
// with kAlone: the set-word starts an expression of the block loop, whose
// value is left as the only result (evaluate_set_word_expression); a quiet
// store leaves it so at once and sets *alone to the code's tail (never 0
// there).
template <bool kAlone>
[[gnu::always_inline]] inline uint32_t set_word_at(const Cell* code, uint32_t pos, uint32_t* alone) {
  Cell prefix;
  bool complete = false;
  ValuesCache cache;
  uint32_t after = 0;
  const Cell* cells = nullptr;
  uint32_t count = 0;
  if (fast_routes()) {
    // The fast route: numbers and fast operators only, or a plain value,
    // stored quietly.
    const CodeView view = code_view(code);
    cells = view.cells;
    count = view.tail;
    after = number_prefix<true>(cells, count, pos + 1, &prefix, &complete, &cache);
    if (!after && pos + 1 < count) [[unlikely]] {
      // No number: a word whose value is plain, or a block or string
      // written in the code, that no operator follows.
      const PlainOperand plain = plain_operand(cells, count, pos + 1);
      prefix = plain.value;
      after = plain.after;
      complete = after != 0;
    }
    if (complete) {
      // Nothing has moved since the chain was read: the code's cells and
      // the cache still hold.
      Cell* slot = cache.store(cells + pos, prefix);
      note_route(Route::kSetWord, slot != nullptr);
      if (slot) {
        if constexpr (kAlone) {
          stack::set_only_result(&prefix);
          *alone = count;
        } else {
          stack::push_copy(&prefix);
        }
        return after;
      }
    } else {
      note_route(Route::kSetWord, false);
    }
  }
  // Tracing off, nothing has moved the code since its cells were read, and
  // nothing before the expression can change it; the tracer may.
  const Cell v = cells ? cells[pos] : read_at(code, pos);
  uint32_t at = pos;
  ++pos;
  trace::event(trace::EV_FETCH, code, at, &v);
  stack::FrameGuard guard;
  stack::open_interp_call_frame(&v);
  stack::push_copy(&v);
  trace::event(trace::EV_PUSH, code, at, &v);
  if (pos >= (cells ? count : tail_of(code))) fire(ErrorCategory::kScript, "need-value", v);
  if (after) {
    stack::push_copy(&prefix);
    pos = apply_infix(code, after);
  } else {
    pos = evaluate_expression(code, pos, false, true, false);
  }
  Cell value = *stack::last_pushed();
  trace::event(trace::EV_SET, code, at, &value, &v);
  if (TYPE_OF(&value) == TYPE_UNSET) fire(ErrorCategory::kScript, "need-value", v);
  Cell word = v;
  context::set_word(&word, &value);
  stack::set_only_result(&value);
  stack::pop_frame();
  return pos;
}

[[gnu::noinline]] uint32_t evaluate_set_word(const Cell* code, uint32_t pos) {
  uint32_t alone = 0;
  return set_word_at<false>(code, pos, &alone);
}

// The end of an expression of the block loop, its value pushed at start:
// the operators after it, then its value left as the only result and the
// code's tail as the operator step or the tracer left it in *tail.
[[gnu::always_inline]] inline uint32_t end_block_expression(const Cell* code, uint32_t start, uint32_t pos,
                                                            uint32_t* tail) {
  pos = apply_infix(code, pos, tail);
  Cell value = *stack::at(start);
  stack::set_only_result(&value);
  if (trace::on()) {
    trace::event(trace::EV_EXPR, code, pos, &value);
    *tail = tail_of(code);
  }
  return pos;
}

// A set-word starting an expression of the block loop, the whole expression
// (evaluate_block_expression's steps after the value): its value
// left as the only result. Answers the position after it in the low half
// and the code's tail as the operator step saw it last in the high half
// (one register for both).
[[gnu::noinline]] uint64_t evaluate_set_word_expression(const Cell* code, uint32_t pos) {
  const uint32_t start = stack::top_index();
  // Stored quietly (the code's tail then): no operator follows a complete
  // chain, and nothing changed the code.
  uint32_t alone = 0;
  pos = set_word_at<true>(code, pos, &alone);
  if (alone) return pos | (uint64_t{alone} << 32);
  uint32_t tail = 0;
  if (pending()) return pos;  // tail 0: the loop stops, as it does on the departure
  pos = end_block_expression(code, start, pos, &tail);
  return pos | (uint64_t{tail} << 32);
}

// The values evaluate_value_at below does not take itself (a word, a
// set-word, a paren and the common literals it takes), and a path or paren
// while tracing.
[[gnu::noinline]] uint32_t evaluate_any_value(const Cell* code, uint32_t pos, bool no_call) {
  Cell v = read_at(code, pos);
  uint32_t at = pos;
  ++pos;
  trace::event(trace::EV_FETCH, code, at, &v);
  switch (TYPE_OF(&v)) {
    case TYPE_LIT_WORD:
    case TYPE_LIT_PATH:
      set_type(&v, TYPE_OF(&v) == TYPE_LIT_WORD ? TYPE_WORD : TYPE_PATH);
      stack::push_copy(&v);
      break;
    case TYPE_GET_WORD:
      stack::push_copy(context::get_word(&v));
      break;
    case TYPE_ISSUE:
      if (pos < tail_of(code)) {
        Cell next = read_at(code, pos);
        std::string_view name = symbol::utf8_of(v.data2);
        if (TYPE_OF(&next) == TYPE_BLOCK && (name == "system" || name == "system-global"))
          fire(ErrorCategory::kInternal, "kiv-system");
      }
      stack::push_copy(&v);
      break;
    case TYPE_NATIVE:
    case TYPE_ACTION:
    case TYPE_FUNCTION:
    case TYPE_ROUTINE: {
      if (no_call) {
        stack::push_copy(&v);
        break;
      }
      CallSite site{code, word_cell(words::WORD_ANON), nullptr, 0};
      return evaluate_call(v, site, pos, false);
    }
    case TYPE_OP:
      fire(ErrorCategory::kInternal, "not-done");
    case TYPE_PATH:
    case TYPE_GET_PATH:
      pos = evaluate_path(&v, code, pos, false, TYPE_OF(&v) == TYPE_GET_PATH, nullptr);
      break;
    case TYPE_PAREN:
      // While tracing (the fetch and push events around it); its
      // expression's caller checks for a pending return.
      evaluate_block_in(&v, false, true);
      break;
    case TYPE_SET_PATH: {
      if (fast_routes()) {
        // Numbers and fast operators only, stored into a field without
        // hooks: nothing can raise, so no frame is needed (as for a
        // set-word).
        Cell prefix;
        bool complete = false;
        const CodeView view = code_view(code);
        const uint32_t after = number_prefix<false>(view.cells, view.tail, pos, &prefix, &complete, nullptr);
        const bool quiet = complete && set_field_quietly(&v, &prefix);
        note_route(Route::kSetPath, quiet);
        if (quiet) return after;
      }
      stack::FrameGuard guard;
      stack::open_interp_call_frame(word_cell(words::WORD_SET_PATH));
      if (pos >= tail_of(code)) fire(ErrorCategory::kScript, "need-value", v);
      pos = evaluate_expression(code, pos, false, true, false);
      Cell value = *stack::last_pushed();
      trace::event(trace::EV_SET, code, at, &value, &v);
      if (TYPE_OF(&value) == TYPE_UNSET) fire(ErrorCategory::kScript, "need-value", v);
      evaluate_path(&v, code, pos, true, false, stack::last_pushed());
      Cell result = *stack::last_pushed();
      stack::set_only_result(&result);
      stack::pop_frame();
      return pos;
    }
    default:
      stack::push_copy(&v);
      break;
  }
  trace::event(trace::EV_PUSH, code, at, stack::last_pushed());
  return pos;
}

// A word evaluated to an unset! or op! value.
[[noreturn, gnu::noinline, gnu::cold]] void word_value_error(Cell word, uint32_t type) {
  if (type == TYPE_OP) fire(ErrorCategory::kScript, "no-op-arg", word);
  fire(ErrorCategory::kScript, "no-value", word);
}

// The values met most: a word whose value is no op!, and values that push
// themselves. Kept small so that its entry and exit cost little; the rest
// goes to evaluate_any_value.
// c: the cell at pos, as just read.
[[gnu::always_inline]] inline uint32_t evaluate_value_at(const Cell* code, uint32_t pos, const Cell* c, bool no_call) {
  switch (TYPE_OF(c)) {
    case TYPE_WORD: {
      Cell v = *c;
      trace::event(trace::EV_FETCH, code, pos, &v);
      const Cell* value = context::get_word(&v);
      switch (TYPE_OF(value)) {
        case TYPE_UNSET:
        case TYPE_OP:
          word_value_error(v, TYPE_OF(value));
        case TYPE_NATIVE:
        case TYPE_ACTION:
        case TYPE_FUNCTION:
        case TYPE_ROUTINE: {
          if (no_call) break;
          Cell fn = *value;
          // The fast route: a call by its shape (if, unless and either:
          // evaluate_call's call_branch_native).
          if (fast_routes() && !passes_return_q(&fn)) {
            const uint32_t shape = word_call_shape(&fn);
            note_route(Route::kWordCall, shape != 0);
            if (shape) return call_by_word(code, &v, fn, pos + 1, shape);
          }
          CallSite site{code, &v, nullptr, 0};
          return evaluate_call(fn, site, pos + 1, false);
        }
        default:
          break;
      }
      stack::push_copy(value);
      if (trace::on()) trace::event(trace::EV_PUSH, code, pos, stack::last_pushed());
      return pos + 1;
    }
    case TYPE_INTEGER:
    case TYPE_FLOAT:
    case TYPE_BLOCK:
    case TYPE_STRING: {
      Cell v = *c;
      trace::event(trace::EV_FETCH, code, pos, &v);
      stack::push_copy(&v);
      if (trace::on()) trace::event(trace::EV_PUSH, code, pos, stack::last_pushed());
      return pos + 1;
    }
    case TYPE_SET_WORD:
      return evaluate_set_word(code, pos);
    case TYPE_PAREN:
      // Straight into its block scope: evaluate_block_in reads the cell
      // before anything can move the code.
      if (trace::on()) [[unlikely]] return evaluate_any_value(code, pos, no_call);
      evaluate_block_in(c, false, true);
      return pos + 1;
    case TYPE_PATH: {
      // Straight to the path, as evaluate_any_value takes it (the tracer's
      // fetch event comes first there: tracing on goes that way).
      if (trace::on()) [[unlikely]] return evaluate_any_value(code, pos, no_call);
      const Cell v = *c;
      const uint32_t after = evaluate_path(&v, code, pos + 1, false, false, nullptr);
      if (trace::on()) [[unlikely]] trace::event(trace::EV_PUSH, code, pos, stack::last_pushed());
      return after;
    }
    default:
      return evaluate_any_value(code, pos, no_call);
  }
}

// Notes where an error is raised, before anything unwinds, and reports it
// to the tracer.
void on_error(const LanguageError& error) {
  mark_engine_frames();
  uint32_t pos = 0;
  const Cell* code = user_code_cell(&pos);
  g_error_code = code ? *code : Cell{TYPE_UNSET, 0, 0, 0};
  g_error_code.header &= ~kFlagNewLine;
  g_error_code.data1 = pos;
  if (!trace::on()) return;
  RootedCell e;
  error::from_language_error(error, e.get());
  Cell here;
  bool has_code = current_code(&here);
  trace::event(trace::EV_ERROR, has_code ? &here : nullptr, has_code ? here.data1 : -1, e.get());
}

}  // namespace

}  // namespace internal

using namespace internal;

void init() {
  g_error_code = Cell{TYPE_UNSET, 0, 0, 0};
  g_pending = 0;
  g_pending_value = Cell{TYPE_UNSET, 0, 0, 0};
  g_code_scopes = nullptr;
  g_body_word = word_cell(words::WORD_BODY);
  const char* resolved = std::getenv("KIV_RESOLVED");
  g_resolved = !(resolved && std::string_view(resolved) == "0");
  init_route_counts();
  init_compiled_bodies();
  trace::init();
  collector::set_root_hook(collector::RootHook::kInterpreterPosition, mark_roots);
  stack::set_error_hook(on_error);
  series::set_function_invoker([](const Cell* fn, const Cell* args, uint32_t count, uint32_t kind, Cell* result) {
    call_function(fn, args, count, word_cell(words::WORD_COMPARE_CALLBACK), kind, result);
  });
  eval_hooks::install([](const Cell* code, bool pop_with_result) { evaluate_block(code, pop_with_result); },
                      call_function);
  eval_hooks::install_frame_caller(call_function_frame);
}

const char* type_name(uint32_t type) {
  return builtin_type_name(type);
}

bool current_code(Cell* out) {
  // The innermost scope's code and position.
  if (!g_code_scopes) return false;
  const Cell* code = g_code_scopes->code();
  if (TYPE_OF(code) != TYPE_BLOCK && TYPE_OF(code) != TYPE_PAREN) return false;
  *out = *code;
  out->header &= ~kFlagNewLine;
  out->data1 = g_code_scopes->pos();
  return true;
}

namespace {
// Whether the frame runs a function whose body the user wrote.
bool runs_user_function_q(const stack::CallFrame& f) {
  if (!f.function_context) return false;
  const Cell* fn = context::self_cell(f.function_context);
  if (TYPE_OF(fn) != TYPE_FUNCTION) return false;
  const Cell* body = series_head_cell(function::aux_node(fn)) + function::kAuxBody;
  return series::any_block_q(TYPE_OF(body)) && !block::library_code_q(body->data2);
}

bool change_hook_q(uint32_t symbol) {
  return symbol == words::symbol_of(words::WORD_ON_CHANGE_STAR) ||
         symbol == words::symbol_of(words::WORD_ON_DEEP_CHANGE_STAR);
}
}  // namespace

void mark_engine_frames() {
  const CodeScope* scope = g_code_scopes;
  for (uint32_t i = stack::frame_count(); i-- > 0;) {
    stack::CallFrame& f = *stack::frame_at(i);
    // The innermost scope open when frame i was opened.
    while (scope && scope->frames() > i) scope = scope->prev();
    bool library_caller = !scope || (series::any_block_q(TYPE_OF(scope->code())) &&
                                      block::library_code_q(scope->code()->data2));
    bool engine = !runs_user_function_q(f) && (library_caller || (f.function_context && change_hook_q(f.symbol)));
    if (engine) f.header |= stack::kFrameEngineFlag;
    else f.header &= ~stack::kFrameEngineFlag;
  }
}

bool error_position(Cell* out) {
  uint32_t t = TYPE_OF(&g_error_code);
  if (t != TYPE_BLOCK && t != TYPE_PAREN) return false;
  *out = g_error_code;
  return true;
}

uint32_t code_tail(const Cell* code) { return tail_of(code); }

namespace {

// An expression of the block loop, its value left as the only result and
// the code's tail as the operator step or the tracer left it in *tail; a
// set-word's whole expression is taken by evaluate_set_word_expression.
[[gnu::always_inline]] inline uint32_t evaluate_block_expression(const Cell* code, uint32_t pos, uint32_t* tail) {
  uint32_t start = stack::top_index();
  const Cell* c = series_head_cell(code->data2) + pos;
  if (TYPE_OF(c) == TYPE_SET_WORD) {
    const uint64_t both = evaluate_set_word_expression(code, pos);
    *tail = static_cast<uint32_t>(both >> 32);
    return static_cast<uint32_t>(both);
  }
  pos = evaluate_value_at(code, pos, c, false);
  if (pending()) return pos;
  return end_block_expression(code, start, pos, tail);
}

// The expressions of a block from its index to its tail, the last one's value
// left in the current base cell. kUntraced: entered with tracing off and no
// trace run active, where nothing the block runs can leave tracing on, so
// the enter and exit events need no test.
template <bool kUntraced = false>
[[gnu::always_inline]] inline void run_block_body(const Cell& block) {
  CodeScope scope(block);
  uint32_t pos = block.data1;
  uint32_t tail = tail_of(&block);
  if (pos > tail) pos = tail;
  if (!kUntraced && trace::on()) [[unlikely]] {
    // The tracer may change the code.
    trace::event(trace::EV_ENTER, &block, pos, &block);
    tail = tail_of(&block);
  }
  while (pos < tail && !pending()) {
    scope.at(pos);
    pos = evaluate_block_expression(&block, pos, &tail);
  }
  if (!kUntraced && trace::on()) trace::event(trace::EV_EXIT, &block, tail_of(&block), stack::arguments());
}

// A block frame that stops departures: a real frame record, so that the
// walk of a quick departure stops at it.
[[gnu::noinline]] void evaluate_block_framed(const Cell& block, bool pop_with_result) {
  stack::FrameGuard guard;
  stack::open_eval_block_frame(g_body_word, 0);
  run_block_body(block);
  if (pop_with_result) {
    stack::pop_frame_return();
  } else {
    stack::pop_frame();
  }
}

// A frame that lets every departure pass, named by the hidden <body> word,
// would be skipped by every walk of the frames: the block runs in a scope
// with no record, the stack laid out as under the frame. A departure or
// error leaving it resets the stacks to its target frame.
template <bool kUntraced = false>
[[gnu::always_inline]] inline void run_block_scoped(const Cell& block, bool pop_with_result) {
  uint32_t base = stack::top_index();
  uint32_t saved = stack::open_block_scope();
  run_block_body<kUntraced>(block);
  stack::close_block_scope(base, saved, pop_with_result);
}

}  // namespace

void evaluate_block_in(const Cell* code, bool pop_with_result, bool passes_return) {
  // Copied whole, first (code may point into a series), and left as it is:
  // changing a field of the copy just before it is read whole again stalls
  // the processor. Where the block is shown (current_code, the tracer's
  // arguments) its line flag is dropped.
  const Cell block = *code;
  check_block_room();
  check_barrier(block.data2);
  if (!passes_return) [[unlikely]] {
    evaluate_block_framed(block, pop_with_result);
    return;
  }
  run_block_scoped(block, pop_with_result);
}

namespace internal {

void evaluate_untraced_body_block(const Cell* code) {
  const Cell block = *code;
  if (CompiledBody* body = compiled_body(block)) {
    BodyRun run(body);
    run_compiled_body(&block, *body);
    return;
  }
  run_block_scoped<true>(block, true);
}

uint32_t walk_block_expression(const Cell* code, uint32_t pos, uint32_t* tail) {
  return evaluate_block_expression(code, pos, tail);
}

void evaluate_scoped_block(const Cell* code, bool pop_with_result) {
  const Cell block = *code;
  check_barrier(block.data2);
  run_block_scoped(block, pop_with_result);
}

void evaluate_parse_action(const Cell* code, bool scoped, Cell* value) {
  const Cell block = *code;
  check_stack();
  check_barrier(block.data2);
  if (scoped) [[unlikely]] {
    run_block_scoped(block, false);
  } else {
    stack::FrameGuard guard;
    stack::open_eval_block_frame(g_body_word, 0);
    // run_block_body with what the caller knows: the index is before the
    // tail and nothing traces at the start.
    KIV_ASSERT(block.data1 < tail_of(&block) && !trace::on());
    CodeScope scope(block);
    uint32_t pos = block.data1;
    uint32_t tail = tail_of(&block);
    do {
      scope.at(pos);
      pos = evaluate_block_expression(&block, pos, &tail);
    } while (pos < tail && !pending());
    if (trace::on()) trace::event(trace::EV_EXIT, &block, tail_of(&block), stack::arguments());
    stack::pop_frame();
  }
  *value = *stack::last_pushed();
  stack::drop_cells(1);
}

}  // namespace internal

// One expression: its value, then unless no_infix the operators after it;
// without keep the value is made the only result.
uint32_t evaluate_expression(const Cell* code, uint32_t pos, bool no_infix, bool keep, bool no_call) {
  const uint32_t start = stack::top_index();
  pos = evaluate_value_at(code, pos, series_head_cell(code->data2) + pos, no_call);
  if (pending()) return pos;
  if (!no_infix) pos = apply_infix(code, pos);
  if (!keep) {
    Cell value = *stack::at(start);
    stack::set_only_result(&value);
    if (trace::on()) trace::event(trace::EV_EXPR, code, pos, &value);
  }
  return pos;
}

uint32_t evaluate_next(const Cell* code, uint32_t pos, bool keep) {
  Cell block = *code;
  CodeScope scope(block);
  scope.at(pos);
  stack::FrameGuard guard;
  stack::open_interp_call_frame(word_cell(words::WORD_BODY));
  pos = evaluate_expression(&block, pos, false, false, false);
  if (keep) {
    stack::pop_frame();
  } else {
    stack::pop_frame_return();
    stack::keep_first();
  }
  return pos;
}

uint32_t evaluate_next_position(const Cell* code) {
  const Cell block = *code;
  const uint32_t tail = tail_of(&block);
  if (block.data1 < tail) return evaluate_next(&block, block.data1, true);
  stack::push_new_cell();
  return tail;
}

namespace {

// The frame a quick departure goes to: the nearest frame of the kind from
// `from` down, when every frame between lets departures pass; -1 otherwise.
// A departing native starts below its own frame, the top one.
int32_t quick_target(uint32_t kind, int32_t from = static_cast<int32_t>(stack::frame_count()) - 2) {
  // A loop native's frame lets a departure pass only while nothing traces:
  // the native's return event, which a thrown departure never reaches,
  // would be heard otherwise.
  const uint32_t passes = stack::kFramePassesReturn | (trace::on() ? 0 : stack::kFramePassesUntraced);
  for (int32_t i = from; i >= 0; --i) {
    const stack::CallFrame* f = stack::frame_at(static_cast<uint32_t>(i));
    if (f->kind() == kind) return i;
    if (!(f->header & passes)) return -1;
  }
  return -1;
}

void note_pending(uint32_t code, int32_t target, const Cell* value) {
  g_pending = code;
  g_pending_target = static_cast<uint32_t>(target);
  g_pending_value = value ? *value : Cell{TYPE_UNSET, 0, 0, 0};
  g_pending_value.header &= ~kFlagNewLine;
}

void set_pending(uint32_t code, int32_t target, const Cell* value) {
  note_pending(code, target, value);
  Cell unset{TYPE_UNSET, 0, 0, 0};
  stack::set_only_result(&unset);
}

}  // namespace

namespace internal {

bool return_without_frame(const Cell* value) {
  const int32_t target =
      quick_target(stack::FRAME_INTERP_FUNCTION & 0x0F, static_cast<int32_t>(stack::frame_count()) - 1);
  if (target < 0) return false;
  stack::push_new_cell();
  note_pending(stack::THROW_RETURN, target, value);
  return true;
}

}  // namespace internal

void leave_function(const Cell* value) {
  int32_t target = quick_target(stack::FRAME_INTERP_FUNCTION & 0x0F);
  if (target < 0) stack::throw_return(value);
  set_pending(value ? stack::THROW_RETURN : stack::THROW_EXIT, target, value);
}

void leave_loop(bool continue_loop, const Cell* value) {
  int32_t target = quick_target(stack::FRAME_LOOP);
  if (target < 0) stack::throw_break(continue_loop, value);
  set_pending(continue_loop ? stack::THROW_CONTINUE : stack::THROW_BREAK, target, value);
}

uint32_t LoopBody::take_pending() {
  uint32_t code = g_pending;
  g_pending = 0;
  stack::set_only_result(&g_pending_value);
  g_pending_value = Cell{TYPE_UNSET, 0, 0, 0};
  return code;
}

// ---------------------------------------------------------------------------
// The rounds of a loop in one call (interpreter.h).

namespace {

// One round: evaluate_block_in(&block, true, true) without the native stack
// check (made once per loop: every round runs at the same depth), then
// keep_first as the loop natives do after a round. A block run often, as
// a function's body is, runs by its compiled form when it has one and
// nothing traces.
[[gnu::always_inline]] inline void run_loop_round(const Cell& block, const stack::RoundScope& round,
                                                  RoundForm& compiled) {
  check_barrier(block.data2);
  round.open();
  if (const CompiledBody* form = compiled.get()) {
    run_compiled_block(&block, form->block, *form, compiled.locals(), false);
  } else {
    run_block_body(block);
  }
  round.close();
}

// How a round ended; kDeparted: a return or exit aimed at a function
// outside the loop is pending.
enum class RoundEnd { kNormal, kBreak, kContinue, kDeparted };

// A step made between rounds (a change hook of the loop word, the native's
// own step), with the frame stopping departures meanwhile. A departure
// thrown out of it: a break or continue aimed at the loop comes back as its
// kind, the stacks already reset to the loop frame and the frame letting
// departures through again; any other passes.
template <class Step>
[[gnu::always_inline]] inline RoundEnd between_rounds(const LoopBody& scope, uint32_t frame, Step step) {
  try {
    scope.pause();
    step();
    scope.resume();
  } catch (const stack::NonLocalExit& t) {
    if (stack::frame_count() != frame + 1) throw;
    if (t.code != stack::THROW_BREAK && t.code != stack::THROW_CONTINUE) throw;
    scope.drop_exit();
    scope.resume();
    return t.code == stack::THROW_BREAK ? RoundEnd::kBreak : RoundEnd::kContinue;
  }
  return RoundEnd::kNormal;
}

// A step's store that needs the word's change hook. The value is rooted on
// the stack while the hook runs.
[[gnu::noinline, gnu::cold]] RoundEnd store_loop_word_slowly(const LoopBody& scope, uint32_t frame, Cell word, const Cell& v) {
  return between_rounds(scope, frame, [&] {
    Cell* value = stack::push_copy(&v);
    context::set_word_slow(&word, value);
    stack::drop_cells(1);
  });
}

// The native's own step (kCall); `more` answers whether the rounds go on.
[[gnu::noinline]] RoundEnd call_loop_step(const LoopBody& scope, uint32_t frame, const LoopRounds& rounds,
                                          LoopRounds::After after, bool* more) {
  return between_rounds(scope, frame, [&] { *more = rounds.call(rounds.slot, rounds.n, after); });
}

// One round in the loop's scope, and how it ended: as run_block of the loop
// natives answers (a thrown break or continue is caught only once the stacks
// are back at the loop frame).
// With kCheck (the first round) the native stack is checked as the round
// would check it; every later round starts at this same depth.
template <bool kCheck>
[[gnu::always_inline]] inline RoundEnd loop_round(LoopBody& scope, const Cell& block, uint32_t frame,
                                                  const stack::RoundScope& round, RoundForm& compiled) {
  if constexpr (kCheck) check_stack();
  else if (g_interrupt) [[unlikely]] interrupt_reached();
  try {
    run_loop_round(block, round, compiled);
  } catch (const stack::NonLocalExit& t) {
    if (stack::frame_count() != frame + 1) throw;
    scope.drop_exit();
    if (t.code == stack::THROW_BREAK) return RoundEnd::kBreak;
    if (t.code == stack::THROW_CONTINUE) return RoundEnd::kContinue;
    throw;
  }
  if (g_pending) [[unlikely]] {
    const uint32_t code = scope.take_exit();
    if (code == stack::THROW_BREAK) return RoundEnd::kBreak;
    if (code == stack::THROW_CONTINUE) return RoundEnd::kContinue;
    // A return or exit passing the loop's frames (NativeFramePasses).
    if (g_pending) return RoundEnd::kDeparted;
  }
  return RoundEnd::kNormal;
}

// While the rounds run, the loop native's frame (just below the loop
// frame, opened by the interpreter's call) lets a return or exit from the
// body pass quickly, tracing off (quick_target): the native does nothing
// after its rounds but close its loop frame. Put back however the rounds
// end.
class NativeFramePasses {
 public:
  NativeFramePasses(uint32_t loop_frame, bool wanted) {
    if (!wanted || loop_frame == 0) return;
    stack::CallFrame* f = stack::frame_at(loop_frame - 1);
    if ((f->header >> stack::kFrameKindShift) != stack::FRAME_INTERP_CALL ||
        (f->header & stack::kFramePassesUntraced))
      return;
    f->header |= stack::kFramePassesUntraced;
    frame_ = loop_frame - 1;
  }
  ~NativeFramePasses() {
    if (frame_ != kNone && frame_ < stack::frame_count())
      stack::frame_at(frame_)->header &= ~stack::kFramePassesUntraced;
  }
  NativeFramePasses(const NativeFramePasses&) = delete;
  NativeFramePasses& operator=(const NativeFramePasses&) = delete;

 private:
  static constexpr uint32_t kNone = ~uint32_t{0};
  uint32_t frame_ = kNone;
};

template <LoopRounds::Step kStep>
LoopRounds::End run_rounds(const LoopRounds& rounds, uint32_t frame) {
  const Cell block = rounds.body;
  const Cell cond = rounds.cond;
  const Cell word = rounds.word;
  // A word of the global context (the usual loop word of a script) is found
  // by its index alone each round: its binding cannot change, but the global
  // values may have moved or grown since the last round. Any other word is
  // stored as the native would store it.
  const bool global = context::global_word_q(&word);
  int64_t next = rounds.next;
  const int64_t last = rounds.last;
  const uint32_t node = rounds.node;
  uint32_t position = rounds.position;
  LoopRounds::After after = LoopRounds::kFirst;
  // The loop frame is the top frame and stays so between rounds: a thrown
  // departure caught here has reset the stacks to it.
  const stack::RoundScope round(stack::frame_at(frame)->base);
  const NativeFramePasses native(frame, rounds.departures);
  LoopBody scope(frame);
  const Locals locals = innermost_locals();
  RoundForm body_form(block, locals);
  RoundForm cond_form(cond, locals);
  // The step and the round(s) of one pass; kGoOn, or how the rounds ended.
  // The first pass is taken apart: it alone checks the native stack.
  constexpr uint32_t kGoOn = ~uint32_t{0};
  auto pass = [&]<bool kFirst>() __attribute__((always_inline)) -> uint32_t {
    if constexpr (kStep == LoopRounds::kCount) {
      if (next <= 0) return LoopRounds::kDone;
      --next;
    } else if constexpr (kStep == LoopRounds::kCounter || kStep == LoopRounds::kBlockValues) {
      Cell v;
      if constexpr (kStep == LoopRounds::kCounter) {
        if (next > last) return LoopRounds::kDone;
        v = Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(static_cast<int32_t>(next)), 0};
        ++next;
      } else {
        // A block's unit is a cell: its length is its used bytes by sixteen.
        SeriesBuffer* b = node_buffer(node);
        if (position >= b->used_bytes() >> 4) return LoopRounds::kDone;
        v = b->head_cell()[position++];
        v.header &= ~kFlagNewLine;
      }
      // As repeat and foreach store it (set_word): quietly, else through the
      // setter with the value rooted.
      Cell* slot = global ? context::global_slot(word.data3) : nullptr;
      if (slot) [[likely]] {
        *slot = v;
      } else if (!context::store_word_quietly(&word, &v)) {
        // The counter or position has moved on: a continue from the hook
        // goes on with the next value.
        const RoundEnd hook = store_loop_word_slowly(scope, frame, word, v);
        if (hook != RoundEnd::kNormal) [[unlikely]]
          return hook == RoundEnd::kBreak ? uint32_t{LoopRounds::kBreak} : kGoOn;
      }
    } else if constexpr (kStep == LoopRounds::kCall) {
      // Each native's step moves its position on before it runs a hook, so a
      // continue from it skips the round and goes on with the next step.
      bool more = false;
      const RoundEnd hook = call_loop_step(scope, frame, rounds, after, &more);
      if (hook == RoundEnd::kBreak) return LoopRounds::kBreak;
      if (hook == RoundEnd::kContinue) {
        after = LoopRounds::kSkipped;
        return kGoOn;
      }
      if (!more) return LoopRounds::kDone;
    } else if constexpr (kStep == LoopRounds::kWhile) {
      const RoundEnd test = loop_round<kFirst>(scope, cond, frame, round, cond_form);
      if (test == RoundEnd::kDeparted) [[unlikely]] return LoopRounds::kDeparted;
      if (test != RoundEnd::kNormal) return LoopRounds::kCondDeparted;
      const Cell* value = stack::arguments();
      if (TYPE_OF(value) == TYPE_UNSET) [[unlikely]] return LoopRounds::kCondUnset;
      if (logic::falsy(value)) return LoopRounds::kDone;
    }
    const RoundEnd end = loop_round<kFirst && kStep != LoopRounds::kWhile>(scope, block, frame, round, body_form);
    if (end == RoundEnd::kBreak) return LoopRounds::kBreak;
    if (end == RoundEnd::kDeparted) [[unlikely]] return LoopRounds::kDeparted;
    if constexpr (kStep == LoopRounds::kCall)
      after = end == RoundEnd::kContinue ? LoopRounds::kContinued : LoopRounds::kNormal;
    if constexpr (kStep == LoopRounds::kUntil) {
      if (end == RoundEnd::kContinue) return kGoOn;
      const Cell* value = stack::arguments();
      if (TYPE_OF(value) == TYPE_UNSET) [[unlikely]] return LoopRounds::kCondUnset;
      if (!logic::falsy(value)) return LoopRounds::kDone;
    }
    return kGoOn;
  };
  uint32_t end = pass.template operator()<true>();
  while (end == kGoOn) end = pass.template operator()<false>();
  return static_cast<LoopRounds::End>(end);
}

}  // namespace

bool loop_rounds_on() {
  note_route(Route::kLoopRounds, g_resolved);
  return g_resolved;
}

LoopRounds::End run_loop_rounds(const LoopRounds& rounds, uint32_t frame) {
  switch (rounds.step) {
    case LoopRounds::kCount: return run_rounds<LoopRounds::kCount>(rounds, frame);
    case LoopRounds::kEndless: return run_rounds<LoopRounds::kEndless>(rounds, frame);
    case LoopRounds::kCounter: return run_rounds<LoopRounds::kCounter>(rounds, frame);
    case LoopRounds::kBlockValues: return run_rounds<LoopRounds::kBlockValues>(rounds, frame);
    case LoopRounds::kWhile: return run_rounds<LoopRounds::kWhile>(rounds, frame);
    case LoopRounds::kUntil: return run_rounds<LoopRounds::kUntil>(rounds, frame);
    case LoopRounds::kCall: return run_rounds<LoopRounds::kCall>(rounds, frame);
  }
  return LoopRounds::kDone;
}

}  // namespace kiv::interpreter
