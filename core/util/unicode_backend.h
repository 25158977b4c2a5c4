// What the text helpers of unicode.h take from Unicode's character data: full
// case mapping and two character classes. The build links one source for
// them: ICU where the system has it (unicode_icu.cpp), else tables made from
// the Unicode data files (unicode_tables.cpp); the tests hold the tables
// against ICU code point by code point. Collation has no tables: ICU, or
// the system's own on Windows (unicode_collate_windows.cpp).
#pragma once

#include <string>
#include <string_view>

namespace tavro {

namespace unicode_backend {
// Appends the full, locale-independent mapping of valid UTF-8 to `out`.
void map_case(std::string_view valid_utf8, bool upper, std::string& out);
// Only asked for code points above ASCII and at most U+10FFFF.
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);  // general category Nd, Nl or No
// -1, 0 or 1 by the root collation at the strength that ignores letter
// case, for valid UTF-8; a system that cannot collate gives 0.
int collate(std::string_view a, std::string_view b);
}  // namespace unicode_backend

// The tables' own answers, whichever source the build links.
namespace unicode_tables {
void map_case(std::string_view valid_utf8, bool upper, std::string& out);
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);
// The version of the Unicode data the tables were made from ("15.0.0").
const char* data_version();
}  // namespace unicode_tables

}  // namespace tavro
