// Plans of code blocks: what the walk decides from a block's cells alone,
// kept per block node and made again only when the cells change, so that
// the walk does not decide it again at every visit.
//
// A plan holds, for each expression start that was met, how the expression
// is made: a set-word whose expression is a chain of numbers and operators
// (acc: acc + i % 7) has its operand cells, its operator words with the op!
// value each had when the plan was made (decoded into the fast operator it
// calls) and where the chain ends. Values of words are never trusted: each
// planned step checks the value it reads (an operand is a number, an
// operator's value is the same op! as planned: two comparisons) and, when a
// check fails, the ordinary walk takes the expression from its start
// (nothing is written before every check has passed).
//
// A plan holds while its block's cells do: making one marks the block
// planned and notes the code epoch, and every write to the block's cells
// clears the mark and advances the epoch (note_cells_written). A node whose
// block died gets a new block only through a collection, and every
// collection advances g_plan_generation, so a plan never speaks for another
// block at the same node. A block gets a plan on its second visit in one
// generation: code run once costs no plan.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "runtime/series.h"

namespace kiv::interpreter::internal {

// Advanced by every collection and every new runtime (interpreter.cpp).
extern uint64_t g_plan_generation;

// One operator step of a planned chain: the op! value its word had (type
// and wrapped type bits of the header, and the entry index), and the fast
// operator that value calls.
struct PlanOp {
  uint32_t header;
  uint32_t entry;
  uint8_t kind;  // FastKind
  int8_t op;     // the fast operator's op code
};

constexpr uint32_t kPlanMaxOps = 4;

enum PlanKind : uint8_t {
  kPlanUndecided = 0,  // not met yet since the plan was made
  kPlanWalk,           // the ordinary walk
  kPlanSetChain,       // set-word of a number chain (PlanEntry below)
};

// What the plan says of the expression starting at one position.
struct PlanEntry {
  uint8_t kind;       // PlanKind
  uint8_t ops;        // operator steps
  uint8_t literals;   // bit i: operand i is a number written in the code
  uint8_t check_end;  // the cell at end is a word: it must not be an op now
  uint32_t end;       // the position after the chain
  PlanOp op[kPlanMaxOps];
};

struct Plan {
  uint32_t node = 0;
  uint32_t tail = 0;
  uint64_t stamp = 0;             // plan_stamp() when made; 0: seen once, no plan yet
  uint64_t seen = 0;              // plan_stamp() when seen once
  uint32_t capacity = 0;          // entries the storage holds
  PlanEntry* entries = nullptr;   // tail entries, kept for the block that takes the slot next
};

constexpr uint32_t kPlanSlotBits = 10;
// Blocks of more cells get no plan: code is rarely longer, and a data block
// run as code would take memory in proportion.
constexpr uint32_t kPlanMaxCells = 4096;
extern Plan g_plans[1u << kPlanSlotBits];

// What a plan holds for: both counts only grow, so their sum changes
// whenever either does (a write to a planned block, a collection).
[[gnu::always_inline]] inline uint64_t plan_stamp() { return code_epoch() + g_plan_generation; }

// Makes (or makes again) the plan of the node in its slot; answers it, or
// null when the node was only seen now (plan.cpp).
Plan* make_plan(Plan& slot, uint32_t node);
// Decides the entry at pos of a plan whose cells are read now (plan.cpp).
void decide_entry(Plan& plan, uint32_t pos);

// The plan of a block node, good while plan_stamp() is its stamp; null
// when the block has none (yet). Only while the fast routes are on.
[[gnu::always_inline]] inline Plan* plan_of(uint32_t node) {
  Plan& s = g_plans[(node * 0x9E3779B1u) >> (32 - kPlanSlotBits)];
  if (s.node == node && s.stamp == plan_stamp()) [[likely]] return &s;
  return make_plan(s, node);
}

// The plan's entry at pos, decided (pos below the plan's tail).
[[gnu::always_inline]] inline const PlanEntry& plan_entry(Plan& plan, uint32_t pos) {
  PlanEntry& e = plan.entries[pos];
  if (e.kind == kPlanUndecided) [[unlikely]] decide_entry(plan, pos);
  return e;
}

}  // namespace kiv::interpreter::internal
