// The console window's native half: whether a display is reachable (kiv
// then starts the window's front end), the system's caret blink time, a
// line on standard error, the print hooks that hand printed text to the
// terminal (gui-console-ctx/terminal/vprint), and the signals that end kiv.
//
// The value hook receives what print and prin formed; the text hook the
// runtime's own low-level output as UTF-8 bytes, decoded into one string
// kept in a cell of the root block and reused for every call. While a hook
// runs, the runtime output it causes (an error report of the console's own
// code) is not handed back to it: the text still reaches standard output.
#include "console/gui_front.h"
#include "console/routines.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/cell.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/trace.h"
#include "runtime/fatal.h"
#include "runtime/memory.h"
#include "runtime/print_hooks.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"
#include "view/kws/kws.h"
#include "view/gui/events.h"
#include "view/gui/face.h"
#include "view/gui/gui.h"

namespace kiv::console {

bool display_reachable() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  // A platform named explicitly is taken as it is, except one that shows
  // nothing (offscreen, minimal): a window there could be neither seen nor
  // typed into, so the console stays in the terminal and the view engine
  // draws offscreen.
  if (set("QT_QPA_PLATFORM")) {
    std::string platform = std::getenv("QT_QPA_PLATFORM");
    platform = platform.substr(0, platform.find(':'));
    return platform != "offscreen" && platform != "minimal";
  }
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) return false;
  // A display that is named but cannot be reached leaves the window
  // system offscreen: the console then stays in the terminal.
  return gui::ensure_started() && gui::ws().system_info().display;
}

namespace {

constexpr Cell kNoneCell{TYPE_NONE, 0, 0, 0};
// The room a print needs on the stacks: less raises stack-overflow before
// the terminal's code runs short of it.
constexpr uint64_t kPrintCells = 80;
constexpr uint64_t kPrintFrames = 60;

Cell* arg(int n) { return stack::arguments() + n; }

// The index in the root block of the cell that keeps the raw-text string;
// 0 until add-gui-print.
uint32_t g_buffer_index = 0;
bool g_hooks_added = false;
int g_depth = 0;

struct DepthGuard {
  DepthGuard() { ++g_depth; }
  ~DepthGuard() { --g_depth; }
};

// A member of an object by name; false when absent.
bool member(const Cell& object, const char* name, Cell* out) {
  if (TYPE_OF(&object) != TYPE_OBJECT) return false;
  int32_t i = context::find_symbol(object::context_of(&object), symbol::intern(name));
  if (i < 0) return false;
  *out = gui::field(&object, static_cast<uint32_t>(i));
  return true;
}

// A member of gui-console-ctx by name; false when absent.
bool console_member(const char* name, Cell* out) {
  Cell* ctx = context::value_of_symbol(symbol::intern("gui-console-ctx"), context::global());
  return ctx && member(*ctx, name, out);
}

// gui-console-ctx/terminal/vprint, or false.
bool find_vprint(Cell* out) {
  Cell terminal;
  if (!console_member("terminal", &terminal) || !member(terminal, "vprint", out)) return false;
  return TYPE_OF(out) == TYPE_FUNCTION;
}

// ---------------------------------------------------------------------------
// The signals that end kiv (end_on_signals). The handler only notes the
// signal, asks the interpreter for an interrupt and writes a byte into a
// pipe; the interpreter's thread ends the process at whichever comes
// first: Kiv code reaching the interrupt, or an event loop (a dialog's
// included) seeing the pipe.

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
// A shell reports a process ended by a signal with 128 + its number.
constexpr int kSignalStatusBase = 128;

pthread_t g_kiv_thread;
int g_signal_pipe[2] = {-1, -1};
// The signal being acted on, 0 until one comes.
volatile std::sig_atomic_t g_ending_signal = 0;
// The interpreter's thread runs the end (its Kiv code may reach the
// interrupt again).
bool g_ending = false;

void on_ending_signal(int signal_number) {
  // Taken on the interpreter's thread, whose next check finds the request.
  if (!pthread_equal(pthread_self(), g_kiv_thread)) {
    pthread_kill(g_kiv_thread, signal_number);
    return;
  }
  // A second one while the first is acted on (a configuration that takes
  // long to save): the process ends now.
  if (g_ending_signal) exit_quietly(kSignalStatusBase + signal_number);
  const int saved = errno;
  g_ending_signal = signal_number;
  interpreter::request_interrupt();
  const char byte = 1;
  ssize_t written = write(g_signal_pipe[1], &byte, 1);
  (void)written;
  errno = saved;
}

// What was printed is written out, then gui-console-ctx/end-on-signal
// quits as the console's Quit does (the configuration saved) with the
// signal's status; should that fail, the process ends here all the same.
[[noreturn]] void end_on_signal() {
  g_ending = true;
  interpreter::take_interrupt();
  int status = kSignalStatusBase + g_ending_signal;
  std::fflush(stdout);
  gui::guarded(
      [](void* p) {
        stack::TopGuard top;
        Cell end;
        if (!console_member("end-on-signal", &end) || TYPE_OF(&end) != TYPE_FUNCTION) return;
        Cell* f = stack::push_copy(&end);
        Cell* args = stack::push_new_cell();
        integer::init_cell(args, *static_cast<int*>(p));
        Cell* result = stack::push_new_cell();
        *result = kNoneCell;
        interpreter::call_function(f, args, 1, nullptr, 0, result);
      },
      &status);
  std::fflush(stdout);
  exit_quietly(status);
}

// The interpreter's interrupt hook: Kiv code running (a busy script)
// reached the request.
void signal_reached() {
  if (g_ending_signal && !g_ending) end_on_signal();
}

// The pipe can be read: an event loop was waiting.
void signal_pipe_ready() {
  char bytes[16];
  while (read(g_signal_pipe[0], bytes, sizeof bytes) > 0) {
  }
  if (g_ending_signal && !g_ending) end_on_signal();
}

// kiv-print-gui: the value hook.
void kiv_print_gui(const Cell* value, int flag) {
  if (g_depth > 0 || TYPE_OF(value) != TYPE_STRING) return;
  if (stack::detail::g_cell_limit - stack::detail::g_top < kPrintCells ||
      stack::detail::g_frame_limit - stack::detail::g_frame_top < kPrintFrames)
    stack::detail::overflow();
  DepthGuard depth;
  stack::TopGuard top;
  Cell fn;
  if (!find_vprint(&fn)) return;
  Cell* f = stack::push_copy(&fn);
  Cell* args = stack::push_copy(value);
  Cell* lf = stack::push_new_cell();
  *lf = Cell{TYPE_LOGIC, flag ? 1u : 0u, 0, 0};
  Cell* result = stack::push_new_cell();
  *result = kNoneCell;
  trace::Scope tracing(false);
  interpreter::call_function(f, args, 2, nullptr, 0, result);
}

// rs-print-gui: the raw-text hook. Runs from any output of the runtime,
// also from the window system's frames: nothing escapes it.
void rs_print_gui(const char* text, size_t length, int flag) {
  if (g_depth > 0 || !g_buffer_index) return;
  if (!text) return;
  struct Call {
    const char* text;
    size_t length;
    int flag;
  } call{text, length, flag};
  DepthGuard depth;
  gui::guarded(
      [](void* p) {
        auto* c = static_cast<Call*>(p);
        Cell* slot = &series_own_cells(root_block())[g_buffer_index];  // the collector's roots
        if (TYPE_OF(slot) == TYPE_STRING) {
          string::reset(slot);
        } else {
          Cell* fresh = stack::push_new_cell();
          string::init_cell(fresh, static_cast<int32_t>(c->length + 1));
          series_own_cells(root_block())[g_buffer_index] = *fresh;
        }
        Cell* held = stack::push_copy(&series_head_cell(root_block())[g_buffer_index]);
        string::append_utf8(held, std::string_view(c->text, c->length));
        --g_depth;
        struct Restore {
          ~Restore() { ++g_depth; }
        } restore;
        kiv_print_gui(held, c->flag);
      },
      &call);
}

// add-gui-print: keeps a root cell for the raw-text string and adds the
// hooks, once.
void add_gui_print() {
  if (!g_hooks_added) {
    g_buffer_index = series_length(root_block());
    *series_new_tail_cell(root_block()) = Cell{TYPE_UNSET, 0, 0, 0};
    dyn_print::add(kiv_print_gui, rs_print_gui);
    g_hooks_added = true;
  }
  *arg(0) = Cell{TYPE_UNSET, 0, 0, 0};
}

// get-caret-blink-time: the system's blink time in milliseconds (the time
// the caret stays on or off), -1 when blinking is off.
void get_caret_blink_time() {
  int32_t ms = 530;
  if (gui::ensure_started()) ms = gui::ws().system_info().caret_blink_ms;
  integer::init_cell(arg(0), ms);
}

// console-display?: whether kiv shows the console window.
void console_display_q() { *arg(0) = Cell{TYPE_LOGIC, display_reachable() ? 1u : 0u, 0, 0}; }

// console-error-line text: the text and a line end on standard error.
void console_error_line() {
  Cell text = *arg(0);
  int32_t length = -1;
  const char* bytes = to_utf8_cstring(&text, &length);
  std::fflush(stdout);
  std::fwrite(bytes, 1, static_cast<size_t>(length), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  *arg(0) = Cell{TYPE_UNSET, 0, 0, 0};
}

// console-show-behind window: shows the hidden console window without
// taking the focus from a window of the program in view (a script's), and
// under it; answers whether it stayed behind one.
void console_show_behind() {
  kws::Id id = gui::window_of(arg(0));
  bool behind = id != kws::kNone && gui::ws().show_window_behind(id);
  *arg(0) = Cell{TYPE_LOGIC, behind ? 1u : 0u, 0, 0};
}

// console-work-area point: the part of the screen holding the point (the
// first screen when none holds it) that windows may take, less the
// desktop's panels, as a block of its offset and size (logical pixels);
// none without a screen.
void console_work_area() {
  double px = 0, py = 0;
  Cell at = *arg(0);
  if (TYPE_OF(&at) == TYPE_PAIR) {
    px = pair::x(&at);
    py = pair::y(&at);
  } else if (TYPE_OF(&at) == TYPE_POINT2D) {
    px = point::coordinate(&at, 0);
    py = point::coordinate(&at, 1);
  }
  std::vector<kws::Screen> screens = gui::ensure_started() ? gui::ws().screens() : std::vector<kws::Screen>{};
  if (screens.empty()) {
    *arg(0) = kNoneCell;
    return;
  }
  struct Area {
    double x, y, w, h;
  };
  auto area_of = [](const kws::Screen& s) {
    double scale = s.scale > 0 ? s.scale : 1.0;
    if (s.work_width > 0 && s.work_height > 0)
      return Area{s.work_x / scale, s.work_y / scale, s.work_width / scale, s.work_height / scale};
    return Area{s.x / scale, s.y / scale, s.width / scale, s.height / scale};
  };
  Area a = area_of(screens.front());
  for (const kws::Screen& s : screens) {
    double scale = s.scale > 0 ? s.scale : 1.0;
    double x = s.x / scale, y = s.y / scale;
    if (px >= x && py >= y && px < x + s.width / scale && py < y + s.height / scale) {
      a = area_of(s);
      break;
    }
  }
  stack::TopGuard top;
  Cell* out = stack::push_new_cell();
  block::init_cell(out, 2);
  Cell v;
  pair::make_in(&v, static_cast<int32_t>(std::ceil(a.x)), static_cast<int32_t>(std::ceil(a.y)));
  block::append_cell(out, &v);
  pair::make_in(&v, static_cast<int32_t>(std::floor(a.w)), static_cast<int32_t>(std::floor(a.h)));
  block::append_cell(out, &v);
  *arg(0) = *out;
}

}  // namespace

void end_on_signals(void (*watch)(int fd, void (*ready)())) {
  if (pipe2(g_signal_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return;
  g_kiv_thread = pthread_self();
  interpreter::set_interrupt_hook(signal_reached);
  watch(g_signal_pipe[0], signal_pipe_ready);
  struct sigaction action {};
  action.sa_handler = on_ending_signal;
  sigemptyset(&action.sa_mask);
  // One at a time: a second signal finds the first noted.
  for (int s : kEndingSignals) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART;
  for (int s : kEndingSignals) {
    // A signal ignored from the start (nohup's hang-up) stays ignored.
    struct sigaction before {};
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

void install_front_routines() {
  routine::register_entry("add-gui-print", add_gui_print);
  routine::register_entry("console-show-behind", console_show_behind);
  routine::register_entry("console-work-area", console_work_area);
  routine::register_entry("get-caret-blink-time", get_caret_blink_time);
  routine::register_entry("console-display?", console_display_q);
  routine::register_entry("console-error-line", console_error_line);
}

}  // namespace kiv::console
