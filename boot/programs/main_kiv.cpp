// kiv: the console. The runtime, the library and the second boot phase (the
// console engine, system/console, and its front end).
//   kiv                        the interactive console: banner, ">> " prompt
//
// Where a display is reachable (DISPLAY or WAYLAND_DISPLAY set, or
// QT_QPA_PLATFORM naming a platform that shows windows) the front end is
// the "Kiv Console" window (gui-console-ctx/launch); otherwise (offscreen
// included) it is standard input and output, where Ctrl-C drops the line
// being typed or stops the command running, and the session goes on. With a script argument the window shows only once the script
// prints or asks, and the console then stays after the script.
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
// ran to its end and does not stay, or by quit (its status's low 8 bits with
// quit/return); 254 (-2) after an error that reaches the top level, or a
// script that could not be read, had no header, did not load or failed with
// no console staying after it, the message on standard error; a runtime
// error's number after a fault or a fatal condition.
//
// The interpreter runs on a thread of its own with a large stack, so that
// deep nesting ends in the stack-overflow error of the value stack, never in
// a crash of the native stack.
//
// With the window, SIGINT, SIGTERM and SIGHUP end kiv as File > Quit does
// (the configuration and history saved, what was printed written out),
// whatever it is doing, with 128 + the signal as the status.
#include <string>
#include <vector>

#include "boot/entry.h"
#include "boot/script.h"
#include "console/gui_front.h"
#include "console/routines.h"
#include "console/stdin_front.h"
#include "runtime/datatypes/image.h"
#include "runtime/fatal.h"
#include "runtime/host/clipboard.h"
#include "runtime/host/console.h"
#include "runtime/host/qt/clipboard_qt.h"
#include "view/qt/canvas/image_canvas_qt.h"
#include "view/qt/ws/window_system.h"
#include "view/gui/gui.h"

namespace {

void start_qt_application() { kiv::qt::make_window_system(); }

// What kiv holds beside the runtime and the library, installed before
// start-up: the window system over Qt (made when the view first starts),
// the QPainter canvas for drawing on images, pictures of faces for
// to image!, and the clipboard over Qt.
void install_parts() {
  kiv::gui::set_window_system(kiv::qt::make_window_system);
  kiv::qt::install_image_canvas();
  kiv::image::set_face_renderer(kiv::gui::render_face);
  // The routine entries of the view layer and the console.
  kiv::gui::install_routines();
  kiv::console::install_front_routines();
  kiv::console::install_stdin_routines();
  kiv::console::install_cfg_routines();
  kiv::clipboard::install(kiv::clipboard::qt_backend(start_qt_application));
}

}  // namespace

int main(int argc, char** argv) {
  kiv::console::keep_standard_descriptors();
  kiv::install_fault_handlers();
  install_parts();
  std::string program = argc > 0 ? argv[0] : "kiv";
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return kiv::boot::run_on_interpreter_thread("kiv", [&] {
    kiv::boot::run_started([&] {
      // As the console receives it: every argument, none taken out yet.
      kiv::boot::set_script_args(program, "", args);
      if (kiv::console::display_reachable()) {
        kiv::console::end_on_signals(kiv::qt::watch_descriptor);
        kiv::boot::run_eval("gui-console-ctx/launch", true);
      } else {
        kiv::console::install_terminal_interrupts();
        kiv::boot::run_eval("system/console/launch", true);
      }
    });
    return 0;
  });
}
