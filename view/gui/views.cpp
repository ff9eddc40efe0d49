#include "view/gui/views.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/percent.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/handles.h"
#include "runtime/host/console.h"
#include "runtime/host/image/image_backend.h"
#include "runtime/raise.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "view/gui/caret.h"
#include "view/gui/face.h"
#include "view/gui/menus.h"

namespace kiv::gui {
namespace {

constexpr Cell kNoneCell{TYPE_NONE, 0, 0, 0};

// The block's cells from its index (a copy each, read one at a time by the
// callers, since a call may move the buffer).
uint32_t block_length(const Cell& block) {
  if (TYPE_OF(&block) != TYPE_BLOCK) return 0;
  uint32_t n = series_length(block.data2);
  return block.data1 < n ? n - block.data1 : 0;
}
Cell block_at(const Cell& block, uint32_t i) { return series_head_cell(block.data2)[block.data1 + i]; }

bool logic_true(const Cell& c) { return TYPE_OF(&c) == TYPE_LOGIC && c.data1 != 0; }
bool logic_false(const Cell& c) { return TYPE_OF(&c) == TYPE_LOGIC && c.data1 == 0; }

bool list_kind(kws::Kind k) {
  return k == kws::Kind::kTextList || k == kws::Kind::kDropList || k == kws::Kind::kDropDown ||
         k == kws::Kind::kTabPanel;
}
bool check_kind(kws::Kind k) { return k == kws::Kind::kCheck || k == kws::Kind::kToggle || k == kws::Kind::kRadio; }
// A window or panel face without a drawing paints the image it holds
// stretched over itself.
bool shows_image(const Cell* face, kws::Kind k) {
  if (k != kws::Kind::kWindow && k != kws::Kind::kPanel) return false;
  Cell image = facet(face, kFacetImage);
  return TYPE_OF(&image) == TYPE_IMAGE;
}
bool value_kind(kws::Kind k) {
  return k == kws::Kind::kSlider || k == kws::Kind::kProgress || k == kws::Kind::kScroller;
}

// The string-like entries of a data block (list entries, tab titles).
std::vector<std::u16string> items_of(const Cell& data) {
  std::vector<std::u16string> items;
  uint32_t n = block_length(data);
  for (uint32_t i = 0; i < n; ++i) {
    Cell c = block_at(data, i);
    if (string::any_string_q(TYPE_OF(&c))) items.push_back(text16(c));
  }
  return items;
}

kws::Check check_of(const Cell& data, uint32_t flags, kws::Kind kind) {
  if (TYPE_OF(&data) == TYPE_NONE)
    return kind == kws::Kind::kCheck && (flags & kws::flag::kTriState) ? kws::Check::kIndeterminate : kws::Check::kOff;
  if (TYPE_OF(&data) == TYPE_LOGIC) return data.data1 ? kws::Check::kOn : kws::Check::kOff;
  return kws::Check::kOn;
}

kws::Cursor cursor_of(const Cell& options) {
  Cell c = option_value(options, W::kCursor);
  if (word_is(c, W::kIBeam)) return kws::Cursor::kIBeam;
  if (word_is(c, W::kHand)) return kws::Cursor::kHand;
  if (word_is(c, W::kCross)) return kws::Cursor::kCross;
  if (word_is(c, W::kResizeNS)) return kws::Cursor::kResizeNS;
  if (word_is(c, W::kResizeEW) || word_is(c, W::kResizeWE)) return kws::Cursor::kResizeWE;
  if (TYPE_OF(&c) == TYPE_IMAGE) return kws::Cursor::kImage;
  return kws::Cursor::kArrow;
}

// The picture of an image! cursor option at the image's own size (empty
// for any other value).
kws::Image cursor_image_of(const Cell& options) {
  kws::Image picture;
  Cell c = option_value(options, W::kCursor);
  if (TYPE_OF(&c) != TYPE_IMAGE) return picture;
  image_backend::Bitmap* bitmap = image::bitmap_of(&c);
  if (!bitmap || !bitmap->width || !bitmap->height) return picture;
  picture.width = bitmap->width;
  picture.height = bitmap->height;
  picture.pixels.assign(bitmap->pixels, bitmap->pixels + bitmap->count());
  return picture;
}

bool point_of(const Cell& c, kws::Point* p) {
  if (TYPE_OF(&c) == TYPE_PAIR) {
    *p = {static_cast<double>(pair::x(&c)), static_cast<double>(pair::y(&c))};
    return true;
  }
  if (TYPE_OF(&c) == TYPE_POINT2D) {
    *p = {point::coordinate(&c, 0), point::coordinate(&c, 1)};
    return true;
  }
  return false;
}

// The timer period of a rate in milliseconds (0: none); raises
// invalid-facet-type for a rate that gives no period.
double period_of(const Cell& rate) {
  double ms = 0;
  switch (TYPE_OF(&rate)) {
    case TYPE_NONE:
      return 0;
    case TYPE_INTEGER: {
      int32_t n = static_cast<int32_t>(rate.data2);
      if (n < 1) fire(ErrorCategory::kScript, "invalid-facet-type", rate);
      ms = 1000 / n;
      break;
    }
    case TYPE_TIME: {
      double t = cell_float(&rate);
      if (!(t > 0)) fire(ErrorCategory::kScript, "invalid-facet-type", rate);
      ms = std::trunc(t * 1000.0);
      break;
    }
    default:
      fire(ErrorCategory::kScript, "invalid-facet-type", rate);
  }
  return std::max(ms, kMinTimerMs);
}

// A tab-panel's selected within its tabs (1 when not an integer; 0 when
// there is no tab), written back to the face; answers it.
int32_t settle_tab_selected(Cell* face, size_t tabs) {
  Cell selected = facet(face, kFacetSelected);
  int64_t s = TYPE_OF(&selected) == TYPE_INTEGER ? static_cast<int32_t>(selected.data2) : 1;
  s = std::min<int64_t>(std::max<int64_t>(s, 1), static_cast<int64_t>(tabs));
  Cell now{TYPE_INTEGER, 0, static_cast<uint32_t>(static_cast<int32_t>(s)), 0};
  if (TYPE_OF(&selected) != TYPE_INTEGER || selected.data2 != now.data2) put_facet(face, kFacetSelected, now);
  return static_cast<int32_t>(s);
}

// A text-list without an integer selected has -1 (no entry).
void settle_list_selected(Cell* face) {
  Cell selected = facet(face, kFacetSelected);
  if (TYPE_OF(&selected) != TYPE_INTEGER) put_facet(face, kFacetSelected, Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(-1), 0});
}

// A calendar shows a date! data; any other data becomes the date shown.
void settle_calendar(Cell* face, kws::Id id) {
  Cell data = facet(face, kFacetData);
  if (TYPE_OF(&data) == TYPE_DATE) {
    uint32_t packed = date::packed_of(&data);
    ws().set_date(id, kws::Date{kws::clamp_year(date::year_of(packed)), date::month_of(packed), date::day_of(packed)});
  }
  take_calendar_date(face, id);
}

// The pictures of a button: an image! at its own size, [image pair] at the
// pair's size, a block of images at the face's size; one per state, the
// first standing in for the states without one. None for anything else.
std::vector<kws::Image> button_images(Cell* face) {
  Cell spec = facet(face, kFacetImage);
  std::vector<Cell> images;
  int64_t width = 0, height = 0;
  if (TYPE_OF(&spec) == TYPE_IMAGE) {
    images.push_back(spec);
    width = image::width_of(&spec);
    height = image::height_of(&spec);
  } else if (TYPE_OF(&spec) == TYPE_BLOCK) {
    uint32_t n = block_length(spec);
    Cell first = n ? block_at(spec, 0) : kNoneCell;
    Cell size = n > 1 ? block_at(spec, 1) : kNoneCell;
    if (n == 2 && TYPE_OF(&first) == TYPE_IMAGE && TYPE_OF(&size) == TYPE_PAIR) {
      images.push_back(first);
      width = pair::x(&size);
      height = pair::y(&size);
    } else {
      for (uint32_t i = 0; i < n; ++i)
        if (Cell c = block_at(spec, i); TYPE_OF(&c) == TYPE_IMAGE) images.push_back(c);
      kws::Point size;
      if (point_of(facet(face, kFacetSize), &size)) {
        width = static_cast<int64_t>(size.x);
        height = static_cast<int64_t>(size.y);
      }
    }
  }
  std::vector<kws::Image> out;
  if (images.empty() || width < 1 || height < 1 || width > image_backend::kMaxSide || height > image_backend::kMaxSide)
    return out;
  std::vector<kws::Image> scaled;
  for (const Cell& c : images) {
    kws::Image picture;
    picture.width = static_cast<uint32_t>(width);
    picture.height = static_cast<uint32_t>(height);
    image_backend::Bitmap* bitmap = image::bitmap_of(&c);
    if (!bitmap) return out;
    image_backend::Bitmap* sized = image_backend::scale(*bitmap, picture.width, picture.height);
    if (!sized) return out;
    picture.pixels.assign(sized->pixels, sized->pixels + sized->count());
    image_backend::destroy(sized);
    scaled.push_back(std::move(picture));
  }
  int count = static_cast<int>(scaled.size());
  for (int state = 0; state < kws::kButtonStates; ++state)
    out.push_back(scaled[static_cast<size_t>(kws::button_state_image(state, count))]);
  return out;
}

// A font used by a shown face gets a state block holding a font handle, the
// mark of a font made native (font changes then reach its faces).
void make_font_native(const Cell& font) {
  if (TYPE_OF(&font) != TYPE_OBJECT) return;
  Cell state = field(&font, kFontState);
  if (TYPE_OF(&state) == TYPE_BLOCK) return;
  static int32_t g_fonts_made = 0;
  stack::TopGuard top;
  Cell* f = stack::push_copy(&font);
  Cell* block = stack::push_new_cell();
  block::init_cell(block, 1);
  Cell h;
  handle::make_in(&h, ++g_fonts_made, font_kind());
  block::append_cell(block, &h);
  put_field(f, kFontState, *block);
}

// Removes the face (by identity) from the parent block of a font or para.
void unlink_from(const Cell& sub, uint32_t parent_field, const Cell* face) {
  if (TYPE_OF(&sub) != TYPE_OBJECT) return;
  Cell parent = field(&sub, parent_field);
  if (TYPE_OF(&parent) != TYPE_BLOCK) return;
  uint32_t node = parent.data2;
  uint32_t n = series_length(node);
  for (uint32_t i = 0; i < n; ++i) {
    Cell c = series_head_cell(node)[i];
    if (TYPE_OF(&c) == TYPE_OBJECT && c.data1 == face->data1) {
      buffer_remove_bytes(node, i * sizeof(Cell), sizeof(Cell));
      break;
    }
  }
  // A font no face uses any more is native no longer.
  if (parent_field == kFontParent && series_length(node) == 0) put_field(&sub, kFontState, kNoneCell);
}

void free_tree(Cell* face) {
  kws::Id id = window_of(face);
  if (id == kws::kNone) return;
  // The state goes first: a face met again below (a pane that holds a face
  // of its own path) then has no window and ends the walk there.
  put_facet(face, kFacetState, kNoneCell);
  unlink_from(facet(face, kFacetFont), kFontParent, face);
  unlink_from(facet(face, kFacetPara), kParaParent, face);
  Cell pane = facet(face, kFacetPane);
  uint32_t n = block_length(pane);
  if (n) {
    stack::TopGuard top;
    Cell* kept = stack::push_copy(&pane);
    for (uint32_t i = 0; i < n && i < block_length(*kept); ++i) {
      Cell child = block_at(*kept, i);
      if (TYPE_OF(&child) != TYPE_OBJECT) continue;
      Cell* c = stack::push_copy(&child);
      free_tree(c);
      stack::drop_cells(1);
    }
  }
  kws::Kind kind;
  if (face_kind(face, &kind) && kind == kws::Kind::kWindow) put_facet(face, kFacetSelected, kNoneCell);
  slot_table::release(static_cast<int32_t>(ws().user(id)));
}

// The window handles of the faces of a pane, in pane order.
std::vector<kws::Id> pane_windows(const Cell& pane) {
  std::vector<kws::Id> ids;
  uint32_t n = block_length(pane);
  for (uint32_t i = 0; i < n; ++i) {
    Cell c = block_at(pane, i);
    if (kws::Id id = window_of(&c)) ids.push_back(id);
  }
  return ids;
}

// ---------------------------------------------------------------------------
// Tab-panel pages: the faces of a tab-panel's pane are its pages, one per
// tab, each covering the tab-panel's page area.

// The page's offset becomes the area's corner (a point2D) and its size the
// area's size (a pair size stays a pair, anything else becomes a point2D).
void fit_tab_pane(const Cell* page, kws::Id tab) {
  kws::Rect r = ws().tab_page_area(tab);
  Cell offset;
  point2D::make_in(&offset, r.x, r.y);
  put_facet(page, kFacetOffset, offset);
  Cell size = facet(page, kFacetSize);
  Cell now;
  if (TYPE_OF(&size) == TYPE_PAIR) pair::make_in(&now, r.width, r.height);
  else point2D::make_in(&now, r.width, r.height);
  put_facet(page, kFacetSize, now);
}

bool tab_panel_window(kws::Id id) {
  Cell owner = face_of_window(id);
  kws::Kind kind;
  return face_kind(&owner, &kind) && kind == kws::Kind::kTabPanel;
}

// The tab-panel moved or changed size (or its tab bar changed): every page
// with a window in it is fitted again, its window moved and sized.
void update_tab_panes(const Cell* tab, kws::Id id) {
  Cell pane = facet(tab, kFacetPane);
  uint32_t n = block_length(pane);
  if (!n) return;
  stack::TopGuard top;
  Cell* kept = stack::push_copy(&pane);
  for (uint32_t i = 0; i < n && i < block_length(*kept); ++i) {
    Cell page = block_at(*kept, i);
    kws::Id w = window_of(&page);
    if (w == kws::kNone || ws().parent(w) != id) continue;
    fit_tab_pane(&page, id);
    kws::Point at, size;
    if (point_of(facet(&page, kFacetOffset), &at)) ws().set_position(w, at);
    if (point_of(facet(&page, kFacetSize), &size)) ws().set_size(w, kws::Size{size.x, size.y});
  }
}

// Shows or hides page n (1-based) of a tab-panel, when there is one.
void show_tab_page(const Cell* tab, int32_t n, bool visible) {
  Cell pane = facet(tab, kFacetPane);
  if (n < 1 || static_cast<uint32_t>(n) > block_length(pane)) return;
  Cell page = block_at(pane, static_cast<uint32_t>(n) - 1);
  if (!face_shaped_q(&page)) return;
  put_facet(&page, kFacetVisible, Cell{TYPE_LOGIC, visible ? 1u : 0u, 0, 0});
  if (kws::Id w = window_of(&page)) ws().set_visible(w, visible);
}

// The tab-panel shown or hidden: so is its selected page.
void show_selected_tab_pane(const Cell* tab, bool visible) {
  Cell selected = facet(tab, kFacetSelected);
  if (TYPE_OF(&selected) == TYPE_INTEGER) show_tab_page(tab, static_cast<int32_t>(selected.data2), visible);
}

// ---------------------------------------------------------------------------
// Scrollers: selected is the page as a fraction of the range, the face's
// word steps the arrow step.

constexpr double kDefaultScrollerPage = 0.1;
constexpr double kDefaultScrollerStep = 0.1;

bool fraction_q(const Cell& c) {
  uint32_t t = TYPE_OF(&c);
  return t == TYPE_INTEGER || t == TYPE_FLOAT || t == TYPE_PERCENT;
}
double fraction(const Cell& c) {
  double v = number(c);
  return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
}

// The page from selected; a selected that is no number becomes 10%.
double scroller_page(const Cell* face) {
  Cell selected = facet(face, kFacetSelected);
  if (fraction_q(selected)) return fraction(selected);
  Cell page;
  percent::init_cell(&page, kDefaultScrollerPage);
  put_facet(face, kFacetSelected, page);
  return kDefaultScrollerPage;
}

double scroller_step(const Cell* face) {
  static uint32_t steps = symbol::canonical(symbol::intern("steps"));
  int32_t at = context::find_symbol(object::context_of(face), steps);
  if (at < 0) return kDefaultScrollerStep;
  Cell v = field(face, static_cast<uint32_t>(at));
  return fraction_q(v) ? fraction(v) : kDefaultScrollerStep;
}

// ---------------------------------------------------------------------------
// Cameras: data names the devices, selected (1-based) previews one, and a
// new image takes the frame shown.

constexpr size_t kMaxCameras = 8;  // devices past these are ignored
constexpr double kFrameWait = 3.0;  // seconds a frame is waited for

std::vector<std::u16string> camera_names(kws::Id id) {
  std::vector<std::u16string> names = ws().camera_devices(id);
  if (names.size() > kMaxCameras) names.resize(kMaxCameras);
  return names;
}

// Previews device index (0-based) of the devices found: access/cannot-open
// with index + 1 when it names none. A face word ratio holding a float
// receives the frame's aspect ratio.
void camera_select(const Cell* face, kws::Id id, int64_t index, size_t devices) {
  if (index < 0 || static_cast<uint64_t>(index) >= devices) {
    Cell n;
    integer::init_cell(&n, static_cast<int32_t>(std::clamp<int64_t>(index + 1, INT32_MIN, INT32_MAX)));
    fire(ErrorCategory::kAccess, "cannot-open", n);
  }
  std::optional<double> ratio = ws().camera_open(id, static_cast<int32_t>(index));
  if (!ratio) {
    print_cstring("This device cannot preview!\n");
    return;
  }
  int32_t at = context::find_symbol(object::context_of(face), canonical(W::kRatio));
  if (at < 0) return;
  Cell old = field(face, static_cast<uint32_t>(at));
  if (TYPE_OF(&old) != TYPE_FLOAT) return;
  Cell now;
  float_::init_cell(&now, *ratio);
  put_field(face, static_cast<uint32_t>(at), now);
}

// A new camera window: data receives the device names when there is a
// device (else it stays as it was), and an integer selected starts one.
void camera_init(const Cell* face, kws::Id id) {
  std::vector<std::u16string> names = camera_names(id);
  if (names.empty()) return;
  {
    stack::TopGuard top;
    Cell* block = stack::push_new_cell();
    block::init_cell(block, static_cast<uint32_t>(names.size()));
    for (const std::u16string& name : names) {
      Cell* s = push_string16(name);
      block::append_cell(block, s);
      stack::drop_cells(1);
    }
    put_facet(face, kFacetData, *block);
  }
  Cell selected = facet(face, kFacetSelected);
  if (TYPE_OF(&selected) == TYPE_INTEGER)
    camera_select(face, id, static_cast<int64_t>(static_cast<int32_t>(selected.data2)) - 1, names.size());
}

// The camera's image becomes the frame shown now (none when no frame comes
// within the wait; the loop runs meanwhile).
void camera_take_frame(const Cell* face, kws::Id id) {
  put_facet(face, kFacetImage, kNoneCell);
  std::optional<kws::Image> frame = ws().camera_frame(id, kFrameWait);
  if (!frame || frame->width == 0 || frame->height == 0 || frame->width > image_backend::kMaxSide ||
      frame->height > image_backend::kMaxSide || frame->pixels.size() < size_t{frame->width} * frame->height)
    return;
  // The face may have lost its window while the loop ran.
  if (window_of(face) != id) return;
  stack::TopGuard top;
  Cell* image = stack::push_new_cell();
  image::make_from_argb(image, frame->width, frame->height, reinterpret_cast<const uint8_t*>(frame->pixels.data()));
  put_facet(face, kFacetImage, *image);
}

// ---------------------------------------------------------------------------
// The handlers of the changed facets, in the order they run.

using Handler = void (*)(Cell* face, kws::Id id, kws::Kind kind);

void change_offset(Cell* face, kws::Id id, kws::Kind kind) {
  Cell offset = facet(face, kFacetOffset);
  if (TYPE_OF(&offset) == TYPE_PAIR) {
    Cell p;
    point2D::make_in(&p, pair::x(&offset), pair::y(&offset));
    put_facet(face, kFacetOffset, p);
  }
  kws::Point at;
  if (point_of(offset, &at)) ws().set_position(id, at);
  // A caret face moves the caret it places.
  update_caret(face, kind);
  if (kind == kws::Kind::kTabPanel) update_tab_panes(face, id);
}

void change_size(Cell* face, kws::Id id, kws::Kind kind) {
  kws::Point s;
  if (point_of(facet(face, kFacetSize), &s)) ws().set_size(id, kws::Size{s.x, s.y});
  if (kind == kws::Kind::kTabPanel) update_tab_panes(face, id);
}

void change_text(Cell* face, kws::Id id, kws::Kind) {
  std::u16string text = text16(facet(face, kFacetText));
  // A text the window already shows is not set again (an edit in progress
  // keeps its caret).
  if (ws().text(id) != text) ws().set_text(id, text);
}

void change_data(Cell* face, kws::Id id, kws::Kind kind) {
  Cell data = facet(face, kFacetData);
  if (kind == kws::Kind::kTabPanel) {
    std::vector<std::u16string> items = items_of(data);
    ws().set_items(id, items);
    ws().set_selected(id, settle_tab_selected(face, items.size()));
    update_tab_panes(face, id);
  } else if (list_kind(kind)) {
    ws().set_items(id, items_of(data));
    Cell selected = facet(face, kFacetSelected);
    if (TYPE_OF(&selected) == TYPE_INTEGER) ws().set_selected(id, static_cast<int32_t>(selected.data2));
  } else if (kind == kws::Kind::kCalendar) {
    settle_calendar(face, id);
  } else if (check_kind(kind)) {
    ws().set_check(id, check_of(data, flags_of(facet(face, kFacetFlags)), kind));
  } else if (value_kind(kind) && (TYPE_OF(&data) == TYPE_FLOAT || TYPE_OF(&data) == TYPE_PERCENT)) {
    ws().set_value(id, cell_float(&data));
  }
}

void change_enabled(Cell* face, kws::Id id, kws::Kind kind) {
  update_caret(face, kind);
  bool enabled = !logic_false(facet(face, kFacetEnabled));
  ws().set_enabled(id, enabled);
  if (caret_face_q(face, kind)) ws().set_visible(id, enabled && logic_true(facet(face, kFacetVisible)));
}

void change_visible(Cell* face, kws::Id id, kws::Kind kind) {
  update_caret(face, kind);
  bool visible = logic_true(facet(face, kFacetVisible));
  if (caret_face_q(face, kind)) visible = visible && !logic_false(facet(face, kFacetEnabled));
  ws().set_visible(id, visible);
  if (kind == kws::Kind::kTabPanel) show_selected_tab_pane(face, visible);
}

void change_selected(Cell* face, kws::Id id, kws::Kind kind) {
  Cell selected = facet(face, kFacetSelected);
  if (kind == kws::Kind::kTabPanel) {
    // A tab chosen by the program shows its page as a click would.
    int32_t before = ws().selected(id);
    ws().set_selected(id, TYPE_OF(&selected) == TYPE_INTEGER ? static_cast<int32_t>(selected.data2) : 0);
    int32_t now = ws().selected(id);
    if (now != before) {
      show_tab_page(face, before, false);
      show_tab_page(face, now, true);
    }
  } else if (list_kind(kind)) {
    ws().set_selected(id, TYPE_OF(&selected) == TYPE_INTEGER ? static_cast<int32_t>(selected.data2) : 0);
  } else if (kind == kws::Kind::kField || kind == kws::Kind::kArea) {
    if (TYPE_OF(&selected) == TYPE_PAIR) {
      int32_t a = pair::x(&selected), b = pair::y(&selected);
      ws().set_edit_selection(id, std::min(a, b) - 1, std::max(a, b));
    } else {
      ws().set_edit_selection(id, 0, 0);
    }
  } else if (kind == kws::Kind::kWindow) {
    kws::Id target = TYPE_OF(&selected) == TYPE_OBJECT ? window_of(&selected) : id;
    if (target != kws::kNone) ws().focus(target);
  } else if (kind == kws::Kind::kScroller) {
    // A page given anew, or (a change of steps) the step: the bar follows.
    ws().set_scroll_steps(id, fraction_q(selected) ? fraction(selected) : -1, scroller_step(face));
  } else if (kind == kws::Kind::kCamera) {
    if (TYPE_OF(&selected) == TYPE_NONE) {
      ws().camera_close(id);
    } else if (TYPE_OF(&selected) == TYPE_INTEGER) {
      std::vector<std::u16string> names = camera_names(id);
      if (!names.empty())
        camera_select(face, id, static_cast<int64_t>(static_cast<int32_t>(selected.data2)) - 1, names.size());
    }
  }
}

void change_flags(Cell* face, kws::Id id, kws::Kind) { ws().set_flags(id, flags_of(facet(face, kFacetFlags))); }

void change_draw(Cell*, kws::Id id, kws::Kind) { ws().redraw(id); }

void change_color(Cell* face, kws::Id id, kws::Kind) { ws().set_color(id, color_of(facet(face, kFacetColor))); }

void change_pane(Cell* face, kws::Id id, kws::Kind kind) {
  if (kind == kws::Kind::kTabPanel) return;
  ws().restack(id, pane_windows(facet(face, kFacetPane)));
}

void change_rate(Cell* face, kws::Id id, kws::Kind) { apply_rate(id, facet(face, kFacetRate)); }

void change_font(Cell* face, kws::Id id, kws::Kind) {
  Cell font = facet(face, kFacetFont);
  make_font_native(font);
  ws().set_font(id, font_spec(font));
}

void change_para(Cell* face, kws::Id id, kws::Kind) { ws().set_para(id, para_spec(facet(face, kFacetPara))); }

void change_image(Cell* face, kws::Id id, kws::Kind kind) {
  if (kind == kws::Kind::kButton || kind == kws::Kind::kToggle) ws().set_images(id, button_images(face));
  else if (kind == kws::Kind::kCamera) camera_take_frame(face, id);
  else ws().redraw(id);
}

void change_options(Cell* face, kws::Id id, kws::Kind) {
  Cell options = facet(face, kFacetOptions);
  kws::Cursor cursor = cursor_of(options);
  if (cursor == kws::Cursor::kImage) ws().set_cursor_image(id, cursor_image_of(options));
  else ws().set_cursor(id, cursor);
}

// A window's menu bar is replaced, or removed; the context menu of any
// other face is read when it opens.
void change_menu(Cell* face, kws::Id id, kws::Kind kind) { apply_menu_bar(face, id, kind); }

struct Step {
  Facet facet;
  Handler handler;
};
// Bits without a step (type, parent, state, edge, actors, extra)
// have nothing native to change here.
const Step kSteps[] = {
    {kFacetOffset, change_offset},   {kFacetSize, change_size},     {kFacetText, change_text},
    {kFacetData, change_data},       {kFacetEnabled, change_enabled}, {kFacetVisible, change_visible},
    {kFacetSelected, change_selected}, {kFacetFlags, change_flags}, {kFacetDraw, change_draw},
    {kFacetColor, change_color},     {kFacetPane, change_pane},     {kFacetRate, change_rate},
    {kFacetFont, change_font},       {kFacetPara, change_para},     {kFacetImage, change_image},
    {kFacetOptions, change_options}, {kFacetMenu, change_menu},
};

// The changed bits cell of a face's state block, null when it has none
// (raw: good until the next allocation).
Cell* bits_cell(const Cell* face) {
  Cell state = facet(face, kFacetState);
  if (TYPE_OF(&state) != TYPE_BLOCK || block_length(state) < 2) return nullptr;
  Cell* c = series_written_cells(state.data2) + state.data1 + 1;  // both callers write the bits
  return TYPE_OF(c) == TYPE_INTEGER ? c : nullptr;
}

}  // namespace

void take_calendar_date(Cell* face, kws::Id id) {
  kws::Date d = ws().date(id);
  Cell now;
  date::make_in(&now, kws::clamp_year(d.year), d.month, d.day, 0, 0, false);
  Cell data = facet(face, kFacetData);
  if (TYPE_OF(&data) != TYPE_DATE || date::packed_of(&data) != date::packed_of(&now)) put_facet(face, kFacetData, now);
}

void apply_rate(kws::Id id, const Cell& rate) { ws().set_timer(id, period_of(rate)); }

kws::Id make_window(Cell* face, kws::Id parent) {
  kws::CreateSpec spec;
  spec.kind = kind_of_face(face);
  spec.parent = parent;
  spec.flags = flags_of(facet(face, kFacetFlags));
  // A page of a tab-panel starts on its page area.
  if (parent != kws::kNone && tab_panel_window(parent)) fit_tab_pane(face, parent);
  double period = period_of(facet(face, kFacetRate));

  Cell offset = facet(face, kFacetOffset);
  if (TYPE_OF(&offset) == TYPE_PAIR) {
    Cell p;
    point2D::make_in(&p, pair::x(&offset), pair::y(&offset));
    put_facet(face, kFacetOffset, p);
  }
  point_of(offset, &spec.position);
  kws::Point size{-1, -1};
  if (!point_of(facet(face, kFacetSize), &size) && spec.kind != kws::Kind::kWindow) size = {0, 0};
  spec.size = {size.x, size.y};
  spec.visible = logic_true(facet(face, kFacetVisible));
  spec.enabled = !logic_false(facet(face, kFacetEnabled));
  bool face_visible = spec.visible;
  if (caret_face_q(face, spec.kind)) spec.visible = spec.visible && spec.enabled;
  Cell text = facet(face, kFacetText);
  if (string::any_string_q(TYPE_OF(&text))) spec.text = text16(text);
  spec.color = color_of(facet(face, kFacetColor));
  Cell font = facet(face, kFacetFont);
  if (TYPE_OF(&font) == TYPE_OBJECT) {
    make_font_native(font);
    spec.font = font_spec(font);
  }
  Cell para = facet(face, kFacetPara);
  if (TYPE_OF(&para) == TYPE_OBJECT) spec.para = para_spec(para);
  Cell data = facet(face, kFacetData);
  if (list_kind(spec.kind)) spec.items = items_of(data);
  if (spec.kind == kws::Kind::kTabPanel) settle_tab_selected(face, spec.items.size());
  if (spec.kind == kws::Kind::kTextList) settle_list_selected(face);
  if (check_kind(spec.kind)) spec.check = check_of(data, spec.flags, spec.kind);
  if (value_kind(spec.kind) && (TYPE_OF(&data) == TYPE_FLOAT || TYPE_OF(&data) == TYPE_PERCENT))
    spec.value = cell_float(&data);
  if (spec.kind == kws::Kind::kScroller) {
    spec.page = scroller_page(face);
    spec.step = scroller_step(face);
    Cell start;
    float_::init_cell(&start, 0.0);
    put_facet(face, kFacetData, start);
    spec.value = 0;
  }
  Cell selected = facet(face, kFacetSelected);
  if (TYPE_OF(&selected) == TYPE_INTEGER && spec.kind != kws::Kind::kScroller)
    spec.selected = static_cast<int32_t>(selected.data2);
  Cell options = facet(face, kFacetOptions);
  spec.cursor = cursor_of(options);
  Cell hint = option_value(options, W::kHint);
  if (string::any_string_q(TYPE_OF(&hint))) spec.hint = text16(hint);
  // An area's tab stops: 4 characters, or as many as an integer under tabs.
  Cell tabs = option_value(options, W::kTabs);
  if (spec.kind == kws::Kind::kArea && TYPE_OF(&tabs) == TYPE_INTEGER && static_cast<int32_t>(tabs.data2) > 0)
    spec.tabs = std::min(static_cast<int32_t>(tabs.data2), 1000);
  Cell draw = facet(face, kFacetDraw);
  spec.paints = spec.kind == kws::Kind::kBase || spec.kind == kws::Kind::kRichText || TYPE_OF(&draw) == TYPE_BLOCK ||
                shows_image(face, spec.kind);

  int32_t slot = slot_table::keep(face);
  spec.user = static_cast<uint64_t>(slot);
  kws::Id id = ws().create(spec);
  if (id == kws::kNone) {
    slot_table::release(slot);
    print_cstring("*** View Error: CreateWindowEx failed!\n");
    return kws::kNone;
  }
  if (period > 0) ws().set_timer(id, period);
  if (spec.cursor == kws::Cursor::kImage) ws().set_cursor_image(id, cursor_image_of(facet(face, kFacetOptions)));
  Cell menu = facet(face, kFacetMenu);
  if (window_menu_bar_q(menu, spec.kind)) ws().set_menu_bar(id, menu_of(menu));
  if (face_visible) update_caret(face, spec.kind, spec.enabled);
  if (spec.kind == kws::Kind::kCalendar) settle_calendar(face, id);
  Cell image = facet(face, kFacetImage);
  if ((spec.kind == kws::Kind::kButton || spec.kind == kws::Kind::kToggle) && TYPE_OF(&image) != TYPE_NONE)
    ws().set_images(id, button_images(face));
  if (spec.kind == kws::Kind::kCamera) {
    try {
      camera_init(face, id);
    } catch (...) {
      // A selected that names no device: the face gets no window.
      ws().destroy(id);
      slot_table::release(slot);
      throw;
    }
  }
  return id;
}

void update_face(Cell* face) {
  kws::Id id = window_of(face);
  Cell* bits_at = bits_cell(face);
  if (id == kws::kNone || !bits_at) return;
  uint32_t bits = bits_at->data2;
  bits_at->data2 = 0;
  if (bits == 0) return;
  kws::Kind kind;
  if (!face_kind(face, &kind)) return;
  try {
    for (const Step& s : kSteps) {
      uint32_t bit = 1u << s.facet;
      if (bits & bit) s.handler(face, id, kind);
    }
  } catch (...) {
    // The whole update waits for the next one: every bit it took is pending
    // again (applying a facet twice changes nothing).
    if (Cell* again = bits_cell(face)) again->data2 |= bits;
    throw;
  }
}

void destroy_view(Cell* face, bool ends_loop) {
  kws::Id id = window_of(face);
  if (id == kws::kNone) return;
  free_tree(face);
  ws().destroy(id);
  if (ends_loop) ws().quit();
}

void update_facet(Cell* owner, const Cell* word, const Cell* target, const Cell* action, int32_t index,
                  int32_t part) {
  kws::Id id = window_of(owner);
  if (id == kws::kNone) return;
  kws::Kind kind;
  if (!face_kind(owner, &kind)) return;
  if (word_is(*word, W::kPane)) {
    if (TYPE_OF(target) != TYPE_BLOCK) return;
    bool leaving = word_is(*action, W::kRemove) || word_is(*action, W::kTake) || word_is(*action, W::kClear);
    bool arriving = word_is(*action, W::kInserted) || word_is(*action, W::kPoke) || word_is(*action, W::kPut) ||
                    word_is(*action, W::kMoved) || word_is(*action, W::kChanged) || word_is(*action, W::kAppended);
    if (!leaving && !arriving) return;
    Cell whole = *target;
    whole.data1 = 0;
    uint32_t n = block_length(whole);
    for (int32_t i = std::max(index, 0); part > 0 && i < static_cast<int32_t>(n) && i < index + part; ++i) {
      Cell child = block_at(whole, static_cast<uint32_t>(i));
      kws::Id c = window_of(&child);
      if (c == kws::kNone || !ws().alive(c)) continue;
      kws::Id to = leaving ? kws::kNone : id;
      if (ws().parent(c) != to) ws().set_parent(c, to);
    }
    if (arriving) {
      ws().restack(id, pane_windows(facet(owner, kFacetPane)));
      // Pages that come with their windows are fitted as new ones are.
      if (kind == kws::Kind::kTabPanel) update_tab_panes(owner, id);
    }
    return;
  }
  if (word_is(*word, W::kData)) {
    if (kind == kws::Kind::kTextList && word_is(*action, W::kSort)) {
      update_face(owner);
      return;
    }
    if (list_kind(kind)) {
      if (kind != kws::Kind::kTextList && part == 0) return;
      ws().set_items(id, items_of(facet(owner, kFacetData)));
      return;
    }
  }
  // Any other in-place change: the face's changed facets are applied.
  update_face(owner);
}

}  // namespace kiv::gui
