#include "view/kws/kws.h"

#include <cmath>

namespace kiv::kws {
namespace {

const char* const kKindNames[kKindCount] = {
#define FACE_KIND(name, word) word,
#include "view/kws/kinds.def"
};

WindowSystem* g_current = nullptr;

}  // namespace

const char* kind_name(Kind kind) { return kKindNames[static_cast<int>(kind)]; }

bool kind_of_name(std::string_view name, Kind* kind) {
  for (int i = 0; i < kKindCount; ++i) {
    if (name == kKindNames[i]) {
      *kind = static_cast<Kind>(i);
      return true;
    }
  }
  return false;
}

int32_t clamp_year(int64_t year) {
  return static_cast<int32_t>(year < kFirstYear ? kFirstYear : year > kLastYear ? kLastYear : year);
}

int button_state_image(int state, int count) { return state > 0 && state < count ? state : 0; }

Rect camera_fit(double w, double h, double ratio) {
  if (!(ratio > 0) || !std::isfinite(ratio)) return Rect{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
  // The frame covers the window: the side that is short for the frame's
  // shape takes the window's side and the other overflows, centred. The
  // same rule serves portrait (ratio < 1) and landscape frames.
  if (w >= ratio * h) {
    double video_h = w / ratio;
    return Rect{0, static_cast<int32_t>((h - video_h) / 2), static_cast<int32_t>(w), static_cast<int32_t>(video_h)};
  }
  double video_w = ratio * h;
  return Rect{static_cast<int32_t>((w - video_w) / 2), 0, static_cast<int32_t>(video_w), static_cast<int32_t>(h)};
}

WindowSystem* current() { return g_current; }
void install(WindowSystem* system) { g_current = system; }

}  // namespace kiv::kws
