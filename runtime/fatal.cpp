/*
 * Turns faults, signals and fatal errors into one report format and one way out of the process. A
 * signal reaches on_fault, which maps it to an error number, builds the text in a stack buffer
 * with the append helpers, writes it straight to standard error and leaves through exit_now.
 * Errors raised by ordinary code take fatal_runtime_error instead, which may use stdio. Both paths
 * share the formatter and the exit cleanup hook. Stack overflow detection depends on each thread
 * having recorded its stack's low end beforehand.
 */
#include "runtime/fatal.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>

namespace kiv {
namespace {

constexpr size_t kAltStackBytes = 64 * 1024;
// A fault this close to the end of a thread's stack (or with the stack
// pointer there) is taken for an exhausted stack.
constexpr uintptr_t kStackEndSlack = 256 * 1024;
// A large frame can step well past the low end before it touches memory, so addresses up to 1 MiB
// below it count too.
constexpr uintptr_t kBelowStackSlack = 1024 * 1024;

// Indexed directly by error number; slot 0 only keeps the numbering aligned.
const char* const kFaultTexts[] = {
    nullptr,
    "access violation",           // 1
    "datatype misalignment",      // 2
    "breakpoint",                 // 3
    "single step",                // 4
    "array bounds exceeded",      // 5
    "float denormal operand",     // 6
    "float divide by zero",       // 7
    "float inexact result",       // 8
    "float invalid operation",    // 9
    "float overflow",             // 10
    "float stack check",          // 11
    "float underflow",            // 12
    "integer divide by zero",     // 13
    "integer overflow",           // 14
    "privileged instruction",     // 15
    "in page error",              // 16
    "illegal instruction",        // 17
    "noncontinuable exception",   // 18
    "stack overflow",             // 19
    "invalid disposition",        // 20
    "guard page",                 // 21
    "invalid handle",             // 22
};

// The calling thread's stack: its lowest address (the end it grows towards).
thread_local uintptr_t t_stack_low = 0;
thread_local void* t_alt_stack = nullptr;

size_t append(char* out, size_t at, const char* text) {
  while (*text) out[at++] = *text++;
  return at;
}

// Digits come out lowest first and are then copied in reverse: 98 is stored as 8, 9 and written as
// "98". Negating as unsigned keeps the lowest int from overflowing.
size_t append_decimal(char* out, size_t at, int value) {
  char digits[12];
  int n = 0;
  unsigned v = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  if (value < 0) out[at++] = '-';
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) out[at++] = digits[--n];
  return at;
}

// Pads with leading zeros, so 0x4A10 with min_digits 8 gives "00004A10". min_digits must not
// exceed the size of digits, 16 on a 64-bit build.
size_t append_hex(char* out, size_t at, uintptr_t value, int min_digits) {
  char digits[2 * sizeof(uintptr_t)];
  int n = 0;
  do {
    digits[n++] = "0123456789ABCDEF"[value & 15];
    value >>= 4;
  } while (value);
  while (n < min_digits) digits[n++] = '0';
  while (n) out[at++] = digits[--n];
  return at;
}

// Loops because write may take only part of the data; gives up on the first failure.
void write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w <= 0) return;
    data += w;
    n -= static_cast<size_t>(w);
  }
}

// Answers 0 without a context or on other processors; the report then shows 00000000.
uintptr_t fault_pc(void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  if (!uc) return 0;
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
  return 0;
#endif
}

uintptr_t fault_sp(void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  if (!uc) return 0;
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.sp);
#else
  return 0;
#endif
}

// With a low end of 0x10000000, addresses from 0xFF00000 to 0x1003FFFF match. A zero on either
// side means unknown and never matches. The slack is added to the address because subtracting it
// from a small low end could wrap.
bool near_stack_end(uintptr_t address) {
  if (!t_stack_low || !address) return false;
  return address + kBelowStackSlack >= t_stack_low && address < t_stack_low + kStackEndSlack;
}

// The runtime error number of a signal, 0 for a quiet exit.
int runtime_error_of(int signal, const siginfo_t* info, void* context) {
  int code = info ? info->si_code : 0;
  switch (signal) {
    case SIGSEGV: {
      uintptr_t address = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
      // A positive si_code means the kernel raised the fault; a SIGSEGV sent with kill has none
      // and stays number 1. The stack pointer is tested as well because the faulting address may
      // be missing or lie far from the stack.
      if (code > 0 && (near_stack_end(address) || near_stack_end(fault_sp(context))))
        return kRuntimeErrorStackOverflow;
      return 1;
    }
    case SIGBUS: return code == BUS_ADRALN ? 2 : 16;
    case SIGFPE:
      switch (code) {
        case FPE_FLTSUB: return 5;
        case FPE_FLTDIV: return 7;
        case FPE_FLTRES: return 8;
        case FPE_FLTINV: return 9;
        case FPE_FLTOVF: return 10;
        case FPE_FLTUND: return 12;
        case FPE_INTDIV: return 13;
        case FPE_INTOVF: return 14;
        default: return kRuntimeErrorUnknown;
      }
    case SIGILL: return (code == ILL_PRVOPC || code == ILL_PRVREG) ? 15 : 17;
    case SIGTRAP: return code == TRAP_TRACE ? 4 : 3;
    case SIGABRT: return kRuntimeErrorAssertion;
    case SIGINT: return kStatusInterrupt;
    default: return kRuntimeErrorUnknown;
  }
}

void (*volatile g_exit_cleanup)() = nullptr;

void run_exit_cleanup() {
  // Reads the volatile pointer once, so the test and the call use the same value.
  if (void (*cleanup)() = g_exit_cleanup) cleanup();
}

// Ends the process from a signal handler: the system call itself, which no
// library (a sanitizer's leak check on _exit, for one) can hook into.
[[noreturn]] void exit_now(int status) {
  run_exit_cleanup();
  syscall(SYS_exit_group, status);
  // Reached only if the system call returns, and keeps the noreturn promise.
  _exit(status);
}

void on_fault(int signal, siginfo_t* info, void* context) {
  int number = runtime_error_of(signal, info, context);
  // An interrupt with no watch installed: quiet, as the watch ends it; what
  // stdio holds cannot be written from here.
  if (number == kStatusInterrupt) exit_now(kStatusInterrupt);
  char text[160];
  int n = format_runtime_error(number, fault_pc(context), text);
  write_all(STDERR_FILENO, text, static_cast<size_t>(n));
  exit_now(number);
}

const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGINT};

}  // namespace

const char* runtime_error_text(int code) {
  // The lower bound keeps the null entry at index 0 from being returned.
  if (code >= 1 && code <= 22) return kFaultTexts[code];
  switch (code) {
    case kRuntimeErrorOutOfMemory: return "out of memory";
    case kRuntimeErrorNoCatch: return "no CATCH for THROW";
    case kRuntimeErrorAssertion: return "assertion failed";
    case kRuntimeErrorUnknown: return "unknown error";
    case 100: return "no value matched in CASE";
    case 101: return "no value matched in SWITCH";
    default: return (code >= 23 && code <= 34) ? "unknown error" : "unknown error code!";
  }
}

// Adds no terminating NUL, so callers must use the returned length. The longest report is 84
// characters with 64-bit addresses.
int format_runtime_error(int code, uintptr_t address, char* out) {
  size_t n = append(out, 0, "*** Runtime Error ");
  n = append_decimal(out, n, code);
  n = append(out, n, ": ");
  n = append(out, n, runtime_error_text(code));
  n = append(out, n, "\n*** at: ");
  n = append_hex(out, n, address, 8);
  n = append(out, n, "h\n");
  return static_cast<int>(n);
}

void set_exit_cleanup(void (*cleanup)()) { g_exit_cleanup = cleanup; }

void exit_quietly(int status) { exit_now(status); }

void fatal_runtime_error(int code, uintptr_t address) {
  // The cleanup comes first, then buffered output, so earlier prints appear before the report. The
  // flush makes this function unfit for signal handlers.
  run_exit_cleanup();
  std::fflush(stdout);
  char text[160];
  int n = format_runtime_error(code, address, text);
  write_all(STDERR_FILENO, text, static_cast<size_t>(n));
  _exit(code);
}

void install_thread_fault_stack() {
  // The mapping is kept per thread, so a repeated call registers the same stack again instead of
  // mapping another.
  if (!t_alt_stack) {
    void* p = mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    t_alt_stack = p;
  }
  stack_t ss{};
  ss.ss_sp = t_alt_stack;
  ss.ss_size = kAltStackBytes;
  ss.ss_flags = 0;
  sigaltstack(&ss, nullptr);
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* base = nullptr;
    size_t size = 0;
    // pthread_attr_getstack answers the lowest address, which is the end near_stack_end measures
    // from.
    if (pthread_attr_getstack(&attr, &base, &size) == 0) t_stack_low = reinterpret_cast<uintptr_t>(base);
    pthread_attr_destroy(&attr);
  }
}

void install_interrupt_watch() {
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  // Must precede pthread_create: the watch inherits the blocked mask, and sigwait needs the signal
  // blocked.
  if (pthread_sigmask(SIG_BLOCK, &interrupt, nullptr) != 0) return;
  // The watch waits for the signal as an ordinary thread, so it may use
  // stdio: holding standard output's lock while it flushes and ends the
  // process, it writes every whole print made before and lets none follow.
  pthread_t thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t{64} * 1024);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto watch = [](void*) -> void* {
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGINT);
    int signal = 0;
    while (sigwait(&wanted, &signal) != 0) {
    }
    // The lock is never released, so other threads printing through stdout wait here until the
    // process ends.
    flockfile(stdout);
    std::fflush(stdout);
    exit_now(kStatusInterrupt);
  };
  // Without a watch nobody would take the blocked signal, so it is unblocked and on_fault can
  // handle it if installed.
  if (pthread_create(&thread, &attr, watch, nullptr) != 0) pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
  pthread_attr_destroy(&attr);
}

void block_process_signals() {
  sigset_t process;
  sigfillset(&process);
  // These stay deliverable because a fault raised while its signal is blocked kills the process
  // without running the handler.
  const int own_faults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS};
  for (int s : own_faults) sigdelset(&process, s);
  pthread_sigmask(SIG_BLOCK, &process, nullptr);
}

void install_fault_handlers() {
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  // A write past the file-size limit fails with EFBIG, which the writer
  // reports, instead of killing the process.
  sigaction(SIGXFSZ, &ignore, nullptr);
  struct sigaction action{};
  action.sa_sigaction = on_fault;
  // SA_SIGINFO supplies the fault details and context that on_fault reads; SA_ONSTACK lets it run
  // when the normal stack is used up.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int s : kFaultSignals) sigaction(s, &action, nullptr);
  // Handlers are process-wide but alternate stacks are per thread, so this covers only the caller.
  install_thread_fault_stack();
}

}  // namespace kiv
