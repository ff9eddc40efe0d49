// The window system's rules, as every implementation keeps them
// (tests/view/kws_contract.h), over Qt offscreen.
#include <QApplication>
#include <QMouseEvent>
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
  // As Qt hands them out: the press to the widget under the pointer, the
  // move and the release to that same widget (it holds the mouse).
  void user_drags(Id window, kiv::kws::Point from, kiv::kws::Point to) {
    QWidget* w = qt->widget(window);
    QWidget* under = w->childAt(QPoint(static_cast<int>(from.x), static_cast<int>(from.y)));
    QWidget* target = under ? under : w;
    auto send = [&](QEvent::Type type, kiv::kws::Point at, Qt::MouseButton button, Qt::MouseButtons held) {
      QPointF local = target->mapFrom(w, QPointF(at.x, at.y));
      QMouseEvent e(type, local, target->mapToGlobal(local), button, held, Qt::NoModifier);
      QApplication::sendEvent(target, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  }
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
