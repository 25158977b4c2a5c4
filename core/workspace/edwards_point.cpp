#include "core/workspace/edwards_point.h"

#include <array>
#include <cstdint>

namespace tavro::workspace::detail {
namespace {

// Numbers below 2^256 in four 64-bit limbs, least significant first; field
// elements are kept fully reduced (below p).
using Limbs = std::array<uint64_t, 4>;
using Wide = unsigned __int128;

constexpr Limbs kP = {0xFFFFFFFFFFFFFFEDull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull,
                      0x7FFFFFFFFFFFFFFFull};

bool at_least_p(const Limbs& a) {
  for (int i = 3; i >= 0; --i) {
    if (a[i] != kP[i]) return a[i] > kP[i];
  }
  return true;
}

// a - p, for a >= p.
Limbs minus_p(const Limbs& a) {
  Limbs r{};
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const Wide d = Wide{a[i]} - kP[i] - borrow;
    r[i] = static_cast<uint64_t>(d);
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  return r;
}

Limbs reduce_once(const Limbs& a) { return at_least_p(a) ? minus_p(a) : a; }

// Folds a value of up to five limbs (the fifth small) below 2^256 and then
// below p, using 2^256 = 38 (mod p).
Limbs fold(Limbs low, uint64_t high) {
  while (high != 0) {
    Wide carry = Wide{high} * 38;
    for (int i = 0; i < 4; ++i) {
      const Wide s = Wide{low[i]} + static_cast<uint64_t>(carry);
      low[i] = static_cast<uint64_t>(s);
      carry = (carry >> 64) + (s >> 64);
    }
    high = static_cast<uint64_t>(carry);
  }
  return reduce_once(reduce_once(low));
}

Limbs add(const Limbs& a, const Limbs& b) {
  Limbs r{};
  Wide carry = 0;
  for (int i = 0; i < 4; ++i) {
    const Wide s = Wide{a[i]} + b[i] + carry;
    r[i] = static_cast<uint64_t>(s);
    carry = s >> 64;
  }
  return fold(r, static_cast<uint64_t>(carry));
}

Limbs sub(const Limbs& a, const Limbs& b) {
  Limbs r{};
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const Wide d = Wide{a[i]} - b[i] - borrow;
    r[i] = static_cast<uint64_t>(d);
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  if (borrow == 0) return r;
  // Wrapped below zero: add p back (the carry out cancels the wrap).
  Wide carry = 0;
  for (int i = 0; i < 4; ++i) {
    const Wide s = Wide{r[i]} + kP[i] + carry;
    r[i] = static_cast<uint64_t>(s);
    carry = s >> 64;
  }
  return r;
}

Limbs mul(const Limbs& a, const Limbs& b) {
  std::array<uint64_t, 8> t{};
  for (int i = 0; i < 4; ++i) {
    Wide carry = 0;
    for (int j = 0; j < 4; ++j) {
      const Wide s = Wide{a[i]} * b[j] + t[i + j] + carry;
      t[i + j] = static_cast<uint64_t>(s);
      carry = s >> 64;
    }
    t[i + 4] = static_cast<uint64_t>(carry);
  }
  // low + 38 * high, with the overflow limb folded again.
  Limbs low{};
  Wide carry = 0;
  for (int i = 0; i < 4; ++i) {
    const Wide s = Wide{t[i + 4]} * 38 + t[i] + carry;
    low[i] = static_cast<uint64_t>(s);
    carry = s >> 64;
  }
  return fold(low, static_cast<uint64_t>(carry));
}

Limbs power(const Limbs& base, const Limbs& exponent) {
  Limbs result = {1, 0, 0, 0};
  for (int i = 255; i >= 0; --i) {
    result = mul(result, result);
    if ((exponent[i / 64] >> (i % 64)) & 1) result = mul(result, base);
  }
  return result;
}

// a^(p-2): the inverse for a != 0, and 0 for 0.
Limbs inverse(const Limbs& a) {
  Limbs e = kP;
  e[0] -= 2;
  return power(a, e);
}

Limbs small(uint64_t v) { return {v, 0, 0, 0}; }

bool is_zero(const Limbs& a) { return (a[0] | a[1] | a[2] | a[3]) == 0; }

}  // namespace

bool decompresses_to_edwards_point(std::string_view key) {
  if (key.size() != 32) return false;
  Limbs y{};
  for (int i = 0; i < 32; ++i) {
    uint64_t byte = static_cast<unsigned char>(key[i]);
    if (i == 31) byte &= 0x7F;
    y[i / 8] |= byte << (8 * (i % 8));
  }
  y = reduce_once(y);
  // d = -121665 / 121666
  const Limbs d = sub(small(0), mul(small(121665), inverse(small(121666))));
  const Limbs y2 = mul(y, y);
  const Limbs u = sub(y2, small(1));
  const Limbs v = add(mul(d, y2), small(1));
  if (is_zero(u)) return true;
  // Euler's criterion on u / v; v = 0 has no inverse and gives 0, not 1.
  const Limbs w = mul(u, inverse(v));
  Limbs half = kP;  // (p - 1) / 2
  half[0] -= 1;
  for (int i = 0; i < 4; ++i) half[i] = (half[i] >> 1) | (i < 3 ? half[i + 1] << 63 : 0);
  const Limbs t = power(w, half);
  return t == small(1);
}

}  // namespace tavro::workspace::detail
