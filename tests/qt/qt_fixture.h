// The fixture the Qt window system's tests share (ws_qt_test.cpp,
// ws_input_test.cpp, ws_menu_test.cpp): the window system, made once under
// Qt's offscreen platform (tests/qt/main.cpp) and handed the test's sink for
// the test; the windows made through window() are destroyed after each
// test, and whatever is still pending runs before the next. Each file keeps
// the sink that logs what its own tables check.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "view/qt/ws/window_system.h"
#include "view/qt/ws/ws_qt.h"

template <typename Sink>
class QtFixture : public testing::Test {
 protected:
  using Id = kiv::kws::Id;
  using CreateSpec = kiv::kws::CreateSpec;

  void SetUp() override {
    kiv::qt::make_window_system();
    ws = kiv::qt::qt_window_system();
    ws->set_sink(&sink);
  }
  void TearDown() override {
    for (Id id : made) ws->destroy(id);
    ws->run(true);
    ws->set_sink(nullptr);
  }
  // A top-level window of the size (client area) and title, destroyed after
  // the test; setup adjusts the rest of its spec.
  Id make_window(double w, double h, const char16_t* title, std::function<void(CreateSpec&)> setup = {}) {
    CreateSpec s;
    s.kind = kiv::kws::Kind::kWindow;
    s.size = {w, h};
    s.text = title;
    if (setup) setup(s);
    Id id = ws->create(s);
    made.push_back(id);
    return id;
  }
  // A control of the kind in the parent, at the position with the size;
  // setup adjusts the rest of its spec. It goes with its window.
  Id make_child(Id parent, kiv::kws::Kind kind, kiv::kws::Point position, kiv::kws::Size size,
                std::function<void(CreateSpec&)> setup = {}) {
    CreateSpec s;
    s.kind = kind;
    s.parent = parent;
    s.position = position;
    s.size = size;
    if (setup) setup(s);
    return ws->create(s);
  }

  kiv::qt::QtWindowSystem* ws = nullptr;
  Sink sink;
  std::vector<Id> made;
};
