// Interop: ODT and ODP files made by LibreOffice (from documents npm's docx
// and pptxgenjs write) import with their text and slides, and every ODT and
// ODP we write opens in LibreOffice (converted to PDF: text via pdftotext,
// page count via qpdf). A missing tool skips its test outside CI and fails it
// in CI.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/odp/odp.h"
#include "core/odt/odt.h"
#include "core/util/base64.h"
#include "odf/odf_test_support.h"
#include "support/command.h"
#include "support/files.h"
#include "support/outside_tools.h"

namespace tavro::odf {
namespace {

namespace fs = std::filesystem;
using test_support::interop_dir;
using test_support::read_file;
using test_support::write_file;
using namespace testing;

const fs::path kOut = TAVRO_ODF_INTEROP_OUT;

using test_support::have_program;

int shell(const std::string& command) { return std::system(command.c_str()); }

std::string capture(const std::string& command) { return test_support::output_of(command); }

std::string soffice(const std::string& args) {
  return "soffice -env:UserInstallation=file://" + (kOut / "lo_profile").string() + " --headless " +
         args + " >" + (kOut / "soffice.log").string() + " 2>&1";
}

// Collapses runs of white space, so texts split over lines by pdftotext compare.
std::string squeeze(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r';
    if (space) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string all_texts(const deck::PptxPresentation& deck) {
  std::string out;
  for (const auto& slide : deck.slides) {
    out += "[" + slide.title + "|" + slide.notes + "]";
    for (const auto& e : slide.elements) {
      out += " " + e.text;
      if (e.subtext) out += " " + *e.subtext;
      if (e.list_items) {
        for (const auto& item : *e.list_items) out += " " + item;
      }
      if (e.table_rows) {
        for (const auto& row : *e.table_rows) {
          for (const auto& cell : row) out += " " + cell;
        }
      }
    }
  }
  return out;
}

TEST(OdfInterop, LibreOfficeFilesImport) {
  if (!test_support::have_node_packages(interop_dir() / "node_modules", {"docx", "pptxgenjs"}) ||
      !have_program("soffice")) {
    TAVRO_SKIP_OR_FAIL() << "node with docx and pptxgenjs in tests/interop/node_modules, or "
                            "LibreOffice, is not available";
  }
  fs::create_directories(kOut);
  ASSERT_EQ(shell("sh '" + (interop_dir() / "make_odf_fixtures.sh").string() + "' '" +
                  kOut.string() + "' >" + (kOut / "fixtures.log").string() + " 2>&1"),
            0)
      << read_file(kOut / "fixtures.log");

  auto doc = parse_odt_bytes(read_file(kOut / "docx_lib.odt"), "docx_lib.odt");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  const std::string s = summarize(doc->blocks);
  for (const char* expected :
       {"p:h1/0/-|Quarterly Heading", "p:h2/0/-|Second Level", "|Bold words{b}| and plain words",
        "p:bullet/0/bullet|First bullet || p:bullet/0/bullet|Second bullet",
        "p:ordered/0/ordered|Step one || p:ordered/0/ordered|Step two",
        "t:[Region,Revenue;North,1200]",
        // The picture of 120 pixels keeps its width.
        "img:Red square/120/data:image/png"}) {
    EXPECT_NE(s.find(expected), std::string::npos) << expected << "\n" << s;
  }
  EXPECT_EQ(doc->title, "Interop from docx");
  EXPECT_EQ(doc->author, "npm docx");

  auto deck = parse_odp_bytes(read_file(kOut / "pptxgenjs_deck.odp"), "pptxgenjs_deck.odp");
  ASSERT_TRUE(deck.has_value()) << deck.error();
  ASSERT_EQ(deck->slides.size(), 3u);
  const std::string texts = all_texts(*deck);
  for (const char* expected :
       {"Quarterly Review", "Revenue grew in every region", "Speaker notes for the review",
        "Regional Table", "North", "120", "Table notes", "Brand Picture", "Picture notes"}) {
    EXPECT_NE(texts.find(expected), std::string::npos) << expected << "\n" << texts;
  }
  EXPECT_EQ(deck->title, "Interop deck");
}

std::string png_url() {
  // A 4x4 red PNG made by the docx fixture script would do as well; this one
  // is the smallest valid picture.
  return "data:image/png;base64," + base64_encode(tiny_png());
}

TEST(OdfInterop, WrittenFilesOpenInLibreOffice) {
  if (!have_program("soffice") || !have_program("pdftotext") || !have_program("qpdf")) {
    TAVRO_SKIP_OR_FAIL() << "LibreOffice, pdftotext or qpdf is not available";
  }
  fs::create_directories(kOut / "written");
  fs::create_directories(kOut / "reopened");

  document::DocxExportPayload payload;
  payload.title = "Relazione trimestrale";
  payload.author = "Ufficio Studi";
  payload.blocks = {
      para("h1", {run("Relazione annuale")}),
      para("normal", {run("Testo "), run("grassetto", true), run(" e "),
                      run("corsivo", false, true), run(" con  due spazi & simboli <>")}),
      para("bullet", {run("Primo punto")}),
      para("quote", {run("Una citazione")}),
      document::DocxTable{.rows = {{"Regione", "Ricavi"}, {"Nord", "1200"}}, .has_header = true},
      document::DocxImage{png_url(), "Logo", 200, "center"},
      document::DocxPageBreak{},
      para("h2", {run("Seconda pagina")}),
  };
  auto odt = build_odt_bytes(payload);
  ASSERT_TRUE(odt.has_value()) << odt.error();
  write_file(kOut / "written" / "report.odt", *odt);

  deck::PptxPresentation deck;
  deck.title = "Piano";
  deck.author = "Team";
  for (int i = 1; i <= 3; ++i) {
    deck::PptxSlide slide;
    slide.title = "Diapositiva " + std::to_string(i);
    slide.subtitle = "Sottotitolo " + std::to_string(i);
    slide.notes = "Note " + std::to_string(i);
    deck::PptxElement card;
    card.id = "card-" + std::to_string(i);
    card.kind = "card";
    card.text = "Contenuto " + std::to_string(i);
    card.subtext = "Dettaglio " + std::to_string(i);
    card.x = 10;
    card.y = 30;
    card.w = 60;
    card.h = 40;
    slide.elements.push_back(card);
    deck::PptxElement list = card;
    list.id = "list-" + std::to_string(i);
    list.kind = "list";
    list.text = "alfa";
    list.subtext.reset();
    list.y = 75;
    list.h = 20;
    list.list_items = std::vector<std::string>{"alfa", "beta"};
    slide.elements.push_back(list);
    deck.slides.push_back(slide);
  }
  auto odp = build_odp_bytes(deck);
  ASSERT_TRUE(odp.has_value()) << odp.error();
  write_file(kOut / "written" / "deck.odp", *odp);
  // The slide's title and subtitle are not drawn (no deck writer draws
  // them) but come back from our own file.
  auto ours = parse_odp_bytes(*odp, "deck.odp");
  ASSERT_TRUE(ours.has_value()) << ours.error();
  EXPECT_EQ(ours->slides.at(1).title, "Diapositiva 2");
  EXPECT_EQ(ours->slides.at(1).subtitle, "Sottotitolo 2");

  ASSERT_EQ(shell(soffice("--convert-to pdf --outdir '" + (kOut / "written").string() + "' '" +
                          (kOut / "written" / "report.odt").string() + "' '" +
                          (kOut / "written" / "deck.odp").string() + "'")),
            0)
      << read_file(kOut / "soffice.log");

  const fs::path report_pdf = kOut / "written" / "report.pdf";
  const fs::path deck_pdf = kOut / "written" / "deck.pdf";
  ASSERT_TRUE(fs::exists(report_pdf)) << read_file(kOut / "soffice.log");
  ASSERT_TRUE(fs::exists(deck_pdf)) << read_file(kOut / "soffice.log");
  const std::string report_text =
      squeeze(capture("pdftotext -layout '" + report_pdf.string() + "' -"));
  for (const char* expected :
       {"Relazione annuale", "Testo grassetto e corsivo con  due spazi & simboli <>", "Primo punto",
        "Una citazione", "Regione", "1200", "Seconda pagina"}) {
    EXPECT_NE(report_text.find(squeeze(expected)), std::string::npos) << expected << "\n"
                                                                      << report_text;
  }
  EXPECT_EQ(squeeze(capture("qpdf --show-npages '" + report_pdf.string() + "'")), "2 ");
  const std::string deck_text = squeeze(capture("pdftotext '" + deck_pdf.string() + "' -"));
  for (const char* expected : {"Contenuto 3", "Dettaglio 2", "alfa", "beta"}) {
    EXPECT_NE(deck_text.find(expected), std::string::npos) << expected << "\n" << deck_text;
  }
  // Each list item shows its bullet.
  size_t bullets = 0;
  for (size_t at = deck_text.find("\xE2\x80\xA2"); at != std::string::npos;
       at = deck_text.find("\xE2\x80\xA2", at + 1)) {
    ++bullets;
  }
  EXPECT_EQ(bullets, 6u) << deck_text;
  EXPECT_EQ(squeeze(capture("qpdf --show-npages '" + deck_pdf.string() + "'")), "3 ");

  // Saved again by LibreOffice, the files still read with their content.
  ASSERT_EQ(shell(soffice("--convert-to odt --outdir '" + (kOut / "reopened").string() + "' '" +
                          (kOut / "written" / "report.odt").string() + "'")),
            0);
  ASSERT_EQ(shell(soffice("--convert-to odp --outdir '" + (kOut / "reopened").string() + "' '" +
                          (kOut / "written" / "deck.odp").string() + "'")),
            0);
  auto again = parse_odt_bytes(read_file(kOut / "reopened" / "report.odt"), "report.odt");
  ASSERT_TRUE(again.has_value()) << again.error();
  const std::string s = summarize(again->blocks);
  for (const char* expected : {"p:h1/0/-|Relazione annuale", "|grassetto{b}|", "|corsivo{i}|",
                               "p:bullet/0/bullet|Primo punto", "p:quote/0/-|Una citazione",
                               "th:[Regione,Ricavi;Nord,1200]", "img:Logo/200/data:image/png",
                               "br || p:h2/0/-|Seconda pagina"}) {
    EXPECT_NE(s.find(expected), std::string::npos) << expected << "\n" << s;
  }
  auto deck_again = parse_odp_bytes(read_file(kOut / "reopened" / "deck.odp"), "deck.odp");
  ASSERT_TRUE(deck_again.has_value()) << deck_again.error();
  ASSERT_EQ(deck_again->slides.size(), 3u);
  const std::string texts = all_texts(*deck_again);
  // The slide's title names its page, and the page keeps its name.
  EXPECT_NE(texts.find("[Diapositiva 2|Note 2]"), std::string::npos) << texts;
  EXPECT_NE(texts.find("Contenuto 3 Dettaglio 3 alfa alfa beta"), std::string::npos) << texts;
  EXPECT_EQ(deck_again->slides[2].elements.at(1).list_items,
            (std::vector<std::string>{"alfa", "beta"}));
}

}  // namespace
}  // namespace tavro::odf
