/*
 * Checks the Unicode helpers against tables of byte strings with known results, and against each
 * other. One table of damaged and well-formed UTF-8 serves two tests: the first compares repair,
 * validity and counts with the written answers, the second decodes the same rows plus seeded
 * random bytes step by step and expects the same repair. Later tests cover encoding, UTF-16,
 * trimming, case, collation, predicates and character boundaries. Decoder, counter and boundary
 * search share one rule: what repair turns into one U+FFFD is one character. The tests share
 * nothing but constants, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/util/unicode.h"

namespace tavro::text_unicode_test {

using namespace std::string_literals;

// Itself three bytes of well-formed UTF-8, so an expected string built from it must pass
// is_valid_utf8.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Zero or a negative n gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct LossyCase {
  const char* what;
  // A plain literal converts up to its first NUL, so the row with an embedded NUL needs the s
  // suffix, which carries the length. Without it that row would shrink to the single letter a.
  std::string bytes;
  std::string lossy;
  // A damaged subpart counts once however many bytes it has: E2 82 E2 82 AC gives 2, one for the
  // cut-off E2 82 and one for the euro sign after it.
  size_t code_points;
};

// One U+FFFD per maximal subpart of each ill-formed sequence.
const LossyCase kLossy[] = {
    {"empty", "", "", 0},
    {"ascii", "plain text", "plain text", 10},
    {"every length", "$\xC2\xA2\xE2\x82\xAC\xF0\x90\x8D\x88",
     "$\xC2\xA2\xE2\x82\xAC\xF0\x90\x8D\x88", 4},
    {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", 1},
    {"nul kept", "a\0b"s, "a\0b"s, 3},
    {"lone continuation", "\x80", R, 1},
    {"continuations", "\x80\xBF", R + R, 2},
    {"C0 and C1 leads", "\xC0\xAF\xC1\xBF", R + R + R + R, 4},
    {"overlong 3-byte", "\xE0\x80\xAF", R + R + R, 3},
    {"overlong 4-byte", "\xF0\x80\x80\xAF", R + R + R + R, 4},
    {"surrogate", "\xED\xA0\x80", R + R + R, 3},
    {"surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", repeat(R, 6), 6},
    {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R, 4},
    {"F5 lead", "\xF5\x80\x80\x80", R + R + R + R, 4},
    {"FF byte",
     "a\xFF"
     "b",
     "a" + R + "b", 3},
    {"truncated 2-byte", "\xC3", R, 1},
    {"truncated 3-byte", "\xE2\x82", R, 1},
    {"truncated 4-byte", "\xF0\x9F\x98", R, 1},
    {"truncated before ascii",
     "\xF0\x9F\x98"
     "A",
     R + "A", 2},
    {"truncated before lead", "\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC", 2},
    {"Unicode table 3-8", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     "a" + R + R + R + "b" + R + "c" + R + R + "d", 10},
    {"non-shortest forms", "\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", repeat(R, 8) + "A", 9},
    {"surrogates table", "\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", repeat(R, 8) + "A", 9},
    {"out of range table", "\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", repeat(R, 5) + "A" + R + R + "B",
     9},
    {"truncations table", "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", repeat(R, 4) + "A", 5},
    {"ascii run then damage", "0123456789abcdef\xFF", "0123456789abcdef" + R, 17},
};

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  for (const auto& c : kLossy) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.what;
    // Text is valid exactly when repair leaves it unchanged, so the expected flag follows from the
    // row and needs no column of its own.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.lossy) << c.what;
    EXPECT_EQ(count_code_points(c.bytes), c.code_points) << c.what;
    // Repaired text must itself be valid, so one pass is enough.
    EXPECT_TRUE(is_valid_utf8(c.lossy)) << c.what;
  }
}

// decode_utf8 + append_utf8 walk the text exactly as utf8_lossy repairs it.
TEST(Utf8, DecoderAgreesWithLossyOnTablesAndRandomBytes) {
  std::vector<std::string> inputs;
  for (const auto& c : kLossy) inputs.push_back(c.bytes);
  // The seed is fixed and the standard defines this generator's output, so a failing string comes
  // back on the next run.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 11, so empty strings occur too. About a third of the bytes can take
    // any value; the rest fall between 0x80 and 0xF7, which covers continuation bytes, real lead
    // bytes and the leads C0, C1 and F5 to F7 that UTF-8 never uses.
    std::string s(rng() % 12, '\0');
    // Bias toward bytes that start or continue sequences.
    for (char& b : s) b = static_cast<char>(rng() % 3 == 0 ? rng() : 0x80 + rng() % 0x78);
    inputs.push_back(s);
  }
  for (const auto& s : inputs) {
    std::string rebuilt;
    size_t pos = 0;
    size_t steps = 0;
    while (pos < s.size()) {
      const size_t before = pos;
      // decode_utf8 moves pos past what it consumed and gives one code point, or U+FFFD for one
      // damaged subpart.
      append_utf8(rebuilt, decode_utf8(s, pos));
      // Stops the test if the decoder stands still; the loop would otherwise never end.
      ASSERT_GT(pos, before);
      ++steps;
    }
    EXPECT_EQ(rebuilt, utf8_lossy(s)) << testing::PrintToString(s);
    // One decoding step stands for one counted code point, damaged or not.
    EXPECT_EQ(steps, count_code_points(s));
    // Damage is already U+FFFD once the text is UTF-16, so the way back yields the repaired text
    // and not the original bytes.
    EXPECT_EQ(from_utf16_lossy(to_utf16(s)), utf8_lossy(s));
    // The length must also be right for damaged input, where it counts the replacement characters
    // that conversion would write.
    EXPECT_EQ(to_utf16(s).size(), utf16_length(s));
  }
}

// At the end the decoder returns the same value as for damage and leaves pos alone. The return
// value cannot tell the two apart, so a loop has to compare pos with the size first, as the test
// above does.
TEST(Utf8, DecodeAtEndDoesNotAdvance) {
  size_t pos = 3;
  EXPECT_EQ(decode_utf8("abc", pos), kReplacementChar);
  EXPECT_EQ(pos, 3u);
}

TEST(Utf8, AppendEncodesScalarValuesOnly) {
  // The rows sit on both sides of each change of length: 7F and 80, 7FF and 800, FFFF and 10000.
  // For 20AC the bits split into 0010, 000010 and 101100, giving E2 82 AC. Surrogates and values
  // above 10FFFF are encoded as U+FFFD.
  struct Case {
    char32_t c;
    std::string bytes;
  } const cases[] = {
      {0x24, "$"},
      {0x00, "\0"s},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, R},
      {0xDFFF, R},
      {0x110000, R},
      {0xFFFFFFFF, R},
  };
  for (const auto& c : cases) {
    // Starts non-empty so that overwriting instead of appending would show.
    std::string out = "x";
    append_utf8(out, c.c);
    EXPECT_EQ(out, "x" + c.bytes) << static_cast<uint32_t>(c.c);
  }
}

TEST(Utf16, ConvertsBothWays) {
  // Well-formed text survives both directions. U+1F600 less 0x10000 is 0xF600; its upper ten bits
  // 0x3D and lower ten 0x200 give the pair D83D DE00.
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } const cases[] = {
      {"", u""},
      {"a\xC3\xA9\xE2\x82\xAC", u"a\u00E9\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_utf16(c.utf8), c.utf16);
    EXPECT_EQ(from_utf16_lossy(c.utf16), c.utf8);
    // Counts 16-bit units, not characters: U+1F600 counts as 2.
    EXPECT_EQ(utf16_length(c.utf8), c.utf16.size());
  }
  // The literal is split because a hex escape takes in every hex digit that follows, and b is one.
  // Other literals here are broken up for the same reason.
  EXPECT_EQ(to_utf16("a\xFF"
                     "b"),
            u"a\uFFFDb");
  // A surrogate encoded in UTF-8 must not slip through as a lone D800 unit. It is ill-formed from
  // its second byte on, so each of the three bytes is replaced.
  EXPECT_EQ(to_utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
}

TEST(Utf16, UnpairedSurrogatesBecomeReplacement) {
  // One U+FFFD per unpaired unit. In D83D D83D DE00 the first unit is replaced alone and the
  // second still pairs with DE00, so a lone high surrogate must not swallow the unit after it. A
  // low before a high makes no pair.
  struct Case {
    std::u16string utf16;
    std::string utf8;
  } const cases[] = {
      {std::u16string(1, 0xD800), R},
      {std::u16string(1, 0xDC00), R},
      {std::u16string{0xDC00, 0xD800}, R + R},
      {std::u16string{u'a', 0xD83D}, "a" + R},
      {std::u16string{0xD83D, u'a'}, R + "a"},
      {std::u16string{0xD83D, 0xD83D, 0xDE00}, R + "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_utf16_lossy(c.utf16), c.utf8);
}

TEST(WhiteSpace, TrimsByUnicodeProperty) {
  // Each row gives the result of trimming both ends, the start alone and the end alone. The last
  // row shows why the backward scan must find true character starts: from the end a blank and E2
  // 80 80 (U+2000) go, while the stray E2 before them stays and also stops trimming at the start.
  struct Case {
    std::string text;
    std::string both;
    std::string start;
    std::string end;
  } const cases[] = {
      {"", "", "", ""},
      {"  a b  ", "a b", "a b  ", "  a b"},
      {"\t\n\v\f\r", "", "", ""},
      {"\xC2\x85"
       "a"
       "\xC2\xA0",
       "a", "a\xC2\xA0",
       "\xC2\x85"
       "a"},
      {"\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A"
       "x"
       "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80",
       "x", "x\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80",
       "\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A"
       "x"},
      // not white space: information separators, zero width space, Mongolian vowel separator, BOM
      {"\x1F"
       "a\x1C",
       "\x1F"
       "a\x1C",
       "\x1F"
       "a\x1C",
       "\x1F"
       "a\x1C"},
      {"\xE2\x80\x8B"
       "a\xE1\xA0\x8E",
       "\xE2\x80\x8B"
       "a\xE1\xA0\x8E",
       "\xE2\x80\x8B"
       "a\xE1\xA0\x8E",
       "\xE2\x80\x8B"
       "a\xE1\xA0\x8E"},
      {"\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a"},
      // damaged bytes stop trimming, even when they look like the tail of a space
      {"\xA0"
       "a"
       "\x80\x80",
       "\xA0"
       "a"
       "\x80\x80",
       "\xA0"
       "a"
       "\x80\x80",
       "\xA0"
       "a"
       "\x80\x80"},
      {" \xE2\x80", "\xE2\x80", "\xE2\x80", " \xE2\x80"},
      {"\xE2\xE2\x80\x80 ", "\xE2", "\xE2\xE2\x80\x80 ", "\xE2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.text), c.both) << testing::PrintToString(c.text);
    EXPECT_EQ(trim_start(c.text), c.start) << testing::PrintToString(c.text);
    EXPECT_EQ(trim_end(c.text), c.end) << testing::PrintToString(c.text);
  }
}

TEST(CaseMapping, FullAndLocaleIndependent) {
  // Mapping can change the length: the two bytes of U+0390 become six in upper case. Upper and
  // lower are not inverses either, since sharp s goes to SS but is already lower case. In the row
  // with A, sigma, blank, B the sigma takes its final form because the blank ends its word.
  struct Case {
    std::string text;
    std::string upper;
    std::string lower;
  } const cases[] = {
      {"", "", ""},
      {"Hello, World 42", "HELLO, WORLD 42", "hello, world 42"},
      {"tsch\xC3\xBC\xC3\x9F", "TSCH\xC3\x9CSS", "tsch\xC3\xBC\xC3\x9F"},  // tschüß
      {"\xEF\xAC\x81", "FI", "\xEF\xAC\x81"},                              // ﬁ ligature
      {"\xC4\xB0", "\xC4\xB0", "i\xCC\x87"},                               // İ
      {"\xC4\xB1", "I", "\xC4\xB1"},                                       // dotless ı
      {"\xC7\x85", "\xC7\x84", "\xC7\x86"},                                // ǅ
      {"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81", "\xCE\x90"},                // ΐ
      // final sigma: ΣΑΣ -> σας; a lone Σ stays σ; ὈΔΥΣΣΕΎΣ -> ὀδυσσεύς
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},
      {"\xCE\xA3", "\xCE\xA3", "\xCF\x83"},
      {"A\xCE\xA3 B", "A\xCE\xA3 B", "a\xCF\x82 b"},
      {"\xE1\xBD\x88\xCE\x94\xCE\xA5\xCE\xA3\xCE\xA3\xCE\x95\xCE\x8E\xCE\xA3",
       "\xE1\xBD\x88\xCE\x94\xCE\xA5\xCE\xA3\xCE\xA3\xCE\x95\xCE\x8E\xCE\xA3",
       "\xE1\xBD\x80\xCE\xB4\xCF\x85\xCF\x83\xCF\x83\xCE\xB5\xCF\x8D\xCF\x82"},
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret
      // damaged input comes out repaired
      {"a\xFF"
       "b\xCE",
       "A" + R + "B" + R, "a" + R + "b" + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_upper(c.text), c.upper) << testing::PrintToString(c.text);
    EXPECT_EQ(to_lower(c.text), c.lower) << testing::PrintToString(c.text);
  }
}

TEST(CaseMapping, AsciiOnlyTouchesAsciiLetters) {
  // The characters @ [ ` { are the direct neighbours of A to Z and a to z, so a range wrong by one
  // shows. Unlike to_upper and to_lower, these functions leave the damaged FF byte as it is.
  const std::string text =
      "\xC3\x80"
      "bC-z@[`{\xFF";
  EXPECT_EQ(ascii_upper(text),
            "\xC3\x80"
            "BC-Z@[`{\xFF");
  EXPECT_EQ(ascii_lower(text),
            "\xC3\x80"
            "bc-z@[`{\xFF");
}

// Root collation without letter case: accents after their letters,
// punctuation and symbols before digits before letters; the quick path for
// plain ASCII orders as the collator does.
TEST(Collation, OrdersTextsAsTheRootCollation) {
  // The order must be exactly -1, 0 or 1, not just any value of that sign. Digits compare one by
  // one, so 10 comes before 9, and an accent counts after the letters: in Zürich against Zz the u
  // already decides.
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"\u00E9", "f", -1},
      {"e", "\u00E9", -1},
      {"\u00C9", "\u00E9", 0},
      {"~", "a", -1},
      {"-", "1", -1},
      {"1", "a", -1},
      {"Apple", "aPPLE", 0},
      {"a b", "ab", -1},
      {"abc", "abd", -1},
      {"Z\u00FCrich", "Zz", -1},
      {"", "a", -1},
      {"10", "9", -1},
      {"a\"b", "abc", -1},
      {"\xFF", "\xFF", 0},
      {"stra\u00DFe", "strasse", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collate_nocase(c.a, c.b), c.order) << c.a << " " << c.b;
    // Swapping the arguments must flip the sign, which also makes a result of 0 symmetric.
    EXPECT_EQ(collate_nocase(c.b, c.a), -c.order) << c.b << " " << c.a;
  }
  // Plain ASCII texts order the same with and without the quick path.
  const char* plain[] = {"a", "A b", "ab", "a1", "1a", "Zeta", "zeta ", "10", "9", " "};
  for (const char* x : plain) {
    for (const char* y : plain) {
      const int quick = collate_nocase(x, y);
      // The added é makes both texts non-ASCII and so keeps them off the quick path.
      const int full = collate_nocase(std::string(x) + "\u00E9", std::string(y) + "\u00E9");
      // With unequal lengths the added letter would change the answer: a sorts before ab, but aé
      // sorts after abé, because é then meets b.
      if (std::string_view(x).size() == std::string_view(y).size()) {
        EXPECT_EQ(quick, full) << x << " " << y;
      }
    }
  }
}

TEST(CodePoints, Predicates) {
  // A character can be in two classes, as Roman numeral eight is. Surrogates and values beyond
  // 10FFFF are in none, so the predicates must take any 32-bit value.
  struct Case {
    char32_t c;
    bool white_space;
    bool alphabetic;
    bool numeric;
  } const cases[] = {
      {U'a', false, true, false},
      {U'Z', false, true, false},
      {U'7', false, false, true},
      {U'_', false, false, false},
      {U' ', true, false, false},
      {0x1C, false, false, false},
      {0x85, true, false, false},
      {0xA0, true, false, false},
      {0x1680, true, false, false},
      {0x200A, true, false, false},
      {0x200B, false, false, false},
      {0x180E, false, false, false},
      {0x3000, true, false, false},
      {0x00B2, false, false, true},  // superscript two (No)
      {0x00BD, false, false, true},  // ½ (No)
      {0x0661, false, false, true},  // Arabic-Indic one (Nd)
      {0x2167, false, true, true},   // Roman numeral eight (Nl, also Alphabetic)
      {0x00E9, false, true, false},
      {0x4E00, false, true, false},   // CJK ideograph: a letter, not a number
      {0x0345, false, true, false},   // combining ypogegrammeni (Other_Alphabetic)
      {0x0301, false, false, false},  // combining acute
      {0x1F600, false, false, false},
      {0xD800, false, false, false},
      {0x110000, false, false, false},
      {0xFFFFFFFF, false, false, false},
  };
  for (const auto& c : cases) {
    const auto code = static_cast<uint32_t>(c.c);
    EXPECT_EQ(is_white_space(c.c), c.white_space) << code;
    EXPECT_EQ(is_alphabetic(c.c), c.alphabetic) << code;
    EXPECT_EQ(is_numeric(c.c), c.numeric) << code;
    EXPECT_EQ(is_alphanumeric(c.c), c.alphabetic || c.numeric) << code;
  }
}

TEST(CodePoints, WhiteSpacePredicateAgreesWithTrim) {
  // The range reaches past U+3000, the highest white space character, and stops short of the
  // surrogates, which append_utf8 would turn into U+FFFD.
  for (char32_t c = 0; c < 0x3100; ++c) {
    std::string s;
    append_utf8(s, c);
    EXPECT_EQ(trim_white_space(s).empty(), is_white_space(c)) << static_cast<uint32_t>(c);
  }
}

TEST(CodePoints, FloorCharBoundary) {
  // An index inside a character moves back to its start: in a€b both 2 and 3 give 1. An index past
  // the end gives the size. In C3 80 80 the first two bytes form a character, so index 2 before
  // the stray third byte is a boundary; in E2 82 a the cut-off pair stays together, so index 1
  // gives 0.
  struct Case {
    std::string text;
    size_t index;
    size_t boundary;
  } const cases[] = {
      {"", 0, 0},
      {"", 5, 0},
      {"a\xE2\x82\xAC"
       "b",
       0, 0},
      {"a\xE2\x82\xAC"
       "b",
       1, 1},
      {"a\xE2\x82\xAC"
       "b",
       2, 1},
      {"a\xE2\x82\xAC"
       "b",
       3, 1},
      {"a\xE2\x82\xAC"
       "b",
       4, 4},
      {"a\xE2\x82\xAC"
       "b",
       5, 5},
      {"a\xE2\x82\xAC"
       "b",
       99, 5},
      {"\xF0\x9F\x98\x80", 3, 0},
      // damaged text: stray continuation bytes are cut points of their own
      {"\x80\x80\x80\x80\x80", 4, 4},
      {"\xC3\x80\x80", 2, 2},
      {"\xE2\x82"
       "a",
       1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(floor_char_boundary(c.text, c.index), c.boundary)
        << testing::PrintToString(c.text) << " @" << c.index;
  }
}

}  // namespace tavro::text_unicode_test
