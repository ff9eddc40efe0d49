// The native stack limit: where the running thread's stack ends, found from
// its attributes on the first check, and the error raised when a check finds
// less than the reserve left; with it, the frames under which a function's
// body may start, which charge each frame the same share of the stack
// whichever way code runs. An interrupt request rides on the limit: it
// resets it, so that the next check finds the request.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

#include <pthread.h>

#include "runtime/eval/interpreter_internal.h"
#include "runtime/interrupt.h"

namespace kiv::interpreter {

namespace internal {

constinit thread_local uintptr_t t_stack_limit = UINTPTR_MAX;
constinit thread_local uint32_t t_body_frame_limit = kBodyFrameLimit;

namespace {

// The stack's lowest address from the thread's attributes, plus the reserve;
// the frames its size holds above that and the body's margin.
[[gnu::noinline]] void compute_stack_limit() {
  pthread_attr_t attr;
  void* low = nullptr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
  }
  uintptr_t limit = reinterpret_cast<uintptr_t>(low) + kNativeStackReserve;
  uintptr_t high = reinterpret_cast<uintptr_t>(low) + size;
  // Without a usable answer: 1 MiB below here, the least any thread has.
  char here;
  uintptr_t h = reinterpret_cast<uintptr_t>(&here);
  if (low == nullptr || size <= kNativeStackReserve || limit >= h) {
    limit = h > (size_t{1} << 20) ? h - (size_t{1} << 20) : 1;
    high = h;
  }
  t_stack_limit = limit;
  const uintptr_t room = high - limit > kBodyNativeMargin ? high - limit - kBodyNativeMargin : 0;
  t_body_frame_limit = static_cast<uint32_t>(std::min<uintptr_t>(kBodyFrameLimit, room / kNativeBytesPerFrame));
}

}  // namespace

volatile std::sig_atomic_t g_interrupt = 0;

namespace {
InterruptHook g_interrupt_hook = nullptr;
}  // namespace

void interrupt_reached() {
  if (g_interrupt && g_interrupt_hook) g_interrupt_hook();
}

void stack_limit_reached() {
  if (t_stack_limit == UINTPTR_MAX) {
    compute_stack_limit();
    interrupt_reached();
    return;
  }
  fire(ErrorCategory::kInternal, "stack-overflow");
}

}  // namespace internal

void check_native_stack() { internal::check_stack(); }

void request_interrupt() {
  internal::g_interrupt = 1;
  internal::t_stack_limit = UINTPTR_MAX;
}

bool take_interrupt() {
  bool pending = internal::g_interrupt != 0;
  internal::g_interrupt = 0;
  return pending;
}

bool interrupt_pending() { return internal::g_interrupt != 0; }

void reach_interrupt() { internal::interrupt_reached(); }

void set_interrupt_hook(InterruptHook hook) {
  internal::g_interrupt_hook = hook;
  // The host's waits end on the same request.
  if (hook) interrupt::watch(interrupt_pending, reach_interrupt);
  else interrupt::watch(nullptr, nullptr);
}

bool interrupts_watched() { return internal::g_interrupt_hook != nullptr; }

}  // namespace kiv::interpreter
