/*
 * Implements object! values: making, copying, reading, writing, comparing and printing them, and
 * calling the change hooks they may carry. An object cell names its context in data1, its class id
 * in data2 and its hook record in data3, and the context's self cell holds a copy of that cell.
 * Code that starts from a context reads the self cell, so a change to the object cell has to be
 * followed by sync_self. Construction applies the spec while data3 is 0, so no hook runs half-way,
 * and looks for the hooks afterwards. From then on stores through a path or set_many reach the
 * hook functions, while the callbacks registered in init report changes that begin in the context
 * and ownership code.
 */
#include "runtime/datatypes/object.h"

#include <cstring>

#include <string>

#include "runtime/arg_checks.h"
#include "runtime/collector.h"
#include "runtime/cycle_stack.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/eval_hooks.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/series_common.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/mold_helpers.h"
#include "runtime/ownership.h"
#include "runtime/raise.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/type_traits.h"
#include "runtime/words.h"

namespace kiv::object {
namespace {

// next_class_id increments before it answers, so kFirstClassId itself is not handed out by it; the
// first id given is one above.
int32_t g_class_counter = kFirstClassId;

// Room for words and values when the number of fields is not known up front; the context can still
// take more words than this.
constexpr uint32_t kNewObjectWords = 4;

Cell none_cell() { return Cell{TYPE_NONE, 0, 0, 0}; }
Cell logic_cell(bool v) { return Cell{TYPE_LOGIC, v ? 1u : 0u, 0, 0}; }

uint32_t canonical_of(words::Id id) { return symbol::canonical(words::symbol_of(id)); }

// Both sides are compared in canonical form, so any spelling that shares the canonical symbol
// matches. Symbol 0 matches nothing.
bool symbol_is(uint32_t symbol, words::Id id) {
  return symbol != 0 && symbol::canonical(symbol) == canonical_of(id);
}

bool hook_symbol_q(uint32_t symbol) {
  return symbol_is(symbol, words::WORD_ON_CHANGE_STAR) || symbol_is(symbol, words::WORD_ON_DEEP_CHANGE_STAR);
}

// The types whose values make and copy duplicate: block! to url!, the path
// kinds, hash!, vector!, binary!, image!, tag!, email! and ref!.
bool copied_series_q(uint32_t t) { return series_group_q(t); }

// The values that copy/deep duplicates.
bool deep_copied_q(uint32_t t) { return type_in_group(t, kGroupAnyBlock | kGroupAnyString) && t != TYPE_HASH; }

// A value slot of type 0 (not filled yet) reads as unset.
Cell read_value(uint32_t ctx, uint32_t index) {
  // The result is a copy of the slot, so turning type 0 into unset does not touch the context. A
  // missing slot also reads as unset, which lets callers loop over the word count without testing
  // for null.
  Cell* v = context::value_at(ctx, index);
  if (!v) return Cell{TYPE_UNSET, 0, 0, 0};
  Cell c = *v;
  if (TYPE_OF(&c) == 0) set_unset(&c);
  return c;
}

// Word N of the context as a word! bound to it, without the changed mark.
Cell bound_word(uint32_t ctx, uint32_t index, uint32_t type = TYPE_WORD) {
  // Assigning the whole header, rather than or-ing into it, is what drops the changed mark and any
  // other flag. The symbol in data2 is kept; data1 and data3 then give the context and the index
  // where the word's value is found.
  Cell w = *context::word_at(ctx, index);
  w.header = type;
  w.data1 = ctx;
  w.data3 = index;
  return w;
}

// The set-words from the block's head to its tail (at least 1): the room a
// new object made from it takes for its words and values.
uint32_t set_word_count(const Cell* block) {
  // Counting starts at the index in data1, so set-words before the block's current position do not
  // count. [a: 1 b: 2] at index 0 gives 2 and at index 2 gives 1; a block with no set-word gives
  // 1.
  SeriesBuffer* b = node_buffer(block->data2);
  const uint32_t n = b->length();
  HeldPtr<const Cell> c = b->head_cell();
  uint32_t count = 0;
  for (uint32_t i = block->data1; i < n; ++i) count += TYPE_OF(&c[i]) == TYPE_SET_WORD ? 1 : 0;
  return count ? count : 1;
}

// Stores the object cell in its context's self cell.
void sync_self(const Cell* object) { *context::self_cell(object->data1) = *object; }

// ---------------------------------------------------------------------------
// Copying values.

// Replaces the value by a copy of its series (deep for the block kinds when
// deep is set). The value must lie on the argument stack.
void copy_series_value(Cell* value, bool deep) {
  // The copy is built in a fresh stack cell and taken out by value before that cell is dropped, so
  // value may be overwritten in the end without disturbing the copy while it is made.
  Cell* destination = stack::push_new_cell();
  Cell* copy = dispatch_copy(value, destination, nullptr, deep, nullptr);
  Cell result = *copy;
  // The new-line mark belongs to the place the value stands in, not to the series, so it is taken
  // from the old cell and not from the copy.
  result.header = (result.header & ~kFlagNewLine) | (value->header & kFlagNewLine);
  *value = result;
  stack::drop_cells(1);
}

// The locals a call of the hook pushes after its arguments (the hook
// record keeps the count with the spec it was taken from).
uint32_t count_locals(uint32_t spec_node) {
  int32_t n = function::count_locals(spec_node, 0, false);
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// Replaces value N of the object's context, a function!, by a copy whose
// body is a deep copy bound to the object (self on) and then to the copy's
// own new context; the copy runs interpreted (no native entry).
void copy_function(uint32_t obj_ctx, uint32_t index) {
  // The guard drops the two cells pushed here on every way out. The context is rooted because
  // several allocations follow before the new function is stored in it.
  stack::TopGuard guard;
  RootedNode keep_ctx(obj_ctx);
  Cell* fn = stack::push_copy(context::value_at(obj_ctx, index));
  Cell body = *function::aux_cell(fn, function::kAuxBody);
  // Without a block body there is nothing to rebind, so the copy is refused, with the function's
  // spec as the error's argument.
  if (TYPE_OF(&body) != TYPE_BLOCK) {
    Cell spec{TYPE_BLOCK, 0, fn->data2, 0};
    fire(ErrorCategory::kScript, "bad-func-def", spec);
  }
  Cell* body_copy = stack::push_new_cell();
  *body_copy = Cell{TYPE_BLOCK, 0, block::copy_cells(&body, true, true), 0};
  // A body the library wrote stays library code in the object's copy.
  if (block::library_code_q(body.data2)) block::mark_library_code(body_copy->data2);
  // The order of the two binds matters. The object comes first, then the function's own context,
  // so a parameter or local with the same name as a field ends up bound to the function. In
  // reverse order, the field would take over that word.
  context::bind_block(body_copy, obj_ctx, true);
  Cell spec{TYPE_BLOCK, 0, fn->data2, 0};
  RootedNode fn_ctx(context::from_spec(&spec, true, false, kContextFunction));
  context::bind_block(body_copy, fn_ctx, false);
  // The copy gets its own auxiliary cells, because the body in them differs from the source's.
  // They start as unset; the body and the second entry are filled in, the latter carried over from
  // the source function.
  uint32_t cells = alloc_unset_cells(function::kAuxCells);
  SeriesBuffer* b = node_buffer(cells);
  b->tail = b->head + function::kAuxCells * static_cast<uint32_t>(sizeof(Cell));
  HeldPtr<Cell> c = b->own_head_cell();
  c[function::kAuxBody] = *body_copy;
  c[function::kAuxSecondEntry] = series_head_cell(fn->data3)[function::kAuxSecondEntry];
  Cell copy{fn->header & ~kFlagNewLine, fn_ctx, fn->data2, cells};
  *context::self_cell(fn_ctx) = copy;
  // The slot is looked up again after the allocations above instead of being kept from the start.
  // The new-line mark is added after the function context's self cell has been written, so it
  // lands in the field's value alone.
  Cell* slot = context::value_at(obj_ctx, index);
  copy.header |= slot->header & kFlagNewLine;
  *slot = copy;
}

// What refresh_values copies besides the functions.
enum class SeriesCopy { kNone, kMake, kDeep };

// Copies the object's values in place: with functions, every function! is
// copied and rebound to the object; kMake copies the series types that make
// copies (the block kinds deeply, then rebound to the object), kDeep the
// series that copy/deep copies (deeply).
void refresh_values(uint32_t ctx, bool functions, SeriesCopy series) {
  RootedNode keep(ctx);
  uint32_t n = context::word_count(ctx);
  for (uint32_t i = 0; i < n; ++i) {
    Cell v = read_value(ctx, i);
    uint32_t t = TYPE_OF(&v);
    // Functions leave the loop here whether or not they are copied, so they never reach the series
    // test below. A caller that has already copied them passes functions as false to avoid a
    // second copy.
    if (t == TYPE_FUNCTION) {
      if (functions) copy_function(ctx, i);
      continue;
    }
    bool wanted = (series == SeriesCopy::kMake && copied_series_q(t)) ||
                  (series == SeriesCopy::kDeep && deep_copied_q(t));
    if (!wanted) continue;
    stack::TopGuard guard;
    Cell* held = stack::push_copy(&v);
    // Under kMake a block is copied deeply but a string is copied at its top level; under kDeep
    // both are copied deeply. The any_block_q test makes that difference, and the next line
    // rebinds block copies for kMake alone.
    copy_series_value(held, series == SeriesCopy::kDeep || series::any_block_q(t));
    if (series == SeriesCopy::kMake && series::any_block_q(t)) context::bind_block(held, ctx, true);
    *context::value_at(ctx, i) = *held;
  }
}

// Accepts either a datatype!, whose data1 is compared with t, or a typeset!, whose bits start at
// data1. A null pointer or a value of another type selects nothing.
bool in_types_q(const Cell* types, uint32_t t) {
  if (!types) return false;
  if (TYPE_OF(types) == TYPE_DATATYPE) return types->data1 == t;
  if (TYPE_OF(types) == TYPE_TYPESET) return typeset_has_q(reinterpret_cast<const uint8_t*>(&types->data1), t);
  return false;
}

// Writes into out (a rooted cell) a copy of the source object: a new context
// with the same words (rebound to it) and the values copied cell by cell,
// the same class id and type; functions copied and rebound. With deep the
// series values are copied; with types only the values of those types are
// (series deeply with deep; objects copied in turn, a cycle raising internal
// no-cycle). Hooks are found again unless keep_hooks, which leaves the
// source's hook node in place.
void copy_object(const Cell* source, Cell* out, bool deep, const Cell* types, bool keep_hooks) {
  // The source is copied to the stack first, since the caller's cell may be overwritten or moved
  // while the copy runs. The result is written to out near the end, so out is not half filled when
  // an error is raised earlier.
  stack::TopGuard guard;
  Cell* src = stack::push_copy(source);
  // Only the branch with types recurses into nested objects, so only it needs the cycle check. If
  // object a holds itself and types includes object!, the inner call finds a's context on the
  // cycle stack and raises no-cycle instead of recursing without end.
  if (types && cycle_stack::find_q(src->data1)) fire(ErrorCategory::kInternal, "no-cycle");
  cycle_stack::Entry visiting(src->data1);
  Cell* copy = stack::push_copy(src);
  copy->header &= ~kFlagNewLine;
  uint32_t ctx = context::duplicate(copy);
  // The copy must not inherit the owned flag: walk_owned_object stops at a context that has it, so
  // the copy's values would be passed over. If the copy has a deep hook, find_hooks sets up its
  // ownership anew.
  context::record(ctx)->header &= ~kFlagOwned;
  sync_self(copy);
  if (types) {
    // Functions are rebound to the new context first, whatever types says; the loop below then
    // copies the chosen values. A value whose type is not in types stays as the duplicated cell,
    // sharing its series or context with the source.
    refresh_values(ctx, true, SeriesCopy::kNone);
    uint32_t n = context::word_count(ctx);
    for (uint32_t i = 0; i < n; ++i) {
      Cell v = read_value(ctx, i);
      uint32_t t = TYPE_OF(&v);
      if (!in_types_q(types, t)) continue;
      stack::TopGuard inner_guard;
      Cell* held = stack::push_copy(&v);
      if (any_object_q(t)) {
        Cell* inner = stack::push_new_cell();
        // The nested object is copied with the same types, so the choice applies at every depth
        // reached. keep_hooks is false, so the inner copy gets a hook record of its own.
        copy_object(held, inner, deep, types, false);
        *held = *inner;
      } else if (copied_series_q(t) || t == TYPE_BITSET || t == TYPE_MAP) {
        copy_series_value(held, deep);
      }
      *context::value_at(ctx, i) = *held;
    }
  } else {
    // Without types, nested objects are not followed, even with deep: kDeep covers block and
    // string kinds, so an object field in the copy still names the same context as in the source.
    refresh_values(ctx, true, deep ? SeriesCopy::kDeep : SeriesCopy::kNone);
  }
  *out = *copy;
  // Callers that pass keep_hooks as true (make and construct) set data3 to 0 themselves, apply
  // their spec and then call find_hooks. Searching here too would be wasted work and would bind
  // ownership before the fields have their final values.
  if (!keep_hooks) {
    out->data3 = 0;
    sync_self(out);
    find_hooks(out);
  }
}

// ---------------------------------------------------------------------------
// Hooks.

// The hook record's cell for a hook (0 or 1): its word index, or
// kNoHookIndex.
uint32_t hook_index(uint32_t hooks, uint32_t which) {
  // Each record cell packs the field index in the upper 16 bits of data2 and the local count in
  // the lower 16. Field 3 with 2 locals is stored as 3 << 16 | 2 = 196610, and shifting right by
  // 16 gives 3 back.
  if (!hooks) return kNoHookIndex;
  return series_head_cell(hooks)[which].data2 >> 16;
}

// The hook function's value when the record names one; refreshes the local
// count when the function's spec changed since it was taken.
bool hook_function(const Cell* object, uint32_t which, Cell* out) {
  uint32_t hooks = hooks_of(object);
  uint32_t index = hook_index(hooks, which);
  if (index == kNoHookIndex) return false;
  uint32_t ctx = context_of(object);
  *out = read_value(ctx, index);
  // True here means that the record names a field, not that the field holds something callable:
  // code may have stored another value in it since the record was made. Callers must test the type
  // in out before calling it.
  if (TYPE_OF(out) != TYPE_FUNCTION && TYPE_OF(out) != TYPE_ROUTINE) return true;
  HeldPtr<Cell> record = series_own_cells(hooks) + which;
  // data3 of the record remembers the spec node the count was taken from. Replacing the hook
  // function changes that node, so the count is taken again once and then reused until the next
  // change.
  if (record->data3 != out->data2) {
    record->data2 = (index << 16) | (count_locals(out->data2) & 0xFFFF);
    record->data3 = out->data2;
  }
  return true;
}

void change_hook(uint32_t ctx, const Cell* word, const Cell* old_value, const Cell* new_value) {
  // The context code knows only the context, so the object, with its hook record, is read from the
  // self cell. This is why data3 has to be synced there. The copy is rooted for the length of the
  // hook call.
  Cell object = *context::self_cell(ctx);
  RootedCell keep(object);
  fire_on_change(keep.get(), word, old_value, new_value);
}

void deep_change_handler(const Cell* owner, const Cell* word, const Cell* target, const Cell* action,
                         const Cell* new_value, int32_t index, int32_t part) {
  fire_on_deep_change(owner, word, target, action, new_value, index, part);
}

// Binds (or unbinds) each value of an owned object with the object's own
// field words; objects that own their values already are boundaries and are
// passed over, as are object values sharing the owner's context.
void walk_owned_object(Cell* object, const Cell* owner, bool unbind) {
  uint32_t ctx = object->data1;
  // A context that carries the owned flag ends the walk, so an object that owns its values keeps
  // them when it is nested in another owned object.
  if (!ctx || (context::record(ctx)->header & kFlagOwned)) return;
  // Objects may refer to each other in a ring. A context already being walked is skipped, which
  // ends the recursion that bind and unbind can start through the registered walker.
  if (cycle_stack::find_q(ctx)) return;
  cycle_stack::Entry visiting(ctx);
  uint32_t n = context::word_count(ctx);
  for (uint32_t i = 0; i < n; ++i) {
    Cell* v = context::value_at(ctx, i);
    if (!v) break;
    if (unbind) {
      ownership::unbind(v);
      continue;
    }
    if (any_object_q(TYPE_OF(v)) && owner && v->data1 == owner->data1) continue;
    // The word given to bind belongs to the walked object, not to the owner. A later deep change
    // therefore names the field of the nested object in which the changed value lies.
    Cell word = bound_word(ctx, i);
    ownership::bind(v, owner, &word);
  }
}

// ---------------------------------------------------------------------------
// Form and mold.

void append_symbol(Cell* buffer, uint32_t symbol) {
  std::string text(symbol::utf8_of(symbol));
  string::append_utf8(buffer, text);
}

// Writes the object's body: each word (hooks only with all), ": " and the
// value molded, separated by line feeds (spaces when flat). Answers the limit
// left.
int32_t write_body(const Cell* object, Cell* buffer, MoldFlags flags, bool indent, int32_t level,
                   bool leading_lf, Cell* part, int32_t limit) {
  uint32_t ctx = context_of(object);
  uint32_t n = context::word_count(ctx);
  // An object without words adds nothing, not even the leading line feed, so its mold closes on
  // the same line as the opener.
  if (n == 0) return limit;
  uint32_t out = string::node_of(buffer);
  if (flags.flat) indent = false;
  const char* separator = flags.flat ? " " : "\n";
  if (leading_lf && !flags.flat) {
    // With only there is no enclosing bracket to break away from, so both the leading line feed
    // and the indentation are left out.
    if (flags.only) {
      indent = false;
    } else {
      string::append_text(buffer, "\n");
      --limit;
    }
  }
  // The last word written, so that a separator follows it only when indenting.
  uint32_t last = n;
  // Finds the last word that will be written, as trailing hook words may be skipped. With fields
  // a, b and on-change* and no all flag, last is 1, so no separator is left hanging after b.
  for (uint32_t i = 0; i < n; ++i)
    if (flags.all || !hook_symbol_q(context::word_at(ctx, i)->data2)) last = i;
  for (uint32_t i = 0; i < n; ++i) {
    // The limit is tested before a word is started, so once it is used up no further field is
    // written. It can still go below 1 inside a field.
    if (limit < 1) break;
    uint32_t symbol = context::word_at(ctx, i)->data2;
    if (!flags.all && hook_symbol_q(symbol)) continue;
    if (indent) limit = mold_indent(out, level, limit);
    int32_t before = string::length_whole(buffer);
    append_symbol(buffer, symbol);
    string::append_text(buffer, ": ");
    limit -= string::length_whole(buffer) - before;
    Cell* v = stack::push_new_cell();
    *v = read_value(ctx, i);
    clear_new_line(v);
    // A bare word after a set-word would be evaluated when the text is loaded and run. The quote
    // mark makes it give the word itself again.
    if (TYPE_OF(v) == TYPE_WORD) {
      string::append_char(buffer, '\'');
      --limit;
    }
    limit = dispatch_mold(v, buffer, flags.nested(), part, limit, level);
    stack::drop_cells(1);
    // When indenting, the separator also follows the last field, which puts the closing bracket on
    // a line of its own. Otherwise it stands between fields: flat output of two fields is a: 1 b:
    // 2 with nothing after it.
    if (indent || i != last) {
      string::append_text(buffer, separator);
      --limit;
    }
  }
  return limit;
}

// ---------------------------------------------------------------------------
// Path access.

[[noreturn]] void fire_absent(bool tail, Cell* path, Cell* element) {
  // Actions such as put have no path to report, so with a null path the element takes its place in
  // the error. Both cells are copied before fire is called.
  Cell p = path ? *path : *element;
  Cell e = *element;
  fire(ErrorCategory::kScript, tail ? "invalid-path" : "unset-path", p, e);
}

// Reflect and modify fields by symbol.
bool field_is(const Cell* field, words::Id id) {
  return word::any_word_q(TYPE_OF(field)) && symbol_is(field->data2, id);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and access.

int32_t next_class_id() { return ++g_class_counter; }

// Leaves the new cell on the stack for the caller, and writes the same cell, class id and hooks
// included, into the context's self cell.
Cell* push(uint32_t ctx, int32_t class_id, uint32_t hooks) {
  Cell* c = stack::push_new_cell();
  *c = Cell{TYPE_OBJECT, ctx, static_cast<uint32_t>(class_id), hooks};
  sync_self(c);
  return c;
}

Cell* push_context(uint32_t ctx, int32_t class_id) {
  Cell* rec = context::record(ctx);
  // Sets the tail of the values series to cover one cell for each word, so code that goes by the
  // series length sees them all. With 5 words and 16-byte cells the tail is 80 bytes past the
  // head.
  if (rec->data2) {
    SeriesBuffer* b = node_buffer(rec->data2);
    b->tail = b->head + context::word_count(ctx) * static_cast<uint32_t>(sizeof(Cell));
  }
  return push(ctx, class_id, 0);
}

// The class id stays 0 until the caller assigns one; construct and make do so once the fields are
// known.
void init_new(Cell* out, uint32_t words) {
  uint32_t ctx = context::allocate(words, false, true, 0, kContextObject);
  *out = Cell{TYPE_OBJECT, ctx, 0, 0};
  sync_self(out);
}

bool word_value_is_class_q(const Cell* word, int32_t class_id) {
  Cell* v = context::get_word(word);
  return v && TYPE_OF(v) == TYPE_OBJECT && class_of(v) == class_id;
}

bool context_value_is_class_q(uint32_t ctx, uint32_t index, int32_t class_id) {
  Cell* v = context::value_at(ctx, index);
  return v && TYPE_OF(v) == TYPE_OBJECT && class_of(v) == class_id;
}

// A missing field answers the address of the shared none_value, so the result is never null. The
// caller must not write through it without knowing that the field exists.
Cell* get_field(const Cell* object, const Cell* word) {
  int32_t i = find_field(object, word);
  if (i < 0) return &none_value;
  Cell* v = context::value_at(context_of(object), static_cast<uint32_t>(i));
  return v ? v : &none_value;
}

int32_t find_field(const Cell* object, const Cell* word) {
  return context::find_symbol(context_of(object), word->data2, true);
}

Cell* values_head(const Cell* object) { return context::values(context_of(object)); }
uint32_t word_count(const Cell* object) { return context::word_count(context_of(object)); }
const Cell* series_cell_at(const Cell* holder, uint32_t n) { return series_head_cell(holder->data2) + n; }
const Cell* first_value(const Cell* holder) { return series_cell_at(holder, 0); }

void series_clear_new_lines(uint32_t node) {
  uint32_t n = series_length(node);
  HeldPtr<Cell> c = series_own_cells(node);  // a context's values
  for (uint32_t i = 0; i < n; ++i) clear_new_line(c + i);
}

// Takes the address of the first word once and indexes from it, relying on a context's words lying
// one after another.
void clear_changed(uint32_t ctx) {
  uint32_t n = context::word_count(ctx);
  Cell* words = context::word_at(ctx, 0);
  for (uint32_t i = 0; i < n; ++i) words[i].header &= ~kFlagWordChanged;
}

// ---------------------------------------------------------------------------
// Hooks.

uint32_t find_hooks(Cell* object) {
  uint32_t ctx = context_of(object);
  const uint32_t hook_words[2] = {words::symbol_of(words::WORD_ON_CHANGE_STAR),
                                  words::symbol_of(words::WORD_ON_DEEP_CHANGE_STAR)};
  int32_t found[2];
  context::find_symbols(ctx, hook_words, found, 2);
  int32_t change = found[0];
  int32_t deep = found[1];
  // Neither hook word is present, so the object gets no record at all. A data3 of 0 is what other
  // methods test to skip hook handling entirely.
  if (change < 0 && deep < 0) {
    object->data3 = 0;
    sync_self(object);
    return 0;
  }
  uint32_t spec_nodes[2] = {0, 0};
  uint32_t counts[2] = {0, 0};
  int32_t at[2] = {change, deep};
  for (int k = 0; k < 2; ++k) {
    if (at[k] < 0) continue;
    Cell v = read_value(ctx, static_cast<uint32_t>(at[k]));
    // A hook field must hold a function! or routine! at this point. The check comes before the
    // record is allocated and data3 is set, so a bad field raises bad-field-set without leaving a
    // new record in the object.
    if (TYPE_OF(&v) != TYPE_FUNCTION && TYPE_OF(&v) != TYPE_ROUTINE) {
      Cell w = bound_word(ctx, static_cast<uint32_t>(at[k]));
      fire(ErrorCategory::kScript, "bad-field-set", w, datatype_cell(TYPE_OF(&v)));
    }
    spec_nodes[k] = v.data2;
    counts[k] = count_locals(v.data2);
  }
  uint32_t hooks = alloc_cells(2);
  SeriesBuffer* b = node_buffer(hooks);
  b->tail = b->head + 2 * static_cast<uint32_t>(sizeof(Cell));
  for (int k = 0; k < 2; ++k) {
    // The index is shifted into 16 bits, so both a real field index and kNoHookIndex have to fit
    // there and must differ from each other, or hook_index would read them back wrongly.
    uint32_t index = at[k] < 0 ? kNoHookIndex : static_cast<uint32_t>(at[k]);
    b->own_head_cell()[k] = Cell{TYPE_PAIR, 0, (index << 16) | (counts[k] & 0xFFFF), spec_nodes[k]};
  }
  object->data3 = hooks;
  sync_self(object);
  // With a deep hook the object becomes its own owner, so changes inside its values are reported
  // to it. This comes after data3 is set, because fire_on_deep_change raises an error for an owner
  // cell without a hook record.
  if (deep >= 0) {
    Cell none = none_cell();
    Cell holder = *object;
    RootedCell owner(holder);
    ownership::bind_value(owner.get(), owner.get(), &none);
  }
  return hooks;
}

bool has_deep_hook_q(uint32_t ctx) {
  return hook_index(context::self_cell(ctx)->data3, kHookDeepChange) != kNoHookIndex;
}

void fire_on_change(const Cell* object, const Cell* word, const Cell* old_value, const Cell* new_value) {
  stack::TopGuard guard;
  Cell* obj = stack::push_copy(object);
  Cell* fn = stack::push_new_cell();
  // An object without a change hook is no error; the call simply has no effect. A hook field that
  // exists but no longer holds a function! raises invalid-obj-evt below.
  if (!hook_function(obj, kHookChange, fn)) return;
  if (TYPE_OF(fn) != TYPE_FUNCTION) {
    Cell v = *fn;
    fire(ErrorCategory::kScript, "invalid-obj-evt", v);
  }
  // The arguments must lie side by side on the stack in the order word, old value, new value,
  // since call_function gets the address of the first and a count of 3. Nothing else may be pushed
  // between them.
  Cell* args = stack::push_copy(word);
  uint32_t ctx = context_of(obj);
  // The word may come from another context or be unresolved. It is then bound to this object, so
  // the hook can read the field through the word it receives.
  if (args->data1 != ctx || args->data3 == kUnresolved) {
    args->header = TYPE_WORD;
    context::word_bind_to(ctx, args);
  }
  clear_new_line(args);
  stack::push_copy(old_value);
  stack::push_copy(new_value);
  Cell* result = stack::push_new_cell();
  eval_hooks::call_function(fn, args, 3, words::cell_of(words::WORD_ON_CHANGE_STAR), kCallbackChange, result);
}

void fire_on_deep_change(const Cell* owner, const Cell* word, const Cell* target, const Cell* action,
                         const Cell* new_value, int32_t index, int32_t part) {
  stack::TopGuard guard;
  Cell* obj = stack::push_copy(owner);
  // The handler is called for an owner recorded earlier, so that owner is checked again: it has to
  // be an object that still has a hook record.
  if (!any_object_q(TYPE_OF(obj)) || hooks_of(obj) == 0) {
    Cell o = *obj;
    fire(ErrorCategory::kScript, "invalid-obj-evt", o);
  }
  Cell* fn = stack::push_new_cell();
  if (!hook_function(obj, kHookDeepChange, fn)) return;
  // A hook field holding something other than a function! is passed over quietly here, whereas
  // fire_on_change raises an error for it.
  if (TYPE_OF(fn) != TYPE_FUNCTION) return;
  Cell* args = stack::push_copy(obj);
  stack::push_copy(word);
  stack::push_copy(target);
  stack::push_copy(action);
  Cell* fresh = stack::push_copy(new_value);
  if (TYPE_OF(fresh) == TYPE_UNSET) *fresh = none_cell();
  *stack::push_new_cell() = Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(index), 0};
  *stack::push_new_cell() = Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(part), 0};
  // Runs before the result cell is pushed, so it covers exactly the seven arguments, from the
  // owner to the part count.
  for (Cell* c = args; c < stack::top(); ++c) clear_new_line(c);
  Cell* result = stack::push_new_cell();
  eval_hooks::call_function(fn, args, 7, words::cell_of(words::WORD_ON_DEEP_CHANGE_STAR), kCallbackDeep,
                              result);
}

// ---------------------------------------------------------------------------
// Natives' parts.

void set_many(Cell* object, Cell* value, bool any, bool only, bool some) {
  stack::TopGuard guard;
  Cell* obj = stack::push_copy(object);
  Cell* val = stack::push_copy(value);
  uint32_t ctx = context_of(obj);
  uint32_t n = context::word_count(ctx);
  bool hooks = hooks_of(obj) != 0;
  enum class From { kBlock, kObject, kSame } from = From::kSame;
  // With only, a block or object is not taken apart: from stays kSame and every word that is set
  // receives the value itself.
  if (!only && TYPE_OF(val) == TYPE_BLOCK) from = From::kBlock;
  else if (!only && any_object_q(TYPE_OF(val))) from = From::kObject;

  // The value word i takes; false when it takes none from the source object
  // (the source lacks the word).
  auto value_for = [&](uint32_t i, Cell* out) -> bool {
    switch (from) {
      case From::kBlock: {
        // Word i takes the value i places after the block's position, and none once the block runs
        // out. For [1 2 3] at index 1, three words get 2, 3 and none. A position past the tail is
        // brought back to the tail first.
        uint32_t k = block::rs_tail_q(val) ? series_length(val->data2) : val->data1;
        k += i;
        *out = k < series_length(val->data2) ? series_head_cell(val->data2)[k] : none_cell();
        clear_new_line(out);
        return true;
      }
      case From::kObject: {
        Cell w = *context::word_at(ctx, i);
        int32_t at = context::find_symbol(context_of(val), w.data2, true);
        if (at < 0) return false;
        *out = read_value(context_of(val), static_cast<uint32_t>(at));
        return true;
      }
      default:
        *out = *val;
        return true;
    }
  };

  // Checks all the values before storing the first, so an unset value raises need-value with the
  // object still unchanged. The check is skipped when any, only or some is given.
  if (!any && !only && !some) {
    for (uint32_t i = 0; i < n; ++i) {
      Cell v;
      if (!value_for(i, &v)) continue;
      if (TYPE_OF(&v) == TYPE_UNSET) {
        Cell w = bound_word(ctx, i);
        fire(ErrorCategory::kScript, "need-value", w);
      }
    }
  }
  // The word count is read again at each step, because a hook called by a store may change the
  // context.
  for (uint32_t i = 0; i < n && i < context::word_count(ctx); ++i) {
    Cell v;
    if (!value_for(i, &v)) continue;
    if (some && TYPE_OF(&v) == TYPE_NONE) continue;
    Cell w = bound_word(ctx, i);
    if (hooks) {
      // In an object with hooks, the hook fields themselves are passed over, so a bulk set cannot
      // replace the functions that are being called for it.
      if (hook_symbol_q(w.data2)) continue;
      context::set_in(&w, &v, ctx, true);
    } else {
      context::set_in(&w, &v, ctx, false);
    }
  }
}

void set_from_spec(uint32_t ctx, const Cell* spec_in, bool only) {
  stack::TopGuard guard;
  RootedNode keep(ctx);
  Cell* spec = stack::push_copy(spec_in);
  uint32_t node = spec->data2;
  uint32_t i = spec->data1;
  while (i < series_length(node)) {
    Cell c = series_head_cell(node)[i];
    if (TYPE_OF(&c) != TYPE_SET_WORD) {
      ++i;
      continue;
    }
    // Consecutive set-words share the value after them. In [a: b: 5] first is 0 and i stops at 2,
    // so a and b both get 5. The index then stands on the value, which the next turn skips since
    // it is not a set-word. Set-words at the very end get none.
    uint32_t first = i;
    while (i < series_length(node) && TYPE_OF(&series_head_cell(node)[i]) == TYPE_SET_WORD) ++i;
    Cell* value = stack::push_new_cell();
    *value = i < series_length(node) ? series_head_cell(node)[i] : none_cell();
    clear_new_line(value);
    // The spec is not evaluated, so words such as true, off and none would stay plain words. They
    // are turned into the values they name unless only asks for them as written. Other words are
    // stored as words.
    if (!only && TYPE_OF(value) == TYPE_WORD) {
      uint32_t s = value->data2;
      if (symbol_is(s, words::SYM_TRUE) || symbol_is(s, words::SYM_YES) || symbol_is(s, words::SYM_ON))
        *value = logic_cell(true);
      else if (symbol_is(s, words::SYM_FALSE) || symbol_is(s, words::SYM_NO) || symbol_is(s, words::SYM_OFF))
        *value = logic_cell(false);
      else if (symbol_is(s, words::SYM_NONE))
        *value = none_cell();
    }
    for (uint32_t k = first; k < i; ++k) {
      Cell w = series_head_cell(node)[k];
      w.header = TYPE_WORD;
      context::put_symbol(ctx, &w, value);
    }
    stack::drop_cells(1);
  }
}

void construct(Cell* out, const Cell* spec, const Cell* prototype, bool only) {
  stack::TopGuard guard;
  Cell* spec_held = stack::push_copy(spec);
  Cell* obj = stack::push_new_cell();
  bool grew = false;
  // The prototype's hooks are cut off before the spec is applied, so storing its values does not
  // call them; find_hooks brings them back at the end, after the fields are set.
  if (prototype) {
    copy_object(prototype, obj, false, nullptr, true);
    obj->data3 = 0;
    sync_self(obj);
    uint32_t before = context::word_count(obj->data1);
    set_from_spec(obj->data1, spec_held, only);
    grew = context::word_count(obj->data1) != before;
  } else {
    init_new(obj, kNewObjectWords);
    set_from_spec(obj->data1, spec_held, only);
    grew = true;
  }
  // An object with the same words as its prototype keeps the prototype's class id. Added words, or
  // no prototype at all, mean a new id.
  if (grew) obj->data2 = static_cast<uint32_t>(next_class_id());
  sync_self(obj);
  find_hooks(obj);
  *out = *obj;
}

// Matches fields by symbol, so the two objects may order them differently, and source words that
// the target lacks are skipped. Values are written straight into the slots: no hook is called and
// no changed mark is set.
void copy_values_from(const Cell* source, Cell* target) {
  stack::TopGuard guard;
  Cell* src = stack::push_copy(source);
  Cell* dst = stack::push_copy(target);
  uint32_t n = context::word_count(src->data1);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t symbol = context::word_at(src->data1, i)->data2;
    int32_t at = context::find_symbol(dst->data1, symbol, true);
    if (at < 0) continue;
    Cell* v = stack::push_new_cell();
    *v = read_value(src->data1, i);
    if (copied_series_q(TYPE_OF(v))) copy_series_value(v, false);
    *context::value_at(dst->data1, static_cast<uint32_t>(at)) = *v;
    stack::drop_cells(1);
  }
}

// ---------------------------------------------------------------------------
// Handlers.

namespace {

// make object! with a spec block and no prototype, for a spec of up to eight
// set-words: the context is made, its words collected and the spec bound to
// it in one walk of the spec; the hook words are looked for only when the
// spec named one or its evaluation added words. False, having done nothing,
// for a longer spec.
bool make_from_block(Cell* type, Cell* spec) {
  stack::TopGuard guard;
  Cell* obj = stack::push_new_cell();
  Cell* code = stack::push_copy(spec);
  const uint32_t hook_words[2] = {words::symbol_of(words::WORD_ON_CHANGE_STAR),
                                  words::symbol_of(words::WORD_ON_DEEP_CHANGE_STAR)};
  int32_t hooks[2];
  const uint32_t ctx = context::object_for_block(code, hook_words, hooks, 2);
  // Nothing has been written to type yet, so make can go on with its general way of building the
  // object.
  if (!ctx) return false;
  *obj = Cell{TYPE_OBJECT, ctx, 0, 0};
  sync_self(obj);
  const uint32_t collected = series_length(context::record(ctx)->data1);  // no word table yet
  // The object is already complete enough to be used by the code of its own spec: its self cell is
  // written, with class id 0 and no hooks.
  eval_hooks::evaluate_block(code, false);
  // The spec ran: no changed marks, no new-line marks on the values. The
  // words are read once: still without a word table, they are the words
  // block the record names (a table means the spec added words).
  bool grew = true;
  {
    HeldPtr<const Cell> rec = series_head_cell(ctx);
    if (rec->header & kFlagContextNoTable) {
      SeriesBuffer* words = node_buffer(rec->data1);
      // Cells are 16 bytes, so shifting the used bytes right by 4 gives the number of words: 48
      // bytes are 3. If this differs from the number collected before, the evaluation added words,
      // and one of them may be a hook.
      const uint32_t n = words->used_bytes() >> 4;
      HeldPtr<Cell> w = words->own_head_cell();  // a context's words
      for (uint32_t i = 0; i < n; ++i) w[i].header &= ~kFlagWordChanged;
      grew = n != collected;
    } else {
      clear_changed(ctx);
    }
    series_clear_new_lines(rec->data2);
  }
  obj->data2 = static_cast<uint32_t>(next_class_id());
  *context::self_cell(ctx) = *obj;
  // When neither hook word was collected and no word was added, data3 may stay 0 and the search is
  // saved.
  if (hooks[0] >= 0 || hooks[1] >= 0 || grew) find_hooks(obj);
  *type = *obj;
  return true;
}

}  // namespace

// An object as type serves as prototype and its fields are inherited; otherwise a new context is
// made. The spec is either a block to evaluate or another object whose fields are merged in. The
// result replaces the cell type points to, after everything that can raise an error has run.
Cell* make(Cell* type, Cell* spec) {
  bool prototype = any_object_q(TYPE_OF(type));
  uint32_t spec_type = TYPE_OF(spec);
  if (!prototype && spec_type == TYPE_BLOCK && make_from_block(type, spec)) return type;
  stack::TopGuard guard;
  Cell* obj = stack::push_new_cell();
  if (spec_type != TYPE_BLOCK && !any_object_q(spec_type)) {
    Cell s = *spec;
    fire(ErrorCategory::kSyntax, "malconstruct", s);
  }
  if (prototype) {
    // Functions are copied and bound to the new context here already, which is why refresh_values
    // below is told to leave them alone. The result becomes a plain object!, also when the
    // prototype is of another object kind.
    copy_object(type, obj, false, nullptr, true);
    set_type(obj, TYPE_OBJECT);
  } else {
    init_new(obj, spec_type == TYPE_BLOCK ? set_word_count(spec) : kNewObjectWords);
  }
  // Nothing fires while the spec is applied: hooks are found afterwards.
  obj->data3 = 0;
  sync_self(obj);
  uint32_t ctx = context_of(obj);
  bool grew = false;

  if (any_object_q(spec_type)) {
    Cell* source = stack::push_copy(spec);
    uint32_t n = context::word_count(source->data1);
    for (uint32_t i = 0; i < n; ++i) {
      stack::TopGuard step;
      Cell w = bound_word(source->data1, i);
      // Has to be tested before put_symbol, which adds the word when it is missing; afterwards the
      // search would succeed in both cases.
      if (context::find_symbol(ctx, w.data2, true) < 0) grew = true;
      Cell* v = stack::push_new_cell();
      *v = read_value(source->data1, i);
      if (copied_series_q(TYPE_OF(v))) copy_series_value(v, false);
      context::put_symbol(ctx, &w, v);
      // Copies the function after it is stored, since copy_function works on a slot of the
      // context. The index is searched again because the word may just have been added.
      if (TYPE_OF(v) == TYPE_FUNCTION)
        copy_function(ctx, static_cast<uint32_t>(context::find_symbol(ctx, w.data2, true)));
    }
  } else {
    Cell* code = stack::push_copy(spec);
    // The order is fixed: the set-words join the context first, so that binding the code finds
    // them, and inherited series are copied before the code runs. Evaluated earlier, code that
    // changes an inherited block would change the prototype's block too.
    grew = context::collect_set_words(ctx, code);
    context::bind_block(code, ctx, true);
    if (prototype) refresh_values(ctx, false, SeriesCopy::kMake);
    eval_hooks::evaluate_block(code, false);
    stack::drop_cells(1);
    clear_changed(ctx);
    Cell* rec = context::record(ctx);
    if (rec->data2) series_clear_new_lines(rec->data2);
  }
  // Given a prototype with field a, the spec [a: 5] keeps its class id, while [z: 1] adds a word
  // and so takes a new one.
  if (grew || !prototype) obj->data2 = static_cast<uint32_t>(next_class_id());
  sync_self(obj);
  find_hooks(obj);
  *type = *obj;
  return type;
}

Cell* reflect(Cell* value, Cell* field) {
  stack::TopGuard guard;
  Cell* obj = stack::push_copy(value);
  uint32_t ctx = context_of(obj);
  uint32_t n = context::word_count(ctx);
  // The answer is built in a separate cell, because value still holds the object until the end and
  // field may be any word; value is overwritten last.
  Cell* out = stack::push_new_cell();
  if (field_is(field, words::WORD_CHANGED)) {
    block::init_cell(out, 4);
    for (uint32_t i = 0; i < n; ++i) {
      if (!(context::word_at(ctx, i)->header & kFlagWordChanged)) continue;
      Cell w = bound_word(ctx, i);
      block::append_cell(out, &w);
    }
  } else if (field_is(field, words::SYM_CLASS)) {
    *out = Cell{TYPE_INTEGER, 0, obj->data2, 0};
  } else if (field_is(field, words::SYM_WORDS)) {
    block::init_cell(out, static_cast<int32_t>(n));
    for (uint32_t i = 0; i < n; ++i) {
      Cell w = bound_word(ctx, i);
      block::append_cell(out, &w);
    }
  } else if (field_is(field, words::SYM_VALUES)) {
    block::init_cell(out, static_cast<int32_t>(n));
    for (uint32_t i = 0; i < n; ++i) {
      Cell v = read_value(ctx, i);
      clear_new_line(&v);
      block::append_cell(out, &v);
    }
  } else if (field_is(field, words::SYM_BODY)) {
    block::init_cell(out, static_cast<int32_t>(2 * n));
    for (uint32_t i = 0; i < n; ++i) {
      Cell w = bound_word(ctx, i, TYPE_SET_WORD);
      w.header |= kFlagNewLine;
      block::append_cell(out, &w);
      Cell v = read_value(ctx, i);
      clear_new_line(&v);
      // Words and paths become their lit forms, so evaluating the body gives the stored word or
      // path instead of looking it up.
      if (TYPE_OF(&v) == TYPE_WORD) set_type(&v, TYPE_LIT_WORD);
      else if (TYPE_OF(&v) == TYPE_PATH) set_type(&v, TYPE_LIT_PATH);
      block::append_cell(out, &v);
    }
  } else if (field_is(field, words::SYM_OWNER)) {
    *out = logic_cell((context::record(ctx)->header & kFlagOwned) != 0);
  } else if (field_is(field, words::SYM_EVENTS_Q)) {
    *out = logic_cell(hooks_of(obj) != 0);
  } else {
    fire(ErrorCategory::kInternal, "not-done");
  }
  *value = *out;
  return value;
}

// Uses default mold flags, no indentation and no leading line feed, so an object forms as one
// field to a line, without hook fields, opener or a line feed at the end.
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit) {
  stack::TopGuard guard;
  Cell* obj = stack::push_copy(value);
  if (mold_placeholder(obj, string::node_of(buffer), &limit, true)) return limit;
  cycle_stack::Entry visiting(context_of(obj));
  return write_body(obj, buffer, {}, false, 0, false, part, limit);
}

int32_t mold(Cell* value, Cell* buffer, MoldFlags flags, Cell* part, int32_t limit,
             int32_t indent) {
  return mold_as(value, buffer, "make object! [", flags, part, limit, indent);
}

int32_t mold_as(Cell* value, Cell* buffer, const char* opener, MoldFlags flags, Cell* part, int32_t limit,
                int32_t indent) {
  stack::TopGuard guard;
  Cell* obj = stack::push_copy(value);
  if (mold_placeholder(obj, string::node_of(buffer), &limit, true)) return limit;
  cycle_stack::Entry visiting(context_of(obj));
  // The opener is a parameter so that other object kinds can share this code. Its length is taken
  // off the limit: "make object! [" counts 14. With only, both the opener and the closing bracket
  // are left out.
  if (!flags.only) {
    string::append_text(buffer, opener);
    limit -= static_cast<int32_t>(std::strlen(opener));
  }
  limit = write_body(obj, buffer, flags, true, indent + 1, true, part, limit);
  // The body is written one level deeper than the object, and the bracket returns to the object's
  // own level. At level 0 there is nothing to indent.
  if (!flags.flat && indent >= 1) limit = mold_indent(string::node_of(buffer), indent, limit);
  if (!flags.only) {
    string::append_text(buffer, "]");
    --limit;
  }
  return limit;
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* /*grand_parent*/,
                Cell* /*prev_element*/, int32_t /*index*/, PathFlags flags) {
  uint32_t t = TYPE_OF(element);
  if (t != TYPE_WORD && t != TYPE_SET_WORD && t != TYPE_GET_WORD && t != TYPE_LIT_WORD) {
    Cell p = path ? *path : *element;
    Cell e = *element;
    fire(ErrorCategory::kScript, "invalid-path", p, e);
  }
  uint32_t ctx = context_of(parent);
  int32_t at = context::find_symbol(ctx, element->data2, true);
  if (at < 0) {
    // A get form that ends in a missing field answers none. Any other access to a missing field
    // raises an error, and so does a store: a path cannot add a field.
    if (flags.get && flags.tail && !value) return &none_value;
    fire_absent(flags.tail, path, element);
  }
  // The quick way needs both conditions: a hook would have to be called with the old value, and a
  // context whose values lie on the stack is left to set_in. If there is no slot, control falls
  // through to the general way.
  if (value && hooks_of(parent) == 0 && !context::on_stack_q(ctx)) {
    // No hook to call: the store and the changed mark set_in would make.
    if (Cell* slot = context::value_at(ctx, static_cast<uint32_t>(at))) {
      if (context::object_q(ctx)) context::word_at(ctx, static_cast<uint32_t>(at))->header |= kFlagWordChanged;
      *slot = *value;
      return value;
    }
  }
  Cell word = bound_word(ctx, static_cast<uint32_t>(at));
  if (value) {
    stack::TopGuard guard;
    Cell* obj = stack::push_copy(parent);
    Cell* fresh = stack::push_copy(value);
    bool hooks = hooks_of(obj) != 0;
    Cell* old = stack::push_new_cell();
    // The old value has to be read before set_in replaces it, and is needed only for the hook.
    // set_in is told not to call the hook itself, since fire_on_change does so next; passing true
    // would report the change twice.
    if (hooks) *old = read_value(ctx, static_cast<uint32_t>(at));
    context::set_in(&word, fresh, ctx, false);
    if (hooks) fire_on_change(obj, &word, old, fresh);
    return value;
  }
  Cell* slot = context::value_at(ctx, static_cast<uint32_t>(at));
  // A field that exists but holds unset, or was never filled, is treated like a missing one: none
  // for a get at the end of the path, otherwise an error.
  if (!slot || TYPE_OF(slot) == TYPE_UNSET || TYPE_OF(slot) == 0) {
    if (flags.get && flags.tail) return &none_value;
    fire_absent(flags.tail, path, element);
  }
  return slot;
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
  if (TYPE_OF(value2) != TYPE_OF(value1)) return kNotComparable;
  return compare_contexts(context_of(value1), context_of(value2), op);
}

int32_t compare_contexts(uint32_t a, uint32_t b, int32_t op) {
  if (a == b) return 0;
  // Two different contexts cannot be the same object, whatever their fields hold, so their values
  // need not be looked at.
  if (op == COMP_SAME) return -1;
  // Handles objects that contain themselves. When a is already being compared, the answer is equal
  // if b is being compared as well; without this the recursion through dispatch_compare would not
  // end.
  if (cycle_stack::find_q(a)) return cycle_stack::find_q(b) ? 0 : -1;
  uint32_t na = context::word_count(a), nb = context::word_count(b);
  if (na != nb) return na > nb ? 1 : -1;
  cycle_stack::Entry visit_a(a);
  cycle_stack::Entry visit_b(b);
  for (uint32_t i = 0; i < na; ++i) {
    // Fields are compared by position, word before value, so two objects with the same fields in a
    // different order are not equal.
    uint32_t sa = symbol::canonical(context::word_at(a, i)->data2);
    uint32_t sb = symbol::canonical(context::word_at(b, i)->data2);
    if (sa != sb) return sa > sb ? 1 : -1;
    Cell va = read_value(a, i), vb = read_value(b, i);
    uint32_t ta = TYPE_OF(&va), tb = TYPE_OF(&vb);
    // Values of different types normally decide the order by type number. Two word kinds, or two
    // of integer!, float! and percent!, still go to dispatch_compare, so a field holding 1 can be
    // compared with one holding 1.0.
    bool numbers = (ta == TYPE_INTEGER || ta == TYPE_FLOAT || ta == TYPE_PERCENT) &&
                   (tb == TYPE_INTEGER || tb == TYPE_FLOAT || tb == TYPE_PERCENT);
    if (ta != tb && !(word::any_word_q(ta) && word::any_word_q(tb)) && !numbers) return ta > tb ? 1 : -1;
    RootedCell ra(va), rb(vb);
    int32_t r = dispatch_compare(ra.get(), rb.get(), op);
    if (r != 0) return r;
  }
  return 0;
}

Cell* copy(Cell* value, Cell* destination, Cell* part, bool deep, Cell* types) {
  // An object has no positions to count, so a part argument is refused before anything is copied.
  if (part) {
    Cell p = *part;
    Cell name = words::cell_of(words::REF_PART) ? *words::cell_of(words::REF_PART) : none_cell();
    fire(ErrorCategory::kScript, "invalid-refine-arg", name, p);
  }
  copy_object(value, destination, deep, types, false);
  return destination;
}

Cell* put(Cell* series, Cell* key, Cell* value, bool /*case_sensitive*/) {
  if (TYPE_OF(key) != TYPE_WORD) {
    Cell k = *key;
    fire(ErrorCategory::kScript, "invalid-key-type", k);
  }
  // Going through eval_path gives put the same behaviour as a path store: hooks are called, the
  // changed mark is set, and a missing field raises an error instead of being added.
  eval_path(series, key, value, nullptr, nullptr, nullptr, 1, {.tail = true});
  return value;
}

Cell* select(Cell* series, Cell* value, const FindOptions&) {
  if (!word::any_word_q(TYPE_OF(value))) {
    Cell k = *value;
    fire(ErrorCategory::kScript, "invalid-type", k);
  }
  int32_t at = context::find_symbol(context_of(series), value->data2, true);
  // A missing field gives none, but a field that holds unset gives unset, so a caller can tell the
  // two apart.
  Cell found = at < 0 ? none_cell() : read_value(context_of(series), static_cast<uint32_t>(at));
  *series = found;
  return series;
}

Cell* modify(Cell* target, Cell* field, Cell* value, bool /*case_sensitive*/) {
  stack::TopGuard guard;
  Cell* obj = stack::push_copy(target);
  uint32_t ctx = context_of(obj);
  if (field_is(field, words::WORD_CHANGED)) {
    // The changed marks can be cleared but not set from here, so none is the one value accepted.
    if (TYPE_OF(value) != TYPE_NONE) {
      Cell v = *value;
      fire(ErrorCategory::kScript, "invalid-arg", v);
    }
    clear_changed(ctx);
  } else if (field_is(field, words::SYM_OWNER)) {
    Cell none = none_cell();
    ownership::bind_value(obj, obj, &none);
  } else if (field_is(field, words::SYM_OWNED)) {
    if (TYPE_OF(value) == TYPE_NONE) {
      ownership::unbind(obj);
      // The flag is removed as well as the binding, since walk_owned_object passes over contexts
      // that carry it. The field values are then released one by one.
      context::record(ctx)->header &= ~kFlagOwned;
      uint32_t n = context::word_count(ctx);
      for (uint32_t i = 0; i < n; ++i) {
        Cell* v = context::value_at(ctx, i);
        if (v) ownership::unbind(v);
      }
    } else if (TYPE_OF(value) == TYPE_BLOCK && block::rs_length_q(value) >= 2) {
      Cell* owner = stack::push_copy(block::rs_head(value));
      Cell* word = stack::push_copy(block::rs_head(value) + 1);
      if (any_object_q(TYPE_OF(owner))) ownership::bind_value(obj, owner, word);
    }
  }
  return value;
}

void init() {
  datatype::register_type(TYPE_OBJECT, 0, "object!", {
      own<ACT_MAKE>(make), own<ACT_REFLECT>(reflect), own<ACT_FORM>(form), own<ACT_MOLD>(mold),
      own<ACT_EVAL_PATH>(eval_path), own<ACT_COMPARE>(compare), own<ACT_COPY>(copy),
      own<ACT_PUT>(put), own<ACT_SELECT>(select), own<ACT_MODIFY>(modify),
  });
  // These callbacks let the context and ownership code reach objects: changes to a field, changes
  // inside an owned value, and the walk over a nested object's fields. Until init has run, they
  // are not connected to this code.
  context::set_change_hook(change_hook);
  ownership::set_deep_change_handler(deep_change_handler);
  ownership::set_object_walker(walk_owned_object);
}

}  // namespace kiv::object
