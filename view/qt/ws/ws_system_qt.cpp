// The window system over Qt: the application object, the platform pick,
// the table of windows, the event loop, screens, system facts, text
// metrics and painting. The widgets of the faces and their
// properties are in ws_widgets_qt.cpp, the input of faces in
// ws_input_qt.cpp.
#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QCloseEvent>
#include <QCursor>
#include <QDeadlineTimer>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyle>
#include <QStyleHints>
#include <QTimer>
#ifdef KIV_QT_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "view/qt/ws/window_system.h"
#include "view/qt/ws/ws_paint_qt.h"
#include "view/qt/ws/ws_qt.h"

namespace kiv::qt {
namespace {

QtWindowSystem* g_system = nullptr;

// The program's arguments as the application object keeps them: the
// program name and the platform chosen.
int g_argc = 1;
char g_program[] = "kiv";
char g_platform_switch[] = "-platform";
std::string g_platform;
char* g_argv[4] = {g_program, nullptr, nullptr, nullptr};

bool set_q(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// Qt's messages go to standard error, but for the one it gives in every
// environment without a session (nothing is wrong then).
QtMessageHandler g_previous_handler = nullptr;
void message_handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
  if (g_previous_handler) g_previous_handler(type, context, text);
}


}  // namespace

std::string pick_platform() {
  if (set_q("QT_QPA_PLATFORM")) return "";
  bool x11 = set_q("DISPLAY"), wayland = set_q("WAYLAND_DISPLAY");
  if (x11) return "xcb;offscreen";
  if (wayland) return "wayland;offscreen";
  return "offscreen";
}

// Whether a compositor runs, so that a top-level window can be see-through:
// always under Wayland; under X11 when the compositing manager's selection of
// the display's screen has an owner; never elsewhere (offscreen, minimal).
bool compositing() {
  QString platform = QGuiApplication::platformName();
  if (platform.startsWith(QLatin1String("wayland"))) return true;
#ifdef KIV_QT_XCB
  if (platform == QLatin1String("xcb")) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return false;
    // The screen number of the display name (":0.1" names screen 1).
    int screen = 0;
    if (const char* display = std::getenv("DISPLAY")) {
      const char* colon = std::strrchr(display, ':');
      const char* dot = colon ? std::strchr(colon, '.') : nullptr;
      if (dot) screen = std::atoi(dot + 1);
    }
    std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    if (!atom) return false;
    bool owned = false;
    if (atom->atom != XCB_ATOM_NONE) {
      xcb_get_selection_owner_reply_t* owner =
          xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
      owned = owner && owner->owner != XCB_WINDOW_NONE;
      std::free(owner);
    }
    std::free(atom);
    return owned;
  }
#endif
  return false;
}

namespace {

// Qt's objects end with the thread that made them: when the thread ends, the
// windows and the application object are deleted on it (the process's own
// exit, on another thread, then finds no timer of theirs running).
struct EndWithThread {
  ~EndWithThread() {
    if (!g_system) return;
    g_system->shutdown();
    delete g_system;
    g_system = nullptr;
  }
};

}  // namespace

kws::WindowSystem* make_window_system() {
  if (!g_system) {
    g_system = new QtWindowSystem();
    static thread_local EndWithThread end;
    (void)end;
  }
  return g_system;
}

QtWindowSystem* qt_window_system() { return g_system; }

void watch_descriptor(int fd, void (*ready)()) {
  make_window_system();
  // A child of the application object, deleted with it.
  auto* notifier = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [ready] { guard("a descriptor watch", ready); });
}

bool offscreen() {
  if (!QGuiApplication::instance()) return true;
  return QGuiApplication::platformName() == QLatin1String("offscreen") || QGuiApplication::screens().isEmpty();
}

// ---------------------------------------------------------------------------
// The application object.

KivApplication::KivApplication(int& argc, char** argv, QtWindowSystem* system)
    : QApplication(argc, argv), system_(system) {}

bool KivApplication::notify(QObject* receiver, QEvent* event) {
  ++notify_depth_;
  bool done = false;
  guard("an event handler", [&] {
    if (system_->filter_input(receiver, event)) done = true;
    else done = QApplication::notify(receiver, event);
  });
  --notify_depth_;
  if (notify_depth_ == 0) system_->bury();
  return done;
}

// ---------------------------------------------------------------------------
// The faces' own widget.

FaceWidget::FaceWidget(QtWindowSystem* system, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), system_(system) {}

void FaceWidget::paintEvent(QPaintEvent*) { system_->face_paint(this); }

void FaceWidget::mousePressEvent(QMouseEvent* event) {
  if (base_like && event->button() == Qt::LeftButton && capture_count++ == 0 && isVisible()) grabMouse();
  QWidget::mousePressEvent(event);
}

void FaceWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (base_like && event->button() == Qt::LeftButton && capture_count > 0) {
    --capture_count;
    if (QWidget::mouseGrabber() == this) releaseMouse();
  }
  QWidget::mouseReleaseEvent(event);
}

void FaceWidget::hideEvent(QHideEvent* event) {
  capture_count = 0;
  if (QWidget::mouseGrabber() == this) releaseMouse();
  QWidget::hideEvent(event);
}

QVariant FaceWidget::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled:
      return testAttribute(Qt::WA_InputMethodEnabled);
    case Qt::ImFont:
      return font();
    case Qt::ImCursorRectangle: {
      QRect caret = system_->caret_rect(id);
      return caret.isNull() ? QRect(0, 0, 1, QFontMetrics(font()).height()) : caret;
    }
    default:
      return QWidget::inputMethodQuery(query);
  }
}

void FaceWidget::inputMethodEvent(QInputMethodEvent* event) {
  // The committed text, one key event a character, as typing gives them.
  const QString text = event->commitString();
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text[i].unicode();
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
    }
    kws::Event e;
    e.type = kws::event_type::kKey;
    e.window = id;
    e.key = c;
    system_->deliver(e);
  }
  event->accept();
}

void FaceWidget::moveEvent(QMoveEvent*) {
  if (isWindow()) system_->window_moved(this);
}

void FaceWidget::resizeEvent(QResizeEvent*) { system_->window_resized(this); }

void FaceWidget::closeEvent(QCloseEvent* event) {
  // A window is never closed by the window system: the request is told,
  // and the view engine decides.
  event->ignore();
  system_->window_close_request(this);
}

void FaceWidget::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && isWindow()) system_->window_activation(this, isActiveWindow());
  QWidget::changeEvent(event);
}

// ---------------------------------------------------------------------------
// The window system.

#ifdef KIV_QT_XCB
// A top-level window destroyed by another X client (a window manager's
// kill, xdotool windowclose) is closed: the view layer hears a close, and
// the requests that Qt still makes on the dead window (hiding it,
// destroying it) draw errors that are dropped, not printed.
class NativeWindowWatch : public QAbstractNativeEventFilter {
 public:
  explicit NativeWindowWatch(QtWindowSystem* system) : system_(system) {}
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7F) {
      case XCB_DESTROY_NOTIFY: {
        auto* destroyed = static_cast<xcb_destroy_notify_event_t*>(message);
        if (system_->native_window_destroyed(destroyed->window)) gone_.push_back(destroyed->window);
        return false;
      }
      case 0: {
        auto* error = static_cast<xcb_generic_error_t*>(message);
        return std::find(gone_.begin(), gone_.end(), error->resource_id) != gone_.end();
      }
      default: return false;
    }
  }

 private:
  QtWindowSystem* system_;
  std::vector<uint32_t> gone_;  // native ids of the windows destroyed from outside
};
#endif

QtWindowSystem::QtWindowSystem() {
  std::string platform = pick_platform();
  if (!platform.empty()) {
    g_platform = platform;
    g_argv[1] = g_platform_switch;
    g_argv[2] = g_platform.data();
    g_argc = 3;
  }
  g_previous_handler = qInstallMessageHandler(message_handler);
  app_ = new KivApplication(g_argc, g_argv, this);
  app_->setQuitOnLastWindowClosed(false);
#ifdef KIV_QT_XCB
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    native_watch_ = std::make_unique<NativeWindowWatch>(this);
    app_->installNativeEventFilter(native_watch_.get());
  }
#endif
  limbo_ = new QWidget();
  poster_ = new QObject();
  light_palette_ = QApplication::palette();
  QFont font = QApplication::font();
  system_font_name_ = QFontInfo(font).family().toStdU16String();
  system_font_points_ = font.pointSizeF() > 0 ? font.pointSizeF() : QFontInfo(font).pointSizeF();
  for (QScreen* s : QGuiApplication::screens()) watch_screen(s);
  QObject::connect(app_, &QGuiApplication::screenAdded, poster_, [this](QScreen* s) {
    watch_screen(s);
    screens_may_have_changed();
  });
  QObject::connect(app_, &QGuiApplication::screenRemoved, poster_, [this](QScreen*) { screens_may_have_changed(); });
  QObject::connect(app_, &QGuiApplication::primaryScreenChanged, poster_,
                   [this](QScreen*) { screens_may_have_changed(); });
}

QtWindowSystem::~QtWindowSystem() = default;

bool QtWindowSystem::native_window_destroyed(uintptr_t native) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    if (!s.alive || !s.widget || !s.widget->isWindow() || s.widget->internalWinId() != native) continue;
    kws::Id id = id_of_slot(static_cast<uint32_t>(i + 1));
    // Told once the X event is handled, as a close request is.
    QTimer::singleShot(0, poster_, [this, id] {
      if (!find(id)) return;
      kws::Event e;
      e.type = kws::event_type::kClose;
      e.window = id;
      if (deliver(e)) quit();
    });
    return true;
  }
  return false;
}

void QtWindowSystem::shutdown() {
  sink_ = nullptr;
  delete context_menu_.data();  // a popup of its own, with no parent
  for (auto& held : held_keys_) delete held.second;
  held_keys_.clear();
  for (Slot& s : slots_) {
    if (s.alive && s.widget && s.widget->isWindow()) delete s.widget.data();
    s.alive = false;
  }
  bury();
  delete limbo_;
  limbo_ = nullptr;
  delete poster_;
  poster_ = nullptr;
  if (native_watch_) app_->removeNativeEventFilter(native_watch_.get());
  delete app_;
  app_ = nullptr;
}

QtWindowSystem::Slot* QtWindowSystem::find(kws::Id id) {
  uint32_t slot = kws::slot_of(id);
  if (slot == 0 || slot > slots_.size()) return nullptr;
  Slot& s = slots_[slot - 1];
  return s.alive && s.generation == kws::generation_of(id) && s.widget ? &s : nullptr;
}

const QtWindowSystem::Slot* QtWindowSystem::find(kws::Id id) const {
  return const_cast<QtWindowSystem*>(this)->find(id);
}

kws::Id QtWindowSystem::id_of_slot(uint32_t slot) const { return kws::make_id(slot, slots_[slot - 1].generation); }

kws::Id QtWindowSystem::id_of(const QObject* object) const {
  for (const QObject* o = object; o; o = o->parent()) {
    auto it = ids_.find(o);
    if (it != ids_.end()) return find(*it) ? *it : kws::kNone;
    // A window of its own that is not a face's (a dialog, the limbo) ends
    // the walk; a control's popup (a drop-list's list) belongs to it.
    if (o->isWidgetType()) {
      const QWidget* w = static_cast<const QWidget*>(o);
      if (w->isWindow() && w->windowType() != Qt::Popup) return kws::kNone;
    }
  }
  return kws::kNone;
}

kws::Id QtWindowSystem::window_at(QPoint global) const {
  QWidget* w = QApplication::widgetAt(global);
  return w ? id_of(w) : kws::kNone;
}

QWidget* QtWindowSystem::widget(kws::Id id) const {
  const Slot* s = find(id);
  return s ? s->widget.data() : nullptr;
}

kws::Kind QtWindowSystem::kind(kws::Id id) const {
  const Slot* s = find(id);
  return s ? s->kind : kws::Kind::kBase;
}

uint64_t QtWindowSystem::user(kws::Id id) {
  Slot* s = find(id);
  return s ? s->user : 0;
}

bool QtWindowSystem::deliver(const kws::Event& event) {
  if (in_call_ > 0 || !sink_ || !find(event.window)) return false;
  bool stop = false;
  ++delivering_;
  guard("an event handler", [&] { stop = sink_->event(event); });
  --delivering_;
  return stop;
}

void QtWindowSystem::bury() {
  if (graveyard_.empty() || (app_ && app_->notify_depth() > 0) || delivering_ > 0) return;
  std::vector<QPointer<QWidget>> dead;
  dead.swap(graveyard_);
  for (QPointer<QWidget>& w : dead) delete w.data();
}

void QtWindowSystem::destroy(kws::Id id) {
  CallScope scope(this);
  Slot* s = find(id);
  if (!s) return;
  QWidget* w = s->widget;
  // The window and every window inside it go stale now.
  for (Slot& other : slots_) {
    if (!other.alive || !other.widget) continue;
    QWidget* ow = other.widget;
    if (ow != w && !w->isAncestorOf(ow)) continue;
    if (other.timer) other.timer->stop();
    ids_.remove(ow);
    other.alive = false;
    other.widget = nullptr;
    other.timer = nullptr;
  }
  if (kws::slot_of(focused_) && !find(focused_)) focused_ = kws::kNone;
  if (kws::slot_of(hovered_) && !find(hovered_)) hovered_ = kws::kNone;
  if (kws::slot_of(pressed_) && !find(pressed_)) pressed_ = kws::kNone;
  w->hide();
  // A control's own code may be running under us (its signal reached the
  // handler that destroys it): it is deleted once no event is delivered.
  if (app_->notify_depth() > 0 || delivering_ > 0) graveyard_.push_back(w);
  else delete w;
}

// ---------------------------------------------------------------------------
// Window-level reports of our own widgets.

void QtWindowSystem::face_paint(FaceWidget* w) {
  Slot* s = find(w->id);
  // Under a menu bar the window's client paints the face.
  if (!s || (s->client && w != s->client)) return;
  if (s->color && s->color->a != 255) {
    QPainter p(w);
    // A top-level window that cannot be see-through paints its colour opaque.
    int alpha = w->isWindow() && !w->testAttribute(Qt::WA_TranslucentBackground) ? 255 : 255 - s->color->a;
    p.fillRect(w->rect(), QColor(s->color->r, s->color->g, s->color->b, alpha));
  }
  if (!s->paints || !sink_) return;
  if (in_call_ > 0) {
    // Painting runs the face's drawing code, which may not run inside a
    // call of the view layer: it paints once that call is over.
    QPointer<QWidget> later(w);
    QTimer::singleShot(0, poster_, [later] {
      if (later) later->update();
    });
    return;
  }
  kws::Id id = w->id;
  ++painting_;
  guard("a paint", [&] {
    paint_on_device(w, system_font_name_, system_font_points_,
                    [&](kws::Canvas& canvas) { sink_->paint(id, canvas); });
  });
  --painting_;
}

void QtWindowSystem::window_moved(FaceWidget* w) {
  Slot* s = find(w->id);
  if (!s || w->isMinimized() || w->pos() == s->position) return;
  s->position = w->pos();
  window_geometry_event(kws::event_type::kMove, w->id, s->position.x(), s->position.y());
}

void QtWindowSystem::window_geometry_event(uint32_t type, kws::Id id, double x, double y) {
  if (in_call_ > 0) return;
  kws::Event e;
  e.type = type;
  e.window = id;
  e.offset = {x, y};
  deliver(e);
}

void QtWindowSystem::window_close_request(FaceWidget* w) {
  if (!find(w->id) || in_call_ > 0) return;
  kws::Event e;
  e.type = kws::event_type::kClose;
  e.window = w->id;
  // stop: the window stays and the running loop ends.
  if (deliver(e)) quit();
}

void QtWindowSystem::window_activation(FaceWidget* w, bool active) {
  if (!find(w->id)) return;
  focus_moved(active ? kws::event_type::kFocus : kws::event_type::kUnfocus, w->id);
}

// Whatever moved the focus (the user, a window's activation, the view
// layer), the faces hear of it in the order Qt moved it: one that the view
// layer's call made goes out once that call is over, in turn with the rest.
void QtWindowSystem::focus_moved(uint32_t type, kws::Id id) {
  kws::Event e;
  e.type = type;
  e.window = id;
  if (in_call_ == 0) {
    deliver(e);
    return;
  }
  QMetaObject::invokeMethod(poster_, [this, e] { deliver(e); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// Painting on request.

void QtWindowSystem::refresh(kws::Id id) {
  QWidget* w = widget(id);
  if (w && w->isVisible()) QCoreApplication::sendPostedEvents(w->window(), QEvent::UpdateRequest);
}

void QtWindowSystem::redraw(kws::Id id) {
  Slot* s = find(id);
  if (!s) return;
  QWidget* w = s->widget;
  // A face of our own asked to redraw has a drawing from now on (a draw
  // block given after it was made).
  if (dynamic_cast<FaceWidget*>(w)) s->paints = true;
  if (painting_ > 0 || !w->isVisible()) {
    // Inside a paint the repaint waits for the paint to end.
    QPointer<QWidget> later(w);
    QTimer::singleShot(0, poster_, [later] {
      if (later) later->update();
    });
    return;
  }
  w->repaint();
}

// ---------------------------------------------------------------------------
// The event loop.

bool QtWindowSystem::pass(bool wait_for_more) {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (!dispatcher) return false;
  QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents;
  if (wait_for_more) flags |= QEventLoop::WaitForMoreEvents;
  bury();
  return dispatcher->processEvents(flags);
}

bool QtWindowSystem::run(bool no_wait) {
  if (no_wait) return pass(false);
  ++depth_;
  bool processed = false;
  // With a stop check a timer wakes the dispatcher, so the check is asked
  // even while no event comes.
  QTimer tick;
  if (stop_) {
    tick.setTimerType(Qt::CoarseTimer);
    tick.start(kStopCheckMs);
  }
  while (!quit_pending_ && !(stop_ && stop_())) processed = pass(true) || processed;
  quit_pending_ = false;
  --depth_;
  std::vector<std::pair<QPointer<QObject>, QEvent*>> held;
  held.swap(held_keys_);
  for (auto& [receiver, event] : held) {
    if (receiver) QCoreApplication::postEvent(receiver, event);
    else delete event;
  }
  std::vector<kws::Event> sends;
  sends.swap(held_sends_);
  for (const kws::Event& e : sends) send(e, true);
  return processed;
}

void QtWindowSystem::quit() {
  // Consumed by the innermost blocking loop; with none running there is
  // nothing to end and nothing is kept.
  if (depth_ <= 0) return;
  quit_pending_ = true;
  if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance()) d->wakeUp();
}

void QtWindowSystem::wait(double seconds) {
  if (!(seconds > 0)) {
    pass(false);
    return;
  }
  double ms = std::min(seconds * 1000.0, 9.0e15);
  QDeadlineTimer deadline(static_cast<qint64>(std::ceil(ms)), Qt::PreciseTimer);
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  // A quit request ends the wait early and stays for the loop it is for.
  while (!quit_pending_ && !deadline.hasExpired()) {
    qint64 left = deadline.remainingTime();
    wake.start(static_cast<int>(std::clamp<qint64>(left, 0, 24 * 3600 * 1000)));
    pass(true);
  }
}

bool QtWindowSystem::send(const kws::Event& event, bool queued) {
  if (!find(event.window)) return false;
  namespace et = kws::event_type;
  switch (event.type) {
    case et::kDown: case et::kUp: case et::kMidDown: case et::kMidUp: case et::kAltDown: case et::kAltUp:
    case et::kAuxDown: case et::kAuxUp: case et::kDblClick: case et::kWheel: case et::kOver: case et::kKey:
    case et::kKeyDown: case et::kKeyUp:
      break;
    default:
      return false;
  }
  if (!queued) {
    deliver(event);
    return true;
  }
  QMetaObject::invokeMethod(
      poster_,
      [this, event] {
        // Keys sent ahead of a loop that is ending wait for the next one,
        // as typed keys do.
        bool key = event.type == et::kKey || event.type == et::kKeyDown || event.type == et::kKeyUp;
        if (key && quit_pending_ && depth_ > 0) held_sends_.push_back(event);
        else deliver(event);
      },
      Qt::QueuedConnection);
  return true;
}

// ---------------------------------------------------------------------------
// Screens and system facts.

uint32_t QtWindowSystem::screen_id(QScreen* screen) {
  for (size_t i = 0; i < screen_ids_.size(); ++i)
    if (screen_ids_[i] == screen) return static_cast<uint32_t>(i + 1);
  screen_ids_.push_back(screen);
  return static_cast<uint32_t>(screen_ids_.size());
}

void QtWindowSystem::watch_screen(QScreen* screen) {
  screen_id(screen);
  QObject::connect(screen, &QScreen::geometryChanged, poster_, [this](const QRect&) { screens_may_have_changed(); });
  QObject::connect(screen, &QScreen::physicalDotsPerInchChanged, poster_,
                   [this](qreal) { screens_may_have_changed(); });
  QObject::connect(screen, &QObject::destroyed, poster_, [this, screen] {
    for (QScreen*& s : screen_ids_)
      if (s == screen) s = nullptr;
  });
}

// The Sink hears of a change from the loop, once for a burst of changes.
void QtWindowSystem::screens_may_have_changed() {
  if (screens_note_posted_) return;
  screens_note_posted_ = true;
  QMetaObject::invokeMethod(
      poster_,
      [this] {
        screens_note_posted_ = false;
        if (!sink_ || in_call_ > 0) return;
        guard("a screen change", [this] { sink_->screens_changed(); });
      },
      Qt::QueuedConnection);
}

std::vector<kws::Screen> QtWindowSystem::screens() {
  std::vector<kws::Screen> out;
  QList<QScreen*> list = QGuiApplication::screens();
  // The primary screen first.
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary && list.contains(primary)) {
    list.removeAll(primary);
    list.prepend(primary);
  }
  for (QScreen* s : list) {
    qreal scale = s->devicePixelRatio() > 0 ? s->devicePixelRatio() : 1.0;
    QRect g = s->geometry();
    kws::Screen d;
    d.id = screen_id(s);
    d.x = static_cast<int32_t>(std::lround(g.x() * scale));
    d.y = static_cast<int32_t>(std::lround(g.y() * scale));
    d.width = static_cast<int32_t>(std::lround(g.width() * scale));
    d.height = static_cast<int32_t>(std::lround(g.height() * scale));
    d.scale = scale;
    QRect a = s->availableGeometry();
    d.work_x = static_cast<int32_t>(std::lround(a.x() * scale));
    d.work_y = static_cast<int32_t>(std::lround(a.y() * scale));
    d.work_width = static_cast<int32_t>(std::lround(a.width() * scale));
    d.work_height = static_cast<int32_t>(std::lround(a.height() * scale));
    out.push_back(d);
  }
  return out;
}

uint32_t QtWindowSystem::screen_at_cursor() {
  QScreen* s = QGuiApplication::screenAt(QCursor::pos());
  if (!s) s = QGuiApplication::primaryScreen();
  return s ? screen_id(s) : 0;
}

namespace {

kws::Color color_of(const QColor& c) {
  return kws::Color{static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()), 0};
}

}  // namespace

kws::SystemInfo QtWindowSystem::system_info() {
  kws::SystemInfo info;
  info.font_name = system_font_name_;
  info.font_size = system_font_points_;
  int extent = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  info.scroller_width = info.scroller_height = extent;
  const QPalette& p = light_palette_;
  info.text_color = color_of(p.color(QPalette::WindowText));
  info.window_color = color_of(p.color(QPalette::Base));
  info.panel_color = color_of(p.color(QPalette::Window));
  // Dark mode is a dark palette, which every platform can show.
  info.dark_mode_supported = true;
  QScreen* primary = QGuiApplication::primaryScreen();
  info.dpi = static_cast<int32_t>(std::lround(96.0 * (primary ? primary->devicePixelRatio() : 1.0)));
  // Qt counts a whole on-and-off cycle; 0 there means no blinking.
  int flash = QGuiApplication::styleHints()->cursorFlashTime();
  info.caret_blink_ms = flash > 0 ? std::max(1, flash / 2) : -1;
  info.display = !offscreen();
  return info;
}

// ---------------------------------------------------------------------------
// Text metrics.

QFont qfont_of(const kws::FontSpec& spec) {
  QFont f = QApplication::font();
  // Family names are cut to 31 characters, as the system's font names are.
  if (!spec.name.empty()) f.setFamily(QString::fromStdU16String(spec.name).left(31));
  if (spec.size > 0) f.setPointSizeF(spec.size);
  f.setBold(spec.bold);
  f.setItalic(spec.italic);
  f.setUnderline(spec.underline);
  f.setStrikeOut(spec.strike);
  if (spec.prefer_antialias) f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

kws::Size QtWindowSystem::text_size(const kws::FontSpec& font, std::u16string_view text, double wrap_width) {
  QFontMetricsF metrics(qfont_of(font));
  if (text.empty()) return kws::Size{0, metrics.height()};
  QString s = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
  int flags = Qt::TextExpandTabs;
  double width = 1e7;
  if (wrap_width > 0) {
    flags |= Qt::TextWordWrap;
    width = wrap_width;
  }
  QRectF r = metrics.boundingRect(QRectF(0, 0, width, 1e7), flags, s);
  double height = r.height();
  // A text ending in a line feed has an empty last line.
  if (s.endsWith(QLatin1Char('\n'))) height += metrics.lineSpacing();
  return kws::Size{r.width(), height};
}

}  // namespace kiv::qt
