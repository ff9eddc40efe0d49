/*
 * Translates kinds to names and back through one table, and holds the process-wide window system
 * pointer.
 */
#include "view/backend/kws/kws.h"

namespace kiv::kws {
namespace {

// Indexed by Kind's numeric value, so the order must match the enum.
const char* const kKindNames[kKindCount] = {
    "window", "panel",  "group-box", "tab-panel", "base",      "rich-text", "camera",
    "button", "toggle", "check",     "radio",     "field",     "area",      "text",
    "text-list", "drop-down", "drop-list", "progress", "slider", "scroller", "calendar",
};

WindowSystem* g_current = nullptr;

}  // namespace

const char* kind_name(Kind kind) { return kKindNames[static_cast<int>(kind)]; }

// An unknown name leaves *kind untouched.
bool kind_of_name(std::string_view name, Kind* kind) {
  for (int i = 0; i < kKindCount; ++i) {
    if (name == kKindNames[i]) {
      *kind = static_cast<Kind>(i);
      return true;
    }
  }
  return false;
}

WindowSystem* current() { return g_current; }
// Replaces the previous pointer without deleting it.
void install(WindowSystem* system) { g_current = system; }

}  // namespace kiv::kws
