/*
 * Checks the word datatype end to end: printing, comparing, getting and setting, conversion,
 * position lookup and the built-in word table. The fixture registers the datatypes and installs
 * two fake lexer hooks before a test, and its teardown removes the hooks again. Handlers are
 * looked up by type and action through render, compare and make, so the registration is tested
 * along with the code behind it. The get and set helpers are called directly instead, and several
 * of them take operands from the runtime stack or leave answers there, which is why those tests
 * push cells or open call frames first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/collector.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/language_error.h"
#include "runtime/memory.h"
#include "runtime/raise.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"
#include "runtime/words.h"
#include "tests/unit/global_context_support.h"

namespace kiv {
namespace {

using testing::GlobalContextTest;

// The payload goes into data2 as the unsigned bit pattern of v, so results are compared with
// literals such as 12u, and -1 would be held as 0xFFFFFFFF.
Cell integer(int32_t v) { return Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(v), 0}; }

// Runs f and flattens a LanguageError to "category/id", such as "script/no-value". An empty answer
// means f returned normally; exceptions of other types are not caught here.
template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const LanguageError& e) {
    return std::string(error_category_name(e.category)) + "/" + e.id;
  }
  return "";
}

// Four bytes is the longest UTF-8 form of a code point, so the buffer is sized for the worst case
// plus one spare byte (a length of 3 gives 13), then cut to the byte count the conversion answers.
std::string utf8(Cell* s) {
  std::string out(static_cast<size_t>(string::length(s)) * 4 + 1, '\0');
  out.resize(string_range_to_utf8(s, reinterpret_cast<uint8_t*>(out.data()), -1, false));
  return out;
}

// A stand-in for the lexer's single-value loader: the word kinds by their
// marks, an issue after "#", and nothing for text with a blank or a leading
// digit (which the lexer does not load as one word).
bool fake_loader(const uint8_t* text, size_t length, Cell* out) {
  std::string t(reinterpret_cast<const char*>(text), length);
  // The empty test comes first because t.back() below needs at least one character. Texts such as
  // "1wt" and "wt-a wt-b" are refused here.
  if (t.empty() || t.find(' ') != std::string::npos || (t[0] >= '0' && t[0] <= '9')) return false;
  // A leading mark is tested before the trailing colon, so ":x:" would load as a get-word and keep
  // its last colon.
  uint32_t type = TYPE_WORD;
  if (t[0] == '\'') type = TYPE_LIT_WORD;
  else if (t[0] == ':') type = TYPE_GET_WORD;
  else if (t[0] == '/') type = TYPE_REFINEMENT;
  else if (t[0] == '#') type = TYPE_ISSUE;
  else if (t.back() == ':') type = TYPE_SET_WORD;
  // Strips just the mark that chose the kind: "wt-mk-a:" loses its last character, "'x" its first,
  // and a plain word stays whole.
  if (type == TYPE_SET_WORD) t.pop_back();
  else if (type != TYPE_WORD) t.erase(0, 1);
  // Reporting success with an integer lets a test check that the caller looks at the loaded type
  // and not only at the return value. The mark is already gone, so "'int" would end here too.
  if (t == "int") {  // loads as something that is not a word
    *out = integer(1);
    return true;
  }
  *out = Cell{type, 0, symbol::intern(t.c_str()), kUnresolved};
  // The word leaves here unbound, so the global binding that the make test expects has to come
  // from the caller.
  return true;
}

// Looks at the first byte alone and ignores the length, so the text must have at least one
// readable byte. "1wt" therefore counts as an integer.
uint32_t fake_lex_type(const uint8_t* text, size_t) {
  return (text[0] >= '0' && text[0] <= '9') ? TYPE_INTEGER : TYPE_WORD;
}

// Words, the strings they mold into and the blocks holding them are rooted
// and the collector is on (moved under KIV_GC_TORTURE). Symbols are per
// process: each test uses texts of its own ("wt-...").
class WordTest : public GlobalContextTest {
 protected:
  void SetUp() override {
    GlobalContextTest::SetUp();
    register_datatypes();
    word::set_text_value_loader(fake_loader);
    symbol::set_lex_type_hook(fake_lex_type);
  }
  // The hooks and boot mode outlive a test, so they are put back even if the test changed them or
  // stopped halfway: one test removes the loader itself, another switches boot mode on and off.
  void TearDown() override {
    word::set_text_value_loader(nullptr);
    symbol::set_lex_type_hook(nullptr);
    set_boot_mode(false);
    GlobalContextTest::TearDown();
  }

  static uint32_t sym(const std::string& text) { return symbol::intern(text.c_str()); }
  // Gives the word a slot in the global context. Until something sets it, the slot of a new text
  // is unset, which the no-value tests rely on.
  static Cell global(const std::string& text, uint32_t type = TYPE_WORD) {
    Cell w;
    word::init_global(sym(text), &w, type);
    return w;
  }

  // Molds (or forms) the value through its type's handler; *left gets the
  // limit answered.
  static std::string render(const Cell& value, bool mold, int32_t limit = kNoPartLimit, int32_t* left = nullptr) {
    // The output string is rooted because the handler may allocate while it writes, and a
    // collection could otherwise free or move the string's node.
    RootedCell out;
    string::init_cell(out.get(), 0);
    Cell v = value;
    Cell part = integer(limit);
    // The limit travels twice, as a cell and as a plain number; a null cell stands for no limit.
    Cell* part_arg = limit == kNoPartLimit ? nullptr : &part;
    int32_t r;
    // Mold and form handlers have different signatures, so each is fetched under its own action
    // and called with its own argument list.
    if (mold) {
      auto fn = handler_as<ACT_MOLD>(type_handler(TYPE_OF(&v), ACT_MOLD));
      r = fn(&v, out.get(), {}, part_arg, limit, 0);
    } else {
      auto fn = handler_as<ACT_FORM>(type_handler(TYPE_OF(&v), ACT_FORM));
      r = fn(&v, out.get(), part_arg, limit);
    }
    if (left) *left = r;
    return utf8(out.get());
  }

  // Dispatch goes by the left operand's type, so the word must come first to reach the word
  // handler. Both operands are copied because the handler takes mutable pointers.
  static int32_t compare(const Cell& a, const Cell& b, int32_t op) {
    Cell x = a, y = b;
    return handler_as<ACT_COMPARE>(type_handler(TYPE_OF(&x), ACT_COMPARE))(&x, &y, op);
  }

  // Runs the ACT_TO handler, found by the target type and not by the type of the spec. The target
  // is also passed as a datatype cell with its type in data1, and the answer is copied out at
  // once, so callers hold no pointer into runtime storage.
  static Cell make(uint32_t target, const Cell& spec) {
    Cell type{TYPE_DATATYPE, target, 0, 0};
    Cell s = spec;
    return *handler_as<ACT_TO>(type_handler(target, ACT_TO))(&type, &s);
  }
};

// ---------------------------------------------------------------------------
// form and mold.

TEST_F(WordTest, EachKindMoldsWithItsMarkAndFormsAsTheBareSpelling) {
  struct Case {
    uint32_t type;
    const char* text;
    const char* mold;
  };
  // The same spelling is used for several kinds, so a difference in the output can come only from
  // the mark; the accented texts check that multi-byte characters survive next to one.
  const Case cases[] = {
      {TYPE_WORD, "wt-abc", "wt-abc"},         {TYPE_SET_WORD, "wt-abc", "wt-abc:"},
      {TYPE_LIT_WORD, "wt-abc", "'wt-abc"},    {TYPE_GET_WORD, "wt-abc", ":wt-abc"},
      {TYPE_REFINEMENT, "wt-abc", "/wt-abc"},  {TYPE_SET_WORD, "wt-wörd-✓", "wt-wörd-✓:"},
      {TYPE_REFINEMENT, "wt-ÉTÉ", "/wt-ÉTÉ"},
  };
  for (const Case& c : cases) {
    Cell w = global(c.text, c.type);
    EXPECT_EQ(render(w, true), c.mold);
    EXPECT_EQ(render(w, false), c.text) << c.mold;
  }
}

TEST_F(WordTest, ABlockOfWordKindsMoldsEachWithItsMark) {
  RootedCell blk;
  block::init_cell(blk.get(), 0);
  const std::pair<const char*, uint32_t> items[] = {
      {"wt-a", TYPE_WORD}, {"wt-b", TYPE_SET_WORD}, {"wt-c", TYPE_LIT_WORD},
      {"wt-d", TYPE_GET_WORD}, {"wt-e", TYPE_REFINEMENT}};
  // The kind is chosen for each append while the words are all bound in the global context, so
  // only the type tells the items apart.
  for (auto [text, type] : items) word::at_tail_global(sym(text), blk.get(), type);
  EXPECT_EQ(render(*blk, true), "[wt-a wt-b: 'wt-c :wt-d /wt-e]");
  EXPECT_EQ(render(*blk, false), "wt-a wt-b wt-c wt-d wt-e");
}

TEST_F(WordTest, AWordOfAnAliasedSymbolFormsItsOwnSpelling) {
  // data2 holds the symbol and data3 the slot. Spellings that differ only in case share a slot,
  // and so a value, yet keep separate symbols, from which each word prints as it was written.
  Cell first = global("wt-spell");
  Cell other = global("wt-SPELL");
  EXPECT_EQ(first.data3, other.data3) << "one global slot";
  EXPECT_EQ(render(other, false), "wt-SPELL");
  EXPECT_EQ(render(first, true), "wt-spell");
}

TEST_F(WordTest, MoldWithAPartLimitAnswersTheLimitLessWhatWasWritten) {
  // "wt-abcd" has 7 characters and a mark costs one more: the set-word leaves 10 - 8 = 2 and the
  // refinement 20 - 8 = 12. The bare word leaves 3, and so does the get-word, because form writes
  // no mark.
  int32_t left = 0;
  render(global("wt-abcd", TYPE_SET_WORD), true, 10, &left);
  EXPECT_EQ(left, 10 - 7 - 1);
  render(global("wt-abcd", TYPE_REFINEMENT), true, 20, &left);
  EXPECT_EQ(left, 20 - 7 - 1);
  render(global("wt-abcd"), true, 10, &left);
  EXPECT_EQ(left, 10 - 7);
  render(global("wt-abcd", TYPE_GET_WORD), false, 10, &left);
  EXPECT_EQ(left, 10 - 7);
}

// ---------------------------------------------------------------------------
// compare.

TEST_F(WordTest, CompareFollowsTheOpCode) {
  RootedNode other_ctx(_context::allocate(1, false, true, 0, kContextObject));
  Cell a = global("wt-cmp-a");
  Cell upper = global("wt-cmp-A");
  Cell lit = global("wt-cmp-a", TYPE_LIT_WORD);
  Cell lit_upper = global("wt-cmp-A", TYPE_LIT_WORD);
  Cell set = global("wt-cmp-a", TYPE_SET_WORD);
  // Same symbol and same slot number as a, with only the context changed, so COMP_SAME has nothing
  // but data1 to tell them apart.
  Cell elsewhere = a;
  elsewhere.data1 = other_ctx;
  // Only the header differs from a, which shows that the type alone makes the pair incomparable,
  // even with equal symbols.
  Cell issue = a;
  issue.header = TYPE_ISSUE;
  Cell b = global("wt-cmp-b");
  Cell upper_b = global("wt-cmp-B");

  // Equality ops promise no sign, so kDifferent accepts either one, while the ordering ops must
  // answer exactly -1 or 1.
  enum Want { kEqual, kDifferent, kBefore, kAfter, kIncomparable };
  struct Case {
    const char* what;
    Cell v1, v2;
    int32_t op;
    Want want;
  };
  // Two groups need care. The parse ops let a word match a lit-word but not a set-word, and
  // COMP_PARSE_WORD also wants the same case. In the ordering cases, "wt-cmp-B" follows "wt-cmp-a"
  // when case is ignored, but COMP_CASE_SORT puts it first because B is 0x42 and a is 0x61.
  const Case cases[] = {
      {"'a = 'A", a, upper, COMP_EQUAL, kEqual},
      {"a = 'a whatever the kinds", a, lit, COMP_EQUAL, kEqual},
      {"a = a: for find", a, set, COMP_FIND, kEqual},
      {"a <> b", a, b, COMP_NOT_EQUAL, kDifferent},
      {"strict-equal? 'a 'A", a, upper, COMP_STRICT_EQUAL, kDifferent},
      {"strict-equal? across kinds", a, lit, COMP_STRICT_EQUAL, kDifferent},
      {"strict-equal? 'a 'a", a, a, COMP_STRICT_EQUAL, kEqual},
      {"same? bound to different contexts", a, elsewhere, COMP_SAME, kDifferent},
      {"same? one binding", a, a, COMP_SAME, kEqual},
      {"parse word against lit-word, exact", a, lit, COMP_PARSE_WORD, kEqual},
      {"parse word against lit-word, other case", a, lit_upper, COMP_PARSE_WORD, kDifferent},
      {"parse word/lit-word ignoring case", a, lit_upper, COMP_PARSE_WORD_CASE, kEqual},
      {"parse set-word is not a word", a, set, COMP_PARSE_WORD_CASE, kDifferent},
      {"parse same kind other case", a, upper, COMP_PARSE_WORD_CASE, kEqual},
      {"word against issue", a, issue, COMP_EQUAL, kIncomparable},
      {"word against integer", a, integer(1), COMP_EQUAL, kIncomparable},
      {"a < b", a, b, COMP_LESSER, kBefore},
      {"A < b ignoring case", upper, b, COMP_LESSER, kBefore},
      {"B > a ignoring case", upper_b, a, COMP_GREATER, kAfter},
      {"B before a by code point", upper_b, a, COMP_CASE_SORT, kBefore},
  };
  for (const Case& c : cases) {
    int32_t got = compare(c.v1, c.v2, c.op);
    switch (c.want) {
      case kEqual: EXPECT_EQ(got, 0) << c.what; break;
      // Without the second condition, an answer of kNotComparable would pass as a plain
      // difference.
      case kDifferent: EXPECT_TRUE(got != 0 && got != kNotComparable) << c.what; break;
      case kBefore: EXPECT_EQ(got, -1) << c.what; break;
      case kAfter: EXPECT_EQ(got, 1) << c.what; break;
      case kIncomparable: EXPECT_EQ(got, kNotComparable) << c.what; break;
    }
  }
}

// ---------------------------------------------------------------------------
// Getting and setting.

TEST_F(WordTest, GettingAnUnboundOrUnsetWordRaisesNoValue) {
  // Two ways of having no value: this word has no context and no slot, while the next has a global
  // slot that is still unset. Both must raise the same error.
  Cell unbound{TYPE_WORD, 0, sym("wt-get-unbound"), kUnresolved};
  Cell unset_word = global("wt-get-unset");
  EXPECT_EQ(error_of([&] { word::get(&unbound); }), "script/no-value");
  EXPECT_EQ(error_of([&] { word::get(&unset_word); }), "script/no-value");

  Cell v = integer(12);
  word::set(&unset_word, &v);
  Cell* pushed = word::get(&unset_word);
  EXPECT_EQ(pushed->data2, 12u);
  // The answer of get is the cell it pushed on the stack, not the slot in the context.
  EXPECT_EQ(pushed, stack::last_pushed());
}

TEST_F(WordTest, SettingFromAnUnsetResultRaisesNeedValueAndKeepsTheOldValue) {
  Cell w = global("wt-set-result");
  Cell one = integer(1);
  word::set(&w, &one);
  // set_from_result takes no value argument and finds it in the open call frame, so the unset cell
  // is pushed there beforehand.
  stack::open_call_frame(nullptr);
  Cell unset{TYPE_UNSET, 0, 0, 0};
  stack::push_copy(&unset);
  EXPECT_EQ(error_of([&] { word::set_from_result(&w); }), "script/need-value");
  // The check must come before the write: the slot still holds 1 after the error.
  EXPECT_EQ(_context::get_word(&w)->data2, 1u);
  Cell dest;
  stack::open_call_frame(nullptr);
  stack::push_copy(&unset);
  EXPECT_EQ(error_of([&] { word::copy_result_checked(&dest, &w); }), "script/need-value");

  stack::open_call_frame(nullptr);
  Cell five = integer(5);
  stack::push_copy(&five);
  word::set_from_result(&w);
  EXPECT_EQ(_context::get_word(&w)->data2, 5u);
  stack::pop_frame_drop();
}

TEST_F(WordTest, EntryPointsSetAndGetThroughTheResultCell) {
  Cell w = global("wt-entry", TYPE_SET_WORD);
  Cell v = integer(77);
  // The word goes in first and the value second, since set_at_base expects the word at the base of
  // the frame. Its answer is the value, 77, not the word.
  stack::open_call_frame(nullptr);
  stack::push_copy(&w);
  stack::push_copy(&v);
  Cell* result = word::set_at_base();
  EXPECT_EQ(result->data2, 77u);
  EXPECT_EQ(TYPE_OF(result), TYPE_INTEGER);
  stack::pop_frame_drop();

  stack::open_call_frame(nullptr);
  // A word of another kind reads the same slot, because symbol and binding decide it and not the
  // type.
  Cell g = global("wt-entry", TYPE_GET_WORD);
  stack::push_copy(&g);
  EXPECT_EQ(word::get_at_base()->data2, 77u);
  stack::pop_frame_drop();

  // :x pushes the value even when it is unset.
  Cell fresh = global("wt-entry-unset", TYPE_GET_WORD);
  // word::get would raise script/no-value for a word in this state.
  EXPECT_EQ(TYPE_OF(get_word::push_value(&fresh)), TYPE_UNSET);
}

TEST_F(WordTest, IndexedAccessMarksObjectWordsChanged) {
  RootedNode obj(_context::allocate(2, false, true, 0, kContextObject));
  // word_index adds a word the object lacks, so the two get indexes 0 and 1 in this order.
  for (const char* t : {"wt-idx-a", "wt-idx-b"}) {
    Cell w{TYPE_WORD, 0, sym(t), kUnresolved};
    _context::word_index(obj, &w);
  }
  Cell v = integer(3);
  // set_indexed has no value parameter and stores the last pushed cell, so the push must come
  // directly before it.
  stack::push_copy(&v);
  word::set_indexed(obj, 1);
  EXPECT_EQ(_context::value_at(obj, 1)->data2, 3u);
  EXPECT_NE(_context::word_at(obj, 1)->header & kFlagWordChanged, 0u);
  EXPECT_EQ(word::get_indexed(obj, 1)->data2, 3u);

  Cell w = integer(4);
  stack::push_copy(&w);
  // The slot takes 4 from the stack while the former 3 is left there for the caller.
  word::set_indexed_keep_old(obj, 1);
  EXPECT_EQ(stack::last_pushed()->data2, 3u) << "the old value is pushed";
  EXPECT_EQ(_context::value_at(obj, 1)->data2, 4u);

  // No call in this test has entered this function context, and reading from it must raise an
  // error, not answer an unset cell.
  RootedNode fn(_context::allocate(1, true, false, 0, kContextFunction));
  EXPECT_EQ(error_of([&] { word::get_indexed(fn, 0); }), "script/not-defined");

  // Builds a word of the requested kind from the entry at index 0: the symbol and the binding to
  // obj are kept, and only the type changes.
  word::push_local(obj, 0, TYPE_LIT_WORD);
  EXPECT_EQ(TYPE_OF(stack::last_pushed()), TYPE_LIT_WORD);
  EXPECT_EQ(stack::last_pushed()->data2, sym("wt-idx-a"));
  EXPECT_EQ(stack::last_pushed()->data1, obj.get());
}

TEST_F(WordTest, ContextValueOrGlobalFallsBackToTheGlobalWord) {
  RootedNode obj(_context::allocate(1, false, true, 0, kContextObject));
  Cell local{TYPE_WORD, 0, sym("wt-cvg-local"), kUnresolved};
  Cell v = integer(8);
  // Only the local word is put in the object, so the 9 expected for the other one can come only
  // from the global context.
  _context::put_symbol(obj, &local, &v);
  Cell g = global("wt-cvg-global");
  Cell nine = integer(9);
  word::set(&g, &nine);
  EXPECT_EQ(word::context_value_or_global(obj, sym("wt-cvg-local"))->data2, 8u);
  EXPECT_EQ(word::context_value_or_global(obj, sym("wt-cvg-global"))->data2, 9u);
}

// ---------------------------------------------------------------------------
// make / to and index?.

TEST_F(WordTest, MakeAndToTurnTheSupportedTypesIntoWords) {
  RootedCell text;
  string::init_cell(text.get(), 0);
  // The trailing colon makes the fake loader answer a set-word, so the conversion below shows that
  // the requested target type wins over the loaded one.
  string::append_text(text.get(), "wt-mk-a:");
  RootedCell bad_text;
  string::init_cell(bad_text.get(), 0);
  string::append_text(bad_text.get(), "1wt");
  RootedCell two_words;
  string::init_cell(two_words.get(), 0);
  string::append_text(two_words.get(), "wt-a wt-b");

  Cell r = make(TYPE_WORD, Cell{TYPE_DATATYPE, TYPE_INTEGER, 0, 0});
  EXPECT_EQ(r.data2, sym("integer!"));
  EXPECT_EQ(r.data1, _context::global());
  EXPECT_EQ(make(TYPE_WORD, Cell{TYPE_LOGIC, 1, 0, 0}).data2, sym("true"));
  EXPECT_EQ(make(TYPE_WORD, Cell{TYPE_LOGIC, 0, 0, 0}).data2, sym("false"));

  r = make(TYPE_WORD, *text);
  EXPECT_EQ(TYPE_OF(&r), TYPE_WORD);
  EXPECT_EQ(r.data2, sym("wt-mk-a"));
  EXPECT_EQ(r.data1, _context::global());
  EXPECT_NE(r.data3, kUnresolved);

  r = make(TYPE_SET_WORD, global("wt-mk-b", TYPE_LIT_WORD));
  EXPECT_EQ(TYPE_OF(&r), TYPE_SET_WORD);
  EXPECT_EQ(render(r, true), "wt-mk-b:");

  // 0xE9 is one code point but two bytes in UTF-8, so the character has to be encoded before it is
  // interned.
  r = make(TYPE_WORD, Cell{TYPE_CHAR, 0, 0xE9, 0});
  EXPECT_EQ(r.data2, sym("é"));

  // Starts out unbound, so the global binding checked below is added by the conversion.
  Cell ref{TYPE_REFINEMENT, 0, sym("wt-mk-ref"), kUnresolved};
  r = make(TYPE_WORD, ref);
  EXPECT_EQ(r.data2, sym("wt-mk-ref"));
  EXPECT_EQ(r.data1, _context::global()) << "bound to the global context";

  struct Bad {
    const char* what;
    uint32_t target;
    Cell spec;
    const char* error;
  };
  // Text the loader refuses raises invalid-chars, while a value whose type or spelling cannot
  // become a word raises bad-to-arg.
  const Bad bad[] = {
      {"text that is not a word", TYPE_WORD, *bad_text, "script/invalid-chars"},
      {"text of two words", TYPE_WORD, *two_words, "script/invalid-chars"},
      {"a refinement that would load as a number", TYPE_WORD,
       Cell{TYPE_REFINEMENT, 0, sym("1wt"), kUnresolved}, "script/bad-to-arg"},
      {"an integer", TYPE_WORD, integer(12), "script/bad-to-arg"},
      {"none", TYPE_LIT_WORD, Cell{TYPE_NONE, 0, 0, 0}, "script/bad-to-arg"},
  };
  for (const Bad& b : bad) EXPECT_EQ(error_of([&] { make(b.target, b.spec); }), b.error) << b.what;

  RootedCell int_text;
  string::init_cell(int_text.get(), 0);
  string::append_text(int_text.get(), "int");
  // Here the loader succeeds but yields an integer, which must end in the same error as text it
  // refuses.
  EXPECT_EQ(error_of([&] { make(TYPE_WORD, *int_text); }), "script/invalid-chars");

  // Kept last because it removes the loader for the rest of the test; the same text that converted
  // above now raises not-done.
  word::set_text_value_loader(nullptr);
  EXPECT_EQ(error_of([&] { make(TYPE_WORD, *text); }), "internal/not-done");
}

TEST_F(WordTest, IndexAnswersThePositionFromOneOrNoneWhenUnresolved) {
  RootedNode obj(_context::allocate(3, false, true, 0, kContextObject));
  for (const char* t : {"wt-ix-a", "wt-ix-b", "wt-ix-c"}) {
    Cell w{TYPE_WORD, 0, sym(t), kUnresolved};
    _context::word_index(obj, &w);
  }
  // The handler takes no arguments: it reads the word from the open frame and leaves its answer in
  // the same place. The answer is copied before the frame is dropped, since the cell is not ours
  // afterwards.
  auto index_of = [](const Cell& w) {
    stack::open_call_frame(nullptr);
    stack::push_copy(&w);
    type_handler(TYPE_OF(&w), ACT_INDEX_Q)();
    Cell r = *stack::arguments();
    stack::pop_frame_drop();
    return r;
  };
  // word_at counts from 0 and index? from 1, so entry 2 answers 3. A word without a context has no
  // position and answers none.
  Cell r = index_of(*_context::word_at(obj, 2));
  EXPECT_EQ(TYPE_OF(&r), TYPE_INTEGER);
  EXPECT_EQ(r.data2, 3u);
  r = index_of(Cell{TYPE_WORD, 0, sym("wt-ix-x"), kUnresolved});
  EXPECT_EQ(TYPE_OF(&r), TYPE_NONE);
  Cell get = *_context::word_at(obj, 0);
  get.header = TYPE_GET_WORD;
  EXPECT_EQ(index_of(get).data2, 1u);
}

TEST_F(WordTest, KindsInheritWordHandlersAsRegistered) {
  // Equal pointers prove that the kinds run the very handlers of TYPE_WORD, so a change to one of
  // those reaches them all. Mold differs because of the marks, and refinements get no index?
  // handler.
  for (uint32_t t : {TYPE_SET_WORD, TYPE_LIT_WORD, TYPE_GET_WORD, TYPE_REFINEMENT}) {
    EXPECT_EQ(type_handler(t, ACT_MAKE), type_handler(TYPE_WORD, ACT_MAKE)) << t;
    EXPECT_EQ(type_handler(t, ACT_FORM), type_handler(TYPE_WORD, ACT_FORM)) << t;
    EXPECT_EQ(type_handler(t, ACT_COMPARE), type_handler(TYPE_WORD, ACT_COMPARE)) << t;
    EXPECT_NE(type_handler(t, ACT_MOLD), type_handler(TYPE_WORD, ACT_MOLD)) << t;
    EXPECT_EQ(type_handler(t, ACT_APPEND), nullptr) << t;
  }
  EXPECT_EQ(type_handler(TYPE_SET_WORD, ACT_INDEX_Q), type_handler(TYPE_WORD, ACT_INDEX_Q));
  EXPECT_EQ(type_handler(TYPE_REFINEMENT, ACT_INDEX_Q), nullptr);
  EXPECT_NE(type_handler(TYPE_SYMBOL, ACT_COMPARE), nullptr);
  EXPECT_EQ(type_handler(TYPE_SYMBOL, ACT_FORM), nullptr);
  EXPECT_EQ(type_handler(TYPE_CONTEXT, ACT_COMPARE), nullptr);
}

// ---------------------------------------------------------------------------
// Loading and the built-in words.

TEST_F(WordTest, LoadKeepsTheSpellingAndBootModeKeepsACopyInTheRootBlock) {
  Cell lower = word::load("wt-load");
  Cell upper = word::load("wt-LOAD", TYPE_SET_WORD);
  EXPECT_EQ(upper.data3, lower.data3);
  EXPECT_EQ(upper.data2, sym("wt-LOAD"));
  EXPECT_EQ(TYPE_OF(&upper), TYPE_SET_WORD);

  // Outside boot mode load leaves the root block alone; inside it, exactly one cell is added.
  uint32_t before = series_length(root_block());
  word::load("wt-load-unrooted");
  EXPECT_EQ(series_length(root_block()), before);
  set_boot_mode(true);
  Cell kept = word::load("wt-load-rooted");
  set_boot_mode(false);
  // Fatal on failure, because the next line reads the cell before the tail and needs the new entry
  // to exist.
  ASSERT_EQ(series_length(root_block()), before + 1);
  EXPECT_EQ(series_tail_cell(root_block())[-1].data2, kept.data2);

  Cell ref = refinement::at_tail_interned("wt-ref");
  EXPECT_EQ(TYPE_OF(&ref), TYPE_REFINEMENT);
  EXPECT_EQ(ref.data1, 0u) << "unbound";
  EXPECT_EQ(render(ref, true), "/wt-ref");
}

TEST_F(WordTest, BuiltinWordsAreInternedAndBoundInTheGlobalContext) {
  word::init_builtin_words();
  EXPECT_EQ(words::symbol_of(words::SYM_SELF), sym("self"));
  EXPECT_EQ(words::symbol_of(words::WORD_SWAPED), sym("swaped"));
  // A keyword or global slot must hold the same index that a freshly made global word of its text
  // gets, which shows both name one variable. Refinement cells stay unbound, and for the remaining
  // kinds only the symbol's text is compared.
  for (int i = 0; i < words::kWordCount; ++i) {
    auto id = static_cast<words::Id>(i);
    const Cell* c = words::cell_of(id);
    switch (words::kind(id)) {
      case words::Kind::KEYWORD:
      case words::Kind::GLOBAL: {
        EXPECT_EQ(c->data1, _context::global()) << words::text(id);
        Cell again = global(std::string(words::text(id)));
        EXPECT_EQ(c->data3, again.data3) << words::text(id);
        break;
      }
      case words::Kind::REFINEMENT:
        EXPECT_EQ(TYPE_OF(c), TYPE_REFINEMENT) << words::text(id);
        EXPECT_EQ(c->data1, 0u) << words::text(id);
        break;
      default:
        EXPECT_EQ(symbol::utf8_of(words::symbol_of(id)), words::text(id));
        break;
    }
  }
  // The table is shared by the whole process, so it is emptied for the tests that follow.
  words::reset();
}

TEST_F(WordTest, SymbolToStringSharesTheCachedText) {
  uint32_t s = sym("wt-shared");
  Cell* str = word::symbol_to_string_push(s);
  EXPECT_EQ(TYPE_OF(str), TYPE_STRING);
  // Equal data2 means the string uses the node of the symbol's cached text and no second buffer
  // was made.
  EXPECT_EQ(str->data2, symbol::entry_at(s)->data2);
  EXPECT_EQ(utf8(str), "wt-shared");
}

}  // namespace
}  // namespace kiv
