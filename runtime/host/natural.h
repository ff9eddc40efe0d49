// Natural numbers of any size on 64-bit limbs, for the base-58 codec's
// conversions of long byte strings between base 256 and base 58: Karatsuba
// multiplication, and division by a fixed divisor through its exact
// reciprocal (Barrett), so that a conversion of n limbs divides and
// conquers in far fewer than n * n limb steps.
//
// A Number holds its limbs least significant first, with no zero limb at
// the top; zero has no limbs.
#pragma once

#include <cstdint>
#include <vector>

namespace kiv::natural {

using Limb = uint64_t;
using Number = std::vector<Limb>;

// Drops zero limbs from the top.
void normalize(Number* a);
// -1, 0 or 1 as a is below, equal to or above b.
int compare(const Number& a, const Number& b);
Number add(const Number& a, const Number& b);
Number multiply(const Number& a, const Number& b);
// a = a * m + add.
void multiply_add_small(Number* a, Limb m, Limb add);
// a = a / d; answers a % d. d > 0.
Limb divide_small(Number* a, Limb d);

// q = x / d and r = x % d, for x < d * d and d > 0, by a divisor made for
// this division alone; a quotient much shorter than d is found from the
// top limbs of both.
void divide(const Number& x, const Number& d, Number* q, Number* r);

// A divisor used many times: its reciprocal is worked out once, and each
// division then takes two multiplications.
class Divisor {
 public:
  explicit Divisor(Number d);  // d > 0
  const Number& value() const { return d_; }
  // q = x / d and r = x % d, for x < d * d.
  void divide(const Number& x, Number* q, Number* r) const;

 private:
  Number d_;
  Number reciprocal_;  // beta^(2m) / d less a unit or two, never more (beta = 2^64, m the limbs of d)
};

}  // namespace kiv::natural
