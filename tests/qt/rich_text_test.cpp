// Faces that paint themselves and rich text over the Qt window system,
// offscreen, with the view engine booted: the metrics of text boxes
// against the font's own advances, style data rules (UTF-16 positions,
// clamped ranges, errors), and grab() probes of painted base faces.
#include <QAbstractButton>
#include <QCursor>
#include <QFont>
#include <QPixmap>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QFontMetricsF>
#include <QImage>
#include <QInputMethodEvent>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boot/startup.h"
#include "console/routines.h"
#include "runtime/collector.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/eval/interpreter.h"
#include "runtime/host/clipboard.h"
#include "runtime/host/image/image_backend.h"
#include "runtime/host/qt/clipboard_qt.h"
#include "runtime/stack.h"
#include "tests/unit/evaluate_support.h"
#include "view/qt/canvas/image_canvas_qt.h"
#include "view/qt/ws/window_system.h"
#include "view/qt/ws/ws_qt.h"
#include "view/gui/face.h"
#include "view/gui/gui.h"

namespace kiv {
namespace {

RootedCell evaluate(const std::string& source) { return test_support::evaluate_source(source); }

// The numbers of a value: an integer or float, or the two of a pair or point.
std::vector<double> numbers(const std::string& source) {
  RootedCell r = evaluate(source);
  const Cell* c = r.get();
  switch (TYPE_OF(c)) {
    case TYPE_INTEGER: return {static_cast<double>(integer::get(c))};
    case TYPE_FLOAT: return {float_::get(c)};
    case TYPE_PAIR: return {static_cast<double>(pair::x(c)), static_cast<double>(pair::y(c))};
    case TYPE_POINT2D: return {point::coordinate(c, 0), point::coordinate(c, 1)};
    default: return {};
  }
}
double number(const std::string& source) {
  std::vector<double> v = numbers(source);
  return v.empty() ? std::nan("") : v[0];
}
bool truth(const std::string& source) {
  RootedCell r = evaluate(source);
  return TYPE_OF(r.get()) == TYPE_LOGIC && r.get()->data1 != 0;
}

// The font the tables use, as the text boxes make it (96 DPI).
QFontMetricsF mono_metrics() {
  static QImage device = [] {
    QImage i(1, 1, QImage::Format_ARGB32_Premultiplied);
    i.setDotsPerMeterX(3780);
    i.setDotsPerMeterY(3780);
    return i;
  }();
  QFont f(QStringLiteral("DejaVu Sans Mono"));
  f.setPointSizeF(12);
  return QFontMetricsF(f, &device);
}

// An image! value's pixel as 0xAARRGGBB.
uint32_t pixel_of(const std::string& image_source, int x, int y) {
  RootedCell r = evaluate(image_source);
  image_backend::Bitmap* b = image::bitmap_of(r.get());
  if (!b || x < 0 || y < 0 || static_cast<uint32_t>(x) >= b->width || static_cast<uint32_t>(y) >= b->height)
    return 0;
  return b->pixels[static_cast<size_t>(y) * b->width + static_cast<size_t>(x)];
}

// The face's widget, null without one.
QWidget* widget_of(const std::string& face_source) {
  RootedCell face = evaluate(face_source);
  kws::Id id = gui::window_of(face.get());
  return qt::qt_window_system() ? qt::qt_window_system()->widget(id) : nullptr;
}

// The face's widget painted now.
QImage grab_face(const std::string& face_source) {
  QWidget* w = widget_of(face_source);
  if (!w) return QImage();
  return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

class RichText : public ::testing::Test {
 protected:
  void SetUp() override {
    evaluate(R"(mono: make font! [name: "DejaVu Sans Mono" size: 12]
      rt: func [text size /data d][make face! compose/only [type: 'rich-text text: (text) size: (size) font: mono data: (d)]])");
  }
};

TEST_F(RichText, CaretsAndHitsFollowTheFontsAdvances) {
  QFontMetricsF m = mono_metrics();
  double adv = m.horizontalAdvance(QLatin1Char('a'));
  evaluate("r: rt \"abcd\" 300x100");
  EXPECT_EQ(numbers("caret-to-offset r 1"), (std::vector<double>{0, 0}));
  EXPECT_NEAR(number("first caret-to-offset r 3"), 2 * adv, 0.5);
  // The lower end is the character's far corner: one advance on, one line down.
  std::vector<double> lower = numbers("caret-to-offset/lower r 2");
  ASSERT_EQ(lower.size(), 2u);
  EXPECT_NEAR(lower[0], 2 * adv, 0.5);
  EXPECT_NEAR(lower[1], m.height(), 1.0);
  struct Hit {
    double x;
    int caret, character;
  } hits[] = {
      {adv * 1.25, 2, 2},  // the leading half of b: the caret before it
      {adv * 1.75, 3, 2},  // its trailing half: the caret after it, the character itself
      {adv * 0.1, 1, 1},
      {adv * 20, 5, 5},    // past the end of the line
  };
  for (const Hit& h : hits) {
    std::string at = " make point2D! [" + std::to_string(h.x) + " 5]";
    EXPECT_EQ(number("offset-to-caret r" + at), h.caret) << h.x;
    EXPECT_EQ(number("offset-to-char r" + at), h.character) << h.x;
  }
  std::vector<double> size = numbers("size-text r");
  ASSERT_EQ(size.size(), 2u);
  EXPECT_NEAR(size[0], 4 * adv, 0.5);
  EXPECT_NEAR(number("rich-text/line-height? r 1"), m.height(), 1.0);
}

TEST_F(RichText, LinesWrapAtTheBoxWidthAndBreakAtLineFeeds) {
  double adv = mono_metrics().horizontalAdvance(QLatin1Char('a'));
  std::string width = std::to_string(static_cast<int>(std::ceil(adv * 6)));
  struct Case {
    std::string setup;
    int lines;
  } cases[] = {
      {"r: rt \"aaaa bbbb cccc\" " + width + "x200", 3},
      {"r/para: make para! [wrap?: false]", 1},
      {"r: rt \"abcdefghijklmnop\" " + width + "x200", 3},  // no space: broken anywhere
      {"r: rt \"ab^/cd^/\" 300x200", 3},                    // a final line feed leaves an empty line
      {"r: rt \"\" 300x200", 1},
      {"r: rt \"ab cd\" make point2D! [1e12 1e12]", 1},  // a box beyond any screen is unbounded
  };
  for (const Case& c : cases) {
    evaluate(c.setup);
    EXPECT_EQ(number("rich-text/line-count? r"), c.lines) << c.setup;
  }
  double lh = mono_metrics().height();
  evaluate("r: rt \"ab^/cd^/\" 300x200");
  std::vector<double> at = numbers("caret-to-offset r 4");
  ASSERT_EQ(at.size(), 2u);
  EXPECT_NEAR(at[0], 0, 0.01);
  EXPECT_NEAR(at[1], lh, 1.0);
  EXPECT_NEAR(number("second caret-to-offset r 7"), 2 * lh, 1.0);
}

// A character above U+FFFF is one position for the language and two
// UTF-16 units for the layout: carets, hits and style ranges after it
// land on the right characters.
TEST_F(RichText, PositionsAfterACharacterBeyondTheBasicPlaneAreConverted) {
  double adv = mono_metrics().horizontalAdvance(QLatin1Char('a'));
  evaluate("r: rt/data \"^(1F600)ab\" 300x100 [2x1 backdrop 255.0.0]");
  double a = number("first caret-to-offset r 2"), b = number("first caret-to-offset r 3");
  EXPECT_GT(a, 1);
  EXPECT_NEAR(b - a, adv, 0.5);
  std::string at = " make point2D! [" + std::to_string(b + adv / 4) + " 5]";
  EXPECT_EQ(number("offset-to-char r" + at), 3);
  EXPECT_EQ(number("offset-to-caret r make point2D! [" + std::to_string(a + adv * 0.8) + " 5]"), 3);
  // The backdrop lies behind a, not behind b nor the emoji.
  std::string image = "img: make image! [200x40 255.255.255] draw img compose [text 0x0 (r)] img";
  int y = 1;
  EXPECT_EQ(pixel_of(image, static_cast<int>(a + adv / 2), y), 0xFFFF0000u);
  EXPECT_EQ(pixel_of("img", static_cast<int>(b + adv / 2), y), 0xFFFFFFFFu);
  EXPECT_EQ(pixel_of("img", static_cast<int>(a / 2), y), 0xFFFFFFFFu);
}

TEST_F(RichText, RangesAreClampedToTheTextAndBadStylesRaiseDrawInvalid) {
  double adv = mono_metrics().horizontalAdvance(QLatin1Char('a'));
  // A range running past the end styles up to the end; ranges wholly
  // outside or empty style nothing and raise nothing.
  evaluate("r: rt/data \"abc\" 300x100 [2x100 backdrop 255.0.0 10x5 bold -3x2 italic 1x0 backdrop 0.0.255]");
  std::string image = "img: make image! [200x40 255.255.255] draw img compose [text 0x0 (r)] img";
  EXPECT_EQ(pixel_of(image, static_cast<int>(adv * 2.5), 1), 0xFFFF0000u);
  EXPECT_EQ(pixel_of("img", static_cast<int>(adv * 0.5), 1), 0xFFFFFFFFu);
  EXPECT_EQ(pixel_of("img", static_cast<int>(adv * 3.5), 1), 0xFFFFFFFFu);
  EXPECT_EQ(number("rich-text/line-count? r"), 1);
  // A decoration's colour and style word are consumed with it.
  evaluate("r/data: [1x2 underline 0.0.0 'wavy strike 1.2.3 'dot border 9.9.9 'x bold]");
  EXPECT_EQ(number("rich-text/line-count? r"), 1);
  struct Bad {
    const char* data;
    int at;  // the index the error's block is positioned at
  } bads[] = {
      {"[1x1 backdrop]", 2},
      {"[1x1 backdrop none]", 3},
      {"[1x1 backdrop 'red]", 3},
      {"[1x1 bold #FF0000]", 3},
      {"[1x1 frobnicate]", 2},
  };
  for (const Bad& b : bads) {
    std::string src = std::string("r/data: ") + b.data + " e: try [rich-text/line-count? r] all [error? e  e/id = 'draw-invalid  " +
                      std::to_string(b.at) + " = index? e/arg1]";
    EXPECT_TRUE(truth(src)) << b.data;
  }
  // Drawing a face with bad styles raises the same error.
  EXPECT_TRUE(truth("r/data: [1x1 backdrop] e: try [draw make image! 10x10 compose [text 0x0 (r)]] all [error? e  e/id = 'draw-invalid]"));
}

// Every range gets its own colour, however many distinct colours a text has.
TEST_F(RichText, EveryDistinctColourColoursItsRange) {
  double adv = mono_metrics().horizontalAdvance(QLatin1Char('a'));
  evaluate(R"(d: copy [] repeat i 70 [append d reduce [as-pair i 1 'backdrop make tuple! reduce [i 3 * i 200]]]
              r: rt/data append/dup copy "" #"x" 70 800x40 d)");
  std::string image = "img: make image! [800x40 255.255.255] draw img compose [text 0x0 (r)] img";
  for (int i : {1, 64, 65, 70}) {
    uint32_t expected = 0xFF000000u | (static_cast<uint32_t>(i) << 16) | (static_cast<uint32_t>(3 * i) << 8) | 200u;
    EXPECT_EQ(pixel_of(i == 1 ? image : "img", static_cast<int>(adv * (i - 0.5)), 1), expected) << i;
  }
}

// Styles that overlap: for each attribute the later range wins where both
// lie; styles of other attributes combine. Many one-character ranges of the
// same style are one range for Qt (bench/gui_scaling.sh measures them).
TEST_F(RichText, OverlappingStylesLaterWinsAndManyRangesShow) {
  double adv = mono_metrics().horizontalAdvance(QLatin1Char('a'));
  evaluate("r: rt/data \"abcd\" 300x40 [1x4 backdrop 255.0.0 2x1 backdrop 0.0.255 3x2 italic 4x1 backdrop 0.255.0]");
  std::string image = "img: make image! [200x40 255.255.255] draw img compose [text 0x0 (r)] img";
  EXPECT_EQ(pixel_of(image, static_cast<int>(adv * 0.5), 1), 0xFFFF0000u);
  EXPECT_EQ(pixel_of("img", static_cast<int>(adv * 1.5), 1), 0xFF0000FFu);
  EXPECT_EQ(pixel_of("img", static_cast<int>(adv * 2.5), 1), 0xFFFF0000u);
  EXPECT_EQ(pixel_of("img", static_cast<int>(adv * 3.5), 1), 0xFF00FF00u);
  // A later range over an earlier, shorter one hides it.
  evaluate("r/data: [2x1 backdrop 0.0.255 1x4 backdrop 255.0.0]");
  EXPECT_EQ(pixel_of(image, static_cast<int>(adv * 1.5), 1), 0xFFFF0000u);
  evaluate(R"(d: copy [] repeat i 32000 [append d reduce [as-pair i 1 'bold]]
              append d [32000x1 backdrop 0.0.255]
              r: rt/data append/dup copy "" #"x" 32000 400000x40 d)");
  EXPECT_EQ(number("rich-text/line-count? r"), 1);
}

class BaseFaces : public ::testing::Test {
 protected:
  void TearDown() override { evaluate("unview/all"); }
};

TEST_F(BaseFaces, ADrawBlockAndAnOnDrawingActorPaintTheFace) {
  evaluate(R"(
    b1: make face! [type: 'base offset: 0x0 size: 40x40 color: 255.255.255
                    draw: [pen off fill-pen 255.0.0 box 0x0 20x20]]
    b2: make face! [type: 'base offset: 50x0 size: 40x40 color: 255.255.255
                    actors: make object! [on-drawing: func [face event][
                      system/view/platform/draw-face face [pen off fill-pen 0.255.0 box 0x0 20x20]]]]
    win: make face! [type: 'window text: "base" size: 100x50 offset: 10x10 pane: reduce [b1 b2]]
    view/no-wait win)");
  QImage one = grab_face("b1");
  ASSERT_FALSE(one.isNull());
  EXPECT_EQ(one.pixel(5, 5), 0xFFFF0000u);
  EXPECT_EQ(one.pixel(30, 30), 0xFFFFFFFFu);
  QImage two = grab_face("b2");
  ASSERT_FALSE(two.isNull());
  EXPECT_EQ(two.pixel(5, 5), 0xFF00FF00u);
  EXPECT_EQ(two.pixel(30, 30), 0xFFFFFFFFu);
}

// A face's drawing with geometry Qt cannot take paints the rest of it.
TEST_F(BaseFaces, ADrawBlockWithNonFiniteGeometryPaintsTheRest) {
  evaluate(R"(
    b1: make face! [type: 'base offset: 0x0 size: 40x40 color: 255.255.255
                    draw: [fill-pen radial 0.0.255 0.0.0 0x0 1.#NaN box 0x0 10x10
                           fill-pen radial 0.0.255 0.0.0 0x0 10 (1e308, 1e308) box 0x0 10x10
                           shadow 2x2 2147483647 1 0.0.0 pen off fill-pen 255.0.0 box 20x20 30x30]]
    win: make face! [type: 'window text: "hostile" size: 100x50 offset: 10x10 pane: reduce [b1]]
    view/no-wait win)");
  QImage one = grab_face("b1");
  ASSERT_FALSE(one.isNull());
  EXPECT_EQ(one.pixel(25, 25), 0xFFFF0000u);
  EXPECT_EQ(one.pixel(35, 35), 0xFFFFFFFFu);
}

TEST_F(BaseFaces, AFacesImageAndTextArePaintedUnderItsDrawing) {
  evaluate(R"(
    pic: make image! [4x4 0.0.255]
    b1: make face! [type: 'base offset: 0x0 size: 40x40 color: 255.255.255 image: pic
                    draw: [pen off fill-pen 255.0.0 box 0x0 10x10]]
    b2: make face! [type: 'base offset: 50x0 size: 60x40 color: 255.255.255 text: "WW"
                    font: make font! [name: "DejaVu Sans Mono" size: 20 color: 0.128.0]]
    win: make face! [type: 'window text: "base" size: 120x50 offset: 10x10 pane: reduce [b1 b2]]
    view/no-wait win)");
  QImage one = grab_face("b1");
  ASSERT_FALSE(one.isNull());
  EXPECT_EQ(one.pixel(5, 5), 0xFFFF0000u);    // the drawing over the image
  EXPECT_EQ(one.pixel(30, 30), 0xFF0000FFu);  // the image stretched over the face
  QImage two = grab_face("b2");
  ASSERT_FALSE(two.isNull());
  // The text, centred both ways, in the font's colour; the corners stay clear.
  int green = 0;
  for (int y = 0; y < two.height(); ++y)
    for (int x = 0; x < two.width(); ++x)
      if (qGreen(two.pixel(x, y)) > 60 && qRed(two.pixel(x, y)) < 60) ++green;
  EXPECT_GT(green, 20);
  EXPECT_EQ(two.pixel(1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(two.pixel(58, 38), 0xFFFFFFFFu);
}

TEST_F(BaseFaces, WindowsAndPanelsWithoutADrawingShowTheirImageOnly) {
  evaluate(R"(
    pic: make image! [4x4 0.0.255]
    p1: make face! [type: 'panel offset: 10x10 size: 30x30 color: 255.255.255 image: pic text: "WW"]
    p2: make face! [type: 'panel offset: 50x10 size: 30x30 color: 255.255.255]
    win: make face! [type: 'window text: "images" size: 120x60 offset: 10x10 image: pic
                     pane: reduce [p1 p2]]
    view/no-wait win)");
  QImage panel = grab_face("p1");
  ASSERT_FALSE(panel.isNull());
  // The image covers the whole panel; its text is not painted.
  for (QPoint at : {QPoint(1, 1), QPoint(15, 15), QPoint(28, 28)}) EXPECT_EQ(panel.pixel(at), 0xFF0000FFu) << at.x();
  QImage window = grab_face("win");
  ASSERT_FALSE(window.isNull());
  EXPECT_EQ(window.pixel(5, 5), 0xFF0000FFu);
  EXPECT_EQ(window.pixel(110, 50), 0xFF0000FFu);
  EXPECT_EQ(window.pixel(65, 25), 0xFFFFFFFFu);  // the panel without an image
  // An image given later is shown too.
  evaluate("p2/image: pic");
  EXPECT_EQ(grab_face("p2").pixel(15, 15), 0xFF0000FFu);
}

TEST_F(BaseFaces, TheTextCommandFillsARichTextFacesBoxWithItsColourFirst) {
  evaluate(R"(
    filled: make face! [type: 'rich-text size: 20x20 color: 255.0.0 text: "."]
    half: make face! [type: 'rich-text size: 20x20 color: 255.0.0.128 text: "."]
    clear: make face! [type: 'rich-text size: 20x20 color: none text: "."]
    b: make face! [type: 'base offset: 0x0 size: 100x40 color: 255.255.255
                   draw: compose [text 10x10 (filled) text 40x10 (half) text 70x10 (clear)]]
    win: make face! [type: 'window text: "fill" size: 100x40 offset: 10x10 pane: reduce [b]]
    view/no-wait win)");
  QImage img = grab_face("b");
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.pixel(27, 27), 0xFFFF0000u);  // inside the first box
  EXPECT_EQ(img.pixel(32, 32), 0xFFFFFFFFu);  // past its size
  EXPECT_EQ(img.pixel(8, 8), 0xFFFFFFFFu);    // before its corner
  QRgb blend = img.pixel(57, 27);
  EXPECT_EQ(qRed(blend), 255);
  EXPECT_NEAR(qGreen(blend), 127, 3);
  EXPECT_EQ(img.pixel(87, 27), 0xFFFFFFFFu);  // no colour: no fill
}

TEST_F(BaseFaces, AnImageCursorShowsThePictureWithItsHotSpotInTheMiddle) {
  evaluate(R"(
    arrow: make image! [6x4 255.0.0]
    b: make face! [type: 'base offset: 0x0 size: 40x40 options: compose [cursor: (arrow)]]
    win: make face! [type: 'window text: "cursor" size: 60x50 offset: 10x10 pane: reduce [b]]
    view/no-wait win)");
  QWidget* base = widget_of("b");
  ASSERT_NE(base, nullptr);
  QCursor shown = base->cursor();
  ASSERT_EQ(shown.shape(), Qt::BitmapCursor);
  QImage picture = shown.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(picture.size(), QSize(6, 4));
  EXPECT_EQ(picture.pixel(5, 3), 0xFFFF0000u);
  EXPECT_EQ(shown.hotSpot(), QPoint(3, 2));
  // A word again gives the system's shape; a picture set later is shown.
  evaluate("b/options: [cursor: cross]");
  EXPECT_EQ(base->cursor().shape(), Qt::CrossCursor);
  evaluate("b/options: compose [cursor: (make image! [2x2 0.0.255])]");
  EXPECT_EQ(base->cursor().shape(), Qt::BitmapCursor);
  EXPECT_EQ(base->cursor().pixmap().toImage().convertToFormat(QImage::Format_ARGB32).pixel(0, 0), 0xFF0000FFu);
}

TEST_F(BaseFaces, LabelsOfChecksAndRadiosSizedByTheLayoutFitBesideTheirMark) {
  evaluate(R"(
    win: layout [check "Dark Mode" radio "Dark Mode" check "A much longer label than the rest" radio "x"]
    view/no-wait win)");
  for (int i = 1; i <= 4; ++i) {
    std::string face = "win/pane/" + std::to_string(i);
    auto* button = qobject_cast<QAbstractButton*>(widget_of(face));
    ASSERT_NE(button, nullptr) << i;
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    bool radio = qobject_cast<QRadioButton*>(button) != nullptr;
    QRect label = button->style()->subElementRect(radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents,
                                                  &option, button);
    int needed = label.left() + QFontMetrics(button->font()).horizontalAdvance(button->text());
    EXPECT_LE(needed, button->width()) << button->text().toStdString();
    EXPECT_LE(label.left(), 16) << i;
  }
}

TEST_F(BaseFaces, ASeeThroughWindowWithoutACompositorPaintsItsColourOpaque) {
  // The offscreen platform has no compositor.
  evaluate(R"(
    win: make face! [type: 'window text: "glass" size: 60x40 offset: 10x10 color: 0.0.255.128 flags: [no-border]]
    view/no-wait win)");
  QWidget* window = widget_of("win");
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->testAttribute(Qt::WA_TranslucentBackground));
  QImage w = grab_face("win");
  ASSERT_FALSE(w.isNull());
  EXPECT_EQ(w.pixel(30, 20), 0xFF0000FFu);
  EXPECT_EQ(w.pixel(58, 38), 0xFF0000FFu);
}

TEST_F(BaseFaces, ASeeThroughChildShowsItsParentThrough) {
  evaluate(R"(
    clear-child: make face! [type: 'base offset: 10x10 size: 20x20 color: 255.0.0.255]
    half-child: make face! [type: 'base offset: 40x10 size: 20x20 color: 255.0.0.128]
    win: make face! [type: 'window text: "see-through" size: 80x40 offset: 10x10 color: 0.0.255
                     pane: reduce [clear-child half-child]]
    view/no-wait win)");
  QImage w = grab_face("win");
  ASSERT_FALSE(w.isNull());
  EXPECT_EQ(w.pixel(20, 20), 0xFF0000FFu);
  QRgb half = w.pixel(50, 20);
  EXPECT_NEAR(qRed(half), 127, 3);
  EXPECT_NEAR(qBlue(half), 128, 3);
  EXPECT_EQ(w.pixel(70, 35), 0xFF0000FFu);
}

TEST_F(BaseFaces, PressesHoldTheMouseAndTheCursorAndInputMethodFollowTheFace) {
  evaluate(R"(
    typed: copy ""
    b: make face! [type: 'base offset: 0x0 size: 40x40 options: [cursor: hand]]
    r: make face! [type: 'rich-text offset: 50x0 size: 60x40 text: "x"
                   actors: make object! [on-key: func [face event][append typed event/key]]]
    win: make face! [type: 'window text: "capture" size: 120x50 offset: 10x10 pane: reduce [b r]]
    view/no-wait win)");
  auto* base = dynamic_cast<qt::FaceWidget*>(widget_of("b"));
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->cursor().shape(), Qt::PointingHandCursor);
  // Two presses before a release count two; the first takes the mouse, the
  // first release lets it go.
  QTest::mousePress(base, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(QWidget::mouseGrabber(), base);
  QTest::mousePress(base, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(base->capture_count, 2);
  QTest::mouseRelease(base, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(base->capture_count, 1);
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
  QTest::mouseRelease(base, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(base->capture_count, 0);
  // Hiding a face ends its capture.
  QTest::mousePress(base, Qt::LeftButton, {}, QPoint(5, 5));
  evaluate("b/visible?: false");
  EXPECT_EQ(base->capture_count, 0);
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);

  QWidget* rich = widget_of("r");
  ASSERT_NE(rich, nullptr);
  EXPECT_TRUE(rich->inputMethodQuery(Qt::ImEnabled).toBool());
  EXPECT_FALSE(base->inputMethodQuery(Qt::ImEnabled).toBool());
  EXPECT_TRUE(rich->inputMethodQuery(Qt::ImCursorRectangle).toRect().isValid());
  QInputMethodEvent commit;
  commit.setCommitString(QString::fromUtf8("\xC3\xA9\xF0\x9F\x98\x80"));
  QCoreApplication::sendEvent(rich, &commit);
  EXPECT_TRUE(truth("typed = \"^(E9)^(1F600)\""));
}

}  // namespace
}  // namespace kiv

namespace {
void start_qt_application() { kiv::qt::make_window_system(); }
}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  // What this program holds, as kiv does (boot/programs/main_kiv.cpp).
  kiv::gui::set_window_system(kiv::qt::make_window_system);
  kiv::qt::install_image_canvas();
  kiv::image::set_face_renderer(kiv::gui::render_face);
  // The routine entries of the view layer and the console.
  kiv::gui::install_routines();
  kiv::console::install_front_routines();
  kiv::console::install_stdin_routines();
  kiv::console::install_cfg_routines();
  kiv::clipboard::install(kiv::clipboard::qt_backend(start_qt_application));
  kiv::stack::set_uncaught_error_handler(nullptr);
  kiv::boot::start();
  return RUN_ALL_TESTS();
}
