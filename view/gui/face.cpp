/*
 * Translates between interpreter cells and the window system's plain values, and keeps the link
 * between a face and its window. intern_words fills three symbol tables, and the word, flag and
 * kind tests then compare canonical symbols instead of text, so it has to run before them. Field
 * reads hand out copies, and the font, para and flag readers are built on those, leaving defaults
 * where a value has the wrong type. The link runs both ways: window_of reads a handle in the
 * face's state block, face_of_window goes through a slot index kept as the window's user data.
 */
#include "view/gui/face.h"

#include <cmath>
#include <vector>

#include "runtime/datatypes/context.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/time.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/word.h"
#include "runtime/handles.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/support.h"
#include "runtime/unicode.h"

namespace kiv::gui {
namespace {

// Indexed by W, so the order here must be the enum's order. The fixed size rejects a surplus text
// at compile time, but a missing one leaves a null entry and two swapped ones go unnoticed.
const char* const kWordTexts[static_cast<uint32_t>(W::kCount)] = {
    "screen",
    "bold", "italic", "underline", "strike",
    "left", "center", "right", "top", "middle", "bottom",
    "cursor", "hint", "tabs", "I-beam", "hand", "cross", "resize-ns", "resize-ew", "resize-we",
    "stop", "done", "continue", "vertical", "horizontal", "wheel",
    "pane", "data", "remove", "take", "clear", "inserted", "appended", "poke", "poked", "put", "put-ed", "moved", "changed", "sort",
    "sorted", "ratio",
};
uint32_t g_words[static_cast<uint32_t>(W::kCount)] = {};

struct FlagWord {
  const char* text;
  uint32_t bit;
};
const FlagWord kFlagWords[] = {
    {"all-over", kws::flag::kAllOver},     {"focusable", kws::flag::kFocusable}, {"tri-state", kws::flag::kTriState},
    {"scrollable", kws::flag::kScrollable}, {"password", kws::flag::kPassword},  {"no-sync", kws::flag::kNoSync},
    {"fullscreen", kws::flag::kFullscreen}, {"popup", kws::flag::kPopup},       {"modal", kws::flag::kModal},
    {"resize", kws::flag::kResize},         {"no-buttons", kws::flag::kNoButtons}, {"no-max", kws::flag::kNoMax},
    {"no-min", kws::flag::kNoMin},          {"no-title", kws::flag::kNoTitle},   {"no-border", kws::flag::kNoBorder},
};
constexpr uint32_t kFlagWordCount = sizeof kFlagWords / sizeof kFlagWords[0];
// Runs parallel to kFlagWords: entry i holds the symbol whose bit is kFlagWords[i].bit.
uint32_t g_flag_words[kFlagWordCount] = {};
uint32_t g_kind_words[kws::kKindCount] = {};

int g_window_kind = 0;
int g_screen_kind = 0;
int g_font_kind = 0;

bool any_word_q(const Cell& c) {
  uint32_t t = TYPE_OF(&c);
  return t == TYPE_WORD || t == TYPE_SET_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD || t == TYPE_REFINEMENT;
}

// The value after the key word in an options-like block (set-words and
// words both match), none! when absent.
Cell select_key(const Cell& block, W key) {
  // Starts at the block's own index and moves one cell at a time, so keys and values need not lie
  // in strict pairs, and the first match wins. Writing the bound as i + 1 < n keeps an empty block
  // from wrapping the unsigned length, and a key in the last cell counts as absent because no
  // value follows it.
  if (TYPE_OF(&block) != TYPE_BLOCK) return Cell{TYPE_NONE, 0, 0, 0};
  uint32_t node = block.data2;
  uint32_t n = series_length(node);
  for (uint32_t i = block.data1; i + 1 < n; ++i) {
    Cell k = series_head_cell(node)[i];
    if (word_is(k, key)) return series_head_cell(node)[i + 1];
  }
  return Cell{TYPE_NONE, 0, 0, 0};
}

}  // namespace

// Stores canonical symbols because the tests canonicalise the cell's symbol before comparing; a
// raw symbol here could miss a word that is spelled differently but means the same.
void intern_words() {
  for (uint32_t i = 0; i < static_cast<uint32_t>(W::kCount); ++i)
    g_words[i] = symbol::canonical(symbol::intern(kWordTexts[i]));
  for (uint32_t i = 0; i < kFlagWordCount; ++i) g_flag_words[i] = symbol::canonical(symbol::intern(kFlagWords[i].text));
  for (int i = 0; i < kws::kKindCount; ++i)
    g_kind_words[i] = symbol::canonical(symbol::intern(kws::kind_name(static_cast<kws::Kind>(i))));
}

uint32_t canonical(W w) { return g_words[static_cast<uint32_t>(w)]; }

const char* facet_word(Facet n) {
  // Expands the same facets.def as the Facet enum, so texts and positions cannot drift apart.
  // There is no range check: n must be below kFacetCount.
  static const char* const kFacetWords[kFacetCount] = {
#define FACET(name, word) word,
#include "view/gui/facets.def"
  };
  return kFacetWords[n];
}

// Checks the assumption behind all access by position: a facet word out of place would make the
// view read the wrong field without any error. Positions are reported from 1, so a mismatch at
// index 2 is called facet 3, and a face! that is too short shows "nothing" there. Further words
// after the listed facets are accepted.
std::string facets_fault() {
  const Cell* proto = _context::value_of_symbol(symbol::intern("face!"), _context::global());
  if (!proto || TYPE_OF(proto) != TYPE_OBJECT) return {};
  uint32_t ctx = object::context_of(proto);
  uint32_t count = object::word_count(proto);
  for (uint32_t i = 0; i < kFacetCount; ++i) {
    std::string_view expected = facet_word(static_cast<Facet>(i));
    std::string_view have = i < count ? symbol::utf8_of(_context::word_at(ctx, i)->data2) : "nothing";
    if (have != expected)
      return "face! has " + std::string(have) + " at facet " + std::to_string(i + 1) + " where the view reads " +
             std::string(expected);
  }
  return {};
}

bool word_is(const Cell& c, W w) { return any_word_q(c) && symbol::canonical(c.data2) == canonical(w); }

// The dereference relies on fire not returning. Code that must cope without a window system asks
// kws::current() itself, as face_of_window does.
kws::WindowSystem& ws() {
  kws::WindowSystem* s = kws::current();
  if (!s) fire(ErrorCategory::kInternal, "not-done");
  return *s;
}

// Has to run before window handles are made or read, since window_of accepts a handle by comparing
// its kind with the number stored here.
void register_handle_kinds() {
  // Windows, screens and fonts are released by the view layer itself (or
  // not at all): their kinds only name them.
  g_window_kind = register_handle_kind("window", nullptr);
  g_screen_kind = register_handle_kind("screen", nullptr);
  g_font_kind = register_handle_kind("font", nullptr);
}
int window_kind() { return g_window_kind; }
int screen_kind() { return g_screen_kind; }
int font_kind() { return g_font_kind; }

// Counts the words without looking at their names, so another object with enough fields passes
// too.
bool face_shaped_q(const Cell* object) {
  return TYPE_OF(object) == TYPE_OBJECT && object::word_count(object) >= kFacetCount;
}

// Separates two empty cases: a position beyond the object's words gives none!, while a slot whose
// cell has type 0 gives unset!, so callers do not meet an untyped cell.
Cell field(const Cell* object, uint32_t n) {
  if (TYPE_OF(object) != TYPE_OBJECT || n >= object::word_count(object)) return Cell{TYPE_NONE, 0, 0, 0};
  Cell* v = _context::value_at(object::context_of(object), n);
  if (!v || TYPE_OF(v) == 0) return Cell{TYPE_UNSET, 0, 0, 0};
  return *v;
}

// A write beyond the object's words is dropped silently; the object never grows.
void put_field(const Cell* object, uint32_t n, const Cell& value) {
  if (TYPE_OF(object) != TYPE_OBJECT || n >= object::word_count(object)) return;
  if (Cell* v = _context::value_at(object::context_of(object), n)) *v = value;
}

// Looks at the cell at the state block's current index, not at its head. In the handle, data1 is
// the kind and data2 the id; the kind test keeps a font or screen handle from being taken for a
// window. Whether the window still exists is not asked here.
kws::Id window_of(const Cell* face) {
  if (TYPE_OF(face) != TYPE_OBJECT) return kws::kNone;
  Cell state = field(face, kFacetState);
  if (TYPE_OF(&state) != TYPE_BLOCK || state.data1 >= series_length(state.data2)) return kws::kNone;
  Cell h = series_head_cell(state.data2)[state.data1];
  if (TYPE_OF(&h) != TYPE_HANDLE || static_cast<int>(h.data1) != g_window_kind) return kws::kNone;
  return h.data2;
}

Cell face_of_window(kws::Id id) {
  kws::WindowSystem* s = kws::current();
  // The id is checked to be alive before its user data is read as a slot index.
  if (!s || !s->alive(id)) return Cell{TYPE_NONE, 0, 0, 0};
  Cell* kept = slot_table::get(static_cast<int32_t>(s->user(id)));
  return kept && TYPE_OF(kept) == TYPE_OBJECT ? *kept : Cell{TYPE_NONE, 0, 0, 0};
}

// Read straight from the buffer: no conversion series is made, so painting
// and measuring (which ask for texts all the time) leave no garbage.
std::u16string text16(const Cell& string) {
  if (!string::any_string_q(TYPE_OF(&string))) return {};
  Cell s = string;
  int32_t n = string::length(&s);
  uint32_t unit = string::unit_of(&s);
  HeldPtr<uint8_t> p = string::head_pointer(&s);
  std::u16string out;
  out.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    // Characters are stored in units of one width per string, so character i starts at byte i *
    // unit.
    uint32_t cp = string::get_char(p + static_cast<size_t>(i) * unit, unit);
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else if (cp <= 0x10FFFF) {
      // Splits a code point above 0xFFFF into a surrogate pair. For 0x1F600 the offset is 0xF600:
      // its upper bits give 0xD83D and its low ten bits 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 | (cp - 0x10000) >> 10));
      out.push_back(static_cast<char16_t>(0xDC00 | ((cp - 0x10000) & 0x3FF)));
    } else {
      // One value beyond the Unicode range discards the whole text, not just that character.
      return {};
    }
  }
  return out;
}

// The cell is pushed and set to none! before the string is loaded, so the stack holds a
// well-formed cell if loading triggers a collection, and the new node goes straight into it.
Cell* push_string16(std::u16string_view text) {
  Cell* out = stack::push_new_cell();
  *out = Cell{TYPE_NONE, 0, 0, 0};
  // The length passed is in 16-bit units, not bytes.
  uint32_t node = load_utf16le_string(reinterpret_cast<const uint8_t*>(text.data()), text.size(), nullptr, false);
  *out = Cell{TYPE_STRING, 0, node, 0};
  return out;
}

std::optional<kws::Color> color_of(const Cell& c) {
  if (TYPE_OF(&c) != TYPE_TUPLE) return std::nullopt;
  const uint8_t* b = tuple::bytes(&c);
  kws::Color color{b[0], b[1], b[2], 0};
  // The fourth part is transparency, not opacity: 0 is solid, which is why a three-part tuple
  // leaves it at 0. draw_base turns it into alpha as 255 - a.
  if (tuple::count(&c) >= 4) color.a = b[3];
  return color;
}

kws::FontSpec font_spec(const Cell& font) {
  kws::FontSpec f;
  if (TYPE_OF(&font) != TYPE_OBJECT) return f;
  Cell name = field(&font, kFontName);
  if (string::any_string_q(TYPE_OF(&name))) f.name = text16(name);
  Cell size = field(&font, kFontSize);
  if (number_q(size)) f.size = number(size);
  Cell style = field(&font, kFontStyle);
  // Styles add up, so [bold italic] sets both; unknown words and other values are ignored without
  // an error.
  auto apply = [&f](const Cell& w) {
    if (word_is(w, W::kBold)) f.bold = true;
    else if (word_is(w, W::kItalic)) f.italic = true;
    else if (word_is(w, W::kUnderline)) f.underline = true;
    else if (word_is(w, W::kStrike)) f.strike = true;
  };
  if (TYPE_OF(&style) == TYPE_BLOCK) {
    for (uint32_t i = style.data1; i < series_length(style.data2); ++i) apply(series_head_cell(style.data2)[i]);
  } else {
    apply(style);
  }
  Cell angle = field(&font, kFontAngle);
  if (number_q(angle)) f.angle = number(angle);
  f.color = color_of(field(&font, kFontColor));
  // anti-alias? true asks for smoothing; false (a new font's value) and any
  // other value leave the desktop's own smoothing, never turn it off.
  Cell anti = field(&font, kFontAntiAlias);
  f.prefer_antialias = TYPE_OF(&anti) == TYPE_LOGIC && anti.data1 != 0;
  return f;
}

kws::ParaSpec para_spec(const Cell& para) {
  kws::ParaSpec p;
  if (TYPE_OF(&para) != TYPE_OBJECT) return p;
  Cell align = field(&para, kParaAlign);
  // Left, top and unrecognised values are not tested for: they leave the default of ParaSpec in
  // place.
  if (word_is(align, W::kCenter)) p.align = kws::HAlign::kCenter;
  else if (word_is(align, W::kRight)) p.align = kws::HAlign::kRight;
  Cell v = field(&para, kParaVAlign);
  if (word_is(v, W::kMiddle)) p.v_align = kws::VAlign::kMiddle;
  else if (word_is(v, W::kBottom)) p.v_align = kws::VAlign::kBottom;
  Cell wrap = field(&para, kParaWrap);
  p.wrap = TYPE_OF(&wrap) == TYPE_LOGIC && wrap.data1 != 0;
  return p;
}

uint32_t flags_of(const Cell& flags) {
  auto bit_of = [](const Cell& w) -> uint32_t {
    uint32_t sym = symbol::canonical(w.data2);
    for (uint32_t i = 0; i < kFlagWordCount; ++i)
      if (g_flag_words[i] == sym) return kFlagWords[i].bit;
    // Relies on fire not returning, as the lambda has no value to give for an unknown word.
    fire(ErrorCategory::kScript, "invalid-arg", w);
  };
  if (TYPE_OF(&flags) == TYPE_WORD || TYPE_OF(&flags) == TYPE_LIT_WORD) return bit_of(flags);
  if (TYPE_OF(&flags) != TYPE_BLOCK) return 0;
  uint32_t bits = 0;
  for (uint32_t i = flags.data1; i < series_length(flags.data2); ++i) {
    Cell w = series_head_cell(flags.data2)[i];
    // Cells that are neither word! nor lit-word! are skipped, so [resize 5 popup] gives kResize |
    // kPopup, whereas an unknown word in the block raises an error.
    if (TYPE_OF(&w) == TYPE_WORD || TYPE_OF(&w) == TYPE_LIT_WORD) bits |= bit_of(w);
  }
  return bits;
}

// Writes *kind only when a match is found; after false the caller's variable is still as it was.
bool face_kind(const Cell* face, kws::Kind* kind) {
  Cell type = facet(face, kFacetType);
  if (!any_word_q(type)) return false;
  uint32_t sym = symbol::canonical(type.data2);
  for (int i = 0; i < kws::kKindCount; ++i) {
    if (g_kind_words[i] == sym) {
      *kind = static_cast<kws::Kind>(i);
      return true;
    }
  }
  return false;
}

kws::Kind kind_of_face(const Cell* face) {
  kws::Kind kind;
  if (!face_kind(face, &kind)) fire(ErrorCategory::kScript, "face-type", facet(face, kFacetType));
  return kind;
}

bool number_q(const Cell& c) {
  uint32_t t = TYPE_OF(&c);
  return t == TYPE_INTEGER || t == TYPE_FLOAT || t == TYPE_PERCENT || t == TYPE_TIME;
}

double number(const Cell& c) {
  switch (TYPE_OF(&c)) {
    case TYPE_INTEGER:
      // data2 is unsigned, so the cast restores the sign: 0xFFFFFFFF becomes -1, not 4294967295.
      return static_cast<int32_t>(c.data2);
    case TYPE_FLOAT:
    case TYPE_PERCENT:
    case TYPE_TIME:
      return cell_float(&c);
    default:
      // A cell that is no number reads as 0, so callers that must tell it from a real 0 ask
      // number_q first.
      return 0;
  }
}

Cell option_value(const Cell& options, W key) { return select_key(options, key); }

}  // namespace kiv::gui
