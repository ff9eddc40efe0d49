// Menus of faces: a face's menu block turned into the window system's plain
// menu, the menu bar of a window face, and the context menu of any other.
#pragma once

#include "runtime/cell.h"
#include "view/kws/kws.h"

namespace kiv::gui {

// The menu a menu block describes, one level per block: a string is an
// item, the value after it a block (its submenu) or a word (its data: the
// word's symbol); the word --- a separator; the word popup first marks a
// context menu and adds nothing; other values are passed over. A value
// that is not a block gives an empty menu.
kws::Menu menu_of(const Cell& block);
// Whether a menu value is a window's menu bar: a non-empty block, on a
// window face, not starting with popup.
bool window_menu_bar_q(const Cell& menu, kws::Kind kind);
// Gives a window face's window the menu bar its menu facet describes, or
// none (any other face: nothing).
void apply_menu_bar(const Cell* face, kws::Id id, kws::Kind kind);
// The context menu a face shows on the right button: true with the menu
// when its menu facet is a block that is not a window's menu bar and
// gives at least one entry.
bool context_menu_of(const Cell* face, kws::Menu* menu);

}  // namespace kiv::gui
