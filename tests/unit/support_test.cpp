/*
 * Exercises the low-level support layer: character widths, argument checks, size conversion, the
 * cycle stack, and the placeholder, form and indent helpers. The width tests call table functions
 * directly, while the rest share the Support fixture, which resets the value stack and the cycle
 * stack around each test and keeps the collector on. Errors are provoked inside raised(), which
 * runs a lambda under a try frame and hands the LanguageError back for inspection. mold_block and
 * form_as_digits are small local formatters that drive the runtime helpers from the caller's side.
 */
#include <gtest/gtest.h>

#include "runtime/char_width.h"

namespace kiv {
namespace {

struct WidthCase {
  uint32_t cp;
  int width;
  const char* what;
};

// The rows sit on either side of class borders: 0x00AD counts one column while 0x200D counts none,
// and 0x1100 is wide while 0x1160 is zero. A value past 0x10FFFF still answers 1.
TEST(CharWidth, ClassesByTable) {
  const WidthCase cases[] = {
      {0x0000, 0, "NUL"},
      {0x0001, 1, "C0 control"},
      {0x001F, 1, "last C0 control"},
      {0x0041, 1, "ASCII letter"},
      {0x007F, 1, "DEL"},
      {0x009F, 1, "last C1 control"},
      {0x00A0, 1, "no-break space"},
      {0x00AD, 1, "soft hyphen is shown"},
      {0x0300, 0, "combining grave accent"},
      {0x036F, 0, "last of the combining diacritics block"},
      {0x0488, 0, "enclosing mark (Me)"},
      {0x200B, 0, "zero width space"},
      {0x200D, 0, "zero width joiner (Cf)"},
      {0x1160, 0, "Hangul jungseong filler"},
      {0x1100, 2, "Hangul choseong is wide"},
      {0x3000, 2, "ideographic space (F)"},
      {0x4E00, 2, "CJK ideograph"},
      {0x9FFF, 2, "last CJK ideograph block code point"},
      {0xAC00, 2, "Hangul syllable"},
      {0xFF01, 2, "fullwidth exclamation mark"},
      {0xFF61, 1, "halfwidth katakana stop"},
      {0x231A, 2, "watch emoji, first of the emoji table"},
      {0x1F600, 2, "grinning face"},
      {0x20000, 2, "plane 2 ideograph"},
      {0x2FFFD, 2, "unassigned plane 2 defaults to wide"},
      {0xE0001, 0, "language tag (Cf)"},
      {0x10FFFF, 1, "last code point"},
      {0x110000, 1, "past the last code point"},
  };
  for (const auto& c : cases) EXPECT_EQ(char_width(c.cp), c.width) << c.what;
}

TEST(CharWidth, InRangesBoundsAreInclusiveAndGapsAreOut) {
  // Flat pairs of first and last value: 10 to 20, the single value 30, and 40 to 50. The length
  // passed below counts words, not pairs, hence 6.
  const uint32_t table[] = {10, 20, 30, 30, 40, 50};
  const struct {
    uint32_t v;
    bool in;
  } cases[] = {{9, false}, {10, true}, {20, true}, {21, false}, {29, false}, {30, true},
               {31, false}, {40, true}, {50, true}, {51, false}};
  for (const auto& c : cases) EXPECT_EQ(in_ranges_q(c.v, table, 6), c.in) << c.v;
  // With no words nothing matches, not even the value that heads the array.
  EXPECT_FALSE(in_ranges_q(10, table, 0));
}

TEST(CharWidth, GeneratedTablesAreSortedAndDisjoint) {
  const struct {
    const uint32_t* t;
    size_t words;
  } tables[] = {{kWideEmojiRanges, kWideEmojiRangeWords},
                {kCombiningRanges, kCombiningRangeWords},
                {kWideRanges, kWideRangeWords}};
  for (const auto& tb : tables) {
    // An odd word count would make t[i + 1] read past the end on the last round, so this has to
    // stop the test.
    ASSERT_EQ(tb.words % 2, 0u);
    for (size_t i = 0; i < tb.words; i += 2) {
      EXPECT_LE(tb.t[i], tb.t[i + 1]);
      // From the second pair on, t[i - 1] is the end of the previous range. The + 1 also rejects
      // neighbours: after 10 to 20 a range starting at 21 fails, since the two should be one
      // range, and 22 passes.
      if (i >= 2) {
        EXPECT_GT(tb.t[i], tb.t[i - 1] + 1) << "ranges touch or overlap at " << i;
      }
    }
  }
}

}  // namespace
}  // namespace kiv

// ---------------------------------------------------------------------------
// Errors, argument checks and the cycle stack: these need the value stack.

#include <cmath>
#include <limits>
#include <string>

#include "runtime/arg_checks.h"
#include "runtime/collector.h"
#include "runtime/cycle_stack.h"
#include "runtime/mold_helpers.h"
#include "runtime/raise.h"
#include "runtime/series.h"
#include "runtime/stack.h"

namespace kiv {
namespace {

Cell integer(int32_t v) { return Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(v), 0}; }
Cell float_cell(double d) {
  Cell c{TYPE_FLOAT, 0, 0, 0};
  set_cell_float(&c, d);
  return c;
}
// The cell holds only the node number and does not root it, so the caller keeps the node alive.
Cell block_of(uint32_t node) { return Cell{TYPE_BLOCK, 0, node, 0}; }

// Reads a Latin-1 or wider string series back as ASCII.
std::string text_of(uint32_t node) {
  SeriesBuffer* b = node_buffer(node);
  std::string s;
  for (uint32_t i = 0; i < b->length(); i++) {
    // Cleared first because the copy fills only unit bytes; at unit 1 or 2 the remaining bytes
    // must be zero.
    uint32_t cp = 0;
    std::memcpy(&cp, b->head_ptr() + i * b->unit(), b->unit());
    s += static_cast<char>(cp);
  }
  return s;
}

class Support : public ::testing::Test {
 protected:
  // Allocations may collect (every few of them under KIV_GC_TORTURE).
  CollectorEnableScope gc_{true};
  void SetUp() override {
    stack::init();
    cycle_stack::init();
    stack::set_uncaught_error_handler(nullptr);
  }
  void TearDown() override {
    stack::init();
    cycle_stack::init();
  }
  // Runs body under a try frame; answers the error it raised.
  template <typename Body>
  static LanguageError raised(Body body) {
    // If body returns normally this note comes back unchanged, so a test that expects an error id
    // fails showing "nothing raised".
    LanguageError e(ErrorCategory::kNote, "nothing raised");
    stack::open_try_frame(nullptr);
    stack::catch_throws(stack::THROW_ERROR, body, &e);
    return e;
  }
};

TEST_F(Support, FireCarriesCategoryIdAndArguments) {
  LanguageError e = raised([] { fire(ErrorCategory::kScript, "invalid-arg", integer(7), "text"); });
  EXPECT_EQ(e.category, ErrorCategory::kScript);
  EXPECT_EQ(e.id, "invalid-arg");
  ASSERT_EQ(e.arg_count(), 2);
  EXPECT_EQ(e.args[0].value->data2, 7u);
  EXPECT_EQ(e.args[1].text, "text");
}

TEST_F(Support, ArgumentTypeCheckNamesCallingWordAndDatatype) {
  uint8_t typeset[8] = {};
  // One bit per type id, highest bit first within each byte: id 10 would be byte 1, mask 0x80 >> 2
  // = 0x20.
  typeset[TYPE_INTEGER >> 3] |= 0x80 >> (TYPE_INTEGER & 7);
  EXPECT_TRUE(typeset_has_q(typeset, TYPE_INTEGER));
  EXPECT_FALSE(typeset_has_q(typeset, TYPE_FLOAT));
  Cell name{TYPE_WORD, 0, 55, 0};
  Cell arg_name{TYPE_WORD, 0, 66, 0};
  LanguageError e = raised([&] {
    // The open frame supplies the calling word that the error reports as its first argument. The
    // checks that follow must all pass except the last, where the float pushed as argument 0 meets
    // a typeset holding only integer!.
    stack::open_interp_call_frame(&name);
    Cell ok = integer(1);
    EXPECT_EQ(check_arg_type(&ok, typeset), &ok);
    check_arg_type_at(-1, typeset);  // an absent optional argument
    Cell refinement{TYPE_LOGIC, 0, 0, 0};
    Cell bad = float_cell(1.5);
    check_refinement_arg_type(&refinement, &bad, typeset);  // refinement not set
    *stack::push_new_cell() = bad;
    check_arg_type_at(0, typeset, &arg_name);
  });
  EXPECT_EQ(e.id, "expect-arg");
  // The order is calling word, datatype of the rejected value, argument name. The ids 55 and 66
  // differ so that a swap would show.
  EXPECT_EQ(e.args[0].value->data2, 55u);
  EXPECT_EQ(TYPE_OF(e.args[1].value.get()), uint32_t(TYPE_DATATYPE));
  EXPECT_EQ(e.args[1].value->data1, uint32_t(TYPE_FLOAT));
  EXPECT_EQ(e.args[2].value->data2, 66u);
}

TEST_F(Support, OptionalArgumentThatArrivedUnsetIsRejected) {
  Cell unset{TYPE_UNSET, 0, 0, 0};
  LanguageError e = raised([&] { check_arg_type_opt(&unset); });
  EXPECT_EQ(e.id, "expect-arg");
  EXPECT_EQ(e.args[1].value->data1, uint32_t(TYPE_UNSET));
  EXPECT_EQ(TYPE_OF(e.args[0].value.get()), uint32_t(TYPE_NONE));  // no calling word
}

// Floats are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. Both 32-bit limits are accepted
// exactly and the next whole number beyond each is refused, as are NaN and infinity.
TEST_F(Support, MakeSizeTruncatesFloatsAndRefusesOutOfRange) {
  const struct {
    Cell value;
    int32_t size;
    const char* error;
  } cases[] = {
      {integer(12), 12, nullptr},
      {integer(-3), -3, nullptr},
      {float_cell(2.9), 2, nullptr},
      {float_cell(-2.9), -2, nullptr},
      {float_cell(2147483647.0), 2147483647, nullptr},
      {float_cell(-2147483648.0), -2147483647 - 1, nullptr},
      {float_cell(2147483648.0), 0, "out-of-range"},
      {float_cell(-2147483649.0), 0, "out-of-range"},
      {float_cell(std::numeric_limits<double>::quiet_NaN()), 0, "out-of-range"},
      {float_cell(INFINITY), 0, "out-of-range"},
      {Cell{TYPE_NONE, 0, 0, 0}, 0, "invalid-arg"},
  };
  for (const auto& c : cases) {
    if (c.error) {
      LanguageError e = raised([&] { get_make_size(&c.value); });
      EXPECT_EQ(e.id, c.error) << cell_float(&c.value);
    } else {
      EXPECT_EQ(get_make_size(&c.value), c.size);
    }
  }
}

TEST_F(Support, CycleStackRaisesTooDeepAtTheThousandthEntryAndEmpties) {
  for (uint32_t i = 1; i <= 999; i++) cycle_stack::push(i);
  EXPECT_EQ(cycle_stack::count(), 999u);
  EXPECT_TRUE(cycle_stack::find_q(999));
  // The 999 entries above fit; this push raises and also empties the stack, so no stale entry can
  // be taken for a cycle later.
  LanguageError e = raised([] { cycle_stack::push(1000); });
  EXPECT_EQ(e.category, ErrorCategory::kInternal);
  EXPECT_EQ(e.id, "too-deep");
  EXPECT_EQ(cycle_stack::count(), 0u);
  cycle_stack::pop();  // never below the start
  EXPECT_EQ(cycle_stack::count(), 0u);
}

TEST_F(Support, PlaceholdersByTypeAndMode) {
  const struct {
    uint32_t type;
    bool mold;
    const char* text;
  } cases[] = {
      {TYPE_BLOCK, true, "[...]"},  {TYPE_HASH, true, "[...]"},  {TYPE_PAREN, true, "(...)"},
      {TYPE_MAP, true, "#[...]"},   {TYPE_OBJECT, true, "make object! [...]"},
      {TYPE_PATH, true, "..."},     {TYPE_STRING, true, "..."},   {TYPE_BLOCK, false, "..."},
      {TYPE_OBJECT, false, "..."},
  };
  for (const auto& c : cases) {
    // The key pushed in the previous row is not popped by the loop, so it is cleared here.
    cycle_stack::reset();
    RootedNode out(alloc_series_for_string(0, 1));
    RootedNode key(alloc_cells(1));
    Cell v{c.type, key, key, 0};  // the key in word 1 (object) and word 2 (others)
    int32_t limit = 100;
    // The key is not on the cycle stack yet, so nothing is written and the limit stays. After the
    // push the same call writes the placeholder and charges its length: "[...]" takes 100 to 95.
    EXPECT_FALSE(mold_placeholder(&v, out, &limit, c.mold));
    cycle_stack::push(key);
    EXPECT_TRUE(mold_placeholder(&v, out, &limit, c.mold));
    EXPECT_EQ(text_of(out), c.text);
    EXPECT_EQ(limit, 100 - int32_t(std::strlen(c.text)));
  }
}

// A small molder over blocks of integers and blocks, the way mold uses the
// cycle stack: a block that contains itself comes out with a placeholder.
void mold_block(const Cell* block, uint32_t out, int32_t* limit) {
  // The test must come before the entry is made; otherwise each block would find itself on the
  // stack and print only a placeholder.
  if (mold_placeholder(block, out, limit, true)) return;
  // Lives until the function returns, so a block counts as a cycle only while it is being molded,
  // not when it merely appears twice.
  cycle_stack::Entry entry(block->data2);
  append_ascii(out, "[", 1);
  for (uint32_t i = 0; i < series_length(block->data2); i++) {
    // Copied out and looked up afresh each round, since appending may allocate and move the
    // buffers.
    Cell v = series_head_cell(block->data2)[i];
    if (i) append_ascii(out, " ", 1);
    if (TYPE_OF(&v) == TYPE_BLOCK) {
      mold_block(&v, out, limit);
    } else {
      std::string n = std::to_string(int32_t(v.data2));
      append_ascii(out, n.data(), uint32_t(n.size()));
    }
  }
  append_ascii(out, "]", 1);
}

TEST_F(Support, CycleStackStopsASelfReferencingBlock) {
  RootedNode b(alloc_cells(4));
  *series_new_tail_cell(b) = integer(1);
  *series_new_tail_cell(b) = block_of(b);
  RootedNode inner(alloc_cells(4));
  *series_new_tail_cell(inner) = block_of(b);
  *series_new_tail_cell(b) = block_of(inner);
  RootedNode out(alloc_series_for_string(0, 1));
  int32_t limit = 100;
  Cell top = block_of(b);
  mold_block(&top, out, &limit);
  // The block holds 1, itself and inner, and inner holds the block again. The second item is
  // already on the stack; inner is not, so it opens its own brackets before meeting the outer
  // block.
  EXPECT_EQ(text_of(out), "[1 [...] [[...]]]");
  // Only placeholders are charged in mold_block: two of five characters take 100 to 90.
  EXPECT_EQ(limit, 90);
  EXPECT_EQ(cycle_stack::count(), 0u);
}

TEST_F(Support, CycleStackEntriesSurviveACollection) {
  // Deliberately not rooted: the cycle stack entry alone must keep it through the first
  // collection, and a root would make the last check fail.
  uint32_t node = alloc_cells(4);
  cycle_stack::push(node);
  ASSERT_TRUE(collector::collect());
  EXPECT_TRUE(node_valid_q(node));
  cycle_stack::pop();
  ASSERT_TRUE(collector::collect());
  EXPECT_FALSE(node_valid_q(node));
}

// Writes every digit whatever the limit and answers what is left, so 123456 under a limit of 4
// gives -2. The cut to "1234" is therefore left to form_to_string.
int32_t form_as_digits(const Cell* value, uint32_t out, int32_t limit) {
  std::string s = std::to_string(int32_t(value->data2));
  append_ascii(out, s.data(), uint32_t(s.size()));
  return limit - int32_t(s.size());
}

TEST_F(Support, FormToStringPushesAStringCutToTheLimit) {
  set_form_handler(form_as_digits);
  Cell v = integer(123456);
  const struct {
    int32_t limit;
    const char* text;
  } cases[] = {{0, "123456"}, {-1, "123456"}, {4, "1234"}, {6, "123456"}, {9, "123456"}};
  for (const auto& c : cases) {
    // Read again in each row because the pushed strings stay on the stack.
    uint32_t before = stack::top_index();
    Cell* s = form_to_string(&v, c.limit);
    EXPECT_EQ(stack::top_index(), before + 1);
    EXPECT_EQ(TYPE_OF(s), uint32_t(TYPE_STRING));
    EXPECT_EQ(text_of(s->data2), c.text) << c.limit;
  }
  // The handler is global, so it is removed before other tests run.
  set_form_handler(nullptr);
}

TEST_F(Support, MoldIndentAndAsciiAppendWidenToTheUnit) {
  for (uint32_t unit : {1u, 2u, 4u}) {
    RootedNode out(alloc_series_for_string(0, unit));
    append_ascii(out, "a", 1);
    // Two levels of four spaces make eight, and 20 - 8 leaves 12.
    EXPECT_EQ(mold_indent(out, 2, 20), 12);
    append_ascii(out, "b", 1);
    EXPECT_EQ(text_of(out), "a        b") << unit;
    // The length counts units, not bytes: one letter, eight spaces and one letter are 10 at every
    // width.
    EXPECT_EQ(node_buffer(out)->length(), 10u);
  }
}

}  // namespace
}  // namespace kiv
