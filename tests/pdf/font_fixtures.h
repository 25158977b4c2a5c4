// Small made-up TrueType fonts for the font tests: a face with outlines
// (simple glyphs and a composite one), and a collection of two such faces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavro::pdf::testing {

inline void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v >> 8 & 0xFF);
  s += static_cast<char>(v & 0xFF);
}
inline void put32be(std::string& s, uint32_t v) {
  put16(s, v >> 16);
  put16(s, v & 0xFFFF);
}

using FontTables = std::vector<std::pair<std::string, std::string>>;

// A font file of the tables (tags in the given order); `base` is where the
// face will stand in a collection, which table offsets count from.
inline std::string sfnt(const FontTables& tables, uint32_t base = 0,
                        std::string_view magic = std::string_view("\0\1\0\0", 4)) {
  std::string f(magic);
  put16(f, static_cast<uint32_t>(tables.size()));
  f += std::string(6, '\0');
  uint32_t at = base + 12 + 16 * static_cast<uint32_t>(tables.size());
  std::string data;
  for (const auto& [tag, t] : tables) {
    f += tag;
    put32be(f, 0);
    put32be(f, at + static_cast<uint32_t>(data.size()));
    put32be(f, static_cast<uint32_t>(t.size()));
    data += t;
    while (data.size() % 4) data += '\0';
  }
  return f + data;
}

// Format 4 mapping [first, first + 2] to glyphs 1..3.
inline std::string cmap_format4(uint16_t first) {
  std::string s;
  for (uint16_t v : {4, 32, 0, 4, 0, 0, 0}) put16(s, v);
  put16(s, first + 2), put16(s, 0xFFFF);  // end codes
  put16(s, 0);
  put16(s, first), put16(s, 0xFFFF);                        // start codes
  put16(s, static_cast<uint16_t>(1 - first)), put16(s, 1);  // deltas
  put16(s, 0), put16(s, 0);
  std::string cmap;
  put16(cmap, 0), put16(cmap, 1);
  put16(cmap, 3), put16(cmap, 1), put32be(cmap, 12);
  return cmap + s;
}

// Format 12 mapping [first, first + 2] to glyphs 1..3.
inline std::string cmap_format12(uint32_t first) {
  std::string s;
  put16(s, 12), put16(s, 0);
  put32be(s, 28), put32be(s, 0), put32be(s, 1);
  put32be(s, first), put32be(s, first + 2), put32be(s, 1);
  std::string cmap;
  put16(cmap, 0), put16(cmap, 1);
  put16(cmap, 3), put16(cmap, 10), put32be(cmap, 12);
  return cmap + s;
}

// The outlines of the four glyphs: 0, 1 and 3 simple (marked by their last
// byte), 2 a composite of glyph 3.
inline std::vector<std::string> outline_glyphs() {
  std::string composite;
  put16(composite, 0xFFFF);  // -1 contours
  composite += std::string(8, '\x02');
  put16(composite, 0x0002), put16(composite, 3);  // ARGS_ARE_XY_VALUES, glyph 3
  composite += std::string(2, '\0');
  return {std::string(12, '\0') + "0", std::string(10, '\x01') + "gl1", composite,
          std::string(6, '\x03') + "g3"};
}

// A face of four glyphs (advances 500, 600, 700, 800 at 1000 units per em)
// mapping three characters from `cmap` to glyphs 1..3, with a short loca.
inline std::string outline_font(const std::string& cmap, uint32_t base = 0) {
  std::string head(54, '\0');
  head[18] = 0x03, head[19] = static_cast<char>(0xE8);  // 1000
  std::string hhea(36, '\0');
  hhea[35] = 4;
  std::string maxp;
  put32be(maxp, 0x00005000);
  put16(maxp, 4);
  std::string hmtx;
  for (uint32_t g = 0; g < 4; ++g) put16(hmtx, 500 + 100 * g), put16(hmtx, 7);
  std::string glyf, loca;
  for (const std::string& g : outline_glyphs()) {
    put16(loca, static_cast<uint32_t>(glyf.size() / 2));
    glyf += g;
    if (glyf.size() % 2) glyf += '\0';
  }
  put16(loca, static_cast<uint32_t>(glyf.size() / 2));
  std::string prep = "\xB0\x01";
  return sfnt({{"cmap", cmap},
               {"glyf", glyf},
               {"head", head},
               {"hhea", hhea},
               {"hmtx", hmtx},
               {"loca", loca},
               {"maxp", maxp},
               {"prep", prep}},
              base);
}

// A collection of two outline faces: face 0 maps U+4E00.., face 1 U+AC00...
inline std::string outline_collection() {
  std::string head = "ttcf";
  put32be(head, 0x00010000);
  put32be(head, 2);
  const uint32_t first = 12 + 8;
  const std::string face0 = outline_font(cmap_format4(0x4E00), first);
  const uint32_t second = first + static_cast<uint32_t>(face0.size());
  put32be(head, first);
  put32be(head, second);
  return head + face0 + outline_font(cmap_format4(0xAC00), second);
}

}  // namespace tavro::pdf::testing
