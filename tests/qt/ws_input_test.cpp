// Input as the Qt window system translates it, offscreen: keys with their
// key words and characters (a character outside the BMP whole, a modifier
// alone), the wheel in steps, a stop on a key keeping a field's text, the
// pointer's over and away; and the clipboard's round trips.
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/host/clipboard.h"
#include "view/qt/ws/window_system.h"
#include "view/qt/ws/ws_qt.h"
#include "tests/qt/qt_fixture.h"

namespace {

using kiv::kws::CreateSpec;
using kiv::kws::Event;
using kiv::kws::Id;
using kiv::kws::Kind;
namespace type = kiv::kws::event_type;
namespace eflag = kiv::kws::event_flag;

// Logs each event as "TYPE KEY" (the key word or the code point) or
// "TYPE PICKED" for the wheel.
struct Recorder : kiv::kws::Sink {
  // One line per event, appended together with events below, so log[i] describes events[i].
  std::vector<std::string> log;
  std::vector<Event> events;
  // The answer to give for an event; true is a stop. Left empty, event() answers false and the
  // input goes on to the control.
  std::function<bool(const Event&)> react;
  bool event(const Event& e) override {
    std::string line;
    switch (e.type) {
      case type::kKeyDown: line = "key-down"; break;
      case type::kKey: line = "key"; break;
      case type::kKeyUp: line = "key-up"; break;
      case type::kWheel: line = "wheel"; break;
      case type::kOver: line = e.flags & eflag::kAway ? "away" : "over"; break;
      case type::kChange: line = "change"; break;
      default: line = std::to_string(e.type); break;
    }
    // Named keys log their word, all others their code point as a number: A pressed gives
    // "key-down 65", Left gives "key-down left".
    if (e.type == type::kKeyDown || e.type == type::kKey || e.type == type::kKeyUp)
      line += " " + (e.key_name.empty() ? std::to_string(static_cast<uint32_t>(e.key)) : e.key_name);
    // to_string writes six decimals and the cut keeps four characters, sign included: 1 becomes
    // "1.00" and -1 becomes "-1.0".
    if (e.type == type::kWheel) line += " " + std::to_string(e.picked).substr(0, 4);
    log.push_back(line);
    events.push_back(e);
    return react ? react(e) : false;
  }
  void paint(Id, kiv::kws::Canvas&) override {}
  void screens_changed() override {}
};

// A window with a field, shown with the field focused.
class QtInput : public QtFixture<Recorder> {
 protected:
  // The base SetUp runs first because the helpers need its ws. Clearing last drops whatever
  // creating and showing the window logged, so a test can compare the whole log.
  void SetUp() override {
    QtFixture::SetUp();
    window = make_window(300, 200, u"I");
    field = make_child(window, Kind::kField, {10, 10}, {120, 30});
    ws->show_window(window, field);
    sink.log.clear();
    sink.events.clear();
  }
  // The key events of the log only.
  std::vector<std::string> keys() const {
    // The prefix "key" covers key, key-down and key-up and leaves out lines such as "change" or
    // "over".
    std::vector<std::string> out;
    for (const std::string& l : sink.log)
      if (l.rfind("key", 0) == 0) out.push_back(l);
    return out;
  }
  // Only the angle delta is filled in, in Qt's unit of 120 per wheel notch; the pixel delta stays
  // null. sendEvent delivers before it returns, so the event can live on the stack.
  void wheel(QWidget* target, int delta) {
    QPointF at(5, 5);
    QWheelEvent w(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &w);
  }

  Id window = 0, field = 0;
};

using Keys = std::vector<std::string>;

// All cases type into the same field one after the other. Only the log is cleared between them, so
// the text builds up.
TEST_F(QtInput, KeysGiveTheirCharactersAndWords) {
  struct Case {
    const char* name;
    std::function<void(QWidget*)> press;
    Keys expected;
  };
  const Case cases[] = {
      {"a letter: its key's character, then the typed one", [](QWidget* w) { QTest::keyClick(w, Qt::Key_A); },
       {"key-down 65", "key 97", "key-up 65"}},
      {"shift and a letter: the character typed",
       [](QWidget* w) {
         // The text "A" is passed explicitly. QTest sends Shift's own press before the letter and
         // its release after it, which gives the two outer entries expected.
         QTest::sendKeyEvent(QTest::Press, w, Qt::Key_A, QStringLiteral("A"), Qt::ShiftModifier);
         QTest::sendKeyEvent(QTest::Release, w, Qt::Key_A, QStringLiteral("A"), Qt::ShiftModifier);
       },
       {"key-down left-shift", "key-down 65", "key 65", "key-up 65", "key-up left-shift"}},
      {"Left: its word three times", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Left); },
       {"key-down left", "key left", "key-up left"}},
      {"F5", [](QWidget* w) { QTest::keyClick(w, Qt::Key_F5); }, {"key-down F5", "key F5", "key-up F5"}},
      {"Shift alone: key-down and key-up, no key", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Shift); },
       {"key-down left-shift", "key-up left-shift"}},
      {"Ctrl with a letter: a control character",
       [](QWidget* w) { QTest::keyClick(w, Qt::Key_C, Qt::ControlModifier); },
       {"key-down left-control", "key-down 67", "key 3", "key-up 67", "key-up left-control"}},
      {"a character outside the BMP arrives whole",
       [](QWidget* w) {
         // One code point, 0x1F600 = 128512, but two UTF-16 units in the QString. Key_unknown
         // names no character, so the number expected has to come from the text, joined from both
         // units.
         QString emoji = QString::fromUcs4(U"\U0001F600", 1);
         QTest::sendKeyEvent(QTest::Press, w, Qt::Key_unknown, emoji, Qt::NoModifier);
         QTest::sendKeyEvent(QTest::Release, w, Qt::Key_unknown, emoji, Qt::NoModifier);
       },
       {"key-down 128512", "key 128512", "key-up 128512"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink.log.clear();
    c.press(ws->widget(field));
    EXPECT_EQ(keys(), c.expected);
  }
  // The emoji reached the field whole too.
  EXPECT_TRUE(ws->text(field).find(u"\U0001F600") != std::u16string::npos);
}

// The first key runs without a reaction and lands in the field. The second is stopped at its key
// event, so the text stays "x" while key-down and key-up are still reported.
TEST_F(QtInput, AStopOnTheTypedKeyKeepsTheFieldsText) {
  QWidget* w = ws->widget(field);
  QTest::keyClick(w, Qt::Key_X);
  ASSERT_EQ(ws->text(field), u"x");
  sink.react = [](const Event& e) { return e.type == type::kKey; };
  QTest::keyClick(w, Qt::Key_Y);
  EXPECT_EQ(ws->text(field), u"x");
  // 88 and 89 are the keys X and Y, 120 and 121 the typed x and y.
  EXPECT_EQ(keys(), (Keys{"key-down 88", "key 120", "key-up 88", "key-down 89", "key 121", "key-up 89"}));
}

// 240 is two notches in one event and must arrive as one event of 2 steps, not as two events. The
// full log is compared, so nothing else may be sent.
TEST_F(QtInput, TheWheelGivesStepsAwayFromTheUserAsPositive) {
  QWidget* w = ws->widget(field);
  wheel(w, 120);
  wheel(w, -120);
  wheel(w, 240);
  EXPECT_EQ(sink.log, (Keys{"wheel 1.00", "wheel -1.0", "wheel 2.00"}));
  ASSERT_EQ(sink.events.size(), 3u);
  EXPECT_EQ(sink.events[0].picked_kind, kiv::kws::Picked::kFloat);
  EXPECT_EQ(sink.events[0].window, field);
}

TEST_F(QtInput, ThePointerEnteringAndLeavingGivesOverAndAway) {
  QWidget* w = ws->widget(field);
  // Enter and Leave are made by hand and sent straight to the widget, so the test doesn't depend
  // on where the cursor is.
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(w, &enter);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(w, &leave);
  EXPECT_EQ(sink.log, (Keys{"over", "away"}));
}

// ---------------------------------------------------------------------------
// The clipboard.

using kiv::clipboard::Content;
namespace clip = kiv::clipboard;

// Writes the content and reads it back through the same backend. ASSERT macros need a void
// function, so a null backend is recorded by EXPECT and then left by the plain check, with an
// empty Content.
Content round_trip(const Content& written) {
  const clip::Backend* b = clip::backend();
  EXPECT_NE(b, nullptr);
  Content read;
  if (!b) return read;
  EXPECT_TRUE(b->write(written));
  EXPECT_TRUE(b->read(&read));
  return read;
}

TEST(QtClipboard, RoundTrips) {
  // Runs before round_trip first asks for the clipboard backend.
  kiv::qt::make_window_system();
  Content text;
  text.kind = clip::Kind::kText;
  // Holds all three line ends: LF, CRLF and a lone CR. The comparison is made after normalizing,
  // so the form in which the clipboard returns them doesn't matter.
  text.text = "one\ntwo\r\nthree\rfour";
  Content got = round_trip(text);
  EXPECT_EQ(got.kind, clip::Kind::kText);
  EXPECT_EQ(clip::normalize_line_ends(got.text), "one\ntwo\nthree\nfour");

  Content files;
  files.kind = clip::Kind::kFiles;
  // The second path is 315 bytes long and has two-byte UTF-8 letters, so neither a short fixed
  // buffer nor a wrong encoding would pass.
  files.files = {"/tmp/a b.txt", "/tmp/" + std::string(300, 'n') + "/\xC3\xA9t\xC3\xA9.txt"};
  got = round_trip(files);
  EXPECT_EQ(got.kind, clip::Kind::kFiles);
  EXPECT_EQ(got.files, files.files);

  // A 1x1 PNG (a red pixel).
  QImage image(1, 1, QImage::Format_ARGB32);
  // A QImage made from a size alone has undefined pixels until it is filled.
  image.fill(QColor(255, 0, 0));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(image.save(&buffer, "PNG"));
  Content picture;
  picture.kind = clip::Kind::kImage;
  picture.image.assign(png.begin(), png.end());
  got = round_trip(picture);
  EXPECT_EQ(got.kind, clip::Kind::kImage);
  // Compared byte for byte: the PNG has to come back as written, not encoded anew.
  EXPECT_EQ(got.image, picture.image);

  // The picture is still on the clipboard here. Writing an empty Content must clear it, and the
  // read must succeed with kind none.
  got = round_trip(Content{});
  EXPECT_EQ(got.kind, clip::Kind::kNone);
}

TEST(QtClipboard, LineEndsOfTextFromTheSystem) {
  EXPECT_EQ(clip::normalize_line_ends(""), "");
  EXPECT_EQ(clip::normalize_line_ends("a\r\n\r\nb"), "a\n\nb");
  // CR, CRLF, LF, CR: four line ends. The first CR stands alone since another CR follows it, and
  // the pair after it counts once.
  EXPECT_EQ(clip::normalize_line_ends("\r\r\n\n\r"), "\n\n\n\n");
}

}  // namespace
