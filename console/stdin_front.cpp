// The console's front end over standard input and output, used where no
// window is shown: reading one input line.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <cstdio>
#include <string>

#include "runtime/cell.h"
#include "runtime/datatypes/routine_registration.h"
#include "runtime/datatypes/string.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"

namespace kiv::console {
namespace {

constexpr int kDefaultColumns = 80;
constexpr int kDefaultRows = 24;

Cell* arg(int n) { return stack::arguments() + n; }

// read-input-line question [string!] hide [logic!]: prints the question,
// reads one line of standard input and answers it without its line end, or
// none at the end of the input.
void read_input_line() {
  Cell question = *arg(0);
  int32_t length = -1;
  const char* text = to_utf8_cstring(&question, &length);
  std::fwrite(text, 1, static_cast<size_t>(length), stdout);
  std::fflush(stdout);
  std::string line;
  int c;
  bool any = false;
  while ((c = std::getc(stdin)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (!any) {
    *arg(0) = Cell{TYPE_NONE, 0, 0, 0};
    return;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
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

KIV_ROUTINE("read-input-line", read_input_line);
KIV_ROUTINE("console-set-title", console_set_title);
KIV_ROUTINE("terminal-size", terminal_size);

}  // namespace
}  // namespace kiv::console
