// Waits on the operating system that an interrupt ends.
//
// An interrupt (the terminal console's Ctrl-C; with the console window, a
// signal that ends kiv) reaches the thread that runs Kiv code, whose
// handler asks the evaluator for it (interpreter::request_interrupt), which
// runs its hook between steps. A host call that may wait without bound (a read
// of a pipe, a FIFO or a terminal, a child waited for, a sleep) waits
// here instead of in a plain blocking call: SIGINT is held back while the
// request is tested and let in by the wait itself (ppoll), so that one
// arriving between the test and the wait still ends the wait at once.
//
// A wait that an interrupt ended answers so; the call that waited then
// calls reach() (once it has done what must come first, such as signalling
// its child), which runs the evaluator's hook: that raises the halt, the
// call's guards closing what it holds, or returns and leaves the request
// pending (in an event handler, say), and the call then fails as it fails
// when the system refuses it (errno EINTR).
//
// Where nothing watches interrupts (kiv-run, whose interrupt ends the
// process from a thread of its own) pending() is false and the waits are
// the system's own, which never end on an interrupt.
#pragma once

#include <poll.h>
#include <sys/types.h>

namespace kiv::interrupt {

// Installed by the evaluator once something watches interrupts: whether one
// is pending, and the hook that runs it.
void watch(bool (*pending)(), void (*reach)());

bool pending();
// Runs the evaluator's hook when an interrupt is pending; may raise.
void reach();

// poll(2) that an interrupt ends: the number of ready descriptors, 0 when
// timeout_ms (negative: no bound) passed, -1 with errno EINTR when an
// interrupt is pending, -1 with poll's errno when it failed. n may be 0: a
// sleep.
int poll(pollfd* fds, nfds_t n, int timeout_ms);

// Waits for a child of this process to end and reaps it: true with its
// status (as waitpid gives it; -1 when it cannot be waited for), false when
// an interrupt came first (the child runs on, still to be reaped).
bool wait_child(pid_t pid, int* status);

}  // namespace kiv::interrupt
