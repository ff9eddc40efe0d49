// The text caret of a base face with the caret option: the option names the
// face in whose window the caret lives; the caret face's offset and size
// give the caret's rectangle there, told to the window system for the
// input method (the caret seen on screen is the caret face itself).
#pragma once

#include "runtime/cell.h"
#include "view/kws/kws.h"

namespace kiv::gui {

// Tells the caret's window where the caret is (shown: the caret face's
// rectangle; hidden: none). Nothing for a face without the caret option or
// whose named face has no window.
void update_caret(const Cell* face, kws::Kind kind, bool shown);
// The same, shown while the face is visible and enabled.
void update_caret(const Cell* face, kws::Kind kind);
// A base face with the caret option: as a system caret, it is on screen
// only while it is both visible and enabled.
bool caret_face_q(const Cell* face, kws::Kind kind);

}  // namespace kiv::gui
