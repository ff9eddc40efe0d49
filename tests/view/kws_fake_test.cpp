// The recording window system in what is its own: the record a table
// reads (stale calls, creation, restacking, the loops' ends), virtual time
// for timers and wait, the fixed text metrics, the display list of a
// paint, and the screens; then the seam's plain helpers (UTF-8, the
// widgets' pure rules). The rules every implementation keeps are
// kws_contract.h's, run over it at the end of this file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/view/kws_contract.h"
#include "view/fake/fake.h"
#include "view/kws/utf8.h"

namespace {

using kiv::kws::CreateSpec;
using kiv::kws::Event;
using kiv::kws::FakeWindowSystem;
using kiv::kws::Id;
using kiv::kws::Kind;
namespace type = kiv::kws::event_type;

// A sink that logs what it gets and runs an optional reaction per event.
struct LogSink : kiv::kws::Sink {
  std::vector<std::string> log;
  std::function<bool(const Event&)> react;
  bool event(const Event& e) override {
    log.push_back(std::to_string(e.type) + " " + FakeWindowSystem::name_of(e.window));
    return react ? react(e) : false;
  }
  void paint(Id id, kiv::kws::Canvas&) override { log.push_back("paint " + FakeWindowSystem::name_of(id)); }
  void screens_changed() override { log.push_back("screens"); }
};

Id make_window(FakeWindowSystem& ws, const char16_t* title = u"T") {
  CreateSpec s;
  s.kind = Kind::kWindow;
  s.size = {200, 100};
  s.text = std::u16string(title);
  return ws.create(s);
}

Id make_child(FakeWindowSystem& ws, Id parent, Kind kind = Kind::kButton) {
  CreateSpec s;
  s.kind = kind;
  s.parent = parent;
  s.position = {10, 10};
  s.size = {60, 24};
  return ws.create(s);
}

Event event_for(Id id, uint32_t t) {
  Event e;
  e.type = t;
  e.window = id;
  return e;
}

TEST(KwsFake, ACallWithAStaleIdIsRecordedAsStale) {
  FakeWindowSystem ws;
  Id first = make_window(ws);
  ws.destroy(first);
  make_window(ws);
  ws.set_text(first, u"old");
  EXPECT_EQ(ws.record().back(), "text w1 stale");
}

TEST(KwsFake, ATopLevelWindowIsHiddenUntilShownAndRecordedWithItsSize) {
  FakeWindowSystem ws;
  CreateSpec s;
  s.kind = Kind::kWindow;
  s.size = {-1, -1};
  Id w = ws.create(s);
  EXPECT_FALSE(ws.window(w)->state.visible);
  ws.show_window(w, kiv::kws::kNone);
  EXPECT_TRUE(ws.window(w)->state.visible);
  EXPECT_EQ(ws.record().front(), "create w1 window 0x0 200x200");
}

// The loops' ends as the record shows them: the nested loop ends on its
// quit, the outer one, whose quit collapsed into that one, runs out of
// events and starves. (That quit ends the innermost loop only and that two
// requests are one is the contract's rule, kws_contract.h.)
TEST(KwsFake, ALoopEndsOnItsQuitAndOneLeftWithoutAQuitStarves) {
  FakeWindowSystem ws;
  LogSink sink;
  ws.set_sink(&sink);
  Id w = make_window(ws);
  sink.react = [&](const Event& e) {
    if (e.type == type::kDown) {
      ws.push(event_for(w, type::kUp));
      ws.run(false);  // nested: ends at the up below
      ws.push(event_for(w, type::kKey));
    } else if (e.type == type::kUp) {
      ws.quit();
      ws.quit();  // collapses into the first
    }
    return false;
  };
  ws.push(event_for(w, type::kDown));
  ws.run(false);
  // The outer loop went on to the key, then starved: the second quit did
  // not end it.
  EXPECT_EQ(sink.log, (std::vector<std::string>{"1 w1", "2 w1", "13 w1"}));
  auto r = ws.record();
  EXPECT_EQ(r[r.size() - 2], "loop end");
  EXPECT_EQ(r.back(), "loop starved");
}

TEST(KwsFake, TimersFireInVirtualTimeAndABlockingLoopWithoutQuitStarves) {
  FakeWindowSystem ws;
  LogSink sink;
  ws.set_sink(&sink);
  Id w = make_window(ws);
  int ticks = 0;
  sink.react = [&](const Event& e) {
    if (e.type == type::kTime && ++ticks == 3) ws.quit();
    return false;
  };
  ws.set_timer(w, 250);
  ws.run(false);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(ws.now_ms(), 750);
  // With no timer left and no quit, the loop starves (that a timer set
  // to 0 sends nothing more is the contract's rule).
  ws.set_timer(w, 0);
  ws.run(false);
  EXPECT_EQ(ws.record().back(), "loop starved");
}

TEST(KwsFake, WaitRunsTimersUntilItsDeadlineAndLeavesAQuitForTheLoop) {
  FakeWindowSystem ws;
  LogSink sink;
  ws.set_sink(&sink);
  Id w = make_window(ws);
  int ticks = 0;
  sink.react = [&](const Event& e) {
    if (e.type == type::kTime) ++ticks;
    return false;
  };
  ws.set_timer(w, 100);
  ws.wait(0.35);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(ws.now_ms(), 350);
  // Inside a blocking loop, a quit during wait ends the wait and then the
  // loop.
  sink.react = [&](const Event& e) {
    if (e.type == type::kDown) {
      ws.quit();
      ws.wait(10);
      EXPECT_TRUE(ws.quit_pending());
    }
    return false;
  };
  ws.set_timer(w, 0);
  ws.push(event_for(w, type::kDown));
  ws.push(event_for(w, type::kKey));
  ws.run(false);
  EXPECT_EQ(sink.log.back(), "1 w1");
  EXPECT_EQ(ws.pending_events(), 1u);
}

TEST(KwsFake, TextIsMeasuredByCharacterCountAndWrapped) {
  FakeWindowSystem ws;
  kiv::kws::FontSpec f;
  struct Row {
    const char16_t* text;
    double wrap, width, height;
  };
  const Row rows[] = {
      {u"", 0, 0, 16},          {u"abc", 0, 24, 16},          {u"ab\ncdef", 0, 32, 32},
      {u"abcdefghij", 32, 32, 48}, {u"abcdefghij", 3, 8, 160}, {u"abc\n", 0, 24, 32},
  };
  for (const Row& r : rows) {
    kiv::kws::Size s = ws.text_size(f, r.text, r.wrap);
    EXPECT_EQ(s.width, r.width) << std::u16string(r.text).size();
    EXPECT_EQ(s.height, r.height) << std::u16string(r.text).size();
  }
}

// A window's display list holds its last paint only: a redraw asked inside
// a paint paints again after it (the contract's rule, kws_contract.h) and
// the list then holds that second paint, not both.
TEST(KwsFake, TheDisplayListHoldsTheLastPaintOnly) {
  FakeWindowSystem ws;
  struct PaintSink : LogSink {
    FakeWindowSystem* ws = nullptr;
    int paints = 0;
    void paint(Id id, kiv::kws::Canvas&) override {
      if (++paints == 1) ws->redraw(id);
      log.push_back("paint " + std::to_string(paints));
    }
  } sink;
  sink.ws = &ws;
  ws.set_sink(&sink);
  ws.set_canvas_maker([](std::vector<std::string>* list, const std::function<void(kiv::kws::Canvas&)>& body) {
    list->push_back("canvas");
    body(*reinterpret_cast<kiv::kws::Canvas*>(list));  // the sink never touches it
  });
  CreateSpec s;
  s.kind = Kind::kBase;
  s.parent = make_window(ws);
  s.paints = true;
  Id base = ws.create(s);
  ws.redraw(base);
  ASSERT_EQ(sink.paints, 2);
  EXPECT_EQ(ws.display_list(base), (std::vector<std::string>{"paint", "canvas"}));
}

TEST(KwsFake, ARestackIsRecordedWithTheChildrenItListed) {
  FakeWindowSystem ws;
  Id w = make_window(ws);
  Id a = make_child(ws, w);
  make_child(ws, w);
  Id c = make_child(ws, w);
  ws.restack(w, {c, a});
  EXPECT_EQ(ws.record().back(), "restack w1 [w4 w2]");
}

TEST(KwsFake, TheScreenUnderThePointerIsTheNearestOne) {
  FakeWindowSystem ws;
  LogSink sink;
  ws.set_sink(&sink);
  ws.set_screens({{1, 0, 0, 1280, 800, 1.0}, {2, 1280, 0, 1920, 1080, 1.5}});
  EXPECT_EQ(sink.log, (std::vector<std::string>{"screens"}));
  ws.set_pointer(1500, 100);
  EXPECT_EQ(ws.screen_at_cursor(), 2u);
  ws.set_pointer(-50, 100);
  EXPECT_EQ(ws.screen_at_cursor(), 1u);
}

}  // namespace

TEST(KwsUtf8, PairsJoinAndUnitsThatEncodeNoCharacterBecomeTheReplacement) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  const Case cases[] = {
      {u"a\u00E9\u20AC", "a\xC3\xA9\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string{char16_t(0xD83D), u'x'}, "\xEF\xBF\xBDx"},  // a lead surrogate alone
      {std::u16string{char16_t(0xDE00)}, "\xEF\xBF\xBD"},          // a trail surrogate alone
      {std::u16string{char16_t(0xD83D)}, "\xEF\xBF\xBD"},          // a lead surrogate at the end
  };
  for (const Case& c : cases) EXPECT_EQ(kiv::kws::utf8(c.in), c.out);
  std::string out;
  kiv::kws::append_utf8(out, 0x110000);
  kiv::kws::append_utf8(out, 0x10FFFF);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xF4\x8F\xBF\xBF");
}

// The pure rules of the widgets: year clamping, which picture each button
// state shows, and the camera frame's fit.
TEST(WidgetRules, YearsAreClampedTo1601Through9999) {
  const std::pair<int64_t, int32_t> cases[] = {{1500, 1601}, {1601, 1601}, {2024, 2024}, {9999, 9999}, {12000, 9999}, {-5, 1601}};
  for (auto [in, out] : cases) EXPECT_EQ(kiv::kws::clamp_year(in), out) << in;
}

TEST(WidgetRules, ButtonStatesCycleThroughTheGivenPictures) {
  const struct {
    int count;
    int states[6];
  } cases[] = {{1, {0, 0, 0, 0, 0, 0}}, {3, {0, 1, 2, 0, 0, 0}}, {6, {0, 1, 2, 3, 4, 5}}, {8, {0, 1, 2, 3, 4, 5}}};
  for (const auto& c : cases)
    for (int s = 0; s < 6; ++s) EXPECT_EQ(kiv::kws::button_state_image(s, c.count), c.states[s]) << c.count << " " << s;
}

TEST(WidgetRules, ACameraFrameCoversTheWindowWithItsAspectKept) {
  const struct {
    double w, h, ratio;
    int x, y, width, height;
  } cases[] = {
      {400, 400, 4.0 / 3, -66, 0, 533, 400},  // landscape frame, square window
      {640, 240, 4.0 / 3, 0, -120, 640, 480},  // wide window
      {400, 400, 0.75, 0, -66, 400, 533},      // portrait frame: taller than the window, not squashed
      {300, 600, 0.75, -75, 0, 450, 600},      // portrait frame, tall window
      {640, 480, 4.0 / 3, 0, 0, 640, 480},     // exact fit
      {200, 100, 0, 0, 0, 200, 100},           // no frame yet: the whole window
  };
  for (const auto& c : cases) {
    kiv::kws::Rect r = kiv::kws::camera_fit(c.w, c.h, c.ratio);
    EXPECT_EQ(r.x, c.x) << c.w << "x" << c.h << " " << c.ratio;
    EXPECT_EQ(r.y, c.y) << c.w << "x" << c.h << " " << c.ratio;
    EXPECT_EQ(r.width, c.width) << c.w << "x" << c.h << " " << c.ratio;
    EXPECT_EQ(r.height, c.height) << c.w << "x" << c.h << " " << c.ratio;
  }
}

// The window system's rules, as every implementation keeps them
// (kws_contract.h), over the recording one.
namespace {

struct FakeHarness {
  FakeHarness() { fake.set_canvas_maker(kiv::kws::record_paint); }
  kiv::kws::WindowSystem& ws() { return fake; }
  void user_types(Id field, std::u16string_view text) { fake.type_text(field, text); }
  void user_resizes(Id window, kiv::kws::Size size) {
    Event e = event_for(window, type::kResize);
    e.offset = {size.width, size.height};
    fake.push(e);
  }
  void user_closes(Id window) { fake.push(event_for(window, type::kClose)); }
  void user_drags(Id window, kiv::kws::Point from, kiv::kws::Point to) {
    for (auto [t, at] : {std::pair{type::kDown, from}, {type::kOver, to}, {type::kUp, to}}) {
      Event e = event_for(window, t);
      e.offset = at;
      fake.push(e);
    }
  }
  std::vector<Id> stacking(Id parent, std::vector<Id> children) {
    const std::vector<Id>& order = fake.window(parent)->children;
    auto at = [&](Id id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
    std::sort(children.begin(), children.end(), [&](Id a, Id b) { return at(a) < at(b); });
    return children;
  }
  void settle() {
    while (fake.pass()) {
    }
  }
  FakeWindowSystem fake;
};

}  // namespace

namespace kiv::kws::contract {
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, KwsContract, testing::Types<FakeHarness>);
}
