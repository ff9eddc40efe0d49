/*
 * Builds issue! cells and plugs them into the runtime as a word-like type. Text is interned to a
 * symbol id and wrapped in a cell tied to the global context with no slot. The lexer loader, the
 * constructors and make share that path, while mold and compare add their own step and then hand
 * over to the word! handlers. init must run before the lexer or the action dispatch can reach any
 * of this.
 */
#include "runtime/datatypes/issue.h"

#include <string>

#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/url.h"
#include "runtime/datatypes/word.h"
#include "runtime/lexer/lexer.h"
#include "runtime/raise.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"

namespace kiv::issue {

namespace {

Cell issue_of(uint32_t symbol, uint32_t type = TYPE_ISSUE) {
  return Cell{type, _context::global(), symbol, kUnresolved};
}

// An issue needs a spelling: "#" alone reads back as no issue at all.
Cell from_text(const std::string& text, uint32_t type, const Cell* spec) {
  if (text.empty()) fire(ErrorCategory::kScript, "bad-to-arg", datatype_cell(type), *spec);
  return issue_of(symbol::lookup(text), type);
}

// #text: the token's text is what follows the "#".
int load_token(lexer::Lexer& lx, const lexer::Token& t, bool load) {
  // An empty token answers the type id instead of kLexOk and stores nothing.
  if (t.end <= t.start) return TYPE_ISSUE;
  if (load) {
    std::string_view text(reinterpret_cast<const char*>(t.start), static_cast<size_t>(t.end - t.start));
    lexer::store_value(lx, issue_of(symbol::lookup(text)));
  }
  return lexer::kLexOk;
}

}  // namespace

Cell* init_cell(std::string_view text, Cell* cell) {
  *cell = issue_of(symbol::lookup(text));
  return cell;
}

Cell* at_tail(std::string_view text, const Cell* block) {
  uint32_t node = block->data2;
  // The issue is built before the tail cell is taken, so nothing runs between getting the raw
  // pointer and filling it.
  RootedNode keep(node);
  Cell issue = issue_of(symbol::lookup(text));
  Cell* cell = series_new_tail_cell(node);
  *cell = issue;
  return cell;
}

Cell load(std::string_view text) {
  Cell issue = issue_of(symbol::lookup(text));
  if (boot_mode_q()) word::keep_in_root(&issue);
  else stack::push_copy(&issue);
  return issue;
}

Cell* push(const Cell* word) {
  Cell w = *word;
  set_type(&w, TYPE_ISSUE);
  return stack::push_copy(&w);
}

// ---------------------------------------------------------------------------
// Handlers.

Cell* make(Cell* type, Cell* spec) {
  uint32_t target = target_type(type);
  Cell result;
  switch (TYPE_OF(spec)) {
    case TYPE_STRING:
      // The text is taken as it is, without a lexical check: any spelling.
      result = from_text(url::utf8_text(spec), target, spec);
      break;
    case TYPE_CHAR: {
      // Four bytes hold the longest UTF-8 form; code point 233 takes two, so n is 2.
      uint8_t bytes[4];
      int n = encode_utf8_char(static_cast<int32_t>(spec->data2), bytes);
      result = from_text(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n)), target, spec);
      break;
    }
    default:
      if (word::word_kind_q(TYPE_OF(spec))) {
        result = *spec;
      } else {
        Cell t = *type;
        result = *word::make(&t, spec);
      }
      // Only the type bits change here, so a source word's flags and binding survive for other
      // targets.
      result.header = (result.header & ~kTypeMask) | target;
  }
  // For issue! the cell is rebuilt from the symbol alone, dropping the flags, context and slot
  // index copied from a bound word.
  if (target == TYPE_ISSUE) result = issue_of(result.data2);
  *type = result;
  return type;
}

int32_t mold(Cell* value, Cell* buffer, MoldFlags, Cell* part, int32_t limit, int32_t) {
  string::append_char(buffer, '#');
  // The "#" uses one character of the limit: 10 leaves 9 for the spelling.
  return word::form(value, buffer, part, limit - 1);
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
  if (TYPE_OF(value2) != TYPE_ISSUE) return kNotComparable;
  return word::compare(value1, value2, op);
}

void init() {
  datatype::register_type(TYPE_ISSUE, TYPE_WORD, "issue!", {
      own<ACT_MAKE>(make), own<ACT_TO>(make), own<ACT_MOLD>(mold), own<ACT_COMPARE>(compare),
      refuse<ACT_INDEX_Q>,
  });
  lexer::default_loaders()[lexer::kFinalIssue] = load_token;
}

}  // namespace kiv::issue
