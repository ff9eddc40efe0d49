// Routines of the text codecs (library/json.kiv): the pieces of the JSON
// reader that work below the grammar, decoding the escapes of a string body
// and making the word of an object key.
#include "library/codec_routines.h"

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/datatypes/context.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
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

}  // namespace

void register_codec_routines() {
  routine::register_entry("json-unescape", json_unescape);
  routine::register_entry("json-key-word", json_key_word);
}

}  // namespace kiv::library
