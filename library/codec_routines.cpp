// Routines of the text codecs (library/json.kiv, library/csv.kiv): the
// pieces of the JSON reader that work below the grammar (the plain tokens
// read whole: a string with no escape, a number, a literal name, a known
// object key; decoding the escapes of a string body; making the word of an
// object key), and the CSV writer's line of plain strings.
#include "library/codec_routines.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/datatypes/bitset.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/series.h"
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
// grammar then goes on as before, so values, errors and the line count stay
// what that path makes. None of them reads a line feed.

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

// The end of a string body started after the quote at 0: the index of the
// closing quote, or -1 when an escape, a control character or the tail
// comes first.
int32_t plain_string_end(const Text& t) {
  for (int32_t i = 1; i < t.count; ++i) {
    uint32_t c = t[i];
    if (c == '"') return i;
    if (c == '\\' || c < 0x20) return -1;
  }
  return -1;
}

bool digit_q(uint32_t c) { return c >= '0' && c <= '9'; }

// The length of the number at 0 as the grammar reads it (0: none), and
// whether a fraction or an exponent came.
int32_t number_length(const Text& t, bool* is_float) {
  int32_t i = 0;
  *is_float = false;
  if (i < t.count && t[i] == '-') ++i;
  if (i >= t.count || !digit_q(t[i])) return 0;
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

bool word_at_q(const Text& t, const char* word) {
  int32_t i = 0;
  for (; word[i]; ++i)
    if (i >= t.count || t[i] != static_cast<uint8_t>(word[i])) return false;
  return true;
}

// Moves the position argument on by n characters: the routine's answer.
void answer_after(int32_t n) {
  Cell* args = stack::arguments();
  args[0].data1 = static_cast<uint32_t>(string::index_of(&args[0]) + n);
}

void answer_none() { *stack::arguments() = Cell{TYPE_NONE, 0, 0, 0}; }

// The string body between the quote at the position and the one n further
// on, as a new string in *out (a rooted cell).
void copy_body(int32_t n, Cell* out_slot) {
  Cell* at = stack::arguments();
  uint32_t node = string::node_of(at);
  int32_t from = string::index_of(at) + 1;
  if (n <= 1) {
    string::init_cell(out_slot, 0);
    return;
  }
  uint32_t copy = copy_series_part(node, static_cast<uint32_t>(from), static_cast<uint32_t>(n - 1))->node;
  *out_slot = Cell{TYPE_STRING, 0, copy, 0};
}

// json-scalar position out: a string with no escape, a number (a small
// integer or a float), true, false or null at the position, appended to the
// block out; the position after it, else none.
void json_scalar() {
  Cell* args = stack::arguments();
  Text t = text_of(&args[0]);
  if (t.count == 0) return answer_none();
  Cell value{TYPE_NONE, 0, 0, 0};
  int32_t n = 0;
  uint32_t c = t[0];
  if (c == '"') {
    int32_t end = plain_string_end(t);
    if (end < 0) return answer_none();
    // The new string is held in the out slot's neighbour until appended:
    // the arguments stay rooted.
    Cell* slot = stack::push_new_cell();
    copy_body(end, slot);
    args = stack::arguments();
    block::append_cell(&args[1], slot);
    stack::drop_cells(1);
    return answer_after(end + 1);
  }
  if (c == '-' || digit_q(c)) {
    bool is_float = false;
    n = number_length(t, &is_float);
    if (n == 0) return answer_none();
    if (is_float) {
      int32_t error = 0;
      double d = scan_float_text(t.at, n, t.unit, &error);
      if (error != 0) return answer_none();
      float_::init_cell(&value, d);
    } else {
      if (n >= 10) return answer_none();
      int32_t i = t[0] == '-' ? 1 : 0;
      int32_t v = 0;
      for (; i < n; ++i) v = v * 10 + static_cast<int32_t>(t[i] - '0');
      integer::init_cell(&value, t[0] == '-' ? -v : v);
    }
  } else if (c == 't' && word_at_q(t, "true")) {
    n = 4;
    logic::init_cell(&value, true);
  } else if (c == 'f' && word_at_q(t, "false")) {
    n = 5;
    logic::init_cell(&value, false);
  } else if (c == 'n' && word_at_q(t, "null")) {
    n = 4;
  } else {
    return answer_none();
  }
  block::append_cell(&args[1], &value);
  answer_after(n);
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
  while (after < t.count && (t[after] == ' ' || t[after] == '\t' || t[after] == '\r')) ++after;
  if (after >= t.count || t[after] != ':') return answer_none();
  Cell* slot = stack::push_new_cell();
  copy_body(end, slot);
  args = stack::arguments();
  Cell key = args[2];
  map::select_in_place(&key, slot, COMP_STRICT_EQUAL);
  stack::drop_cells(1);
  if (TYPE_OF(&key) == TYPE_NONE) return answer_none();
  block::append_cell(&args[1], &key);
  answer_after(after + 1);
}

// --- CSV lines ---------------------------------------------------------------

// csv-put-line output data delimiter quotable quote-char double-quote: the
// values of data (every one a string!) as one CSV line at the tail of
// output, as the writer's short way puts them: a field holding a character
// of quotable goes in quote-char with each quote-char doubled, the others
// as they stand, a record of one empty field as double-quote, the line
// ended by a line feed. Answers output, or none (nothing written) when a
// value is not a string.
void csv_put_line() {
  Cell* args = stack::arguments();
  const uint32_t data_node = block::node_of(&args[1]);
  const int32_t first = static_cast<int32_t>(args[1].data1);
  const int32_t total = static_cast<int32_t>(series_length(data_node));
  const int32_t count = total > first ? total - first : 0;
  {
    HeldPtr<const Cell> cells = series_head_cell(data_node);
    for (int32_t i = 0; i < count; ++i)
      if (TYPE_OF(&cells[first + i]) != TYPE_STRING) return answer_none();
  }
  if (TYPE_OF(&args[2]) != TYPE_CHAR && TYPE_OF(&args[2]) != TYPE_STRING) return answer_none();
  const uint32_t quote = args[4].data2;
  for (int32_t i = 0; i < count; ++i) {
    args = stack::arguments();
    if (i > 0) {
      if (TYPE_OF(&args[2]) == TYPE_CHAR) string::append_char(&args[0], args[2].data2);
      else string::append_string(&args[0], &args[2]);
    }
    args = stack::arguments();
    Cell field = series_head_cell(data_node)[first + i];
    int32_t length = string::length(&field);
    bool quoted = false;
    if (length > 0) {
      Text t = text_of(&field);
      for (int32_t k = 0; k < length && !quoted; ++k) quoted = bitset::member_q(&args[3], t[k]);
    }
    if (!quoted) {
      if (length == 0 && count == 1) string::append_string(&args[0], &args[5]);
      else string::append_string(&args[0], &field);
      continue;
    }
    // The field is held by data, which the arguments hold: its characters
    // are read again by index after each append.
    string::append_char(&args[0], quote);
    const int32_t at = string::index_of(&field);
    for (int32_t k = 0; k < length; ++k) {
      Cell now = series_head_cell(data_node)[first + i];
      uint32_t c = string::char_at_index(&now, at + k);
      args = stack::arguments();
      if (c == quote) string::append_string(&args[0], &args[5]);
      else string::append_char(&args[0], c);
    }
    string::append_char(&stack::arguments()[0], quote);
  }
  string::append_char(&stack::arguments()[0], '\n');
}

}  // namespace

void register_codec_routines() {
  routine::register_entry("json-unescape", json_unescape);
  routine::register_entry("json-key-word", json_key_word);
  routine::register_entry("json-scalar", json_scalar);
  routine::register_entry("json-key", json_key);
  routine::register_entry("csv-put-line", csv_put_line);
}

}  // namespace kiv::library
