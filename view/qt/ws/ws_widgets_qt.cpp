// The widgets of the faces: which Qt widget each kind of face becomes, the
// styles its flags and para ask, and the properties the view layer sets
// and reads (geometry, text, colour, font, lists, values, check states).
//
// Kinds and widgets:
//   window, panel, base, rich-text, camera   FaceWidget (our own)
//   group-box     QGroupBox             tab-panel   FaceWidget with a QTabBar
//   button        QPushButton           toggle      QPushButton, checkable
//   check         CheckBox (tri-state)  radio       RadioButton
//   field         LineEdit (QLineEdit)  area        QPlainTextEdit
//   text          TextLabel (QLabel)    text-list   ListWidget (QListWidget)
//   drop-down     QComboBox, editable   drop-list   QComboBox
//   progress      QProgressBar          slider      QSlider
//   scroller      QScrollBar            calendar    QCalendarWidget
#include <QCalendarWidget>
#include <QGuiApplication>
#include <QToolButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QFontMetricsF>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QTabBar>
#include <QTextCursor>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <optional>

#include "view/qt/ws/window_system.h"
#include "view/qt/ws/ws_controls_qt.h"
#include "view/qt/ws/ws_qt.h"

namespace kiv::qt {

using kws::Kind;
namespace flag = kws::flag;
namespace et = kws::event_type;

namespace {

// A check box whose tri-state cycle is unchecked, checked, indeterminate.
class CheckBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  void nextCheckState() override {
    if (!isTristate()) {
      QCheckBox::nextCheckState();
      return;
    }
    switch (checkState()) {
      case Qt::Unchecked: setCheckState(Qt::Checked); break;
      case Qt::Checked: setCheckState(Qt::PartiallyChecked); break;
      default: setCheckState(Qt::Unchecked); break;
    }
  }
};

// Check boxes and radio buttons keep their mark and the gap after it within
// the 16 pixels the layout dialect gives them before their text (a 13-pixel
// mark, a 3-pixel gap), so that a label measured by the layout is never cut.
class MarkStyle : public QProxyStyle {
 public:
  static constexpr int kMark = 13, kGap = 3;
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    switch (metric) {
      case PM_IndicatorWidth:
      case PM_IndicatorHeight:
      case PM_ExclusiveIndicatorWidth:
      case PM_ExclusiveIndicatorHeight:
        return kMark;
      case PM_CheckBoxLabelSpacing:
      case PM_RadioButtonLabelSpacing:
        return kGap;
      default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
  }
};

// One style for every check and radio, owned by the application.
QStyle* mark_style() {
  static QPointer<QStyle> style;
  if (!style) {
    style = new MarkStyle();
    style->setParent(qApp);
  }
  return style;
}

// A radio button that does not check itself: the view engine checks the
// clicked one and clears the others of its group.
class RadioButton : public QRadioButton {
 public:
  using QRadioButton::QRadioButton;

 protected:
  void nextCheckState() override {}
};

QString qstring(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// Text positions: the view layer counts characters, Qt's edits UTF-16
// units (a character outside the BMP takes two).
int units_to_chars(const QString& text, int units) {
  units = std::clamp(units, 0, static_cast<int>(text.size()));
  int chars = 0;
  for (int i = 0; i < units; ++i)
    if (!(text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate())) ++chars;
  return chars;
}
int chars_to_units(const QString& text, int chars) {
  int i = 0, n = static_cast<int>(text.size());
  for (int c = 0; c < chars && i < n; ++c)
    i += text.at(i).isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate() ? 2 : 1;
  return i;
}

// A label shown by a button or a tab: an ampersand stands for itself.
QString label(std::u16string_view s) { return qstring(s).replace(QLatin1Char('&'), QStringLiteral("&&")); }

int pixels(double v) { return static_cast<int>(std::lround(std::isfinite(v) ? std::clamp(v, -1e6, 1e6) : 0.0)); }

// Sizes a window system can show: no side past what X11 and Qt's coordinates
// hold, and a window no larger than a few screens, since its backing store
// holds every pixel (a 30000x30000 window would take 3.6 GB).
constexpr int kMaxSide = 32767;
constexpr int kWindowScreens = 4;
constexpr int kLeastWindowLimit = 4096;

int window_limit() {
  int extent = 0;
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect all = screen->virtualGeometry();
    extent = std::max(all.width(), all.height());
  }
  return std::clamp(kWindowScreens * extent, kLeastWindowLimit, kMaxSide);
}

QSize window_size_bounded(QSize s) {
  int most = window_limit();
  return QSize(std::min(s.width(), most), std::min(s.height(), most));
}

QSize widget_size_bounded(QSize s) {
  return QSize(std::clamp(s.width(), 0, kMaxSide), std::clamp(s.height(), 0, kMaxSide));
}

bool face_widget_kind(Kind k) {
  return k == Kind::kWindow || k == Kind::kPanel || k == Kind::kBase || k == Kind::kRichText ||
         k == Kind::kCamera || k == Kind::kTabPanel;
}

// The window flags of a window face's flags: no-border (which wins over
// no-title) has no frame at all, no-title a frame without a title bar;
// otherwise the buttons the flags leave, the maximise button only for a
// window that can be resized.
Qt::WindowFlags window_flags(uint32_t flags) {
  Qt::WindowFlags f = (flags & flag::kPopup) ? Qt::Tool : Qt::Window;
  if (flags & flag::kNoBorder) return f | Qt::FramelessWindowHint;
  if (flags & flag::kNoTitle) return f | Qt::CustomizeWindowHint;
  f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (!(flags & flag::kNoButtons)) {
    f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (!(flags & flag::kNoMin)) f |= Qt::WindowMinimizeButtonHint;
    if ((flags & flag::kResize) && !(flags & flag::kNoMax)) f |= Qt::WindowMaximizeButtonHint;
  }
  return f;
}

QTabBar* tab_bar_of(QWidget* w) { return w->findChild<QTabBar*>(QString(), Qt::FindDirectChildrenOnly); }

// The scroller face counts whole percents of its range: its value runs
// from 0 to 100 less the page, an arrow moves it by the step (at least one).
constexpr int kScrollerRange = 100;

void apply_scroll_steps(QScrollBar* bar, double page, double step) {
  int p = page >= 0 && std::isfinite(page) ? static_cast<int>(std::clamp(page, 0.0, 1.0) * kScrollerRange)
                                           : bar->pageStep();
  int s = std::isfinite(step) ? std::max(1, static_cast<int>(std::lround(std::clamp(step, 0.0, 1.0) * kScrollerRange)))
                              : 1;
  bar->setRange(0, kScrollerRange - p);
  bar->setPageStep(p);
  bar->setSingleStep(s);
}

// A calendar in its compact form, so that a whole month fits the style's
// size (139x148): no week numbers, one-letter day names, a smaller font,
// small navigation arrows and no menu marks on the month and year.
void compact_calendar(QCalendarWidget* c) {
  constexpr double kPointsLess = 2, kMinPoints = 6;
  constexpr int kArrowSide = 10;
  c->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  c->setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
  QFont font = c->font();
  if (font.pointSizeF() > 0) font.setPointSizeF(std::max(kMinPoints, font.pointSizeF() - kPointsLess));
  c->setFont(font);
  for (QToolButton* b : c->findChildren<QToolButton*>()) {
    b->setIconSize(QSize(kArrowSide, kArrowSide));
    b->setStyleSheet(QStringLiteral("QToolButton { padding: 0px; margin: 0px; } "
                                    "QToolButton::menu-indicator { image: none; width: 0px; }"));
  }
}

Qt::CursorShape cursor_shape(kws::Cursor c) {
  switch (c) {
    case kws::Cursor::kIBeam: return Qt::IBeamCursor;
    case kws::Cursor::kHand: return Qt::PointingHandCursor;
    case kws::Cursor::kCross: return Qt::CrossCursor;
    case kws::Cursor::kResizeNS: return Qt::SizeVerCursor;
    case kws::Cursor::kResizeWE: return Qt::SizeHorCursor;
    default: return Qt::ArrowCursor;
  }
}

// A cursor showing the picture, its hot spot in the middle; none for an
// empty picture.
std::optional<QCursor> picture_cursor(const kws::Image& image) {
  if (!image.width || !image.height || image.pixels.size() < size_t{image.width} * image.height) return std::nullopt;
  QImage q(reinterpret_cast<const uchar*>(image.pixels.data()), static_cast<int>(image.width),
           static_cast<int>(image.height), static_cast<qsizetype>(image.width) * 4, QImage::Format_ARGB32);
  return QCursor(QPixmap::fromImage(q));
}

}  // namespace

// ---------------------------------------------------------------------------
// Making a window.

QWidget* QtWindowSystem::make_widget(const kws::CreateSpec& spec, QWidget* parent, kws::Id id) {
  bool vertical = spec.size.height > spec.size.width;
  switch (spec.kind) {
    case Kind::kWindow: {
      auto* w = new FaceWidget(this, nullptr, window_flags(spec.flags));
      w->id = id;
      // A borderless window whose colour is not opaque is see-through only
      // where a compositor runs; elsewhere it paints its colour opaque.
      if ((spec.flags & flag::kNoBorder) && spec.color && spec.color->a != 0 && compositing())
        w->setAttribute(Qt::WA_TranslucentBackground);
      if (spec.flags & flag::kModal) {
        // A modal window is owned by the window active when it is made.
        if (QWidget* owner = QApplication::activeWindow()) {
          w->winId();
          if (w->windowHandle() && owner->windowHandle()) w->windowHandle()->setTransientParent(owner->windowHandle());
        }
      }
      return w;
    }
    case Kind::kPanel:
    case Kind::kBase:
    case Kind::kRichText:
    case Kind::kCamera: {
      auto* w = new FaceWidget(this, parent, {});
      w->id = id;
      if (spec.kind == Kind::kCamera) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, Qt::black);
        w->setPalette(p);
        w->setAutoFillBackground(true);
      }
      if (spec.kind == Kind::kBase || spec.kind == Kind::kRichText) {
        w->setFocusPolicy(Qt::ClickFocus);
        w->base_like = true;
      }
      if (spec.kind == Kind::kRichText) w->setAttribute(Qt::WA_InputMethodEnabled);
      return w;
    }
    case Kind::kTabPanel: {
      auto* w = new FaceWidget(this, parent, {});
      w->id = id;
      auto* bar = new QTabBar(w);
      bar->setDrawBase(true);
      bar->setExpanding(false);
      return w;
    }
    case Kind::kGroupBox:
      return new QGroupBox(parent);
    case Kind::kButton:
      return new QPushButton(parent);
    case Kind::kToggle: {
      auto* b = new QPushButton(parent);
      b->setCheckable(true);
      return b;
    }
    case Kind::kCheck: {
      auto* c = new CheckBox(parent);
      c->setStyle(mark_style());
      c->setTristate((spec.flags & flag::kTriState) != 0);
      return c;
    }
    case Kind::kRadio: {
      auto* r = new RadioButton(parent);
      r->setStyle(mark_style());
      r->setAutoExclusive(false);
      return r;
    }
    case Kind::kField: {
      auto* e = new LineEdit(parent);
      e->setEchoMode((spec.flags & flag::kPassword) ? QLineEdit::Password : QLineEdit::Normal);
      e->setFrame(!(spec.flags & flag::kNoBorder));
      if (!spec.hint.empty()) e->setPlaceholderText(qstring(spec.hint));
      return e;
    }
    case Kind::kArea: {
      auto* a = new QPlainTextEdit(parent);
      a->setLineWrapMode(QPlainTextEdit::NoWrap);
      if (spec.flags & flag::kNoBorder) a->setFrameStyle(QFrame::NoFrame);
      if (!spec.hint.empty()) a->setPlaceholderText(qstring(spec.hint));
      return a;
    }
    case Kind::kText: {
      auto* l = new TextLabel(parent);
      l->setTextFormat(Qt::PlainText);
      // As a static text: from the top left, wrapped at words.
      l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      l->setWordWrap(true);
      return l;
    }
    case Kind::kTextList: {
      auto* l = new ListWidget(parent);
      if (spec.flags & flag::kNoBorder) l->setFrameStyle(QFrame::NoFrame);
      return l;
    }
    case Kind::kDropDown: {
      auto* c = new QComboBox(parent);
      c->setEditable(true);
      c->setInsertPolicy(QComboBox::NoInsert);
      return c;
    }
    case Kind::kDropList:
      return new QComboBox(parent);
    case Kind::kProgress: {
      auto* p = new QProgressBar(parent);
      p->setTextVisible(false);
      p->setOrientation(vertical ? Qt::Vertical : Qt::Horizontal);
      return p;
    }
    case Kind::kSlider:
      return new QSlider(vertical ? Qt::Vertical : Qt::Horizontal, parent);
    case Kind::kScroller: {
      auto* s = new QScrollBar(vertical ? Qt::Vertical : Qt::Horizontal, parent);
      apply_scroll_steps(s, spec.page, spec.step);
      return s;
    }
    case Kind::kCalendar: {
      auto* c = new QCalendarWidget(parent);
      compact_calendar(c);
      return c;
    }
  }
  return nullptr;
}

void QtWindowSystem::connect_signals(kws::Id id, QWidget* w, Kind kind) {
  if (kind == Kind::kButton || kind == Kind::kToggle) {
    auto* b = static_cast<QPushButton*>(w);
    QObject::connect(b, &QPushButton::pressed, w, [this, id] {
      if (Slot* s = find(id)) apply_button_icon(*s, true);
    });
    QObject::connect(b, &QPushButton::released, w, [this, id] {
      if (Slot* s = find(id)) apply_button_icon(*s, false);
    });
  }
  switch (kind) {
    case Kind::kButton:
      QObject::connect(static_cast<QPushButton*>(w), &QPushButton::clicked, w, [this, id] { notify_control(id, et::kClick); });
      break;
    case Kind::kToggle:
    case Kind::kCheck:
      QObject::connect(static_cast<QAbstractButton*>(w), &QAbstractButton::clicked, w,
                       [this, id] { notify_control(id, et::kChange); });
      break;
    case Kind::kRadio: {
      auto* r = static_cast<QRadioButton*>(w);
      // Clicking a radio that is on already says nothing.
      QObject::connect(r, &QRadioButton::clicked, w, [this, id, r] {
        if (!r->isChecked()) notify_control(id, et::kClick);
      });
      break;
    }
    case Kind::kField:
      QObject::connect(static_cast<QLineEdit*>(w), &QLineEdit::textEdited, w,
                       [this, id] { notify_control(id, et::kChange); });
      break;
    case Kind::kArea:
      QObject::connect(static_cast<QPlainTextEdit*>(w), &QPlainTextEdit::textChanged, w,
                       [this, id] { notify_control(id, et::kChange); });
      break;
    case Kind::kTextList:
      QObject::connect(static_cast<QListWidget*>(w), &QListWidget::currentRowChanged, w, [this, id, w](int row) {
        if (!static_cast<ListWidget*>(w)->quiet()) notify_control(id, et::kSelect, kws::Picked::kInteger, row + 1);
      });
      break;
    case Kind::kDropDown:
    case Kind::kDropList: {
      auto* c = static_cast<QComboBox*>(w);
      QObject::connect(c, &QComboBox::activated, w,
                       [this, id](int index) { notify_control(id, et::kSelect, kws::Picked::kInteger, index + 1); });
      if (c->lineEdit())
        QObject::connect(c->lineEdit(), &QLineEdit::textEdited, w, [this, id] { notify_control(id, et::kChange); });
      break;
    }
    case Kind::kSlider:
    case Kind::kScroller:
      QObject::connect(static_cast<QAbstractSlider*>(w), &QAbstractSlider::valueChanged, w,
                       [this, id] { notify_control(id, et::kChange); });
      break;
    case Kind::kCalendar:
      QObject::connect(static_cast<QCalendarWidget*>(w), &QCalendarWidget::selectionChanged, w,
                       [this, id] { notify_control(id, et::kChange); });
      break;
    case Kind::kTabPanel: {
      QTabBar* bar = tab_bar_of(w);
      // select first (stop keeps the tab that was chosen before), then change.
      auto previous = std::make_shared<int>(bar->currentIndex());
      QObject::connect(bar, &QTabBar::currentChanged, w, [this, id, bar, previous](int index) {
        int before = *previous;
        *previous = index;
        if (in_call_ > 0 || index < 0) return;
        // select names the tab chosen before (the one a stop keeps),
        // change the new one.
        kws::Event e;
        e.type = et::kSelect;
        e.window = id;
        e.picked_kind = kws::Picked::kInteger;
        e.picked = before + 1;
        if (deliver(e)) {
          if (find(id) && before >= 0) {
            CallScope scope(this);
            bar->setCurrentIndex(before);
            *previous = before;
          }
          return;
        }
        e.type = et::kChange;
        e.picked = index + 1;
        deliver(e);
      });
      break;
    }
    default:
      break;
  }
}

void QtWindowSystem::notify_control(kws::Id id, uint32_t type, kws::Picked picked_kind, double picked) {
  if (in_call_ > 0) return;
  kws::Event e;
  e.type = type;
  e.window = id;
  Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
  if (m & Qt::ControlModifier) e.flags |= kws::event_flag::kControl;
  if (m & Qt::ShiftModifier) e.flags |= kws::event_flag::kShift;
  if (m & Qt::AltModifier) e.flags |= kws::event_flag::kAlt;
  e.picked_kind = picked_kind;
  e.picked = picked;
  deliver(e);
}

kws::Id QtWindowSystem::create(const kws::CreateSpec& spec) {
  CallScope scope(this);
  QWidget* parent = nullptr;
  if (spec.parent != kws::kNone) {
    Slot* p = find(spec.parent);
    if (!p) return kws::kNone;
    parent = container(*p);
  }
  // The lowest free slot is taken again, with its next generation.
  uint32_t slot = 0;
  for (uint32_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i].alive || !slots_[i].widget) {
      slot = i + 1;
      break;
    }
  }
  if (slot == 0) {
    if (slots_.size() >= kws::kSlotMask) return kws::kNone;
    slots_.emplace_back();
    slot = static_cast<uint32_t>(slots_.size());
  }
  uint32_t generation = kws::next_generation(slots_[slot - 1].generation);
  kws::Id id = kws::make_id(slot, generation);
  QWidget* w = make_widget(spec, parent, id);
  if (!w) return kws::kNone;

  Slot& s = slots_[slot - 1];
  s = Slot{};
  s.generation = generation;
  s.alive = true;
  s.widget = w;
  s.kind = spec.kind;
  s.parent = spec.parent;
  s.user = spec.user;
  s.flags = spec.flags;
  s.paints = spec.paints;
  s.color = spec.color;
  s.para = spec.para;
  ids_.insert(w, id);
  QObject::connect(w, &QObject::destroyed, poster_, [this, w] { ids_.remove(w); });

  bool top = spec.kind == Kind::kWindow;
  if (top) {
    // A negative side of a window is 200.
    QSize size(spec.size.width < 0 ? 200 : pixels(spec.size.width), spec.size.height < 0 ? 200 : pixels(spec.size.height));
    apply_window_size(s, size);
    s.position = QPoint(pixels(spec.position.x), pixels(spec.position.y));
    w->move(s.position);
    s.size = size;
    s.visible = false;
  } else {
    w->setGeometry(QRect(QPoint(pixels(spec.position.x), pixels(spec.position.y)),
                         widget_size_bounded(QSize(pixels(spec.size.width), pixels(spec.size.height)))));
    s.visible = spec.visible;
  }
  if (!spec.enabled) w->setEnabled(false);
  if (spec.font) {
    w->setFont(qfont_of(*spec.font));
    s.font_color = spec.font->color;
  }
  apply_color(s);
  apply_para(s);
  s.tabs = spec.tabs;
  apply_tabs(s);
  if (spec.kind == Kind::kField || spec.kind == Kind::kArea) s.hint = qstring(spec.hint);
  if (spec.text) {
    s.text = *spec.text;
    set_widget_text(s, *spec.text);
  }
  if (!spec.items.empty()) set_widget_items(s, spec.items);
  if (spec.selected) set_widget_selected(s, spec.selected);
  if (spec.kind == Kind::kProgress || spec.kind == Kind::kSlider || spec.kind == Kind::kScroller)
    apply_range(s, spec.value);
  if (spec.kind == Kind::kCheck || spec.kind == Kind::kToggle || spec.kind == Kind::kRadio)
    set_widget_check(s, spec.check);
  if (spec.cursor != kws::Cursor::kArrow && spec.cursor != kws::Cursor::kImage) w->setCursor(cursor_shape(spec.cursor));
  if (spec.flags & flag::kAllOver) w->setMouseTracking(true);
  if (spec.kind == Kind::kTabPanel) layout_scrollers(s);
  connect_signals(id, w, spec.kind);
  if (!top) w->setVisible(spec.visible);
  return id;
}

// ---------------------------------------------------------------------------
// Geometry and visibility.

void QtWindowSystem::apply_window_size(Slot& s, QSize size) {
  QWidget* w = s.widget;
  size = window_size_bounded(size);
  // The size is the client's: a menu bar comes on top of it.
  size.rheight() += menu_height(s, size.width());
  // A window the user may not resize has its size fixed.
  if (s.flags & flag::kResize) {
    w->setMinimumSize(0, 0);
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    w->resize(size);
  } else {
    w->setFixedSize(size);
  }
}

void QtWindowSystem::set_position(kws::Id id, kws::Point p) {
  CallScope scope(this);
  Slot* s = find(id);
  if (!s) return;
  QPoint at(pixels(p.x), pixels(p.y));
  if (s->kind == Kind::kWindow) s->position = at;
  s->widget->move(at);
}

void QtWindowSystem::set_size(kws::Id id, kws::Size size) {
  CallScope scope(this);
  Slot* s = find(id);
  if (!s) return;
  QSize to(std::max(0, pixels(size.width)), std::max(0, pixels(size.height)));
  if (s->kind == Kind::kWindow) {
    s->size = to;
    apply_window_size(*s, to);
    return;
  }
  double before = value_of(*s);
  s->widget->resize(widget_size_bounded(to));
  // Sliders and progress bars count in logical units of their length.
  if (s->kind == Kind::kProgress || s->kind == Kind::kSlider) apply_range(*s, before);
}

kws::Point QtWindowSystem::position(kws::Id id) {
  Slot* s = find(id);
  if (!s) return {};
  QPoint p = s->widget->pos();
  return {static_cast<double>(p.x()), static_cast<double>(p.y())};
}

kws::Size QtWindowSystem::size(kws::Id id) {
  Slot* s = find(id);
  if (!s) return {};
  QSize z = s->widget->size();
  if (s->kind == Kind::kWindow) z.rheight() -= menu_height(*s);
  return {static_cast<double>(z.width()), static_cast<double>(z.height())};
}

void QtWindowSystem::set_visible(kws::Id id, bool visible) {
  CallScope scope(this);
  Slot* s = find(id);
  if (!s) return;
  s->visible = visible;
  if (s->kind == Kind::kWindow && visible && !s->widget->isVisible()) {
    show_top(*s);
    return;
  }
  s->widget->setVisible(visible);
}

void QtWindowSystem::set_enabled(kws::Id id, bool enabled) {
  CallScope scope(this);
  if (Slot* s = find(id)) s->widget->setEnabled(enabled);
}

void QtWindowSystem::show_top(Slot& s) {
  QWidget* w = s.widget;
  s.visible = true;
  if (s.flags & flag::kFullscreen) w->showFullScreen();
  else w->show();
  // The offscreen platform has no stacking (and says so on each raise).
  if (!offscreen()) w->raise();
  w->activateWindow();
}

void QtWindowSystem::show_window(kws::Id id, kws::Id focus_id) {
  CallScope scope(this);
  Slot* s = find(id);
  if (!s) return;
  QWidget* w = s->widget;
  if (w->isVisible() && !w->isMinimized()) return;
  if (w->isMinimized()) w->showNormal();
  show_top(*s);
  if (QWidget* f = widget(focus_id)) f->setFocus(Qt::OtherFocusReason);
}

bool QtWindowSystem::show_window_behind(kws::Id id) {
  CallScope scope(this);
  Slot* s = find(id);
  if (!s || s->kind != Kind::kWindow) return false;
  QWidget* w = s->widget;
  if (w->isVisible() && !w->isMinimized()) return false;
  // The window in front: the active one, else the last shown of the
  // program's windows in view.
  QWidget* front = QApplication::activeWindow();
  if (front == w || (front && !front->isVisible())) front = nullptr;
  if (!front) {
    for (QWidget* t : QApplication::topLevelWidgets()) {
      if (t == w || !t->isVisible() || t->isMinimized() || !dynamic_cast<FaceWidget*>(t)) continue;
      front = t;
    }
  }
  if (!front) {
    show_window(id, kws::kNone);
    return false;
  }
  s->visible = true;
  // Shown without being activated: the window manager leaves the focus
  // where it is. The window in front is raised again over the new one,
  // which a window manager may have put on top.
  w->setAttribute(Qt::WA_ShowWithoutActivating, true);
  if (w->isMinimized()) w->showNormal();
  else w->show();
  w->setAttribute(Qt::WA_ShowWithoutActivating, false);
  if (!offscreen()) front->raise();
  return true;
}

void QtWindowSystem::focus(kws::Id id) {
  CallScope scope(this);
  Slot* s = find(id);
  if (!s) return;
  // A window that is not active is activated: its focused control (the
  // last one given the focus) takes the focus back with it.
  if (s->widget->isWindow() && !s->widget->isActiveWindow()) {
    s->widget->activateWindow();
    return;
  }
  s->widget->setFocus(Qt::OtherFocusReason);
}

void QtWindowSystem::set_parent(kws::Id id, kws::Id parent) {
  CallScope scope(this);
  Slot* s = find(id);
  if (!s || s->kind == Kind::kWindow) return;
  QPoint at = s->widget->pos();
  if (parent == kws::kNone) {
    // Without a parent a control is hidden, kept by a widget never shown.
    s->widget->hide();
    s->widget->setParent(limbo_);
    s->parent = kws::kNone;
    s->visible = false;
    return;
  }
  Slot* p = find(parent);
  if (!p) return;
  s->widget->setParent(container(*p));
  s->widget->move(at);
  s->parent = parent;
  s->widget->setVisible(s->visible);
}

kws::Id QtWindowSystem::parent(kws::Id id) {
  Slot* s = find(id);
  return s && find(s->parent) ? s->parent : kws::kNone;
}

void QtWindowSystem::restack(kws::Id parent, const std::vector<kws::Id>& children) {
  CallScope scope(this);
  Slot* p = find(parent);
  if (!p) return;
  // Raised in order, so the last one ends on top.
  for (kws::Id c : children) {
    Slot* s = find(c);
    if (s && s->widget->parentWidget() == container(*p)) s->widget->raise();
  }
  // The tab bar of a tab-panel stays above its pages.
  if (p->kind == Kind::kTabPanel)
    if (QTabBar* bar = tab_bar_of(p->widget)) bar->raise();
}

// ---------------------------------------------------------------------------
// Text.

void QtWindowSystem::set_widget_text(Slot& s, std::u16string_view text) {
  QWidget* w = s.widget;
  switch (s.kind) {
    case Kind::kWindow: w->setWindowTitle(qstring(text)); break;
    case Kind::kButton:
    case Kind::kToggle:
    case Kind::kCheck:
    case Kind::kRadio: static_cast<QAbstractButton*>(w)->setText(label(text)); break;
    case Kind::kGroupBox: static_cast<QGroupBox*>(w)->setTitle(label(text)); break;
    case Kind::kField: {
      auto* e = static_cast<LineEdit*>(w);
      e->setText(qstring(text));
      e->show_start();
      break;
    }
    case Kind::kArea: static_cast<QPlainTextEdit*>(w)->setPlainText(qstring(text)); break;
    case Kind::kText: static_cast<QLabel*>(w)->setText(qstring(text)); break;
    case Kind::kDropDown: static_cast<QComboBox*>(w)->setEditText(qstring(text)); break;
    case Kind::kBase:
    case Kind::kRichText:
    case Kind::kPanel: w->update(); break;
    default: break;
  }
}

void QtWindowSystem::set_text(kws::Id id, std::u16string_view text) {
  CallScope scope(this);
  Slot* s = find(id);
  if (!s) return;
  s->text = std::u16string(text);
  set_widget_text(*s, text);
}

std::u16string QtWindowSystem::text(kws::Id id) {
  Slot* s = find(id);
  if (!s) return {};
  QWidget* w = s->widget;
  switch (s->kind) {
    case Kind::kField: return static_cast<QLineEdit*>(w)->text().toStdU16String();
    case Kind::kArea: return static_cast<QPlainTextEdit*>(w)->toPlainText().toStdU16String();
    case Kind::kDropDown:
    case Kind::kDropList: return static_cast<QComboBox*>(w)->currentText().toStdU16String();
    case Kind::kWindow: return w->windowTitle().toStdU16String();
    default: return s->text;
  }
}

void QtWindowSystem::set_edit_selection(kws::Id id, int32_t start, int32_t end) {
  CallScope scope(this);
  Slot* s = find(id);
  if (!s) return;
  start = std::max(0, start);
  end = std::max(start, end);
  if (s->kind == Kind::kField) {
    auto* e = static_cast<QLineEdit*>(s->widget.data());
    QString text = e->text();
    int a = chars_to_units(text, start), b = chars_to_units(text, end);
    if (a == b) e->setCursorPosition(a);
    else e->setSelection(a, b - a);
  } else if (s->kind == Kind::kArea) {
    auto* a = static_cast<QPlainTextEdit*>(s->widget.data());
    QTextCursor c(a->document());
    QString text = a->toPlainText();
    c.setPosition(chars_to_units(text, start));
    c.setPosition(chars_to_units(text, end), QTextCursor::KeepAnchor);
    a->setTextCursor(c);
  }
}

bool QtWindowSystem::edit_selection(kws::Id id, int32_t* start, int32_t* end) {
  Slot* s = find(id);
  if (!s) return false;
  if (s->kind == Kind::kField) {
    auto* e = static_cast<QLineEdit*>(s->widget.data());
    QString text = e->text();
    if (e->hasSelectedText()) {
      *start = units_to_chars(text, static_cast<int>(e->selectionStart()));
      *end = units_to_chars(text, static_cast<int>(e->selectionEnd()));
    } else {
      *start = *end = units_to_chars(text, static_cast<int>(e->cursorPosition()));
    }
    return true;
  }
  if (s->kind == Kind::kArea) {
    auto* a = static_cast<QPlainTextEdit*>(s->widget.data());
    QTextCursor c = a->textCursor();
    QString text = a->toPlainText();
    *start = units_to_chars(text, c.selectionStart());
    *end = units_to_chars(text, c.selectionEnd());
    return true;
  }
  return false;
}

void QtWindowSystem::post_edit_select(kws::Id id) {
  Slot* s = find(id);
  if (!s || (s->kind != Kind::kField && s->kind != Kind::kArea)) return;
  QMetaObject::invokeMethod(poster_, [this, id] { notify_control(id, et::kSelect); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// Colour, font, para, flags, cursor.

void QtWindowSystem::apply_color(Slot& s) {
  QWidget* w = s.widget;
  QPalette p;  // nothing set: everything from the parent
  bool fill = false;
  if (s.color && s.color->a != 255) {
    QColor c(s.color->r, s.color->g, s.color->b, 255 - s.color->a);
    switch (s.kind) {
      case Kind::kField:
      case Kind::kArea:
      case Kind::kTextList:
      case Kind::kDropDown:
      case Kind::kDropList:
      case Kind::kCalendar:
        p.setColor(QPalette::Base, c);
        break;
      case Kind::kButton:
      case Kind::kToggle:
        p.setColor(QPalette::Button, c);
        break;
      default:
        p.setColor(QPalette::Window, c);
        // Our own widgets fill their colour as they paint.
        fill = !face_widget_kind(s.kind) || s.kind == Kind::kTabPanel;
        break;
    }
  }
  if (s.font_color) {
    QColor c(s.font_color->r, s.font_color->g, s.font_color->b);
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::ButtonText, c);
  }
  if (s.kind == Kind::kCamera) {
    p.setColor(QPalette::Window, Qt::black);
    fill = true;
  }
  w->setPalette(p);
  if (!face_widget_kind(s.kind) || s.kind == Kind::kCamera || s.kind == Kind::kTabPanel) w->setAutoFillBackground(fill);
  w->update();
}

void QtWindowSystem::set_color(kws::Id id, std::optional<kws::Color> color) {
  CallScope scope(this);
  Slot* s = find(id);
  if (!s) return;
  s->color = color;
  apply_color(*s);
}

void QtWindowSystem::set_font(kws::Id id, const kws::FontSpec& font) {
  CallScope scope(this);
  Slot* s = find(id);
  if (!s) return;
  s->widget->setFont(qfont_of(font));
  s->font_color = font.color;
  apply_color(*s);
  apply_tabs(*s);
}

void QtWindowSystem::show_hint(kws::Id id, bool shown) {
  Slot* s = find(id);
  if (!s || s->hint.isEmpty()) return;
  QString text = shown ? s->hint : QString();
  if (s->kind == Kind::kField) static_cast<QLineEdit*>(s->widget.data())->setPlaceholderText(text);
  else if (s->kind == Kind::kArea) static_cast<QPlainTextEdit*>(s->widget.data())->setPlaceholderText(text);
}

// An area's tab stops are a whole number of average characters of its font.
void QtWindowSystem::apply_tabs(Slot& s) {
  if (s.kind != Kind::kArea) return;
  auto* a = static_cast<QPlainTextEdit*>(s.widget.data());
  a->setTabStopDistance(std::max(1, s.tabs) * QFontMetricsF(a->font()).averageCharWidth());
}

void QtWindowSystem::apply_para(Slot& s) {
  QWidget* w = s.widget;
  const std::optional<kws::ParaSpec>& para = s.para;
  Qt::Alignment h = Qt::AlignLeft, v = Qt::AlignTop;
  if (para) {
    h = para->align == kws::HAlign::kCenter ? Qt::AlignHCenter
        : para->align == kws::HAlign::kRight ? Qt::AlignRight
                                             : Qt::AlignLeft;
    v = para->v_align == kws::VAlign::kMiddle ? Qt::AlignVCenter
        : para->v_align == kws::VAlign::kBottom ? Qt::AlignBottom
                                                : Qt::AlignTop;
  }
  switch (s.kind) {
    case Kind::kText: {
      auto* l = static_cast<QLabel*>(w);
      l->setAlignment(h | v);
      // Without a para a static text wraps at words.
      l->setWordWrap(!para || para->wrap);
      break;
    }
    case Kind::kField:
      static_cast<QLineEdit*>(w)->setAlignment(h | Qt::AlignVCenter);
      break;
    case Kind::kArea:
      static_cast<QPlainTextEdit*>(w)->setLineWrapMode(para && para->wrap ? QPlainTextEdit::WidgetWidth
                                                                          : QPlainTextEdit::NoWrap);
      break;
    case Kind::kBase:
    case Kind::kRichText:
      w->update();
      break;
    default:
      break;
  }
}

void QtWindowSystem::set_para(kws::Id id, const kws::ParaSpec& para) {
  CallScope scope(this);
  Slot* s = find(id);
  if (!s) return;
  s->para = para;
  apply_para(*s);
}

void QtWindowSystem::set_flags(kws::Id id, uint32_t flags) {
  CallScope scope(this);
  Slot* s = find(id);
  if (!s) return;
  uint32_t before = s->flags;
  s->flags = flags;
  QWidget* w = s->widget;
  w->setMouseTracking((flags & flag::kAllOver) != 0);
  switch (s->kind) {
    case Kind::kField: {
      auto* e = static_cast<QLineEdit*>(w);
      e->setEchoMode((flags & flag::kPassword) ? QLineEdit::Password : QLineEdit::Normal);
      e->setFrame(!(flags & flag::kNoBorder));
      // A field whose flags change takes the focus (one that cannot take
      // it now does not take it later).
      if (e->isVisible() && e->isEnabled()) e->setFocus(Qt::OtherFocusReason);
      break;
    }
    case Kind::kCheck:
      static_cast<QCheckBox*>(w)->setTristate((flags & flag::kTriState) != 0);
      break;
    case Kind::kWindow: {
      Qt::WindowFlags f = window_flags(flags);
      if (f != w->windowFlags()) {
        // New window flags make a new native window, hidden: it is shown
        // again when it was.
        bool shown = w->isVisible();
        w->setWindowFlags(f);
        if (shown) w->show();
      }
      if ((before ^ flags) & flag::kResize) apply_window_size(*s, w->size());
      break;
    }
    default:
      break;
  }
}

void QtWindowSystem::set_cursor(kws::Id id, kws::Cursor cursor) {
  CallScope scope(this);
  Slot* s = find(id);
  if (!s) return;
  if (cursor == kws::Cursor::kArrow || cursor == kws::Cursor::kImage) s->widget->unsetCursor();
  else s->widget->setCursor(cursor_shape(cursor));
}

void QtWindowSystem::set_cursor_image(kws::Id id, const kws::Image& image) {
  CallScope scope(this);
  Slot* s = find(id);
  if (!s) return;
  if (std::optional<QCursor> c = picture_cursor(image)) s->widget->setCursor(*c);
  else s->widget->unsetCursor();
}

void QtWindowSystem::set_dark_mode(kws::Id id, bool dark) {
  CallScope scope(this);
  Slot* s = find(id);
  if (!s) return;
  QWidget* top = s->widget->window();
  if (!dark) {
    top->setPalette(QPalette());
    return;
  }
  QPalette p;
  QColor window(45, 45, 45), base(30, 30, 30), text(230, 230, 230), disabled(127, 127, 127);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, window);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, window);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::red);
  p.setColor(QPalette::Link, QColor(90, 160, 240));
  p.setColor(QPalette::Highlight, QColor(60, 110, 180));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::PlaceholderText, disabled);
  p.setColor(QPalette::Disabled, QPalette::Text, disabled);
  p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
  top->setPalette(p);
}

// ---------------------------------------------------------------------------
// Lists, values, check states.

// A list follows its data by the part that changed: the entries shared at
// both ends stay (with the selection and scroll position on them), the
// ones between are taken out and the new ones put in their place.
template <typename Count, typename At, typename Remove, typename Insert>
void patch_entries(const std::vector<std::u16string>& items, Count count, At at, Remove remove, Insert insert) {
  int old_n = count();
  int new_n = static_cast<int>(items.size());
  int head = 0;
  while (head < old_n && head < new_n && at(head) == qstring(items[head])) ++head;
  int tail = 0;
  while (tail < old_n - head && tail < new_n - head &&
         at(old_n - 1 - tail) == qstring(items[static_cast<size_t>(new_n - 1 - tail)]))
    ++tail;
  for (int i = old_n - tail - 1; i >= head; --i) remove(i);
  for (int i = head; i < new_n - tail; ++i) insert(i, qstring(items[static_cast<size_t>(i)]));
}

void QtWindowSystem::set_widget_items(Slot& s, const std::vector<std::u16string>& items) {
  QWidget* w = s.widget;
  switch (s.kind) {
    case Kind::kTextList: {
      auto* l = static_cast<QListWidget*>(w);
      patch_entries(
          items, [l] { return l->count(); }, [l](int i) { return l->item(i)->text(); },
          [l](int i) { delete l->takeItem(i); }, [l](int i, const QString& t) { l->insertItem(i, t); });
      break;
    }
    case Kind::kDropDown:
    case Kind::kDropList: {
      auto* c = static_cast<QComboBox*>(w);
      QString edit = c->currentText();
      bool fresh = c->count() == 0;
      patch_entries(
          items, [c] { return c->count(); }, [c](int i) { return c->itemText(i); }, [c](int i) { c->removeItem(i); },
          [c](int i, const QString& t) { c->insertItem(i, t); });
      // A drop-list shows no entry until one is selected; a drop-down
      // keeps its own text.
      if (fresh) c->setCurrentIndex(-1);
      if (s.kind == Kind::kDropDown) c->setEditText(edit);
      break;
    }
    case Kind::kTabPanel: {
      QTabBar* bar = tab_bar_of(w);
      patch_entries(
          items, [bar] { return bar->count(); },
          [bar](int i) { return bar->tabText(i).replace(QStringLiteral("&&"), QStringLiteral("&")); },
          [bar](int i) { bar->removeTab(i); },
          [bar](int i, const QString& t) { bar->insertTab(i, QString(t).replace(QLatin1Char('&'), QStringLiteral("&&"))); });
      layout_scrollers(s);
      break;
    }
    default:
      break;
  }
}

void QtWindowSystem::set_items(kws::Id id, const std::vector<std::u16string>& items) {
  CallScope scope(this);
  if (Slot* s = find(id)) set_widget_items(*s, items);
}

void QtWindowSystem::set_widget_selected(Slot& s, int32_t index) {
  int i = index > 0 ? index - 1 : -1;
  switch (s.kind) {
    case Kind::kTextList: static_cast<QListWidget*>(s.widget.data())->setCurrentRow(i); break;
    case Kind::kDropDown:
    case Kind::kDropList: {
      auto* c = static_cast<QComboBox*>(s.widget.data());
      if (i < c->count()) c->setCurrentIndex(i);
      break;
    }
    case Kind::kTabPanel: {
      QTabBar* bar = tab_bar_of(s.widget);
      if (i >= 0 && i < bar->count()) bar->setCurrentIndex(i);
      break;
    }
    default: break;
  }
}

void QtWindowSystem::set_selected(kws::Id id, int32_t index) {
  CallScope scope(this);
  if (Slot* s = find(id)) set_widget_selected(*s, index);
}

int32_t QtWindowSystem::selected(kws::Id id) {
  Slot* s = find(id);
  if (!s) return 0;
  switch (s->kind) {
    case Kind::kTextList: return static_cast<QListWidget*>(s->widget.data())->currentRow() + 1;
    case Kind::kDropDown:
    case Kind::kDropList: return static_cast<QComboBox*>(s->widget.data())->currentIndex() + 1;
    case Kind::kTabPanel: return tab_bar_of(s->widget)->currentIndex() + 1;
    default: return 0;
  }
}

// Progress bars and sliders count from 0 to their length in logical units,
// so a position is a whole unit of the length; a scroller counts percents.
void QtWindowSystem::apply_range(Slot& s, double value) {
  if (!std::isfinite(value)) value = 0;
  value = std::clamp(value, 0.0, 1.0);
  QWidget* w = s.widget;
  int length = std::max(1, std::max(w->width(), w->height()));
  switch (s.kind) {
    case Kind::kProgress: {
      auto* p = static_cast<QProgressBar*>(w);
      p->setRange(0, length);
      p->setValue(static_cast<int>(value * length));
      break;
    }
    case Kind::kSlider: {
      auto* sl = static_cast<QSlider*>(w);
      sl->setRange(0, length);
      sl->setPageStep(std::max(1, length / 10));
      sl->setValue(static_cast<int>(value * length));
      break;
    }
    case Kind::kScroller:
      static_cast<QScrollBar*>(w)->setValue(static_cast<int>(std::lround(value * kScrollerRange)));
      break;
    default:
      break;
  }
}

void QtWindowSystem::set_scroll_steps(kws::Id id, double page, double step) {
  CallScope scope(this);
  Slot* s = find(id);
  if (s && s->kind == Kind::kScroller) apply_scroll_steps(static_cast<QScrollBar*>(s->widget.data()), page, step);
}

double QtWindowSystem::value_of(const Slot& s) const {
  QWidget* w = s.widget;
  switch (s.kind) {
    case Kind::kProgress: {
      auto* p = static_cast<QProgressBar*>(w);
      return p->maximum() > 0 ? static_cast<double>(p->value()) / p->maximum() : 0;
    }
    case Kind::kSlider: {
      auto* sl = static_cast<QSlider*>(w);
      return sl->maximum() > 0 ? static_cast<double>(sl->value()) / sl->maximum() : 0;
    }
    case Kind::kScroller:
      return static_cast<double>(static_cast<QScrollBar*>(w)->value()) / kScrollerRange;
    default:
      return 0;
  }
}

void QtWindowSystem::set_value(kws::Id id, double value) {
  CallScope scope(this);
  if (Slot* s = find(id)) apply_range(*s, value);
}

double QtWindowSystem::value(kws::Id id) {
  Slot* s = find(id);
  return s ? value_of(*s) : 0;
}

void QtWindowSystem::set_widget_check(Slot& s, kws::Check state) {
  auto* b = static_cast<QAbstractButton*>(s.widget.data());
  if (s.kind == Kind::kCheck) {
    auto* c = static_cast<QCheckBox*>(b);
    // Indeterminate shows only on a tri-state check box.
    c->setCheckState(state == kws::Check::kOn              ? Qt::Checked
                     : state == kws::Check::kIndeterminate && c->isTristate() ? Qt::PartiallyChecked
                                                                 : Qt::Unchecked);
    return;
  }
  b->setChecked(state == kws::Check::kOn);
}

void QtWindowSystem::set_check(kws::Id id, kws::Check state) {
  CallScope scope(this);
  Slot* s = find(id);
  if (s && (s->kind == Kind::kCheck || s->kind == Kind::kToggle || s->kind == Kind::kRadio))
    set_widget_check(*s, state);
}

void QtWindowSystem::set_date(kws::Id id, kws::Date date) {
  CallScope scope(this);
  Slot* s = find(id);
  if (!s || s->kind != Kind::kCalendar) return;
  QDate d(kws::clamp_year(date.year), date.month, date.day);
  if (d.isValid()) static_cast<QCalendarWidget*>(s->widget.data())->setSelectedDate(d);
}

kws::Date QtWindowSystem::date(kws::Id id) {
  Slot* s = find(id);
  if (!s || s->kind != Kind::kCalendar) return {};
  QDate d = static_cast<QCalendarWidget*>(s->widget.data())->selectedDate();
  return kws::Date{kws::clamp_year(d.year()), d.month(), d.day()};
}

// A button shows its normal picture, the hot one under the pointer, the
// disabled one when disabled, and the pressed one while held down.
void QtWindowSystem::set_images(kws::Id id, const std::vector<kws::Image>& images) {
  CallScope scope(this);
  Slot* s = find(id);
  if (!s || (s->kind != Kind::kButton && s->kind != Kind::kToggle)) return;
  auto* b = static_cast<QPushButton*>(s->widget.data());
  s->pictures.clear();
  for (const kws::Image& image : images) {
    if (image.width == 0 || image.height == 0 || image.pixels.size() < size_t{image.width} * image.height) {
      s->pictures.clear();
      break;
    }
    QImage q(reinterpret_cast<const uchar*>(image.pixels.data()), static_cast<int>(image.width),
             static_cast<int>(image.height), static_cast<qsizetype>(image.width) * 4, QImage::Format_ARGB32);
    s->pictures.push_back(QPixmap::fromImage(q.copy()));
  }
  if (s->pictures.size() != kws::kButtonStates) {
    s->pictures.clear();
    b->setIcon(QIcon());
    return;
  }
  apply_button_icon(*s, false);
  b->setIconSize(s->pictures[0].size());
}

void QtWindowSystem::apply_button_icon(Slot& s, bool pressed) {
  if (s.pictures.size() != kws::kButtonStates) return;
  auto at = [&s](kws::ButtonState state) { return s.pictures[static_cast<size_t>(state)]; };
  QIcon icon;
  icon.addPixmap(at(pressed ? kws::ButtonState::kPressed : kws::ButtonState::kNormal), QIcon::Normal);
  icon.addPixmap(at(pressed ? kws::ButtonState::kPressed : kws::ButtonState::kHot), QIcon::Active);
  icon.addPixmap(at(kws::ButtonState::kDisabled), QIcon::Disabled);
  static_cast<QPushButton*>(s.widget.data())->setIcon(icon);
}

kws::Check QtWindowSystem::check(kws::Id id) {
  Slot* s = find(id);
  if (!s) return kws::Check::kOff;
  if (s->kind == Kind::kCheck) {
    switch (static_cast<QCheckBox*>(s->widget.data())->checkState()) {
      case Qt::Checked: return kws::Check::kOn;
      case Qt::PartiallyChecked: return kws::Check::kIndeterminate;
      default: return kws::Check::kOff;
    }
  }
  if (s->kind == Kind::kToggle || s->kind == Kind::kRadio)
    return static_cast<QAbstractButton*>(s->widget.data())->isChecked() ? kws::Check::kOn : kws::Check::kOff;
  return kws::Check::kOff;
}

// ---------------------------------------------------------------------------
// Timers.

void QtWindowSystem::set_timer(kws::Id id, double period_ms) {
  CallScope scope(this);
  Slot* s = find(id);
  if (!s) return;
  if (!(period_ms > 0)) {
    if (s->timer) s->timer->stop();
    return;
  }
  if (!s->timer) {
    s->timer = new QTimer(s->widget);
    s->timer->setTimerType(Qt::PreciseTimer);
    // The event is posted, not delivered from the timer's own call: a
    // handler may run a nested loop, in which this timer goes on (Qt runs
    // no timer inside its own call). Ticks that come while one waits make
    // no more events.
    QObject::connect(s->timer, &QTimer::timeout, s->widget, [this, id] {
      Slot* t = find(id);
      if (!t || t->time_pending) return;
      t->time_pending = true;
      QMetaObject::invokeMethod(
          poster_,
          [this, id] {
            Slot* u = find(id);
            if (!u) return;
            u->time_pending = false;
            kws::Event e;
            e.type = et::kTime;
            e.window = id;
            deliver(e);
          },
          Qt::QueuedConnection);
    });
  }
  s->timer->start(static_cast<int>(std::clamp(std::lround(period_ms), 1L, static_cast<long>(INT32_MAX))));
}

// ---------------------------------------------------------------------------
// A window's own scroll bars (scroller! objects) and the tab bar of a
// tab-panel, kept at their places as the window's size changes.

void QtWindowSystem::layout_scrollers(Slot& s) {
  layout_menu_bar(s);
  QWidget* w = container(s);
  if (s.kind == Kind::kTabPanel) {
    if (QTabBar* bar = tab_bar_of(w)) bar->setGeometry(0, 0, w->width(), bar->sizeHint().height());
  }
  QScrollBar* h = s.scrollers[0];
  QScrollBar* v = s.scrollers[1];
  int extent = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  bool hv = h && !h->isHidden(), vv = v && !v->isHidden();
  if (v) v->setGeometry(w->width() - extent, 0, extent, w->height() - (hv ? extent : 0));
  if (h) h->setGeometry(0, w->height() - extent, w->width() - (vv ? extent : 0), extent);
}

// A face widget's new size: its scroll bars and menu bar follow at once; a
// window whose client area changed tells the view layer, unless the view
// layer's own call made the change.
void QtWindowSystem::window_resized(FaceWidget* w) {
  Slot* s = find(w->id);
  if (!s) return;
  layout_scrollers(*s);
  if (!w->isWindow() || w->isMinimized()) return;
  QSize client = w->size() - QSize(0, menu_height(*s));
  if (client == s->size) return;
  s->size = client;
  window_geometry_event(kws::event_type::kResize, w->id, s->size.width(), s->size.height());
}

// The pages of a tab-panel go below its tab bar, across its whole width.
kws::Rect QtWindowSystem::tab_page_area(kws::Id id) {
  Slot* s = find(id);
  if (!s || s->kind != Kind::kTabPanel) return {};
  QWidget* w = s->widget;
  QTabBar* bar = tab_bar_of(w);
  int top = bar ? std::clamp(bar->sizeHint().height(), 0, w->height()) : 0;
  return kws::Rect{0, top, w->width(), w->height() - top};
}

void QtWindowSystem::set_scroller(kws::Id id, const kws::ScrollerSpec& spec) {
  CallScope scope(this);
  Slot* s = find(id);
  if (!s) return;
  int which = spec.vertical ? 1 : 0;
  QScrollBar*& bar = s->scrollers[which];
  if (!bar) {
    bar = new QScrollBar(spec.vertical ? Qt::Vertical : Qt::Horizontal, container(*s));
    bool vertical = spec.vertical;
    QScrollBar* b = bar;
    QObject::connect(bar, &QScrollBar::actionTriggered, b, [this, id, b, vertical](int action) {
      static const char* const vertical_words[] = {"end", "down", "up", "page-down", "page-up", "track"};
      static const char* const horizontal_words[] = {"end", "right", "left", "page-right", "page-left", "track"};
      int i = 0;
      switch (action) {
        case QAbstractSlider::SliderSingleStepAdd: i = 1; break;
        case QAbstractSlider::SliderSingleStepSub: i = 2; break;
        case QAbstractSlider::SliderPageStepAdd: i = 3; break;
        case QAbstractSlider::SliderPageStepSub: i = 4; break;
        case QAbstractSlider::SliderMove: i = 5; break;
        default: i = 0; break;
      }
      if (in_call_ > 0) return;
      kws::Event e;
      e.type = et::kScroll;
      e.window = id;
      e.vertical = vertical;
      e.key_name = vertical ? vertical_words[i] : horizontal_words[i];
      e.picked_kind = kws::Picked::kInteger;
      e.picked = b->sliderPosition();
      deliver(e);
    });
  }
  // The range of a scroll bar with a page runs from min to max less the
  // page, as the thumb's top can go.
  int min = pixels(spec.min), max = pixels(spec.max), page = std::max(0, pixels(spec.page_size));
  bar->setRange(min, std::max(min, max - std::max(page, 1) + 1));
  bar->setPageStep(std::max(1, page));
  bar->setValue(pixels(spec.position));
  bar->setVisible(spec.visible && max > min);
  layout_scrollers(*s);
}

}  // namespace kiv::qt
