// The system/view/platform routines: thin entries over the window system
// (view/kws/kws.h). Each reads its arguments at the frame's base,
// after the interpreter has checked them against its spec's types (the
// view engine's sources hold the specs), checks what the types cannot say,
// and leaves its result in the base cell.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/eval/interpreter.h"
#include "runtime/host/console.h"
#include "runtime/host/os.h"
#include "runtime/ownership.h"
#include "runtime/raise.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "view/kws/kws.h"
#include "view/gui/draw_entry.h"
#include "view/gui/events.h"
#include "view/gui/face.h"
#include "view/gui/gui.h"
#include "view/gui/text_layout.h"
#include "view/gui/views.h"

namespace kiv::gui {
namespace {

constexpr Cell kNoneCell{TYPE_NONE, 0, 0, 0};

Cell* arg(int n) { return stack::arguments() + n; }
void result(const Cell& value) { *arg(0) = value; }
void result_none() { result(kNoneCell); }
void result_logic(bool b) { result(Cell{TYPE_LOGIC, b ? 1u : 0u, 0, 0}); }

bool truthy(const Cell* c) { return !(TYPE_OF(c) == TYPE_NONE || (TYPE_OF(c) == TYPE_LOGIC && c->data1 == 0)); }

// A window handle's id; kNone for a handle of another kind.
kws::Id handle_window(const Cell* h) {
  return TYPE_OF(h) == TYPE_HANDLE && static_cast<int>(h->data1) == window_kind() ? h->data2 : kws::kNone;
}

// An object argument the routines read by position must have the facets.
void require_face(const Cell* face) {
  if (!face_shaped_q(face)) fire(ErrorCategory::kScript, "invalid-arg", *face);
}

Cell pair_cell(double x, double y) {
  Cell c;
  pair::make_in(&c, static_cast<int32_t>(std::lround(x)), static_cast<int32_t>(std::lround(y)));
  return c;
}

Cell point_cell(double x, double y) {
  Cell c;
  point2D::make_in(&c, x, y);
  return c;
}

// A file! from a path the window system answered (the paths are the
// system's, already in slash notation).
Cell* push_file(std::u16string_view path) {
  Cell* f = push_string16(path);
  f->header = (f->header & ~kTypeMask) | TYPE_FILE;
  return f;
}

// ---------------------------------------------------------------------------
// Screens.

void make_null_handle() { handle::make_in(arg(0), 0, 0); }

void fetch_all_screens() {
  std::vector<kws::Screen> screens = ws().screens();
  Cell* out = stack::push_new_cell();
  block::init_cell(out, static_cast<int32_t>(screens.size()));
  for (const kws::Screen& s : screens) {
    Cell* d = stack::push_new_cell();
    block::init_cell(d, 4);
    Cell v = pair_cell(s.x, s.y);
    block::append_cell(d, &v);
    v = pair_cell(s.width, s.height);
    block::append_cell(d, &v);
    float_::init_cell(&v, s.scale);
    block::append_cell(d, &v);
    handle::make_in(&v, static_cast<int32_t>(s.id), screen_kind());
    block::append_cell(d, &v);
    block::append_cell(out, d);
    stack::drop_cells(1);
  }
  result(*out);
}

void get_current_screen() { handle::make_in(arg(0), static_cast<int32_t>(ws().screen_at_cursor()), screen_kind()); }

void get_screen_size() {
  std::vector<kws::Screen> screens = ws().screens();
  if (screens.empty()) {
    result(pair_cell(0, 0));
    return;
  }
  const kws::Screen& s = screens.front();
  double scale = s.scale > 0 ? s.scale : 1.0;
  result(pair_cell(std::trunc(s.width / scale), std::trunc(s.height / scale)));
}

// ---------------------------------------------------------------------------
// Text.

// The text of value (a string), or of the face when value is none, in the
// face's font; none when that is not a string.
constexpr double kOwnTextWidthFactor = 0.98;
void size_text() {
  Cell* face = arg(0);
  require_face(face);
  Cell value = *arg(1);
  if (TYPE_OF(&value) == TYPE_NONE) value = facet(face, kFacetText);
  else if (TYPE_OF(&value) != TYPE_STRING) fire(ErrorCategory::kScript, "invalid-type", datatype_cell(TYPE_OF(&value)));
  if (TYPE_OF(&value) != TYPE_STRING) {
    result_none();
    return;
  }
  // Faces that draw their own text (base, rich-text, window, panel) measure
  // as they draw it: wrapped at the face's width when their para wraps, and
  // the width taken at 0.98 (the layouts of such faces are sized by it). A
  // text face whose para wraps is measured wrapped too, so that a layout
  // gives it the height of all its lines.
  kws::Kind kind = kws::Kind::kText;
  bool typed = face_kind(face, &kind);
  bool own_text = kind == kws::Kind::kBase || kind == kws::Kind::kRichText || kind == kws::Kind::kWindow ||
                  kind == kws::Kind::kPanel;
  bool wrapped_text = typed && kind == kws::Kind::kText;
  double wrap_width = 0;
  Cell para = facet(face, kFacetPara);
  if ((own_text || wrapped_text) && TYPE_OF(&para) == TYPE_OBJECT && para_spec(para).wrap) {
    Cell size = facet(face, kFacetSize);
    if (TYPE_OF(&size) == TYPE_PAIR) wrap_width = pair::x(&size);
    else if (TYPE_OF(&size) == TYPE_POINT2D) wrap_width = point::coordinate(&size, 0);
  }
  kws::Size s = ws().text_size(font_spec(facet(face, kFacetFont)), text16(value), std::max(wrap_width, 0.0));
  result(point_cell(own_text ? s.width * kOwnTextWidthFactor : s.width, s.height));
}

void update_text() {
  Cell* face = arg(0);
  require_face(face);
  kws::Id id = window_of(face);
  if (id == kws::kNone) {
    result_none();
    return;
  }
  std::u16string text = ws().text(id);
  Cell* s = push_string16(text);
  put_facet(face, kFacetText, text.empty() ? kNoneCell : *s);
  result_none();
}

void text_box_metrics() {
  Cell* box = arg(0);
  require_face(box);
  kws::Kind kind;
  if (!face_kind(box, &kind) || kind != kws::Kind::kRichText)
    fire(ErrorCategory::kScript, "face-type", facet(box, kFacetType));
  FaceText layout;
  if (!lay_out_face_text(box, &layout, true)) {
    result_none();
    return;
  }
  const kws::TextBox& tb = *layout.box;
  Cell a = *arg(1);
  int32_t code = static_cast<int32_t>(arg(2)->data2);
  // A 1-based character position as a UTF-16 position, within the text.
  auto position = [&](const Cell& c) {
    double p = number_q(c) ? number(c) : 1;
    double last = static_cast<double>(layout.length()) + 1;
    return layout.units(static_cast<size_t>(std::clamp<double>(std::isnan(p) ? 1 : p, 1, last)) - 1);
  };
  auto point = [&](const Cell& c) {
    kws::Point p;
    if (TYPE_OF(&c) == TYPE_PAIR) {
      p.x = pair::x(&c);
      p.y = pair::y(&c);
    } else if (TYPE_OF(&c) == TYPE_POINT2D) {
      p.x = point::coordinate(&c, 0);
      p.y = point::coordinate(&c, 1);
    }
    return p;
  };
  auto integer_result = [](size_t v) {
    Cell r;
    integer::init_cell(&r, static_cast<int32_t>(std::min<size_t>(v, INT32_MAX)));
    result(r);
  };
  switch (code) {
    case 0:
    case 6: {
      kws::TextRect r = tb.caret(position(a));
      double x = r.x, y = std::max(r.y, 0.0);
      if (code == 6) {
        x += r.width;
        y += r.height;
      }
      result(point_cell(x, y));
      return;
    }
    case 1:
    case 5: {
      bool trailing = false;
      kws::Point at = point(a);
      uint32_t u = tb.hit(at.x, at.y, &trailing);
      integer_result(layout.characters(u) + 1 + (code == 1 && trailing ? 1 : 0));
      return;
    }
    case 2: {
      // The line holding the character.
      uint32_t u = position(a);
      uint32_t lines = tb.line_count(), n = 0;
      while (n + 1 < lines) {
        kws::TextLine l = tb.line(n);
        if (u < l.start + l.length) break;
        ++n;
      }
      Cell r;
      float_::init_cell(&r, tb.line(n).height);
      result(r);
      return;
    }
    case 3: {
      result(point_cell(tb.width(), tb.height()));
      return;
    }
    case 4:
      integer_result(tb.line_count());
      return;
    default:
      fire(ErrorCategory::kScript, "invalid-arg", *arg(2));
  }
}

// ---------------------------------------------------------------------------
// Facets.

void on_change_facet() {
  Cell* owner = arg(0);
  require_face(owner);
  update_facet(owner, arg(1), arg(2), arg(3), static_cast<int32_t>(arg(5)->data2), static_cast<int32_t>(arg(6)->data2));
  result_none();
}

// The native font is a description: nothing to rebuild; the faces using
// the font are updated by the view engine.
void update_font() { result_none(); }

void update_para() {
  Cell* face = arg(0);
  require_face(face);
  if (kws::Id id = window_of(face)) ws().set_para(id, para_spec(facet(face, kFacetPara)));
  result_none();
}

void destroy_view_entry() {
  Cell* face = arg(0);
  require_face(face);
  destroy_view(face, truthy(arg(1)));
  result_none();
}

void detach_image() {
  ownership::unbind(arg(0));
  result_none();
}

void update_view() {
  Cell* target = arg(0);
  if (TYPE_OF(target) == TYPE_BLOCK) {
    Cell faces = *target;
    uint32_t n = series_length(faces.data2);
    for (uint32_t i = faces.data1; i < n; ++i) {
      Cell c = series_head_cell(faces.data2)[i];
      if (TYPE_OF(&c) != TYPE_OBJECT) fire(ErrorCategory::kScript, "invalid-type", datatype_cell(TYPE_OF(&c)));
    }
    for (uint32_t i = faces.data1; i < series_length(faces.data2); ++i) {
      Cell* face = stack::push_copy(series_head_cell(faces.data2) + i);
      update_face(face);
      stack::drop_cells(1);
    }
  } else if (TYPE_OF(target) == TYPE_OBJECT) {
    Cell type = facet(target, kFacetType);
    if (!word_is(type, W::kScreen)) update_face(target);
  } else {
    fire(ErrorCategory::kScript, "invalid-type", datatype_cell(TYPE_OF(target)));
  }
  result_none();
}

void refresh_window() {
  if (kws::Id id = handle_window(arg(0))) ws().refresh(id);
  result_none();
}

void redraw() {
  Cell* face = arg(0);
  require_face(face);
  if (kws::Id id = window_of(face)) ws().redraw(id);
  result_none();
}

void show_window() {
  kws::Id id = handle_window(arg(0));
  if (id != kws::kNone) {
    Cell* face = stack::push_new_cell();
    *face = face_of_window(id);
    Cell selected = facet(face, kFacetSelected);
    ws().show_window(id, TYPE_OF(&selected) == TYPE_OBJECT ? window_of(&selected) : kws::kNone);
    note_window_shown();
  }
  result_none();
}

void make_view() {
  Cell* face = arg(0);
  require_face(face);
  ws();
  kws::Id parent = handle_window(arg(1));
  kws::Id id = make_window(face, parent);
  if (id == kws::kNone) handle::make_in(arg(0), 0, 0);
  else handle::make_in(arg(0), static_cast<int32_t>(id), window_kind());
}

// ---------------------------------------------------------------------------
// Drawing.

void draw_image() {
  Cell* image = arg(0);
  if (image::width_of(image) == 0 || image::height_of(image) == 0) {
    result_none();
    return;
  }
  draw::draw_on_image(image, arg(1));
  ownership::check(arg(0), words::WORD_POKE, -1, -1);
  result_none();
}

// Draws on the face's window while it paints; outside a paint there is no
// canvas to draw on, and nothing happens.
void draw_face() {
  Cell* face = arg(0);
  require_face(face);
  kws::Canvas* canvas = current_canvas();
  if (window_of(face) != kws::kNone && canvas) draw::draw_on_face(*canvas, face, arg(1));
  result_none();
}

// ---------------------------------------------------------------------------
// The event loop.

void do_event_loop() {
  bool processed = ws().run(truthy(arg(0)));
  // A loop that Ctrl-C ended: what the interrupt raises comes from here,
  // inside the code that ran the loop.
  interpreter::reach_interrupt();
  result_logic(processed);
}

void exit_event_loop() {
  ws().quit();
  result_none();
}

// ---------------------------------------------------------------------------
// Dialogs.

// A dialog needs a display: with none (offscreen) nobody could answer it,
// so it answers none at once, as a cancelled one does. What was printed
// before it is written out first, should the process be ended meanwhile
// (output that cannot be written is an error here, as it is at ask).
bool dialog_shown() {
  console::flush_stdout();
  return ws().system_info().display;
}

void request_font() {
  Cell* font = arg(0);
  // The dialog opens on the selected font when there is one.
  const Cell& initial = TYPE_OF(arg(1)) == TYPE_OBJECT ? *arg(1) : *font;
  std::optional<kws::FontSpec> chosen;
  if (dialog_shown()) chosen = ws().request_font(font_spec(initial), truthy(arg(2)));
  if (!chosen || TYPE_OF(font) != TYPE_OBJECT) {
    result_none();
    return;
  }
  Cell* name = push_string16(chosen->name);
  put_field(font, kFontName, *name);
  Cell size;
  integer::init_cell(&size, static_cast<int32_t>(std::lround(chosen->size)));
  if (chosen->size > 0) put_field(font, kFontSize, size);
  result(*font);
}

// The filter a dialog offers when it is given no filter block.
const char16_t* const kDefaultFilter[] = {u"All files", u"*.*", u"Kiv scripts", u"*.kiv;*.kivs",
                                          u"Text files", u"*.txt"};

// A dialog's request from the routine's arguments: title, name, filter
// (when asked for) and the multi? flag. A filter block alternates display names and
// patterns, strings or files only (invalid-arg for another value; an
// empty block offers no filter); any other filter value gives the default
// filter.
kws::FileRequest file_request(bool with_filter) {
  kws::FileRequest r;
  if (TYPE_OF(arg(0)) == TYPE_STRING) r.title = text16(*arg(0));
  if (TYPE_OF(arg(1)) == TYPE_STRING || TYPE_OF(arg(1)) == TYPE_FILE) r.name = text16(*arg(1));
  Cell filter = *arg(2);
  if (with_filter && TYPE_OF(&filter) == TYPE_BLOCK) {
    for (uint32_t i = filter.data1; i < series_length(filter.data2); ++i) {
      Cell c = series_head_cell(filter.data2)[i];
      if (TYPE_OF(&c) != TYPE_STRING && TYPE_OF(&c) != TYPE_FILE) fire(ErrorCategory::kScript, "invalid-arg", c);
      r.filter.push_back(text16(c));
    }
  } else if (with_filter) {
    for (const char16_t* t : kDefaultFilter) r.filter.push_back(t);
  }
  r.multiple = truthy(arg(4));
  return r;
}

// The chosen paths: one file!, or a block of them with multi.
void answer_paths(const std::optional<std::vector<std::u16string>>& paths, bool multiple) {
  if (!paths || paths->empty()) {
    result_none();
    return;
  }
  if (!multiple) {
    result(*push_file(paths->front()));
    return;
  }
  Cell* out = stack::push_new_cell();
  block::init_cell(out, static_cast<int32_t>(paths->size()));
  for (const std::u16string& p : *paths) {
    Cell* f = push_file(p);
    block::append_cell(out, f);
    stack::drop_cells(1);
  }
  result(*out);
}

void request_file() {
  kws::FileRequest r = file_request(true);
  r.save = truthy(arg(3));
  answer_paths(dialog_shown() ? ws().request_file(r) : std::nullopt, r.multiple);
}

// The folder last chosen with keep?, where the next such request opens.
std::u16string& kept_dir() {
  static std::u16string kept;
  return kept;
}

// A folder: with keep? it opens where the last kept choice was (else at the
// given folder) and its answer is kept for the next. The answer always ends
// with a slash.
void request_dir() {
  // Folders are not filtered.
  kws::FileRequest r = file_request(false);
  bool keep = truthy(arg(3));
  if (keep && !kept_dir().empty()) r.name = kept_dir();
  std::optional<std::vector<std::u16string>> dirs;
  if (dialog_shown()) dirs = ws().request_dir(r);
  if (dirs)
    for (std::u16string& d : *dirs)
      if (d.empty() || d.back() != u'/') d.push_back(u'/');
  if (keep && dirs && !dirs->empty()) kept_dir() = dirs->front();
  // One folder is chosen: the multi? argument is not used.
  answer_paths(dirs, false);
}

// ---------------------------------------------------------------------------
// Scroller and appearance.

// A scroller's change reaches the scroll bar of its parent's window: its
// position (0), page size (1) or maximum (3), or whether it shows (4); the
// range runs from 1. Changes of the other words change nothing.
void update_scroller() {
  Cell* scroller = arg(0);
  int32_t changed = static_cast<int32_t>(arg(1)->data2);
  Cell parent = field(scroller, kScrollerParent);
  kws::Id id = window_of(&parent);
  if (id != kws::kNone && (changed == kScrollerPosition || changed == kScrollerPageSize ||
                           changed == kScrollerMaxSize || changed == kScrollerVisible)) {
    kws::ScrollerSpec s;
    Cell v = field(scroller, kScrollerPosition);
    if (number_q(v)) s.position = number(v);
    v = field(scroller, kScrollerPageSize);
    if (number_q(v)) s.page_size = number(v);
    s.min = 1;
    v = field(scroller, kScrollerMaxSize);
    if (number_q(v)) s.max = number(v);
    v = field(scroller, kScrollerVisible);
    s.visible = truthy(&v);
    v = field(scroller, kScrollerVertical);
    s.vertical = truthy(&v);
    ws().set_scroller(id, s);
  }
  result_none();
}

void set_dark_mode() {
  Cell* face = arg(0);
  require_face(face);
  if (kws::Id id = window_of(face)) ws().set_dark_mode(id, truthy(arg(1)));
  result_none();
}

void support_dark_mode_q() { result_logic(ws().system_info().dark_mode_supported); }

// Drawing goes through the window system's own painter: there is no
// device to make.
void toggle_gpu() { result_none(); }

// The back-end's start-up facts, for the platform's init: [version build
// product dpi scroller-size text-color window-color panel-color font-name
// font-size]. The version is the kernel's major.minor.0. None when the
// program has no window system.
void gui_init() {
  prepare();
  // The view's C++ reads faces by position: a face! that disagrees with its
  // facet list is a build fault, and nothing after this would be right.
  if (std::string fault = facets_fault(); !fault.empty()) {
    std::fprintf(stderr, "kiv: %s\n", fault.c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (!ensure_started()) {
    result_none();
    return;
  }
  kws::SystemInfo info = ws().system_info();
  os::Info os = os::info();
  Cell* out = stack::push_new_cell();
  block::init_cell(out, 10);
  Cell v;
  uint8_t version[3] = {os.version[0], os.version[1], 0};
  tuple::make_in(&v, version, 3);
  block::append_cell(out, &v);
  integer::init_cell(&v, os.build);
  block::append_cell(out, &v);
  integer::init_cell(&v, 0);
  block::append_cell(out, &v);
  integer::init_cell(&v, info.dpi);
  block::append_cell(out, &v);
  v = pair_cell(info.scroller_width, info.scroller_height);
  block::append_cell(out, &v);
  for (const kws::Color& c : {info.text_color, info.window_color, info.panel_color}) {
    uint8_t rgb[3] = {c.r, c.g, c.b};
    tuple::make_in(&v, rgb, 3);
    block::append_cell(out, &v);
  }
  Cell* name = push_string16(info.font_name);
  block::append_cell(out, name);
  stack::drop_cells(1);
  integer::init_cell(&v, static_cast<int32_t>(std::lround(info.font_size)));
  block::append_cell(out, &v);
  result(*out);
}

}  // namespace

// The routine entries, bound by the platform object's routines.
void install_routines() {
  routine::register_entry("gui-make-null-handle", make_null_handle);
  routine::register_entry("gui-fetch-all-screens", fetch_all_screens);
  routine::register_entry("gui-get-current-screen", get_current_screen);
  routine::register_entry("gui-get-screen-size", get_screen_size);
  routine::register_entry("gui-size-text", size_text);
  routine::register_entry("gui-on-change-facet", on_change_facet);
  routine::register_entry("gui-update-text", update_text);
  routine::register_entry("gui-update-font", update_font);
  routine::register_entry("gui-update-para", update_para);
  routine::register_entry("gui-destroy-view", destroy_view_entry);
  routine::register_entry("gui-detach-image", detach_image);
  routine::register_entry("gui-update-view", update_view);
  routine::register_entry("gui-refresh-window", refresh_window);
  routine::register_entry("gui-redraw", redraw);
  routine::register_entry("gui-show-window", show_window);
  routine::register_entry("gui-make-view", make_view);
  routine::register_entry("gui-draw-image", draw_image);
  routine::register_entry("gui-draw-face", draw_face);
  routine::register_entry("gui-do-event-loop", do_event_loop);
  routine::register_entry("gui-exit-event-loop", exit_event_loop);
  routine::register_entry("gui-request-font", request_font);
  routine::register_entry("gui-request-file", request_file);
  routine::register_entry("gui-request-dir", request_dir);
  routine::register_entry("gui-text-box-metrics", text_box_metrics);
  routine::register_entry("gui-update-scroller", update_scroller);
  routine::register_entry("gui-set-dark-mode", set_dark_mode);
  routine::register_entry("gui-support-dark-mode?", support_dark_mode_q);
  routine::register_entry("gui-toggle-GPU", toggle_gpu);
  routine::register_entry("gui-init", gui_init);
}

}  // namespace kiv::gui
