#include "runtime/datatypes/routine.h"

#include <string>
#include <utility>
#include <vector>

#include "runtime/datatypes/argument_list.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/actions.h"
#include "runtime/raise.h"
#include "runtime/series.h"
#include "runtime/stack.h"

namespace kiv::routine {
namespace {

std::vector<std::pair<std::string, Entry>>& entries() {
  static std::vector<std::pair<std::string, Entry>> table;
  return table;
}

}  // namespace

Entry checked_entry(const Cell* fn, uint32_t* result_type) {
  Cell r = *fn;
  int32_t index = 0;
  Cell entry_cell = *function::aux_cell(&r, function::kAuxNative);
  if (TYPE_OF(&entry_cell) == TYPE_INTEGER) index = static_cast<int32_t>(entry_cell.data2);
  const Entry entry = entry_at(index);
  if (!entry) fire(ErrorCategory::kInternal, "routines");
  *result_type = 0;
  if (r.header & kFlagRoutine) return entry;
  // Each argument against the type its spec names; the result made from
  // the declared return type.
  // Nothing below allocates before it raises: the spec's cells are read
  // in place.
  const uint32_t spec = function::spec_node(&r);
  const Cell* const specs = series_head_cell(spec);
  const uint32_t count = series_length(spec);
  uint32_t arg = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const Cell v = specs[i];
    uint32_t t = TYPE_OF(&v);
    if (t == TYPE_REFINEMENT) break;
    if (t != TYPE_WORD && t != TYPE_SET_WORD) continue;
    uint32_t type = 0;
    if (i + 1 < count && TYPE_OF(specs + i + 1) == TYPE_BLOCK) {
      const Cell& types = specs[i + 1];
      const uint32_t listed = node_buffer(types.data2)->used_bytes() >> 4;  // a block's cells
      Cell first = types.data1 < listed ? series_head_cell(types.data2)[types.data1] : Cell{TYPE_NONE, 0, 0, 0};
      Cell value = TYPE_OF(&first) == TYPE_WORD && first.data1 ? *context::get_word(&first) : first;
      if (TYPE_OF(&value) == TYPE_DATATYPE) {
        type = value.data1;
      } else if (TYPE_OF(&value) == TYPE_TYPESET && t == TYPE_SET_WORD) {
        continue;  // a typeset return type converts nothing
      } else if (TYPE_OF(&value) == TYPE_TYPESET && t == TYPE_WORD) {
        Cell* a = stack::arguments() + arg;
        if (!interpreter::typeset_admits(&value, TYPE_OF(a))) {
          Cell name = *context::self_cell(function::context_node(&r));
          Cell w = v;
          w.header = TYPE_WORD;
          Cell at = *a;
          stack::calling_word(&name);
          fire(ErrorCategory::kScript, "expect-arg", name, datatype_cell(TYPE_OF(&at)), w);
        }
        ++arg;
        continue;
      } else {
        fire(ErrorCategory::kScript, "invalid-type-spec", first);
      }
    }
    if (t == TYPE_SET_WORD) {
      *result_type = type;
      continue;
    }
    Cell* a = stack::arguments() + arg;
    if (type != 0 && TYPE_OF(a) != type) {
      Cell name;
      stack::calling_word(&name);
      Cell w = v;
      w.header = TYPE_WORD;
      Cell at = *a;
      fire(ErrorCategory::kScript, "expect-arg", name, datatype_cell(TYPE_OF(&at)), w);
    }
    ++arg;
  }
  return entry;
}

void convert_result(Cell* result, uint32_t result_type) {
  switch (result_type) {
    case TYPE_LOGIC:
      if (TYPE_OF(result) == TYPE_INTEGER) *result = Cell{TYPE_LOGIC, result->data2 != 0 ? 1u : 0u, 0, 0};
      break;
    case TYPE_INTEGER:
      if (TYPE_OF(result) == TYPE_LOGIC) *result = Cell{TYPE_INTEGER, 0, result->data1 ? 1u : 0u, 0};
      break;
    case TYPE_FLOAT:
      if (TYPE_OF(result) == TYPE_INTEGER) {
        double d = static_cast<int32_t>(result->data2);
        *result = Cell{TYPE_FLOAT, 0, 0, 0};
        set_cell_float(result, d);
      }
      break;
    default:
      break;
  }
}


int32_t register_entry(std::string_view name, Entry entry) {
  auto& t = entries();
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].first == name) {
      t[i].second = entry;
      return static_cast<int32_t>(i + 1);
    }
  }
  t.emplace_back(std::string(name), entry);
  return static_cast<int32_t>(t.size());
}

int32_t find_entry(std::string_view name) {
  const auto& t = entries();
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i].first == name) return static_cast<int32_t>(i + 1);
  return 0;
}

Entry entry_at(int32_t index) {
  const auto& t = entries();
  if (index < 1 || static_cast<size_t>(index) > t.size()) return nullptr;
  return t[static_cast<size_t>(index - 1)].second;
}

void push(const Cell* spec, const Cell* body, int32_t entry, int32_t second, bool routine_flag) {
  uint32_t ctx = function::push(spec, body, 0, entry, second, 0);
  Cell* fn = stack::last_pushed();
  uint32_t count = 0;
  uint32_t node = function::spec_node(fn);
  for (uint32_t i = 0; i < series_length(node); ++i)
    if (TYPE_OF(series_head_cell(node) + i) == TYPE_WORD) ++count;
  if (count > kMaxArgCount) count = kMaxArgCount;
  uint32_t header = TYPE_ROUTINE | (count << kArgCountShift);
  if (routine_flag) header |= kFlagRoutine;
  fn->header = header;
  *context::self_cell(ctx) = *fn;
}

uint32_t function_header_bits(const Cell* routine) { return (routine->header & kArgCountMask) >> kArgCountShift; }

int32_t form(Cell*, Cell* buffer, Cell*, int32_t limit) {
  string::append_text(buffer, "?routine?");
  return limit - 9;
}

int32_t mold(Cell* value, Cell* buffer, MoldFlags flags, Cell* part, int32_t limit, int32_t indent) {
  Cell fn = *value;
  string::append_text(buffer, "routine ");
  limit -= 8;
  Cell spec{TYPE_BLOCK, 0, function::spec_node(&fn), 0};
  limit = dispatch_mold(&spec, buffer, flags.nested(), part, limit, indent);
  Cell body = *function::aux_cell(&fn, function::kAuxBody);
  if (TYPE_OF(&body) == TYPE_BLOCK) return dispatch_mold(&body, buffer, flags.nested(), part, limit, indent);
  string::append_char(buffer, ' ');
  return dispatch_mold(&body, buffer, flags.nested(), part, limit - 1, indent);
}

void init() {
  datatype::register_type(TYPE_ROUTINE, TYPE_FUNCTION, "routine!",
                          {refuse<ACT_MAKE>, own<ACT_FORM>(form), own<ACT_MOLD>(mold)});
}

}  // namespace kiv::routine
