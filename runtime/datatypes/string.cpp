/*
 * Keeps the text of string values in series buffers of 1, 2 or 4 bytes a character, and creates,
 * measures, searches, edits and converts that text. A value holds a node id and a head index, and
 * cells with the same node share one buffer. The writers first pick the unit a character needs,
 * widen the buffer if it is too narrow, then make room and write. Widening and growing can replace
 * the buffer, so the code holds on to the node and fetches the buffer or its unit again after such
 * a step. Byte, UTF-8 and number appenders all end in the same few tail writers.
 */
#include "runtime/datatypes/string.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/case_fold.h"
#include "runtime/collector.h"
#include "runtime/float_text.h"
#include "runtime/memory.h"
#include "runtime/raise.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/text_units.h"
#include "runtime/unicode.h"

namespace kiv::string {

namespace {

constexpr uint32_t kReplacementChar = 0xFFFD;

// The unit a buffer of unit `unit` must have to hold cp when the value is
// appended: a unit-1 buffer keeps only ASCII on append.
inline uint32_t unit_for_append(uint32_t unit, uint32_t cp) {
  // A wider buffer keeps its unit even for a small character. Code point 0xE9 appended to a unit-1
  // buffer asks for unit 2, while unit_for_put would leave the same buffer at 1.
  if (cp > 0xFFFF) return 4;
  if (unit == 1 && cp > 127) return 2;
  return unit;
}

// The unit needed to overwrite a unit with cp: unit 1 keeps up to 255.
inline uint32_t unit_for_put(uint32_t unit, uint32_t cp) {
  if (cp > 0xFFFF) return 4;
  if (unit == 1 && cp > 255) return 2;
  return unit;
}

// Rounds up to a multiple of 16 by adding 15 and clearing the low four bits: 16 stays 16, 17
// becomes 32. The sum is taken in 64 bits before it is narrowed.
inline uint32_t round16(uint64_t n) { return static_cast<uint32_t>((n + 15) & ~uint64_t{15}); }

// Makes room for `extra` more bytes after the tail; grows to twice the used
// plus the extra bytes when short. Answers the (possibly new) buffer.
SeriesBuffer* ensure_room(uint32_t node, uint64_t extra) {
  // With 10 bytes used and 1 extra, 22 bytes are wanted and 32 requested. Callers must go on with
  // the returned pointer, as the one they held may be stale after growth.
  SeriesBuffer* b = node_buffer(node);
  if (b->room() >= extra) return b;
  uint64_t want = (static_cast<uint64_t>(b->used_bytes()) + extra) * 2;
  // When doubling would pass the series limit, ask just for what is needed, so a large string can
  // still grow up to the limit.
  if (want > kMaxSeriesBytes) want = static_cast<uint64_t>(b->used_bytes()) + extra;
  return expand_series_copy(b, round16(want));
}

// Clamps the head index of a string value to [0, length].
inline int32_t clamp_head(Cell* value) { return clamped_head(value, length_whole(value)); }

// A string view of a value read as text: a string kind as it is, a symbol!
// entry through its cached text from index 0. A symbol without cached text
// reads as empty.
inline Cell text_cell(const Cell* value) {
  if (TYPE_OF(value) == TYPE_SYMBOL) return Cell{TYPE_STRING, 0, value->data2, 0};
  return *value;
}

// Node 0 means there is no buffer to read; concat leaves without a change when either side is like
// that.
inline bool readable_q(const Cell& c) { return c.data2 != 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Cells.

Cell* init_sized(Cell* cell, int32_t capacity, uint32_t unit) {
  if (unit != 1 && unit != 2 && unit != 4) text_unit_fault(unit);
  // A capacity of zero or less still gets room for one unit.
  uint32_t count = capacity > 0 ? static_cast<uint32_t>(capacity) : 1;
  uint32_t node = alloc_series(count, unit, 0);
  *cell = Cell{TYPE_STRING, 0, node, 0};
  return cell;
}

Cell* init_cell(Cell* cell, int32_t capacity) { return init_sized(cell, capacity, 1); }

Cell* push(const Cell* value) { return stack::push_copy(value); }

// Decodes into a new buffer first and writes the target last, so odd UTF-16 input or an unknown
// encoding raises before a stack cell is pushed or the target is changed.
Cell* load_encoded(const uint8_t* bytes, size_t length, int32_t encoding, Cell* target) {
  uint32_t node = 0;
  switch (encoding) {
    case kEncodingUtf8:
      node = load_utf8_cstring(bytes, length);
      break;
    case kEncodingUtf16le:
      if (length % 2 != 0) fire(ErrorCategory::kScript, "invalid-data", "odd byte count in UTF-16LE text");
      // The loader counts in 16-bit units, hence the halved length; the test above makes sure no
      // byte is left over.
      node = load_utf16le_string(bytes, length / 2, nullptr, false);
      break;
    default:
      fire(ErrorCategory::kScript, "invalid-arg", Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(encoding), 0});
  }
  Cell made{TYPE_STRING, 0, node, 0};
  if (target == nullptr) target = stack::push_new_cell();
  *target = made;
  return target;
}

Cell* load_encoded_at_tail(const Cell* block, const uint8_t* bytes, size_t length, int32_t encoding) {
  // The new string is held in a rooted cell while the block gets its tail cell, since that step
  // may allocate. Asking for the slot first would leave a pointer that decoding could make stale,
  // and an unfilled cell in the block if decoding raised.
  RootedCell made;
  load_encoded(bytes, length, encoding, made.get());
  Cell* slot = series_new_tail_cell(block->data2);
  *slot = *made.get();
  return slot;
}

// ---------------------------------------------------------------------------
// Measuring and addressing.

int32_t length(Cell* value) {
  // The head is clamped before the subtraction, so the answer is not negative: with 5 units in the
  // buffer, head 2 gives 3 and head 9 is cut to 5 and gives 0.
  int32_t idx = clamp_head(value);
  return static_cast<int32_t>(node_buffer(node_of(value))->length()) - idx;
}

int32_t length_whole(const Cell* value) {
  return static_cast<int32_t>(node_buffer(node_of(value))->length());
}

uint32_t unit_of(const Cell* value) { return node_buffer(node_of(value))->unit(); }

// The index is scaled by the unit, so index 3 of a unit-2 buffer lies 6 bytes after the first
// unit. Fetch the pointer again after anything that can allocate or widen.
HeldPtr<uint8_t> head_pointer(Cell* value) {
  int32_t idx = clamp_head(value);
  SeriesBuffer* b = node_buffer(node_of(value));
  return b->head_ptr() + static_cast<size_t>(idx) * b->unit();
}

bool at_tail_q(Cell* value) { return length(value) <= 0; }

// count must not exceed length(value), as the loop reads that many units without checking the
// tail. A negative count gives an empty vector.
std::vector<uint32_t> head_chars(Cell* value, int32_t count) {
  std::vector<uint32_t> out(static_cast<size_t>(count > 0 ? count : 0));
  HeldPtr<const uint8_t> p = head_pointer(value);
  uint32_t u = unit_of(value);
  for (size_t i = 0; i < out.size(); ++i) out[i] = read_unit(p + i * u, u);
  return out;
}

// n counts from the buffer's first unit, not from the value's head, and must lie below
// length_whole.
uint32_t char_at_index(const Cell* value, int32_t n) {
  SeriesBuffer* b = node_buffer(node_of(value));
  return read_unit(b->head_ptr() + static_cast<size_t>(n) * b->unit(), b->unit());
}

uint32_t get_char(const uint8_t* address, uint32_t unit) { return read_unit(address, unit); }

// The answer is relative to the value's head, so callers that need a buffer index must add the
// head to it.
int32_t index_of_char(Cell* value, uint32_t code_point) {
  int32_t n = length(value);
  HeldPtr<const uint8_t> p = head_pointer(value);
  uint32_t u = unit_of(value);
  if (u == 1) {
    // memchr compares just the low byte, so without this test a search for 0x141 would stop at
    // 0x41. No unit of a one-byte buffer can hold more than 0xFF.
    if (code_point > 0xFF || n <= 0) return -1;
    const void* at = std::memchr(p, static_cast<int>(code_point), static_cast<size_t>(n));
    return at ? static_cast<int32_t>(static_cast<const uint8_t*>(at) - p) : -1;
  }
  for (int32_t i = 0; i < n; ++i)
    if (read_unit(p + static_cast<size_t>(i) * u, u) == code_point) return i;
  return -1;
}

bool contains_char_q(Cell* value, uint32_t code_point, int32_t step, bool case_sensitive) {
  // A step of zero would keep the loop below on the same unit forever.
  if (step < 1) step = 1;
  int32_t n = length(value);
  HeldPtr<const uint8_t> p = head_pointer(value);
  uint32_t u = unit_of(value);
  // The wanted character is folded once here and each unit in the loop, so both sides are compared
  // in the same form.
  int32_t want = case_sensitive ? static_cast<int32_t>(code_point) : fold_case(static_cast<int32_t>(code_point));
  // The 64-bit index lets a step near the integer limit run past n and end the loop instead of
  // wrapping.
  for (int64_t i = 0; i < n; i += step) {
    int32_t c = static_cast<int32_t>(read_unit(p + static_cast<size_t>(i) * u, u));
    if (!case_sensitive) c = fold_case(c);
    if (c == want) return true;
  }
  return false;
}

// Each byte of text stands for one code point of 0 to 255 and case counts. An empty text matches
// any value.
bool starts_with_text_q(Cell* value, const char* text) {
  size_t len = std::strlen(text);
  if (static_cast<size_t>(length(value)) < len) return false;
  HeldPtr<const uint8_t> p = head_pointer(value);
  uint32_t u = unit_of(value);
  for (size_t i = 0; i < len; ++i)
    if (read_unit(p + i * u, u) != static_cast<uint8_t>(text[i])) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Widening.

void widen(uint32_t node, uint32_t from_unit, uint32_t to_unit) {
  // from_unit must be the buffer's present unit, because the converters chosen below read the old
  // units at that width. Pairs other than 1 to 2, 1 to 4 and 2 to 4 end in a fault, equal units
  // included, so callers test for a real widening first.
  if (node_buffer(node)->unit() != from_unit) text_unit_fault(node_buffer(node)->unit());
  if (from_unit == 1 && to_unit == 2) widen_latin1_to_ucs2(node);
  else if (from_unit == 1 && to_unit == 4) widen_latin1_to_ucs4(node);
  else if (from_unit == 2 && to_unit == 4) widen_ucs2_to_ucs4(node);
  else text_unit_fault(to_unit);
}

// Copies the units from offset up to, but not including, end into target at new_unit; target 0
// asks for a new buffer. The source keeps its own unit.
uint32_t widen_copy(uint32_t source, int32_t offset, int32_t end, uint32_t target, uint32_t new_unit,
                    bool keep) {
  if (new_unit != 2 && new_unit != 4) text_unit_fault(new_unit);
  int32_t total = static_cast<int32_t>(node_buffer(source)->length());
  // The range is cut to the source: with 5 units, offset -1 and end 9 become 0 and 5. A reversed
  // range copies nothing.
  if (offset < 0) offset = 0;
  if (end > total) end = total;
  int32_t n = end > offset ? end - offset : 0;
  uint64_t bytes = static_cast<uint64_t>(n) * new_unit;
  if (bytes > kMaxSeriesBytes) throw_no_memory();
  if (target == 0) {
    target = alloc_series(static_cast<uint32_t>(n > 0 ? n : 1), new_unit, 0);
  } else if (static_cast<uint64_t>(node_buffer(target)->size) - node_buffer(target)->head < bytes) {
    expand_series_copy(node_buffer(target), round16(bytes));
  }
  // Both buffers are fetched after the allocations above.
  const SeriesBuffer* sb = node_buffer(source);
  SeriesBuffer* tb = node_buffer(target);
  uint32_t su = sb->unit();
  const uint8_t* from = sb->data() + sb->head + static_cast<size_t>(offset) * su;
  uint8_t* to = tb->head_ptr();
  for (int32_t i = 0; i < n; ++i)
    write_unit(to + static_cast<size_t>(i) * new_unit, new_unit, read_unit(from + static_cast<size_t>(i) * su, su));
  // With keep, the target's tail and unit flag stay as they were although its bytes have been
  // written, so the caller has to account for both. Otherwise the target ends up holding exactly
  // the n copied units.
  if (!keep) {
    tb->tail = tb->head + static_cast<uint32_t>(bytes);
    tb->flags = (tb->flags & ~kSeriesUnitMask) | new_unit;
  }
  return target;
}

// Moves up to count units from the source's head to the target's head. Source "abcd" at index 1
// with count 2, and another buffer "xy" at index 0, become "ad" and "bcxy".
void move_chars(Cell* source, Cell* target, int32_t count) {
  int32_t from = clamp_head(source);
  int32_t available = length(source);
  if (count > available) count = available;
  if (count <= 0) return;
  int32_t at = clamp_head(target);
  // Inserting at at + i keeps the units in order; a fixed position would reverse them. The source
  // is left whole until the loop is done, so from + i stays a valid index.
  for (int32_t i = 0; i < count; ++i)
    insert_char(node_of(target), at + i, char_at_index(source, from + i));
  remove_part(source, from, count);
}

namespace {
// Does nothing when the buffer is already wide enough, so it can be called before each write and
// never narrows.
inline void widen_to(uint32_t node, uint32_t needed_unit) {
  uint32_t u = node_buffer(node)->unit();
  if (needed_unit > u) widen(node, u, needed_unit);
}
}  // namespace

// ---------------------------------------------------------------------------
// Writing characters.

void append_char(uint32_t node, uint32_t code_point) {
  widen_to(node, unit_for_append(node_buffer(node)->unit(), code_point));
  // The unit is read again because the widening above may have changed it, and both the reserved
  // size and the write depend on it.
  uint32_t u = node_buffer(node)->unit();
  uint8_t* p = series_reserve_tail_bytes(node, u);
  write_unit(p, u, code_point);
}

// index must name a unit that already exists: there is no bounds check and the tail does not move.
// overwrite_char is the variant that extends the buffer.
void put_char(uint32_t node, int32_t index, uint32_t code_point) {
  widen_to(node, unit_for_put(node_buffer(node)->unit(), code_point));
  SeriesBuffer* b = node_buffer(node);
  write_unit(b->head_ptr() + static_cast<size_t>(index) * b->unit(), b->unit(), code_point);
}

void overwrite_char(uint32_t node, int32_t index, uint32_t code_point) {
  if (index < 0) return;
  widen_to(node, unit_for_put(node_buffer(node)->unit(), code_point));
  SeriesBuffer* b = node_buffer(node);
  uint32_t u = b->unit();
  // The end is measured in bytes from the first unit, after widening: index 6 at unit 2 gives 14.
  uint64_t end = static_cast<uint64_t>(index + 1) * u;  // bytes from head
  if (b->head + end > static_cast<uint64_t>(b->size)) {
    b = expand_series_copy(b, round16(end * 2));
  }
  // An index below the length leaves the tail alone. With length 3 and index 5, units 3 and 4 are
  // zeroed and the tail is set just after unit 5.
  uint32_t old_len = b->length();
  if (static_cast<uint32_t>(index) >= old_len) {
    // Never expose stale bytes: a gap between the old tail and the index is
    // filled with code point 0.
    std::memset(b->tail_ptr(), 0, static_cast<size_t>(index - static_cast<int32_t>(old_len)) * u);
    b->tail = b->head + static_cast<uint32_t>(end);
  }
  write_unit(b->head_ptr() + static_cast<size_t>(index) * u, u, code_point);
}

// Uses the put rule, so an inserted 0xE9 keeps a unit-1 buffer at one byte where append_char would
// widen it.
void insert_char(uint32_t node, int32_t index, uint32_t code_point) {
  widen_to(node, unit_for_put(node_buffer(node)->unit(), code_point));
  SeriesBuffer* b = node_buffer(node);
  uint32_t u = b->unit();
  b = ensure_room(node, u);
  uint32_t len = b->length();
  // A negative index inserts at the front and one past the tail appends.
  if (index < 0) index = 0;
  if (static_cast<uint32_t>(index) > len) index = static_cast<int32_t>(len);
  uint8_t* at = b->head_ptr() + static_cast<size_t>(index) * u;
  // The old and new places overlap, hence memmove. At the tail the size is zero and nothing
  // shifts.
  std::memmove(at + u, at, static_cast<size_t>(len - static_cast<uint32_t>(index)) * u);
  write_unit(at, u, code_point);
  b->tail += u;
}

// index counts from the buffer's first unit, not the value's head. An index outside the text or a
// count below 1 changes nothing, and the head index in the cell is not adjusted.
Cell* remove_part(Cell* value, int32_t index, int32_t count) {
  SeriesBuffer* b = node_buffer(node_of(value));
  int32_t len = static_cast<int32_t>(b->length());
  if (index < 0 || index >= len || count <= 0) return value;
  // Cut to what follows index: with 5 units, index 3 and count 9 remove 2. This also keeps the
  // size of the move below from going negative.
  if (count > len - index) count = len - index;
  uint32_t u = b->unit();
  uint8_t* at = b->head_ptr() + static_cast<size_t>(index) * u;
  std::memmove(at, at + static_cast<size_t>(count) * u, static_cast<size_t>(len - index - count) * u);
  b->tail -= static_cast<uint32_t>(count) * u;
  return value;
}

// Empties the buffer but keeps its storage, and sets the unit back to 1, which is possible because
// no units remain to be reread. Other cells on the node keep their head index until it is next
// clamped.
void reset(Cell* value) {
  SeriesBuffer* b = node_buffer(node_of(value));
  b->tail = b->head;
  b->flags = (b->flags & ~kSeriesUnitMask) | 1;
  value->data1 = 0;
}

// Shortens only: a negative count, or one at or beyond the present length, leaves the tail where
// it is.
void limit_tail(uint32_t node, int32_t count) {
  if (count < 0) return;
  SeriesBuffer* b = node_buffer(node);
  uint64_t bytes = static_cast<uint64_t>(count) * b->unit();
  if (static_cast<uint64_t>(b->size) - b->head < bytes) return;
  if (b->tail > b->head + bytes) b->tail = b->head + static_cast<uint32_t>(bytes);
}

// ---------------------------------------------------------------------------
// Appending text.

void concat(Cell* target, const Cell* source_value, int32_t part, int32_t position, bool convert,
            ConcatMode mode) {
  // Both cells are local copies, so the head clamped below is stored in the copy and source_value
  // keeps its own index.
  Cell tgt = text_cell(target);
  Cell src = text_cell(source_value);
  if (!readable_q(tgt) || !readable_q(src)) return;
  uint32_t tnode = tgt.data2, snode = src.data2;

  uint32_t tu = node_buffer(tnode)->unit();
  uint32_t su = node_buffer(snode)->unit();
  // The target takes the source's unit even if the characters copied would fit a narrower one, and
  // even if the count below turns out to be zero.
  if (tu < su) {
    widen(tnode, tu, su);
    tu = su;
  } else if (tu > su && !convert) {
    // Without convert the source's own buffer is widened, which every value sharing it will see.
    // With convert it stays narrow and each unit is widened as it is copied.
    widen(snode, su, tu);
    su = tu;
  }

  int32_t sidx = clamp_head(&src);
  int32_t count = static_cast<int32_t>(node_buffer(snode)->length()) - sidx;
  // A negative part means everything from the source's head, and 0 copies nothing.
  if (part >= 0 && part < count) count = part;
  if (count <= 0) return;

  // A source sharing the target's buffer would shift under its own insertion:
  // take its units aside first.
  std::vector<uint8_t> copy;
  if (snode == tnode) {
    const SeriesBuffer* sb = node_buffer(snode);
    const uint8_t* from = sb->data() + sb->head + static_cast<size_t>(sidx) * su;
    copy.assign(from, from + static_cast<size_t>(count) * su);
  }

  // Sized in the target's units: 3 characters going into a unit-2 target take 6 bytes, whatever
  // the source's unit.
  uint64_t bytes = static_cast<uint64_t>(count) * tu;
  if (bytes > kMaxSeriesBytes) throw_no_memory();
  SeriesBuffer* tb = ensure_room(tnode, bytes);
  uint32_t tlen = tb->length();
  if (position < 0) position = 0;
  if (static_cast<uint32_t>(position) > tlen) position = static_cast<int32_t>(tlen);
  // position is a unit index from the target's first unit, not from its head, and append ignores
  // it.
  uint32_t at = (mode == kConcatAppend) ? tlen : static_cast<uint32_t>(position);
  uint8_t* dst = tb->head_ptr() + static_cast<size_t>(at) * tu;
  if (mode == kConcatInsert)
    std::memmove(dst + bytes, dst, static_cast<size_t>(tlen - at) * tu);

  // The source buffer is fetched after every allocation above.
  const uint8_t* from;
  if (snode == tnode) {
    from = copy.data();
  } else {
    SeriesBuffer* sb = node_buffer(snode);
    from = sb->head_ptr() + static_cast<size_t>(sidx) * su;
  }
  if (su == tu) {
    std::memmove(dst, from, static_cast<size_t>(bytes));
  } else {
    for (int32_t i = 0; i < count; ++i)
      write_unit(dst + static_cast<size_t>(i) * tu, tu, read_unit(from + static_cast<size_t>(i) * su, su));
  }

  switch (mode) {
    case kConcatAppend:
    case kConcatInsert:
      tb->tail += static_cast<uint32_t>(bytes);
      break;
    case kConcatOverwrite: {
      // Overwriting moves the tail only when it runs past it. In a unit-1 text of 5, four units at
      // 3 extend it to 7, while two units at 1 leave it at 5.
      uint32_t end = tb->head + (at * tu) + static_cast<uint32_t>(bytes);
      if (end > tb->tail) tb->tail = end;
      break;
    }
  }
}

void append_string(Cell* target, const Cell* source, int32_t part) {
  concat(target, source, part, 0, true, kConcatAppend);
}

// Each byte is one code point of 0 to 255, not UTF-8. Runs of ASCII are copied in bulk while the
// unit is 1.
void append_bytes(Cell* target, const uint8_t* bytes, size_t n) {
  uint32_t node = node_of(target);
  size_t i = 0;
  while (i < n) {
    uint32_t u = node_buffer(node)->unit();
    if (u == 1) {
      size_t j = i;
      while (j < n && bytes[j] < 128) ++j;
      if (j > i) {
        uint8_t* p = series_reserve_tail_bytes(node, static_cast<uint32_t>(j - i));
        std::memcpy(p, bytes + i, j - i);
      }
      // This byte is 128 or more, so append_char widens the buffer to unit 2 and the next pass
      // writes all that remains in the other branch. For 61 E9 62 (hex), 61 is copied as a byte
      // and 62 is written as a two-byte unit.
      if (j < n) append_char(node, bytes[j++]);
      i = j;
    } else {
      uint8_t* p = series_reserve_tail_bytes(node, static_cast<uint32_t>((n - i) * u));
      for (; i < n; ++i, p += u) write_unit(p, u, bytes[i]);
    }
  }
}

// Stops at the first zero byte. Bytes of 128 and above become single characters, so UTF-8 text
// belongs in append_utf8.
void append_text(Cell* target, const char* text) {
  append_bytes(target, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

namespace {

// Decodes one well-formed UTF-8 sequence at p (n bytes available); answers
// its length, or 0 when the bytes do not form one (overlong forms,
// surrogates and values above 0x10FFFF included).
size_t decode_utf8(const uint8_t* p, size_t n, uint32_t* cp) {
  // n must be at least 1, since the first byte is read without a test.
  uint8_t b = p[0];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  size_t len;
  uint32_t v, min;
  // C0 and C1 could start only overlong forms and F5 and up only values above 0x10FFFF, so those
  // lead bytes fall through to 0, as do continuation bytes.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, v = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, v = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, v = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC runs through 0x2, 0x82 and 0x20AC.
    v = (v << 6) | (p[k] & 0x3F);
  }
  // The lead byte alone does not rule out everything: E0 80 80 decodes to 0, below its minimum of
  // 0x800, and is refused here.
  if (v < min || v > static_cast<uint32_t>(kMaxCodePoint) || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

// A byte of 0x80 or more that starts no well-formed sequence is appended as
// stray(byte).
template <typename Stray>
void append_decoded(Cell* target, std::string_view utf8, Stray stray) {
  const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
  size_t n = utf8.size(), i = 0;
  uint32_t node = node_of(target);
  while (i < n) {
    size_t j = i;
    while (j < n && p[j] < 0x80) ++j;
    if (j > i) append_bytes(target, p + i, j - i);
    if (j >= n) break;
    uint32_t cp;
    size_t len = decode_utf8(p + j, n - j, &cp);
    if (len == 0) {
      cp = stray(p[j]);
      // Only one byte is given up, so decoding resumes right after it: E2 82 41 yields two stray
      // characters and then "A".
      len = 1;
    }
    append_char(node, cp);
    i = j + len;
  }
}

}  // namespace

void append_utf8(Cell* target, std::string_view utf8) {
  append_decoded(target, utf8, [](uint8_t) { return kReplacementChar; });
}

void append_os_text(Cell* target, std::string_view bytes) {
  // Adding the byte to a fixed base keeps its value in the code point, where append_utf8 turns all
  // stray bytes into the same character.
  append_decoded(target, bytes, [](uint8_t b) { return kEscapedByteBase + b; });
}

void append_chars(Cell* target, const uint32_t* code_points, size_t n) {
  if (n == 0) return;
  uint32_t node = node_of(target);
  uint32_t u = node_buffer(node)->unit(), need = u;
  // The widest need is found before anything is written, so the buffer is widened at most once and
  // room is reserved in one step. For 0x41 and 0x20AC on unit 1 that means unit 2 and 4 bytes.
  for (size_t i = 0; i < n; ++i) need = std::max(need, unit_for_append(u, code_points[i]));
  widen_to(node, need);
  u = node_buffer(node)->unit();
  uint64_t bytes = static_cast<uint64_t>(n) * u;
  if (bytes > kMaxSeriesBytes) throw_no_memory();
  uint8_t* p = series_reserve_tail_bytes(node, static_cast<uint32_t>(bytes));
  for (size_t i = 0; i < n; ++i, p += u) write_unit(p, u, code_points[i]);
}

void append_decimal(Cell* target, int64_t value) {
  // The longest 64-bit value takes 20 characters with its sign, plus the closing zero.
  char buf[24];
  int len = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
  append_bytes(target, reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(len));
}

// ---------------------------------------------------------------------------
// Small text helpers.

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
}

const char* byte_to_hex(uint8_t byte) {
  // The buffer is shared by all calls, so the text must be used or copied before the next one.
  static char buf[3];
  buf[0] = kHexDigits[byte >> 4];
  buf[1] = kHexDigits[byte & 15];
  buf[2] = 0;
  return buf;
}

// Digits are produced from the lowest upwards while the remaining value
// (shifted arithmetically) differs from the fill: 0, or -1 for a negative
// value. Without trim the positions left are filled with "0" (or "F" for a
// negative value); with trim only the produced digits are answered, and 0
// gives "00".
const char* integer_to_hex(int32_t value, bool trim) {
  // Shared by all calls like the one in byte_to_hex, and with trim the answer may point into its
  // middle. 255 gives "000000FF", or "FF" trimmed; -2 gives "FFFFFFFE", or "E" trimmed.
  static char buf[9];
  int32_t fill = value < 0 ? -1 : 0;
  int pos = 8;
  buf[8] = 0;
  int32_t v = value;
  while (pos > 0 && v != fill) {
    buf[--pos] = kHexDigits[v & 15];
    v >>= 4;
  }
  if (trim) {
    if (pos == 8) return "00";
    return buf + pos;
  }
  while (pos > 0) buf[--pos] = fill ? 'F' : '0';
  return buf;
}

double text_to_float(const char* bytes, size_t length, ptrdiff_t* unread) {
  return string_to_float(bytes, bytes + length, 0, unread);
}

// Swaps two neighbouring ranges in place: "abcde" with lengths 2 and 3 becomes "cdeab". Lengths
// are in bytes, so callers with wider units must multiply by the unit.
void block_exchange(uint8_t* start, size_t len_a, size_t len_b) {
  if (len_a == 0 || len_b == 0) return;
  // The shorter range waits aside while the longer one moves.
  if (len_a <= len_b) {
    std::vector<uint8_t> aside(start, start + len_a);
    // The long range must move before the saved one is written back, because the place the saved
    // bytes go to still holds part of it.
    std::memmove(start, start + len_a, len_b);
    std::memcpy(start + len_b, aside.data(), len_a);
  } else {
    std::vector<uint8_t> aside(start + len_a, start + len_a + len_b);
    std::memmove(start + len_b, start, len_a);
    std::memcpy(start, aside.data(), len_b);
  }
}

}  // namespace kiv::string
