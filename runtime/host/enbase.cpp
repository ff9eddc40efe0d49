#include "runtime/host/enbase.h"

#include <algorithm>
#include <array>
#include <optional>

#include "runtime/host/natural.h"

namespace kiv::binary {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase58Alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr uint32_t kBase58 = 58;
// Base-58 text is worked in groups of ten digits: 58^10, the largest power
// of 58 that fits a 64-bit limb, is one group's base.
constexpr natural::Limb kGroupBase = 430804206899405824;
constexpr unsigned kGroupDigits = 10;
// Numbers of at most this many limbs (and texts of at most this many
// groups) are converted one group at a time; longer ones are split in two
// around a power of the group base, recursively.
constexpr size_t kPlainLimbs = 32;
constexpr size_t kPlainGroups = 32;

// Decode-table entries besides digit values.
constexpr uint8_t kSkip = 0x40;
constexpr uint8_t kInvalid = 0x80;
constexpr uint32_t kAsciiLimit = 128;
constexpr uint32_t kCommentStart = ';';
constexpr uint32_t kLineFeed = '\n';

using DecodeTable = std::array<uint8_t, kAsciiLimit>;

// Digit values of an alphabet; backspace, tab, line feed, form feed,
// carriage return, space and the apostrophe are skipped.
constexpr DecodeTable make_decode_table(const char* alphabet) {
  DecodeTable t{};
  for (auto& e : t) e = kInvalid;
  for (uint8_t v = 0; alphabet[v]; v++) t[uint8_t(alphabet[v])] = v;
  constexpr char kSkipped[] = "\b\t\n\f\r '";
  for (char c : std::string_view(kSkipped)) t[uint8_t(c)] = kSkip;
  return t;
}

constexpr DecodeTable kBase64Table = make_decode_table(kBase64Alphabet);
constexpr DecodeTable kBase58Table = make_decode_table(kBase58Alphabet);

// Hands out the characters of the text, stepping over comments: ";" to the
// next line feed. A comment that runs to the end ends the data.
class Reader {
 public:
  explicit Reader(CodeUnits text) : text_(text) {}
  bool next(uint32_t* c) {
    while (i_ < text_.size()) {
      *c = text_[i_++];
      if (*c != kCommentStart) return true;
      while (i_ < text_.size() && text_[i_] != kLineFeed) i_++;
    }
    return false;
  }

 private:
  CodeUnits text_;
  size_t i_ = 0;
};

int hex_value(uint32_t c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  return -1;
}

}  // namespace

bool base_q(int64_t base) { return base == 2 || base == 16 || base == 58 || base == 64; }

uint64_t encoded_size_max(int64_t base, uint64_t count) {
  switch (base) {
    case 2: return count * 8;
    case 16: return count * 2;
    case 58: return count * 2;
    case 64: return (count + 2) / 3 * 4;
    default: return 0;
  }
}

std::string encode_2(std::span<const uint8_t> bytes) {
  std::string s;
  s.reserve(bytes.size() * 8);
  for (uint8_t b : bytes)
    for (int bit = 7; bit >= 0; bit--) s.push_back((b >> bit) & 1 ? '1' : '0');
  return s;
}

std::string encode_16(std::span<const uint8_t> bytes) {
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s.push_back(kHexDigits[b >> 4]);
    s.push_back(kHexDigits[b & 15]);
  }
  return s;
}

std::string encode_64(std::span<const uint8_t> bytes) {
  std::string s;
  s.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) s.push_back(kBase64Alphabet[(v >> shift) & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t v = uint32_t(bytes[i]) << 16;
    s.push_back(kBase64Alphabet[v >> 18]);
    s.push_back(kBase64Alphabet[(v >> 12) & 63]);
    s += "==";
  } else if (rest == 2) {
    uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8;
    s.push_back(kBase64Alphabet[v >> 18]);
    s.push_back(kBase64Alphabet[(v >> 12) & 63]);
    s.push_back(kBase64Alphabet[(v >> 6) & 63]);
    s += "=";
  }
  return s;
}

namespace {

// The group base to the powers 2^i, made by squaring as they are needed,
// with their divisors (each with its reciprocal) made on first use.
class GroupPowers {
 public:
  const natural::Number& power(size_t i) {
    if (powers_.empty()) powers_.push_back({kGroupBase});
    while (powers_.size() <= i) powers_.push_back(natural::multiply(powers_.back(), powers_.back()));
    return powers_[i];
  }
  const natural::Divisor& divisor(size_t i) {
    if (divisors_.size() <= i) divisors_.resize(i + 1);
    if (!divisors_[i]) divisors_[i].emplace(power(i));
    return *divisors_[i];
  }

 private:
  std::vector<natural::Number> powers_;
  std::vector<std::optional<natural::Divisor>> divisors_;
};

// Writes x (below the group base to the power 2^level) as exactly 2^level
// groups, most significant first: a short number a group at a time, a
// long one as its quotient and remainder by the group base to the power
// 2^(level - 1).
void to_groups(natural::Number x, size_t level, GroupPowers& powers, natural::Limb* out) {
  const size_t count = size_t{1} << level;
  if (x.size() <= kPlainLimbs || level == 0) {
    std::fill(out, out + count, natural::Limb{0});
    for (size_t i = count; !x.empty();) out[--i] = natural::divide_small(&x, kGroupBase);
    return;
  }
  natural::Number q, r;
  const natural::Number& half = powers.power(level - 1);
  // A short quotient (x little above the divisor, at the top) comes from
  // the top limbs alone, without the divisor's whole reciprocal.
  if (natural::compare(x, half) < 0)
    r = std::move(x);
  else if (2 * (x.size() - half.size()) + 8 < half.size())
    natural::divide(x, half, &q, &r);
  else
    powers.divisor(level - 1).divide(x, &q, &r);
  x.clear();
  to_groups(std::move(q), level - 1, powers, out);
  to_groups(std::move(r), level - 1, powers, out + count / 2);
}

// The value of groups[from, to) (most significant first).
natural::Number from_groups(const std::vector<natural::Limb>& groups, size_t from, size_t to, GroupPowers& powers) {
  if (to - from <= kPlainGroups) {
    natural::Number x;
    for (size_t i = from; i < to; ++i) natural::multiply_add_small(&x, kGroupBase, groups[i]);
    return x;
  }
  // The low part: the largest power of two groups below the count.
  size_t level = 0;
  while ((size_t{2} << level) < to - from) ++level;
  const size_t split = to - (size_t{1} << level);
  natural::Number high = natural::multiply(from_groups(groups, from, split, powers), powers.power(level));
  return natural::add(high, from_groups(groups, split, to, powers));
}

}  // namespace

std::string encode_58(std::span<const uint8_t> bytes) {
  size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0) zeros++;

  // The rest as a number: the last eight bytes are its lowest limb.
  natural::Number x((bytes.size() - zeros + 7) / 8, 0);
  for (size_t i = zeros; i < bytes.size(); ++i) {
    size_t from_end = bytes.size() - 1 - i;
    x[from_end / 8] |= natural::Limb{bytes[i]} << (8 * (from_end % 8));
  }
  natural::normalize(&x);
  std::string text(zeros, kBase58Alphabet[0]);
  if (x.empty()) return text;

  // The fewest groups, a power of two, that hold x.
  GroupPowers powers;
  size_t level = 0;
  if (x.size() > kPlainLimbs) {
    while (natural::compare(x, powers.power(level)) >= 0) {
      // The next power, this one squared, has at least 2m - 1 limbs: above
      // a number of fewer, with no need to make it.
      bool next_above = x.size() + 2 <= 2 * powers.power(level).size();
      ++level;
      if (next_above) break;
    }
  } else {
    while ((size_t{1} << level) * 58 < x.size() * 64) ++level;  // a group holds more than 58 bits
  }
  std::vector<natural::Limb> groups(size_t{1} << level);
  to_groups(std::move(x), level, powers, groups.data());

  std::string digits(groups.size() * kGroupDigits, kBase58Alphabet[0]);
  for (size_t g = 0; g < groups.size(); ++g) {
    natural::Limb v = groups[g];
    for (size_t k = kGroupDigits; k-- > 0;) {
      digits[g * kGroupDigits + k] = kBase58Alphabet[v % kBase58];
      v /= kBase58;
    }
  }
  // The groups are padded with zero digits at the most significant end.
  size_t first = digits.find_first_not_of(kBase58Alphabet[0]);
  text.append(digits, first, std::string::npos);
  return text;
}

std::optional<std::vector<uint8_t>> decode_2(CodeUnits text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 8);
  Reader r(text);
  uint32_t c, acc = 0;
  unsigned bits = 0;
  while (r.next(&c)) {
    if (c <= ' ') continue;
    if (c != '0' && c != '1') return std::nullopt;
    acc = acc << 1 | (c - '0');
    if (++bits == 8) {
      out.push_back(uint8_t(acc));
      acc = 0;
      bits = 0;
    }
  }
  if (bits) return std::nullopt;
  return out;
}

std::optional<std::vector<uint8_t>> decode_16(CodeUnits text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  Reader r(text);
  uint32_t c;
  int high = -1;
  while (r.next(&c)) {
    if (c <= ' ') continue;
    int v = hex_value(c);
    if (v < 0) return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(uint8_t(high << 4 | v));
      high = -1;
    }
  }
  return out;  // a single digit left over is dropped
}

std::optional<std::vector<uint8_t>> decode_64(CodeUnits text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  Reader r(text);
  uint32_t c, acc = 0;
  unsigned count = 0;
  while (r.next(&c)) {
    if (c >= kAsciiLimit) return std::nullopt;
    if (c == '=') {
      if (count == 3) {
        out.push_back(uint8_t(acc >> 10));
        out.push_back(uint8_t(acc >> 2));
      } else if (count == 2) {
        out.push_back(uint8_t(acc >> 4));
      } else {
        return std::nullopt;
      }
      return out;
    }
    uint8_t v = kBase64Table[c];
    if (v == kSkip) continue;
    if (v == kInvalid) return std::nullopt;
    acc = acc << 6 | v;
    if (++count == 4) {
      out.push_back(uint8_t(acc >> 16));
      out.push_back(uint8_t(acc >> 8));
      out.push_back(uint8_t(acc));
      acc = 0;
      count = 0;
    }
  }
  return out;  // digits left over without padding are dropped
}

std::optional<std::vector<uint8_t>> decode_58(CodeUnits text) {
  std::vector<uint8_t> digits;
  Reader r(text);
  uint32_t c;
  while (r.next(&c)) {
    if (c >= kAsciiLimit) return std::nullopt;
    uint8_t v = kBase58Table[c];
    if (v == kSkip) continue;
    if (v == kInvalid) return std::nullopt;
    digits.push_back(v);
  }
  size_t zeros = 0;
  while (zeros < digits.size() && digits[zeros] == 0) zeros++;

  // The rest in groups of ten digits from the end (the first group may be
  // shorter), then the value of the groups.
  std::vector<natural::Limb> groups;
  size_t rest = digits.size() - zeros;
  size_t i = zeros;
  for (size_t n = rest % kGroupDigits ? rest % kGroupDigits : kGroupDigits; i < digits.size(); n = kGroupDigits) {
    natural::Limb v = 0;
    for (size_t k = 0; k < n; ++k) v = v * kBase58 + digits[i++];
    groups.push_back(v);
  }
  GroupPowers powers;
  natural::Number x = groups.empty() ? natural::Number{} : from_groups(groups, 0, groups.size(), powers);

  std::vector<uint8_t> out(zeros, 0);
  bool leading = true;
  for (size_t k = x.size(); k-- > 0;) {
    for (int shift = 56; shift >= 0; shift -= 8) {
      uint8_t b = uint8_t(x[k] >> shift);
      if (leading && b == 0) continue;
      leading = false;
      out.push_back(b);
    }
  }
  return out;
}

}  // namespace kiv::binary
