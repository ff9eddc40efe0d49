// The window system over Qt Widgets: one QWidget per face, Qt's own
// controls for the native ones (QPushButton, QCheckBox, QLineEdit ...), our
// FaceWidget for the faces that paint themselves (window, panel, base,
// rich-text, camera). No moc: signals reach lambdas, events reach overrides
// and the application's notify.
//
// The table: a window's kws::Id is its slot (from 1) and the slot's
// generation; a slot keeps its widget, its kind and what the widget cannot
// tell (flags, the face's reference, the colour, the last geometry told to
// the view layer). A destroyed slot goes stale at once; its widget is
// hidden at once and deleted when no Qt event is being delivered (the
// graveyard), since a control's own code may still be running under us.
//
// Calls into the Sink: only from Qt events (through deliver), never while a
// call of the view layer into the window system runs (in_call_ > 0): what
// Qt says synchronously during such a call (a move, a resize) is not an
// event of the user's. A focus move is the exception: the faces hear of
// every one, so one made during such a call is posted and told after it.
// Every entry from Qt into the Sink catches every C++ exception: none
// crosses a Qt frame.
//
// The loop: run(false) counts itself in depth_ and runs Qt's event
// dispatcher until quit_pending_ is set; quit() sets it only while a
// blocking loop runs, so the innermost loop consumes it, repeated requests
// collapse and the count never goes below 0.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QHash>
#include <QMenu>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "view/kws/kws.h"

class QTimer;
class QScrollBar;
class QMenuBar;

namespace kiv::qt {

class QtWindowSystem;

// The application object: its notify sees every event first, for the
// input of faces (keys, mouse, focus) and for the graveyard.
class KivApplication : public QApplication {
 public:
  KivApplication(int& argc, char** argv, QtWindowSystem* system);
  bool notify(QObject* receiver, QEvent* event) override;
  int notify_depth() const { return notify_depth_; }

 private:
  QtWindowSystem* system_;
  int notify_depth_ = 0;
};

// The widget of the faces that are our own: top-level windows, panels,
// base and rich-text faces, the camera's frame. It fills its colour,
// paints the face's drawing through the Sink, and reports the window-level
// changes of a top-level window (move, resize, close, activation).
class FaceWidget : public QWidget {
 public:
  FaceWidget(QtWindowSystem* system, QWidget* parent, Qt::WindowFlags flags);
  kws::Id id = kws::kNone;
  // Base and rich-text faces: each left-button press adds to the count and
  // the first one takes the mouse; a release while the count is above 0
  // takes one off and lets the mouse go. Hiding ends the capture.
  bool base_like = false;
  int capture_count = 0;
  // Rich-text faces take input-method text: its window goes where the
  // caret is (the rectangle a caret face gave the window; without one the
  // top left corner, one line of the font high). Committed text arrives as
  // key events.
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QtWindowSystem* system_;
};

class QtWindowSystem : public kws::WindowSystem {
 public:
  QtWindowSystem();
  ~QtWindowSystem() override;
  // Deletes every window and the application object.
  void shutdown();

  // --- For the widgets, the application and tests.
  // The face window a widget belongs to: the widget's own id, or the id of
  // the nearest ancestor that has one (a control's inner parts, a list's
  // viewport); kNone for widgets that are not ours (dialogs, a foreign
  // window).
  kws::Id id_of(const QObject* object) const;
  // The face window under a point on the desktop (global logical
  // coordinates), by the widget there and its parents; kNone when none.
  kws::Id window_at(QPoint global) const;
  QWidget* widget(kws::Id id) const;
  kws::Kind kind(kws::Id id) const;
  // Hands an event to the Sink (see the top of this file); answers whether
  // the handlers answered stop.
  bool deliver(const kws::Event& event);
  // Input of faces, from the application's notify: answers true when the
  // event is withheld from its receiver.
  bool filter_input(QObject* receiver, QEvent* event);
  // Deletes the widgets of destroyed windows (when no event is delivered).
  void bury();
  bool in_call() const { return in_call_ > 0; }
  bool painting() const { return painting_ > 0; }
  // FaceWidget's reports.
  void face_paint(FaceWidget* widget);
  void window_moved(FaceWidget* widget);
  void window_resized(FaceWidget* widget);
  void window_close_request(FaceWidget* widget);
  // A top-level window's native window was destroyed from outside: answers
  // whether it was one of ours (it is then closed as a close request does).
  bool native_window_destroyed(uintptr_t native);
  void window_activation(FaceWidget* widget, bool active);

  // --- kws::WindowSystem.
  void set_sink(kws::Sink* sink) override { sink_ = sink; }
  kws::SystemInfo system_info() override;
  std::vector<kws::Screen> screens() override;
  uint32_t screen_at_cursor() override;
  kws::Id create(const kws::CreateSpec& spec) override;
  void destroy(kws::Id id) override;
  bool alive(kws::Id id) override { return find(id) != nullptr; }
  uint64_t user(kws::Id id) override;
  void set_position(kws::Id id, kws::Point position) override;
  void set_size(kws::Id id, kws::Size size) override;
  kws::Point position(kws::Id id) override;
  kws::Size size(kws::Id id) override;
  void set_visible(kws::Id id, bool visible) override;
  void set_enabled(kws::Id id, bool enabled) override;
  void set_text(kws::Id id, std::u16string_view text) override;
  std::u16string text(kws::Id id) override;
  void set_color(kws::Id id, std::optional<kws::Color> color) override;
  void set_font(kws::Id id, const kws::FontSpec& font) override;
  void set_para(kws::Id id, const kws::ParaSpec& para) override;
  void set_flags(kws::Id id, uint32_t flags) override;
  void set_items(kws::Id id, const std::vector<std::u16string>& items) override;
  void set_selected(kws::Id id, int32_t index) override;
  int32_t selected(kws::Id id) override;
  void set_value(kws::Id id, double value) override;
  void set_scroll_steps(kws::Id id, double page, double step) override;
  double value(kws::Id id) override;
  void set_date(kws::Id id, kws::Date date) override;
  kws::Date date(kws::Id id) override;
  void set_images(kws::Id id, const std::vector<kws::Image>& images) override;
  void set_check(kws::Id id, kws::Check state) override;
  kws::Check check(kws::Id id) override;
  void set_edit_selection(kws::Id id, int32_t start, int32_t end) override;
  void set_cursor(kws::Id id, kws::Cursor cursor) override;
  void set_cursor_image(kws::Id id, const kws::Image& image) override;
  void set_parent(kws::Id id, kws::Id parent) override;
  kws::Id parent(kws::Id id) override;
  void restack(kws::Id parent, const std::vector<kws::Id>& children) override;
  void set_scroller(kws::Id id, const kws::ScrollerSpec& scroller) override;
  void set_dark_mode(kws::Id id, bool dark) override;
  void set_timer(kws::Id id, double period_ms) override;
  void show_window(kws::Id id, kws::Id focus) override;
  bool show_window_behind(kws::Id id) override;
  void focus(kws::Id id) override;
  void refresh(kws::Id id) override;
  void redraw(kws::Id id) override;
  kws::Size text_size(const kws::FontSpec& font, std::u16string_view text, double wrap_width) override;
  bool run(bool no_wait) override;
  void quit() override;
  void set_stop_check(bool (*stop)()) override { stop_ = stop; }
  int32_t loop_depth() override { return depth_; }
  void wait(double seconds) override;
  bool send(const kws::Event& event, bool queued) override;
  // Tab-panel pages (ws_widgets_qt.cpp) and cameras (ws_camera_qt.cpp).
  kws::Rect tab_page_area(kws::Id id) override;
  std::vector<std::u16string> camera_devices(kws::Id id) override;
  std::optional<double> camera_open(kws::Id id, int32_t index) override;
  void camera_close(kws::Id id) override;
  std::optional<kws::Image> camera_frame(kws::Id id, double timeout) override;
  // A camera's first frame since its preview started, for the Sink.
  void camera_first_frame(kws::Id id, const kws::Image& frame);
  // Pictures of windows and of the desktop (ws_grab_qt.cpp).
  std::optional<kws::Image> grab(kws::Id id) override;
  std::optional<kws::Image> grab_screen(kws::Rect area) override;

  std::optional<std::vector<std::u16string>> request_file(const kws::FileRequest& request) override;
  std::optional<std::vector<std::u16string>> request_dir(const kws::FileRequest& request) override;
  std::optional<kws::FontSpec> request_font(const kws::FontSpec& initial, bool fixed_only) override;
  // Text boxes over QTextLayout (ws_text_box_qt.cpp).
  std::unique_ptr<kws::TextBox> make_text_box(const kws::TextBoxSpec& spec) override;
  void set_menu_bar(kws::Id window, const kws::Menu& menu) override;
  void set_caret(kws::Id window, std::optional<kws::Rect> caret) override;
  bool edit_selection(kws::Id id, int32_t* start, int32_t* end) override;
  // A field's or area's select event, once the control has taken the
  // input that may have changed its selection.
  void post_edit_select(kws::Id id);
  // A move or resize of a window, its new position or client size in the
  // offset, told to the view layer unless the view layer's own call made it.
  void window_geometry_event(uint32_t type, kws::Id id, double x, double y);
  // A focus or unfocus event: delivered now, or posted when a call of the
  // view layer moved the focus.
  void focus_moved(uint32_t type, kws::Id id);
  // The caret rectangle the input method is told, in the face's
  // coordinates; empty without one.
  QRect caret_rect(kws::Id window) const;

  // --- Menus, for tests: a window's menu bar (null without one) and the
  // context menu open now (null when none is).
  QMenuBar* menu_bar(kws::Id window) const;
  QMenu* context_menu() const { return context_menu_.data(); }
  // --- Dialogs, for tests: answers for the next dialogs, taken in order in
  // place of opening one (nullopt: cancelled).
  void queue_dialog_answer(std::optional<std::vector<std::u16string>> answer);

  bool quit_pending() const { return quit_pending_; }
  size_t graveyard_size() const { return graveyard_.size(); }

 private:
  struct Slot {
    uint32_t generation = 0;
    bool alive = false;
    QPointer<QWidget> widget;
    kws::Kind kind = kws::Kind::kBase;
    kws::Id parent = kws::kNone;
    uint64_t user = 0;
    uint32_t flags = 0;
    bool paints = false;
    bool visible = true;  // as asked (a control's own visibility)
    std::optional<kws::Color> color;
    std::optional<kws::Color> font_color;
    std::optional<kws::ParaSpec> para;
    std::u16string text;  // the text of faces whose widget shows none
    QTimer* timer = nullptr;  // a child of the widget
    std::vector<QPixmap> pictures;  // a button's, one per kws::ButtonState
    bool time_pending = false;  // a time event is posted and not delivered yet
    QScrollBar* scrollers[2] = {nullptr, nullptr};  // a window's own: horizontal, vertical
    // A top-level window's menu bar, and the widget that holds its
    // controls below the bar (made with the first bar, kept after it).
    QMenuBar* menu_bar = nullptr;
    QWidget* client = nullptr;
    QPointF right_click;  // where the right button last went down
    std::optional<QRect> caret;  // the text caret, for the input method
    int32_t tabs = 4;  // an area's tab stops, in average characters
    QString hint;      // a field's or area's cue text, shown while unfocused
    // What the view layer last heard or said of a top-level window's
    // geometry: a change from elsewhere (the user, the window manager) is
    // reported, one the view layer made is not.
    QPoint position;
    QSize size;
  };

  // A guard for every call of the view layer that changes widgets.
  struct CallScope {
    explicit CallScope(QtWindowSystem* s) : system(s) { ++system->in_call_; }
    ~CallScope() { --system->in_call_; }
    QtWindowSystem* system;
  };

  Slot* find(kws::Id id);
  const Slot* find(kws::Id id) const;
  kws::Id id_of_slot(uint32_t slot) const;
  QWidget* make_widget(const kws::CreateSpec& spec, QWidget* parent, kws::Id id);
  void connect_signals(kws::Id id, QWidget* widget, kws::Kind kind);
  void apply_window_size(Slot& slot, QSize size);
  void apply_color(Slot& slot);
  void apply_para(Slot& slot);
  void apply_tabs(Slot& slot);
  // A field's or area's cue text shows only while it has no focus.
  void show_hint(kws::Id id, bool shown);
  void apply_range(Slot& slot, double value);
  double value_of(const Slot& slot) const;
  void set_widget_text(Slot& slot, std::u16string_view text);
  void set_widget_items(Slot& slot, const std::vector<std::u16string>& items);
  void set_widget_selected(Slot& slot, int32_t index);
  void set_widget_check(Slot& slot, kws::Check state);
  void apply_button_icon(Slot& slot, bool pressed);
  void show_top(Slot& slot);
  void layout_scrollers(Slot& slot);
  // Where a window's controls live: its client below a menu bar, or the
  // widget itself.
  static QWidget* container(const Slot& slot) { return slot.client ? slot.client : slot.widget.data(); }
  QWidget* content(kws::Id id) const;
  // The height a window's menu bar takes above its client at a width (-1:
  // the window's), 0 without one.
  static int menu_height(const Slot& slot, int width = -1);
  void layout_menu_bar(Slot& slot);
  // Builds the menu's entries into a menu or menu bar; choosing an item
  // sends the window a menu event.
  void fill_menu(QWidget* target, const kws::Menu& menu, kws::Id window);
  void menu_chosen(kws::Id window, int64_t data);
  // Opens the face's context menu at the point (desktop coordinates) when
  // it has one.
  bool show_context_menu(kws::Id id, QPoint global);
  std::optional<std::vector<std::u16string>> scripted_answer(bool* scripted);
  void notify_control(kws::Id id, uint32_t type, kws::Picked picked_kind = kws::Picked::kNone, double picked = 0);
  bool key_input(kws::Id id, QKeyEvent* event, bool press);
  bool mouse_input(kws::Id id, QWidget* face, QObject* receiver, QEvent* event);
  void screens_may_have_changed();
  void watch_screen(QScreen* screen);
  uint32_t screen_id(QScreen* screen);
  // One pass of Qt's dispatcher; answers whether it handled an event.
  bool pass(bool wait_for_more);

  kws::Sink* sink_ = nullptr;
  KivApplication* app_ = nullptr;
  std::vector<Slot> slots_;  // slot - 1
  QHash<const QObject*, kws::Id> ids_;
  std::vector<QPointer<QWidget>> graveyard_;
  QWidget* limbo_ = nullptr;  // never shown: the parent of controls without one
  QObject* poster_ = nullptr;  // receives the queued sends and screen notes
  std::unique_ptr<QAbstractNativeEventFilter> native_watch_;  // windows destroyed from outside (X only)
  std::vector<QScreen*> screen_ids_;  // id - 1
  int in_call_ = 0;
  int painting_ = 0;
  int delivering_ = 0;  // Sink calls running
  int32_t depth_ = 0;
  bool quit_pending_ = false;
  bool (*stop_)() = nullptr;
  // Keys that arrive once the running loop has been asked to end (typed
  // ahead, after the key that ended it): held back and posted again when
  // it has ended, so that the next loop gets them, in order.
  std::vector<std::pair<QPointer<QObject>, QEvent*>> held_keys_;
  std::vector<kws::Event> held_sends_;  // the same for key events sent queued
  bool screens_note_posted_ = false;
  kws::Id focused_ = kws::kNone;
  kws::Id hovered_ = kws::kNone;
  kws::Id last_move_window_ = kws::kNone;
  QPointF last_move_position_{-1e9, -1e9};
  kws::Id pressed_ = kws::kNone;
  QPointer<QMenu> context_menu_;
  std::vector<std::optional<std::vector<std::u16string>>> dialog_answers_;
  QPalette light_palette_;
  std::u16string system_font_name_;  // the application font's family
  double system_font_points_ = 9;

  friend class KivApplication;
  friend class FaceWidget;
};

// The QtWindowSystem the program made (null before make_window_system).
QtWindowSystem* qt_window_system();

// Every entry from Qt into the view layer (the application's notify, an
// event for the Sink, a paint, a screen change, a context menu) runs its
// body through guard: whatever the body throws stops here, since no C++
// exception may cross a Qt frame. It is printed as an internal error
// naming the entry (an actor's own errors are printed by the view layer
// before they get this far) and the dispatch goes on. Answers false when
// the body threw.
inline void report_escape(const char* where) {
  std::fflush(stdout);
  std::fprintf(stderr, "*** Internal Error: an error escaped %s\n", where);
}
template <class Body>
bool guard(const char* where, Body&& body) noexcept {
  try {
    body();
    return true;
  } catch (...) {
    report_escape(where);
  }
  return false;
}

// The QFont of a font description: the application's font where the
// description gives nothing, a family name cut to 31 characters, the size
// in points.
QFont qfont_of(const kws::FontSpec& spec);
// The font a font dialog starts on (ws_dialogs_qt.cpp).
QFont font_dialog_start(const kws::FontSpec& initial, bool fixed_only, bool* given_way);

}  // namespace kiv::qt
