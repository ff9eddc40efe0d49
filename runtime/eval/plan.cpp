// Making plans of code blocks (plan.h): the slot table, and each entry
// decided from the block's cells the first time the walk meets it.
#include "runtime/eval/plan.h"

#include <cstring>
#include <type_traits>

#include "runtime/datatypes/context.h"
#include "runtime/eval/interpreter_fast.h"
#include "runtime/eval/interpreter_internal.h"

namespace kiv::interpreter::internal {

uint64_t g_plan_generation = 1;

// The table is trivially destructible and zero until used; a slot's storage
// is kept for the block that takes the slot next (reachable from here until
// the process ends).
static_assert(std::is_trivially_destructible_v<Plan>);
Plan g_plans[1u << kPlanSlotBits];

Plan* make_plan(Plan& s, uint32_t node) {
  const uint64_t stamp = plan_stamp();
  if (s.node != node || s.seen != stamp) {
    // Seen for the first time since the stamp changed: noted, no plan yet.
    s.node = node;
    s.seen = stamp;
    s.stamp = 0;
    return nullptr;
  }
  const uint32_t tail = cells_in(node);
  if (tail > kPlanMaxCells) return nullptr;
  if (tail > s.capacity) {
    PlanEntry* grown = new PlanEntry[tail];
    delete[] s.entries;
    s.entries = grown;
    s.capacity = tail;
  }
  std::memset(static_cast<void*>(s.entries), 0, sizeof(PlanEntry) * tail);
  s.tail = tail;
  // Marking advances nothing: the stamp is the one the plan holds for.
  mark_planned(node);
  s.stamp = plan_stamp();
  s.seen = s.stamp;
  return &s;
}

namespace {

// An operand cell a plan can read without the walk: a number written in the
// code (literal set), or a bound word.
bool plan_operand(const Cell* c, bool* literal) {
  *literal = number_type_q(TYPE_OF(c));
  return *literal || (TYPE_OF(c) == TYPE_WORD && c->data1 != 0 && c->data3 != kUnresolved);
}

// A set-word and its chain (plan.h): the operators are the words whose
// value is an op! of the fast path now, each followed by an operand; the
// chain ends at the tail, at a cell that is no word, or at a word that is
// no op! now (checked again at each run). Anything else is left to the walk.
void decide_set_chain(PlanEntry& e, const Cell* cells, uint32_t tail, uint32_t pos) {
  const Cell* w = cells + pos;
  if (w->data1 == 0 || w->data3 == kUnresolved || pos + 1 >= tail) return;
  bool literal = false;
  if (!plan_operand(cells + pos + 1, &literal)) return;
  uint8_t literals = literal ? 1 : 0;
  uint32_t ops = 0;
  uint32_t at = pos + 2;
  bool check_end = false;
  while (at < tail && TYPE_OF(cells + at) == TYPE_WORD) {
    const Cell* o = cells + at;
    if (o->data1 == 0 || o->data3 == kUnresolved) break;  // never an op: the chain ends here
    const Cell* value = _context::value_at(o->data1, o->data3);
    if (!value || TYPE_OF(value) != TYPE_OP) {
      check_end = true;
      break;
    }
    if (ops == kPlanMaxOps || at + 1 >= tail || !plan_operand(cells + at + 1, &literal)) return;
    const Cell fn = op_target(value);
    int32_t op = 0;
    const FastKind kind = fast_operator(&fn, &op);
    if (kind == kFastNone) return;
    e.op[ops] = PlanOp{value->header & (kTypeMask | kFlagOpTypeMask), value->data1, static_cast<uint8_t>(kind),
                       static_cast<int8_t>(op)};
    if (literal) literals |= static_cast<uint8_t>(1u << (ops + 1));
    ++ops;
    at += 2;
  }
  e.ops = static_cast<uint8_t>(ops);
  e.literals = literals;
  e.check_end = check_end ? 1 : 0;
  e.end = at;
  e.kind = kPlanSetChain;
}

}  // namespace

void decide_entry(Plan& plan, uint32_t pos) {
  PlanEntry& e = plan.entries[pos];
  e.kind = kPlanWalk;
  const HeldPtr<const Cell> cells = series_head_cell(plan.node);  // nothing below allocates
  if (TYPE_OF(cells + pos) == TYPE_SET_WORD) decide_set_chain(e, cells, plan.tail, pos);
}

}  // namespace kiv::interpreter::internal
