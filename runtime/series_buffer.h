// Series buffers and the node table.
//
// Every variable-length thing (block, string, binary, vector, image pixels, a
// context's words and values, the stacks) lives in a series buffer reached
// through a node. A node is a 32-bit id (0 = none) naming one slot of the node
// table; the slot holds the buffer's address. Values hold node ids, never
// addresses, so the collector moves a buffer by rewriting one slot.
//
// Invariants of a buffer in use:
//   data start <= data start + head <= data start + tail <= data start + size
//   node_buffer(b->node) == b, and b->node is the only node naming b
//   size is a multiple of 16; head and tail are byte offsets from data start
//   length in units = (tail - head) / unit
// A buffer abandoned by a grow has node 0 and the in-use bit clear; nothing
// may refer to it and the next collection reclaims it.
//
// Layout of a buffer in memory (the 24-byte overhead is exact: it decides which
// requests become big series):
//   flags, node, size, head, tail   five 32-bit words
//   data                            size bytes, 8-byte aligned
//   guard                           one 32-bit word (kBufferGuard), checked
//                                   by the heap verifier
//
// Moving: any allocation may move any buffer (a grow moves its own buffer at
// once, a collection compacts all of them). A SeriesBuffer* or an address
// inside the data is good only until the next allocation, grow, or call into
// code that may allocate. Hold the node id and fetch the buffer again with
// node_buffer(). A series that must never move (the stacks, the root block)
// is made with alloc_heap_series (series.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/cell.h"
#include "runtime/checks.h"

namespace kiv {

// Flags word of a buffer.
constexpr uint32_t kSeriesUnitMask = 0x0000001F;     // unit size in bytes: 1, 2, 4 text, 16 cells
constexpr uint32_t kSeriesInUse = 0x80000000;        // cleared when a grow abandons the buffer
constexpr uint32_t kSeriesAllocated = 0x20000000;    // set on every buffer the allocator makes
constexpr uint32_t kSeriesOffsetMiddle = 0x10000000; // made with head in the middle of the data
constexpr uint32_t kSeriesMarked = 0x08000000;       // the collector's mark (only during a collection)
constexpr uint32_t kSeriesBig = 0x01000000;          // lives in its own block outside the frames
constexpr uint32_t kSeriesHeap = 0x00100000;         // process heap: never moved, never swept
constexpr uint32_t kSeriesOwned = 0x00020000;        // the series has an owner record
constexpr uint32_t kSeriesHashtable = 0x00200000;    // the record of a hash table: the collector walks
                                                     // its fields however the record is reached
constexpr uint32_t kSeriesLibrary = 0x00400000;      // a block of the library's own code: tracing sees it
                                                     // as built in (copies are user code again)
constexpr uint32_t kSeriesPlanned = 0x40000000;      // something was derived from the cells: a write
                                                     // goes through note_cells_written (below)
constexpr uint32_t kSeriesWalked = 0x04000000;       // a function body the interpreter walks: no compiled
                                                     // form is looked for (a write clears it, as Planned)

constexpr uint32_t kBufferHeaderSize = 20;
constexpr uint32_t kBufferOverhead = 24;  // header + trailing guard word
constexpr uint32_t kBufferGuard = 0x5E41E5D1;
// The largest data area: the size field is a signed 32-bit byte count.
constexpr uint64_t kMaxSeriesBytes = 0x7FFFFFF0;

struct SeriesBuffer {
  uint32_t flags;
  uint32_t node;  // 0 once abandoned
  int32_t size;   // capacity of the data area in bytes
  uint32_t head;  // byte offset of the first used byte
  uint32_t tail;  // byte offset one past the last used byte

  uint8_t* data() { return reinterpret_cast<uint8_t*>(this) + kBufferHeaderSize; }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(this) + kBufferHeaderSize; }
  uint32_t unit() const { return flags & kSeriesUnitMask; }
  uint8_t* head_ptr() { return data() + head; }
  uint8_t* tail_ptr() { return data() + tail; }
  uint8_t* end_ptr() { return data() + size; }
  // Cell addresses are good until the next allocation (runtime/checks.h).
  // Reading: the cells cannot be written through these.
  HeldPtr<const Cell> head_cell() const { return reinterpret_cast<const Cell*>(data() + head); }
  HeldPtr<const Cell> tail_cell() const { return reinterpret_cast<const Cell*>(data() + tail); }
  // Writing (the write barrier, below): the cells of a block that Kiv code
  // may hold are written through written_head_cell / written_tail_cell,
  // which tell the barrier first. own_head_cell / own_tail_cell are for a
  // series no plan can have been derived from (one just made and not yet
  // seen by Kiv code, a context's record or values, an internal stack or
  // record); checked builds assert that it carries no planned mark.
  inline HeldPtr<Cell> written_head_cell();
  inline HeldPtr<Cell> written_tail_cell();
  // The same for the raw bytes of a series of any unit.
  inline uint8_t* written_head_ptr();
  HeldPtr<Cell> own_head_cell() {
    assert_unplanned();
    return reinterpret_cast<Cell*>(data() + head);
  }
  HeldPtr<Cell> own_tail_cell() {
    assert_unplanned();
    return reinterpret_cast<Cell*>(data() + tail);
  }
  uint32_t used_bytes() const { return tail - head; }
  // Units are powers of two (1, 2, 4 for text, 16 for cells): a shift, not
  // a division, on every length asked of a series.
  uint32_t length() const {
    uint32_t u = unit();
    if (u == 0) return 0;
    return (u & (u - 1)) == 0 ? (tail - head) >> __builtin_ctz(u) : (tail - head) / u;
  }
  uint32_t room() const { return static_cast<uint32_t>(size) - tail; }  // bytes free after tail
  uint32_t* guard() { return reinterpret_cast<uint32_t*>(data() + size); }

 private:
  inline void assert_unplanned() const;
};
static_assert(sizeof(SeriesBuffer) == kBufferHeaderSize, "a buffer header is five 32-bit words");

// ---------------------------------------------------------------------------
// Node table. A node id is (frame index << kNodeSlotBits) | slot; frame index
// 0 is never used, so id 0 is never a node. The lookup is two loads.
constexpr uint32_t kNodeSlotBits = 14;
constexpr uint32_t kNodeSlotMask = (1u << kNodeSlotBits) - 1;
constexpr uint32_t kMaxNodeFrames = 1u << (32 - kNodeSlotBits);

namespace detail {
// The node slots: every node frame's slots lie in one reserved range, frame
// N's from slot N << kNodeSlotBits, so a node id is the index of its slot
// (memory.cpp). A used slot holds a buffer address (or 0 just after
// alloc_node); a free slot holds (next free slot << 1) | 1.
extern uintptr_t* g_node_table;
// The slots each frame index has (0 for no frame).
extern uint32_t g_node_slot_count[kMaxNodeFrames];
}  // namespace detail

// The buffer a live node refers to. The node must be live: check untrusted ids
// with node_valid_q.
inline SeriesBuffer* node_buffer(uint32_t node) { return reinterpret_cast<SeriesBuffer*>(detail::g_node_table[node]); }

// True when the id names a node in use that refers to a buffer.
inline bool node_valid_q(uint32_t node) {
  uint32_t f = node >> kNodeSlotBits, s = node & kNodeSlotMask;
  if (node == 0 || s >= detail::g_node_slot_count[f]) return false;
  uintptr_t v = detail::g_node_table[node];
  return v != 0 && (v & 1) == 0;
}

// Cells of a block node from head to tail, for reading (raw: valid until the
// next allocation). Writing goes through series_written_cells or
// series_own_cells (the write barrier, below).
inline HeldPtr<const Cell> series_head_cell(uint32_t node) { return node_buffer(node)->head_cell(); }
inline HeldPtr<const Cell> series_tail_cell(uint32_t node) { return node_buffer(node)->tail_cell(); }
inline uint32_t series_length(uint32_t node) { return node_buffer(node)->length(); }

// ---------------------------------------------------------------------------
// The write barrier on code. What is derived from a block's cells and kept
// (a plan of the code) marks the block with kSeriesPlanned and notes the
// code epoch then. Every write to a block's cells (and every change of its
// head or tail) goes through note_cells_written, which on a marked block
// clears the mark and advances the epoch: what was derived holds while the
// epoch it was made at does. Copies start unmarked; the collector's moves
// keep the cells and the mark.
//
// The compiler holds the cell writers to it: the cell accessors answer const
// cells, and a mutable cell comes only from the written_ accessors (which
// note) or the own_ ones (series no plan comes from; checked builds stop on a
// planned one). The raw bytes (head_ptr, tail_ptr, data) and the head and
// tail fields are not guarded so: a write through them to a block that Kiv
// code holds notes first (written_head_ptr, or note_cells_written before the
// change). KIV_BARRIER_CHECK=1 in checked builds catches any write that does
// not, by any path: every block the interpreter runs is fingerprinted, and a
// marked block whose cells or bounds changed stops the process when it is run
// again or at the next collection.
namespace detail {
extern uint64_t g_code_epoch;
void cells_written(SeriesBuffer* b);
}  // namespace detail
inline uint64_t code_epoch() { return detail::g_code_epoch; }
inline void note_cells_written(SeriesBuffer* b) {
  if (b->flags & kSeriesPlanned) [[unlikely]] detail::cells_written(b);
}
inline void note_cells_written(uint32_t node) { note_cells_written(node_buffer(node)); }
// The one way to write a block's cells in place: the write is noted, then the
// cells are answered for writing (raw: valid until the next allocation).
HeldPtr<Cell> SeriesBuffer::written_head_cell() {
  note_cells_written(this);
  return reinterpret_cast<Cell*>(data() + head);
}
HeldPtr<Cell> SeriesBuffer::written_tail_cell() {
  note_cells_written(this);
  return reinterpret_cast<Cell*>(data() + tail);
}
uint8_t* SeriesBuffer::written_head_ptr() {
  note_cells_written(this);
  return data() + head;
}
inline HeldPtr<Cell> series_written_cells(uint32_t node) { return node_buffer(node)->written_head_cell(); }
// The cells of a series no plan was derived from, for writing without a note
// (see own_head_cell); checked builds stop on a planned one.
inline HeldPtr<Cell> series_own_cells(uint32_t node) { return node_buffer(node)->own_head_cell(); }
// A write that went around the barrier: a series known to carry no plan
// (own_head_cell) was planned. Ends the process naming the node.
[[noreturn]] void barrier_bypassed(uint32_t node);
void SeriesBuffer::assert_unplanned() const {
  if constexpr (kChecked) {
    if (flags & kSeriesPlanned) [[unlikely]] barrier_bypassed(node);
  }
}
// Marks the node's block as planned; answers the epoch a plan made now holds for.
uint64_t mark_planned(uint32_t node);
#if defined(KIV_CHECKS)
// With KIV_BARRIER_CHECK=1 (checked builds): every block the interpreter
// evaluates is marked and its cells fingerprinted; meeting a block still
// marked whose cells differ from its fingerprint means a write went around
// the barrier, and the process stops naming the block.
void barrier_check(uint32_t node);
bool barrier_check_on();
// With the check on: compares every block still marked by the check with
// its fingerprint, wherever the write that changed it came from (the
// collector runs it at every collection).
void barrier_check_all();
#endif

}  // namespace kiv
