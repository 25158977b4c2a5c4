// Documents, workbooks and decks made by npm docx, exceljs and pptxgenjs, and
// the same files re-saved by LibreOffice, read by our readers and exported to
// PDF: every file passes qpdf --check and pdftotext finds the document's texts
// in it, Unicode included. Without node, its packages or the PDF readers
// (or LibreOffice, for the re-saves) a test skips, and fails in CI.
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

// Reads a package with our reader of its kind and exports it.
Result<PdfFile> export_file(const fs::path& path) {
  const std::string bytes = read_file(path);
  const std::string name = path.filename().string();
  if (name.ends_with(".docx")) {
    auto doc = docx::parse_docx_bytes(bytes);
    if (!doc) return std::unexpected(doc.error());
    return build_docx_pdf_bytes(docx::payload_from_document(*doc));
  }
  if (name.ends_with(".xlsx")) {
    auto book = xlsx::parse_xlsx_bytes(bytes, name);
    if (!book) return std::unexpected(book.error());
    return build_xlsx_pdf_bytes(*book);
  }
  auto deck = pptx::parse_pptx_bytes(bytes, name);
  if (!deck) return std::unexpected(deck.error());
  return build_pptx_pdf_bytes(*deck);
}

struct Fixtures {
  fs::path dir;
  json::Value expected;  // file name -> the texts its PDF must show
  std::string missing;   // what is missing to make them
  std::string failure;   // how making them failed
};

const Fixtures& fixtures() {
  static const Fixtures f = [] {
    Fixtures f;
    const fs::path source = env_or("TAVRO_TEST_SOURCE_DIR", TAVRO_FALLBACK_SOURCE_DIR);
    const fs::path modules = source / "tests/interop/node_modules";
    if (!test_support::have_node_packages(modules, {"docx", "exceljs", "pptxgenjs"})) {
      f.missing = "node with docx, exceljs and pptxgenjs in tests/interop/node_modules";
      return f;
    }
    if (!have_readers()) {
      f.missing = "qpdf or poppler-utils";
      return f;
    }
    f.dir = scratch_dir("interop");
    const auto made = run("cd " + quote((source / "tests/interop").string()) +
                          " && node make_pdf_fixtures.mjs " + quote(f.dir.string()));
    auto expected = json::parse(read_file(f.dir / "expected.json"));
    if (made.status != 0 || !expected) {
      f.failure = "the fixture script failed: " + made.output;
      return f;
    }
    f.expected = std::move(*expected);
    return f;
  }();
  return f;
}

// Exports every file of the fixture list found in `dir` and checks its PDF.
void check_exports(const fs::path& dir) {
  for (const auto& [name, texts] : *fixtures().expected.if_object()) {
    SCOPED_TRACE(dir / name);
    ASSERT_TRUE(fs::exists(dir / name));
    auto file = export_file(dir / name);
    ASSERT_TRUE(file) << file.error();
    const fs::path pdf = dir / (name + ".pdf");
    write_file(pdf, file->bytes);
    const auto check = run("qpdf --check " + quote(pdf.string()));
    EXPECT_EQ(check.status, 0) << check.output;
    const std::string text = squash(run("pdftotext " + quote(pdf.string()) + " -").output);
    for (const auto& t : *texts.if_array()) {
      const std::string want = squash(*t.if_string());
      EXPECT_NE(text.find(want), std::string::npos) << "lacks \"" << want << "\" in:\n" << text;
    }
  }
}

// The fixtures, or the end of the test: a skip (a failure in CI) when a
// program is missing, a failure when the script failed.
#define REQUIRE_FIXTURES()                                                                  \
  if (!fixtures().missing.empty()) TAVRO_SKIP_OR_FAIL() << fixtures().missing << " missing"; \
  ASSERT_TRUE(fixtures().failure.empty()) << fixtures().failure

TEST(PdfInterop, DocumentsFromOtherProgramsExportTheirText) {
  REQUIRE_FIXTURES();
  check_exports(fixtures().dir);
}

TEST(PdfInterop, LibreOfficeResavesExportTheirText) {
  REQUIRE_FIXTURES();
  if (!has_tool("soffice")) TAVRO_SKIP_OR_FAIL() << "LibreOffice missing";
  const fs::path out = fixtures().dir / "libreoffice";
  fs::create_directories(out);
  const fs::path profile = fixtures().dir / "lo_profile";
  for (const char* name : {"doc.docx", "book.xlsx", "deck.pptx"}) {
    const std::string format = fs::path(name).extension().string().substr(1);
    const auto converted = run("timeout 300 soffice -env:UserInstallation=file://" + profile.string() +
                               " --headless --norestore --convert-to " + format + " --outdir " +
                               quote(out.string()) + " " + quote((fixtures().dir / name).string()));
    ASSERT_EQ(converted.status, 0) << converted.output;
  }
  check_exports(out);
}

}  // namespace
}  // namespace tavro::pdf
