/*
 * Builds function! values from a spec block and a body block, and answers their make, reflect,
 * form, mold and compare actions. A spec is first checked in one forward pass that either raises
 * an error or yields the header flags. push checks none of this itself, so make calls check_spec
 * before it. push then joins a context, the spec node and a five-cell block into one cell, and
 * copies of that cell share the block. The local collector works earlier, on a spec copy, adding
 * words the body sets, while the last helpers count local slots and fill them on the stack.
 */
#include "runtime/datatypes/function.h"

#include <string_view>
#include <vector>

#include "runtime/collector.h"
#include "runtime/cycle_stack.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/argument_list.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/series_common.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/raise.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/type_traits.h"
#include "runtime/words.h"

namespace kiv::function {
namespace {

const Cell kNone{TYPE_NONE, 0, 0, 0};

inline bool arg_word_q(uint32_t t) { return t == TYPE_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD; }
inline bool any_word_kind_q(uint32_t t) { return type_in_group(t, kGroupAnyWord) || t == TYPE_REFINEMENT; }

uint32_t canonical_of(const Cell* w) { return symbol::canonical(w->data2); }

// Compares canonical symbols only, not the cell's type, so a word, a set-word and a refinement of
// one name all match and callers test the type themselves. An id whose symbol is 0 matches
// nothing.
bool is_symbol(const Cell* w, words::Id id) {
  uint32_t sym = words::symbol_of(id);
  return sym != 0 && canonical_of(w) == symbol::canonical(sym);
}

[[noreturn]] void bad_func_def(const Cell* spec) {
  Cell s = *spec;
  fire(ErrorCategory::kScript, "bad-func-def", s);
}

// The values of a type block: each a word naming a datatype, a typeset or
// a word (a typeset the library has not defined yet counts by its name).
void check_type_block(uint32_t node, uint32_t head) {
  for (uint32_t i = head; i < series_length(node); ++i) {
    Cell v = series_head_cell(node)[i];
    if (TYPE_OF(&v) != TYPE_WORD) fire(ErrorCategory::kScript, "invalid-type-spec", v);
    // A word without a context cannot be looked up, so it raises no-value before get_word is
    // reached.
    if (v.data1 == 0) fire(ErrorCategory::kScript, "no-value", v);
    Cell value = *context::get_word(&v);
    switch (TYPE_OF(&value)) {
      case TYPE_DATATYPE:
      case TYPE_TYPESET:
      case TYPE_WORD:
        continue;
      case TYPE_UNSET:
        if (interpreter::named_typeset_q(v.data2)) continue;
        fire(ErrorCategory::kScript, "no-value", v);
      default:
        fire(ErrorCategory::kScript, "invalid-type-spec", v);
    }
  }
}

// One forward pass steered by two flags: returned is set by return: and local by /local. Once
// returned is set, only strings and /local may follow; once local is set, only word! values, their
// type blocks and strings may. The order is therefore arguments and refinements, then return:,
// then /local.
class SpecChecker {
 public:
  explicit SpecChecker(const Cell* spec) : spec_(spec), node_(spec->data2) {}

  uint32_t run() {
    uint32_t i = spec_->data1;
    uint32_t flags = 0;
    if (i < length()) {
      Cell first = at(i);
      // A block counts as the attribute block only in first position; later a block is taken only
      // right after a word or return:. Attribute words other than trace and no-trace pass but set
      // no flag.
      if (TYPE_OF(&first) == TYPE_BLOCK) {
        for (uint32_t k = first.data1; k < series_length(first.data2); ++k) {
          Cell a = series_head_cell(first.data2)[k];
          if (TYPE_OF(&a) != TYPE_WORD) bad_func_def(spec_);
          if (is_symbol(&a, words::SYM_TRACE)) flags |= kFlagTrace;
          if (is_symbol(&a, words::SYM_NO_TRACE)) flags |= kFlagNoTrace;
        }
        ++i;
      }
    }
    bool local = false, returned = false;
    while (i < length()) {
      Cell v = at(i);
      uint32_t t = TYPE_OF(&v);
      if (arg_word_q(t)) {
        if (local && t != TYPE_WORD) bad_func_def(spec_);
        if (returned && !local) bad_func_def(spec_);
        note_var(v);
        ++i;
        // The type block must come before the doc string: a [integer!] "text" passes, while a
        // "text" [integer!] raises here.
        if (i + 1 < length() && type_at(i) == TYPE_STRING && type_at(i + 1) == TYPE_BLOCK)
          bad_func_def(spec_);
        if (i < length() && type_at(i) == TYPE_BLOCK) {
          Cell types = at(i);
          check_type_block(types.data2, types.data1);
          ++i;
        }
        continue;
      }
      switch (t) {
        case TYPE_STRING:
          ++i;
          continue;
        case TYPE_SET_WORD: {
          if (!is_symbol(&v, words::SYM_RETURN) || returned || local) bad_func_def(spec_);
          ++i;
          // return: needs its type block at once, and only a refinement or a string may come next.
          // A refinement other than /local is then refused on the next round because returned is
          // set.
          if (i >= length() || type_at(i) != TYPE_BLOCK) bad_func_def(spec_);
          Cell types = at(i);
          check_type_block(types.data2, types.data1);
          ++i;
          if (i < length()) {
            uint32_t n = type_at(i);
            if (n != TYPE_REFINEMENT && n != TYPE_STRING) bad_func_def(spec_);
          }
          returned = true;
          continue;
        }
        case TYPE_REFINEMENT: {
          bool is_local = is_symbol(&v, words::REF_LOCAL);
          // This also refuses a second /local, since local is already true by then.
          if (local || (returned && !is_local)) bad_func_def(spec_);
          if (is_local) local = true;
          note_var(v);
          ++i;
          // A type block directly after a refinement is refused here. A set-word gets through this
          // test and is judged by its own case on the next round, which takes only return: and not
          // after /local.
          if (i < length()) {
            uint32_t n = type_at(i);
            if (!arg_word_q(n) && n != TYPE_REFINEMENT && n != TYPE_SET_WORD && n != TYPE_STRING)
              bad_func_def(spec_);
          }
          continue;
        }
        default:
          bad_func_def(spec_);
      }
    }
    return flags;
  }

 private:
  uint32_t length() const { return series_length(node_); }
  Cell at(uint32_t i) const { return series_head_cell(node_)[i]; }
  uint32_t type_at(uint32_t i) const { return TYPE_OF(series_head_cell(node_) + i); }

  // Arguments, refinements and locals share one list of names, because each becomes a slot of the
  // same context. The canonical symbol is compared, so the same name as a word and as a refinement
  // is a duplicate.
  void note_var(const Cell& v) {
    uint32_t c = canonical_of(&v);
    for (uint32_t seen : seen_)
      if (seen == c) fire(ErrorCategory::kScript, "dup-vars", v);
    seen_.push_back(c);
  }

  const Cell* spec_;
  uint32_t node_;
  std::vector<uint32_t> seen_;
};

// ---------------------------------------------------------------------------
// The local collector.

struct Collector {
  std::vector<uint32_t> known;  // canonical symbols
  std::vector<Cell> collected;  // word! cells, in order found

  bool known_q(uint32_t canonical) const {
    for (uint32_t k : known)
      if (k == canonical) return true;
    return false;
  }

  // Keeps the first occurrence of a name. Resetting the header turns a set-word into a plain word!
  // while its symbol and context stay, which is the form a spec takes after /local.
  void add(const Cell& w) {
    uint32_t c = canonical_of(&w);
    if (known_q(c)) return;
    known.push_back(c);
    Cell word = w;
    word.header = TYPE_WORD;
    collected.push_back(word);
  }

  // Descends into blocks and parens; nesting is bounded by the cycle stack.
  void walk(uint32_t node, uint32_t head) {
    // A node already being walked further up is skipped, so a block that contains itself does not
    // recurse forever.
    if (cycle_stack::find_q(node)) return;
    cycle_stack::Entry visiting(node);
    for (uint32_t i = head; i < series_length(node); ++i) {
      Cell v = series_head_cell(node)[i];
      uint32_t t = TYPE_OF(&v);
      if (t == TYPE_SET_WORD) {
        add(v);
      } else if (t == TYPE_WORD && i + 1 < series_length(node)) {
        // foreach and remove-each accept one word or a block of words, repeat only one word. A
        // block after repeat is not consumed here and is walked as ordinary code on the next
        // round.
        bool each = is_symbol(&v, words::SYM_FOREACH) || is_symbol(&v, words::SYM_REMOVE_EACH);
        if (each || is_symbol(&v, words::SYM_REPEAT)) {
          Cell next = series_head_cell(node)[i + 1];
          uint32_t nt = TYPE_OF(&next);
          if (nt == TYPE_WORD || nt == TYPE_SET_WORD) {
            add(next);
            ++i;
            if (nt == TYPE_SET_WORD) continue;
          } else if (each && nt == TYPE_BLOCK) {
            // Only word! values of the variable block are taken, and the block is then stepped
            // over so that it is not walked as code. For example, foreach [k v] data [n: k]
            // collects k, v and n.
            for (uint32_t k = next.data1; k < series_length(next.data2); ++k) {
              Cell w = series_head_cell(next.data2)[k];
              if (TYPE_OF(&w) == TYPE_WORD) add(w);
            }
            ++i;
          }
        }
      } else if (t == TYPE_BLOCK || t == TYPE_PAREN) {
        walk(v.data2, v.data1);
      }
    }
  }
};

}  // namespace

Cell* aux_cell(const Cell* fn, uint32_t n) { return series_own_cells(aux_node(fn)) + n; }

// Works on a copy of the cell, so clamping a head index that lies past the tail leaves the
// caller's cell alone.
uint32_t check_spec(const Cell* spec) {
  Cell s = *spec;
  uint32_t tail = series_length(s.data2);
  if (s.data1 > tail) s.data1 = tail;
  return SpecChecker(&s).run();
}

uint32_t push(const Cell* spec, const Cell* body, uint32_t context, int32_t native, int32_t second,
              uint32_t flags) {
  // Everything made here stays rooted through these cells until the new
  // function cell holds it.
  RootedCell spec_value(*spec);
  spec_value->header = TYPE_BLOCK;
  uint32_t spec_tail = series_length(spec_value->data2);
  if (spec_value->data1 > spec_tail) spec_value->data1 = spec_tail;
  // The function cell stores the spec as a bare node with no index, so a spec entered part way
  // must become a block of its own: [x a b] at index 1 is replaced by a new [a b] at index 0.
  if (spec_value->data1 > 0) {
    *spec_value = Cell{TYPE_BLOCK, 0, block::copy_cells(spec_value.get(), false, false), 0};
  }
  RootedCell body_value(body ? *body : kNone);
  if (body && series::any_block_q(TYPE_OF(body))) {
    uint32_t body_tail = series_length(body_value->data2);
    if (body_value->data1 > body_tail) body_value->data1 = body_tail;
  }

  RootedNode aux(alloc_cells(kAuxCells));
  {
    SeriesBuffer* b = node_buffer(aux);
    HeldPtr<Cell> cells = b->own_head_cell();
    for (uint32_t i = 0; i < kAuxCells; ++i) cells[i] = Cell{TYPE_UNSET, 0, 0, 0};
    cells[kAuxBody] = kNone;
    // Writing the cells directly does not move the tail, so it is set here to make the series
    // count all five.
    b->tail = b->head + kAuxCells * static_cast<uint32_t>(sizeof(Cell));
  }
  // Only a context made here gets the body bound to it below; with a context passed in, the body
  // copy keeps the bindings it came with.
  bool own_context = context == 0;
  RootedNode ctx(context);
  if (own_context) ctx = context::from_spec(spec_value.get(), true, false, kContextFunction);

  // The cell is complete before the body exists. The pushed cell and the context's self cell both
  // hold the aux node, so the values written into that block below are seen through either of
  // them.
  Cell fn{TYPE_FUNCTION | flags, ctx, spec_value->data2, aux};
  Cell* pushed = stack::push_copy(&fn);
  (void)pushed;
  *context::self_cell(ctx) = fn;

  // Without a block body, as for a native, slot 0 keeps the none! written above.
  if (series::any_block_q(TYPE_OF(body_value.get()))) {
    Cell copy{TYPE_BLOCK, 0, block::copy_cells(body_value.get(), true, true), 0};
    // A body the library wrote stays library code in the function's copy.
    if (block::library_code_q(body_value->data2)) block::mark_library_code(copy.data2);
    // Stored before binding, so the copy can already be reached from the pushed function while
    // bind_block works on it.
    series_own_cells(aux)[kAuxBody] = copy;
    if (own_context) context::bind_block(&copy, ctx, false);
  }
  // Index 0 means no native, so the slot stays unset! rather than holding a zero.
  if (native) series_own_cells(aux)[kAuxNative] = Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(native), 0};
  if (second) series_own_cells(aux)[kAuxSecondEntry] = Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(second), 0};
  return ctx;
}

// Works in three steps: note the spec's names, cut the spec at /extern, then append what the body
// adds. With spec [a /extern b /local c] and body [b: 1 d: 2], the names a, b and c are known, c
// is saved, the spec is cut to [a], the walk finds d, and the result is [a /local c d].
void collect_locals(Cell* spec, const Cell* body) {
  Collector c;
  uint32_t node = spec->data2;
  uint32_t head = spec->data1;
  int32_t extern_at = -1;
  for (uint32_t i = head; i < series_length(node); ++i) {
    Cell v = series_head_cell(node)[i];
    if (TYPE_OF(&v) == TYPE_REFINEMENT && is_symbol(&v, words::REF_EXTERN)) {
      extern_at = static_cast<int32_t>(i);
      break;
    }
  }
  // Every word of the original spec is known, externs included.
  for (uint32_t i = head; i < series_length(node); ++i) {
    Cell v = series_head_cell(node)[i];
    uint32_t t = TYPE_OF(&v);
    if (any_word_kind_q(t)) {
      // When /extern is present, anything but words, blocks and strings raises bad-func-extern,
      // wherever in the spec it stands.
      c.known.push_back(canonical_of(&v));
    } else if (extern_at >= 0 && t != TYPE_BLOCK && t != TYPE_STRING) {
      fire(ErrorCategory::kScript, "bad-func-extern", v);
    }
  }
  if (extern_at >= 0) {
    uint32_t i = static_cast<uint32_t>(extern_at) + 1;
    while (i < series_length(node) && TYPE_OF(series_head_cell(node) + i) == TYPE_WORD) ++i;
    if (i < series_length(node)) {
      Cell v = series_head_cell(node)[i];
      if (TYPE_OF(&v) == TYPE_REFINEMENT && is_symbol(&v, words::REF_LOCAL)) {
        for (++i; i < series_length(node); ++i) {
          Cell w = series_head_cell(node)[i];
          // Pushed straight into collected, because add would drop these words as already known.
          // They have to be saved now, since the cut below removes them from the spec.
          if (TYPE_OF(&w) == TYPE_WORD) c.collected.push_back(Cell{TYPE_WORD, w.data1, w.data2, w.data3});
        }
      }
    }
    Cell cut = *spec;
    block::truncate_at(&cut, extern_at);
  }
  if (body && series::any_block_q(TYPE_OF(body))) c.walk(body->data2, body->data1);
  // With nothing to add, the spec gains no empty /local.
  if (c.collected.empty()) return;

  // Searched after the cut, so a /local that stood behind /extern no longer counts and a new
  // marker is appended.
  bool has_local = false;
  for (uint32_t i = head; i < series_length(node); ++i) {
    Cell v = series_head_cell(node)[i];
    if (TYPE_OF(&v) == TYPE_REFINEMENT && is_symbol(&v, words::REF_LOCAL)) has_local = true;
  }
  // The collected words are plain values in C++ memory: words keep their
  // context alive only through a rooted cell, so each is appended before
  // anything else allocates (their contexts are the global one or contexts
  // reachable from the body, which the caller roots).
  if (!has_local) {
    Cell local = *words::cell_of(words::REF_LOCAL);
    block::append_cell(spec, &local);
  }
  for (const Cell& w : c.collected) {
    // The /local marker already uses this name, and a word! local beside it would be a duplicate
    // in the context.
    if (is_symbol(&w, words::WORD_LOCAL)) continue;
    block::append_cell(spec, &w);
  }
}

// Counts word! values up to the end of the spec and passes over doc strings and type blocks. For
// [a /local b "text" c] the answer is 3: the marker, b and c.
int32_t count_locals(uint32_t spec, uint32_t start, bool required) {
  uint32_t n = series_length(spec);
  for (uint32_t i = start; i < n; ++i) {
    HeldPtr<const Cell> v = series_head_cell(spec) + i;
    if (TYPE_OF(v) != TYPE_REFINEMENT || !is_symbol(v, words::REF_LOCAL)) continue;
    int32_t count = 1;
    for (uint32_t k = i + 1; k < n; ++k)
      if (TYPE_OF(series_head_cell(spec) + k) == TYPE_WORD) ++count;
    return count;
  }
  return required ? -1 : 0;
}

// Takes the number count_locals gives: 3 pushes false, none!, none!, while 0 and -1 push nothing.
void init_locals(int32_t n) {
  if (n < 1) return;
  Cell f{TYPE_LOGIC, 0, 0, 0};
  stack::push_copy(&f);
  for (int32_t i = 1; i < n; ++i) stack::push_copy(&kNone);
}

// ---------------------------------------------------------------------------
// Handlers.

Cell* make(Cell* type, Cell* spec) {
  // Values after the first two are ignored; both of those must be blocks.
  if (TYPE_OF(spec) != TYPE_BLOCK || block::rs_length_q(spec) < 2) bad_func_def(spec);
  Cell s = block::rs_head(spec)[0];
  Cell b = block::rs_head(spec)[1];
  if (TYPE_OF(&s) != TYPE_BLOCK || TYPE_OF(&b) != TYPE_BLOCK) bad_func_def(spec);
  // push needs its spec and body in cells the collector sees, so both go on the argument stack
  // first.
  Cell* sp = stack::push_copy(&s);
  Cell* bp = stack::push_copy(&b);
  uint32_t flags = check_spec(sp);
  push(sp, bp, 0, 0, 0, flags);
  *type = *stack::last_pushed();
  // Removes the spec, the body and the new function, which is why the function is copied into the
  // result cell beforehand.
  stack::drop_cells(3);
  return type;
}

Cell* reflect(Cell* value, Cell* field) {
  bool word = any_word_kind_q(TYPE_OF(field));
  if (word && is_symbol(field, words::SYM_SPEC)) {
    // A deep copy: the calls read the spec, so a change made to what
    // reflection answers must not reach it.
    RootedCell spec(Cell{TYPE_BLOCK, 0, spec_node(value), 0});
    block::copy(spec.get(), value, nullptr, true, nullptr);
    return value;
  }
  // Unlike the spec, the body is answered as the function's own block, so a change made through it
  // reaches the function.
  if (word && is_symbol(field, words::SYM_BODY)) {
    *value = *aux_cell(value, kAuxBody);
    return value;
  }
  if (word && is_symbol(field, words::SYM_WORDS)) {
    // The words block's words are bound to the context already.
    Cell words{TYPE_BLOCK, 0, context::words_block(context_node(value)), 0};
    *value = Cell{TYPE_BLOCK, 0, block::copy_cells(&words, false, false), 0};
    return value;
  }
  fire(ErrorCategory::kInternal, "not-done");
}

// The text is 10 characters long, which is what comes off the limit.
int32_t form(Cell*, Cell* buffer, Cell*, int32_t limit) {
  string::append_text(buffer, "?function?");
  return limit - 10;
}

// limit is the room left and is handed from piece to piece: starting at 100, the spec gets 95
// after the five characters of "func ", and the body gets what the spec leaves. The none branch
// also writes five characters.
int32_t mold(Cell* value, Cell* buffer, MoldFlags flags, Cell* part, int32_t limit, int32_t indent) {
  Cell fn = *value;
  string::append_text(buffer, "func ");
  limit -= 5;
  Cell spec{TYPE_BLOCK, 0, spec_node(&fn), 0};
  limit = dispatch_mold(&spec, buffer, flags.nested(), part, limit, indent);
  Cell body = *aux_cell(&fn, kAuxBody);
  if (TYPE_OF(&body) == TYPE_BLOCK) return dispatch_mold(&body, buffer, flags.nested(), part, limit, indent);
  string::append_text(buffer, " none");
  return limit - 5;
}

// Identity is the node of the five-cell block. Copies of one function compare equal, while two
// functions made from the same text do not, and sorting follows node values rather than content.
int32_t compare(Cell* value1, Cell* value2, int32_t op) {
  if (TYPE_OF(value1) != TYPE_OF(value2) || !equality_or_sort_op(op)) return kNotComparable;
  return three_way(value1->data3, value2->data3);
}

void init() {
  datatype::register_type(TYPE_FUNCTION, TYPE_CONTEXT, "function!",
                          {own<ACT_MAKE>(make), own<ACT_REFLECT>(reflect), own<ACT_FORM>(form),
                           own<ACT_MOLD>(mold), own<ACT_COMPARE>(compare)});
}

}  // namespace kiv::function
