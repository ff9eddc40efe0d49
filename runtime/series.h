// Making, growing, copying and appending to series, and the raw buffer
// routines by node. What a buffer is, the node table and the write barrier
// on code are in series_buffer.h; these routines take their buffers and
// nodes from the memory manager (memory.h), which may collect on the way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/cell.h"
#include "runtime/series_buffer.h"

namespace kiv {

// ---------------------------------------------------------------------------
// Making series. Each returns the new series' node. Failure to get memory
// raises internal/no-memory (LanguageError).

// A buffer of count x unit bytes (rounded up to 16) with a fresh node. Offset 0
// puts head and tail at the start; -1 in the middle (size / 2, flag
// kSeriesOffsetMiddle); any other offset that many bytes in (at most size).
uint32_t alloc_series(uint32_t count, uint32_t unit, int32_t offset);
// Cells: unit 16, offset 0.
uint32_t alloc_cells(uint32_t count);
// Cells, with every cell of the whole capacity set to unset; the series is empty.
uint32_t alloc_unset_cells(uint32_t count);
// Bytes: unit 1; length 0 means 16 bytes.
uint32_t alloc_bytes(uint32_t length);
// A text buffer of the unit (1, 2 or 4); count 0 means 16 bytes.
uint32_t alloc_series_for_string(uint32_t count, uint32_t unit);
// alloc_bytes with the whole capacity filled with the byte; the series is empty.
uint32_t alloc_bytes_filled(uint32_t length, uint8_t byte);
// Like alloc_series, but the buffer comes from the process heap: it never
// moves and is never swept (use it for series whose address is kept in C++).
uint32_t alloc_heap_series(uint32_t count, uint32_t unit, int32_t offset);

// ---------------------------------------------------------------------------
// Growing and copying. Each returns the new buffer (its node is b->node); the
// source buffer pointer passed in is stale afterwards.

// A new buffer of new_size bytes (0: twice the old size) with the old unit;
// the node now refers to it, the old flags carry over (the big bit follows the
// new buffer), head is at the data start and tail at head + the old length in
// bytes. The old buffer is abandoned (node 0, in-use clear). Nothing is copied.
SeriesBuffer* expand_series(SeriesBuffer* buffer, int64_t new_size);
// expand_series, then the used bytes copied to the new head.
SeriesBuffer* expand_series_copy(SeriesBuffer* buffer, int64_t new_size);
// expand_series_copy, then the bytes from the old size to the new size filled.
SeriesBuffer* expand_series_filled(SeriesBuffer* buffer, int64_t new_size, uint8_t byte);
// A new series with the same capacity, unit and flags (less the owner mark);
// the used bytes copied at the same head offset.
SeriesBuffer* copy_series(SeriesBuffer* buffer);
// A new series holding count units from unit index start of the node's series
// (clipped to what the source holds), with the source's flags less the owner mark.
SeriesBuffer* copy_series_part(uint32_t node, uint32_t start, uint32_t count);

// ---------------------------------------------------------------------------
// Appending at the tail.

// Appends an unset cell at the tail of the block value's series and returns it.
Cell* alloc_tail(const Cell* block);
// The cell at the tail, set to unset, with the tail advanced by 16 bytes; a full
// buffer is first grown to twice its size (the buffer may move).
Cell* series_new_tail_cell(SeriesBuffer* buffer);
// Node form of the same.
Cell* series_new_tail_cell(uint32_t node);
// Returns the old tail address and advances the tail by n bytes; when short of
// room the buffer first grows to twice its size, or to 2 x n when n exceeds it.
uint8_t* series_reserve_tail_bytes(SeriesBuffer* buffer, uint32_t n);
uint8_t* series_reserve_tail_bytes(uint32_t node, uint32_t n);
void series_append_int32(SeriesBuffer* buffer, int32_t value);

// ORs bits into the flags word of the node's buffer.
void set_flag_bits(uint32_t node, uint32_t bits);

void fill_bytes(uint8_t* start, uint8_t* end, uint8_t byte);
// Fills count x unit_bytes at dest by doubling the copied run from the first
// unit; returns the end.
uint8_t* repeat_fill(uint8_t* dest, uint32_t unit_bytes, uint32_t count);

// ---------------------------------------------------------------------------
// Raw buffer routines on byte and 32-bit series, by node. Indexes marked
// "1-based" count from 1; an index outside the series reads 0 / nullptr and
// writes nothing.

// A series of count x unit bytes carrying that unit.
uint32_t buffer_make(uint32_t count, uint32_t unit);
// Byte series whose whole capacity is filled and counted as used.
uint32_t alloc_zeroed_bytes(uint32_t length);
uint32_t alloc_filled_bytes(uint32_t length, uint8_t byte);
void buffer_fill(uint32_t node, uint8_t byte);  // the whole capacity
uint32_t buffer_length(uint32_t node);           // in units
void buffer_clear(uint32_t node);                // tail = head
// tail = head + (n - 1) units: n is the 1-based position the tail moves to.
void buffer_set_length(uint32_t node, uint32_t n);
uint32_t buffer_copy(uint32_t node);  // copy_series of the node's buffer; returns the new node
uint32_t buffer_flags(uint32_t node);
void buffer_append_byte(uint32_t node, uint8_t byte);
void buffer_append_bytes(uint32_t node, const uint8_t* bytes, uint32_t n);
void buffer_append_int32(uint32_t node, int32_t value);
uint8_t buffer_byte_at(uint32_t node, uint32_t n);             // 1-based, byte value
int32_t* buffer_int32_at(uint32_t node, uint32_t n);           // 1-based, raw address
int32_t buffer_get_int32_at(uint32_t node, uint32_t n);        // 1-based
void buffer_set_int32_at(uint32_t node, uint32_t n, int32_t v);  // 1-based
// Byte offset from head of the first 32-bit element equal to value, -1 if none.
int32_t buffer_find_int32(uint32_t node, int32_t value);
// Inserts at a 0-based unit index (clipped to the length), shifting the rest up.
void buffer_insert_int32(uint32_t node, uint32_t index, int32_t value);
// Removes n bytes at a byte offset from head, shifting the rest down.
void buffer_remove_bytes(uint32_t node, uint32_t offset, uint32_t n);
// Finds a 32-bit value and removes it; true when it was there.
bool buffer_remove_pointer(uint32_t node, int32_t value);
// A process-heap block of n bytes filled with the byte; release with std::free.
void* heap_filled_block(size_t n, uint8_t byte);
// The smallest power of two >= n (1 for 0).
uint32_t next_power_of_two(uint32_t n);

}  // namespace kiv
