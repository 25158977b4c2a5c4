// The small TrueType reader behind the embedded font: the table directory,
// head, hhea, hmtx and a cmap subtable of format 4 or 12, read in place in the
// file's bytes. Every read is bounds-checked; a file that fails any check is
// skipped. Installed fonts for what the embedded font lacks are found through
// the platform layer and read the same way, faces of font collections too.
#include "core/pdf/pdf.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/pdf/truetype.h"
#include "platform/fonts.h"
#include "core/util/unicode.h"

namespace tavro::pdf {

using namespace detail;

namespace {

constexpr const char* kFontPaths[] = {
    "C:\\Windows\\Fonts\\arial.ttf",       "C:\\Windows\\Fonts\\segoeui.ttf",
    "C:\\Windows\\Fonts\\calibri.ttf",     "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf", "/System/Library/Fonts/Supplemental/Arial.ttf",
};

int32_t scaled(int32_t v, uint16_t upem) { return v * 1000 / static_cast<int32_t>(upem); }

// The face whose table directory starts at `dir` (0 in a plain font file).
std::optional<PdfFontFace> read_face_at(std::string_view f, uint64_t dir) {
  const Tables t = read_tables(f, dir);
  const Table &cmap = t.cmap, &head = t.head, &hhea = t.hhea, &hmtx = t.hmtx;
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
  face.directory = dir;
  return face;
}

std::optional<std::string> read_font_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxFontFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One read of the whole file (a font collection is megabytes).
  std::string bytes;
  bytes.resize_and_overwrite(static_cast<size_t>(size), [&in](char* data, size_t n) {
    in.read(data, static_cast<std::streamsize>(n));
    return static_cast<size_t>(in.gcount());
  });
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<PdfFontFace> read_truetype_face(std::string_view f) {
  if (f.size() < 64) return std::nullopt;
  if (!f.starts_with("true") && !f.starts_with(std::string_view("\0\1\0\0", 4)))
    return std::nullopt;
  return read_face_at(f, 0);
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
    auto bytes = read_font_file(std::filesystem::path(path));
    if (!bytes) continue;
    auto face = read_truetype_face(*bytes);
    if (!face) continue;
    context.font_bytes = std::move(*bytes);
    context.face = *face;
    return;
  }
}

std::optional<PdfFontFace> read_outline_face(std::string_view f, uint32_t index) {
  uint64_t dir = 0;
  if (f.starts_with("ttcf")) {
    auto count = u32(f, 8);
    if (!count || index >= *count) return std::nullopt;
    auto at = u32(f, 12 + uint64_t{4} * index);
    if (!at) return std::nullopt;
    dir = *at;
  } else if (index != 0) {
    return std::nullopt;
  }
  if (!inside(f, dir, 12)) return std::nullopt;
  const std::string_view version = f.substr(dir, 4);
  if (version != "true" && version != std::string_view("\0\1\0\0", 4)) return std::nullopt;
  auto face = read_face_at(f, dir);
  if (!face) return std::nullopt;
  const Tables t = read_tables(f, dir);
  if (!t.glyf.found || !t.loca.found || !t.maxp.found) return std::nullopt;
  auto loca_format = s16(f, t.head.offset + 50);
  auto glyphs = u16(f, t.maxp.offset + 4);
  if (!loca_format || (*loca_format != 0 && *loca_format != 1) || !glyphs || *glyphs == 0)
    return std::nullopt;
  const uint64_t entry = *loca_format == 1 ? 4 : 2;
  if (t.loca.length < entry * (uint64_t{*glyphs} + 1)) return std::nullopt;
  return face;
}

std::string truetype_postscript_name(std::string_view f, const PdfFontFace& face) {
  constexpr size_t kMaxNameChars = 63;
  const Table name = read_tables(f, face.directory).name;
  if (!name.found) return {};
  const auto count = u16(f, name.offset + 2), strings = u16(f, name.offset + 4);
  if (!count || !strings) return {};
  for (uint64_t i = 0; i < *count; ++i) {
    const uint64_t rec = name.offset + 6 + 12 * i;
    const auto platform_id = u16(f, rec), name_id = u16(f, rec + 6);
    const auto length = u16(f, rec + 8), offset = u16(f, rec + 10);
    if (!platform_id || !name_id || !length || !offset) return {};
    if (*name_id != 6 || (*platform_id != 1 && *platform_id != 3)) continue;
    const uint64_t at = name.offset + *strings + *offset;
    if (!inside(f, at, *length)) continue;
    // Windows names are UTF-16; a PostScript name is ASCII, so its low bytes.
    const uint64_t step = *platform_id == 3 ? 2 : 1;
    std::string out;
    for (uint64_t k = step - 1; k < *length && out.size() < kMaxNameChars; k += step) {
      const char ch = f[at + k];
      const bool high = step == 2 && f[at + k - 1] != 0;
      if (!high && ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                    (ch >= '0' && ch <= '9') || ch == '-' || ch == '_' || ch == '.'))
        out += ch;
    }
    if (!out.empty()) return out;
  }
  return {};
}

std::vector<PdfFontFileRef> installed_fonts_for_character(char32_t c) {
  std::vector<PdfFontFileRef> refs;
  for (const platform::FontFace& face : platform::fonts_for_character(c)) {
    const std::u8string path = face.file.u8string();
    refs.push_back({std::string(path.begin(), path.end()), face.index});
  }
  return refs;
}

std::optional<PdfFallbackGlyph> fallback_glyph(PdfRenderContext& context, char32_t c) {
  for (size_t k = 0; k < context.fallback_fonts.size(); ++k) {
    const PdfFallbackFont& font = context.fallback_fonts[k];
    if (uint16_t glyph = truetype_glyph_id(font.bytes, font.face, c))
      return PdfFallbackGlyph{k, glyph};
  }
  if (context.fallback_fonts.size() >= kMaxFallbackFonts) return std::nullopt;
  auto take = [&context](PdfFallbackFont font, uint16_t glyph) {
    context.fallback_fonts.push_back(std::move(font));
    return PdfFallbackGlyph{context.fallback_fonts.size() - 1, glyph};
  };
  auto& unused = context.fallback_faces_unused;
  for (size_t i = 0; i < unused.size(); ++i) {
    if (uint16_t glyph = truetype_glyph_id(unused[i].bytes, unused[i].face, c)) {
      PdfFallbackFont font = std::move(unused[i]);
      unused.erase(unused.begin() + static_cast<std::ptrdiff_t>(i));
      context.fallback_unused_bytes -= font.bytes.size();
      return take(std::move(font), glyph);
    }
  }
  if (!context.find_fallback_fonts || context.fallback_searches >= kMaxFallbackSearches ||
      context.characters_without_font.contains(c)) {
    return std::nullopt;
  }
  ++context.fallback_searches;
  for (const PdfFontFileRef& ref : context.find_fallback_fonts(c)) {
    if (!context.fallback_files_tried.insert(ref).second) continue;
    auto bytes =
        read_font_file(std::filesystem::path(std::u8string(ref.path.begin(), ref.path.end())));
    if (!bytes) continue;
    auto face = read_outline_face(*bytes, ref.index);
    if (!face) continue;
    std::string name = truetype_postscript_name(*bytes, *face);
    PdfFallbackFont font{std::move(*bytes), *face, std::move(name), {}};
    if (uint16_t glyph = truetype_glyph_id(font.bytes, font.face, c))
      return take(std::move(font), glyph);
    // Kept for the characters to come, as far as memory allows.
    if (font.bytes.size() <= kMaxUnusedFallbackBytes - context.fallback_unused_bytes) {
      context.fallback_unused_bytes += font.bytes.size();
      unused.push_back(std::move(font));
    }
  }
  context.characters_without_font.insert(c);
  return std::nullopt;
}

}  // namespace tavro::pdf
