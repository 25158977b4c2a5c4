// A subset of an installed font for embedding: a standalone TrueType program
// of one face (a font collection's face too) with the outlines of the glyphs
// a document draws and of the glyphs those are composed of. Every glyph keeps
// its id, so text shows the font's own glyph ids (/CIDToGIDMap /Identity);
// the others are left without outlines and without advance. Only the tables
// a PDF reader needs of an embedded TrueType font are written.
#include "core/pdf/truetype.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/pdf/pdf.h"

namespace tavro::pdf {

using namespace detail;

namespace {

void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v >> 8 & 0xFF);
  out += static_cast<char>(v & 0xFF);
}
void put32(std::string& out, uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}
void set32(std::string& out, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) out[at + k] = static_cast<char>(v >> (24 - 8 * k) & 0xFF);
}

uint32_t checksum(std::string_view data) {
  uint32_t sum = 0;
  for (size_t i = 0; i < data.size(); i += 4) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4; ++k) {
      word <<= 8;
      if (i + k < data.size()) word |= static_cast<uint8_t>(data[i + k]);
    }
    sum += word;
  }
  return sum;
}

// Where glyph g's outline lies in glyf, or nothing when the loca entries do
// not give a range inside it.
struct Outline {
  uint64_t offset = 0, length = 0;
};

class Glyphs {
 public:
  Glyphs(std::string_view f, const Tables& t, bool long_loca, uint16_t count)
      : f_(f), t_(t), long_loca_(long_loca), count_(count) {}

  std::optional<Outline> outline(uint32_t g) const {
    if (g >= count_) return std::nullopt;
    auto at = [&](uint32_t i) -> std::optional<uint64_t> {
      if (long_loca_) return u32(f_, t_.loca.offset + 4 * uint64_t{i});
      auto half = u16(f_, t_.loca.offset + 2 * uint64_t{i});
      if (!half) return std::nullopt;
      return uint64_t{*half} * 2;
    };
    auto start = at(g), end = at(g + 1);
    if (!start || !end || *end < *start || *end > t_.glyf.length) return std::nullopt;
    return Outline{t_.glyf.offset + *start, *end - *start};
  }

  // The glyphs a composite outline is made of.
  std::vector<uint16_t> components(const Outline& o) const {
    std::vector<uint16_t> out;
    auto contours = s16(f_, o.offset);
    if (!contours || *contours >= 0 || o.length < 10) return out;
    constexpr uint16_t kWords = 0x0001, kScale = 0x0008, kMore = 0x0020, kXYScale = 0x0040,
                       kTwoByTwo = 0x0080;
    uint64_t at = o.offset + 10;
    const uint64_t end = o.offset + o.length;
    for (;;) {
      auto flags = u16(f_, at), glyph = u16(f_, at + 2);
      if (!flags || !glyph || at + 4 > end) break;
      out.push_back(*glyph);
      at += 4 + ((*flags & kWords) ? 4 : 2);
      if (*flags & kScale) at += 2;
      if (*flags & kXYScale) at += 4;
      if (*flags & kTwoByTwo) at += 8;
      if (!(*flags & kMore)) break;
    }
    return out;
  }

 private:
  std::string_view f_;
  const Tables& t_;
  bool long_loca_;
  uint16_t count_;
};

}  // namespace

std::string subset_truetype_font(std::string_view f, const PdfFontFace& face,
                                 const std::set<uint16_t>& wanted) {
  const Tables t = read_tables(f, face.directory);
  if (!t.head.found || !t.hhea.found || !t.hmtx.found || !t.glyf.found || !t.loca.found ||
      !t.maxp.found || t.head.length < 54) {
    return {};
  }
  auto loca_format = s16(f, t.head.offset + 50);
  auto count = u16(f, t.maxp.offset + 4);
  if (!loca_format || !count || *count == 0) return {};
  const Glyphs glyphs(f, t, *loca_format == 1, *count);

  // The glyphs drawn, .notdef, and what composites are made of.
  std::vector<bool> keep(*count, false);
  std::vector<uint16_t> work(wanted.begin(), wanted.end());
  work.push_back(0);
  while (!work.empty()) {
    const uint16_t g = work.back();
    work.pop_back();
    if (g >= *count || keep[g]) continue;
    keep[g] = true;
    if (auto o = glyphs.outline(g)) {
      for (uint16_t part : glyphs.components(*o)) work.push_back(part);
    }
  }

  // glyf of the kept outlines, each at a four-byte boundary; loca in the
  // long form.
  std::string glyf, loca;
  glyf.reserve(4096);
  loca.reserve((size_t{*count} + 1) * 4);
  for (uint32_t g = 0; g < *count; ++g) {
    put32(loca, static_cast<uint32_t>(glyf.size()));
    if (!keep[g]) continue;
    if (auto o = glyphs.outline(g)) {
      glyf.append(f.substr(o->offset, o->length));
      while (glyf.size() % 4) glyf += '\0';
    }
  }
  put32(loca, static_cast<uint32_t>(glyf.size()));

  // Advances of the glyphs left out become 0, so the metrics compress away.
  std::string hmtx(f.substr(t.hmtx.offset, t.hmtx.length));
  for (uint64_t g = 0; g < *count; ++g) {
    const uint64_t entry = g < face.num_h_metrics
                               ? 4 * g
                               : 4 * uint64_t{face.num_h_metrics} + 2 * (g - face.num_h_metrics);
    const uint64_t size = g < face.num_h_metrics ? 4 : 2;
    if (keep[g] || entry + size > hmtx.size()) continue;
    std::fill_n(hmtx.begin() + static_cast<std::ptrdiff_t>(entry), size, '\0');
  }

  std::string head(f.substr(t.head.offset, t.head.length));
  set32(head, 8, 0);  // checkSumAdjustment, set below
  head[50] = 0;
  head[51] = 1;  // long loca

  struct Out {
    std::array<char, 4> tag;
    std::string data;
  };
  std::vector<Out> tables;
  auto copy = [&](const char* tag, const Table& table) {
    if (table.found)
      tables.push_back(
          {{tag[0], tag[1], tag[2], tag[3]}, std::string(f.substr(table.offset, table.length))});
  };
  // In ascending order of tag, as the directory wants them.
  copy("cvt ", t.cvt);
  copy("fpgm", t.fpgm);
  tables.push_back({{'g', 'l', 'y', 'f'}, std::move(glyf)});
  tables.push_back({{'h', 'e', 'a', 'd'}, std::move(head)});
  copy("hhea", t.hhea);
  tables.push_back({{'h', 'm', 't', 'x'}, std::move(hmtx)});
  tables.push_back({{'l', 'o', 'c', 'a'}, std::move(loca)});
  copy("maxp", t.maxp);
  copy("prep", t.prep);

  const uint16_t n = static_cast<uint16_t>(tables.size());
  uint16_t power = 1, log2 = 0;
  while (power * 2 <= n) power *= 2, ++log2;
  std::string out;
  put32(out, 0x00010000);
  put16(out, n);
  put16(out, power * 16);
  put16(out, log2);
  put16(out, n * 16 - power * 16);
  uint64_t offset = 12 + 16 * uint64_t{n};
  size_t head_at = 0;
  for (const Out& table : tables) {
    out.append(table.tag.data(), 4);
    put32(out, checksum(table.data));
    put32(out, static_cast<uint32_t>(offset));
    put32(out, static_cast<uint32_t>(table.data.size()));
    offset += (table.data.size() + 3) / 4 * 4;
  }
  for (const Out& table : tables) {
    if (std::string_view(table.tag.data(), 4) == "head") head_at = out.size();
    out += table.data;
    while (out.size() % 4) out += '\0';
  }
  set32(out, head_at + 8, 0xB1B0AFBAu - checksum(out));
  return out;
}

}  // namespace tavro::pdf
