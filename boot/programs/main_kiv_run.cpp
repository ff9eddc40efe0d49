// kiv-run: the runtime and library without a window.
//   kiv-run --eval TEXT        evaluates the text
//   kiv-run FILE [ARGS...]     runs a script file as do of it does (do-file:
//                              header, directives, system/script, the
//                              script's directory as working directory);
//                              ARGS reach it as system/script/args
//   kiv-run - [ARGS...]        runs the script read from standard input
//   kiv-run --help | --version
//
// How the process ends: 0 when the script or text has run; the status given
// to quit (its low 8 bits); 254 (-2) after an error that nothing catches,
// formed on standard error; a runtime error's number after a fault or a
// fatal condition ("*** Runtime Error N: ..." on standard error); 130,
// quietly, on an interrupt, once what was printed is written out; 2 for a
// wrong command line. A start-up failure is an
// uncaught error: status 254 with its message.
//
// The interpreter runs on a thread of its own with a large stack, so that
// deep nesting ends in the stack-overflow error of the value stack, never in
// a crash of the native stack.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "boot/entry.h"
#include "boot/script.h"
#include "runtime/datatypes/error.h"
#include "runtime/fatal.h"
#include "runtime/host/console.h"
#include "runtime/host/files.h"
#include "runtime/raise.h"

namespace {

constexpr int kStatusUsage = 2;

const char kUsage[] =
    "usage: kiv-run FILE [ARGS...]   run a script file (it must carry a Kiv header)\n"
    "       kiv-run - [ARGS...]      run the script read from standard input\n"
    "       kiv-run --eval TEXT      evaluate source text\n"
    "       kiv-run --help           show this text\n"
    "       kiv-run --version        show the version\n"
    "ARGS reach the script as system/script/args (one text) and system/options/args (a block).\n";

int usage() {
  std::fputs(kUsage, stderr);
  return kStatusUsage;
}

// Runs the command line's source (the script file, standard input or the
// text of --eval).
void run_source(const std::string& program, const std::vector<std::string>& args) {
  if (args[0] == "--version") {
    // The one version is the library's system/version.
    kiv::boot::run_eval("print [\"kiv-run\" system/version]");
  } else if (args[0] == "--eval") {
    kiv::boot::set_script_args(program, "", {});
    kiv::boot::run_eval(args[1]);
  } else {
    const std::string& file = args[0];
    std::vector<std::string> script_args(args.begin() + 1, args.end());
    std::string text;
    if (file == "-") {
      kiv::boot::set_script_args(program, "", script_args);
      if (!kiv::simple_io::read_stream(stdin, &text)) kiv::fire(kiv::ErrorCategory::kAccess, "cannot-open", "-");
      kiv::boot::run_standard_input(text);
    } else {
      kiv::boot::set_script_args(program, file, script_args);
      struct stat st;
      if (stat(file.c_str(), &st) != 0) kiv::fire(kiv::ErrorCategory::kAccess, "cannot-open", file);
      kiv::boot::run_file();
    }
  }
}

int run(const std::string& program, const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  if (args[0] == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args[0] == "--eval" && args.size() != 2) return usage();
  if (args[0] != "--eval" && args[0] != "--version" && args[0] != "-" && args[0].size() > 1 && args[0][0] == '-') return usage();
  kiv::boot::run_started([&] { run_source(program, args); });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kiv::console::keep_standard_descriptors();
  kiv::install_fault_handlers();
  kiv::install_interrupt_watch();
  std::string program = argc > 0 ? argv[0] : "kiv-run";
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return kiv::boot::run_on_interpreter_thread("kiv-run", [&] { return run(program, args); });
}
