/*
 * Checks contexts, the tables that map words to value slots: adding and finding words, binding
 * blocks, and reading or writing through a bound word. A bound word carries its context in data1,
 * its symbol in data2 and its slot in data3, so the tests build such cells, pass them to the
 * _context functions and compare those fields or the slot's value. Object contexts keep values in
 * a series of their own, while a function context made with the stack flag has values only while a
 * call frame is open. Nodes and blocks that must outlive an allocation are held in RootedNode or
 * RootedCell.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/collector.h"
#include "runtime/cycle_stack.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/language_error.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "tests/unit/global_context_support.h"

namespace kiv {
namespace {

using testing::error_of;
using testing::GlobalContextTest;

// The number sits in data2 as unsigned bits, so tests that expect a negative value cast it back:
// -3 is stored as 0xFFFFFFFD.
Cell integer(int32_t v) { return Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(v), 0}; }

// Contexts and blocks held by the tests are rooted and the collector is on,
// so under KIV_GC_TORTURE every few allocations move every buffer while
// words are added and bound. The symbol table and the global context are
// per process: each test uses symbols of its own ("ctx-...").
class ContextTest : public GlobalContextTest {
 protected:
  // The change hook is not tied to one context, so a hook left installed would still be there for
  // the next test.
  void TearDown() override {
    _context::set_change_hook(nullptr);
    GlobalContextTest::TearDown();
  }

  // Different spellings intern to different symbols; matching them as one word is left to the
  // context lookup.
  static uint32_t sym(const std::string& text) { return symbol::intern(text.c_str()); }
  // An unbound word of the kind.
  static Cell word(const std::string& text, uint32_t type = TYPE_WORD) {
    // Context 0 together with kUnresolved is what marks the word as unbound.
    return Cell{type, 0, sym(text), kUnresolved};
  }
  static Cell global_word(const std::string& text, uint32_t type = TYPE_WORD) {
    // add_global returns a word already bound to its global slot. Replacing the header changes
    // only the kind of word; context, symbol and slot stay as they were.
    Cell w = _context::add_global(sym(text), true, true);
    w.header = type;
    return w;
  }
  // A context holding the words, each set to its position as integer!.
  static uint32_t context_of(const std::vector<std::string>& names, uint32_t kind = kContextObject) {
    RootedNode ctx(_context::allocate(static_cast<uint32_t>(names.size()), false, kind == kContextObject, 0, kind));
    for (size_t i = 0; i < names.size(); ++i) {
      Cell w = word(names[i]);
      Cell v = integer(static_cast<int32_t>(i));
      _context::put_symbol(ctx, &w, &v);
    }
    return ctx;
  }
  // The cells in the vector are not rooted, so a nested block passed here must also be held by a
  // RootedCell in the caller. The type is set last, which lets paths and parens be filled with the
  // ordinary block calls.
  static RootedCell block_of(const std::vector<Cell>& cells, uint32_t type = TYPE_BLOCK) {
    RootedCell b;
    block::init_cell(b.get(), 0);
    for (const Cell& c : cells) block::append_cell(b.get(), &c);
    set_type(b.get(), type);
    return b;
  }
  // The returned nodes are dropped at once, leaving garbage and giving the collector more chances
  // to run between two additions.
  static void churn() {
    for (int i = 0; i < 6; ++i) alloc_series(48, 1, 0);
  }
};

// ---------------------------------------------------------------------------
// Adding and finding.

TEST_F(ContextTest, WordsGetStableIndexesAsTheContextGrowsPastItsFirstSize) {
  // Room for 2 words is requested and 200 are added, so the tables have to grow repeatedly while
  // earlier slots keep their numbers.
  RootedNode ctx(_context::allocate(2, false, true, 0, kContextObject));
  const int kWords = 200;
  for (int i = 0; i < kWords; ++i) {
    Cell w = word("ctx-grow-" + std::to_string(i));
    // word_index adds a word it does not find and returns the new slot, so the i-th new word must
    // land in slot i.
    ASSERT_EQ(_context::word_index(ctx, &w), i);
    Cell v = integer(i * 10);
    _context::set_in(&w, &v, ctx, false);
    churn();
  }
  // A full collection after the last growth shows that words and values are still reachable
  // through ctx alone.
  ASSERT_TRUE(collector::collect());
  EXPECT_TRUE(collector::verify_heap().ok);
  EXPECT_EQ(_context::word_count(ctx), static_cast<uint32_t>(kWords));
  // For an object context data2 of the record is the series of values, and it must stay as long as
  // the word table or a slot would have no value.
  EXPECT_EQ(series_length(_context::record(ctx)->data2), static_cast<uint32_t>(kWords));
  for (int i = 0; i < kWords; ++i) {
    uint32_t s = sym("ctx-grow-" + std::to_string(i));
    ASSERT_EQ(_context::find_symbol(ctx, s), i);
    const Cell* w = _context::word_at(ctx, i);
    EXPECT_EQ(TYPE_OF(w), TYPE_WORD);
    EXPECT_EQ(w->data1, ctx.get());
    EXPECT_EQ(w->data2, s);
    EXPECT_EQ(w->data3, static_cast<uint32_t>(i));
    EXPECT_EQ(static_cast<int32_t>(_context::value_at(ctx, i)->data2), i * 10);
  }
  // Adding a word already there adds nothing.
  Cell again = word("ctx-grow-17");
  EXPECT_EQ(_context::word_index(ctx, &again), 17);
  EXPECT_EQ(_context::word_count(ctx), static_cast<uint32_t>(kWords));
  EXPECT_EQ(_context::find_symbol(ctx, sym("ctx-grow-absent")), -1);
}

TEST_F(ContextTest, SpellingsOfOneWordShareASlotUnlessTheLookupIsExact) {
  RootedNode ctx(context_of({"ctx-Case"}));
  // With true, spellings that differ only in case match; with false, the symbol must be the very
  // one stored. word_index follows the first rule, so ctx-case below adds nothing.
  EXPECT_EQ(_context::find_symbol(ctx, sym("ctx-CASE"), true), 0);
  EXPECT_EQ(_context::find_symbol(ctx, sym("ctx-CASE"), false), -1);
  EXPECT_EQ(_context::find_symbol(ctx, sym("ctx-Case"), false), 0);
  Cell other = word("ctx-case");
  EXPECT_EQ(_context::word_index(ctx, &other), 0);
  EXPECT_EQ(_context::word_count(ctx), 1u);
}

TEST_F(ContextTest, GlobalSlotIsSharedByFooAndFooEachKeepingItsSpelling) {
  Cell mixed = _context::add_global(sym("ctx-Glob"), true, true);
  Cell lower = _context::add_global(sym("ctx-glob"), true, true);
  EXPECT_EQ(mixed.data1, _context::global());
  EXPECT_EQ(lower.data1, _context::global());
  // One slot, two symbols: the returned word keeps the spelling asked for, and only data3 says
  // where the value is. That is why 42 written through ctx-Glob is read back through ctx-glob, and
  // through two spellings never added.
  EXPECT_EQ(mixed.data3, lower.data3);
  EXPECT_EQ(mixed.data2, sym("ctx-Glob"));
  EXPECT_EQ(lower.data2, sym("ctx-glob"));
  Cell v = integer(42);
  _context::set_word(&mixed, &v);
  EXPECT_EQ(_context::get_word(&lower)->data2, 42u);
  Cell value;
  _context::global_value(sym("ctx-GLOB"), &value);
  EXPECT_EQ(value.data2, 42u);
  EXPECT_EQ(_context::global_value_cell(sym("ctx-gLoB"))->data2, 42u);
}

TEST_F(ContextTest, AllocateFromASourceCopiesItsWordsBoundToTheNewContext) {
  RootedNode source(context_of({"ctx-src-a", "ctx-src-b"}));
  // Passing a source copies the words only. The source's values 0 and 1 do not come along, so the
  // copy's slots start as unset.
  RootedNode copy(_context::allocate(2, false, true, source, kContextObject));
  ASSERT_EQ(_context::word_count(copy), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(_context::word_at(copy, i)->data1, copy.get());
    EXPECT_EQ(_context::word_at(source, i)->data1, source.get());
    EXPECT_EQ(TYPE_OF(_context::value_at(copy, i)), TYPE_UNSET);
  }
  // The two word tables are separate.
  Cell extra = word("ctx-src-c");
  _context::word_index(copy, &extra);
  EXPECT_EQ(_context::word_count(copy), 3u);
  EXPECT_EQ(_context::word_count(source), 2u);
}

TEST_F(ContextTest, DuplicateGivesTheHolderAnIndependentContext) {
  RootedNode original(context_of({"ctx-dup-a", "ctx-dup-b"}));
  // duplicate both returns the new node and stores it in the holder. The original is then kept
  // alive by its own RootedNode, not by the holder.
  RootedCell holder(Cell{TYPE_OBJECT, original, 0, 0});
  RootedNode copy(_context::duplicate(holder.get()));
  EXPECT_EQ(holder->data1, copy.get());
  // The self cell has to be redirected too, or self in the copy would still lead to the original.
  EXPECT_EQ(_context::self_cell(copy)->data1, copy.get());
  EXPECT_EQ(_context::kind_of(copy), kContextObject);
  ASSERT_EQ(_context::word_count(copy), 2u);
  EXPECT_EQ(_context::word_at(copy, 1)->data1, copy.get());
  // The copy's own word is used, so the write of 99 goes to the copy's slot 1 while the original
  // still holds 1.
  Cell b = *_context::word_at(copy, 1);
  Cell v = integer(99);
  _context::set_in(&b, &v, copy, false);
  EXPECT_EQ(_context::value_at(copy, 1)->data2, 99u);
  EXPECT_EQ(_context::value_at(original, 1)->data2, 1u);
}

TEST_F(ContextTest, FromSpecTakesArgumentWordsInOrderAndSkipsTheRest) {
  RootedCell types = block_of({global_word("integer!")});
  RootedCell doc;
  string::init_cell(doc.get(), 0);
  string::append_text(doc.get(), "doc");
  // Of the nine entries, the set-word, the string and the type block are not arguments, and
  // ctx-spec-A repeats ctx-spec-a in another case. That leaves five words, in spec order.
  RootedCell spec = block_of({word("ctx-spec-a"), word("ctx-spec-b", TYPE_SET_WORD), *doc, word("ctx-spec-c"),
                              *types, word("ctx-spec-ref", TYPE_REFINEMENT), word("ctx-spec-d", TYPE_LIT_WORD),
                              word("ctx-spec-e", TYPE_GET_WORD), word("ctx-spec-A")});
  // An offset of 3 would skip ctx-spec-a if it were honoured, and ctx-spec-c would come first.
  spec->data1 = 3;  // the spec is read from the start of its buffer
  RootedNode ctx(_context::from_spec(spec.get(), false, false, kContextFunction));
  const char* expected[] = {"ctx-spec-a", "ctx-spec-c", "ctx-spec-ref", "ctx-spec-d", "ctx-spec-e"};
  ASSERT_EQ(_context::word_count(ctx), 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(_context::word_at(ctx, i)->data2, sym(expected[i]));
    EXPECT_EQ(TYPE_OF(_context::value_at(ctx, i)), 0u) << "values start unfilled";
  }
  EXPECT_EQ(_context::kind_of(ctx), kContextFunction);

  // With the second argument true the words are the same, but the context has no values until a
  // call supplies them.
  RootedNode on_stack(_context::from_spec(spec.get(), true, false, kContextFunction));
  EXPECT_TRUE(_context::on_stack_q(on_stack));
  EXPECT_FALSE(_context::has_values_q(on_stack));
  EXPECT_EQ(_context::word_count(on_stack), 5u);
}

TEST_F(ContextTest, CollectSetWordsAddsOnlyNewSetWords) {
  RootedNode ctx(context_of({"ctx-col-x"}));
  RootedCell body = block_of({word("ctx-col-x", TYPE_SET_WORD), integer(1), word("ctx-col-y", TYPE_SET_WORD),
                              word("ctx-col-z"), word("ctx-col-w", TYPE_LIT_WORD)});
  // The result says whether anything was added. The first pass adds ctx-col-y, since ctx-col-x is
  // there already and the plain word and lit-word do not count; the second pass finds nothing new
  // and returns false.
  EXPECT_TRUE(_context::collect_set_words(ctx, body.get()));
  EXPECT_EQ(_context::word_count(ctx), 2u);
  EXPECT_EQ(_context::find_symbol(ctx, sym("ctx-col-y")), 1);
  EXPECT_EQ(_context::find_symbol(ctx, sym("ctx-col-z")), -1);
  EXPECT_FALSE(_context::collect_set_words(ctx, body.get()));
}

// ---------------------------------------------------------------------------
// Binding.

TEST_F(ContextTest, BindingANestedBlockBindsDeeplyOnlyTheWordsTheContextHas) {
  // Slots follow the order of the names: a is 0, b is 1, c is 2, d is 3. The words below start out
  // bound to the global context, so a word left alone can be told from one that was rebound.
  RootedNode ctx(context_of({"ctx-b-a", "ctx-b-b", "ctx-b-c", "ctx-b-d"}));
  // [a [b (c)] d/e f 'a :b c: /d #a]
  RootedCell paren = block_of({global_word("ctx-b-c")}, TYPE_PAREN);
  RootedCell inner = block_of({global_word("ctx-b-b"), *paren});
  RootedCell path = block_of({global_word("ctx-b-d"), global_word("ctx-b-e")}, TYPE_PATH);
  // The issue has the symbol of a word the context does hold, so only its type can keep it from
  // being bound.
  Cell issue = global_word("ctx-b-a");
  issue.header = TYPE_ISSUE;
  issue.data3 = kUnresolved;
  RootedCell outer = block_of({global_word("ctx-b-a"), *inner, *path, global_word("ctx-b-f"),
                               global_word("ctx-b-a", TYPE_LIT_WORD), global_word("ctx-b-b", TYPE_GET_WORD),
                               global_word("ctx-b-c", TYPE_SET_WORD), global_word("ctx-b-d", TYPE_REFINEMENT),
                               issue});
  _context::bind_block(outer.get(), ctx, false);

  // Nested cells share their buffer with the copies inside outer, so binding through outer shows
  // up when inner, paren and path are read directly.
  auto at = [](const Cell* blk, uint32_t i) { return *(series_head_cell(blk->data2) + i); };
  struct Expect {
    Cell cell;
    uint32_t context;
    uint32_t index;
  };
  uint32_t g = _context::global();
  // Asking again for a global word that exists returns its slot without adding one, which gives
  // the index the untouched words should still have.
  uint32_t e_index = global_word("ctx-b-e").data3;
  uint32_t f_index = global_word("ctx-b-f").data3;
  const Expect cases[] = {
      {at(outer.get(), 0), ctx, 0},                 // a
      {at(inner.get(), 0), ctx, 1},                 // b, one level down
      {at(paren.get(), 0), ctx, 2},                 // c, inside the paren
      {at(path.get(), 0), ctx, 3},                  // d, the path's first word
      {at(path.get(), 1), g, e_index},              // e: absent, keeps its binding
      {at(outer.get(), 3), g, f_index},             // f: absent
      {at(outer.get(), 4), ctx, 0},                 // 'a
      {at(outer.get(), 5), ctx, 1},                 // :b
      {at(outer.get(), 6), ctx, 2},                 // c:
      {at(outer.get(), 7), ctx, 3},                 // /d
      {at(outer.get(), 8), g, kUnresolved},         // #a: issues are left alone
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(cases[i].cell.data1, cases[i].context) << "case " << i;
    EXPECT_EQ(cases[i].cell.data3, cases[i].index) << "case " << i;
  }
}

TEST_F(ContextTest, BindingABlockThatContainsItselfEnds) {
  RootedNode ctx(context_of({"ctx-cyc-a"}));
  RootedCell blk = block_of({global_word("ctx-cyc-a")});
  // The second cell now refers to the block's own buffer, so a walk that did not remember the
  // blocks it is inside would never return. Putting the block into outer twice also has it met
  // again after it was left.
  block::append_cell(blk.get(), blk.get());
  RootedCell outer = block_of({*blk, *blk});
  _context::bind_block(outer.get(), ctx, false);
  EXPECT_EQ(series_head_cell(blk->data2)->data1, ctx.get());
  // Blocks entered during the walk must be taken off the cycle stack again, so it ends empty.
  EXPECT_EQ(cycle_stack::count(), 0u);
}

TEST_F(ContextTest, SelfBindsToTheSelfCellOnlyWithTheSelfFlag) {
  RootedNode ctx(context_of({"ctx-self-x"}));
  *_context::self_cell(ctx) = integer(4242);
  // self is given a global slot first, so the block bound without the flag has a binding to keep.
  Cell self = global_word("self");
  RootedCell with = block_of({self, global_word("ctx-self-x")});
  RootedCell without = block_of({self});
  _context::bind_block(with.get(), ctx, true);
  _context::bind_block(without.get(), ctx, false);

  Cell bound_self = *series_head_cell(with->data2);
  EXPECT_EQ(bound_self.data1, ctx.get());
  // self has no slot: the context together with kUnresolved leads get_word to the self cell, hence
  // 4242. An ordinary word with that same index raises script/no-value instead, as the error test
  // shows.
  EXPECT_EQ(bound_self.data3, kUnresolved);
  EXPECT_EQ(_context::get_word(&bound_self)->data2, 4242u);
  EXPECT_EQ(series_head_cell(with->data2)[1].data1, ctx.get());

  Cell plain = *series_head_cell(without->data2);
  EXPECT_EQ(plain.data1, _context::global());
  EXPECT_EQ(plain.data3, self.data3);
}

// ---------------------------------------------------------------------------
// Getting and setting.

TEST_F(ContextTest, GetAndSetRaiseTheErrorsOfTheirCase) {
  // This context keeps its values on the stack and no frame is opened for it, so its word has a
  // valid slot but nothing behind it.
  RootedNode fn(_context::allocate(1, true, false, 0, kContextFunction));
  Cell local = word("ctx-err-local");
  _context::word_index(fn, &local);
  Cell local_bound = *_context::word_at(fn, 0);
  RootedNode obj(context_of({"ctx-err-x"}));
  // The context is real but does not hold this symbol, which differs from unbound, where there is
  // no context at all.
  Cell unresolved{TYPE_WORD, obj, sym("ctx-err-nothing"), kUnresolved};
  Cell unbound = word("ctx-err-unbound");
  Cell v = integer(1);

  struct Case {
    const char* what;
    std::string expected;
    std::string got;
  };
  Cell arg;
  // The calls run while this list is being built, and the loop afterwards only compares strings.
  // The third entry also fills arg, which is read after the loop.
  std::vector<Case> cases = {
      {"get through an unbound word", "script/no-value", error_of([&] { _context::get_word(&unbound); })},
      {"get with index -1", "script/no-value", error_of([&] { _context::get_word(&unresolved); })},
      {"get in a function context outside a call", "script/not-in-context",
       error_of([&] { _context::get_word(&local_bound); }, &arg)},
      {"set in a function context outside a call", "script/not-defined",
       error_of([&] { _context::set_word(&local_bound, &v); })},
      {"set through an unbound word", "script/not-defined", error_of([&] { _context::set_word(&unbound, &v); })},
      {"get by index without values", "script/not-defined", error_of([&] { get_context_word_at(fn, 0); })},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(arg.data2, local_bound.data2) << "the error names the word";
}

TEST_F(ContextTest, SetWithIndexMinusOneResolvesOrAddsTheWord) {
  RootedNode ctx(context_of({"ctx-res-a"}));
  // Spelled with a capital A, the word still resolves to slot 0 and replaces its 0 with 5, rather
  // than adding a second word.
  Cell a{TYPE_WORD, ctx, sym("ctx-res-A"), kUnresolved};
  Cell v = integer(5);
  _context::set_in(&a, &v, ctx, true);
  EXPECT_EQ(_context::value_at(ctx, 0)->data2, 5u);
  Cell fresh{TYPE_WORD, ctx, sym("ctx-res-new"), kUnresolved};
  _context::set_in(&fresh, &v, ctx, true);
  EXPECT_EQ(_context::find_symbol(ctx, sym("ctx-res-new")), 1);
  EXPECT_EQ(_context::value_at(ctx, 1)->data2, 5u);
  Cell via_integer{TYPE_WORD, ctx, sym("ctx-res-int"), kUnresolved};
  // set_integer resolves in the same way: slots 0 and 1 are taken, so the new word gets slot 2.
  _context::set_integer(&via_integer, ctx, -3);
  EXPECT_EQ(static_cast<int32_t>(_context::value_at(ctx, 2)->data2), -3);
}

TEST_F(ContextTest, FunctionValuesLiveOnTheArgumentStackOnlyDuringTheCall) {
  RootedCell spec = block_of({word("ctx-fn-a"), word("ctx-fn-b")});
  RootedNode fn(_context::from_spec(spec.get(), true, false, kContextFunction));
  Cell a = *_context::word_at(fn, 0);
  Cell b = *_context::word_at(fn, 1);

  // The -1 is a sentinel: if the base were one cell too low, reading a would give -1 instead of 1.
  Cell outside = integer(-1);
  stack::push_copy(&outside);  // the caller's cell: the call's arguments start above it
  // The frame must be open before base_index is read, because the base belongs to the frame on
  // top. The record then needs that base and the word count before a slot can be turned into a
  // stack position.
  stack::open_interp_function_frame(nullptr, fn);
  _context::record(fn)->data2 = stack::base_index();
  _context::record(fn)->data3 = _context::word_count(fn);  // the image: one value per word
  Cell one = integer(1), two = integer(2);
  stack::push_copy(&one);
  stack::push_copy(&two);
  EXPECT_EQ(_context::get_word(&a)->data2, 1u);
  Cell seven = integer(7);
  // b has slot 1, so the 7 replaces the 2 at base + 1.
  _context::set_word(&b, &seven);
  EXPECT_EQ(stack::at(stack::base_index() + 1)->data2, 7u);
  // A stack context's values are not the answer for a symbol lookup.
  EXPECT_EQ(_context::value_of_symbol(sym("ctx-fn-a"), fn), nullptr);
  stack::pop_function_frame_drop();

  // Once the frame is gone the context has no values, and the same word a that read 1 during the
  // call raises the error again.
  EXPECT_FALSE(_context::has_values_q(fn));
  EXPECT_EQ(error_of([&] { _context::get_word(&a); }), "script/not-in-context");
}

// An object's change hook records what it was called with.
struct HookLog {
  // The hook is a plain function pointer that carries no data of its own, so its results go into
  // static fields. They describe the latest call, and calls must be reset by the test that uses
  // them.
  static inline int calls = 0;
  static inline uint32_t word_symbol = 0;
  static inline int32_t old_value = 0;
  static inline int32_t new_value = 0;
  static void hook(uint32_t, const Cell* word, const Cell* old_value_cell, const Cell* new_value_cell) {
    ++calls;
    word_symbol = word->data2;
    old_value = static_cast<int32_t>(old_value_cell->data2);
    new_value = static_cast<int32_t>(new_value_cell->data2);
  }
};

TEST_F(ContextTest, ObjectWordsAreMarkedChangedAndHooksFireOnlyWhenPresent) {
  HookLog::calls = 0;
  _context::set_change_hook(HookLog::hook);
  RootedNode obj(context_of({"ctx-obj-a", "ctx-obj-b"}));
  Cell b = *_context::word_at(obj, 1);
  Cell v = integer(20);
  // The stack top is compared at the end to show that firing the hook leaves no cells behind.
  uint32_t top = stack::top_index();

  _context::set_in(&b, &v, obj, true);  // no hooks: self cell word 3 is 0
  EXPECT_EQ(HookLog::calls, 0);
  // Only the word written is marked. Filling the slots in context_of leaves the mark clear, which
  // is why word 0 still has none.
  EXPECT_NE(_context::word_at(obj, 1)->header & kFlagWordChanged, 0u);
  EXPECT_EQ(_context::word_at(obj, 0)->header & kFlagWordChanged, 0u);

  // A hook fires only if it is installed, data3 of the self cell is not 0 and the caller passes
  // the fire flag. This step supplies the one condition missing above, so the change from 20 to 30
  // is reported.
  _context::self_cell(obj)->data3 = 1;  // the object has hooks now
  Cell w = integer(30);
  _context::set_in(&b, &w, obj, true);
  EXPECT_EQ(HookLog::calls, 1);
  EXPECT_EQ(HookLog::word_symbol, sym("ctx-obj-b"));
  EXPECT_EQ(HookLog::old_value, 20);
  EXPECT_EQ(HookLog::new_value, 30);
  EXPECT_EQ(_context::value_at(obj, 1)->data2, 30u);
  EXPECT_EQ(stack::top_index(), top);

  _context::set_in(&b, &v, obj, false);  // fire flag off
  EXPECT_EQ(HookLog::calls, 1);
}

TEST_F(ContextTest, NativeSettersCheckUnsetExceptTheObjectSetter) {
  RootedNode obj(context_of({"ctx-nat-a"}));
  Cell a = *_context::word_at(obj, 0);
  Cell unset{TYPE_UNSET, 0, 0, 0};
  Cell nine = integer(9);

  // These setters take the value last pushed on the stack, so the test pushes one before the call.
  stack::push_copy(&unset);
  EXPECT_EQ(error_of([&] { set_word_keep(&a); }), "script/need-value");
  stack::push_copy(&unset);
  EXPECT_EQ(error_of([&] { set_context_word_keep(obj, 0); }), "script/need-value");
  // The slot still holds the 0 from context_of, so the check comes before the store.
  EXPECT_EQ(_context::value_at(obj, 0)->data2, 0u) << "nothing stored on error";

  stack::push_copy(&nine);
  set_word_keep(&a);
  EXPECT_EQ(stack::last_pushed()->data2, 9u) << "the value stays pushed";
  EXPECT_EQ(_context::value_at(obj, 0)->data2, 9u);
  stack::clear_arguments();

  stack::push_copy(&unset);
  // The object setter accepts unset, stores it and marks the word changed. The refusal comes
  // later, when get_word_value_checked reads the slot.
  set_object_word(obj, 0);
  EXPECT_EQ(TYPE_OF(_context::value_at(obj, 0)), TYPE_UNSET);
  EXPECT_NE(_context::word_at(obj, 0)->header & kFlagWordChanged, 0u);
  EXPECT_EQ(error_of([&] { get_word_value_checked(&a); }), "script/no-value");
  EXPECT_EQ(context_word_count(obj), 1u);
  EXPECT_EQ(context_word_at(obj, 0)->data2, sym("ctx-nat-a"));
}

}  // namespace
}  // namespace kiv
