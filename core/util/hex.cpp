#include "core/util/hex.h"

#include <array>
#include <cstdint>

#include "core/util/unicode.h"

namespace tavro {
namespace {

constexpr char kDigits[] = "0123456789abcdef";
constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> make_value_table() {
  std::array<uint8_t, 256> table{};
  table.fill(kInvalid);
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 6; ++i) {
    table['a' + i] = static_cast<uint8_t>(10 + i);
    table['A' + i] = static_cast<uint8_t>(10 + i);
  }
  return table;
}

constexpr std::array<uint8_t, 256> kValue = make_value_table();

}  // namespace

std::string hex_lower(std::string_view bytes) {
  std::string out;
  out.resize(bytes.size() * 2);
  char* o = out.data();
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    *o++ = kDigits[b >> 4];
    *o++ = kDigits[b & 15];
  }
  return out;
}

Result<std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) {
    return fail("invalid hex text: odd number of digits (" + std::to_string(text.size()) + ")");
  }
  std::string out;
  out.resize(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const uint8_t hi = kValue[static_cast<uint8_t>(text[i])];
    const uint8_t lo = kValue[static_cast<uint8_t>(text[i + 1])];
    if (((hi | lo) & 0xF0) != 0) {  // digits are 0-15, kInvalid is not
      const size_t at = hi == kInvalid ? i : i + 1;
      return fail("invalid hex text: not a hex digit at offset " + std::to_string(at));
    }
    out[i / 2] = static_cast<char>((hi << 4) | lo);
  }
  return out;
}

std::string hex_colour6(std::string_view text) {
  std::string_view s = trim_white_space(text);
  while (s.starts_with('#')) s.remove_prefix(1);
  if (s.size() != 6) return {};
  for (char c : s) {
    if (kValue[static_cast<unsigned char>(c)] == kInvalid) return {};
  }
  return ascii_upper(s);
}

}  // namespace tavro
