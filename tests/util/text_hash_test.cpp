#include <gtest/gtest.h>

#include <string>

#include "core/util/hex.h"
#include "core/util/sha256.h"

namespace tavro::text_hash_test {

using namespace std::string_literals;

struct DigestCase {
  std::string message;
  std::string digest;
};

const DigestCase kNistVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, OneShotMatchesNistVectors) {
  for (const auto& c : kNistVectors) {
    EXPECT_EQ(sha256_hex(c.message), c.digest) << c.message.size();
    const Sha256Digest d = sha256(c.message);
    EXPECT_EQ(hex_lower(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())),
              c.digest);
  }
}

// Streaming must not depend on how the message is cut: pieces straddle the
// 64-byte block boundary in every way.
TEST(Sha256, StreamedInAnyPiecesMatchesOneShot) {
  for (const auto& c : kNistVectors) {
    for (const size_t piece :
         {size_t{1}, size_t{3}, size_t{55}, size_t{63}, size_t{64}, size_t{65}, size_t{4096}}) {
      Sha256 hasher;
      for (size_t at = 0; at < c.message.size(); at += piece)
        hasher.update(std::string_view(c.message).substr(at, piece));
      EXPECT_EQ(hasher.finish_hex(), c.digest) << c.message.size() << " in pieces of " << piece;
    }
  }
}

TEST(Sha256, FinishStartsANewMessageAndMovesKeepState) {
  Sha256 hasher;
  hasher.update("a");
  hasher.update("bc");
  EXPECT_EQ(hasher.finish_hex(), kNistVectors[1].digest);
  EXPECT_EQ(hasher.finish_hex(), kNistVectors[0].digest);

  hasher.update("ab");
  Sha256 moved = std::move(hasher);
  moved.update("c");
  EXPECT_EQ(moved.finish_hex(), kNistVectors[1].digest);
  hasher.update("abc");  // a moved-from hasher is usable again
  EXPECT_EQ(hasher.finish_hex(), kNistVectors[1].digest);
}

TEST(Hex, EncodesLowerAndDecodesEitherCase) {
  struct Case {
    std::string bytes;
    std::string lower;
    std::string upper;
  } const cases[] = {
      {"", "", ""},
      {"\x00"s, "00", "00"},
      {"\x01\x23\x45\x67\x89\xAB\xCD\xEF", "0123456789abcdef", "0123456789ABCDEF"},
      {"\xFF\x7F\x80", "ff7f80", "FF7F80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex_lower(c.bytes), c.lower);
    for (const auto& text : {c.lower, c.upper}) {
      const auto back = hex_decode(text);
      ASSERT_TRUE(back.has_value()) << text << ": " << back.error();
      EXPECT_EQ(*back, c.bytes) << text;
    }
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(hex_decode(hex_lower(all)).value(), all);
}

TEST(Hex, RejectsWithCause) {
  struct Case {
    std::string text;
    std::string error;
  } const cases[] = {
      {"abc", "invalid hex text: odd number of digits (3)"},
      {"0g", "invalid hex text: not a hex digit at offset 1"},
      {"g0", "invalid hex text: not a hex digit at offset 0"},
      {"00 0", "invalid hex text: not a hex digit at offset 2"},
      {"0x12", "invalid hex text: not a hex digit at offset 1"},
      {"12\xFF"
       "0",
       "invalid hex text: not a hex digit at offset 2"},
      {"\0\0"s, "invalid hex text: not a hex digit at offset 0"},
      {"+1", "invalid hex text: not a hex digit at offset 0"},
  };
  for (const auto& c : cases) {
    const auto r = hex_decode(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(RandomBytes, GivesFreshBytesWithinTheLimit) {
  for (const size_t n : {size_t{0}, size_t{1}, size_t{32}, kMaxRandomBytes}) {
    const auto r = random_bytes(n);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->size(), n);
  }
  EXPECT_NE(random_bytes(32).value(), random_bytes(32).value());

  const auto too_many = random_bytes(kMaxRandomBytes + 1);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_NE(too_many.error().find("kMaxRandomBytes"), std::string::npos) << too_many.error();
}

}  // namespace tavro::text_hash_test
