// The draw dialect interpreter on the recording canvas: what each command
// hands the canvas, where each error points, set-words, nested blocks,
// silent mode and printed errors. Each row is the Kiv source of a draw block
// and the display list it gives (see draw_support.h for the notation).
// Colour words are the system's own (dod is 255.0.0, green 0.255.0).
#include <gtest/gtest.h>

#include <string>

#include "runtime/datatypes/error.h"
#include "runtime/language_error.h"
#include "runtime/stack.h"
#include "tests/draw/draw_support.h"

namespace kiv::drawtest {
namespace {

// An expected error reads "!id @index [rest]": the index counts from 0 at the head of the block at
// fault, and the rest is that block molded from there. So [box 10x10], which ends before its
// second corner, gives @2 [].
struct Row {
  // Setup such as "x: 5" may come first; the last value is the block drawn. Words set here stay
  // set for later evaluations, so a row defines the ones it uses.
  const char* source;
  const char* expected;
};

// A mismatch does not stop the loop, so one run reports each failing row by its source. With the
// default kRaise, the error raised ends up as the last item of the recorded text.
void check_rows(std::initializer_list<Row> rows, draw::OnError on_error = draw::OnError::kRaise) {
  for (const Row& r : rows) EXPECT_EQ(record(r.source, on_error), r.expected) << "source: " << r.source;
}

// The fourth part of a colour tuple is transparency, the reverse of the alpha written in the list:
// 128 gives 255 - 128 = 127, or 7F, and 255 gives 00. An opaque colour is written without alpha.
// Unknown words after line-join, line-cap and anti-alias are consumed and fall back to miter, flat
// and on; they are not errors. Commands and colour words match in any letter case.
TEST(DrawInterpreter, CommandsHandTheCanvasTheirArguments) {
  check_rows({
      {"[pen dod fill-pen blue box 10x10 100x100 circle 150x150 30]",
       "pen #FF0000; fill-pen #0000FF; box 10x10 100x100; circle 150x150 30"},
      {"[pen 255.0.0.128 fill-pen 1.2.3.255]", "pen #FF00007F; fill-pen #01020300"},
      {"[pen off fill-pen off]", "pen off; fill-pen off"},
      {"[box 10x10 20x20 5 box (1.5, 2) 3x4 2.5]", "box 10x10 20x20 5; box 1.5x2 3x4 2.5"},
      {"[line 0x0 10x10 20x0 line-width 2.5 line-join round line-cap square]",
       "line 0x0 10x10 20x0; line-width 2.5; line-join round; line-cap square"},
      {"[line-join miter-bevel line-join foo line-cap foo]", "line-join miter-bevel; line-join miter; line-cap flat"},
      {"[line-pattern 5 2 line-pattern box 0x0 1x1]", "line-pattern 5 2; line-pattern; box 0x0 1x1"},
      {"[triangle 0x0 10x0 5x5 polygon 0x0 10x0 10x10 0x10]", "triangle 0x0 10x0 5x5; polygon 0x0 10x0 10x10 0x10"},
      {"[circle 50x50 20 10 ellipse 0x0 40x20]", "circle 50x50 20 10; ellipse 0x0 40x20"},
      {"[anti-alias off anti-alias on anti-alias foo]", "anti-alias off; anti-alias on; anti-alias on"},
      {"[text 5x5 \"h\u00e9llo\"]", "text 5x5 \"h\u00e9llo\""},
      {"[arc 100x100 50x50 0 180 closed arc 0x0 1x1 -90 45]",
       "arc 100x100 50x50 0 180 closed; arc 0x0 1x1 -90 45"},
      {"[curve 0x0 10x0 10x10 curve 0x0 1x1 2x2 3x3]", "curve 0x0 10x0 10x10; curve 0x0 1x1 2x2 3x3"},
      {"[spline 0x0 10x10 spline 0x0 10x10 20x0 closed]", "spline 0x0 10x10; spline 0x0 10x10 20x0 closed"},
      {"[BOX 0x0 1x1 Pen Dod]", "box 0x0 1x1; pen #FF0000"},
  });
}

// Left-out arguments reach the canvas as defaults: the centre as 0x0 and the second skew angle as
// 0. In transform the first value decides, since a pair there is the centre and a number is
// already the angle. An empty block still gets its push and pop, so the transformation before it
// ends there.
TEST(DrawInterpreter, TransformationsTakeATargetACentreAndABlock) {
  check_rows({
      {"[rotate 30 rotate 'pen 45 10x10 rotate 'fill-pen 5]",
       "rotate 30 0x0; rotate pen 45 10x10; rotate fill-pen 5 0x0"},
      {"[scale 2 50% 1x1 translate 5x6 skew 10 skew 10 20 3x3]",
       "scale 2 0.5 1x1; translate 5x6; skew 10 0 0x0; skew 10 20 3x3"},
      {"[transform 1x2 30 2 3 4x5 transform 30 2 3 4x5]",
       "transform 1x2 30 2 3 4x5; transform 0x0 30 2 3 4x5"},
      {"[matrix [1 0 0 1 10 20.5] reset-matrix invert-matrix 'pen]",
       "matrix 1 0 0 1 10 20.5; reset-matrix; invert-matrix pen"},
      // With a block the state is pushed around it.
      {"[rotate 30 [box 0x0 1x1] box 2x2 3x3]", "push; rotate 30 0x0; box 0x0 1x1; pop; box 2x2 3x3"},
      {"[push [pen blue] translate 'pen 1x1 []]", "push; pen #0000FF; pop; push; translate pen 1x1; pop"},
  });
}

// A gradient needs two colours, and once a position is given the values that go with it become
// required. In [fill-pen linear dod green 0x0] the lone pair sits at index 4 and the missing
// second point is reported at 5. The older form is recognised by a pair straight after the
// gradient's type, and its left-out scales become 1 1. A pattern whose block fails is abandoned on
// the canvas before the error is raised, so no half-built brush is left open.
TEST(DrawInterpreter, PensFillsGradientsAndImageBrushes) {
  check_rows({
      {"[fill-pen linear blue green]", "gradient fill-pen linear #0000FF #00FF00 fitted pad"},
      {"[fill-pen linear blue 0.5 green]", "gradient fill-pen linear #0000FF 0.5 #00FF00 fitted pad"},
      {"[pen radial dod green blue 10x10 5 20x20 reflect box 0x0 1x1]",
       "gradient pen radial #FF0000 #00FF00 #0000FF at 10x10 5 focal 20x20 reflect; box 0x0 1x1"},
      {"[fill-pen diamond dod green 0x0 10x10 repeat]",
       "gradient fill-pen diamond #FF0000 #00FF00 at 0x0 10x10 repeat"},
      {"[fill-pen linear dod green 0x0]", "!draw-invalid @5 []"},
      {"[fill-pen radial dod green 0x0 box 0x0 1x1]", "!draw-invalid @5 [box 0x0 1x1]"},
      {"[fill-pen linear dod box 0x0 1x1]", "!draw-invalid @3 [box 0x0 1x1]"},
      {"x: 5 [fill-pen linear x green]", "!draw-invalid @2 [x green]"},
      // The older form: offset, ramp start and stop, angle and scales, stops.
      {"[fill-pen linear 10x0 0 100 45 dod 0.2 blue]",
       "gradient fill-pen linear #FF0000 0.2 #0000FF from 10x0 0 100 45 1 1 pad"},
      {"[fill-pen linear 10x0 0 100 dod]", "!draw-invalid @6 []"},
      {"[fill-pen linear 10x0 0]", "!draw-invalid @4 []"},
      {"img: make image! 4x2 [pen bitmap img 1x1 3x2 flip-x]", "bitmap pen 4x2 1x1 3x2 flip-x"},
      {"img: make image! 4x2 [pen bitmap img]", "bitmap pen 4x2 tile"},
      {"[pen bitmap make]", "!draw-invalid @2 [make]"},
      {"[fill-pen pattern 8x8 clamp [pen dod box 0x0 4x4]]",
       "pattern fill-pen 8x8 clamp; pen #FF0000; box 0x0 4x4; pattern-end"},
      {"[fill-pen pattern 8x8 [box 0x0]]", "pattern fill-pen 8x8 tile; pattern-end abandoned; !draw-invalid @2 []"},
      {"[fill-pen pattern 8x8]", "!draw-invalid @3 []"},
  });
}

// Without a block a clip stays in force for the commands after it; with one, push and pop confine
// it. A clip shape is walked before that push, so its lines come first in the list. The shadow
// offset must be a pair, although box also takes a point such as (1.5, 2). The arc flags may come
// in either order and are written as sweep, then large. An error inside a shape leaves the list
// without shape-end.
TEST(DrawInterpreter, ImagesShadowsClipsAndShapes) {
  check_rows({
      {"img: make image! 3x2 [image img image img 1x1 image img 0x0 9x9 dod crop 1x0 2x2]",
       "image 3x2; image 3x2 1x1; image 3x2 0x0 9x9 key #FF0000 crop 1x0 2x2"},
      {"img: make image! 3x2 [image img 0x0 border box 0x0 1x1]", "image 3x2 0x0 border; box 0x0 1x1"},
      {"img: make image! 3x2 [image img crop 0x0]", "!draw-invalid @4 []"},
      {"[image 5]", "!draw-invalid @1 [5]"},
      {"[shadow 2x3 shadow 2x3 5 6 dod inset shadow off]",
       "shadow 2x3 0 0 #000000; shadow 2x3 5 6 #FF0000 inset; shadow off"},
      {"[shadow (2, 3)]", "!draw-invalid @1 [(2, 3)]"},
      {"[shadow 2x2 box 0x0 1x1]", "shadow 2x2 0 0 #000000; box 0x0 1x1"},
      {"[clip 0x0 10x10 box 0x0 1x1]", "clip 0x0 10x10 intersect; box 0x0 1x1"},
      {"[clip 0x0 10x10 xor [box 0x0 1x1] box 2x2 3x3]",
       "push; clip 0x0 10x10 xor; box 0x0 1x1; clip-end; pop; box 2x2 3x3"},
      {"[clip [move 1x1 'line 2x0 0x2] [box 0x0 1x1]]",
       "shape for clip;   move 1x1;   'line 2x0 0x2; push; clip shape intersect; box 0x0 1x1; clip-end; pop"},
      {"[clip 0x0]", "!draw-invalid @2 []"},
      {"[shape [move 0x0 'line 10x0 0x10 hline 5 'vline 3 arc 9x9 4 5 30 large sweep close]]",
       "shape;   move 0x0;   'line 10x0 0x10;   hline 5;   'vline 3;   arc 9x9 4 5 30 sweep large;   close; "
       "shape-end"},
      {"[shape [move 0x0 curve 10x0 20x10 20x20 curv 30x40 20x50 'qcurve 1x1 2x2 qcurv 3x3 [move 1x1]]]",
       "shape;   move 0x0;   curve 10x0 20x10 20x20;   curv 30x40 20x50;   'qcurve 1x1 2x2;   qcurv 3x3;   move "
       "1x1; shape-end"},
      {"[shape [curve 1x1 2x2]]", "shape; !draw-invalid @3 []"},
      {"[shape [move 1x1 box]]", "shape;   move 1x1; !draw-invalid @2 [box]"},
      {"[shape [arc 1x1 2 3]]", "shape; !draw-invalid @4 []"},
      {"[shape 5]", "!draw-invalid @1 [5]"},
  });
}

// Arguments are checked before the canvas is called, so a failing command leaves nothing in the
// list. An optional argument of the wrong type is left for the next command: in [box 10x10 20x20
// blue] the box is drawn and blue then fails as a command at index 3. A line with no points is
// skipped, while one with a single point is an error. A bad matrix is reported at its whole block,
// not at the number inside.
TEST(DrawInterpreter, ErrorsPointAtTheirPosition) {
  check_rows({
      {"[box 10x10]", "!draw-invalid @2 []"},
      {"[box 10x10 20x20 5]", "box 10x10 20x20 5"},
      {"[box 10x10 20x20 blue]", "box 10x10 20x20; !draw-invalid @3 [blue]"},
      {"[line 10x10]", "!draw-invalid @2 []"},
      {"[line box 0x0 1x1]", "box 0x0 1x1"},
      {"[polygon 0x0 10x0]", "!draw-invalid @3 []"},
      {"[pen blue]", "pen #0000FF"},
      {"x: 5 [pen x]", "!draw-invalid @1 [x]"},
      {"[pen 5]", "!draw-invalid @1 [5]"},
      {"[rotate 'foo 30]", "!draw-invalid @1 ['foo 30]"},
      {"[matrix [1 0 0 1 10]]", "!draw-invalid @1 [[1 0 0 1 10]]"},
      {"[matrix [1 0 0 1 10 x]]", "!draw-invalid @1 [[1 0 0 1 10 x]]"},
      {"[font 5]", "!draw-invalid @1 [5]"},
      {"[text 0x0 5]", "!draw-invalid @2 [5]"},
      {"[5]", "!draw-invalid @0 [5]"},
      {"[\"box\"]", "!draw-invalid @0 [\"box\"]"},
      {"[(box 0x0 1x1)]", "!draw-invalid @0 [(box 0x0 1x1)]"},
      {"[foo]", "!draw-invalid @0 [foo]"},
      {"[push 5]", "!draw-invalid @1 [5]"},
      {"[arc 0x0 1x1 0]", "!draw-invalid @4 []"},
      // An error in a nested block points into that block.
      {"[box 0x0 1x1 [pen dod [circle 5x5]]]", "box 0x0 1x1; pen #FF0000; !draw-invalid @2 []"},
      // The state a nested block pushed is popped on the way out.
      {"[push [box 0x0]]", "push; pop; !draw-invalid @2 []"},
  });
}

// What counts is whether a block is being walked at that moment, not whether it was seen before.
// The inner reference is refused on entry, hence index 0, after the commands ahead of it have been
// drawn. The [...] in the expected text is how mold shows a block inside itself.
TEST(DrawInterpreter, ABlockThatContainsItselfIsInfiniteRecursion) {
  check_rows({
      {"b: copy [box 0x0 1x1] append/only b b b", "box 0x0 1x1; !draw-infinite @0 [box 0x0 1x1 [...]]"},
      {"b: copy [push] append/only b b b", "push; pop; !draw-infinite @0 [push [...]]"},
      {"s: copy [move 0x0] append/only s s reduce ['shape s]", "shape;   move 0x0; !draw-infinite @0 [move 0x0 [...]]"},
      // A block met twice side by side is no recursion.
      {"b: [box 0x0 1x1] reduce [b b]", "box 0x0 1x1; box 0x0 1x1"},
  });
}

TEST(DrawInterpreter, SetWordsTakeTheBlockAtTheNextValue) {
  EXPECT_EQ(record("[b: box 0x0 10x10 c: d: pen dod e:]"), "box 0x0 10x10; pen #FF0000");
  EXPECT_EQ(mold(*evaluate("b").get()), "[box 0x0 10x10 c: d: pen dod e:]");
  // Counted from 1, box is the second value and e: the ninth. The value after c: is d: itself, so
  // c stands at 6 and d at 7, while e, with nothing after it, stands at the tail, 10.
  EXPECT_EQ(mold(*evaluate("reduce [index? b index? c index? d index? e]").get()), "[2 6 7 10]");
  // The word refers to the same block at an offset; a copy would start at its own head.
  EXPECT_EQ(mold(*evaluate("head? b").get()), "false");
  // In the shape sub-dialect too.
  EXPECT_EQ(record("[shape [m: move 1x1]]"), "shape;   move 1x1; shape-end");
  EXPECT_EQ(mold(*evaluate("m").get()), "[move 1x1]");
  // A set-word whose hook changes the block being walked: the walk reads
  // the block as it is after the hook.
  EXPECT_EQ(record("o: make object! [w: none on-change*: func [word old new] [clear new]] bind [w: box 0x0 1x1] o"),
            "");
}

// The silent? field wins over the kRaise that check_rows passes by default. An error in a nested
// block ends the whole walk, so the outer box 2x2 3x3 is missing too, yet each push made on the
// way in still gets its pop.
TEST(DrawInterpreter, SilentModeDrawsWhatCameBeforeTheErrorAndRaisesNothing) {
  evaluate("saved-view: system/view system/view: make object! [silent?: true]");
  check_rows({
      {"[box 0x0 1x1 blue box 2x2 3x3]", "box 0x0 1x1"},
      {"[pen dod [box 0x0 1x1 [circle 0x0]] box 2x2 3x3]", "pen #FF0000; box 0x0 1x1"},
      {"[push [pen dod rotate 5 [box 0x0]] box 2x2 3x3]", "push; pen #FF0000; push; rotate 5 0x0; pop; pop"},
      {"b: copy [box 0x0 1x1] append/only b b b", "box 0x0 1x1"},
  });
  // Changing the field between two draws shows that it is read again for each draw.
  evaluate("system/view/silent?: false");
  EXPECT_EQ(record("[box 0x0 1x1 blue]"), "box 0x0 1x1; !draw-invalid @3 [blue]");
  evaluate("system/view: saved-view");
}

// The message takes the place of the raised error in the list, and drawing stops there: box 2x2
// 3x3 appears only inside the printed text.
TEST(DrawInterpreter, PrintModePrintsTheErrorAndReturns) {
  check_rows(
      {
          {"[box 0x0 1x1 blue box 2x2 3x3]",
           "box 0x0 1x1; printed *** Script Error: DRAW - invalid input at: [blue box 2x2 3x3]\n*** Where: ???\n"
           "*** Near : none"},
          {"[box 0x0 1x1]", "box 0x0 1x1"},
      },
      draw::OnError::kPrint);
}

std::string g_formed;
// The text has to be formed during the call, while the walk is still on the stacks; forming it
// from a kept error later would not test the same thing.
void record_formed(const LanguageError& e) { g_formed = error::form_language_error(e); }

TEST(DrawInterpreter, AnErrorFormedBeforeTheStacksUnwindShowsItsBlockWhole) {
  // kiv-run forms an uncaught error before anything unwinds: the block
  // being walked must not mold as [...] then.
  stack::set_uncaught_error_handler(record_formed);
  // The handler is expected to run even though record goes on to turn the error into text.
  std::string outcome = record("[box 0x0 1x1 foo]");
  // Removed before the checks, so that later errors do not overwrite the text under test.
  stack::set_uncaught_error_handler(nullptr);
  EXPECT_EQ(outcome, "box 0x0 1x1; !draw-invalid @3 [foo]");
  // Only a part is searched for, because the formed text also carries lines around the message.
  EXPECT_NE(g_formed.find("DRAW - invalid input at: [foo]"), std::string::npos) << g_formed;
  // The cycle stack is empty again afterwards.
  EXPECT_EQ(record("b: [box 0x0 1x1] reduce [b b b]"), "box 0x0 1x1; box 0x0 1x1; box 0x0 1x1");
}

// The walk starts at the block's current position, but an error index still counts from the head.
// After next, the first value is 0x0, which is no command and is reported at 1, not 0. Skipping 3
// lands on circle, past the whole box command.
TEST(DrawInterpreter, AnEmptyBlockDrawsNothingAndAHeadPastTheStartIsHonoured) {
  check_rows({
      {"[]", ""},
      {"next [box 0x0 1x1 circle 0x0 5]", "!draw-invalid @1 [0x0 1x1 circle 0x0 5]"},
      {"skip [box 0x0 1x1 circle 0x0 5] 3", "circle 0x0 5"},
      {"tail [box 0x0 1x1]", ""},
  });
}

}  // namespace
}  // namespace kiv::drawtest
