/*
 * Writes text into string series named by their node, for turning values into readable form.
 * append_ascii does the writing for the indent and placeholder helpers, while form_to_string makes
 * a new string, hands it to the installed handler and trims the result. The limit is a budget of
 * characters: helpers lower it by what they append and leave stopping to the caller.
 */
#include "runtime/mold_helpers.h"

#include <cstring>

#include "runtime/cycle_stack.h"
#include "runtime/raise.h"
#include "runtime/series.h"
#include "runtime/stack.h"

namespace kiv {

void append_ascii(uint32_t string_node, const char* text, uint32_t length) {
  uint32_t unit = node_buffer(string_node)->unit();
  uint8_t* p = series_reserve_tail_bytes(string_node, length * unit);
  for (uint32_t i = 0; i < length; i++) {
    uint32_t cp = static_cast<uint8_t>(text[i]);
    // With unit 2, "a" (0x61) is stored as the bytes 61 00.
    std::memcpy(p + i * unit, &cp, unit);  // little-endian: the low bytes hold the code point
  }
}

namespace {
FormHandler g_form_handler = nullptr;
}  // namespace

void set_form_handler(FormHandler handler) { g_form_handler = handler; }

Cell* form_to_string(const Cell* value, int32_t limit) {
  // A rooted copy: the value may live in a series that the allocation
  // below moves, and forming may run code.
  RootedCell v(*value);
  uint32_t node = alloc_series_for_string(0, 1);
  // The result is looked up again by this index once the handler has run, so no cell pointer is
  // held across it.
  uint32_t index = stack::top_index();
  *stack::push_new_cell() = Cell{TYPE_STRING, 0, node, 0};
  if (!g_form_handler) fire(ErrorCategory::kInternal, "not-done");
  g_form_handler(v.get(), node, limit);
  if (limit > 0) {
    SeriesBuffer* b = node_buffer(node);
    // Moving the tail is enough to cut: limit 5 with unit 2 leaves 10 bytes after the head.
    if (b->length() > static_cast<uint32_t>(limit)) b->tail = b->head + static_cast<uint32_t>(limit) * b->unit();
  }
  return stack::at(index);
}

int32_t mold_indent(uint32_t string_node, int32_t level, int32_t limit) {
  if (level <= 0) return limit;
  static const char kSpaces[] = "    ";
  for (int32_t i = 0; i < level; i++) append_ascii(string_node, kSpaces, 4);
  // Limit 20 at level 2 gives 12; the result may fall below zero.
  return limit - 4 * level;
}

bool mold_placeholder(const Cell* value, uint32_t string_node, int32_t* limit, bool mold) {
  if (!cycle_stack::find_q(cycle_stack::key_of(value))) return false;
  const char* text = "...";
  if (mold) {
    switch (TYPE_OF(value)) {
      case TYPE_BLOCK:
      case TYPE_HASH:
        text = "[...]";
        break;
      case TYPE_PAREN:
        text = "(...)";
        break;
      case TYPE_MAP:
        text = "#[...]";
        break;
      case TYPE_OBJECT:
        text = "make object! [...]";
        break;
      default:
        break;
    }
  }
  uint32_t length = static_cast<uint32_t>(std::strlen(text));
  append_ascii(string_node, text, length);
  *limit -= static_cast<int32_t>(length);
  return true;
}

}  // namespace kiv
