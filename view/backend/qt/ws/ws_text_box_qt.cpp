// Text boxes over QTextLayout: the laid-out text of rich-text and base
// faces, its caret and hit questions, and its painting on the QPainter
// canvas.
//
// The layout is made at 96 DPI whatever the screen (a 12-point font is 16
// logical pixels), so metrics do not depend on the display. Line feeds
// become line separators (same length, so positions stay). Lines are
// placed one under the other, line-spacing apart when one is given, and
// the whole text is moved down in the box as its vertical alignment says.
// Styles become character formats, cut into pieces that do not overlap
// (format_ranges): a later range wins for an attribute both set.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "view/backend/qt/ws/ws_qt.h"

namespace kiv::qt {

// The QPainter canvas's hook for painting text boxes (canvas_qt.h, which
// cannot be included beside kws.h: the two describe fonts in their own
// terms).
using TextBoxPainter = bool (*)(QPainter& painter, QPointF at, const kws::TextBox& box);
void set_text_box_painter(TextBoxPainter painter);

namespace {

// The width of a line in a box without one.
constexpr qreal kUnbounded = 1e6;

// The paint device the layouts are made for: 96 DPI.
const QPaintDevice* layout_device() {
  static QImage* device = [] {
    auto* image = new QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
    image->setDotsPerMeterX(3780);
    image->setDotsPerMeterY(3780);
    return image;
  }();
  return device;
}

QColor qcolor(const kws::TextStyle& s) { return QColor(s.r, s.g, s.b, 255 - s.t); }

// What a style sets in a character format; false when it sets nothing (a
// size that is no size).
bool apply_style(const kws::TextStyle& st, QTextCharFormat& f) {
  switch (st.kind) {
    case kws::TextStyle::Kind::kBold: f.setFontWeight(QFont::Bold); return true;
    case kws::TextStyle::Kind::kItalic: f.setFontItalic(true); return true;
    case kws::TextStyle::Kind::kUnderline: f.setFontUnderline(true); return true;
    case kws::TextStyle::Kind::kStrike: f.setFontStrikeOut(true); return true;
    case kws::TextStyle::Kind::kColor: f.setForeground(qcolor(st)); return true;
    case kws::TextStyle::Kind::kBackdrop: f.setBackground(qcolor(st)); return true;
    case kws::TextStyle::Kind::kFamily:
      f.setFontFamilies(QStringList{QString::fromStdU16String(st.family).left(31)});
      return true;
    case kws::TextStyle::Kind::kSize:
      if (!(st.pixels > 0)) return false;
      f.setFontPointSize(st.pixels * 72.0 / 96.0);
      return true;
  }
  return false;
}

// The styles as format ranges that do not overlap. QTextLayout merges
// overlapping ranges itself, a later range winning for an attribute both
// set, but its cost grows with the square of the ranges. Here the text is
// cut at every start and end of a style; each piece takes, for each kind of
// attribute, the last style in the list over it that sets one (the same
// outcome), and neighbouring pieces with equal formats become one range.
// n log n for n styles.
QList<QTextLayout::FormatRange> format_ranges(const std::vector<kws::TextStyle>& styles) {
  struct Edge {
    uint64_t at;
    uint32_t style;
    bool begins;
  };
  std::vector<Edge> edges;
  QTextCharFormat probe;
  for (uint32_t i = 0; i < styles.size(); ++i) {
    const kws::TextStyle& st = styles[i];
    if (st.length == 0 || !apply_style(st, probe)) continue;
    edges.push_back({st.start, i, true});
    edges.push_back({uint64_t{st.start} + st.length, i, false});
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
  constexpr size_t kKinds = 8;
  std::array<std::set<uint32_t>, kKinds> over;  // per kind, the styles over the piece
  QList<QTextLayout::FormatRange> out;
  for (size_t e = 0; e < edges.size();) {
    uint64_t at = edges[e].at;
    for (; e < edges.size() && edges[e].at == at; ++e) {
      auto& kind = over[static_cast<size_t>(styles[edges[e].style].kind)];
      if (edges[e].begins) {
        kind.insert(edges[e].style);
      } else {
        kind.erase(edges[e].style);
      }
    }
    if (e == edges.size()) break;
    uint64_t end = edges[e].at;
    QTextCharFormat f;
    bool any = false;
    for (const auto& kind : over) {
      if (kind.empty()) continue;
      apply_style(styles[*kind.rbegin()], f);
      any = true;
    }
    if (!any) continue;
    if (!out.isEmpty() && static_cast<uint64_t>(out.back().start) + out.back().length == at && out.back().format == f) {
      out.back().length += static_cast<int>(end - at);
      continue;
    }
    QTextLayout::FormatRange r;
    r.start = static_cast<int>(at);
    r.length = static_cast<int>(end - at);
    r.format = f;
    out.append(r);
  }
  return out;
}

class QtTextBox : public kws::TextBox {
 public:
  explicit QtTextBox(const kws::TextBoxSpec& spec) : text_(spec.text) {
    QString s = QString::fromStdU16String(spec.text);
    s.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout_ = std::make_unique<QTextLayout>(s, qfont_of(spec.font), const_cast<QPaintDevice*>(layout_device()));
    // Sides beyond any screen are taken as unbounded (no overflow in Qt's
    // fixed-point layout arithmetic).
    double width = spec.size.width < kUnbounded ? spec.size.width : kUnbounded;
    double spacing = spec.line_spacing < kUnbounded ? spec.line_spacing : kUnbounded;
    QTextOption option;
    option.setWrapMode(spec.para.wrap && width > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    Qt::Alignment align = Qt::AlignLeft;
    if (width > 0 && spec.para.align == kws::HAlign::kCenter) align = Qt::AlignHCenter;
    if (width > 0 && spec.para.align == kws::HAlign::kRight) align = Qt::AlignRight;
    option.setAlignment(align);
    if (spec.tab_stop > 0) option.setTabStopDistance(spec.tab_stop);
    layout_->setTextOption(option);

    QList<QTextLayout::FormatRange> formats = format_ranges(spec.styles);
    layout_->setFormats(formats);

    layout_->beginLayout();
    qreal y = 0;
    while (true) {
      QTextLine line = layout_->createLine();
      if (!line.isValid()) break;
      line.setLineWidth(width > 0 ? width : kUnbounded);
      line.setPosition(QPointF(0, y));
      qreal h = spacing > 0 ? spacing : line.height();
      heights_.push_back(h);
      y += h;
    }
    layout_->endLayout();
    // An empty text still has a line.
    if (heights_.empty()) {
      QFontMetricsF metrics(layout_->font(), const_cast<QPaintDevice*>(layout_device()));
      trailing_line_ = true;
      heights_.push_back(spacing > 0 ? spacing : metrics.height());
      trailing_top_ = y;
    }
    height_ = y + (trailing_line_ ? heights_.back() : 0);
    double free = spec.size.height - height_;
    if (spec.size.height > 0 && free > 0) {
      if (spec.para.v_align == kws::VAlign::kMiddle) top_ = free / 2;
      else if (spec.para.v_align == kws::VAlign::kBottom) top_ = free;
    }
  }

  kws::TextRect caret(uint32_t position) const override {
    uint32_t p = std::min<uint32_t>(position, static_cast<uint32_t>(text_.size()));
    int n = line_of(p);
    if (is_trailing(n)) return kws::TextRect{0, top_ + trailing_top_, 0, heights_.back()};
    QTextLine line = layout_->lineAt(n);
    qreal x = line.cursorToX(static_cast<int>(p));
    qreal w = 0;
    if (p < line_end(n)) {
      int next = layout_->nextCursorPosition(static_cast<int>(p));
      w = std::fabs(line.cursorToX(next) - x);
    }
    return kws::TextRect{x, top_ + line.y(), w, heights_[static_cast<size_t>(n)]};
  }

  uint32_t hit(double px, double py, bool* trailing) const override {
    *trailing = false;
    double y = py - top_;
    int count = static_cast<int>(heights_.size());
    int n = 0;
    while (n + 1 < count && y >= line_top(n) + heights_[static_cast<size_t>(n)]) ++n;
    if (is_trailing(n)) return static_cast<uint32_t>(text_.size());
    QTextLine line = layout_->lineAt(n);
    uint32_t end = line_end(n);
    int on = line.xToCursor(px, QTextLine::CursorOnCharacter);
    int between = line.xToCursor(px, QTextLine::CursorBetweenCharacters);
    if (on < 0 || static_cast<uint32_t>(on) >= end) return end;
    *trailing = between > on;
    return static_cast<uint32_t>(on);
  }

  uint32_t line_count() const override { return static_cast<uint32_t>(heights_.size()); }

  kws::TextLine line(uint32_t index) const override {
    if (index >= heights_.size()) return kws::TextLine{};
    int n = static_cast<int>(index);
    if (is_trailing(n))
      return kws::TextLine{static_cast<uint32_t>(text_.size()), 0, top_ + trailing_top_, heights_.back()};
    QTextLine l = layout_->lineAt(n);
    return kws::TextLine{static_cast<uint32_t>(l.textStart()), static_cast<uint32_t>(l.textLength()), top_ + l.y(),
                         heights_[index]};
  }

  double width() const override {
    qreal w = 0;
    for (int i = 0; i < layout_->lineCount(); ++i) w = std::max(w, layout_->lineAt(i).naturalTextWidth());
    return w;
  }
  double height() const override { return height_; }

  std::vector<kws::TextRect> range_boxes(uint32_t start, uint32_t length) const override {
    std::vector<kws::TextRect> out;
    uint32_t end = start + length;
    for (int n = 0; n < layout_->lineCount(); ++n) {
      QTextLine l = layout_->lineAt(n);
      uint32_t a = std::max(start, static_cast<uint32_t>(l.textStart())), b = std::min(end, line_end(n));
      if (a >= b) continue;
      qreal x0 = l.cursorToX(static_cast<int>(a)), x1 = l.cursorToX(static_cast<int>(b));
      out.push_back(kws::TextRect{std::min(x0, x1), top_ + l.y(), std::fabs(x1 - x0), heights_[static_cast<size_t>(n)]});
    }
    return out;
  }

  void draw(QPainter& painter, QPointF at) const { layout_->draw(&painter, at + QPointF(0, top_)); }

 private:
  bool is_trailing(int n) const { return trailing_line_ && n == static_cast<int>(heights_.size()) - 1; }
  double line_top(int n) const { return is_trailing(n) ? trailing_top_ : layout_->lineAt(n).y(); }
  // The end of line n's characters, its line break left out.
  uint32_t line_end(int n) const {
    QTextLine l = layout_->lineAt(n);
    uint32_t end = static_cast<uint32_t>(l.textStart() + l.textLength());
    if (end > static_cast<uint32_t>(l.textStart()) && end <= text_.size() && text_[end - 1] == u'\n') --end;
    return end;
  }
  // The line holding the position: a position at a wrap point starts the
  // next line; the end of a text ending in a line break is on the empty
  // line after it.
  int line_of(uint32_t p) const {
    if (trailing_line_ && p >= text_.size()) return static_cast<int>(heights_.size()) - 1;
    int n = 0;
    while (n + 1 < layout_->lineCount() && static_cast<int>(p) >= layout_->lineAt(n + 1).textStart()) ++n;
    return n;
  }

  std::u16string text_;
  std::unique_ptr<QTextLayout> layout_;
  std::vector<double> heights_;  // per line, the trailing empty line included
  bool trailing_line_ = false;
  double trailing_top_ = 0;
  double height_ = 0;
  double top_ = 0;
};

bool paint_text_box(QPainter& painter, QPointF at, const kws::TextBox& box) {
  auto* q = dynamic_cast<const QtTextBox*>(&box);
  if (!q) return false;
  q->draw(painter, at);
  return true;
}

}  // namespace

std::unique_ptr<kws::TextBox> QtWindowSystem::make_text_box(const kws::TextBoxSpec& spec) {
  // Only this window system makes Qt text boxes, so the canvas learns to
  // paint them before the first one exists.
  set_text_box_painter(paint_text_box);
  return std::make_unique<QtTextBox>(spec);
}

}  // namespace kiv::qt
