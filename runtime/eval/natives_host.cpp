#include "runtime/eval/natives_host.h"

#include <optional>
#include <string>
#include <vector>

#include "runtime/collector.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/url.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/native_args.h"
#include "runtime/eval/natives_value.h"
#include "runtime/host/files.h"
#include "runtime/host/process.h"
#include "runtime/platform.h"
#include "runtime/raise.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"

extern char** environ;

namespace kiv::natives {
namespace {

EventLoop g_event_loop = nullptr;

// Text as the system takes it: UTF-8, each escaped byte (0xDC00 + byte)
// given back as the byte it stands for.
std::string os_text(std::string text) {
  text.resize(escaped_bytes_back(text.data(), text.size()));
  return text;
}

// The text of a name argument: a word's spelling or a string's text, as
// the system takes it.
std::string name_text(Cell* name) {
  if (word::any_word_q(TYPE_OF(name))) return os_text(std::string(symbol::utf8_of(name->data2)));
  int32_t length = -1;
  const char* text = to_utf8_cstring(name, &length);
  return os_text(std::string(text, static_cast<size_t>(length)));
}

// A new string! holding text the system gave (a byte that is not UTF-8
// kept as an escaped byte), pushed.
Cell* push_text(const std::string& text) {
  Cell* s = stack::push_new_cell();
  string::init_cell(s, static_cast<int32_t>(text.size()));
  string::append_os_text(s, text);
  return s;
}

}  // namespace

void set_wait_event_loop(EventLoop loop) { g_event_loop = loop; }

// set-env: name [any-string! any-word!] value [string! none!].
void set_env(int32_t, const int32_t*) {
  std::string name = name_text(arg(0));
  bool ok;
  if (TYPE_OF(arg(1)) == TYPE_NONE) {
    ok = platform::set_env(name.c_str(), nullptr);
  } else {
    std::string value = name_text(arg(1));
    ok = platform::set_env(name.c_str(), value.c_str());
  }
  if (!ok) fire(ErrorCategory::kScript, "invalid-arg", *arg(0));
  stack::set_only_result(arg(1));
}

void get_env(int32_t, const int32_t*) {
  std::string name = name_text(arg(0));
  std::optional<std::string> value = platform::get_env(name.c_str());
  if (!value) return result(none_cell());
  Cell* s = push_text(*value);
  result(*s);
}

// list-env: a map! of every variable's name and value.
void list_env(int32_t, const int32_t*) {
  std::vector<std::pair<std::string, std::string>> vars;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    vars.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  Cell* spec = stack::push_new_cell();
  block::init_cell(spec, static_cast<int32_t>(2 * vars.size()));
  for (const auto& [name, value] : vars) {
    Cell* n = push_text(name);
    block::append_cell(spec, n);
    Cell* v = push_text(value);
    block::append_cell(spec, v);
    stack::drop_cells(2);
  }
  Cell* type = stack::push_new_cell();
  *type = datatype_cell(TYPE_MAP);
  Cell* made = dispatch_make(type, spec);
  result(*made);
}

// now: the current date and time in the local zone (UTC with /utc), or one
// of its fields.
void now(int32_t, const int32_t* refs) {
  int fields = 0;
  for (int i = 0; i < 9; ++i) fields += refined(refs, i) ? 1 : 0;
  bool time_precise = refined(refs, 3) && refined(refs, 8);
  if (fields > 1 && !(fields == 2 && time_precise)) fire(ErrorCategory::kScript, "bad-refines");
  Cell d;
  date::now(&d, refined(refs, 9), refined(refs, 8));
  static const int32_t kFields[] = {date::kFieldYear, date::kFieldMonth, date::kFieldDay,
                                    date::kFieldTime, date::kFieldZone,  date::kFieldDate,
                                    date::kFieldWeekday, date::kFieldYearday};
  for (int i = 0; i < 8; ++i) {
    if (!refined(refs, i)) continue;
    Cell out;
    date::get_field(&d, kFields[i], &out);
    return result(out);
  }
  result(d);
}

// wait: duration in seconds (integer! or float!) or a time!.
void wait(int32_t, const int32_t*) {
  Cell* d = arg(0);
  double seconds;
  switch (TYPE_OF(d)) {
    case TYPE_INTEGER:
    case TYPE_FLOAT:
    case TYPE_TIME:
      seconds = number_of(d);
      break;
    default:
      fire(ErrorCategory::kScript, "invalid-arg", *d);
  }
  if (!(seconds >= 0.0)) seconds = 0.0;
  if (g_event_loop) g_event_loop(seconds);
  else platform::sleep(seconds);
  result(none_cell());
}

// call: command [string! file!] /wait /show /console /shell /input in
// /output out /error err. in, out and err are string!, file! or binary!;
// what a command writes is appended to a string (line ends made LF) or
// inserted at a binary's position; a file receives it at its end.
namespace {

os::Redirect redirect_of(const Cell* target) {
  os::Redirect r;
  switch (TYPE_OF(target)) {
    case TYPE_STRING:
    case TYPE_BINARY: {
      r.kind = os::Redirect::Kind::kData;
      Cell v = *target;
      std::vector<uint8_t> bytes = TYPE_OF(target) == TYPE_STRING ? binary::string_utf8(&v) : binary::bytes_of(&v);
      r.data.assign(bytes.begin(), bytes.end());
      break;
    }
    case TYPE_FILE:
      r.kind = os::Redirect::Kind::kFile;
      r.path = file::to_os_path(target);
      // The system would read the name only up to a NUL: another file.
      if (r.path.find('\0') != std::string::npos) fire(ErrorCategory::kScript, "invalid-arg", *target);
      break;
    default:
      fire(ErrorCategory::kScript, "invalid-arg", *target);
  }
  return r;
}

void take_output(int32_t position, std::string& data) {
  Cell* target = arg(position);
  if (TYPE_OF(target) == TYPE_BINARY) {
    binary::insert_bytes(target, 0, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    return;
  }
  if (TYPE_OF(target) != TYPE_STRING) return;
  std::vector<uint8_t> bytes(data.begin(), data.end());
  simple_io::normalise_line_ends(bytes);
  string::append_os_text(target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

void call(int32_t, const int32_t* refs) {
  os::ProcessRequest request;
  bool file_command = TYPE_OF(arg(0)) == TYPE_FILE;
  request.command = file_command ? file::to_os_path(arg(0)) : os_text(url::utf8_text(arg(0)));
  // A command that names nothing (empty or blank) would run nothing and
  // answer 0 as if it had; one holding a NUL would run cut short at it.
  // Both are refused.
  if (request.command.find_first_not_of(" \t\r\n") == std::string::npos ||
      request.command.find('\0') != std::string::npos)
    fire(ErrorCategory::kScript, "invalid-arg", *arg(0));
  if (file_command) {
    // A file names one program, blanks and quotes included.
    std::string quoted = "\"";
    for (char c : request.command) {
      if (c == '"' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    request.command = quoted + "\"";
  }
  request.wait = refined(refs, 0);
  request.shell = refined(refs, 3);
  if (refined(refs, 2)) {
    request.input.kind = request.output.kind = request.error.kind = os::Redirect::Kind::kConsole;
  }
  if (refined(refs, 4)) {
    request.input = redirect_of(arg(refs[4]));
    if (request.input.kind == os::Redirect::Kind::kData && TYPE_OF(arg(refs[4])) == TYPE_STRING) {
      std::vector<uint8_t> bytes(request.input.data.begin(), request.input.data.end());
      simple_io::normalise_line_ends(bytes);
      request.input.data.assign(bytes.begin(), bytes.end());
      // Text goes to the process as the system takes it: an escaped byte
      // as the byte.
      request.input.data.resize(escaped_bytes_back(request.input.data.data(), request.input.data.size()));
    }
  }
  if (refined(refs, 5)) request.output = redirect_of(arg(refs[5]));
  if (refined(refs, 6)) request.error = redirect_of(arg(refs[6]));
  int64_t status = os::run_process(request);
  if (refined(refs, 5) && request.output.kind == os::Redirect::Kind::kData) take_output(refs[5], request.output.data);
  if (refined(refs, 6) && request.error.kind == os::Redirect::Kind::kData) take_output(refs[6], request.error.data);
  result(integer_cell(static_cast<int32_t>(status)));
}

// browse: the desktop's opener (xdg-open) is started on the url or file and
// not waited for.
void browse(int32_t, const int32_t*) {
  std::string target = os_text(url::utf8_text(arg(0)));
  if (!os::spawn_detached({"xdg-open", target})) fire(ErrorCategory::kAccess, "cannot-open", *arg(0));
  result(Cell{TYPE_UNSET, 0, 0, 0});
}

// recycle: /on /off.
void recycle(int32_t, const int32_t* refs) {
  if (refined(refs, 0) || refined(refs, 1)) {
    if (refined(refs, 0)) collector::set_enabled(true);
    if (refined(refs, 1)) collector::set_enabled(false);
    return result(Cell{TYPE_UNSET, 0, 0, 0});
  }
  collector::collect();
  double bytes = memory_in_use();
  if (bytes <= 2147483647.0) return result(integer_cell(static_cast<int32_t>(bytes)));
  Cell f{TYPE_FLOAT, 0, 0, 0};
  set_cell_float(&f, bytes);
  result(f);
}

}  // namespace kiv::natives
