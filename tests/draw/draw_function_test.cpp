// The language-level draw function: a new image from a size (transparent
// with /transparent) or an image changed in place, the block drawn on it,
// the image answered, owners told, errors raised with their position. Where
// the view engine has no platform object yet, draw-image is a stand-in
// that does what the platform routine does (the size check, the drawing,
// the owner's poke).
#include <gtest/gtest.h>

#include <string>

#include "boot/startup.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/word.h"
#include "runtime/ownership.h"
#include "runtime/stack.h"
#include "tests/draw/draw_support.h"

namespace kiv::drawtest {
namespace {

void draw_image_stand_in() {
  Cell* base = stack::arguments();
  if (image::width_of(base) == 0 || image::height_of(base) == 0) return;
  draw::draw_on_image(base, base + 1);
  ownership::check(base, words::WORD_POKE, -1, -1);
}

class DrawFunction : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RootedCell has = evaluate("all [object? system/view  object? get in system/view 'platform]");
    if (TYPE_OF(has.get()) == TYPE_LOGIC && has->data1) return;
    stack::FrameGuard guard;
    stack::open_call_frame(nullptr);
    Cell* spec = stack::push_new_cell();
    boot::load_text("image [image!] cmd [block!]", spec);
    routine::push(spec, nullptr, routine::register_entry("test-draw-image", draw_image_stand_in), 0, false);
    Cell word = word::load("test-draw-image");
    context::set_word(&word, stack::last_pushed());
    stack::pop_frame_drop();
    evaluate("saved-view: system/view "
             "system/view: make object! [platform: make object! [draw-image: :test-draw-image]]");
    restore_ = true;
  }
  static void TearDownTestSuite() {
    if (restore_) evaluate("system/view: saved-view");
  }
  static inline bool restore_ = false;
};

struct Row {
  const char* source;
  const char* expected;  // the molded value, or "!category/id"
};

std::string outcome(const char* source) {
  try {
    return mold(*evaluate(source).get());
  } catch (const LanguageError& e) {
    return "!" + std::string(error_category_name(e.category)) + "/" + e.id;
  }
}

TEST_F(DrawFunction, DrawsOnANewOrAGivenImageAndAnswersIt) {
  const Row rows[] = {
      // The check of the issue: red (the system calls it dod) outline, blue fill.
      {"red: 255.0.0 img: draw 200x200 [pen red fill-pen blue box 10x10 100x100 circle 150x150 30] "
       "reduce [img/size pick img 50 * 200 + 51 pick img 5 * 200 + 6 pick img 150 * 200 + 151 "
       "pick img 185 * 200 + 151]",
       "[200x200 0.0.255.0 255.255.255.0 0.0.255.0 255.255.255.0]"},
      {"i: draw 3x2 [] reduce [i/size pick i 1]", "[3x2 255.255.255.0]"},
      {"i: draw/transparent 10x10 [] reduce [i/size pick i 1 pick i 100]", "[10x10 0.0.0.255 0.0.0.255]"},
      {"i: draw/transparent 4x4 [pen off fill-pen blue box 0x0 2x2] reduce [pick i 1 pick i 16]",
       "[0.0.255.0 0.0.0.255]"},
      {"img: make image! 4x4 same? img draw img [pen off fill-pen blue box 0x0 4x4]", "true"},
      {"pick img 16", "0.0.255.0"},
      {"e: make image! 0x5 same? e draw e [box 0x0 1x1]", "true"},
      {"draw \"x\" []", "!script/expect-arg"},
      {"draw 10x10 \"box\"", "!script/expect-arg"},
      {"e: try [draw 10x10 [box 0x0]] reduce [e/id e/arg1]", "[draw-invalid []]"},
      {"e: try [draw 10x10 [pen off fill-pen blue box 0x0 10x10 foo]] reduce [e/id e/arg1]",
       "[draw-invalid [foo]]"},
  };
  for (const Row& r : rows) EXPECT_EQ(outcome(r.source), r.expected) << r.source;
}

TEST_F(DrawFunction, TheImagesOwnerHearsOfTheChange) {
  EXPECT_EQ(outcome("log: copy [] o: make object! [img: make image! 2x2 "
                    "on-deep-change*: func [owner word target action new index part] "
                    "[append log reduce [word action index part]]] "
                    "draw o/img [box 0x0 1x1] log"),
            "[img poke -1 -1]");
}

}  // namespace
}  // namespace kiv::drawtest
