/*
 * Keeps a process-wide table of native C++ entries and builds, prints and registers routine!
 * values that refer to it by index. push leaves the cell layout to function::push, then rewrites
 * the header so that it carries the routine type, the argument count and the call flag. mold reads
 * the spec and body back from that same layout. init must run after function! has registered,
 * because the row by difference copies the parent's handlers.
 */
#include "runtime/datatypes/routine.h"

#include <string>
#include <utility>
#include <vector>

#include "runtime/datatypes/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/actions.h"
#include "runtime/series.h"
#include "runtime/stack.h"

namespace kiv::routine {
namespace {

std::vector<std::pair<std::string, Entry>>& entries() {
  static std::vector<std::pair<std::string, Entry>> table;
  return table;
}

}  // namespace

// The index is the slot plus one, so 0 is free to mean "no entry". Slots are only appended or
// overwritten in place, so an index stored in a routine value stays valid when its name is
// registered again.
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
  // The header is replaced before the cell is copied into the context, so both copies show the
  // routine type and count.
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
  // A body that is not a block, such as none, needs its own separating space, which costs one from
  // the limit.
  string::append_char(buffer, ' ');
  return dispatch_mold(&body, buffer, flags.nested(), part, limit - 1, indent);
}

void init() {
  datatype::register_type(TYPE_ROUTINE, TYPE_FUNCTION, "routine!",
                          {refuse<ACT_MAKE>, own<ACT_FORM>(form), own<ACT_MOLD>(mold)});
}

}  // namespace kiv::routine
