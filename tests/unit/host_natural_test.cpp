// Natural numbers of the base-58 codec: Karatsuba products and divisions by
// a reciprocal, checked against limb-by-limb arithmetic written here, at the
// sizes where each method takes over and on the limb patterns that reach
// its carries and corrections (all ones, powers of 2^64, a single top bit).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "runtime/host/natural.h"

namespace kiv::natural {
namespace {

using Wide = unsigned __int128;

// The product limb by limb: the definition.
Number schoolbook(const Number& a, const Number& b) {
  Number r(a.size() + b.size(), 0);
  for (size_t i = 0; i < a.size(); ++i) {
    Limb carry = 0;
    for (size_t j = 0; j < b.size(); ++j) {
      Wide t = Wide{a[i]} * b[j] + r[i + j] + carry;
      r[i + j] = static_cast<Limb>(t);
      carry = static_cast<Limb>(t >> 64);
    }
    r[i + b.size()] = carry;
  }
  normalize(&r);
  return r;
}

Number sum(const Number& a, const Number& b) {
  Number r(std::max(a.size(), b.size()) + 1, 0);
  Limb carry = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    Wide t = Wide{i < a.size() ? a[i] : 0} + (i < b.size() ? b[i] : 0) + carry;
    r[i] = static_cast<Limb>(t);
    carry = static_cast<Limb>(t >> 64);
  }
  normalize(&r);
  return r;
}

enum class Pattern { kRandom, kAllOnes, kPowerOfBeta, kTopBitOnly, kSparse };

// A number of exactly n limbs (the top one non-zero) in the pattern.
Number make(size_t n, Pattern p, std::mt19937_64& g) {
  Number a(n);
  for (size_t i = 0; i < n; ++i) {
    switch (p) {
      case Pattern::kRandom: a[i] = g(); break;
      case Pattern::kAllOnes: a[i] = ~Limb{0}; break;
      case Pattern::kPowerOfBeta: a[i] = 0; break;
      case Pattern::kTopBitOnly: a[i] = 0; break;
      case Pattern::kSparse: a[i] = g() % 4 == 0 ? g() : 0; break;
    }
  }
  if (n) {
    if (p == Pattern::kPowerOfBeta) a[n - 1] = 1;
    if (p == Pattern::kTopBitOnly) a[n - 1] = Limb{1} << 63;
    if (a[n - 1] == 0) a[n - 1] = 1;
  }
  return a;
}

constexpr Pattern kPatterns[] = {Pattern::kRandom, Pattern::kAllOnes, Pattern::kPowerOfBeta, Pattern::kTopBitOnly,
                                 Pattern::kSparse};

// Karatsuba takes over at 32 limbs, splits unbalanced operands into pieces,
// and carries between the halves.
TEST(HostNatural, ProductsMatchTheSchoolbookOnesAtEverySplit) {
  std::mt19937_64 g(1);
  const size_t sizes[] = {0, 1, 2, 31, 32, 33, 47, 63, 64, 65, 100, 129, 200, 301};
  for (size_t na : sizes)
    for (size_t nb : sizes)
      for (Pattern p : kPatterns) {
        Number a = make(na, p, g), b = make(nb, p == Pattern::kSparse ? Pattern::kRandom : p, g);
        ASSERT_EQ(multiply(a, b), schoolbook(a, b)) << na << " x " << nb << " pattern " << int(p);
      }
}

// q * d + r = x with r < d: for divisors from one limb to a few hundred
// (the reciprocal found bit by bit, then by Newton steps from the top
// limbs), quotients from zero to the divisor's size, and x = d * d - 1.
TEST(HostNatural, DivisionsByAReciprocalAreExact) {
  std::mt19937_64 g(2);
  for (size_t m : {1, 2, 4, 5, 6, 7, 9, 16, 33, 64, 65, 150, 257}) {
    for (Pattern p : kPatterns) {
      Number d = make(m, p, g);
      Divisor divisor(d);
      Number dd = multiply(d, d);
      Number last = dd;  // d * d - 1
      for (Limb& limb : last) {
        if (limb--) break;
      }
      normalize(&last);
      std::vector<Number> xs = {{}, d, last, Number(make(m, Pattern::kRandom, g))};
      for (size_t qn : {size_t{1}, m / 2 + 1, m}) {
        Number q = make(qn, Pattern::kRandom, g);
        if (compare(q, d) >= 0) q = make(qn > 1 ? qn - 1 : 1, Pattern::kRandom, g);
        if (compare(q, d) >= 0) continue;
        Number r = make(m, Pattern::kRandom, g);
        if (compare(r, d) >= 0) r.pop_back();
        normalize(&r);
        xs.push_back(sum(schoolbook(q, d), r));
      }
      for (const Number& x : xs) {
        if (compare(x, dd) >= 0) continue;
        for (int way = 0; way < 2; ++way) {
          Number q, r;
          if (way == 0) divisor.divide(x, &q, &r);
          else divide(x, d, &q, &r);
          ASSERT_LT(compare(r, d), 0) << "m " << m << " pattern " << int(p) << " way " << way;
          ASSERT_EQ(sum(schoolbook(q, d), r), x) << "m " << m << " pattern " << int(p) << " way " << way;
        }
      }
    }
  }
}

// A quotient much shorter than the divisor comes from the top limbs alone.
TEST(HostNatural, ShortQuotientsFromTheTopLimbs) {
  std::mt19937_64 g(3);
  for (size_t m : {40, 100, 300})
    for (size_t qn : {1, 2, 5, 10})
      for (Pattern p : kPatterns) {
        Number d = make(m, p, g);
        Number q = make(qn, Pattern::kRandom, g);
        Number r = make(m, Pattern::kRandom, g);
        if (compare(r, d) >= 0) r.pop_back();
        normalize(&r);
        Number x = sum(schoolbook(q, d), r);
        Number got_q, got_r;
        divide(x, d, &got_q, &got_r);
        ASSERT_EQ(got_q, q) << m << " " << qn << " pattern " << int(p);
        ASSERT_EQ(got_r, r) << m << " " << qn << " pattern " << int(p);
      }
}

TEST(HostNatural, SmallSteps) {
  Number a{~Limb{0}, ~Limb{0}};
  multiply_add_small(&a, 2, 3);  // 2 (beta^2 - 1) + 3
  EXPECT_EQ(a, (Number{1, 0, 2}));
  EXPECT_EQ(divide_small(&a, 2), 1u);
  EXPECT_EQ(a, (Number{0, 0, 1}));
  Number zero;
  multiply_add_small(&zero, 10, 0);
  EXPECT_TRUE(zero.empty());
  EXPECT_EQ(add(Number{~Limb{0}}, Number{1}), (Number{0, 1}));
  EXPECT_EQ(compare(Number{1, 2}, Number{2, 1}), 1);
  EXPECT_EQ(compare(Number{}, Number{1}), -1);
}

}  // namespace
}  // namespace kiv::natural
