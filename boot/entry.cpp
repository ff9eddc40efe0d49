#include "boot/entry.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>

#include "boot/startup.h"
#include "runtime/cell.h"
#include "runtime/datatypes/error.h"
#include "runtime/fatal.h"
#include "runtime/host/console.h"
#include "runtime/platform_memory.h"
#include "runtime/print_hooks.h"
#include "runtime/stack.h"
#include "runtime/support.h"
#include "runtime/unicode.h"

namespace kiv::boot {

namespace {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer clears the poison of the frames a throw unwinds only when
// the stack in use is at most 64 MiB deep; deeper, it leaves that poison in
// place, and the next write there by its own uninstrumented code (the alternate
// stack check of a later throw, for one) reports a stack-buffer-overflow that
// is not one. Its frames are also several times larger, so the recursion that
// a 256 MiB stack allows would get there: under it the stack stays below that
// bound, with room for the guard page and the rounding of its check.
constexpr size_t kInterpreterStackBytes = size_t{60} << 20;
#else
constexpr size_t kInterpreterStackBytes = size_t{256} << 20;
#endif
constexpr size_t kSmallestInterpreterStack = size_t{8} << 20;

struct ThreadRun {
  const std::function<int()>* body;
  int status = 0;
};

void* thread_main(void* p) {
  install_thread_fault_stack();
  auto* r = static_cast<ThreadRun*>(p);
  r->status = (*r->body)();
  return nullptr;
}

// The text as the system takes it: an escaped byte (a name or argument that
// was not UTF-8) goes out as the byte it stands for. A write that fails is
// no success (console::stdout_failed).
void print_to_stdout(const Cell* value, int new_line) {
  Cell text = *value;
  int32_t length = -1;
  // The conversion buffer is scratch space: the bytes are turned back there.
  char* bytes = reinterpret_cast<char*>(string_to_utf8_buffer(&text, &length, false));
  size_t n = escaped_bytes_back(bytes, static_cast<size_t>(length));
  bool ok = std::fwrite(bytes, 1, n, stdout) == n;
  if (ok && new_line) ok = std::fputc('\n', stdout) != EOF;
  if (!ok || std::ferror(stdout)) console::stdout_failed(errno);
}

}  // namespace

// The interpreter's stack is address space taken whole at start. Under a
// limit on address space (ulimit -v) it takes at most a quarter of the
// limit, so that a small limit still leaves room for the heap; deep
// recursion then ends sooner in stack-overflow. The C library's own arena
// for the new thread would reserve 128 MiB more: the thread shares the main
// one instead.
size_t interpreter_stack_bytes() {
  const size_t limit = platform::address_space_limit();
  if (limit == 0) return kInterpreterStackBytes;
  mallopt(M_ARENA_MAX, 1);
  return std::clamp(limit / 4, kSmallestInterpreterStack, kInterpreterStackBytes);
}

int run_on_interpreter_thread(const char* program, const std::function<int()>& body) {
  ThreadRun r{&body};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, interpreter_stack_bytes());
  pthread_t thread;
  if (const int failed = pthread_create(&thread, &attr, thread_main, &r)) {
    pthread_attr_destroy(&attr);
    std::fprintf(stderr, "*** %s: cannot start the interpreter thread%s\n", program,
                 failed == EAGAIN || failed == ENOMEM ? ": not enough memory to start" : "");
    return 1;
  }
  // This thread only waits: signals go to the interpreter's thread.
  block_process_signals();
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return r.status;
}

void run_started(const std::function<void()>& body) {
  stack::set_uncaught_error_handler(error::report_uncaught);
  try {
    start();
    dyn_print::add(print_to_stdout, nullptr);
    body();
    console::flush_stdout_at_exit();
  } catch (const LanguageError& e) {
    // Raised outside the throw routines (start-up, or a low-level failure).
    error::report_uncaught(e);
  } catch (const stack::NonLocalExit&) {
    fatal_runtime_error(kRuntimeErrorNoCatch);
  } catch (const std::bad_alloc&) {
    fatal_runtime_error(kRuntimeErrorOutOfMemory);
  } catch (const std::exception& e) {
    // Any other failure of the C++ runtime: reported, never a crash.
    std::fflush(stdout);
    std::fprintf(stderr, "*** Internal Error: %s\n", e.what());
    fatal_runtime_error(kRuntimeErrorUnknown);
  }
  std::fflush(stdout);
}

}  // namespace kiv::boot
