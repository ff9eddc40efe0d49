// kiv: the console. The runtime, the library and the second boot phase (the
// console engine, system/console, and its front end).
//   kiv                        the interactive console: banner, ">> " prompt
//   kiv [--catch] [--] FILE [ARGS...]
//                              runs the script with the console's rules
//                              (its header is checked, its directory becomes
//                              the working directory); with --catch the
//                              prompt follows the script
//
// The command line reaches the console engine as system/script/args (the
// raw text of the arguments) and system/options/args (a block of them); the
// engine (system/console/launch) decides what to do with them.
//
// How the process ends: 0 at the end of standard input, after a script that
// does not stay, or by quit (its status's low 8 bits with quit/return); 254
// (-2) after an error that reaches the top level, formed on standard error;
// a runtime error's number after a fault or a fatal condition.
//
// The interpreter runs on a thread of its own with a large stack, so that
// deep nesting ends in the stack-overflow error of the value stack, never in
// a crash of the native stack.
#include <pthread.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "boot/script.h"
#include "boot/startup.h"
#include "runtime/cell.h"
#include "runtime/datatypes/error.h"
#include "runtime/fatal.h"
#include "runtime/print_hooks.h"
#include "runtime/stack.h"
#include "runtime/support.h"
#include "runtime/unicode.h"

namespace {

constexpr size_t kInterpreterStackBytes = size_t{256} << 20;

struct Run {
  std::string program;
  std::vector<std::string> args;
  int status = 0;
};

void print_to_stdout(const kiv::Cell* value, int new_line) {
  kiv::Cell text = *value;
  int32_t length = -1;
  const char* bytes = kiv::to_utf8_cstring(&text, &length);
  std::fwrite(bytes, 1, static_cast<size_t>(length), stdout);
  if (new_line) std::fputc('\n', stdout);
}

int run(const Run& r) {
  kiv::stack::set_uncaught_error_handler(kiv::error::report_uncaught);
  try {
    kiv::boot::start();
    kiv::dyn_print::add(print_to_stdout, nullptr);
    // As the console receives it: every argument, none taken out yet.
    kiv::boot::set_script_args(r.program, "", r.args);
    kiv::boot::run_eval("system/console/launch");
  } catch (const kiv::LanguageError& e) {
    kiv::error::report_uncaught(e);
  } catch (const kiv::stack::NonLocalExit&) {
    kiv::fatal_runtime_error(kiv::kRuntimeErrorNoCatch);
  } catch (const std::bad_alloc&) {
    kiv::fatal_runtime_error(kiv::kRuntimeErrorOutOfMemory);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "*** Internal Error: %s\n", e.what());
    kiv::fatal_runtime_error(kiv::kRuntimeErrorUnknown);
  }
  std::fflush(stdout);
  return 0;
}

void* thread_main(void* p) {
  kiv::install_thread_fault_stack();
  auto* r = static_cast<Run*>(p);
  r->status = run(*r);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  kiv::install_fault_handlers();
  Run r;
  r.program = argc > 0 ? argv[0] : "kiv";
  for (int i = 1; i < argc; ++i) r.args.emplace_back(argv[i]);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kInterpreterStackBytes);
  pthread_t thread;
  if (pthread_create(&thread, &attr, thread_main, &r) != 0) {
    std::fprintf(stderr, "*** kiv: cannot start the interpreter thread\n");
    return 1;
  }
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return r.status;
}
