// Documents, workbooks and decks made by npm docx, exceljs and pptxgenjs, and
// the same files re-saved by LibreOffice, read by our readers and exported to
// PDF: every file passes qpdf --check and pdftotext finds the document's texts
// in it, Unicode included. Without node, its packages or the PDF readers
// (or LibreOffice, for the re-saves) a test skips, and fails in CI. Every
// page of our PDFs, and of LibreOffice's PDFs of the files we write, shows
// its text with contrast against what lies behind it
// (tests/interop/pdf_contrast.py).
#include <gtest/gtest.h>

#include <algorithm>

#include "core/docx/docx.h"
#include "core/odp/odp.h"
#include "core/ods/ods.h"
#include "core/odt/odt.h"
#include "core/pdf/pdf.h"
#include "core/pptx/pptx.h"
#include "core/util/json.h"
#include "core/xlsx/xlsx.h"
#include "pdf_test_util.h"

namespace tavro::pdf {
namespace {

using namespace tavro::pdf::testing;

using test_support::env_or;

// Reads a package with our reader of its kind and exports it.
Result<PdfFile> export_file(const fs::path& path) {
  const std::string bytes = read_file(path);
  const std::string name = path.filename().string();
  if (name.ends_with(".docx")) {
    auto doc = docx::parse_docx_bytes(bytes);
    if (!doc) return std::unexpected(doc.error());
    return build_docx_pdf_bytes(document::payload_from_document(*doc));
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
#define REQUIRE_FIXTURES()                                                                   \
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
    const auto converted =
        run("timeout 300 soffice -env:UserInstallation=file://" + profile.string() +
            " --headless --norestore --convert-to " + format + " --outdir " + quote(out.string()) +
            " " + quote((fixtures().dir / name).string()));
    ASSERT_EQ(converted.status, 0) << converted.output;
  }
  check_exports(out);
}

// --- Text that can be read ---------------------------------------------------------

// The documents of the contrast check: the fixtures of the export test, the
// pptxgenjs decks of the PPTX interop test and the three samples, read into
// our models.
struct Models {
  std::vector<std::pair<std::string, document::DocxExportPayload>> documents;
  std::vector<std::pair<std::string, workbook::XlsxWorkbook>> workbooks;
  std::vector<std::pair<std::string, deck::PptxPresentation>> decks;
};

Result<Models> contrast_models(const fs::path& dir) {
  Models m;
  const fs::path source = env_or("TAVRO_TEST_SOURCE_DIR", TAVRO_FALLBACK_SOURCE_DIR);
  const auto made = run("cd " + quote((source / "tests/interop").string()) +
                        " && node make_pptx_fixtures.mjs " + quote(dir.string()));
  if (made.status != 0) return std::unexpected("the deck fixtures failed: " + made.output);
  auto doc = docx::parse_docx_bytes(read_file(fixtures().dir / "doc.docx"));
  if (!doc) return std::unexpected(doc.error());
  m.documents.emplace_back("doc", document::payload_from_document(*doc));
  auto sample_doc = docx::create_sample_docx();
  if (!sample_doc) return std::unexpected(sample_doc.error());
  m.documents.emplace_back("sample_doc", document::payload_from_document(sample_doc->document));
  auto book = xlsx::parse_xlsx_bytes(read_file(fixtures().dir / "book.xlsx"), "book.xlsx");
  if (!book) return std::unexpected(book.error());
  m.workbooks.emplace_back("book", std::move(*book));
  auto sample_book = xlsx::create_sample_xlsx();
  if (!sample_book) return std::unexpected(sample_book.error());
  m.workbooks.emplace_back("sample_book", std::move(sample_book->workbook));
  for (const fs::path& file : {fixtures().dir / "deck.pptx", dir / "pptxgenjs_review.pptx",
                               dir / "pptxgenjs_tables.pptx", dir / "pptxgenjs_deck.pptx"}) {
    auto deck = pptx::parse_pptx_bytes(read_file(file), file.filename().string());
    if (!deck) return std::unexpected(deck.error());
    m.decks.emplace_back(file.stem().string(), std::move(*deck));
  }
  auto sample_deck = pptx::create_sample_pptx();
  if (!sample_deck) return std::unexpected(sample_deck.error());
  m.decks.emplace_back("sample_deck", sample_deck->presentation);
  return m;
}

TEST(PdfInterop, EveryPageShowsItsTextWithContrast) {
  REQUIRE_FIXTURES();
  if (!has_tool("pdftoppm")) TAVRO_SKIP_OR_FAIL() << "pdftoppm missing";
  const fs::path dir = fixtures().dir / "contrast";
  fs::create_directories(dir / "files");
  auto models = contrast_models(dir);
  ASSERT_TRUE(models) << models.error();

  // Our own PDFs, and our files in every format we write them.
  std::vector<fs::path> pdfs, files;
  auto keep = [&](const std::string& name, const Result<std::string>& bytes,
                  std::vector<fs::path>& into) {
    ASSERT_TRUE(bytes) << name << ": " << bytes.error();
    into.push_back(dir / "files" / name);
    write_file(into.back(), *bytes);
  };
  auto pdf_bytes = [](const Result<PdfFile>& file) -> Result<std::string> {
    if (!file) return std::unexpected(file.error());
    return file->bytes;
  };
  for (const auto& [name, payload] : models->documents) {
    keep("ours_" + name + ".pdf", pdf_bytes(build_docx_pdf_bytes(payload)), pdfs);
    keep(name + ".docx", docx::build_docx_bytes(payload), files);
    keep(name + ".odt", odf::build_odt_bytes(payload), files);
  }
  for (const auto& [name, book] : models->workbooks) {
    keep("ours_" + name + ".pdf", pdf_bytes(build_xlsx_pdf_bytes(book)), pdfs);
    keep(name + ".xlsx", xlsx::build_xlsx_bytes(book), files);
    keep(name + ".ods", odf::build_ods_bytes(workbook::XlsxWorkbook(book)), files);
  }
  for (const auto& [name, deck] : models->decks) {
    keep("ours_" + name + ".pdf", pdf_bytes(build_pptx_pdf_bytes(deck)), pdfs);
    keep(name + ".pptx", pptx::build_pptx_bytes(deck), files);
    keep(name + ".odp", odf::build_odp_bytes(deck), files);
  }
  if (has_tool("soffice")) {
    // LibreOffice's PDFs of the files we write; each keeps its format in its
    // name, so no two PDFs share one.
    std::string cmd =
        "cd " + quote((dir / "files").string()) +
        " && timeout 600 soffice -env:UserInstallation=file://" + (dir / "lo_profile").string() +
        " --headless --norestore --convert-to pdf --outdir " + quote((dir / "lo").string());
    for (const auto& f : files) {
      const fs::path named =
          dir / "files" /
          (f.stem().string() + "_" + f.extension().string().substr(1) + f.extension().string());
      fs::rename(f, named);
      cmd += " " + quote(named.filename().string());
    }
    const auto converted = run(cmd);
    ASSERT_EQ(converted.status, 0) << converted.output;
    size_t converted_pdfs = 0;
    for (const auto& entry : fs::directory_iterator(dir / "lo")) {
      pdfs.push_back(entry.path());
      ++converted_pdfs;
    }
    EXPECT_EQ(converted_pdfs, files.size()) << "LibreOffice did not convert every file";
  }
  std::sort(pdfs.begin(), pdfs.end());
  const fs::path source = env_or("TAVRO_TEST_SOURCE_DIR", TAVRO_FALLBACK_SOURCE_DIR);
  std::string cmd = "/usr/bin/python3 " +
                    quote((source / "tests/interop/pdf_contrast.py").string()) + " --require-text";
  for (const auto& pdf : pdfs) cmd += " " + quote(pdf.string());
  const auto checked = run(cmd);
  EXPECT_EQ(checked.status, 0) << checked.output;
}

}  // namespace
}  // namespace tavro::pdf
