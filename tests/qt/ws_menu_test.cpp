// Menus and dialogs as the Qt window system makes them, offscreen: a
// window's menu bar with its entries above a client that keeps the face's
// size, a chosen item's menu event, the bar replaced and removed, the
// context menu the right button opens after alt-down, the dialogs'
// scripted answers and the caret rectangle told to the input method.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QFontMetricsF>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "view/qt/ws/window_system.h"
#include "view/qt/ws/ws_qt.h"
#include "tests/qt/qt_fixture.h"

namespace {

using kiv::kws::CreateSpec;
using kiv::kws::Event;
using kiv::kws::Id;
using kiv::kws::Kind;
using kiv::kws::Menu;
using kiv::kws::MenuItem;
namespace type = kiv::kws::event_type;

MenuItem item(const char16_t* text, int64_t data = kiv::kws::kNoItemData) {
  MenuItem i;
  i.text = text;
  i.data = data;
  return i;
}
MenuItem separator() {
  MenuItem i;
  i.separator = true;
  return i;
}
MenuItem submenu(const char16_t* text, Menu entries) {
  MenuItem i;
  i.text = text;
  i.has_submenu = true;
  i.submenu = std::move(entries);
  return i;
}

// Records events and answers the context menus it is given.
struct MenuSink : kiv::kws::Sink {
  std::vector<Event> events;
  std::vector<std::string> log;
  Id context_window = 0;
  Menu context;
  // The entry that fails: "event", "paint" or "context-menu".
  std::string throws;
  bool event(const Event& e) override {
    events.push_back(e);
    log.push_back(std::to_string(e.type));
    if (throws == "event") throw std::runtime_error("event");
    return false;
  }
  void paint(Id, kiv::kws::Canvas&) override {
    log.push_back("paint");
    if (throws == "paint") throw std::runtime_error("paint");
  }
  void screens_changed() override {}
  bool context_menu(Id window, Menu* menu) override {
    log.push_back("context-menu");
    if (throws == "context-menu") throw std::runtime_error("menu");
    if (window != context_window) return false;
    *menu = context;
    return true;
  }
};

// The texts of a menu's or bar's actions, separators as "---".
std::vector<std::string> entries(QWidget* w) {
  std::vector<std::string> out;
  for (QAction* a : w->actions()) out.push_back(a->isSeparator() ? "---" : a->text().toStdString());
  return out;
}

QAction* action_named(QWidget* w, const char* text) {
  for (QAction* a : w->actions())
    if (a->text() == QString::fromUtf8(text)) return a;
  return nullptr;
}

// A window with a button; a context menu left open is closed after each
// test.
class QtMenus : public QtFixture<MenuSink> {
 protected:
  void SetUp() override {
    QtFixture::SetUp();
    window = make_window(300, 200, u"Menus");
    button = make_child(window, Kind::kButton, {10, 20}, {80, 30}, [](CreateSpec& b) { b.text = u"B"; });
  }
  void TearDown() override {
    if (QMenu* m = ws->context_menu()) m->close();
    QtFixture::TearDown();
  }
  // Runs the loop until nothing more is pending.
  void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  std::vector<Event> menu_events() const {
    std::vector<Event> out;
    for (const Event& e : sink.events)
      if (e.type == type::kMenu) out.push_back(e);
    return out;
  }

  Id window = 0, button = 0;
};

TEST_F(QtMenus, AWindowMenuBarHoldsTheEntriesAboveTheClient) {
  ws->set_menu_bar(window, {item(u"A", 11), separator(), item(u"B", 12), submenu(u"C", {item(u"C1", 13)})});
  QMenuBar* bar = ws->menu_bar(window);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(entries(bar), (std::vector<std::string>{"A", "---", "B", "C"}));
  QMenu* c = action_named(bar, "C")->menu();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(entries(c), (std::vector<std::string>{"C1"}));
  // The face's size stays the client's: the window grows by the bar, and
  // the button keeps its place below it.
  ws->show_window(window, 0);
  settle();
  EXPECT_EQ(ws->size(window).width, 300);
  EXPECT_EQ(ws->size(window).height, 200);
  int bar_height = bar->height();
  EXPECT_GT(bar_height, 0);
  EXPECT_EQ(ws->widget(window)->height(), 200 + bar_height);
  QPoint at = ws->widget(button)->mapTo(ws->widget(window), QPoint(0, 0));
  EXPECT_EQ(at, QPoint(10, 20 + bar_height));
  EXPECT_EQ(ws->position(button).y, 20);
  // A control made after the bar lives in the client too.
  CreateSpec f;
  f.kind = Kind::kField;
  f.parent = window;
  f.position = {5, 5};
  f.size = {50, 20};
  Id field = ws->create(f);
  EXPECT_EQ(ws->widget(field)->mapTo(ws->widget(window), QPoint(0, 0)), QPoint(5, 5 + bar_height));
  // A press in the client is told in the client's coordinates; none on
  // the bar reaches the window face.
  sink.events.clear();
  QTest::mousePress(ws->widget(window), Qt::LeftButton, {}, QPoint(150, bar_height + 100));
  QTest::mouseRelease(ws->widget(window), Qt::LeftButton, {}, QPoint(150, bar_height + 100));
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() - 2, bar_height / 2));
  ASSERT_EQ(sink.events.size(), 2u);
  EXPECT_EQ(sink.events[0].type, type::kDown);
  EXPECT_EQ(sink.events[0].offset.x, 150);
  EXPECT_EQ(sink.events[0].offset.y, 100);
}

TEST_F(QtMenus, ChoosingAnItemSendsItsDataOnce) {
  ws->set_menu_bar(window, {item(u"A", 11), separator(), item(u"B", 12), item(u"None"),
                            submenu(u"C", {item(u"C1", 13)})});
  QMenuBar* bar = ws->menu_bar(window);
  action_named(bar, "B")->trigger();
  // The event comes from the loop, once the menu has closed.
  EXPECT_TRUE(menu_events().empty());
  settle();
  action_named(action_named(bar, "C")->menu(), "C1")->trigger();
  action_named(bar, "None")->trigger();
  settle();
  std::vector<Event> got = menu_events();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].window, window);
  EXPECT_EQ(got[0].picked_kind, kiv::kws::Picked::kItem);
  EXPECT_EQ(got[0].picked, 12);
  EXPECT_EQ(got[1].picked, 13);
  EXPECT_EQ(got[2].picked_kind, kiv::kws::Picked::kNone);
}

TEST_F(QtMenus, ABarIsReplacedAndRemovedWithTheClientSizeKept) {
  ws->set_menu_bar(window, {item(u"A", 1)});
  ws->set_menu_bar(window, {item(u"X", 2), item(u"Y", 3)});
  QMenuBar* bar = ws->menu_bar(window);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(entries(bar), (std::vector<std::string>{"X", "Y"}));
  ws->set_menu_bar(window, {});
  EXPECT_EQ(ws->menu_bar(window), nullptr);
  EXPECT_EQ(ws->widget(window)->height(), 200);
  EXPECT_EQ(ws->size(window).height, 200);
  EXPECT_EQ(ws->widget(button)->mapTo(ws->widget(window), QPoint(0, 0)), QPoint(10, 20));
  // An old bar's item chosen late finds nothing to send.
  settle();
  EXPECT_TRUE(menu_events().empty());
}

TEST_F(QtMenus, TheRightButtonOpensTheContextMenuAfterAltDown) {
  ws->show_window(window, 0);
  settle();
  sink.context_window = button;
  sink.context = {item(u"Copy\tCtrl+C", 21), separator(), item(u"Paste", 22)};
  sink.log.clear();
  QTest::mousePress(ws->widget(button), Qt::RightButton, {}, QPoint(7, 9));
  // alt-down first, then the menu is asked for and opens.
  ASSERT_GE(sink.log.size(), 2u);
  EXPECT_EQ(sink.log[0], std::to_string(type::kAltDown));
  EXPECT_EQ(sink.log[1], "context-menu");
  QMenu* menu = ws->context_menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(entries(menu), (std::vector<std::string>{"Copy\tCtrl+C", "---", "Paste"}));
  // The text after the tab is shown as the shortcut column, never made a
  // live shortcut.
  EXPECT_TRUE(menu->actions()[0]->shortcut().isEmpty());
  action_named(menu, "Paste")->trigger();
  menu->close();
  settle();
  std::vector<Event> got = menu_events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].window, button);
  EXPECT_EQ(got[0].picked, 22);
  EXPECT_EQ(got[0].offset.x, 7);
  EXPECT_EQ(got[0].offset.y, 9);
  // A face without a context menu opens none.
  sink.log.clear();
  QTest::mousePress(ws->widget(window), Qt::RightButton, {}, QPoint(200, 150));
  EXPECT_EQ(sink.log, (std::vector<std::string>{std::to_string(type::kAltDown), "context-menu"}));
  EXPECT_EQ(ws->context_menu(), nullptr);
}

// An error escaping the view layer at any entry from Qt is printed,
// naming the entry, and the dispatch goes on: the menu does not open, and
// the next event of the window still reaches the view layer.
TEST_F(QtMenus, AnErrorEscapingAnEntryFromQtIsPrintedAndTheDispatchGoesOn) {
  CreateSpec b;
  b.kind = Kind::kBase;
  b.parent = window;
  b.position = {100, 20};
  b.size = {50, 50};
  b.paints = true;
  Id base = ws->create(b);
  ws->show_window(window, 0);
  settle();
  sink.context_window = button;
  sink.context = {item(u"Copy", 21)};
  Event key;
  key.type = type::kKey;
  key.window = button;
  key.key = U'k';
  const struct {
    const char* throws;
    std::function<void()> enter;
    const char* printed;
  } cases[] = {
      {"context-menu", [&] { QTest::mousePress(ws->widget(button), Qt::RightButton, {}, QPoint(7, 9)); },
       "*** Internal Error: an error escaped a context menu\n"},
      {"paint", [&] { ws->redraw(base); }, "*** Internal Error: an error escaped a paint\n"},
      {"event", [&] { ws->send(key, false); }, "*** Internal Error: an error escaped an event handler\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.throws);
    sink.throws = c.throws;
    sink.log.clear();
    testing::internal::CaptureStderr();
    c.enter();
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    EXPECT_EQ(ws->context_menu(), nullptr);
    EXPECT_NE(std::find(sink.log.begin(), sink.log.end(), c.throws == std::string("event") ? std::to_string(type::kKey) : c.throws),
              sink.log.end());
    sink.throws.clear();
    sink.log.clear();
    EXPECT_TRUE(ws->send(key, false));
    EXPECT_EQ(sink.log, std::vector<std::string>{std::to_string(type::kKey)});
  }
}

TEST_F(QtMenus, DialogsTakeTheScriptedAnswers) {
  kiv::kws::FileRequest r;
  r.multiple = true;
  ws->queue_dialog_answer(std::vector<std::u16string>{u"/tmp/a.txt"});
  ws->queue_dialog_answer(std::nullopt);
  ws->queue_dialog_answer(std::vector<std::u16string>{u"/tmp"});
  auto one = ws->request_file(r);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, (std::vector<std::u16string>{u"/tmp/a.txt"}));
  EXPECT_FALSE(ws->request_file(r).has_value());
  auto dir = ws->request_dir(r);
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(dir->front(), u"/tmp");
}

TEST_F(QtMenus, TheCaretRectangleAnswersTheInputMethod) {
  CreateSpec b;
  b.kind = Kind::kBase;
  b.parent = window;
  b.size = {100, 50};
  Id base = ws->create(b);
  QWidget* w = ws->widget(base);
  QRect before = w->inputMethodQuery(Qt::ImCursorRectangle).toRect();
  ws->set_caret(base, kiv::kws::Rect{12, 3, 2, 16});
  EXPECT_EQ(w->inputMethodQuery(Qt::ImCursorRectangle).toRect(), QRect(12, 3, 2, 16));
  ws->set_caret(base, std::nullopt);
  EXPECT_EQ(w->inputMethodQuery(Qt::ImCursorRectangle).toRect(), before);
  // A stale window is left alone.
  ws->destroy(base);
  ws->set_caret(base, kiv::kws::Rect{1, 1, 1, 1});
}

TEST_F(QtMenus, ReleasingAKeyOrTheLeftButtonInAFieldSendsSelect) {
  CreateSpec f;
  f.kind = Kind::kField;
  f.parent = window;
  f.position = {100, 20};
  f.size = {120, 24};
  f.text = u"hello";
  Id field = ws->create(f);
  ws->show_window(window, field);
  settle();
  sink.events.clear();
  QWidget* w = ws->widget(field);
  QTest::keyClick(w, Qt::Key_End);
  QTest::keyClick(w, Qt::Key_Home, Qt::ShiftModifier);
  settle();
  int32_t start = -1, end = -1;
  ASSERT_TRUE(ws->edit_selection(field, &start, &end));
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 5);
  // One select for each key's release (Shift's own included), from the
  // loop once the field has taken the keys.
  std::vector<uint32_t> types;
  for (const Event& e : sink.events)
    if (e.type == type::kSelect || e.type == type::kKeyUp) types.push_back(e.type);
  EXPECT_EQ(types, (std::vector<uint32_t>{type::kKeyUp, type::kKeyUp, type::kKeyUp, type::kSelect, type::kSelect,
                                          type::kSelect}));
  sink.events.clear();
  QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(3, 12));
  settle();
  ASSERT_FALSE(sink.events.empty());
  EXPECT_EQ(sink.events.back().type, type::kSelect);
  ASSERT_TRUE(ws->edit_selection(field, &start, &end));
  EXPECT_EQ(start, end);
  // A button has no edit selection.
  EXPECT_FALSE(ws->edit_selection(button, &start, &end));
}

TEST_F(QtMenus, AFieldsHintShowsOnlyWithoutTheFocus) {
  CreateSpec f;
  f.kind = Kind::kField;
  f.parent = window;
  f.size = {120, 24};
  f.hint = u"Name";
  Id field = ws->create(f);
  CreateSpec g = f;
  g.position = {0, 40};
  g.hint.clear();
  Id other = ws->create(g);
  ws->show_window(window, 0);
  settle();
  auto* edit = static_cast<QLineEdit*>(ws->widget(field));
  EXPECT_EQ(edit->placeholderText(), QStringLiteral("Name"));
  ws->widget(window)->activateWindow();
  edit->setFocus(Qt::OtherFocusReason);
  settle();
  ASSERT_TRUE(edit->hasFocus());
  EXPECT_EQ(edit->placeholderText(), QString());
  ws->widget(other)->setFocus(Qt::OtherFocusReason);
  settle();
  EXPECT_EQ(edit->placeholderText(), QStringLiteral("Name"));
}

TEST_F(QtMenus, EditSelectionsCountCharactersNotUnits) {
  // A character outside the BMP is one character both ways.
  for (Kind kind : {Kind::kField, Kind::kArea}) {
    CreateSpec f;
    f.kind = kind;
    f.parent = window;
    f.size = {120, 40};
    f.text = u"a\U0001F600bc";
    Id id = ws->create(f);
    ws->set_edit_selection(id, 1, 3);
    int32_t start = -1, end = -1;
    ASSERT_TRUE(ws->edit_selection(id, &start, &end));
    EXPECT_EQ(start, 1);
    EXPECT_EQ(end, 3);
    ws->set_edit_selection(id, 2, 9);
    ASSERT_TRUE(ws->edit_selection(id, &start, &end));
    EXPECT_EQ(start, 2);
    EXPECT_EQ(end, 4);
  }
}

TEST_F(QtMenus, AnAreasTabStopsCountAverageCharacters) {
  for (int tabs : {4, 8}) {
    CreateSpec a;
    a.kind = Kind::kArea;
    a.parent = window;
    a.size = {100, 60};
    a.tabs = tabs;
    Id area = ws->create(a);
    auto* edit = static_cast<QPlainTextEdit*>(ws->widget(area));
    double width = QFontMetricsF(edit->font()).averageCharWidth();
    EXPECT_DOUBLE_EQ(edit->tabStopDistance(), tabs * width);
    // A new font keeps the count.
    kiv::kws::FontSpec big;
    big.size = 20;
    ws->set_font(area, big);
    EXPECT_DOUBLE_EQ(edit->tabStopDistance(), tabs * QFontMetricsF(edit->font()).averageCharWidth());
    EXPECT_GT(edit->tabStopDistance(), tabs * width);
  }
}

TEST_F(QtMenus, AnAreaShowsTheScrollBarsItsTextNeeds) {
  ws->show_window(window, 0);
  struct Case {
    const char16_t* text;
    bool wrap;
    bool horizontal, vertical;
  } cases[] = {
      {u"short", false, false, false},
      {u"a line far too long to fit into the area without wrapping it", false, true, false},
      {u"a line too long to fit in one row", true, false, false},
      {u"1\n2\n3\n4\n5\n6\n7\n8\n9\n10", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(QString::fromStdU16String(c.text).toStdString()));
    CreateSpec a;
    a.kind = Kind::kArea;
    a.parent = window;
    a.position = {100, 60};
    a.size = {120, 60};
    a.text = c.text;
    a.para = kiv::kws::ParaSpec{};
    a.para->wrap = c.wrap;
    Id area = ws->create(a);
    settle();
    auto* edit = static_cast<QPlainTextEdit*>(ws->widget(area));
    EXPECT_EQ(edit->horizontalScrollBar()->isVisible(), c.horizontal);
    EXPECT_EQ(edit->verticalScrollBar()->isVisible(), c.vertical);
    ws->destroy(area);
  }
}

}  // namespace
