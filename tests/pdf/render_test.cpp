// The three renderers end to end: their layout rules on the content text,
// and the written files as qpdf and poppler read them (structure, page sizes
// and metadata, text with Unicode, which fonts are embedded, where ink lands).
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include <cmath>
#include <limits>

#include "core/pdf/pdf.h"
#include "core/util/base64.h"
#include "deck/deck_test_util.h"
#include "pdf_test_util.h"

namespace tavro::pdf {
namespace {

using namespace tavro::pdf::testing;

// The value of one pdfinfo line ("Pages:   12" gives "12").
std::string info_field(const std::string& info, const std::string& key) {
  const size_t at = info.find(key + ":");
  if (at == std::string::npos) return {};
  const size_t end = info.find('\n', at);
  return squash(info.substr(at + key.size() + 1, end - at - key.size() - 1));
}

struct Checked {
  fs::path file;
  std::string info, text, fonts;
};

// Writes the file, asserts qpdf --check passes and reads it back with poppler.
Checked check_with_readers(const std::string& name, const std::string& bytes) {
  static const fs::path dir = scratch_dir("render");
  Checked c;
  c.file = dir / (name + ".pdf");
  write_file(c.file, bytes);
  const auto q = run("qpdf --check " + quote(c.file.string()));
  EXPECT_EQ(q.status, 0) << q.output;
  EXPECT_EQ(q.output.find("WARNING"), std::string::npos) << q.output;
  c.info = run("pdfinfo " + quote(c.file.string())).output;
  c.text = squash(run("pdftotext " + quote(c.file.string()) + " -").output);
  c.fonts = run("pdffonts " + quote(c.file.string())).output;
  return c;
}

document::DocxParagraph para(std::string style, std::string text) {
  document::DocxParagraph p;
  p.style = std::move(style);
  p.runs.push_back({.text = std::move(text)});
  return p;
}

std::string png_uri(const std::string& png) {
  return "data:image/png;base64," + base64_encode(png);
}

TEST(DocxPdf, EmptyPayloadIsOnePageWithDecorationOnly) {
  document::DocxExportPayload p;
  p.title = "Vuoto";
  auto file = build_docx_pdf_bytes(p);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->pages, 1u);
  EXPECT_NE(file->bytes.find("(PAG. 1 / 1) Tj"), std::string::npos);
  EXPECT_NE(file->bytes.find("/MediaBox [0 0 595.28 841.89]"), std::string::npos);
}

TEST(DocxPdf, PageGeometryFollowsTheSetup) {
  struct Case {
    std::optional<document::DocxPageSetup> setup;
    std::string media_box;
    std::string header_at;  // the header text position shows the margin
  } cases[] = {
      {std::nullopt, "[0 0 595.28 841.89]", "72.00 781.89 Tm"},
      {document::DocxPageSetup{.margin_twips = 0}, "[0 0 595.28 841.89]", "36.00 817.89 Tm"},
      {document::DocxPageSetup{.margin_twips = 4000}, "[0 0 595.28 841.89]", "96.00 757.89 Tm"},
      {document::DocxPageSetup{.format = "letter"}, "[0 0 595.28 841.89]", "72.00 781.89 Tm"},
      {document::DocxPageSetup{.format = "LETTER", .orientation = "landscape"},
       "[0 0 792.00 612.00]", "72.00 552.00 Tm"},
  };
  for (const auto& c : cases) {
    document::DocxExportPayload p;
    p.page_setup = c.setup;
    auto file = build_docx_pdf_bytes(p);
    ASSERT_TRUE(file);
    EXPECT_NE(file->bytes.find("/MediaBox " + c.media_box), std::string::npos) << c.media_box;
    EXPECT_NE(file->bytes.find(c.header_at), std::string::npos) << c.header_at;
  }
}

TEST(DocxPdf, BlocksLayOutAsDescribed) {
  document::DocxExportPayload p;
  p.blocks.push_back(document::DocxPageBreak{});
  p.blocks.push_back(document::DocxPageBreak{});
  p.blocks.push_back(para("ordered", "uno"));
  p.blocks.push_back(para("ordered", "due"));
  p.blocks.push_back(document::DocxTable{{{"a", "b"}, {"1", "2", "3", "4", "5"}, {"x"}}, true});
  p.blocks.push_back(para("ordered", "di nuovo"));
  document::DocxParagraph mixed;
  mixed.style = "normal";
  mixed.runs.push_back({.text = "tenuto "});
  mixed.runs.push_back({.text = "tolto", .bold = true, .color = "#FF0000", .revision = "deletion"});
  mixed.runs.push_back({.text = "rosso", .color = "#008000"});
  p.blocks.push_back(mixed);
  p.blocks.push_back(para("bullet", "   "));
  p.blocks.push_back(document::DocxPageBreak{});
  auto file = build_docx_pdf_bytes(p);
  ASSERT_TRUE(file);
  const std::string& b = file->bytes;
  EXPECT_EQ(file->pages, 1u) << "leading and trailing page breaks add no page";
  EXPECT_NE(b.find("(1. uno)"), std::string::npos);
  EXPECT_NE(b.find("(2. due)"), std::string::npos);
  EXPECT_NE(b.find("(1. di nuovo)"), std::string::npos) << "a table restarts the numbering";
  EXPECT_NE(b.find("0.000 0.502 0.000 rg 1 0 0 1 72.00"), std::string::npos)
      << "the first kept run's colour; the deleted one gives nothing";
  EXPECT_EQ(b.find("tolto"), std::string::npos);
  EXPECT_NE(b.find("/F1 10.50 Tf (tenuto rosso)"), std::string::npos)
      << "the deleted bold run does not bold";
  EXPECT_NE(b.find("(\\225)"), std::string::npos) << "an empty bullet still prints its bullet";
  // Five bordered columns in each of the three rows; the header row dark and orange.
  size_t borders = 0;
  for (size_t at = b.find("0.50 w 0.840 0.820 0.790 RG"); at != std::string::npos;
       at = b.find("0.50 w 0.840 0.820 0.790 RG", at + 1)) {
    ++borders;
  }
  EXPECT_EQ(borders, 15u + 1u) << "15 cell borders and the footer rule";
  EXPECT_NE(b.find("0.160 0.150 0.140 rg"), std::string::npos);
  EXPECT_NE(b.find("0.976 0.506 0.020 rg 1 0 0 1 77.00"), std::string::npos);
}

TEST(DocxPdf, TablesTooLargeToDrawAreRefused) {
  document::DocxExportPayload p;
  document::DocxTable t;
  t.rows.push_back(std::vector<std::string>(2000, "x"));
  t.rows.resize(501);  // 501 rows x 2000 columns: each row draws every column
  p.blocks.push_back(t);
  auto file = build_docx_pdf_bytes(p);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(),
            "PDF export: table of 501 rows x 2000 columns exceeds kMaxTableGridCells (1000000)");
  p.blocks[0] = document::DocxTable{
      std::vector<std::vector<std::string>>(500, std::vector<std::string>(2000)), false};
  EXPECT_TRUE(build_docx_pdf_bytes(p));
}

// A merged cell is one box over its columns, open between its rows, with its
// text once; covered positions draw nothing of their own.
TEST(DocxPdf, MergedCellsSpanTheirGrid) {
  document::DocxExportPayload p;
  p.blocks.push_back(
      document::DocxTable{{{"wide", "", "x"}, {"", "", "y"}}, false, {{0, 0, 2, 2}}});
  auto file = build_docx_pdf_bytes(p);
  ASSERT_TRUE(file);
  const std::string& b = file->bytes;
  size_t rules = 0, boxes = 0;
  for (size_t at = b.find("0.50 w 0.840 0.820 0.790 RG"); at != std::string::npos;
       at = b.find("0.50 w 0.840 0.820 0.790 RG", at + 1)) {
    const std::string line = b.substr(at, b.find('\n', at) - at);
    (line.ends_with(" re S") ? boxes : rules) += 1;
  }
  EXPECT_EQ(boxes, 2u) << "the two plain cells";
  EXPECT_EQ(rules, 6u + 1u)
      << "three sides of the merged box in each of its rows, and the footer rule";
  // The merged box spans two of three columns of the 451.28-point text width.
  EXPECT_NE(b.find("72.00 729.89 m 72.00 749.89 l S"), std::string::npos);
  EXPECT_NE(b.find("372.85 729.89 m 372.85 749.89 l S"), std::string::npos)
      << b.substr(b.find("stream"), 600);
  size_t wide = 0;
  for (size_t at = b.find("(wide)"); at != std::string::npos; at = b.find("(wide)", at + 1)) ++wide;
  EXPECT_EQ(wide, 1u);
}

// A run colour that cannot be read on the white page prints in the style's
// colour; a readable one is kept.
TEST(DocxPdf, UnreadableRunColoursGiveWayToTheStyle) {
  struct Case {
    const char* colour;
    const char* fill;
  } cases[] = {{"#FFFFFF", "0.102 0.102 0.102 rg"},
               {"#FFFF66", "0.102 0.102 0.102 rg"},
               {"#C00000", "0.753 0.000 0.000 rg"},
               {"#767676", "0.463 0.463 0.463 rg"}};
  for (const Case& c : cases) {
    document::DocxExportPayload p;
    p.blocks.push_back(
        document::DocxParagraph{.style = "normal",
                                .align = "left",
                                .runs = {{.text = "parola", .color = std::string(c.colour)}}});
    auto file = build_docx_pdf_bytes(p);
    ASSERT_TRUE(file);
    EXPECT_NE(file->bytes.find(std::string(c.fill) + " 1 0 0 1 72.00"), std::string::npos)
        << c.colour;
  }
}

TEST(DocxPdf, ImagesAndPlaceholders) {
  document::DocxExportPayload p;
  p.blocks.push_back(
      document::DocxImage{png_uri(solid_png(2000, 100, 200, 0, 0)), "Largo", 2000, {}});
  p.blocks.push_back(document::DocxImage{png_uri(solid_png(10, 1000, 0, 0, 200)), "", 10, {}});
  p.blocks.push_back(document::DocxImage{"https://example.com/x.png", "Remota", 300, {}});
  auto file = build_docx_pdf_bytes(p);
  ASSERT_TRUE(file);
  const std::string& b = file->bytes;
  EXPECT_NE(b.find("q 451.28 0 0 36.00 72.00"), std::string::npos) << "W wide, 36 high";
  EXPECT_NE(b.find("q 96.00 0 0 320.00 72.00"), std::string::npos) << "96 wide, 320 high";
  EXPECT_NE(b.find("/Im1 Do Q"), std::string::npos);
  EXPECT_NE(b.find("/Im2 Do Q"), std::string::npos);
  EXPECT_NE(b.find("(MEDIA INCORPORATO: Remota)"), std::string::npos);
  EXPECT_NE(b.find("(Larghezza originale: 300 px \\267 OPC Binary Part)"), std::string::npos);
}

TEST(DocxPdf, LongDocumentsPaginateAndNumberEveryPage) {
  document::DocxExportPayload p;
  p.title = "Lungo";
  for (int i = 0; i < 3000; ++i)
    p.blocks.push_back(para("normal", "Paragrafo numero " + std::to_string(i)));
  document::DocxParagraph code;
  code.style = "code";
  std::string many;
  for (int i = 0; i < 120; ++i) many += "riga di codice " + std::to_string(i) + "\n";
  code.runs.push_back({.text = many});
  p.blocks.push_back(code);
  auto file = build_docx_pdf_bytes(p);
  ASSERT_TRUE(file);
  EXPECT_GT(file->pages, 50u);
  const std::string last =
      "(PAG. " + std::to_string(file->pages) + " / " + std::to_string(file->pages) + ")";
  EXPECT_NE(file->bytes.find(last), std::string::npos);
  size_t boxes = 0;
  for (size_t at = file->bytes.find("0.950 0.940 0.920 rg"); at != std::string::npos;
       at = file->bytes.find("0.950 0.940 0.920 rg", at + 1)) {
    ++boxes;
  }
  EXPECT_EQ(boxes, 1u) << "a code block longer than a page draws its box once";
  if (!have_readers()) TAVRO_SKIP_OR_FAIL() << "qpdf or poppler-utils missing";
  auto c = check_with_readers("docx_long", file->bytes);
  EXPECT_EQ(info_field(c.info, "Pages"), std::to_string(file->pages)) << c.info;
  EXPECT_NE(c.text.find("Paragrafo numero 2999"), std::string::npos);
}

TEST(DocxPdf, ReadersSeeMetadataUnicodeTextFontsAndPictures) {
  if (!have_readers()) TAVRO_SKIP_OR_FAIL() << "qpdf or poppler-utils missing";
  document::DocxExportPayload p;
  p.title = "Bilancio \u20AC \u201Cfinale\u201D \u2013 2026";
  p.author = "Caf\u00e9 Citt\u00e0";
  p.blocks.push_back(para("h1", "Relazione annuale"));
  p.blocks.push_back(
      para("normal", "Perch\u00e9 \u03b1 + \u03b2 \u2192 \u0107 \u6771\u4eac \U0001F600"));
  p.blocks.push_back(
      document::DocxImage{png_uri(solid_png(40, 40, 220, 20, 20)), "Figura", 400, {}});
  auto file = build_docx_pdf_bytes(p);
  ASSERT_TRUE(file);
  auto c = check_with_readers("docx_unicode", file->bytes);
  EXPECT_EQ(info_field(c.info, "Title"), "Bilancio \u20AC \u201Cfinale\u201D \u2013 2026")
      << c.info;
  EXPECT_NE(info_field(c.info, "Author").find("Caf\u00e9 Citt\u00e0"), std::string::npos) << c.info;
  EXPECT_NE(info_field(c.info, "Producer").find("Tavro by Quenmar"), std::string::npos) << c.info;
  EXPECT_NE(c.info.find("595.28 x 841.89 pts (A4)"), std::string::npos) << c.info;
  EXPECT_NE(c.text.find("Relazione annuale"), std::string::npos) << c.text;
  // DejaVu Sans has no CJK ideographs: an installed font draws them, or,
  // on a machine without one, they fall back to "?".
  const bool cjk_font = !installed_fonts_for_character(U'\u6771').empty();
  EXPECT_NE(
      c.text.find(cjk_font ? "Perch\u00e9 \u03b1 + \u03b2 \u2192 \u0107 \u6771\u4eac \U0001F600"
                           : "Perch\u00e9 \u03b1 + \u03b2 \u2192 \u0107 ?? \U0001F600"),
      std::string::npos)
      << c.text;
  EXPECT_NE(c.fonts.find("TavroUnicodeSans"), std::string::npos) << c.fonts;
  EXPECT_NE(c.fonts.find("CID TrueType"), std::string::npos) << c.fonts;
  // The red picture stands at the left margin below the text.
  const Raster r = rasterise(c.file, 1);
  ASSERT_GT(r.width, 0);
  const auto px = r.at((72 + 100) / 595.28, 0.30);
  size_t red = 0;
  for (int y = 0; y < r.height; ++y) {
    const auto* q = reinterpret_cast<const uint8_t*>(r.rgb.data()) +
                    (size_t(y) * r.width + size_t(r.width / 4)) * 3;
    if (q[0] > 180 && q[1] < 80 && q[2] < 80) ++red;
  }
  EXPECT_GT(red, 20u) << "picture pixels at x = 25% (sample " << px[0] << "," << px[1] << ","
                      << px[2] << ")";
}

// Footnotes stand at the foot of the page where their mark is, numbered in
// the order of their first mark; each footnote prints once, a mark without a
// footnote record still numbers one, and a paragraph of a mark alone prints
// the mark.
TEST(DocxPdf, FootnotesAtTheFootOfTheirPage) {
  document::DocxExportPayload p;
  p.comments.push_back({"fn-2", "a", "d", "Nota [2]", "Seconda nota.", false, "footnote"});
  p.comments.push_back({"c1", "a", "d", "q", "Un commento, non stampato.", false, "comment"});
  p.comments.push_back({"fn-1", "a", "d", "Nota [1]", "  Prima nota.  ", false, "footnote"});
  auto noted = [](std::string text, std::vector<std::string> ids) {
    document::DocxParagraph para;
    para.style = "normal";
    if (!text.empty()) para.runs.push_back({.text = std::move(text)});
    para.footnote_ids = std::move(ids);
    return para;
  };
  p.blocks.push_back(noted("Testo con nota", {"fn-1"}));
  p.blocks.push_back(noted("Altro testo", {" fn-2 ", "fn-1", "fn-2"}));
  p.blocks.push_back(noted("", {"x"}));
  auto file = build_docx_pdf_bytes(p);
  ASSERT_TRUE(file);
  const std::string& b = file->bytes;
  EXPECT_EQ(file->pages, 1u);
  // Marks after the text, smaller and raised, in the text's own object.
  EXPECT_NE(b.find("(Testo con nota) Tj 3.99 Ts /F1 6.51 Tf (1) Tj 0 Ts ET"), std::string::npos);
  EXPECT_NE(b.find("(Altro testo) Tj 3.99 Ts /F1 6.51 Tf (2,1) Tj 0 Ts ET"), std::string::npos);
  EXPECT_NE(b.find("3.99 Ts /F1 6.51 Tf (3) Tj 0 Ts ET"), std::string::npos);
  // The foot: a short rule, then each note's number and its text, 10 apart,
  // the lowest at 9 above the bottom limit (100).
  EXPECT_NE(b.find("0.50 w 0.840 0.820 0.790 RG 72.00 136.00 m 207.38 136.00 l S"),
            std::string::npos);
  EXPECT_NE(b.find("1 0 0 1 72.00 129.00 Tm 3.04 Ts /F1 4.96 Tf (1) Tj 0 Ts ET"),
            std::string::npos);
  EXPECT_NE(b.find("1 0 0 1 82.00 129.00 Tm /F1 8.00 Tf (Prima nota.) Tj ET"), std::string::npos);
  EXPECT_NE(b.find("1 0 0 1 82.00 119.00 Tm /F1 8.00 Tf (Seconda nota.) Tj ET"), std::string::npos);
  EXPECT_NE(b.find("1 0 0 1 72.00 109.00 Tm 3.04 Ts /F1 4.96 Tf (3) Tj 0 Ts ET"),
            std::string::npos);
  EXPECT_EQ(b.find("Prima nota.", b.find("Prima nota.") + 1), std::string::npos) << "printed once";
  EXPECT_EQ(b.find("commento"), std::string::npos);
  if (!have_readers()) TAVRO_SKIP_OR_FAIL() << "qpdf or poppler-utils missing";
  auto c = check_with_readers("docx_footnotes", b);
  EXPECT_NE(c.text.find("Prima nota."), std::string::npos) << c.text;
  EXPECT_NE(c.text.find("Seconda nota."), std::string::npos) << c.text;
}

// A footnote goes to the page of its mark: when the page has room for the
// line but not for the line and its note, both move to the next page.
TEST(DocxPdf, FootnotesMoveWithTheirMark) {
  struct Case {
    int before;          // one-line paragraphs before the noted one
    uint64_t note_page;  // where the noted line and its footnote print
  } cases[] = {{29, 1}, {30, 2}};
  for (const auto& c : cases) {
    document::DocxExportPayload p;
    p.comments.push_back({"fn-1", "a", "d", "", "La nota.", false, "footnote"});
    for (int i = 0; i < c.before; ++i)
      p.blocks.push_back(para("normal", "Riga " + std::to_string(i)));
    auto noted = para("normal", "Con nota");
    noted.footnote_ids = {"fn-1"};
    p.blocks.push_back(noted);
    auto file = build_docx_pdf_bytes(p);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->pages, c.note_page) << c.before;
    if (!have_readers()) TAVRO_SKIP_OR_FAIL() << "qpdf or poppler-utils missing";
    const auto checked = check_with_readers("docx_note_" + std::to_string(c.before), file->bytes);
    const std::string page =
        squash(run("pdftotext -f " + std::to_string(c.note_page) + " -l " +
                   std::to_string(c.note_page) + " " + quote(checked.file.string()) + " -")
                   .output);
    EXPECT_NE(page.find("Con nota"), std::string::npos) << page;
    EXPECT_NE(page.find("La nota."), std::string::npos) << page;
  }
}

// Notes longer than half a page go on at the foot of the pages after it,
// every line printed, the text around them going on as well.
TEST(DocxPdf, LongFootnotesContinueOnTheNextPages) {
  document::DocxExportPayload p;
  std::string body;
  for (int i = 0; i < 90; ++i) body += "Riga di nota " + std::to_string(i) + "\n";
  p.comments.push_back({"fn-1", "a", "d", "", body, false, "footnote"});
  p.comments.push_back({"fn-2", "a", "d", "", "Nota breve.", false, "footnote"});
  auto first = para("normal", "Prima");
  first.footnote_ids = {"fn-1"};
  p.blocks.push_back(first);
  auto second = para("normal", "Seconda");
  second.footnote_ids = {"fn-2"};
  p.blocks.push_back(second);
  auto file = build_docx_pdf_bytes(p);
  ASSERT_TRUE(file);
  // 90 lines, at most 30 at a foot: three pages, the last of notes only.
  EXPECT_EQ(file->pages, 3u);
  if (!have_readers()) TAVRO_SKIP_OR_FAIL() << "qpdf or poppler-utils missing";
  auto c = check_with_readers("docx_long_note", file->bytes);
  EXPECT_EQ(info_field(c.info, "Pages"), "3");
  for (int i = 0; i < 90; ++i) {
    EXPECT_NE(c.text.find("Riga di nota " + std::to_string(i) + " "), std::string::npos) << i;
  }
  const size_t last = c.text.find("Riga di nota 89");
  EXPECT_NE(c.text.find("Nota breve.", last), std::string::npos)
      << "the second note follows the first";
}

// Numbered items count per level (1, a, i, then again), an item ends the
// counts below it, a bullet ends its level's count, other paragraphs end all.
TEST(DocxPdf, ListsNumberByLevel) {
  struct Item {
    std::string style;
    uint32_t level;
    std::string text, shown;
  } items[] = {
      {"ordered", 0, "Uno", "(1. Uno)"},
      {"ordered", 1, "Sotto", "(a. Sotto)"},
      {"ordered", 1, "Sotto due", "(b. Sotto due)"},
      {"ordered", 2, "Fondo", "(i. Fondo)"},
      {"ordered", 2, "Fondo due", "(ii. Fondo due)"},
      {"ordered", 3, "Quarto", "(1. Quarto)"},
      {"ordered", 0, "Due", "(2. Due)"},
      {"ordered", 1, "Nuovo", "(a. Nuovo)"},
      {"bullet", 1, "Punto", "(\\225 Punto)"},
      {"ordered", 1, "Dopo", "(a. Dopo)"},
      {"bullet", 2, "Sotto punto", "(\\225 Sotto punto)"},
      {"ordered", 0, "Tre", "(3. Tre)"},
      {"normal", 0, "Stacco", "(Stacco)"},
      {"ordered", 0, "Ancora", "(1. Ancora)"},
      {"ordered", 4000000000u, "Profondo", "(i. Profondo)"},
  };
  document::DocxExportPayload p;
  for (const auto& item : items) {
    auto block = para(item.style, item.text);
    block.indent_level = item.level;
    p.blocks.push_back(block);
  }
  for (int i = 1; i <= 28; ++i) {
    auto block = para("ordered", "voce " + std::to_string(i));
    block.indent_level = 1;
    p.blocks.push_back(block);
  }
  auto file = build_docx_pdf_bytes(p);
  ASSERT_TRUE(file);
  const std::string& b = file->bytes;
  for (const auto& item : items) EXPECT_NE(b.find(item.shown), std::string::npos) << item.shown;
  EXPECT_NE(b.find("(z. voce 26)"), std::string::npos);
  EXPECT_NE(b.find("(aa. voce 27)"), std::string::npos);
  EXPECT_NE(b.find("(bb. voce 28)"), std::string::npos);
}

// Characters that the embedded font lacks come from installed fonts, each
// embedded as the subset drawn from it.
TEST(DocxPdf, InstalledFontsDrawCjkAndEmoji) {
  if (!have_readers()) TAVRO_SKIP_OR_FAIL() << "qpdf or poppler-utils missing";
  if (installed_fonts_for_character(U'\u6771').empty() ||
      installed_fonts_for_character(U'\U0001F680').empty()) {
    TAVRO_SKIP_OR_FAIL()
        << "no installed font with CJK and emoji (fonts-wqy-microhei, fonts-symbola)";
  }
  auto document_of = [](const std::string& text) {
    document::DocxExportPayload p;
    p.title = "Tokyo";
    p.blocks.push_back(para("h2", "Viaggio"));
    p.blocks.push_back(para("normal", text));
    p.blocks.push_back(document::DocxTable{{{"Citt\u00e0", "\u6771\u4eac\u90fd"}}, false});
    return p;
  };
  auto with = build_docx_pdf_bytes(document_of("\u6771\u4eac\u30bf\u30ef\u30fc \U0001F680 \u0107"));
  auto without = build_docx_pdf_bytes(document_of("Tokyo \u0107"));
  ASSERT_TRUE(with && without);
  EXPECT_EQ(
      with->bytes,
      build_docx_pdf_bytes(document_of("\u6771\u4eac\u30bf\u30ef\u30fc \U0001F680 \u0107"))->bytes)
      << "the same document gives the same bytes";
  auto c = check_with_readers("docx_cjk", with->bytes);
  EXPECT_NE(c.text.find("\u6771\u4eac\u30bf\u30ef\u30fc \U0001F680 \u0107"), std::string::npos)
      << c.text;
  EXPECT_NE(c.text.find("\u6771\u4eac\u90fd"), std::string::npos) << c.text;
  // Three embedded fonts: our own and two subsets (ABCDEF+Name).
  size_t subsets = 0, embedded = 0;
  std::istringstream lines(c.fonts);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("CID TrueType") == std::string::npos) continue;
    ++embedded;
    if (line.size() > 7 && line[6] == '+') ++subsets;
  }
  EXPECT_EQ(embedded, 3u) << c.fonts;
  EXPECT_EQ(subsets, 2u) << c.fonts;
  EXPECT_LT(with->bytes.size(), without->bytes.size() + 64 * 1024)
      << "subsets, not whole font files";
  // The glyphs render: poppler reads the subsets without a complaint.
  const auto shown =
      run("pdftoppm -r 36 -png " + quote(c.file.string()) + " " + quote(c.file.string() + "_page"));
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.output, "");
}

TEST(DocxPdf, PlainLatinTextEmbedsNoFont) {
  if (!have_readers()) TAVRO_SKIP_OR_FAIL() << "qpdf or poppler-utils missing";
  document::DocxExportPayload p;
  p.title = "Solo latino";
  p.blocks.push_back(para("normal", "Citt\u00e0 \u20AC \u201Cvirgolette\u201D \u03b1\u2264"));
  auto file = build_docx_pdf_bytes(p);
  ASSERT_TRUE(file);
  auto c = check_with_readers("docx_latin", file->bytes);
  EXPECT_EQ(c.fonts.find("TavroUnicodeSans"), std::string::npos) << c.fonts;
  EXPECT_NE(c.fonts.find("Helvetica"), std::string::npos) << c.fonts;
  EXPECT_NE(c.text.find("Citt\u00e0 \u20AC \u201Cvirgolette\u201D \u03b1\u2264"), std::string::npos)
      << c.text;
}

// Without a name or text.
deck::PptxElement element(std::string kind, double x, double y, double w, double h) {
  return deck::testing::element("", std::move(kind), "", x, y, w, h);
}

TEST(PptxPdf, SlidesElementsFooterAndSizes) {
  deck::PptxPresentation deck;
  deck.title = "Piano 2026";
  for (int i = 0; i < 12; ++i) deck.slides.emplace_back();
  auto tiny = element("heading", 10, 99, 0, 0);
  tiny.text = "Minuscolo";
  deck.slides[0].elements.push_back(tiny);
  auto badge = element("badge", 10, 10, 20, 10);
  badge.text = "Nuovo";
  deck.slides[1].elements.push_back(badge);
  badge.bg = "#FFFFFF";
  deck.slides[2].elements.push_back(badge);
  auto list = element("list", 10, 10, 50, 50);
  list.list_items = std::vector<std::string>{"Primo", "Secondo"};
  deck.slides[3].elements.push_back(list);
  auto zero = element("card", 0, 0, 30, 30);
  zero.font_size = 0;
  zero.text = "Dimensione zero";
  deck.slides[4].elements.push_back(zero);
  auto bad = element("card", std::numeric_limits<double>::infinity(), std::nan(""), 1e300, -1e300);
  bad.text = "Fuori scala";
  deck.slides[5].elements.push_back(bad);
  auto file = build_pptx_pdf_bytes(deck);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->pages, 12u);
  const std::string& b = file->bytes;
  EXPECT_NE(b.find("(SLIDE 12/12)"), std::string::npos);
  EXPECT_NE(b.find("(SLIDE 03/12)"), std::string::npos);
  EXPECT_NE(b.find("(TAVRO DECK BY QUENMAR  |  Piano 2026)"), std::string::npos);
  EXPECT_NE(b.find("0.80 w 0.976 0.506 0.020 RG 96.00 432.00 192.00 54.00 re S"), std::string::npos)
      << "a badge without fill is outlined in orange";
  EXPECT_NE(b.find("1 0 0 1 108.00 450.36 Tm"), std::string::npos) << "badge baseline at 34%";
  EXPECT_NE(b.find("1.000 1.000 1.000 rg 96.00 432.00 192.00 54.00 re f"), std::string::npos);
  EXPECT_NE(b.find("(\\225 Primo)"), std::string::npos);
  EXPECT_NE(b.find("/F2 0.00 Tf (Dimensione zero)"), std::string::npos);
  EXPECT_EQ(b.find("inf"), std::string::npos);
  EXPECT_EQ(b.find("nan"), std::string::npos);
  EXPECT_EQ(b.find("e+"), std::string::npos);
  if (!have_readers()) TAVRO_SKIP_OR_FAIL() << "qpdf or poppler-utils missing";
  auto c = check_with_readers("deck", b);
  EXPECT_EQ(info_field(c.info, "Pages"), "12") << c.info;
  EXPECT_NE(c.info.find("960 x 540 pts"), std::string::npos) << c.info;
  EXPECT_NE(c.text.find("Minuscolo"), std::string::npos);
}

// A slide is drawn at its deck's size on its own background, white when it
// has none; text without a colour of its own takes one that reads on what
// lies behind it, and so do the footer's texts.
TEST(PptxPdf, SlidesOnTheirBackgroundWithTextThatReads) {
  deck::PptxPresentation deck;
  deck.title = "Sfondi";
  deck.slide_width_emu = 9144000;  // 10 x 5.625 in
  deck.slide_height_emu = 5143500;
  deck.slides.resize(2);
  auto plain = element("card", 10, 10, 50, 20);
  plain.text = "Senza colore";
  auto boxed = element("card", 10, 50, 50, 20);
  boxed.text = "Su fondo scuro";
  boxed.bg = "#1A1918";
  auto coloured = element("card", 10, 80, 50, 10);
  coloured.text = "Colore proprio";
  coloured.color = "#336699";
  deck.slides[0].elements = {plain, boxed, coloured};
  deck.slides[1].bg = "#11100F";
  deck.slides[1].elements = {plain};
  auto file = build_pptx_pdf_bytes(deck);
  ASSERT_TRUE(file);
  const std::string& b = file->bytes;
  EXPECT_NE(b.find("/MediaBox [0 0 720.00 405.00]"), std::string::npos);
  EXPECT_NE(b.find("1.000 1.000 1.000 rg 0.00 0.00 720.00 405.00 re f"), std::string::npos)
      << "white when none";
  EXPECT_NE(b.find("0.067 0.063 0.059 rg 0.00 0.00 720.00 405.00 re f"), std::string::npos)
      << "its own";
  EXPECT_NE(b.find("0.976 0.506 0.020 rg 0.00 402.00 720.00 3.00 re f"), std::string::npos)
      << "the bar at the top";
  struct Case {
    const char* text;
    const char* colour;
  } cases[] = {{"(Senza colore)", "0.102 0.102 0.102"},
               {"(Su fondo scuro)", "0.918 0.902 0.882"},
               {"(Colore proprio)", "0.200 0.400 0.600"}};
  for (const Case& c : cases) {
    const size_t at = b.find(c.text);
    ASSERT_NE(at, std::string::npos) << c.text;
    const size_t bt = b.rfind("BT ", at);
    EXPECT_EQ(b.substr(bt + 3, std::strlen(c.colour)), c.colour) << c.text;
  }
  // The second slide's text on its dark background is light.
  const size_t second = b.find("(Senza colore)", b.find("(Senza colore)") + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(b.substr(b.rfind("BT ", second) + 3, 17), "0.918 0.902 0.882");
  // The footer on white is dark enough to read, on dark as before.
  EXPECT_NE(b.find("BT 0.360 0.350 0.330 rg 1 0 0 1 24.00 14.00 Tm"), std::string::npos);
  EXPECT_NE(b.find("BT 0.620 0.600 0.560 rg 1 0 0 1 24.00 14.00 Tm"), std::string::npos);
  EXPECT_NE(b.find("rg 1 0 0 1 632.00 14.00 Tm /F4 8.50 Tf (SLIDE 01/02)"), std::string::npos);
}

TEST(PptxPdf, TablesInColumnsAndNumberedLists) {
  deck::PptxPresentation deck;
  deck.title = "Tabelle";
  deck.slides.emplace_back();
  auto table = element("table", 5, 5, 90, 40);
  table.table_rows =
      std::vector<std::vector<std::string>>{{"Regione", "Q1", "Totale"}, {"Nord", "10"}, {}};
  deck.slides[0].elements.push_back(table);
  auto list = element("list", 5, 50, 60, 45);
  list.list_items = std::vector<std::string>{"Uno", "Sotto", "Due", "Tre"};
  list.list_kind = "number";
  list.list_levels = std::vector<uint32_t>{0, 1, 0};
  deck.slides[0].elements.push_back(list);
  auto file = build_pptx_pdf_bytes(deck);
  ASSERT_TRUE(file);
  const std::string& b = file->bytes;
  // Each cell is its own text at its column; no separators are drawn.
  EXPECT_NE(b.find("(Regione)"), std::string::npos);
  EXPECT_NE(b.find("(Totale)"), std::string::npos);
  EXPECT_NE(b.find("(Nord)"), std::string::npos);
  EXPECT_EQ(b.find("Regione  |"), std::string::npos);
  EXPECT_NE(b.find("1 0 0 1 58.00 "), std::string::npos) << "first column";
  EXPECT_NE(b.find("1 0 0 1 339.33 "), std::string::npos) << "second column";
  // Numbers count per level and start again under a new parent.
  EXPECT_NE(b.find("(1. Uno)"), std::string::npos);
  EXPECT_NE(b.find("(1. Sotto)"), std::string::npos);
  EXPECT_NE(b.find("(2. Due)"), std::string::npos);
  EXPECT_NE(b.find("(3. Tre)"), std::string::npos);
}

// Every row of a table prints: rows keep their spacing from the top of the
// frame and go on below a frame too small for them (presentation programs
// grow a table to its rows), and close up only where the slide ends.
TEST(PptxPdf, EveryTableRowPrints) {
  struct Case {
    double y, h;  // frame, percent of the slide
    size_t rows;
    double pitch;  // between baselines
    double first;  // baseline of the first row
  } cases[] = {
      {20, 40, 5, 16, 540 - 108 - 18},                             // fits its frame: as always
      {28, 13.34, 5, 16, 540 - 151.2 - 18},                        // pptxgenjs' one-inch frame
      {40, 10, 10, 16, 540 - 216 - 18},                            // below a small frame
      {60, 10, 20, (540 - 324 - 18 - 26) / 19.0, 540 - 324 - 18},  // closing up
      // Rows that would come closer than 6 points move the table up.
      {60, 10, 40, 6, 26 + 6 * 39},
      {96, 3.34, 4, 6, 26 + 18},
  };
  for (const auto& c : cases) {
    deck::PptxPresentation deck;
    deck.slides.emplace_back();
    auto table = element("table", 5, c.y, 90, c.h);
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 0; i < c.rows; ++i) rows.push_back({"R" + std::to_string(i), "v"});
    table.table_rows = rows;
    deck.slides[0].elements.push_back(table);
    auto file = build_pptx_pdf_bytes(deck);
    ASSERT_TRUE(file);
    const std::string& b = file->bytes;
    for (size_t i = 0; i < c.rows; ++i) {
      const std::string cell = "(R" + std::to_string(i) + ") Tj";
      const size_t at = b.find(cell);
      ASSERT_NE(at, std::string::npos) << "row " << i << " of " << c.rows;
      const size_t tm = b.rfind("1 0 0 1 58.00 ", at);
      ASSERT_NE(tm, std::string::npos);
      const double baseline = std::stod(b.substr(tm + 14));
      EXPECT_NEAR(baseline, c.first - c.pitch * static_cast<double>(i), 0.011)
          << "row " << i << " of " << c.rows << " at y " << c.y;
      EXPECT_GE(baseline, 25.99) << "above the footer";
    }
  }
}

TEST(PptxPdf, PicturesAndChartsRender) {
  deck::PptxPresentation deck;
  deck.title = "Grafici";
  deck.slides.emplace_back();
  deck.slides[0].bg = "#FFFFFF";
  auto pic = element("image", 5, 10, 40, 40);
  pic.image_url = png_uri(solid_png(8, 8, 30, 60, 220));
  deck.slides[0].elements.push_back(pic);
  auto chart = element("chart", 55, 10, 40, 60);
  chart.text = "Vendite";
  chart.table_rows =
      std::vector<std::vector<std::string>>{{"Mese", "Valore"}, {"Gen", "10"}, {"Feb", "30"}};
  deck.slides[0].elements.push_back(chart);
  auto linked = element("image", 5, 60, 20, 20);
  linked.image_url = "file:///etc/hostname";
  linked.text = "Collegata";
  deck.slides[0].elements.push_back(linked);
  auto file = build_pptx_pdf_bytes(deck);
  ASSERT_TRUE(file);
  EXPECT_NE(file->bytes.find("(VECTOR BAR)"), std::string::npos);
  EXPECT_NE(file->bytes.find("(Gen)"), std::string::npos);
  EXPECT_NE(file->bytes.find("(Collegata)"), std::string::npos)
      << "a linked picture is drawn as text only";
  if (!have_readers()) TAVRO_SKIP_OR_FAIL() << "qpdf or poppler-utils missing";
  auto c = check_with_readers("deck_pictures", file->bytes);
  const Raster r = rasterise(c.file, 1);
  ASSERT_GT(r.width, 0);
  const auto blue = r.at(0.25, 0.30);
  EXPECT_LT(blue[0], 80);
  EXPECT_GT(blue[2], 180);
  EXPECT_GT(r.ink(0.56, 0.12, 0.94, 0.68), 200u) << "the chart panel has ink";
  EXPECT_NE(c.text.find("Vendite"), std::string::npos);
}

TEST(PptxPdf, SlideChartsShowThePointsOfTheChartPart) {
  // The points every output of a chart element shows (the PPTX chart part
  // too): here the subtext pieces, and without data the fixed series.
  deck::PptxPresentation deck;
  deck.slides.emplace_back();
  auto chart = element("chart", 5, 5, 60, 60);
  chart.subtext = "Nord: 12,5%, Sud: 7";
  chart.chart_type = "pie";
  deck.slides[0].elements.push_back(chart);
  auto bare = element("chart", 5, 5, 60, 60);
  deck.slides.emplace_back().elements.push_back(bare);
  auto file = build_pptx_pdf_bytes(deck);
  ASSERT_TRUE(file);
  for (const auto& e : {chart, bare}) {
    const auto points = deck::pptx_chart_points(e);
    ASSERT_FALSE(points.empty());
    double total = 0;
    for (const auto& p : points) total += std::fabs(p.value);
    for (const auto& p : points) {
      if (e.chart_type) {
        char share[32];
        std::snprintf(share, sizeof share, " (%.1f%%)", p.value / total * 100);
        EXPECT_NE(file->bytes.find(encode_pdf_byte_literal_bytes(p.label + share)),
                  std::string::npos)
            << p.label;
      } else {
        EXPECT_NE(file->bytes.find("(" + p.label + ")"), std::string::npos) << p.label;
        EXPECT_NE(file->bytes.find("(" + format_compact_num(p.value) + ")"), std::string::npos)
            << p.value;
      }
    }
  }
}

TEST(PptxPdf, NoSlidesIsOneBlankPage) {
  auto file = build_pptx_pdf_bytes({});
  ASSERT_TRUE(file);
  EXPECT_EQ(file->pages, 1u);
  EXPECT_NE(file->bytes.find("/MediaBox [0 0 960.00 540.00]"), std::string::npos);
}

workbook::XlsxCell text_cell(std::string text) {
  workbook::XlsxCell c;
  c.raw = text;
  c.display = std::move(text);
  return c;
}

workbook::XlsxCell number_cell(double v) {
  workbook::XlsxCell c = text_cell(std::to_string(static_cast<long long>(v)));
  c.numeric = v;
  return c;
}

TEST(XlsxPdf, GridPagesAndHeadings) {
  workbook::XlsxWorkbook book;
  book.title = "Conti";
  workbook::XlsxSheet big;
  big.name = "Dati";
  big.rows = 30;
  for (int r = 1; r <= 30; ++r) {
    for (int c = 0; c < 12; ++c)
      big.cells.emplace(workbook::coords_to_cell_ref(r - 1, c), number_cell(r * 100 + c));
  }
  book.sheets.push_back(std::move(big));
  workbook::XlsxSheet empty;
  empty.name = "Vuoto";
  book.sheets.push_back(std::move(empty));
  auto file = build_xlsx_pdf_bytes(book);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->pages, 3u);
  const std::string& b = file->bytes;
  EXPECT_NE(b.find("(RIGHE 25-30 / 30 TOT)"), std::string::npos);
  EXPECT_NE(b.find("(TAVRO SHEET  |  Conti  -  Foglio 2/2: Vuoto)"), std::string::npos);
  EXPECT_NE(b.find("(J)"), std::string::npos);
  EXPECT_EQ(b.find("(K)"), std::string::npos) << "at most ten columns";
  EXPECT_NE(b.find("(RIGHE 1-8 / 0 TOT)"), std::string::npos) << "an empty sheet shows 8 rows";
  if (!have_readers()) TAVRO_SKIP_OR_FAIL() << "qpdf or poppler-utils missing";
  auto c = check_with_readers("workbook", b);
  EXPECT_NE(c.info.find("841.89 x 595.28 pts (A4)"), std::string::npos) << c.info;
  EXPECT_NE(info_field(c.info, "Author").find("Quenmar S.r.l."), std::string::npos) << c.info;
  EXPECT_NE(c.text.find("3009"), std::string::npos);
}

TEST(XlsxPdf, ChartsBelowTheGridOrOnTheirOwnPage) {
  const auto book_with = [](int rows, int charts) {
    workbook::XlsxWorkbook book;
    book.title = "Vendite";
    workbook::XlsxSheet s;
    s.name = "Foglio1";
    s.rows = rows;
    for (int r = 1; r <= rows; ++r) {
      s.cells.emplace("A" + std::to_string(r), text_cell("M" + std::to_string(r)));
      s.cells.emplace("B" + std::to_string(r), number_cell(r * 10));
    }
    for (int i = 0; i < charts; ++i) {
      s.charts.push_back({.id = "c",
                          .title = "Serie",
                          .chart_type = "line",
                          .categories_range = "A1:A5",
                          .values_range = "$B$1:$B$5"});
    }
    book.sheets.push_back(std::move(s));
    return book;
  };
  auto below = build_xlsx_pdf_bytes(book_with(13, 1));
  ASSERT_TRUE(below);
  EXPECT_EQ(below->pages, 1u);
  EXPECT_NE(below->bytes.find("34.00 44.00 773.89 221.28 re f"), std::string::npos);
  auto capped = build_xlsx_pdf_bytes(book_with(10, 1));
  ASSERT_TRUE(capped);
  EXPECT_NE(capped->bytes.find("34.00 44.00 773.89 225.00 re f"), std::string::npos);
  auto own = build_xlsx_pdf_bytes(book_with(20, 3));
  ASSERT_TRUE(own);
  EXPECT_EQ(own->pages, 2u);
  EXPECT_NE(own->bytes.find("Grafici DrawingML \\(3\\)"), std::string::npos);
  EXPECT_NE(own->bytes.find("(M5)"), std::string::npos);
  if (!have_readers()) TAVRO_SKIP_OR_FAIL() << "qpdf or poppler-utils missing";
  auto c = check_with_readers("workbook_chart", below->bytes);
  const Raster r = rasterise(c.file, 1);
  ASSERT_GT(r.width, 0);
  // The chart panel spans the lower part of the page.
  EXPECT_GT(r.ink(0.1, 0.70, 0.9, 0.90), 200u);
}

TEST(XlsxPdf, FormulasAreRecalculatedOnACopy) {
  workbook::XlsxWorkbook book;
  workbook::XlsxSheet s;
  s.name = "S";
  s.cells.emplace("A1", number_cell(20));
  workbook::XlsxCell f;
  f.raw = "=A1*2+1";
  f.formula = "=A1*2+1";
  s.cells.emplace("A2", std::move(f));
  book.sheets.push_back(std::move(s));
  const workbook::XlsxWorkbook before = book;
  auto file = build_xlsx_pdf_bytes(book);
  ASSERT_TRUE(file);
  EXPECT_NE(file->bytes.find("(41)"), std::string::npos);
  EXPECT_EQ(book, before);
  auto none = build_xlsx_pdf_bytes({});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->pages, 1u);
}

TEST(XlsxPdf, ChartRanges) {
  EXPECT_EQ(expand_sheet_range_coords("Dati!$A$2:$A$40").size(), 24u);
  EXPECT_EQ(expand_sheet_range_coords("Dati!$A$2:$A$40").back(), "A25");
  EXPECT_EQ(expand_sheet_range_coords("B5:A2"), expand_sheet_range_coords("A2:B5"));
  EXPECT_EQ(expand_sheet_range_coords(" b3 "), std::vector<std::string>{"B3"});
  EXPECT_TRUE(expand_sheet_range_coords("nonsense").empty());
  EXPECT_EQ(range_sheet_name("'Q1 ''24'!A1:A3"), "Q1 '24");

  workbook::XlsxWorkbook book;
  workbook::XlsxSheet own, data;
  own.name = "Grafico";
  own.cells.emplace("A1", text_cell("proprio"));
  own.cells.emplace("B1", number_cell(1));
  data.name = "Dati";
  data.cells.emplace("A1", text_cell("Nord"));
  data.cells.emplace("B1", number_cell(7));
  data.cells.emplace("A2", text_cell("Sud"));
  data.cells.emplace("B2", text_cell("1.234,5"));
  data.cells.emplace("B3", text_cell("12,5 %"));
  book.sheets = {own, data};
  auto s = extract_sheet_chart_series(book, book.sheets[0], "Dati!A1:A4", "Dati!B1:B3");
  EXPECT_EQ(s.labels, (std::vector<std::string>{"Nord", "Sud", "#3", "#4"}));
  EXPECT_EQ(s.values, (std::vector<double>{7, 0, 12.5, 0}));
  auto mine = extract_sheet_chart_series(book, book.sheets[0], "A1", "B1");
  EXPECT_EQ(mine.labels, std::vector<std::string>{"proprio"});
  auto missing = extract_sheet_chart_series(book, book.sheets[0], "Altro!A1", "Altro!B1");
  EXPECT_EQ(missing.labels, std::vector<std::string>{"#1"});
  EXPECT_EQ(missing.values, std::vector<double>{0});
}

}  // namespace
}  // namespace tavro::pdf
