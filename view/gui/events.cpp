// The bridge from the window system to the view engine: each kws event
// becomes an event! value handed to system/view/awake, under a frame that
// stops every error and departure (an error is printed, the window system
// never sees one), with tracing off. Before an event of a control is
// dispatched, the face takes what the user changed (a moved or resized
// window's offset or size, a field's text, a list's selection, a check
// box's state), as the window system already shows it.
//
// Also here: the hooks that reach the window system from below (event!'s
// sender, wait's loop) and the paint and screen callbacks.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/char.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/event.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/percent.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/natives_host.h"
#include "runtime/eval/trace.h"
#include "runtime/host/console.h"
#include "runtime/host/image/image_backend.h"
#include "runtime/ownership.h"
#include "runtime/raise.h"
#include "runtime/scope_guard.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"
#include "view/kws/kws.h"
#include "view/gui/draw_entry.h"
#include "view/gui/events.h"
#include "view/gui/face.h"
#include "view/gui/gui.h"
#include "view/gui/menus.h"
#include "view/gui/text_layout.h"
#include "view/gui/views.h"

namespace kiv::gui {
namespace {

namespace et = kws::event_type;

constexpr Cell kNoneCell{TYPE_NONE, 0, 0, 0};

uint32_t g_sym_system = 0, g_sym_view = 0, g_sym_awake = 0, g_sym_platform = 0, g_sym_refresh_screens = 0,
         g_sym_text = 0;
// The canvas of the paint running now (draw-face draws on it), null outside
// a paint.
kws::Canvas* g_canvas = nullptr;

// A member of an object by symbol; false when absent.
bool member(const Cell& object, uint32_t sym, Cell* out) {
  if (TYPE_OF(&object) != TYPE_OBJECT) return false;
  int32_t i = context::find_symbol(object::context_of(&object), sym);
  if (i < 0) return false;
  *out = field(&object, static_cast<uint32_t>(i));
  return true;
}

// system/view/<sym> (and one level deeper with a second symbol).
bool view_member(uint32_t sym, Cell* out, uint32_t sub = 0) {
  Cell* system = context::value_of_symbol(g_sym_system, context::global());
  if (!system) return false;
  Cell view;
  if (!member(*system, g_sym_view, &view) || !member(view, sym, out)) return false;
  if (sub) {
    Cell holder = *out;
    return member(holder, sub, out);
  }
  return true;
}

Cell root_window(const Cell& face) {
  Cell w = face;
  for (int depth = 0; depth < 1000 && TYPE_OF(&w) == TYPE_OBJECT; ++depth) {
    kws::Kind kind;
    if (face_kind(&w, &kind) && kind == kws::Kind::kWindow) return w;
    w = facet(&w, kFacetParent);
  }
  return kNoneCell;
}

Cell point_cell(kws::Point p) {
  Cell c;
  point2D::make_in(&c, p.x, p.y);
  return c;
}

// The face's text takes the text its window shows; the face's owner hears
// of it as of an in-place change (a field's data follows).
void take_text(Cell* face, kws::Id id) {
  std::u16string now = ws().text(id);
  Cell text = facet(face, kFacetText);
  if (string::any_string_q(TYPE_OF(&text))) {
    Cell* t = stack::push_copy(&text);
    string::reset(t);
    if (!now.empty()) load_utf16le_string(reinterpret_cast<const uint8_t*>(now.data()), now.size(), t, false);
    ownership::check(t, words::WORD_POKED, 0, string::length(t));
    return;
  }
  // No string yet: the new one is set as a script would set it.
  Cell* fresh = push_string16(now);
  Cell* old = stack::push_copy(&text);
  put_facet(face, kFacetText, *fresh);
  Cell word{TYPE_WORD, 0, g_sym_text, 0};
  object::fire_on_change(face, &word, old, fresh);
}

// A field's or area's selected takes the selection the user left: none
// when empty, else the pair of its first (from 1) and last character.
void take_edit_selection(Cell* face, kws::Id id) {
  int32_t start = 0, end = 0;
  if (!ws().edit_selection(id, &start, &end)) return;
  Cell selected = kNoneCell;
  if (end > start) pair::make_in(&selected, start + 1, end);
  put_facet(face, kFacetSelected, selected);
}

void print_error(const LanguageError& e) {
  std::string text = error::form_language_error(e);
  text.push_back('\n');
  print_cstring(text.c_str());
}

}  // namespace

namespace {
bool g_watch_interrupts = false;
void (*g_window_shown)() = nullptr;
int g_guarded_depth = 0;

bool interrupt_stops_loop() { return interpreter::interrupt_pending(); }
}  // namespace

void watch_interrupts(void (*window_shown)()) {
  g_watch_interrupts = true;
  g_window_shown = window_shown;
  if (kws::current()) ws().set_stop_check(interrupt_stops_loop);
}

bool in_event_handler() { return g_guarded_depth > 0; }

void note_window_shown() {
  if (g_window_shown) g_window_shown();
}

void guarded(void (*body)(void*), void* context) {
  uint32_t frames = stack::frame_count();
  ++g_guarded_depth;
  ScopeExit depth_back([] { --g_guarded_depth; });
  stack::TopGuard top;
  trace::Scope tracing(false);
  try {
    stack::FrameGuard guard;
    stack::open_try_all_frame(nullptr);
    body(context);
    stack::pop_frame_drop();
  } catch (const LanguageError& e) {
    if (stack::frame_count() > frames) stack::unwind_to(frames);
    print_error(e);
  } catch (const stack::NonLocalExit&) {
    stack::end_throw();
    if (stack::frame_count() > frames) stack::unwind_to(frames);
  } catch (const std::exception& e) {
    // Nothing may reach the window system's frames, not even a failure of
    // our own C++ code.
    if (stack::frame_count() > frames) stack::unwind_to(frames);
    std::string text = std::string("*** Internal Error: ") + e.what() + "\n";
    print_cstring(text.c_str());
  } catch (...) {
    if (stack::frame_count() > frames) stack::unwind_to(frames);
    print_cstring("*** Internal Error: an error escaped an event handler\n");
  }
}

bool call_awake(Cell* event) {
  Cell fn;
  if (!view_member(g_sym_awake, &fn) || TYPE_OF(&fn) != TYPE_FUNCTION) return false;
  Cell* f = stack::push_copy(&fn);
  Cell* result = stack::push_new_cell();
  *result = kNoneCell;
  struct Call {
    Cell* fn;
    Cell* event;
    Cell* result;
  } call{f, event, result};
  guarded(
      [](void* p) {
        auto* c = static_cast<Call*>(p);
        interpreter::call_function(c->fn, c->event, 1, nullptr, 0, c->result);
      },
      &call);
  return word_is(*result, W::kStop);
}

bool dispatch(Cell* face, uint32_t type, const kws::Event& e) {
  stack::TopGuard top;
  kws::Kind kind = kws::Kind::kBase;
  face_kind(face, &kind);
  event::NativeEvent ne;
  ne.type = type;
  ne.flags = e.flags & kws::event_flag::kAll;
  ne.face = *face;
  ne.window = root_window(*face);
  ne.offset = point_cell(e.offset);
  if (type == et::kResize || type == et::kResizing) {
    Cell size = facet(face, kFacetSize);
    if (TYPE_OF(&size) == TYPE_PAIR)
      pair::make_in(&ne.offset, static_cast<int32_t>(std::lround(e.offset.x)), static_cast<int32_t>(std::lround(e.offset.y)));
  }
  bool key_event = type == et::kKey || type == et::kKeyDown || type == et::kKeyUp;
  if (key_event) {
    if (!e.key_name.empty()) ne.key = word::load(e.key_name);
    else char_::init_cell(&ne.key, e.key);
  } else if (type == et::kWheel) {
    ne.key = word::load("wheel");
  } else if (type == et::kScroll && !e.key_name.empty()) {
    // What the scroll bar did: up, down, page-up, page-down, track, end
    // (left and right for a horizontal one).
    ne.key = word::load(e.key_name);
  }
  switch (e.picked_kind) {
    case kws::Picked::kInteger:
      integer::init_cell(&ne.picked, static_cast<int32_t>(e.picked));
      break;
    case kws::Picked::kFloat:
      float_::init_cell(&ne.picked, e.picked);
      break;
    case kws::Picked::kPercent:
      percent::init_cell(&ne.picked, e.picked);
      break;
    case kws::Picked::kItem:
      // A menu item's data is the symbol of its word, whole.
      if (e.picked >= 1 && e.picked <= double(symbol::count()))
        word::init_global(static_cast<uint32_t>(e.picked), &ne.picked);
      break;
    default:
      // A menu item without a word picks none.
      if (type == et::kMenu) break;
      if (key_event) integer::init_cell(&ne.picked, e.key_name.empty() ? static_cast<int32_t>(e.key & 0xFFFF) : 0);
      else if (type != et::kDown && type != et::kMidDown && type != et::kAltDown && type != et::kAuxDown &&
               type != et::kDblClick)
        integer::init_cell(&ne.picked, 0);
      break;
  }
  if (type == et::kScroll) ne.orientation = word::load(e.vertical ? "vertical" : "horizontal");
  Cell* ev = event::push_native(ne);
  return call_awake(ev);
}

// The whole of an event runs guarded: taking what the user changed may run
// the face's change hooks too.
bool Bridge::event(const kws::Event& e) {
  struct Call {
    Bridge* bridge;
    const kws::Event* e;
    bool stop;
  } call{this, &e, false};
  guarded([](void* p) {
    auto* c = static_cast<Call*>(p);
    c->stop = c->bridge->handle(*c->e);
  }, &call);
  return call.stop;
}

bool Bridge::handle(const kws::Event& e) {
  stack::TopGuard top;
  Cell* face = stack::push_new_cell();
  *face = face_of_window(e.window);
  if (TYPE_OF(face) != TYPE_OBJECT) return false;
  kws::Kind kind = kws::Kind::kBase;
  face_kind(face, &kind);
  switch (e.type) {
    case et::kMove:
    case et::kMoving:
      put_facet(face, kFacetOffset, point_cell(e.offset));
      break;
    case et::kResize:
    case et::kResizing: {
      Cell size = facet(face, kFacetSize);
      Cell now = point_cell(e.offset);
      if (TYPE_OF(&size) == TYPE_PAIR)
        pair::make_in(&now, static_cast<int32_t>(std::lround(e.offset.x)), static_cast<int32_t>(std::lround(e.offset.y)));
      put_facet(face, kFacetSize, now);
      break;
    }
    case et::kSelect:
      if (kind == kws::Kind::kTextList || kind == kws::Kind::kDropList || kind == kws::Kind::kDropDown)
        return select_entry(face, e);
      if (kind == kws::Kind::kField || kind == kws::Kind::kArea) take_edit_selection(face, e.window);
      break;
    case et::kFocus:
      // A window keeps its focused face in selected, whatever moved the
      // focus there.
      if (kind != kws::Kind::kWindow) {
        Cell window = root_window(*face);
        if (TYPE_OF(&window) == TYPE_OBJECT) put_facet(&window, kFacetSelected, *face);
      }
      break;
    case et::kChange:
      if (kind == kws::Kind::kTabPanel) return tab_changed(face, e);
      switch (kind) {
        case kws::Kind::kCalendar:
          take_calendar_date(face, e.window);
          break;
        case kws::Kind::kField:
        case kws::Kind::kArea:
        case kws::Kind::kDropDown:
          if (!(flags_of(facet(face, kFacetFlags)) & kws::flag::kNoSync)) take_text(face, e.window);
          break;
        case kws::Kind::kCheck:
        case kws::Kind::kToggle:
        case kws::Kind::kRadio: {
          kws::Check state = ws().check(e.window);
          Cell data = state == kws::Check::kIndeterminate ? kNoneCell
                                                         : Cell{TYPE_LOGIC, state == kws::Check::kOn ? 1u : 0u, 0, 0};
          put_facet(face, kFacetData, data);
          break;
        }
        case kws::Kind::kSlider:
        case kws::Kind::kProgress: {
          Cell data;
          percent::init_cell(&data, ws().value(e.window));
          put_facet(face, kFacetData, data);
          break;
        }
        case kws::Kind::kScroller: {
          Cell data;
          float_::init_cell(&data, ws().value(e.window));
          put_facet(face, kFacetData, data);
          // selected reads back as the page the bar has: whole percents.
          Cell page = facet(face, kFacetSelected);
          if (number_q(page) && TYPE_OF(&page) != TYPE_TIME) {
            double v = number(page);
            percent::init_cell(&page, std::isfinite(v) ? std::trunc(std::clamp(v, 0.0, 1.0) * 100) / 100 : 0.0);
            put_facet(face, kFacetSelected, page);
          }
          break;
        }
        default:
          break;
      }
      break;
    default:
      break;
  }
  return dispatch(face, e.type, e);
}

// A tab chosen: its pane is shown and the pane of the tab before hidden,
// change goes out with the new tab, then selected takes it.
bool Bridge::tab_changed(Cell* face, const kws::Event& e) {
  int32_t now = ws().selected(e.window);
  Cell selected = facet(face, kFacetSelected);
  int32_t before = TYPE_OF(&selected) == TYPE_INTEGER ? static_cast<int32_t>(selected.data2) : 0;
  Cell pane = facet(face, kFacetPane);
  if (TYPE_OF(&pane) == TYPE_BLOCK) {
    uint32_t n = series_length(pane.data2) > pane.data1 ? series_length(pane.data2) - pane.data1 : 0;
    auto show = [&](int32_t tab, bool visible) {
      if (tab < 1 || static_cast<uint32_t>(tab) > n) return;
      Cell page = series_head_cell(pane.data2)[pane.data1 + static_cast<uint32_t>(tab) - 1];
      if (TYPE_OF(&page) != TYPE_OBJECT || !face_shaped_q(&page)) return;
      put_facet(&page, kFacetVisible, Cell{TYPE_LOGIC, visible ? 1u : 0u, 0, 0});
      if (kws::Id w = window_of(&page)) ws().set_visible(w, visible);
    };
    if (before != now) show(before, false);
    show(now, true);
  }
  kws::Event ev = e;
  ev.picked_kind = kws::Picked::kInteger;
  ev.picked = now;
  bool stop = dispatch(face, et::kChange, ev);
  if (window_of(face) == e.window) put_facet(face, kFacetSelected, Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(now), 0});
  return stop;
}

// A list's selection: select (with the new 1-based entry), then, unless a
// handler answered stop or took the face's window away, the face's
// selected takes the entry and change follows. Choosing the entry already
// selected makes no event.
bool Bridge::select_entry(Cell* face, const kws::Event& e) {
  int32_t index = ws().selected(e.window);
  Cell selected = facet(face, kFacetSelected);
  if (TYPE_OF(&selected) == TYPE_INTEGER && static_cast<int32_t>(selected.data2) == index) return false;
  kws::Event ev = e;
  ev.picked_kind = kws::Picked::kInteger;
  ev.picked = index;
  bool stop = dispatch(face, et::kSelect, ev);
  if (window_of(face) == kws::kNone) return stop;
  index = ws().selected(e.window);
  selected = facet(face, kFacetSelected);
  if (TYPE_OF(&selected) == TYPE_INTEGER && static_cast<int32_t>(selected.data2) == index) return stop;
  Cell now;
  integer::init_cell(&now, index);
  put_facet(face, kFacetSelected, now);
  if (stop) return true;
  return dispatch(face, et::kChange, ev);
}

// A face with a draw block is painted from it; any other face that paints
// itself is sent a drawing event, so that its actors draw with draw-face on
// the canvas open meanwhile.
void Bridge::paint(kws::Id window, kws::Canvas& canvas) {
  stack::TopGuard top;
  Cell* face = stack::push_new_cell();
  *face = face_of_window(window);
  if (TYPE_OF(face) != TYPE_OBJECT) return;
  Cell draw = facet(face, kFacetDraw);
  // The face's own image and text first, under its drawing.
  kws::Kind kind{};
  bool self_drawn = face_kind(face, &kind) && (kind == kws::Kind::kBase || kind == kws::Kind::kRichText);
  // Without a drawing, the faces the system does not draw itself (windows,
  // panels) show only their image.
  bool image_only = TYPE_OF(&draw) != TYPE_BLOCK && !self_drawn;
  struct Content {
    kws::Canvas* canvas;
    Cell* face;
    bool image_only;
  } content{&canvas, face, image_only};
  guarded([](void* p) {
    auto* c = static_cast<Content*>(p);
    draw::draw_face_content(*c->canvas, c->face, !c->image_only);
  }, &content);
  if (image_only) return;
  if (TYPE_OF(&draw) != TYPE_BLOCK) {
    // awake runs guarded: nothing escapes the paint.
    kws::Event e;
    e.type = et::kDrawing;
    e.window = window;
    Restore<kws::Canvas*> open(g_canvas, &canvas);
    dispatch(face, et::kDrawing, e);
    return;
  }
  Cell* commands = stack::push_copy(&draw);
  Restore<kws::Canvas*> open(g_canvas, &canvas);
  struct Paint {
    kws::Canvas* canvas;
    Cell* face;
    Cell* commands;
  } paint{&canvas, face, commands};
  guarded([](void* p) {
    auto* c = static_cast<Paint*>(p);
    draw::draw_on_face(*c->canvas, c->face, c->commands);
  }, &paint);
}

// The face's menu, read when the right button has gone down (its alt-down
// actors may have changed it).
bool Bridge::context_menu(kws::Id window, kws::Menu* menu) {
  struct Call {
    kws::Id window;
    kws::Menu* menu;
    bool shown;
  } call{window, menu, false};
  guarded([](void* p) {
    auto* c = static_cast<Call*>(p);
    stack::TopGuard top;
    Cell* face = stack::push_new_cell();
    *face = face_of_window(c->window);
    if (TYPE_OF(face) == TYPE_OBJECT) c->shown = context_menu_of(face, c->menu);
  }, &call);
  return call.shown;
}

// A camera's first frame becomes its image when it has none.
void Bridge::camera_first_frame(kws::Id camera, const kws::Image& frame) {
  if (frame.width == 0 || frame.height == 0 || frame.width > image_backend::kMaxSide ||
      frame.height > image_backend::kMaxSide || frame.pixels.size() < size_t{frame.width} * frame.height)
    return;
  struct Take {
    kws::Id camera;
    const kws::Image* frame;
  } take{camera, &frame};
  guarded([](void* p) {
    auto* t = static_cast<Take*>(p);
    stack::TopGuard top;
    Cell* face = stack::push_new_cell();
    *face = face_of_window(t->camera);
    kws::Kind kind;
    if (TYPE_OF(face) != TYPE_OBJECT || !face_kind(face, &kind) || kind != kws::Kind::kCamera) return;
    Cell image = facet(face, kFacetImage);
    if (TYPE_OF(&image) != TYPE_NONE) return;
    Cell* fresh = stack::push_new_cell();
    image::make_from_argb(fresh, t->frame->width, t->frame->height,
                          reinterpret_cast<const uint8_t*>(t->frame->pixels.data()));
    put_facet(face, kFacetImage, *fresh);
  }, &take);
}

void Bridge::screens_changed() {
  stack::TopGuard top;
  Cell fn;
  if (!view_member(g_sym_platform, &fn, g_sym_refresh_screens) || TYPE_OF(&fn) != TYPE_FUNCTION) return;
  Cell* f = stack::push_copy(&fn);
  Cell* result = stack::push_new_cell();
  struct Call {
    Cell* fn;
    Cell* result;
  } call{f, result};
  guarded([](void* p) {
    auto* c = static_cast<Call*>(p);
    interpreter::call_function(c->fn, nullptr, 0, nullptr, 0, c->result);
  }, &call);
}

kws::Canvas* current_canvas() { return g_canvas; }

namespace {

Bridge g_bridge;

// event!'s sender: the event as input to its face's window.
bool send_event(const Cell* event_in, bool queued) {
  stack::TopGuard top;
  Cell* ev = stack::push_copy(event_in);
  Cell face = *event::get_field(ev, 2);
  kws::Id id = window_of(&face);
  if (id == kws::kNone) return false;
  kws::Event e;
  e.type = ev->data1;
  e.window = id;
  e.flags = ev->data3 & kws::event_flag::kAll;
  Cell offset = *event::get_field(ev, 4);
  if (TYPE_OF(&offset) == TYPE_PAIR) e.offset = {double(pair::x(&offset)), double(pair::y(&offset))};
  else if (TYPE_OF(&offset) == TYPE_POINT2D) e.offset = {point::coordinate(&offset, 0), point::coordinate(&offset, 1)};
  Cell key = *event::get_field(ev, 5);
  if (TYPE_OF(&key) == TYPE_CHAR) e.key = key.data2;
  else if (TYPE_OF(&key) == TYPE_WORD) e.key_name = std::string(symbol::utf8_of(key.data2));
  Cell picked = *event::get_field(ev, 6);
  if (TYPE_OF(&picked) == TYPE_INTEGER) {
    e.picked_kind = kws::Picked::kInteger;
    e.picked = static_cast<int32_t>(picked.data2);
  } else if (TYPE_OF(&picked) == TYPE_FLOAT) {
    e.picked_kind = kws::Picked::kFloat;
    e.picked = cell_float(&picked);
  }
  if (e.type == et::kWheel && e.picked_kind == kws::Picked::kInteger) e.picked_kind = kws::Picked::kFloat;
  return ws().send(e, queued);
}

// wait's loop: the window system's events run until the time has passed.
// Where interrupts are watched (the terminal console's Ctrl-C) it runs in
// short slices and ends once one is pending; a slice that ends well before
// its time (a quit request) ends the wait, as the whole wait would end.
void wait_loop(double seconds) {
  if (!interpreter::interrupts_watched()) {
    ws().wait(seconds);
    return;
  }
  constexpr double kSlice = 0.1;
  auto now = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
  const double end = now() + (seconds > 0 ? seconds : 0);
  do {
    double left = end - now();
    if (left <= 0) left = 0;
    double slice = left < kSlice ? left : kSlice;
    double start = now();
    ws().wait(slice);
    if (slice > 0 && now() - start < slice / 2 && left > slice) return;
  } while (end > now() && !interpreter::interrupt_pending());
}

}  // namespace

namespace {
WindowSystemMaker g_maker = nullptr;
}  // namespace

void set_window_system(WindowSystemMaker maker) { g_maker = maker; }

bool ensure_started() {
  if (!kws::current() && g_maker) start(g_maker());
  return kws::current() != nullptr;
}

void prepare() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  intern_words();
  register_handle_kinds();
}

void start(kws::WindowSystem* system) {
  kws::install(system);
  prepare();
  g_sym_system = symbol::intern("system");
  g_sym_view = symbol::intern("view");
  g_sym_awake = symbol::intern("awake");
  g_sym_platform = symbol::intern("platform");
  g_sym_refresh_screens = symbol::intern("refresh-screens");
  g_sym_text = symbol::intern("text");
  if (system) system->set_sink(&g_bridge);
  if (system && g_watch_interrupts) system->set_stop_check(interrupt_stops_loop);
  event::set_sender(system ? send_event : nullptr);
  natives::set_wait_event_loop(system ? wait_loop : nullptr);
}

}  // namespace kiv::gui
