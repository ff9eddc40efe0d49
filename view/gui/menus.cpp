/*
 * Turns a face's menu block into the window system's menu tree and decides where it appears. A
 * window's non-empty menu block becomes its menu bar unless it starts with the word popup; other
 * menu blocks are built when a context menu is asked for.
 */
#include "view/gui/menus.h"

#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/series.h"
#include "view/gui/face.h"

namespace kiv::gui {
namespace {

// Submenus nested deeper than this are left empty: a block that holds
// itself would otherwise never end.
constexpr int kMaxDepth = 32;

// The canonical symbols of --- and popup (symbols are never removed).
uint32_t separator_symbol() {
  static const uint32_t sym = symbol::canonical(symbol::intern("---"));
  return sym;
}
uint32_t popup_symbol() {
  static const uint32_t sym = symbol::canonical(symbol::intern("popup"));
  return sym;
}

// Accepts a plain word! alone, unlike word_is, which also matches set-words and the other word
// types.
bool word_is_symbol(const Cell& c, uint32_t canonical) {
  return TYPE_OF(&c) == TYPE_WORD && symbol::canonical(c.data2) == canonical;
}

// Counts from the block's index: length 5 at index 2 gives 3. An index past the end gives 0
// instead of wrapping.
uint32_t block_length(const Cell& block) {
  uint32_t n = series_length(block.data2);
  return block.data1 < n ? n - block.data1 : 0;
}

// Unchecked: i must be below block_length(block).
Cell block_at(const Cell& block, uint32_t i) { return series_head_cell(block.data2)[block.data1 + i]; }

// ["File" ["Open" open --- "Quit" quit] "Help" help] gives File with a submenu of three entries,
// then Help carrying the symbol of help.
void build(const Cell& block, kws::Menu* out, int depth) {
  if (TYPE_OF(&block) != TYPE_BLOCK) return;
  uint32_t n = block_length(block);
  for (uint32_t i = 0; i < n; ++i) {
    Cell c = block_at(block, i);
    if (word_is_symbol(c, separator_symbol())) {
      kws::MenuItem sep;
      sep.separator = true;
      out->push_back(std::move(sep));
      continue;
    }
    // Stray cells are passed over, including a leading popup.
    if (!string::any_string_q(TYPE_OF(&c))) continue;
    kws::MenuItem item;
    item.text = text16(c);
    if (i + 1 < n) {
      Cell next = block_at(block, i + 1);
      if (TYPE_OF(&next) == TYPE_BLOCK) {
        item.has_submenu = true;
        if (depth < kMaxDepth) build(next, &item.submenu, depth + 1);
        ++i;
      } else if (TYPE_OF(&next) == TYPE_WORD && !word_is_symbol(next, separator_symbol())) {
        item.data = static_cast<int64_t>(next.data2);
        ++i;
      }
    }
    out->push_back(std::move(item));
  }
}

}  // namespace

kws::Menu menu_of(const Cell& block) {
  kws::Menu menu;
  build(block, &menu, 0);
  return menu;
}

bool window_menu_bar_q(const Cell& menu, kws::Kind kind) {
  if (kind != kws::Kind::kWindow || TYPE_OF(&menu) != TYPE_BLOCK || block_length(menu) == 0) return false;
  return !word_is_symbol(block_at(menu, 0), popup_symbol());
}

void apply_menu_bar(const Cell* face, kws::Id id, kws::Kind kind) {
  if (kind != kws::Kind::kWindow) return;
  Cell menu = facet(face, kFacetMenu);
  // Passing an empty menu clears a bar set earlier.
  ws().set_menu_bar(id, window_menu_bar_q(menu, kind) ? menu_of(menu) : kws::Menu{});
}

bool context_menu_of(const Cell* face, kws::Menu* menu) {
  kws::Kind kind;
  if (!face_kind(face, &kind)) return false;
  Cell value = facet(face, kFacetMenu);
  // A menu already shown as the window's bar is not offered again as a context menu.
  if (TYPE_OF(&value) != TYPE_BLOCK || window_menu_bar_q(value, kind)) return false;
  *menu = menu_of(value);
  return !menu->empty();
}

}  // namespace kiv::gui
