// The console's terminal over the recording window system: runs a script
// (bench/terminal_bench.kiv, through bench/terminal_bench.sh) with both boot
// phases and the fake as the window system, its paints drawn on a recording
// canvas. The script times the terminal itself; this program only hosts it.
#include <cstdio>
#include <string>
#include <vector>

#include "boot/entry.h"
#include "boot/script.h"
#include "console/routines.h"
#include "runtime/datatypes/image.h"
#include "view/fake/fake.h"
#include "view/gui/gui.h"

namespace {

kiv::kws::FakeWindowSystem g_fake;

kiv::kws::WindowSystem* make_fake() {
  g_fake.set_canvas_maker(kiv::kws::record_paint);
  return &g_fake;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: kiv-terminal-bench SCRIPT [ARGS...]\n", stderr);
    return 2;
  }
  // What this program holds: the fake as its window system, and pictures
  // of faces as every program with the view layer has them.
  kiv::gui::set_window_system(make_fake);
  kiv::image::set_face_renderer(kiv::gui::render_face);
  // The routine entries of the view layer and the console.
  kiv::gui::install_routines();
  kiv::console::install_front_routines();
  kiv::console::install_stdin_routines();
  kiv::console::install_cfg_routines();
  std::string program = argv[0], script = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  return kiv::boot::run_on_interpreter_thread(argv[0], [&] {
    kiv::boot::run_started([&] {
      kiv::boot::set_script_args(program, script, args);
      kiv::boot::run_file();
    });
    return 0;
  });
}
