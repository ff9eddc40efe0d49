// kws, the window system seam: everything the view layer (view/gui/) asks
// of windows, controls, screens, text metrics, timers and the event loop.
// Plain C++ only: ids, doubles, UTF-16 text, callbacks; no Cell, no Qt.
// Two implementations: Qt Widgets for the programs with a display
// (view/qt/), and the recording fake for headless tables
// (view/fake/fake.h).
//
// Units: logical pixels (device-independent; the scale factor of a screen
// converts them to device pixels), doubles. Positions of controls are in
// their parent's client coordinates; a top-level window's position is its
// frame's top-left corner on the desktop and its size is its client size.
//
// Ids: every window and control has an Id: its slot in the window system's
// table in the low kSlotBits bits and the slot's generation above. A slot
// taken again gets the next generation, so an id kept past its window's
// destruction finds nothing: every call with a stale or null id does
// nothing and answers the neutral value (false, 0, empty).
//
// Events: the window system turns input and window-level changes into
// Event records and hands each to the Sink, one at a time, on the thread
// that runs the loop. A window system never closes a window by itself: a
// close request is only reported (type kClose) and the view engine decides.
// It updates its own state first (a moved window's position, an edited
// text) and then reports the change, so the Sink may read it back.
//
// Event loop: run(false) blocks until a quit request reaches it; run(true)
// handles at most one pending event. Loops nest (an event handler may run
// another loop). quit() is one flag consumed by the innermost running
// loop: repeated requests before it ends collapse into one, and a request
// while no blocking loop runs is dropped, so the nesting count never goes
// below 0.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "view/kws/kinds.h"
#include "view/kws/text_box.h"

namespace kiv::kws {

class Canvas;  // the drawing canvas (view/kws/canvas.h)

// ---------------------------------------------------------------------------
// Ids.

using Id = uint32_t;
constexpr Id kNone = 0;
constexpr uint32_t kSlotBits = 20;
constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
constexpr uint32_t kMaxGeneration = (1u << (32 - kSlotBits)) - 1;

// Slots count from 1, generations from 1 (wrapping from kMaxGeneration to 1),
// so no live id is 0.
constexpr Id make_id(uint32_t slot, uint32_t generation) { return (generation << kSlotBits) | (slot & kSlotMask); }
constexpr uint32_t slot_of(Id id) { return id & kSlotMask; }
constexpr uint32_t generation_of(Id id) { return id >> kSlotBits; }
constexpr uint32_t next_generation(uint32_t g) { return g >= kMaxGeneration ? 1 : g + 1; }

// ---------------------------------------------------------------------------
// Plain values.

struct Point {
  double x = 0, y = 0;
};
struct Size {
  double width = 0, height = 0;
};

// A colour: r, g, b and the transparency byte of a four-component tuple
// (0 opaque, 255 fully transparent).
struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

// A font by description; empty fields take the system's defaults.
struct FontSpec {
  std::u16string name;  // family; empty: the system font
  double size = 0;      // points; 0: the system size
  bool bold = false, italic = false, underline = false, strike = false;
  double angle = 0;     // degrees
  std::optional<Color> color;
  // Text is smoothed as the desktop smooths it; a font that asks for
  // anti-aliasing gets it even where the desktop would not smooth.
  bool prefer_antialias = false;
};

// Paragraph layout: the para code's three parts.
enum class HAlign : uint8_t { kLeft, kCenter, kRight };
enum class VAlign : uint8_t { kTop, kMiddle, kBottom };
struct ParaSpec {
  HAlign align = HAlign::kLeft;
  VAlign v_align = VAlign::kTop;
  bool wrap = false;
};

// The kinds of control a face becomes: view/kws/kinds.h.

// Face flag bits (the words of a face's flags facet).
namespace flag {
constexpr uint32_t kAllOver = 0x00000001;
constexpr uint32_t kFocusable = 0x00000002;
constexpr uint32_t kTriState = 0x00020000;
constexpr uint32_t kScrollable = 0x00040000;
constexpr uint32_t kPassword = 0x00080000;
constexpr uint32_t kNoSync = 0x00100000;
constexpr uint32_t kFullscreen = 0x00200000;
constexpr uint32_t kPopup = 0x01000000;
constexpr uint32_t kModal = 0x02000000;
constexpr uint32_t kResize = 0x04000000;
constexpr uint32_t kNoButtons = 0x08000000;
constexpr uint32_t kNoMax = 0x10000000;
constexpr uint32_t kNoMin = 0x20000000;
constexpr uint32_t kNoTitle = 0x40000000;
constexpr uint32_t kNoBorder = 0x80000000;
}  // namespace flag

// Check box states.
enum class Check : uint8_t { kOff, kOn, kIndeterminate };

// A picture for a button or a cursor: width x height pixels, rows top to bottom, each
// the word A<<24 | R<<16 | G<<8 | B (A 255 opaque).
struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

// Mouse cursor shapes of the cursor option; kImage: a picture of the
// program's (given with set_cursor_image; a window made with it shows the
// arrow until then).
enum class Cursor : uint8_t { kArrow, kIBeam, kHand, kCross, kResizeNS, kResizeWE, kImage };

// What a new window or control starts with. A top-level window (no
// parent) with a negative width or height gets 200 for it.
struct CreateSpec {
  Kind kind = Kind::kBase;
  Id parent = kNone;  // kNone: a top-level window
  Point position;
  Size size;
  bool visible = true;  // windows stay hidden until show_window
  bool enabled = true;
  uint32_t flags = 0;  // flag:: bits
  std::optional<std::u16string> text;
  std::optional<Color> color;
  std::optional<FontSpec> font;
  std::optional<ParaSpec> para;
  std::vector<std::u16string> items;  // list entries, tab titles
  int32_t selected = 0;               // 1-based list entry or tab, 0: none
  double value = 0;                   // progress, slider, scroller: 0..1
  // A scroller's page and arrow step, fractions of its range (0..1); its
  // value runs from 0 to 1 less the page.
  double page = 0.1, step = 0.1;
  Check check = Check::kOff;
  Cursor cursor = Cursor::kArrow;
  std::u16string hint;     // a field's cue text
  int32_t tabs = 4;        // an area's tab stops, in average characters
  bool paints = false;     // the face draws itself: the Sink's paint runs
  uint64_t user = 0;       // the view layer's reference to its face
};

// One display. Position and size in device pixels; scale converts logical
// units to them.
struct Screen {
  uint32_t id = 0;  // never 0
  int32_t x = 0, y = 0;
  int32_t width = 0, height = 0;
  double scale = 1.0;
  // The part windows may take (the screen less the desktop's panels), in
  // device pixels; a zero width: the whole screen.
  int32_t work_x = 0, work_y = 0, work_width = 0, work_height = 0;
};

// What the view engine's start-up reads of the system.
struct SystemInfo {
  std::u16string font_name;  // the system's message font
  double font_size = 9;      // its size in points
  int32_t scroller_width = 16, scroller_height = 16;
  Color text_color{0, 0, 0, 0};
  Color window_color{255, 255, 255, 0};
  Color panel_color{240, 240, 240, 0};
  bool dark_mode_supported = false;
  int32_t dpi = 96;
  // The time the text caret stays on (and off), in ms; -1: it does not blink.
  int32_t caret_blink_ms = 530;
  // Windows reach a display (false on Qt's offscreen platform).
  bool display = true;
};

// A native scroll bar of a window, driven by a scroller! object.
struct ScrollerSpec {
  bool vertical = true;
  bool visible = true;
  double position = 0, page_size = 0, min = 1, max = 0;
};

// A calendar's date. Years outside 1601..9999 are brought to the nearer
// end (clamp_year) both ways.
struct Date {
  int32_t year = 1601, month = 1, day = 1;
};
constexpr int32_t kFirstYear = 1601, kLastYear = 9999;
int32_t clamp_year(int64_t year);

// A button shows one picture per state, in this order.
enum class ButtonState : uint8_t { kNormal, kHot, kPressed, kDisabled, kDefault, kFocusHot };
constexpr int kButtonStates = 6;
// Which of count given pictures a state shows (0-based): picture k for
// state k while k < count, the first picture for the rest (and for state 0).
int button_state_image(int state, int count);

// Where a camera frame of aspect ratio (width / height) goes in a window
// of w x h so that it covers the window with its aspect ratio kept,
// centred; a ratio that is not above 0 fills the window. Truncated to
// whole pixels.
struct Rect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};
Rect camera_fit(double w, double h, double ratio);

// The file and folder dialogs. Answers are absent when cancelled.
struct FileRequest {
  std::u16string title;
  std::u16string name;                // proposed file name or start folder
  std::vector<std::u16string> filter; // pairs of label and pattern
  bool save = false;
  bool multiple = false;
};

// ---------------------------------------------------------------------------
// Menus.

// One entry of a menu: an item with its text (after a tab: the shortcut
// column) and, when it opens one, its submenu; or a separator. An item's
// data is what its menu event carries back (kNoItemData: nothing).
constexpr int64_t kNoItemData = -1;
struct MenuItem {
  bool separator = false;
  std::u16string text;
  int64_t data = kNoItemData;
  bool has_submenu = false;
  std::vector<MenuItem> submenu;
};
using Menu = std::vector<MenuItem>;

// ---------------------------------------------------------------------------
// Events.

// Type codes and modifier and button bits, as event! numbers and holds them
// (one list for both: runtime/event_codes.def).
namespace event_type {
#define EVENT_TYPE(name, code, word) constexpr uint32_t k##name = code;
#include "runtime/event_codes.def"
}  // namespace event_type

namespace event_flag {
#define EVENT_FLAG(name, bit, word) constexpr uint32_t k##name = bit;
#include "runtime/event_codes.def"
constexpr uint32_t kAll = 0
#define EVENT_FLAG(name, bit, word) | bit
#include "runtime/event_codes.def"
    ;
}  // namespace event_flag

// kItem: a menu item's data (a whole number) of a menu event.
enum class Picked : uint8_t { kNone, kInteger, kFloat, kPercent, kItem };

struct Event {
  uint32_t type = 0;    // event_type:: code
  Id window = kNone;    // the window or control it is for
  uint32_t flags = 0;   // event_flag:: bits
  // Pointer events: the pointer in the control's coordinates. move and
  // moving: the window's new position; resize and resizing: its new size.
  Point offset;
  // Key events: the character, or 0 with key_name set for a special key
  // (the key words of event!: "left", "F1", "left-shift" ...).
  char32_t key = 0;
  std::string key_name;
  // picked: wheel steps (float, + away from the user), a list entry
  // (integer, 1-based), a gesture's amount, a menu item's data (kItem;
  // kNone for an item without data).
  Picked picked_kind = Picked::kNone;
  double picked = 0;
  bool vertical = true;  // scroll events: which scroll bar
};

// The view layer's side: the window system calls it, never the reverse
// while a call of the view layer into the window system is running, except
// for the loop calls (run, wait, send), redraw outside a paint and grab
// (which paints the window for its picture).
class Sink {
 public:
  virtual ~Sink() = default;
  // One event. Answers true when the handlers answered stop: the window
  // system then withholds the event's native effect (a key does not reach
  // its control).
  virtual bool event(const Event& event) = 0;
  // The window paints its face's drawing on the canvas (windows made with
  // paints set).
  virtual void paint(Id window, Canvas& canvas) = 0;
  // The displays changed: added, removed, moved or rescaled.
  virtual void screens_changed() = 0;
  // Menus: asked once the right button went down over the window and its
  // alt-down event was handled; true with the menu filled when the window
  // shows a context menu there. Choosing one of its items sends the window
  // a menu event (type kMenu) with the item's data.
  virtual bool context_menu(Id /*window*/, Menu* /*menu*/) { return false; }
  // Cameras: the first frame a camera's preview shows after camera_open.
  virtual void camera_first_frame(Id /*camera*/, const Image& /*frame*/) {}
};

// ---------------------------------------------------------------------------
// Text boxes (text_box.h): what the window system lays out a box from.

struct TextBoxSpec {
  std::u16string text;
  FontSpec font;
  ParaSpec para;  // wrapping needs a width above 0
  // The box: alignment and wrapping are within it. A side of 0 is
  // unbounded (the text starts at the top left).
  Size size;
  double tab_stop = 0;      // incremental tab stop in logical pixels; 0: the default
  double line_spacing = 0;  // the distance from line to line; 0: the font's
  std::vector<TextStyle> styles;  // in order: a later range wins where two set one attribute
};

// ---------------------------------------------------------------------------
// The window system.

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  virtual void set_sink(Sink* sink) = 0;
  virtual SystemInfo system_info() = 0;

  // Screens, in the system's order; the first is the primary one.
  virtual std::vector<Screen> screens() = 0;
  // The screen under the mouse pointer (the nearest one), 0 when none.
  virtual uint32_t screen_at_cursor() = 0;

  // Windows and controls. create answers kNone when it cannot make one.
  // destroy hides the window at once and deletes it (and its children)
  // once no event of it is being handled.
  virtual Id create(const CreateSpec& spec) = 0;
  virtual void destroy(Id id) = 0;
  virtual bool alive(Id id) = 0;
  virtual uint64_t user(Id id) = 0;

  virtual void set_position(Id id, Point position) = 0;
  virtual void set_size(Id id, Size size) = 0;
  virtual Point position(Id id) = 0;
  virtual Size size(Id id) = 0;
  virtual void set_visible(Id id, bool visible) = 0;
  virtual void set_enabled(Id id, bool enabled) = 0;
  virtual void set_text(Id id, std::u16string_view text) = 0;
  virtual std::u16string text(Id id) = 0;
  virtual void set_color(Id id, std::optional<Color> color) = 0;
  virtual void set_font(Id id, const FontSpec& font) = 0;
  virtual void set_para(Id id, const ParaSpec& para) = 0;
  virtual void set_flags(Id id, uint32_t flags) = 0;
  virtual void set_items(Id id, const std::vector<std::u16string>& items) = 0;
  virtual void set_selected(Id id, int32_t index) = 0;  // 1-based, 0: none
  virtual int32_t selected(Id id) = 0;
  virtual void set_value(Id id, double value) = 0;  // 0..1
  // A scroller's page and arrow step (as in CreateSpec); a page below 0
  // keeps the one it has.
  virtual void set_scroll_steps(Id id, double page, double step) = 0;
  virtual double value(Id id) = 0;
  // A calendar's date (the year clamped); date answers the shown one.
  virtual void set_date(Id id, Date date) = 0;
  virtual Date date(Id id) = 0;
  // A button's or toggle's pictures: empty (none) or one per ButtonState.
  virtual void set_images(Id id, const std::vector<Image>& images) = 0;
  virtual void set_check(Id id, Check state) = 0;
  virtual Check check(Id id) = 0;
  // Text selection of field and area, character positions from 0, end
  // excluded; start == end places the caret.
  virtual void set_edit_selection(Id id, int32_t start, int32_t end) = 0;
  virtual void set_cursor(Id id, Cursor cursor) = 0;
  // The pointer over the window shows the picture, its hot spot in the
  // middle (an empty picture: the arrow).
  virtual void set_cursor_image(Id id, const Image& image) = 0;
  // A new parent (kNone: none; the control is then hidden), and the
  // current one.
  virtual void set_parent(Id id, Id parent) = 0;
  virtual Id parent(Id id) = 0;
  // The children of a parent in stacking order, the last one on top.
  virtual void restack(Id parent, const std::vector<Id>& children) = 0;
  // A window's own scroll bar, along its right edge (vertical) or bottom,
  // system_info's scroller width across. The bar takes the input on it: a
  // button pressed there, and the moves and the release that follow it
  // wherever the pointer goes, are never the window's events.
  virtual void set_scroller(Id id, const ScrollerSpec& scroller) = 0;
  virtual void set_dark_mode(Id id, bool dark) = 0;
  // Timer events (kTime) every period milliseconds; 0 stops them.
  virtual void set_timer(Id id, double period_ms) = 0;

  // Shows and activates a hidden top-level window and focuses the given
  // control of it (when not kNone); a shown window stays as it is.
  virtual void show_window(Id id, Id focus) = 0;
  // Shows a hidden top-level window without taking the focus from another
  // window of the program that is in view, and under it; with no such
  // window, as show_window. Answers whether it stayed behind one.
  virtual bool show_window_behind(Id id) {
    show_window(id, kNone);
    return false;
  }
  virtual void focus(Id id) = 0;
  // Brings the window's pending painting on screen now.
  virtual void refresh(Id id) = 0;
  // Repaints now, or once the current paint ends when asked inside one.
  // A window, panel, tab-panel, base, rich-text or camera made without
  // paints paints from its first redraw on (a drawing given later).
  virtual void redraw(Id id) = 0;

  // The size of the text laid out in the font, in logical units; a
  // wrap width above 0 breaks lines at it.
  virtual Size text_size(const FontSpec& font, std::u16string_view text, double wrap_width) = 0;

  // Event loop (see the top of this file). run answers whether it handled
  // at least one event.
  virtual bool run(bool no_wait) = 0;
  virtual void quit() = 0;
  // A blocking run also ends once stop answers true, asked at least every
  // kStopCheckMs while it runs; it leaves no quit request behind. Null (the
  // default) asks nothing. A window system that never blocks ignores it.
  static constexpr int kStopCheckMs = 100;
  virtual void set_stop_check(bool (*stop)()) { (void)stop; }
  virtual int32_t loop_depth() = 0;
  // Runs the loop until the time has passed (nested, but no blocking loop:
  // a quit request made inside a blocking loop ends the wait early and
  // stays for that loop to consume; with none running it is dropped).
  virtual void wait(double seconds) = 0;
  // Hands an event to the Sink as if the user made it: queued, at the next
  // loop pass; otherwise at once, before send returns. False when the window
  // is gone or the type has no native equivalent (click and the events the
  // engine makes itself).
  virtual bool send(const Event& event, bool queued) = 0;

  // Tab-panel pages: the area of a tab-panel where its panes go (below its
  // tab bar), in the tab-panel's own client coordinates.
  virtual Rect tab_page_area(Id id) = 0;

  // Cameras. camera_devices names the video input devices (empty: none).
  // camera_open starts the preview of a device (0-based) in a camera's
  // window, closing the one before, and answers the frame's aspect ratio
  // (width / height; 0 while not known) or nothing when the device cannot
  // preview. camera_close ends the preview. camera_frame answers the frame
  // shown now, waiting for one up to timeout seconds while the loop runs
  // (a nested loop: windows stay live); nothing when none comes.
  virtual std::vector<std::u16string> camera_devices(Id id) = 0;
  virtual std::optional<double> camera_open(Id id, int32_t index) = 0;
  virtual void camera_close(Id id) = 0;
  virtual std::optional<Image> camera_frame(Id id, double timeout) = 0;

  // Pictures. grab answers what the window or control shows now, at its
  // size (a top-level window: its client area), drawn for the picture
  // also while it is hidden or off the screen; nothing for a stale id or a
  // zero side. grab_screen answers the area of the desktop (logical pixels,
  // the primary screen's top left at 0x0), nothing where it cannot be read.
  virtual std::optional<Image> grab(Id id) = 0;
  virtual std::optional<Image> grab_screen(Rect area) = 0;

  // Dialogs.
  virtual std::optional<std::vector<std::u16string>> request_file(const FileRequest& request) = 0;
  virtual std::optional<std::vector<std::u16string>> request_dir(const FileRequest& request) = 0;
  virtual std::optional<FontSpec> request_font(const FontSpec& initial, bool fixed_only) = 0;

  // Text boxes (see above); never null.
  virtual std::unique_ptr<TextBox> make_text_box(const TextBoxSpec& spec) = 0;
  // Menus.
  // A top-level window's menu bar: replaced by the given menu, removed when
  // it is empty. The window's size stays its client area. Choosing an item
  // sends the window a menu event with the item's data, at the offset of
  // the last right-button press in the window.
  virtual void set_menu_bar(Id window, const Menu& menu) = 0;

  // The caret.
  // A window's text caret as the input method sees it: a rectangle in the
  // window's client coordinates, or none. The caret drawn on screen is the
  // faces' own.
  virtual void set_caret(Id window, std::optional<Rect> caret) = 0;

  // The selection of a field or area as the user left it, character
  // positions from 0, end excluded (start == end: none). After the user
  // releases a key or the left button in one, the window system sends it a
  // select event (no picked value) once the control has taken the input.
  virtual bool edit_selection(Id id, int32_t* start, int32_t* end) = 0;
};

// The window system the view layer uses; the program installs one before
// the view engine starts (null until then).
WindowSystem* current();
void install(WindowSystem* system);

}  // namespace kiv::kws
