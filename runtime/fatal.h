// The ends of the process that are not an ordinary return: numbered runtime
// errors and the fault handlers that turn processor faults and signals into
// them.
//
// A runtime error prints "*** Runtime Error N: text\n*** at: ADDRESSh" on
// standard error and ends the process with status N (1-22 processor and
// system faults, 94 out of memory, 95 no CATCH for THROW, 98 assertion
// failed, 99 unknown error, 100 and 101 no value matched). An interrupt
// (SIGINT) ends the process quietly with status 130 (128 + the signal, as a
// shell reports it), after standard output is written out when the
// interrupt watch runs. SIGPIPE is ignored: a write to a closed pipe fails
// with EPIPE instead of killing the process, and the writer decides (a
// closed standard output ends the process quietly with 141).
//
// The fault handlers run on an alternate signal stack, so a fault caused by
// an exhausted native stack is still reported (as runtime error 19, stack
// overflow); they use only write(2) and the exit system call. Each thread that runs Kiv
// code needs its own alternate stack (install_thread_fault_stack).
#pragma once

#include <cstdint>

namespace kiv {

constexpr int kRuntimeErrorStackOverflow = 19;
constexpr int kRuntimeErrorOutOfMemory = 94;
constexpr int kRuntimeErrorNoCatch = 95;
constexpr int kRuntimeErrorAssertion = 98;
constexpr int kRuntimeErrorUnknown = 99;
constexpr int kStatusInterrupt = 130;

// The text of a runtime error number ("unknown error code!" for numbers
// without one).
const char* runtime_error_text(int code);

// Writes the report of a runtime error into out (at least 128 bytes);
// answers its length. Async-signal-safe.
int format_runtime_error(int code, uintptr_t address, char* out);

// Flushes standard output, reports the runtime error on standard error and
// ends the process with the error number as its status.
[[noreturn]] void fatal_runtime_error(int code, uintptr_t address = 0);

// Installs the fault handlers for the whole process and ignores SIGPIPE
// and SIGXFSZ;
// gives the calling thread its alternate stack. Safe to call again.
void install_fault_handlers();

// Blocks SIGINT in the calling thread, and so in every thread it creates
// afterwards, and starts a thread that waits for it: on an interrupt that
// thread flushes standard output and ends the process with status 130. Call
// from main before any other thread starts. Spawned processes get an empty
// signal mask of their own.
void install_interrupt_watch();

// Blocks, in the calling thread, every signal sent to the process as a
// whole (all but the faults a thread causes itself), so that they reach the
// thread that runs Kiv code. A thread that only waits or reaps calls it:
// the line editor's signal handling assumes its handler runs on the thread
// that reads, and a handler run elsewhere races with the read's end.
void block_process_signals();

// Ends the process at once with the status, writing nothing (standard
// output included), after the exit cleanup.
[[noreturn]] void exit_quietly(int status);

// A function run just before a fault, a fatal runtime error or the
// interrupt watch ends the process (the terminal console puts the
// terminal's modes back there). It must be async-signal-safe; nullptr for
// none.
void set_exit_cleanup(void (*cleanup)());

// Gives the calling thread an alternate signal stack and records its stack
// bounds (a fault near the stack's end is a stack overflow). Call at the
// start of every thread that runs Kiv code.
void install_thread_fault_stack();

}  // namespace kiv
