// Routines of the text codecs (library/json.kiv, library/csv.kiv): the
// pieces of the JSON reader that work below the grammar (the plain tokens
// read whole: a string with no escape, a number, a literal name, a known
// object key; decoding the escapes of a string body; making the word of an
// object key), and the CSV writer's line of plain strings (from a block or
// from a map record).
#include "library/codec_routines.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/bitset.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/series.h"
#include "runtime/float_text.h"
#include "runtime/stack.h"
#include "runtime/support.h"
#include "runtime/unicode.h"

namespace kiv::library {
namespace {

constexpr uint32_t kHighSurrogateFirst = 0xD800;
constexpr uint32_t kLowSurrogateFirst = 0xDC00;
constexpr uint32_t kLowSurrogateLast = 0xDFFF;

int hex_value(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return -1;
}

// The value of four hex digits at in[at]; -1 when they are short or bad.
int32_t hex4(const std::vector<uint32_t>& in, size_t at) {
  if (at + 4 > in.size()) return -1;
  int32_t v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    int d = hex_value(in[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Decodes JSON escapes; false for a malformed escape. A surrogate must come
// as a high and low pair: a lone one of either kind has no code point a
// string can hold, so it is refused too.
bool decode_escapes(const std::vector<uint32_t>& in, std::vector<uint32_t>& out) {
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t c = in[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= in.size()) return false;
    switch (in[i]) {
      case '"': case '\\': case '/': out.push_back(in[i]); break;
      case 'b': out.push_back(0x08); break;
      case 'f': out.push_back(0x0C); break;
      case 'n': out.push_back(0x0A); break;
      case 'r': out.push_back(0x0D); break;
      case 't': out.push_back(0x09); break;
      case 'u': {
        int32_t high = hex4(in, i + 1);
        if (high < 0) return false;
        i += 4;
        uint32_t code = static_cast<uint32_t>(high);
        if (code >= kLowSurrogateFirst && code <= kLowSurrogateLast) return false;
        if (code >= kHighSurrogateFirst && code < kLowSurrogateFirst) {
          if (i + 2 >= in.size() || in[i + 1] != '\\' || in[i + 2] != 'u') return false;
          int32_t low = hex4(in, i + 3);
          if (low < static_cast<int32_t>(kLowSurrogateFirst) || low > static_cast<int32_t>(kLowSurrogateLast))
            return false;
          i += 6;
          code = 0x10000 + ((code - kHighSurrogateFirst) << 10) + (static_cast<uint32_t>(low) - kLowSurrogateFirst);
        }
        out.push_back(code);
        break;
      }
      default: return false;
    }
  }
  return true;
}

// json-unescape str: the string's characters from its head with their
// escapes decoded, written back over them; the string is the result.
void json_unescape() {
  Cell* str = stack::arguments();
  int32_t n = string::length(str);
  std::vector<uint32_t> in = string::head_chars(str, n);
  std::vector<uint32_t> out;
  if (!decode_escapes(in, out)) fire(ErrorCategory::kScript, "invalid-data", *str);
  str = stack::arguments();
  string::remove_part(str, string::index_of(str), n);
  string::append_chars(stack::arguments(), out.data(), out.size());
}

// json-key-word name new?: the word the name spells when it reads as exactly
// one word, unbound: a key is data, so it is not added to the global context
// (where it would stay for good). A spelling no symbol has yet makes a new
// symbol only with new? set, else the answer is none; symbols are never
// freed, so the reader decides how many new ones a document may make.
void json_key_word() {
  Cell name = *stack::arguments();
  bool allow_new = stack::arguments()[1].data1 != 0;
  int32_t length = -1;
  const char* bytes = to_utf8_cstring(&name, &length);
  std::string text(bytes, static_cast<size_t>(length));
  Cell* out = stack::arguments();
  *out = Cell{TYPE_NONE, 0, 0, 0};
  if (symbol::lex_type_of_text(text) != TYPE_WORD) return;
  uint32_t id = symbol::find(text);
  if (!id && !allow_new) return;
  if (!id) id = symbol::lookup(text);
  *stack::arguments() = Cell{TYPE_WORD, 0, id, kUnresolved};
}


// --- plain tokens ------------------------------------------------------------
// Each reads at a parse position of the reader's input what one alternative
// of its grammar reads, and answers the position after it, or none when the
// token is not there or is one the grammar's own path reads (a string with
// an escape, a number that is not a small integer or a plain float): the
// grammar then goes on as before, so values and errors stay what that path
// makes. White space between tokens, line feeds included, is theirs to
// read: the grammar counts lines only when it reports an error.

// The characters of a string value from its position to its tail; the
// pointer is good only until the next allocation.
struct Text {
  const uint8_t* at;
  uint32_t unit;
  int32_t count;
  uint32_t operator[](int32_t i) const {
    switch (unit) {
      case 1: return at[i];
      case 2: { uint16_t v; std::memcpy(&v, at + 2 * i, 2); return v; }
      default: { uint32_t v; std::memcpy(&v, at + 4 * i, 4); return v; }
    }
  }
};

Text text_of(Cell* position) {
  int32_t count = string::length(position);
  uint32_t unit = string::unit_of(position);
  const uint8_t* at = count > 0 ? bare(string::head_pointer(position)) : nullptr;
  return Text{at, unit, count};
}

// The end of a string body whose opening quote is at `from`: the index of
// the closing quote, or -1 when an escape, a control character or the tail
// comes first.
int32_t plain_string_end(const Text& t, int32_t from = 0) {
  for (int32_t i = from + 1; i < t.count; ++i) {
    uint32_t c = t[i];
    if (c == '"') return i;
    if (c == '\\' || c < 0x20) return -1;
  }
  return -1;
}

bool digit_q(uint32_t c) { return c >= '0' && c <= '9'; }

// The end of the number at `from` as the grammar reads it (from: none), and
// whether a fraction or an exponent came.
int32_t number_end(const Text& t, int32_t from, bool* is_float) {
  int32_t i = from;
  *is_float = false;
  if (i < t.count && t[i] == '-') ++i;
  if (i >= t.count || !digit_q(t[i])) return from;
  if (t[i++] != '0')
    while (i < t.count && digit_q(t[i])) ++i;
  if (i + 1 < t.count && t[i] == '.' && digit_q(t[i + 1])) {
    i += 2;
    while (i < t.count && digit_q(t[i])) ++i;
    *is_float = true;
  }
  if (i < t.count && (t[i] == 'e' || t[i] == 'E')) {
    int32_t j = i + 1;
    if (j < t.count && (t[j] == '+' || t[j] == '-')) ++j;
    if (j < t.count && digit_q(t[j])) {
      while (j < t.count && digit_q(t[j])) ++j;
      i = j;
      *is_float = true;
    }
  }
  return i;
}

bool word_at_q(const Text& t, int32_t from, const char* word) {
  for (int32_t i = 0; word[i]; ++i)
    if (from + i >= t.count || t[from + i] != static_cast<uint8_t>(word[i])) return false;
  return true;
}

// A number, true, false or null at `from` into *out: the index after it, or
// -1 (a number the grammar's own path reads: a float the scanner refuses,
// an integer of 10 characters or more).
int32_t plain_atom(const Text& t, int32_t from, Cell* out) {
  uint32_t c = t[from];
  *out = Cell{TYPE_NONE, 0, 0, 0};
  if (c == '-' || digit_q(c)) {
    bool is_float = false;
    int32_t end = number_end(t, from, &is_float);
    int32_t n = end - from;
    if (n == 0) return -1;
    if (is_float) {
      int32_t error = 0;
      double d = scan_float_text(t.at + static_cast<size_t>(from) * t.unit, n, t.unit, &error);
      if (error != 0) return -1;
      float_::init_cell(out, d);
    } else {
      if (n >= 10) return -1;
      int32_t i = c == '-' ? from + 1 : from;
      int32_t v = 0;
      for (; i < end; ++i) v = v * 10 + static_cast<int32_t>(t[i] - '0');
      integer::init_cell(out, c == '-' ? -v : v);
    }
    return end;
  }
  if (c == 't' && word_at_q(t, from, "true")) return logic::init_cell(out, true), from + 4;
  if (c == 'f' && word_at_q(t, from, "false")) return logic::init_cell(out, false), from + 5;
  if (c == 'n' && word_at_q(t, from, "null")) return from + 4;
  return -1;
}

// Moves the position argument on by n characters: the routine's answer.
void answer_after(int32_t n) {
  Cell* args = stack::arguments();
  args[0].data1 = static_cast<uint32_t>(string::index_of(&args[0]) + n);
}

void answer_none() { *stack::arguments() = Cell{TYPE_NONE, 0, 0, 0}; }

// Pushes the string body between the quotes at `from` and `end` of the
// position as a new string.
void push_body(const Cell& position, int32_t from, int32_t end) {
  Cell* slot = stack::push_new_cell();
  if (end - from <= 1) {
    string::init_cell(slot, 0);
    return;
  }
  uint32_t start = static_cast<uint32_t>(string::index_of(&position) + from + 1);
  uint32_t copy = copy_series_part(string::node_of(&position), start, static_cast<uint32_t>(end - from - 1))->node;
  *slot = Cell{TYPE_STRING, 0, copy, 0};
}

// Reads a whole plain value at a position: a string with no escape, a number
// plain_atom takes, true, false, null, or an array or object of such values
// whose names the keys map already holds, with white space other than a
// line feed between the tokens and at most `room` levels of nesting. The
// value is pushed on the argument stack; any other text ends the reading
// (the caller drops what it pushed). As the grammar reads the same text it
// would count no line, raise no error and make no new key: the value is the
// one it makes.
// The names a document's keys map was last seen to hold (their plain
// text), for the look ahead: it may hold more or fewer than the map, since
// the map decides when the value is made; it is emptied when the map is
// another one or empty (a new document). At most kMaxNames names of at
// most kMaxNameLength characters are kept, so that what it holds between
// documents stays small; an object with other names is read by the grammar.
struct KnownNames {
  static constexpr size_t kMaxNames = 4096;
  static constexpr size_t kMaxNameLength = 256;
  uint32_t map_node = 0;
  std::unordered_set<std::u32string> names;

  void learn(std::u32string&& name) {
    if (names.size() < kMaxNames && name.size() <= kMaxNameLength) names.insert(std::move(name));
  }

  void sync(const Cell& keys) {
    if (keys.data2 != map_node || map::length_q(const_cast<Cell*>(&keys)) == 0) {
      names.clear();
      map_node = keys.data2;
    }
  }
  static std::u32string text(const Text& t, int32_t from, int32_t end) {
    std::u32string s;
    s.reserve(static_cast<size_t>(end - from));
    for (int32_t k = from; k < end; ++k) s.push_back(static_cast<char32_t>(t[k]));
    return s;
  }
  // Whether the text is among the names (looked up through one reused
  // buffer).
  bool known_q(const Text& t, int32_t from, int32_t end) {
    scratch.clear();
    for (int32_t k = from; k < end; ++k) scratch.push_back(static_cast<char32_t>(t[k]));
    return names.count(scratch) != 0;
  }
  std::u32string scratch;
};
KnownNames g_known;

// The starts of the arrays and objects of one input that the plain reader
// gave up on (the look ahead or the reading itself), each in the path from
// where it started down to what stopped it. The grammar then reads such a
// value and asks again for each value inside it: a value in the path
// answers at once, so what lies before the stop is not walked again at each
// level above it. Giving up only ever sends a value to the grammar, which
// makes the same value: a start kept too long costs time, never a change.
struct GaveUp {
  static constexpr size_t kMaxStarts = 1 << 16;
  uint32_t node = 0;
  std::unordered_set<int32_t> starts;

  void sync(uint32_t input) {
    if (input != node || starts.size() >= kMaxStarts) {
      starts.clear();
      node = input;
    }
  }
  bool has_q(int32_t at) const { return !starts.empty() && starts.count(at) != 0; }
  void add(int32_t at) { starts.insert(at); }
};
GaveUp g_gave_up;

struct PlainReader {
  Cell position;  // held by the routine's arguments
  Cell keys;
  Text t{};
  int32_t base = 0;  // the position's index in its string

  void refresh() { t = text_of(&position); }

  // The look ahead: whether a whole plain value is at i (see value), read
  // without allocating and with names checked against g_known only; the
  // index after it in *end. value then reads it for real.
  bool plain_ahead(int32_t i, int32_t room, int32_t* end) const {
    if (i < 0 || i >= t.count) return false;
    uint32_t c = t[i];
    if (c == '"') {
      int32_t e = string_ahead(i);
      *end = e + 1;
      return e >= 0;
    }
    if (c == '[' || c == '{') {
      if (gave_up_q(i)) return false;
      if (!list_ahead(i, room, end)) return give_up(i);
      return true;
    }
    // A number as plain_atom takes it (its float not converted here: a
    // float the scanner refuses only ends value's reading), or a name.
    if (c == '-' || digit_q(c)) {
      bool is_float = false;
      int32_t e = number_end(t, i, &is_float);
      *end = e;
      return e > i && (is_float || e - i < 10);
    }
    if (c == 't' && word_at_q(t, i, "true")) return *end = i + 4, true;
    if (c == 'f' && word_at_q(t, i, "false")) return *end = i + 5, true;
    if (c == 'n' && word_at_q(t, i, "null")) return *end = i + 4, true;
    return false;
  }

  // An array or object at i (see plain_ahead).
  bool list_ahead(int32_t i, int32_t room, int32_t* end) const {
    const uint32_t c = t[i];
    if (room <= 0) return false;
    uint32_t close = c == '[' ? ']' : '}';
    i = space(i + 1);
    if (i >= t.count) return false;
    if (t[i] != close) {
      for (;;) {
        if (c == '{') {
          if (t[i] != '"') return false;
          int32_t e = plain_string_end(t, i);
          if (e < 0 || !g_known.known_q(t, i + 1, e)) return false;
          i = space(e + 1);
          if (i >= t.count || t[i] != ':') return false;
          i = space(i + 1);
        }
        if (!plain_ahead(i, room - 1, &i)) return false;
        if ((i = space(i)) >= t.count) return false;
        if (t[i] == close) break;
        if (t[i] != ',') return false;
        i = space(i + 1);
      }
    }
    *end = i + 1;
    return true;
  }

  // Gave-up starts are kept by their index in the input string.
  bool gave_up_q(int32_t i) const { return g_gave_up.has_q(base + i); }
  bool give_up(int32_t i) const {
    g_gave_up.add(base + i);
    return false;
  }

  // The closing quote of a string at i as string-literal reads it (escapes
  // as its grammar takes them), or -1.
  int32_t string_ahead(int32_t i) const {
    for (int32_t k = i + 1; k < t.count;) {
      uint32_t c = t[k];
      if (c == '"') return k;
      if (c < 0x20) return -1;
      if (c != '\\') {
        ++k;
        continue;
      }
      if (k + 1 >= t.count) return -1;
      uint32_t e = t[k + 1];
      if (e == 'u') {
        for (int32_t h = 0; h < 4; ++h)
          if (k + 2 + h >= t.count || hex_value(t[k + 2 + h]) < 0) return -1;
        k += 6;
      } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        k += 2;
      } else {
        return -1;
      }
    }
    return -1;
  }

  int32_t space(int32_t i) const {
    while (i < t.count) {
      uint32_t c = t[i];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') ++i;
      else break;
    }
    return i;
  }

  // Appends the value on top of the stack to the block just below it.
  void append_top() {
    Cell* top = stack::last_pushed();
    block::append_cell(top - 1, top);
    stack::drop_cells(1);
    refresh();
  }

  int32_t value(int32_t i, int32_t room) {
    if (i < 0 || i >= t.count) return -1;
    uint32_t c = t[i];
    if (c == '"') {
      int32_t end = plain_string_end(t, i);
      if (end < 0) return escaped_string(i);
      push_body(position, i, end);
      refresh();
      return end + 1;
    }
    if (c == '[' || c == '{') {
      const int32_t start = i;
      if (room <= 0 || gave_up_q(start)) return -1;
      block::init_cell(stack::push_new_cell(), 4);
      refresh();
      i = space(i + 1);
      if (i >= t.count) return -1;
      uint32_t close = c == '[' ? ']' : '}';
      if (t[i] != close) {
        for (;;) {
          if (c == '{' && (i = name(i)) < 0) return give_up(start), -1;
          if ((i = value(i, room - 1)) < 0) return give_up(start), -1;
          append_top();
          if ((i = space(i)) >= t.count) return give_up(start), -1;
          if (t[i] == close) break;
          if (t[i] != ',') return give_up(start), -1;
          i = space(i + 1);
        }
      }
      if (c == '{') {
        // The block of names and values becomes the map, as close-object
        // makes it.
        Cell* made = stack::push_new_cell();
        map::make_in(made, made - 1, 0);
        made[-1] = *made;
        stack::drop_cells(1);
        refresh();
      }
      return i + 1;
    }
    Cell atom;
    int32_t end = plain_atom(t, i, &atom);
    if (end < 0) return -1;
    stack::push_copy(&atom);
    return end;
  }

  // A string with escapes at i, as string-literal reads it and unescape
  // decodes it; -1 for what either refuses.
  int32_t escaped_string(int32_t i) {
    std::vector<uint32_t> raw;
    int32_t k = i + 1;
    for (;;) {
      if (k >= t.count) return -1;
      uint32_t c = t[k];
      if (c == '"') break;
      if (c < 0x20) return -1;
      if (c == '\\') {
        if (k + 1 >= t.count) return -1;
        uint32_t e = t[k + 1];
        int32_t n = 2;
        if (e == 'u') {
          for (int32_t h = 0; h < 4; ++h)
            if (k + 2 + h >= t.count || hex_value(t[k + 2 + h]) < 0) return -1;
          n = 6;
        } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
          return -1;
        }
        for (int32_t m = 0; m < n; ++m) raw.push_back(t[k + m]);
        k += n;
        continue;
      }
      raw.push_back(c);
      ++k;
    }
    std::vector<uint32_t> decoded;
    if (!decode_escapes(raw, decoded)) return -1;
    Cell* slot = stack::push_new_cell();
    string::init_cell(slot, static_cast<int32_t>(decoded.size()));
    string::append_chars(slot, decoded.data(), decoded.size());
    refresh();
    return k + 1;
  }

  // A known name at i and its colon: the key appended to the block on top.
  int32_t name(int32_t i) {
    if (i >= t.count || t[i] != '"') return -1;
    int32_t end = plain_string_end(t, i);
    if (end < 0) return -1;
    int32_t after = space(end + 1);
    if (after >= t.count || t[after] != ':') return -1;
    push_body(position, i, end);
    Cell key = keys;
    map::select_in_place(&key, stack::last_pushed(), COMP_STRICT_EQUAL);
    stack::drop_cells(1);
    if (TYPE_OF(&key) == TYPE_NONE) return -1;
    block::append_cell(stack::last_pushed(), &key);
    refresh();
    return space(after + 1);
  }
};

// json-scalar position out keys room: the plain value at the position (see
// PlainReader; room is how many more levels may open), appended to the
// block out; the position after it, else none.
void json_scalar() {
  Cell* args = stack::arguments();
  if (TYPE_OF(&args[3]) != TYPE_INTEGER) return answer_none();
  PlainReader r{args[0], args[2]};
  r.refresh();
  r.base = string::index_of(&args[0]);
  g_gave_up.sync(string::node_of(&args[0]));
  g_known.sync(args[2]);
  const int32_t room = static_cast<int32_t>(args[3].data2);
  int32_t ahead = 0;
  // An array or object is looked over first: what it cannot read costs no
  // allocation.
  if (r.t.count > 0 && (r.t[0] == '[' || r.t[0] == '{') && !r.plain_ahead(0, room, &ahead)) return answer_none();
  const uint32_t mark = stack::top_index();
  int32_t end = r.value(0, room);
  if (end < 0) {
    stack::drop_cells(stack::top_index() - mark);
    return answer_none();
  }
  block::append_cell(&stack::arguments()[1], stack::last_pushed());
  stack::drop_cells(stack::top_index() - mark);
  answer_after(end);
}

// json-begin: a new document is read; what the plain reader gave up on in
// the last one is forgotten.
void json_begin() {
  g_gave_up.starts.clear();
  *stack::arguments() = Cell{TYPE_NONE, 0, 0, 0};
}

// json-key position out keys: a name with no escape that the map keys
// already holds (its key is the value there), then white space other than a
// line feed, then the colon; the key is appended to out and the answer is
// the position after the colon, else none.
void json_key() {
  Cell* args = stack::arguments();
  Text t = text_of(&args[0]);
  if (t.count == 0 || t[0] != '"') return answer_none();
  int32_t end = plain_string_end(t);
  if (end < 0) return answer_none();
  int32_t after = end + 1;
  while (after < t.count && (t[after] == ' ' || t[after] == '\t' || t[after] == '\r' || t[after] == '\n')) ++after;
  if (after >= t.count || t[after] != ':') return answer_none();
  std::u32string text = KnownNames::text(t, 1, end);
  push_body(args[0], 0, end);
  args = stack::arguments();
  Cell key = args[2];
  map::select_in_place(&key, stack::last_pushed(), COMP_STRICT_EQUAL);
  stack::drop_cells(1);
  if (TYPE_OF(&key) == TYPE_NONE) return answer_none();
  g_known.sync(args[2]);
  g_known.learn(std::move(text));
  block::append_cell(&args[1], &key);
  answer_after(after + 1);
}

// --- JSON writing -------------------------------------------------------------

// Writes a value as to-json's compact form writes it: strings, integers,
// floats, logic values, none, and blocks and maps of such values (map keys
// strings or words). Anything else, or nesting past max-depth, ends the
// writing (the writer's own path then writes the value, and raises what it
// raises). The text is made aside and moved to the output string between
// values once it is long (flush), which may move buffers: every cell is
// read again by its series and index after that, and the output loses
// what was moved when the writing ends early.
//
// The blocks and maps in the path down to a value that ended the writing
// are kept (stuck) for the rest of that to-json: the writer's own path then
// writes each of them and asks again for each value inside, and one in the
// path answers at once. So the text before the stop is not walked again at
// each level above it. The set is emptied by the call at depth 0, the first
// of every to-json.
struct Stuck {
  static constexpr uint64_t kMapBit = uint64_t{1} << 63;
  std::unordered_set<uint64_t> lists;
  static uint64_t block_key(uint32_t node, int32_t first) {
    return (uint64_t{node} << 32) | static_cast<uint32_t>(first);
  }
  static uint64_t map_key(uint32_t pairs) { return kMapBit | pairs; }
  bool has_q(uint64_t key) const { return !lists.empty() && lists.count(key) != 0; }
};
Stuck g_stuck;

struct PlainWriter {
  std::vector<uint32_t>& out;
  Cell* output;         // the output string, on the argument stack
  const Cell* normal;   // the bitset of characters written as they stand
  const Cell* escapes;  // the map of escape texts by character
  int32_t max_depth;

  static constexpr size_t kFlushAt = 1 << 16;
  void flush(bool always) {
    if (out.empty() || (!always && out.size() < kFlushAt)) return;
    string::append_chars(output, out.data(), out.size());
    out.clear();
  }

  static void hex_unit(std::vector<uint32_t>& out, uint32_t n) {
    static const char kHex[] = "0123456789ABCDEF";
    out.push_back('\\');
    out.push_back('u');
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(static_cast<uint8_t>(kHex[(n >> shift) & 15]));
  }

  bool text(const Text& t) {
    out.push_back('"');
    for (int32_t k = 0; k < t.count; ++k) {
      uint32_t c = t[k];
      if (bitset::member_q(normal, c)) {
        out.push_back(c);
        continue;
      }
      // select/case escapes code: the escape text of the character.
      Cell key{TYPE_CHAR, 0, c, 0};
      Cell found = *escapes;
      map::select_in_place(&found, &key, COMP_STRICT_EQUAL);
      if (TYPE_OF(&found) == TYPE_STRING) {
        Cell held = found;
        const Text e = text_of(&held);
        for (int32_t m = 0; m < e.count; ++m) out.push_back(e[m]);
      } else if (TYPE_OF(&found) != TYPE_NONE) {
        return false;
      } else if (c <= 0xFFFF) {
        hex_unit(out, c);
      } else {
        uint32_t code = c - 0x10000;
        hex_unit(out, 0xD800 + (code >> 10));
        hex_unit(out, 0xDC00 + (code & 1023));
      }
    }
    out.push_back('"');
    return true;
  }

  static bool stuck(uint64_t key) {
    g_stuck.lists.insert(key);
    return false;
  }

  void ascii(const char* s) {
    while (*s) out.push_back(static_cast<uint8_t>(*s++));
  }

  bool value(const Cell& v, int32_t depth) {
    switch (TYPE_OF(&v)) {
      case TYPE_STRING: {
        Cell held = v;
        return text(text_of(&held));
      }
      case TYPE_INTEGER: {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%d", integer::get(&v));
        ascii(digits);
        return true;
      }
      case TYPE_NONE:
        ascii("null");
        return true;
      case TYPE_LOGIC:
        ascii(logic::get(&v) ? "true" : "false");
        return true;
      case TYPE_FLOAT: {
        // As mold writes it; the infinities and NaN (a "#" in that text) as
        // null.
        FloatText f = form_float(cell_float(&v), 0, true);
        if (f.view().find('#') != std::string_view::npos) ascii("null");
        else ascii(f.c_str());
        return true;
      }
      case TYPE_BLOCK: {
        const uint32_t node = block::node_of(&v);
        const int32_t first = static_cast<int32_t>(v.data1);
        const int32_t total = static_cast<int32_t>(series_length(node));
        if (first >= total) {
          ascii("[]");
          return true;
        }
        const uint64_t key = Stuck::block_key(node, first);
        if (depth >= max_depth || g_stuck.has_q(key)) return false;
        out.push_back('[');
        for (int32_t i = first; i < total; ++i) {
          if (i > first) out.push_back(',');
          Cell item = series_head_cell(node)[i];
          if (!value(item, depth + 1)) return stuck(key);
          flush(false);
        }
        out.push_back(']');
        return true;
      }
      case TYPE_MAP: {
        const uint32_t pairs = map::pairs_node(&v);
        const int32_t cells = static_cast<int32_t>(series_length(pairs));
        const uint64_t key = Stuck::map_key(pairs);
        if (g_stuck.has_q(key)) return false;
        bool first = true;
        for (int32_t i = 0; i + 1 < cells; i += 2) {
          Cell item = series_head_cell(pairs)[i + 1];
          if (item.header == 0) continue;
          if (first) {
            if (depth >= max_depth) return false;
            out.push_back('{');
            first = false;
          } else {
            out.push_back(',');
          }
          Cell name = series_head_cell(pairs)[i];
          if (TYPE_OF(&name) == TYPE_STRING) {
            if (!text(text_of(&name))) return stuck(key);
          } else if (TYPE_OF(&name) == TYPE_WORD || TYPE_OF(&name) == TYPE_SET_WORD) {
            // form of the word: its spelling (read here when it is ASCII).
            std::string_view spelling = symbol::utf8_of(word::symbol_of(&name));
            std::vector<uint32_t> chars;
            for (char ch : spelling) {
              if (static_cast<uint8_t>(ch) >= 0x80) return stuck(key);
              chars.push_back(static_cast<uint8_t>(ch));
            }
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(chars.data());
            if (!text(Text{bytes, 4, static_cast<int32_t>(chars.size())})) return stuck(key);
          } else {
            return stuck(key);
          }
          out.push_back(':');
          if (!value(item, depth + 1)) return stuck(key);
          flush(false);
        }
        if (first) ascii("{}");
        else out.push_back('}');
        return true;
      }
      default:
        return false;
    }
  }
};

// json-emit output value normal escapes depth max-depth: the value written
// at the tail of output as to-json writes it without /pretty (PlainWriter),
// at nesting depth; answers output, or none (nothing written) for a value
// the writer's own path must write.
void json_emit() {
  Cell* args = stack::arguments();
  if (TYPE_OF(&args[2]) != TYPE_BITSET || TYPE_OF(&args[3]) != TYPE_MAP || TYPE_OF(&args[4]) != TYPE_INTEGER ||
      TYPE_OF(&args[5]) != TYPE_INTEGER)
    return answer_none();
  static std::vector<uint32_t> text;
  text.clear();
  if (integer::get(&args[4]) == 0) g_stuck.lists.clear();
  const uint32_t output_node = string::node_of(&args[0]);
  const int32_t had = static_cast<int32_t>(series_length(output_node));
  PlainWriter w{text, &args[0], &args[2], &args[3], integer::get(&args[5])};
  Cell value = args[1];
  if (!w.value(value, integer::get(&args[4]))) {
    text.clear();
    const int32_t has = static_cast<int32_t>(series_length(output_node));
    if (has > had) string::remove_part(&stack::arguments()[0], had, has - had);
    return answer_none();
  }
  w.flush(true);
  if (text.capacity() > PlainWriter::kFlushAt * 2) std::vector<uint32_t>().swap(text);
}

// --- CSV lines ---------------------------------------------------------------

// Writes the strings at the cell indexes `at` of the series `node` as one
// CSV line at the tail of the output (argument 0), as the writer's short way
// puts them: a field holding a character of the quotable bitset goes in the
// quote character with each quote character doubled, the others as they
// stand, a record of one empty field as the doubled quote text, the line
// ended by a line feed. `setting` is the argument index of the delimiter;
// the bitset, quote character and doubled quote follow it. The line is
// made aside and appended once: nothing allocates while it is read.
void write_line(uint32_t node, const std::vector<int32_t>& at, int32_t setting) {
  static std::vector<uint32_t> line;
  line.clear();
  Cell* args = stack::arguments();
  const Cell& delimiter = args[setting];
  const Cell* quotable = &args[setting + 1];
  const uint32_t quote = args[setting + 2].data2;
  Cell doubled_cell = args[setting + 3];
  const Text doubled = text_of(&doubled_cell);
  auto put_text = [](const Text& t) {
    for (int32_t k = 0; k < t.count; ++k) line.push_back(t[k]);
  };
  Cell delimiter_cell = delimiter;
  const Text delimiter_text = TYPE_OF(&delimiter) == TYPE_STRING ? text_of(&delimiter_cell) : Text{nullptr, 1, 0};
  const int32_t count = static_cast<int32_t>(at.size());
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) {
      if (TYPE_OF(&delimiter) == TYPE_CHAR) line.push_back(delimiter.data2);
      else put_text(delimiter_text);
    }
    Cell field = series_head_cell(node)[at[i]];
    const Text t = text_of(&field);
    bool quoted = false;
    for (int32_t k = 0; k < t.count && !quoted; ++k) quoted = bitset::member_q(quotable, t[k]);
    if (!quoted) {
      if (t.count == 0 && count == 1) put_text(doubled);
      else put_text(t);
      continue;
    }
    line.push_back(quote);
    for (int32_t k = 0; k < t.count; ++k) {
      uint32_t c = t[k];
      if (c == quote) put_text(doubled);
      else line.push_back(c);
    }
    line.push_back(quote);
  }
  line.push_back('\n');
  string::append_chars(&stack::arguments()[0], line.data(), line.size());
}

// Whether the keys before the value cells `at` of a map's pairs are, in
// order, strictly equal to the cells of the columns block from first on, as
// strict-equal? compares two blocks (a key answers as a word where it is
// stored as a set-word). Only keys of the columns' own types are compared
// (else: false, the caller's own comparison decides); two strings by their
// characters first.
bool keys_are_columns(uint32_t pairs, const std::vector<int32_t>& at, uint32_t columns, int32_t first) {
  for (size_t n = 0; n < at.size(); ++n) {
    Cell column = series_head_cell(columns)[first + static_cast<int32_t>(n)];
    Cell key = series_head_cell(pairs)[at[n] - 1];
    key.header &= ~kFlagNewLine;
    column.header &= ~kFlagNewLine;
    if (TYPE_OF(&key) == TYPE_SET_WORD) set_type(&key, TYPE_WORD);
    if (TYPE_OF(&column) != TYPE_OF(&key)) return false;
    if (TYPE_OF(&key) == TYPE_STRING) {
      const Text a = text_of(&column), b = text_of(&key);
      bool same = a.count == b.count;
      for (int32_t k = 0; same && k < a.count; ++k) same = a[k] == b[k];
      if (same) continue;
    }
    if (dispatch_compare(&column, &key, COMP_STRICT_EQUAL) != 0) return false;
  }
  return true;
}

bool delimiter_q(const Cell& delimiter) {
  return TYPE_OF(&delimiter) == TYPE_CHAR || TYPE_OF(&delimiter) == TYPE_STRING;
}

// csv-put-line output data delimiter quotable quote-char double-quote: the
// values of data as one line (write_line), when every one is a string!;
// answers output, or none (nothing written) when a value is not a string.
void csv_put_line() {
  Cell* args = stack::arguments();
  if (!delimiter_q(args[2])) return answer_none();
  const uint32_t node = block::node_of(&args[1]);
  const int32_t first = static_cast<int32_t>(args[1].data1);
  const int32_t total = static_cast<int32_t>(series_length(node));
  std::vector<int32_t> at;
  {
    HeldPtr<const Cell> cells = series_head_cell(node);
    for (int32_t i = first; i < total; ++i) {
      if (TYPE_OF(&cells[i]) != TYPE_STRING) return answer_none();
      at.push_back(i);
    }
  }
  write_line(node, at, 2);
}

// csv-put-record output record columns delimiter quotable quote-char
// double-quote: the values of a map record as one line (write_line), when
// its keys, as words-of gives them, are strictly equal to the columns
// block, in order, and every value is a string!; answers output, or none
// (nothing written) otherwise.
// The places of a map record's live values in its pairs block, when its
// keys are strictly the columns (in order) and, where strings_only asks it,
// every value is a string!; false otherwise.
bool record_matches_columns(const Cell& record, const Cell& columns_block, bool strings_only,
                            std::vector<int32_t>* at) {
  if (TYPE_OF(&record) != TYPE_MAP) return false;
  const uint32_t pairs = map::pairs_node(&record);
  const uint32_t columns = block::node_of(&columns_block);
  const int32_t first = static_cast<int32_t>(columns_block.data1);
  const int32_t column_count = static_cast<int32_t>(series_length(columns)) - first;
  const int32_t cells = static_cast<int32_t>(series_length(pairs));
  {
    HeldPtr<const Cell> pair = series_head_cell(pairs);
    for (int32_t i = 0; i + 1 < cells; i += 2) {
      if (pair[i + 1].header == 0) continue;
      if (strings_only && TYPE_OF(&pair[i + 1]) != TYPE_STRING) return false;
      at->push_back(i + 1);
    }
  }
  return column_count >= 0 && static_cast<int32_t>(at->size()) == column_count &&
         keys_are_columns(pairs, *at, columns, first);
}

void csv_put_record() {
  Cell* args = stack::arguments();
  std::vector<int32_t> at;
  if (!delimiter_q(args[3]) || !record_matches_columns(args[1], args[2], true, &at)) return answer_none();
  write_line(map::pairs_node(&args[1]), at, 3);
}

// csv-keys-match? record columns: true when the record is a map whose keys,
// as words-of gives them, are strictly equal to the columns block (in
// order); false tells nothing (the caller compares as it did).
void csv_keys_match() {
  Cell* args = stack::arguments();
  std::vector<int32_t> at;
  bool match = record_matches_columns(args[0], args[1], false, &at);
  logic::init_cell(stack::arguments(), match);
}

// csv-read-fields position line delimiter quote: the fields of the line at
// the position, appended to the block line as load-csv's rules read them
// without /trim: a field that starts with the quote character runs to the
// quote not doubled (a doubled one reads as one; line ends may stand
// inside), any other to the delimiter, a carriage return or a line feed.
// Each field must end at a delimiter, a line end or the tail; the answer
// is the position there (before the line end), else none with nothing
// appended (the rules then read the line, and refuse what they refuse).
void csv_read_fields() {
  Cell* args = stack::arguments();
  const uint32_t delimiter = args[2].data2;
  const uint32_t quote = args[3].data2;
  if (delimiter == quote || delimiter == '\r' || delimiter == '\n' || quote == '\r' || quote == '\n')
    return answer_none();
  Cell position = args[0];
  Text t = text_of(&position);
  // The fields' bounds first (nothing allocates while the text is read):
  // start, end and whether doubled quotes are to be made single.
  struct Field {
    int32_t from, to;
    bool doubled;
  };
  static std::vector<Field> fields;
  fields.clear();
  int32_t i = 0;
  for (;;) {
    Field f{i, i, false};
    if (i < t.count && t[i] == quote) {
      int32_t k = i + 1;
      for (;;) {
        if (k >= t.count) return answer_none();
        if (t[k] != quote) {
          ++k;
          continue;
        }
        if (k + 1 < t.count && t[k + 1] == quote) {
          f.doubled = true;
          k += 2;
          continue;
        }
        break;
      }
      f = Field{i + 1, k, f.doubled};
      i = k + 1;
    } else {
      while (i < t.count && t[i] != delimiter && t[i] != '\r' && t[i] != '\n') ++i;
      f.to = i;
    }
    fields.push_back(f);
    if (i < t.count && t[i] == delimiter) {
      ++i;
      continue;
    }
    if (i < t.count && t[i] != '\r' && t[i] != '\n') return answer_none();
    break;
  }
  const int32_t end = i;
  const uint32_t node = string::node_of(&position);
  const int32_t base = string::index_of(&position);
  for (const Field& f : fields) {
    Cell* slot = stack::push_new_cell();
    if (!f.doubled) {
      uint32_t copy = copy_series_part(node, static_cast<uint32_t>(base + f.from), static_cast<uint32_t>(f.to - f.from))->node;
      *slot = Cell{TYPE_STRING, 0, copy, 0};
    } else {
      std::vector<uint32_t> chars;
      t = text_of(&position);
      for (int32_t k = f.from; k < f.to; ++k) {
        chars.push_back(t[k]);
        if (t[k] == quote) ++k;
      }
      string::init_cell(slot, static_cast<int32_t>(chars.size()));
      string::append_chars(slot, chars.data(), chars.size());
    }
    block::append_cell(&stack::arguments()[1], slot);
    stack::drop_cells(1);
  }
  answer_after(end);
}

// csv-pair-up pairs names fields: the block pairs emptied from its position,
// then for each field (from the position of fields) the name at the same
// place from the position of names (none past their end) and the field.
// Answers pairs.
void csv_pair_up() {
  Cell* args = stack::arguments();
  const uint32_t names = block::node_of(&args[1]);
  const uint32_t fields = block::node_of(&args[2]);
  const int32_t names_first = static_cast<int32_t>(args[1].data1);
  const int32_t fields_first = static_cast<int32_t>(args[2].data1);
  block::truncate_at(&args[0], static_cast<int32_t>(args[0].data1));
  const int32_t count = static_cast<int32_t>(series_length(fields)) - fields_first;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t names_total = static_cast<int32_t>(series_length(names));
    Cell name = names_first + i < names_total ? series_head_cell(names)[names_first + i] : Cell{TYPE_NONE, 0, 0, 0};
    args = stack::arguments();
    block::append_cell(&args[0], &name);
    Cell field = series_head_cell(fields)[fields_first + i];
    block::append_cell(&stack::arguments()[0], &field);
  }
}

}  // namespace

void register_codec_routines() {
  routine::register_entry("json-unescape", json_unescape);
  routine::register_entry("json-key-word", json_key_word);
  routine::register_entry("json-scalar", json_scalar);
  routine::register_entry("json-key", json_key);
  routine::register_entry("json-begin", json_begin);
  routine::register_entry("json-emit", json_emit);
  routine::register_entry("csv-put-line", csv_put_line);
  routine::register_entry("csv-put-record", csv_put_record);
  routine::register_entry("csv-keys-match", csv_keys_match);
  routine::register_entry("csv-read-fields", csv_read_fields);
  routine::register_entry("csv-pair-up", csv_pair_up);
}

}  // namespace kiv::library
