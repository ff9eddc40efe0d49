/*
 * Keeps the table of native entries and runs built-in code by two paths: a native is found by its
 * index in the table, while a routine carries its own index to an entry and has its arguments
 * checked against its spec first. Both paths go through run_entry, so an entry that exhausts the
 * heap raises a language error. Arguments and results travel in the cells of the current call
 * frame, and the result replaces the first argument. natives_init must run before any native is
 * called, because until then each slot is null.
 */
#include "runtime/eval/natives.h"

#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/argument_list.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/routine.h"
#include "runtime/eval/natives_control.h"
#include "runtime/eval/trace.h"
#include "runtime/language_error.h"
#include "runtime/raise.h"
#include "runtime/series.h"
#include "runtime/stack.h"

namespace kiv {

NativeEntry native_table[kNativeTableSize + 1];

namespace {

// Slot 0 is never filled, so index 0 can stand for no native.
uint32_t next_native_index = 1;
// Zero means the print block has not been made yet; natives_init tests for it so as to make the
// block once.
uint32_t scratch_node = 0;

}  // namespace

uint32_t print_scratch_block() { return scratch_node; }

// Entries that come after the last slot is filled are dropped without an error.
void register_natives(uint32_t count, const NativeEntry* list) {
  for (uint32_t i = 0; i < count && next_native_index <= kNativeTableSize; ++i)
    native_table[next_native_index++] = list[i];
}

void call_native(uint32_t index, int32_t check, const int32_t* refinements) {
  // Index 0, an index past the table and an empty slot all end as null, and so raise not-done
  // instead of jumping through a bad pointer.
  NativeEntry entry = (index >= 1 && index <= kNativeTableSize) ? native_table[index] : nullptr;
  if (!entry) entry = natives::not_yet_available;
  run_entry([&] { entry(check, refinements); });
}

void call_routine(const Cell* fn) {
  const Cell r = *fn;
  const Cell index = *function::aux_cell(&r, function::kAuxNative);
  const routine::Entry entry = routine::entry_at(TYPE_OF(&index) == TYPE_INTEGER ? static_cast<int32_t>(index.data2) : 0);
  if (!entry) fire(ErrorCategory::kInternal, "routines");
  // With this flag set, the entry runs on the arguments as they stand: no spec check, no result
  // conversion.
  if (r.header & routine::kFlagRoutine) {
    run_entry(entry);
    return;
  }
  // Nothing below allocates before it raises: the spec's cells are read in
  // place.
  const uint32_t spec = function::spec_node(&r);
  const Cell* specs = series_head_cell(spec);
  const uint32_t count = series_length(spec);
  const auto refuse = [](const Cell& word, const Cell* arg) {
    Cell w = word;
    w.header = TYPE_WORD;
    const Cell at = *arg;
    Cell name;
    stack::calling_word(&name);
    fire(ErrorCategory::kScript, "expect-arg", name, datatype_cell(TYPE_OF(&at)), w);
  };
  // Counts argument words only, apart from i. For a [integer!] return: [logic!], a takes argument
  // 0, the type blocks are skipped, and return: sets result_type without using an argument.
  uint32_t arg = 0;
  uint32_t result_type = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const Cell v = specs[i];
    const uint32_t t = TYPE_OF(&v);
    if (t == TYPE_REFINEMENT) break;
    if (t != TYPE_WORD && t != TYPE_SET_WORD) continue;
    uint32_t type = 0;
    if (i + 1 < count && TYPE_OF(specs + i + 1) == TYPE_BLOCK) {
      const Cell& types = specs[i + 1];
      // An empty type block reads as none, which ends in invalid-type-spec below.
      const Cell first = types.data1 < series_length(types.data2) ? series_head_cell(types.data2)[types.data1]
                                                                   : Cell{TYPE_NONE, 0, 0, 0};
      // A type given as a bound word is replaced by the word's value; an unbound one stays a word
      // and is refused.
      const Cell value = TYPE_OF(&first) == TYPE_WORD && first.data1 ? *context::get_word(&first) : first;
      if (TYPE_OF(&value) == TYPE_DATATYPE) {
        type = value.data1;
      } else if (TYPE_OF(&value) == TYPE_TYPESET && t == TYPE_SET_WORD) {
        continue;  // a typeset return type converts nothing
      } else if (TYPE_OF(&value) == TYPE_TYPESET) {
        const Cell* a = stack::arguments() + arg++;
        if (!interpreter::typeset_admits(&value, TYPE_OF(a))) refuse(v, a);
        continue;
      } else {
        fire(ErrorCategory::kScript, "invalid-type-spec", first);
      }
    }
    if (t == TYPE_SET_WORD) {
      result_type = type;
      continue;
    }
    const Cell* a = stack::arguments() + arg++;
    // A word without a type block accepts any value but still uses up its argument position.
    if (type != 0 && TYPE_OF(a) != type) refuse(v, a);
  }
  run_entry(entry);
  Cell* result = stack::arguments();
  const uint32_t got = TYPE_OF(result);
  if (result_type == TYPE_LOGIC && got == TYPE_INTEGER) {
    *result = Cell{TYPE_LOGIC, result->data2 != 0 ? 1u : 0u, 0, 0};
  } else if (result_type == TYPE_INTEGER && got == TYPE_LOGIC) {
    *result = Cell{TYPE_INTEGER, 0, result->data1 ? 1u : 0u, 0};
  } else if (result_type == TYPE_FLOAT && got == TYPE_INTEGER) {
    // The cast restores the sign: data2 of 0xFFFFFFFF gives -1.0, not 4294967295.0.
    const double d = static_cast<int32_t>(result->data2);
    *result = Cell{TYPE_FLOAT, 0, 0, 0};
    set_cell_float(result, d);
  }
}

void raise_no_memory() { fire(ErrorCategory::kInternal, "no-memory"); }

namespace natives {

void not_yet_available(int32_t, const int32_t*) { fire(ErrorCategory::kInternal, "not-done"); }

// The comparison natives: compare-to-logic with their op code.
void equal_q(int32_t, const int32_t*) { compare_to_logic(COMP_EQUAL); }
void not_equal_q(int32_t, const int32_t*) { compare_to_logic(COMP_NOT_EQUAL); }
void strict_equal_q(int32_t, const int32_t*) { compare_to_logic(COMP_STRICT_EQUAL); }
void lesser_q(int32_t, const int32_t*) { compare_to_logic(COMP_LESSER); }
void greater_q(int32_t, const int32_t*) { compare_to_logic(COMP_GREATER); }
void lesser_or_equal_q(int32_t, const int32_t*) { compare_to_logic(COMP_LESSER_EQUAL); }
void greater_or_equal_q(int32_t, const int32_t*) { compare_to_logic(COMP_GREATER_EQUAL); }

// true for none and false (unset counts as truthy here), false otherwise.
void not_(int32_t, const int32_t*) {
  Cell* base = stack::arguments();
  // The argument is tested before init_cell overwrites the same cell.
  logic::init_cell(base, logic::falsy(base));
}

// The value's datatype!, or with /word the word of its type's name.
void type_q(int32_t, const int32_t* refinements) {
  Cell* base = stack::arguments();
  uint32_t type = TYPE_OF(base);
  if (refinements && refinements[0] >= 0) {
    const Cell& word = type_name_table[type].word;
    // The words of the type names exist once start-up has run the name pass.
    if (word.header == 0) fire(ErrorCategory::kInternal, "not-done");
    *base = word;
    return;
  }
  datatype::init_cell(base, type);
}

}  // namespace natives

void natives_init() {
  static constexpr NativeEntry kEntries[kNativeCount] = {
#define KIV_NATIVE(name, word, arguments, refinements, entry) natives::entry,
#include "runtime/datatypes/natives.def"
#undef KIV_NATIVE
  };
  // print reduces its block argument into this block (kept in the root
  // block for the life of the process).
  if (scratch_node == 0) scratch_node = block::node_of(block::make_at_root(kPrintScratchCells));
  for (auto& slot : native_table) slot = nullptr;
  next_native_index = 1;
  // The position in natives.def decides the index, the first entry getting 1, so an entry inserted
  // midway shifts all those after it.
  register_natives(kNativeCount, kEntries);
  natives::set_do_trace_runner(trace::run);  // do/trace
}

}  // namespace kiv
