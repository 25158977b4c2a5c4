#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/util/base64.h"

namespace tavro::text_base64_test {

using namespace std::string_literals;

TEST(Base64, EncodesStandardVectors) {
  struct Case {
    std::string bytes;
    std::string text;
  } const cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\x00"s, "AA=="},
      {"\xFF\xFF\xFF", "////"},
      {"\xFB\xEF\xBE", "++++"},
      {"\x00\x10\x83\x10\x51\x87\x20\x92\x8B\x30\xD3\x8F\x41\x14\x93\x51\x55\x97\x61\x96\x9B\x71"
       "\xD7\x9F"
       "\x82\x18\xA3\x92\x59\xA7\xA2\x9A\xAB\xB2\xDB\xAF\xC3\x1C\xB3\xD3\x5D\xB7\xE3\x9E\xBB\xF3\xDF\xBF"s,
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    const auto back = base64_decode(c.text);
    ASSERT_TRUE(back.has_value()) << c.text << ": " << back.error();
    EXPECT_EQ(*back, c.bytes) << c.text;
  }
}

// Each malformed text reports exactly one error; which one wins depends on
// the order of the checks, so every branch of that order is pinned here.
TEST(Base64, RejectsWithExactErrorText) {
  struct Case {
    std::string text;
    std::string error;
  } const cases[] = {
      // length
      {"a", "Invalid input length: 1"},
      {"abcde", "Invalid input length: 5"},
      {"Zm9vY", "Invalid input length: 5"},
      // padding count
      {"abc", "Invalid padding"},
      {"ab=", "Invalid padding"},
      {"Zg", "Invalid padding"},
      {"Zm9vYmE", "Invalid padding"},
      // stray bits in the last symbol
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vZh==", "Invalid last symbol 104, offset 5."},
      {"AB==", "Invalid last symbol 66, offset 1."},
      {"AAB=", "Invalid last symbol 66, offset 2."},
      // '=' where data must be
      {"a===", "Invalid symbol 61, offset 1."},
      {"====", "Invalid symbol 61, offset 0."},
      {"=", "Invalid symbol 61, offset 0."},
      {"ab=c", "Invalid symbol 61, offset 2."},
      {"ab=\xFF", "Invalid symbol 61, offset 2."},
      {"abcd=", "Invalid symbol 61, offset 4."},
      {"abc==", "Invalid symbol 61, offset 3."},
      {"ab===", "Invalid symbol 61, offset 2."},
      {"ab==ab==", "Invalid symbol 61, offset 2."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      // bytes outside the alphabet, including white space the decoder does not trim
      {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
      {"ab\n", "Invalid symbol 10, offset 2."},
      {"abcd\n", "Invalid symbol 10, offset 4."},
      {"Zg==\n", "Invalid symbol 10, offset 4."},
      {" Zg==", "Invalid symbol 32, offset 0."},
      {"ab\xFF=", "Invalid symbol 255, offset 2."},
      {"Zm-_", "Invalid symbol 45, offset 2."},
      {"Zm9v\0mFy"s, "Invalid symbol 0, offset 4."},
      // a lone trailing invalid byte is reported before anything in the body
      {"\n\n\n\n\n", "Invalid symbol 10, offset 4."},
      {"a=bc\n", "Invalid symbol 10, offset 4."},
  };
  for (const auto& c : cases) {
    const auto r = base64_decode(c.text);
    ASSERT_FALSE(r.has_value()) << testing::PrintToString(c.text) << " decoded";
    EXPECT_EQ(r.error(), c.error) << testing::PrintToString(c.text);
  }
}

// A request's member goes on to name itself and the character at fault, after
// the decoder's own text.
TEST(Base64, MemberErrorsNameTheMemberAndTheCharacter) {
  struct Case {
    std::string text;
    std::string error;
  } const cases[] = {
      {"!abc",
       "Invalid symbol 33, offset 0. (`base64` holds \"!\" there, which is no Base64 "
       "character)"},
      {"Zm9v\nYmFy",
       "Invalid symbol 10, offset 4. (`base64` holds a line feed there, which is "
       "no Base64 character)"},
      {"ab\xFF=",
       "Invalid symbol 255, offset 2. (`base64` holds the byte 0xFF (not ASCII) there, "
       "which is no Base64 character)"},
      {"ab=c",
       "Invalid symbol 61, offset 2. (`base64` holds \"=\" there, which only pads its "
       "end)"},
      {"Zh==",
       "Invalid last symbol 104, offset 1. (`base64` ends with \"h\", which carries "
       "bits beyond the data)"},
      {"abc",
       "Invalid padding (`base64` is 3 characters long; Base64 comes in groups of 4, the "
       "last padded with \"=\")"},
  };
  for (const auto& c : cases) {
    const auto r = base64_decode_member(c.text, "base64");
    ASSERT_FALSE(r.has_value()) << testing::PrintToString(c.text) << " decoded";
    EXPECT_EQ(r.error(), c.error) << testing::PrintToString(c.text);
  }
  EXPECT_EQ(base64_decode_member("Zm9v", "base64"), base64_decode("Zm9v"));
}

TEST(Base64, RandomBytesRoundTripAtEveryTailLength) {
  std::mt19937 rng(20240611);
  for (size_t n = 0; n < 300; ++n) {
    std::string bytes(n, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    const std::string text = base64_encode(bytes);
    ASSERT_EQ(text.size(), (n + 2) / 3 * 4);
    const auto back = base64_decode(text);
    ASSERT_TRUE(back.has_value()) << n << ": " << back.error();
    ASSERT_EQ(*back, bytes) << n;
  }
}

// Over a small alphabet that exercises padding and trailing bits, every text
// of up to five symbols either fails or is exactly the encoding of what it
// decodes to: the decoder accepts no second spelling of any byte string.
TEST(Base64, AcceptsOnlyCanonicalText) {
  const std::string symbols = "AQgh/=*";
  size_t accepted = 0;
  for (size_t len = 1; len <= 5; ++len) {
    size_t total = 1;
    for (size_t i = 0; i < len; ++i) total *= symbols.size();
    for (size_t k = 0; k < total; ++k) {
      std::string text;
      for (size_t i = 0, v = k; i < len; ++i, v /= symbols.size())
        text.push_back(symbols[v % symbols.size()]);
      const auto r = base64_decode(text);
      if (!r) continue;
      ++accepted;
      ASSERT_EQ(base64_encode(*r), text);
    }
  }
  // "AA==", "AQ==", "Ag==", "AAA=", ... exist, so the loop above did check something.
  EXPECT_GT(accepted, 0u);
}

}  // namespace tavro::text_base64_test
