// The collector's gate: the lists of rooted guards, the no-collect count and
// the switches an allocation reads. See collector_gate.h.
#include "runtime/collector_gate.h"

#include <cstdlib>

#include "runtime/checks.h"

namespace kiv {

namespace {

// An unset variable, text that does not start with a number, zero and negative values all give 0,
// which leaves the torture mode off; "50" gives 50.
int torture_from_environment() {
  const char* t = std::getenv("KIV_GC_TORTURE");
  int n = t ? std::atoi(t) : 0;
  return n > 0 ? n : 0;
}

collector::GateState g_gate;

// Heads of two doubly linked lists threaded through the guards themselves, newest first. Linking
// and unlinking allocate nothing, so a guard can be made at any point.
RootedCell* g_rooted_cells = nullptr;
RootedNode* g_rooted_nodes = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// Rooted guards

void RootedCell::link() {
  prev_ = nullptr;
  next_ = g_rooted_cells;
  if (next_) next_->prev_ = this;
  g_rooted_cells = this;
}
RootedCell::RootedCell() : cell_{TYPE_UNSET, 0, 0, 0} { link(); }
RootedCell::RootedCell(const Cell& value) : cell_(value) { link(); }
// A copy takes only the value and links itself as a new entry; copying prev_ and next_ would
// corrupt the list.
RootedCell::RootedCell(const RootedCell& other) : cell_(other.cell_) { link(); }
RootedCell::~RootedCell() {
  // Guards may die in any order. One without a predecessor is the head, so the head moves on to
  // its successor.
  if (prev_) prev_->next_ = next_;
  else g_rooted_cells = next_;
  if (next_) next_->prev_ = prev_;
}

void RootedNode::link() {
  prev_ = nullptr;
  next_ = g_rooted_nodes;
  if (next_) next_->prev_ = this;
  g_rooted_nodes = this;
}
RootedNode::RootedNode(uint32_t node) : node_(node) { link(); }
RootedNode::RootedNode(const RootedNode& other) : node_(other.node_) { link(); }
// The links stay as they are because they describe this object's place in the list, not the node
// it holds.
RootedNode& RootedNode::operator=(const RootedNode& other) {
  node_ = other.node_;
  return *this;
}
RootedNode::~RootedNode() {
  if (prev_) prev_->next_ = next_;
  else g_rooted_nodes = next_;
  if (next_) next_->prev_ = prev_;
}

void visit_rooted_guards(void (*cell)(const Cell*), bool (*node)(uint32_t)) {
  for (RootedCell* r = g_rooted_cells; r; r = r->next_) cell(&r->cell_);
  for (RootedNode* r = g_rooted_nodes; r; r = r->next_)
    if (r->node_) node(r->node_);
}

NoCollectScope::NoCollectScope() { ++g_gate.no_collect; }
NoCollectScope::~NoCollectScope() { --g_gate.no_collect; }

namespace collector {

GateState::GateState() : torture(torture_from_environment()) {}

GateState& gate() { return g_gate; }

bool active_q() { return g_gate.active.load() != 0; }
bool enabled_q() { return g_gate.enabled; }
bool may_collect_q() {
  return g_gate.enabled && !g_gate.active.load() && g_gate.no_collect == 0 && !g_gate.verifying;
}

// The no-collect count is not tested here: collect() itself refuses inside a NoCollectScope and
// returns false, which the allocator sees as nothing collected.
bool collect_if_needed() { return g_gate.enabled && g_gate.collect && g_gate.collect(); }

void allocation_tick() {
  note_allocation(g_gate.enabled && g_gate.no_collect == 0);
  // The count advances only while the mode is on and collecting is enabled. With an interval of 3,
  // the third such allocation resets the count and calls collect(), then the sixth. Inside a
  // NoCollectScope that turn is used up without a collection.
  if (g_gate.torture && g_gate.enabled && ++g_gate.torture_count >= g_gate.torture) {
    g_gate.torture_count = 0;
    if (g_gate.collect) g_gate.collect();
  }
}

void init_counters() {
  g_gate.series_cycles = 0;
  g_gate.nodes_cycles = 0;
}

uint32_t series_cycles() { return g_gate.series_cycles; }
uint32_t nodes_cycles() { return g_gate.nodes_cycles; }

int torture_interval() { return g_gate.torture; }
void set_torture_interval(int n) {
  // Negative intervals become 0. Restarting the count puts the next forced collection a full n
  // allocations away.
  g_gate.torture = n > 0 ? n : 0;
  g_gate.torture_count = 0;
}

}  // namespace collector
}  // namespace kiv
