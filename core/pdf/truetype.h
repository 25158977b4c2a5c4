// The byte readers of the TrueType code: big-endian numbers read only inside
// the file, and the table directory of one face.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavro::pdf::detail {

inline bool inside(std::string_view f, uint64_t at, uint64_t n) {
  return at <= f.size() && n <= f.size() - at;
}

inline std::optional<uint16_t> u16(std::string_view f, uint64_t at) {
  if (!inside(f, at, 2)) return std::nullopt;
  return static_cast<uint16_t>(static_cast<uint8_t>(f[at]) << 8 | static_cast<uint8_t>(f[at + 1]));
}
inline std::optional<int16_t> s16(std::string_view f, uint64_t at) {
  auto v = u16(f, at);
  if (!v) return std::nullopt;
  return static_cast<int16_t>(*v);
}
inline std::optional<uint32_t> u32(std::string_view f, uint64_t at) {
  auto hi = u16(f, at), lo = u16(f, at + 2);
  if (!hi || !lo) return std::nullopt;
  return static_cast<uint32_t>(*hi) << 16 | *lo;
}

struct Table {
  uint64_t offset = 0, length = 0;
  bool found = false;
};

// The tables of the face whose directory starts at `dir`: records are read
// while they lie inside the file, a table that ends beyond it is left out, and
// a later record of a tag replaces an earlier one.
struct Tables {
  Table cmap, head, hhea, hmtx, glyf, loca, maxp, cvt, fpgm, prep, name;
};

inline Tables read_tables(std::string_view f, uint64_t dir) {
  Tables t;
  const uint16_t num_tables = u16(f, dir + 4).value_or(0);
  for (uint64_t i = 0; i < num_tables; ++i) {
    const uint64_t rec = dir + 12 + 16 * i;
    if (!inside(f, rec, 16)) break;
    const std::string_view tag = f.substr(rec, 4);
    const uint64_t offset = *u32(f, rec + 8), length = *u32(f, rec + 12);
    if (!inside(f, offset, length)) continue;
    const Table table{offset, length, true};
    struct Named {
      std::string_view tag;
      Table Tables::*table;
    };
    static constexpr Named kNamed[] = {
        {"cmap", &Tables::cmap}, {"head", &Tables::head}, {"hhea", &Tables::hhea},
        {"hmtx", &Tables::hmtx}, {"glyf", &Tables::glyf}, {"loca", &Tables::loca},
        {"maxp", &Tables::maxp}, {"cvt ", &Tables::cvt},  {"fpgm", &Tables::fpgm},
        {"prep", &Tables::prep}, {"name", &Tables::name},
    };
    for (const Named& n : kNamed) {
      if (n.tag == tag) t.*n.table = table;
    }
  }
  return t;
}

}  // namespace tavro::pdf::detail
