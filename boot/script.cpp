#include "boot/script.h"

#include <sys/stat.h>

#include "boot/startup.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/host/os.h"
#include "runtime/eval/interpreter.h"
#include "runtime/collector.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/support.h"
#include "runtime/unicode.h"

namespace kiv::boot {
namespace {

// Evaluates the loaded block from the index in the cell (on the stack).
void evaluate_loaded(Cell* code) {
  Cell block = *code;
  interpreter::evaluate_block(&block, false);
}

// The value cell of a member of an object held in a member of system (or of
// system itself when object is null); null when one of them is missing.
Cell* system_member(const char* object, const char* member) {
  Cell* value = _context::value_of_symbol(symbol::intern("system"), _context::global());
  for (const char* name : {object, member}) {
    if (!name) continue;
    if (!value || TYPE_OF(value) != TYPE_OBJECT) return nullptr;
    uint32_t ctx = value->data1;
    int32_t i = _context::find_symbol(ctx, symbol::intern(name));
    if (i < 0) return nullptr;
    value = _context::value_at(ctx, static_cast<uint32_t>(i));
  }
  return value;
}

// Pushes a new string! of a command-line text. Arguments are bytes, as file
// names are, and are decoded as file names are: a byte that is no part of
// well-formed UTF-8 is kept as its escape, which a file path turns back
// into the byte, so a script with any name runs and its arguments arrive.
Cell* push_text(const std::string& text, uint32_t type = TYPE_STRING) {
  std::vector<uint32_t> chars = os_name_to_code_points(text);
  Cell* cell = stack::push_new_cell();
  string::init_cell(cell, static_cast<int32_t>(chars.size()));
  string::append_chars(cell, chars.data(), chars.size());
  cell->header = (cell->header & ~0xFFu) | type;
  return cell;
}

void set_member(const char* object, const char* member, const Cell* value) {
  Cell copy = *value;
  if (Cell* slot = system_member(object, member)) *slot = copy;
}

}  // namespace

void set_script_args(const std::string& program, const std::string& script,
                     const std::vector<std::string>& args) {
  stack::TopGuard guard;
  set_member("script", "args", push_text(os::join_command_line(args)));
  Cell* list = block::push_only_star(static_cast<int32_t>(args.size()));
  for (const std::string& a : args) {
    Cell* s = push_text(a);
    Cell copy = *s;
    Cell held = *list;
    *series_new_tail_cell(held.data2) = copy;
    stack::drop_cells(1);
  }
  set_member("options", "args", list);
  Cell none{TYPE_NONE, 0, 0, 0};
  set_member("options", "script", script.empty() ? &none : push_text(script, TYPE_FILE));
  set_member("options", "boot", push_text(program));
}

void run_eval(std::string_view text, bool library) {
  stack::FrameGuard guard;
  stack::open_call_frame(nullptr);
  Cell* code = stack::push_new_cell();
  load_text(text, code);
  if (library) block::mark_library_code(code->data2);
  evaluate_loaded(code);
  stack::pop_frame_drop();
}

void refuse_irregular_script() {
  Cell* script = system_member("options", "script");
  if (!script || TYPE_OF(script) != TYPE_FILE) return;
  struct stat st;
  // A missing file is left to the read, which says it cannot open it.
  if (stat(file::to_os_path(script).c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    fire(ErrorCategory::kAccess, "not-regular", *script);
}

void run_file() {
  refuse_irregular_script();
  stack::FrameGuard guard;
  stack::open_call_frame(nullptr);
  Cell* code = stack::push_new_cell();
  load_text("do/args to-kiv-file system/options/script system/script/args", code);
  // The runner's own line is no code of the user's: an error raised before
  // the script runs (no header, unreadable) is placed at none of it.
  block::mark_library_code(code->data2);
  evaluate_loaded(code);
  stack::pop_frame_drop();
}

void run_standard_input(std::string_view bytes) {
  stack::FrameGuard guard;
  stack::open_call_frame(nullptr);
  // Decoded as read decodes a file: a byte-order mark skipped, line ends
  // made LF, malformed UTF-8 refused.
  Cell* text;
  {
    NoCollectScope no_collection;
    uint32_t node = load_utf8_string(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0, nullptr, true);
    text = stack::push_new_cell();
    *text = Cell{TYPE_STRING, 0, node, 0};
  }
  Cell* code = stack::push_new_cell();
  load_text("apply :do-file", code);
  Cell* arguments = stack::push_new_cell();
  // The text takes the place of the first none.
  load_text("none none system/script/args", arguments);
  node_buffer(arguments->data2)->own_head_cell()[0] = *text;
  Cell held = *arguments;
  block::append_cell(code, &held);
  // Through apply, as do calls it: do-file's frame is anonymous, so an
  // error's stack names the script's functions; and the runner's own line
  // is no code of the user's.
  block::mark_library_code(code->data2);
  evaluate_loaded(code);
  stack::pop_frame_drop();
}

}  // namespace kiv::boot
