// The Unicode tables (what the Windows build links in place of ICU) held
// against ICU itself, code point by code point.
#include <gtest/gtest.h>

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <memory>
#include <string>

#include "core/util/unicode.h"
#include "core/util/unicode_backend.h"

namespace tavro {
namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

class IcuCaseMap {
 public:
  IcuCaseMap() {
    UErrorCode status = U_ZERO_ERROR;
    map_.reset(ucasemap_open("", 0, &status));
    EXPECT_FALSE(U_FAILURE(status));
  }
  std::string map(const std::string& text, bool upper) const {
    std::string out(text.size() * 3 + 16, '\0');
    UErrorCode status = U_ZERO_ERROR;
    auto fn = upper ? ucasemap_utf8ToUpper : ucasemap_utf8ToLower;
    const int32_t n = fn(map_.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                         static_cast<int32_t>(text.size()), &status);
    EXPECT_FALSE(U_FAILURE(status));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }

 private:
  std::unique_ptr<UCaseMap, CaseMapCloser> map_;
};

std::string tables_map(const std::string& text, bool upper) {
  std::string out;
  unicode_tables::map_case(text, upper, out);
  return out;
}

std::string utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Both must stand on one version of the Unicode data.
TEST(UnicodeTables, SameUnicodeVersionAsIcu) {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, text);
  std::string icu(text);
  if (std::count(icu.begin(), icu.end(), '.') == 1) icu += ".0";
  EXPECT_EQ(std::string(unicode_tables::data_version()), icu);
}

TEST(UnicodeTables, ClassesAgreeWithIcuEverywhere) {
  size_t wrong = 0;
  for (char32_t c = 0x80; c <= 0x10FFFF && wrong < 20; ++c) {
    if (is_surrogate(c)) continue;
    const bool alphabetic = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
    const int8_t type = u_charType(static_cast<UChar32>(c));
    const bool numeric =
        type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    if (unicode_tables::is_alphabetic(c) != alphabetic ||
        unicode_tables::is_numeric(c) != numeric) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c) << " alphabetic " << alphabetic
                    << " numeric " << numeric;
      ++wrong;
    }
  }
}

TEST(UnicodeTables, CaseMappingAgreesWithIcuEverywhere) {
  const IcuCaseMap icu;
  size_t wrong = 0;
  for (char32_t c = 0; c <= 0x10FFFF && wrong < 20; ++c) {
    if (is_surrogate(c)) continue;
    const std::string text = utf8(c);
    for (bool upper : {true, false}) {
      const std::string expected = icu.map(text, upper);
      if (tables_map(text, upper) != expected) {
        ADD_FAILURE() << (upper ? "upper" : "lower") << " of U+" << std::hex
                      << static_cast<uint32_t>(c);
        ++wrong;
      }
    }
  }
}

// A capital sigma lower-cases to the final form after a cased letter and
// before none, whatever stands between them; the sweep puts every code point
// of the first two planes before, after and between.
TEST(UnicodeTables, FinalSigmaAgreesWithIcu) {
  const IcuCaseMap icu;
  const std::string sigma = "\xCE\xA3";
  size_t wrong = 0;
  for (char32_t c = 0; c < 0x20000 && wrong < 20; ++c) {
    if (is_surrogate(c)) continue;
    const std::string x = utf8(c);
    for (const std::string& text : {x + sigma, "A" + x + sigma, "A" + sigma + x, sigma + x + "b",
                                    "A" + x + sigma + x + "b"}) {
      if (tables_map(text, false) != icu.map(text, false)) {
        ADD_FAILURE() << "lower of a sigma beside U+" << std::hex << static_cast<uint32_t>(c);
        ++wrong;
        break;
      }
    }
  }
}

}  // namespace
}  // namespace tavro
