// The canvas's matrix arithmetic and the image canvas factory. See canvas.h.
#include "view/kws/canvas.h"

#include <cmath>
#include <numbers>

namespace kiv::kws {

namespace {

float radians(float degrees) { return static_cast<float>(degrees * std::numbers::pi / 180.0); }

ImageCanvasFactory g_image_canvas_factory = nullptr;

}  // namespace

Matrix Matrix::translation(float x, float y) { return Matrix{1, 0, 0, 1, x, y}; }

// The offsets are chosen so that c maps to itself: scaling by 2 about x = 10 gives dx = -10, so 10
// stays 10 and 15 becomes 20.
Matrix Matrix::scaling(float sx, float sy, PointF c) { return Matrix{sx, 0, 0, sy, c.x - sx * c.x, c.y - sy * c.y}; }

Matrix Matrix::rotation(float degrees, PointF c) {
  // Positive angles turn clockwise on a screen whose y axis points down.
  float a = radians(degrees);
  float s = std::sin(a), k = std::cos(a);
  return Matrix{k, s, -s, k, c.x - c.x * k + c.y * s, c.y - c.x * s - c.y * k};
}

Matrix Matrix::skewing(float x_degrees, float y_degrees, PointF c) {
  // Each axis shifts in proportion to its distance from c on the other axis: an x skew of 45
  // degrees about 0x0 takes (0, 10) to (10, 10).
  float tx = std::tan(radians(x_degrees)), ty = std::tan(radians(y_degrees));
  return Matrix{1, ty, tx, 1, -c.y * tx, -c.x * ty};
}

// Points are row vectors, so the result applies this matrix first and b second. Scaling by 2 then
// translating by 5 takes x = 1 to 7; the other order gives 12.
Matrix Matrix::then(const Matrix& b) const {
  return Matrix{m11 * b.m11 + m12 * b.m21,       m11 * b.m12 + m12 * b.m22,       m21 * b.m11 + m22 * b.m21,
                m21 * b.m12 + m22 * b.m22,       dx * b.m11 + dy * b.m21 + b.dx, dx * b.m12 + dy * b.m22 + b.dy};
}

PointF Matrix::map(PointF p) const { return PointF{p.x * m11 + p.y * m21 + dx, p.x * m12 + p.y * m22 + dy}; }

bool Matrix::invert() {
  double det = double{m11} * m22 - double{m12} * m21;
  // A singular or non-finite matrix is left unchanged.
  if (det == 0 || !std::isfinite(det)) return false;
  double i11 = m22 / det, i12 = -m12 / det, i21 = -m21 / det, i22 = m11 / det;
  // The old offset goes through the inverted linear part, negated: scale 2 with dx 10 inverts to
  // scale 0.5 with dx -5.
  double idx = -(dx * i11 + dy * i21), idy = -(dx * i12 + dy * i22);
  *this = Matrix{static_cast<float>(i11), static_cast<float>(i12), static_cast<float>(i21),
                 static_cast<float>(i22), static_cast<float>(idx), static_cast<float>(idy)};
  return true;
}

void set_image_canvas_factory(ImageCanvasFactory factory) { g_image_canvas_factory = factory; }

std::unique_ptr<Canvas> open_image_canvas(uint32_t* pixels, uint32_t width, uint32_t height,
                                          const FontSpec& system_font) {
  // Until a factory is installed callers get null.
  if (!g_image_canvas_factory) return nullptr;
  return g_image_canvas_factory(pixels, width, height, system_font);
}

}  // namespace kiv::kws
