// UTF-8 text helpers: validation and lossy repair, white space, case mapping,
// character classes and UTF-16 conversion.
//
// Behaviour follows the usual string semantics of the rest of the system:
// invalid UTF-8 becomes U+FFFD, one per maximal invalid subpart; white space
// is the Unicode White_Space property; case mapping is full and
// locale-independent ("ß" upper-cases to "SS", a word-final "Σ" lower-cases to
// "ς"). Property data comes from ICU, whose headers stay in unicode.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavro {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

bool is_valid_utf8(std::string_view bytes);

// Valid input comes back unchanged; each maximal invalid subpart becomes one
// U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Decodes the code point at pos and advances pos past it. An invalid sequence
// yields U+FFFD and advances by its maximal subpart (at least one byte).
// At or past the end, returns U+FFFD and leaves pos alone.
char32_t decode_utf8(std::string_view bytes, size_t& pos);

// Surrogates and values above U+10FFFF are written as U+FFFD.
void append_utf8(std::string& out, char32_t c);

// White space is trimmed by code point; invalid bytes are never white space.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Full case mapping; invalid input is repaired as by utf8_lossy first.
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);
// Only A-Z / a-z change; every other byte is kept.
std::string ascii_upper(std::string_view text);
std::string ascii_lower(std::string_view text);

// -1, 0 or 1 as the texts order by Unicode's root collation (ICU's root
// collator; CompareStringEx with the invariant locale on Windows), letter
// case ignored: accents count after the letters ("e" < "é" < "f"),
// punctuation and symbols come before digits and digits before letters.
// Texts the collation holds equal are ordered by their lower-cased bytes,
// so 0 means equal but for letter case.
int collate_nocase(std::string_view a, std::string_view b);

bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
// General category Nd, Nl or No.
bool is_numeric(char32_t c);
bool is_alphanumeric(char32_t c);

// Counts are of the lossy decoding: an invalid subpart counts as one U+FFFD.
size_t count_code_points(std::string_view text);
size_t utf16_length(std::string_view text);
std::u16string to_utf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string from_utf16_lossy(std::u16string_view text);

// The largest cut position <= index that does not split a code point
// (text.size() when index is past the end).
size_t floor_char_boundary(std::string_view text, size_t index);

}  // namespace tavro
