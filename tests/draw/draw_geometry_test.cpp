// The drawing state and the shapes' geometry of PaintCanvas, read through a
// canvas whose primitives write what they are asked to paint: exact points
// where pixel probes can only say "near".
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "view/fake/canvas_recording.h"
#include "view/paint/canvas_paint.h"

namespace kiv::kws {
namespace {

std::string pt(PointF p) { return format_point(p); }

const char* kind_text(BrushKind k) {
  static const char* const names[] = {"off", "solid", "gradient", "fitted", "image"};
  return names[static_cast<int>(k)];
}

class PrimitiveCanvas : public PaintCanvas {
 public:
  PrimitiveCanvas() : PaintCanvas(FontSpec{"Sys", 9, 12}) {}
  std::vector<std::string> log;
  std::vector<Path> paths;

 protected:
  std::string brushes(bool fill, bool stroke) {
    std::string s;
    if (fill) s += " fill " + format_color(state().fill.color);
    if (stroke) s += " pen " + format_color(state().pen.color) + " " + format_number(state().line_width);
    return s;
  }
  void paint_rect(PointF tl, PointF br, float radius, bool fill, bool stroke) override {
    log.push_back("rect " + pt(tl) + " " + pt(br) + " " + format_number(radius) + brushes(fill, stroke));
  }
  void paint_ellipse(PointF tl, PointF br, bool fill, bool stroke) override {
    log.push_back("ellipse " + pt(tl) + " " + pt(br) + brushes(fill, stroke));
  }
  void paint_line(PointF a, PointF b) override { log.push_back("line " + pt(a) + " " + pt(b) + brushes(false, true)); }
  void paint_path(const Path& path, bool fill, bool stroke) override {
    paths.push_back(path);
    log.push_back("path" + brushes(fill, stroke));
  }
  void paint_text(PointF at, std::u16string_view, const FontSpec& font, Rgba color) override {
    log.push_back("text " + pt(at) + " " + font.name + " " + format_color(color));
  }
  void paint_image(const ImageDraw&) override { log.push_back("image"); }
  void save_clip() override { log.push_back("save"); }
  void restore_clip() override { log.push_back("restore"); }
  void clip_to_rect(PointF tl, PointF br, ClipMode) override { log.push_back("clip " + pt(tl) + " " + pt(br)); }
  void clip_to_path(const Path&, ClipMode) override { log.push_back("clip path"); }
};

// The path's points as text, figure by figure: "M x L x C x x x Q x x Z".
std::string path_text(const Path& p) {
  std::string s;
  size_t k = 0;
  for (Path::Op op : p.ops) {
    if (!s.empty()) s += " ";
    switch (op) {
      case Path::Op::kMove:
        s += "M " + pt(p.points[k++]);
        break;
      case Path::Op::kLine:
        s += "L " + pt(p.points[k++]);
        break;
      case Path::Op::kQuad:
        s += "Q " + pt(p.points[k]) + " " + pt(p.points[k + 1]);
        k += 2;
        break;
      case Path::Op::kCubic:
        s += "C " + pt(p.points[k]) + " " + pt(p.points[k + 1]) + " " + pt(p.points[k + 2]);
        k += 3;
        break;
      case Path::Op::kClose:
        s += "Z";
        break;
    }
  }
  return s;
}

TEST(DrawGeometry, BoxesCirclesAndEllipses) {
  PrimitiveCanvas c;
  c.box({50, 50}, {10, 10}, 0);
  c.box({0, 0}, {10, 10}, 4);
  c.box({0, 0}, {10, 10}, -3);  // no negative corner radius
  c.circle({50, 50}, 20, 10);
  c.ellipse({10, 10}, {-4, 6});
  EXPECT_EQ(c.log, (std::vector<std::string>{"rect 10x10 50x50 0 pen #000000 1", "rect 0x0 10x10 4 pen #000000 1",
                                              "rect 0x0 10x10 0 pen #000000 1", "ellipse 30x40 70x60 pen #000000 1",
                                              "ellipse 6x10 10x16 pen #000000 1"}));
}

TEST(DrawGeometry, ShapeCommandsChainRelativePointsAndReflectControlPoints) {
  PrimitiveCanvas c;
  c.shape_begin(false);
  c.shape_move({0, 0}, false);
  PointF rel[] = {{10, 0}, {0, 10}};
  c.shape_line(rel, true);
  c.shape_hline(-5, true);
  c.shape_vline(2, false);
  c.shape_close();
  c.shape_end();
  ASSERT_EQ(c.paths.size(), 1u);
  EXPECT_EQ(path_text(c.paths[0]), "M 0x0 M 0x0 L 10x0 L 10x10 L 5x10 L 5x2 Z M 5x2");

  PrimitiveCanvas r;
  r.shape_begin(false);
  r.shape_move({0, 0}, false);
  PointF curve[] = {{10, 0}, {20, 10}, {20, 20}};
  r.shape_curve(curve, false);
  PointF curv[] = {{30, 40}, {20, 50}};
  r.shape_curv(curv, false);
  PointF q[] = {{1, 1}, {2, 2}};
  r.shape_qcurve(q, true);  // relative to 20x50
  PointF qv[] = {{3, 3}};
  r.shape_qcurv(qv, true);  // the control point 21x51 mirrored about 22x52: 23x53
  PointF extra[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};
  r.shape_curve(extra, false);  // an incomplete group at the end is ignored
  r.shape_end();
  EXPECT_EQ(path_text(r.paths[0]),
            "M 0x0 M 0x0 C 10x0 20x10 20x20 C 20x30 30x40 20x50 Q 21x51 22x52 Q 23x53 25x55 C 1x1 2x2 3x3");
}

TEST(DrawGeometry, CurvWithoutAPrecedingCurveStartsAtTheCurrentPoint) {
  PrimitiveCanvas c;
  c.shape_begin(false);
  c.shape_move({5, 5}, false);
  PointF curv[] = {{30, 40}, {20, 50}};
  c.shape_curv(curv, false);
  PointF line[] = {{0, 0}};
  c.shape_line(line, false);  // a line forgets the curve
  c.shape_qcurv(line, false);
  c.shape_end();
  EXPECT_EQ(path_text(c.paths[0]), "M 0x0 M 5x5 C 5x5 30x40 20x50 L 0x0 Q 0x0 0x0");
}

TEST(DrawGeometry, SplinePointsFollowTheCatmullRomFormula) {
  PointF p[] = {{20, 100}, {100, 20}, {180, 100}};
  std::vector<PointF> open = spline_points(p, false);
  ASSERT_EQ(open.size(), 51u);  // the first point, then 25 a span
  EXPECT_EQ(open[0], p[0]);
  EXPECT_EQ(open[25], p[1]);
  EXPECT_EQ(open[50], p[2]);
  // t = 0.48 of the first span, whose point before is the first point itself.
  float t = 0.48f;
  auto at = [t](float a, float b, float c, float d) {
    return 0.5f * (2 * b + (c - a) * t + (2 * a - 5 * b + 4 * c - d) * t * t + (3 * b - 3 * c + d - a) * t * t * t);
  };
  EXPECT_FLOAT_EQ(open[12].x, at(20, 20, 100, 180));
  EXPECT_FLOAT_EQ(open[12].y, at(100, 100, 20, 100));
  std::vector<PointF> closed = spline_points(p, true);
  ASSERT_EQ(closed.size(), 76u);  // three spans: back to the first point
  EXPECT_EQ(closed[75], p[0]);
  EXPECT_FLOAT_EQ(closed[12].x, at(180, 20, 100, 180));  // the last point comes before the first

  PrimitiveCanvas c;
  PointF two[] = {{0, 0}, {10, 10}};
  c.spline(two, false);  // two points: a straight line
  EXPECT_EQ(c.log, (std::vector<std::string>{"line 0x0 10x10 pen #000000 1"}));
}

TEST(DrawGeometry, ArcsStartAndEndOnTheEllipseAndCloseThroughTheCentre) {
  PrimitiveCanvas c;
  c.fill_color({0, 0, 255, 255});
  c.arc({100, 100}, {50, 50}, 0, 180, true);
  ASSERT_EQ(c.paths.size(), 1u);
  const Path& pie = c.paths[0];
  EXPECT_EQ(pie.points.front(), (PointF{100, 100}));
  EXPECT_EQ(pie.points[1], (PointF{150, 100}));
  EXPECT_NEAR(pie.points.back().x, 50, 1e-3);
  EXPECT_NEAR(pie.points.back().y, 100, 1e-3);
  EXPECT_EQ(pie.ops.back(), Path::Op::kClose);
  // The arc runs clockwise through the lower half: every point has y >= 100.
  for (PointF q : pie.points) EXPECT_GE(q.y, 100 - 1e-3);
  EXPECT_EQ(c.log.back(), "path fill #0000FF pen #000000 1");
  // Open: outline only.
  c.arc({0, 0}, {10, 20}, 90, -90, false);
  EXPECT_EQ(c.log.back(), "path pen #000000 1");
  const Path& open = c.paths.back();
  EXPECT_NEAR(open.points.front().x, 0, 1e-4);
  EXPECT_NEAR(open.points.front().y, 20, 1e-4);
  EXPECT_NEAR(open.points.back().x, 10, 1e-4);
  EXPECT_NEAR(open.points.back().y, 0, 1e-4);
  // A whole turn is the ellipse.
  c.arc({100, 100}, {50, 30}, 10, 360, false);
  EXPECT_EQ(c.log.back(), "ellipse 50x70 150x130 fill #0000FF pen #000000 1");
  // With unequal radii the end point lies in the asked direction (45
  // degrees from the centre), not at the parametric angle.
  c.arc({0, 0}, {20, 10}, 0, 45, false);
  PointF end = c.paths.back().points.back();
  EXPECT_NEAR(end.x, end.y, 1e-3);
}

TEST(DrawGeometry, PenKindsFollowTheLineWidthRules) {
  PrimitiveCanvas c;
  c.pen_color({0, 0, 255, 255});
  c.line_width(0);
  EXPECT_EQ(kind_text(c.state().pen.kind), std::string("off"));
  c.line_width(0);
  c.line_width(2);
  EXPECT_EQ(kind_text(c.state().pen.kind), std::string("solid"));
  // A pen set while the width is 0 waits for the width.
  c.line_width(0);
  c.pen_color({1, 2, 3, 255});
  EXPECT_EQ(kind_text(c.state().pen.kind), std::string("off"));
  c.line_width(3);
  EXPECT_EQ(kind_text(c.state().pen.kind), std::string("solid"));
  EXPECT_EQ(c.state().pen.color, (Rgba{1, 2, 3, 255}));
  // pen off survives width 0 and back.
  c.pen_off();
  c.line_width(0);
  c.line_width(1);
  EXPECT_EQ(kind_text(c.state().pen.kind), std::string("off"));
}

TEST(DrawGeometry, TextColourFollowsThePenUnlessTheFontGivesOne) {
  PrimitiveCanvas c;
  c.pen_color({255, 0, 0, 255});
  c.text({1, 1}, u"a");
  FontSpec coloured{"F", 10, 13};
  coloured.has_color = true;
  coloured.color = {0, 255, 0, 255};
  c.font(coloured);
  c.pen_color({0, 0, 255, 255});
  c.text({2, 2}, u"b");
  c.font(FontSpec{"G", 10, 13});  // no colour: the pen's again
  c.text({3, 3}, u"c");
  c.push();
  c.font(coloured);
  c.pop();
  c.text({4, 4}, u"d");
  EXPECT_EQ(c.log, (std::vector<std::string>{"text 1x1 Sys #FF0000", "text 2x2 F #00FF00", "text 3x3 G #0000FF",
                                              "text 4x4 G #0000FF"}));
}

TEST(DrawGeometry, PushPopRestoresTheStateAndEndsTheClipsMadeSince) {
  PrimitiveCanvas c;
  c.clip_rect({0, 0}, {10, 10}, ClipMode::kIntersect);
  c.push();
  c.pen_color({0, 0, 255, 255});
  c.line_width(5);
  c.translate(Target::kDrawing, {3, 4});
  c.clip_rect({20, 20}, {1, 1}, ClipMode::kXor);
  c.clip_rect({0, 0}, {5, 5}, ClipMode::kIntersect);
  c.pop();
  c.box({0, 0}, {1, 1}, 0);
  // Only the first clip since the push saves the clip before it: the pop
  // restores that one, which ends both.
  EXPECT_EQ(c.log, (std::vector<std::string>{"save", "clip 0x0 10x10", "save", "clip 1x1 20x20", "clip 0x0 5x5",
                                              "restore", "rect 0x0 1x1 0 pen #000000 1"}));
  EXPECT_TRUE(c.state().matrix.identity_q());
  EXPECT_EQ(c.state().clip_depth, 1);
  c.pop();  // more pops than pushes change nothing
  EXPECT_EQ(c.state().clip_depth, 1);
}

TEST(DrawGeometry, TransformationsActInTheCurrentUserCoordinates) {
  PrimitiveCanvas c;
  c.translate(Target::kDrawing, {10, 0});
  c.scale(Target::kDrawing, 2, 2, {0, 0});
  // The scale acts first: 1x1 -> 2x2, then the translation -> 12x2.
  EXPECT_EQ(c.state().matrix.map({1, 1}), (PointF{12, 2}));
  c.reset_matrix(Target::kDrawing);
  c.rotate(Target::kDrawing, 90, {100, 100});
  PointF p = c.state().matrix.map({150, 105});
  EXPECT_NEAR(p.x, 95, 1e-4);
  EXPECT_NEAR(p.y, 150, 1e-4);
  c.invert_matrix(Target::kDrawing);
  p = c.state().matrix.map({95, 150});
  EXPECT_NEAR(p.x, 150, 1e-3);
  EXPECT_NEAR(p.y, 105, 1e-3);
  // A solid pen has no transformation of its own.
  c.rotate(Target::kPen, 45, {0, 0});
  EXPECT_TRUE(c.state().pen.transform.identity_q());
  Matrix singular{0, 0, 0, 0, 1, 1};
  EXPECT_FALSE(singular.invert());
  // transform: rotate, then scale, then translate, each in front.
  PrimitiveCanvas t;
  t.transform(Target::kDrawing, {0, 0}, 90, 2, 2, {1, 0});
  p = t.state().matrix.map({0, 0});
  EXPECT_NEAR(p.x, 0, 1e-4);
  EXPECT_NEAR(p.y, 2, 1e-4);
}

TEST(DrawGeometry, EndpointArcsGrowRadiiThatCannotReachAndDegenerateToLines) {
  Path p;
  p.move_to({0, 0});
  p.arc_to({0, 0}, {10, 0}, 1, 1, 0, false, true);  // radius 1 cannot span 10: grows to 5
  PointF lo, hi;
  ASSERT_TRUE(p.bounds(&lo, &hi));
  EXPECT_NEAR(hi.x, 10, 1e-4);
  EXPECT_NEAR(p.points.back().x, 10, 1e-6);
  EXPECT_LT(lo.y, -0.1);  // the clockwise half goes up on the screen: above the x axis
  Path q;
  q.move_to({0, 0});
  q.arc_to({0, 0}, {10, 0}, 0, 5, 0, false, true);
  EXPECT_EQ(path_text(q), "M 0x0 L 10x0");
  Path same;
  same.arc_to({3, 3}, {3, 3}, 5, 5, 0, true, true);
  EXPECT_TRUE(same.empty());
}

}  // namespace
}  // namespace kiv::kws
