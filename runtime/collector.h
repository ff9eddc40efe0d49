// The collector: stop-the-world mark and compact.
//
// What moves and when: a collection marks every series reachable from the
// roots, releases the handles and owner records of what died, slides the live
// buffers of each series frame down (into the previous frame when it has room),
// releases unmarked big series, and returns the nodes of dead buffers. Node ids
// never change, so values and C++ code holding node ids are unaffected; every
// SeriesBuffer* and every address inside a buffer is stale afterwards. Buffers
// made with alloc_heap_series never move.
//
// When: only while the collector is enabled (start-up enables it before the
// library's top-level code; nothing collects before), when an allocation finds
// no room in the frames, before a big-series allocation once the big-series
// bytes allocated since the last collection reach kCollectAfterLiveTimes
// times the bytes live after it (memory.h), every N allocations under
// KIV_GC_TORTURE=N, and on an explicit collect() (which runs even when
// disabled). Never inside a NoCollectScope or another collection.
//
// Roots, in order: the root block, the root hooks the subsystems install
// (symbol table, ownership table, argument stack, call frames, global context,
// take scratch, interpreter position, lexer), the cell slot table, the
// RootedCell and RootedNode guards alive in C++, then the mark callbacks.
//
// Marking uses an explicit stack of nodes whose cells remain to be scanned, so
// a deep or cyclic structure costs no native stack; a buffer already marked is
// not entered again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/cell.h"
#include "runtime/collector_gate.h"
#include "runtime/series_buffer.h"

namespace kiv {

// Sets whether allocations may collect, restoring the previous setting on exit
// (the boot decoder disables it around its work; tests enable it).
class CollectorEnableScope {
 public:
  explicit CollectorEnableScope(bool enabled);
  ~CollectorEnableScope();
  CollectorEnableScope(const CollectorEnableScope&) = delete;
  CollectorEnableScope& operator=(const CollectorEnableScope&) = delete;

 private:
  bool saved_;
};

namespace collector {

// One full collection, whether enabled or not; false (and nothing done) inside
// a NoCollectScope or a running collection.
bool collect();
// Whether allocations may collect; installs collect() in the gate
// (collector_gate.h), through which they do.
void set_enabled(bool enabled);

using MarkCallback = void (*)();
constexpr int kMaxMarkCallbacks = 100;
// Appends a root-marking function, called at every collection after the other
// roots, in registration order. False when all kMaxMarkCallbacks places are
// taken (nothing registered). Registering the same function twice is a no-op.
bool register_mark_callback(MarkCallback fn);
// Clears the place holding the function; later entries keep their places.
void unregister_mark_callback(MarkCallback fn);

// The fixed roots that later subsystems provide, marked in this order before
// the cell slot table and the mark callbacks. One function per hook; nullptr
// removes it.
enum class RootHook : int {
  kSymbolTable,
  kOwnership,
  kArgumentStack,
  kCallFrames,
  kGlobalContext,
  kTakeScratch,
  kInterpreterPosition,
  kLexer,
  kCount,
};
void set_root_hook(RootHook hook, MarkCallback fn);
// The function installed for a hook (nullptr for none).
MarkCallback root_hook(RootHook hook);

// Runs after marking and the handle sweep, before compaction: the ownership
// table drops the records whose series or owner were not marked (marked_q).
void set_ownership_sweep(MarkCallback fn);
// Runs right after it: the interpreter's table of compiled function bodies
// drops the blocks that were not marked.
void set_code_sweep(MarkCallback fn);

// The image back-end's own marking of an image! cell (after its node).
using CellMarker = void (*)(const Cell*);
void set_image_marker(CellMarker fn);

// Marking, for root hooks and mark callbacks. Each may be called only while a
// collection marks (from a hook or callback); elsewhere they do nothing.
// Marks a node's buffer; true when it was not marked before.
bool mark_node(uint32_t node);
// Marks the node and, when newly marked and it holds cells, its cells head to tail.
bool mark_series_cells(uint32_t node);
// Marks what each cell of the range refers to, by type.
void mark_cells(const Cell* begin, const Cell* end);
void mark_cell(const Cell* cell);
// mark_series_cells on the node of a block value (word 2).
void mark_block(const Cell* block);
// A context node: its record and self cell, its word table and values.
bool mark_context(uint32_t node);
// A hash table: its record (a series of 32-bit fields: size, aux, lists,
// flags, keys, data, occupied, buckets, upper bound, kind, stamp) and its
// series; the cells of its data block (kinds 0-2) or of its live registry
// entries (kinds 3 and above).
void mark_hashtable(uint32_t node);
// The record and its series only, not what the entries hold: for a registry
// whose entries must not keep their values alive (the ownership table).
void mark_hashtable_storage(uint32_t node);
void clear_mark(SeriesBuffer* buffer);
// During a collection's sweeps: whether the node's buffer was marked.
bool marked_q(uint32_t node);

// Debug aids (the torture mode's switch is the gate's, collector_gate.h).
struct HeapReport {
  bool ok = true;
  std::vector<std::string> problems;  // the first few, one line each
  uint64_t buffers = 0;                // live buffers seen
};
// Checks: every buffer lies inside its frame with head <= tail <= size and its
// guard intact; every node in use and its buffer name each other; no mark bit
// is left; every node reachable from the roots is in use. Not during a collection.
HeapReport verify_heap();

}  // namespace collector
}  // namespace kiv
