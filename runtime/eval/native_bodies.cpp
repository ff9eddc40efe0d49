#include "runtime/eval/native_bodies.h"

#include <cctype>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/library_context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/interpreter_internal.h"
#include "runtime/eval/pure_calls.h"
#include "runtime/series.h"
#include "runtime/stack.h"

namespace kiv::interpreter::internal {

namespace {

// pick s N (first .. fifth), or pick s length? s (last, N 0): s is the
// frame's first argument.
template <int32_t N>
bool pick_nth() {
  Cell* series = stack::push_copy(stack::arguments());
  Cell* index = stack::push_copy(stack::arguments());
  if constexpr (N == 0) *index = length_value(index);
  else integer::init_cell(index, N);
  const Cell value = pick_value(series, index);
  stack::set_only_result(&value);
  return true;
}

// either none? data [true] [zero? length? data] (empty?); a length? of
// none! (which zero? refuses) is left to the walk.
bool empty_q() {
  const uint32_t top = stack::top_index();
  bool empty = true;
  if (TYPE_OF(stack::arguments()) != TYPE_NONE) {
    const int32_t length = dispatch_length_q(stack::push_copy(stack::arguments()));
    if (length == -1) {
      stack::drop_cells(stack::top_index() - top);
      return false;
    }
    empty = length == 0;
  }
  Cell value;
  logic::init_cell(&value, empty);
  stack::set_only_result(&value);
  return true;
}

// The same answers in place (a PureEntry), for the argument types whose
// pick and length? are answered in place.
template <int32_t N>
bool pure_nth(const Cell* args, Cell* out) {
  int32_t n = N;
  if (N == 0 && !pure_length(args, &n)) return false;
  const Cell index{TYPE_INTEGER, 0, static_cast<uint32_t>(n), 0};
  return pure_pick(args, &index, out);
}

bool pure_empty_q(const Cell* args, Cell* out) {
  int32_t length = 0;
  if (TYPE_OF(args) != TYPE_NONE && !pure_length(args, &length)) return false;
  logic::init_cell(out, length == 0);
  return true;
}

using Run = bool (*)();

// Each function by its global word, its body as the library writes it
// (words, integers, and blocks between "[" and "]"), and the body's work,
// on the frame and in place.
struct Native {
  const char* name;
  const char* body;
  Run run;
  PureEntry pure;
};
constexpr Native kNatives[] = {
    {"first", "pick s 1", pick_nth<1>, pure_nth<1>},
    {"second", "pick s 2", pick_nth<2>, pure_nth<2>},
    {"third", "pick s 3", pick_nth<3>, pure_nth<3>},
    {"fourth", "pick s 4", pick_nth<4>, pure_nth<4>},
    {"fifth", "pick s 5", pick_nth<5>, pure_nth<5>},
    {"last", "pick s length? s", pick_nth<0>, pure_nth<0>},
    {"empty?", "either none? data [ true ] [ zero? length? data ]", empty_q, pure_empty_q},
};

// A function bound to its body's work: the body's blocks as they were
// when bound, and the values its other words held then.
struct Bound {
  Run run = nullptr;
  PureEntry pure = nullptr;
  uint64_t epoch = 0;  // the code epoch the blocks were last found unwritten at
  bool written = false;  // a block changed since: walked from then on
  struct Block {
    uint32_t node, start;
    std::vector<Cell> cells;
  };
  std::vector<Block> blocks;
  struct Word {
    uint32_t ctx, index;
    Cell value;
  };
  std::vector<Word> words;  // a word's context, index and value then
};
std::vector<Bound> g_bound;  // entry N at N - 1

std::vector<std::string_view> tokens_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t space = text.find(' ');
    out.push_back(text.substr(0, space));
    text = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
  }
  return out;
}

// Whether the block's cells are the tokens from *at on (up to a "]" or the
// end), its words bound to the global (or library) context or to the
// function's own; records the block and those words in b.
bool matches(const Cell& block, uint32_t fn_ctx, const std::vector<std::string_view>& tokens, size_t* at,
             Bound* b) {
  const uint32_t node = block.data2;
  const uint32_t tail = series_length(node);
  std::vector<Cell> cells;
  for (uint32_t i = block.data1; i < tail; ++i) cells.push_back(series_head_cell(node)[i]);
  b->blocks.push_back(Bound::Block{node, block.data1, cells});
  for (const Cell& c : cells) {
    if (*at >= tokens.size()) return false;
    const std::string_view t = tokens[(*at)++];
    if (t == "[") {
      if (TYPE_OF(&c) != TYPE_BLOCK || !matches(c, fn_ctx, tokens, at, b)) return false;
      if (*at >= tokens.size() || tokens[(*at)++] != "]") return false;
    } else if (std::isdigit(static_cast<unsigned char>(t[0]))) {
      if (TYPE_OF(&c) != TYPE_INTEGER || integer::get(&c) != t[0] - '0' || t.size() != 1) return false;
    } else {
      if (TYPE_OF(&c) != TYPE_WORD || symbol::utf8_of(c.data2) != t) return false;
      if (c.data1 != fn_ctx) {
        // The global context, or the library context of library code.
        if (c.data1 != context::global() && c.data1 != context::library()) return false;
        const Cell* value = c.data3 != kUnresolved ? context::value_at(c.data1, c.data3) : nullptr;
        if (!value) return false;
        b->words.push_back({c.data1, c.data3, *value});
      }
    }
  }
  return *at == tokens.size() || tokens[*at] == "]";
}

// Whether the body's blocks hold the cells they held when bound; they are
// marked planned again (a write to them moves the code epoch).
[[gnu::noinline]] bool still_as_bound(Bound* b) {
  for (const Bound::Block& block : b->blocks) {
    if (series_length(block.node) != block.start + block.cells.size()) return false;
    const Cell* now = series_head_cell(block.node) + block.start;
    for (size_t i = 0; i < block.cells.size(); ++i)
      if (!same_value(now + i, &block.cells[i])) return false;
  }
  for (const Bound::Block& block : b->blocks) b->epoch = mark_planned(block.node);
  return true;
}

// The bound function of an entry when its body may run as native code now
// (the resolved form on, nothing tracing, its blocks and words as bound).
[[gnu::always_inline]] inline Bound* holding(uint32_t entry) {
  if (!fast_routes() || entry == 0 || entry > g_bound.size()) return nullptr;
  Bound& b = g_bound[entry - 1];
  if (b.written) return nullptr;
  if (b.epoch != code_epoch() && !still_as_bound(&b)) [[unlikely]] {
    b.written = true;
    return nullptr;
  }
  for (const auto& [ctx, index, value] : b.words) {
    const Cell* now = context::value_at(ctx, index);
    if (!now || !same_value(now, &value)) return nullptr;
  }
  return &b;
}

}  // namespace

bool run_native_body(uint32_t entry) {
  Bound* b = holding(entry);
  return b && b->run();
}

bool pure_native_body(uint32_t entry, const Cell* args, Cell* out) {
  // A trace run may trace inside a function flagged for it.
  if (trace::active()) return false;
  Bound* b = holding(entry);
  return b && b->pure(args, out);
}

}  // namespace kiv::interpreter::internal

namespace kiv::interpreter {

void bind_native_bodies() {
  using namespace internal;
  for (const Native& n : kNatives) {
    const Cell word = word::load(n.name);
    const Cell* value = context::get_word(&word);
    if (!value || TYPE_OF(value) != TYPE_FUNCTION) continue;
    const Cell fn = *value;
    const Cell body = *function::aux_cell(&fn, function::kAuxBody);
    if (TYPE_OF(&body) != TYPE_BLOCK) continue;
    Bound b;
    b.run = n.run;
    b.pure = n.pure;
    const std::vector<std::string_view> tokens = tokens_of(n.body);
    size_t at = 0;
    if (!matches(body, function::context_node(&fn), tokens, &at, &b) || at != tokens.size()) continue;
    for (const Bound::Block& block : b.blocks) b.epoch = mark_planned(block.node);
    g_bound.push_back(std::move(b));
    *function::aux_cell(&fn, function::kAuxNative) = Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(g_bound.size()), 0};
  }
}

}  // namespace kiv::interpreter
