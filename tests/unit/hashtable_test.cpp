/*
 * Checks the index behind hash! and map! values, the integer-keyed registries, the symbol and
 * context tables and the pointer map. For a hash! or map! a test fills a block held by a rooted
 * cell and builds a table over it, whose node goes in the cell's data3. The table answers
 * positions in that block, so block and table have to change in step: tests edit the cells by
 * hand, make the matching table call, and often compare lookups with a plain scan. Blocks and
 * tables are passed around as nodes, because a collection may move their buffers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "actions_test_support.h"
#include "runtime/case_fold.h"
#include "runtime/collector.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/actions.h"
#include "runtime/hashtable.h"
#include "runtime/language_error.h"
#include "runtime/memory.h"
#include "runtime/series.h"

namespace kiv {
namespace {

using hashtable::field;

Cell integer(int32_t v) { return Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(v), 0}; }

// A text value of the given unit (1, 2 or 4 bytes a code point).
Cell text(const std::u32string& s, uint32_t unit = 1, uint32_t type = TYPE_STRING) {
  // The caller must pick a unit wide enough for every code point, since only the low bytes are
  // copied: U+017F needs unit 2, while é fits in 1.
  const uint32_t node = alloc_series(static_cast<uint32_t>(s.size()) + 1, unit, 0);
  SeriesBuffer* b = node_buffer(node);
  for (size_t i = 0; i < s.size(); i++) {
    const uint32_t cp = s[i];
    std::memcpy(b->data() + i * unit, &cp, unit);  // little-endian: the low bytes
  }
  // The tail counts bytes, not code points: three letters at unit 2 give 6.
  b->tail = static_cast<uint32_t>(s.size()) * unit;
  return Cell{type, 0, node, 0};
}

Cell binary(const std::string& bytes) {
  const uint32_t node = alloc_bytes(static_cast<uint32_t>(bytes.size()));
  std::memcpy(series_reserve_tail_bytes(node, static_cast<uint32_t>(bytes.size())), bytes.data(), bytes.size());
  return Cell{TYPE_BINARY, 0, node, 0};
}

uint32_t block_length(uint32_t node) { return node_buffer(node)->used_bytes() / sizeof(Cell); }
// Answers a raw address into the buffer. An allocation may collect and move the buffer, so fetch
// it again after one instead of holding it.
Cell* block_cells(uint32_t node) { return node_buffer(node)->own_head_cell(); }

// Appends a value to the block of a rooted hash! or map! cell. The value may
// refer to a new series: it is rooted through the block once appended.
void append(RootedCell& owner, const Cell& value) {
  // Making room at the tail may allocate. Without this root, a string fresh from text() would be
  // referenced by nothing while the block grows.
  RootedCell keep(value);
  *series_new_tail_cell(owner->data2) = *keep.get();
}

// The collector runs for every test, and every collection moves buffers when
// the suite runs under KIV_GC_TORTURE.
class HashTable : public kiv::testing::CoreTypesTest {
 protected:
  CollectorEnableScope on_{true};

  // A hash! or map! value with its table, rooted for the test.
  static void make_indexed(RootedCell& cell, uint32_t type, const std::vector<Cell>& values, uint32_t kind) {
    *cell = Cell{type, 0, alloc_cells(static_cast<uint32_t>(values.size()) + 1), 0};
    for (const Cell& v : values) append(cell, v);
    const Cell block = *cell.get();
    // The size passed is the number of cells, so for a map! it counts keys and values.
    const uint32_t table = hashtable_init(static_cast<uint32_t>(values.size()), &block, kind, 0);
    // Until this store no root leads to the new table, so nothing that allocates may come between
    // the call above and this line.
    cell->data3 = table;
  }
};

// ---- hashing ---------------------------------------------------------------

TEST_F(HashTable, TextHashesAlikeInEveryUnitAndEveryCase) {
  // The first, third and fourth texts are the same eight code points in different case and storage
  // width; the second is a different text of seven.
  RootedCell a(text(U"Straße é", 1)), b(text(U"STRASSE", 1)), c(text(U"strAßE É", 2)), d(text(U"straße é", 4));
  EXPECT_EQ(hash_value(a.get()), hash_value(c.get()));
  EXPECT_EQ(hash_value(a.get()), hash_value(d.get()));
  EXPECT_NE(hash_value(a.get()), hash_value(b.get()));
  // With the second argument true the hash keeps case, so the texts that met above must now part.
  EXPECT_NE(hash_value(a.get(), true), hash_value(c.get(), true));
  // A file! and a string! of one text hash alike; the table keeps types apart.
  RootedCell f(text(U"Straße é", 1, TYPE_FILE));
  EXPECT_EQ(hash_value(a.get()), hash_value(f.get()));
}

// Equal keys must meet: a one-letter text hashes like each of its case
// partners exactly when string comparison calls the two equal ignoring case.
// (One code point is one hash block, so single letters never collide.)
TEST_F(HashTable, TextHashFoldsAsComparisonFolds) {
  // Unit 4 holds any code point, and the loop overwrites the single letter in place, so a million
  // rounds allocate no new strings.
  RootedCell a(text(U"x", 4)), b(text(U"x", 4));
  auto put = [](Cell* c, int32_t cp) { std::memcpy(node_buffer(c->data2)->data(), &cp, 4); };
  int checked = 0;
  for (int32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const int32_t up = case_map_char(cp, true), low = case_map_char(cp, false);
    // A code point without case partners has nothing to compare with.
    if (up == cp && low == cp) continue;
    // The last two partners are reached in two steps. U+017F has the upper case S, whose lower
    // case is s, and neither direct mapping of U+017F gives that letter.
    for (int32_t other : {up, low, case_map_char(up, false), case_map_char(low, true)}) {
      put(a.get(), cp);
      put(b.get(), other);
      const bool equal = string::compare_worker(a.get(), b.get(), COMP_EQUAL, false) == 0;
      // Checked in both directions: equal letters with different hashes would be missed by a
      // lookup, and unequal letters with one hash would mean the hash folds more than comparison
      // does.
      ASSERT_EQ(equal, hash_value(a.get()) == hash_value(b.get())) << std::hex << cp << " / " << other;
      ++checked;
    }
  }
  // Guards against a loop that skips everything, as it would if case mapping returned its input.
  // Each letter adds four checks, so this asks for at least 1251 letters.
  EXPECT_GT(checked, 5000);

  // Letters equal only through the upper case (long s and s, micro sign and
  // small mu, final and plain sigma) are one key in a table, at any unit.
  RootedCell long_s(text(U"\u017Fun", 2)), micro(text(U"\u00B5m", 2)), final_sigma(text(U"\u03C2", 2));
  RootedCell hash;
  make_indexed(hash, TYPE_HASH, {*long_s, *micro, *final_sigma}, hashtable::kKindHash);
  RootedCell sun(text(U"SUN", 1)), mu(text(U"\u03BCM", 4)), sigma(text(U"\u03A3", 2));
  // After the key come the start position, the step and the comparison, where 0 ignores case and 2
  // is strict.
  EXPECT_EQ(hashtable_find_index(hash->data3, sun.get(), 0, 1, 0), 0);
  EXPECT_EQ(hashtable_find_index(hash->data3, mu.get(), 0, 1, 0), 1);
  EXPECT_EQ(hashtable_find_index(hash->data3, sigma.get(), 0, 1, 0), 2);
}

TEST_F(HashTable, HashIgnoresWhatEqualityIgnores) {
  Cell zero{TYPE_FLOAT, 0, 0, 0}, negative_zero{TYPE_FLOAT, 0, 0, 0};
  set_cell_float(&zero, 0.0);
  set_cell_float(&negative_zero, -0.0);
  // The two floats differ in their sign bit but compare equal, so hashing the raw bits would
  // separate equal keys.
  EXPECT_EQ(hash_value(&zero), hash_value(&negative_zero));

  // Words of every kind and every spelling of a symbol meet.
  Cell word{TYPE_WORD, 0, 7, 0}, set_word{TYPE_SET_WORD, 123, 7, 4};
  // The cells differ in type, data1 and data3. Only the symbol in data2, 7 in both, may count.
  EXPECT_EQ(hash_value(&word), hash_value(&set_word));

  // Header bits other than type and sign do not count for money!; a zero
  // amount's sign does not either.
  Cell money{TYPE_MONEY | 0x4000 | kFlagNewLine, 0x00000012, 0x34000000, 0};
  Cell same{TYPE_MONEY | 0x4000, 0x00000012, 0x34000000, 0};
  // These two differ only in the 0x4000 header bit, the sign of the amount.
  Cell zero_pos{TYPE_MONEY, 0x00000005, 0, 0}, zero_neg{TYPE_MONEY | 0x4000, 0x00000005, 0, 0};
  EXPECT_EQ(hash_value(&money), hash_value(&same));
  EXPECT_EQ(hash_value(&zero_pos), hash_value(&zero_neg));

  // Tuples hash their components only.
  Cell t1{TYPE_TUPLE | (3u << 19), 0x00030201, 0, 0}, t2{TYPE_TUPLE | (3u << 19) | kFlagNewLine, 0x00030201, 0, 0};
  EXPECT_EQ(hash_value(&t1), hash_value(&t2));

  const Cell unset{TYPE_UNSET, 0, 0, 0}, none{TYPE_NONE, 0, 0, 0};
  // Both types hash to fixed numbers, 0xFFFFFFFE for unset and 0xFFFFFFFF for none.
  EXPECT_EQ(hash_value(&unset), static_cast<uint32_t>(-2));
  EXPECT_EQ(hash_value(&none), static_cast<uint32_t>(-1));
}

// ---- sizes and growth --------------------------------------------------------

TEST_F(HashTable, EmptyTableHasEightBucketsAndTheSeventhKeyDoublesThem) {
  RootedCell map;
  make_indexed(map, TYPE_MAP, {}, hashtable::kKindMap);
  const uint32_t table = map->data3;
  EXPECT_EQ(field(table, hashtable::kBuckets), 8u);
  // Six keys fit in eight buckets. The seventh passes this bound and takes the table to 16.
  EXPECT_EQ(field(table, hashtable::kUpperBound), 6u);
  for (int k = 1; k <= 7; k++) {
    append(map, integer(k));
    append(map, integer(k * 10));
    // A map! is indexed by the position of the key, with its value in the next cell, so key 3 is
    // at 4. The pair has to be in the block before the call, which is given only a position.
    ASSERT_EQ(hashtable_put_index(table, (k - 1) * 2), (k - 1) * 2);
    EXPECT_EQ(field(table, hashtable::kBuckets), k < 7 ? 8u : 16u) << "after key " << k;
  }
  // Growing rearranges buckets, not the block, so every key must still answer its old position.
  for (int k = 1; k <= 7; k++) {
    const Cell key = integer(k);
    EXPECT_EQ(hashtable_find_index(table, &key), (k - 1) * 2);
  }
}

// ---- hash! -----------------------------------------------------------------------

TEST_F(HashTable, HashFindsDuplicatesByPositionSkipAndDirection) {
  RootedCell hash;
  make_indexed(hash, TYPE_HASH, {integer(1), integer(2), integer(1), integer(3), integer(1)}, hashtable::kKindHash);
  const uint32_t table = hash->data3;
  const Cell one = integer(1);
  // The value 1 is at 0, 2 and 4. A forward hit may be at the start itself and must lie a whole
  // number of steps from it; a reverse search looks only before the start, so from 4 it answers 2.
  struct Case {
    int32_t start, skip;
    bool last, reverse;
    int32_t expected;
  } cases[] = {
      {0, 1, false, false, 0},  // the first
      {1, 1, false, false, 2},  // after the first occurrence: the second
      {3, 1, false, false, 4},
      {0, 1, true, false, 4},   // last
      {3, 1, true, false, 4},
      {4, 1, false, true, 2},   // reverse: the largest before the start
      {0, 1, false, true, -1},
      {1, 2, false, false, -1}, // grid 1, 3: no 1 there
      {0, 2, false, false, 0},
      {2, 2, true, false, 4},
      {5, 1, false, false, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hashtable_find_index(table, &one, c.start, c.skip, 0, c.last, c.reverse), c.expected)
        << "start " << c.start << " skip " << c.skip << " last " << c.last << " reverse " << c.reverse;
  }
  const Cell two = integer(2), four = integer(4);
  EXPECT_EQ(hashtable_find_index(table, &two), 1);
  EXPECT_EQ(hashtable_find_index(table, &four), -1);
  // Every indexed cell counts, duplicates included: five cells, though only three distinct values.
  EXPECT_EQ(field(table, hashtable::kSize), 5u);
}

TEST_F(HashTable, HashMatchesCaseByTheLookupsOp) {
  RootedCell a(text(U"abc")), b(text(U"ABC")), f(text(U"abc", 1, TYPE_FILE));
  RootedCell hash;
  // The block holds "abc" at 0, "ABC" at 1 and the file! at 2. All three have the same hash when
  // case is ignored, so the comparison alone has to tell them apart.
  make_indexed(hash, TYPE_HASH, {*a, *b, *f}, hashtable::kKindHash);
  const uint32_t table = hash->data3;
  RootedCell mixed(text(U"Abc", 2)), upper(text(U"ABC", 4));
  EXPECT_EQ(hashtable_find_index(table, mixed.get(), 0, 1, 0), 0);
  // Starting at 1 passes over "abc". The file! at 2 could not answer for a string! key.
  EXPECT_EQ(hashtable_find_index(table, mixed.get(), 1, 1, 0), 1);  // "ABC" equals ignoring case
  EXPECT_EQ(hashtable_find_index(table, upper.get(), 0, 1, 2), 1);   // strict: only "ABC"
  EXPECT_EQ(hashtable_find_index(table, mixed.get(), 0, 1, 2), -1);
  // Same text, other type: a separate entry.
  RootedCell file(text(U"ABC", 1, TYPE_FILE));
  EXPECT_EQ(hashtable_find_index(table, file.get()), 2);
}

TEST_F(HashTable, DeletingDuplicatesEmptiesTheListThenTheBucket) {
  RootedCell hash;
  make_indexed(hash, TYPE_HASH, {integer(1), integer(1), integer(5), integer(1)}, hashtable::kKindHash);
  const uint32_t table = hash->data3;
  const Cell one = integer(1);
  // The 1s are at 0, 1 and 3. This order takes one from between the others, then the first, and
  // then the last one left, after which the key has no entry.
  for (uint32_t i : {1u, 0u, 3u}) {
    EXPECT_TRUE(hashtable_delete_index(table, i));
    // A second delete of the same position must report false and leave the size alone.
    EXPECT_FALSE(hashtable_delete_index(table, i)) << "deleted twice: " << i;
  }
  EXPECT_EQ(hashtable_find_index(table, &one), -1);
  EXPECT_EQ(field(table, hashtable::kSize), 1u);
  // Indexed again, the values are found again, at their own places.
  hashtable_put_index(table, 3);
  // Position 3 went in before 0, yet a lookup must answer the lowest position and not the one
  // entered first.
  hashtable_put_index(table, 0);
  EXPECT_EQ(hashtable_find_index(table, &one), 0);
  EXPECT_EQ(hashtable_find_index(table, &one, 1), 3);
  // A cell already indexed is not entered twice.
  hashtable_put_index(table, 3);
  // Three entries remain: the 5 at position 2 and the 1s at 0 and 3.
  EXPECT_EQ(field(table, hashtable::kSize), 3u);
}

// A reference model: every value of the block is found at its first place at
// or after each start, while the table grows, shrinks and is rebuilt.
::testing::AssertionResult matches_model(uint32_t table, uint32_t block, int probes) {
  const uint32_t n = block_length(block);
  // Seeding with the length makes a failing run repeat with the same probes.
  std::mt19937 rng(n);
  // The test on n keeps the modulo below from dividing by zero, so an empty block passes without a
  // probe.
  for (int p = 0; p < probes && n > 0; p++) {
    const uint32_t at = rng() % n;
    const uint32_t start = rng() % n;
    const Cell value = block_cells(block)[at];
    // Stays -1 when the start lies past the last equal cell, so misses are probed as well as hits.
    int32_t expected = -1;
    for (uint32_t i = start; i < n; i++) {
      // Comparison 0 ignores case, as the lookup below does when it is given no comparison, so the
      // scan and the index answer the same question.
      if (basic_compare(&block_cells(block)[i], &value, 0) == 0) {
        expected = static_cast<int32_t>(i);
        break;
      }
    }
    const int32_t got = hashtable_find_index(table, &value, static_cast<int32_t>(start));
    if (got != expected) {
      return ::testing::AssertionFailure() << "value at " << at << " from " << start << ": " << got << " not "
                                           << expected;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(HashTable, HashGrowsThroughManyKeysWithDuplicatesAndStrings) {
  RootedCell hash;
  make_indexed(hash, TYPE_HASH, {}, hashtable::kKindHash);
  const uint32_t table = hash->data3;
  int rebuilds = 0;
  for (int i = 0; i < 3000; i++) {
    if (i % 3 == 0) {
      // Odd steps give "Key" with a small letter and even ones "kEY" with a capital, so step 3
      // makes "Keyd" and step 24 makes "kEYD", which are one key when case is ignored. Every fifth
      // step stores two bytes a letter.
      append(hash, text(i % 2 ? U"Key" + std::u32string(1, U'a' + i % 7) : U"kEY" + std::u32string(1, U'A' + i % 7),
                        i % 5 == 0 ? 2 : 1));
    } else {
      append(hash, integer(i % 500));
    }
    bool rebuilt = false;
    ASSERT_EQ(hashtable_put_index(table, static_cast<uint32_t>(i), &rebuilt), i);
    rebuilds += rebuilt;
  }
  // Shows that the table really was rebuilt along the way; otherwise the model check below would
  // say nothing about growth.
  EXPECT_GT(rebuilds, 3);
  // All 3000 cells are counted, although at most 507 distinct keys occur: 500 integers and 7
  // texts.
  EXPECT_EQ(field(table, hashtable::kSize), 3000u);
  EXPECT_TRUE(matches_model(table, hash->data2, 400));
  EXPECT_TRUE(collector::verify_heap().ok);
}

TEST_F(HashTable, HashUsedAsAQueueKeepsItsIndexSmall) {
  // Appending at the tail and dropping from the index for ever must not make
  // the index grow with the number of values ever seen.
  RootedCell hash;
  make_indexed(hash, TYPE_HASH, {}, hashtable::kKindHash);
  const uint32_t table = hash->data3;
  for (int i = 0; i < 20; i++) append(hash, integer(i));
  // Indexes the cells already in the block, from position 0 on in steps of 1.
  hashtable_put_range(table, 0, 1);
  for (int round = 0; round < 400; round++) {
    // Remove the first cell, append a new one: the block stays 20 long.
    hashtable_update_range(table, -1, 0, 19);
    // The table was told of the removal first, while the old head cell was still in the block. Now
    // the cells follow: 1 to 19 slide down to 0 to 18.
    Cell* cells = block_cells(hash->data2);
    std::memmove(cells, cells + 1, 19 * sizeof(Cell));
    cells[19] = integer(20 + round);
    // The shift covered the cells that moved, so the new value at 19 has to be entered on its own.
    hashtable_put_index(table, 19);
  }
  // 420 values have passed through, but only 20 are in the block at once, and the bucket count
  // must follow the latter.
  EXPECT_LE(field(table, hashtable::kBuckets), 64u);
  EXPECT_EQ(field(table, hashtable::kSize), 20u);
  EXPECT_TRUE(matches_model(table, hash->data2, 100));
}

TEST_F(HashTable, UpdateRangeShiftsIndexesAfterInsertAndRemove) {
  RootedCell hash;
  make_indexed(hash, TYPE_HASH, {integer(7), integer(8), integer(7), integer(9), integer(8)}, hashtable::kKindHash);
  const uint32_t table = hash->data3;
  const uint32_t block = hash->data2;

  // Insert two cells at 1: [7 x x 8 7 9 8].
  append(hash, integer(0));
  // The two appended zeros only make room and are never indexed; the moves below overwrite them.
  append(hash, integer(0));
  {
    // Fetched after both appends, since either could have moved the buffer.
    Cell* c = block_cells(block);
    std::memmove(c + 3, c + 1, 4 * sizeof(Cell));
    c[1] = integer(7);
    c[2] = integer(42);
  }
  // The arguments are the shift, the first old position and the number of cells moved: old
  // positions 1 to 4 become 3 to 6. For an insertion the cells are moved before the call.
  ASSERT_EQ(hashtable_update_range(table, 2, 1, 4), 0);
  // The shift does not enter the inserted cells, so each needs its own call.
  hashtable_put_index(table, 1);
  hashtable_put_index(table, 2);
  EXPECT_TRUE(matches_model(table, block, 200));

  // Remove three cells at 2: [7 7 9 8] (42, 8, 7 go).
  ASSERT_EQ(hashtable_update_range(table, -3, 2, 2), 0);
  {
    // For a removal the order is the reverse: the table was updated while cells 2 to 4 were still
    // in place, and only now do cells 5 and 6 slide down to 2 and 3.
    Cell* c = block_cells(block);
    std::memmove(c + 2, c + 5, 2 * sizeof(Cell));
    node_buffer(block)->tail -= 3 * sizeof(Cell);
  }
  // Seven entries less the three removed.
  EXPECT_EQ(field(table, hashtable::kSize), 4u);
  const Cell v42 = integer(42);
  EXPECT_EQ(hashtable_find_index(table, &v42), -1);
  EXPECT_TRUE(matches_model(table, block, 200));
}

TEST_F(HashTable, UpdateRangeRefusesTooManyMovedCellsAndChangesNothing) {
  RootedCell hash;
  make_indexed(hash, TYPE_HASH, {integer(1), integer(2)}, hashtable::kKindHash);
  const uint32_t table = hash->data3;
  // An answer of 1 means refused. The index then still describes the old positions, so a caller
  // that goes on to move its cells must bring the index up to date in another way.
  EXPECT_EQ(hashtable_update_range(table, 5, 0, hashtable::kMaxMovedCells + 1), 1);
  const Cell two = integer(2);
  EXPECT_EQ(hashtable_find_index(table, &two), 1);
}

TEST_F(HashTable, MoveKeysFollowsCellsMovedWithinTheBlock) {
  // Covers two cells moved towards the head, two moved towards the tail, and a single one.
  for (auto [to, from, count] : {std::tuple{0u, 3u, 2u}, std::tuple{3u, 0u, 2u}, std::tuple{1u, 4u, 1u}}) {
    std::vector<Cell> values;
    for (int i = 0; i < 6; i++) values.push_back(integer(i % 4));  // 0 1 2 3 0 1
    RootedCell hash;
    make_indexed(hash, TYPE_HASH, values, hashtable::kKindHash);
    // Move the cells the same way in a plain vector, then into the block.
    std::vector<Cell> moved(values.begin() + from, values.begin() + from + count);
    values.erase(values.begin() + from, values.begin() + from + count);
    // The target counts positions after the moved cells have been taken out. For target 3, source
    // 0 and count 2, the values 0 1 2 3 0 1 lose their first two and become 2 3 0 0 1 1.
    values.insert(values.begin() + to, moved.begin(), moved.end());
    std::memcpy(block_cells(hash->data2), values.data(), values.size() * sizeof(Cell));
    // The call comes after the cells are in their new places.
    ASSERT_EQ(hashtable_move_keys(hash->data3, to, from, count), 0);
    EXPECT_TRUE(matches_model(hash->data3, hash->data2, 100)) << to << " " << from << " " << count;
  }
}

TEST_F(HashTable, ClearRangeOfEverythingResetsTheIndex) {
  RootedCell hash;
  make_indexed(hash, TYPE_HASH, {integer(1), integer(1), integer(2), integer(3)}, hashtable::kKindHash);
  const uint32_t table = hash->data3;
  // Takes the cells at 1 and 2 out of the index but leaves them in the block, so the 1 at position
  // 0 and the 3 are still indexed.
  hashtable_clear_range(table, 1, 2);
  const Cell one = integer(1), two = integer(2);
  EXPECT_EQ(hashtable_find_index(table, &one, 1), -1);
  EXPECT_EQ(hashtable_find_index(table, &two), -1);
  EXPECT_EQ(field(table, hashtable::kSize), 2u);
  // The count may run past the tail: 10 cells from 0 in a block of 4 means all of them, and both
  // counters must fall to 0.
  hashtable_clear_range(table, 0, 10);
  EXPECT_EQ(field(table, hashtable::kSize), 0u);
  EXPECT_EQ(field(table, hashtable::kOccupied), 0u);
  // The block still has its four cells, so they can simply be indexed again.
  hashtable_put_range(table, 0, 1);
  EXPECT_TRUE(matches_model(table, hash->data2, 50));

  // Unlike clearing a range, this empties the block too.
  hashtable_clear(table);
  EXPECT_EQ(block_length(hash->data2), 0u);
  EXPECT_EQ(hashtable_find_index(table, &one), -1);
}

TEST_F(HashTable, CopyOwnsItsDuplicateListsAndIndex) {
  RootedCell hash;
  make_indexed(hash, TYPE_HASH, {integer(1), integer(1), integer(2)}, hashtable::kKindHash);
  // The block is copied first because the table copy is tied to the node of the new block.
  RootedCell copy(Cell{TYPE_HASH, 0, buffer_copy(hash->data2), 0});
  copy->data3 = hashtable_copy(hash->data3, copy->data2);
  ASSERT_TRUE(hashtable_delete_index(copy->data3, 0));
  const Cell one = integer(1);
  // If the copy shared its list of duplicates with the source, deleting position 0 in the copy
  // would make this answer 1.
  EXPECT_EQ(hashtable_find_index(hash->data3, &one), 0);
  EXPECT_EQ(hashtable_find_index(copy->data3, &one), 1);
  EXPECT_EQ(field(hash->data3, hashtable::kSize), 3u);
}

// ---- map! --------------------------------------------------------------------------

TEST_F(HashTable, MapWordKeyIsFoundThroughEveryWordKind) {
  RootedCell map;
  make_indexed(map, TYPE_MAP, {Cell{TYPE_SET_WORD, 0, 12, 0}, integer(1)}, hashtable::kKindMap);
  for (uint32_t kind : {TYPE_WORD, TYPE_SET_WORD, TYPE_LIT_WORD, TYPE_GET_WORD}) {
    const Cell key{kind, 0, 12, 0};
    EXPECT_EQ(hashtable_find_index(map->data3, &key), 0) << kind;
  }
  // The same symbol as a refinement is a different key.
  const Cell refinement{TYPE_REFINEMENT, 0, 12, 0};
  EXPECT_EQ(hashtable_find_index(map->data3, &refinement), -1);
}

TEST_F(HashTable, MapBuiltWithARepeatedKeyKeepsOnePairWithTheLastValue) {
  RootedCell map;
  make_indexed(map, TYPE_MAP,
               {Cell{TYPE_WORD, 0, 3, 0}, integer(1), integer(5), integer(50), Cell{TYPE_SET_WORD, 0, 3, 0},
                integer(2)},
               hashtable::kKindMap);
  // Six cells went in. The third pair repeats symbol 3, so its value 2 replaces the 1 beside the
  // first key and the pair itself is dropped, leaving four cells.
  ASSERT_EQ(block_length(map->data2), 4u);
  EXPECT_EQ(block_cells(map->data2)[1].data2, 2u);
  EXPECT_EQ(field(map->data3, hashtable::kSize), 2u);
  const Cell five = integer(5);
  EXPECT_EQ(hashtable_find_index(map->data3, &five), 2);
}

TEST_F(HashTable, MapRemovedPairComesBackWithoutASecondPair) {
  RootedCell key(text(U"name"));
  RootedCell map;
  make_indexed(map, TYPE_MAP, {*key, integer(1), integer(2), integer(3)}, hashtable::kKindMap);
  const uint32_t table = map->data3;
  RootedCell lookup(text(U"name", 2));
  // The key is matched by content: this lookup text is a separate series with two bytes a letter.
  EXPECT_TRUE(hashtable_delete(table, lookup.get()));
  EXPECT_EQ(field(table, hashtable::kSize), 1u);
  // Deleting leaves both cells in the block and marks the pair as removed by a zero header in its
  // value cell.
  EXPECT_EQ(block_cells(map->data2)[1].header, 0u);
  EXPECT_FALSE(hashtable_delete(table, lookup.get()));
  // Setting it again: the same pair, live again.
  append(map, text(U"name"));
  append(map, integer(9));
  // The new pair is at 4, but the answer is 0, the place of the old pair. A caller must use the
  // returned position, not the one it passed in.
  EXPECT_EQ(hashtable_put_index(table, 4), 0);
  EXPECT_EQ(field(table, hashtable::kSize), 2u);
}

TEST_F(HashTable, MapKeysDifferingInCaseAreDistinctAndFoundOneByOne) {
  RootedCell lower(text(U"key")), upper(text(U"KEY"));
  RootedCell map;
  make_indexed(map, TYPE_MAP, {*lower, integer(1), *upper, integer(2)}, hashtable::kKindMap);
  const uint32_t table = map->data3;
  EXPECT_EQ(field(table, hashtable::kSize), 2u);
  EXPECT_EQ(hashtable_find_index(table, upper.get(), 0, 1, 2), 2);
  RootedCell mixed(text(U"Key"));
  // The cursor carries the search from one call to the next, so use a fresh one for each key. A
  // negative answer ends the walk.
  HashCursor cursor;
  std::vector<int32_t> found;
  for (int32_t i; (i = hashtable_find_next(table, mixed.get(), cursor)) >= 0;) found.push_back(i);
  // Sorted because the test does not depend on the order in which the two spellings turn up.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<int32_t>{0, 2}));
}

// ---- registries --------------------------------------------------------------------

uint32_t g_registry = 0;
// No cell refers to the registry, so this callback is what keeps it alive during a collection.
// TearDown sets the node to 0, and from then on the callback marks nothing.
void mark_registry() {
  if (g_registry) collector::mark_hashtable(g_registry);
}

class HashRegistry : public HashTable {
 protected:
  void SetUp() override {
    collector::register_mark_callback(mark_registry);
    g_registry = hashtable_init(0, nullptr, 4, 3);
  }
  void TearDown() override { g_registry = 0; }
};

TEST_F(HashRegistry, KeysSurviveGrowthDeletionAndReuse) {
  std::map<uint32_t, int32_t> model;
  std::mt19937 rng(5);
  for (int step = 0; step < 6000; step++) {
    // Keys run from 1 to 1500, so 6000 steps hit each key about four times and deleted keys often
    // come back.
    const uint32_t key = rng() % 1500 + 1;
    if (rng() % 3 == 0) {
      Cell* v = hashtable_delete_key(g_registry, key);
      // Deleting answers null for an absent key, which must agree with whether the model had it.
      EXPECT_EQ(v != nullptr, model.erase(key) == 1);
    } else {
      Cell* v = hashtable_put_key(g_registry, key);
      if (!model.count(key)) {
        // This also holds for a key deleted earlier: its old value must not show through when the
        // key returns.
        EXPECT_EQ(TYPE_OF(v), TYPE_UNSET) << "a new entry starts unset";
      }
      // The entry pointer is used at once, before another put can grow the table and move its
      // entries.
      v[2] = integer(static_cast<int32_t>(key) * 3);
      model[key] = static_cast<int32_t>(key) * 3;
    }
  }
  EXPECT_EQ(field(g_registry, hashtable::kSize), model.size());
  for (uint32_t key = 1; key <= 1500; key++) {
    Cell* v = hashtable_get_key(g_registry, key);
    ASSERT_EQ(v != nullptr, model.count(key) == 1) << key;
    if (v) {
      EXPECT_EQ(static_cast<int32_t>(v[2].data2), model[key]);
    }
  }
  size_t seen = 0;
  // The callback is a plain function pointer and cannot capture, so the counter travels through
  // the last argument.
  hashtable_each_key(
      g_registry, [](uint32_t, Cell*, void* n) { ++*static_cast<size_t*>(n); }, &seen);
  EXPECT_EQ(seen, model.size());
}

TEST_F(HashRegistry, EntryValuesKeepTheirSeriesAlive) {
  for (uint32_t key = 1; key <= 50; key++) {
    RootedCell keep(text(U"value " + std::u32string(1, U'A' + key % 26)));
    // The string stays rooted while the put may grow the table; after this store the registry
    // entry is its only holder.
    hashtable_put_key(g_registry, key)[0] = *keep.get();
  }
  collector::collect();
  for (uint32_t key = 1; key <= 50; key++) {
    const Cell* v = hashtable_get_key(g_registry, key);
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(node_valid_q(v->data2));
    // "value " takes bytes 0 to 5, so byte 6 is the letter: key 1 gives B.
    EXPECT_EQ(node_buffer(v->data2)->head_ptr()[6], 'A' + key % 26);
  }
  EXPECT_TRUE(collector::verify_heap().ok);
}

TEST_F(HashTable, WrongKindOfTableIsRefusedWithAnError) {
  RootedCell hash;
  make_indexed(hash, TYPE_HASH, {integer(1)}, hashtable::kKindHash);
  // A table built for a hash! has neither integer keys nor symbols, so both calls must throw
  // instead of reading it in the wrong layout. Node 0, no table at all, is refused too.
  EXPECT_THROW(hashtable_put_key(hash->data3, 1), LanguageError);
  EXPECT_THROW(symbol_table_intern(hash->data3, "a", 1), LanguageError);
  EXPECT_THROW(hashtable_find_index(0, hash.get()), LanguageError);
}

// ---- symbols and contexts -----------------------------------------------------------

class HashSymbols : public HashTable {
 protected:
  RootedCell symbols_;
  uint32_t saved_ = 0;
  void SetUp() override {
    // The current symbol table is shared by the whole process, so TearDown has to put the old one
    // back.
    saved_ = symbol_table();
    *symbols_ = Cell{TYPE_BLOCK, 0, alloc_cells(16), 0};
    const Cell block = *symbols_.get();
    symbols_->data3 = hashtable_init(0, &block, hashtable::kKindSymbols, 0);
    // Marked through a map!-shaped cell: the block and the table.
    set_type(symbols_.get(), TYPE_MAP);
    // canonical_symbol takes no table argument, so the table under test has to be the current one.
    set_symbol_table(symbols_->data3);
  }
  void TearDown() override { set_symbol_table(saved_); }
  uint32_t intern(const std::string& s, bool case_flag = false) {
    return symbol_table_intern(symbols_->data3, s.data(), static_cast<uint32_t>(s.size()), case_flag);
  }
};

TEST_F(HashSymbols, SpellingsDifferingInCaseShareTheirCanonicalSymbol) {
  const uint32_t foo = intern("foo");
  const uint32_t Foo = intern("Foo");
  // Each spelling gets a symbol of its own, and the first one interned becomes the canonical
  // symbol of those that follow.
  EXPECT_NE(foo, Foo);
  EXPECT_EQ(intern("foo"), foo);
  const uint32_t FOO = intern("FOO");
  EXPECT_NE(FOO, foo);
  EXPECT_NE(FOO, Foo);
  EXPECT_EQ(canonical_symbol(Foo), foo);
  EXPECT_EQ(canonical_symbol(FOO), foo);
  EXPECT_EQ(canonical_symbol(foo), foo);
  // Entry layout: alias -1 when canonical, UTF-8 text with a zero byte after it.
  const Cell& entry = block_cells(symbols_->data2)[foo - 1];
  // Symbols count from 1 and cells from 0, so the entry of a symbol is at its number less 1.
  EXPECT_EQ(TYPE_OF(&entry), TYPE_SYMBOL);
  EXPECT_EQ(static_cast<int32_t>(entry.data1), -1);
  EXPECT_EQ(entry.data2, 0u);
  EXPECT_EQ(node_buffer(entry.data3)->used_bytes(), 3u);
  EXPECT_EQ(node_buffer(entry.data3)->head_ptr()[3], 0);
}

TEST_F(HashSymbols, NonAsciiLettersFoldAsTextComparisonFoldsThem) {
  const uint32_t lower = intern("ärger");
  // Ä takes two bytes in UTF-8, so folding has to work on code points; folding ASCII bytes alone
  // would leave the two apart.
  const uint32_t upper = intern("ÄRGER");
  EXPECT_NE(lower, upper);
  EXPECT_EQ(canonical_symbol(upper), lower);
}

TEST_F(HashSymbols, VariantInternKeepsItsOwnCanonicalSymbol) {
  const uint32_t top = intern("TOP");
  // With the flag set the spelling does not become an alias of TOP, as it would in a plain intern.
  const uint32_t variant = intern("top", true);
  EXPECT_NE(variant, top);
  EXPECT_EQ(canonical_symbol(variant), variant);
}

TEST_F(HashSymbols, ThousandsOfSymbolsGrowTheTableAndStayFound) {
  std::vector<uint32_t> ids;
  for (int i = 0; i < 3000; i++) ids.push_back(intern("sym-" + std::to_string(i)));
  EXPECT_GT(field(symbols_->data3, hashtable::kBuckets), 1024u);
  for (int i = 0; i < 3000; i++) ASSERT_EQ(intern("sym-" + std::to_string(i)), ids[i]);
  // This spelling is new, so it adds a symbol even to the grown table, and its alias must lead to
  // the old one.
  EXPECT_EQ(canonical_symbol(intern("SYM-17")), ids[17]);
}

TEST_F(HashSymbols, ContextTableAppendsWordsAndFindsThemBySymbol) {
  const uint32_t a = intern("alpha"), A = intern("ALPHA"), b = intern("beta");
  RootedCell context(Cell{TYPE_CONTEXT, 0, alloc_cells(2), 0});
  // No block is passed, so the table has a words block of its own, reached through its kData
  // field.
  context->data1 = hashtable_init(0, nullptr, hashtable::kKindSymbols, 0);
  const uint32_t table = context->data1;
  const uint32_t ctx_node = context->data2;  // the words refer to a live node
  int32_t out = -5;
  // The result is the position of a word that was already there, or -1. A word added by the call
  // also answers -1, and its position comes back in the last argument.
  EXPECT_EQ(context_table_find(table, a, true, 0, &out), -1);
  EXPECT_EQ(out, -5) << "no context: nothing added";
  EXPECT_EQ(context_table_find(table, a, true, ctx_node, &out), -1);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(context_table_find(table, b, true, ctx_node, &out), -1);
  EXPECT_EQ(out, 1);
  // With true the spellings of a word meet, so ALPHA finds alpha at 0. With false, on the next
  // line, only the exact symbol counts.
  EXPECT_EQ(context_table_find(table, A, true, 0, &out), 0);
  EXPECT_EQ(context_table_find(table, A, false, 0, &out), -1);
  const Cell& word = block_cells(field(table, hashtable::kData))[1];
  EXPECT_EQ(TYPE_OF(&word), TYPE_WORD);
  // An added word is bound to its context: the context's node, the symbol and the position in the
  // words block.
  EXPECT_EQ(word.data1, ctx_node);
  EXPECT_EQ(word.data2, b);
  EXPECT_EQ(word.data3, 1u);
  // Growth keeps indexes: they are positions in the words block.
  std::vector<uint32_t> syms;
  for (int i = 0; i < 200; i++) {
    syms.push_back(intern("w" + std::to_string(i)));
    context_table_find(table, syms.back(), true, ctx_node, &out);
    // alpha and beta hold 0 and 1, so the first new word lands at 2.
    ASSERT_EQ(out, i + 2);
  }
  for (int i = 0; i < 200; i++) ASSERT_EQ(context_table_find(table, syms[i], true, 0, &out), i + 2);
  // A copy of the word table for a new context.
  const uint32_t copy = hashtable_init(0, context.get(), hashtable::kKindSymbols, 2);
  // Roots the new table through a context cell, since a bare node number would not survive a
  // collection.
  RootedCell copy_cell(Cell{TYPE_CONTEXT, copy, 0, 0});
  EXPECT_EQ(context_table_find(copy, b, true, 0, &out), 1);
  // Positions are the same in the copy, but its words block is separate, so adding a word to one
  // context leaves the other alone.
  EXPECT_NE(field(copy, hashtable::kData), field(table, hashtable::kData));
}

// ---- pointer map -------------------------------------------------------------------

TEST(HashPointerMap, PutGetDeleteThroughGrowth) {
  // The map is not a series node, so no root is needed, but it must be freed by hand at the end.
  PointerMap* map = pointer_map_init(0);
  for (uint32_t k = 1; k <= 5000; k++) pointer_map_put(map, k * 16, k);
  // Removes the odd numbers, which leaves 2500 entries. The key 16 belongs to number 1, so
  // deleting it again must fail.
  for (uint32_t k = 1; k <= 5000; k += 2) EXPECT_TRUE(pointer_map_delete(map, k * 16));
  EXPECT_FALSE(pointer_map_delete(map, 16));
  EXPECT_EQ(pointer_map_size(map), 2500u);
  for (uint32_t k = 1; k <= 5000; k++) {
    uint32_t* v = pointer_map_get(map, k * 16);
    ASSERT_EQ(v != nullptr, k % 2 == 0) << k;
    if (v) {
      EXPECT_EQ(*v, k);
    }
  }
  // Key 32 is still present with the value 2, so this replaces the value instead of adding an
  // entry.
  pointer_map_put(map, 32, 99);
  EXPECT_EQ(*pointer_map_get(map, 32), 99u);
  pointer_map_clear(map);
  EXPECT_EQ(pointer_map_get(map, 32), nullptr);
  pointer_map_free(map);
}

// ---- collector torture -------------------------------------------------------------

// Every few allocations a collection moves every buffer: the tables must hold
// node ids only. Runs with a short interval whatever the environment says.
TEST_F(HashTable, TablesStayWholeWhileEveryAllocationMovesBuffers) {
  {
    // The inner braces end this scope before the final heap check.
    collector::TortureIntervalScope every(3);
    RootedCell hash;
    make_indexed(hash, TYPE_HASH, {}, hashtable::kKindHash);
    RootedCell map;
    make_indexed(map, TYPE_MAP, {}, hashtable::kKindMap);
    for (int i = 0; i < 400; i++) {
      append(hash, i % 2 ? text(U"v" + std::u32string(1, U'a' + i % 13), 1 + (i % 3 == 0)) : integer(i % 37));
      hashtable_put_index(hash->data3, static_cast<uint32_t>(i));
      append(map, binary(std::string(1 + i % 5, static_cast<char>('a' + i % 11))));
      append(map, integer(i));
      // A repeated key does not shorten the block, so the pair of step i is at 2 * i throughout.
      hashtable_put_index(map->data3, static_cast<uint32_t>(2 * i));
    }
    EXPECT_TRUE(matches_model(hash->data3, hash->data2, 300));
    // Lengths repeat every 5 steps and letters every 11, so "ccc" comes first at step 2 and again
    // at step 57.
    RootedCell probe(binary("ccc"));
    const int32_t at = hashtable_find_index(map->data3, probe.get(), 0, 1, 2);
    ASSERT_GE(at, 0);
    EXPECT_EQ(node_buffer(block_cells(map->data2)[at].data2)->used_bytes(), 3u);
  }
  EXPECT_TRUE(collector::verify_heap().ok);
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// A table reached first as a plain node (a RootedNode, or the source of a
// copy in progress) must still keep its flags, keys and entries alive.
TEST_F(HashTable, TableHeldOnlyAsANodeKeepsItsBuffersThroughACollection) {
  RootedCell map;
  make_indexed(map, TYPE_MAP, {integer(1), integer(10), integer(2), integer(20)}, hashtable::kKindMap);
  // Both nodes are rooted before the map! cell is overwritten, so there is no moment at which
  // nothing holds them.
  RootedNode table(map->data3);
  RootedNode data(map->data2);
  *map = Cell{TYPE_NONE, 0, 0, 0};  // the map value is gone; only the nodes are held
  collector::collect();
  collector::collect();
  EXPECT_TRUE(collector::verify_heap().ok);
  const Cell two = integer(2);
  // Key 2 starts the second pair, hence position 2.
  EXPECT_EQ(hashtable_find_index(table.get(), &two), 2);

  // Copying the table while only its node is held keeps both intact.
  RootedNode copy(hashtable_copy(table.get(), 0));
  collector::collect();
  EXPECT_EQ(hashtable_find_index(copy.get(), &two), 2);
  EXPECT_EQ(hashtable_find_index(table.get(), &two), 2);
}

}  // namespace
}  // namespace kiv
