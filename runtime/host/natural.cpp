#include "runtime/host/natural.h"

#include <algorithm>
#include <cstddef>

namespace kiv::natural {
namespace {

using Wide = unsigned __int128;

// Operands shorter than this are multiplied limb by limb.
constexpr size_t kKaratsubaLimbs = 32;
// Reciprocals of divisors up to this many limbs are found bit by bit.
constexpr size_t kReciprocalBaseLimbs = 5;

// r[0..n) += b[0..nb) (nb <= n), the carry run up through r; answers the
// carry out of r's top limb.
Limb add_into(Limb* r, size_t n, const Limb* b, size_t nb) {
  Limb carry = 0;
  size_t i = 0;
  for (; i < nb; ++i) {
    Wide t = Wide{r[i]} + b[i] + carry;
    r[i] = static_cast<Limb>(t);
    carry = static_cast<Limb>(t >> 64);
  }
  for (; carry && i < n; ++i) carry = ++r[i] == 0;
  return carry;
}

// r[0..n) -= b[0..nb) (nb <= n); answers the borrow out of r's top limb.
Limb subtract_from(Limb* r, size_t n, const Limb* b, size_t nb) {
  Limb borrow = 0;
  size_t i = 0;
  for (; i < nb; ++i) {
    Limb bi = b[i];
    Limb d = r[i] - bi - borrow;
    borrow = (r[i] < bi) || (r[i] - bi < borrow);
    r[i] = d;
  }
  for (; borrow && i < n; ++i) borrow = r[i]-- == 0;
  return borrow;
}

// out[0..na+nb) = a * b, limb by limb.
void multiply_basecase(const Limb* a, size_t na, const Limb* b, size_t nb, Limb* out) {
  std::fill(out, out + na + nb, Limb{0});
  for (size_t i = 0; i < nb; ++i) {
    Limb carry = 0;
    const Limb bi = b[i];
    for (size_t j = 0; j < na; ++j) {
      Wide t = Wide{a[j]} * bi + out[i + j] + carry;
      out[i + j] = static_cast<Limb>(t);
      carry = static_cast<Limb>(t >> 64);
    }
    out[i + na] = carry;
  }
}

// out[0..na+nb) = a * b; out does not overlap the operands. Karatsuba on
// operands of similar length: with a = a1 x + a0 and b = b1 x + b0,
// a b = a1 b1 x^2 + ((a0 + a1)(b0 + b1) - a0 b0 - a1 b1) x + a0 b0.
void multiply_into(const Limb* a, size_t na, const Limb* b, size_t nb, Limb* out) {
  if (na < nb) {
    std::swap(a, b);
    std::swap(na, nb);
  }
  if (nb == 0) {
    std::fill(out, out + na, Limb{0});
    return;
  }
  if (nb < kKaratsubaLimbs) {
    multiply_basecase(a, na, b, nb, out);
    return;
  }
  if (na >= 2 * nb) {
    // Much longer a: its pieces of b's length, one at a time.
    std::fill(out, out + na + nb, Limb{0});
    std::vector<Limb> piece(2 * nb);
    for (size_t at = 0; at < na; at += nb) {
      size_t n = std::min(nb, na - at);
      multiply_into(a + at, n, b, nb, piece.data());
      add_into(out + at, na + nb - at, piece.data(), n + nb);
    }
    return;
  }
  // nb > na / 2 >= h: both have a high part.
  const size_t h = na / 2;
  const size_t high_a = na - h, high_b = nb - h;
  multiply_into(a, h, b, h, out);                         // a0 b0 in out[0, 2h)
  multiply_into(a + h, high_a, b + h, high_b, out + 2 * h);  // a1 b1 in out[2h, na + nb)
  std::vector<Limb> sum_a(high_a + 1), sum_b(std::max(h, high_b) + 1);
  std::copy(a + h, a + na, sum_a.begin());
  sum_a[high_a] = add_into(sum_a.data(), high_a, a, h);
  if (high_b >= h) {
    std::copy(b + h, b + nb, sum_b.begin());
    sum_b[high_b] = add_into(sum_b.data(), high_b, b, h);
  } else {
    std::copy(b, b + h, sum_b.begin());
    sum_b[h] = add_into(sum_b.data(), h, b + h, high_b);
  }
  std::vector<Limb> middle(sum_a.size() + sum_b.size());
  multiply_into(sum_a.data(), sum_a.size(), sum_b.data(), sum_b.size(), middle.data());
  subtract_from(middle.data(), middle.size(), out, 2 * h);
  subtract_from(middle.data(), middle.size(), out + 2 * h, na + nb - 2 * h);
  // The middle term is a0 b1 + a1 b0: it fits below the product's top.
  size_t used = std::min(middle.size(), na + nb - h);
  add_into(out + h, na + nb - h, middle.data(), used);
}

// a - b for a >= b.
Number subtract(const Number& a, const Number& b) {
  Number r(a);
  subtract_from(r.data(), r.size(), b.data(), b.size());
  normalize(&r);
  return r;
}

void add_one(Number* a) {
  Limb one = 1;
  a->push_back(0);
  add_into(a->data(), a->size(), &one, 1);
  normalize(a);
}

void subtract_one(Number* a) {
  Limb one = 1;
  subtract_from(a->data(), a->size(), &one, 1);
  normalize(a);
}

// a * beta^n.
Number shift_up(const Number& a, size_t n) {
  if (a.empty()) return a;
  Number r(n, 0);
  r.insert(r.end(), a.begin(), a.end());
  return r;
}

// a / beta^n.
Number shift_down(const Number& a, size_t n) {
  if (a.size() <= n) return {};
  return Number(a.begin() + static_cast<std::ptrdiff_t>(n), a.end());
}

Number power_of_beta(size_t n) {
  Number r(n, 0);
  r.push_back(1);
  return r;
}

// beta^(2m) / d for a divisor of m limbs, one bit at a time.
Number reciprocal_by_bits(const Number& d) {
  const size_t m = d.size();
  const size_t bits = 128 * m + 1;  // of beta^(2m): a one, then 128m zeros
  Number quotient((bits + 63) / 64, 0);
  Number rest;
  for (size_t i = bits; i-- > 0;) {
    // rest = 2 rest + the numerator's bit i (only the top bit is one).
    Limb carry = i == bits - 1 ? 1 : 0;
    for (Limb& limb : rest) {
      Limb top = limb >> 63;
      limb = limb << 1 | carry;
      carry = top;
    }
    if (carry) rest.push_back(carry);
    if (compare(rest, d) >= 0) {
      rest = subtract(rest, d);
      quotient[i / 64] |= Limb{1} << (i % 64);
    }
  }
  normalize(&quotient);
  return quotient;
}

// beta^(2m) / d for a divisor of m limbs, at most a few units below the
// exact quotient and never above it: the reciprocal of d's top k limbs plus
// one (k a little over m / 2), which lies below, scaled up; then one Newton
// step x + x (beta^(2m) - d x) / beta^(2m), which from below stays below and
// leaves an error of a unit or two.
Number reciprocal(const Number& d) {
  const size_t m = d.size();
  if (m <= kReciprocalBaseLimbs) return reciprocal_by_bits(d);
  const size_t k = (m + 5) / 2;
  Number top(d.end() - static_cast<std::ptrdiff_t>(k), d.end());
  add_one(&top);
  // Top limbs all ones: plus one is beta^k, whose reciprocal is beta^k.
  // The first guess is y beta^s; the zero limbs are left out of the products.
  const Number y = top.size() > k ? power_of_beta(k) : reciprocal(top);
  const size_t s = m - k;
  const Number error = subtract(power_of_beta(2 * m - s), multiply(d, y));  // (beta^(2m) - d x) / beta^s
  return add(shift_up(y, s), shift_down(multiply(y, error), 2 * m - 2 * s));
}

}  // namespace

void normalize(Number* a) {
  while (!a->empty() && a->back() == 0) a->pop_back();
}

int compare(const Number& a, const Number& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

Number add(const Number& a, const Number& b) {
  const Number& longer = a.size() >= b.size() ? a : b;
  const Number& shorter = a.size() >= b.size() ? b : a;
  Number r(longer);
  r.push_back(0);
  add_into(r.data(), r.size(), shorter.data(), shorter.size());
  normalize(&r);
  return r;
}

Number multiply(const Number& a, const Number& b) {
  if (a.empty() || b.empty()) return {};
  Number r(a.size() + b.size());
  multiply_into(a.data(), a.size(), b.data(), b.size(), r.data());
  normalize(&r);
  return r;
}

void multiply_add_small(Number* a, Limb m, Limb add) {
  Limb carry = add;
  for (Limb& limb : *a) {
    Wide t = Wide{limb} * m + carry;
    limb = static_cast<Limb>(t);
    carry = static_cast<Limb>(t >> 64);
  }
  if (carry) a->push_back(carry);
  normalize(a);
}

Limb divide_small(Number* a, Limb d) {
  Wide rest = 0;
  for (size_t i = a->size(); i-- > 0;) {
    Wide cur = rest << 64 | (*a)[i];
    (*a)[i] = static_cast<Limb>(cur / d);
    rest = cur % d;
  }
  normalize(a);
  return static_cast<Limb>(rest);
}

// With t limbs cut from both, x' / d' is within one of x / d when the
// quotient has s limbs and d' keeps s + 3 (d at least beta^(m-1)).
void divide(const Number& x, const Number& d, Number* q, Number* r) {
  const size_t m = d.size();
  if (compare(x, d) < 0) {
    *q = {};
    *r = x;
    return;
  }
  const size_t s = x.size() - m + 1;
  if (s + 3 >= m) {
    Divisor(d).divide(x, q, r);
    return;
  }
  const size_t t = m - s - 3;
  Number quotient, rest;
  Divisor(shift_down(d, t)).divide(shift_down(x, t), &quotient, &rest);
  Number product = multiply(quotient, d);
  while (compare(product, x) > 0) {
    subtract_one(&quotient);
    product = subtract(product, d);
  }
  rest = subtract(x, product);
  while (compare(rest, d) >= 0) {
    add_one(&quotient);
    rest = subtract(rest, d);
  }
  *q = std::move(quotient);
  *r = std::move(rest);
}

Divisor::Divisor(Number d) : d_(std::move(d)) {
  normalize(&d_);
  reciprocal_ = reciprocal(d_);
}

// Barrett: with x < beta^(2m), q3 = (x / beta^(m-1)) * reciprocal /
// beta^(m+1) is at most two below x / d, and a few more with a reciprocal a
// few units low; never above it.
void Divisor::divide(const Number& x, Number* q, Number* r) const {
  const size_t m = d_.size();
  if (compare(x, d_) < 0) {
    *q = {};
    *r = x;
    return;
  }
  Number quotient = shift_down(multiply(shift_down(x, m - 1), reciprocal_), m + 1);
  Number rest = subtract(x, multiply(quotient, d_));
  while (compare(rest, d_) >= 0) {
    rest = subtract(rest, d_);
    add_one(&quotient);
  }
  *q = std::move(quotient);
  *r = std::move(rest);
}

}  // namespace kiv::natural
