// The recording window system: kws without a display, each call kept as a
// line of its record (see fake.h).
#include "view/fake/fake.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "view/kws/utf8.h"

namespace kiv::kws {
namespace {

// A number as the record writes it: whole numbers without a fraction.
std::string num(double v) {
  // The test for a finite value below 1e15 keeps the cast to long long in range. So 200.0 gives
  // "200" and 0.5 gives "0.5", while %g rounds the rest to six significant digits: 1234.5678 gives
  // "1234.57".
  char buffer[40];
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(v));
  else
    std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

std::string pair_text(double x, double y) { return num(x) + "x" + num(y); }

// A text quoted for the record: line feeds written as ^/, quotes as ^".
std::string quoted(std::u16string_view s) {
  std::string out = "\"";
  // Going byte by byte is enough: in UTF-8 the bytes of a multi-byte character are all 0x80 or
  // above, so none can be mistaken for a line feed or a quote.
  for (char c : utf8(s)) {
    if (c == '\n') out += "^/";
    else if (c == '"') out += "^\"";
    else out.push_back(c);
  }
  return out + "\"";
}

std::string color_text(const std::optional<Color>& c) {
  if (!c) return "none";
  std::string s = std::to_string(c->r) + "." + std::to_string(c->g) + "." + std::to_string(c->b);
  if (c->a) s += "." + std::to_string(c->a);
  return s;
}

// An empty name and a size of 0 or less each read "default"; style words follow only when set, so
// a plain font stays two words long.
std::string font_text(const FontSpec& f) {
  std::string s = f.name.empty() ? "default" : quoted(f.name);
  s += " " + (f.size > 0 ? num(f.size) : std::string("default"));
  if (f.bold) s += " bold";
  if (f.italic) s += " italic";
  if (f.underline) s += " underline";
  if (f.strike) s += " strike";
  if (f.angle != 0) s += " angle " + num(f.angle);
  if (f.color) s += " " + color_text(f.color);
  return s;
}

const char* check_text(Check c) {
  switch (c) {
    case Check::kOn: return "on";
    case Check::kIndeterminate: return "indeterminate";
    default: return "off";
  }
}

// The kinds whose picked number deliver stores as a selected index, rather than as a check state
// or a value from 0 to 1.
bool list_kind(Kind k) {
  return k == Kind::kTextList || k == Kind::kDropList || k == Kind::kDropDown || k == Kind::kTabPanel;
}

}  // namespace

FakeWindowSystem::FakeWindowSystem() { screens_.push_back(Screen{1, 0, 0, 1280, 800, 1.0}); }

// The name holds the slot alone, not the generation. A window made in a reused slot therefore has
// the same name as the one before it, and only the word "stale" tells a call on the old id apart.
std::string FakeWindowSystem::name_of(Id id) { return "w" + std::to_string(slot_of(id)); }

FakeWindowSystem::Window* FakeWindowSystem::find(Id id) {
  // Slots count from 1, so slot 3 is windows_[2] and slot 0 is no window. The generation must
  // match too: once a slot is taken again, an id from its earlier window finds nothing.
  uint32_t slot = slot_of(id);
  if (slot == 0 || slot > windows_.size()) return nullptr;
  Window& w = windows_[slot - 1];
  return w.alive && w.generation == generation_of(id) ? &w : nullptr;
}

const FakeWindowSystem::Window* FakeWindowSystem::find(Id id) const {
  return const_cast<FakeWindowSystem*>(this)->find(id);
}

Id FakeWindowSystem::id_of(uint32_t slot) const { return make_id(slot, windows_[slot - 1].generation); }

// Writes the line of a changing call, such as "size w2", before the caller acts, and adds " stale"
// when the id finds nothing. Callers then append their arguments to record_.back(), so nothing
// else may be noted between this call and that append.
FakeWindowSystem::Window* FakeWindowSystem::target(Id id, const std::string& call) {
  Window* w = find(id);
  note(call + " " + name_of(id) + (w ? "" : " stale"));
  return w;
}

// Hands over the lines so far and leaves the record empty, so a test sees just what was added
// since its last take.
std::vector<std::string> FakeWindowSystem::take_record() {
  std::vector<std::string> r;
  r.swap(record_);
  return r;
}

const FakeWindowSystem::Window* FakeWindowSystem::window(Id id) const { return find(id); }

std::vector<std::string> FakeWindowSystem::display_list(Id id) const {
  const Window* w = find(id);
  return w ? w->display_list : std::vector<std::string>{};
}

// ---------------------------------------------------------------------------
// Driving.

void FakeWindowSystem::push(const Event& event) { queue_.push_back(event); }

// Plays the user's typing: the text is stored at once, without a record line, and the change event
// waits in the queue. With two calls before the loop runs, both events find the second text.
void FakeWindowSystem::type_text(Id id, std::u16string_view text) {
  Window* w = find(id);
  if (!w) return;
  w->state.text = std::u16string(text);
  Event e;
  e.type = event_type::kChange;
  e.window = id;
  queue_.push_back(e);
}

// Records the ids, as in "screens 1 2", after storing the list, so a sink that asks about screens
// from screens_changed gets the new ones.
void FakeWindowSystem::set_screens(const std::vector<Screen>& screens) {
  screens_ = screens;
  std::string line = "screens";
  for (const Screen& s : screens) line += " " + std::to_string(s.id);
  note(line);
  if (sink_) sink_->screens_changed();
}

void FakeWindowSystem::set_pointer(int32_t x, int32_t y) {
  pointer_x_ = x;
  pointer_y_ = y;
}

// Answers are used up first in, first out by the file, folder and font requests alike, so they
// must be queued in the order the dialogs will open. An empty optional gives the same result as
// having no answer queued.
void FakeWindowSystem::queue_dialog_answer(std::optional<std::vector<std::u16string>> answer) {
  dialog_answers_.push_back(std::move(answer));
}

// ---------------------------------------------------------------------------
// System facts and screens.

SystemInfo FakeWindowSystem::system_info() {
  SystemInfo info;
  info.font_name = u"Fake Sans";
  info.font_size = 9;
  info.dark_mode_supported = dark_supported_;
  return info;
}

uint32_t FakeWindowSystem::screen_at_cursor() {
  // With no screens the result is 0, and nothing is measured.
  if (screens_.empty()) return 0;
  const Screen* best = &screens_[0];
  double best_distance = -1;
  for (const Screen& s : screens_) {
    // The distance from the pointer to the screen's rectangle along x, 0 when within it. The last
    // column is x + width - 1: for a 1280 wide screen at 0, a pointer at 1300 is 1300 - 1279 = 21
    // away.
    double dx = std::max({0.0, double(s.x) - pointer_x_, double(pointer_x_) - (s.x + s.width - 1)});
    double dy = std::max({0.0, double(s.y) - pointer_y_, double(pointer_y_) - (s.y + s.height - 1)});
    double d = dx * dx + dy * dy;
    // A negative best_distance means nothing has been measured yet. The strict comparison lets the
    // earlier screen in the list win a tie.
    if (best_distance < 0 || d < best_distance) {
      best = &s;
      best_distance = d;
    }
  }
  return best->id;
}

// ---------------------------------------------------------------------------
// Windows.

Id FakeWindowSystem::create(const CreateSpec& spec) {
  // A stale parent is caught before a slot is taken, so the failed call changes nothing but the
  // record.
  if (spec.parent != kNone && !find(spec.parent)) {
    note("create " + std::string(kind_name(spec.kind)) + " in " + name_of(spec.parent) + " stale");
    return kNone;
  }
  // The lowest free slot is taken again, with its next generation.
  uint32_t slot = 0;
  for (uint32_t i = 0; i < windows_.size(); ++i) {
    if (!windows_[i].alive) {
      slot = i + 1;
      break;
    }
  }
  if (slot == 0) {
    // The slot has to fit in the id's slot bits; when they are used up, the call fails without a
    // line.
    if (windows_.size() >= kSlotMask) return kNone;
    windows_.emplace_back();
    slot = static_cast<uint32_t>(windows_.size());
  }
  Window& w = windows_[slot - 1];
  // Has to be read before the reset below, which wipes the old generation along with the rest. The
  // new one makes ids of the slot's former window stale.
  uint32_t generation = next_generation(w.generation);
  w = Window{};
  w.generation = generation;
  w.alive = true;
  w.state = spec;
  bool top = spec.parent == kNone;
  // A negative width or height means none was given. A top-level window then gets 200; a child
  // keeps the negative number, which also shows in its record line.
  if (top && spec.size.width < 0) w.state.size.width = 200;
  if (top && spec.size.height < 0) w.state.size.height = 200;
  // A top-level window stays hidden until show_window.
  if (top) w.state.visible = false;
  Id id = make_id(slot, generation);
  // The line is built from the stored state, not the spec, so filled-in sizes show: a top-level
  // window at 0x0 made without a size ends in "0x0 200x200".
  std::string line = "create " + name_of(id) + " " + kind_name(spec.kind);
  if (!top) line += " in " + name_of(spec.parent);
  line += " " + pair_text(w.state.position.x, w.state.position.y) + " " +
          pair_text(w.state.size.width, w.state.size.height);
  if (spec.text) line += " " + quoted(*spec.text);
  // Written for children only, since a top-level window starts hidden whatever the spec says.
  if (!top && !spec.visible) line += " hidden";
  if (!spec.enabled) line += " disabled";
  if (spec.kind == Kind::kScroller) line += " page " + num(spec.page) + " step " + num(spec.step);
  note(line);
  // The end of the list is the top of the stacking order, as in restack, so a new child lies above
  // its siblings.
  if (!top) find(spec.parent)->children.push_back(id);
  return id;
}

// Does nothing when the parent is not found, so callers can pass the parent of a top-level window
// as it is.
void FakeWindowSystem::unlink_child(Id parent, Id child) {
  Window* p = find(parent);
  if (!p) return;
  p->children.erase(std::remove(p->children.begin(), p->children.end(), child), p->children.end());
}

// Ends the descendants first, then the window, without record lines of their own. The generation
// stays in the dead slot, because create derives the next one from it.
void FakeWindowSystem::destroy_tree(Id id) {
  Window* w = find(id);
  if (!w) return;
  std::vector<Id> children = w->children;
  for (Id c : children) destroy_tree(c);
  w = find(id);
  w->alive = false;
  w->display_list.clear();
  w->children.clear();
}

void FakeWindowSystem::destroy(Id id) {
  Window* w = target(id, "destroy");
  if (!w) return;
  // The parent has to be read from the window's state and its list updated before the window dies,
  // or the parent would keep a dead child.
  unlink_child(w->state.parent, id);
  destroy_tree(id);
  // When a window is destroyed from its own paint, dropping the pending repaint lets the loop in
  // paint end after this round.
  if (painting_ == id) repaint_pending_ = false;
}

// Reading calls like this one use find instead of target, so asking leaves no line in the record;
// a stale id gives 0 or an empty value.
uint64_t FakeWindowSystem::user(Id id) {
  Window* w = find(id);
  return w ? w->state.user : 0;
}

// The pattern of the setters: target writes the call's line, and for a live window the state is
// stored and the arguments are appended. A stale id leaves just "position w2 stale".
void FakeWindowSystem::set_position(Id id, Point position) {
  if (Window* w = target(id, "position")) {
    w->state.position = position;
    record_.back() += " " + pair_text(position.x, position.y);
  }
}

void FakeWindowSystem::set_size(Id id, Size size) {
  if (Window* w = target(id, "size")) {
    w->state.size = size;
    record_.back() += " " + pair_text(size.width, size.height);
  }
}

Point FakeWindowSystem::position(Id id) {
  Window* w = find(id);
  return w ? w->state.position : Point{};
}

Size FakeWindowSystem::size(Id id) {
  Window* w = find(id);
  return w ? w->state.size : Size{};
}

// The new state is the call's own word, so the lines read "visible w2" or "hidden w2" with no
// argument after them.
void FakeWindowSystem::set_visible(Id id, bool visible) {
  if (Window* w = target(id, visible ? "visible" : "hidden")) w->state.visible = visible;
}

void FakeWindowSystem::set_enabled(Id id, bool enabled) {
  if (Window* w = target(id, enabled ? "enabled" : "disabled")) w->state.enabled = enabled;
}

void FakeWindowSystem::set_text(Id id, std::u16string_view text) {
  if (Window* w = target(id, "text")) {
    w->state.text = std::u16string(text);
    record_.back() += " " + quoted(text);
  }
}

// A window that was never given a text reads the same as one with an empty text.
std::u16string FakeWindowSystem::text(Id id) {
  Window* w = find(id);
  return w && w->state.text ? *w->state.text : std::u16string();
}

void FakeWindowSystem::set_color(Id id, std::optional<Color> color) {
  if (Window* w = target(id, "color")) {
    w->state.color = color;
    record_.back() += " " + color_text(color);
  }
}

void FakeWindowSystem::set_font(Id id, const FontSpec& font) {
  if (Window* w = target(id, "font")) {
    w->state.font = font;
    record_.back() += " " + font_text(font);
  }
}

void FakeWindowSystem::set_para(Id id, const ParaSpec& para) {
  if (Window* w = target(id, "para")) {
    w->state.para = para;
    // Both tables are indexed by the enums' numeric values, so their order has to follow the
    // enumerators; a new enumerator needs its word here.
    static const char* const h[] = {"left", "center", "right"};
    static const char* const v[] = {"top", "middle", "bottom"};
    record_.back() += std::string(" ") + h[static_cast<int>(para.align)] + " " + v[static_cast<int>(para.v_align)] +
                      (para.wrap ? " wrap" : "");
  }
}

void FakeWindowSystem::set_flags(Id id, uint32_t flags) {
  if (Window* w = target(id, "flags")) {
    w->state.flags = flags;
    // A space, eight hex digits and the closing zero take 10 bytes, so 16 are enough. Flags of 5
    // are written " 00000005".
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, " %08X", flags);
    record_.back() += buffer;
  }
}

void FakeWindowSystem::set_items(Id id, const std::vector<std::u16string>& items) {
  if (Window* w = target(id, "items")) {
    w->state.items = items;
    std::string list = " [";
    // Items are quoted and set apart by a space, as in ["a" "b"]; an empty list gives "[]".
    for (size_t i = 0; i < items.size(); ++i) list += (i ? " " : "") + quoted(items[i]);
    record_.back() += list + "]";
  }
}

void FakeWindowSystem::set_selected(Id id, int32_t index) {
  if (Window* w = target(id, "selected")) {
    w->state.selected = index;
    record_.back() += " " + std::to_string(index);
  }
}

int32_t FakeWindowSystem::selected(Id id) {
  Window* w = find(id);
  return w ? w->state.selected : 0;
}

void FakeWindowSystem::set_value(Id id, double value) {
  if (Window* w = target(id, "value")) {
    // The record shows the value as stored, after the clamp: setting 1.5 writes "value w3 1".
    w->state.value = std::clamp(value, 0.0, 1.0);
    record_.back() += " " + num(w->state.value);
  }
}

void FakeWindowSystem::set_scroll_steps(Id id, double page, double step) {
  if (Window* w = target(id, "steps")) {
    // A negative page means keep the present one. Since the stored numbers are written, a page of
    // -1 with a step of 0.1 after a page of 0.5 records "0.5 0.1".
    if (page >= 0) w->state.page = page;
    w->state.step = step;
    record_.back() += " " + num(w->state.page) + " " + num(w->state.step);
  }
}

double FakeWindowSystem::value(Id id) {
  Window* w = find(id);
  return w ? w->state.value : 0;
}

void FakeWindowSystem::set_date(Id id, Date date) {
  if (Window* w = target(id, "date")) {
    // The year is limited before it is stored and written, so date and the record agree. Month and
    // day get no leading zero: "2024-3-5".
    date.year = clamp_year(date.year);
    w->date = date;
    record_.back() += " " + std::to_string(date.year) + "-" + std::to_string(date.month) + "-" + std::to_string(date.day);
  }
}

Date FakeWindowSystem::date(Id id) {
  Window* w = find(id);
  return w ? w->date : Date{};
}

// Records how many pictures and the size of each distinct one, in state
// order by the first pixel ("images w2 [1 2 3 1 1 1] 16x16").
void FakeWindowSystem::set_images(Id id, const std::vector<Image>& images) {
  if (Window* w = target(id, "images")) {
    w->images = images;
    std::string list = " [";
    // The mask drops the alpha byte, so a first pixel of 0xFF000002 is written as 2. A picture
    // without pixels is written as 0.
    for (size_t i = 0; i < images.size(); ++i)
      list += (i ? " " : "") + std::to_string(images[i].pixels.empty() ? 0u : images[i].pixels[0] & 0xFFFFFF);
    record_.back() += list + "]";
    if (!images.empty()) record_.back() += " " + std::to_string(images[0].width) + "x" + std::to_string(images[0].height);
  }
}

void FakeWindowSystem::set_check(Id id, Check state) {
  if (Window* w = target(id, "check")) {
    w->state.check = state;
    record_.back() += std::string(" ") + check_text(state);
  }
}

Check FakeWindowSystem::check(Id id) {
  Window* w = find(id);
  return w ? w->state.check : Check::kOff;
}

void FakeWindowSystem::set_edit_selection(Id id, int32_t start, int32_t end) {
  if (Window* w = target(id, "edit-selection")) {
    w->selection_start = start;
    w->selection_end = end;
    record_.back() += " " + std::to_string(start) + " " + std::to_string(end);
  }
}

void FakeWindowSystem::set_cursor(Id id, Cursor cursor) {
  if (Window* w = target(id, "cursor")) {
    w->state.cursor = cursor;
    // Indexed by the numeric value of Cursor, so the order has to follow the enumerators.
    static const char* const names[] = {"arrow", "I-beam", "hand", "cross", "resize-ns", "resize-we", "image"};
    record_.back() += std::string(" ") + names[static_cast<int>(cursor)];
  }
}

void FakeWindowSystem::set_cursor_image(Id id, const Image& image) {
  if (Window* w = target(id, "cursor")) {
    // A picture with a zero width or height takes the custom cursor away, and the arrow comes
    // back.
    bool picture = image.width && image.height;
    w->state.cursor = picture ? Cursor::kImage : Cursor::kArrow;
    record_.back() += picture ? " image " + std::to_string(image.width) + "x" + std::to_string(image.height) : " arrow";
  }
}

void FakeWindowSystem::set_parent(Id id, Id parent) {
  Window* w = target(id, "parent");
  if (!w) return;
  // Checked before anything is unlinked, so a stale new parent leaves the window where it was,
  // with a line such as "parent w3 w2 stale".
  if (parent != kNone && !find(parent)) {
    record_.back() += " " + name_of(parent) + " stale";
    return;
  }
  record_.back() += parent == kNone ? " none" : " " + name_of(parent);
  // Leaving the old parent comes before state.parent changes, as that field is what says which
  // list holds the window.
  unlink_child(w->state.parent, id);
  w = find(id);
  w->state.parent = parent;
  // A window that becomes top-level is hidden until show_window, the same rule as in create.
  // Otherwise it goes on top of its new siblings.
  if (parent == kNone) w->state.visible = false;
  else find(parent)->children.push_back(id);
}

Id FakeWindowSystem::parent(Id id) {
  Window* w = find(id);
  return w ? w->state.parent : kNone;
}

void FakeWindowSystem::restack(Id parent, const std::vector<Id>& children) {
  Window* p = target(parent, "restack");
  if (!p) return;
  // The listed children of this parent move to the top in the given order;
  // the others keep their places below them.
  std::vector<Id> order;
  // With children w2 w3 w4 w5 and a list of w4 w2, this pass keeps w3 w5, the next adds w4 w2, and
  // the record reads "restack w1 [w4 w2]".
  for (Id c : p->children)
    if (std::find(children.begin(), children.end(), c) == children.end()) order.push_back(c);
  std::string line = " [";
  for (Id c : children) {
    // Ids that are not children of this parent are left out of both the new order and the line.
    if (std::find(p->children.begin(), p->children.end(), c) == p->children.end()) continue;
    order.push_back(c);
    // The line starts as " [", two characters long, so a greater length means a name has already
    // been written.
    line += (line.size() > 2 ? " " : "") + name_of(c);
  }
  p->children = order;
  record_.back() += line + "]";
}

void FakeWindowSystem::set_scroller(Id id, const ScrollerSpec& scroller) {
  if (Window* w = target(id, "scroller")) {
    // Slot 1 is the vertical bar and slot 0 the horizontal one; taken_by_scroll_bar relies on the
    // same numbering.
    w->scrollers[scroller.vertical ? 1 : 0] = scroller;
    record_.back() += std::string(scroller.vertical ? " vertical" : " horizontal") + " " + num(scroller.position) +
                      " " + num(scroller.page_size) + " " + num(scroller.min) + " " + num(scroller.max) +
                      (scroller.visible ? "" : " hidden");
  }
}

void FakeWindowSystem::set_dark_mode(Id id, bool dark) {
  if (Window* w = target(id, dark ? "dark" : "light")) w->dark = dark;
}

void FakeWindowSystem::set_timer(Id id, double period_ms) {
  Window* w = target(id, "timer");
  if (!w) return;
  record_.back() += " " + num(period_ms);
  // A period of 0 or less stops the timer, since due_timer skips windows whose timer_ms is 0. The
  // line keeps the number as it was passed.
  w->timer_ms = period_ms > 0 ? period_ms : 0;
  // Due times are on the fake clock now_ms_, which moves only when step or wait moves it, so no
  // real time passes in a test.
  w->timer_due = now_ms_ + w->timer_ms;
}

void FakeWindowSystem::show_window(Id id, Id focus_id) {
  Window* w = find(id);
  // A window already visible gets no line, and focus_id is not looked at. A stale id goes on to
  // target, which records it as stale.
  if (w && w->state.visible) return;
  w = target(id, "show");
  if (!w) return;
  w->state.visible = true;
  if (focus_id != kNone) focus(focus_id);
}

// Behind another shown top-level window: shown, the focus left where it is.
bool FakeWindowSystem::show_window_behind(Id id) {
  // A stale id, a window already visible and a child all take the plain show_window path. True
  // comes back only if the window was really shown behind another.
  Window* w = find(id);
  if (!w || w->state.visible || w->state.parent != kNone) {
    show_window(id, kNone);
    return false;
  }
  bool front = false;
  // One other live, visible, top-level window is enough; with none there is nothing to be behind,
  // and the window is shown the ordinary way.
  for (const Window& other : windows_)
    if (&other != w && other.alive && other.state.parent == kNone && other.state.visible) front = true;
  if (!front) {
    show_window(id, kNone);
    return false;
  }
  if ((w = target(id, "show behind"))) w->state.visible = true;
  return true;
}

void FakeWindowSystem::focus(Id id) {
  Window* w = target(id, "focus");
  if (!w) return;
  // Cleared in all windows first, so at most one has the focus. No focus event is queued for the
  // sink.
  for (Window& other : windows_) other.focused = false;
  w->focused = true;
}

void FakeWindowSystem::refresh(Id id) { target(id, "refresh"); }

void FakeWindowSystem::redraw(Id id) {
  Window* w = target(id, "redraw");
  if (!w) return;
  // A face the system does not draw itself, asked to redraw, has a drawing
  // from now on (a draw block given after it was made).
  switch (w->state.kind) {
    case Kind::kWindow: case Kind::kPanel: case Kind::kTabPanel: case Kind::kBase: case Kind::kRichText:
    case Kind::kCamera:
      w->state.paints = true;
      break;
    default:
      break;
  }
  if (!w->state.paints) return;
  // painting_ is the window whose paint is running. A redraw of that window is only marked, while
  // a redraw of a different window is painted at once, nested in the running paint.
  if (painting_ != kNone) {
    // Inside a paint the repaint waits for the paint to end.
    if (painting_ == id) repaint_pending_ = true;
    else paint(id);
    return;
  }
  paint(id);
}

void FakeWindowSystem::paint(Id id) {
  // Kept so that, after a nested paint, painting_ names the enclosing window again, or kNone at
  // the outermost level.
  Id outer = painting_;
  painting_ = id;
  do {
    // Cleared before drawing, so a redraw asked for during this round brings another one. The loop
    // ends with the first round that does not ask.
    repaint_pending_ = false;
    Window* w = find(id);
    if (!w) break;
    // Each round starts the list again, so what remains is the last round's drawing, led by the
    // line "paint".
    w->display_list.clear();
    w->display_list.push_back("paint");
    if (sink_ && canvas_maker_) {
      // The drawing is collected in a local list and the window looked up again afterwards,
      // because the sink's code may destroy the window while it paints.
      std::vector<std::string> list;
      canvas_maker_(&list, [&](Canvas& canvas) { sink_->paint(id, canvas); });
      if (Window* again = find(id)) again->display_list.insert(again->display_list.end(), list.begin(), list.end());
    }
  } while (repaint_pending_);
  painting_ = outer;
}

// ---------------------------------------------------------------------------
// Text metrics: each character 8 wide, each line 16 high; with a wrap width
// a line breaks after as many characters as fit (at least one).

Size FakeWindowSystem::text_size(const FontSpec&, std::u16string_view text, double wrap_width) {
  size_t per_row = 0;
  // A wrap width of 0 or less leaves per_row at 0, which means no wrapping. A width of 50 gives 6
  // characters a row, and one narrower than a character still gives 1.
  if (wrap_width > 0) per_row = std::max<size_t>(1, static_cast<size_t>(wrap_width / kCharWidth));
  size_t rows = 0, widest = 0;
  size_t start = 0;
  while (true) {
    size_t end = text.find(u'\n', start);
    size_t length = (end == std::u16string_view::npos ? text.size() : end) - start;
    if (per_row && length > per_row) {
      // Division rounded up: 13 characters at 6 a row take (13 + 5) / 6 = 3 rows, so that line
      // measures 48 by 48.
      rows += (length + per_row - 1) / per_row;
      widest = std::max(widest, per_row);
    } else {
      rows += 1;
      widest = std::max(widest, length);
    }
    // The test comes after the row is counted, so an empty text is one row high and a line feed at
    // the end adds an empty row.
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return Size{static_cast<double>(widest) * kCharWidth, static_cast<double>(rows) * kLineHeight};
}

// ---------------------------------------------------------------------------
// The event loop.

bool FakeWindowSystem::taken_by_scroll_bar(const Window& w, const Event& event) {
  namespace et = event_type;
  const uint32_t t = event.type;
  const bool press = t == et::kDown || t == et::kAltDown || t == et::kMidDown || t == et::kAuxDown || t == et::kDblClick;
  const bool release = t == et::kUp || t == et::kAltUp || t == et::kMidUp || t == et::kAuxUp;
  // Once a press has landed on a bar, further presses, pointer moves and releases are taken until
  // a release ends the hold; keys, the wheel and the rest still go through.
  if (bar_pressed_ != kNone) {
    if (!press && !release && t != et::kOver) return false;
    if (release) bar_pressed_ = kNone;
    return true;
  }
  // Only a press can start a hold, so moves and releases outside one go to the window as usual.
  if (!press) return false;
  const SystemInfo info = system_info();
  const Point at = event.offset;
  const Size size = w.state.size;
  bool inside = at.x >= 0 && at.y >= 0 && at.x < size.width && at.y < size.height;
  // A bar shows while it is visible and has a range.
  auto shown = [&](int which) {
    const std::optional<ScrollerSpec>& bar = w.scrollers[which];
    return bar && bar->visible && bar->max > bar->min;
  };
  // The vertical bar lies along the right edge and the horizontal one along the bottom. With a
  // window 200 wide and a bar of, say, 16, an x from 184 to below 200 is on the vertical bar.
  bool on_bar = inside && ((shown(1) && at.x >= size.width - info.scroller_width) ||
                           (shown(0) && at.y >= size.height - info.scroller_height));
  if (on_bar) bar_pressed_ = event.window;
  return on_bar;
}

void FakeWindowSystem::deliver(const Event& event) {
  // An event can wait in the queue longer than its window lives; it is then dropped, with a line
  // that says so.
  Window* w = find(event.window);
  if (!w) {
    note("drop event " + std::to_string(event.type) + " " + name_of(event.window));
    return;
  }
  // Comes before any state changes, so a press the scroll bar takes neither closes a context menu
  // nor reaches the sink.
  if (taken_by_scroll_bar(*w, event)) return;
  // The state is brought up to date before the sink hears of the event, so a handler that asks for
  // the position, size or value gets the new one.
  switch (event.type) {
    case event_type::kMove:
    case event_type::kMoving:
      w->state.position = event.offset;
      break;
    case event_type::kResize:
    case event_type::kResizing:
      w->state.size = Size{event.offset.x, event.offset.y};
      break;
    case event_type::kSelect:
    case event_type::kChange:
      // Without a picked value there is nothing to store; the sink still gets the event.
      if (event.picked_kind == Picked::kNone) break;
      if (list_kind(w->state.kind)) {
        w->state.selected = static_cast<int32_t>(event.picked);
      } else if (w->state.kind == Kind::kCheck || w->state.kind == Kind::kToggle || w->state.kind == Kind::kRadio) {
        // Limited to 0 to 2 so that the cast gives one of the three states: a picked 5 becomes 2.
        w->state.check = static_cast<Check>(std::clamp(static_cast<int>(event.picked), 0, 2));
      } else {
        w->state.value = std::clamp(event.picked, 0.0, 1.0);
      }
      break;
    default:
      break;
  }
  if (event.type == event_type::kDown || event.type == event_type::kAltDown ||
      event.type == event_type::kDblClick) {
    // A press closes a context menu that is open; after a right-button
    // press's alt-down event, the window's own opens.
    if (event.type == event_type::kAltDown) w->right_click = event.offset;
    context_window_ = kNone;
    context_menu_.clear();
  }
  if (sink_) sink_->event(event);
  // The window is looked up again because the handler of the alt-down event may have destroyed it.
  if (event.type == event_type::kAltDown && sink_ && find(event.window)) {
    Menu menu;
    if (sink_->context_menu(event.window, &menu)) {
      // The record line is made first, since the next one moves the menu away. From then on
      // choose_menu picks from this menu for the window.
      note("context-menu " + name_of(event.window) + " " + menu_text(menu));
      context_menu_ = std::move(menu);
      context_window_ = event.window;
    }
  }
}

Id FakeWindowSystem::due_timer(double limit_ms) const {
  Id best = kNone;
  double best_due = 0;
  for (uint32_t i = 0; i < windows_.size(); ++i) {
    const Window& w = windows_[i];
    if (!w.alive || w.timer_ms <= 0 || w.timer_due > limit_ms) continue;
    // The earliest due time wins, and the strict comparison gives a tie to the lower slot, so the
    // order is the same in every run.
    if (best == kNone || w.timer_due < best_due) {
      best = id_of(i + 1);
      best_due = w.timer_due;
    }
  }
  return best;
}

// Does at most one thing per call, in a fixed order: a camera's first frame, then the oldest
// queued event, then the earliest timer due by limit_ms. False means none was found.
bool FakeWindowSystem::step(double limit_ms) {
  for (size_t i = 0; i < windows_.size(); ++i) {
    Window& w = windows_[i];
    if (!w.alive || !w.first_frame) continue;
    // Cleared before the sink is called, so a frame is reported once even if the handler runs the
    // loop again. A camera closed in the meantime just loses its flag.
    w.first_frame = false;
    if (w.camera < 0 || !sink_) continue;
    Id id = make_id(static_cast<uint32_t>(i + 1), w.generation);
    sink_->camera_first_frame(id, frame_of(w.camera));
    return true;
  }
  if (!queue_.empty()) {
    // Copied and taken off the queue before delivery, because a handler may add events or run a
    // loop of its own.
    Event e = queue_.front();
    queue_.pop_front();
    deliver(e);
    return true;
  }
  Id timer = due_timer(limit_ms);
  if (timer == kNone) return false;
  Window* w = find(timer);
  // With nothing else to do, the clock jumps to the timer's due time; max keeps it from going back
  // when the timer is overdue.
  now_ms_ = std::max(now_ms_, w->timer_due);
  // Set before delivery, so a handler's own set_timer has the last word. The next tick counts from
  // now: a 100 ms timer due at 200 but run at 250 is next due at 350, and missed ticks are not
  // made up.
  w->timer_due = now_ms_ + w->timer_ms;
  Event e;
  e.type = event_type::kTime;
  e.window = timer;
  deliver(e);
  return true;
}

bool FakeWindowSystem::run(bool no_wait) {
  // Without waiting, one step is tried and only timers already due count; the result tells whether
  // anything was handled.
  if (no_wait) return step(now_ms_);
  ++depth_;
  // Fixed once at the start, so a repeating timer cannot keep the loop alive for ever: when the
  // next tick lies past the limit and the queue is empty, the loop ends as starved.
  double limit = now_ms_ + kStarveAfterMs;
  bool processed = false;
  while (true) {
    // Looked at before each step, so a quit from a handler leaves later events in the queue.
    // Clearing it here means that only the innermost loop ends and the loops around it go on.
    if (quit_pending_) {
      quit_pending_ = false;
      note("loop end");
      break;
    }
    if (!step(limit)) {
      note("loop starved");
      break;
    }
    processed = true;
  }
  --depth_;
  return processed;
}

void FakeWindowSystem::quit() {
  // Consumed by the innermost blocking loop; nothing to end, nothing kept.
  if (depth_ > 0) quit_pending_ = true;
}

void FakeWindowSystem::wait(double seconds) {
  double deadline = now_ms_ + std::max(0.0, seconds) * 1000.0;
  // A quit request ends the wait early and stays for the loop it is for.
  while (!quit_pending_ && step(deadline)) {
  }
  // When the wait was not cut short, the clock ends at the deadline even if nothing happened;
  // negative seconds count as 0.
  if (!quit_pending_) now_ms_ = std::max(now_ms_, deadline);
}

bool FakeWindowSystem::send(const Event& event, bool queued) {
  if (!find(event.window)) return false;
  // Only mouse and key input can be sent. Other types are refused with false, and without a line
  // in the record.
  switch (event.type) {
    case event_type::kDown: case event_type::kUp: case event_type::kMidDown: case event_type::kMidUp:
    case event_type::kAltDown: case event_type::kAltUp: case event_type::kAuxDown: case event_type::kAuxUp:
    case event_type::kDblClick: case event_type::kWheel: case event_type::kOver: case event_type::kKey:
    case event_type::kKeyDown: case event_type::kKeyUp:
      break;
    default:
      return false;
  }
  note(std::string(queued ? "post " : "send ") + std::to_string(event.type) + " " + name_of(event.window));
  // A posted event waits behind those already queued; a sent one has been handled by the time the
  // call returns.
  if (queued) queue_.push_back(event);
  else deliver(event);
  return true;
}

// ---------------------------------------------------------------------------
// Dialogs: the queued answers.

// ---------------------------------------------------------------------------
// Tab-panel pages and cameras.

Rect FakeWindowSystem::tab_page_area(Id id) {
  Window* w = find(id);
  if (!w || w->state.kind != Kind::kTabPanel) return {};
  // The bar's height is limited to the panel's, so the page's height cannot go below 0: a panel
  // lower than the bar gets a page of height 0.
  double top = std::min(kTabBarHeight, std::max(0.0, w->state.size.height));
  return Rect{0, static_cast<int32_t>(top), static_cast<int32_t>(std::max(0.0, w->state.size.width)),
              static_cast<int32_t>(std::max(0.0, w->state.size.height) - top)};
}

std::vector<std::u16string> FakeWindowSystem::camera_devices(Id id) {
  Window* w = find(id);
  return w && w->state.kind == Kind::kCamera ? camera_devices_ : std::vector<std::u16string>{};
}

std::optional<double> FakeWindowSystem::camera_open(Id id, int32_t index) {
  Window* w = target(id, "camera");
  if (!w) return std::nullopt;
  record_.back() += " open " + std::to_string(index);
  // Closed before the checks, so an open that fails also ends the camera that was running. Device
  // indexes count from 0.
  w->camera = -1;
  if (w->state.kind != Kind::kCamera || index < 0 || static_cast<size_t>(index) >= camera_devices_.size())
    return std::nullopt;
  w->camera = index;
  // Makes the next step report the first frame to the sink, ahead of queued events.
  w->first_frame = true;
  return static_cast<double>(kFrameWidth) / kFrameHeight;
}

void FakeWindowSystem::camera_close(Id id) {
  if (Window* w = target(id, "camera")) {
    record_.back() += " close";
    w->camera = -1;
  }
}

Image FakeWindowSystem::frame_of(int32_t device) {
  Image frame;
  frame.width = kFrameWidth;
  frame.height = kFrameHeight;
  // Each pixel is opaque and holds the device index plus 1, so a test can tell which camera a
  // frame came from: device 0 gives 0xFF000001.
  frame.pixels.assign(kFrameWidth * kFrameHeight, 0xFF000000u | static_cast<uint32_t>(device + 1));
  return frame;
}

std::optional<Image> FakeWindowSystem::grab(Id id) {
  Window* w = find(id);
  if (!w) return std::nullopt;
  uint32_t width = static_cast<uint32_t>(std::max(0.0, w->state.size.width));
  uint32_t height = static_cast<uint32_t>(std::max(0.0, w->state.size.height));
  // Sizes are cut to whole pixels first, so a width of 0.5 counts as 0 and there is no picture.
  if (width == 0 || height == 0) return std::nullopt;
  Color c = w->state.color.value_or(Color{255, 255, 255, 0});
  Image picture;
  picture.width = width;
  picture.height = height;
  // A flat picture in the window's colour, white if it has none; children and drawings are not in
  // it. Colour alpha 0 is opaque, so it is turned round: 10.20.30 becomes 0xFF0A141E.
  picture.pixels.assign(size_t{width} * height,
                        uint32_t{255u - c.a} << 24 | uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b);
  return picture;
}

std::optional<Image> FakeWindowSystem::grab_screen(Rect area) {
  if (area.width < 1 || area.height < 1) return std::nullopt;
  Image picture;
  picture.width = static_cast<uint32_t>(area.width);
  picture.height = static_cast<uint32_t>(area.height);
  // Opaque black throughout; only the size of the area matters, not its place.
  picture.pixels.assign(size_t{picture.width} * picture.height, 0xFF000000u);
  return picture;
}

std::optional<Image> FakeWindowSystem::camera_frame(Id id, double timeout) {
  Window* w = find(id);
  if (w && w->camera >= 0) {
    // The caller gets the first frame from here, so step must not report it to the sink as well.
    w->first_frame = false;
    return frame_of(w->camera);
  }
  // No frame comes: the wait runs out, the loop running meanwhile.
  wait(timeout);
  return std::nullopt;
}

std::optional<std::vector<std::u16string>> FakeWindowSystem::request_file(const FileRequest& request) {
  note(std::string("request-file ") + quoted(request.title) + (request.save ? " save" : "") +
       (request.multiple ? " multi" : ""));
  last_request_ = request;
  if (dialog_answers_.empty()) return std::nullopt;
  auto answer = dialog_answers_.front();
  dialog_answers_.pop_front();
  return answer;
}

std::optional<std::vector<std::u16string>> FakeWindowSystem::request_dir(const FileRequest& request) {
  note("request-dir " + quoted(request.title));
  last_request_ = request;
  if (dialog_answers_.empty()) return std::nullopt;
  auto answer = dialog_answers_.front();
  dialog_answers_.pop_front();
  return answer;
}

std::optional<FontSpec> FakeWindowSystem::request_font(const FontSpec& initial, bool fixed_only) {
  note(std::string("request-font") + (fixed_only ? " fixed" : ""));
  if (dialog_answers_.empty()) return std::nullopt;
  auto answer = dialog_answers_.front();
  dialog_answers_.pop_front();
  // A font answer is the first text of the list, used as the name; the other settings come from
  // initial. An empty list counts as cancelled.
  if (!answer || answer->empty()) return std::nullopt;
  FontSpec f = initial;
  f.name = (*answer)[0];
  return f;
}

// ---------------------------------------------------------------------------
// Text boxes with the fixed metrics: every character (a surrogate pair is
// one) 8 pixels wide, every line 16 high (or the spacing asked for). Lines
// break after a line feed and, when the paragraph wraps in a box with a
// width, before the character that would cross it; every line holds at
// least one character. Lines are aligned in the box as the paragraph says.

namespace {

// The constructor does the whole layout once, into row ranges, x positions and alignment offsets;
// the queries only read them. Positions are UTF-16 units, and a surrogate pair is passed over as
// one character.
class FakeTextBox : public TextBox {
 public:
  explicit FakeTextBox(const TextBoxSpec& spec) {
    const std::u16string& t = spec.text;
    size_t n = t.size();
    line_height_ = spec.line_spacing > 0 ? spec.line_spacing : FakeWindowSystem::kLineHeight;
    double width = spec.size.width;
    bool wrap = spec.para.wrap && width > 0;
    // One entry more than there are units, so that the place after the last one has an x as well.
    left_.assign(n + 1, 0);
    // The first row is there from the start, so an empty text still has one line and a caret.
    starts_.assign(1, 0);
    double x = 0;
    for (size_t i = 0; i < n; ++i) {
      left_[i] = x;
      if (t[i] == u'\n') {
        // The row ends before the line feed and the next begins after it, so the feed lies in
        // neither range.
        ends_.push_back(static_cast<uint32_t>(i));
        starts_.push_back(static_cast<uint32_t>(i + 1));
        x = 0;
        continue;
      }
      bool low = i > 0 && t[i] >= 0xDC00 && t[i] <= 0xDFFF && t[i - 1] >= 0xD800 && t[i - 1] <= 0xDBFF;
      if (low) continue;  // the pair's second half: no width of its own
      // With a width of 20, characters go at 0 and 8; the third would reach 24 and starts a new
      // row. Testing x > 0 keeps a box narrower than one character from breaking for ever before
      // the same one.
      if (wrap && x > 0 && x + FakeWindowSystem::kCharWidth > width) {
        ends_.push_back(static_cast<uint32_t>(i));
        starts_.push_back(static_cast<uint32_t>(i));
        x = 0;
        left_[i] = 0;
      }
      x += FakeWindowSystem::kCharWidth;
      // The second half of a pair stands at the pair's right edge.
      if (i + 1 < n && t[i] >= 0xD800 && t[i] <= 0xDBFF) left_[i + 1] = x;
    }
    left_[n] = x;
    ends_.push_back(static_cast<uint32_t>(n));
    text_ = t;
    // Alignment in the box.
    shift_.assign(starts_.size(), 0);
    for (size_t r = 0; r < starts_.size(); ++r) {
      // A row of 3 characters in a box 100 wide leaves 76 free: centred it moves by 38, to the
      // right by 76. A row wider than the box stays at the left edge.
      double free = width - row_width(r);
      if (width <= 0 || free <= 0) continue;
      if (spec.para.align == HAlign::kCenter) shift_[r] = free / 2;
      else if (spec.para.align == HAlign::kRight) shift_[r] = free;
    }
    // height() counts the rows, so this can only come after the row loop. A text taller than the
    // box stays at the top.
    double free_height = spec.size.height - height();
    if (spec.size.height > 0 && free_height > 0) {
      if (spec.para.v_align == VAlign::kMiddle) top_ = free_height / 2;
      else if (spec.para.v_align == VAlign::kBottom) top_ = free_height;
    }
  }

  TextRect caret(uint32_t position) const override {
    uint32_t p = std::min<uint32_t>(position, static_cast<uint32_t>(text_.size()));
    // At a wrap, the position belongs to the row that begins there, so the caret stands at the
    // start of the new row rather than the end of the old.
    size_t r = row_of(p);
    double x = x_in_row(r, p);
    // The width of the character at the position, or 0 at the end of a row, where a line feed or
    // nothing follows.
    double w = p < ends_[r] ? x_in_row(r, next(p)) - x : 0;
    return TextRect{x + shift_[r], top_ + static_cast<double>(r) * line_height_, w, line_height_};
  }

  uint32_t hit(double px, double py, bool* trailing) const override {
    *trailing = false;
    double rows = static_cast<double>(starts_.size());
    // A point above the text counts as on the first row, one below it as on the last.
    size_t r = static_cast<size_t>(std::clamp(std::floor((py - top_) / line_height_), 0.0, rows - 1));
    double x = px - shift_[r];
    for (uint32_t i = starts_[r]; i < ends_[r]; i = next(i)) {
      double left = x_in_row(r, i), right = x_in_row(r, next(i));
      // An x of 13 falls on the second character, from 8 to 16, and past its middle at 12, so it
      // is trailing. Left of the row, the first character is hit, not trailing.
      if (x < right) {
        *trailing = x >= left + (right - left) / 2;
        return i;
      }
    }
    return ends_[r];
  }

  uint32_t line_count() const override { return static_cast<uint32_t>(starts_.size()); }

  TextLine line(uint32_t index) const override {
    if (index >= starts_.size()) return TextLine{};
    // Runs to the next row's start, so a line feed counts in its line's length: "ab\ncd" gives
    // start 0 length 3, then start 3 length 2.
    uint32_t end = index + 1 < starts_.size() ? starts_[index + 1] : ends_[index];
    return TextLine{starts_[index], end - starts_[index], top_ + index * line_height_, line_height_};
  }

  double width() const override {
    double w = 0;
    for (size_t r = 0; r < starts_.size(); ++r) w = std::max(w, row_width(r));
    return w;
  }
  double height() const override { return line_height_ * static_cast<double>(starts_.size()); }

  std::vector<TextRect> range_boxes(uint32_t start, uint32_t length) const override {
    std::vector<TextRect> out;
    uint32_t end = start + length;
    for (size_t r = row_of(start); r < starts_.size() && starts_[r] < end; ++r) {
      // One box per row touched. In "ab\ncd", start 1 and length 3 give a box at x 8 for "b" and
      // one at x 0 for "c", each 8 wide; a row where only the line feed is in range gives none.
      uint32_t a = std::max(start, starts_[r]), b = std::min(end, ends_[r]);
      if (a >= b) continue;
      double x0 = x_in_row(r, a), x1 = x_in_row(r, b);
      out.push_back(TextRect{x0 + shift_[r], top_ + static_cast<double>(r) * line_height_, x1 - x0, line_height_});
    }
    return out;
  }

 private:
  size_t row_of(uint32_t p) const {
    // Finds the last row that starts at or before p. With starts 0 and 3, position 2 is in row 0
    // and position 3 in row 1.
    auto it = std::upper_bound(starts_.begin(), starts_.end(), p);
    return it == starts_.begin() ? 0 : static_cast<size_t>(it - starts_.begin()) - 1;
  }
  // The x of the caret before p in row r (p within the row or at its end).
  double x_in_row(size_t r, uint32_t p) const { return p >= ends_[r] ? row_end_x(r) : left_[p]; }
  // The right edge of the last character of row r.
  double row_end_x(size_t r) const {
    if (ends_[r] <= starts_[r]) return 0;
    uint32_t last = ends_[r] - 1;
    // The second half of a pair already has its x at the pair's right edge, so adding a width to
    // it would count the pair twice. The x of the first half is used instead.
    if (last > starts_[r] && text_[last] >= 0xDC00 && text_[last] <= 0xDFFF) --last;
    return left_[last] + FakeWindowSystem::kCharWidth;
  }
  double row_width(size_t r) const { return row_end_x(r); }
  // Steps over a whole surrogate pair; a lone half counts as one character.
  uint32_t next(uint32_t p) const {
    if (p + 1 < text_.size() && text_[p] >= 0xD800 && text_[p] <= 0xDBFF && text_[p + 1] >= 0xDC00 &&
        text_[p + 1] <= 0xDFFF)
      return p + 2;
    return p + 1;
  }

  std::u16string text_;
  double line_height_ = FakeWindowSystem::kLineHeight;
  double top_ = 0;
  std::vector<uint32_t> starts_, ends_;  // row r holds [starts_[r], ends_[r])
  std::vector<double> left_;             // x of each unit in its row
  std::vector<double> shift_;            // each row's alignment offset
};

}  // namespace

std::unique_ptr<TextBox> FakeWindowSystem::make_text_box(const TextBoxSpec& spec) {
  return std::make_unique<FakeTextBox>(spec);
}

// ---------------------------------------------------------------------------
// Menus.

std::string FakeWindowSystem::menu_text(const Menu& menu) {
  std::string out = "[";
  for (size_t i = 0; i < menu.size(); ++i) {
    const MenuItem& item = menu[i];
    if (i) out += " ";
    if (item.separator) {
      out += "---";
      continue;
    }
    out += quoted(item.text);
    if (item.data != kNoItemData) out += "*";
    if (item.has_submenu) out += " " + menu_text(item.submenu);
  }
  return out + "]";
}

void FakeWindowSystem::set_menu_bar(Id window, const Menu& menu) {
  Window* w = target(window, "menu-bar");
  if (!w) return;
  record_.back() += menu.empty() ? std::string(" none") : " " + menu_text(menu);
  w->menu_bar = menu;
}

void FakeWindowSystem::set_caret(Id window, std::optional<Rect> caret) {
  Window* w = target(window, "caret");
  if (!w) return;
  record_.back() += caret ? " " + pair_text(caret->x, caret->y) + " " + pair_text(caret->width, caret->height)
                          : std::string(" none");
  w->caret = caret;
}

bool FakeWindowSystem::edit_selection(Id id, int32_t* start, int32_t* end) {
  Window* w = find(id);
  // Only fields and areas have a selection; for other kinds start and end are left untouched.
  if (!w || (w->state.kind != Kind::kField && w->state.kind != Kind::kArea)) return false;
  *start = w->selection_start;
  *end = w->selection_end;
  return true;
}

bool FakeWindowSystem::choose_menu(Id window, const std::vector<int>& path) {
  Window* w = find(window);
  if (!w || path.empty()) return false;
  // While a context menu is open on this window, the path is looked up there and not in the menu
  // bar.
  bool context = context_window_ == window;
  const Menu* menu = context ? &context_menu_ : &w->menu_bar;
  const MenuItem* item = nullptr;
  for (size_t level = 0; level < path.size(); ++level) {
    int at = path[level];
    // Places count from 1 at every level, separators included: the path 2, 1 is the first item in
    // the submenu of the second.
    if (at < 1 || static_cast<size_t>(at) > menu->size()) return false;
    item = &(*menu)[static_cast<size_t>(at) - 1];
    if (level + 1 < path.size()) {
      if (!item->has_submenu) return false;
      menu = &item->submenu;
    }
  }
  // The path has to end on an item that can be chosen, so a separator or the head of a submenu is
  // refused and an open context menu stays open.
  if (item->separator || item->has_submenu) return false;
  Event e;
  e.type = event_type::kMenu;
  e.window = window;
  e.offset = w->right_click;
  if (item->data != kNoItemData) {
    e.picked_kind = Picked::kItem;
    e.picked = static_cast<double>(item->data);
  }
  // Choosing closes the context menu. This has to wait until the item's data is copied, since item
  // points into the menu cleared here.
  if (context) {
    context_window_ = kNone;
    context_menu_.clear();
  }
  queue_.push_back(e);
  return true;
}

}  // namespace kiv::kws
