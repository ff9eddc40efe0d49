/*
 * Holds money as a sign, a one-byte currency index and 22 decimal digits (17 integral, 5 fraction)
 * packed in one cell, so adding and subtracting are exact in decimal. Operations unpack the cell
 * into an Amount, one digit per byte, work on magnitudes with the sign kept apart, and repack
 * through make_in. Numbers and text reach that form through make_from_parts. Currency indexes are
 * positions in system/locale/currencies/list, read from there at each lookup, so reordering that
 * list changes what existing cells show. Math handlers write their result over the first argument
 * on the stack. init hooks the literal loader and the handlers in.
 */
#include "runtime/datatypes/field_pick.h"
#include "runtime/datatypes/money.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/number_promotion.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/float_text.h"
#include "runtime/host/random.h"
#include "runtime/language_error.h"
#include "runtime/lexer/lexer.h"
#include "runtime/raise.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/type_traits.h"
#include "runtime/words.h"

namespace kiv::money {

namespace {

// A cell is 16 bytes: header in 0 to 3, currency index in 4, and the 22 digits two to a byte in 5
// to 15.
constexpr int kCurrencyByte = 4;
constexpr int kAmountByte = 5;
// Units of the last digit in one unit of the amount.
constexpr double kSmallest = 1e-5;
// The first magnitude that needs 18 integral digits; 17 is the most an amount holds.
constexpr double kTooLarge = 1e17;
// The currency index has one byte in the cell, and 0 there means no currency.
constexpr uint32_t kMaxCurrencies = 255;

[[noreturn]] void fire_limit() { fire(ErrorCategory::kScript, "type-limit", datatype_cell(TYPE_MONEY)); }

// The currency and the digits do not line up with the cell's 32-bit words, so they are read from a
// byte copy.
void bytes_of(const Cell* c, uint8_t out[16]) { std::memcpy(out, c, 16); }

bool zero_amount(const Amount& a) {
  for (uint8_t d : a.d)
    if (d) return false;
  return true;
}

// -1, 0 or 1 as |a| is below, equal to or above |b|.
int compare_magnitudes(const Amount& a, const Amount& b) {
  // Digits run from the most significant down, so the first difference decides.
  for (int i = 0; i < kDigits; ++i)
    if (a.d[i] != b.d[i]) return a.d[i] < b.d[i] ? -1 : 1;
  return 0;
}

// a + b; false on a carry out of the first digit.
bool add_digits(const Amount& a, const Amount& b, Amount* out) {
  int carry = 0;
  // out may be the same object as a or b, because both digits of a position are read before it is
  // written; round relies on this.
  for (int i = kDigits - 1; i >= 0; --i) {
    int s = a.d[i] + b.d[i] + carry;
    carry = s >= 10;
    out->d[i] = static_cast<uint8_t>(carry ? s - 10 : s);
  }
  return carry == 0;
}

// a - b for a >= b.
void subtract_digits(const Amount& a, const Amount& b, Amount* out) {
  // With a below b the last borrow would be lost and the digits would be wrong, so callers compare
  // the magnitudes first or subtract a part of a.
  int borrow = 0;
  for (int i = kDigits - 1; i >= 0; --i) {
    int s = a.d[i] - b.d[i] - borrow;
    borrow = s < 0;
    out->d[i] = static_cast<uint8_t>(borrow ? s + 10 : s);
  }
}

// Signed sum of two signed magnitudes.
void signed_add(bool na, const Amount& a, bool nb, const Amount& b, bool* neg, Amount* out) {
  // Equal signs add the magnitudes, and only this branch can overflow. Otherwise the smaller is
  // taken from the larger, whose sign wins: -$5 and $3 give 2 with the sign of -$5. Equal
  // magnitudes of opposite sign give a zero that is not negative.
  if (na == nb) {
    if (!add_digits(a, b, out)) fire_limit();
    *neg = na;
    return;
  }
  int c = compare_magnitudes(a, b);
  if (c >= 0) {
    subtract_digits(a, b, out);
    *neg = na && c != 0;
  } else {
    subtract_digits(b, a, out);
    *neg = nb;
  }
}

// The full product of two magnitudes, shifted right by the fraction digits
// (the dropped digits truncated); false when it needs more than 22 digits.
bool multiply_digits(const Amount& a, const Amount& b, Amount* out) {
  // Schoolbook multiplication into twice the digits, so no product is lost before the range check.
  // The digit pair i, j lands at i + j + 1, which leaves position 0 for a last carry.
  uint8_t p[2 * kDigits] = {};
  for (int i = kDigits - 1; i >= 0; --i) {
    if (a.d[i] == 0) continue;
    int carry = 0;
    for (int j = kDigits - 1; j >= 0; --j) {
      int k = i + j + 1;
      // At most 9 + 81 + 9 = 99, so the carry stays a single digit.
      int s = p[k] + a.d[i] * b.d[j] + carry;
      p[k] = static_cast<uint8_t>(s % 10);
      carry = s / 10;
    }
    // The row's last carry goes in at position i, just left of the row's leftmost digit, and
    // ripples on from there.
    for (int k = i; carry && k >= 0; --k) {
      int s = p[k] + carry;
      p[k] = static_cast<uint8_t>(s % 10);
      carry = s / 10;
    }
  }
  // p holds 44 digits with 10 fraction digits: keep digits 17 .. 38.
  constexpr int kLead = 2 * kDigits - kFractionDigits - kDigits;
  // The 17 leading digits lie above what an amount can hold. For $1 times 1 both ones digits sit
  // at index 16, their product at 33, and 33 - 17 puts it back at index 16.
  for (int k = 0; k < kLead; ++k)
    if (p[k]) return false;
  std::memcpy(out->d, p + kLead, kDigits);
  return true;
}

// Long division by repeated subtraction of a dividend of n digits by a
// magnitude: the quotient's n digits and the remainder.
void long_divide(const uint8_t* dividend, int n, const Amount& divisor, uint8_t* quotient, Amount* remainder) {
  // The running remainder has one digit more than the divisor.
  uint8_t r[kDigits + 1] = {};
  // The divisor gets a leading zero to match the remainder's extra digit. It must not be zero: the
  // subtraction loop below would then not end, so callers test for zero first.
  uint8_t dv[kDigits + 1] = {};
  std::memcpy(dv + 1, divisor.d, kDigits);
  for (int i = 0; i < n; ++i) {
    // Shifts the remainder one place left and brings down the next dividend digit. The remainder
    // was below the divisor, so its top digit is zero and nothing is lost, and the new value is
    // less than ten times the divisor, which keeps q at 9 or less.
    std::memmove(r, r + 1, kDigits);
    r[kDigits] = dividend[i];
    int q = 0;
    for (;;) {
      // r >= dv ?
      int c = 0;
      for (int k = 0; k <= kDigits && c == 0; ++k)
        if (r[k] != dv[k]) c = r[k] < dv[k] ? -1 : 1;
      if (c < 0) break;
      int borrow = 0;
      for (int k = kDigits; k >= 0; --k) {
        int s = r[k] - dv[k] - borrow;
        borrow = s < 0;
        r[k] = static_cast<uint8_t>(borrow ? s + 10 : s);
      }
      ++q;
    }
    quotient[i] = static_cast<uint8_t>(q);
  }
  // After the last step the remainder is below the divisor, so its extra top digit is zero and can
  // be left out.
  std::memcpy(remainder->d, r + 1, kDigits);
}

// a / b with five fraction digits (truncated); false when the quotient
// needs more than 22 digits.
bool divide_digits(const Amount& a, const Amount& b, Amount* out) {
  // Five zeros appended to a scale it by 100000, which makes the quotient come out in units of the
  // last digit. $1 by $3 is 100000 00000 over 300000, which gives 33333, that is 0.33333.
  uint8_t dividend[kDigits + kFractionDigits] = {};
  std::memcpy(dividend, a.d, kDigits);
  uint8_t q[kDigits + kFractionDigits];
  Amount r;
  long_divide(dividend, kDigits + kFractionDigits, b, q, &r);
  // The quotient has 27 digits; the first five must be zero for the rest to fit an amount.
  for (int k = 0; k < kFractionDigits; ++k)
    if (q[k]) return false;
  std::memcpy(out->d, q + kFractionDigits, kDigits);
  return true;
}

// The whole quotient (as a count of units) and the remainder of a / b.
void divide_whole(const Amount& a, const Amount& b, Amount* quotient, Amount* remainder) {
  // Both operands are in the same smallest unit, so the quotient is a plain count with its ones in
  // the last digit, not at the integral place. $7 by $2 gives count 3 and remainder $1.
  long_divide(a.d, kDigits, b, quotient->d, remainder);
}

// Digits are right-aligned, so the text counts smallest units: "100000" is 1. It takes digits
// only, at most 22, and needs a fresh Amount to start as zeros.
Amount amount_of_digits(const char* text) {
  Amount a;
  int n = static_cast<int>(std::strlen(text));
  for (int i = 0; i < n && i < kDigits; ++i) a.d[kDigits - n + i] = static_cast<uint8_t>(text[i] - '0');
  return a;
}

// Null when the member is absent or is neither a block nor a hash; both callers then act as if no
// currency were known.
Cell* words_list() {
  Cell* list = error::system_member({"locale", "currencies", "list"});
  if (!list || !(TYPE_OF(list) == TYPE_BLOCK || TYPE_OF(list) == TYPE_HASH)) return nullptr;
  return list;
}

// The currency's code word into *out; false when the list has no entry there.
bool currency_word(uint32_t index, Cell* out) {
  // Indexes are 1-based and count from the list's own head position (data1), the same way
  // currency_index numbers them. Index 0, no currency, answers false.
  Cell* list = words_list();
  if (!list || index == 0) return false;
  int64_t n = static_cast<int64_t>(series_length(list->data2)) - list->data1;
  if (static_cast<int64_t>(index) > n) return false;
  *out = series_head_cell(list->data2)[list->data1 + index - 1];
  return TYPE_OF(out) == TYPE_WORD;
}

}  // namespace

Amount amount_of(const Cell* c) {
  uint8_t b[16];
  bytes_of(c, b);
  Amount a;
  // Even digits sit in the high half of a byte and odd ones in the low half: the ones digit, 16,
  // is the high half of byte 13 and the first fraction digit, 17, its low half.
  for (int n = 0; n < kDigits; ++n) {
    uint8_t byte = b[kAmountByte + n / 2];
    a.d[n] = static_cast<uint8_t>(n % 2 == 0 ? byte >> 4 : byte & 15);
  }
  return a;
}

// Packs the parts into the cell, the inverse of amount_of. It overwrites all 16 bytes, and as the
// amount is a separate object, a caller may rebuild the cell it unpacked. The sign bit is stored
// as given, even for a zero amount.
Cell* make_in(Cell* c, bool negative, uint32_t currency, const Amount& amount) {
  uint8_t b[16] = {};
  uint32_t header = TYPE_MONEY | (negative ? kNegative : 0);
  std::memcpy(b, &header, 4);
  b[kCurrencyByte] = static_cast<uint8_t>(currency);
  for (int n = 0; n < kDigits; ++n) {
    uint8_t& byte = b[kAmountByte + n / 2];
    byte = static_cast<uint8_t>(n % 2 == 0 ? (byte & 15) | amount.d[n] << 4 : (byte & 0xF0) | amount.d[n]);
  }
  std::memcpy(c, b, 16);
  return c;
}

// A zero may carry the sign bit, after negate for instance, so sign tests go through these
// functions, which treat such a zero as neither negative nor positive.
bool zero_q(const Cell* c) { return zero_amount(amount_of(c)); }
bool negative_q(const Cell* c) { return (c->header & kNegative) && !zero_q(c); }
bool positive_q(const Cell* c) { return !(c->header & kNegative) && !zero_q(c); }
int32_t sign(const Cell* c) { return negative_q(c) ? -1 : positive_q(c) ? 1 : 0; }
uint32_t currency_of(const Cell* c) {
  uint8_t b[16];
  bytes_of(c, b);
  return b[kCurrencyByte];
}

// Looks the word up by canonical symbol and answers its 1-based position, the first match winning.
// The answer is -1 when there is no list, no match, or a position past 255, which the cell's
// currency byte could not hold.
int32_t currency_index(const Cell* word) {
  Cell* list = words_list();
  if (!list) return -1;
  uint32_t n = series_length(list->data2);
  for (uint32_t i = list->data1; i < n; ++i) {
    HeldPtr<const Cell> w = series_head_cell(list->data2) + i;
    if (TYPE_OF(w) == TYPE_WORD && symbol::canonical(word::symbol_of(w)) == symbol::canonical(word::symbol_of(word))) {
      uint32_t index = i - list->data1 + 1;
      return index <= kMaxCurrencies ? static_cast<int32_t>(index) : -1;
    }
  }
  return -1;
}

// Builds the cell from separate integral and fraction texts; "1'234" and "5" give 1234.50000. The
// cell is written only at the end, so on false it is left as it was.
bool make_from_parts(Cell* c, bool negative, uint32_t currency, const char* integral, int integral_length,
                     const char* fraction, int fraction_length) {
  std::string whole;
  for (int i = 0; i < integral_length; ++i) {
    char ch = integral[i];
    if (ch == '\'') continue;
    if (ch < '0' || ch > '9') return false;
    // Leading zeros are skipped so that they do not count against the 17 integral digits.
    if (whole.empty() && ch == '0') continue;
    whole += ch;
  }
  if (static_cast<int>(whole.size()) > kIntegralDigits) return false;
  Amount a;
  // The integral digits are right-aligned against the decimal point, while the fraction below is
  // left-aligned after it, so ".5" becomes 50000 and not 00005.
  for (size_t i = 0; i < whole.size(); ++i)
    a.d[kIntegralDigits - whole.size() + i] = static_cast<uint8_t>(whole[i] - '0');
  // Fraction digits past the fifth are neither stored nor checked; scan_parts refuses longer
  // fractions before it gets here.
  for (int i = 0; i < fraction_length && i < kFractionDigits; ++i) {
    if (fraction[i] < '0' || fraction[i] > '9') return false;
    a.d[kIntegralDigits + i] = static_cast<uint8_t>(fraction[i] - '0');
  }
  make_in(c, negative, currency, a);
  return true;
}

Cell* from_integer(Cell* c, int32_t n) {
  // Widened to 64 bits first, because the lowest int32_t has no positive counterpart in 32 bits.
  // Ten digits at most always fit, so the result of make_from_parts is not tested.
  int64_t m = n < 0 ? -static_cast<int64_t>(n) : n;
  std::string t = std::to_string(m);
  make_from_parts(c, n < 0, 0, t.data(), static_cast<int>(t.size()), "", 0);
  return c;
}

namespace {

void check_float_range(double x) {
  double m = std::fabs(x);
  // Zero passes, as do magnitudes from 0.00001 up to but not including 10^17. NaN and the
  // infinities are refused by the first test.
  if (!std::isfinite(x) || (m != 0.0 && m < kSmallest) || m >= kTooLarge) {
    Cell f;
    float_::init_cell(&f, x);
    fire(ErrorCategory::kScript, "bad-make-arg", datatype_cell(TYPE_MONEY), f);
  }
}

// The amount from a float's digits laid out in plain notation (a magnitude
// in range always is); fraction digits past the fifth are dropped.
Cell* from_float_text(Cell* c, double x, std::string_view t) {
  size_t dot = t.find('.');
  std::string_view whole = dot == std::string_view::npos ? t : t.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : t.substr(dot + 1);
  make_from_parts(c, x < 0, 0, whole.data(), static_cast<int>(whole.size()), frac.data(),
                  static_cast<int>(frac.size()));
  return c;
}

}  // namespace

// Both conversions take the shortest text that reads back as the float: the
// amount written, not the digits of its binary neighbour (0.29 is $0.29, and
// 15% of $200 is $30). Fraction digits past the fifth are dropped.
Cell* from_float(Cell* c, double x) {
  check_float_range(x);
  char text[400];
  // The range check has to come first: it bounds the length of the plain notation, so the text
  // fits the buffer. The magnitude alone is written, and the sign is passed on from x.
  auto r = std::to_chars(text, text + sizeof text, std::fabs(x), std::chars_format::fixed);
  return from_float_text(c, x, std::string_view(text, static_cast<size_t>(r.ptr - text)));
}

Cell* from_float_operand(Cell* c, double x) { return from_float(c, x); }

// Drops the fraction, so $-2.9 becomes -2, and raises type-limit when the integral part does not
// fit 32 bits.
int32_t to_integer(const Cell* c) {
  Amount a = amount_of(c);
  int64_t v = 0;
  for (int i = 0; i < kIntegralDigits; ++i) {
    v = v * 10 + a.d[i];
    // The value is already out of range here, and the check below rejects it whatever digits
    // follow.
    if (v > int64_t{1} << 32) break;
  }
  // The sign goes on before the range test so that -2147483648 is accepted.
  if (negative_q(c)) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) fire(ErrorCategory::kScript, "type-limit", datatype_cell(TYPE_INTEGER));
  return static_cast<int32_t>(v);
}

// Converts by way of decimal text, such as "00000000000000001.50000" for $1.50. The digits can
// exceed a double's precision, so large amounts come back rounded.
double to_float(const Cell* c) {
  Amount a = amount_of(c);
  std::string t;
  if (negative_q(c)) t += '-';
  for (int i = 0; i < kDigits; ++i) {
    if (i == kIntegralDigits) t += '.';
    t += static_cast<char>('0' + a.d[i]);
  }
  ptrdiff_t unread = 0;
  return string_to_float(t.data(), t.data() + t.size(), 0, &unread);
}

// ---------------------------------------------------------------------------
// Text.

namespace {

// [sign][code]$digits[.digits] with the lexer's rules: apostrophes single,
// not first, not last, not in the fraction; at most 17 integral and 5
// fraction digits. fraction_comma accepts "," as the decimal point.
bool scan_parts(const uint32_t* s, int32_t n, bool fraction_comma, Cell* out) {
  int32_t i = 0;
  bool negative = false;
  // The sign stands before the code, as form_body writes it: -USD$5.
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  uint32_t currency = 0;
  auto letter = [](uint32_t ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); };
  if (i < n && letter(s[i])) {
    // Three letters, the $ and at least one more character make five. A code missing from the
    // currency list fails the whole text.
    if (n - i < 5 || !letter(s[i + 1]) || !letter(s[i + 2]) || s[i + 3] != '$') return false;
    char code[4] = {static_cast<char>(s[i]), static_cast<char>(s[i + 1]), static_cast<char>(s[i + 2]), 0};
    Cell w = word::load(code);
    int32_t index = currency_index(&w);
    if (index < 0) return false;
    currency = static_cast<uint32_t>(index);
    // Skips the letters only; the $ is checked by the same test that serves text without a code.
    i += 3;
  }
  if (i >= n || s[i] != '$') return false;
  ++i;
  if (i >= n) return false;
  std::string whole, frac;
  bool point = false, after_apostrophe = false;
  int32_t digits_start = i;
  for (; i < n; ++i) {
    uint32_t ch = s[i];
    if (ch >= '0' && ch <= '9') {
      (point ? frac : whole) += static_cast<char>(ch);
      after_apostrophe = false;
    } else if (ch == '\'') {
      // after_apostrophe rejects two in a row. The same test in the next branch rejects an
      // apostrophe just before the decimal point, so 1'000.5 passes and 1'.5 does not.
      if (point || i == digits_start || after_apostrophe || i + 1 == n) return false;
      after_apostrophe = true;
    } else if (ch == '.' || (fraction_comma && ch == ',')) {
      if (point || i == digits_start || after_apostrophe || i + 1 == n) return false;
      point = true;
    } else {
      return false;
    }
  }
  if (whole.empty() && frac.empty()) return false;
  // Text with a sixth fraction digit is refused, whereas from_float drops such digits.
  if (frac.size() > static_cast<size_t>(kFractionDigits)) return false;
  return make_from_parts(out, negative, currency, whole.data(), static_cast<int>(whole.size()), frac.data(),
                         static_cast<int>(frac.size()));
}

}  // namespace

// Only "." is a decimal point here, so the string "$1,5" does not convert, although the literal
// $1,5 loads.
bool scan_money_text(const uint32_t* chars, int32_t count, Cell* out) { return scan_parts(chars, count, false, out); }

namespace {

// Called by the lexer for a money token. The text is checked whether or not load is set, and the
// value is stored only with load. Bad text is reported by answering the type id instead of kLexOk.
int load_money_token(lexer::Lexer& lx, const lexer::Token& t, bool load) {
  std::vector<uint32_t> chars;
  for (const uint8_t* p = t.start; p < t.end; ++p) chars.push_back(*p);
  Cell c;
  // Checking the text needs the currency list; so does loading.
  if (!scan_parts(chars.data(), static_cast<int32_t>(chars.size()), true, &c)) return TYPE_MONEY;
  if (load) lexer::store_value(lx, c);
  return lexer::kLexOk;
}

// The fraction digits form and mold show: system/options/money-digits
// (2 when it is not an integer), 5 at most.
int32_t shown_fraction_digits(bool all) {
  // The setting is capped above but not below; with zero or a negative number form_body leaves out
  // the point and the fraction.
  if (all) return kFractionDigits;
  Cell* v = error::system_member({"options", "money-digits"});
  int32_t c = v && TYPE_OF(v) == TYPE_INTEGER ? integer::get(v) : 2;
  return c > kFractionDigits ? kFractionDigits : c;
}

// Writes sign, code, $ and digits, in the order scan_parts reads them. Fraction digits beyond
// those asked for are cut, not rounded: $1.999 with two digits reads $1.99. The whole text is
// appended even when it exceeds limit, and the answer is the limit less its length, which may be
// negative.
int32_t form_body(Cell* value, Cell* buffer, int32_t limit, int32_t fraction_digits, bool grouping) {
  Amount a = amount_of(value);
  std::string t;
  if (negative_q(value)) t += '-';
  Cell code;
  if (currency_word(currency_of(value), &code)) {
    // The code's text is built in a temporary stack cell, which must be dropped again to leave the
    // stack as the caller had it.
    Cell* text = stack::push_new_cell();
    string::init_cell(text, 4);
    word::form(&code, text, nullptr, kNoPartLimit);
    for (int32_t i = 0; i < string::length(text); ++i)
      t += static_cast<char>(string::char_at_index(text, string::index_of(text) + i));
    stack::drop_cells(1);
  }
  t += '$';
  // Stops at the ones digit, so an amount below one still shows a zero before the point.
  int first = 0;
  while (first < kIntegralDigits - 1 && a.d[first] == 0) ++first;
  for (int i = first; i < kIntegralDigits; ++i) {
    t += static_cast<char>('0' + a.d[i]);
    // Groups of three counted from the decimal point.
    if (grouping && i < kIntegralDigits - 1 && (kIntegralDigits - 1 - i) % 3 == 0) t += '\'';
  }
  if (fraction_digits >= 1) {
    t += '.';
    for (int i = 0; i < fraction_digits; ++i) t += static_cast<char>('0' + a.d[kIntegralDigits + i]);
  }
  string::append_text(buffer, t);
  return limit - static_cast<int32_t>(t.size());
}

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
  return form_body(value, buffer, limit, shown_fraction_digits(false), true);
}

// Mold writes every significant fraction digit even when money-digits asks
// for fewer, so that the molded text loads back as the same amount.
int32_t mold(Cell* value, Cell* buffer, MoldFlags flags, Cell*, int32_t limit, int32_t) {
  // $1.50 with money-digits 2 molds two fraction digits, but $1.23456 molds all five. There is no
  // grouping, unlike in form.
  int32_t c = shown_fraction_digits(flags.all);
  Amount a = amount_of(value);
  int32_t significant = kFractionDigits;
  while (significant > 0 && a.d[kIntegralDigits + significant - 1] == 0) --significant;
  if (significant > c) c = significant;
  return form_body(value, buffer, limit, c, false);
}

}  // namespace

// ---------------------------------------------------------------------------
// Arithmetic.

namespace {

[[noreturn]] void fire_invalid_type(uint32_t type) {
  fire(ErrorCategory::kScript, "invalid-type", datatype_cell(type));
}

// An operand as money (a copy); integers and floats converted.
Cell as_money(const Cell* v) {
  // Integers and floats come out without a currency. A float outside the amount's range raises in
  // the conversion.
  Cell m;
  switch (TYPE_OF(v)) {
    case TYPE_MONEY:
      return *v;
    case TYPE_INTEGER:
      return *from_integer(&m, integer::get(v));
    case TYPE_FLOAT:
    case TYPE_PERCENT:
      return *from_float_operand(&m, cell_float(v));
    default:
      fire_invalid_type(TYPE_OF(v));
  }
}

}  // namespace

// Takes its operands from the first two argument slots and leaves the result in the first. Both
// are copied as money before that slot is overwritten.
void do_math(int32_t op) {
  Cell* left = stack::arguments();
  Cell* right = left + 1;
  uint32_t lt = TYPE_OF(left), rt = TYPE_OF(right);
  if (op < OP_ADD || op > OP_REMAINDER) fire_invalid_type(lt);
  // Money by money has no meaning as a product, and below, a plain number cannot be divided by
  // money; money by a number and a number times money are allowed.
  if (op == OP_MULTIPLY && lt == TYPE_MONEY && rt == TYPE_MONEY) fire_invalid_type(lt);
  if ((op == OP_DIVIDE || op == OP_REMAINDER) && rt == TYPE_MONEY && lt != TYPE_MONEY) fire_invalid_type(lt);
  Cell a = as_money(left);
  Cell b = as_money(right);
  uint32_t ca = currency_of(&a), cb = currency_of(&b);
  // An amount without a currency mixes with one that has it; only two different codes clash.
  if (ca && cb && ca != cb) fire(ErrorCategory::kScript, "wrong-denom", *left, *right);
  // The left operand decides: USD$1 + $1 is in USD and 1 + USD$1 too, but $1 + USD$1 has no
  // currency.
  uint32_t currency = ca ? ca : (lt == TYPE_MONEY ? 0 : cb);
  if (lt == TYPE_MONEY && !ca) currency = 0;
  Amount x = amount_of(&a), y = amount_of(&b), r;
  bool nx = negative_q(&a), ny = negative_q(&b), nr = false;
  switch (op) {
    case OP_ADD:
      signed_add(nx, x, ny, y, &nr, &r);
      break;
    case OP_SUBTRACT:
      // Subtraction is addition with the right sign flipped; signed_add still gives a plain zero
      // for equal operands.
      signed_add(nx, x, !ny, y, &nr, &r);
      break;
    case OP_MULTIPLY:
      if (!multiply_digits(x, y, &r)) fire_limit();
      nr = nx != ny;
      break;
    case OP_DIVIDE:
      if (zero_amount(y)) fire(ErrorCategory::kMath, "zero-divide");
      if (!divide_digits(x, y, &r)) fire_limit();
      nr = nx != ny;
      // The ratio of two amounts is a float, taken from the truncated five-digit quotient: $1 / $3
      // gives 0.33333.
      if (lt == TYPE_MONEY && rt == TYPE_MONEY) {
        Cell q;
        make_in(&q, nr, 0, r);
        float_::init_cell(left, to_float(&q));
        return;
      }
      break;
    // Remainder, the only operation left after the range check on op. The quotient is discarded
    // and the result takes the left operand's sign, so -$7 by $2 leaves -$1.
    default: {
      if (zero_amount(y)) fire(ErrorCategory::kMath, "zero-divide");
      Amount q;
      divide_whole(x, y, &q, &r);
      nr = nx;
      break;
    }
  }
  // A result truncated to zero, such as -$0.00001 / 2, must not keep the sign bit.
  make_in(left, nr && !zero_amount(r), currency, r);
}

namespace {


// Works on the first argument slot in place, so nothing is returned.
void absolute() {
  Cell* v = stack::arguments();
  v->header &= ~kNegative;
}

Cell* negate(Cell* value) {
  value->header ^= kNegative;
  return value;
}

// Looks at the ones digit alone, so the fraction does not matter: $2.50 is even.
int32_t even_q(Cell* value) { return amount_of(value).d[kIntegralDigits - 1] % 2 == 0; }
int32_t odd_q(Cell* value) { return amount_of(value).d[kIntegralDigits - 1] % 2 != 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Compare.

int32_t compare(Cell* a, Cell* b, int32_t op) {
  // Answers -1, 0 or 1 as a is below, equal to or above b; for equality ops a non-zero answer just
  // means different. a must be money, while b may also be a number.
  uint32_t tb = TYPE_OF(b);
  if ((op == COMP_STRICT_EQUAL || op == COMP_SAME || op == COMP_FIND) && tb != TYPE_MONEY) return 1;
  Cell other;
  switch (tb) {
    case TYPE_MONEY: {
      uint32_t ca = currency_of(a), cb = currency_of(b);
      if (ca != cb) {
        // Sorting needs an order even between currencies: amounts without one come first, then
        // codes by their words, and the index settles what the words do not.
        if (op == COMP_SORT || op == COMP_CASE_SORT) {
          if (!ca || !cb) return ca ? 1 : -1;
          Cell wa, wb;
          bool ha = currency_word(ca, &wa), hb = currency_word(cb, &wb);
          if (ha && hb) {
            RootedCell x(wa), y(wb);
            int32_t c = dispatch_compare(x.get(), y.get(), COMP_SORT);
            if (c != 0) return c;
          }
          return three_way(ca, cb);
        }
        if (equality_or_sort_op(op)) return 1;
        // Ordering two different currencies raises, but when one side has none, the amounts are
        // compared.
        if (ca && cb) fire(ErrorCategory::kScript, "wrong-denom", *a, *b);
      }
      if (op == COMP_SAME) {
        uint8_t x[16], y[16];
        bytes_of(a, x);
        bytes_of(b, y);
        // Currency and digits are compared as stored, plus the sign bit, so a zero with the bit
        // set is not the same as one without it. Other header bits are ignored.
        return std::memcmp(x + 4, y + 4, 12) == 0 && (a->header & kNegative) == (b->header & kNegative) ? 0 : 1;
      }
      other = *b;
      break;
    }
    case TYPE_INTEGER:
      from_integer(&other, integer::get(b));
      break;
    case TYPE_FLOAT:
    case TYPE_PERCENT: {
      double y = cell_float(b);
      double m = std::fabs(y);
      // Tested before the range checks, because each comparison with NaN is false and it would
      // slip through to the conversion.
      if (std::isnan(m)) return equality_or_sort_op(op) ? 1 : kNotComparable;
      if ((m != 0.0 && m < kSmallest) || m >= kTooLarge) {
        // Beyond what an amount holds: not equal, and ordered as floats.
        if (equality_or_sort_op(op) && op != COMP_SORT && op != COMP_CASE_SORT) return 1;
        double x = to_float(a);
        // The floats can tie although the values differ: $99999999999999999.99999 rounds to 1e17.
        // Since the amount is below that limit, a tie with a positive y answers -1 and with a
        // negative one 1.
        return x < y ? -1 : x > y ? 1 : (y > 0 ? -1 : 1);
      }
      from_float_operand(&other, y);
      break;
    }
    default:
      return kNotComparable;
  }
  // Signs decide first. With equal signs the magnitudes do, reversed for negatives: -$5 against
  // -$3 gives 1 by magnitude and so -1.
  int sa = sign(a), sb = sign(&other);
  if (sa != sb) return sa < sb ? -1 : 1;
  int c = compare_magnitudes(amount_of(a), amount_of(&other));
  return sa < 0 ? -c : c;
}

// ---------------------------------------------------------------------------
// Round.

namespace {

// Rounds to a multiple of the scale, or of 1 without one, writing over value. The scale's sign and
// currency are not used; the result keeps value's currency.
Cell* round(Cell* value, Cell* scale, const RoundOptions& options) {
  if (zero_q(value)) return value;
  Amount unit = amount_of_digits("100000");  // 1
  if (scale) {
    uint32_t st = TYPE_OF(scale);
    if (st != TYPE_MONEY && st != TYPE_INTEGER && st != TYPE_FLOAT && st != TYPE_PERCENT) {
      Cell word;
      stack::calling_word(&word);
      fire(ErrorCategory::kScript, "not-related", word, datatype_cell(TYPE_MONEY));
    }
    Cell s = as_money(scale);
    unit = amount_of(&s);
  }
  if (zero_amount(unit)) fire(ErrorCategory::kMath, "zero-divide");
  Amount v = amount_of(value), q, r;
  divide_whole(v, unit, &q, &r);
  // Already a multiple of the scale, so no option can change it.
  if (zero_amount(r)) return value;
  bool negative = negative_q(value);
  // Where the remainder lies against half the scale: 2r against the scale.
  Amount twice;
  // A carry means 2r needs more than 22 digits and so exceeds the scale, hence 1.
  int half = add_digits(r, r, &twice) ? compare_magnitudes(twice, unit) : 1;
  // The quotient is a count, so its ones digit is the last one.
  bool quotient_even = q.d[kDigits - 1] % 2 == 0;
  bool up;  // away from zero
  // down, floor and ceiling decide whatever the remainder; the later options matter only on an
  // exact tie, half == 0. $7.50 goes to $8 by default and with even, to $7 with half_down, while
  // $6.50 with even goes to $6.
  if (options.down) up = false;
  else if (options.floor) up = negative;
  else if (options.ceiling) up = !negative;
  else if (half != 0) up = half > 0;
  else if (options.even) up = !quotient_even;
  else if (options.half_down) up = false;
  else if (options.half_ceiling) up = !negative;
  else up = true;
  Amount out;
  // v - r is the multiple nearest zero; rounding up adds one more unit, which can overflow. Both
  // steps work on magnitudes, so up means away from zero for negatives too.
  subtract_digits(v, r, &out);
  if (up && !add_digits(out, unit, &out)) fire_limit();
  make_in(value, negative && !zero_amount(out), currency_of(value), out);
  return value;
}

// ---------------------------------------------------------------------------
// Make and to.

[[noreturn]] void fire_bad_make(const Cell* spec) {
  fire(ErrorCategory::kScript, "bad-make-arg", datatype_cell(TYPE_MONEY), *spec);
}

// Writes the converted value over the type cell. Text follows scan_money_text's rules, and other
// types raise bad-to-arg.
Cell* to(Cell* type, Cell* spec) {
  switch (string_group_type(TYPE_OF(spec))) {
    case TYPE_MONEY:
      return copy_cell(spec, type);
    case TYPE_INTEGER:
      return from_integer(type, integer::get(spec));
    case TYPE_FLOAT:
    case TYPE_PERCENT:
      return from_float(type, cell_float(spec));
    case TYPE_STRING: {  // every any-string! kind
      int32_t n = string::length(spec);
      std::vector<uint32_t> chars = string::head_chars(spec, n);
      Cell out;
      if (!scan_money_text(chars.data(), n, &out))
        fire(ErrorCategory::kScript, "bad-to-arg", datatype_cell(TYPE_MONEY), *spec);
      return copy_cell(&out, type);
    }
    default:
      fire(ErrorCategory::kScript, "bad-to-arg", datatype_cell(TYPE_MONEY), *spec);
  }
}

// A word gives a zero amount of that currency. A block holds an optional code, then an integer or
// float, then for an integer only an optional fraction. Other specs are handled by to.
Cell* make(Cell* type, Cell* spec) {
  switch (TYPE_OF(spec)) {
    case TYPE_WORD: {
      int32_t index = currency_index(spec);
      if (index < 0) fire_bad_make(spec);
      return make_in(type, false, static_cast<uint32_t>(index), Amount{});
    }
    case TYPE_BLOCK: {
      int32_t count = static_cast<int32_t>(series_length(spec->data2)) - static_cast<int32_t>(spec->data1);
      if (count < 1 || count > 3) fire_bad_make(spec);
      HeldPtr<const Cell> head = series_head_cell(spec->data2) + spec->data1;
      int32_t i = 0;
      uint32_t currency = 0;
      if (TYPE_OF(head) == TYPE_WORD) {
        int32_t index = currency_index(head);
        if (index < 0) fire_bad_make(spec);
        currency = static_cast<uint32_t>(index);
        ++i;
      }
      // A block with nothing but a code has no amount and is refused.
      if (i >= count) fire_bad_make(spec);
      Cell amount = head[i];
      ++i;
      Cell m;
      if (TYPE_OF(&amount) == TYPE_INTEGER) {
        from_integer(&m, integer::get(&amount));
        if (i < count) {
          Cell f = head[i];
          ++i;
          // The fraction counts hundred-thousandths, so [12 34] is $12.00034 and one half is
          // written 50000.
          if (TYPE_OF(&f) != TYPE_INTEGER || integer::get(&f) < 0 || integer::get(&f) > 99999) fire_bad_make(spec);
          // Hundred-thousandths with the amount's sign.
          Amount a = amount_of(&m);
          int32_t n = integer::get(&f);
          for (int k = kDigits - 1; k >= kIntegralDigits; --k, n /= 10) a.d[k] = static_cast<uint8_t>(n % 10);
          make_in(&m, integer::get(&amount) < 0, 0, a);
        }
      } else if (TYPE_OF(&amount) == TYPE_FLOAT) {
        from_float(&m, cell_float(&amount));
      } else {
        fire_bad_make(spec);
      }
      // Catches leftovers, such as a number after a float amount or a third integer.
      if (i != count) fire_bad_make(spec);
      Amount a = amount_of(&m);
      return make_in(type, negative_q(&m), currency, a);
    }
    default:
      return to(type, spec);
  }
}

// ---------------------------------------------------------------------------
// Random, path and pick.

Cell* random(Cell* value, bool seed, bool secure, bool) {
  // Seeding mixes the cell's currency, digits and sign bit into the seed and answers unset.
  if (seed) {
    uint32_t s = value->data1 ^ value->data2 ^ value->data3 ^ (value->header & kNegative);
    random::seed(s);
    return &unset_value;
  }
  random::Source source = secure ? random::Source::secure : random::Source::generator;
  Amount bound = amount_of(value), out;
  bool free = false;
  // Draws from the top digit down. While the digits equal the bound's, the next may not exceed the
  // bound's; once one is smaller, the rest are free from 0 to 9. So the magnitude does not pass
  // the bound. The number and order of draws determine what a given seed produces, so changing
  // them changes the sequence.
  for (int i = 0; i < kDigits; ++i) {
    if (free) {
      out.d[i] = static_cast<uint8_t>(random::integer(source, 10) - 1);
      continue;
    }
    for (;;) {
      int d = random::integer(source, bound.d[i] + 1) - 1;
      if (d < bound.d[i]) {
        out.d[i] = static_cast<uint8_t>(d);
        free = true;
        break;
      }
      // The bound digit itself is kept only when two further draws agree.
      int x = random::integer(source, 1000), y = random::integer(source, 1000);
      // Where the bound's digit is zero, zero is the only choice and is taken at once; otherwise a
      // disagreement draws the digit again.
      if (x == y || bound.d[i] == 0) {
        out.d[i] = static_cast<uint8_t>(d);
        break;
      }
    }
  }
  make_in(value, (value->header & kNegative) != 0, currency_of(value), out);
  return value;
}

// 1 code, 2 amount; -1 for another element.
int32_t field_of(const Cell* element) {
  if (TYPE_OF(element) == TYPE_INTEGER) {
    int32_t i = integer::get(element);
    return i == 1 || i == 2 ? i : -1;
  }
  if (TYPE_OF(element) != TYPE_WORD) return -1;
  if (word::spells_q(element, words::SYM_CODE)) return 1;
  if (word::spells_q(element, words::SYM_AMOUNT)) return 2;
  return -1;
}

// The code is given as a word, or none when the amount has no currency or the list lacks it. The
// amount comes back as money with its sign but without its currency.
void get_field(const Cell* value, int32_t field, Cell* out) {
  if (field == 1) {
    if (!currency_word(currency_of(value), out)) *out = none_value;
    return;
  }
  make_in(out, (value->header & kNegative) != 0, 0, amount_of(value));
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, PathFlags) {
  int32_t field = field_of(element);
  Cell at_path = path ? *path : *element;
  // The field is checked before the attempt to set, so an unknown field raises invalid-path even
  // when a value is given. Both fields are read-only through a path.
  if (field < 0) fire(ErrorCategory::kScript, "invalid-path", at_path, *element);
  if (value) fire(ErrorCategory::kScript, "bad-path-set", at_path, *element);
  Cell* out = stack::push_new_cell();
  get_field(parent, field, out);
  return out;
}

// Reaches the same two fields as a path, since field_of translates the index here too.
Cell* pick(Cell* series, int32_t, Cell* index_cell) {
  return datatype::pick_field(index_cell, field_of, [series](int32_t field, Cell* out) { get_field(series, field, out); });
}

}  // namespace

void init() {
  // Makes the lexer hand its money tokens to load_money_token.
  lexer::default_loaders()[lexer::kFinalMoney] = load_money_token;
  using number_promotion::arith;
  datatype::register_type(TYPE_MONEY, 0, "money!", {
      own<ACT_MAKE>(make), own<ACT_RANDOM>(random), own<ACT_TO>(to), own<ACT_FORM>(form),
      own<ACT_MOLD>(mold), own<ACT_EVAL_PATH>(eval_path), own<ACT_COMPARE>(compare),
      own<ACT_ABSOLUTE>(absolute), own_math<ACT_ADD, arith>(), own_math<ACT_DIVIDE, arith>(),
      own_math<ACT_MULTIPLY, arith>(), own<ACT_NEGATE>(negate), own_math<ACT_REMAINDER, arith>(),
      own<ACT_ROUND>(round), own_math<ACT_SUBTRACT, arith>(), own<ACT_EVEN_Q>(even_q),
      own<ACT_ODD_Q>(odd_q), own<ACT_PICK>(pick),
  });
}

}  // namespace kiv::money
