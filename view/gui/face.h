// What the view layer's C++ reads and writes of faces, fonts and paras:
// their fields by position, the words it compares against, and the
// conversions between cells and the window system's plain values.
//
// Moving buffers: the cells answered are copies; a face handed in must lie
// in a cell the collector sees (the argument stack, the slot table). Facet
// writes go straight into the value cell: no change hook runs (the native
// side keeps the face in step with what the user did, as a window system
// would).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/cell.h"
#include "view/kws/kws.h"

namespace kiv::gui {

// face! facets by position (kFacetType = 0 ...).
enum Facet : uint32_t {
#define FACET(name, word) kFacet##name,
#include "view/gui/facets.def"
  kFacetCount
};
// The facet words by position.
const char* facet_word(Facet n);
// Compares face! (the global word's object) with the facet list: the first
// facet out of place, described; empty when they agree or face! is not an
// object yet.
std::string facets_fault();

// font! fields.
enum FontField : uint32_t {
  kFontName = 0,
  kFontSize = 1,
  kFontStyle = 2,
  kFontAngle = 3,
  kFontColor = 4,
  kFontAntiAlias = 5,
  kFontShadow = 6,
  kFontState = 7,
  kFontParent = 8,
};
// para! fields.
enum ParaField : uint32_t { kParaAlign = 3, kParaVAlign = 4, kParaWrap = 5, kParaParent = 6 };
// scroller! fields.
enum ScrollerField : uint32_t {
  kScrollerPosition = 0,
  kScrollerPageSize = 1,
  kScrollerMinSize = 2,
  kScrollerMaxSize = 3,
  kScrollerVisible = 4,
  kScrollerVertical = 5,
  kScrollerParent = 6,
};

// The words compared against, by canonical symbol (interned at start).
enum class W : uint32_t {
  kScreen,
  kBold, kItalic, kUnderline, kStrike,
  kLeft, kCenter, kRight, kTop, kMiddle, kBottom,
  kCursor, kHint, kTabs, kIBeam, kHand, kCross, kResizeNS, kResizeEW, kResizeWE,
  kStop, kDone, kContinue, kVertical, kHorizontal, kWheel,
  kPane, kData, kRemove, kTake, kClear, kInserted, kAppended, kPoke, kPoked, kPut, kPutEd, kMoved, kChanged, kSort, kSorted,
  kRatio,
  kCount
};
void intern_words();
uint32_t canonical(W w);
// Whether the cell is a word (of any kind) spelling the given word.
bool word_is(const Cell& c, W w);

// The window system; internal not-done when none is installed.
kws::WindowSystem& ws();

// Handle kinds: windows, screens (value the screen id), fonts made native.
void register_handle_kinds();
int window_kind();
int screen_kind();
int font_kind();

// Whether the object has the facets read by position.
bool face_shaped_q(const Cell* object);
// Field n of an object (a copy; none! beyond its words).
Cell field(const Cell* object, uint32_t n);
// Stores into field n of an object, no hook.
void put_field(const Cell* object, uint32_t n, const Cell& value);
inline Cell facet(const Cell* face, Facet n) { return field(face, n); }
inline void put_facet(const Cell* face, Facet n, const Cell& value) { put_field(face, n, value); }

// The face's window: the id in the window handle that starts its state
// block; kNone when it has none.
kws::Id window_of(const Cell* face);
// The face of a window (a copy), none! when the window has none.
Cell face_of_window(kws::Id id);

// Conversions.
std::u16string text16(const Cell& string);
// Pushes a new string! of the text.
Cell* push_string16(std::u16string_view text);
std::optional<kws::Color> color_of(const Cell& tuple);
kws::FontSpec font_spec(const Cell& font);
kws::ParaSpec para_spec(const Cell& para);
// The flag bits of a flags facet (a word or a block of words; any other
// value gives 0); an unknown flag word raises script invalid-arg.
uint32_t flags_of(const Cell& flags);
// The kind of window a face becomes; script face-type (with the type) for
// a type the window system has no kind for.
kws::Kind kind_of_face(const Cell* face);
// The same without raising: false for a type without a kind.
bool face_kind(const Cell* face, kws::Kind* kind);
// The value after a key (a word or set-word) in an options block, none!
// when absent.
Cell option_value(const Cell& options, W key);
// A number cell (integer!, float!, percent!, time!) as a double.
bool number_q(const Cell& c);
double number(const Cell& c);

}  // namespace kiv::gui
