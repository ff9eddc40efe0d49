// The view case tables' window system: the recording fake, which the
// runner installs as the program's window system (tests/run_cases.cpp), and the words through which a table drives
// it (bound when the view engine starts it):
//
//   kws-event face type spec  queues an event for the face's window as the
//                             user would make it; spec is a block of
//                             offset:, key: (a char! or a key word),
//                             flags: [words], picked: (integer or float);
//                             false when the face has no window
//   kws-type face text        the user types a new text into a field
//   kws-pass                  one loop pass: whether an event was handled
//   kws-drain                 passes until none is left: how many ran
//   kws-record                the calls recorded since the last read
//   kws-display face          the display list of the face's window: "paint"
//                             and what the paint drew
//   kws-state face            the window's state as a text, none without one
//                             (an area's tab stops when not 4 characters)
//   kws-name face             the record's name of the face's window
//   kws-screens spec          replaces the displays: a block of position,
//                             size (pixels) and scale for each
//   kws-pointer position      the mouse pointer on the desktop
//   kws-answer value          the next dialog's answer: none, or a block of
//                             strings
//   kws-time                  the virtual clock, in milliseconds
//   kws-request               the last file or folder request: [title name
//                             [filter strings]]
//   kws-choose face path      the user chooses a menu item of the face's
//                             window by its positions from 1, one integer
//                             per level (the open context menu, else the
//                             menu bar); false when there is none
//   kws-cameras names         the camera devices: a block of strings
#include <cmath>
#include <string>
#include <vector>

#include "tests/view/fake_driver.h"

#include "boot/startup.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/event.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/support.h"
#include "view/backend/fake/fake.h"
#include "view/gui/face.h"
#include "view/gui/gui.h"

namespace {

using kiv::Cell;
namespace kws = kiv::kws;
namespace gui = kiv::gui;

kws::FakeWindowSystem g_fake;

Cell* arg(int n) { return kiv::stack::arguments() + n; }
void result(const Cell& c) { *arg(0) = c; }
Cell none_cell() { return Cell{kiv::TYPE_NONE, 0, 0, 0}; }

Cell* push_text(const std::string& text) {
  Cell* s = kiv::stack::push_new_cell();
  kiv::string::init_cell(s, static_cast<int32_t>(text.size() + 1));
  kiv::string::append_utf8(s, text);
  return s;
}

void answer_lines(const std::vector<std::string>& lines) {
  Cell* out = kiv::stack::push_new_cell();
  kiv::block::init_cell(out, static_cast<int32_t>(lines.size()));
  for (const std::string& line : lines) {
    Cell* s = push_text(line);
    kiv::block::append_cell(out, s);
    kiv::stack::drop_cells(1);
  }
  result(*out);
}

kws::Point point_of(const Cell& c) {
  if (TYPE_OF(&c) == kiv::TYPE_PAIR) return {double(kiv::pair::x(&c)), double(kiv::pair::y(&c))};
  if (TYPE_OF(&c) == kiv::TYPE_POINT2D) return {kiv::point::coordinate(&c, 0), kiv::point::coordinate(&c, 1)};
  return {};
}

// The key of a set-word spec entry, as text.
std::string key_text(const Cell& c) { return std::string(kiv::symbol::utf8_of(c.data2)); }

void kws_event() {
  kws::Id id = gui::window_of(arg(0));
  Cell type = *arg(1);
  Cell spec = *arg(2);
  if (id == kws::kNone) {
    result(Cell{kiv::TYPE_LOGIC, 0, 0, 0});
    return;
  }
  // The type word's code, through event!'s table.
  Cell probe{kiv::TYPE_EVENT, 0, 0, 0};
  kiv::event::word_to_type(&probe, &type);
  kws::Event e;
  e.type = probe.data1;
  e.window = id;
  uint32_t n = kiv::series_length(spec.data2);
  for (uint32_t i = spec.data1; i + 1 < n; i += 2) {
    Cell k = kiv::series_head_cell(spec.data2)[i];
    Cell v = kiv::series_head_cell(spec.data2)[i + 1];
    std::string key = key_text(k);
    if (key == "offset") {
      e.offset = point_of(v);
    } else if (key == "key") {
      if (TYPE_OF(&v) == kiv::TYPE_CHAR) e.key = v.data2;
      else e.key_name = key_text(v);
    } else if (key == "flags" && TYPE_OF(&v) == kiv::TYPE_BLOCK) {
      for (uint32_t j = v.data1; j < kiv::series_length(v.data2); ++j) {
        Cell f = kiv::series_head_cell(v.data2)[j];
        e.flags |= kiv::event::flag_word_to_bit(&f);
      }
    } else if (key == "picked") {
      if (TYPE_OF(&v) == kiv::TYPE_INTEGER) {
        e.picked_kind = kws::Picked::kInteger;
        e.picked = static_cast<int32_t>(v.data2);
      } else if (TYPE_OF(&v) == kiv::TYPE_FLOAT) {
        e.picked_kind = kws::Picked::kFloat;
        e.picked = kiv::cell_float(&v);
      }
    }
  }
  g_fake.push(e);
  result(Cell{kiv::TYPE_LOGIC, 1, 0, 0});
}

void kws_type() {
  kws::Id id = gui::window_of(arg(0));
  g_fake.type_text(id, gui::text16(*arg(1)));
  result(Cell{kiv::TYPE_LOGIC, id != kws::kNone, 0, 0});
}

void kws_pass() { result(Cell{kiv::TYPE_LOGIC, g_fake.pass() ? 1u : 0u, 0, 0}); }

void kws_drain() {
  int32_t count = 0;
  while (g_fake.pending_events() > 0 && g_fake.pass()) ++count;
  Cell c;
  kiv::integer::init_cell(&c, count);
  result(c);
}

void kws_record() { answer_lines(g_fake.take_record()); }

void kws_display() { answer_lines(g_fake.display_list(gui::window_of(arg(0)))); }

std::string number_text(double v) {
  char buffer[32];
  if (v == std::floor(v)) std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(v));
  else std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

void kws_state() {
  const kws::FakeWindowSystem::Window* w = g_fake.window(gui::window_of(arg(0)));
  if (!w) {
    result(none_cell());
    return;
  }
  const kws::CreateSpec& s = w->state;
  std::string text = std::string(kws::kind_name(s.kind)) + (s.visible ? " visible" : " hidden") +
                     (s.enabled ? " enabled" : " disabled") + " " + number_text(s.position.x) + "x" +
                     number_text(s.position.y) + " " + number_text(s.size.width) + "x" + number_text(s.size.height);
  if (s.text) {
    std::string utf8;
    for (char16_t c : *s.text) utf8.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    text += " \"" + utf8 + "\"";
  }
  if (w->timer_ms > 0) text += " timer " + number_text(w->timer_ms);
  if (s.kind == kws::Kind::kArea && s.tabs != 4) text += " tabs " + std::to_string(s.tabs);
  result(*push_text(text));
}

void kws_name() {
  kws::Id id = gui::window_of(arg(0));
  if (id == kws::kNone) result(none_cell());
  else result(*push_text(kws::FakeWindowSystem::name_of(id)));
}

void kws_screens() {
  Cell spec = *arg(0);
  std::vector<kws::Screen> screens;
  uint32_t n = kiv::series_length(spec.data2);
  uint32_t id = 0;
  for (uint32_t i = spec.data1; i + 2 < n; i += 3) {
    Cell at = kiv::series_head_cell(spec.data2)[i];
    Cell size = kiv::series_head_cell(spec.data2)[i + 1];
    Cell scale = kiv::series_head_cell(spec.data2)[i + 2];
    kws::Point p = point_of(at), s = point_of(size);
    screens.push_back(kws::Screen{++id, static_cast<int32_t>(p.x), static_cast<int32_t>(p.y),
                                  static_cast<int32_t>(s.x), static_cast<int32_t>(s.y),
                                  gui::number_q(scale) ? gui::number(scale) : 1.0});
  }
  g_fake.set_screens(screens);
  result(none_cell());
}

void kws_pointer() {
  kws::Point p = point_of(*arg(0));
  g_fake.set_pointer(static_cast<int32_t>(p.x), static_cast<int32_t>(p.y));
  result(none_cell());
}

void kws_answer() {
  Cell v = *arg(0);
  if (TYPE_OF(&v) != kiv::TYPE_BLOCK) {
    g_fake.queue_dialog_answer(std::nullopt);
  } else {
    std::vector<std::u16string> texts;
    for (uint32_t i = v.data1; i < kiv::series_length(v.data2); ++i) texts.push_back(gui::text16(kiv::series_head_cell(v.data2)[i]));
    g_fake.queue_dialog_answer(texts);
  }
  result(none_cell());
}

void kws_time() {
  Cell c;
  kiv::float_::init_cell(&c, g_fake.now_ms());
  result(c);
}

void kws_choose() {
  kws::Id id = gui::window_of(arg(0));
  Cell path = *arg(1);
  std::vector<int> at;
  for (uint32_t i = path.data1; i < kiv::series_length(path.data2); ++i) {
    Cell c = kiv::series_head_cell(path.data2)[i];
    if (TYPE_OF(&c) == kiv::TYPE_INTEGER) at.push_back(static_cast<int32_t>(c.data2));
  }
  result(Cell{kiv::TYPE_LOGIC, g_fake.choose_menu(id, at) ? 1u : 0u, 0, 0});
}

void kws_request() {
  const kws::FileRequest& r = g_fake.last_file_request();
  Cell* out = kiv::stack::push_new_cell();
  kiv::block::init_cell(out, 3);
  Cell* title = gui::push_string16(r.title);
  kiv::block::append_cell(out, title);
  Cell* name = gui::push_string16(r.name);
  kiv::block::append_cell(out, name);
  Cell* filter = kiv::stack::push_new_cell();
  kiv::block::init_cell(filter, static_cast<int32_t>(r.filter.size()));
  for (const std::u16string& f : r.filter) {
    Cell* s = gui::push_string16(f);
    kiv::block::append_cell(filter, s);
    kiv::stack::drop_cells(1);
  }
  kiv::block::append_cell(out, filter);
  result(*out);
}

void kws_cameras() {
  Cell v = *arg(0);
  std::vector<std::u16string> names;
  for (uint32_t i = v.data1; i < kiv::series_length(v.data2); ++i) names.push_back(gui::text16(kiv::series_head_cell(v.data2)[i]));
  g_fake.set_camera_devices(std::move(names));
  result(none_cell());
}

struct DriverWord {
  const char* word;
  const char* spec;
  void (*entry)();
};
const DriverWord kWords[] = {
    {"kws-event", "[face [object!] type [word!] spec [block!]]", kws_event},
    {"kws-type", "[face [object!] text [string!]]", kws_type},
    {"kws-pass", "[]", kws_pass},
    {"kws-drain", "[]", kws_drain},
    {"kws-record", "[]", kws_record},
    {"kws-display", "[face [object!]]", kws_display},
    {"kws-state", "[face [object!]]", kws_state},
    {"kws-name", "[face [object!]]", kws_name},
    {"kws-screens", "[spec [block!]]", kws_screens},
    {"kws-pointer", "[position [pair!]]", kws_pointer},
    {"kws-answer", "[value [block! none!]]", kws_answer},
    {"kws-time", "[]", kws_time},
    {"kws-request", "[]", kws_request},
    {"kws-choose", "[face [object!] path [block!]]", kws_choose},
    {"kws-cameras", "[names [block!]]", kws_cameras},
};

void bind_words() {
  for (const DriverWord& w : kWords) {
    kiv::stack::TopGuard guard;
    Cell* spec = kiv::stack::push_new_cell();
    kiv::boot::load_text(w.spec, spec);
    Cell inner = *kiv::series_head_cell(spec->data2);
    *spec = inner;
    kiv::_context::bind_block(spec, kiv::_context::global(), false);
    kiv::routine::push(spec, nullptr, kiv::routine::register_entry(std::string("driver-") + w.word, w.entry), 0,
                       true);
    Cell word = kiv::word::load(w.word);
    kiv::_context::set_word(&word, kiv::stack::last_pushed());
  }
}

}  // namespace

kiv::kws::WindowSystem* kiv::viewtest::make_fake_window_system() {
  bind_words();
  g_fake.set_canvas_maker(kws::record_paint);
  return &g_fake;
}
