// The rules every kws::WindowSystem keeps (view/kws/kws.h), written
// once and run against each implementation: stale ids, the loop's quit and
// nesting rules, close requests, timers, painting, sends, restacking, and
// state that is current before the Sink hears of a change.
//
// An implementation's test program instantiates the suite with a harness:
//
//   struct Harness {
//     kiv::kws::WindowSystem& ws();
//     // As the user would: types the text into a field (its text becomes
//     // it), resizes a shown top-level window, asks to close one.
//     void user_types(Id field, std::u16string_view text);
//     void user_resizes(Id window, kiv::kws::Size size);
//     void user_closes(Id window);
//     // Presses the left button at from in the window, moves the pointer
//     // to to and releases it there (window coordinates).
//     void user_drags(Id window, kiv::kws::Point from, kiv::kws::Point to);
//     // The given children of a parent in stacking order, the top last.
//     std::vector<Id> stacking(Id parent, std::vector<Id> children);
//     // Handles whatever is pending, painting included, without blocking.
//     void settle();
//   };
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, KwsContract, testing::Types<Harness>);
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "view/kws/kws.h"

namespace kiv::kws::contract {

namespace type = event_type;

// Logs the events it gets ("time", "close" ... or the type's number) and
// runs an optional reaction per event and per paint.
struct LogSink : Sink {
  std::vector<std::string> log;
  std::function<bool(const Event&)> react;
  std::function<void(Id)> on_paint;
  int paints = 0;
  int painting = 0, deepest_paint = 0;

  static std::string name_of(uint32_t t) {
    switch (t) {
      case type::kDown: return "down";
      case type::kUp: return "up";
      case type::kOver: return "over";
      case type::kKey: return "key";
      case type::kClose: return "close";
      case type::kResize: return "resize";
      case type::kChange: return "change";
      case type::kTime: return "time";
      default: return std::to_string(t);
    }
  }
  bool event(const Event& e) override {
    log.push_back(name_of(e.type));
    return react ? react(e) : false;
  }
  void paint(Id id, Canvas&) override {
    ++paints;
    deepest_paint = std::max(deepest_paint, ++painting);
    if (on_paint) on_paint(id);
    --painting;
  }
  void screens_changed() override {}
};

template <class Harness>
class KwsContract : public testing::Test {
 protected:
  void SetUp() override { ws().set_sink(&sink); }
  void TearDown() override {
    for (Id id : made) ws().destroy(id);
    h.settle();
    ws().set_sink(nullptr);
  }
  WindowSystem& ws() { return h.ws(); }
  Id window(Size size = {300, 200}, uint32_t flags = 0) {
    CreateSpec s;
    s.flags = flags;
    s.kind = Kind::kWindow;
    s.position = {20, 30};
    s.size = size;
    s.text = u"T";
    Id id = ws().create(s);
    made.push_back(id);
    return id;
  }
  Id child(Id parent, Kind kind, std::function<void(CreateSpec&)> setup = {}) {
    CreateSpec s;
    s.kind = kind;
    s.parent = parent;
    s.position = {10, 12};
    s.size = {120, 30};
    if (setup) setup(s);
    return ws().create(s);
  }
  // Runs a blocking loop with a timer on the window every ms; the reaction
  // to the nth timer event (from 1) of the window decides. A loop still
  // running after 200 of them is ended, so a broken quit fails the test
  // rather than hanging it.
  int run_ticks(Id w, double ms, std::function<void(int)> on_tick) {
    int n = 0;
    sink.react = [&](const Event& e) {
      if (e.type != type::kTime || e.window != w) return false;
      on_tick(++n);
      if (n == 200) ws().quit();
      return false;
    };
    ws().set_timer(w, ms);
    ws().run(false);
    ws().set_timer(w, 0);
    sink.react = nullptr;
    return n;
  }

  Harness h;
  LogSink sink;
  std::vector<Id> made;
};

TYPED_TEST_SUITE_P(KwsContract);

// A destroyed window and its children go stale at once; every call with a
// stale or null id does nothing and answers the neutral value, and the
// slot taken again has an id of its own.
TYPED_TEST_P(KwsContract, StaleIdsFindNothingAndAnswerTheNeutralValue) {
  WindowSystem& ws = this->ws();
  Id first = this->window();
  Id panel = this->child(first, Kind::kPanel);
  Id list = this->child(panel, Kind::kTextList, [](CreateSpec& s) {
    s.items = {u"a", u"b"};
    s.selected = 2;
  });
  ws.destroy(first);
  for (Id id : {first, panel, list, kNone}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(ws.alive(id));
    ws.set_text(id, u"x");
    ws.set_size(id, {50, 50});
    ws.set_selected(id, 1);
    EXPECT_EQ(ws.text(id), u"");
    EXPECT_EQ(ws.size(id).width, 0);
    EXPECT_EQ(ws.position(id).x, 0);
    EXPECT_EQ(ws.user(id), 0u);
    EXPECT_EQ(ws.parent(id), kNone);
    EXPECT_EQ(ws.selected(id), 0);
    EXPECT_EQ(ws.value(id), 0);
    EXPECT_EQ(ws.check(id), Check::kOff);
    int32_t start = -1, end = -1;
    EXPECT_FALSE(ws.edit_selection(id, &start, &end));
    Event e;
    e.type = type::kKey;
    e.window = id;
    EXPECT_FALSE(ws.send(e, false));
  }
  CreateSpec orphan;
  orphan.kind = Kind::kButton;
  orphan.parent = first;
  EXPECT_EQ(ws.create(orphan), kNone);
  EXPECT_TRUE(this->sink.log.empty());
  Id second = this->window();
  EXPECT_EQ(slot_of(second), slot_of(first));
  EXPECT_NE(second, first);
  EXPECT_TRUE(ws.alive(second));
  ws.set_text(first, u"old");
  EXPECT_EQ(ws.text(second), u"T");
}

// A top-level window with a negative width or height gets 200 for it.
TYPED_TEST_P(KwsContract, ANegativeSideOfATopLevelWindowBecomes200) {
  const struct {
    Size asked, made;
  } cases[] = {{{-1, -1}, {200, 200}}, {{-5, 80}, {200, 80}}, {{120, -1}, {120, 200}}, {{150, 90}, {150, 90}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.asked.width) + "x" + std::to_string(c.asked.height));
    Id w = this->window(c.asked);
    EXPECT_EQ(this->ws().size(w).width, c.made.width);
    EXPECT_EQ(this->ws().size(w).height, c.made.height);
  }
}

// quit is one flag for the innermost running loop: loops end from the
// innermost, and two requests before it ends are one.
TYPED_TEST_P(KwsContract, QuitEndsTheInnermostLoopAndRepeatedRequestsCollapse) {
  WindowSystem& ws = this->ws();
  Id w = this->window();
  std::vector<std::string> log;
  this->run_ticks(w, 5, [&](int n) {
    if (n > 3) return;
    log.push_back("time " + std::to_string(n) + " depth " + std::to_string(ws.loop_depth()));
    if (n == 1) {
      ws.run(false);
      log.push_back("inner returned at depth " + std::to_string(ws.loop_depth()));
    }
    if (n == 2) {
      ws.quit();
      ws.quit();
    }
    if (n == 3) ws.quit();
  });
  EXPECT_EQ(log, (std::vector<std::string>{"time 1 depth 1", "time 2 depth 2", "inner returned at depth 1",
                                           "time 3 depth 1"}));
  EXPECT_EQ(ws.loop_depth(), 0);
}

// A quit request while no blocking loop runs is dropped: the next loop
// runs until a request of its own, and the depth never goes below 0.
TYPED_TEST_P(KwsContract, AQuitWithNoLoopRunningIsDropped) {
  WindowSystem& ws = this->ws();
  Id w = this->window();
  ws.quit();
  ws.quit();
  ws.run(true);
  EXPECT_EQ(ws.loop_depth(), 0);
  int ticks = this->run_ticks(w, 5, [&](int n) {
    if (n == 2) ws.quit();
  });
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(ws.loop_depth(), 0);
}

// wait runs the loop (nested); a quit request ends it early and stays for
// the loop around it, which then ends.
TYPED_TEST_P(KwsContract, AQuitEndsAWaitAndIsLeftForTheLoopAroundIt) {
  WindowSystem& ws = this->ws();
  Id w = this->window();
  std::vector<std::string> log;
  int ticks = this->run_ticks(w, 5, [&](int n) {
    if (n <= 3) log.push_back("time " + std::to_string(n));
    if (n == 1) {
      ws.wait(30);
      log.push_back("wait returned at depth " + std::to_string(ws.loop_depth()));
    }
    if (n == 3) ws.quit();
  });
  EXPECT_EQ(log, (std::vector<std::string>{"time 1", "time 2", "time 3", "wait returned at depth 1"}));
  EXPECT_LT(ticks, 10);  // the outer loop ended on the kept request
  EXPECT_EQ(ws.loop_depth(), 0);
}

// wait runs the loop without being a blocking loop: events are handled
// meanwhile, and a quit request with no blocking loop around is dropped
// rather than ending the wait.
TYPED_TEST_P(KwsContract, AWaitRunsEventsAndAQuitWithNoLoopAroundItIsDropped) {
  WindowSystem& ws = this->ws();
  Id w = this->window();
  int ticks = 0;
  this->sink.react = [&](const Event& e) {
    if (e.type == type::kTime && e.window == w && ++ticks == 1) ws.quit();
    return false;
  };
  ws.set_timer(w, 5);
  ws.wait(0.2);
  ws.set_timer(w, 0);
  this->sink.react = nullptr;
  EXPECT_GE(ticks, 3);
  EXPECT_EQ(ws.loop_depth(), 0);
}

// A window destroyed while one of its events is handled is gone at once:
// the loop goes on, and hears nothing more of it.
TYPED_TEST_P(KwsContract, AWindowDestroyedInItsOwnEventIsGoneAtOnce) {
  WindowSystem& ws = this->ws();
  Id w = this->window();
  Id other = this->window();
  std::vector<std::string> log;
  this->sink.react = [&](const Event& e) {
    if (e.type != type::kTime) return false;
    if (e.window == w) {
      log.push_back("time");
      ws.destroy(w);
      log.push_back(ws.alive(w) ? "alive" : "gone");
    } else if (e.window == other) {
      ws.quit();
    }
    return false;
  };
  ws.set_timer(w, 2);
  ws.set_timer(other, 40);
  ws.run(false);
  ws.set_timer(other, 0);
  this->sink.react = nullptr;
  EXPECT_EQ(log, (std::vector<std::string>{"time", "gone"}));
  EXPECT_EQ(ws.loop_depth(), 0);
}

// A timer set to 0 sends no more timer events.
TYPED_TEST_P(KwsContract, ATimerSetTo0Stops) {
  WindowSystem& ws = this->ws();
  Id w = this->window();
  Id other = this->window();
  int ticks = 0;
  this->sink.react = [&](const Event& e) {
    if (e.type != type::kTime) return false;
    if (e.window == w && ++ticks == 3) ws.set_timer(w, 0);
    if (e.window == other) ws.quit();
    return false;
  };
  ws.set_timer(w, 2);
  ws.set_timer(other, 60);
  ws.run(false);
  ws.set_timer(other, 0);
  this->sink.react = nullptr;
  EXPECT_EQ(ticks, 3);
}

// A window system never closes a window by itself: the request is only
// reported, and the window stays.
TYPED_TEST_P(KwsContract, ACloseRequestIsOnlyReported) {
  Id w = this->window();
  this->ws().show_window(w, kNone);
  this->h.settle();
  this->sink.log.clear();
  this->h.user_closes(w);
  this->h.settle();
  EXPECT_EQ(std::count(this->sink.log.begin(), this->sink.log.end(), "close"), 1);
  EXPECT_TRUE(this->ws().alive(w));
}

// A redraw repaints at once; one asked inside a paint waits for that paint
// to end (paints never nest). A face made without a drawing is painted
// once it is asked to redraw (a drawing given later).
TYPED_TEST_P(KwsContract, ARedrawInsideAPaintWaitsForThePaintToEnd) {
  WindowSystem& ws = this->ws();
  LogSink& sink = this->sink;
  Id w = this->window();
  Id base = this->child(w, Kind::kBase, [](CreateSpec& s) { s.paints = true; });
  Id panel = this->child(w, Kind::kPanel, [](CreateSpec& s) { s.position = {150, 12}; });
  ws.show_window(w, kNone);
  this->h.settle();
  int before = sink.paints;
  bool again = true;
  sink.on_paint = [&](Id id) {
    if (id == base && again) {
      again = false;
      ws.redraw(base);
    }
  };
  ws.redraw(base);
  EXPECT_GE(sink.paints, before + 1);
  this->h.settle();
  EXPECT_EQ(sink.paints, before + 2);
  EXPECT_EQ(sink.deepest_paint, 1);
  sink.on_paint = nullptr;
  before = sink.paints;
  ws.redraw(panel);
  this->h.settle();
  EXPECT_EQ(sink.paints, before + 1);
}

// send hands an event to the Sink at once, or from the loop when queued;
// it refuses types without an input equivalent and gone windows, and a
// queued event whose window goes before it is handled is dropped.
TYPED_TEST_P(KwsContract, SendDeliversAtOnceOrQueuedAndRefusesWhatHasNoInputEquivalent) {
  WindowSystem& ws = this->ws();
  LogSink& sink = this->sink;
  Id w = this->window();
  Id b = this->child(w, Kind::kButton);
  const struct {
    uint32_t type;
    bool sent;
  } cases[] = {{type::kKey, true},     {type::kDown, true},   {type::kClick, false},
               {type::kClose, false},  {type::kChange, false}, {type::kTime, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(LogSink::name_of(c.type));
    sink.log.clear();
    Event e;
    e.type = c.type;
    e.window = w;
    EXPECT_EQ(ws.send(e, false), c.sent);
    EXPECT_EQ(sink.log.size(), c.sent ? 1u : 0u);
  }
  sink.log.clear();
  Event key;
  key.type = type::kKey;
  key.window = w;
  key.key = U'x';
  EXPECT_TRUE(ws.send(key, true));
  EXPECT_TRUE(sink.log.empty());
  this->h.settle();
  EXPECT_EQ(sink.log, std::vector<std::string>{"key"});
  sink.log.clear();
  Event down;
  down.type = type::kDown;
  down.window = b;
  EXPECT_TRUE(ws.send(down, true));
  ws.destroy(b);
  this->h.settle();
  EXPECT_TRUE(sink.log.empty());
  EXPECT_FALSE(ws.send(down, false));
}

// restack puts the listed children on top in the given order; the others
// keep their places below them.
TYPED_TEST_P(KwsContract, RestackPutsTheListedChildrenOnTopInOrder) {
  WindowSystem& ws = this->ws();
  Id w = this->window();
  Id a = this->child(w, Kind::kPanel), b = this->child(w, Kind::kPanel), c = this->child(w, Kind::kPanel);
  EXPECT_EQ(this->h.stacking(w, {a, b, c}), (std::vector<Id>{a, b, c}));
  ws.restack(w, {c, a});
  EXPECT_EQ(this->h.stacking(w, {a, b, c}), (std::vector<Id>{b, c, a}));
  ws.restack(w, {b});
  EXPECT_EQ(this->h.stacking(w, {a, b, c}), (std::vector<Id>{c, a, b}));
}

// A new parent, and none: parent answers it.
TYPED_TEST_P(KwsContract, ParentAnswersTheParentLastGiven) {
  WindowSystem& ws = this->ws();
  Id w = this->window();
  Id p = this->child(w, Kind::kPanel);
  Id b = this->child(w, Kind::kButton);
  EXPECT_EQ(ws.parent(b), w);
  ws.set_parent(b, p);
  EXPECT_EQ(ws.parent(b), p);
  ws.set_parent(b, kNone);
  EXPECT_EQ(ws.parent(b), kNone);
  EXPECT_TRUE(ws.alive(b));
  ws.set_parent(b, w);
  EXPECT_EQ(ws.parent(b), w);
  ws.destroy(b);
}

// The window system updates its own state before it reports a change, so
// the Sink reads the new state back.
TYPED_TEST_P(KwsContract, StateIsUpdatedBeforeTheSinkHearsOfTheChange) {
  WindowSystem& ws = this->ws();
  Id w = this->window({300, 200}, flag::kResize);
  Id field = this->child(w, Kind::kField);
  ws.show_window(w, field);
  this->h.settle();
  std::u16string text_seen;
  Size size_seen;
  this->sink.react = [&](const Event& e) {
    if (e.type == type::kChange && e.window == field) text_seen = ws.text(field);
    if (e.type == type::kResize && e.window == w) size_seen = ws.size(w);
    return false;
  };
  this->h.user_types(field, u"hello");
  this->h.user_resizes(w, {260, 140});
  this->h.settle();
  this->sink.react = nullptr;
  EXPECT_EQ(text_seen, u"hello");
  EXPECT_EQ(size_seen.width, 260);
  EXPECT_EQ(size_seen.height, 140);
}

// Nothing reaches the Sink while a call of the view layer into the window
// system runs: the changes it makes are not the user's.
TYPED_TEST_P(KwsContract, TheViewLayersOwnChangesAreNotReported) {
  WindowSystem& ws = this->ws();
  Id w = this->window({300, 200}, flag::kResize);
  Id field = this->child(w, Kind::kField);
  Id area = this->child(w, Kind::kArea, [](CreateSpec& s) { s.position = {140, 12}; });
  Id list = this->child(w, Kind::kTextList, [](CreateSpec& s) {
    s.position = {10, 50};
    s.items = {u"a", u"b", u"c"};
  });
  Id slider = this->child(w, Kind::kSlider, [](CreateSpec& s) { s.position = {10, 90}; });
  Id check = this->child(w, Kind::kCheck, [](CreateSpec& s) { s.position = {10, 130}; });
  ws.show_window(w, kNone);
  this->h.settle();
  this->sink.log.clear();
  ws.set_position(w, {60, 70});
  ws.set_size(w, {320, 240});
  ws.set_text(field, u"typed by the program");
  ws.set_edit_selection(field, 1, 3);
  ws.set_items(list, {u"x", u"y"});
  ws.set_selected(list, 2);
  ws.set_value(slider, 0.5);
  ws.set_check(check, Check::kOn);
  ws.focus(area);
  EXPECT_TRUE(this->sink.log.empty()) << this->sink.log.front();
  EXPECT_EQ(ws.text(field), u"typed by the program");
  EXPECT_EQ(ws.selected(list), 2);
  EXPECT_EQ(ws.check(check), Check::kOn);
  EXPECT_EQ(ws.size(w).width, 320);
}

// Text metrics: an empty text is one line high and no wide; a longer text
// is wider, a line break or a trailing one adds a line, a wrap width breaks
// lines.
TYPED_TEST_P(KwsContract, TextSizesGrowWithTheTextAndWrap) {
  WindowSystem& ws = this->ws();
  FontSpec f;
  Size empty = ws.text_size(f, u"", 0);
  Size one = ws.text_size(f, u"word", 0);
  EXPECT_EQ(empty.width, 0);
  EXPECT_GT(empty.height, 0);
  EXPECT_EQ(one.height, empty.height);
  EXPECT_GT(ws.text_size(f, u"word word", 0).width, one.width);
  EXPECT_GT(ws.text_size(f, u"word\nword", 0).height, one.height);
  EXPECT_GT(ws.text_size(f, u"word\n", 0).height, one.height);
  EXPECT_GT(ws.text_size(f, u"word word", one.width + 2).height, one.height);
}

// A window shown behind says whether another window of the program was in
// view to stay in front of; with none it is shown as show_window shows
// it. A window already shown stays as it is, and a stale id shows nothing.
TYPED_TEST_P(KwsContract, AWindowShownBehindSaysWhetherAnotherWasInFront) {
  WindowSystem& ws = this->ws();
  Id first = this->window();
  EXPECT_FALSE(ws.show_window_behind(first));
  this->h.settle();
  EXPECT_FALSE(ws.show_window_behind(first));
  Id second = this->window();
  EXPECT_TRUE(ws.show_window_behind(second));
  this->h.settle();
  EXPECT_FALSE(ws.show_window_behind(second));
  Id gone = this->window();
  ws.destroy(gone);
  this->h.settle();
  EXPECT_FALSE(ws.show_window_behind(gone));
}

// A press on a window's own scroll bar, and the moves and the release
// that follow it (out of the window too), are the bar's: the window hears
// of none. A press on the window itself, dragged over the bar, is its.
TYPED_TEST_P(KwsContract, APressOnAWindowsOwnScrollBarIsNeverTheWindows) {
  WindowSystem& ws = this->ws();
  Id w = this->window({300, 200}, flag::kAllOver);
  ws.show_window(w, kNone);
  ScrollerSpec bar;
  bar.min = 1;
  bar.max = 100;
  bar.page_size = 10;
  bar.position = 1;
  ws.set_scroller(w, bar);
  this->h.settle();
  const double on_bar = 300 - ws.system_info().scroller_width / 2.0;
  auto pointer_events = [&] {
    std::vector<std::string> seen;
    for (const std::string& e : this->sink.log)
      if (e == "down" || e == "up" || e == "over") seen.push_back(e);
    this->sink.log.clear();
    return seen;
  };
  pointer_events();
  this->h.user_drags(w, {on_bar, 100}, {150, -30});
  this->h.settle();
  EXPECT_EQ(pointer_events(), std::vector<std::string>{});
  this->h.user_drags(w, {on_bar, 150}, {on_bar, 20});
  this->h.settle();
  EXPECT_EQ(pointer_events(), std::vector<std::string>{});
  this->h.user_drags(w, {100, 100}, {on_bar, 40});
  this->h.settle();
  EXPECT_EQ(pointer_events(), (std::vector<std::string>{"down", "over", "up"}));
}

REGISTER_TYPED_TEST_SUITE_P(KwsContract, StaleIdsFindNothingAndAnswerTheNeutralValue,
                            ANegativeSideOfATopLevelWindowBecomes200, QuitEndsTheInnermostLoopAndRepeatedRequestsCollapse,
                            AQuitWithNoLoopRunningIsDropped, AQuitEndsAWaitAndIsLeftForTheLoopAroundIt,
                            AWaitRunsEventsAndAQuitWithNoLoopAroundItIsDropped,
                            AWindowDestroyedInItsOwnEventIsGoneAtOnce, ATimerSetTo0Stops, ACloseRequestIsOnlyReported, ARedrawInsideAPaintWaitsForThePaintToEnd,
                            SendDeliversAtOnceOrQueuedAndRefusesWhatHasNoInputEquivalent,
                            RestackPutsTheListedChildrenOnTopInOrder, ParentAnswersTheParentLastGiven,
                            StateIsUpdatedBeforeTheSinkHearsOfTheChange, TheViewLayersOwnChangesAreNotReported,
                            TextSizesGrowWithTheTextAndWrap, AWindowShownBehindSaysWhetherAnotherWasInFront,
                            APressOnAWindowsOwnScrollBarIsNeverTheWindows);

}  // namespace kiv::kws::contract
