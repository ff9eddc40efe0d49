// The console's terminal over the recording window system: runs a script
// (bench/terminal_bench.kiv, through bench/terminal_bench.sh) with both boot
// phases and the fake as the window system, its paints drawn on a recording
// canvas. The script times the terminal itself; this program only hosts it,
// on a thread with the interpreter's large stack, printing to standard
// output.
#include <pthread.h>

#include <cstdio>
#include <string>
#include <vector>

#include "boot/script.h"
#include "boot/startup.h"
#include "runtime/cell.h"
#include "runtime/datatypes/error.h"
#include "runtime/print_hooks.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"
#include "view/backend/kws/fake.h"
#include "view/gui/gui.h"

namespace {

constexpr size_t kInterpreterStackBytes = size_t{256} << 20;

kiv::kws::FakeWindowSystem g_fake;

kiv::kws::WindowSystem* make_fake() {
  g_fake.set_canvas_maker(kiv::kws::record_paint);
  return &g_fake;
}
kiv::gui::WindowSystemRegistration g_registration(make_fake);

void print_to_stdout(const kiv::Cell* value, int new_line) {
  kiv::Cell text = *value;
  int32_t length = -1;
  const char* bytes = kiv::to_utf8_cstring(&text, &length);
  std::fwrite(bytes, 1, static_cast<size_t>(length), stdout);
  if (new_line) std::fputc('\n', stdout);
}

struct Run {
  std::string program;
  std::vector<std::string> args;
  int status = 0;
};

void* run(void* p) {
  auto* r = static_cast<Run*>(p);
  kiv::stack::set_uncaught_error_handler(kiv::error::report_uncaught);
  try {
    kiv::boot::start();
    kiv::dyn_print::add(print_to_stdout, nullptr);
    kiv::boot::set_script_args(r->program, r->args[0],
                               std::vector<std::string>(r->args.begin() + 1, r->args.end()));
    kiv::boot::run_file();
  } catch (const kiv::LanguageError& e) {
    kiv::error::report_uncaught(e);
    r->status = 1;
  }
  std::fflush(stdout);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: kiv-terminal-bench SCRIPT [ARGS...]\n", stderr);
    return 2;
  }
  Run r;
  r.program = argv[0];
  for (int i = 1; i < argc; ++i) r.args.emplace_back(argv[i]);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kInterpreterStackBytes);
  pthread_t thread;
  pthread_create(&thread, &attr, run, &r);
  pthread_join(thread, nullptr);
  return r.status;
}
