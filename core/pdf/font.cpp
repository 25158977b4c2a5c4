// The small TrueType reader behind the embedded font: the table directory,
// head, hhea, hmtx and a cmap subtable of format 4 or 12, read in place in the
// file's bytes. Every read is bounds-checked; a file that fails any check is
// skipped.
#include "core/pdf/pdf.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/util/unicode.h"

namespace tavro::pdf {

namespace {

// A font file larger than this is not read.
constexpr uint64_t kMaxFontFileBytes = uint64_t{64} << 20;

constexpr const char* kFontPaths[] = {
    "C:\\Windows\\Fonts\\arial.ttf",       "C:\\Windows\\Fonts\\segoeui.ttf",
    "C:\\Windows\\Fonts\\calibri.ttf",     "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf", "/System/Library/Fonts/Supplemental/Arial.ttf",
};

bool inside(std::string_view f, uint64_t at, uint64_t n) {
  return at <= f.size() && n <= f.size() - at;
}

std::optional<uint16_t> u16(std::string_view f, uint64_t at) {
  if (!inside(f, at, 2)) return std::nullopt;
  return static_cast<uint16_t>(static_cast<uint8_t>(f[at]) << 8 | static_cast<uint8_t>(f[at + 1]));
}
std::optional<int16_t> s16(std::string_view f, uint64_t at) {
  auto v = u16(f, at);
  if (!v) return std::nullopt;
  return static_cast<int16_t>(*v);
}
std::optional<uint32_t> u32(std::string_view f, uint64_t at) {
  auto hi = u16(f, at), lo = u16(f, at + 2);
  if (!hi || !lo) return std::nullopt;
  return static_cast<uint32_t>(*hi) << 16 | *lo;
}

struct Table {
  uint64_t offset = 0, length = 0;
  bool found = false;
};

int32_t scaled(int32_t v, uint16_t upem) { return v * 1000 / static_cast<int32_t>(upem); }

std::optional<std::string> read_font_file(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxFontFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<PdfFontFace> read_truetype_face(std::string_view f) {
  if (f.size() < 64) return std::nullopt;
  if (!f.starts_with("true") && !f.starts_with(std::string_view("\0\1\0\0", 4)))
    return std::nullopt;
  const uint16_t num_tables = *u16(f, 4);
  Table cmap, head, hhea, hmtx;
  for (uint64_t i = 0; i < num_tables; ++i) {
    const uint64_t rec = 12 + 16 * i;
    if (!inside(f, rec, 16)) break;
    const std::string_view tag = f.substr(rec, 4);
    const uint64_t offset = *u32(f, rec + 8), length = *u32(f, rec + 12);
    if (!inside(f, offset, length)) continue;
    Table t{offset, length, true};
    if (tag == "cmap")
      cmap = t;
    else if (tag == "head")
      head = t;
    else if (tag == "hhea")
      hhea = t;
    else if (tag == "hmtx")
      hmtx = t;
  }
  if (!cmap.found || !head.found || !hhea.found || !hmtx.found) return std::nullopt;
  if (head.length < 54 || hhea.length < 36) return std::nullopt;
  auto upem = u16(f, head.offset + 18);
  auto x_min = s16(f, head.offset + 36), y_min = s16(f, head.offset + 38);
  auto x_max = s16(f, head.offset + 40), y_max = s16(f, head.offset + 42);
  auto ascender = s16(f, hhea.offset + 4), descender = s16(f, hhea.offset + 6);
  auto metrics = u16(f, hhea.offset + 34);
  if (!upem || !x_min || !y_min || !x_max || !y_max || !ascender || !descender || !metrics) {
    return std::nullopt;
  }
  auto records = u16(f, cmap.offset + 2);
  if (!records || *records == 0) return std::nullopt;
  if (!inside(f, cmap.offset + 4, uint64_t{8} * *records)) return std::nullopt;
  int best = 0;
  uint64_t best_offset = 0;
  uint16_t best_format = 0;
  for (uint64_t i = 0; i < *records; ++i) {
    const uint64_t rec = cmap.offset + 4 + 8 * i;
    const uint16_t platform = *u16(f, rec), encoding = *u16(f, rec + 2);
    const uint64_t sub = cmap.offset + *u32(f, rec + 4);
    auto format = u16(f, sub);
    if (!format) continue;
    int priority = 0;
    if (*format == 4 && ((platform == 3 && encoding == 1) || platform == 0)) priority = 3;
    if (*format == 12 && ((platform == 3 && encoding == 10) || platform == 0)) priority = 4;
    if (priority > best) {
      best = priority;
      best_offset = sub;
      best_format = *format;
    }
  }
  if (best == 0) return std::nullopt;
  PdfFontFace face;
  face.units_per_em = *upem < 64 ? 64 : *upem;
  face.x_min = scaled(*x_min, face.units_per_em);
  face.y_min = scaled(*y_min, face.units_per_em);
  face.x_max = scaled(*x_max, face.units_per_em);
  face.y_max = scaled(*y_max, face.units_per_em);
  face.ascent = scaled(*ascender, face.units_per_em);
  face.descent = scaled(*descender, face.units_per_em);
  face.num_h_metrics = *metrics == 0 ? 1 : *metrics;
  face.hmtx_offset = hmtx.offset;
  face.hmtx_length = hmtx.length;
  face.cmap_subtable = best_offset;
  face.cmap_format = best_format;
  return face;
}

uint16_t truetype_glyph_id(std::string_view f, const PdfFontFace& face, char32_t c) {
  const uint64_t sub = face.cmap_subtable;
  uint64_t glyph = 0;
  if (face.cmap_format == 4) {
    if (c > 0xFFFF) return 0;
    auto seg_x2 = u16(f, sub + 6);
    if (!seg_x2) return 0;
    const uint64_t segs = *seg_x2 / 2;
    for (uint64_t i = 0; i < segs; ++i) {
      auto end = u16(f, sub + 14 + 2 * i);
      if (!end) return 0;
      if (*end < c) continue;
      const uint64_t idx = 2 * i;
      auto start = u16(f, sub + 16 + *seg_x2 + idx);
      auto delta = u16(f, sub + 16 + 2 * uint64_t{*seg_x2} + idx);
      const uint64_t range_at = sub + 16 + 3 * uint64_t{*seg_x2} + idx;
      auto range = u16(f, range_at);
      if (!start || !delta || !range || *start > c) return 0;
      if (*range == 0) {
        glyph = (c + *delta) & 0xFFFF;
      } else {
        auto v = u16(f, range_at + *range + 2 * (c - *start));
        if (!v || *v == 0) return 0;
        glyph = (*v + *delta) & 0xFFFF;
      }
      break;
    }
  } else if (face.cmap_format == 12) {
    auto groups = u32(f, sub + 12);
    if (!groups) return 0;
    uint64_t lo = 0, hi = *groups;
    while (lo < hi) {
      const uint64_t mid = lo + (hi - lo) / 2;
      const uint64_t g = sub + 16 + 12 * mid;
      auto first = u32(f, g), last = u32(f, g + 4), start_glyph = u32(f, g + 8);
      if (!first || !last || !start_glyph) return 0;
      if (c < *first) {
        hi = mid;
      } else if (c > *last) {
        lo = mid + 1;
      } else {
        glyph = uint64_t{*start_glyph} + (c - *first);
        break;
      }
    }
  }
  return glyph >= 1 && glyph <= 0xFFFF ? static_cast<uint16_t>(glyph) : 0;
}

uint32_t truetype_glyph_width(std::string_view f, const PdfFontFace& face, uint16_t glyph) {
  const uint64_t entry = std::min<uint64_t>(glyph, face.num_h_metrics - 1u) * 4;
  if (entry + 2 > face.hmtx_length) return 600;
  auto advance = u16(f, face.hmtx_offset + entry);
  if (!advance) return 600;
  const uint32_t width = uint32_t{*advance} * 1000 / face.units_per_em;
  return width < 200 ? 200 : width;
}

void load_embedded_font(PdfRenderContext& context) {
  if (context.font_load_attempted) return;
  context.font_load_attempted = true;
  std::vector<std::string> candidates;
  if (const char* env = std::getenv("TAVRO_TTF_PATH")) {
    if (!trim_white_space(env).empty()) candidates.emplace_back(env);
  }
  for (const char* p : kFontPaths) candidates.emplace_back(p);
  for (const std::string& path : candidates) {
    auto bytes = read_font_file(path);
    if (!bytes) continue;
    auto face = read_truetype_face(*bytes);
    if (!face) continue;
    context.font_bytes = std::move(*bytes);
    context.face = *face;
    return;
  }
}

}  // namespace tavro::pdf
