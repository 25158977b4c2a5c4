// Text objects, the font choice per character, wrapping, truncation, PDF
// literals, and the TrueType reader on DejaVu Sans and on small made-up fonts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/pdf/pdf.h"
#include "core/pdf/truetype.h"
#include "font_fixtures.h"
#include "pdf_test_util.h"

namespace tavro::pdf {
namespace {

constexpr PdfRgb kBlack{0, 0, 0};
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Leaves the fonts a viewer supplies itself as the sole choice: the load is marked as already
// tried, so no embedded font is looked up, and there is no finder for installed ones. A character
// outside those fonts then ends as a text replacement or a question mark.
PdfRenderContext no_font() {
  PdfRenderContext ctx;
  ctx.font_load_attempted = true;
  ctx.find_fallback_fonts = nullptr;
  return ctx;
}

// Size 10 at (50, 700) in black is fixed here so that the expected strings can repeat the same
// prefix. The context is taken by reference because fonts and glyphs found in one call must still
// be there in the next.
std::string draw(PdfRenderContext& ctx, std::string_view text, std::string_view font = "F1") {
  std::string out;
  push_pdf_text_ctx(ctx, out, font, 10, 50, 700, kBlack, text);
  return out;
}

TEST(PdfText, TextObjects) {
  // U+00E9 is byte 0xE9 in WinAnsi, hence \351 in octal. Greek and the arrow switch to /F5 for
  // their own run and back to /F1 after it. A tab or newline becomes a space and a carriage return
  // vanishes, so text made of nothing else gives no object at all. The second question mark is
  // escaped because two of them before a parenthesis form a trigraph.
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
      {"\u6771\u4eac",
       "BT 0.000 0.000 0.000 rg 1 0 0 1 50.00 700.00 Tm /F1 10.00 Tf (?\?) Tj ET\n"},
      {"\u20B9100",
       "BT 0.000 0.000 0.000 rg 1 0 0 1 50.00 700.00 Tm /F1 10.00 Tf (INR 100) Tj ET\n"},
  };
  for (const auto& c : cases) {
    // A fresh context per case keeps font choices remembered from one string out of the next.
    auto ctx = no_font();
    EXPECT_EQ(draw(ctx, c.text), c.expected) << c.text;
  }
}

// Pieces of one text object keep their own size and rise, and the rise is
// set back before the object ends.
TEST(PdfText, RaisedParts) {
  // Ts is written when the rise changes, not per part: two parts at rise 2 share one "2.00 Ts",
  // while Tf is repeated for each. The third case is already back at 0.00 after its last part, so
  // no closing "0 Ts" follows. Parts that draw nothing leave no operators, and if all are like
  // that the object is dropped.
  struct Case {
    std::vector<PdfTextPart> parts;
    std::string expected;
  } cases[] = {
      {{{"Testo", 10, 0}, {"1,2", 6.2, 3.8}},
       "BT 0.000 0.000 0.000 rg 1 0 0 1 50.00 700.00 Tm /F1 10.00 Tf (Testo) Tj 3.80 Ts /F1 6.20 "
       "Tf (1,2) Tj 0 Ts ET\n"},
      {{{"", 10, 0}, {"3", 5, 3}},
       "BT 0.000 0.000 0.000 rg 1 0 0 1 50.00 700.00 Tm 3.00 Ts /F1 5.00 Tf (3) Tj 0 Ts ET\n"},
      {{{"a", 9, 2}, {"b", 9, 2}, {"c", 9, 0}},
       "BT 0.000 0.000 0.000 rg 1 0 0 1 50.00 700.00 Tm 2.00 Ts /F1 9.00 Tf (a) Tj /F1 9.00 Tf "
       "(b) Tj 0.00 Ts /F1 9.00 Tf (c) Tj ET\n"},
      {{{"", 10, 0}, {"\r", 5, 3}}, ""},
  };
  for (const auto& c : cases) {
    auto ctx = no_font();
    std::string out;
    push_pdf_text_parts(ctx, out, "F1", 50, 700, kBlack, c.parts);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(PdfText, NumbersNeverLeaveTheRange) {
  auto ctx = no_font();
  std::string out;
  // NaN becomes 0 for the size and for blue, the coordinates are clamped to 32767 either way, and
  // colour parts to 0..1, so 2 turns into 1 and -1 into 0. PDF has no notation for NaN, infinity
  // or exponents, so one such number would spoil the page content.
  push_pdf_text_ctx(ctx, out, "F1", std::nan(""), 1e300, -std::numeric_limits<double>::infinity(),
                    {2, -1, std::nan("")}, "x");
  EXPECT_EQ(out, "BT 1.000 0.000 0.000 rg 1 0 0 1 32767.00 -32767.00 Tm /F1 0.00 Tf (x) Tj ET\n");
}

TEST(PdfText, EmbeddedFontFromTheEnvironment) {
  if (!std::filesystem::exists(kDejaVu))
    TAVRO_SKIP_OR_FAIL() << "DejaVu Sans missing (fonts-dejavu-core)";
  // Must be set before the first draw that needs a font, since the load is tried once per context.
  // The variable stays set for the rest of the process.
  setenv("TAVRO_TTF_PATH", kDejaVu, 1);
  PdfRenderContext ctx;
  ctx.find_fallback_fonts = nullptr;
  const std::string latin = draw(ctx, "Citt\u00e0");
  EXPECT_FALSE(ctx.font_load_attempted) << "WinAnsi text never looks for a font";
  // U+0107 is not in WinAnsi, so this call is the one that triggers the load.
  const std::string out = draw(ctx, "Citt\u00e0 \u0107\u0107 \u6771x");
  EXPECT_TRUE(ctx.font_load_attempted);
  ASSERT_FALSE(ctx.font_bytes.empty());
  // Entries are keyed by glyph id, so the two c-acutes share one.
  ASSERT_EQ(ctx.used_glyphs.size(), 1u) << "DejaVu Sans has c-acute, not the CJK ideograph";
  const auto [glyph, use] = *ctx.used_glyphs.begin();
  EXPECT_EQ(use.character, U'\u0107');
  EXPECT_GE(use.width, 200u);
  char hex[16];
  // The glyph id depends on the installed font file, so the expected text is built from the
  // recorded id. Each glyph is four hex digits, and two neighbours share one string.
  std::snprintf(hex, sizeof hex, "<%04X%04X>", glyph, glyph);
  EXPECT_NE(out.find(std::string("/F1 10.00 Tf (Citt\\340 ) Tj /F6 10.00 Tf ") + hex +
                     " Tj /F1 10.00 Tf ( ?x) Tj ET"),
            std::string::npos)
      << out;
}

TEST(PdfText, WrapAndTruncate) {
  using V = std::vector<std::string>;
  // The requested 5 is raised to a larger minimum: "three four" (10 columns) stays whole, while
  // "one two three" (13) is split.
  EXPECT_EQ(wrap_text_lines("one two three four five", 5), (V{"one two", "three four", "five"}));
  EXPECT_EQ(wrap_text_lines("a\n\nb", 20), (V{"a", "", "b"}));
  // Empty text still gives one empty line, and a final newline opens another, so the caller gets a
  // line for each break.
  EXPECT_EQ(wrap_text_lines("", 20), V{""});
  EXPECT_EQ(wrap_text_lines("a\n", 20), (V{"a", ""}));
  const std::string word(30, 'w');
  // The 30 letters are cut into 12, 12 and 6, and the remainder goes on as a normal line, which
  // has room for " xy".
  EXPECT_EQ(wrap_text_lines(word + " xy", 12),
            (V{std::string(12, 'w'), std::string(12, 'w'), "wwwwww xy"}));
  EXPECT_EQ(wrap_text_lines("ab " + word, 12), (V{"ab", word}));
  // Thirteen characters take 26 bytes in UTF-8. Counting bytes would give three lines, or cut a
  // character in half.
  EXPECT_EQ(
      wrap_text_lines(
          "\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8", 12)
          .size(),
      2u);
  // The ellipsis counts towards the limit, so 8 leaves room for seven letters. Text of exactly 8
  // is left whole.
  EXPECT_EQ(truncate_chars("Relazione annuale", 8), "Relazio\u2026");
  EXPECT_EQ(truncate_chars("Relazion", 8), "Relazion");
  // A wide character (CJK, emoji) takes two columns of the line.
  const std::string tokyo = "\u6771\u4eac";
  EXPECT_EQ(wrap_text_lines(tokyo + tokyo + tokyo + tokyo, 12), (V{tokyo + tokyo + tokyo, tokyo}));
  // The first word and the space take 5 columns and the next word 8, which makes 13 and forces the
  // break. The second line then holds 8 + 1 + 2 = 11.
  EXPECT_EQ(wrap_text_lines(tokyo + " " + tokyo + tokyo + " ab", 12),
            (V{tokyo, tokyo + tokyo + " ab"}));
  // One column plus five rockets is 11. A sixth would reach 13, so the line ends one column short
  // instead of splitting a wide character.
  EXPECT_EQ(wrap_text_lines("a\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680", 12),
            (V{"a\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680", "\U0001F680"}));
  // Of 6 columns the ellipsis takes one. Two ideographs use 4 of the remaining 5, and a third
  // would need 6.
  EXPECT_EQ(truncate_chars(tokyo + tokyo + "x", 6), tokyo + "\u2026");
  EXPECT_EQ(truncate_chars(tokyo + tokyo, 8), tokyo + tokyo);
  EXPECT_EQ(truncate_chars("\u6771", 1), "\u2026") << "nothing fits before the ellipsis";
  // Parentheses and the backslash get a backslash, while the newline and the byte above ASCII
  // become three-digit octal.
  EXPECT_EQ(encode_pdf_byte_literal_bytes(std::string("(\\)\n\xE0", 5)), "(\\(\\\\\\)\\012\\340)");
}

// A TrueType file with the given cmap subtables (platform, encoding,
// subtable bytes) and 3 glyphs of advance 100 at 2048 units per em.
std::string make_font(const std::vector<std::tuple<uint16_t, uint16_t, std::string>>& subtables,
                      std::string_view magic = std::string_view("\0\1\0\0", 4)) {
  using testing::put32;
  // Numbers in a TrueType file are big-endian, so the high byte goes first.
  const auto put16 = [](std::string& s, uint16_t v) {
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v);
  };
  // Bytes 18 and 19 of head hold the units per em, against which widths are scaled.
  std::string head(54, '\0');
  head[18] = 0x08, head[19] = 0x00;  // 2048
  // The last two bytes of hhea count the full entries in hmtx, so this 3 must match the loop
  // below.
  std::string hhea(36, '\0');
  hhea[35] = 3;
  std::string hmtx;
  // Each entry is an advance followed by a left side bearing.
  for (int i = 0; i < 3; ++i) put16(hmtx, 100), put16(hmtx, 0);
  std::string cmap;
  put16(cmap, 0);
  put16(cmap, static_cast<uint16_t>(subtables.size()));
  // Subtable offsets count from the start of cmap, so the first body lies after the 4-byte header
  // and one 8-byte record per subtable. With two subtables that is 20.
  uint32_t offset = 4 + 8 * static_cast<uint32_t>(subtables.size());
  std::string bodies;
  for (const auto& [p, e, body] : subtables) {
    put16(cmap, p);
    put16(cmap, e);
    put32(cmap, offset + static_cast<uint32_t>(bodies.size()));
    bodies += body;
  }
  cmap += bodies;
  return testing::sfnt({{"cmap", cmap}, {"head", head}, {"hhea", hhea}, {"hmtx", hmtx}}, 0, magic);
}

// Format 4 mapping [first, first + 2] to glyphs 1..3 with idDelta.
std::string format4(uint16_t first) {
  std::string s;
  const auto put16 = [&](uint16_t v) {
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v);
  };
  // Format 4, 32 bytes in all, language 0, and twice the segment count (4, so two segments). The
  // three search fields stay zero.
  put16(4), put16(32), put16(0), put16(4), put16(0), put16(0), put16(0);
  // The format requires a last segment that ends at 0xFFFF, so the real range is followed by a
  // closing one.
  put16(first + 2), put16(0xFFFF);  // end codes
  put16(0);
  put16(first), put16(0xFFFF);                        // start codes
  // The glyph is code plus delta modulo 65536. For first = 0x100 the delta is 0xFF01, and 0x101 +
  // 0xFF01 = 0x10002, which wraps to glyph 2. The closing segment's delta of 1 sends 0xFFFF to
  // glyph 0.
  put16(static_cast<uint16_t>(1 - first)), put16(1);  // deltas
  // A range offset of zero means the delta alone gives the glyph, so no glyph array follows.
  put16(0), put16(0);
  return s;
}

// Format 12 with one group [first, first + 2] -> glyph 1.
std::string format12(uint32_t first) {
  std::string s;
  s += std::string("\0\x0C\0\0", 4);
  // The length is a 16-byte header plus one group of 12 bytes. Another group would have to change
  // both this and the group count.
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
  // Format 12 is chosen although the format 4 subtable comes first. The two are not merged, which
  // is why U+0100 has no glyph below.
  EXPECT_EQ(face->cmap_format, 12);
  EXPECT_EQ(truetype_glyph_id(both, *face, U'\U0001F601'), 2);
  EXPECT_EQ(truetype_glyph_id(both, *face, U'\u0100'), 0);
  // An advance of 100 at 2048 units per em is 48 thousandths after rounding down.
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
  // A subtable for platform 1 alone does not count as a usable character map.
  EXPECT_FALSE(read_truetype_face(make_font({{1, 0, format4(0x100)}})));
  // Every cut of a good file is refused or read without reading outside it.
  for (size_t n = 0; n < both.size(); n += 3) {
    // The cut is a string of its own, so a read past its end cannot land unnoticed in the rest of
    // the good font. The results are ignored, since what matters is that the calls stay within
    // bounds.
    const std::string cut = both.substr(0, n);
    if (auto f = read_truetype_face(cut)) {
      truetype_glyph_id(cut, *f, U'\U0001F601');
      truetype_glyph_width(cut, *f, 2);
    }
  }
}

// Faces of plain files and collections, with outlines to embed.
TEST(PdfTrueType, OutlineFacesAndCollections) {
  using testing::cmap_format4;
  using testing::outline_collection;
  using testing::outline_font;
  const std::string plain = outline_font(cmap_format4(0x4E00));
  auto face = read_outline_face(plain, 0);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->directory, 0u);
  EXPECT_EQ(truetype_glyph_id(plain, *face, U'\u4E01'), 2);
  EXPECT_EQ(truetype_glyph_width(plain, *face, 1), 600u);
  EXPECT_FALSE(read_outline_face(plain, 1)) << "a plain file has one face";

  const std::string ttc = outline_collection();
  auto second = read_outline_face(ttc, 1);
  ASSERT_TRUE(second);
  // A collection begins with its own header, so the table directory of a face in it cannot be at 0
  // as in a plain file.
  EXPECT_GT(second->directory, 0u);
  EXPECT_EQ(truetype_glyph_id(ttc, *second, U'\uAC02'), 3);
  // Each face answers from its own character map: U+4E00 belongs to face 0 and is unknown to face
  // 1.
  EXPECT_EQ(truetype_glyph_id(ttc, *second, U'\u4E00'), 0);
  auto first = read_outline_face(ttc, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(truetype_glyph_id(ttc, *first, U'\u4E00'), 1);
  EXPECT_FALSE(read_outline_face(ttc, 2));
  EXPECT_FALSE(read_truetype_face(ttc)) << "the embedded font is never a collection";

  // A font without outlines to take, or of another kind, is refused.
  EXPECT_FALSE(read_outline_face(make_font({{3, 1, format4(0x100)}}), 0));
  std::string otto = plain;
  // Just the four magic bytes change, so the refusal can come from nothing else.
  otto.replace(0, 4, "OTTO");
  EXPECT_FALSE(read_outline_face(otto, 0));
  // Every cut is refused or read without reading outside it.
  for (size_t n = 0; n < ttc.size(); n += 5) {
    const std::string cut = ttc.substr(0, n);
    for (uint32_t index : {0u, 1u}) {
      if (auto f = read_outline_face(cut, index)) {
        truetype_glyph_id(cut, *f, U'\uAC01');
        // Glyph 2 is built from glyph 3, so this also follows composite references into data that
        // may be cut off.
        subset_truetype_font(cut, *f, {1, 2, 3});
        truetype_postscript_name(cut, *f);
      }
    }
  }
}

// A subset keeps the drawn outlines and those they are made of, each glyph
// at its own id, and is a well-formed font file.
TEST(PdfTrueType, SubsetKeepsTheDrawnOutlines) {
  const std::string ttc = testing::outline_collection();
  auto face = read_outline_face(ttc, 1);
  ASSERT_TRUE(face);
  // Only glyph 2 is asked for. Glyph 3 must come in as its component and glyph 0 without being
  // named.
  const std::string sub = subset_truetype_font(ttc, *face, {2});
  ASSERT_FALSE(sub.empty());
  const detail::Tables t = detail::read_tables(sub, 0);
  ASSERT_TRUE(t.glyf.found && t.loca.found && t.head.found && t.hhea.found && t.hmtx.found &&
              t.maxp.found && t.prep.found);
  EXPECT_FALSE(t.cmap.found) << "glyph ids are drawn as they are";
  EXPECT_EQ(*detail::s16(sub, t.head.offset + 50), 1) << "long loca";
  const auto glyphs = testing::outline_glyphs();
  // A glyph's bytes run from its loca entry to the next one, so equal entries mean no outline.
  // Entries are read as 4 bytes, which relies on the long format checked above.
  auto outline = [&](uint32_t g) {
    const uint32_t from = *detail::u32(sub, t.loca.offset + 4 * g);
    const uint32_t to = *detail::u32(sub, t.loca.offset + 4 * (g + 1));
    return sub.substr(t.glyf.offset + from, to - from);
  };
  // Comparing just the leading bytes allows for padding after an outline.
  EXPECT_EQ(outline(0).substr(0, glyphs[0].size()), glyphs[0]) << ".notdef is kept";
  EXPECT_EQ(outline(1), "") << "not drawn";
  EXPECT_EQ(outline(2).substr(0, glyphs[2].size()), glyphs[2]) << "drawn";
  EXPECT_EQ(outline(3).substr(0, glyphs[3].size()), glyphs[3]) << "part of glyph 2";
  // hmtx entries are 4 bytes each, so glyph 1 starts at 4 and glyph 2 at 8. Undrawn glyphs keep
  // their slots, or the later ids would shift.
  EXPECT_EQ(*detail::u16(sub, t.hmtx.offset + 4), 0) << "glyph 1 keeps no advance";
  EXPECT_EQ(*detail::u16(sub, t.hmtx.offset + 8), 700) << "glyph 2 keeps its advance";
  // Tables in order of tag, and the whole file sums to the font magic.
  uint32_t sum = 0;
  // The sum wraps at 32 bits on purpose: the adjustment field in head is chosen so that the total
  // comes to this constant.
  for (size_t i = 0; i + 4 <= sub.size(); i += 4) sum += *detail::u32(sub, i);
  EXPECT_EQ(sum, 0xB1B0AFBAu);
  std::string previous;
  // The table count is at byte 4, and 16-byte records that begin with the tag follow from byte 12.
  // The strict comparison also rules out a tag that appears twice.
  for (uint32_t i = 0; i < *detail::u16(sub, 4); ++i) {
    const std::string tag = sub.substr(12 + 16 * i, 4);
    EXPECT_LT(previous, tag);
    previous = tag;
  }

  // DejaVu Sans draws c-acute as a composite of c and the accent.
  if (!std::filesystem::exists(kDejaVu))
    TAVRO_SKIP_OR_FAIL() << "DejaVu Sans missing (fonts-dejavu-core)";
  const std::string dejavu = testing::read_file(kDejaVu);
  auto dv = read_outline_face(dejavu, 0);
  ASSERT_TRUE(dv);
  EXPECT_EQ(truetype_postscript_name(dejavu, *dv), "DejaVuSans");
  const uint16_t c_acute = truetype_glyph_id(dejavu, *dv, U'\u0107');
  const uint16_t c = truetype_glyph_id(dejavu, *dv, U'c');
  const std::string small = subset_truetype_font(dejavu, *dv, {c_acute});
  const detail::Tables st = detail::read_tables(small, 0);
  // The id of c from the full font can index the subset because ids are not renumbered.
  const uint32_t from = *detail::u32(small, st.loca.offset + 4 * c);
  const uint32_t to = *detail::u32(small, st.loca.offset + 4 * (c + 1));
  EXPECT_GT(to, from) << "the c of the c-acute is kept";
  EXPECT_LT(small.size(), dejavu.size() / 3);
}

// Characters that neither WinAnsi, Symbol nor the embedded font has come
// from installed fonts, each asked of the system once per document.
TEST(PdfText, InstalledFontsDrawWhatTheEmbeddedFontLacks) {
  namespace fs = std::filesystem;
  const fs::path dir = testing::scratch_dir("fallback");
  const fs::path ttc = dir / "cjk.ttc", emoji = dir / "emoji.ttf";
  testing::write_file(ttc, testing::outline_collection());
  testing::write_file(emoji, testing::outline_font(testing::cmap_format12(0x1F680)));
  std::vector<char32_t> asked;
  PdfRenderContext ctx;
  ctx.font_load_attempted = true;
  // The answer is the same list for any character, so the drawing code itself must pass over the
  // missing file and the faces that lack the glyph. The lambda holds references to locals, and
  // copies of the context made below still record into the same list.
  ctx.find_fallback_fonts = [&](char32_t c) {
    asked.push_back(c);
    return std::vector<PdfFontFileRef>{{(dir / "missing.ttf").string(), 0},
                                       {ttc.string(), 0},
                                       {ttc.string(), 1},
                                       {emoji.string(), 0}};
  };
  const std::string text = "\uAC00\uAC01 \U0001F680x\uAC01\u4E00\u0107";
  // Fonts are numbered in the order they are first drawn with: /F7 is face 1 of the collection,
  // /F8 the emoji font and /F9 face 0. The second U+AC01 goes back to /F7, and U+0107, which none
  // of them has, becomes a question mark.
  EXPECT_EQ(
      draw(ctx, text),
      "BT 0.000 0.000 0.000 rg 1 0 0 1 50.00 700.00 Tm /F7 10.00 Tf <00010002> Tj /F1 10.00 Tf "
      "( ) Tj /F8 10.00 Tf <0001> Tj /F1 10.00 Tf (x) Tj /F7 10.00 Tf <0002> Tj /F9 10.00 Tf "
      "<0001> Tj /F1 10.00 Tf (?) Tj ET\n");
  // U+AC00 took face 1 (face 0, read first, lacks it), the rocket the emoji
  // font; U+4E00 is in face 0, kept since, so the system is not asked.
  EXPECT_EQ(asked, (std::vector<char32_t>{0xAC00, 0x1F680, 0x0107}));
  ASSERT_EQ(ctx.fallback_fonts.size(), 3u);
  // Face 0 was set aside while U+AC00 was looked up, and left this list when U+4E00 needed it.
  EXPECT_TRUE(ctx.fallback_faces_unused.empty());
  // Both faces come from one file, so the directory offset is what tells them apart.
  EXPECT_EQ(ctx.fallback_fonts[0].face.directory,
            read_outline_face(testing::read_file(ttc), 1)->directory);
  EXPECT_EQ(ctx.fallback_fonts[0].used_glyphs.size(), 2u);
  EXPECT_EQ(ctx.fallback_fonts[0].used_glyphs.at(1).character, U'\uAC00');
  EXPECT_EQ(ctx.fallback_fonts[0].used_glyphs.at(1).width, 600u);
  EXPECT_EQ(ctx.fallback_fonts[1].used_glyphs.at(1).character, U'\U0001F680');
  EXPECT_EQ(draw(ctx, text), draw(ctx, text));
  EXPECT_EQ(asked.size(), 3u) << "what was found, or not, is not asked again";

  // The limits: once reached, characters take their replacement unasked.
  PdfRenderContext limited = ctx;
  limited.fallback_fonts.clear();
  // The copy brings along what earlier draws learned. Unless that is cleared, U+AC00 would be
  // drawn from memory and the search limit never reached.
  limited.drawn_with.clear();
  limited.fallback_files_tried.clear();
  limited.fallback_searches = kMaxFallbackSearches;
  EXPECT_NE(draw(limited, "\uAC00").find("(?) Tj"), std::string::npos);
  EXPECT_EQ(asked.size(), 3u);
  PdfRenderContext full = ctx;
  full.drawn_with.clear();
  // U+0107 is remembered as having no font. Forgetting that makes the full font list, not the
  // memory, the reason for the question mark.
  full.characters_without_font.clear();
  // The free places are filled with copies of the emoji font, which has no glyph for U+0107.
  full.fallback_fonts.resize(kMaxFallbackFonts, ctx.fallback_fonts[1]);
  EXPECT_NE(draw(full, "\u0107").find("(?) Tj"), std::string::npos);
  EXPECT_EQ(asked.size(), 3u);
}

}  // namespace
}  // namespace tavro::pdf
