// File assembly: object numbering, the exact bytes of a minimal file, the
// document-information strings, the embedded font objects and image
// resources.
#include <gtest/gtest.h>

#include <cmath>

#include "core/pdf/pdf.h"
#include "font_fixtures.h"

namespace tavro::pdf {
namespace {

// Returns the text between the object header and endobj, or an empty string when the object is
// absent. The newline in front of the number matters: without it a search for object 1 would also
// match the end of "11 0 obj".
std::string body_of(const std::string& file, int number) {
  const std::string head = "\n" + std::to_string(number) + " 0 obj\n";
  const size_t at = file.find(head);
  if (at == std::string::npos) return {};
  const size_t end = file.find("endobj\n", at);
  return file.substr(at + head.size(), end - at - head.size());
}

TEST(PdfAssembly, NoPagesIsAnError) {
  auto r = assemble_pdf_document("t", "a", "s", {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "PDF requires at least one page");
}

// Pins the fixed numbering of the smallest file: 1 is the catalog, 2 the information dictionary, 3
// the page tree, 4 to 8 the standard fonts, 9 the page and 10 its content. The trailer says Size
// 11 because entry 0 of the cross-reference table counts too.
TEST(PdfAssembly, OneEmptyPage) {
  auto r = assemble_pdf_document("T", "", "S", {{595.28, 841.89, "", {}}}, {});
  ASSERT_TRUE(r);
  const std::string& f = *r;
  EXPECT_TRUE(f.starts_with("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n"));
  EXPECT_NE(f.find("/Size 11 /Root 1 0 R /Info 2 0 R"), std::string::npos);
  // The newline before endstream is not part of the data, so the length stays 0.
  EXPECT_EQ(body_of(f, 10), "<< /Length 0 >>\nstream\n\nendstream\n");
  EXPECT_EQ(body_of(f, 3), "<< /Type /Pages /Count 1 /Kids [ 9 0 R ] >>\n");
  EXPECT_NE(body_of(f, 9).find("/MediaBox [0 0 595.28 841.89]"), std::string::npos);
  EXPECT_EQ(body_of(f, 9).find("/F6"), std::string::npos);
  // The cross-reference offsets point at the objects.
  const size_t xref = f.find("xref\n");
  // A cross-reference entry is exactly 20 bytes, so adding 20 steps over the free entry 0 to that
  // of object 1. Its offset is 15: nine bytes for the version line and six for the binary comment
  // line.
  const size_t first = f.find("0000000000 65535 f \n", xref) + 20;
  EXPECT_EQ(f.substr(first, 20), "0000000015 00000 n \n");
  // The number starts ten characters after the start of the startxref keyword, which is the length
  // of that word and its newline.
  const size_t startxref = std::stoul(f.substr(f.find("startxref\n") + 10));
  EXPECT_EQ(startxref, xref);
}

// Text that the one-byte encoding can hold becomes a literal string with octal and backslash
// escapes, so U+00E0 is written as \340. A single character outside it moves the whole string to
// UTF-16BE in hex behind the FEFF mark. U+1F600 then needs the surrogate pair D83D DE00. A CR LF
// pair becomes one space.
TEST(PdfAssembly, InfoStrings) {
  struct Case {
    std::string text, token;
  } cases[] = {
      {"Citt\u00e0 (bozza)", "(Citt\\340 \\(bozza\\))"},
      {"", "()"},
      {"Riga 1\r\nRiga 2", "(Riga 1 Riga 2)"},
      {"back\\slash", "(back\\\\slash)"},
      {"\u65e5\u672c", "<FEFF65E5672C>"},
      {"Alfa \u03b1", "<FEFF0041006C00660061002003B1>"},
      {"\U0001F600", "<FEFFD83DDE00>"},
      // WinAnsi has these, PDFDocEncoding puts other characters there: the
      // UTF-16 form keeps them readable.
      {"Budget \u20AC", "<FEFF004200750064006700650074002020AC>"},
      {"\u201Cx\u201D", "<FEFF201C0078201D>"},
      {"a\u2013b", "<FEFF006120130062>"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_pdf_info_string(c.text), c.token) << c.text;
}

// With an embedded font and two images the numbers shift: 9 to 13 are the font file, descriptor,
// descendant font, ToUnicode map and composite font, 14 and 15 the images, 16 and 17 the first
// page and its content, 18 and 19 the second. Inserting an object anywhere moves all later ones.
TEST(PdfAssembly, ObjectNumbersWithFontAndImages) {
  PdfRenderContext ctx;
  ctx.font_bytes = std::string(200, 'x');
  ctx.face.x_min = -100;
  ctx.face.ascent = 900;
  ctx.face.descent = -200;
  // Together with glyph 0x0123 below this makes 251 glyphs. A bfchar block may hold at most 100
  // entries, so the map is split into blocks of 100, 100 and 51.
  for (uint16_t g = 1; g <= 250; ++g) ctx.used_glyphs[g] = {U'a', 500};
  ctx.used_glyphs[0x0123] = {U'\U0001F600', 600};
  ctx.images.push_back({"data", "/DeviceCMYK", "/DCTDecode", 2, 3, 8, "[1 0 1 0 1 0 1 0]"});
  ctx.images.push_back({"data", "/DeviceRGB", "/FlateDecode", 2, 3, 8, ""});
  // Im1 refers to image 0, which exists, while Im9 refers to index 5 of a list of two. The
  // unusable reference is left out, so the second page ends up with an empty XObject dictionary
  // instead of a dangling object number.
  std::vector<PdfPageSpec> pages = {{960, 540, "x", {{"Im1", 0}, {"Im9", 5}}},
                                    {960, 540, "y", {{"Im9", 5}}}};
  auto r = assemble_pdf_document("t", "a", "s", pages, ctx);
  ASSERT_TRUE(r);
  EXPECT_NE(body_of(*r, 9).find("/Filter /FlateDecode /Length1 200"), std::string::npos);
  EXPECT_NE(body_of(*r, 10).find(
                "/FontBBox [-100 0 0 0] /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 900"),
            std::string::npos);
  EXPECT_NE(body_of(*r, 11).find("/W [ 1 [500] 2 [500] "), std::string::npos);
  const std::string cmap = body_of(*r, 12);
  EXPECT_NE(cmap.find("100 beginbfchar\n<0001> <0061>\n"), std::string::npos);
  EXPECT_NE(cmap.find("51 beginbfchar\n"), std::string::npos);
  EXPECT_NE(cmap.find("<0123> <D83DDE00>\n"), std::string::npos);
  EXPECT_NE(body_of(*r, 13).find("/DescendantFonts [ 11 0 R ] /ToUnicode 12 0 R"),
            std::string::npos);
  EXPECT_NE(body_of(*r, 14).find("/ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter /DCTDecode "
                                 "/Decode [1 0 1 0 1 0 1 0] /Length 4"),
            std::string::npos);
  EXPECT_NE(body_of(*r, 16).find("/F6 13 0 R >> /XObject << /Im1 14 0 R >>"), std::string::npos);
  EXPECT_NE(body_of(*r, 18).find("/XObject << >>"), std::string::npos);
  EXPECT_EQ(body_of(*r, 3), "<< /Type /Pages /Count 2 /Kids [ 16 0 R 18 0 R ] >>\n");
}

// Loaded font bytes alone are not enough: with no used glyphs neither the font objects nor the F6
// resource name may appear.
TEST(PdfAssembly, UnusedFontWritesNoFontObjects) {
  PdfRenderContext ctx;
  ctx.font_bytes = std::string(200, 'x');
  auto r = assemble_pdf_document("t", "a", "s", {{100, 100, "", {}}}, ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->find("TavroUnicodeSans"), std::string::npos);
  EXPECT_EQ(r->find("/F6"), std::string::npos);
}

// The installed fonts text was drawn from follow the embedded font, five
// objects each, as subsets named after their glyphs; one nothing was drawn
// from writes nothing.
TEST(PdfAssembly, FallbackFontsFollowTheEmbeddedFont) {
  // The made-up face maps U+4E00 to U+4E02 to glyphs 1 to 3, so U+4E01 is glyph 2, whose advance
  // is 700. The used glyph entered below agrees with both.
  const std::string font = testing::outline_font(testing::cmap_format4(0x4E00));
  const PdfFontFace face = *read_outline_face(font, 0);
  PdfRenderContext ctx;
  ctx.font_bytes = std::string(200, 'x');
  ctx.used_glyphs[1] = {U'\u0107', 500};
  ctx.fallback_fonts.push_back({font, face, "", {}});
  ctx.fallback_fonts.push_back({font, face, "Made-Up", {{2, {U'\u4E01', 700}}}});
  auto r = assemble_pdf_document("t", "a", "s", {{100, 100, "", {}}}, ctx);
  ASSERT_TRUE(r);
  EXPECT_NE(body_of(*r, 13).find("/BaseFont /TavroUnicodeSans"), std::string::npos);
  // Length1 is the size of the font program before compression, so the expected value comes from
  // building the same subset here. Glyph 2 is a composite that refers to glyph 3.
  const std::string program = subset_truetype_font(font, face, {2});
  EXPECT_NE(body_of(*r, 14).find("/Length1 " + std::to_string(program.size())), std::string::npos);
  const std::string descriptor = body_of(*r, 15);
  const size_t name = descriptor.find("/FontName /");
  ASSERT_NE(name, std::string::npos);
  // The eleven characters skipped are "/FontName /". What follows is the subset tag, six capital
  // letters and a plus sign, before the font's own name.
  const std::string tag = descriptor.substr(name + 11, 7);
  EXPECT_EQ(tag.size(), 7u);
  EXPECT_EQ(tag.back(), '+');
  for (size_t i = 0; i < 6; ++i) EXPECT_TRUE(tag[i] >= 'A' && tag[i] <= 'Z') << tag;
  EXPECT_NE(descriptor.find(tag + "Made-Up /Flags 32"), std::string::npos) << descriptor;
  EXPECT_NE(body_of(*r, 16).find("/W [ 2 [700] ] /CIDToGIDMap /Identity"), std::string::npos);
  EXPECT_NE(body_of(*r, 17).find("<0002> <4E01>"), std::string::npos);
  EXPECT_NE(body_of(*r, 18).find("/DescendantFonts [ 16 0 R ] /ToUnicode 17 0 R"),
            std::string::npos);
  // The first fallback font drew nothing: F7 is absent, the second is F8.
  EXPECT_NE(body_of(*r, 19).find("/F6 13 0 R /F8 18 0 R >>"), std::string::npos) << body_of(*r, 19);
  EXPECT_EQ(r->find("/F7"), std::string::npos);

  // Without the embedded font the fallback fonts start at 9; the same
  // glyphs give the same name.
  PdfRenderContext alone;
  // The font that was F8 is now first in the list and becomes F7, because the resource name
  // follows the position in that list. Its five objects take 9 to 13, which puts the page at 14.
  alone.fallback_fonts.push_back(ctx.fallback_fonts[1]);
  auto a = assemble_pdf_document("t", "a", "s", {{100, 100, "", {}}}, alone);
  ASSERT_TRUE(a);
  EXPECT_NE(body_of(*a, 10).find("/FontName /" + tag + "Made-Up"), std::string::npos);
  EXPECT_NE(body_of(*a, 14).find("/F1 4 0 R /F2 5 0 R /F3 6 0 R /F4 7 0 R /F5 8 0 R /F7 13 0 R >>"),
            std::string::npos)
      << body_of(*a, 14);
}

// Page sides are held between 3 and 14400 points. NaN needs care because comparisons with it are
// false, so a plain clamp would let it through; here it ends at the lower limit, like 0 and -5.
TEST(PdfAssembly, PageBoxesStayInRange) {
  const double nan = std::nan("");
  auto r = assemble_pdf_document("t", "a", "s", {{nan, 1e308, "", {}}, {0, -5, "", {}}}, {});
  ASSERT_TRUE(r);
  EXPECT_NE(r->find("/MediaBox [0 0 3.00 14400.00]"), std::string::npos);
  EXPECT_NE(r->find("/MediaBox [0 0 3.00 3.00]"), std::string::npos);
}

// Numbers start at 1, since object 0 is the free entry of the table, and are reserved before a
// body is set. In the stream case the dictionary text is trimmed and Length added. Data that
// already ends in a newline gets no second one before endstream.
TEST(PdfArena, StreamsAndDicts) {
  PdfObjectArena a;
  EXPECT_EQ(a.reserve(), 1u);
  EXPECT_EQ(a.reserve(), 2u);
  a.set_dict(1, "");
  EXPECT_EQ(a.body(1), "\n");
  a.set_stream(2, "  /Filter /X  ", "ab\n");
  EXPECT_EQ(a.body(2), "<< /Filter /X /Length 3 >>\nstream\nab\nendstream\n");
}

}  // namespace
}  // namespace tavro::pdf
