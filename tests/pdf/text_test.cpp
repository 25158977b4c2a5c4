// Text objects, the font choice per character, wrapping, truncation, PDF
// literals, and the TrueType reader on DejaVu Sans and on small made-up fonts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/pdf/pdf.h"
#include "pdf_test_util.h"

namespace tavro::pdf {
namespace {

constexpr PdfRgb kBlack{0, 0, 0};
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

PdfRenderContext no_font() {
  PdfRenderContext ctx;
  ctx.font_load_attempted = true;
  return ctx;
}

std::string draw(PdfRenderContext& ctx, std::string_view text, std::string_view font = "F1") {
  std::string out;
  push_pdf_text_ctx(ctx, out, font, 10, 50, 700, kBlack, text);
  return out;
}

TEST(PdfText, TextObjects) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"Perch\u00e9",
       "BT 0.000 0.000 0.000 rg 1 0 0 1 50.00 700.00 Tm /F1 10.00 Tf (Perch\\351) Tj ET\n"},
      {"\u03b1 + \u03b2",
       "BT 0.000 0.000 0.000 rg 1 0 0 1 50.00 700.00 Tm /F5 10.00 Tf (a) Tj /F1 10.00 Tf ( + ) Tj "
       "/F5 10.00 Tf (b) Tj ET\n"},
      {"\u2192", "BT 0.000 0.000 0.000 rg 1 0 0 1 50.00 700.00 Tm /F5 10.00 Tf (\\256) Tj ET\n"},
      {"a\tb\nc\r", "BT 0.000 0.000 0.000 rg 1 0 0 1 50.00 700.00 Tm /F1 10.00 Tf (a b c) Tj ET\n"},
      {"\r\r", ""},
      {"", ""},
      {"\u6771\u4eac", "BT 0.000 0.000 0.000 rg 1 0 0 1 50.00 700.00 Tm /F1 10.00 Tf (??) Tj ET\n"},
      {"\u20B9100",
       "BT 0.000 0.000 0.000 rg 1 0 0 1 50.00 700.00 Tm /F1 10.00 Tf (INR 100) Tj ET\n"},
  };
  for (const auto& c : cases) {
    auto ctx = no_font();
    EXPECT_EQ(draw(ctx, c.text), c.expected) << c.text;
  }
}

TEST(PdfText, NumbersNeverLeaveTheRange) {
  auto ctx = no_font();
  std::string out;
  push_pdf_text_ctx(ctx, out, "F1", std::nan(""), 1e300, -std::numeric_limits<double>::infinity(),
                    {2, -1, std::nan("")}, "x");
  EXPECT_EQ(out, "BT 1.000 0.000 0.000 rg 1 0 0 1 32767.00 -32767.00 Tm /F1 0.00 Tf (x) Tj ET\n");
}

TEST(PdfText, EmbeddedFontFromTheEnvironment) {
  if (!std::filesystem::exists(kDejaVu))
    TAVRO_SKIP_OR_FAIL() << "DejaVu Sans missing (fonts-dejavu-core)";
  setenv("TAVRO_TTF_PATH", kDejaVu, 1);
  PdfRenderContext ctx;
  const std::string latin = draw(ctx, "Citt\u00e0");
  EXPECT_FALSE(ctx.font_load_attempted) << "WinAnsi text never looks for a font";
  const std::string out = draw(ctx, "Citt\u00e0 \u0107\u0107 \u6771x");
  EXPECT_TRUE(ctx.font_load_attempted);
  ASSERT_FALSE(ctx.font_bytes.empty());
  ASSERT_EQ(ctx.used_glyphs.size(), 1u) << "DejaVu Sans has c-acute, not the CJK ideograph";
  const auto [glyph, use] = *ctx.used_glyphs.begin();
  EXPECT_EQ(use.character, U'\u0107');
  EXPECT_GE(use.width, 200u);
  char hex[16];
  std::snprintf(hex, sizeof hex, "<%04X%04X>", glyph, glyph);
  EXPECT_NE(out.find(std::string("/F1 10.00 Tf (Citt\\340 ) Tj /F6 10.00 Tf ") + hex +
                     " Tj /F1 10.00 Tf ( ?x) Tj ET"),
            std::string::npos)
      << out;
}

TEST(PdfText, WrapAndTruncate) {
  using V = std::vector<std::string>;
  EXPECT_EQ(wrap_text_lines("one two three four five", 5), (V{"one two", "three four", "five"}));
  EXPECT_EQ(wrap_text_lines("a\n\nb", 20), (V{"a", "", "b"}));
  EXPECT_EQ(wrap_text_lines("", 20), V{""});
  EXPECT_EQ(wrap_text_lines("a\n", 20), (V{"a", ""}));
  const std::string word(30, 'w');
  EXPECT_EQ(wrap_text_lines(word + " xy", 12),
            (V{std::string(12, 'w'), std::string(12, 'w'), "wwwwww xy"}));
  EXPECT_EQ(wrap_text_lines("ab " + word, 12), (V{"ab", word}));
  EXPECT_EQ(
      wrap_text_lines(
          "\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8", 12)
          .size(),
      2u);
  EXPECT_EQ(truncate_chars("Relazione annuale", 8), "Relazio\u2026");
  EXPECT_EQ(truncate_chars("Relazion", 8), "Relazion");
  EXPECT_EQ(encode_pdf_byte_literal_bytes(std::string("(\\)\n\xE0", 5)), "(\\(\\\\\\)\\012\\340)");
}

// A TrueType file with the given cmap subtables (platform, encoding,
// subtable bytes) and 3 glyphs of advance 100 at 2048 units per em.
std::string make_font(const std::vector<std::tuple<uint16_t, uint16_t, std::string>>& subtables,
                      std::string_view magic = std::string_view("\0\1\0\0", 4)) {
  using testing::put32;
  const auto put16 = [](std::string& s, uint16_t v) {
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v);
  };
  std::string head(54, '\0');
  head[18] = 0x08, head[19] = 0x00;  // 2048
  std::string hhea(36, '\0');
  hhea[35] = 3;
  std::string hmtx;
  for (int i = 0; i < 3; ++i) put16(hmtx, 100), put16(hmtx, 0);
  std::string cmap;
  put16(cmap, 0);
  put16(cmap, static_cast<uint16_t>(subtables.size()));
  uint32_t offset = 4 + 8 * static_cast<uint32_t>(subtables.size());
  std::string bodies;
  for (const auto& [p, e, body] : subtables) {
    put16(cmap, p);
    put16(cmap, e);
    put32(cmap, offset + static_cast<uint32_t>(bodies.size()));
    bodies += body;
  }
  cmap += bodies;
  std::vector<std::pair<std::string, std::string>> tables = {
      {"cmap", cmap}, {"head", head}, {"hhea", hhea}, {"hmtx", hmtx}};
  std::string f(magic);
  put16(f, 4);
  f += std::string(6, '\0');
  uint32_t at = 12 + 16 * 4;
  std::string data;
  for (const auto& [tag, t] : tables) {
    f += tag;
    put32(f, 0);
    put32(f, at + static_cast<uint32_t>(data.size()));
    put32(f, static_cast<uint32_t>(t.size()));
    data += t;
  }
  return f + data;
}

// Format 4 mapping [first, first + 2] to glyphs 1..3 with idDelta.
std::string format4(uint16_t first) {
  std::string s;
  const auto put16 = [&](uint16_t v) {
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v);
  };
  put16(4), put16(32), put16(0), put16(4), put16(0), put16(0), put16(0);
  put16(first + 2), put16(0xFFFF);  // end codes
  put16(0);
  put16(first), put16(0xFFFF);                        // start codes
  put16(static_cast<uint16_t>(1 - first)), put16(1);  // deltas
  put16(0), put16(0);
  return s;
}

// Format 12 with one group [first, first + 2] -> glyph 1.
std::string format12(uint32_t first) {
  std::string s;
  s += std::string("\0\x0C\0\0", 4);
  testing::put32(s, 28);
  testing::put32(s, 0);
  testing::put32(s, 1);
  testing::put32(s, first);
  testing::put32(s, first + 2);
  testing::put32(s, 1);
  return s;
}

TEST(PdfTrueType, TableReader) {
  const std::string both = make_font({{3, 1, format4(0x100)}, {3, 10, format12(0x1F600)}});
  auto face = read_truetype_face(both);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->cmap_format, 12);
  EXPECT_EQ(truetype_glyph_id(both, *face, U'\U0001F601'), 2);
  EXPECT_EQ(truetype_glyph_id(both, *face, U'\u0100'), 0);
  EXPECT_EQ(truetype_glyph_width(both, *face, 2), 200u) << "48 raised to 200";

  const std::string two4 = make_font({{3, 1, format4(0x100)}, {3, 1, format4(0x200)}});
  face = read_truetype_face(two4);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->cmap_format, 4);
  EXPECT_EQ(truetype_glyph_id(two4, *face, U'\u0101'), 2);
  EXPECT_EQ(truetype_glyph_id(two4, *face, U'\u0201'), 0) << "the first subtable wins";
  EXPECT_EQ(truetype_glyph_id(two4, *face, U'\U0001F600'), 0);

  EXPECT_FALSE(read_truetype_face(make_font({{3, 1, format4(0x100)}}, "OTTO")));
  EXPECT_FALSE(read_truetype_face(std::string(63, '\0')));
  EXPECT_FALSE(read_truetype_face(make_font({{1, 0, format4(0x100)}})));
  // Every cut of a good file is refused or read without reading outside it.
  for (size_t n = 0; n < both.size(); n += 3) {
    const std::string cut = both.substr(0, n);
    if (auto f = read_truetype_face(cut)) {
      truetype_glyph_id(cut, *f, U'\U0001F601');
      truetype_glyph_width(cut, *f, 2);
    }
  }
}

}  // namespace
}  // namespace tavro::pdf
