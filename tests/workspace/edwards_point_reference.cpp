// The vault's key check held against the same rule worked out with OpenSSL's
// big numbers, on edge values and many random keys.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <array>
#include <memory>
#include <random>
#include <string>

#include "core/workspace/edwards_point.h"

namespace tavro::workspace {
namespace {

struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// x^2 = (y^2 - 1) / (d y^2 + 1) must be a square modulo p = 2^255 - 19.
bool reference(const std::string& key) {
  std::unique_ptr<BN_CTX, BnFree> ctx(BN_CTX_new());
  Bn p(BN_new()), d(BN_new()), y(BN_new()), y2(BN_new()), u(BN_new()), v(BN_new()), w(BN_new()),
      e(BN_new()), t(BN_new());
  std::array<unsigned char, 32> bytes;
  std::copy(key.begin(), key.end(), bytes.begin());
  bytes[31] &= 0x7F;
  bool ok = BN_set_bit(p.get(), 255) && BN_sub_word(p.get(), 19) && BN_set_word(t.get(), 121666) &&
            BN_mod_inverse(t.get(), t.get(), p.get(), ctx.get()) && BN_set_word(d.get(), 121665) &&
            BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get()) &&
            BN_sub(d.get(), p.get(), d.get()) &&
            BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), y.get()) &&
            BN_nnmod(y.get(), y.get(), p.get(), ctx.get()) &&
            BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) && BN_one(t.get()) &&
            BN_mod_sub(u.get(), y2.get(), t.get(), p.get(), ctx.get()) &&
            BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) &&
            BN_mod_add(v.get(), v.get(), t.get(), p.get(), ctx.get());
  if (!ok) return false;
  if (BN_is_zero(u.get())) return true;
  ok = BN_mod_inverse(w.get(), v.get(), p.get(), ctx.get()) &&
       BN_mod_mul(w.get(), w.get(), u.get(), p.get(), ctx.get()) && BN_copy(e.get(), p.get()) &&
       BN_sub_word(e.get(), 1) && BN_rshift1(e.get(), e.get()) &&
       BN_mod_exp(t.get(), w.get(), e.get(), p.get(), ctx.get());
  return ok && BN_is_one(t.get());
}

// Little-endian 32 bytes of a small number plus an optional top byte.
std::string key_of(uint64_t low, unsigned char top = 0) {
  std::string key(32, '\0');
  for (int i = 0; i < 8; ++i) key[i] = static_cast<char>((low >> (8 * i)) & 0xFF);
  key[31] = static_cast<char>(key[31] | top);
  return key;
}

TEST(EdwardsPoint, AgreesWithBigNumbersOnEdges) {
  std::string p_bytes(32, '\xFF');  // p = 2^255 - 19 and its neighbours
  p_bytes[0] = static_cast<char>(0xED);
  p_bytes[31] = 0x7F;
  std::vector<std::string> keys = {key_of(0),
                                   key_of(1),
                                   key_of(2),
                                   key_of(0, 0x80),
                                   key_of(1, 0x80),
                                   std::string(32, '\xFF'),
                                   std::string(32, '\0'),
                                   p_bytes};
  for (int delta = -3; delta <= 20;
       ++delta) {  // around p, and the values above p that reduce to small ones
    std::string k = p_bytes;
    int carry = delta;
    for (int i = 0; i < 32 && carry != 0; ++i) {
      int value = static_cast<unsigned char>(k[i]) + carry;
      carry = value < 0 ? -1 : value > 255 ? 1 : 0;
      k[i] = static_cast<char>(value & 0xFF);
    }
    keys.push_back(k);
  }
  // The base point's y = 4/5 and libsodium's public key of the zero seed.
  keys.push_back(
      std::string("\x58\x66\x66\x66\x66\x66\x66\x66\x66\x66\x66\x66\x66\x66\x66\x66"
                  "\x66\x66\x66\x66\x66\x66\x66\x66\x66\x66\x66\x66\x66\x66\x66\x66",
                  32));
  keys.push_back(
      std::string("\x3b\x6a\x27\xbc\xce\xb6\xa4\x2d\x62\xa3\xa8\xd0\x2a\x6f\x0d\x73"
                  "\x65\x32\x15\x77\x1d\xe2\x43\xa6\x3a\xc0\x48\xa1\x8b\x59\xda\x29",
                  32));
  for (const auto& key : keys) {
    EXPECT_EQ(detail::decompresses_to_edwards_point(key), reference(key));
  }
  EXPECT_TRUE(detail::decompresses_to_edwards_point(keys[keys.size() - 2]));
  EXPECT_TRUE(detail::decompresses_to_edwards_point(keys.back()));
}

TEST(EdwardsPoint, AgreesWithBigNumbersOnRandomKeys) {
  std::mt19937_64 random(20240611);
  int accepted = 0;
  for (int n = 0; n < 3000; ++n) {
    std::string key(32, '\0');
    for (auto& b : key) b = static_cast<char>(random() & 0xFF);
    const bool ours = detail::decompresses_to_edwards_point(key);
    ASSERT_EQ(ours, reference(key)) << n;
    accepted += ours;
  }
  // About half of all y are on the curve; both answers must occur.
  EXPECT_GT(accepted, 1200);
  EXPECT_LT(accepted, 1800);
}

}  // namespace
}  // namespace tavro::workspace
