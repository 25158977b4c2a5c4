// Text objects: each character goes to the caller's WinAnsi font, to Symbol,
// to the embedded TrueType font, to an installed font that has it, or to a
// short ASCII replacement.
#include "core/pdf/pdf.h"

#include <algorithm>
#include <cstdio>

#include "core/pdf/draw.h"
#include "core/util/unicode.h"

namespace tavro::pdf {

namespace {

struct CodeByte {
  char32_t c;
  uint8_t byte;
};

constexpr CodeByte kWinAnsiHigh[] = {
    {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
    {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
    {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
    {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
    {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
};

// Codes of the standard Symbol font's built-in encoding.
constexpr std::string_view kGreekCapitals1 = "ABGDEZHQIKLMNXOPR";      // U+0391..U+03A1
constexpr std::string_view kGreekCapitals2 = "STUFCYW";                // U+03A3..U+03A9
constexpr std::string_view kGreekSmall = "abgdezhqiklmnxoprVstufcyw";  // U+03B1..U+03C9
constexpr CodeByte kSymbolOther[] = {
    {0x2032, 0xA2}, {0x2033, 0xB2}, {0x2126, 0x57}, {0x2135, 0xC0}, {0x2190, 0xAC}, {0x2191, 0xAD},
    {0x2192, 0xAE}, {0x2193, 0xAF}, {0x2194, 0xAB}, {0x21D0, 0xDC}, {0x21D1, 0xDD}, {0x21D2, 0xDE},
    {0x21D3, 0xDF}, {0x21D4, 0xDB}, {0x2200, 0x22}, {0x2202, 0xB6}, {0x2203, 0x24}, {0x2205, 0xC6},
    {0x2206, 0x44}, {0x2207, 0xD1}, {0x2208, 0xCE}, {0x2209, 0xCF}, {0x220F, 0xD5}, {0x2211, 0xE5},
    {0x221A, 0xD6}, {0x221D, 0xB5}, {0x221E, 0xA5}, {0x2227, 0xD9}, {0x2228, 0xDA}, {0x2229, 0xC7},
    {0x222A, 0xC8}, {0x222B, 0xF2}, {0x2245, 0x40}, {0x2248, 0xBB}, {0x2260, 0xB9}, {0x2261, 0xBA},
    {0x2264, 0xA3}, {0x2265, 0xB3}, {0x2282, 0xCC}, {0x2283, 0xC9}, {0x2286, 0xCD}, {0x2287, 0xCA},
    {0x2295, 0xC5}, {0x2297, 0xC4}, {0x22A5, 0x5E}, {0x22C5, 0xD7},
};

std::string_view fallback_text(char32_t c) {
  switch (c) {
    case 0x2010:
    case 0x2011:
    case 0x2012: return "-";
    case 0x2015: return "--";
    case 0x20A9: return "KRW ";
    case 0x20AA: return "ILS ";
    case 0x20B9: return "INR ";
    case 0x20BA: return "TRY ";
    case 0x20BD: return "RUB ";
    default: return "?";
  }
}

enum class FontSegmentKind { kWinAnsi, kSymbol, kEmbedded };

// `font` of an embedded run: 0 the embedded font (F6), 1 + k the fallback
// font k (F7 + k).
struct Segment {
  FontSegmentKind kind;
  size_t font = 0;
  std::string bytes;
  std::vector<uint16_t> glyphs;
};

Segment& segment_of(std::vector<Segment>& segments, FontSegmentKind kind, size_t font = 0) {
  if (segments.empty() || segments.back().kind != kind || segments.back().font != font)
    segments.push_back({kind, font, {}, {}});
  return segments.back();
}

// What draws a character beyond WinAnsi and Symbol, found once per context.
std::pair<size_t, uint16_t> drawn_with(PdfRenderContext& context, char32_t c) {
  if (auto it = context.drawn_with.find(c); it != context.drawn_with.end()) return it->second;
  if (!context.font_load_attempted) load_embedded_font(context);
  std::pair<size_t, uint16_t> drawn{0, 0};
  if (!context.font_bytes.empty()) {
    if (uint16_t glyph = truetype_glyph_id(context.font_bytes, context.face, c)) drawn = {1, glyph};
  }
  if (drawn.first == 0) {
    if (auto fallback = fallback_glyph(context, c)) drawn = {2 + fallback->font, fallback->glyph};
  }
  context.drawn_with.emplace(c, drawn);
  return drawn;
}

std::vector<Segment> segments_of(PdfRenderContext& context, std::string_view text) {
  std::vector<Segment> segments;
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = decode_utf8(text, pos);
    if (c == U'\r') continue;
    if (auto b = char_to_winansi_byte(c)) {
      segment_of(segments, FontSegmentKind::kWinAnsi).bytes += static_cast<char>(*b);
      continue;
    }
    if (auto b = char_to_symbol_byte(c)) {
      segment_of(segments, FontSegmentKind::kSymbol).bytes += static_cast<char>(*b);
      continue;
    }
    const auto [font, glyph] = drawn_with(context, c);
    if (font == 1) {
      if (!context.used_glyphs.contains(glyph)) {
        context.used_glyphs.emplace(
            glyph, PdfGlyphUse{c, truetype_glyph_width(context.font_bytes, context.face, glyph)});
      }
      segment_of(segments, FontSegmentKind::kEmbedded).glyphs.push_back(glyph);
      continue;
    }
    if (font >= 2) {
      PdfFallbackFont& fallback = context.fallback_fonts[font - 2];
      if (!fallback.used_glyphs.contains(glyph)) {
        fallback.used_glyphs.emplace(
            glyph, PdfGlyphUse{c, truetype_glyph_width(fallback.bytes, fallback.face, glyph)});
      }
      segment_of(segments, FontSegmentKind::kEmbedded, font - 1).glyphs.push_back(glyph);
      continue;
    }
    segment_of(segments, FontSegmentKind::kWinAnsi).bytes += fallback_text(c);
  }
  return segments;
}

}  // namespace

std::optional<uint8_t> char_to_winansi_byte(char32_t c) {
  if (c == U'\t' || c == U'\n') return 0x20;
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<uint8_t>(c);
  for (const auto& e : kWinAnsiHigh) {
    if (e.c == c) return e.byte;
  }
  return std::nullopt;
}

std::optional<uint8_t> char_to_symbol_byte(char32_t c) {
  if (c >= 0x391 && c <= 0x3A1) return static_cast<uint8_t>(kGreekCapitals1[c - 0x391]);
  if (c >= 0x3A3 && c <= 0x3A9) return static_cast<uint8_t>(kGreekCapitals2[c - 0x3A3]);
  if (c >= 0x3B1 && c <= 0x3C9) return static_cast<uint8_t>(kGreekSmall[c - 0x3B1]);
  for (const auto& e : kSymbolOther) {
    if (e.c == c) return e.byte;
  }
  return std::nullopt;
}

std::string encode_pdf_byte_literal_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '(';
  for (unsigned char b : bytes) {
    if (b == '(' || b == ')' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b < 0x20 || b >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", b);
      out += buf;
    } else {
      out += static_cast<char>(b);
    }
  }
  out += ')';
  return out;
}

void push_pdf_text_ctx(PdfRenderContext& context, std::string& content, std::string_view font,
                       double size, double x, double y, PdfRgb color, std::string_view text) {
  push_pdf_text_parts(context, content, font, x, y, color, {{text, size, 0}});
}

void push_pdf_text_parts(PdfRenderContext& context, std::string& content, std::string_view font,
                         double x, double y, PdfRgb color, const std::vector<PdfTextPart>& parts) {
  std::vector<std::pair<const PdfTextPart*, std::vector<Segment>>> pieces;
  for (const PdfTextPart& part : parts) {
    if (part.text.empty()) continue;
    auto segments = segments_of(context, part.text);
    if (!segments.empty()) pieces.emplace_back(&part, std::move(segments));
  }
  if (pieces.empty()) return;
  content += "BT ";
  detail::put_colour(content, color);
  content += " rg 1 0 0 1 ";
  detail::put_point(content, x, y);
  content += " Tm";
  double rise = 0;
  for (const auto& [part, segments] : pieces) {
    if (part->rise != rise) {
      rise = part->rise;
      content += ' ' + detail::num(rise) + " Ts";
    }
    const std::string size_text = detail::num(part->size);
    for (const Segment& s : segments) {
      switch (s.kind) {
        case FontSegmentKind::kWinAnsi:
          content += " /";
          content += font;
          content += ' ' + size_text + " Tf " + encode_pdf_byte_literal_bytes(s.bytes) + " Tj";
          break;
        case FontSegmentKind::kSymbol:
          content += " /F5 " + size_text + " Tf " + encode_pdf_byte_literal_bytes(s.bytes) + " Tj";
          break;
        case FontSegmentKind::kEmbedded: {
          content += " /F" + std::to_string(6 + s.font) + ' ' + size_text + " Tf <";
          for (uint16_t g : s.glyphs) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "%04X", g);
            content += buf;
          }
          content += "> Tj";
          break;
        }
      }
    }
  }
  // The rise is part of the text state, which outlasts the text object.
  if (rise != 0) content += " 0 Ts";
  content += " ET\n";
}

std::vector<std::string> wrap_text_lines(std::string_view text, size_t max_chars) {
  const size_t w = std::max<size_t>(max_chars, 12);
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    const std::string_view piece =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Words at runs of white space.
    std::vector<std::string_view> words;
    size_t word_start = std::string_view::npos;
    for (size_t pos = 0; pos < piece.size();) {
      const size_t at = pos;
      const char32_t c = decode_utf8(piece, pos);
      if (is_white_space(c)) {
        if (word_start != std::string_view::npos)
          words.push_back(piece.substr(word_start, at - word_start));
        word_start = std::string_view::npos;
      } else if (word_start == std::string_view::npos) {
        word_start = at;
      }
    }
    if (word_start != std::string_view::npos) words.push_back(piece.substr(word_start));
    if (words.empty()) {
      lines.emplace_back();
    } else {
      std::string current;
      size_t current_len = 0;
      for (std::string_view word : words) {
        const size_t len = detail::columns(word);
        if (current.empty()) {
          std::string_view rest = word;
          size_t rest_len = len;
          while (rest_len > w) {
            // A chunk of at most w columns, and at least one character.
            size_t cut = 0, taken = 0;
            while (cut < rest.size()) {
              size_t next = cut;
              const size_t cw = detail::is_wide(decode_utf8(rest, next)) ? 2 : 1;
              if (taken + cw > w && taken > 0) break;
              taken += cw;
              cut = next;
            }
            lines.emplace_back(rest.substr(0, cut));
            rest.remove_prefix(cut);
            rest_len -= taken;
          }
          current.assign(rest);
          current_len = rest_len;
        } else if (current_len + 1 + len <= w) {
          current += ' ';
          current += word;
          current_len += 1 + len;
        } else {
          lines.push_back(std::move(current));
          current.assign(word);
          current_len = len;
        }
      }
      if (!current.empty()) lines.push_back(std::move(current));
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

std::string truncate_chars(std::string_view text, size_t max_chars) {
  const size_t n = std::max<size_t>(max_chars, 1);
  if (detail::columns(text) <= n) return std::string(text);
  // The characters that fit in n - 1 columns, then the ellipsis.
  size_t cut = 0, taken = 0;
  while (cut < text.size()) {
    size_t next = cut;
    const size_t cw = detail::is_wide(decode_utf8(text, next)) ? 2 : 1;
    if (taken + cw > n - 1) break;
    taken += cw;
    cut = next;
  }
  return std::string(text.substr(0, cut)) + "\u2026";
}

}  // namespace tavro::pdf
