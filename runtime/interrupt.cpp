#include "runtime/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>

namespace kiv::interrupt {
namespace {

bool (*g_pending)() = nullptr;
void (*g_reach)() = nullptr;

int64_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// SIGINT held back on the calling thread for the scope, where interrupts
// are watched; before() is the mask as it was, which the wait puts in
// place while it sleeps (null where nothing is held: the mask stays).
class InterruptHeld {
 public:
  InterruptHeld() : held_(g_pending != nullptr) {
    if (!held_) return;
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, &before_);
  }
  ~InterruptHeld() {
    if (held_) pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  InterruptHeld(const InterruptHeld&) = delete;
  InterruptHeld& operator=(const InterruptHeld&) = delete;
  const sigset_t* before() const { return held_ ? &before_ : nullptr; }

 private:
  bool held_;
  sigset_t before_;
};

}  // namespace

void watch(bool (*pending)(), void (*reach)()) {
  g_pending = pending;
  g_reach = reach;
}

bool pending() { return g_pending && g_pending(); }

void reach() {
  if (g_reach) g_reach();
}

int poll(pollfd* fds, nfds_t n, int timeout_ms) {
  const int64_t deadline = timeout_ms >= 0 ? now_ms() + timeout_ms : -1;
  InterruptHeld held;
  for (;;) {
    if (pending()) {
      errno = EINTR;
      return -1;
    }
    timespec left{};
    if (deadline >= 0) {
      int64_t ms = std::max<int64_t>(0, deadline - now_ms());
      left = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    }
    int r = ::ppoll(fds, n, deadline >= 0 ? &left : nullptr, held.before());
    if (r >= 0 || errno != EINTR) return r;
  }
}

bool wait_child(pid_t pid, int* status) {
  if (g_pending) {
    // The child's end made a descriptor to wait on beside the interrupt;
    // once it is readable the wait below returns at once.
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      int r = interrupt::poll(&p, 1, -1);
      int err = errno;
      ::close(fd);
      if (r < 0 && err == EINTR) return false;
    } else if (pending()) {
      return false;
    }
  }
  // Without a descriptor for the child (a system that has none) the
  // interrupt ends the wait through EINTR.
  while (waitpid(pid, status, 0) < 0) {
    if (errno != EINTR) {
      *status = -1;
      return true;
    }
    if (pending()) return false;
  }
  return true;
}

}  // namespace kiv::interrupt
