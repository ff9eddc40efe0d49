// The write barrier on code: a block marked planned loses its mark, and the
// code epoch advances, when anything writes its cells; what does not write
// leaves both alone. The Kiv-level writers run in a booted child process (the
// runtime is process-wide).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/collector.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "tests/unit/child_runtime_support.h"

namespace kiv {
namespace {

bool marked(uint32_t node) { return (node_buffer(node)->flags & kSeriesPlanned) != 0; }

TEST(WriteBarrier, AWriteClearsTheMarkAndAdvancesTheEpochOnce) {
  RootedNode n(alloc_cells(4));
  uint64_t at = mark_planned(n);
  EXPECT_TRUE(marked(n));
  EXPECT_EQ(code_epoch(), at);
  series_new_tail_cell(n.get());
  EXPECT_FALSE(marked(n));
  EXPECT_EQ(code_epoch(), at + 1);
  // Unmarked: nothing to tell.
  series_new_tail_cell(n.get());
  EXPECT_EQ(code_epoch(), at + 1);
}

TEST(WriteBarrier, TheWritingAccessorsNoteTheWrite) {
  RootedNode n(alloc_cells(4));
  series_new_tail_cell(n.get());
  uint64_t at = mark_planned(n);
  series_written_cells(n)[0].data2 = 5;
  EXPECT_FALSE(marked(n));
  EXPECT_EQ(code_epoch(), at + 1);
  mark_planned(n);
  *node_buffer(n)->written_tail_cell() = Cell{TYPE_UNSET, 0, 0, 0};
  EXPECT_FALSE(marked(n));
  EXPECT_EQ(code_epoch(), at + 2);
  // Unplanned: the series' own cells are written freely.
  series_own_cells(n)[0].data2 = 6;
  EXPECT_EQ(code_epoch(), at + 2);
}

TEST(WriteBarrier, GrowingKeepsTheMarkACopyStartsWithout) {
  RootedNode n(alloc_cells(1));
  mark_planned(n);
  SeriesBuffer* grown = expand_series_copy(node_buffer(n), 256);
  EXPECT_EQ(grown->node, n.get());
  EXPECT_TRUE(marked(n));
  RootedNode copy(copy_series(node_buffer(n))->node);
  EXPECT_FALSE(marked(copy));
  RootedNode part(copy_series_part(n, 0, 1)->node);
  EXPECT_FALSE(marked(part));
  EXPECT_TRUE(marked(n));
}

TEST(WriteBarrier, TheRawBufferRoutinesThatWriteAreNoted) {
  struct Case {
    const char* name;
    void (*write)(uint32_t);
  } cases[] = {
      {"clear", [](uint32_t node) { buffer_clear(node); }},
      {"set length", [](uint32_t node) { buffer_set_length(node, 1); }},
      {"remove bytes", [](uint32_t node) { buffer_remove_bytes(node, 0, 16); }},
      {"reserve tail", [](uint32_t node) { series_reserve_tail_bytes(node, 16); }},
  };
  for (const Case& c : cases) {
    RootedNode n(alloc_cells(4));
    series_new_tail_cell(n.get());
    mark_planned(n);
    c.write(n);
    EXPECT_FALSE(marked(n)) << c.name;
  }
}

// Each Kiv writer of a block's cells, run on block b after it was marked: the
// mark must be gone. Reads of b (the last cases) leave it.
TEST(WriteBarrierDeathTest, KivLevelWritersClearTheMarkAndReadersDoNot) {
  EXPECT_EXIT(testing::run_booted([] {
                struct Case {
                  const char* code;
                  bool writes;
                } cases[] = {
                    {"append b 4", true},           {"insert b 0", true},
                    {"change b 9", true},           {"poke b 2 7", true},
                    {"b/1: 5", true},               {"remove b", true},
                    {"clear next b", true},         {"take/last b", true},
                    {"reverse b", true},            {"sort b", true},
                    {"swap b [8]", true},           {"move b tail b", true},
                    {"random b", true},             {"bind b context [x: 1]", true},
                    {"new-line b true", true},      {"put b 1 2", true},
                    {"parse b [remove skip to end]", true},
                    {"set-slot-quiet b 7", true},
                    {"first b", false},             {"copy b", false},
                    {"find b 2", false},            {"length? b", false},
                    {"mold b", false},              {"do b", false},
                };
                bool ok = true;
                for (const Case& c : cases) {
                  bool was_marked = false, still = false;
                  testing::evaluate_text("b: [1 2 3]", [](Cell*) { return 0; });
                  testing::evaluate_text("b", [&](Cell* b) {
                    mark_planned(b->data2);
                    return 0;
                  });
                  testing::evaluate_text("b", [&](Cell* b) {
                    was_marked = (node_buffer(b->data2)->flags & kSeriesPlanned) != 0;
                    return 0;
                  });
                  testing::evaluate_text(c.code, [](Cell*) { return 0; });
                  testing::evaluate_text("b", [&](Cell* b) {
                    still = (node_buffer(b->data2)->flags & kSeriesPlanned) != 0;
                    return 0;
                  });
                  if (!was_marked || still == c.writes) {
                    std::fprintf(stderr, "%s: marked %d, still marked %d\n", c.code, was_marked, still);
                    ok = false;
                  }
                }
                return ok;
              }),
              ::testing::ExitedWithCode(0), "");
}

#if defined(KIV_CHECKS)
// The checked build's check: a block evaluated, then written around the
// barrier, then evaluated again stops the process.
TEST(WriteBarrierDeathTest, TheCheckCatchesAWriteAroundTheBarrier) {
  EXPECT_EXIT(
      {
        setenv("KIV_BARRIER_CHECK", "1", 1);
        testing::run_booted([] {
          testing::evaluate_text("b: [1 + 2] do b", [](Cell*) { return 0; });
          testing::evaluate_text("b", [](Cell* b) {
            // No note, through the raw bytes: a bypass.
            reinterpret_cast<Cell*>(node_buffer(b->data2)->head_ptr())[0].data2 = 5;
            return 0;
          });
          testing::evaluate_text("do b", [](Cell*) { return 0; });
          return true;
        });
      },
      ::testing::KilledBySignal(SIGABRT), "write barrier");
}

// A bypass is found at the next collection too, when the block is not run
// again: every block the check marked is compared with its fingerprint.
TEST(WriteBarrierDeathTest, ACollectionFindsAWriteAroundTheBarrier) {
  EXPECT_EXIT(
      {
        setenv("KIV_BARRIER_CHECK", "1", 1);
        testing::run_booted([] {
          testing::evaluate_text("b: [1 + 2] do b", [](Cell*) { return 0; });
          testing::evaluate_text("b", [](Cell* b) {
            reinterpret_cast<Cell*>(node_buffer(b->data2)->head_ptr())[2].data2 = 5;
            return 0;
          });
          collector::collect();
          return true;
        });
      },
      ::testing::KilledBySignal(SIGABRT), "write barrier: the cells of block node");
}

// The checked build's cross-check of compiled bodies: a body written around
// the barrier after it compiled runs a form that no longer matches its code,
// and the walk of a quiet expression the form computed tells the difference.
TEST(WriteBarrierDeathTest, TheCrossCheckCatchesACompiledFormTheCodeNoLongerMatches) {
  EXPECT_EXIT(
      {
        testing::run_booted([] {
          testing::evaluate_text("f: func [x] [y: x + 1 negate y * 2] loop 40 [f 1]", [](Cell*) { return 0; });
          testing::evaluate_text(":f", [](Cell* f) {
            // The literal 2 of y * 2, through the raw bytes: a bypass.
            const Cell body = series_head_cell(function::aux_node(f))[function::kAuxBody];
            reinterpret_cast<Cell*>(node_buffer(body.data2)->head_ptr())[body.data1 + 7].data2 = 5;
            return 0;
          });
          testing::evaluate_text("loop 200 [f 1]", [](Cell*) { return 0; });
          return true;
        });
      },
      ::testing::KilledBySignal(SIGABRT), "compiled form: the quiet expression at 5");
}

// The writes that need no note (a series no plan was derived from) stop the
// process when the series is planned after all, whether or not the check runs.
TEST(WriteBarrierDeathTest, AnUnnotedWriteToAPlannedBlockStops) {
  EXPECT_EXIT(
      {
        RootedNode n(alloc_cells(2));
        series_new_tail_cell(n.get());
        mark_planned(n);
        series_own_cells(n)[0].data2 = 5;
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "written without a note while marked planned");
}

// Writers that run an owner's handler before and after they write: a handler
// that runs the block being changed marks it again (the check does), so the
// write itself must tell the barrier, not only the action around it. Each
// case is named on stderr before it runs, so a stop names the writer.
TEST(WriteBarrierDeathTest, WritesAfterAnOwnersHandlerRanTheBlockAreNoted) {
  EXPECT_EXIT(
      {
        setenv("KIV_BARRIER_CHECK", "1", 1);
        testing::run_booted([] {
          const char* cases[] = {
              "poke o/b 2 7",
              "o/b/2: 7",
              "put o/b 1 9",
              "swap o/b [8]",
              "swap next o/b o/b",
              "poke o/b 2 none trim o/b",
              "sort/reverse o/b",
              "sort/compare o/b func [x y] [do o/b x > y]",
              "reverse o/b",
              "random/seed 1 random o/b",
              "move o/b tail o/b",
              "move next o/b o/b",
              "change o/b 7",
              "change/part o/b 7 2",
              "change/part o/b [7 8] 2",
              "insert o/b 0",
              "append o/b 4",
              "remove o/b",
              "clear next o/b",
              "take/last o/b",
          };
          for (const char* code : cases) {
            std::fprintf(stderr, "case: %s\n", code);
            testing::evaluate_text(
                "o: make object! [b: [3 1 2] on-deep-change*: func [ow w t a nw i p] [do b]] do o/b",
                [](Cell*) { return 0; });
            testing::evaluate_text(code, [](Cell*) { return 0; });
            testing::evaluate_text("do o/b", [](Cell*) { return 0; });
          }
          return true;
        });
      },
      ::testing::ExitedWithCode(0), "");
}

// An object with a change handler owns the series of its fields and the
// series and images inside them; an image keeps that mark in its own cell,
// so binding or unbinding a block that holds one writes the block's cells.
TEST(WriteBarrierDeathTest, OwnedMarksOfImagesInABlockAreNoted) {
  EXPECT_EXIT(
      {
        setenv("KIV_BARRIER_CHECK", "1", 1);
        testing::run_booted([] {
          const char* steps[] = {
              "b: reduce [make image! 2x2 1] do b",
              "o: make object! [x: b on-deep-change*: func [ow w t a nw i p] []]",
              "do b",
              "o/x: none",
              "do b",
          };
          for (const char* code : steps) testing::evaluate_text(code, [](Cell*) { return 0; });
          return true;
        });
      },
      ::testing::ExitedWithCode(0), "");
}

// Sorting records hands the comparator the same two scratch blocks for every
// comparison, refilled between them: a comparator that runs them must not
// stop the check.
TEST(WriteBarrierDeathTest, SortRecordsRefillsItsScratchBlocksThroughTheBarrier) {
  EXPECT_EXIT(
      {
        setenv("KIV_BARRIER_CHECK", "1", 1);
        testing::run_booted([] {
          int32_t v = testing::evaluate_text(
              "s: sort/skip/all/compare [1 30 2 10 3 20] 2 func [a b] [do a do b (pick a 2) < (pick b 2)] s/1",
              [](Cell* r) { return static_cast<int32_t>(r->data2); });
          return v == 2;
        });
      },
      ::testing::ExitedWithCode(0), "");
}

// A block marked by something other than the check (a plan) after its cells
// changed through the barrier: the check compares with the cells at the
// marking, not with what it saw before. (A collected block's node taken by a
// new block looks the same to the check.)
TEST(WriteBarrierDeathTest, TheCheckComparesWithTheCellsAtTheLastMarking) {
  EXPECT_EXIT(
      {
        setenv("KIV_BARRIER_CHECK", "1", 1);
        testing::run_booted([] {
          testing::evaluate_text("b: [1 + 2] do b poke b 1 5", [](Cell*) { return 0; });
          testing::evaluate_text("b", [](Cell* b) {
            mark_planned(b->data2);
            return 0;
          });
          return testing::evaluate_text("do b", [](Cell* r) { return static_cast<int32_t>(r->data2); }) == 7;
        });
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(WriteBarrierDeathTest, TheCheckLetsNotedWritesPass) {
  EXPECT_EXIT(
      {
        setenv("KIV_BARRIER_CHECK", "1", 1);
        testing::run_booted([] {
          int32_t v = testing::evaluate_text("b: [1 + 2] do b poke b 1 5 do b", [](Cell* r) {
            return static_cast<int32_t>(r->data2);
          });
          return v == 7;
        });
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace kiv
