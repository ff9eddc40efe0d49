// The input of faces: keys, mouse buttons, the wheel, the pointer entering
// and leaving, and the keyboard focus of controls, seen by the
// application's notify before any widget, turned into events for the face
// window the receiver belongs to (its own, or its nearest ancestor's: a
// list's viewport is the list's). An event the handlers answer stop to is
// withheld from its receiver.
//
// Keys: a key that types a character (letters, digits, punctuation,
// Backspace, Tab, Return, Escape, Space) gives key-down with its key's
// character (a letter in upper case), then key with the character typed
// (Ctrl with a letter gives the control characters 1-26), then key-up on
// release. Any other key gives key-down and key with its word ("left",
// "F1" ...); the modifier keys give key-down and key-up only. Alt with a
// character gives no key event: Alt+letter belongs to menus.
//
// The right button: after its alt-down event, the face's context menu
// opens when it has one, and takes the press (a control's own context
// menu does not open then). Input to menus and menu bars is theirs, never
// a face's.
//
// A window's own scroll bar takes the buttons, moves and releases on it:
// the face hears of none of them.
//
// Tab is the view engine's (its tab function moves the focus): Qt's own
// focus chain never sees it, but in an area, where it types. Return in a
// field is swallowed once the handlers have seen it.
#include <QAbstractScrollArea>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include "view/qt/ws/ws_qt.h"

namespace kiv::qt {
namespace {

namespace et = kws::event_type;
namespace ef = kws::event_flag;

uint32_t modifier_flags(Qt::KeyboardModifiers m) {
  uint32_t f = 0;
  if (m & Qt::ControlModifier) f |= ef::kControl;
  if (m & Qt::ShiftModifier) f |= ef::kShift;
  if (m & Qt::AltModifier) f |= ef::kAlt;
  return f;
}

uint32_t button_flags(Qt::MouseButtons b) {
  uint32_t f = 0;
  if (b & Qt::LeftButton) f |= ef::kDown;
  if (b & Qt::RightButton) f |= ef::kAltDown;
  if (b & Qt::MiddleButton) f |= ef::kMidDown;
  if (b & (Qt::BackButton | Qt::ForwardButton)) f |= ef::kAuxDown;
  return f;
}

// The X keysyms that tell the left and right modifier keys apart.
constexpr quint32 kShiftRight = 0xFFE2, kControlRight = 0xFFE4, kAltRight = 0xFFEA, kSuperRight = 0xFFEC;

// The word of a key that types no character; null for a character key.
// Modifier keys are told apart by side where the platform says which.
const char* key_word(const QKeyEvent* k, bool* modifier) {
  *modifier = false;
  quint32 sym = k->nativeVirtualKey();
  switch (k->key()) {
    case Qt::Key_Pause: return "pause";
    case Qt::Key_CapsLock: return "caps-lock";
    case Qt::Key_PageUp: return "page-up";
    case Qt::Key_PageDown: return "page-down";
    case Qt::Key_End: return "end";
    case Qt::Key_Home: return "home";
    case Qt::Key_Left: return "left";
    case Qt::Key_Up: return "up";
    case Qt::Key_Right: return "right";
    case Qt::Key_Down: return "down";
    case Qt::Key_Insert: return "insert";
    case Qt::Key_Delete: return "delete";
    case Qt::Key_NumLock: return "num-lock";
    case Qt::Key_ScrollLock: return "scroll-lock";
    case Qt::Key_F1: return "F1";
    case Qt::Key_F2: return "F2";
    case Qt::Key_F3: return "F3";
    case Qt::Key_F4: return "F4";
    case Qt::Key_F5: return "F5";
    case Qt::Key_F6: return "F6";
    case Qt::Key_F7: return "F7";
    case Qt::Key_F8: return "F8";
    case Qt::Key_F9: return "F9";
    case Qt::Key_F10: return "F10";
    case Qt::Key_F11: return "F11";
    case Qt::Key_F12: return "F12";
    case Qt::Key_Shift:
      *modifier = true;
      return sym == kShiftRight ? "right-shift" : "left-shift";
    case Qt::Key_Control:
      *modifier = true;
      return sym == kControlRight ? "right-control" : "left-control";
    case Qt::Key_Alt:
      *modifier = true;
      return sym == kAltRight ? "right-alt" : "left-alt";
    case Qt::Key_AltGr:
      *modifier = true;
      return "right-alt";
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
      *modifier = true;
      return sym == kSuperRight || k->key() == Qt::Key_Super_R ? "right-command" : "left-command";
    default:
      return nullptr;
  }
}

// The character of a character key as its key-down tells it: the key's
// own (a letter in upper case), or the control character of Backspace,
// Tab, Return and Escape; 0 for a key of neither kind.
char32_t key_char(const QKeyEvent* k) {
  switch (k->key()) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Escape: return 27;
    default: break;
  }
  int key = k->key();
  if (key >= 0x20 && key < 0x110000 && key != Qt::Key_unknown) return static_cast<char32_t>(key);
  // A key Qt has no code for (a character typed through an input method or
  // a keysym of its own): the character it types, whole.
  QString t = k->text();
  if (t.isEmpty()) return 0;
  char32_t c = t.at(0).unicode();
  if (QChar::isHighSurrogate(c) && t.size() > 1 && t.at(1).isLowSurrogate())
    c = QChar::surrogateToUcs4(t.at(0), t.at(1));
  return c >= 0x20 ? c : 0;
}

// The character typed, from the event's text; Ctrl with a letter gives
// 1-26. 0 when the key typed nothing.
char32_t typed_char(const QKeyEvent* k) {
  if ((k->modifiers() & Qt::ControlModifier) && k->key() >= Qt::Key_A && k->key() <= Qt::Key_Z)
    return static_cast<char32_t>(k->key() - Qt::Key_A + 1);
  QString t = k->text();
  if (t.isEmpty()) {
    char32_t c = key_char(k);
    return c < 0x20 ? c : 0;
  }
  char32_t c = t.at(0).unicode();
  if (QChar::isHighSurrogate(c) && t.size() > 1 && t.at(1).isLowSurrogate())
    c = QChar::surrogateToUcs4(t.at(0), t.at(1));
  return c;
}

}  // namespace

bool QtWindowSystem::filter_input(QObject* receiver, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
      break;
    case QEvent::ContextMenu:
      // Our own context menu is open: the control's does not follow.
      return context_menu_ && context_menu_->isVisible();
    default:
      return false;
  }
  bool focus_event = event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut;
  if (focus_event) {
    if (kws::Id own = receiver->isWidgetType() ? ids_.value(receiver, kws::kNone) : kws::kNone)
      show_hint(own, event->type() == QEvent::FocusOut);
    // The focused control shows the style's focus frame however the focus
    // came (Qt shows it only after a Tab of its own focus chain).
    if (event->type() == QEvent::FocusIn && receiver->isWidgetType())
      static_cast<QWidget*>(receiver)->window()->setAttribute(Qt::WA_KeyboardFocusChange);
  }
  // A focus change the view layer made is told as well, once its call is
  // over (focus_moved posts it).
  if (!sink_ || (in_call_ > 0 && !focus_event) || !receiver->isWidgetType()) return false;
  for (QObject* o = receiver; o; o = o->parent())
    if (qobject_cast<QMenu*>(o) || qobject_cast<QMenuBar*>(o)) return false;
  kws::Id id = id_of(receiver);
  if (id == kws::kNone) return false;
  // Keys typed ahead of a loop that is ending wait for the next one.
  if (quit_pending_ && depth_ > 0 && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
    held_keys_.emplace_back(QPointer<QObject>(receiver), event->clone());
    return true;
  }
  QWidget* face = widget(id);
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      return key_input(id, static_cast<QKeyEvent*>(event), event->type() == QEvent::KeyPress);
    case QEvent::FocusIn: {
      // A window's own focus comes with its activation.
      if (kind(id) == kws::Kind::kWindow || id == focused_) return false;
      focused_ = id;
      focus_moved(et::kFocus, id);
      return false;
    }
    case QEvent::FocusOut: {
      if (id != focused_) return false;
      QWidget* now = QApplication::focusWidget();
      if (now && id_of(now) == id) return false;
      focused_ = kws::kNone;
      focus_moved(et::kUnfocus, id);
      return false;
    }
    case QEvent::Enter:
    case QEvent::Leave: {
      // Only the face's own widget: Qt tells every widget entered.
      if (receiver != face) return false;
      kws::Event e;
      e.type = et::kOver;
      e.window = id;
      if (event->type() == QEvent::Leave) {
        e.flags = ef::kAway;
        if (hovered_ == id) hovered_ = kws::kNone;
        last_move_window_ = kws::kNone;
      } else {
        hovered_ = id;
        QPointF at = content(id)->mapFromGlobal(QCursor::pos());
        e.offset = {at.x(), at.y()};
      }
      e.flags |= modifier_flags(QGuiApplication::queryKeyboardModifiers()) |
                 button_flags(QGuiApplication::mouseButtons());
      return deliver(e);
    }
    default:
      return mouse_input(id, content(id), receiver, event);
  }
}

bool QtWindowSystem::key_input(kws::Id id, QKeyEvent* k, bool press) {
  bool modifier = false;
  const char* word = key_word(k, &modifier);
  kws::Event e;
  e.window = id;
  e.flags = modifier_flags(k->modifiers());
  if (word) e.key_name = word;
  else e.key = key_char(k);
  kws::Kind face_kind = kind(id);
  bool tab = k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab;
  if (!press) {
    e.type = et::kKeyUp;
    bool stop = deliver(e);
    post_edit_select(id);
    return stop || (tab && face_kind != kws::Kind::kArea);
  }
  e.type = et::kKeyDown;
  if (deliver(e)) return true;
  if (!modifier && find(id)) {
    bool alt_char = !word && (k->modifiers() & Qt::AltModifier) && !(k->modifiers() & Qt::ControlModifier);
    if (!alt_char) {
      kws::Event typed = e;
      typed.type = et::kKey;
      if (!word) {
        typed.key = typed_char(k);
        // Shift and the like are in the character itself.
        if (typed.key == 0) typed.key = e.key;
      }
      if ((word || typed.key) && deliver(typed)) return true;
    }
  }
  // What stays with the view engine, or is swallowed as a single-line edit
  // swallows it.
  if (tab && face_kind != kws::Kind::kArea) return true;
  if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && face_kind == kws::Kind::kField) return true;
  return false;
}

bool QtWindowSystem::mouse_input(kws::Id id, QWidget* face, QObject* receiver, QEvent* event) {
  auto* source = static_cast<QWidget*>(receiver);
  kws::Event e;
  e.window = id;
  // A window's own scroll bar keeps the buttons pressed on it: Qt sends it
  // the moves and the release that follow such a press, wherever the
  // pointer goes, and none of them is the face's.
  if (event->type() != QEvent::Wheel) {
    const Slot* s = find(id);
    if (s && (receiver == s->scrollers[0] || receiver == s->scrollers[1])) return false;
  }
  if (event->type() == QEvent::Wheel) {
    auto* w = static_cast<QWheelEvent*>(event);
    QPointF at = face->mapFromGlobal(source->mapToGlobal(w->position()));
    QPoint delta = w->angleDelta();
    e.type = et::kWheel;
    e.offset = {at.x(), at.y()};
    e.flags = modifier_flags(w->modifiers()) | button_flags(w->buttons());
    e.picked_kind = kws::Picked::kFloat;
    e.picked = (delta.y() != 0 ? delta.y() : delta.x()) / 120.0;
    return deliver(e);
  }
  auto* m = static_cast<QMouseEvent*>(event);
  QPointF at = face->mapFromGlobal(source->mapToGlobal(m->position()));
  e.offset = {at.x(), at.y()};
  e.flags = modifier_flags(m->modifiers()) | button_flags(m->buttons());
  if (event->type() == QEvent::MouseMove) {
    // Every move is told only to a face with all-over; a move to where the
    // pointer was already, in the same window, is dropped.
    Slot* s = find(id);
    if (!s || !(s->flags & kws::flag::kAllOver)) return false;
    if (id == last_move_window_ && at == last_move_position_) return false;
    last_move_window_ = id;
    last_move_position_ = at;
    e.type = et::kOver;
    return deliver(e);
  }
  bool press = event->type() != QEvent::MouseButtonRelease;
  switch (m->button()) {
    case Qt::LeftButton: e.type = press ? et::kDown : et::kUp; break;
    case Qt::RightButton: e.type = press ? et::kAltDown : et::kAltUp; break;
    case Qt::MiddleButton: e.type = press ? et::kMidDown : et::kMidUp; break;
    case Qt::BackButton:
    case Qt::ForwardButton: e.type = press ? et::kAuxDown : et::kAuxUp; break;
    default: return false;
  }
  // The entry of a text list under the pointer, for the button presses.
  if (press && kind(id) == kws::Kind::kTextList) {
    auto* list = static_cast<QListWidget*>(face);
    QPoint in_view = list->viewport()->mapFromGlobal(source->mapToGlobal(m->position())).toPoint();
    int row = list->indexAt(in_view).row();
    if (row >= 0) {
      e.picked_kind = kws::Picked::kInteger;
      e.picked = row + 1;
    }
  }
  if (event->type() == QEvent::MouseButtonRelease && m->button() == Qt::LeftButton) {
    bool stop = deliver(e);
    post_edit_select(id);
    return stop;
  }
  if (event->type() == QEvent::MouseButtonPress && m->button() == Qt::RightButton) {
    if (Slot* s = find(id)) s->right_click = at;
    bool stop = deliver(e);
    if (!find(id)) return true;
    // The menu takes the press.
    if (show_context_menu(id, source->mapToGlobal(m->position()).toPoint())) return true;
    return stop;
  }
  if (event->type() == QEvent::MouseButtonDblClick && m->button() == Qt::LeftButton) {
    // A double click is a press, then the double click.
    kws::Event down = e;
    down.flags = 0;
    bool stop = deliver(down);
    if (!find(id)) return true;
    e.type = et::kDblClick;
    return deliver(e) || stop;
  }
  return deliver(e);
}

}  // namespace kiv::qt
