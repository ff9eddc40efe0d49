// Qt controls that behave as the faces ask where Qt's own do not:
//   TextLabel  a text face: the start of its text always shows; a line cut
//              by the width or the last line the height holds ends in an
//              ellipsis, whatever the alignment.
//   LineEdit   a field: while it has no focus it shows the start of its
//              text; the caret and selection come back when its window is
//              active again.
//   ListWidget a text-list: taking the focus gives it no current entry
//              (only the user or the program selects one).
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStringList>

namespace kiv::qt {

class TextLabel : public QLabel {
 public:
  explicit TextLabel(QWidget* parent) : QLabel(parent) {}
  // The lines as painted, top to bottom.
  QStringList shown_lines() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class LineEdit : public QLineEdit {
 public:
  explicit LineEdit(QWidget* parent) : QLineEdit(parent) {}
  // Shows the start of the text unless the field has the focus.
  void show_start();

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // The caret and selection when the focus left with the window.
  int kept_cursor_ = -1;
  int kept_start_ = -1;
  int kept_length_ = 0;
};

class ListWidget : public QListWidget {
 public:
  explicit ListWidget(QWidget* parent) : QListWidget(parent) {}
  // True while the list moves its current entry by itself: no event then.
  bool quiet() const { return quiet_; }

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool quiet_ = false;
};

}  // namespace kiv::qt
