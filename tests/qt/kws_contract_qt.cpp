// The window system's rules, as every implementation keeps them
// (tests/view/kws_contract.h), over Qt offscreen.
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <algorithm>

#include "tests/view/kws_contract.h"
#include "view/qt/ws/window_system.h"
#include "view/qt/ws/ws_qt.h"

namespace {

using kiv::kws::Id;

struct QtHarness {
  QtHarness() {
    kiv::qt::make_window_system();
    qt = kiv::qt::qt_window_system();
  }
  kiv::kws::WindowSystem& ws() { return *qt; }
  void user_types(Id field, std::u16string_view text) {
    QTest::keyClicks(qt->widget(field), QString::fromStdU16String(std::u16string(text)));
  }
  void user_resizes(Id window, kiv::kws::Size size) {
    qt->widget(window)->resize(static_cast<int>(size.width), static_cast<int>(size.height));
  }
  void user_closes(Id window) { qt->widget(window)->close(); }
  std::vector<Id> stacking(Id, std::vector<Id> children) {
    auto at = [&](Id id) {
      QWidget* w = qt->widget(id);
      return w->parentWidget()->children().indexOf(w);
    };
    std::sort(children.begin(), children.end(), [&](Id a, Id b) { return at(a) < at(b); });
    return children;
  }
  // Posted work (a redraw asked inside a paint, queued sends, resizes told
  // by the platform) is handled within a few short waits.
  void settle() {
    for (int i = 0; i < 5; ++i) {
      qt->run(true);
      qt->wait(0.01);
    }
  }
  kiv::qt::QtWindowSystem* qt = nullptr;
};

}  // namespace

namespace kiv::kws::contract {
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, KwsContract, testing::Types<QtHarness>);
}
