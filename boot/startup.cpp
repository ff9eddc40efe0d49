#include "boot/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "library/codec_routines.h"
#include "library/routines.h"
#include "runtime/case_fold.h"
#include "runtime/collector.h"
#include "runtime/cycle_stack.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/library_context.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/event.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/kivbin.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/lexer_loaders.h"
#include "runtime/eval/native_bodies.h"
#include "runtime/eval/natives.h"
#include "runtime/eval/natives_control.h"
#include "runtime/eval/natives_core.h"
#include "runtime/eval/natives_host.h"
#include "runtime/eval/natives_math.h"
#include "runtime/eval/natives_sets.h"
#include "runtime/eval/natives_value.h"
#include "runtime/eval/parse.h"
#include "runtime/handles.h"
#include "runtime/host/console.h"
#include "runtime/host/files.h"
#include "runtime/host/random.h"
#include "runtime/lexer/lexer.h"
#include "runtime/memory.h"
#include "runtime/ownership.h"
#include "runtime/platform.h"
#include "runtime/platform_memory.h"
#include "runtime/print_hooks.h"
#include "runtime/series.h"
#include "runtime/stack.h"

namespace kiv::boot {
namespace {

const Source kSources[] = {
#include "boot_sources.inc"
};

bool g_started = false;
bool g_library_loaded = false;
const uint8_t* g_payload = nullptr;
size_t g_payload_size = 0;
bool g_payload_read_only = false;  // data of the executable, never written
LibraryOrigin g_origin = LibraryOrigin::kEmbeddedText;
// The root block's cell holding the block of the loaded sources: one block
// per source, in binding order.
uint32_t g_sources_cell = 0;

// The second phase, when the program carries one.
struct SecondPhase {
  const uint8_t* payload = nullptr;
  size_t size = 0;
  const char* const* names = nullptr;
  uint32_t count = 0;
};
SecondPhase g_second;
// The root block's cell holding the block of the second phase's sources.
uint32_t g_second_cell = 0;

// Start-up cannot go on: the message on standard error, a non-zero status.
constexpr const char* kNoMemoryToStart = "not enough memory to start (internal/no-memory)";

[[noreturn]] void boot_failure(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "*** Boot Error: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(kBootFailureStatus);
}

// The block of the loaded sources (kept in the root block).
Cell loaded_sources() { return series_head_cell(root_block())[g_sources_cell]; }

// The block of source i as loaded.
Cell source_block(uint32_t i) {
  Cell all = loaded_sources();
  return series_head_cell(all.data2)[i];
}

// Loads the source file name of the folder through the lexer and appends its
// block to the block all.
void append_source_file(const char* folder, const char* name, const Cell* all) {
  std::string path = std::string(folder) + "/" + name;
  std::string text;
  if (!simple_io::read_whole_file(path, &text)) boot_failure("cannot read the source " + path);
  Cell* block = stack::push_new_cell();
  load_text(text, block);
  Cell copy = *block;
  *series_new_tail_cell(all->data2) = copy;
  stack::drop_cells(1);
}

// Loads every source in binding order into one block kept in the root
// block: from the folder named by KIV_BOOT_SOURCES (text through the lexer),
// else from the boot payload (Kivbin), else from the embedded text.
void load_sources() {
  uint32_t count = 0;
  const Source* list = sources(&count);
  stack::TopGuard guard;
  Cell* all = stack::push_new_cell();
  const char* folder = std::getenv(kSourceFolderVariable);
  if (folder && *folder) {
    g_origin = LibraryOrigin::kSourceFolder;
    block::init_cell(all, static_cast<int32_t>(count));
    for (uint32_t i = 0; i < count; ++i) {
      append_source_file(folder, list[i].name, all);
    }
  } else if (g_payload) {
    g_origin = LibraryOrigin::kPayload;
    block::init_cell(all, static_cast<int32_t>(count));
    try {
      kivbin::decode(std::span<const uint8_t>(g_payload, g_payload_size), all, kivbin::Mode::kBoot);
    } catch (const LanguageError& e) {
      if (e.category == ErrorCategory::kInternal && e.id == "no-memory") boot_failure(kNoMemoryToStart);
      boot_failure(std::string("the boot payload is damaged: ") + e.what());
    }
    // Everything was copied out of the payload: its pages need not stay.
    if (g_payload_read_only) platform::release_read_only(g_payload, g_payload_size);
    uint32_t n = series_length(all->data2);
    if (n != count) boot_failure("the boot payload holds " + std::to_string(n) + " sources, start-up expects " +
                                 std::to_string(count));
    for (uint32_t i = 0; i < n; ++i)
      if (TYPE_OF(series_head_cell(all->data2) + i) != TYPE_BLOCK)
        boot_failure(std::string("the boot payload's value for ") + list[i].name + " is not a block");
  } else {
    g_origin = LibraryOrigin::kEmbeddedText;
    block::init_cell(all, static_cast<int32_t>(count));
    for (uint32_t i = 0; i < count; ++i) {
      Cell* block = stack::push_new_cell();
      load_text(list[i].text, block);
      Cell copy = *block;
      *series_new_tail_cell(all->data2) = copy;
      stack::drop_cells(1);
    }
  }
  // Library code: tracing sees into none of it.
  for (uint32_t i = 0; i < count; ++i) block::mark_library_code(series_head_cell(all->data2)[i].data2);
  Cell copy = *all;
  g_sources_cell = series_length(root_block());
  *series_new_tail_cell(root_block()) = copy;
}

// Loads the second phase's sources into one block kept in the root block:
// from the folder named by KIV_BOOT_SOURCES when it is set, else from the
// second payload.
void load_second_sources() {
  if (!g_second.payload) return;
  stack::TopGuard guard;
  Cell* all = stack::push_new_cell();
  block::init_cell(all, static_cast<int32_t>(g_second.count));
  const char* folder = std::getenv(kSourceFolderVariable);
  if (folder && *folder) {
    for (uint32_t i = 0; i < g_second.count; ++i) {
      append_source_file(folder, g_second.names[i], all);
    }
  } else {
    try {
      kivbin::decode(std::span<const uint8_t>(g_second.payload, g_second.size), all, kivbin::Mode::kBoot);
    } catch (const LanguageError& e) {
      if (e.category == ErrorCategory::kInternal && e.id == "no-memory") boot_failure(kNoMemoryToStart);
      boot_failure(std::string("the second boot payload is damaged: ") + e.what());
    }
    platform::release_read_only(g_second.payload, g_second.size);
  }
  uint32_t n = series_length(all->data2);
  if (n != g_second.count)
    boot_failure("the second boot payload holds " + std::to_string(n) + " sources, start-up expects " +
                 std::to_string(g_second.count));
  for (uint32_t i = 0; i < n; ++i) {
    if (TYPE_OF(series_head_cell(all->data2) + i) != TYPE_BLOCK)
      boot_failure(std::string("the second boot payload's value for ") + g_second.names[i] + " is not a block");
    block::mark_library_code(series_head_cell(all->data2)[i].data2);
  }
  Cell copy = *all;
  g_second_cell = series_length(root_block());
  *series_new_tail_cell(root_block()) = copy;
}

// The index of a source in binding order; a missing one is a boot failure.
uint32_t source_index(const char* name) {
  uint32_t count = 0;
  const Source* list = sources(&count);
  for (uint32_t i = 0; i < count; ++i)
    if (std::strcmp(list[i].name, name) == 0) return i;
  boot_failure(std::string("no source ") + name);
}

// Binds the words of a spec file: each entry is a set-word, the spec block
// and the table index; the word gets a native! or action! (type) made from
// them.
void bind_spec_file(const char* name, uint32_t type) {
  Cell* file = stack::push_new_cell();
  *file = source_block(source_index(name));
  uint32_t node = file->data2;
  uint32_t n = series_length(node);
  for (uint32_t i = 0; i + 2 < n; i += 3) {
    Cell word = series_head_cell(node)[i];
    Cell spec = series_head_cell(node)[i + 1];
    Cell index = series_head_cell(node)[i + 2];
    if (TYPE_OF(&word) != TYPE_SET_WORD || TYPE_OF(&spec) != TYPE_BLOCK || TYPE_OF(&index) != TYPE_INTEGER)
      boot_failure(std::string("bad entry in ") + name);
    Cell* value = stack::push_new_cell();
    native::init_cell(value, type, spec.data2, index.data2);
    native::remember_builtin(value);
    word.header = TYPE_WORD;
    context::set_word(&word, value);
    stack::drop_cells(1);
  }
  stack::drop_cells(1);
}

// Sets the word of every registered type's name to its datatype! value;
// series! is left to the library, where it names a typeset.
void bind_datatype_words() {
  for (uint32_t t = 1; t < kTypeTableSize; ++t) {
    if (t == TYPE_SERIES || !type_registered(t) || type_name_table[t].word.header == 0) continue;
    Cell word = type_name_table[t].word;
    Cell value{TYPE_DATATYPE, t, 0, 0};
    context::set_word(&word, &value);
  }
}

// Runs one module's top-level code.
void run_module_block(Cell module) {
  stack::FrameGuard guard;
  stack::open_call_frame(nullptr);
  Cell* code = stack::push_new_cell();
  *code = module;
  Cell block = *code;
  interpreter::evaluate_block(&block, true);
  stack::pop_frame_drop();
}

void run_module(uint32_t i) { run_module_block(source_block(i)); }

// Runs the second phase's modules in binding order.
void run_second_phase() {
  if (!g_second.payload) return;
  for (uint32_t i = 0; i < g_second.count; ++i) {
    Cell all = series_head_cell(root_block())[g_second_cell];
    run_module_block(series_head_cell(all.data2)[i]);
  }
}

// The value of system/options/float/<name>, null when the library has no
// such member.
const Cell* float_option(const char* name) {
  // The symbols are interned before any address is read: interning may
  // allocate, which moves buffers.
  uint32_t path[] = {symbol::intern("options"), symbol::intern("float"), symbol::intern(name)};
  uint32_t system = symbol::intern("system");
  const Cell* value = context::value_of_symbol(system, context::global());
  for (uint32_t member : path) {
    if (!value || TYPE_OF(value) != TYPE_OBJECT) return nullptr;
    int32_t i = context::find_symbol(value->data1, member);
    if (i < 0) return nullptr;
    value = context::value_at(value->data1, static_cast<uint32_t>(i));
  }
  return value;
}

// The runtime's float text flags take the values the library gave
// system/options/float, so the option read and the behaviour agree from the
// start (later changes go through the option's change handler).
void sync_float_options() {
  auto truth = [](const Cell* v) {
    return !(TYPE_OF(v) == TYPE_NONE || (TYPE_OF(v) == TYPE_LOGIC && v->data1 == 0));
  };
  if (const Cell* v = float_option("pretty?")) float_::pretty_print_q = truth(v);
  if (const Cell* v = float_option("full?")) float_::full_support_q = truth(v);
}

// Every source but the spec files of boot/ is a module.
bool module_q(const char* name) { return std::strncmp(name, "boot/", 5) != 0; }

// The word through which library modules make their routines, and its
// routine: routine* spec [block!] entry [word!].
constexpr const char* kRoutineMaker = "routine*";

void bind_routine_maker(Cell* word) {
  if (routine::find_entry(kRoutineMaker) == 0) routine::register_entry(kRoutineMaker, library::make_routine);
  stack::TopGuard guard;
  Cell* spec = stack::push_new_cell();
  load_text("spec [block!] entry [word!]", spec);
  routine::push(spec, nullptr, routine::find_entry(kRoutineMaker), 0, false);
  context::set_word(word, stack::last_pushed());
}

}  // namespace

const Source* sources(uint32_t* count) {
  *count = sizeof kSources / sizeof kSources[0];
  return kSources;
}

const char* source_text(std::string_view name) {
  for (const Source& s : kSources)
    if (name == s.name) return s.text;
  return nullptr;
}

void load_text(std::string_view text, Cell* out) {
  lexer::LexRequest request;
  request.input = reinterpret_cast<const uint8_t*>(text.data());
  request.length = text.size();
  lexer::LexResult result = lexer::lex_source(request);
  *out = Cell{TYPE_BLOCK, 0, result.block, 0};
}

void set_boot_payload(const uint8_t* data, size_t size, bool read_only_data) {
  g_payload = data;
  g_payload_size = size;
  g_payload_read_only = read_only_data;
}

std::span<const uint8_t> boot_payload() { return {g_payload, g_payload ? g_payload_size : 0}; }

void set_second_phase(const uint8_t* data, size_t size, const char* const* names, uint32_t count) {
  g_second = SecondPhase{data, size, names, count};
}

bool second_phase_q() { return g_second.payload != nullptr; }

LibraryOrigin library_origin() { return g_origin; }

void runtime_core_init() {
  if (g_started) return;
  g_started = true;
  set_boot_mode(true);
  init_hooks();
  platform::init();
  console::init();
  random::init();
  init_memory();  // the first node and series frames, the root block
  init_handles();
  register_datatypes();
  actions_init();
  cycle_stack::init();
  symbol::init_table();
  context::init_global();  // and the words of the type names
  init_case_folding();
  word::init_builtin_words();
  natives_init();
  parse::init();  // the parse stacks
  ownership::init();
  stack::init();
  lexer::init();
  lexer::install_default_loaders();
}

void runtime_init() {
  if (g_library_loaded) return;
  g_library_loaded = true;
  runtime_core_init();
  load_sources();
  load_second_sources();
  bind_datatype_words();
  library::bind_typeset_words();
  bind_spec_file("boot/natives.kiv", TYPE_NATIVE);
  bind_spec_file("boot/actions.kiv", TYPE_ACTION);
  error::set_near_reader(interpreter::error_position);
  interpreter::init();
  slot_table::init();
  collector::init_counters();
  library::register_routines();
  kivbin::register_routines();
  library::register_codec_routines();
  image::register_routines();
}

namespace {

// Registers event! once the library's top-level code has run, sets its
// datatype word and binds its routines to their global words.
void init_event_type() {
  event::init();
  Cell type_word = type_name_table[TYPE_EVENT].word;
  Cell type_value{TYPE_DATATYPE, TYPE_EVENT, 0, 0};
  type_word.header = TYPE_WORD;
  context::set_word(&type_word, &type_value);
  for (const event::Routine& r : event::kRoutines) {
    stack::TopGuard guard;
    Cell* spec = stack::push_new_cell();
    load_text(r.spec, spec);
    Cell inner = *series_head_cell(spec->data2);
    *spec = inner;
    context::bind_block(spec, context::global(), false);
    routine::push(spec, nullptr, routine::register_entry(r.word, r.entry), 0, true);
    Cell word = word::load(r.word);
    context::set_word(&word, stack::last_pushed());
  }
}

// The library keeps the functions its words named when start-up ends: the
// library context (library_context.h) holds a word for each global word
// that named a function, native, action, op or routine then, with that
// value. Every word and get-word of library code (a block flagged
// kSeriesLibrary: the modules, and the bodies and objects made from them)
// bound to such a global word is bound to the library context's word
// instead; a script that gives `+` or `pick` a value of its own changes
// what its own code calls, never what `first`, `mod` or the runner call.
// Set-words and lit-words keep the global binding, and so does every word
// naming other data (system, datatypes, values a script may set), which
// library code shares with scripts. Blocks copied from library code later
// keep the bindings.
void keep_library_words() {
  const uint32_t global = context::global();
  const uint32_t count = context::word_count(global);
  uint32_t functions = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const Cell* value = context::global_slot(i);
    functions += value && any_function_q(TYPE_OF(value)) ? 1 : 0;
  }
  if (functions == 0) return;
  RootedNode library(context::allocate(functions, false, false, 0, kContextGlobal));
  // The library context's index of each global word kept, -1 for the others.
  std::vector<int32_t> kept(count, -1);
  for (uint32_t i = 0; i < count; ++i) {
    const Cell* value = context::global_slot(i);
    if (!value || !any_function_q(TYPE_OF(value))) continue;
    const Cell word = *context::word_at(global, i);
    const Cell fn = *value;
    context::put_symbol(library, &word, &fn);
    kept[i] = context::find_symbol(library, word.data2);
  }
  // Kept by a word bound to it in the root block (a word marks its context).
  const Cell keeper{TYPE_WORD, library, context::word_at(library, 0)->data2, 0};
  *series_new_tail_cell(root_block()) = keeper;
  context::set_library(library);

  // Every live node's buffer; nothing below allocates.
  NoCollectScope no_collection;
  for (NodeFrame* f = memory_state().node_first; f; f = f->next) {
    for (uint32_t s = 0; s < f->capacity; ++s) {
      const uintptr_t slot = f->slots[s];
      if (slot == 0 || (slot & 1)) continue;
      const uint32_t node = (f->index << kNodeSlotBits) | s;
      SeriesBuffer* b = node_buffer(node);
      if (!(b->flags & kSeriesLibrary) || b->unit() != sizeof(Cell)) continue;
      Cell* cells = reinterpret_cast<Cell*>(b->data() + b->head);
      const uint32_t n = b->length();
      bool noted = false;
      for (uint32_t i = 0; i < n; ++i) {
        Cell& c = cells[i];
        if (c.data1 != global || c.data3 >= count || kept[c.data3] < 0) continue;
        if (TYPE_OF(&c) != TYPE_WORD && TYPE_OF(&c) != TYPE_GET_WORD) continue;
        if (!noted) note_cells_written(b);  // a plan made of the block no longer holds
        noted = true;
        c.data1 = library;
        c.data3 = static_cast<uint32_t>(kept[c.data3]);
      }
    }
  }
}

}  // namespace

void boot_library() {
  collector::set_enabled(true);
  set_boot_mode(false);
  Cell maker = word::load(kRoutineMaker);
  bind_routine_maker(&maker);
  uint32_t count = 0;
  const Source* list = sources(&count);
  for (uint32_t i = 0; i < count; ++i)
    if (module_q(list[i].name)) run_module(i);
  init_event_type();
  run_second_phase();
  // Routines are made only by the library.
  Cell unset{TYPE_UNSET, 0, 0, 0};
  context::set_word(&maker, &unset);
  keep_library_words();
  interpreter::bind_native_bodies();
  sync_float_options();
  error::keep_system();
}

void start() {
  // KIV_GC_TORTURE_BOOT=0 keeps the collector's torture mode off until
  // start-up ends: start-up is the same in every process, so a test leg that
  // tortures it once need not repeat it in each of its processes.
  const char* boot = std::getenv("KIV_GC_TORTURE_BOOT");
  collector::TortureIntervalScope torture_after_start(
      boot && std::strcmp(boot, "0") == 0 ? 0 : collector::torture_interval());
  // Memory refused before the library stands has no language error to
  // become: start-up says what it lacked and ends.
  try {
    runtime_init();
    boot_library();
  } catch (const LanguageError& e) {
    if (e.category == ErrorCategory::kInternal && e.id == "no-memory") boot_failure(kNoMemoryToStart);
    throw;
  } catch (const std::bad_alloc&) {
    boot_failure(kNoMemoryToStart);
  }
}

}  // namespace kiv::boot
