/*
 * Implements bitset! values: sets of numbers or code points kept one bit each in a byte series,
 * with a complement flag on the buffer that answers for numbers past the stored bytes. Stored bits
 * are real membership even under that flag, so tests read them directly; form and the not #{...}
 * spec are where bytes get inverted. Specs go through process, which drives a Walker to measure,
 * test, set or clear; make measures first, sizes the buffer, then fills it. Actions that change a
 * bitset in place run inside changing so its owner hears of it. Code holds nodes rather than
 * addresses across allocations, since buffers may move.
 */
#include "runtime/datatypes/bitset.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "runtime/cycle_stack.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/hashtable.h"
#include "runtime/language_error.h"
#include "runtime/member_bits.h"
#include "runtime/ownership.h"
#include "runtime/raise.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/type_traits.h"
#include "runtime/words.h"

namespace kiv::bitset {

namespace {


constexpr uint8_t kNoBits = 0x00;
constexpr uint8_t kAllBits = 0xFF;

inline uint8_t bit_of(uint32_t n) { return member_mask(n); }

bool complemented_node(uint32_t node) { return (node_buffer(node)->flags & kComplemented) != 0; }

void set_complemented(uint32_t node, bool on) {
  SeriesBuffer* b = node_buffer(node);
  if (on) b->flags |= kComplemented;
  else b->flags &= ~kComplemented;
}

// A new byte series of count bytes, all of them the fill byte.
uint32_t alloc_bits(uint32_t count, uint8_t fill) {
  // The tail is set by hand below: the new series has room for count bytes, but they count as used
  // only once the tail covers them. A count of 0 gives an empty bitset, which is valid.
  uint32_t node = alloc_bytes(count);
  SeriesBuffer* b = node_buffer(node);
  std::memset(b->head_ptr(), fill, count);
  b->tail = b->head + count;
  return node;
}

// Grows the stored bytes to count, the new ones all fill. May move the buffer.
void ensure_bytes(uint32_t node, uint32_t count, uint8_t fill) {
  // The fill must match what the complement flag already answered for these numbers: 0xFF for a
  // complemented bitset, 0x00 for a plain one. Any other fill would change membership merely by
  // growing.
  SeriesBuffer* b = node_buffer(node);
  uint32_t used = b->used_bytes();
  if (count <= used) return;
  // The sum is taken in 64 bits so that a large count cannot wrap and skip the expansion.
  if (b->head + static_cast<uint64_t>(count) > static_cast<uint64_t>(b->size))
    b = expand_series_copy(b, count);
  std::memset(b->head_ptr() + used, fill, count - used);
  b->tail = b->head + count;
}

// Bytes that hold member n.
inline uint32_t bytes_for(uint32_t n) { return n / 8 + 1; }

// The error depends on who asked, and the value named is the one the walk stopped at, which may be
// an element deep inside a spec block. The cases need no break because the raisers do not return.
[[noreturn]] void fire_bad_value(const Cell* value, Caller caller) {
  switch (caller) {
    case kCallerMake:
      fire_bad_make_arg(value, TYPE_BITSET);
    case kCallerTo:
      fire(ErrorCategory::kScript, "bad-to-arg", datatype_cell(TYPE_BITSET), *value);
    default:
      fire(ErrorCategory::kScript, "invalid-arg", *value);
  }
}

// The walk of one spec: members one at a time, ranges as a whole.
class Walker {
 public:
  // Measuring passes no bitset. Node 0 then stands in and is not read, because span returns in
  // kMeasure before it looks at the buffer.
  Walker(Cell* bitset, Mode mode, Caller caller)
      : node_(bitset ? node_of(bitset) : 0), mode_(mode), caller_(caller) {}

  // In test mode an empty spec answers 1, since no member was found missing. In kMeasure, 0 means
  // the spec names no member at all; this is why the largest member is kept plus one, so that
  // member 0 alone measures as 1.
  int64_t answer() const {
    if (mode_ == kMeasure) return largest_plus_one_;
    if (mode_ == kTest) return all_members_ ? 1 : 0;
    return 0;
  }
  // Lets the string and block loops stop at the first missing member. The other modes must walk
  // the whole spec, so it stays false for them.
  bool done() const { return mode_ == kTest && !all_members_; }

  void value(const Cell* v) {
    switch (string_group_type(TYPE_OF(v))) {
      case TYPE_CHAR:
        member(v->data2);
        return;
      case TYPE_INTEGER:
      case TYPE_FLOAT: {
        int64_t n;
        if (!number(v, &n)) return;
        member(static_cast<uint32_t>(n));
        return;
      }
      case TYPE_STRING: {  // every any-string! kind
        // Works on a copy, as the string routines take a cell they may write to and v is const.
        // Characters are fetched by index each time, so growth of the bitset between them leaves
        // no stale address.
        Cell s = *v;
        int32_t length = string::length(&s);
        int32_t start = string::index_of(&s);
        for (int32_t i = 0; i < length && !done(); ++i) member(string::char_at_index(&s, start + i));
        return;
      }
      case TYPE_BLOCK:
        block(v);
        return;
      case TYPE_BINARY:
        fire(ErrorCategory::kInternal, "not-done");
      default:
        fire_bad_value(v, caller_);
    }
  }

 private:
  // The member an integer! or float! names; false in test mode for a
  // negative number (never a member), which the other modes refuse.
  bool number(const Cell* v, int64_t* n) {
    // A float! is cut to a whole number and must not exceed INT32_MAX; failing that raises
    // out-of-range in every mode, test included. Only the negative case below is softened for
    // tests.
    if (TYPE_OF(v) == TYPE_INTEGER) {
      *n = integer::get(v);
    } else if (!float_::truncate_checked(cell_float(v), n) || *n > INT32_MAX) {
      fire(ErrorCategory::kScript, "out-of-range", *v);
    }
    if (*n >= 0) return true;
    if (mode_ == kTest) {
      all_members_ = false;
      return false;
    }
    fire(ErrorCategory::kScript, "out-of-range", *v);
  }

  void block(const Cell* blk) {
    uint32_t node = blk->data2;
    // A block that holds itself would be walked without end.
    if (cycle_stack::find_q(node)) fire(ErrorCategory::kInternal, "no-cycle");
    // Marks the block as being walked until this scope ends, so a nested block that leads back to
    // it is caught by the check above, while the same block appearing twice side by side is
    // accepted.
    cycle_stack::Entry visiting(node);
    // Cells are copied out by index: growing the bitset may move the block.
    for (uint32_t i = blk->data1; i < series_length(node) && !done(); ++i) {
      Cell v = series_head_cell(node)[i];
      // A range is three cells: first, the word -, last. For [#"a" - #"z" 5], i = 0 sees the dash
      // at 1, takes the end from 2 and sets i to 2; the loop's increment then moves on to 5 at
      // index 3.
      bool ranged = i + 1 < series_length(node) &&
                    TYPE_OF(series_head_cell(node) + i + 1) == TYPE_WORD &&
                    word::spells_q(series_head_cell(node) + i + 1, words::SYM_DASH);
      if (!ranged) {
        value(&v);
        continue;
      }
      // The dash is the last cell, so the range has no end.
      if (i + 2 >= series_length(node)) fire(ErrorCategory::kScript, "past-end", v);
      Cell end = series_head_cell(node)[i + 2];
      i += 2;
      range(&v, &end);
    }
  }

  void range(const Cell* first, const Cell* last) {
    uint32_t type = TYPE_OF(first);
    // Both ends must be of one type, either char! or integer!; floats are accepted as single
    // members but not as range ends.
    if ((type != TYPE_CHAR && type != TYPE_INTEGER) || TYPE_OF(last) != type)
      fire(ErrorCategory::kScript, "invalid-arg", *last);
    int64_t lo, hi;
    if (type == TYPE_CHAR) {
      lo = first->data2;
      hi = last->data2;
    } else {
      lo = integer::get(first);
      hi = integer::get(last);
    }
    // Equal ends are a range of one member; only a descending range is refused, in test mode too.
    if (hi < lo) fire(ErrorCategory::kScript, "past-end", *last);
    // As for single numbers, a negative start is an error when building or changing, but in a test
    // it just means that not all members are present.
    if (lo < 0) {
      if (mode_ != kTest) fire(ErrorCategory::kScript, "out-of-range", *first);
      all_members_ = false;
      return;
    }
    span(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
  }

  void member(uint32_t n) { span(n, n); }

  // The numbers lo to hi (inclusive), a byte at a time where whole bytes
  // are covered: a range over every code point costs little.
  void span(uint32_t lo, uint32_t hi) {
    if (mode_ == kMeasure) {
      largest_plus_one_ = std::max<int64_t>(largest_plus_one_, int64_t{hi} + 1);
      return;
    }
    // Flag and size are read anew for each span, because an earlier span of the same spec may have
    // grown the buffer.
    bool comp = complemented_node(node_);
    uint64_t stored_bits = uint64_t{node_buffer(node_)->used_bytes()} * 8;
    // Counting in 64 bits keeps n + 7 and the final increment from wrapping when hi is near the
    // top of 32 bits, so the loops below end.
    uint64_t top = hi;
    if (mode_ == kTest) {
      // Beyond the stored bytes the complement flag answers.
      if (hi >= stored_bits && !comp) {
        all_members_ = false;
        return;
      }
      // Reached only with the complement flag set or with hi inside the stored bytes, so a span
      // wholly past them is present. It also covers an empty buffer, where stored_bits - 1 below
      // would wrap.
      if (lo >= stored_bits) return;
      top = std::min<uint64_t>(hi, stored_bits - 1);
      const uint8_t* bytes = node_buffer(node_)->head_ptr();
      // For 5 to 20, numbers 5 to 7 are tested singly, 8 to 15 as the whole byte 1, and 16 to 20
      // singly again, as 16 + 7 is past the end.
      for (uint64_t n = lo; n <= top; ++n) {
        if ((n & 7) == 0 && n + 7 <= top) {
          if (bytes[n / 8] != kAllBits) {
            all_members_ = false;
            return;
          }
          n += 7;
        } else if (!(bytes[n / 8] & bit_of(static_cast<uint32_t>(n)))) {
          all_members_ = false;
          return;
        }
      }
      return;
    }
    bool set = mode_ == kSet;
    // True when setting in a complemented bitset or clearing in a plain one: numbers past the
    // stored bytes are already as wanted, so the span is cut to the stored part and nothing grows.
    if (comp == set) {
      // Beyond the stored bytes a complemented bitset already has every
      // member and a plain one none.
      if (lo >= stored_bits) return;
      top = std::min<uint64_t>(hi, stored_bits - 1);
    } else {
      // Clearing 20 in a complemented bitset of one byte grows it to 20 / 8 + 1 = 3 bytes, the new
      // ones 0xFF, and the loop then clears that single bit.
      ensure_bytes(node_, bytes_for(hi), comp ? kAllBits : kNoBits);
    }
    // Taken only after the growth above, which may have moved the buffer.
    uint8_t* bytes = node_buffer(node_)->head_ptr();
    for (uint64_t n = lo; n <= top; ++n) {
      if ((n & 7) == 0 && n + 7 <= top) {
        bytes[n / 8] = set ? kAllBits : kNoBits;
        n += 7;
      } else if (set) {
        bytes[n / 8] |= bit_of(static_cast<uint32_t>(n));
      } else {
        bytes[n / 8] &= static_cast<uint8_t>(~bit_of(static_cast<uint32_t>(n)));
      }
    }
  }

  uint32_t node_;
  Mode mode_;
  Caller caller_;
  int64_t largest_plus_one_ = 0;
  bool all_members_ = true;
};

// The bytes a binary! value holds from its head.
struct Bytes {
  uint32_t node;
  uint32_t offset;
  uint32_t count;
};
// A head index past the tail is clamped, giving a count of 0 instead of a wrapped subtraction. The
// binary's cell is left as it was.
Bytes binary_bytes(const Cell* binary) {
  uint32_t node = binary->data2;
  uint32_t total = series_length(node);
  uint32_t index = std::min(binary->data1, total);
  return {node, index, total - index};
}

// The cell becomes a bitset holding the binary's bytes (inverted and
// complemented with invert).
Cell* from_binary(Cell* result, const Cell* binary, bool invert) {
  Bytes src = binary_bytes(binary);
  uint32_t node = alloc_bits(src.count, kNoBits);
  // Both addresses are taken after alloc_bits, since that allocation may move the source buffer.
  const uint8_t* from = node_buffer(src.node)->head_ptr() + src.offset;
  uint8_t* to = node_buffer(node)->head_ptr();
  // With invert the given bytes name the excluded members, so their inverse is stored as
  // membership: #{0F} is kept as F0 with the flag set. form inverts again and shows 0F.
  for (uint32_t i = 0; i < src.count; ++i) to[i] = invert ? static_cast<uint8_t>(~from[i]) : from[i];
  if (invert) set_complemented(node, true);
  *result = Cell{TYPE_BITSET, 0, node, 0};
  return result;
}

Cell* make_or_to(Cell* type, Cell* spec, Caller caller) {
  // The result replaces the type argument in place, so type must not be read once the result is
  // written.
  Cell* result = type;  // the frame's base cell
  switch (TYPE_OF(spec)) {
    case TYPE_INTEGER:
    case TYPE_FLOAT: {
      if (caller == kCallerTo) fire_bad_value(spec, caller);
      int64_t bits;
      if (TYPE_OF(spec) == TYPE_INTEGER) bits = integer::get(spec);
      else if (!float_::truncate_checked(cell_float(spec), &bits) || bits > INT32_MAX)
        fire(ErrorCategory::kScript, "out-of-range", *spec);
      if (bits < 0) fire(ErrorCategory::kScript, "out-of-range", *spec);
      // A number is a size in bits, not a member, and is rounded up to whole bytes: 9 gives (9 +
      // 7) / 8 = 2 bytes, and 0 gives none.
      return init_cell(result, static_cast<uint32_t>((bits + 7) / 8), false);
    }
    case TYPE_BITSET: {
      // Copies the buffer so that later changes to the new bitset do not reach the spec's.
      uint32_t node = buffer_copy(node_of(spec));
      *result = Cell{TYPE_BITSET, 0, node, 0};
      return result;
    }
    case TYPE_BINARY:
      return from_binary(result, spec, false);
    default:
      break;
  }
  // A block led by the word not: a complemented bitset of the rest.
  bool comp = false;
  // A separate cell, so that stepping over the word not leaves the caller's spec at its own head.
  Cell rest = *spec;
  if (TYPE_OF(spec) == TYPE_BLOCK && series_length(spec->data2) > spec->data1) {
    HeldPtr<const Cell> first = series_head_cell(spec->data2) + spec->data1;
    if (TYPE_OF(first) == TYPE_WORD && word::spells_q(first, words::SYM_NOT)) {
      comp = true;
      rest.data1 += 1;
      uint32_t left = series_length(spec->data2) - rest.data1;
      HeldPtr<const Cell> next = series_head_cell(spec->data2) + rest.data1;
      // The count is tested first because for [not] alone next points at the tail, where there is
      // no cell to read.
      if (left >= 1 && TYPE_OF(next) == TYPE_BINARY) {
        // The stored bits as given; nothing may follow them.
        if (left > 1) fire_bad_value(spec, caller);
        // Copied to a local because next points into the block's buffer, and from_binary
        // allocates.
        Cell binary = *next;
        return from_binary(result, &binary, true);
      }
    }
  }
  // Measuring walks the whole spec before anything is allocated, so a bad value raises while the
  // type cell is still untouched. It also lets the second walk write into a buffer that is already
  // large enough.
  int64_t largest_plus_one = process(&rest, nullptr, kMeasure, caller);
  // The largest member 97 measures as 98 and needs 97 / 8 + 1 = 13 bytes. A spec without members
  // still gets one byte.
  uint32_t count = largest_plus_one > 0 ? bytes_for(static_cast<uint32_t>(largest_plus_one - 1)) : 1;
  init_cell(result, count, comp);
  // A complemented bitset starts with every bit set, and the members listed after not are then
  // cleared from it.
  process(&rest, result, comp ? kClear : kSet, caller);
  return result;
}

// Runs a change with the owner told before and after.
template <typename Change>
void changing(Cell* bitset, words::Id action, Change&& change) {
  ownership::notify_around(bitset, action, 0, 0, change);
}

}  // namespace

bool complemented_q(const Cell* bitset) { return complemented_node(node_of(bitset)); }
uint32_t byte_count(const Cell* bitset) { return node_buffer(node_of(bitset))->used_bytes(); }

// Numbers past the stored bytes are answered by the flag, so asking about a large number never
// grows the buffer.
bool member_q(const Cell* bitset, uint32_t n) {
  SeriesBuffer* b = node_buffer(node_of(bitset));
  if (n / 8 >= b->used_bytes()) return (b->flags & kComplemented) != 0;
  return (b->head_ptr()[n / 8] & bit_of(n)) != 0;
}

Cell* init_cell(Cell* cell, uint32_t count, bool complemented) {
  uint32_t node = alloc_bits(count, complemented ? kAllBits : kNoBits);
  if (complemented) set_complemented(node, true);
  *cell = Cell{TYPE_BITSET, 0, node, 0};
  return cell;
}

// The walker keeps the bitset's node, not its cell or an address, so it can go on after the buffer
// has grown. The answer matters for kMeasure and kTest only; the other modes give 0.
int64_t process(const Cell* value, Cell* bitset, Mode mode, Caller caller) {
  Walker w(bitset, mode, caller);
  w.value(value);
  return w.answer();
}

// Takes its operands from the first two argument slots and leaves the result in the first. The
// result has a buffer of its own, so other values sharing either operand's buffer see no change.
void bitwise(int32_t op) {
  Cell* left = stack::arguments();
  Cell* right = left + 1;
  if (TYPE_OF(right) != TYPE_BITSET)
    fire(ErrorCategory::kScript, "invalid-type", datatype_cell(TYPE_OF(right)));
  uint32_t a = node_of(left), b = node_of(right);
  uint32_t na = node_buffer(a)->used_bytes(), nb = node_buffer(b)->used_bytes();
  bool ca = complemented_node(a), cb = complemented_node(b);
  // Beyond its stored bytes each operand is all members or none; the result
  // applies the operation there too, through its own complement flag.
  auto combine = [op](uint8_t x, uint8_t y) -> uint8_t {
    switch (op) {
      case OP_OR:
      case SET_UNION:
        return x | y;
      case OP_AND:
      case SET_INTERSECT:
        return x & y;
      case OP_XOR:
      case SET_DIFFERENCE:
        return x ^ y;
      case SET_EXCLUDE:
        return x & static_cast<uint8_t>(~y);
      default:
        fatal_runtime_error(101);
    }
  };
  // Runs the operation on what each operand answers past its bytes. A complemented bitset or-ed
  // with a plain one gives FF | 00, so the result is complemented; excluding one complemented
  // bitset from another gives FF & 00, so it is plain.
  bool comp = combine(ca ? kAllBits : kNoBits, cb ? kAllBits : kNoBits) != 0;
  uint32_t count = std::max(na, nb);
  // With 2 and 4 stored bytes the result has 2: past the shorter plain operand the and is 0
  // anyway. If either is complemented the longer size is kept, as the other's bits may survive
  // there. SET_INTERSECT also keeps the longer size.
  if (op == OP_AND && !ca && !cb) count = std::min(na, nb);  // and~ keeps the common bytes
  uint32_t node = alloc_bits(count, kNoBits);
  const uint8_t* pa = node_buffer(a)->head_ptr();
  const uint8_t* pb = node_buffer(b)->head_ptr();
  uint8_t* out = node_buffer(node)->head_ptr();
  for (uint32_t i = 0; i < count; ++i) {
    // The shorter operand is extended with the byte its flag implies, so operands of different
    // sizes combine as if both were stored in full.
    uint8_t x = i < na ? pa[i] : (ca ? kAllBits : kNoBits);
    uint8_t y = i < nb ? pb[i] : (cb ? kAllBits : kNoBits);
    out[i] = combine(x, y);
  }
  if (comp) set_complemented(node, true);
  *left = Cell{TYPE_BITSET, 0, node, 0};
}

Cell* make(Cell* type, Cell* spec) { return make_or_to(type, spec, kCallerMake); }
Cell* to(Cell* type, Cell* spec) { return make_or_to(type, spec, kCallerTo); }

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
  // Writes text that make can read back: a complemented bitset is shown as [not #{...}] with its
  // bytes inverted, matching the inversion in from_binary.
  bool comp = complemented_q(value);
  std::string text = comp ? "make bitset! [not #{" : "make bitset! #{";
  uint32_t node = node_of(value);
  uint32_t count = node_buffer(node)->used_bytes();
  for (uint32_t i = 0; i < count; ++i) {
    // Tested before each byte, and the closing text is added even after a cut, so the text can run
    // past the limit and the returned remainder can be negative.
    if (static_cast<int64_t>(text.size()) >= limit) break;  // the /part limit is used up
    uint8_t byte = node_buffer(node)->head_ptr()[i];
    text += string::byte_to_hex(comp ? static_cast<uint8_t>(~byte) : byte);
  }
  text += comp ? "}]" : "}";
  string::append_text(buffer, text);
  return limit - static_cast<int32_t>(text.size());
}

int32_t mold(Cell* value, Cell* buffer, MoldFlags, Cell* part, int32_t limit, int32_t) {
  return form(value, buffer, part, limit);
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
  if (TYPE_OF(value2) != TYPE_BITSET) return kNotComparable;
  uint32_t a = node_of(value1), b = node_of(value2);
  // Sameness is sharing one buffer, not having equal members.
  if (op == COMP_SAME) return a == b ? 0 : 1;
  uint32_t na = node_buffer(a)->used_bytes(), nb = node_buffer(b)->used_bytes();
  // Size decides before content: a plain bitset of two zero bytes sorts above a one-byte one,
  // though neither has a member.
  if (na != nb) return na < nb ? -1 : 1;
  if (na == 0) return 0;
  bool ca = complemented_node(a), cb = complemented_node(b);
  if (ca != cb) return ca ? 1 : -1;
  const uint8_t* pa = node_buffer(a)->head_ptr();
  const uint8_t* pb = node_buffer(b)->head_ptr();
  // Goes from the last byte down, so the difference at the highest numbers decides the order.
  for (uint32_t i = na; i-- > 0;)
    if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
  return 0;
}

Cell* complement(Cell* value) {
  // Works on a copy and points the cell at it, so other values sharing the old buffer keep their
  // members. Bytes and flag flip together; flipping only one would leave numbers inside and past
  // the stored bytes disagreeing.
  uint32_t node = buffer_copy(node_of(value));
  SeriesBuffer* b = node_buffer(node);
  for (uint8_t* p = b->head_ptr(); p < b->tail_ptr(); ++p) *p = static_cast<uint8_t>(~*p);
  b->flags ^= kComplemented;
  value->data2 = node;
  return value;
}

namespace {

Cell* reflect(Cell* value, Cell* field) {
  if (!word::spells_q(field, words::SYM_OWNED)) fire(ErrorCategory::kInternal, "not-done");
  // The answer is the second cell of the ownership record, or none when the bitset has no owner.
  const Cell* record = ownership::owner_of(node_of(value));
  if (!record) return &none_value;
  *value = record[1];
  return value;
}

// Members have no position, so append and insert do the same work and differ only in the action
// word reported to the owner. The part, only and dup arguments have no effect.
Cell* insert(Cell* series, Cell* value, int32_t, bool, int32_t, bool append) {
  changing(series, append ? words::WORD_APPEND : words::KEY_INSERT,
           [&] { process(value, series, kSet, kCallerOther); });
  return series;
}

// Removes every member: a complemented bitset loses the numbers beyond its
// bytes too.
Cell* clear(Cell* series) {
  changing(series, words::WORD_CLEAR, [&] {
    SeriesBuffer* b = node_buffer(node_of(series));
    // The bytes stay in use, so the length is the same after a clear.
    std::memset(b->head_ptr(), kNoBits, b->used_bytes());
    b->flags &= ~kComplemented;
  });
  return series;
}

Cell* copy(Cell* value, Cell* destination, Cell*, bool, Cell*) {
  uint32_t node = buffer_copy(node_of(value));
  *destination = Cell{TYPE_BITSET, 0, node, 0};
  return destination;
}

Cell* find(Cell* series, Cell* value, const FindOptions&) {
  // Answers true only if every member the spec names is present, not a position as a search in an
  // ordered series would. An empty string therefore answers true.
  return process(value, series, kTest, kCallerOther) ? &true_value : &none_value;
}

int32_t length_q(Cell* series) {
  // Counts stored bits, not members: 13 bytes answer 104 however many are set. The product is
  // formed in 64 bits and capped at INT32_MAX.
  int64_t bits = int64_t{byte_count(series)} * 8;
  return bits > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bits);
}

Cell* pick(Cell* series, int32_t, Cell* index_cell) {
  // Uses the index cell itself rather than the converted number, so a string or block can be
  // picked as well, and answers a logic! where find answers true or none.
  return logic::constant(process(index_cell, series, kTest, kCallerOther) != 0);
}

// The values that make poke remove a member: none, false, 0 and 0.0. Anything else adds it,
// including an empty string or block.
bool clears_q(const Cell* value) {
  switch (TYPE_OF(value)) {
    case TYPE_NONE:
      return true;
    case TYPE_LOGIC:
      return logic::get(value) == 0;
    case TYPE_INTEGER:
      return integer::get(value) == 0;
    case TYPE_FLOAT:
      return cell_float(value) == 0.0;
    default:
      return false;
  }
}

Cell* poke(Cell* series, int32_t, Cell* value, Cell* index_cell) {
  changing(series, words::WORD_POKE, [&] {
    process(index_cell, series, clears_q(value) ? kClear : kSet, kCallerOther);
  });
  return value;
}

Cell* remove(Cell* series, Cell*, Cell* key) {
  // Without a key there is nothing to remove, since a bitset has no current position; the error
  // names the word that was called.
  if (!key) {
    Cell word;
    stack::calling_word(&word);
    fire(ErrorCategory::kScript, "missing-arg", word, ErrorArgument("key"));
  }
  changing(series, words::KEY_REMOVE, [&] { process(key, series, kClear, kCallerOther); });
  return series;
}

Cell* modify(Cell* target, Cell* field, Cell* value, bool) {
  // Only ownership can be modified; another field changes nothing, as for
  // the other series.
  if (!word::spells_q(field, words::SYM_OWNED)) return value;
  if (TYPE_OF(value) == TYPE_NONE) {
    ownership::unbind(target);
  } else if (TYPE_OF(value) == TYPE_BLOCK && series_length(value->data2) >= value->data1 + 2) {
    Cell owner = series_head_cell(value->data2)[value->data1];
    Cell word = series_head_cell(value->data2)[value->data1 + 1];
    ownership::bind(target, &owner, &word);
  } else {
    fire(ErrorCategory::kScript, "invalid-arg", *value);
  }
  return target;
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell*, Cell*, Cell*, int32_t, PathFlags) {
  uint32_t et = TYPE_OF(element);
  // Paths are narrower than pick and poke: only an integer! or char! element is accepted, although
  // process could also walk floats, strings and blocks. A null value means the path is being read,
  // otherwise it is being set.
  if (et != TYPE_INTEGER && et != TYPE_CHAR)
    fire(ErrorCategory::kScript, "invalid-type", datatype_cell(et));
  if (!value) return pick(parent, 0, element);
  return poke(parent, 0, value, element);
}

Cell* negate(Cell* value) { return complement(value); }

void and_t() { bitwise(OP_AND); }
void or_t() { bitwise(OP_OR); }
void xor_t() { bitwise(OP_XOR); }

}  // namespace

// The action table is how the runtime reaches the handlers private to this namespace, so a new one
// has no effect until it is listed here. Append and insert are bound to the same function.
void init() {
  datatype::register_type(TYPE_BITSET, 0, "bitset!", {
      own<ACT_MAKE>(make), own<ACT_REFLECT>(reflect), own<ACT_TO>(to), own<ACT_FORM>(form),
      own<ACT_MOLD>(mold), own<ACT_EVAL_PATH>(eval_path), own<ACT_COMPARE>(compare),
      own<ACT_NEGATE>(negate), own<ACT_AND_T>(and_t), own<ACT_COMPLEMENT>(complement),
      own<ACT_OR_T>(or_t), own<ACT_XOR_T>(xor_t), own<ACT_APPEND>(insert), own<ACT_CLEAR>(clear),
      own<ACT_COPY>(copy), own<ACT_FIND>(find), own<ACT_INSERT>(insert),
      own<ACT_LENGTH_Q>(length_q), own<ACT_PICK>(pick), own<ACT_POKE>(poke),
      own<ACT_REMOVE>(remove), own<ACT_MODIFY>(modify),
  });
}

}  // namespace kiv::bitset
