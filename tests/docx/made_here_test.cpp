// Documents made here carry nothing a reader kept from a foreign file, so
// what the writers make of them stays byte for byte what it was: the sample
// and a new document holding every kind of block, in DOCX and ODT, and the
// same documents read back from our own DOCX and written again.
#include <gtest/gtest.h>

#include "core/docx/docx.h"
#include "core/odt/odt.h"
#include "core/util/base64.h"
#include "core/util/sha256.h"
#include "test_support.h"

namespace tavro::docx {

using document::DocxBlock;
using document::DocxComment;
using document::DocxExportPayload;
using document::DocxPageBreak;
using document::DocxPageSetup;
using document::DocxParagraph;
using document::DocxRun;
using document::DocxTable;
using document::payload_from_document;

namespace {

using testing::image;
using testing::para;
using testing::text_run;
using testing::tiny_png;

// A new document as the editor sends one: every block kind, every run
// format, a link, tracked changes, a comment on a passage, a footnote, a
// merged table, a picture and a page setup of its own.
DocxExportPayload new_document() {
  DocxExportPayload p;
  p.title = "Nuovo documento";
  p.author = "Redazione";
  p.header_text = "Intestazione";
  p.footer_text = "Pi\u00e8 di pagina";
  DocxRun bold = text_run("grassetto");
  bold.bold = true;
  bold.comment_ids = {"c-1"};
  DocxRun styled = text_run("colorato");
  styled.italic = true;
  styled.underline = true;
  styled.strike = true;
  styled.color = "#C00000";
  styled.highlight = "#FFFF00";
  styled.font_size = 14;
  styled.font_family = "Arial";
  styled.vert_align = "superscript";
  DocxRun link = text_run("collegamento");
  link.link_url = "https://example.org/a?b=1&c=2";
  DocxRun inserted = text_run("aggiunto");
  inserted.revision = "insertion";
  DocxRun deleted = text_run("tolto");
  deleted.revision = "deletion";
  DocxParagraph noted = para("normal", {text_run("Testo "), bold, text_run(" e "), styled});
  noted.footnote_ids = {"fn-1"};
  DocxParagraph bullet = para("bullet", {text_run("voce")});
  bullet.list_kind = "bullet";
  DocxParagraph ordered = para("ordered", {text_run("passo")});
  ordered.list_kind = "ordered";
  ordered.indent_level = 1;
  DocxParagraph indented = para("normal", {text_run("rientrato")}, "justify");
  indented.indent_level = 2;
  DocxTable table{{{"A", "B", "C"}, {"uno", "", "tre"}, {"", "due", ""}}, true, {{1, 0, 2, 1}}};
  p.blocks = {
      para("h1", {text_run("Titolo")}),
      noted,
      para("h2", {link, text_run(" "), inserted, deleted}, "center"),
      para("h3", {text_run("Sezione")}, "right"),
      para("quote", {text_run("Citazione")}),
      para("code", {text_run("int x = 1;\tcodice")}),
      bullet,
      ordered,
      indented,
      table,
      DocxPageBreak{},
      image("data:image/png;base64," + base64_encode(tiny_png()), "Figura", 300, "right"),
  };
  p.comments = {
      DocxComment{"c-1", "Revisore", "2026-10-22", "grassetto", "Da rivedere", false, "comment"},
      DocxComment{"fn-1", "Redazione", "", "1", "Nota al testo", false, "footnote"},
  };
  DocxPageSetup setup;
  setup.format = "LETTER";
  setup.orientation = "landscape";
  setup.margin_twips = 1000;
  setup.columns = 2;
  setup.line_numbers = true;
  setup.watermark = "BOZZA";
  p.page_setup = setup;
  return p;
}

std::string digest(const std::string& bytes) { return sha256_hex(bytes).substr(0, 16); }

struct Made {
  std::string docx, odt, docx_again, odt_again;
};

Made write_both(const DocxExportPayload& payload) {
  auto docx = build_docx_bytes(payload);
  auto odt = odf::build_odt_bytes(payload);
  EXPECT_TRUE(docx.has_value() && odt.has_value());
  if (!docx || !odt) return {};
  auto back = parse_docx_bytes(*docx);
  EXPECT_TRUE(back.has_value()) << back.error();
  if (!back) return {};
  auto again = build_docx_bytes(payload_from_document(*back));
  EXPECT_TRUE(again.has_value());
  auto odt_back = odf::parse_odt_bytes(*odt, "made.odt");
  EXPECT_TRUE(odt_back.has_value()) << odt_back.error();
  if (!again || !odt_back) return {};
  auto odt_again = odf::build_odt_bytes(payload_from_document(*odt_back));
  EXPECT_TRUE(odt_again.has_value());
  return {digest(*docx), digest(*odt), digest(*again),
          odt_again ? digest(*odt_again) : std::string()};
}

TEST(MadeHere, BytesStayAsTheyWere) {
  struct Case {
    const char* name;
    DocxExportPayload payload;
    Made expected;
  };
  const Case cases[] = {
      {"sample",
       sample_docx_payload(),
       {"a7df262a49bff0d6", "22aeb7e9a3138ae8", "fdc2db2982ea0552", "22aeb7e9a3138ae8"}},
      // Its ODT holds its link (ODT once dropped links) and, read back,
      // gives the same ODT again (its picture once came back 420 pixels wide).
      // Its ODT no longer writes the tracked deletion as live text: an ODT
      // holds the document as it reads with its changes accepted.
      {"new document",
       new_document(),
       {"c8037c1fcf755164", "0e9655a468348465", "8048188de259e069", "0e9655a468348465"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Made made = write_both(c.payload);
    EXPECT_EQ(made.docx, c.expected.docx);
    EXPECT_EQ(made.odt, c.expected.odt);
    EXPECT_EQ(made.docx_again, c.expected.docx_again);
    EXPECT_EQ(made.odt_again, c.expected.odt_again);
  }
}

}  // namespace
}  // namespace tavro::docx
