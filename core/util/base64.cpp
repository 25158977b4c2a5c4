#include "core/util/base64.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

namespace tavro {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> make_decode_table() {
  std::array<uint8_t, 256> table{};
  table.fill(kInvalid);
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  return table;
}

constexpr std::array<uint8_t, 256> kDecode = make_decode_table();

// Each input position gets a table holding its sextet already shifted into
// place, and a flag above bit 23 for bytes outside the alphabet, so a quad is
// four loads, three ORs and one test.
constexpr uint32_t kBadFlag = 0x01000000;

constexpr std::array<uint32_t, 256> make_shifted_table(int shift) {
  std::array<uint32_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    table[i] = kDecode[i] == kInvalid ? kBadFlag : uint32_t{kDecode[i]} << shift;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kD0 = make_shifted_table(18);
constexpr std::array<uint32_t, 256> kD1 = make_shifted_table(12);
constexpr std::array<uint32_t, 256> kD2 = make_shifted_table(6);
constexpr std::array<uint32_t, 256> kD3 = make_shifted_table(0);

// Two output characters per 12 input bits halves the lookups of the encoder.
constexpr std::array<char, 8192> make_pair_table() {
  std::array<char, 8192> table{};
  for (int i = 0; i < 4096; ++i) {
    table[2 * i] = kAlphabet[i >> 6];
    table[2 * i + 1] = kAlphabet[i & 63];
  }
  return table;
}

constexpr std::array<char, 8192> kPairs = make_pair_table();

inline void put_pair(char* o, uint32_t twelve_bits) { std::memcpy(o, &kPairs[2 * twelve_bits], 2); }

inline uint32_t quad(const uint8_t* p) { return kD0[p[0]] | kD1[p[1]] | kD2[p[2]] | kD3[p[3]]; }

inline void put_triple(uint8_t* o, uint32_t v) {
  o[0] = static_cast<uint8_t>(v >> 16);
  o[1] = static_cast<uint8_t>(v >> 8);
  o[2] = static_cast<uint8_t>(v);
}

std::string invalid_symbol(uint8_t byte, size_t offset) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

size_t base64_encoded_size(size_t byte_count) { return (byte_count + 2) / 3 * 4; }

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_encode_append(out, bytes);
  return out;
}

void base64_encode_append(std::string& out, std::string_view bytes) {
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  const size_t start = out.size();
  const size_t size = start + base64_encoded_size(n);
  // The count handed to the callback is not used: some standard libraries
  // pass the capacity there.
  out.resize_and_overwrite(size, [in, n, start, size](char* o, size_t) {
    o += start;
    size_t i = 0;
    for (; i + 6 <= n; i += 6) {
      const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
      const uint32_t w = (uint32_t{in[i + 3]} << 16) | (uint32_t{in[i + 4]} << 8) | in[i + 5];
      put_pair(o, v >> 12);
      put_pair(o + 2, v & 0xFFF);
      put_pair(o + 4, w >> 12);
      put_pair(o + 6, w & 0xFFF);
      o += 8;
    }
    for (; i + 3 <= n; i += 3) {
      const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
      put_pair(o, v >> 12);
      put_pair(o + 2, v & 0xFFF);
      o += 4;
    }
    if (n - i == 1) {
      const uint32_t v = uint32_t{in[i]} << 16;
      o[0] = kAlphabet[v >> 18];
      o[1] = kAlphabet[(v >> 12) & 63];
      o[2] = '=';
      o[3] = '=';
    } else if (n - i == 2) {
      const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
      o[0] = kAlphabet[v >> 18];
      o[1] = kAlphabet[(v >> 12) & 63];
      o[2] = kAlphabet[(v >> 6) & 63];
      o[3] = '=';
    }
    return size;
  });
}

// The order of the checks decides which error a malformed text reports, and
// callers show these texts, so it is kept exactly: a lone trailing byte first,
// then the body in quads, then the final quad with its padding.
Result<std::string> base64_decode(std::string_view text) {
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  const size_t len = text.size();
  if (len == 0) return std::string();

  const size_t rem = len % 4;
  if (rem == 1 && in[len - 1] != '=' && kDecode[in[len - 1]] == kInvalid) {
    return fail(invalid_symbol(in[len - 1], len - 1));
  }
  size_t body_len = len - rem;
  if (rem == 0) body_len = body_len >= 4 ? body_len - 4 : 0;

  // Room for the final quad as well, so appending it never reallocates.
  std::string out;
  size_t bad = len;
  out.resize_and_overwrite(body_len / 4 * 3 + 3, [&](char* buf, size_t) {
    auto* o = reinterpret_cast<uint8_t*>(buf);
    size_t i = 0;
    for (; i + 8 <= body_len; i += 8) {
      const uint32_t v = quad(in + i);
      const uint32_t w = quad(in + i + 4);
      if (((v | w) & kBadFlag) != 0) break;
      put_triple(o, v);
      put_triple(o + 3, w);
      o += 6;
    }
    for (; i < body_len; i += 4) {
      const uint32_t v = quad(in + i);
      if ((v & kBadFlag) != 0) {
        for (size_t k = i;; ++k) {
          if (kDecode[in[k]] == kInvalid) {
            bad = k;
            return size_t{0};
          }
        }
      }
      put_triple(o, v);
      o += 3;
    }
    return body_len / 4 * 3;
  });
  if (bad != len) return fail(invalid_symbol(in[bad], bad));

  uint32_t symbols[4] = {};
  size_t data_symbols = 0;
  size_t padding = 0;
  size_t first_pad = 0;
  uint8_t last_symbol = 0;
  for (size_t i = 0; body_len + i < len; ++i) {
    const uint8_t byte = in[body_len + i];
    if (byte == '=') {
      if (i < 2) return fail(invalid_symbol('=', body_len + i));
      if (padding == 0) first_pad = body_len + i;
      ++padding;
      continue;
    }
    if (padding > 0) return fail(invalid_symbol('=', first_pad));
    const uint8_t value = kDecode[byte];
    if (value == kInvalid) return fail(invalid_symbol(byte, body_len + i));
    symbols[data_symbols++] = value;
    last_symbol = byte;
  }
  if (data_symbols < 2)
    return fail("Invalid input length: " + std::to_string(body_len + data_symbols));
  if ((padding + data_symbols) % 4 != 0) return fail(std::string("Invalid padding"));

  const uint32_t v = (symbols[0] << 18) | (symbols[1] << 12) | (symbols[2] << 6) | symbols[3];
  const bool stray_bits = (data_symbols == 2 && (symbols[1] & 0x0F) != 0) ||
                          (data_symbols == 3 && (symbols[2] & 0x03) != 0);
  if (stray_bits) {
    return fail("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                std::to_string(body_len + data_symbols - 1) + ".");
  }
  const size_t tail = data_symbols - 1;  // 2 symbols -> 1 byte, 3 -> 2, 4 -> 3
  for (size_t k = 0; k < tail; ++k) out.push_back(static_cast<char>(v >> (16 - 8 * k)));
  return out;
}

namespace {

// A character as a reader of the error finds it: printable ASCII as itself,
// white space by name, anything else by its code.
std::string describe_character(uint8_t byte) {
  switch (byte) {
    case '\n': return "a line feed";
    case '\r': return "a carriage return";
    case '\t': return "a tab";
    case ' ': return "a space";
    default: break;
  }
  if (byte > 0x20 && byte < 0x7F) return "\"" + std::string(1, static_cast<char>(byte)) + "\"";
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = byte < 0x80 ? "the control character 0x" : "the byte 0x";
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
  return out + (byte < 0x80 ? "" : " (not ASCII)");
}

// The offset a symbol error names ("... offset 12.").
std::optional<size_t> offset_in(std::string_view message) {
  const size_t at = message.rfind("offset ");
  if (at == std::string_view::npos) return std::nullopt;
  size_t offset = 0;
  const char* begin = message.data() + at + 7;
  const auto [end, ec] = std::from_chars(begin, message.data() + message.size(), offset);
  if (ec != std::errc() || end == begin) return std::nullopt;
  return offset;
}

}  // namespace

Result<std::string> base64_decode_member(std::string_view text, std::string_view member) {
  auto decoded = base64_decode(text);
  if (decoded) return decoded;
  const std::string message = decoded.error().text();
  const std::string name = "`" + std::string(member) + "`";
  std::string more;
  const auto offset = offset_in(message);
  if (message.starts_with("Invalid symbol ") && offset && *offset < text.size()) {
    const auto byte = static_cast<uint8_t>(text[*offset]);
    more = byte == '=' ? name + " holds \"=\" there, which only pads its end"
                       : name + " holds " + describe_character(byte) +
                             " there, which is no Base64 character";
  } else if (message.starts_with("Invalid last symbol ") && offset && *offset < text.size()) {
    more = name + " ends with " + describe_character(static_cast<uint8_t>(text[*offset])) +
           ", which carries bits beyond the data";
  } else {
    more = name + " is " + std::to_string(text.size()) +
           " characters long; Base64 comes in groups of 4, the last padded with \"=\"";
  }
  return fail(message + " (" + more + ")");
}

}  // namespace tavro
