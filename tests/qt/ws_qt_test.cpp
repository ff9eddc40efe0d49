// The window system over Qt, offscreen, in what is Qt's own: the widget
// each kind of face becomes with the styles its flags ask, the widgets of
// destroyed and stale ids, a close answered stop, wait's real time,
// screens, fonts and text metrics, the input of controls and the focus.
// The rules every implementation keeps are kws_contract.h's
// (kws_contract_qt.cpp runs them over Qt).
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "view/qt/ws/window_system.h"
#include "view/qt/ws/ws_controls_qt.h"
#include "view/qt/ws/ws_qt.h"
#include "tests/qt/qt_fixture.h"

namespace {

using kiv::kws::CreateSpec;
using kiv::kws::Event;
using kiv::kws::Id;
using kiv::kws::Kind;
using kiv::qt::QtWindowSystem;
namespace type = kiv::kws::event_type;
namespace flag = kiv::kws::flag;

// Types without a name here are logged as their number, so an unexpected event still shows up in a
// log that is compared whole.
std::string name_of(uint32_t t) {
  switch (t) {
    case type::kDown: return "down";
    case type::kUp: return "up";
    case type::kClick: return "click";
    case type::kKey: return "key";
    case type::kKeyDown: return "key-down";
    case type::kKeyUp: return "key-up";
    case type::kFocus: return "focus";
    case type::kUnfocus: return "unfocus";
    case type::kSelect: return "select";
    case type::kChange: return "change";
    case type::kClose: return "close";
    case type::kMove: return "move";
    case type::kResize: return "resize";
    case type::kTime: return "time";
    case type::kOver: return "over";
    default: return std::to_string(t);
  }
}

// A sink that logs the events it gets (type, and what a table checks) and
// runs an optional reaction.
struct LogSink : kiv::kws::Sink {
  std::vector<std::string> log;
  // Answers an event after it is logged, so stopped events appear in the log too. True is a stop;
  // with no reaction set the answer is false.
  std::function<bool(const Event&)> react;
  std::function<void(Id)> on_paint;
  int paints = 0;
  bool event(const Event& e) override {
    std::string line = name_of(e.type);
    if (e.type == type::kKeyDown || e.type == type::kKey || e.type == type::kKeyUp) {
      // A key with a word logs the word, any other its code point: "key left", but "key 97" for a
      // typed a.
      if (!e.key_name.empty()) line += " " + e.key_name;
      else line += " " + std::to_string(static_cast<uint32_t>(e.key));
    }
    // Only integer picks are added, such as the index of a list entry or tab: "select 2". Other
    // kinds of pick leave the bare name.
    if (e.picked_kind == kiv::kws::Picked::kInteger) line += " " + std::to_string(static_cast<int>(e.picked));
    log.push_back(line);
    return react ? react(e) : false;
  }
  void paint(Id id, kiv::kws::Canvas&) override {
    ++paints;
    if (on_paint) on_paint(id);
  }
  void screens_changed() override { log.push_back("screens"); }
};

// Base for all tests below. Its helpers only create faces; a window stays hidden until the test
// calls show_window, which matters for focus, clicks and visibility checks.
class QtWs : public QtFixture<LogSink> {
 protected:
  // The flags are captured by value into the setup passed to make_window. The fixed position lets
  // a test place another window clear of this one.
  Id window(double w = 300, double h = 200, uint32_t flags = 0) {
    return make_window(w, h, u"T", [flags](CreateSpec& s) {
      s.position = {20, 30};
      s.flags = flags;
    });
  }
  // Each control starts at (10, 12) with 120x30. The setup can override both, as the tests that
  // set a position or a size rely on.
  Id child(Id parent, Kind kind, std::function<void(CreateSpec&)> setup = {}) {
    return make_child(parent, kind, {10, 12}, {120, 30}, std::move(setup));
  }
  // Runs the blocking loop with a timer on the window every ms.
  void run_with_timer(Id w, double ms) {
    // The timer has to be set before run(false), which blocks: its ticks are what gives sink.react
    // a chance to act and end the loop.
    ws->set_timer(w, ms);
    ws->run(false);
    // Reached only when the loop has ended; an interval of 0 stops the ticks so they can't disturb
    // later checks.
    ws->set_timer(w, 0);
  }
};

// ---------------------------------------------------------------------------
// The widget of each kind.

struct Construction {
  // Shown in the trace of a failure, so it tells rows of the same kind apart.
  const char* name;
  Kind kind;
  const char* qt_class;  // the Qt class the widget is or derives from
  // Fills in the spec before the control is made; null keeps the defaults of child().
  std::function<void(CreateSpec&)> setup;
  // Looks at what is special to the row, on the finished widget; null when class, parent and
  // geometry are all there is to check.
  std::function<void(QWidget*)> check;
};

// One row for each widget and style to try. Rows run in the same window but one at a time, each
// face destroyed before the next is made. The checks cast with static_cast, so qt_class has to
// name the class that the check casts to, or one derived from it.
const Construction kConstructions[] = {
    {"panel", Kind::kPanel, "QWidget", nullptr, nullptr},
    {"base", Kind::kBase, "QWidget", nullptr, nullptr},
    {"rich-text", Kind::kRichText, "QWidget", nullptr, nullptr},
    {"camera", Kind::kCamera, "QWidget", nullptr, nullptr},
    {"group-box", Kind::kGroupBox, "QGroupBox", [](CreateSpec& s) { s.text = u"Box & more"; },
     [](QWidget* w) { EXPECT_EQ(static_cast<QGroupBox*>(w)->title(), "Box && more"); }},
    {"tab-panel", Kind::kTabPanel, "QWidget",
     [](CreateSpec& s) {
       s.items = {u"one", u"two"};
       // Selections count from 1, Qt's indexes from 0: the second tab is currentIndex 1.
       s.selected = 2;
     },
     [](QWidget* w) {
       // The tab-panel's widget is a plain QWidget, so the bar is looked up among its children.
       QTabBar* bar = w->findChild<QTabBar*>();
       // ASSERT leaves only this lambda; the loop over the rows goes on.
       ASSERT_NE(bar, nullptr);
       EXPECT_EQ(bar->count(), 2);
       EXPECT_EQ(bar->currentIndex(), 1);
     }},
    {"button", Kind::kButton, "QPushButton", [](CreateSpec& s) { s.text = u"OK"; },
     [](QWidget* w) {
       EXPECT_EQ(static_cast<QPushButton*>(w)->text(), "OK");
       // Button and toggle are both QPushButtons; being checkable is what tells them apart.
       EXPECT_FALSE(static_cast<QPushButton*>(w)->isCheckable());
     }},
    {"toggle", Kind::kToggle, "QPushButton", [](CreateSpec& s) { s.check = kiv::kws::Check::kOn; },
     [](QWidget* w) {
       EXPECT_TRUE(static_cast<QPushButton*>(w)->isCheckable());
       EXPECT_TRUE(static_cast<QPushButton*>(w)->isChecked());
     }},
    {"check tri-state, none shows indeterminate", Kind::kCheck, "QCheckBox",
     [](CreateSpec& s) {
       s.flags = flag::kTriState;
       s.check = kiv::kws::Check::kIndeterminate;
     },
     [](QWidget* w) {
       EXPECT_TRUE(static_cast<QCheckBox*>(w)->isTristate());
       // Partially checked is reached only with the tri-state flag; the next row asks for the same
       // state without it and gets unchecked.
       EXPECT_EQ(static_cast<QCheckBox*>(w)->checkState(), Qt::PartiallyChecked);
     }},
    {"check without tri-state shows unchecked", Kind::kCheck, "QCheckBox",
     [](CreateSpec& s) { s.check = kiv::kws::Check::kIndeterminate; },
     [](QWidget* w) { EXPECT_EQ(static_cast<QCheckBox*>(w)->checkState(), Qt::Unchecked); }},
    {"radio", Kind::kRadio, "QRadioButton", [](CreateSpec& s) { s.check = kiv::kws::Check::kOn; },
     [](QWidget* w) {
       // With Qt's auto-exclusion on, checking one radio would uncheck its siblings behind the
       // view layer's back.
       EXPECT_FALSE(static_cast<QRadioButton*>(w)->autoExclusive());
       EXPECT_TRUE(static_cast<QRadioButton*>(w)->isChecked());
     }},
    {"field with password and hint", Kind::kField, "QLineEdit",
     [](CreateSpec& s) {
       s.flags = flag::kPassword;
       s.text = u"secret";
       s.hint = u"name";
     },
     [](QWidget* w) {
       auto* e = static_cast<QLineEdit*>(w);
       EXPECT_EQ(e->echoMode(), QLineEdit::Password);
       // The echo mode changes only what is drawn; text() still gives the real characters.
       EXPECT_EQ(e->text(), "secret");
       EXPECT_EQ(e->placeholderText(), "name");
       EXPECT_TRUE(e->hasFrame());
     }},
    {"field without border", Kind::kField, "QLineEdit", [](CreateSpec& s) { s.flags = flag::kNoBorder; },
     [](QWidget* w) {
       EXPECT_FALSE(static_cast<QLineEdit*>(w)->hasFrame());
       EXPECT_EQ(static_cast<QLineEdit*>(w)->echoMode(), QLineEdit::Normal);
     }},
    {"area", Kind::kArea, "QPlainTextEdit", [](CreateSpec& s) { s.text = u"a\nb"; },
     [](QWidget* w) {
       auto* a = static_cast<QPlainTextEdit*>(w);
       EXPECT_EQ(a->toPlainText(), "a\nb");
       // Without a para an area doesn't wrap; the next row turns wrapping on through one.
       EXPECT_EQ(a->lineWrapMode(), QPlainTextEdit::NoWrap);
     }},
    {"area with a wrapping para", Kind::kArea, "QPlainTextEdit",
     [](CreateSpec& s) { s.para = kiv::kws::ParaSpec{kiv::kws::HAlign::kLeft, kiv::kws::VAlign::kTop, true}; },
     [](QWidget* w) { EXPECT_EQ(static_cast<QPlainTextEdit*>(w)->lineWrapMode(), QPlainTextEdit::WidgetWidth); }},
    {"text", Kind::kText, "QLabel", [](CreateSpec& s) { s.text = u"<b>plain</b>"; },
     [](QWidget* w) {
       // A QLabel left to detect the format would take the tags for markup and show "plain" in
       // bold.
       EXPECT_EQ(static_cast<QLabel*>(w)->textFormat(), Qt::PlainText);
       EXPECT_EQ(static_cast<QLabel*>(w)->text(), "<b>plain</b>");
     }},
    {"text-list", Kind::kTextList, "QListWidget",
     [](CreateSpec& s) {
       s.items = {u"a", u"b", u"c"};
       s.selected = 2;
     },
     [](QWidget* w) {
       EXPECT_EQ(static_cast<QListWidget*>(w)->count(), 3);
       EXPECT_EQ(static_cast<QListWidget*>(w)->currentRow(), 1);
     }},
    {"drop-down keeps its text", Kind::kDropDown, "QComboBox",
     [](CreateSpec& s) {
       s.items = {u"x", u"y"};
       // This text is none of the items, so it can only come from the editable part of the combo
       // box.
       s.text = u"typed";
     },
     [](QWidget* w) {
       EXPECT_TRUE(static_cast<QComboBox*>(w)->isEditable());
       EXPECT_EQ(static_cast<QComboBox*>(w)->currentText(), "typed");
     }},
    {"drop-list", Kind::kDropList, "QComboBox",
     [](CreateSpec& s) {
       s.items = {u"x", u"y"};
       s.selected = 2;
     },
     [](QWidget* w) {
       EXPECT_FALSE(static_cast<QComboBox*>(w)->isEditable());
       EXPECT_EQ(static_cast<QComboBox*>(w)->currentText(), "y");
     }},
    {"progress", Kind::kProgress, "QProgressBar", [](CreateSpec& s) { s.value = 0.5; },
     [](QWidget* w) {
       auto* p = static_cast<QProgressBar*>(w);
       EXPECT_EQ(p->orientation(), Qt::Horizontal);
       // The range is the bar's length in pixels, here the default width of 120, so 0.5 becomes
       // 0.5 * 120 = 60.
       EXPECT_EQ(p->maximum(), 120);
       EXPECT_EQ(p->value(), 60);
     }},
    {"slider 20x200 is vertical", Kind::kSlider, "QSlider",
     [](CreateSpec& s) {
       // Taller than wide, which makes the slider vertical. Its range is then the height: 0.25 *
       // 200 = 50.
       s.size = {20, 200};
       s.value = 0.25;
     },
     [](QWidget* w) {
       auto* sl = static_cast<QSlider*>(w);
       EXPECT_EQ(sl->orientation(), Qt::Vertical);
       // A quarter of the way from the bottom, where a vertical slider starts.
       EXPECT_EQ(sl->maximum(), 200);
       EXPECT_EQ(sl->value(), 50);
     }},
    {"scroller", Kind::kScroller, "QScrollBar", [](CreateSpec& s) { s.value = 0.3; },
     [](QWidget* w) { EXPECT_EQ(static_cast<QScrollBar*>(w)->value(), 30); }},
    {"calendar", Kind::kCalendar, "QCalendarWidget", nullptr, nullptr},
    {"disabled and hidden", Kind::kButton, "QPushButton",
     [](CreateSpec& s) {
       s.enabled = false;
       s.visible = false;
     },
     [](QWidget* w) {
       EXPECT_FALSE(w->isEnabled());
       // isHidden tells the widget's own state. isVisible would be false in any case, because the
       // parent window is never shown in this test.
       EXPECT_TRUE(w->isHidden());
     }},
};

// Creates, checks and destroys one face per table row, and makes sure that id and widget lead to
// each other in both directions.
TEST_F(QtWs, EachKindOfFaceMakesItsWidgetWithTheStylesAsked) {
  Id w = window();
  for (const Construction& c : kConstructions) {
    SCOPED_TRACE(c.name);
    Id id = child(w, c.kind, c.setup);
    ASSERT_NE(id, kiv::kws::kNone);
    QWidget* widget = ws->widget(id);
    ASSERT_NE(widget, nullptr);
    // inherits also accepts subclasses, so the window system may use its own class derived from
    // the Qt one.
    EXPECT_TRUE(widget->inherits(c.qt_class)) << widget->metaObject()->className();
    EXPECT_EQ(widget->parentWidget(), ws->widget(w));
    EXPECT_EQ(ws->id_of(widget), id);
    QRect g = widget->geometry();
    EXPECT_EQ(g.topLeft(), QPoint(10, 12));
    // The slider row sets a size of its own; all other rows keep the 120x30 of child().
    if (c.kind != Kind::kSlider) {
      EXPECT_EQ(g.size(), QSize(120, 30));
    }
    if (c.check) c.check(widget);
    // Frees the spot for the next row, whose face is made at the same position.
    ws->destroy(id);
  }
}

// Creating a window must not show it; only show_window does. The size asked for is that of the
// client area and must hold after showing.
TEST_F(QtWs, AWindowIsHiddenUntilShownAndKeepsItsTitleAndClientSize) {
  Id w = window(320, 240);
  QWidget* top = ws->widget(w);
  ASSERT_TRUE(top->isWindow());
  EXPECT_FALSE(top->isVisible());
  EXPECT_EQ(top->windowTitle(), "T");
  ws->show_window(w, kiv::kws::kNone);
  EXPECT_TRUE(top->isVisible());
  EXPECT_EQ(ws->size(w).width, 320);
  EXPECT_EQ(ws->size(w).height, 240);
  EXPECT_EQ(ws->text(w), u"T");
  // Without resize the user cannot change the size.
  EXPECT_EQ(top->minimumSize(), top->maximumSize());
}

// No border wins over the title: such a window is frameless and has no title bar, with or without
// the no-title flag.
TEST_F(QtWs, WindowFlagsChooseTheFrame) {
  struct Row {
    uint32_t flags;
    bool frameless, title, resizable;
  } rows[] = {
      {0, false, true, false},
      {flag::kResize, false, true, true},
      {flag::kNoTitle, false, false, false},
      {flag::kNoBorder, true, false, false},
      {flag::kNoTitle | flag::kNoBorder, true, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.flags);
    Id w = window(100, 100, r.flags);
    QWidget* top = ws->widget(w);
    Qt::WindowFlags f = top->windowFlags();
    EXPECT_EQ((f & Qt::FramelessWindowHint) != 0, r.frameless);
    EXPECT_EQ((f & Qt::WindowTitleHint) != 0, r.title);
    // A window that can't be resized has its minimum and maximum size set equal, so a difference
    // between them stands for resizable.
    EXPECT_EQ(top->minimumSize() != top->maximumSize(), r.resizable);
  }
}

// A window holds a backing store of all its pixels: its sides stay within
// a few screens (4096 at least, never past 32,767); a control's sides stay
// within 32,767. Sizes asked at creation and later alike.
TEST_F(QtWs, WindowAndControlSizesAreBounded) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  QRect all = screen->virtualGeometry();
  // Repeats the rule the sizes must follow. A desktop 1920 wide gives 4 * 1920 = 7680; one 800
  // wide gives 3200, raised to 4096.
  int limit = std::clamp(4 * std::max(all.width(), all.height()), 4096, 32767);
  // The last two rows are far beyond the range of int, so the bound has to be applied before a
  // double is converted. 30000 may lie on either side of the limit, hence the min.
  struct Case {
    double w, h;
    int expected_w, expected_h;
  } cases[] = {
      {300, 200, 300, 200},
      {30000, 30000, std::min(30000, limit), std::min(30000, limit)},
      {1e9, 50, limit, 50},
      {50, 1e308, 50, limit},
  };
  for (const Case& c : cases) {
    Id w = window(c.w, c.h);
    EXPECT_EQ(ws->size(w).width, c.expected_w) << c.w;
    EXPECT_EQ(ws->size(w).height, c.expected_h) << c.h;
    // One more than at creation, so that set_size gets a new size and has to apply the bound by
    // itself.
    ws->set_size(w, {c.w + 1, c.h + 1});
    EXPECT_LE(ws->size(w).width, limit) << c.w;
    EXPECT_LE(ws->size(w).height, limit) << c.h;
  }
  Id w = window();
  // A control is bounded by 32767 alone, whatever the screen. Each side is cut on its own: the 100
  // next to an oversized side stays.
  Id base = child(w, Kind::kBase, [](CreateSpec& s) { s.size = {40000, 100}; });
  EXPECT_EQ(ws->size(base).width, 32767);
  ws->set_size(base, {100, 1e7});
  EXPECT_EQ(ws->size(base).height, 32767);
  EXPECT_EQ(ws->size(base).width, 100);
}

TEST_F(QtWs, PasswordEchoFollowsTheFlags) {
  Id w = window();
  Id f = child(w, Kind::kField, [](CreateSpec& s) { s.text = u"abc"; });
  // The pointer is used again after both set_flags calls, so changing the flags must keep the
  // widget and not make a new one.
  auto* e = static_cast<QLineEdit*>(ws->widget(f));
  ws->set_flags(f, flag::kPassword);
  EXPECT_EQ(e->echoMode(), QLineEdit::Password);
  ws->set_flags(f, 0);
  EXPECT_EQ(e->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(ws->text(f), u"abc");
}

TEST_F(QtWs, ASliderKeepsItsValueWhenResized) {
  Id w = window();
  Id s = child(w, Kind::kSlider, [](CreateSpec& c) {
    c.size = {100, 20};
    c.value = 0.5;
  });
  // The range follows the length, 100 to 200, so the position has to move from 50 to 100 for the
  // value to stay 0.5.
  ws->set_size(s, {200, 20});
  auto* slider = static_cast<QSlider*>(ws->widget(s));
  EXPECT_EQ(slider->maximum(), 200);
  EXPECT_EQ(slider->value(), 100);
  EXPECT_DOUBLE_EQ(ws->value(s), 0.5);
}

// A scroller counts percents: the page ends its range, an arrow moves it by
// the step, and both follow set_scroll_steps (a page below 0 kept).
TEST_F(QtWs, AScrollersPageEndsItsRangeAndAnArrowMovesItByItsStep) {
  // In percent: page 20 leaves a range of 0 to 80, step 5. From 0 the arrow goes to 5, the page to
  // 25, and the end is 80, not 100.
  Id w = window();
  Id s = child(w, Kind::kScroller, [](CreateSpec& c) {
    c.size = {120, 16};
    c.page = 0.2;
    c.step = 0.05;
  });
  auto* bar = static_cast<QScrollBar*>(ws->widget(s));
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_DOUBLE_EQ(ws->value(s), 0.05);
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_DOUBLE_EQ(ws->value(s), 0.25);
  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_DOUBLE_EQ(ws->value(s), 0.8);
  // Page 50 shrinks the range to 0 to 50, which pulls the value from 0.8 down to 0.5.
  ws->set_scroll_steps(s, 0.5, 0.001);
  EXPECT_DOUBLE_EQ(ws->value(s), 0.5);
  bar->triggerAction(QAbstractSlider::SliderToMinimum);
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_DOUBLE_EQ(ws->value(s), 0.01);  // at least one percent
  // The page of -1 is ignored and the old 50 stays, so the maximum is still 0.5; only the step is
  // taken over.
  ws->set_scroll_steps(s, -1, 0.1);
  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_DOUBLE_EQ(ws->value(s), 0.5);
}

// Pictures: a control's own pixels at its size, also hidden; a window's
// client area under its menu bar; nothing for a stale id.
TEST_F(QtWs, AGrabGivesTheWindowsOwnPixelsAtItsSize) {
  Id w = window();
  Id b = child(w, Kind::kButton, [](CreateSpec& c) {
    c.size = {60, 24};
    c.text = u"OK";
  });
  // The window was never shown; the picture comes from the widget itself, not from the screen.
  std::optional<kiv::kws::Image> pic = ws->grab(b);
  ASSERT_TRUE(pic.has_value());
  EXPECT_EQ(pic->width, 60u);
  EXPECT_EQ(pic->height, 24u);
  EXPECT_EQ(pic->pixels.size(), 60u * 24u);
  ws->set_visible(b, false);
  EXPECT_TRUE(ws->grab(b).has_value());
  ws->set_color(w, kiv::kws::Color{0, 128, 0, 0});
  ws->set_menu_bar(w, {kiv::kws::MenuItem{false, u"File", 1, false, {}}});
  // Taken once the bar is there: size() is that of the client area, so a picture of the same
  // height can't include the menu bar.
  kiv::kws::Size size = ws->size(w);
  pic = ws->grab(w);
  ASSERT_TRUE(pic.has_value());
  EXPECT_EQ(pic->width, static_cast<uint32_t>(size.width));
  EXPECT_EQ(pic->height, static_cast<uint32_t>(size.height));
  // The last pixel is the bottom right corner, away from the button. Green 128 is 0x80, in ARGB
  // with full alpha 0xFF008000.
  EXPECT_EQ(pic->pixels.back(), 0xFF008000u);
  ws->destroy(b);
  EXPECT_FALSE(ws->grab(b).has_value());
  // A rectangle without width has no pixels, so there is no picture to give.
  EXPECT_FALSE(ws->grab_screen(kiv::kws::Rect{0, 0, 0, 10}).has_value());
}

// ---------------------------------------------------------------------------
// Ids.

TEST_F(QtWs, AStaleIdFindsNoWidget) {
  Id first = window();
  Id button = child(first, Kind::kButton);
  // QPointer becomes null when its widget is deleted, which lets the test see the deletion without
  // touching freed memory.
  QPointer<QWidget> old = ws->widget(first);
  ws->destroy(first);
  EXPECT_EQ(ws->widget(first), nullptr);
  // Outside any event the widget goes at once.
  EXPECT_TRUE(old.isNull());
  // Destroying a window ends the ids of its children too.
  EXPECT_EQ(ws->widget(button), nullptr);
}

// Qt reports the innermost widget under a point, which may be an inner part of a control with no
// id of its own. The search goes up through the parents until one has an id.
TEST_F(QtWs, AWindowAtAPointIsFoundThroughTheWidgetsParents) {
  Id w = window(300, 200);
  Id list = child(w, Kind::kTextList, [](CreateSpec& s) {
    s.position = {10, 10};
    s.size = {100, 100};
    s.items = {u"a", u"b"};
  });
  ws->show_window(w, kiv::kws::kNone);
  auto* l = static_cast<QListWidget*>(ws->widget(list));
  // The viewport inside the list is the list's.
  QPoint inside = l->viewport()->mapToGlobal(QPoint(5, 5));
  EXPECT_EQ(QApplication::widgetAt(inside), l->viewport());
  EXPECT_EQ(ws->window_at(inside), list);
  // The list ends at 110 in both directions, so (250, 150) hits the bare window.
  EXPECT_EQ(ws->window_at(ws->widget(w)->mapToGlobal(QPoint(250, 150))), w);
  // A window that is not a face's has none.
  QWidget foreign;
  // Clear of the test window, which starts at (20, 30) and is 300x200.
  foreign.setGeometry(600, 500, 50, 50);
  foreign.show();
  EXPECT_EQ(ws->window_at(foreign.mapToGlobal(QPoint(5, 5))), kiv::kws::kNone);
  ws->destroy(list);
  // The same point as before: with the list gone it belongs to the window behind it.
  EXPECT_EQ(ws->window_at(inside), w);
}

// ---------------------------------------------------------------------------
// The event loop.

TEST_F(QtWs, ADestroyedWindowsWidgetGoesOnceItsEventIsOver) {
  // A handler may destroy the very window whose event is running. Qt still uses the button after
  // the handler returns, so the deletion has to wait until the event is over.
  Id w = window();
  Id b = child(w, Kind::kButton);
  ws->show_window(w, kiv::kws::kNone);
  QPointer<QWidget> button = ws->widget(b);
  // Starts as true so that the test also fails when the click never arrives.
  bool deleted_inside = true;
  sink.react = [&](const Event& e) {
    if (e.type == type::kClick) {
      ws->destroy(w);
      deleted_inside = button.isNull();
    }
    return false;
  };
  QTest::mouseClick(button.data(), Qt::LeftButton);
  EXPECT_FALSE(deleted_inside);
  EXPECT_TRUE(button.isNull());
  // The graveyard holds widgets waiting for deletion; it must be empty once the event is over.
  EXPECT_EQ(ws->graveyard_size(), 0u);
}

TEST_F(QtWs, CloseIsOnlyReportedAndAStopKeepsTheWindowAndEndsTheLoop) {
  Id w = window();
  ws->show_window(w, kiv::kws::kNone);
  QWidget* top = ws->widget(w);
  bool answer = false;
  int closes = 0;
  // The first tick calls close(), which sends the close event into this same function before it
  // returns. That request is answered false and the window stays all the same. The second tick's
  // request is answered true, which ends the loop with the window still open.
  sink.react = [&](const Event& e) {
    if (e.type == type::kTime) top->close();
    if (e.type == type::kClose) {
      ++closes;
      if (answer) return true;
      if (closes == 1) answer = true;  // the second request is answered stop
    }
    return false;
  };
  run_with_timer(w, 5);
  // Exactly two: the stop ends the loop before another tick can ask to close.
  EXPECT_EQ(closes, 2);
  EXPECT_TRUE(ws->alive(w));
  EXPECT_TRUE(top->isVisible());
  EXPECT_EQ(ws->loop_depth(), 0);
}

TEST_F(QtWs, WaitReturnsAfterItsTime) {
  QElapsedTimer clock;
  clock.start();
  ws->wait(0.05);
  // The wait is in seconds, so 50 ms; the check allows 5 ms less for the coarseness of timers.
  EXPECT_GE(clock.elapsed(), 45);
  // Zero and negative times must return too, without waiting for ever.
  ws->wait(0);
  ws->wait(-1);
}

// ---------------------------------------------------------------------------
// Screens, system facts, text.

TEST_F(QtWs, ScreensHaveIdsSizesAndAScale) {
  std::vector<kiv::kws::Screen> screens = ws->screens();
  ASSERT_FALSE(screens.empty());
  for (const auto& s : screens) {
    EXPECT_NE(s.id, 0u);
    EXPECT_GT(s.width, 0);
    EXPECT_GT(s.height, 0);
    // The scale Qt's offscreen platform reports; a real display may have another.
    EXPECT_DOUBLE_EQ(s.scale, 1.0);
  }
  bool found = false;
  for (const auto& s : screens) found = found || s.id == ws->screen_at_cursor();
  EXPECT_TRUE(found);
  // A second query must give the same id for the same screen, since callers keep ids between
  // calls.
  EXPECT_EQ(ws->screens()[0].id, screens[0].id);
}

TEST_F(QtWs, SystemFactsNameAFontAndOfferDarkMode) {
  kiv::kws::SystemInfo info = ws->system_info();
  EXPECT_FALSE(info.font_name.empty());
  EXPECT_GT(info.font_size, 0);
  EXPECT_GT(info.scroller_width, 0);
  EXPECT_TRUE(info.dark_mode_supported);
  EXPECT_EQ(info.dpi, 96);
  Id w = window();
  // Read before dark mode is set, so that switching back can be checked against the exact colour.
  QColor light = ws->widget(w)->palette().color(QPalette::Window);
  ws->set_dark_mode(w, true);
  // Lightness runs from 0 to 255, so below 80 is clearly dark, whatever shade the palette uses.
  EXPECT_LT(ws->widget(w)->palette().color(QPalette::Window).lightness(), 80);
  ws->set_dark_mode(w, false);
  EXPECT_EQ(ws->widget(w)->palette().color(QPalette::Window), light);
}

TEST_F(QtWs, TextSizesGrowWithTheFontSize) {
  kiv::kws::FontSpec f;
  // The first size is measured with an empty description, so with the default font; 30 points must
  // come out wider.
  kiv::kws::Size one = ws->text_size(f, u"word", 0);
  f.size = 30;
  EXPECT_GT(ws->text_size(f, u"word", 0).width, one.width);
}

TEST_F(QtWs, AFontDescriptionBecomesAQFont) {
  kiv::kws::FontSpec f;
  QFont system = QApplication::font();
  // An empty description leaves both family and size to the application's font.
  QFont plain = kiv::qt::qfont_of(f);
  EXPECT_EQ(plain.family(), system.family());
  EXPECT_EQ(plain.pointSizeF(), system.pointSizeF());
  f.name = u"A family name of forty characters, long!";
  // Guards the sample: with 31 characters or fewer the cut checked below would go untested.
  ASSERT_EQ(f.name.size(), 40u);
  f.size = 12;
  f.bold = f.italic = f.underline = f.strike = true;
  QFont q = kiv::qt::qfont_of(f);
  // Only the first 31 characters of a font name are kept.
  EXPECT_EQ(q.family(), QString::fromStdU16String(f.name.substr(0, 31)));
  EXPECT_EQ(q.pointSizeF(), 12);
  EXPECT_TRUE(q.bold() && q.italic() && q.underline() && q.strikeOut());
}

// The font dialog opens on the font given, a generic family shown as the
// family it stands for, at its size; OK with no change answers the font
// as it was, its generic name kept.
TEST_F(QtWs, TheFontDialogOpensOnTheFontGivenAndOkKeepsIt) {
  struct Case {
    std::u16string name;
    double size;
  };
  for (const Case& c : {Case{u"Monospace", 11}, Case{u"DejaVu Sans Mono", 14}}) {
    kiv::kws::FontSpec initial;
    initial.name = c.name;
    initial.size = c.size;
    QFont shown;
    bool seen = false;
    // request_font blocks in the dialog's own loop, so the dialog can only be examined from a
    // timer. At 0 ms it fires as soon as that loop runs. It captures locals by reference, which is
    // fine as they outlive the call.
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFontDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      shown = dialog->currentFont();
      seen = true;
      dialog->accept();
    });
    std::optional<kiv::kws::FontSpec> chosen = ws->request_font(initial, true);
    // Tells a dialog that was never examined from one that showed a wrong font.
    ASSERT_TRUE(seen);
    // (A generic name whose family is not known as fixed-width is shown
    // by its own name, which the list of fixed-width fonts holds.)
    QString family = QFontInfo(kiv::qt::qfont_of(initial)).family();
    if (!QFontDatabase::isFixedPitch(family)) family = QString::fromStdU16String(c.name);
    EXPECT_EQ(shown.family(), family);
    EXPECT_EQ(shown.pointSizeF(), c.size);
    EXPECT_FALSE(shown.italic());
    ASSERT_TRUE(chosen.has_value());
    // For Monospace the dialog shows the real family, yet the answer carries the generic name
    // given.
    EXPECT_EQ(chosen->name, c.name);
    EXPECT_EQ(chosen->size, c.size);
    EXPECT_FALSE(chosen->italic);
  }
}

// The font a font dialog starts on: the desktop's default family at its
// size for a font that names none, and of a family's styles the one of the
// font's weight and slant (a plain font: the regular one, not the first
// style the family lists, such as an extra-light one).
TEST_F(QtWs, TheFontDialogStartsOnTheDesktopsFontInTheStyleOfTheFontsWeight) {
  QFont desktop = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // The first four members describe the font asked for; family and shown_size are what the dialog
  // must start on.
  struct Case {
    std::u16string name;
    double size;
    bool bold, italic;
    QString family;
    double shown_size;
  };
  for (const Case& c : {Case{u"", 0, false, false, QFontInfo(desktop).family(), desktop.pointSizeF()},
                        Case{u"DejaVu Sans", 14, false, false, QStringLiteral("DejaVu Sans"), 14},
                        Case{u"DejaVu Sans", 14, true, false, QStringLiteral("DejaVu Sans"), 14},
                        Case{u"DejaVu Sans", 14, false, true, QStringLiteral("DejaVu Sans"), 14}}) {
    kiv::kws::FontSpec initial;
    initial.name = c.name;
    initial.size = c.size;
    initial.bold = c.bold;
    initial.italic = c.italic;
    // Starts as true, so the call has to set it to false itself: none of these fonts may be
    // replaced.
    bool given_way = true;
    QFont start = kiv::qt::font_dialog_start(initial, false, &given_way);
    std::string name = QString::fromStdU16String(c.name).toStdString();
    EXPECT_FALSE(given_way) << name;
    EXPECT_EQ(start.family(), c.family) << name;
    EXPECT_EQ(start.pointSizeF(), c.shown_size) << name;
    // The style is looked up by its name in the font database, so the weight and slant are those
    // of the style the dialog would select.
    QFont style = QFontDatabase::font(start.family(), start.styleName(), 12);
    std::string style_name = start.styleName().toStdString();
    EXPECT_EQ(style.weight(), c.bold ? QFont::Bold : QFont::Normal) << name << ": " << style_name;
    EXPECT_EQ(style.style() != QFont::StyleNormal, c.italic) << name << ": " << style_name;
    // The face lays text out as the family's own face of that weight and
    // slant does: not a condensed or a light one.
    QFont own(start.family());
    // The reference font is built from family, size, bold and italic alone, with no style name.
    own.setPointSizeF(start.pointSizeF());
    own.setBold(c.bold);
    own.setItalic(c.italic);
    QString sample = QStringLiteral("AaBbYyZz 0123");
    // Widths are compared because a condensed or light face can carry a plausible name and still
    // set the text narrower or wider.
    EXPECT_EQ(QFontMetricsF(start).horizontalAdvance(sample), QFontMetricsF(own).horizontalAdvance(sample))
        << name << ": " << style_name;
  }
}

// The families the font dialog lists: fixed-width ones only when asked
// (the console's font), whatever font it opens on; a proportional font
// given to it gives way to a fixed-width one, which OK answers.
TEST_F(QtWs, TheFontDialogForFixedWidthListsFixedWidthFamiliesOnly) {
  struct Case {
    std::u16string name;
    bool fixed_only;
  };
  // With fixed_only the proportional DejaVu Sans and the empty name must both give way; without it
  // DejaVu Sans is welcome. Monospace is the case that needs no change.
  for (const Case& c : {Case{u"Monospace", true}, Case{u"DejaVu Sans", true}, Case{u"", true},
                        Case{u"DejaVu Sans", false}}) {
    kiv::kws::FontSpec initial;
    initial.name = c.name;
    initial.size = 11;
    QStringList listed;
    QString shown;
    // Runs inside the modal dialog: it reads the list, then accepts so that request_font can
    // return.
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFontDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      shown = dialog->currentFont().family();
      // The family list is the list that holds the family shown.
      for (QListView* view : dialog->findChildren<QListView*>()) {
        QStringList rows;
        for (int i = 0; i < view->model()->rowCount(); ++i) rows << view->model()->index(i, 0).data().toString();
        // The dialog has other lists too, such as styles and sizes; only the one with the shown
        // family among its rows counts.
        if (rows.contains(shown)) {
          listed = rows;
          break;
        }
      }
      dialog->accept();
    });
    std::optional<kiv::kws::FontSpec> chosen = ws->request_font(initial, c.fixed_only);
    std::string name = QString::fromStdU16String(c.name).toStdString();
    ASSERT_FALSE(listed.isEmpty()) << name;
    int proportional = 0;
    for (const QString& family : listed) {
      if (!QFontDatabase::isFixedPitch(family)) ++proportional;
      if (c.fixed_only) {
        EXPECT_TRUE(QFontDatabase::isFixedPitch(family)) << name << ": " << family.toStdString();
      }
    }
    if (!c.fixed_only) {
      // Without the restriction at least one proportional family must be listed, or a list that is
      // always restricted would pass.
      EXPECT_GT(proportional, 0) << name;
    }
    ASSERT_TRUE(chosen.has_value());
    if (c.fixed_only) {
      EXPECT_TRUE(QFontDatabase::isFixedPitch(QString::fromStdU16String(chosen->name))) << name;
    }
  }
}

// ---------------------------------------------------------------------------
// Input of controls.

TEST_F(QtWs, TypingIntoAFieldGivesKeyEventsAndAChange) {
  Id w = window();
  Id f = child(w, Kind::kField);
  ws->show_window(w, f);
  QWidget* field = ws->widget(f);
  QTest::keyClick(field, Qt::Key_A);
  EXPECT_EQ(ws->text(f), u"a");
  // The change comes between key and key-up, since the field takes the character on the press. 65
  // is the key A, 97 the typed a. Focus events and the like are filtered out below.
  std::vector<std::string> expected{"key-down 65", "key 97", "change", "key-up 65"};
  std::vector<std::string> got;
  for (const std::string& l : sink.log)
    if (l.rfind("key", 0) == 0 || l == "change") got.push_back(l);
  EXPECT_EQ(got, expected);
}

TEST_F(QtWs, AKeyAnsweredStopDoesNotReachTheField) {
  Id w = window();
  Id f = child(w, Kind::kField);
  ws->show_window(w, f);
  // Stopping key-down alone is enough to keep the character out of the field.
  sink.react = [](const Event& e) { return e.type == type::kKeyDown; };
  QTest::keyClick(ws->widget(f), Qt::Key_B);
  EXPECT_EQ(ws->text(f), u"");
}

TEST_F(QtWs, FieldsKeepTabAndEnterAndCtrlWithALetterIsAControlCharacter) {
  Id w = window();
  Id f = child(w, Kind::kField);
  Id g = child(w, Kind::kField, [](CreateSpec& s) { s.position = {10, 60}; });
  ws->show_window(w, f);
  QWidget* field = ws->widget(f);
  // Qt gives the keyboard focus only within the active window, so the focus can't be checked
  // before the window is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(ws->widget(w)));
  field->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), field);
  // By Qt's default Tab would move the focus to the second field; here it must stay and leave the
  // key to the program.
  QTest::keyClick(field, Qt::Key_Tab);
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), field);
  // The second field is visible and so could have taken the focus, which gives the check above its
  // meaning.
  EXPECT_TRUE(ws->widget(g)->isVisible());
  sink.log.clear();
  QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
  // Ctrl turns a letter into its code minus 64: C is 67, so 3.
  EXPECT_NE(std::find(sink.log.begin(), sink.log.end(), "key 3"), sink.log.end());
  sink.log.clear();
  QTest::keyClick(field, Qt::Key_Left);
  EXPECT_EQ(sink.log, (std::vector<std::string>{"key-down left", "key left", "key-up left"}));
}

TEST_F(QtWs, AButtonClickGivesDownUpAndClickUnlessDownIsStopped) {
  Id w = window();
  Id b = child(w, Kind::kButton, [](CreateSpec& s) { s.text = u"OK"; });
  ws->show_window(w, kiv::kws::kNone);
  QTest::mouseClick(ws->widget(b), Qt::LeftButton);
  EXPECT_EQ(sink.log, (std::vector<std::string>{"down", "up", "click"}));
  sink.log.clear();
  // With down stopped the button isn't pressed, so there is no click, but the release is still
  // reported.
  sink.react = [](const Event& e) { return e.type == type::kDown; };
  QTest::mouseClick(ws->widget(b), Qt::LeftButton);
  EXPECT_EQ(sink.log, (std::vector<std::string>{"down", "up"}));
}

// The order is the window system's own: Qt by itself goes from unchecked to partially checked
// first.
TEST_F(QtWs, ATriStateCheckCyclesOnIndeterminateOff) {
  Id w = window();
  Id c = child(w, Kind::kCheck, [](CreateSpec& s) { s.flags = flag::kTriState; });
  ws->show_window(w, kiv::kws::kNone);
  std::vector<kiv::kws::Check> seen;
  sink.react = [&](const Event& e) {
    // Read inside the handler: the new state must already be in place when the change event
    // arrives.
    if (e.type == type::kChange) seen.push_back(ws->check(c));
    return false;
  };
  // The controls are 30 high, so (8, 15) is at the left in the middle, on the box itself.
  for (int i = 0; i < 3; ++i) QTest::mouseClick(ws->widget(c), Qt::LeftButton, {}, QPoint(8, 15));
  EXPECT_EQ(seen, (std::vector<kiv::kws::Check>{kiv::kws::Check::kOn, kiv::kws::Check::kIndeterminate,
                                                 kiv::kws::Check::kOff}));
}

TEST_F(QtWs, ARadioClickedWhenOffClicksAndLeavesItsStateToTheEngine) {
  Id w = window();
  Id r = child(w, Kind::kRadio);
  ws->show_window(w, kiv::kws::kNone);
  QTest::mouseClick(ws->widget(r), Qt::LeftButton, {}, QPoint(8, 15));
  EXPECT_EQ(sink.log.back(), "click");
  // The click is only reported. The state stays off until the program sets it, as set_check does
  // next.
  EXPECT_EQ(ws->check(r), kiv::kws::Check::kOff);
  ws->set_check(r, kiv::kws::Check::kOn);
  sink.log.clear();
  QTest::mouseClick(ws->widget(r), Qt::LeftButton, {}, QPoint(8, 15));
  // A radio that is already on has nothing to choose, so the click event is left out.
  EXPECT_EQ(sink.log, (std::vector<std::string>{"down", "up"}));
}

TEST_F(QtWs, ChoosingAListEntrySelectsItWithItsIndex) {
  Id w = window();
  Id l = child(w, Kind::kTextList, [](CreateSpec& s) {
    s.size = {100, 100};
    s.items = {u"a", u"b", u"c"};
  });
  ws->show_window(w, kiv::kws::kNone);
  auto* list = static_cast<QListWidget*>(ws->widget(l));
  // Item rectangles are in the viewport's coordinates, so the click has to go to the viewport, not
  // to the list widget.
  QRect second = list->visualItemRect(list->item(1));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
  EXPECT_EQ(ws->selected(l), 2);
  // The press already carries the entry under the pointer, counted from 1, and select follows with
  // the same index.
  EXPECT_NE(std::find(sink.log.begin(), sink.log.end(), "down 2"), sink.log.end());
  EXPECT_NE(std::find(sink.log.begin(), sink.log.end(), "select 2"), sink.log.end());
  // Set by the view layer: no event.
  sink.log.clear();
  ws->set_selected(l, 3);
  EXPECT_TRUE(sink.log.empty());
  EXPECT_EQ(ws->selected(l), 3);
}

TEST_F(QtWs, ATabChoiceSendsSelectWithTheOldTabAndAStopKeepsIt) {
  Id w = window();
  Id t = child(w, Kind::kTabPanel, [](CreateSpec& s) {
    s.size = {200, 100};
    s.items = {u"one", u"two", u"three"};
    s.selected = 1;
  });
  ws->show_window(w, kiv::kws::kNone);
  QTabBar* bar = ws->widget(t)->findChild<QTabBar*>();
  ASSERT_NE(bar, nullptr);
  sink.log.clear();
  // Stops select, the question asked before the tab changes. It names tab 1, the one being left,
  // and the stop must leave that tab in place with no change event.
  sink.react = [](const Event& e) { return e.type == type::kSelect; };
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
  EXPECT_EQ(ws->selected(t), 1);
  EXPECT_NE(std::find(sink.log.begin(), sink.log.end(), "select 1"), sink.log.end());
  EXPECT_EQ(std::find(sink.log.begin(), sink.log.end(), "change 3"), sink.log.end());
  // Without the stop: select names the old tab, change the new one.
  sink.log.clear();
  sink.react = nullptr;
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
  EXPECT_EQ(ws->selected(t), 2);
  auto select = std::find(sink.log.begin(), sink.log.end(), "select 1");
  auto change = std::find(sink.log.begin(), sink.log.end(), "change 2");
  EXPECT_NE(select, sink.log.end());
  EXPECT_NE(change, sink.log.end());
  // Both searches return places in the same log, so the smaller one is the event that came first.
  EXPECT_LT(select, change);
}

TEST_F(QtWs, ListsFollowTheirItemsByTheChangedPartAndKeepTheSelection) {
  Id w = window();
  Id l = child(w, Kind::kTextList, [](CreateSpec& s) { s.items = {u"a", u"b", u"c"}; });
  ws->set_selected(l, 3);
  auto* list = static_cast<QListWidget*>(ws->widget(l));
  // The item's address shows whether the entry was kept or made anew.
  QListWidgetItem* kept = list->item(2);
  // a at the start and c at the end are common to both lists, so only b gives way to x and y. The
  // selected c moves from place 3 to 4, and the selection moves with it.
  ws->set_items(l, {u"a", u"x", u"y", u"c"});
  EXPECT_EQ(list->count(), 4);
  EXPECT_EQ(list->item(3), kept);
  EXPECT_EQ(ws->selected(l), 4);
  EXPECT_EQ(list->item(1)->text(), "x");
}

TEST_F(QtWs, ACalendarClampsItsYearAndAButtonTakesSixPictures) {
  Id w = window();
  Id c = child(w, Kind::kCalendar);
  ws->set_date(c, {1500, 6, 15});
  kiv::kws::Date d = ws->date(c);
  // The earliest year is 1601; month and day are kept when the year is raised to it.
  EXPECT_EQ(d.year, 1601);
  EXPECT_EQ(d.month, 6);
  EXPECT_EQ(d.day, 15);
  Id b = child(w, Kind::kButton);
  // Six pictures of 2x2, so four pixels each. A button must accept the whole set, and an empty set
  // must take the icon away again.
  std::vector<kiv::kws::Image> six(6, kiv::kws::Image{2, 2, std::vector<uint32_t>(4, 0xFF102030u)});
  ws->set_images(b, six);
  EXPECT_FALSE(static_cast<QPushButton*>(ws->widget(b))->icon().isNull());
  ws->set_images(b, {});
  EXPECT_TRUE(static_cast<QPushButton*>(ws->widget(b))->icon().isNull());
}

// The calendar's style size (139x148) holds its whole month: the
// navigation bar fits its width, no week numbers take a column, and the
// widest day number and seven rows of text fit their cells.
TEST_F(QtWs, ACalendarFitsItsStyleSize) {
  constexpr int kWidth = 139, kHeight = 148;
  Id w = window();
  Id c = child(w, Kind::kCalendar, [](CreateSpec& s) { s.size = {kWidth, kHeight}; });
  auto* cal = static_cast<QCalendarWidget*>(ws->widget(c));
  EXPECT_EQ(cal->verticalHeaderFormat(), QCalendarWidget::NoVerticalHeader);
  // The object name Qt gives the calendar's inner navigation bar; QCalendarWidget has no accessor
  // for it.
  QWidget* bar = cal->findChild<QWidget*>(QStringLiteral("qt_calendar_navigationbar"));
  ASSERT_NE(bar, nullptr);
  EXPECT_LE(bar->minimumSizeHint().width(), kWidth);
  QFontMetrics metrics(cal->font());
  // Seven day columns share the width: 139 / 7 is 19 whole pixels for each.
  EXPECT_LT(metrics.horizontalAdvance(QStringLiteral("30")), kWidth / 7);
  // Seven rows of text: the names of the days and six weeks.
  EXPECT_LE(bar->minimumSizeHint().height() + 7 * metrics.height(), kHeight);
}

// The page area lies below the tab bar and follows the tab-panel's size;
// other kinds have none.
TEST_F(QtWs, ATabPanelsPagesGoBelowItsTabBar) {
  Id w = window();
  Id t = child(w, Kind::kTabPanel, [](CreateSpec& s) {
    s.size = {200, 100};
    s.items = {u"one", u"two"};
  });
  QTabBar* bar = ws->widget(t)->findChild<QTabBar*>();
  ASSERT_NE(bar, nullptr);
  // The second size is narrower and taller, so the page area has to be worked out again in both
  // directions.
  for (kiv::kws::Size size : {kiv::kws::Size{200, 100}, kiv::kws::Size{150, 240}}) {
    ws->set_size(t, size);
    kiv::kws::Rect r = ws->tab_page_area(t);
    EXPECT_EQ(r.x, 0);
    EXPECT_GT(r.y, 0);
    EXPECT_GE(r.y, bar->geometry().bottom());
    EXPECT_EQ(r.width, size.width);
    // The page area reaches down to the panel's lower edge, with nothing lost or sticking out.
    EXPECT_EQ(r.y + r.height, size.height);
  }
  kiv::kws::Rect none = ws->tab_page_area(child(w, Kind::kPanel));
  EXPECT_EQ(none.width, 0);
  EXPECT_EQ(none.height, 0);
}

// Whatever devices the machine has: no device past them opens, and a
// camera that previews nothing answers no frame.
TEST_F(QtWs, ACameraWithoutAPreviewAnswersNoFrameAtOnce) {
  Id w = window();
  Id c = child(w, Kind::kCamera);
  EXPECT_TRUE(ws->camera_devices(child(w, Kind::kPanel)).empty());
  // Devices count from 0, so the number of devices is the first index that doesn't exist.
  int32_t past = static_cast<int32_t>(ws->camera_devices(c).size());
  EXPECT_FALSE(ws->camera_open(c, past).has_value());
  EXPECT_FALSE(ws->camera_open(c, -1).has_value());
  EXPECT_FALSE(ws->camera_frame(c, 3.0).has_value());
  // Closing a camera that was never opened must do no harm.
  ws->camera_close(c);
  EXPECT_FALSE(ws->camera_frame(c, 3.0).has_value());
}

// ---------------------------------------------------------------------------
// Text that does not fit.

const QChar kEllipsis(0x2026);
// Rows that use this label share this one array.
constexpr char16_t kLongLabel[] = u"Beginning of a long label that will not fit";

// A row describes a label and what must be seen of it. Expectations are loose where the fonts of a
// machine decide, as in which word a line breaks at.
struct ShownText {
  const char* name;
  std::optional<kiv::kws::HAlign> align;  // none: the face has no para
  bool wrap;
  kiv::kws::Size size;
  const char16_t* text;
  // 0 leaves the count open, since it depends on the font; the test then asks that the lines
  // joined together give the whole text.
  int lines;            // lines shown
  const char* start;    // the start of the first line
  bool ellipsis;        // the last line shown ends in an ellipsis
};

// The height of 23 holds a single line, so wrapping has no room there and the text is cut as if it
// didn't wrap. 200 leaves room for every word. The 60 wide row has a word that must be broken
// inside.
const ShownText kShownTexts[] = {
    {"left, no para (wraps)", std::nullopt, true, {110, 23}, kLongLabel, 1, "Beginning of a", true},
    {"left, no wrap", kiv::kws::HAlign::kLeft, false, {110, 23}, kLongLabel, 1, "Beginning of a", true},
    {"centre, no wrap", kiv::kws::HAlign::kCenter, false, {110, 23}, kLongLabel, 1, "Beginning of a", true},
    {"right, no wrap", kiv::kws::HAlign::kRight, false, {110, 23}, kLongLabel, 1, "Beginning of a", true},
    {"centre, wrapping, one line high", kiv::kws::HAlign::kCenter, true, {110, 23}, kLongLabel, 1, "Beginning of a", true},
    {"centre, wrapping, high enough", kiv::kws::HAlign::kCenter, true, {110, 200}, kLongLabel, 0, "Beginning of a", false},
    {"a word longer than the line", kiv::kws::HAlign::kCenter, true, {60, 200}, u"Incomprehensibilities end", 2, "Inc", false},
    {"a short text", kiv::kws::HAlign::kRight, false, {110, 23}, u"Short", 1, "Short", false},
    {"two lines in one line's height", kiv::kws::HAlign::kCenter, false, {110, 23}, u"one\ntwo", 1, "one", true},
};

TEST_F(QtWs, TextThatDoesNotFitShowsItsStartAndEndsInAnEllipsis) {
  Id w = window(400, 300);
  for (const ShownText& c : kShownTexts) {
    SCOPED_TRACE(c.name);
    Id t = child(w, Kind::kText, [&](CreateSpec& s) {
      s.size = c.size;
      s.text = c.text;
      // Without an alignment the spec gets no para at all, which is a case of its own and not the
      // same as left.
      if (c.align) {
        kiv::kws::ParaSpec p;
        p.align = *c.align;
        p.wrap = c.wrap;
        s.para = p;
      }
    });
    // shown_lines belongs to TextLabel; the cast also proves that the face is one and not a bare
    // QLabel.
    auto* label = dynamic_cast<kiv::qt::TextLabel*>(ws->widget(t));
    ASSERT_NE(label, nullptr);
    QStringList shown = label->shown_lines();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.first().startsWith(QString::fromUtf8(c.start))) << shown.first().toStdString();
    EXPECT_EQ(shown.last().endsWith(kEllipsis), c.ellipsis) << shown.last().toStdString();
    QFontMetricsF metrics(label->font());
    // Holds for each line, the one with the ellipsis included: the mark has to fit in the width as
    // well.
    for (const QString& line : shown) EXPECT_LE(metrics.horizontalAdvance(line), c.size.width);
    if (c.lines > 0) EXPECT_EQ(shown.size(), c.lines);
    else EXPECT_EQ(shown.join(QLatin1Char(' ')), QString::fromStdU16String(c.text));  // every word shows
    // The text is painted from the left edge on, whatever its alignment.
    if (c.ellipsis && c.text == kLongLabel) {
      // The condition compares pointers, which works because those rows all point at kLongLabel.
      QImage image = label->grab().toImage();
      // The bottom right corner is taken for the background. Any other colour in the first 8
      // columns counts as ink, so centred or right-aligned text that is cut must still begin at
      // the left.
      QColor background = image.pixelColor(image.width() - 1, image.height() - 1);
      bool ink = false;
      for (int x = 0; x < 8 && !ink; ++x)
        for (int y = 0; y < image.height() && !ink; ++y) ink = image.pixelColor(x, y) != background;
      EXPECT_TRUE(ink);
    }
    ws->destroy(t);
  }
}

// ---------------------------------------------------------------------------
// The focus.

// The focus and unfocus events a sink hears, with their windows.
struct FocusLog {
  std::vector<std::pair<std::string, Id>> seen;
  // The hook holds this, so the FocusLog must live as long as the hook is set in the sink.
  std::function<bool(const Event&)> hook() {
    return [this](const Event& e) {
      if (e.type == type::kFocus || e.type == type::kUnfocus) seen.emplace_back(name_of(e.type), e.window);
      return false;
    };
  }
};
using Moves = std::vector<std::pair<std::string, Id>>;

TEST_F(QtWs, EveryFocusMoveSendsUnfocusThenFocusAndTheProgramsOnesAfterItsCall) {
  Id w = window();
  Id f = child(w, Kind::kField);
  Id g = child(w, Kind::kField, [](CreateSpec& s) { s.position = {10, 50}; });
  Id b = child(w, Kind::kButton, [](CreateSpec& s) { s.position = {10, 90}; s.text = u"Done"; });
  ws->show_window(w, f);
  ASSERT_TRUE(QTest::qWaitForWindowActive(ws->widget(w)));
  // run(true) handles what is pending and returns. It is called before the log is hooked in, so
  // the focus events of showing the window stay out.
  ws->run(true);
  FocusLog log;
  sink.react = log.hook();
  // Moved by the program: nothing while the call runs, then both events.
  ws->focus(g);
  // The program's own move is queued: a handler never runs in the middle of the call that moved
  // the focus.
  EXPECT_TRUE(log.seen.empty());
  ws->run(true);
  EXPECT_EQ(log.seen, (Moves{{"unfocus", f}, {"focus", g}}));
  log.seen.clear();
  ws->focus(b);
  ws->run(true);
  EXPECT_EQ(log.seen, (Moves{{"unfocus", g}, {"focus", b}}));
  // Moved by a click: the same events in the same order.
  log.seen.clear();
  QTest::mouseClick(ws->widget(f), Qt::LeftButton);
  ws->run(true);
  EXPECT_EQ(log.seen, (Moves{{"unfocus", b}, {"focus", f}}));
  // A field whose flags change takes the focus, and keeps it.
  log.seen.clear();
  // g doesn't have the focus here, so changing its flags moves it there with the usual pair of
  // events.
  ws->set_flags(g, flag::kPassword);
  ws->run(true);
  EXPECT_EQ(log.seen, (Moves{{"unfocus", f}, {"focus", g}}));
  log.seen.clear();
  // Now g already has the focus: the change must not drop it for a moment, which would show as an
  // unfocus and a focus.
  ws->set_flags(g, 0);
  ws->run(true);
  EXPECT_TRUE(log.seen.empty());
  EXPECT_EQ(QApplication::focusWidget(), ws->widget(g));
}

TEST_F(QtWs, AFieldWithoutTheFocusShowsTheStartOfItsText) {
  Id w = window();
  Id f = child(w, Kind::kField, [](CreateSpec& s) { s.size = {80, 23}; });
  Id g = child(w, Kind::kField, [](CreateSpec& s) { s.position = {10, 50}; });
  ws->show_window(w, g);
  ASSERT_TRUE(QTest::qWaitForWindowActive(ws->widget(w)));
  auto* field = static_cast<QLineEdit*>(ws->widget(f));
  // QLineEdit's own setText leaves the cursor at the end, which would scroll a long text in an 80
  // pixel field to its tail.
  ws->set_text(f, kLongLabel);
  EXPECT_EQ(field->cursorPosition(), 0);
  field->setFocus();
  // Moves the cursor to the end first, so that its return to 0 when the focus leaves is a real
  // change.
  QTest::keyClick(field, Qt::Key_End);
  EXPECT_GT(field->cursorPosition(), 0);
  ws->widget(g)->setFocus();
  EXPECT_EQ(field->cursorPosition(), 0);
  EXPECT_EQ(ws->text(f), std::u16string(kLongLabel));
}

TEST_F(QtWs, AListTakingTheFocusSelectsNothingUntilAKeyMovesIt) {
  Id w = window();
  Id l = child(w, Kind::kTextList, [](CreateSpec& s) {
    s.size = {100, 100};
    s.items = {u"a", u"b", u"c"};
  });
  ws->show_window(w, l);
  ASSERT_TRUE(QTest::qWaitForWindowActive(ws->widget(w)));
  ws->run(true);
  EXPECT_EQ(QApplication::focusWidget(), ws->widget(l));
  EXPECT_EQ(std::find(sink.log.begin(), sink.log.end(), "select 1"), sink.log.end());
  // 0 is no selection. Qt could otherwise make the first entry current as soon as the list gets
  // the focus.
  EXPECT_EQ(ws->selected(l), 0);
  // From no selection the first Down goes to the first entry, not the second.
  QTest::keyClick(ws->widget(l), Qt::Key_Down);
  EXPECT_NE(std::find(sink.log.begin(), sink.log.end(), "select 1"), sink.log.end());
  EXPECT_EQ(ws->selected(l), 1);
}

TEST_F(QtWs, AWindowActivatedAgainFocusesTheFaceTheProgramChoseMeanwhile) {
  Id w = window();
  Id f = child(w, Kind::kField);
  Id g = child(w, Kind::kField, [](CreateSpec& s) { s.position = {10, 50}; });
  Id other = window(100, 100);
  ws->show_window(w, g);
  ASSERT_TRUE(QTest::qWaitForWindowActive(ws->widget(w)));
  ws->run(true);
  FocusLog log;
  sink.react = log.hook();
  // Takes the activation away from w, so that the next focus call is made on an inactive window.
  ws->show_window(other, kiv::kws::kNone);
  ASSERT_TRUE(QTest::qWaitForWindowActive(ws->widget(other)));
  ws->run(true);
  // Only remembered for now, since w isn't active; f gets the keyboard once w is activated again.
  ws->focus(f);
  ws->run(true);
  // Focusing the window itself activates it and must bring back f, chosen meanwhile, and not g,
  // which had the focus before.
  ws->focus(w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(ws->widget(w)));
  ws->run(true);
  EXPECT_EQ(QApplication::focusWidget(), ws->widget(f));
  // Each window's own events aside, the field left then the one chosen.
  Moves faces;
  for (const auto& m : log.seen)
    if (m.second != w && m.second != other) faces.push_back(m);
  // Events of the two windows are filtered out above. What remains must be one pair, with no stop
  // at g on the way back.
  EXPECT_EQ(faces, (Moves{{"unfocus", g}, {"focus", f}}));
}

TEST_F(QtWs, EveryFocusableControlShowsThatItHasTheFocus) {
  const std::pair<const char*, Kind> kinds[] = {{"button", Kind::kButton}, {"check", Kind::kCheck},
                                                {"radio", Kind::kRadio},   {"slider", Kind::kSlider},
                                                {"text-list", Kind::kTextList}, {"field", Kind::kField}};
  Id w = window(300, 200);
  // At y = 150, well below the controls under test, so the two never overlap.
  Id other = child(w, Kind::kField, [](CreateSpec& s) { s.position = {10, 150}; });
  ws->show_window(w, other);
  ASSERT_TRUE(QTest::qWaitForWindowActive(ws->widget(w)));
  for (const auto& [name, kind] : kinds) {
    SCOPED_TRACE(name);
    // One setup serves every kind: the label is for the buttons, the items for the list.
    Id c = child(w, kind, [](CreateSpec& s) {
      s.text = u"Label";
      s.items = {u"a", u"b"};
    });
    ws->focus(other);
    ws->run(true);
    // Taken while the other field has the focus, as the look to compare with.
    QImage plain = ws->widget(c)->grab().toImage();
    FocusLog log;
    sink.react = log.hook();
    ws->focus(c);
    ws->run(true);
    // The hook points into this turn's log, so it has to go before the log does.
    sink.react = nullptr;
    ASSERT_EQ(QApplication::focusWidget(), ws->widget(c));
    EXPECT_EQ(log.seen, (Moves{{"unfocus", other}, {"focus", c}}));
    // Any difference in the pixels will do; the test doesn't fix how a control marks its focus.
    EXPECT_NE(ws->widget(c)->grab().toImage(), plain);
    ws->destroy(c);
  }
}

}  // namespace
