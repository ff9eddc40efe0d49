// The console's front end over standard input and output, used where no
// window is shown: reading one input line, and the console's size.
//
// When standard input and output are both terminals, lines are read with
// libedit: line editing, a history recalled with Up and Down (rebuilt before
// each read from the history block the caller gives, newest entry first),
// Tab completing through a Kiv function (kiv-complete-input's contract: the
// input at the caret and true, answering the completed line and the
// candidates), and Esc pressed twice, or Esc then Enter, ending the line
// with an escape character (the console engine drops the pending input on
// it). The line is drawn here, not by the editor, with the console's width
// table, so that combining marks and wide characters show as typed on
// every line, recalled ones too; the caret moves, and the keys delete, by
// a character with its marks. The editing library's own commands that the console does not have
// (Alt with a key: its command prompt, word case changes, yanks) are turned
// off. Pasted text comes bracketed (the terminal's paste mode is on while a
// line is read, off while a command runs, on suspend and at the end), so a
// pasted Tab is inserted, not completed. Otherwise plain lines are read.
// Hidden input is read with the terminal's echo off.
//
// Ctrl-C (SIGINT) keeps the session at a terminal's prompt: while a line is
// read it drops the line and the console shows a new prompt; while the
// console evaluates a command it stops it as halt does (an event loop of
// the view included, which a window drawn offscreen would never end, and a
// host call that waits on the system: runtime/interrupt.h). Both
// throw the word halt-request to the catch named console (the console's
// loop and try-do). A script given on the command line, or commands read
// from a pipe or a file, end at Ctrl-C as kiv-run does: what was printed is
// written out and the process ends with status 130. The terminal's own modes
// are put back on every way out of a read: its end, Ctrl-C, a signal that
// ends the process (the line editor's signal handling, then ours) and a
// fault. A stop (Ctrl-Z) while a line is read is taken here: the terminal
// gets its own modes back before the process stops, and the editor's when
// it continues, however often that happens during one read.
#include <fcntl.h>
#include <histedit.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "console/routines.h"
#include "console/stdin_front.h"
#include "runtime/cell.h"
#include "runtime/char_width.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/interpreter.h"
#include "runtime/fatal.h"
#include "runtime/host/console.h"
#include "runtime/raise.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"
#include "view/gui/gui.h"

namespace kiv::console {
namespace {

// ---------------------------------------------------------------------------
// Ctrl-C and the terminal's modes.

pthread_t g_kiv_thread;
// Ctrl-C was pressed since the read in progress began.
volatile std::sig_atomic_t g_interrupted = 0;
// A console evaluation runs (halt-watch): Ctrl-C stops it while the frames
// it stands on are there (the console's catch, g_watch_frames deep).
bool g_watching = false;
uint32_t g_watch_frames = 0;
// The console's loop reads commands from a terminal (console-at-prompt):
// Ctrl-C halts instead of ending the process.
volatile std::sig_atomic_t g_prompt_session = 0;
// The note on windows drawn offscreen was printed.
bool g_offscreen_noted = false;
// The terminal's modes before a read changed them, put back by a fault.
termios g_saved_modes{};
volatile std::sig_atomic_t g_modes_saved = 0;
// The terminal's paste mode was switched on for the read in progress.
volatile std::sig_atomic_t g_paste_mode = 0;
// A stop (SIGTSTP) came while the editor reads; taken by the read's wait.
volatile std::sig_atomic_t g_stop_requested = 0;

constexpr char kPasteModeOn[] = "\033[?2004h";
constexpr char kPasteModeOff[] = "\033[?2004l";

// Safe in a signal handler: a plain write.
void write_out(const char* text, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(STDOUT_FILENO, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

// The terminal's paste mode, for a read through the editor: a terminal
// that knows it marks pasted text; one that does not ignores the request.
void paste_mode_on() {
  const char* term = std::getenv("TERM");
  if (g_paste_mode || !term || std::string_view(term) == "dumb") return;
  std::fflush(stdout);
  write_out(kPasteModeOn, sizeof kPasteModeOn - 1);
  g_paste_mode = 1;
}

void paste_mode_off() {
  if (!g_paste_mode) return;
  g_paste_mode = 0;
  write_out(kPasteModeOff, sizeof kPasteModeOff - 1);
}

void restore_terminal() {
  paste_mode_off();
  if (g_modes_saved) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_modes);
}

// A signal that ends the process, after the editor has put its modes back
// (it hands the signal on to the handler it found): the paste mode goes
// too, then the signal does what it does by default.
void on_ending_signal(int signal_number) {
  restore_terminal();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// The terminal's modes are kept for the scope, for the fault handlers.
class ModesKept {
 public:
  ModesKept() {
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_saved_modes) == 0) g_modes_saved = 1;
  }
  ~ModesKept() { g_modes_saved = 0; }
  ModesKept(const ModesKept&) = delete;
  ModesKept& operator=(const ModesKept&) = delete;
};

// SIGINT: taken on the thread that runs Kiv code, so that the read there
// is interrupted and the interpreter's check finds the request.
void on_interrupt(int) {
  if (!pthread_equal(pthread_self(), g_kiv_thread)) {
    pthread_kill(g_kiv_thread, SIGINT);
    return;
  }
  // Outside a session at the prompt the process ends at the next safe
  // point; a second Ctrl-C before that ends it at once.
  if (!g_prompt_session && g_interrupted) {
    restore_terminal();
    _exit(kStatusInterrupt);
  }
  g_interrupted = 1;
  interpreter::request_interrupt();
}

// Ctrl-C outside a session at the prompt, at a safe point: ends as kiv-run
// ends on it.
[[noreturn]] void end_on_interrupt() {
  std::fflush(stdout);
  std::fflush(stderr);
  restore_terminal();
  _exit(kStatusInterrupt);
}

[[noreturn]] void throw_halt() {
  interpreter::take_interrupt();
  g_interrupted = 0;
  Cell value = word::load("halt-request");
  Cell name = word::load("console");
  stack::throw_value(&value, &name);
}

// The interpreter found Ctrl-C: a console evaluation stops; outside one
// (the console's own code between commands) the request waits for the next
// read, which drops it.
void interrupt_hook() {
  if (!g_prompt_session) end_on_interrupt();
  // Inside an event handler a departure would end only the handler: the
  // request waits for the event loop, which ends on it and raises it.
  if (gui::in_event_handler()) return;
  if (g_watching && stack::frame_count() >= g_watch_frames) throw_halt();
}

// A window was shown: at the terminal's prompt the first one says where it
// is drawn, since nothing shows it.
void window_shown() {
  if (!g_prompt_session || g_offscreen_noted) return;
  g_offscreen_noted = true;
  const char note[] = "(no display: the window is drawn offscreen; Ctrl-C stops the wait)\n";
  std::fflush(stdout);
  std::fwrite(note, 1, sizeof note - 1, stdout);
  std::fflush(stdout);
}

constexpr int kDefaultColumns = 80;
constexpr int kDefaultRows = 24;
constexpr char kEscape = 27;

Cell* arg(int n) { return stack::arguments() + n; }

// The UTF-8 text of a string! from its index.
std::string utf8_of(const Cell& value) {
  Cell copy = value;
  int32_t length = -1;
  const char* text = to_utf8_cstring(&copy, &length);
  return std::string(text, static_cast<size_t>(length));
}

// Characters (code points) in UTF-8 text.
int char_count(std::string_view text) {
  int n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// A line of standard input without its line end; false at the end of the
// input with nothing read, or when Ctrl-C interrupted the read. A read that
// fails raises its error.
bool read_plain_line(std::string* line) {
  int c;
  bool any = false;
  for (;;) {
    c = std::getc(stdin);
    if (c == EOF) {
      if (!std::ferror(stdin)) break;
      if (errno != EINTR) stdin_failed(errno);
      std::clearerr(stdin);
      if (g_interrupted) return false;
      continue;
    }
    any = true;
    if (c == '\n') break;
    line->push_back(static_cast<char>(c));
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return any;
}

// Echo off for the scope, when standard input is a terminal.
class EchoOff {
 public:
  EchoOff() {
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
      g_saved_modes = saved_;
      g_modes_saved = 1;
      termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      active_ = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    }
  }
  ~EchoOff() {
    g_modes_saved = 0;
    if (!active_) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    // The line end typed was not echoed either.
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

// ---------------------------------------------------------------------------
// The line editor.

struct Editor {
  EditLine* el = nullptr;
  History* history = nullptr;
  std::string prompt;
  // The completion function for the read in progress (on the argument
  // stack while the read runs), null when there is none.
  const Cell* complete = nullptr;
};

Editor& editor() {
  static Editor e;
  return e;
}

const char* editor_prompt(EditLine*) { return editor().prompt.c_str(); }

// ---------------------------------------------------------------------------
// The input line on the screen.
//
// The editor keeps one character to a screen cell and so loses a combining
// mark (or any character of width 0) when it redraws a line: only a
// character typed at the end of the line reached the terminal whole. Its
// output goes nowhere but the bell; draw_input draws the prompt and the
// whole line from the editor's buffer, with the console's width table
// (char_width), whenever the editor waits for a key and no key is waiting.
// A mark is drawn with the character before it; a wide character that
// does not fit at a row's end goes to the next row; a control character
// shows as ^X, a Tab as the blanks to the next multiple of 8. The line is
// laid out from column 0 (a prompt that follows printed text on its row
// keeps that text while the line fits on the row).

struct Screen {
  bool drawn = false;  // the terminal's cursor is at the caret of the input drawn
  int caret_row = 0;   // rows from the input's first row
  int caret_col = 0;
  int end_row = 0;     // the last row drawn
};

Screen& screen() {
  static Screen s;
  return s;
}

// The next draw starts where the cursor is (a new row, after other output).
void screen_fresh() { screen().drawn = false; }

std::string csi(int n, char final) { return "\033[" + std::to_string(n) + final; }

// UTF-8 of a code point; U+FFFD for what is none.
void append_utf8_char(std::string* out, uint32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  uint8_t bytes[4];
  out->append(reinterpret_cast<const char*>(bytes), encode_utf8_char(static_cast<int32_t>(c), bytes));
}

// A character that the screen shows with the one before it: a combining
// mark, a format character (width 0 in the width table).
bool joins_previous(uint32_t c) { return c >= 0x20 && char_width(c) == 0; }

// The rows of text that draw the prompt and the line, and where each
// character lands.
class Layout {
 public:
  explicit Layout(int columns) : columns_(std::max(columns, 2)) {}

  int row() const { return row_; }
  int col() const { return col_; }
  const std::string& text() const { return text_; }

  // Places c; the position it starts at goes to *at_row, *at_col.
  void put(uint32_t c, int* at_row = nullptr, int* at_col = nullptr) {
    first_cell_ = true;
    if (joins_previous(c)) {
      // A mark with no character before it on the screen: on a dotted circle.
      if (!base_) cell(0x25CC, 1);
      append_utf8_char(&text_, c);
      if (at_row) *at_row = row_, *at_col = col_;
      return;
    }
    if (c == '\t') {
      int n = 8 - col_ % 8;
      while (n-- > 0) cell(' ', 1);
      base_ = false;
    } else if (c == '\n') {
      wrap();
    } else if (c < 0x20 || c == 0x7F) {
      cell('^', 2, c == 0x7F ? '?' : c + 0x40);
      base_ = false;
    } else if (c >= 0x80 && c < 0xA0) {
      cell(0xFFFD, 1);
    } else {
      cell(c, char_width(c));
    }
    if (at_row) *at_row = row_start_, *at_col = col_start_;
  }

  // The end of a text (the prompt, the line): a full row goes on to the
  // next, where the caret is; no mark after it joins what came before.
  void finish() {
    if (col_ >= columns_) wrap();
    base_ = false;
  }

 private:
  // A cell of width w (its second character, when given, is part of it);
  // it goes to the next row when it does not fit on this one.
  void cell(uint32_t c, int w, uint32_t second = 0) {
    if (col_ + w > columns_) wrap();
    if (first_cell_) {
      row_start_ = row_;
      col_start_ = col_;
      first_cell_ = false;
    }
    append_utf8_char(&text_, c);
    if (second) append_utf8_char(&text_, second);
    col_ += w;
    base_ = true;
  }

  // To the next row; what a shorter row held before is erased. (A full row
  // leaves the cursor on its last cell, which an erase would take.)
  void wrap() {
    if (col_ < columns_) text_ += "\033[K";
    text_ += "\r\n";
    ++row_;
    col_ = 0;
    base_ = false;
  }

  int columns_;
  int row_ = 0, col_ = 0;
  int row_start_ = 0, col_start_ = 0;  // where the character put last began
  bool first_cell_ = false;
  bool base_ = false;                  // a mark can join the last cell
  std::string text_;
};

int screen_columns() {
  struct winsize ws {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return kDefaultColumns;
}

// The cursor moved from one place of the input to another, by rows and
// columns from where it is: a prompt that follows text on its row keeps it.
std::string cursor_move(int from_row, int from_col, int to_row, int to_col) {
  std::string out;
  if (to_row < from_row) out += csi(from_row - to_row, 'A');
  if (to_row > from_row) out += csi(to_row - from_row, 'B');
  if (to_col < from_col) out += csi(from_col - to_col, 'D');
  if (to_col > from_col) out += csi(to_col - from_col, 'C');
  return out;
}

// Draws the editor's line, after the prompt the first time, and puts the
// cursor at its caret.
void draw_input(EditLine* el) {
  const LineInfoW* info = el_wline(el);
  Layout layout(screen_columns());
  for (uint32_t c : os_name_to_code_points(editor().prompt)) layout.put(c);
  layout.finish();
  int start_row = layout.row(), start_col = layout.col();
  size_t start_text = layout.text().size();
  int caret_row = -1, caret_col = 0;
  for (const wchar_t* p = info->buffer; p < info->lastchar; ++p) {
    int row = 0, col = 0;
    layout.put(static_cast<uint32_t>(*p), &row, &col);
    if (p == info->cursor) caret_row = row, caret_col = col;
  }
  layout.finish();
  if (caret_row < 0) caret_row = layout.row(), caret_col = layout.col();
  Screen& s = screen();
  std::string out;
  if (s.drawn) {
    out = cursor_move(s.caret_row, s.caret_col, start_row, start_col);
    out.append(layout.text(), start_text);
  } else {
    out = layout.text();
  }
  out += "\033[J";
  out += cursor_move(layout.row(), layout.col(), caret_row, caret_col);
  s.drawn = true;
  s.caret_row = caret_row;
  s.caret_col = caret_col;
  s.end_row = layout.row();
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// The cursor to the last row of the input drawn, for a line end and what
// comes below it (the command's output, a list of candidates).
void leave_input() {
  Screen& s = screen();
  if (!s.drawn) return;
  s.drawn = false;
  if (s.end_row == s.caret_row) return;
  std::string out = csi(s.end_row - s.caret_row, 'B');
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// The editor's output: only its bell reaches the terminal.
ssize_t editor_output(void*, const char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (bytes[i] == '\a') write_out("\a", 1);
  return static_cast<ssize_t>(n);
}

FILE* editor_output_file() {
  static FILE* f = [] {
    FILE* out = fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, editor_output, nullptr, nullptr});
    if (out) setvbuf(out, nullptr, _IONBF, 0);
    return out ? out : std::fopen("/dev/null", "w");
  }();
  return f;
}

// ---------------------------------------------------------------------------
// The keys a terminal sends.
//
// The editor reads its characters through read_key_char: escape sequences
// (CSI "ESC [" and SS3 "ESC O": parameter bytes, intermediate bytes, one
// final byte) are read whole and turned into the one form the editor has a
// binding for, whichever form the terminal sent (Home as ESC [ H, ESC [ 1 ~,
// ESC [ 7 ~ or ESC O H); a sequence without a meaning here (Insert, PgUp,
// F-keys, a mode report) is dropped, never inserted into the line.

constexpr int kByteNone = -2;  // nothing came within the wait
constexpr int kByteEnd = 0x100;
constexpr int kByteFail = -1;  // a read error or Ctrl-C
// How long a lone Esc waits for the rest of a sequence, and how long the
// bytes of a sequence begun may take: a terminal writes a sequence at once.
constexpr int kEscapeWaitMs = 60;
constexpr int kSequenceWaitMs = 400;

struct KeyInput {
  std::deque<int> unread;        // bytes read ahead and given back
  std::deque<wchar_t> pending;   // characters waiting for the editor
  bool pasting = false;          // between the marks of a paste (which may
                                 // span reads: each line end submits)
  bool redisplay = false;        // the process continued after a stop
};

KeyInput& key_input() {
  static KeyInput k;
  return k;
}

void hand_on(const char* sequence) {
  for (const char* c = sequence; *c; ++c) key_input().pending.push_back(static_cast<unsigned char>(*c));
}

// The editor's own stop handling lasts for one stop in a read: ours
// replaces it for the read (it puts its handlers back when the read ends).
bool g_stop_signals_taken = false;

void on_stop(int) { g_stop_requested = 1; }
void on_continue(int) {}

void take_stop_signals() {
  if (g_stop_signals_taken) return;
  g_stop_signals_taken = true;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = on_stop;
  sigaction(SIGTSTP, &action, nullptr);
  action.sa_handler = on_continue;
  sigaction(SIGCONT, &action, nullptr);
}

// A stop while the editor reads: the terminal's own modes back (the paste
// mode off), the process stops; when it continues, the editor's modes
// again and a redisplay.
void stop_during_read() {
  g_stop_requested = 0;
  termios editing{};
  bool have = tcgetattr(STDIN_FILENO, &editing) == 0;
  bool pasting = g_paste_mode;
  restore_terminal();
  struct sigaction stop {}, ours {};
  sigemptyset(&stop.sa_mask);
  stop.sa_handler = SIG_DFL;
  sigaction(SIGTSTP, &stop, &ours);
  raise(SIGTSTP);
  // Here the process has continued.
  sigaction(SIGTSTP, &ours, nullptr);
  if (have) tcsetattr(STDIN_FILENO, TCSANOW, &editing);
  if (pasting) {
    g_paste_mode = 1;
    write_out(kPasteModeOn, sizeof kPasteModeOn - 1);
  }
  key_input().redisplay = true;
}

// Waits until standard input can be read, at most wait_ms (negative:
// without a bound). Ctrl-C and Ctrl-Z are tested with SIGINT and SIGTSTP
// blocked and the wait unblocks them atomically, so one that arrives after
// the last test and before the wait still ends the wait at once (a plain
// test, then a blocking read, would sleep on it until the next key).
// Answers 1 when a byte is waiting, kByteNone when the time ran out,
// kByteFail on Ctrl-C or an error; kByteNone too after a stop, so that the
// line is shown again.
int wait_for_input(int wait_ms) {
  sigset_t blocked;
  sigset_t before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &blocked, &before);
  sigset_t while_waiting = before;
  sigdelset(&while_waiting, SIGINT);
  sigdelset(&while_waiting, SIGTSTP);
  timespec bound{wait_ms / 1000, (wait_ms % 1000) * 1000000L};
  int result;
  for (;;) {
    if (g_interrupted) {
      result = kByteFail;
      break;
    }
    if (g_stop_requested) {
      // The line is shown again at once, not at the next key. The stop
      // itself must reach the process: the signals as they were first.
      pthread_sigmask(SIG_SETMASK, &before, nullptr);
      stop_during_read();
      result = kByteNone;
      break;
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = ppoll(&p, 1, wait_ms >= 0 ? &bound : nullptr, &while_waiting);
    if (r > 0) {
      result = 1;
      break;
    }
    if (r == 0) {
      result = kByteNone;
      break;
    }
    // A signal the editor handles itself (a resize, a continue) resumes
    // the wait; Ctrl-C ends it at the test above.
    if (errno != EINTR) {
      result = kByteFail;
      break;
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return result;
}

// Standard input's terminal opened once more, not blocking, for the key
// reader's reads: a Ctrl-C flushes the terminal's input, so a byte the wait
// saw can be gone when it is read, and a blocking read then slept through
// that Ctrl-C until the next key. Standard input itself where it is no
// terminal.
int key_read_fd() {
  static const int fd = [] {
    const char* name = ttyname(STDIN_FILENO);
    int f = name ? open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
    return f >= 0 ? f : STDIN_FILENO;
  }();
  return fd;
}

// Whether standard input has a byte to read at once.
bool input_waiting() {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// One byte of standard input, waiting at most wait_ms (negative: without
// a bound).
int input_byte(int wait_ms) {
  KeyInput& in = key_input();
  if (!in.unread.empty()) {
    int b = in.unread.front();
    in.unread.pop_front();
    return b;
  }
  for (;;) {
    int ready = wait_for_input(wait_ms);
    if (ready != 1) return ready;
    unsigned char c;
    ssize_t n = read(key_read_fd(), &c, 1);
    if (n == 1) return c;
    if (n == 0) return kByteEnd;
    if ((errno == EINTR || errno == EAGAIN) && !g_interrupted) continue;
    return kByteFail;
  }
}

enum class Key {
  kNone, kUp, kDown, kRight, kLeft, kWordRight, kWordLeft, kHome, kEnd, kDelete, kWordDelete,
  kPasteBegin, kPasteEnd
};

// The editor's binding of each key, in the one form read_key_char hands on.
struct KeyBinding {
  Key key;
  const char* sequence;
  const char* command;
};
constexpr KeyBinding kKeyBindings[] = {
    {Key::kUp, "\033[A", "ed-prev-history"},       {Key::kDown, "\033[B", "ed-next-history"},
    {Key::kRight, "\033[C", "kiv-next-char"},       {Key::kLeft, "\033[D", "kiv-prev-char"},
    {Key::kWordRight, "\033[1;5C", "kiv-next-word"}, {Key::kWordLeft, "\033[1;5D", "kiv-prev-word"},
    {Key::kHome, "\033[H", "ed-move-to-beg"},       {Key::kEnd, "\033[F", "ed-move-to-end"},
    {Key::kDelete, "\033[3~", "kiv-delete-next-char"},
    {Key::kWordDelete, "\033[3;5~", "kiv-delete-word"},
};

// The forms read_key_char hands on for what is no key of a terminal: Esc
// (pressed twice, or followed by Enter), Alt with Backspace (a word
// backward), a Tab inside pasted text, and a redisplay after a stop.
constexpr char kEscapeKey[] = "\033\033";
constexpr char kWordBackspace[] = "\033\177";
constexpr char kPastedTab[] = "\033[900~";
constexpr char kRedisplay[] = "\033[901~";

// The key of a sequence after its introducer ('[' or 'O'): its parameter
// text (digits and ';'), its intermediate bytes and its final byte. A
// modifier parameter m holds shift (1), alt (2) and ctrl (4) in m - 1.
Key key_of_sequence(char introducer, std::string_view params, std::string_view intermediates, char final) {
  if (!intermediates.empty()) return Key::kNone;
  std::vector<int> numbers;
  int n = -1;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      n = (n < 0 ? 0 : n) * 10 + (c - '0');
      if (n > 9999) return Key::kNone;
    } else if (c == ';') {
      numbers.push_back(n);
      n = -1;
    } else {
      return Key::kNone;  // private parameters (<, =, >, ?): a report, not a key
    }
  }
  if (!params.empty()) numbers.push_back(n);
  int modifier = numbers.size() >= 2 && numbers[1] > 0 ? numbers[1] - 1 : 0;
  bool word = modifier & (2 | 4);
  bool plain_up_down = !word;
  auto arrow = [&](char f) {
    switch (f) {
      case 'A': return plain_up_down ? Key::kUp : Key::kNone;
      case 'B': return plain_up_down ? Key::kDown : Key::kNone;
      case 'C': return word ? Key::kWordRight : Key::kRight;
      case 'D': return word ? Key::kWordLeft : Key::kLeft;
      case 'H': return Key::kHome;
      case 'F': return Key::kEnd;
      default: return Key::kNone;
    }
  };
  if (introducer == 'O') {
    // A terminal of the rxvt kind sends Ctrl with the arrows as ESC O a..d.
    if (final == 'c') return Key::kWordRight;
    if (final == 'd') return Key::kWordLeft;
    return arrow(final);
  }
  // Ctrl-Delete deletes a word forward (ESC [ 3 ; 5 ~, the rxvt kind ESC [ 3 ^).
  if (final == '^' && numbers.size() == 1 && numbers[0] == 3) return Key::kWordDelete;
  if (final == '~') {
    switch (numbers.empty() ? -1 : numbers[0]) {
      case 1: case 7: return Key::kHome;
      case 4: case 8: return Key::kEnd;
      case 3: return modifier & 4 ? Key::kWordDelete : Key::kDelete;
      case 200: return Key::kPasteBegin;
      case 201: return Key::kPasteEnd;
      default: return Key::kNone;
    }
  }
  // Shift with the arrows, the rxvt way.
  if (final >= 'a' && final <= 'd' && params.empty()) return arrow(static_cast<char>(final - 'a' + 'A'));
  if (numbers.size() > 2 || (!numbers.empty() && numbers[0] > 1)) return Key::kNone;
  return arrow(final);
}

// Reads the rest of a sequence whose introducer came; false when the
// input ended or failed meanwhile. A byte that cannot stand in a sequence
// ends it unread, and the sequence is dropped.
bool read_sequence(char introducer, bool alt) {
  std::string params, intermediates;
  int b = input_byte(kSequenceWaitMs);
  // The Linux console's F1-F5: ESC [ [ A to ESC [ [ E.
  if (introducer == '[' && b == '[') {
    b = input_byte(kSequenceWaitMs);
    if (b == kByteFail || b == kByteEnd) return false;
    return true;
  }
  while (b >= 0x30 && b <= 0x3F && params.size() < 32) {
    params.push_back(static_cast<char>(b));
    b = input_byte(kSequenceWaitMs);
  }
  while (b >= 0x20 && b <= 0x2F && intermediates.size() < 32) {
    intermediates.push_back(static_cast<char>(b));
    b = input_byte(kSequenceWaitMs);
  }
  if (b == kByteFail || b == kByteEnd) return false;
  if (b < 0x40 || b > 0x7E) {
    if (b >= 0) key_input().unread.push_back(b);
    return true;
  }
  Key key = key_of_sequence(introducer, params, intermediates, static_cast<char>(b));
  if (alt && key == Key::kLeft) key = Key::kWordLeft;
  if (alt && key == Key::kRight) key = Key::kWordRight;
  if (key == Key::kPasteBegin || key == Key::kPasteEnd) key_input().pasting = key == Key::kPasteBegin;
  for (const KeyBinding& k : kKeyBindings)
    if (k.key == key) hand_on(k.sequence);
  return true;
}

// The character a UTF-8 lead byte begins (U+FFFD for a byte sequence that
// is not UTF-8).
wchar_t utf8_char(int lead) {
  if (lead < 0x80) return static_cast<wchar_t>(lead);
  int more = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
  if (more < 0) return 0xFFFD;
  uint32_t code = static_cast<uint32_t>(lead) & (0x3F >> more);
  for (int i = 0; i < more; ++i) {
    int b = input_byte(kSequenceWaitMs);
    if (b < 0 || b == kByteEnd || (b & 0xC0) != 0x80) {
      if (b >= 0 && b != kByteEnd) key_input().unread.push_back(b);
      return 0xFFFD;
    }
    code = (code << 6) | (static_cast<uint32_t>(b) & 0x3F);
  }
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0xFFFD;
  return static_cast<wchar_t>(code);
}

// The key that follows an Esc (byte next, already read): Enter or a second
// Esc is the console's Esc; Backspace a word backward; any other key is
// Alt with it, which the console does not have: dropped, a character whole.
void key_after_escape(int next) {
  if (next == kEscape || next == '\r' || next == '\n') {
    hand_on(kEscapeKey);
  } else if (next == 0x7F || next == 0x08) {
    hand_on(kWordBackspace);
  } else if (next >= 0x80 && next < kByteEnd) {
    utf8_char(next);
  }
  // Otherwise (an ASCII key, the end, a failure) nothing: the reader reads on.
}

// The editor's character reader: 1 with a character, 0 at the end of the
// input, -1 on an error or Ctrl-C (errno EINTR, so the editor stops). The
// editor sees no lone Esc: an Esc is settled here with what follows it, so
// no key reaches the editor's own Alt commands.
int read_key_char(EditLine* el, wchar_t* out) {
  take_stop_signals();
  KeyInput& in = key_input();
  while (in.pending.empty()) {
    // The editor has done all it was given: the line as it now stands is
    // drawn, unless more keys are there already.
    if (in.unread.empty() && !input_waiting()) draw_input(el);
    int b = input_byte(-1);
    if (in.redisplay) {
      in.redisplay = false;
      screen_fresh();
      hand_on(kRedisplay);
      if (b >= 0 && b != kByteEnd) in.unread.push_back(b);
      break;
    }
    if (b == kByteEnd) {
      *out = 0;
      return 0;
    }
    if (b < 0) {
      // Ctrl-C: the line it drops is shown whole first.
      if (g_interrupted) draw_input(el);
      errno = EINTR;
      *out = 0;
      return -1;
    }
    if (b == '\t' && in.pasting) {
      hand_on(kPastedTab);
      break;
    }
    if (b != kEscape) {
      wchar_t c = utf8_char(b);
      // C1 control characters are no keys.
      if (c >= 0x80 && c < 0xA0) continue;
      in.pending.push_back(c);
      break;
    }
    int next = input_byte(kEscapeWaitMs);
    if (next == '[' || next == 'O') {
      if (!read_sequence(static_cast<char>(next), false)) in.pending.push_back(kEscape);
    } else if (next == kEscape) {
      // Esc before a sequence is Alt with that key; Esc twice is Esc twice.
      int third = input_byte(kEscapeWaitMs);
      if (third == '[' || third == 'O') {
        if (!read_sequence(static_cast<char>(third), true)) in.pending.push_back(kEscape);
      } else {
        if (third >= 0 && third != kByteEnd) in.unread.push_back(third);
        hand_on(kEscapeKey);
      }
    } else {
      // A lone Esc waits for the key that settles it.
      if (next == kByteNone) next = input_byte(-1);
      key_after_escape(next);
    }
  }
  *out = in.pending.front();
  in.pending.pop_front();
  return 1;
}

// Calls the completion function on the input at the caret; answers false
// when it raised anything (nothing of it may cross libedit's frames).
bool completions(const std::string& input, int caret, std::string* line, int* new_caret,
                 std::vector<std::string>* candidates) {
  // Ctrl-C meanwhile waits for the read's end: nothing may leave here.
  struct WatchBack {
    bool watching = g_watching;
    ~WatchBack() { g_watching = watching; }
  } back;
  g_watching = false;
  try {
    // Frames go before the cells they stand on, on every way out.
    stack::TopGuard cells;
    stack::FrameGuard frames;
    Cell* args = stack::push_new_cell();
    string::init_cell(args, static_cast<int32_t>(input.size() + 1));
    string::append_utf8(args, input);
    args->data1 = static_cast<uint32_t>(caret);
    Cell* flag = stack::push_new_cell();
    *flag = Cell{TYPE_LOGIC, 1, 0, 0};
    Cell* result = stack::push_new_cell();
    Cell fn = *editor().complete;
    interpreter::call_function(&fn, args, 2, nullptr, 0, result);
    Cell answer = *result;
    if (TYPE_OF(&answer) != TYPE_BLOCK) return false;
    uint32_t n = series_length(answer.data2);
    for (uint32_t i = answer.data1; i < n; ++i) {
      Cell entry = series_head_cell(answer.data2)[i];
      if (!string::any_string_q(TYPE_OF(&entry))) return false;
      if (i == answer.data1) {
        Cell whole = entry;
        whole.data1 = 0;
        *line = utf8_of(whole);
        *new_caret = static_cast<int>(entry.data1);
      } else {
        candidates->push_back(utf8_of(entry));
      }
    }
    return n > answer.data1;
  } catch (...) {
    return false;
  }
}

unsigned char complete_key(EditLine* el, int) {
  if (!editor().complete) return CC_ERROR;
  const LineInfo* info = el_line(el);
  std::string text(info->buffer, static_cast<size_t>(info->lastchar - info->buffer));
  std::string before(info->buffer, static_cast<size_t>(info->cursor - info->buffer));
  if (text.empty()) return CC_NORM;
  std::string line;
  int caret = 0;
  std::vector<std::string> candidates;
  if (!completions(text, char_count(before), &line, &caret, &candidates)) return CC_ERROR;
  // The line is replaced whole, the caret put where the completion ends.
  el_cursor(el, char_count(text) - char_count(before));
  el_deletestr(el, char_count(text));
  el_insertstr(el, line.c_str());
  el_cursor(el, caret - char_count(line));
  if (candidates.empty()) return CC_REFRESH;
  // The candidates go below the line as it was; the new line below them.
  leave_input();
  std::string list = "\r\n" + editor().prompt;
  for (size_t i = 0; i < candidates.size(); ++i) list += (i ? " " : "") + candidates[i];
  list += "\r\n";
  std::fwrite(list.data(), 1, list.size(), stdout);
  std::fflush(stdout);
  return CC_REDISPLAY;
}

// Enter: the line is drawn whole (keys typed ahead were not drawn yet) and
// ends with a line feed, so that an empty line is no end of the input.
unsigned char newline_key(EditLine* el, int) {
  draw_input(el);
  const LineInfo* info = el_line(el);
  el_cursor(el, static_cast<int>(info->lastchar - info->cursor));
  el_insertstr(el, "\n");
  return CC_NEWLINE;
}

// Esc pressed twice: the line ends with the escape character.
unsigned char escape_key(EditLine* el, int) {
  draw_input(el);
  const LineInfo* info = el_line(el);
  el_cursor(el, static_cast<int>(info->lastchar - info->cursor));
  const char escape[2] = {kEscape, 0};
  el_insertstr(el, escape);
  return CC_NEWLINE;
}

// The caret moves over, and the keys delete, whole characters as the
// screen shows them: a character with the marks that follow it.

// The characters from the caret back to the start of the character before it.
int chars_before(const LineInfoW* info, const wchar_t* at) {
  const wchar_t* p = at;
  if (p == info->buffer) return 0;
  --p;
  while (p > info->buffer && joins_previous(static_cast<uint32_t>(*p))) --p;
  return static_cast<int>(at - p);
}

// The characters from the caret to the end of the character after it.
int chars_after(const LineInfoW* info, const wchar_t* at) {
  const wchar_t* p = at;
  if (p == info->lastchar) return 0;
  ++p;
  while (p < info->lastchar && joins_previous(static_cast<uint32_t>(*p))) ++p;
  return static_cast<int>(p - at);
}

// The console's word delimiters: a word is a run of other characters.
bool word_delimiter(wchar_t c) { return c != 0 && std::wcschr(L"/\\^[](){}\"@:; \t", c) != nullptr; }

// From the caret: the delimiters, then the word, backward or forward.
const wchar_t* word_before(const LineInfoW* info) {
  const wchar_t* p = info->cursor;
  while (p > info->buffer && word_delimiter(*(p - chars_before(info, p)))) p -= chars_before(info, p);
  while (p > info->buffer && !word_delimiter(*(p - chars_before(info, p)))) p -= chars_before(info, p);
  return p;
}

const wchar_t* word_after(const LineInfoW* info) {
  const wchar_t* p = info->cursor;
  while (p < info->lastchar && word_delimiter(*p)) p += chars_after(info, p);
  while (p < info->lastchar && !word_delimiter(*p)) p += chars_after(info, p);
  return p;
}

// Moves the caret by n characters (negative: back); the bell when it cannot.
unsigned char move_by(EditLine* el, int n) {
  if (n == 0) return CC_ERROR;
  el_cursor(el, n);
  return CC_CURSOR;
}

// Deletes n characters after the caret (negative: before it).
unsigned char delete_by(EditLine* el, int n) {
  if (n == 0) return CC_ERROR;
  if (n > 0) el_cursor(el, n);
  el_deletestr(el, n > 0 ? n : -n);
  return CC_REFRESH;
}

unsigned char prev_char_key(EditLine* el, int) {
  const LineInfoW* info = el_wline(el);
  return move_by(el, -chars_before(info, info->cursor));
}

unsigned char next_char_key(EditLine* el, int) {
  const LineInfoW* info = el_wline(el);
  return move_by(el, chars_after(info, info->cursor));
}

unsigned char prev_word_key(EditLine* el, int) {
  const LineInfoW* info = el_wline(el);
  return move_by(el, static_cast<int>(word_before(info) - info->cursor));
}

unsigned char next_word_key(EditLine* el, int) {
  const LineInfoW* info = el_wline(el);
  return move_by(el, static_cast<int>(word_after(info) - info->cursor));
}

unsigned char delete_prev_char_key(EditLine* el, int) {
  const LineInfoW* info = el_wline(el);
  return delete_by(el, -chars_before(info, info->cursor));
}

unsigned char delete_next_char_key(EditLine* el, int) {
  const LineInfoW* info = el_wline(el);
  return delete_by(el, chars_after(info, info->cursor));
}

// Ctrl-D: the end of the input on an empty line, else Delete.
unsigned char delete_or_end_key(EditLine* el, int c) {
  const LineInfoW* info = el_wline(el);
  if (info->buffer == info->lastchar) {
    draw_input(el);
    return CC_EOF;
  }
  return delete_next_char_key(el, c);
}

// Alt-Backspace: the word and the delimiters before the caret.
unsigned char delete_prev_word_key(EditLine* el, int) {
  const LineInfoW* info = el_wline(el);
  return delete_by(el, static_cast<int>(word_before(info) - info->cursor));
}

// Ctrl-Delete: the delimiters and the word after the caret.
unsigned char delete_word_key(EditLine* el, int) {
  const LineInfoW* info = el_wline(el);
  int n = static_cast<int>(word_after(info) - info->cursor);
  return n == 0 ? CC_NORM : delete_by(el, n);
}

// Ctrl-L: the screen cleared, the input drawn again at its top.
unsigned char clear_screen_key(EditLine*, int) {
  const char clear[] = "\033[H\033[2J";
  std::fwrite(clear, 1, sizeof clear - 1, stdout);
  std::fflush(stdout);
  screen_fresh();
  return CC_REDISPLAY;
}

// A Tab inside pasted text is text.
unsigned char insert_tab_key(EditLine* el, int) {
  el_insertstr(el, "\t");
  return CC_REFRESH;
}

void open_editor() {
  Editor& e = editor();
  if (e.el) return;
  // Multibyte input needs a character locale; a plain C one reads UTF-8
  // bytes as separate characters.
  const char* locale = std::setlocale(LC_CTYPE, "");
  if (!locale || std::string(locale) == "C" || std::string(locale) == "POSIX") std::setlocale(LC_CTYPE, "C.UTF-8");
  // The editor writes to a stream that keeps only its bell: draw_input
  // shows the line. Its terminal is standard output all the same.
  e.el = el_init_fd("kiv", stdin, editor_output_file(), stderr, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
  e.history = history_init();
  HistEvent event;
  history(e.history, &event, H_SETSIZE, 1000);
  el_set(e.el, EL_EDITOR, "emacs");
  // The editor puts the terminal back before a signal stops or ends the
  // process, and takes it again when the process continues.
  el_set(e.el, EL_SIGNAL, 1);
  el_set(e.el, EL_HIST, history, e.history);
  el_set(e.el, EL_PROMPT, editor_prompt);
  el_set(e.el, EL_ADDFN, "kiv-complete", "Complete the word before the caret", complete_key);
  el_set(e.el, EL_BIND, "^I", "kiv-complete", nullptr);
  el_set(e.el, EL_ADDFN, "kiv-escape", "Drop the pending input", escape_key);
  el_set(e.el, EL_BIND, kEscapeKey, "kiv-escape", nullptr);
  // The console's own commands for what the editor would do by code point
  // (moving over and deleting characters and words, which take a
  // character's marks with it) or would draw itself (clearing the screen,
  // the line's end).
  struct Command {
    const char* name;
    const char* help;
    unsigned char (*fn)(EditLine*, int);
  };
  constexpr Command kCommands[] = {
      {"kiv-prev-char", "Move back a character", prev_char_key},
      {"kiv-next-char", "Move forward a character", next_char_key},
      {"kiv-prev-word", "Move back a word", prev_word_key},
      {"kiv-next-word", "Move forward a word", next_word_key},
      {"kiv-delete-prev-char", "Delete the character before the caret", delete_prev_char_key},
      {"kiv-delete-next-char", "Delete the character after the caret", delete_next_char_key},
      {"kiv-delete-or-end", "Delete the character after the caret, or end an empty input", delete_or_end_key},
      {"kiv-delete-prev-word", "Delete the word before the caret", delete_prev_word_key},
      {"kiv-delete-word", "Delete the word after the caret", delete_word_key},
      {"kiv-clear-screen", "Clear the screen", clear_screen_key},
      {"kiv-newline", "End the line", newline_key},
  };
  for (const Command& c : kCommands) el_set(e.el, EL_ADDFN, c.name, c.help, c.fn);
  el_set(e.el, EL_BIND, "^M", "kiv-newline", nullptr);
  el_set(e.el, EL_BIND, "^J", "kiv-newline", nullptr);
  el_set(e.el, EL_BIND, "^B", "kiv-prev-char", nullptr);
  el_set(e.el, EL_BIND, "^F", "kiv-next-char", nullptr);
  el_set(e.el, EL_BIND, "^H", "kiv-delete-prev-char", nullptr);
  el_set(e.el, EL_BIND, "^?", "kiv-delete-prev-char", nullptr);
  el_set(e.el, EL_BIND, "^D", "kiv-delete-or-end", nullptr);
  el_set(e.el, EL_BIND, "^L", "kiv-clear-screen", nullptr);
  el_set(e.el, EL_ADDFN, "kiv-insert-tab", "Insert a Tab", insert_tab_key);
  el_set(e.el, EL_BIND, kPastedTab, "kiv-insert-tab", nullptr);
  el_set(e.el, EL_BIND, kRedisplay, "ed-redisplay", nullptr);
  el_set(e.el, EL_BIND, kWordBackspace, "kiv-delete-prev-word", nullptr);
  el_set(e.el, EL_GETCFN, read_key_char);
  for (const KeyBinding& k : kKeyBindings) el_set(e.el, EL_BIND, k.sequence, k.command, nullptr);
}

// Loads the history block (newest first) into the editor's history.
void load_history(const Cell& block) {
  HistEvent event;
  history(editor().history, &event, H_CLEAR);
  if (TYPE_OF(&block) != TYPE_BLOCK) return;
  uint32_t n = series_length(block.data2);
  for (uint32_t i = n; i > block.data1; --i) {
    Cell entry = series_head_cell(block.data2)[i - 1];
    if (TYPE_OF(&entry) != TYPE_STRING) continue;
    std::string text = utf8_of(entry);
    history(editor().history, &event, H_ENTER, text.c_str());
  }
}

// A line through the editor; false at the end of the input.
bool read_edited_line(const std::string& question, std::string* line) {
  open_editor();
  Editor& e = editor();
  e.prompt = question;
  int count = 0;
  const char* text;
  {
    ModesKept kept;
    g_stop_signals_taken = false;
    paste_mode_on();
    screen_fresh();
    text = el_gets(e.el, &count);
    leave_input();
    paste_mode_off();
  }
  if (!text || count <= 0) {
    // Ctrl-C drops the rest of a paste with the line.
    key_input().pasting = false;
    if (g_interrupted) return false;
    // The shell's prompt starts on a line of its own.
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return false;
  }
  line->assign(text, static_cast<size_t>(count));
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
  // The line's end (Enter, or Esc): what the console says goes below.
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return true;
}

bool interactive_q() { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }

// read-input-line question [string!] hide [logic!] history [block!]
// complete [any-type!]: shows the question, reads one line and answers it
// without its line end, or none at the end of the input. Tab completes
// through complete when it is a function, and does nothing otherwise.
void read_input_line() {
  // A Ctrl-C pressed between two commands is dropped; one pressed while a
  // command runs has stopped it already.
  if (g_interrupted && !g_prompt_session) end_on_interrupt();
  if (!g_watching) {
    interpreter::take_interrupt();
    g_interrupted = 0;
  }
  std::string question = utf8_of(*arg(0));
  bool hide = arg(1)->data1 != 0;
  std::string line;
  bool got;
  if (hide || !interactive_q()) {
    if (std::fwrite(question.data(), 1, question.size(), stdout) != question.size()) stdout_failed(errno);
    flush_stdout();
    if (hide) {
      EchoOff quiet;
      got = read_plain_line(&line);
    } else {
      got = read_plain_line(&line);
    }
  } else {
    open_editor();
    load_history(*arg(2));
    Cell* complete = arg(3);
    struct CompleteScope {
      explicit CompleteScope(const Cell* fn) {
        uint32_t t = TYPE_OF(fn);
        bool callable = t == TYPE_FUNCTION || t == TYPE_NATIVE || t == TYPE_ACTION || t == TYPE_ROUTINE;
        editor().complete = callable ? fn : nullptr;
      }
      ~CompleteScope() { editor().complete = nullptr; }
    } scope(complete);
    got = read_edited_line(question, &line);
  }
  // A line typed whole is kept: a Ctrl-C that came after its Enter stops
  // the command it starts (halt-watch finds the request).
  if (g_interrupted && !got && !g_prompt_session) end_on_interrupt();
  if (g_interrupted && !got) {
    // The line is dropped; the prompt that follows starts a line of its own.
    if (!hide) {
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
    throw_halt();
  }
  if (!got) {
    *arg(0) = Cell{TYPE_NONE, 0, 0, 0};
    return;
  }
  Cell* out = arg(0);
  string::init_cell(out, static_cast<int32_t>(line.size() + 1));
  string::append_utf8(out, line);
}

// terminal-size: the size of the console in characters (columns x rows):
// the terminal's when standard output is one, else COLUMNS and LINES when
// they hold numbers, else 80x24. At least 1x1.
void terminal_size() {
  int columns = 0, rows = 0;
  struct winsize ws {};
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) {
    columns = ws.ws_col;
    rows = ws.ws_row;
  }
  auto from_env = [](const char* name, int fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    return *end == 0 && n > 0 && n < 100000 ? static_cast<int>(n) : fallback;
  };
  if (columns <= 0) columns = from_env("COLUMNS", kDefaultColumns);
  if (rows <= 0) rows = from_env("LINES", kDefaultRows);
  *arg(0) = Cell{TYPE_PAIR, 0, static_cast<uint32_t>(std::max(columns, 1)), static_cast<uint32_t>(std::max(rows, 1))};
}

// The title of a text console: nothing to set here.
void console_set_title() { *arg(0) = Cell{TYPE_UNSET, 0, 0, 0}; }

// halt-watch on? [logic!]: a console evaluation begins (true, called
// inside the console's catch) or has ended (false); Ctrl-C stops the
// evaluation while it runs. Answers true when the evaluation has ended and
// a Ctrl-C came that nothing stopped (a wait it cut short, say): the
// command counts as halted.
void halt_watch() {
  g_watching = arg(0)->data1 != 0;
  bool missed = false;
  if (g_watching) {
    g_watch_frames = stack::frame_count();
    // A Ctrl-C pressed since the line was read stops the command at once
    // (this runs inside the console's catch).
    if (interpreter::interrupt_pending() && !g_prompt_session) end_on_interrupt();
    if (interpreter::take_interrupt()) throw_halt();
  } else {
    missed = interpreter::take_interrupt();
    g_interrupted = 0;
  }
  *arg(0) = Cell{TYPE_LOGIC, missed ? 1u : 0u, 0, 0};
}

// console-at-prompt: the console's loop begins; Ctrl-C halts its commands
// from now on when it reads them from a terminal.
void console_at_prompt() {
  g_prompt_session = isatty(STDIN_FILENO) ? 1 : 0;
  *arg(0) = Cell{TYPE_UNSET, 0, 0, 0};
}

// terminal-session?: the console's loop reads its commands from a terminal.
void terminal_session_q() { *arg(0) = Cell{TYPE_LOGIC, g_prompt_session && interactive_q() ? 1u : 0u, 0, 0}; }

// console-command-running?: a command typed at the prompt runs (halt-watch).
void console_command_running_q() { *arg(0) = Cell{TYPE_LOGIC, g_watching ? 1u : 0u, 0, 0}; }

// refuse-irregular file [file!]: raises access not-regular when the file
// exists and is not a regular file (a directory, a device, a pipe), which
// the console would otherwise read as its script: a device may never end.
void refuse_irregular() {
  struct stat st;
  if (stat(file::to_os_path(arg(0)).c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    fire(ErrorCategory::kAccess, "not-regular", *arg(0));
  *arg(0) = Cell{TYPE_UNSET, 0, 0, 0};
}

}  // namespace

void install_stdin_routines() {
  routine::register_entry("read-input-line", read_input_line);
  routine::register_entry("refuse-irregular", refuse_irregular);
  routine::register_entry("halt-watch", halt_watch);
  routine::register_entry("console-at-prompt", console_at_prompt);
  routine::register_entry("terminal-session?", terminal_session_q);
  routine::register_entry("console-command-running?", console_command_running_q);
  routine::register_entry("terminal-size", terminal_size);
  routine::register_entry("console-set-title", console_set_title);
}

void install_terminal_interrupts() {
  g_kiv_thread = pthread_self();
  interpreter::set_interrupt_hook(interrupt_hook);
  set_exit_cleanup(restore_terminal);
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read waiting for input returns, and the console sees
  // the interrupt at once.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  // The editor hands these on once it has put its modes back.
  action.sa_handler = on_ending_signal;
  for (int ending : {SIGTERM, SIGHUP, SIGQUIT}) sigaction(ending, &action, nullptr);
  gui::watch_interrupts(window_shown);
}

}  // namespace kiv::console
