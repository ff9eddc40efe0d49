// The natives that reach the operating system: the environment (set-env
// (93), get-env (94), list-env (95)), processes (call (99), browse (102)),
// time (now (96), wait (86)) and memory (recycle (105)). They follow the
// native entry convention (runtime/eval/natives.h).
#pragma once

#include <cstdint>

#include "runtime/eval/natives.h"

namespace kiv::natives {

// The GUI event loop wait runs for its time instead of sleeping, so
// windows stay live meanwhile; the view layer installs it (none until then).
using EventLoop = void (*)(double seconds);
void set_wait_event_loop(EventLoop loop);

}  // namespace kiv::natives
