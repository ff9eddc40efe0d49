// The recording window system: kws without a display, for headless tables.
//
// Fixed metrics: one screen of 1280x800 pixels at scale 1.0 (more can be
// set), a character 8 pixels wide, a line 16 pixels high, text wrapped by
// character count; text boxes lay out by the same metrics (a surrogate pair
// is one character) and align their lines in the box. Time is virtual: it moves only when a loop has nothing
// else to do and a timer is due, or when wait runs out.
//
// Every call that changes a window appends a line to the record ("create
// w2 button in w1 10x10 60x24 \"OK\"", "text w2 \"Cancel\"", "show w1" ...;
// a window is named w and its slot). A call with a stale id records the
// call with "stale" and does nothing else. Painting a window (redraw) clears
// its display list, appends "paint" and, when a canvas maker is installed,
// runs the Sink's paint on a canvas that appends to the list.
//
// A window's own scroll bars (set_scroller, shown while visible with a
// range) take a strip as wide as system_info's scroller width along its
// right edge and bottom: a pushed press there, and the pointer events that
// follow it up to a release, are the bar's and reach no Sink.
//
// Driving it from a test: push events (as the user would make them), set a
// field's text as the user would type it, run one loop pass, read the
// record and the display lists. A blocking loop that has no event left and
// no timer due ends by itself and records "loop starved", so a test never
// hangs; a blocking loop also ends once kStarveAfterMs of virtual time have
// passed inside it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "view/kws/kws.h"

namespace kiv::kws {

// A canvas maker that draws a paint on a RecordingCanvas (canvas_recording.h),
// whose lines join the display list.
void record_paint(std::vector<std::string>* display_list, const std::function<void(Canvas&)>& body);

class FakeWindowSystem : public WindowSystem {
 public:
  static constexpr double kCharWidth = 8;
  static constexpr double kLineHeight = 16;
  static constexpr double kStarveAfterMs = 60000;

  // Runs body with a canvas that records into the display list.
  using CanvasMaker = void (*)(std::vector<std::string>* display_list, const std::function<void(Canvas&)>& body);

  struct Window {
    uint32_t generation = 0;
    bool alive = false;
    CreateSpec state;  // the current state: position, size, text ...
    Date date;         // a calendar's
    std::vector<Image> images;  // a button's pictures
    std::vector<Id> children;
    double timer_ms = 0;
    double timer_due = 0;
    bool dark = false;
    bool focused = false;
    int32_t selection_start = 0, selection_end = 0;
    std::optional<ScrollerSpec> scrollers[2];  // its own: horizontal, vertical
    std::vector<std::string> display_list;
    Menu menu_bar;          // a top-level window's; empty: none
    Point right_click;      // where the right button last went down
    std::optional<Rect> caret;
    int32_t camera = -1;  // a camera's open device, -1: none
    bool first_frame = false;  // the preview's first frame is still to come
  };

  // Tab-panel pages: a tab bar of this height across the top.
  static constexpr double kTabBarHeight = 20;
  // Cameras: the devices (none at first); every device gives frames of
  // kFrameWidth x kFrameHeight pixels, each of the colour 0.0.n for
  // device n (from 1), within a frame wait of no virtual time. A preview's
  // first frame reaches the Sink at the next loop pass, unless a frame
  // wait took it first.
  // Pictures: a window's is its size in its colour (opaque white without
  // one); the desktop's is the area in opaque black.
  static constexpr uint32_t kFrameWidth = 4, kFrameHeight = 3;
  void set_camera_devices(std::vector<std::u16string> names) { camera_devices_ = std::move(names); }

  FakeWindowSystem();

  // --- Driving.
  // Queues an event as the user would make it. When it is handled, a move
  // or resize event first moves or resizes the window (offset holds the new
  // position or size); a select or change event with a picked value first
  // sets the control's state from it: a list's entry, a check box's state
  // (0 off, 1 on, 2 indeterminate), a slider's or scroller's value.
  void push(const Event& event);
  // The user types a new text into a field or area: the text changes and a
  // change event is queued.
  void type_text(Id id, std::u16string_view text);
  // One loop pass, as run(true).
  bool pass() { return run(true); }
  // Replaces the displays and tells the Sink.
  void set_screens(const std::vector<Screen>& screens);
  // The mouse pointer's position on the desktop, in pixels.
  void set_pointer(int32_t x, int32_t y);
  // Answers for the next dialogs, taken in order; with none left a dialog
  // answers as cancelled.
  void queue_dialog_answer(std::optional<std::vector<std::u16string>> answer);
  void set_canvas_maker(CanvasMaker maker) { canvas_maker_ = maker; }
  // The user chooses a menu item by its positions from 1 (items and
  // separators counted), one per menu level: from the context menu open
  // over the window when there is one, else from the window's menu bar.
  // The menu event is queued; false when there is no such item (a
  // separator or an item that opens a submenu chooses nothing).
  bool choose_menu(Id window, const std::vector<int>& path);
  // The last file or folder request, as the dialog was asked.
  const FileRequest& last_file_request() const { return last_request_; }
  // The context menu open now (shown at the last right-button press) and
  // its window, kNone when none is open.
  Id context_menu_window() const { return context_window_; }
  const Menu& context_menu() const { return context_menu_; }
  // A menu as the record writes it: ["A"* --- "B" ["C"*]], an item with
  // data marked *.
  static std::string menu_text(const Menu& menu);
  void set_dark_mode_supported(bool on) { dark_supported_ = on; }

  // --- Reading.
  const std::vector<std::string>& record() const { return record_; }
  std::vector<std::string> take_record();
  const Window* window(Id id) const;
  std::vector<std::string> display_list(Id id) const;
  double now_ms() const { return now_ms_; }
  size_t pending_events() const { return queue_.size(); }
  bool quit_pending() const { return quit_pending_; }
  // The record's name of a window: "w" and its slot.
  static std::string name_of(Id id);

  // --- WindowSystem.
  void set_sink(Sink* sink) override { sink_ = sink; }
  SystemInfo system_info() override;
  std::vector<Screen> screens() override { return screens_; }
  uint32_t screen_at_cursor() override;
  Id create(const CreateSpec& spec) override;
  void destroy(Id id) override;
  bool alive(Id id) override { return find(id) != nullptr; }
  uint64_t user(Id id) override;
  void set_position(Id id, Point position) override;
  void set_size(Id id, Size size) override;
  Point position(Id id) override;
  Size size(Id id) override;
  void set_visible(Id id, bool visible) override;
  void set_enabled(Id id, bool enabled) override;
  void set_text(Id id, std::u16string_view text) override;
  std::u16string text(Id id) override;
  void set_color(Id id, std::optional<Color> color) override;
  void set_font(Id id, const FontSpec& font) override;
  void set_para(Id id, const ParaSpec& para) override;
  void set_flags(Id id, uint32_t flags) override;
  void set_items(Id id, const std::vector<std::u16string>& items) override;
  void set_selected(Id id, int32_t index) override;
  int32_t selected(Id id) override;
  void set_value(Id id, double value) override;
  void set_scroll_steps(Id id, double page, double step) override;
  double value(Id id) override;
  void set_date(Id id, Date date) override;
  Date date(Id id) override;
  void set_images(Id id, const std::vector<Image>& images) override;
  void set_check(Id id, Check state) override;
  Check check(Id id) override;
  void set_edit_selection(Id id, int32_t start, int32_t end) override;
  void set_cursor(Id id, Cursor cursor) override;
  void set_cursor_image(Id id, const Image& image) override;
  void set_parent(Id id, Id parent) override;
  Id parent(Id id) override;
  void restack(Id parent, const std::vector<Id>& children) override;
  void set_scroller(Id id, const ScrollerSpec& scroller) override;
  void set_dark_mode(Id id, bool dark) override;
  void set_timer(Id id, double period_ms) override;
  void show_window(Id id, Id focus) override;
  bool show_window_behind(Id id) override;
  void focus(Id id) override;
  void refresh(Id id) override;
  void redraw(Id id) override;
  Size text_size(const FontSpec& font, std::u16string_view text, double wrap_width) override;
  bool run(bool no_wait) override;
  void quit() override;
  int32_t loop_depth() override { return depth_; }
  void wait(double seconds) override;
  bool send(const Event& event, bool queued) override;
  Rect tab_page_area(Id id) override;
  std::vector<std::u16string> camera_devices(Id id) override;
  std::optional<double> camera_open(Id id, int32_t index) override;
  void camera_close(Id id) override;
  std::optional<Image> camera_frame(Id id, double timeout) override;
  std::optional<Image> grab(Id id) override;
  std::optional<Image> grab_screen(Rect area) override;
  std::optional<std::vector<std::u16string>> request_file(const FileRequest& request) override;
  std::optional<std::vector<std::u16string>> request_dir(const FileRequest& request) override;
  std::optional<FontSpec> request_font(const FontSpec& initial, bool fixed_only) override;
  std::unique_ptr<TextBox> make_text_box(const TextBoxSpec& spec) override;
  void set_menu_bar(Id window, const Menu& menu) override;
  void set_caret(Id window, std::optional<Rect> caret) override;
  bool edit_selection(Id id, int32_t* start, int32_t* end) override;

 private:
  static Image frame_of(int32_t device);  // a device's frame (from 0)
  Window* find(Id id);
  const Window* find(Id id) const;
  Id id_of(uint32_t slot) const;
  // Records the line; answers the window, or null after recording the call
  // as stale.
  Window* target(Id id, const std::string& call);
  void note(std::string line) { record_.push_back(std::move(line)); }
  void unlink_child(Id parent, Id child);
  void destroy_tree(Id id);
  // Delivers one event to the Sink (dropped when its window is gone).
  void deliver(const Event& event);
  // Whether the window's own scroll bar takes the pointer event: a press
  // on a shown bar, then every button, move and release event until a
  // release.
  bool taken_by_scroll_bar(const Window& w, const Event& event);
  // Handles one queued event or one timer due by the time limit; false when
  // there was none.
  bool step(double limit_ms);
  // The earliest due timer, kNone when none is due by the limit.
  Id due_timer(double limit_ms) const;
  void paint(Id id);

  Sink* sink_ = nullptr;
  std::vector<Window> windows_;  // slot - 1
  std::vector<Screen> screens_;
  std::deque<Event> queue_;
  std::deque<std::optional<std::vector<std::u16string>>> dialog_answers_;
  std::vector<std::string> record_;
  CanvasMaker canvas_maker_ = nullptr;
  double now_ms_ = 0;
  int32_t depth_ = 0;
  bool quit_pending_ = false;
  int32_t pointer_x_ = 0, pointer_y_ = 0;
  bool dark_supported_ = false;
  Id painting_ = kNone;
  Menu context_menu_;
  FileRequest last_request_;
  Id context_window_ = kNone;
  bool repaint_pending_ = false;
  Id bar_pressed_ = kNone;  // the window whose own scroll bar holds a press
  std::vector<std::u16string> camera_devices_;
};

}  // namespace kiv::kws
