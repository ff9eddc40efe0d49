// Drawing 10,000 shapes into an image: the draw dialect (the interpreter
// walking a block onto the QPainter canvas) next to a plain QPainter loop
// painting the same shapes on a premultiplied image (the format QPainter
// paints fastest, and the one the canvas paints images in). Paired runs,
// alternating, medians. Run through bench/draw_bench.sh.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "boot/startup.h"
#include "console/routines.h"
#include "runtime/collector.h"
#include "runtime/datatypes/image.h"
#include "runtime/eval/interpreter.h"
#include "runtime/host/image/image_backend.h"
#include "runtime/stack.h"
#include "view/qt/canvas/image_canvas_qt.h"
#include "view/gui/draw.h"
#include "view/gui/gui.h"

namespace {

// The side leaves room for every shape: the largest position is 899 and the largest size 99, so
// the far edge is at most 998, and half of the 2-pixel pen brings it to 999. Nothing is clipped.
constexpr int kSide = 1000;
constexpr int kShapes = 10000;

struct Shape {
  bool circle;
  int x, y, size;
  int r, g, b;
};

std::vector<Shape> make_shapes() {
  std::mt19937 gen(42);
  std::vector<Shape> shapes;
  for (int i = 0; i < kShapes; ++i) {
    // Odd indexes are circles, so the shapes split evenly. Braced initialisers are evaluated left
    // to right, which fixes which random number goes to which field.
    Shape s{i % 2 == 1, static_cast<int>(gen() % 900), static_cast<int>(gen() % 900),
            static_cast<int>(gen() % 90) + 10, static_cast<int>(gen() % 256), static_cast<int>(gen() % 256),
            static_cast<int>(gen() % 256)};
    shapes.push_back(s);
  }
  return shapes;
}

// Writes all shapes as one block, with the pen set once and a fill colour before each shape. With
// x 100, y 200 and size 31, a box becomes "box 100x200 131x231" and a circle "circle 115x215 15".
std::string draw_block_text(const std::vector<Shape>& shapes) {
  std::string s = "[pen 0.0.0 line-width 2 ";
  for (const Shape& sh : shapes) {
    s += "fill-pen " + std::to_string(sh.r) + "." + std::to_string(sh.g) + "." + std::to_string(sh.b) + " ";
    if (sh.circle) {
      s += "circle " + std::to_string(sh.x + sh.size / 2) + "x" + std::to_string(sh.y + sh.size / 2) + " " +
           std::to_string(sh.size / 2) + " ";
    } else {
      s += "box " + std::to_string(sh.x) + "x" + std::to_string(sh.y) + " " + std::to_string(sh.x + sh.size) + "x" +
           std::to_string(sh.y + sh.size) + " ";
    }
  }
  return s + "]";
}

void plain_qpainter(const std::vector<Shape>& shapes, QImage& image) {
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  QPen pen(Qt::black, 2);
  // QPen defaults to bevel joins and square caps, so both are set explicitly; the mitred join
  // gives the boxes sharp corners.
  pen.setJoinStyle(Qt::MiterJoin);
  pen.setCapStyle(Qt::FlatCap);
  p.setPen(pen);
  for (const Shape& sh : shapes) {
    p.setBrush(QColor(sh.r, sh.g, sh.b));
    if (sh.circle) {
      // The division is done on integers before the conversion, as in draw_block_text: size 31
      // gives radius 15, not 15.5, so both sides draw the same circle.
      qreal r = sh.size / 2;
      p.drawEllipse(QRectF(sh.x + sh.size / 2 - r, sh.y + sh.size / 2 - r, 2 * r, 2 * r));
    } else {
      p.drawRect(QRectF(sh.x, sh.y, sh.size, sh.size));
    }
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy, leaving the caller's order alone. With 11 values it takes index 5; with an
// even count it takes the upper of the middle two. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Loads and evaluates the source in a call frame of its own and leaves the last value in `out`,
// which keeps it rooted for later collections.
kiv::Cell evaluate(const std::string& source, kiv::RootedCell* out) {
  kiv::stack::FrameGuard guard;
  kiv::stack::open_call_frame(nullptr);
  kiv::Cell* code = kiv::stack::push_new_cell();
  kiv::boot::load_text(source, code);
  kiv::Cell block = *code;
  kiv::interpreter::evaluate_block(&block, false);
  *out = *kiv::stack::last_pushed();
  // The result lies on the value stack, so it has to be copied to `out` before the frame is
  // dropped.
  kiv::stack::pop_frame_drop();
  return *out->get();
}

}  // namespace

int main(int argc, char** argv) {
  // This has to come before the QGuiApplication, which picks its platform plugin when constructed.
  // A platform already chosen in the environment is kept; otherwise no display is needed.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  // What this program holds: the QPainter canvas for images, and pictures
  // of faces as every program with the view layer has them.
  kiv::qt::install_image_canvas();
  kiv::image::set_face_renderer(kiv::gui::render_face);
  // The routine entries of the view layer and the console.
  kiv::gui::install_routines();
  kiv::console::install_front_routines();
  kiv::console::install_stdin_routines();
  kiv::console::install_cfg_routines();
  // Text that is not a number reads as 0 and is raised to 1, so median always has a value to take.
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  kiv::boot::start();
  std::vector<Shape> shapes = make_shapes();
  kiv::RootedCell block, image;
  // The shapes are parsed once, outside the clock, so the dialect's time covers walking the block
  // and painting, not loading its text.
  evaluate(draw_block_text(shapes), &block);
  std::vector<double> dialect, plain;
  for (int i = 0; i < runs; ++i) {
    // Each run paints on a new image, made before the clock starts.
    evaluate("make image! " + std::to_string(kSide) + "x" + std::to_string(kSide), &image);
    auto start = std::chrono::steady_clock::now();
    {
      kiv::stack::FrameGuard guard;
      kiv::stack::open_call_frame(nullptr);
      kiv::draw::draw_on_image(image.get(), block.get());
      kiv::stack::pop_frame_drop();
    }
    dialect.push_back(seconds_since(start));
    QImage q(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it is filled first, also outside the timing.
    q.fill(Qt::white);
    start = std::chrono::steady_clock::now();
    plain_qpainter(shapes, q);
    plain.push_back(seconds_since(start));
  }
  double d = median(dialect), p = median(plain);
  std::printf("%d shapes on a %dx%d image, median of %d paired runs\n", kShapes, kSide, kSide, runs);
  std::printf("  draw dialect (interpreter + QPainter canvas): %8.2f ms\n", d * 1e3);
  std::printf("  plain QPainter loop:                          %8.2f ms\n", p * 1e3);
  // Above 1 the dialect is slower: medians of 12 ms and 8 ms print 1.50.
  std::printf("  ratio: %.2f\n", d / p);
  return 0;
}
