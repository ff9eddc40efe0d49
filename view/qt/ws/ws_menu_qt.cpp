// Menus: a window's menu bar and the context menu of a face.
//
// A window with a menu bar keeps its size as the client area below the
// bar: the bar sits at the top of the window's widget and the controls
// live in a client widget under it (made with the first bar and kept after
// the bar goes, so controls are moved once). Text after a tab in an item is
// its shortcut column, shown, never a live shortcut.
//
// Choosing an item sends the window (the menu bar's, or the face whose
// context menu it is) a menu event with the item's data, queued: it runs
// from the loop once the menu has closed, at the offset of the last
// right-button press in the window.
#include <QMenu>
#include <QMenuBar>

#include <algorithm>

#include "view/qt/ws/ws_qt.h"

namespace kiv::qt {

QMenuBar* QtWindowSystem::menu_bar(kws::Id window) const {
  const Slot* s = find(window);
  return s ? s->menu_bar : nullptr;
}

QWidget* QtWindowSystem::content(kws::Id id) const {
  const Slot* s = find(id);
  return s ? container(*s) : nullptr;
}

int QtWindowSystem::menu_height(const Slot& s, int width) {
  if (!s.menu_bar || s.menu_bar->isHidden()) return 0;
  width = std::max(1, width < 0 ? s.widget->width() : width);
  int h = s.menu_bar->heightForWidth(width);
  return h > 0 ? h : s.menu_bar->sizeHint().height();
}

void QtWindowSystem::layout_menu_bar(Slot& s) {
  if (!s.client) return;
  QWidget* w = s.widget;
  int bar = menu_height(s);
  if (s.menu_bar) s.menu_bar->setGeometry(0, 0, w->width(), bar);
  s.client->setGeometry(0, bar, w->width(), std::max(0, w->height() - bar));
}

void QtWindowSystem::fill_menu(QWidget* target, const kws::Menu& menu, kws::Id window) {
  auto* as_menu = dynamic_cast<QMenu*>(target);
  auto* as_bar = dynamic_cast<QMenuBar*>(target);
  for (const kws::MenuItem& item : menu) {
    if (item.separator) {
      if (as_menu) as_menu->addSeparator();
      else as_bar->addSeparator();
      continue;
    }
    QString text = QString::fromStdU16String(item.text);
    if (item.has_submenu) {
      QMenu* sub = as_menu ? as_menu->addMenu(text) : as_bar->addMenu(text);
      fill_menu(sub, item.submenu, window);
      continue;
    }
    QAction* action = as_menu ? as_menu->addAction(text) : as_bar->addAction(text);
    int64_t data = item.data;
    QObject::connect(action, &QAction::triggered, poster_, [this, window, data] { menu_chosen(window, data); });
  }
}

void QtWindowSystem::menu_chosen(kws::Id window, int64_t data) {
  // The menu closes first: the event runs from the loop.
  QMetaObject::invokeMethod(
      poster_,
      [this, window, data] {
        Slot* s = find(window);
        if (!s) return;
        kws::Event e;
        e.type = kws::event_type::kMenu;
        e.window = window;
        e.offset = {s->right_click.x(), s->right_click.y()};
        if (data != kws::kNoItemData) {
          e.picked_kind = kws::Picked::kItem;
          e.picked = static_cast<double>(data);
        }
        deliver(e);
      },
      Qt::QueuedConnection);
}

void QtWindowSystem::set_menu_bar(kws::Id window, const kws::Menu& menu) {
  CallScope scope(this);
  Slot* s = find(window);
  if (!s || s->kind != kws::Kind::kWindow) return;
  QWidget* w = s->widget;
  if (s->menu_bar) {
    s->menu_bar->hide();
    s->menu_bar->deleteLater();
    s->menu_bar = nullptr;
  }
  if (!menu.empty()) {
    if (!s->client) {
      // The controls move into the client, in their stacking order, each
      // as visible as it was.
      auto* client = new FaceWidget(this, w, {});
      client->id = window;
      std::vector<QWidget*> children;
      for (QObject* o : w->children())
        if (o->isWidgetType() && o != client) children.push_back(static_cast<QWidget*>(o));
      for (QWidget* c : children) {
        if (c->isWindow()) continue;
        bool hidden = c->isHidden();
        QPoint at = c->pos();
        c->setParent(client);
        c->move(at);
        c->setVisible(!hidden);
      }
      client->show();
      s->client = client;
    }
    auto* bar = new QMenuBar(w);
    // The bar's own entries only: no native bar elsewhere.
    bar->setNativeMenuBar(false);
    fill_menu(bar, menu, window);
    bar->show();
    s->menu_bar = bar;
  }
  // The client keeps its size: the window grows or shrinks by the bar.
  QSize client_size = s->size;
  apply_window_size(*s, client_size);
  layout_menu_bar(*s);
  w->update();
}

bool QtWindowSystem::show_context_menu(kws::Id id, QPoint global) {
  if (context_menu_) {
    context_menu_->close();
    context_menu_ = nullptr;
  }
  kws::Menu menu;
  if (!sink_ || !find(id)) return false;
  bool shown = false;
  ++delivering_;
  if (!guard("a context menu", [&] { shown = sink_->context_menu(id, &menu); })) shown = false;
  --delivering_;
  if (!shown || menu.empty() || !find(id)) return false;
  // A popup of its own (no parent): its input is the menu's, no face's.
  auto* popup = new QMenu();
  popup->setAttribute(Qt::WA_DeleteOnClose);
  fill_menu(popup, menu, id);
  context_menu_ = popup;
  popup->popup(global);
  return true;
}

}  // namespace kiv::qt
