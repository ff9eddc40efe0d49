// What the command-line programs share around the interpreter: running it on
// a thread with a large native stack, and starting the runtime with every
// failure that escapes a run reported the same way.
#pragma once

#include <cstddef>
#include <functional>

namespace kiv::boot {

// Runs `body` on a thread of its own with a large native stack, so that deep
// nesting ends in the value stack's stack-overflow error, never in a crash
// of the native stack; returns what `body` returns. When the thread cannot
// start: a message naming `program` on standard error and status 1.
int run_on_interpreter_thread(const char* program, const std::function<int()>& body);

// The native stack size of that thread (and of the case runner's): large,
// but within a quarter of a limit on address space.
size_t interpreter_stack_bytes();

// Starts the runtime and the library, sends print output to standard
// output and runs `body`. An error that nothing catches is reported on
// standard error; a stray throw, memory exhaustion or any other C++ failure
// ends the process as a runtime error. Standard output is flushed last.
void run_started(const std::function<void()>& body);

}  // namespace kiv::boot
