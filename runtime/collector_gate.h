// The collector as the code below it meets it: the guards that keep values
// alive across allocations (RootedCell, RootedNode), the scope that holds
// collections off (NoCollectScope), and the gate every allocation passes:
// whether it may collect now, the torture mode's count, and the counts of
// collections. The collection itself is the collector's (collector.h), which
// stands above the memory manager and every series routine: it installs its
// collect() here before it lets anything collect, and an allocation that
// finds no room runs it through collect_if_needed.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/cell.h"
#include "runtime/series_buffer.h"

namespace kiv {

// A cell that the collector treats as a root while the object lives: the way
// C++ code keeps a value (and everything it refers to) alive across
// allocations. The object itself may live anywhere in C++ (locals, members,
// containers of stable address); its cell pointer stays valid.
class RootedCell {
 public:
  RootedCell();
  explicit RootedCell(const Cell& value);
  RootedCell(const RootedCell& other);
  // Assignments only change the held cell: the guard stays linked.
  RootedCell& operator=(const RootedCell& other) {
    cell_ = other.cell_;
    return *this;
  }
  RootedCell& operator=(const Cell& value) {
    cell_ = value;
    return *this;
  }
  ~RootedCell();

  Cell* get() { return &cell_; }
  const Cell* get() const { return &cell_; }
  Cell& operator*() { return cell_; }
  Cell* operator->() { return &cell_; }

 private:
  void link();
  Cell cell_;
  RootedCell* prev_;
  RootedCell* next_;
  friend void visit_rooted_guards(void (*cell)(const Cell*), bool (*node)(uint32_t));
};

// A node kept alive (with its cells, when it holds cells) while the object
// lives. Holds 0 for none; may be reassigned.
class RootedNode {
 public:
  explicit RootedNode(uint32_t node = 0);
  RootedNode(const RootedNode& other);
  RootedNode& operator=(const RootedNode& other);
  RootedNode& operator=(uint32_t node) {
    node_ = node;
    return *this;
  }
  ~RootedNode();

  uint32_t get() const { return node_; }
  operator uint32_t() const { return node_; }
  SeriesBuffer* buffer() const { return node_buffer(node_); }

 private:
  void link();
  uint32_t node_;
  RootedNode* prev_;
  RootedNode* next_;
  friend void visit_rooted_guards(void (*cell)(const Cell*), bool (*node)(uint32_t));
};

// For the collector's marking: calls cell with the cell of every RootedCell
// alive and node with the node of every RootedNode holding one.
void visit_rooted_guards(void (*cell)(const Cell*), bool (*node)(uint32_t));

// No collection starts while one of these is open (allocations still work:
// they take new frames instead). Nests.
class NoCollectScope {
 public:
  NoCollectScope();
  ~NoCollectScope();
  NoCollectScope(const NoCollectScope&) = delete;
  NoCollectScope& operator=(const NoCollectScope&) = delete;
};

namespace collector {

bool active_q();
bool enabled_q();
// Whether an allocation here may collect: enabled, and neither inside a
// NoCollectScope nor during a collection or a heap verification. Only then
// may an allocation release what a collection would release.
bool may_collect_q();
// Collects only when enabled; true when it collected.
bool collect_if_needed();
// For the memory manager, at every allocation: notes that buffers may move,
// and under the torture mode collects at every N-th.
void allocation_tick();

// series-cycles = 0, nodes-cycles = 0; the last step of start-up.
void init_counters();
uint32_t series_cycles();
// Collections that moved nodes: always 0 here (no node pass).
uint32_t nodes_cycles();

// Under KIV_GC_TORTURE=N (read at start-up) every N-th allocation collects
// (when enabled) and every live buffer moves; the heap is verified after each
// such collection and a failed verification aborts with its report.
int torture_interval();
void set_torture_interval(int n);  // 0 turns it off

// Sets the torture interval for a scope (0: off) and puts the one before back.
class TortureIntervalScope {
 public:
  explicit TortureIntervalScope(int n) : saved_(torture_interval()) { set_torture_interval(n); }
  ~TortureIntervalScope() { set_torture_interval(saved_); }
  TortureIntervalScope(const TortureIntervalScope&) = delete;
  TortureIntervalScope& operator=(const TortureIntervalScope&) = delete;

 private:
  int saved_;
};

// The switches and counts behind the gate, written by the collector alone.
// enabled is set only together with collect (collector.cpp), so an
// allocation that may collect always finds the collection installed.
struct GateState {
  GateState();  // reads KIV_GC_TORTURE
  bool enabled = false;
  std::atomic<int> active{0};
  int no_collect = 0;
  bool verifying = false;
  uint32_t series_cycles = 0;
  uint32_t nodes_cycles = 0;
  int torture = 0;
  int torture_count = 0;
  bool (*collect)() = nullptr;  // collector::collect
};
GateState& gate();

}  // namespace collector
}  // namespace kiv
