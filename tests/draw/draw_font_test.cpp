// Fonts and paragraphs as plain descriptions (font! and para! objects read
// by the draw code) and their Qt forms.
#include <gtest/gtest.h>

#include <QFont>

#include <string>

#include "runtime/datatypes/symbol.h"
#include "tests/draw/draw_support.h"
#include "view/backend/qt/canvas/canvas_qt.h"

namespace kiv::drawtest {
namespace {

struct FontRow {
  const char* object;    // the fields of a font object
  const char* expected;  // its description as the recording canvas writes it
};

TEST(DrawFont, FontObjectsBecomeDescriptions) {
  const FontRow rows[] = {
      {"name: \"DejaVu Serif\" size: 12 style: [bold italic] angle: 30 color: 1.2.3",
       "font \"DejaVu Serif\" 12pt 16px bold italic angle 30 #010203"},
      {"name: \"A\" size: 9 style: 'underline", "font \"A\" 9pt 12px underline"},
      {"name: \"A\" size: 10 style: [strike 5 \"x\" nonsense]", "font \"A\" 10pt 13.3333px strike"},
      // Sizes that are no positive integer take the system font's.
      {"name: \"A\" size: 0", "font \"A\" 9pt 12px"},
      {"name: \"A\" size: none", "font \"A\" 9pt 12px"},
      {"name: \"A\" size: 12.5", "font \"A\" 9pt 12px"},
      // A 40-character name keeps its first 31 characters; counted as
      // characters, not bytes.
      {"name: \"0123456789012345678901234567890123456789\" size: 8",
       "font \"0123456789012345678901234567890\" 8pt 10.6667px"},
      {"name: append/dup copy \"\" #\"\u00e9\" 40 size: 8",
       "font \"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\" 8pt 10.6667px"},
      // No name: the system font's.
      {"size: 20 color: 0.0.0.255", "font \"DejaVu Sans\" 20pt 26.6667px #00000000"},
  };
  for (const FontRow& r : rows) {
    std::string source = "f: make object! [" + std::string(r.object) + "] [font f]";
    EXPECT_EQ(record(source), r.expected) << r.object;
  }
  EXPECT_EQ(record("f: make object! [name: \"A\"] [font 'f]"), "!draw-invalid @1 ['f]");
}

TEST(DrawFont, AntiAliasingAndTheQtFont) {
  RootedCell f = evaluate("make object! [name: \"DejaVu Sans\" size: 12 style: [bold italic] anti-alias?: false]");
  kws::FontSpec spec = draw::font_spec(f.get());
  // A font's anti-alias? false keeps the desktop's smoothing: it never
  // turns smoothing off.
  EXPECT_EQ(spec.quality, kws::FontSpec::Quality::kDefault);
  EXPECT_FLOAT_EQ(spec.pixels, 16);  // 12 points at 96 DPI
  QFont q = qt::to_qfont(spec);
  EXPECT_EQ(q.family().toStdString(), "DejaVu Sans");
  EXPECT_DOUBLE_EQ(q.pointSizeF(), 12);  // on a 96-DPI device: 16 pixels
  EXPECT_TRUE(q.bold());
  EXPECT_TRUE(q.italic());
  EXPECT_EQ(q.styleStrategy() & QFont::NoAntialias, 0);
  RootedCell g = evaluate("make object! [anti-alias?: 'ClearType]");
  EXPECT_EQ(draw::font_spec(g.get()).quality, kws::FontSpec::Quality::kClearType);
  RootedCell h = evaluate("make object! [anti-alias?: 'other]");
  EXPECT_EQ(draw::font_spec(h.get()).quality, kws::FontSpec::Quality::kDefault);
  RootedCell i = evaluate("make object! [anti-alias?: true]");
  EXPECT_EQ(draw::font_spec(i.get()).quality, kws::FontSpec::Quality::kAntialiased);
}

struct ParaRow {
  const char* type;
  const char* object;  // a para object's fields, or "none" for no object
  uint32_t code;       // bits 0-1 across, 2-3 up and down, 4 wrapping
};

TEST(DrawPara, ParaObjectsBecomeAlignmentAndWrapping) {
  const ParaRow rows[] = {
      {"base", "", 0x15},  // centred both ways; wrap? absent wraps
      {"base", "align: 'left v-align: 'top wrap?: false", 0x00},
      {"base", "align: 'right v-align: 'bottom wrap?: none", 0x1A},
      {"rich-text", "", 0x10},
      {"rich-text", "align: 'center v-align: 'middle", 0x15},
      {"button", "wrap?: false", 0x05},
      {"check", "wrap?: false", 0x04},
      {"text", "wrap?: false align: 'nonsense", 0x00},
      {"base", "none", 0x00},  // not an object: the zero paragraph
  };
  for (const ParaRow& r : rows) {
    std::string object = r.object;
    RootedCell para = evaluate(object == "none" ? "none" : "make object! [" + object + "]");
    kws::Kind kind = kws::Kind::kBase;
    ASSERT_TRUE(kws::kind_of_name(r.type, &kind)) << r.type;
    EXPECT_EQ(draw::para_spec(kind, para.get()).code(), r.code) << r.type << " [" << r.object << "]";
  }
  EXPECT_EQ(kws::ParaSpec::from_code(0x1A), (kws::ParaSpec{kws::HAlign::kRight, kws::VAlign::kBottom, true}));
  EXPECT_EQ(qt::to_qt_alignment(kws::ParaSpec::from_code(0x15)),
            static_cast<int>(Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap));
}

TEST(DrawFont, TheSystemFontComesFromSystemViewFonts) {
  evaluate("saved-view: system/view "
           "system/view: make object! [fonts: make object! [system: \"Mono Thing\" size: 11]]");
  EXPECT_EQ(record("f: make object! [size: 0] [font f]"), "font \"Mono Thing\" 11pt 14.6667px");
  kws::FontSpec s = draw::system_font();
  EXPECT_EQ(s.name, "Mono Thing");
  EXPECT_EQ(s.points, 11);
  evaluate("system/view/fonts: none");
  EXPECT_EQ(draw::system_font().name, "DejaVu Sans");
  evaluate("system/view: saved-view");
}

}  // namespace
}  // namespace kiv::drawtest
