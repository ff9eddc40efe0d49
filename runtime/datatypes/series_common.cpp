/*
 * Implements the actions that series datatypes share: navigation, pick and poke, and the ones that
 * change or copy a range. A value is a zero-based position (data1) in a buffer reached through a
 * node (data2), so several values can point into one buffer and a position may end up past a tail
 * that another value shortened. Actions therefore clamp the position first. Those that change
 * contents work out their range, let the ownership module tell an owner, measure again because its
 * handler may have altered the series, and only then write. The table of a hash! (data3) is
 * updated or rebuilt along with the cells. init puts the handlers in the series! row, from which
 * child types inherit.
 */
#include "runtime/datatypes/series_common.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "runtime/collector.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/vector.h"
#include "runtime/datatypes/word.h"
#include "runtime/hashtable.h"
#include "runtime/host/random.h"
#include "runtime/murmur3.h"
#include "runtime/ownership.h"
#include "runtime/raise.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/type_traits.h"

namespace kiv::series {

namespace {

inline int32_t head_index(const Cell* s) { return static_cast<int32_t>(s->data1); }

// An image counts its pixels (none without a record); see image.h.
inline int32_t total_units(const Cell* s) {
  // The two 16-bit halves of data3 are multiplied: 0x00020003 gives 3 * 2 = 6 units.
  if (TYPE_OF(s) == TYPE_IMAGE) return s->data2 ? static_cast<int32_t>((s->data3 & 0xFFFF) * (s->data3 >> 16)) : 0;
  return static_cast<int32_t>(node_buffer(s->data2)->length());
}

inline uint32_t unit_of(const Cell* s) {
  uint32_t u = node_buffer(s->data2)->unit();
  // A unit of 0 is treated as 1, so sizes and offsets computed from it do not collapse to 0.
  return u ? u : 1;
}

// Address of unit n from the buffer's first unit (raw), for reading.
inline const uint8_t* unit_ptr(const Cell* s, int32_t n) {
  SeriesBuffer* b = node_buffer(s->data2);
  return b->head_ptr() + static_cast<size_t>(n) * (b->unit() ? b->unit() : 1);
}
// The same for writing: the write barrier is told first.
inline uint8_t* written_unit_ptr(const Cell* s, int32_t n) {
  SeriesBuffer* b = node_buffer(s->data2);
  return b->written_head_ptr() + static_cast<size_t>(n) * (b->unit() ? b->unit() : 1);
}

// Takes 64-bit values so that a position plus a large offset can be formed without overflow and
// then cut to the allowed range.
inline int32_t clamp32(int64_t v, int64_t lo, int64_t hi) {
  return static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

Cell integer_cell(int32_t n) {
  Cell c;
  integer::init_cell(&c, n);
  return c;
}

// An integer! argument of a navigation action, else script/invalid-arg.
int32_t integer_argument(const Cell* c) {
  if (TYPE_OF(c) != TYPE_INTEGER) fire(ErrorCategory::kScript, "invalid-arg", *c);
  return integer::get(c);
}

// The count an integer!, float! or percent! stands for (floats truncated and
// saturated); false for any other value.
bool number_value(const Cell* c, int32_t* out) {
  switch (TYPE_OF(c)) {
    case TYPE_INTEGER:
      *out = integer::get(c);
      return true;
    case TYPE_FLOAT:
    case TYPE_PERCENT: {
      *out = float_::truncate_saturated<int32_t>(cell_float(c));  // NaN counts 0
      return true;
    }
    default:
      return false;
  }
}

// True when the /part value is a position in the series' own buffer.
bool same_series_q(const Cell* series, const Cell* other) {
  // Both type and node must match, while the positions may differ: callers subtract one from the
  // other to get a count.
  return TYPE_OF(other) == TYPE_OF(series) && other->data2 == series->data2;
}

// Exchanges two records of bytes.
void swap_bytes(uint8_t* a, uint8_t* b, size_t n) {
  // Works through a fixed 64-byte buffer, so records of any width need no allocation: 100 bytes go
  // as 64 and then 36. The two records must not overlap, since memcpy is used.
  uint8_t tmp[64];
  while (n > 0) {
    size_t k = n < sizeof tmp ? n : sizeof tmp;
    std::memcpy(tmp, a, k);
    std::memcpy(a, b, k);
    std::memcpy(b, tmp, k);
    a += k;
    b += k;
    n -= k;
  }
}

// Removes count units at index (both within the buffer), shifting the rest
// down; keeps a hash! table in step.
void remove_units(const Cell* series, int32_t index, int32_t count) {
  SeriesBuffer* b = node_buffer(series->data2);
  note_cells_written(b);
  uint32_t u = b->unit() ? b->unit() : 1;
  int32_t total = static_cast<int32_t>(b->length());
  if (index >= total || count <= 0) return;
  if (count > total - index) count = total - index;
  uint8_t* p = b->head_ptr() + static_cast<size_t>(index) * u;
  // With 10 one-byte units, index 3 and count 2, the 5 bytes from offset 5 move to offset 3.
  // Source and destination can overlap, hence memmove.
  std::memmove(p, p + static_cast<size_t>(count) * u, static_cast<size_t>(total - index - count) * u);
  b->tail -= static_cast<uint32_t>(count) * u;
  // Comes after the tail has been lowered, because hash_shifted reads the new length from the
  // buffer.
  hash_shifted(series, index, -count);
}

// Opens a gap of count units at index in the node's buffer (growing it),
// moving what follows up.
uint8_t* open_gap(uint32_t node, int32_t index, int32_t count) {
  // Returns the address of the gap, whose contents are whatever was there before: the caller must
  // fill it at once, and for a hash! call hash_shifted afterwards. The address holds only until
  // the buffer is next expanded.
  SeriesBuffer* b = node_buffer(node);
  note_cells_written(b);
  uint32_t u = b->unit() ? b->unit() : 1;
  uint64_t need = static_cast<uint64_t>(count) * u;
  if (static_cast<uint64_t>(b->used_bytes()) + need > kMaxSeriesBytes) fire(ErrorCategory::kInternal, "no-memory");
  if (b->room() < need) {
    // Growth doubles the needed size to make repeated insertions cheap: 100 used bytes plus 20
    // needed ask for 240. When doubling would pass the series limit, just the needed size is
    // requested.
    uint64_t size = (static_cast<uint64_t>(b->used_bytes()) + need) * 2;
    if (size > kMaxSeriesBytes) size = static_cast<uint64_t>(b->used_bytes()) + need;
    b = expand_series_copy(b, static_cast<int64_t>(size));
  }
  // Measured from the b that expand_series_copy answered; addresses taken from the earlier buffer
  // would no longer apply.
  int32_t total = static_cast<int32_t>(b->length());
  if (index > total) index = total;
  uint8_t* p = b->head_ptr() + static_cast<size_t>(index) * u;
  std::memmove(p + need, p, static_cast<size_t>(total - index) * u);
  b->tail += static_cast<uint32_t>(need);
  return p;
}

// The frame's word for errors that name the action.
Cell calling_word_cell() {
  Cell w;
  stack::calling_word(&w);
  return w;
}

FunctionInvoker& invoker() {
  // A function-local static is constructed on first use, so the order in which files initialise
  // does not matter.
  static FunctionInvoker f;
  return f;
}

}  // namespace

// ---------------------------------------------------------------------------
// Type families and positions.

bool series_type_q(uint32_t type) { return series_group_q(type); }

// Compares with >= because a position can lie past the tail after the series shrank through
// another value.
bool at_tail_q(const Cell* series) { return head_index(series) >= total_units(series); }

int32_t buffer_length(const Cell* series) { return total_units(series); }

// Writes the position back only when it lies past the tail: with 5 units and position 8 it stores
// 5 and returns 0. A negative position counts as 0 but is left as it is.
int32_t length(Cell* series, bool from_start) {
  int32_t total = total_units(series);
  if (from_start) return total;
  int32_t head = head_index(series);
  if (head < 0) head = 0;
  if (head > total) {
    series->data1 = static_cast<uint32_t>(total);
    return 0;
  }
  return total - head;
}

// Moves only when the new position lies within 0 to the length, but answers for the position that
// was asked for. With 5 units and position 4, a step of 1 stores 5 and returns true; a step of 3
// leaves 4 in place and also returns true.
bool skip_and_test(Cell* series, int32_t n) {
  int64_t pos = static_cast<int64_t>(head_index(series)) + n;
  int32_t total = total_units(series);
  if (pos >= 0 && pos <= total) series->data1 = static_cast<uint32_t>(pos);
  return pos >= total;
}

// Stores the clamped position in the cell as well as returning it, so callers holding a const cell
// work on a copy.
int32_t clamp_head(Cell* series) {
  int32_t total = total_units(series);
  int32_t head = head_index(series);
  if (head < 0) head = 0;
  if (head > total) head = total;
  series->data1 = static_cast<uint32_t>(head);
  return head;
}

// ---------------------------------------------------------------------------
// Helpers.

Cell* path_pick_or_poke(Cell* series, Cell* element, Cell* value) {
  const int32_t i = integer::get(element);
  // The element goes along as the index cell, so that an out-of-range error from poke can show the
  // index as it was written in the path.
  if (value) return dispatch_poke(series, i, value, element);
  return dispatch_pick(series, i, element);
}

Cell* path_set_after(Cell* at, Cell* value) {
  // Counting from the position as 1, index 2 is the element right after it. The same number is
  // passed as a cell for error reports.
  Cell two = Cell{TYPE_INTEGER, 0, 2, 0};
  return dispatch_poke(at, 2, value, &two);
}

void fire_invalid_refine(words::Id refinement, const Cell* value) {
  fire(ErrorCategory::kScript, "invalid-refine-arg", *words::cell_of(refinement), *value);
}

// A position given as the part yields the distance from the series, which is negative when it lies
// before it: part at 1 and series at 4 give -3. remove and reverse take anything below 1 as
// nothing to do, while copy_range reads a negative count backwards.
int32_t part_count(Cell* series, const Cell* part) {
  int32_t n;
  if (number_value(part, &n)) return n;
  if (!same_series_q(series, part)) fire_invalid_refine(words::REF_PART, part);
  Cell other = *part;
  return clamp_head(&other) - clamp_head(series);
}

int32_t skip_size(const Cell* skip) {
  if (TYPE_OF(skip) != TYPE_INTEGER) fire_invalid_refine(words::REF_SKIP, skip);
  return integer::get(skip);
}

// The index counts from the start of the buffer, not from the series' position, and is not checked
// here: callers must have proved it lies before the tail.
Cell element_at(const Cell* series, int32_t index) {
  uint32_t type = TYPE_OF(series);
  SeriesBuffer* b = node_buffer(series->data2);
  uint32_t u = b->unit() ? b->unit() : 1;
  const uint8_t* at = b->head_ptr() + static_cast<size_t>(index) * u;
  if (any_block_q(type) || type == TYPE_MAP) return *reinterpret_cast<const Cell*>(at);
  if (type == TYPE_BINARY) return Cell{TYPE_INTEGER, 0, *at, 0};
  if (type == TYPE_VECTOR) return vector::pick_value(series, index);
  return Cell{TYPE_CHAR, 0, string::get_char(at, u), 0};
}

bool has_hash_table_q(const Cell* series) { return TYPE_OF(series) == TYPE_HASH && series->data3 != 0; }

// Must run after the buffer has changed, since the length it hands to the table is the new one. A
// positive amount means units were inserted at that index, and they must already hold their final
// cells; a negative amount means units were removed.
void hash_shifted(const Cell* series, int32_t at, int32_t amount) {
  if (!has_hash_table_q(series) || amount == 0) return;
  uint32_t table = series->data3;
  uint32_t count = static_cast<uint32_t>(total_units(series));
  // A nonzero answer means the table could not be adjusted in place, so it is rebuilt from the
  // block.
  if (hashtable_update_range(table, amount, static_cast<uint32_t>(at), count) != 0) {
    hashtable_rebuild(table);
    return;
  }
  // Inserted cells are not in the table yet, so they are entered one by one: at 2 with amount 3
  // enters 2, 3 and 4. After a removal the amount is negative and the loop does not run.
  for (int32_t i = 0; i < amount; ++i) {
    bool rebuilt = false;
    hashtable_put_index(table, static_cast<uint32_t>(at + i), &rebuilt);
    if (rebuilt) break;  // the whole block was indexed afresh
  }
}

void hash_rebuild(const Cell* series) {
  if (has_hash_table_q(series)) hashtable_rebuild(series->data3);
}

// ---------------------------------------------------------------------------
// Callbacks into Kiv.

void set_function_invoker(FunctionInvoker f) { invoker() = std::move(f); }

bool function_invoker_q() { return static_cast<bool>(invoker()); }

void invoke_function(const Cell* function, const Cell* args, uint32_t count, uint32_t callback_kind,
                     Cell* result) {
  if (!invoker()) fire(ErrorCategory::kInternal, "not-done");
  invoker()(function, args, count, callback_kind, result);
}

// Reduces a comparator's answer to a sign: true gives 1, false and none give -1, numbers give
// their own sign. A float NaN fails both comparisons and counts as 0, and types not listed count
// as 1.
int32_t comparator_result(const Cell* result) {
  switch (TYPE_OF(result)) {
    case TYPE_LOGIC:
      return logic::get(result) ? 1 : -1;
    case TYPE_INTEGER:
      return integer::sign(integer::get(result));
    case TYPE_FLOAT: {
      double d = cell_float(result);
      return d > 0.0 ? 1 : (d < 0.0 ? -1 : 0);
    }
    case TYPE_NONE:
      return -1;
    default:
      return 1;
  }
}

// Integer and float answers are turned round and the others are kept: 5 becomes -1, while true
// stays 1.
int32_t record_comparator_result(const Cell* result) {
  uint32_t t = TYPE_OF(result);
  return t == TYPE_INTEGER || t == TYPE_FLOAT ? -comparator_result(result) : comparator_result(result);
}

// ---------------------------------------------------------------------------
// Navigation. The base cell is the series and the result.

void at() {
  Cell* s = stack::arguments();
  int32_t n = integer_argument(s + 1);
  int64_t head = clamp_head(s);
  // Counting has no separate place for 0: with the position at 3, arguments 1 and 0 both give 3, 2
  // gives 4 and -1 gives 2.
  int64_t pos = n >= 1 ? head + n - 1 : head + n;
  s->data1 = static_cast<uint32_t>(clamp32(pos, 0, total_units(s)));
}

void skip_by(Cell* series, int32_t n) {
  const int64_t pos = static_cast<int64_t>(clamp_head(series)) + n;
  // A step beyond either end stops at that end instead of raising an error.
  series->data1 = static_cast<uint32_t>(clamp32(pos, 0, total_units(series)));
}

void skip() {
  Cell* s = stack::arguments();
  skip_by(s, integer_argument(s + 1));
}

Cell back_value(Cell s) {
  int32_t head = clamp_head(&s);
  if (head > 0) s.data1 = static_cast<uint32_t>(head - 1);
  return s;
}

// Clamping first makes a value at or past the tail stay at the tail, because skip_and_test refuses
// to store a position beyond it.
Cell next_value(Cell s) {
  clamp_head(&s);
  skip_and_test(&s, 1);
  return s;
}

Cell head_q_value(Cell s) {
  // The position is read while the arguments are evaluated, before init_cell overwrites the same
  // cell with the logic value.
  logic::init_cell(&s, clamp_head(&s) == 0);
  return s;
}

Cell tail_q_value(Cell s) {
  logic::init_cell(&s, at_tail_q(&s));
  return s;
}

// The position as it stands, even past the tail of a series that shrank
// under it (length? and tail? clamp; index? tells where the value points).
Cell index_q_value(Cell s) {
  int32_t head = head_index(&s);
  integer::init_cell(&s, (head < 0 ? 0 : head) + 1);
  return s;
}

void back() {
  Cell* s = stack::arguments();
  *s = back_value(*s);
}

void next() {
  Cell* s = stack::arguments();
  *s = next_value(*s);
}

void head() { stack::arguments()->data1 = 0; }

void tail() {
  Cell* s = stack::arguments();
  s->data1 = static_cast<uint32_t>(total_units(s));
}

void head_q() {
  Cell* s = stack::arguments();
  *s = head_q_value(*s);
}

void tail_q() {
  Cell* s = stack::arguments();
  *s = tail_q_value(*s);
}

void index_q() {
  Cell* s = stack::arguments();
  *s = index_q_value(*s);
}

int32_t length_q(Cell* series) { return length(series); }

// ---------------------------------------------------------------------------
// pick and poke.

Cell* pick(Cell* series, int32_t index, Cell*) {
  int64_t head = clamp_head(series);
  // Positive indexes count from 1 at the position and negative ones count back from it: with the
  // position at 2, index 1 reads unit 2 and index -1 reads unit 1. Index 0 names nothing and gives
  // none.
  int64_t pos = head + (index > 0 ? index - 1 : index);
  if (index == 0 || pos < 0 || pos >= total_units(series)) {
    *series = none_value;
    return series;
  }
  // The result goes into the series' own cell (the frame's base cell).
  *series = element_at(series, static_cast<int32_t>(pos));
  return series;
}

Cell* poke(Cell* series, int32_t index, Cell* value, Cell* index_cell) {
  // The value is copied before an owner's handler can run, so what is written and returned is what
  // the caller passed.
  Cell v = *value;
  int64_t head = clamp_head(series);
  int64_t pos = head + (index > 0 ? index - 1 : index);
  Cell index_value = index_cell ? *index_cell : integer_cell(index);
  // Unlike pick, which answers none, a write outside the series is an error.
  if (index == 0 || pos < 0 || pos >= total_units(series)) fire(ErrorCategory::kScript, "out-of-range", index_value);
  int32_t at = static_cast<int32_t>(pos);
  uint32_t type = TYPE_OF(series);
  ownership::notify_around(series, words::WORD_POKE, at, 1, [&] {
    // An owner's handler may have shortened the series meanwhile.
    if (at >= total_units(series)) fire(ErrorCategory::kScript, "out-of-range", index_value);
    if (any_block_q(type)) {
      bool indexed = has_hash_table_q(series);
      // The old key leaves the table while its cell still holds it; the new one is entered only
      // after the cell is written.
      if (indexed) hashtable_delete_index(series->data3, static_cast<uint32_t>(at));
      // Noted here, after the owner's handler, which may have run this block.
      *reinterpret_cast<Cell*>(written_unit_ptr(series, at)) = v;
      if (indexed) hashtable_put_index(series->data3, static_cast<uint32_t>(at));
    } else if (type == TYPE_BINARY) {
      uint8_t byte;
      // Only the low 8 bits of an integer are kept, so 300 stores 44. A char above 255 is refused
      // instead.
      if (TYPE_OF(&v) == TYPE_INTEGER) byte = static_cast<uint8_t>(integer::get(&v));
      else if (TYPE_OF(&v) == TYPE_CHAR && v.data2 <= 0xFF) byte = static_cast<uint8_t>(v.data2);
      else fire(ErrorCategory::kScript, "invalid-arg", v);
      *written_unit_ptr(series, at) = byte;
    } else if (type == TYPE_VECTOR) {
      vector::set_element(written_unit_ptr(series, at), &v, unit_of(series), vector::element_type_of(series));
    } else if (string::any_string_q(type)) {
      if (TYPE_OF(&v) != TYPE_CHAR) fire(ErrorCategory::kScript, "invalid-arg", v);
      string::put_char(series->data2, at, v.data2);
    } else {
      fire(ErrorCategory::kScript, "invalid-arg", v);
    }
  });
  *value = v;
  return value;
}

// ---------------------------------------------------------------------------
// clear, remove, reverse, random.

Cell* clear(Cell* series) {
  int32_t head = clamp_head(series);
  int32_t len = total_units(series) - head;
  if (len < 1) return series;
  ownership::notify_around(series, words::WORD_CLEAR, head, len, [&] {
    // Position and length are read again here, since the owner's handler has had a chance to
    // change the series.
    int32_t at = clamp_head(series);
    int32_t total = total_units(series);
    // The table drops the range while the cells are still inside the block, before the tail is
    // cut.
    if (has_hash_table_q(series) && total > at)
      hashtable_clear_range(series->data3, static_cast<uint32_t>(at), static_cast<uint32_t>(total - at));
    SeriesBuffer* b = node_buffer(series->data2);
    note_cells_written(b);  // after the owner's handler
    // head and tail are byte offsets, so the new tail is the position times the unit width:
    // position 3 with 4-byte units puts it 12 bytes after head. Nothing before the position moves.
    b->tail = b->head + static_cast<uint32_t>(at) * (b->unit() ? b->unit() : 1);
  });
  return series;
}

Cell* remove(Cell* series, Cell* part, Cell* key) {
  int32_t count = 1;
  if (part) {
    count = part_count(series, part);
    if (count < 1) return series;
  }
  int32_t at = clamp_head(series);
  if (key) {
    Cell where = *series;
    Cell k = *key;
    // The search runs on a rooted copy, so the caller's series keeps its own position for the
    // result.
    RootedCell keep(where);
    Cell* found = dispatch_find(keep.get(), &k, {.case_sensitive = true});
    if (TYPE_OF(found) == TYPE_NONE) {
      *series = none_value;
      return series;
    }
    at = head_index(found);
    // With a key, the key itself goes too: by default it and the one unit after it, and with a
    // part of 3 the key and three units. A count running past the tail is cut by remove_units.
    ++count;
  }
  if (at >= total_units(series)) return series;
  ownership::notify_around(series, words::KEY_REMOVE, at, count, [&] { remove_units(series, at, count); });
  return series;
}

Cell* reverse(Cell* series, Cell* part, Cell* skip) {
  int32_t head = clamp_head(series);
  int32_t span = total_units(series) - head;
  if (span < 1) return series;
  if (part) {
    int32_t n = part_count(series, part);
    if (n < 1) return series;
    if (n < span) span = n;
  }
  int32_t record = 1;
  if (skip) {
    record = skip_size(skip);
    if (record < 1) fire(ErrorCategory::kScript, "out-of-range", *skip);
    if (record == span) return series;  // one record
    // The span must split into whole records: a span of 6 works with records of 2, a span of 5
    // does not.
    if (span < record || span % record != 0) fire_invalid_refine(words::REF_SKIP, skip);
  }
  ownership::notify_around(series, words::WORD_REVERSE, head, span, [&] {
    // Measured again: an owner's handler may have shortened the series.
    int32_t n = std::min(span, total_units(series) - head);
    // Rounds down to whole records, since a shortened series may no longer hold a multiple of the
    // record size.
    n -= n % record;
    uint32_t u = unit_of(series);
    size_t width = static_cast<size_t>(record) * u;
    // Noted here, after the owner's handler, which may have run this block.
    uint8_t* low = written_unit_ptr(series, head);
    // Points at the last record. With 6 units in records of 2, units 0-1 trade places with 4-5 and
    // the middle record stays; the order inside a record is kept. When n is 0, high starts below
    // low and nothing is swapped.
    uint8_t* high = low + static_cast<size_t>(n) * u - width;
    while (low < high) {
      swap_bytes(low, high, width);
      low += width;
      high -= width;
    }
    hash_rebuild(series);
  });
  return series;
}

Cell* random(Cell* series, bool seed, bool secure, bool only) {
  int32_t head = clamp_head(series);
  int32_t total = total_units(series);
  random::Source source = secure ? random::Source::secure : random::Source::generator;
  if (seed) {
    uint32_t u = unit_of(series);
    const uint8_t* from = unit_ptr(series, head);
    // The seed is a hash of the raw bytes from the position to the tail, so equal contents of
    // equal unit width seed the generator alike. The result is unset.
    uint32_t h = murmur3_hash(from, static_cast<size_t>(total - head) * u);
    random::seed(h);
    set_unset(series);
    return series;
  }
  if (only) {
    int32_t len = total - head;
    if (len < 1) {
      *series = none_value;
      return series;
    }
    int32_t k = random::integer(source, len);
    *series = element_at(series, head + k - 1);
    return series;
  }
  ownership::notify_around(series, words::WORD_RANDOM, head, total - head, [&] {
    int32_t end = total_units(series);
    uint32_t u = unit_of(series);
    // A forward shuffle: place i receives one of the units from i to the end, itself included.
    // With end 5 and i 3 the draw is 1 or 2, so j is 3 or 4. The last unit has no partner left, so
    // the loop stops before it.
    for (int32_t i = head; i < end - 1; ++i) {
      int32_t j = i + random::integer(source, end - i) - 1;
      // Noted at each swap, after the owner's handler.
      if (j != i) swap_bytes(written_unit_ptr(series, i), written_unit_ptr(series, j), u);
    }
    hash_rebuild(series);
  });
  return series;
}

// ---------------------------------------------------------------------------
// take and copy.

Cell* take(Cell* series, Cell* part, bool, bool last) {
  int32_t head = clamp_head(series);
  int32_t len = total_units(series) - head;
  if (len < 1) {
    *series = none_value;
    return series;
  }
  int32_t count = 1;
  if (part) {
    int32_t n;
    if (number_value(part, &n)) {
      count = n;
    } else {
      if (!same_series_q(series, part)) fire_invalid_refine(words::REF_PART, part);
      Cell other = *part;
      int32_t ph = clamp_head(&other);
      // A position as the part marks the other edge of the range. With the series at 2, 10 units
      // in total and the part at 5, taking forward gives 3 units (2 to 4), and taking from the end
      // gives 5 (5 to 9). A part before the series gives nothing.
      count = ph < head ? 0 : (last ? head + len - ph : ph - head);
    }
    if (count > len) count = len;
  }
  Cell source = *series;
  // The result keeps the source's header except for the new-line flag, which belongs to the place
  // where the source value stood.
  uint32_t header = series->header & ~kFlagNewLine;
  // Rooted so that the new node survives the work that follows its allocation, until the result
  // cell refers to it.
  RootedNode taken(0);
  if (count < 1) {
    // Nothing to take: an empty series of the same type.
    taken = alloc_series(0, unit_of(&source), 0);
  } else {
    int32_t from = last ? head + len - count : head;
    ownership::notify_around(&source, words::WORD_TAKE, from, count, [&] {
      int32_t total = total_units(&source);
      // The count is limited again by what the handler left: by the whole series when taking from
      // the end, by the units after the position otherwise.
      int32_t n = std::min(count, total - (last ? 0 : head));
      int32_t start = last ? total - n : head;
      if (n < 1) {
        taken = alloc_series(0, unit_of(&source), 0);
        return;
      }
      // The units must be copied out before remove_units closes the gap over them.
      taken = copy_series_part(source.data2, static_cast<uint32_t>(start), static_cast<uint32_t>(n))->node;
      remove_units(&source, start, n);
    });
  }
  *series = Cell{header, 0, taken.get(), TYPE_OF(series) == TYPE_VECTOR ? series->data3 : 0};
  // The taken cells live in a new buffer with new indexes, so a hash! gets a table of its own. A
  // vector instead keeps data3, its element type.
  if (TYPE_OF(series) == TYPE_HASH) {
    Cell plain = *series;
    series->data3 = hashtable_init(static_cast<uint32_t>(total_units(&plain)), &plain, hashtable::kKindHash, 0);
  }
  return series;
}

Range copy_range(Cell* series, const Cell* part) {
  int32_t head = clamp_head(series);
  int32_t total = total_units(series);
  int64_t start = head;
  int64_t count = total - head;
  if (part) {
    int32_t n;
    if (number_value(part, &n)) {
      count = n;
    } else if (TYPE_OF(part) == TYPE_PAIR) {
      int64_t x = static_cast<int32_t>(part->data2), y = static_cast<int32_t>(part->data3);
      // A pair gives a 1-based start and an end that is left out: 2x5 from position 0 gives start
      // 1 and count 3, which are the second to fourth units. An end below the start gives an empty
      // range.
      start = x > 0 ? head + x - 1 : head + x;
      if (start < 0) start = 0;
      count = y < x ? 0 : y - x;
    } else {
      count = part_count(series, part);
    }
  }
  // A negative count takes units before the start: from position 4, -3 gives start 1 and count 3.
  // When it reaches past the beginning, as with -6, the range becomes the 4 units before the
  // position.
  if (count < 0) {
    count = -count;
    start -= count;
    if (start < 0) {
      count = head;
      start = 0;
    }
  }
  if (start > total) {
    start = total;
    count = 0;
  }
  // Both results now lie within the buffer, as copy_series_part is given them without a further
  // check.
  if (start + count > total) count = total - start;
  return Range{static_cast<int32_t>(start), static_cast<int32_t>(count)};
}

// The copy starts at position 0 of its own buffer. data3 is carried over only for a vector; a
// copied hash! leaves here with 0, which has_hash_table_q reads as having no table.
Cell* copy(Cell* value, Cell* destination, Cell* part, bool, Cell*) {
  Range r = copy_range(value, part);
  uint32_t node = copy_series_part(value->data2, static_cast<uint32_t>(r.start), static_cast<uint32_t>(r.count))->node;
  *destination = Cell{value->header, 0, node, TYPE_OF(value) == TYPE_VECTOR ? value->data3 : 0};
  return destination;
}

// ---------------------------------------------------------------------------
// move.

Cell* move(Cell* origin, Cell* target, Cell* part) {
  if (!series_type_q(TYPE_OF(origin)))
    fire(ErrorCategory::kScript, "expect-arg", calling_word_cell(), datatype_cell(TYPE_OF(origin)),
         word::load("origin"));
  if (!series_type_q(TYPE_OF(target)))
    fire(ErrorCategory::kScript, "expect-arg", calling_word_cell(), datatype_cell(TYPE_OF(target)),
         word::load("target"));
  int32_t from = clamp_head(origin);
  int32_t len = total_units(origin) - from;
  if (len < 1) return target;
  int32_t count = 1;
  if (part) {
    if (TYPE_OF(part) != TYPE_INTEGER) fire_invalid_refine(words::REF_PART, part);
    count = integer::get(part);
    if (count < 1) return target;
    if (count > len) count = len;
  }

  // Different nodes mean that units pass between two buffers; the same node means a rearrangement
  // within one, handled further down.
  if (origin->data2 != target->data2) {
    bool block_origin = any_block_q(TYPE_OF(origin)), block_target = any_block_q(TYPE_OF(target));
    uint32_t u1 = unit_of(origin), u2 = unit_of(target);
    bool text = string::any_string_q(TYPE_OF(origin)) && string::any_string_q(TYPE_OF(target));
    // A vector exchanges elements only with a vector of its element type
    // (and, as every other series, of its width).
    bool vector_origin = TYPE_OF(origin) == TYPE_VECTOR, vector_target = TYPE_OF(target) == TYPE_VECTOR;
    bool vectors_apart = (vector_origin || vector_target) &&
                         (vector_origin != vector_target || origin->data3 != target->data3);
    // Cells cannot mix with raw units, and units of unequal width cannot be copied bytewise. Two
    // strings are the exception to the width rule, since their characters can be converted one at
    // a time.
    if (block_origin != block_target || (u1 != u2 && !text) || vectors_apart)
      fire(ErrorCategory::kScript, "move-bad", datatype_cell(TYPE_OF(origin)), datatype_cell(TYPE_OF(target)));
    int32_t to = clamp_head(target);
    // Both owners are asked before anything changes. The two answers are kept so that the closing
    // notice goes only to a series that had an owner.
    bool owned_origin = ownership::check(origin, words::WORD_MOVE, from, count);
    bool owned_target = ownership::check(target, words::WORD_MOVE, to, count);
    // Measured again after the owners' handlers.
    from = clamp_head(origin);
    count = std::min(count, total_units(origin) - from);
    to = clamp_head(target);
    if (count > 0) {
      if (u1 != u2) {
        string::move_chars(origin, target, count);
      } else {
        // The gap is opened first because it may expand the target; the origin's address is
        // fetched only after that.
        uint8_t* gap = open_gap(target->data2, to, count);
        std::memcpy(gap, unit_ptr(origin, from), static_cast<size_t>(count) * u1);
        // The target's table is told once the gap holds the moved cells, so it does not index
        // leftovers. The origin gives up its units last.
        hash_shifted(target, to, count);
        remove_units(origin, from, count);
      }
    }
    if (owned_origin) ownership::check(origin, words::WORD_MOVED, from, count);
    if (owned_target) ownership::check(target, words::WORD_MOVED, to, count);
    return target;
  }

  // Within one series: the target position counts in the series as it is
  // before the move; a target past the tail is the tail.
  int32_t total = total_units(origin);
  int32_t to = head_index(target) < 0 ? 0 : std::min(head_index(target), total);
  // A target inside the moved span has nowhere to go. Any other target has
  // room: the span lands after its element, or at the end for the tail, so a
  // target near the tail is not refused.
  if (to >= from && to < from + count) return target;
  ownership::notify_around(origin, words::WORD_MOVE, from, count, [&] {
    int32_t now = total_units(origin);
    if (from + count > now || to > now) return;  // shortened meanwhile
    uint32_t u = unit_of(origin);
    std::vector<uint8_t> moved(static_cast<size_t>(count) * u);
    uint8_t* base = written_unit_ptr(origin, 0);  // noted after the owner's handler
    std::memcpy(moved.data(), base + static_cast<size_t>(from) * u, moved.size());
    // With a b c d e, moving d (from 3, count 1) to 1 shifts b and c up by one and gives a d b c
    // e.
    if (to < from) {
      // Before the target element: the values between move up.
      std::memmove(base + static_cast<size_t>(to + count) * u, base + static_cast<size_t>(to) * u,
                   static_cast<size_t>(from - to) * u);
      std::memcpy(base + static_cast<size_t>(to) * u, moved.data(), moved.size());
    } else {
      // Just after the target element, or at the end when the target is the
      // tail: the values between move down.
      int32_t end = to == now ? now : to + 1;
      // With a b c d e, moving a and b (from 0, count 2) to 3 makes end 4: c and d go down to 0
      // and the span lands at 2, giving c d a b e.
      std::memmove(base + static_cast<size_t>(from) * u, base + static_cast<size_t>(from + count) * u,
                   static_cast<size_t>(end - from - count) * u);
      std::memcpy(base + static_cast<size_t>(end - count) * u, moved.data(), moved.size());
    }
    // A move changes the index of the span and of the units it passes, so the table is built
    // afresh.
    hash_rebuild(origin);
  });
  return target;
}

// ---------------------------------------------------------------------------
// reflect and modify: the series' owner.

Cell* reflect(Cell* series, Cell* field) {
  if (!words::is(field, words::SYM_OWNED)) fire(ErrorCategory::kInternal, "not-done");
  const Cell* record = ownership::owner_of(series->data2);
  if (!record) {
    *series = none_value;
    return series;
  }
  // The owner and its word are copied into rooted cells before the block is allocated, so they no
  // longer depend on the record's address.
  RootedCell owner(record[1]), word(record[2]);
  RootedCell out;
  block::init_cell(out.get(), 2);
  block::append_cell(out.get(), owner.get());
  block::append_cell(out.get(), word.get());
  *series = *out;
  return series;
}

Cell* modify(Cell* target, Cell* field, Cell* value, bool) {
  if (!words::is(field, words::SYM_OWNED)) return value;
  // none releases the series from its owner; a block must hold an object and a word from its
  // position on. A value of another type changes nothing and is returned as it came.
  if (TYPE_OF(value) == TYPE_NONE) {
    ownership::unbind(target);
  } else if (TYPE_OF(value) == TYPE_BLOCK) {
    Cell spec = *value;
    if (length(&spec) < 2) fire(ErrorCategory::kScript, "invalid-arg", *value);
    // element_at counts from the start of the buffer, so the block's own position has to be added.
    Cell owner = element_at(&spec, head_index(&spec));
    Cell word = element_at(&spec, head_index(&spec) + 1);
    if (TYPE_OF(&owner) != TYPE_OBJECT) fire(ErrorCategory::kScript, "invalid-arg", *value);
    ownership::bind(target, &owner, &word);
  }
  return value;
}

// ---------------------------------------------------------------------------

void init() {
  // There is no parent, so slots not listed here stay unsupported. This has to run before a type
  // that names series! as its parent registers, since that type copies the row as it stands then.
  datatype::register_type(TYPE_SERIES, 0, "series!", {
      own<ACT_RANDOM>(random), own<ACT_REFLECT>(reflect), own<ACT_AT>(at), own<ACT_BACK>(back),
      own<ACT_CLEAR>(clear), own<ACT_COPY>(copy), own<ACT_HEAD>(head), own<ACT_HEAD_Q>(head_q),
      own<ACT_INDEX_Q>(index_q), own<ACT_LENGTH_Q>(length_q), own<ACT_MOVE>(move),
      own<ACT_NEXT>(next), own<ACT_PICK>(pick), own<ACT_POKE>(poke), own<ACT_REMOVE>(remove),
      own<ACT_REVERSE>(reverse), own<ACT_SKIP>(skip), own<ACT_TAIL>(tail), own<ACT_TAIL_Q>(tail_q),
      own<ACT_TAKE>(take), own<ACT_MODIFY>(modify),
  });
}

}  // namespace kiv::series
