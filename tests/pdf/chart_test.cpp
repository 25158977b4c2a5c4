// Vector charts: the number labels, colours from text, and what each chart
// form draws for its points.
#include <gtest/gtest.h>

#include "core/pdf/pdf.h"

namespace tavro::pdf {
namespace {

TEST(PdfChart, CompactNumbers) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{2'500'000, "2.5M"}, {-2'500'000, "-2.5M"}, {12'340, "12.3k"},
               {10'000, "10.0k"},   {9999.95, "10000.0"},  {1234, "1234"},
               {-7, "-7"},          {3.14159, "3.1"},      {0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(format_compact_num(c.v), c.text) << c.v;
}

// Surrounding spaces and repeated hash signs are dropped, then exactly six hex digits must remain.
// The short form #FFF is not expanded but gives the fallback.
TEST(PdfChart, HexColours) {
  const PdfRgb fb{0.5, 0.5, 0.5};
  for (const char* t : {"#1A2B3C", "1a2b3c", "##1A2B3C", " #1a2B3c "}) {
    const PdfRgb c = parse_hex_rgb(t, fb);
    EXPECT_NEAR(c.r, 0x1A / 255.0, 1e-12) << t;
    EXPECT_NEAR(c.b, 0x3C / 255.0, 1e-12) << t;
  }
  for (const char* t : {"#FFF", "rgb(1,2,3)", "", "#GGGGGG", "#1A2B3C4"})
    EXPECT_EQ(parse_hex_rgb(t, fb), fb) << t;
}

// The search resumes one character after each hit, so overlapping matches count too.
size_t count(const std::string& s, std::string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(PdfChart, Forms) {
  PdfRenderContext ctx;
  ctx.font_load_attempted = true;
  const PdfChartBox box{40, 40, 200, 150};
  std::string out;
  draw_pdf_vector_chart(ctx, out, box, "", "bar", {}, {1, 2}, false);
  EXPECT_NE(out.find("(Analisi Serie Dati)"), std::string::npos);
  EXPECT_NE(out.find("(Nessuna serie numerica selezionata)"), std::string::npos);

  std::vector<std::string> cats;
  std::vector<double> vals;
  // Twenty zero values test two limits at once: only the first twelve categories are drawn, C0 to
  // C11, and a total of zero must still give visible bars and slices.
  for (int i = 0; i < 20; ++i) cats.push_back("C" + std::to_string(i)), vals.push_back(0);
  out.clear();
  draw_pdf_vector_chart(ctx, out, box, "Zero", " Column ", cats, vals, false);
  EXPECT_NE(out.find("(VECTOR COLUMN)"), std::string::npos);
  // Two of the filled rectangles belong to the chart's frame rather than its bars, so they are
  // subtracted.
  EXPECT_EQ(count(out, "re f\n") - 2, 12u) << "twelve bars of 2% height";
  EXPECT_NE(out.find("(C11)"), std::string::npos);
  EXPECT_EQ(out.find("(C12)"), std::string::npos);

  out.clear();
  draw_pdf_vector_chart(ctx, out, box, "Torta", " Donut ", cats, vals, true);
  EXPECT_NE(out.find("(VECTOR DONUT)"), std::string::npos);
  EXPECT_EQ(count(out, " h f\n"), 13u) << "twelve slices and the hole";
  EXPECT_LE(count(out, "%)"), 6u);
  EXPECT_NE(out.find("0.110 0.104 0.098 rg"), std::string::npos) << "dark panel";

  out.clear();
  draw_pdf_vector_chart(ctx, out, box, std::string(40, 't'), "area", {"a", "b"}, {1, -1}, false);
  // A title of 40 letters is cut to 35 and an ellipsis, which is octal 205 in WinAnsi.
  EXPECT_NE(out.find("(" + std::string(35, 't') + "\\205)"), std::string::npos);
  EXPECT_EQ(count(out, " h f\n"), 1u);
  EXPECT_NE(out.find("1.80 w 0.976 0.506 0.020 RG"), std::string::npos);
}

}  // namespace
}  // namespace tavro::pdf
