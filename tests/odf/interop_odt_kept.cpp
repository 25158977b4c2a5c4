// Interop: ODT files that LibreOffice makes from documents npm's docx writes,
// saved by us untouched and after one edit, open again in LibreOffice with
// their pages, and every part our saves name is in the package. A missing
// tool skips its test outside CI and fails it in CI.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/odt/odt.h"
#include "core/util/xml.h"
#include "core/util/zip.h"
#include "odf/odf_test_support.h"
#include "support/command.h"
#include "support/files.h"
#include "support/outside_tools.h"

namespace tavro::odf {
namespace {

namespace fs = std::filesystem;
using test_support::have_program;
using test_support::interop_dir;
using test_support::read_file;
using test_support::write_file;
using namespace testing;

const fs::path kOut = fs::path(TAVRO_ODF_INTEROP_OUT) / "kept";

int shell(const std::string& command) { return std::system(command.c_str()); }

std::string soffice(const std::string& args) {
  return "soffice -env:UserInstallation=file://" + (kOut / "lo_profile").string() + " --headless " +
         args + " >>" + (kOut / "soffice.log").string() + " 2>&1";
}

// The pages of a PDF LibreOffice printed, or 0 when it printed none.
int pdf_pages(const fs::path& pdf) {
  if (!fs::exists(pdf)) return 0;
  return std::atoi(test_support::output_of("qpdf --show-npages '" + pdf.string() + "'").c_str());
}

// Every package part an attribute of `part` names (a picture's href), and
// how many pictures it shows.
struct Named {
  std::vector<std::string> parts;
  size_t images = 0;
};
Named named_parts(std::string_view part) {
  Named out;
  xml::Reader r(part);
  for (auto e = r.next(); e && e->kind != xml::EventKind::kEof; e = r.next()) {
    if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
    if (e->local_name() == "image") ++out.images;
    if (e->local_name() == "a") continue;
    if (auto href = xml::resolved_attribute(*e, "href");
        href && href->find(':') == std::string::npos && !href->starts_with('#')) {
      out.parts.push_back(*href);
    }
  }
  return out;
}

TEST(OdtKeptInterop, HeaderPictureSavesOpenInLibreOffice) {
  if (!test_support::have_node_packages(interop_dir() / "node_modules", {"docx"}) ||
      !have_program("soffice") || !have_program("qpdf")) {
    TAVRO_SKIP_OR_FAIL() << "node with docx in tests/interop/node_modules, LibreOffice or qpdf "
                            "is not available";
  }
  fs::remove_all(kOut);
  fs::create_directories(kOut / "saved");
  ASSERT_EQ(shell("cd '" + interop_dir().string() + "' && node make_odt_kept_fixtures.mjs '" +
                  kOut.string() + "' >'" + (kOut / "fixtures.log").string() + "' 2>&1"),
            0)
      << read_file(kOut / "fixtures.log");
  ASSERT_EQ(shell(soffice("--convert-to odt --outdir '" + kOut.string() + "' '" +
                          (kOut / "header_picture.docx").string() + "'")),
            0);
  const std::string original = read_file(kOut / "header_picture.odt");
  ASSERT_FALSE(original.empty()) << read_file(kOut / "soffice.log");
  const Named source = named_parts(entry_text(original, "styles.xml"));
  ASSERT_EQ(source.images, 1u) << "LibreOffice keeps the header's picture in the page style";

  auto doc = parse_odt_bytes(original, "header_picture.odt");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  auto untouched = build_odt_bytes(document::payload_from_document(*doc));
  ASSERT_TRUE(untouched.has_value()) << untouched.error();
  write_file(kOut / "saved" / "untouched.odt", *untouched);
  // One edit: the second paragraph says something else.
  document::DocxDocument edited = *doc;
  for (document::DocxBlock& block : edited.blocks) {
    auto* p = std::get_if<document::DocxParagraph>(&block);
    if (p && !p->runs.empty() && p->runs[0].text.starts_with("Un secondo")) {
      p->runs[0].text = "Un paragrafo cambiato.";
    }
  }
  auto changed = build_odt_bytes(document::payload_from_document(edited));
  ASSERT_TRUE(changed.has_value()) << changed.error();
  write_file(kOut / "saved" / "edited.odt", *changed);

  for (const std::string* saved : {&*untouched, &*changed}) {
    const Named ours = named_parts(entry_text(*saved, "styles.xml"));
    EXPECT_EQ(ours.images, source.images);
    const std::vector<std::string> entries = entry_names(*saved);
    for (const std::string& part : ours.parts) {
      EXPECT_NE(std::find(entries.begin(), entries.end(), part), entries.end())
          << part << " is named but not carried";
    }
  }

  ASSERT_EQ(shell(soffice("--convert-to pdf --outdir '" + kOut.string() + "' '" +
                          (kOut / "header_picture.odt").string() + "'")),
            0);
  ASSERT_EQ(shell(soffice("--convert-to pdf --outdir '" + (kOut / "saved").string() + "' '" +
                          (kOut / "saved" / "untouched.odt").string() + "' '" +
                          (kOut / "saved" / "edited.odt").string() + "'")),
            0);
  const int pages = pdf_pages(kOut / "header_picture.pdf");
  ASSERT_GT(pages, 0) << read_file(kOut / "soffice.log");
  EXPECT_EQ(pdf_pages(kOut / "saved" / "untouched.pdf"), pages) << read_file(kOut / "soffice.log");
  EXPECT_EQ(pdf_pages(kOut / "saved" / "edited.pdf"), pages) << read_file(kOut / "soffice.log");
}

// How often each kept feature stands in a content part.
std::map<std::string, size_t> feature_counts(const std::string& content) {
  std::map<std::string, size_t> out;
  for (const char* piece : {"<text:changed-region", "<text:change ", "<text:change-start",
                            "<text:table-of-content ", "<text:section ", "<text:note ",
                            "xlink:href=\"#"}) {
    size_t n = 0;
    for (size_t at = content.find(piece); at != std::string::npos;
         at = content.find(piece, at + 1)) {
      ++n;
    }
    out[piece] = n;
  }
  return out;
}

TEST(OdtKeptInterop, SectionsContentsChangesAndNotesSaveAsRead) {
  if (!test_support::have_node_packages(interop_dir() / "node_modules", {"docx"}) ||
      !have_program("soffice") || !have_program("qpdf")) {
    TAVRO_SKIP_OR_FAIL() << "node with docx in tests/interop/node_modules, LibreOffice or qpdf "
                            "is not available";
  }
  const fs::path out = kOut / "body";
  fs::remove_all(out);
  fs::create_directories(out / "saved");
  ASSERT_EQ(shell("cd '" + interop_dir().string() + "' && node make_odt_kept_fixtures.mjs '" +
                  out.string() + "' >'" + (out / "fixtures.log").string() + "' 2>&1"),
            0)
      << read_file(out / "fixtures.log");
  ASSERT_EQ(shell(soffice("--convert-to odt --outdir '" + out.string() + "' '" +
                          (out / "kept_body.docx").string() + "'")),
            0);
  const std::string original = read_file(out / "kept_body.odt");
  ASSERT_FALSE(original.empty()) << read_file(kOut / "soffice.log");
  const auto expected = feature_counts(entry_text(original, "content.xml"));
  ASSERT_EQ(expected.at("<text:changed-region"), 2u) << "LibreOffice keeps both changes";
  ASSERT_EQ(expected.at("<text:section "), 2u);

  auto doc = parse_odt_bytes(original, "kept_body.odt");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  auto untouched = build_odt_bytes(document::payload_from_document(*doc));
  ASSERT_TRUE(untouched.has_value()) << untouched.error();
  write_file(out / "saved" / "untouched.odt", *untouched);
  document::DocxDocument edited = *doc;
  for (document::DocxBlock& block : edited.blocks) {
    auto* p = std::get_if<document::DocxParagraph>(&block);
    if (p && !p->runs.empty() && p->runs[0].text.starts_with("Dopo le colonne")) {
      p->runs[0].text = "Dopo le colonne, un testo cambiato.";
    }
  }
  auto changed = build_odt_bytes(document::payload_from_document(edited));
  ASSERT_TRUE(changed.has_value()) << changed.error();
  write_file(out / "saved" / "edited.odt", *changed);
  for (const std::string* saved : {&*untouched, &*changed}) {
    const std::string content = entry_text(*saved, "content.xml");
    EXPECT_EQ(feature_counts(content), expected) << content;
    // The footnote's mark stands after the number it belongs to.
    EXPECT_NE(content.find("Headcount is 212<text:note "), std::string::npos) << content;
  }

  ASSERT_EQ(shell(soffice("--convert-to pdf --outdir '" + out.string() + "' '" +
                          (out / "kept_body.odt").string() + "'")),
            0);
  ASSERT_EQ(shell(soffice("--convert-to pdf --outdir '" + (out / "saved").string() + "' '" +
                          (out / "saved" / "untouched.odt").string() + "' '" +
                          (out / "saved" / "edited.odt").string() + "'")),
            0);
  const int pages = pdf_pages(out / "kept_body.pdf");
  ASSERT_GT(pages, 0) << read_file(kOut / "soffice.log");
  EXPECT_EQ(pdf_pages(out / "saved" / "untouched.pdf"), pages) << read_file(kOut / "soffice.log");
  EXPECT_EQ(pdf_pages(out / "saved" / "edited.pdf"), pages) << read_file(kOut / "soffice.log");
}

}  // namespace
}  // namespace tavro::odf
