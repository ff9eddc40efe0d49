// The native counterparts of faces: making a face's window from its
// facets, applying its changed facets, and freeing it. Every face handed in
// lies in a cell the collector sees.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "view/kws/kws.h"

namespace kiv::gui {

// Makes the face's window under the parent window (kNone: a top-level
// window); kNone when the window system could not make one (a line is
// printed). A pair offset becomes a point2D! offset (the face keeps it).
// Errors: face-type (a type without a kind), invalid-arg (a flag word),
// invalid-facet-type (a rate).
kws::Id make_window(Cell* face, kws::Id parent);

// Applies the face's changed facets (the bits of its state block) in their
// fixed order and clears them; an error leaves the bits it had not applied
// set again. A face without a window is left alone.
void update_face(Cell* face);

// Frees the face and its pane's faces: unlinked from their font and para,
// their slots released, their state none; then the window goes. With
// ends_loop, the running event loop ends once the current event is handled.
void destroy_view(Cell* face, bool ends_loop);

// An in-place change of a face's pane or data series reaches its window.
void update_facet(Cell* owner, const Cell* word, const Cell* target, const Cell* action, int32_t index,
                  int32_t part);

// A calendar's data takes the date the control shows (year clamped to
// 1601..9999, no time).
void take_calendar_date(Cell* face, kws::Id id);

// The face's timer from its rate: an integer n gives 1000 / n ms, a time!
// its length; none stops it. Periods under kMinTimerMs are raised to it; a
// rate below 1, a time not above 0 and any other value raise
// invalid-facet-type.
constexpr double kMinTimerMs = 10;
void apply_rate(kws::Id id, const Cell& rate);

}  // namespace kiv::gui
