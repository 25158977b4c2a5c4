// Documents, workbooks and decks made by npm docx, exceljs and pptxgenjs,
// read by our readers and exported to PDF: every file passes qpdf --check and
// pdftotext finds the document's texts in it, Unicode included. Skips when
// node, its packages or the PDF readers are absent.
#include <gtest/gtest.h>

#include "core/docx/docx.h"
#include "core/pdf/pdf.h"
#include "core/pptx/pptx.h"
#include "core/util/json.h"
#include "core/xlsx/xlsx.h"
#include "pdf_test_util.h"

namespace tavro::pdf {
namespace {

using namespace tavro::pdf::testing;

std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::move(fallback);
}

TEST(PdfInterop, DocumentsFromOtherProgramsExportTheirText) {
  const fs::path source = env_or("TAVRO_TEST_SOURCE_DIR", TAVRO_FALLBACK_SOURCE_DIR);
  const fs::path modules = source / "tests/interop/node_modules";
  if (!has_tool("node") || !fs::exists(modules / "docx") || !fs::exists(modules / "exceljs") ||
      !fs::exists(modules / "pptxgenjs")) {
    GTEST_SKIP() << "node or its packages missing";
  }
  if (!have_readers()) GTEST_SKIP() << "qpdf or poppler missing";
  const fs::path dir = scratch_dir("interop");
  const auto made = run("cd " + quote((source / "tests/interop").string()) +
                        " && node make_pdf_fixtures.mjs " + quote(dir.string()));
  ASSERT_EQ(made.status, 0) << made.output;
  auto expected = json::parse(read_file(dir / "expected.json"));
  ASSERT_TRUE(expected);

  for (const auto& [name, texts] : *expected->if_object()) {
    const std::string bytes = read_file(dir / name);
    Result<PdfFile> file = std::unexpected(std::string("unknown kind"));
    if (name.ends_with(".docx")) {
      auto doc = docx::parse_docx_bytes(bytes);
      ASSERT_TRUE(doc) << doc.error();
      file = build_docx_pdf_bytes(docx::payload_from_document(*doc));
    } else if (name.ends_with(".xlsx")) {
      auto book = xlsx::parse_xlsx_bytes(bytes, name);
      ASSERT_TRUE(book) << book.error();
      file = build_xlsx_pdf_bytes(*book);
    } else {
      auto deck = pptx::parse_pptx_bytes(bytes, name);
      ASSERT_TRUE(deck) << deck.error();
      file = build_pptx_pdf_bytes(*deck);
    }
    ASSERT_TRUE(file) << file.error();
    const fs::path pdf = dir / (name + ".pdf");
    write_file(pdf, file->bytes);
    const auto check = run("qpdf --check " + quote(pdf.string()));
    EXPECT_EQ(check.status, 0) << name << ": " << check.output;
    const std::string text = squash(run("pdftotext " + quote(pdf.string()) + " -").output);
    for (const auto& t : *texts.if_array()) {
      const std::string want = squash(*t.if_string());
      EXPECT_NE(text.find(want), std::string::npos) << name << " lacks \"" << want << "\" in:\n" << text;
    }
  }
}

}  // namespace
}  // namespace tavro::pdf
