// The file, folder and font dialogs over Qt's own. They run Qt's loop
// while they are open, owned by the active window. Tests script them: a
// queued answer is taken in place of opening a dialog.
//
// Also the text caret a face tells the input method: a rectangle kept per
// window, answered to Qt's input method queries.
#include <cstdlib>

#include <QApplication>
#include <QInputMethod>
#include <QFileDialog>
#include <QFontDialog>
#include <QFontDatabase>
#include <QFontInfo>

#include "view/qt/ws/ws_qt.h"

namespace kiv::qt {
namespace {

// Qt's filter text: "label (pattern pattern)" entries joined by ";;"; a
// pattern list keeps its patterns, separated by semicolons or spaces.
QString filter_of(const std::vector<std::u16string>& filter) {
  QStringList parts;
  for (size_t i = 0; i + 1 < filter.size(); i += 2) {
    QString label = QString::fromStdU16String(filter[i]);
    QString pattern = QString::fromStdU16String(filter[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
    parts << label + QStringLiteral(" (") + pattern + QStringLiteral(")");
  }
  return parts.join(QStringLiteral(";;"));
}

}  // namespace

// The font a font dialog starts on: the font given, or the desktop's
// default family at its size for a font that names none; a generic name
// (such as "Monospace") shown as the family it stands for; the style of
// that family of the font's weight and slant, the regular one for a plain
// font. given_way: a proportional font gave way to the system's
// fixed one in a list of fixed-width fonts.
QFont font_dialog_start(const kws::FontSpec& initial, bool fixed_only, bool* given_way) {
  QFont desktop = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  QFont start = qfont_of(initial);
  if (initial.name.empty()) start.setFamily(desktop.family());
  if (!(initial.size > 0) && desktop.pointSizeF() > 0) start.setPointSizeF(desktop.pointSizeF());
  QString family = QFontInfo(start).family();
  // A list of fixed-width fonts must hold the family shown: the family a
  // generic name stands for may not be known as fixed-width (its name then
  // stays), and a proportional font gives way to the system's fixed one.
  *given_way = false;
  if (fixed_only && !QFontDatabase::isFixedPitch(family)) {
    *given_way = !QFontDatabase::isFixedPitch(start.family());
    family = *given_way ? QFontDatabase::systemFont(QFontDatabase::FixedFont).family() : start.family();
  }
  if (!family.isEmpty() && family != start.family()) start.setFamily(family);
  // The style the font matcher takes for the family at the font's weight
  // and slant (its regular face for a plain font, not a condensed one),
  // else the style of the nearest weight.
  QFont plain(start.family());
  plain.setBold(start.bold());
  plain.setItalic(start.italic());
  QFontInfo matched(plain);
  if (!matched.styleName().isEmpty() && matched.bold() == start.bold() && matched.italic() == start.italic()) {
    start.setStyleName(matched.styleName());
    return start;
  }
  int want = start.bold() ? QFont::Bold : QFont::Normal;
  int best = -1;
  for (const QString& style : QFontDatabase::styles(start.family())) {
    // An oblique style slants as an italic one does.
    QFont face = QFontDatabase::font(start.family(), style, 12);
    if ((face.style() != QFont::StyleNormal) != start.italic()) continue;
    int distance = std::abs(face.weight() - want);
    if (best < 0 || distance < best) {
      best = distance;
      start.setStyleName(style);
    }
  }
  return start;
}

void QtWindowSystem::queue_dialog_answer(std::optional<std::vector<std::u16string>> answer) {
  dialog_answers_.push_back(std::move(answer));
}

std::optional<std::vector<std::u16string>> QtWindowSystem::scripted_answer(bool* scripted) {
  *scripted = !dialog_answers_.empty();
  if (!*scripted) return std::nullopt;
  auto answer = dialog_answers_.front();
  dialog_answers_.erase(dialog_answers_.begin());
  return answer;
}

std::optional<std::vector<std::u16string>> QtWindowSystem::request_file(const kws::FileRequest& r) {
  // The press whose handler asks is over for the window it went to.
  pressed_ = kws::kNone;
  bool scripted = false;
  auto answer = scripted_answer(&scripted);
  if (scripted) return answer;
  QWidget* owner = QApplication::activeWindow();
  QString title = QString::fromStdU16String(r.title);
  // A name with a folder opens in that folder with the file's name filled
  // in; a bare name is filled in.
  QString start = QString::fromStdU16String(r.name);
  QString filter = filter_of(r.filter);
  QStringList chosen;
  if (r.save) {
    QString one = QFileDialog::getSaveFileName(owner, title, start, filter);
    if (!one.isEmpty()) chosen << one;
  } else if (r.multiple) {
    chosen = QFileDialog::getOpenFileNames(owner, title, start, filter);
  } else {
    QString one = QFileDialog::getOpenFileName(owner, title, start, filter);
    if (!one.isEmpty()) chosen << one;
  }
  if (chosen.isEmpty()) return std::nullopt;
  std::vector<std::u16string> out;
  for (const QString& c : chosen) out.push_back(c.toStdU16String());
  return out;
}

std::optional<std::vector<std::u16string>> QtWindowSystem::request_dir(const kws::FileRequest& r) {
  pressed_ = kws::kNone;
  bool scripted = false;
  auto answer = scripted_answer(&scripted);
  if (scripted) return answer;
  QString dir = QFileDialog::getExistingDirectory(QApplication::activeWindow(), QString::fromStdU16String(r.title),
                                                  QString::fromStdU16String(r.name));
  if (dir.isEmpty()) return std::nullopt;
  return std::vector<std::u16string>{dir.toStdU16String()};
}

std::optional<kws::FontSpec> QtWindowSystem::request_font(const kws::FontSpec& initial, bool fixed_only) {
  pressed_ = kws::kNone;
  bool scripted = false;
  auto answer = scripted_answer(&scripted);
  if (scripted) {
    if (!answer || answer->empty()) return std::nullopt;
    kws::FontSpec f = initial;
    f.name = (*answer)[0];
    return f;
  }
  bool ok = false;
  // The dialog lists real families, in a style it is given (it would
  // otherwise pick one of its own).
  bool given_way = false;
  QFont start = font_dialog_start(initial, fixed_only, &given_way);
  QFontDialog::FontDialogOptions options;
  if (fixed_only) options |= QFontDialog::MonospacedFonts;
  QFont chosen = QFontDialog::getFont(&ok, start, QApplication::activeWindow(), QString(), options);
  if (!ok) return std::nullopt;
  kws::FontSpec f = initial;
  // The family the dialog showed for a generic name keeps that name.
  if (chosen.family() != start.family() || f.name.empty() || given_way) f.name = chosen.family().toStdU16String();
  f.size = chosen.pointSizeF() > 0 ? chosen.pointSizeF() : f.size;
  f.bold = chosen.weight() == QFont::Bold;
  f.italic = chosen.italic();
  f.underline = chosen.underline();
  f.strike = chosen.strikeOut();
  return f;
}

// ---------------------------------------------------------------------------
// The caret.

void QtWindowSystem::set_caret(kws::Id window, std::optional<kws::Rect> caret) {
  Slot* s = find(window);
  if (!s) return;
  if (caret) s->caret = QRect(caret->x, caret->y, std::max(0, caret->width), std::max(0, caret->height));
  else s->caret.reset();
  QWidget* w = container(*s);
  if (w->hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}

QRect QtWindowSystem::caret_rect(kws::Id window) const {
  const Slot* s = find(window);
  return s && s->caret ? *s->caret : QRect();
}

}  // namespace kiv::qt
