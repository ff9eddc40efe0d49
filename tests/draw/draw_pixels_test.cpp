// Pixel probes on images drawn by the QPainter canvas, offscreen: inside,
// outside and on the edge of each shape family, within 2 per channel
// (anti-aliasing included). New images start opaque white.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <tuple>
#include <utility>
#include <string>

#include "runtime/datatypes/image.h"
#include "runtime/host/image/image_backend.h"
#include "runtime/language_error.h"
#include "runtime/stack.h"
#include "tests/draw/draw_support.h"

namespace kiv::drawtest {
namespace {

struct Rgb {
  int r, g, b, a = 255;
};

const Rgb kWhite{255, 255, 255};
const Rgb kBlue{0, 0, 255};
const Rgb kRed{255, 0, 0};
const Rgb kBlack{0, 0, 0};

// An image made by the setup source (whose last value is the image) with
// the draw block drawn on it.
class Drawn {
 public:
  Drawn(const std::string& image_source, const std::string& block_source)
      : image_(evaluate(image_source)), block_(evaluate(block_source)) {
    stack::FrameGuard guard;
    stack::open_call_frame(nullptr);
    draw::draw_on_image(image_.get(), block_.get());
    stack::pop_frame_drop();
  }
  Rgb at(int x, int y) const {
    const image_backend::Bitmap* b = image::bitmap_of(image_.get());
    uint32_t p = b->pixels[static_cast<size_t>(y) * b->width + static_cast<size_t>(x)];
    return Rgb{static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF),
               static_cast<int>(p >> 24)};
  }

 private:
  RootedCell image_;
  RootedCell block_;
};

std::string text(Rgb c) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%d.%d.%d alpha %d", c.r, c.g, c.b, c.a);
  return buf;
}

bool near(Rgb a, Rgb b, int tolerance = 2) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance &&
         std::abs(a.a - b.a) <= tolerance;
}

struct Probe {
  int x, y;
  Rgb expected;
};

void probe(const Drawn& d, std::initializer_list<Probe> probes, const char* what) {
  for (const Probe& p : probes) {
    Rgb got = d.at(p.x, p.y);
    EXPECT_TRUE(near(got, p.expected)) << what << " at " << p.x << "x" << p.y << ": " << text(got) << ", expected "
                                       << text(p.expected);
  }
}

TEST(DrawPixels, PenRedFillBlueBoxAndCircleOnANewImage) {
  // The system's own name for this red is dod; red is defined for the check.
  Drawn d("red: 255.0.0 make image! 200x200", "[pen red fill-pen blue box 10x10 100x100 circle 150x150 30]");
  probe(d,
        {
            {50, 50, kBlue},     // inside the box
            {5, 50, kWhite},     // left of it
            {105, 50, kWhite},   // right of it
            {50, 5, kWhite},     // above it
            {150, 150, kBlue},   // the circle's centre
            {150, 125, kBlue},   // inside, near its top
            {150, 185, kWhite},  // below it
            {125, 125, kWhite},  // outside, in its bounding box's corner
            {199, 199, kWhite},
        },
        "box and circle");
  // The 1-pixel outlines straddle the edges: half red over the fill inside,
  // half red over white outside.
  probe(d, {{10, 50, Rgb{128, 0, 127}}, {9, 50, Rgb{255, 128, 128}}, {50, 99, Rgb{128, 0, 127}}}, "box outline");
  Rgb edge = d.at(150, 120);
  EXPECT_GT(edge.r, 100) << "circle outline at 150x120: " << text(edge);
}

TEST(DrawPixels, BoxCornersInAnyOrderAndRoundedCorners) {
  Drawn d("make image! 120x120", "[pen off fill-pen blue box 110x110 10x10 20]");
  probe(d,
        {
            {60, 60, kBlue},
            {12, 60, kBlue},    // the middle of the left edge is square
            {60, 108, kBlue},   // and of the bottom edge
            {13, 13, kWhite},   // outside the rounded corner
            {107, 107, kWhite},
            {22, 22, kBlue},    // inside the corner's arc
            {5, 5, kWhite},
        },
        "rounded box");
  Drawn sharp("make image! 40x40", "[pen off fill-pen blue box 30x30 10x10 0]");
  probe(sharp, {{10, 10, kBlue}, {29, 29, kBlue}, {9, 10, kWhite}, {30, 29, kWhite}}, "box with radius 0");
}

TEST(DrawPixels, ClosedArcIsAHalfDiscFilledWithTheFillPen) {
  Drawn d("make image! 200x200", "[pen off fill-pen blue arc 100x100 50x50 0 180 closed]");
  probe(d,
        {
            {100, 130, kBlue},   // below the centre: the half drawn
            {100, 145, kBlue},
            {60, 103, kBlue},
            {140, 103, kBlue},
            {100, 70, kWhite},   // the other half
            {100, 155, kWhite},  // beyond the radius
            {45, 103, kWhite},
        },
        "half disc");
  // Without closed the arc is an outline only, never filled.
  Drawn open("make image! 200x200", "[pen black line-width 3 fill-pen blue arc 100x100 50x50 0 180]");
  probe(open, {{100, 150, kBlack}, {100, 130, kWhite}, {100, 50, kWhite}}, "open arc");
  // A sweep of 360 is the whole ellipse.
  Drawn full("make image! 200x200", "[pen off fill-pen blue arc 100x100 50x30 0 360]");
  probe(full, {{100, 80, kBlue}, {100, 120, kBlue}, {60, 100, kBlue}, {100, 65, kWhite}}, "full arc");
}

TEST(DrawPixels, SplinePassesThroughItsPointsAndCurvesBetweenThem) {
  Drawn d("make image! 200x120", "[pen black line-width 3 spline 20x100 100x20 180x100]");
  probe(d,
        {
            {22, 98, kBlack},   // by the ends (flat caps end at the points)
            {100, 20, kBlack},
            {178, 98, kBlack},
            {55, 55, kBlack},   // the curve halfway along the first span
            {55, 65, kWhite},   // where a straight line would have passed
            {100, 60, kWhite},
        },
        "spline");
}

TEST(DrawPixels, CurvReflectsThePreviousControlPoint) {
  // After the curve the current point is 100x100 and its last control
  // point 100x60: the curv's first control point is 100x140, which puts
  // the middle of that segment at 75x155 (75x140 without the reflection).
  Drawn d("make image! 200x200",
          "[pen black line-width 3 shape [move 20x20 curve 60x20 100x60 100x100 curv 60x180 20x180]]");
  probe(d, {{75, 155, kBlack}, {75, 140, kWhite}, {100, 100, kBlack}, {20, 180, kBlack}}, "curv");
}

TEST(DrawPixels, PushRestoresThePenAndWidthZeroHidesOutlines) {
  Drawn pushed("make image! 100x100", "[pen blue line-width 4 push [pen 255.0.0 line-width 1] box 20x20 80x80]");
  probe(pushed, {{20, 50, kBlue}, {18, 50, kBlue}, {21, 50, kBlue}, {50, 50, kWhite}}, "pen after push");
  Drawn widths("make image! 200x100",
               "[pen blue line-width 0 box 20x20 80x80 line-width 2 box 100x20 160x80]");
  probe(widths, {{20, 50, kWhite}, {19, 50, kWhite}, {100, 50, kBlue}, {99, 50, kBlue}, {130, 50, kWhite}},
        "width 0 then 2");
  // A pen set while the width is 0 shows once the width is back.
  Drawn later("make image! 100x100", "[line-width 0 pen blue box 10x10 40x40 line-width 2 box 60x60 90x90]");
  probe(later, {{10, 20, kWhite}, {60, 70, kBlue}}, "pen set at width 0");
  // pen off, then width 0 and 1: the pen stays off.
  Drawn off("make image! 100x100", "[pen off line-width 0 line-width 1 fill-pen blue box 10x10 40x40]");
  probe(off, {{10, 20, kBlue}, {9, 20, kWhite}}, "pen off stays off");
}

TEST(DrawPixels, LinesPolygonsAndCurves) {
  Drawn d("make image! 100x100",
          "[pen black line-width 3 line 10x10 90x10 fill-pen blue pen off triangle 10x30 90x30 50x70 "
          "pen black curve 10x95 50x75 90x95]");
  probe(d,
        {
            {50, 10, kBlack},
            {50, 14, kWhite},
            {50, 40, kBlue},   // inside the triangle
            {15, 60, kWhite},  // outside it
            {50, 85, kBlack},  // the quadratic curve's middle: 10x95, 50x75, 90x95 -> 50x85
            {50, 90, kWhite},  // the curve is never filled
        },
        "lines");
  // Three or more points of a line enclose an area that the fill fills.
  Drawn open("make image! 100x100", "[pen off fill-pen blue line 10x10 90x10 50x90]");
  probe(open, {{50, 40, kBlue}, {10, 80, kWhite}}, "filled polyline");
}

TEST(DrawPixels, ClipsAndTransformations) {
  Drawn clipped("make image! 100x100", "[pen off fill-pen blue clip 0x0 50x50 [box 0x0 100x100] box 90x90 100x100]");
  probe(clipped, {{25, 25, kBlue}, {75, 75, kWhite}, {75, 25, kWhite}, {95, 95, kBlue}}, "clip with a block");
  Drawn moved("make image! 200x200",
              "[pen off fill-pen blue translate 50x50 [box 0x0 10x10] rotate 90 100x100 [box 100x100 150x110]]");
  probe(moved, {{55, 55, kBlue}, {5, 5, kWhite}, {95, 140, kBlue}, {140, 105, kWhite}}, "translate and rotate");
  Drawn scaled("make image! 100x100", "[pen off fill-pen blue scale 2 50% [box 10x10 20x20] box 90x90 95x95]");
  probe(scaled, {{30, 7, kBlue}, {15, 15, kWhite}, {92, 92, kBlue}}, "scale");
  Drawn shape_clip("make image! 100x100",
                   "[pen off fill-pen blue clip [move 0x0 line 100x0 0x100] [box 0x0 100x100]]");
  probe(shape_clip, {{20, 20, kBlue}, {80, 80, kWhite}}, "clip to a shape");
}

TEST(DrawPixels, FittedGradientRunsAcrossTheShape) {
  Drawn d("make image! 120x70", "[pen off fill-pen linear blue green box 10x10 110x60]");
  Rgb left = d.at(11, 30), right = d.at(108, 30);
  EXPECT_TRUE(near(left, Rgb{0, 5, 250}, 8)) << text(left);
  EXPECT_TRUE(near(right, Rgb{0, 250, 5}, 8)) << text(right);
}

TEST(DrawPixels, TextAndImages) {
  Drawn i("src: make image! [4x2 255.0.0] make image! 20x20", "[image src 10x10 image src 0x0 8x4]");
  probe(i, {{11, 11, kRed}, {13, 11, kRed}, {14, 11, kWhite}, {7, 3, kRed}, {9, 5, kWhite}}, "images");
  // Drawing an image onto itself reads it as it was.
  Drawn self("img: make image! [4x4 0.0.255] img", "[image img 2x2]");
  probe(self, {{3, 3, kBlue}, {0, 0, kBlue}}, "an image onto itself");
  if (QFontDatabase::families().isEmpty()) GTEST_SKIP() << "no fonts installed";
  Drawn t("make image! 100x40", "[pen black text 5x5 \"HHHH\"]");
  int dark = 0, stray = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 100; ++x) {
      Rgb c = t.at(x, y);
      if (c.r < 128) (x >= 5 && y >= 5 && y < 30 ? dark : stray) += 1;
    }
  EXPECT_GT(dark, 20);
  EXPECT_EQ(stray, 0);
}

TEST(DrawPixels, TransparentPixelsKeepTheirAlphaAndColour) {
  // Alpha 127 (transparency 128): untouched pixels come back as they were,
  // within rounding; the box is opaque; half-transparent blue blends.
  Drawn d("make image! [20x20 10.200.30.128]", "[pen off fill-pen blue box 0x0 10x10 fill-pen 0.0.255.128 box 10x10 20x20]");
  probe(d, {{15, 2, Rgb{10, 200, 30, 127}}, {5, 5, Rgb{0, 0, 255, 255}}}, "translucent image");
  Rgb mixed = d.at(15, 15);
  EXPECT_GT(mixed.a, 127) << text(mixed);
  EXPECT_GT(mixed.b, 100) << text(mixed);
  Drawn glass("make image! [10x10 0.0.0.255]", "[pen off fill-pen blue box 0x0 5x5]");
  probe(glass, {{2, 2, kBlue}, {7, 7, Rgb{0, 0, 0, 0}}}, "transparent image");
}

TEST(DrawPixels, ErrorsKeepWhatWasDrawnBefore) {
  RootedCell image = evaluate("make image! 20x20");
  RootedCell block = evaluate("[pen off fill-pen blue box 0x0 10x10 blue]");
  std::string error;
  try {
    stack::FrameGuard guard;
    stack::open_call_frame(nullptr);
    draw::draw_on_image(image.get(), block.get());
  } catch (const LanguageError& e) {
    error = e.id;
  }
  EXPECT_EQ(error, "draw-invalid");
  const image_backend::Bitmap* b = image::bitmap_of(image.get());
  EXPECT_EQ(b->pixels[5 * 20 + 5], 0xFF0000FFu);
  EXPECT_EQ(b->pixels[15 * 20 + 15], 0xFFFFFFFFu);
}

// The colour a fraction t of the way from a to b.
Rgb mix(Rgb a, Rgb b, double t) {
  auto m = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
  return Rgb{m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

const Rgb kGreen{0, 255, 0};

// Pixel centres sit half a pixel into their pixel: a ramp 100 pixels long
// changes by 2.55 a pixel, so probes inside a ramp allow half a pixel's
// worth more than the flat ones.
constexpr int kRampTolerance = 4;

TEST(DrawPixels, GradientsEndWhereTheirShapeOrGeometrySays) {
  // Fitted: from x = 10 (blue) to x = 110 (green) whatever the image.
  Drawn fitted("make image! 130x70", "[pen off fill-pen linear 0.0.255 0.255.0 box 10x10 110x60]");
  probe(fitted, {{10, 30, kBlue}, {109, 30, kGreen}, {9, 30, kWhite}, {110, 30, kWhite}}, "fitted linear ends");
  Rgb middle = fitted.at(60, 30);
  EXPECT_TRUE(near(middle, mix(kBlue, kGreen, 0.505), kRampTolerance)) << text(middle);
  // With points: padded beyond them, repeated or reflected with a spread.
  Drawn padded("make image! 120x30",
               "[pen off fill-pen linear 0.0.255 0.255.0 10x0 110x0 box 0x0 120x10 "
               "fill-pen linear 0.0.255 0.255.0 10x0 60x0 repeat box 0x10 120x20 "
               "fill-pen linear 0.0.255 0.255.0 10x0 60x0 reflect box 0x20 120x30]");
  // Repeated: t = 0.03 at 61.5 and 0.99 at 59.5; reflected: 0.97 at 61.5
  // and 0.01 at 110.5.
  probe(padded, {{3, 5, kBlue}, {116, 5, kGreen}}, "linear with points");
  for (auto [x, y, t] : {std::tuple{61, 15, 0.03}, std::tuple{59, 15, 0.99}, std::tuple{61, 25, 0.97},
                         std::tuple{110, 25, 0.01}}) {
    Rgb got = padded.at(x, y);
    EXPECT_TRUE(near(got, mix(kBlue, kGreen, t), kRampTolerance)) << x << "x" << y << ": " << text(got);
  }
  // Both stops at 0.5: an edge in the middle, no ramp.
  Drawn step("make image! 100x10", "[pen off fill-pen linear 0.0.255 0.5 0.255.0 box 0x0 100x10]");
  probe(step, {{45, 5, kBlue}, {55, 5, kGreen}}, "stops at one offset");
  // A fitted radial gradient: the centre of the box, the smaller half side
  // as its radius (25 here, not 50).
  Drawn radial("make image! 100x50", "[pen off fill-pen radial 0.0.255 0.255.0 box 0x0 100x50]");
  probe(radial, {{77, 25, kGreen}, {99, 25, kGreen}, {0, 0, kGreen}}, "fitted radial");
  for (auto [x, y] : {std::pair{49, 24}, std::pair{62, 24}, std::pair{50, 8}, std::pair{70, 24}, std::pair{50, 49}}) {
    double t = std::hypot(x + 0.5 - 50, y + 0.5 - 25) / 25;
    Rgb got = radial.at(x, y);
    EXPECT_TRUE(near(got, mix(kBlue, kGreen, t), kRampTolerance)) << x << "x" << y << ": " << text(got);
  }
  // With its own geometry: centre 30x30, radius 20.
  Drawn placed("make image! 60x60", "[pen off fill-pen radial 0.0.255 0.255.0 30x30 20 box 0x0 60x60]");
  probe(placed, {{52, 30, kGreen}, {30, 8, kGreen}}, "radial with geometry");
  Rgb centre = placed.at(29, 29);
  EXPECT_TRUE(near(centre, mix(kBlue, kGreen, std::hypot(0.5, 0.5) / 20), kRampTolerance)) << text(centre);
}

TEST(DrawPixels, DiamondGradientsFollowTheSumOfTheDistances) {
  // Fitted: the diamond inscribed in the box, t = |dx| / 50 + |dy| / 50.
  Drawn d("make image! 100x100", "[pen off fill-pen diamond 0.0.255 0.255.0 box 0x0 100x100]");
  probe(d, {{10, 10, kGreen}, {95, 60, kGreen}}, "diamond");
  for (auto [x, y] : {std::pair{49, 49}, std::pair{65, 65}, std::pair{30, 50}, std::pair{50, 80}}) {
    double t = (std::fabs(x + 0.5 - 50) + std::fabs(y + 0.5 - 50)) / 50;
    Rgb got = d.at(x, y);
    EXPECT_TRUE(near(got, mix(kBlue, kGreen, t), kRampTolerance)) << x << "x" << y << ": " << text(got);
  }
  // With points: the box from the upper to the lower point; reflected past
  // its edge.
  Drawn placed("make image! 100x100",
               "[pen off fill-pen diamond 0.0.255 0.255.0 20x40 60x60 reflect box 0x0 100x100]");
  // t = |dx| / 20 + |dy| / 10 from 40x50; reflected at 90.5: 2.525 -> 0.525.
  for (auto [x, y, t] : {std::tuple{39, 49, 0.075}, std::tuple{50, 50, 0.575}, std::tuple{40, 55, 0.575},
                         std::tuple{90, 49, 0.575}}) {
    Rgb got = placed.at(x, y);
    EXPECT_TRUE(near(got, mix(kBlue, kGreen, t), kRampTolerance)) << x << "x" << y << ": " << text(got);
  }
}

TEST(DrawPixels, BitmapBrushesTileMirrorOrClamp) {
  // A 10x10 image: left half red, right half blue, tiled from the box's
  // corner (0x0).
  const char* image = "src: make image! [10x10 255.0.0] draw src [pen off fill-pen 0.0.255 box 5x0 10x10] "
                      "make image! 40x20";
  struct Case {
    const char* mode;
    Rgb at12, at17, at27;
  } cases[] = {
      {"tile", kRed, kBlue, kBlue},
      {"flip-x", kBlue, kRed, kBlue},
      {"flip-y", kRed, kBlue, kBlue},
      {"flip-xy", kBlue, kRed, kBlue},
      {"clamp", kBlue, kBlue, kBlue},
  };
  for (const Case& c : cases) {
    Drawn d(image, std::string("[pen off fill-pen bitmap src 0x0 10x10 ") + c.mode + " box 0x0 40x20]");
    probe(d, {{2, 2, kRed}, {7, 2, kBlue}, {12, 2, c.at12}, {17, 12, c.at17}, {27, 12, c.at27}}, c.mode);
  }
  // The brush is fitted: it starts at the shape's corner.
  Drawn moved(image, "[pen off fill-pen bitmap src box 3x0 40x20]");
  probe(moved, {{4, 5, kRed}, {9, 5, kBlue}, {14, 5, kRed}}, "moved to the shape");
}

TEST(DrawPixels, PatternBrushesPaintTheirBlockAsATile) {
  Drawn d("make image! 40x20", "[pen off fill-pen pattern 10x10 [pen off fill-pen 255.0.0 box 0x0 5x10] box 0x0 40x20]");
  probe(d, {{2, 5, kRed}, {7, 5, kWhite}, {12, 15, kRed}, {17, 15, kWhite}, {32, 5, kRed}}, "stripes");
  // The block's clips and pushes end with it; a pattern inside a pattern
  // paints into its own tile; the pen drawn after is untouched.
  Drawn nested("make image! 40x40",
               "[pen off fill-pen pattern 20x20 [clip 0x0 10x10 fill-pen pattern 4x4 [fill-pen 0.0.255 box 0x0 2x4] "
               "box 0x0 20x20] box 0x0 40x40 fill-pen 255.0.0 box 30x30 40x40]");
  probe(nested, {{1, 5, kBlue}, {3, 5, kWhite}, {15, 5, kWhite}, {21, 1, kBlue}, {35, 35, kRed}}, "nested");
  // A failed block raises its error like any nested block.
  RootedCell image = evaluate("make image! 20x20");
  RootedCell block = evaluate("[pen off fill-pen 0.0.255 fill-pen pattern 4x4 [box 0x0] box 0x0 20x20]");
  EXPECT_THROW(
      {
        stack::FrameGuard guard;
        stack::open_call_frame(nullptr);
        draw::draw_on_image(image.get(), block.get());
      },
      LanguageError);
}

TEST(DrawPixels, ImagesCroppedAndMappedOntoQuadrilaterals) {
  // Columns 0-9 red, 10-29 blue; the part from -5x0 of size 20x20 is the
  // image's 15 columns from 0, drawn 5 further right: at 15x10.
  Drawn crop("img: make image! [30x20 255.0.0] draw img [pen off fill-pen 0.0.255 box 10x0 30x20] "
             "make image! 60x40",
             "[image img 10x10 crop -5x0 20x20]");
  probe(crop, {{14, 15, kWhite}, {15, 15, kRed}, {24, 15, kRed}, {25, 15, kBlue}, {29, 29, kBlue}, {30, 15, kWhite},
               {20, 9, kWhite}, {20, 30, kWhite}},
        "crop");
  // A crop wholly left of the image draws nothing.
  Drawn none("img: make image! [30x20 255.0.0] make image! 40x40", "[image img 10x10 crop -25x0 20x20]");
  probe(none, {{12, 12, kWhite}, {25, 15, kWhite}}, "crop outside");
  // Four quadrants of 2x2 pixels: red, green / blue, black.
  const char* quads =
      "q: make image! 4x4 draw q [pen off fill-pen 255.0.0 box 0x0 2x2 fill-pen 0.255.0 box 2x0 4x2 "
      "fill-pen 0.0.255 box 0x2 2x4 fill-pen 0.0.0 box 2x2 4x4] make image! 120x120";
  for (const char* block : {"[image q 10x10 110x10 110x110 10x110]", "[image q 10x10 110x10 110x110]"}) {
    Drawn d(quads, block);
    probe(d, {{35, 35, kRed}, {85, 35, kGreen}, {35, 85, kBlue}, {85, 85, kBlack}, {5, 60, kWhite}, {115, 60, kWhite}},
          block);
  }
  // A trapezoid: narrower at the bottom.
  Drawn trapezoid(quads, "[image q 10x10 110x10 80x110 40x110]");
  probe(trapezoid, {{15, 15, kRed}, {105, 15, kGreen}, {20, 105, kWhite}, {100, 105, kWhite}, {45, 105, kBlue},
                    {75, 105, kBlack}},
        "trapezoid");
}

TEST(DrawPixels, NestedClipsAndClipModes) {
  Drawn nested("make image! 100x100",
               "[pen off fill-pen 0.0.255 clip 0x0 60x60 [clip 40x40 100x100 [box 0x0 100x100] "
               "fill-pen 255.0.0 box 0x0 20x20 box 80x80 100x100] box 90x0 100x10]");
  // The fill set inside the clip's block ends with it.
  probe(nested, {{50, 50, kBlue}, {30, 30, kWhite}, {70, 70, kWhite}, {50, 30, kWhite}, {10, 10, kRed},
                 {90, 90, kWhite}, {95, 5, kBlue}},
        "nested");
  struct Case {
    const char* mode;
    Rgb at10, at40, at60;
  } cases[] = {
      {"intersect", kWhite, kBlue, kWhite},
      {"replace", kWhite, kBlue, kBlue},
      {"union", kBlue, kBlue, kBlue},
      {"xor", kBlue, kWhite, kBlue},
      {"exclude", kBlue, kWhite, kWhite},
  };
  for (const Case& c : cases) {
    Drawn d("make image! 100x100", std::string("[pen off fill-pen 0.0.255 clip 0x0 50x50 [clip 25x25 75x75 ") +
                                       c.mode + " [box 0x0 100x100]]]");
    probe(d, {{10, 10, c.at10}, {40, 40, c.at40}, {60, 60, c.at60}, {90, 90, kWhite}}, c.mode);
  }
  // A clip to a shape inside a rectangle clip.
  Drawn shape("make image! 100x100",
              "[pen off fill-pen 0.0.255 clip 0x0 50x100 [clip [move 0x0 line 100x0 0x100] [box 0x0 100x100]]]");
  probe(shape, {{10, 10, kBlue}, {45, 10, kBlue}, {60, 10, kWhite}, {40, 80, kWhite}}, "shape in a rectangle");
}

// Long chains of clips: the same rectangle xor-ed 1,000 times leaves the
// clip as it began (everything), and 100 separate squares xor-ed onto a
// clip make a clip too complex for a path, combined as a region.
TEST(DrawPixels, LongClipChainsStayExact) {
  std::string same = "[pen off fill-pen 0.0.255 ";
  for (int i = 0; i < 1000; ++i) same += "clip 0x0 50x50 xor ";
  Drawn even("make image! 100x100", same + "box 0x0 100x100]");
  probe(even, {{25, 25, kBlue}, {75, 75, kBlue}}, "1,000 xor");
  Drawn odd("make image! 100x100", same + "clip 0x0 50x50 xor box 0x0 100x100]");
  probe(odd, {{25, 25, kWhite}, {75, 75, kBlue}, {75, 25, kBlue}}, "1,001 xor");
  std::string squares = "[pen off fill-pen 0.0.255 clip 0x0 50x50 ";
  for (int i = 0; i < 100; ++i) {
    int x = 60 + 4 * (i % 10), y = 4 * (i / 10);
    squares += "clip " + std::to_string(x) + "x" + std::to_string(y) + " " + std::to_string(x + 2) + "x" +
               std::to_string(y + 2) + " xor ";
  }
  Drawn region("make image! 100x100", squares + "clip 10x10 20x20 exclude clip [move (-1e30, 90) line (1e30, 90) "
                                                "(1e30, 1e30) (-1e30, 1e30)] xor box 0x0 100x100]");
  probe(region, {{25, 25, kBlue}, {15, 15, kWhite}, {61, 1, kBlue}, {63, 1, kWhite}, {97, 37, kBlue},
                 {99, 39, kWhite}, {25, 75, kWhite}, {5, 95, kBlue}, {5, 85, kWhite}},
        "squares");
  // Clips made one after another in a clip's block all end with it.
  Drawn chained("make image! 100x100",
                "[pen off fill-pen 0.0.255 clip 0x0 50x50 [clip 0x0 100x100 union clip 25x25 75x75 xor "
                "box 0x0 100x100] fill-pen 255.0.0 box 60x60 100x100]");
  probe(chained, {{10, 10, kBlue}, {40, 40, kWhite}, {90, 10, kBlue}, {70, 70, kRed}, {55, 55, kWhite}}, "chained");
}

TEST(DrawPixels, RotationTurnsTheDrawingButNotASolidPen) {
  // A square turned 45 degrees about its centre: its corners now point up,
  // down, left and right.
  Drawn d("make image! 100x100", "[pen off fill-pen 0.0.255 rotate 45 50x50 [box 30x30 70x70]]");
  probe(d, {{50, 50, kBlue}, {49, 24, kBlue}, {49, 19, kWhite}, {33, 33, kWhite}, {75, 49, kBlue}}, "rotated box");
  // rotate 'pen on a solid pen changes nothing; on a fitted gradient it
  // turns the gradient (here from the top down).
  Drawn solid("make image! 100x100", "[pen 0.0.255 line-width 4 rotate 'pen 45 box 20x20 80x80]");
  Drawn plain("make image! 100x100", "[pen 0.0.255 line-width 4 box 20x20 80x80]");
  for (auto [x, y] : {std::pair{20, 50}, std::pair{50, 21}, std::pair{79, 79}, std::pair{50, 50}})
    EXPECT_TRUE(near(solid.at(x, y), plain.at(x, y), 0)) << x << "x" << y << ": " << text(solid.at(x, y));
  probe(solid, {{20, 50, kBlue}, {50, 50, kWhite}}, "pen after rotate 'pen");
  Drawn turned("make image! 100x100",
               "[pen off fill-pen linear 0.0.255 0.255.0 rotate 'fill-pen 90 box 0x0 100x100]");
  probe(turned, {{50, 0, kBlue}, {50, 99, kGreen}}, "gradient turned");
  Rgb side = turned.at(2, 50);
  EXPECT_TRUE(near(side, mix(kBlue, kGreen, 0.505), kRampTolerance)) << text(side);
}

// The fraction of a box from lo to hi (pixel edges) that a Gaussian of
// standard deviation sigma spreads onto the pixel centre c, on one axis.
double spread_onto(double lo, double hi, double c, double sigma) {
  auto cdf = [sigma](double x) { return 0.5 * std::erfc(-x / (sigma * std::sqrt(2.0))); };
  return cdf(hi - c) - cdf(lo - c);
}

TEST(DrawPixels, ShadowsInListOrderWithBlurAndSpread) {
  // Two sharp shadows: red to the right, green below; the box over them.
  Drawn two("make image! 100x100",
            "[pen off fill-pen 0.0.255 shadow 20x0 0 0 255.0.0 shadow 0x20 0 0 0.255.0 box 10x10 40x40 "
            "shadow off box 60x60 80x80]");
  probe(two, {{25, 25, kBlue}, {50, 20, kRed}, {20, 50, kGreen}, {50, 50, kWhite}, {45, 45, kWhite}, {70, 70, kBlue},
              {85, 70, kWhite}, {70, 85, kWhite}},
        "two shadows, then none");
  // A spread of 5 grows the shadow by 5 on each side.
  Drawn spread("make image! 100x100", "[pen off fill-pen 0.0.255 shadow 0x0 0 5 0.0.0 box 40x40 60x60]");
  probe(spread, {{36, 50, kBlack}, {50, 63, kBlack}, {33, 50, kWhite}, {50, 67, kWhite}, {50, 50, kBlue}}, "spread");
  // A blur of 10: a Gaussian of standard deviation 10 / 1.8799711.
  Drawn blurred("make image! 100x100", "[pen off fill-pen 0.0.255 shadow 0x0 10 0 0.0.0 box 40x40 60x60]");
  double sigma = 10 / 1.8799711;
  for (auto [x, y] : {std::pair{63, 50}, std::pair{66, 50}, std::pair{70, 45}, std::pair{64, 64}}) {
    double a = spread_onto(40, 60, x + 0.5, sigma) * spread_onto(40, 60, y + 0.5, sigma);
    int grey = static_cast<int>(std::lround(255 * (1 - a)));
    Rgb got = blurred.at(x, y);
    EXPECT_TRUE(near(got, Rgb{grey, grey, grey}, 3)) << x << "x" << y << ": " << text(got) << ", expected " << grey;
  }
  // A wide blur (60) spreads the same, though computed by box blurs.
  Drawn wide("make image! 200x200", "[pen off fill-pen 0.0.255 shadow 0x0 60 0 0.0.0 box 70x70 130x130]");
  sigma = 60 / 1.8799711;
  for (auto [x, y] : {std::pair{135, 100}, std::pair{160, 100}, std::pair{150, 150}, std::pair{190, 20}}) {
    double a = spread_onto(70, 130, x + 0.5, sigma) * spread_onto(70, 130, y + 0.5, sigma);
    int grey = static_cast<int>(std::lround(255 * (1 - a)));
    Rgb got = wide.at(x, y);
    EXPECT_TRUE(near(got, Rgb{grey, grey, grey}, 3)) << x << "x" << y << ": " << text(got) << ", expected " << grey;
  }
  // A shape with a side of 0 casts no shadow.
  Drawn flat("make image! 60x60", "[pen 0.0.255 line-width 2 shadow 10x10 0 0 0.0.0 box 10x10 10x40 circle 40x40 0 10]");
  probe(flat, {{10, 25, kBlue}, {20, 35, kWhite}, {50, 55, kWhite}}, "zero side");
}

TEST(DrawPixels, HugeAndNonFiniteCoordinatesDrawWithoutHarm) {
  Drawn d("make image! 50x50",
          "[pen black line-width 1e30 box 0x0 2000000000x2000000000 circle 25x25 1e30 "
          "line (1.#INF, 0) (0, 1.#NaN) 10x10 spline 0x0 (1e38, 1e38) 5x5 polygon 0x0 10x0 (-1e38, 3) "
          "rotate 1e30 [box 0x0 10x10] scale 0 0 [box 0x0 10x10] line-width 5 arc 25x25 (1e20, 1) 0 90 "
          "shape [arc (1e30, 1e30) 1 1 0 'line (1.#NaN, 1.#NaN)]]");
  SUCCEED();
}

// Geometry that Qt cannot take (infinities, NaNs, blurs and spreads near the
// integer range) used to end the process inside Qt's raster engine. Each row:
// a block drawn on a 60x60 image after a blue box over 0x0-10x10, then what
// the pixels at 5x5 (the blue box) and 30x30 (the hostile command's shape)
// show. An unplaced gradient paints nothing; a shape with a point that is
// not finite is skipped; a clip to one shows nothing.
TEST(DrawPixels, HostileGeometryIsSkippedNeverACrash) {
  struct Case {
    const char* block;
    Rgb at30;
  } cases[] = {
      {"fill-pen radial 0.0.255 255.0.0 0x0 1e308 10x10 box 20x20 40x40", kWhite},
      {"fill-pen radial 0.0.255 255.0.0 0x0 1.#INF box 20x20 40x40", kWhite},
      {"fill-pen radial 0.0.255 255.0.0 0x0 1.#NaN box 20x20 40x40", kWhite},
      {"fill-pen radial 0.0.255 255.0.0 0x0 10 (1e308, 1e308) box 20x20 40x40", kWhite},
      {"fill-pen radial 0.0.255 255.0.0 (1.#NaN, 0) 10 box 20x20 40x40", kWhite},
      {"pen radial 0.0.255 255.0.0 0x0 1e308 line-width 30 line 0x30 60x30", kWhite},
      {"fill-pen radial (1e308, 1e308) 0 100 0.0.255 255.0.0 box 20x20 40x40", kWhite},
      {"fill-pen radial 0x0 0 100 1.#INF 0.0.255 255.0.0 box 20x20 40x40", kWhite},
      {"fill-pen linear 0.0.255 255.0.0 0x0 (1.#INF, 0) box 20x20 40x40", kWhite},
      {"fill-pen diamond 0.0.255 255.0.0 0x0 (1.#NaN, 1) box 20x20 40x40", kWhite},
      {"fill-pen radial 0.0.255 255.0.0 rotate 'fill-pen 1.#INF box 20x20 40x40", kWhite},
      // A NaN stop offset sits at the start.
      {"fill-pen linear 255.0.0 1.#NaN 255.0.0 box 20x20 40x40", kRed},
      // Huge but finite: drawn.
      {"fill-pen radial 255.0.0 255.0.0 0x0 1e38 (1e38, 1e38) box 20x20 40x40", kRed},
      {"fill-pen 255.0.0 shadow 2x2 2147483647 1 0.0.0 box 20x20 40x40", kRed},
      {"fill-pen 255.0.0 shadow 2x2 1 2147483647 0.0.0 box 20x20 40x40", kRed},
      {"fill-pen 255.0.0 shadow 2147483647x-2147483648 5 5 0.0.0 box 20x20 40x40", kRed},
      {"fill-pen 255.0.0 shadow 5x5 10 10 0.0.0 box 15x15 (1e30, 1e30)", kRed},
      {"fill-pen 255.0.0 box 20x20 40x40 1.#INF", kRed},
      {"fill-pen 255.0.0 box 20x20 (1.#NaN, 40)", kWhite},
      {"fill-pen 255.0.0 circle (30, 1.#INF) 5", kWhite},
      {"fill-pen 255.0.0 arc 30x30 10x10 0 1.#NaN closed", kWhite},
      {"fill-pen 255.0.0 polygon 20x20 40x20 (1.#NaN, 40)", kWhite},
      {"fill-pen 255.0.0 shape [move 20x20 arc (1.#INF, 40) 5 5 0 line 20x40]", kWhite},
      // An arc turned by NaN degrees is a straight line.
      {"fill-pen 255.0.0 shape [move 20x20 line 40x20 arc 40x40 5 5 1.#NaN line 20x40]", kRed},
      {"fill-pen 255.0.0 matrix [1.#INF 0 0 1 0 0] box 20x20 40x40", kWhite},
      {"fill-pen 255.0.0 line-width 1.#NaN box 20x20 40x40", kRed},
      {"fill-pen 255.0.0 clip (1.#NaN, 0) 60x60 [box 20x20 40x40]", kWhite},
      {"fill-pen 255.0.0 clip (1.#NaN, 0) 60x60 union [box 20x20 40x40]", kRed},
      {"fill-pen 255.0.0 scale 1.#INF 1 [clip 0x0 60x60 [box 20x20 40x40]]", kWhite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    Drawn d("make image! 60x60", std::string("[pen off fill-pen 0.0.255 box 0x0 10x10 ") + c.block + "]");
    probe(d, {{5, 5, kBlue}, {30, 30, c.at30}}, c.block);
  }
}

}  // namespace
}  // namespace kiv::drawtest
