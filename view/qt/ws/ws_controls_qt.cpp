#include "view/qt/ws/ws_controls_qt.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace kiv::qt {
namespace {

const QChar kEllipsis(0x2026);

QString trimmed_right(QString s) {
  qsizetype n = s.size();
  while (n > 0 && s.at(n - 1).isSpace()) --n;
  s.truncate(n);
  return s;
}

// A line cut to the width, ending in an ellipsis.
QString elided(const QFontMetricsF& metrics, const QString& line, double width) {
  return metrics.elidedText(line, Qt::ElideRight, width);
}

// A line followed by lines that are not shown: it ends in an ellipsis even
// when it fits.
QString closing(const QFontMetricsF& metrics, const QString& line, double width) {
  QString s = trimmed_right(line);
  if (metrics.horizontalAdvance(s + kEllipsis) <= width) return s + kEllipsis;
  QString cut = metrics.elidedText(s, Qt::ElideRight, std::max(0.0, width - metrics.horizontalAdvance(kEllipsis)));
  if (!cut.endsWith(kEllipsis)) cut += kEllipsis;
  return cut;
}

}  // namespace

// ---------------------------------------------------------------------------
// TextLabel

QStringList TextLabel::shown_lines() const {
  QRectF box = contentsRect();
  QFontMetricsF metrics(font());
  double width = std::max(0.0, box.width());
  QString source = text();
  source.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QStringList all;
  for (const QString& paragraph : source.split(QLatin1Char('\n'))) {
    if (!wordWrap() || paragraph.isEmpty()) {
      all << paragraph;
      continue;
    }
    QTextLayout layout(paragraph, font());
    QTextOption option;
    // At words only, as the text is measured: a word longer than the line
    // is cut with an ellipsis below.
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      all << trimmed_right(paragraph.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
  }
  // As many whole lines as the height holds, and always the first.
  double spare = box.height() - metrics.height();
  qsizetype fit = 1 + (spare > 0 ? static_cast<qsizetype>(std::floor(spare / metrics.lineSpacing())) : 0);
  QStringList shown;
  for (qsizetype i = 0; i < all.size() && i < fit; ++i) {
    if (i == fit - 1 && all.size() > fit) shown << closing(metrics, all.at(i), width);
    else if (metrics.horizontalAdvance(all.at(i)) > width) shown << elided(metrics, all.at(i), width);
    else shown << all.at(i);
  }
  return shown;
}

void TextLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawFrame(&painter);
  QStringList lines = shown_lines();
  QRectF box = contentsRect();
  QFontMetricsF metrics(font());
  double height = metrics.height() + static_cast<double>(lines.size() - 1) * metrics.lineSpacing();
  Qt::Alignment a = alignment();
  double y = box.top();
  if (a & Qt::AlignVCenter) y += (box.height() - height) / 2;
  else if (a & Qt::AlignBottom) y += box.height() - height;
  painter.setFont(font());
  painter.setPen(palette().color(foregroundRole()));
  for (const QString& line : lines) {
    double advance = metrics.horizontalAdvance(line);
    double x = box.left();
    if (a & Qt::AlignHCenter) x += (box.width() - advance) / 2;
    else if (a & Qt::AlignRight) x += box.width() - advance;
    painter.drawText(QPointF(x, y + metrics.ascent()), line);
    y += metrics.lineSpacing();
  }
}

// ---------------------------------------------------------------------------
// LineEdit

void LineEdit::show_start() {
  if (!hasFocus()) setCursorPosition(0);
}

void LineEdit::focusOutEvent(QFocusEvent* event) {
  // A context menu of its own takes the focus for a moment only.
  if (event->reason() == Qt::PopupFocusReason) {
    QLineEdit::focusOutEvent(event);
    return;
  }
  kept_cursor_ = cursorPosition();
  kept_start_ = selectionStart();
  kept_length_ = selectedText().size();
  QLineEdit::focusOutEvent(event);
  setCursorPosition(0);
}

void LineEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  // Back with its window: where the user left it.
  if (event->reason() == Qt::ActiveWindowFocusReason && kept_cursor_ >= 0) {
    if (kept_start_ >= 0 && kept_length_ > 0) {
      if (kept_cursor_ == kept_start_) setSelection(kept_start_ + kept_length_, -kept_length_);
      else setSelection(kept_start_, kept_length_);
    } else {
      setCursorPosition(kept_cursor_);
    }
  }
  kept_cursor_ = -1;
}

// ---------------------------------------------------------------------------
// ListWidget

void ListWidget::focusInEvent(QFocusEvent* event) {
  // Qt makes the first entry current when a list without one takes the
  // focus from the keyboard or the program; the face keeps none.
  bool had_current = currentIndex().isValid();
  quiet_ = true;
  QListWidget::focusInEvent(event);
  if (!had_current && currentIndex().isValid()) selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  quiet_ = false;
}

void ListWidget::paintEvent(QPaintEvent* event) {
  QListWidget::paintEvent(event);
  // With an entry current the entry shows the focus; without one the list.
  if (!hasFocus() || currentIndex().isValid()) return;
  QPainter painter(viewport());
  QStyleOptionFocusRect option;
  option.initFrom(this);
  option.rect = viewport()->rect().adjusted(1, 1, -1, -1);
  option.backgroundColor = palette().color(QPalette::Base);
  style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

}  // namespace kiv::qt
