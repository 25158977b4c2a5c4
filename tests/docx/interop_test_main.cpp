// Interop: documents made by other programs (npm's docx, LibreOffice) read
// with their structure, and documents we write open in LibreOffice (as PDF,
// checked with pdftotext) and in mammoth. One test per program: a missing
// one skips its test outside CI and fails it in CI.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/docx/docx.h"
#include "core/util/base64.h"
#include "core/util/json.h"
#include "core/util/json_bind.h"
#include "support/files.h"
#include "support/outside_tools.h"
#include "test_support.h"

namespace tavro::docx {

using document::DocxComment;
using document::DocxExportPayload;
using document::DocxPageBreak;
using document::DocxPageSetup;
using document::DocxParagraph;
using document::DocxRun;
using document::DocxTable;

namespace {

namespace fs = std::filesystem;
using test_support::interop_dir;
using test_support::read_file;
using testing::summarize;

const fs::path kOut = TAVRO_DOCX_INTEROP_OUT;

using tavro::test_support::have_program;

int run(const std::string& command) { return std::system(command.c_str()); }

std::string soffice(const std::string& args) {
  return "soffice -env:UserInstallation=file://" + (kOut / "lo_profile").string() + " --headless " +
         args + " >" + (kOut / "soffice.log").string() + " 2>&1";
}

// The page LibreOffice converts to DOCX with its own writer.
void write_lo_source(const fs::path& path) {
  const std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Interop from "
      "LibreOffice</title></head><body>\n"
      "<h1>Office Heading</h1>\n<p>A paragraph with <b>bold</b> text.</p>\n"
      "<ul><li>Apple bullet</li><li>Pear bullet</li></ul>\n<ol><li>Number one</li><li>Number "
      "two</li></ol>\n"
      "<table "
      "border=\"1\"><tr><td>City</td><td>Count</td></tr><tr><td>Rome</td><td>42</td></tr></table>\n"
      "<p><img src=\"data:image/png;base64," +
      base64_encode(testing::tiny_png()) +
      "\" width=\"64\" height=\"64\" alt=\"Red square\"></p>\n</body></html>";
  std::ofstream(path, std::ios::binary) << html;
}

bool node_ready() {
  return test_support::have_node_packages(interop_dir() / "node_modules", {"docx", "mammoth"});
}
constexpr const char* kNodeMissing =
    "node with docx and mammoth in tests/interop/node_modules is not available";

TEST(DocxInterop, NpmDocxDocumentsImport) {
  if (!node_ready()) TAVRO_SKIP_OR_FAIL() << kNodeMissing;
  fs::create_directories(kOut);
  ASSERT_EQ(run("cd '" + interop_dir().string() + "' && node make_docx_fixtures.mjs make '" +
                kOut.string() + "'"),
            0);

  auto npm = parse_docx_bytes(read_file(kOut / "docx_lib.docx"));
  ASSERT_TRUE(npm.has_value()) << npm.error();
  // The reply writer gives the bytes of the value tree for foreign documents too.
  EXPECT_EQ(json::to_json(*npm), json::to_string(json::to_value(*npm)));
  const std::string s = summarize(npm->blocks);
  EXPECT_NE(s.find("p:h1/left/0/-|Quarterly Heading"), std::string::npos) << s;
  EXPECT_NE(s.find("p:h2/left/0/-|Second Level"), std::string::npos) << s;
  EXPECT_NE(s.find("|Bold words{b}| and plain words"), std::string::npos) << s;
  EXPECT_NE(s.find("p:bullet/left/0/bullet|First bullet || p:bullet/left/0/bullet|Second bullet"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("p:ordered/left/0/ordered|Step one || p:ordered/left/0/ordered|Step two"),
            std::string::npos)
      << s;
  // npm's table marks no header row.
  EXPECT_NE(s.find("t:[Region,Revenue;North,1200]"), std::string::npos) << s;
  EXPECT_NE(s.find("img:Red square/120/left/data:image/png;base64,"), std::string::npos) << s;
  EXPECT_EQ(npm->title, "Interop from docx");
}

TEST(DocxInterop, LibreOfficeDocumentsImport) {
  if (!have_program("soffice")) TAVRO_SKIP_OR_FAIL() << "LibreOffice (soffice) is not installed";
  fs::create_directories(kOut);
  write_lo_source(kOut / "lo_source.html");
  ASSERT_EQ(
      run(soffice(
          "--infilter=\"HTML (StarWriter)\" --convert-to docx:\"MS Word 2007 XML\" --outdir '" +
          kOut.string() + "' '" + (kOut / "lo_source.html").string() + "'")),
      0);
  auto lo = parse_docx_bytes(read_file(kOut / "lo_source.docx"));
  ASSERT_TRUE(lo.has_value()) << lo.error();
  EXPECT_EQ(json::to_json(*lo), json::to_string(json::to_value(*lo)));
  const std::string l = summarize(lo->blocks);
  EXPECT_NE(l.find("p:h1/left/0/-|Office Heading"), std::string::npos) << l;
  EXPECT_NE(l.find("|bold{b}|"), std::string::npos) << l;
  EXPECT_NE(l.find("/bullet|Apple bullet"), std::string::npos) << l;
  EXPECT_NE(l.find("/bullet|Pear bullet"), std::string::npos) << l;
  EXPECT_NE(l.find("/ordered|Number one"), std::string::npos) << l;
  EXPECT_NE(l.find(":[City,Count;Rome,42]"), std::string::npos) << l;
  EXPECT_NE(l.find("img:"), std::string::npos) << l;
}

// What we write, and the texts another program must find in it.
struct Written {
  std::string name;
  DocxExportPayload payload;
  std::vector<std::string> texts;
};

std::vector<Written> written_documents() {
  std::vector<Written> out;
  out.push_back({"ours_sample",
                 sample_docx_payload(),
                 {"Executive Summary", "Compatibilit\u00e0 Nativa Microsoft Office", "Modulo OOXML",
                  "Tavro Deck", "Memoria RAM", "Quenmar Design System"}});
  DocxExportPayload p;
  p.title = "Interop";
  p.author = "Tester";
  DocxParagraph bullet = testing::para("bullet", {testing::text_run("Bullet alpha")});
  bullet.list_kind = "bullet";
  DocxParagraph note = testing::para("Paragraph with\ta tab");
  note.footnote_ids = {"fn-1"};
  DocxRun link = testing::text_run("Linked words");
  link.link_url = "https://example.test";
  DocxRun del = testing::text_run("Deleted words");
  del.revision = "deletion";
  p.comments = {DocxComment{"fn-1", "Tester", "d", "1", "Footnote body", false, "footnote"},
                DocxComment{"c1", "Rev", "2026-10-22", "Budget", "Comment body", false, "comment"}};
  p.blocks = {testing::para("h1", {testing::text_run("Heading Omega")}),
              bullet,
              note,
              testing::para("normal", {link, testing::text_run(" "), del}),
              DocxTable{{{"Cell north", "Cell south"}, {"Row two", "Value"}}, true},
              DocxPageBreak{},
              testing::image("data:image/png;base64," + base64_encode(testing::tiny_png()), "Pixel",
                             100, "center")};
  p.page_setup = DocxPageSetup{"LETTER", "landscape", 1000, 2, true, "BOZZA"};
  out.push_back({"ours_features",
                 p,
                 {"Heading Omega", "Bullet alpha", "Paragraph with", "a tab", "Linked words",
                  "Cell north", "Row two"}});
  return out;
}

// Writes our documents into kOut; the quoted paths, for a command line.
std::string write_documents(const std::vector<Written>& docs) {
  fs::create_directories(kOut);
  std::string files;
  for (const Written& w : docs) {
    auto bytes = build_docx_bytes(w.payload);
    EXPECT_TRUE(bytes.has_value()) << bytes.error();
    std::ofstream(kOut / (w.name + ".docx"), std::ios::binary) << bytes.value_or("");
    files += " '" + (kOut / (w.name + ".docx")).string() + "'";
  }
  return files;
}

TEST(DocxInterop, WrittenDocumentsOpenInLibreOffice) {
  if (!have_program("soffice") || !have_program("pdftotext")) {
    TAVRO_SKIP_OR_FAIL() << "LibreOffice (soffice) or pdftotext is not installed";
  }
  const auto docs = written_documents();
  const std::string files = write_documents(docs);
  ASSERT_EQ(run(soffice("--convert-to pdf --outdir '" + kOut.string() + "'" + files)), 0);
  for (const Written& w : docs) {
    const fs::path pdf = kOut / (w.name + ".pdf");
    ASSERT_TRUE(fs::exists(pdf)) << w.name << ": " << read_file(kOut / "soffice.log");
    ASSERT_EQ(run("pdftotext -layout '" + pdf.string() + "' '" +
                  (kOut / (w.name + ".txt")).string() + "'"),
              0);
    const std::string text = read_file(kOut / (w.name + ".txt"));
    for (const std::string& t : w.texts)
      EXPECT_NE(text.find(t), std::string::npos) << w.name << " lacks " << t;
  }
}

TEST(DocxInterop, WrittenDocumentsOpenInMammoth) {
  if (!node_ready()) TAVRO_SKIP_OR_FAIL() << kNodeMissing;
  const auto docs = written_documents();
  const std::string files = write_documents(docs);
  const fs::path out = kOut / "mammoth.json";
  ASSERT_EQ(run("cd '" + interop_dir().string() + "' && node make_docx_fixtures.mjs mammoth" +
                files + " > '" + out.string() + "'"),
            0);
  auto result = json::parse(read_file(out));
  ASSERT_TRUE(result.has_value()) << result.error();
  for (const Written& w : docs) {
    const json::Value* v = result->get((kOut / (w.name + ".docx")).string());
    ASSERT_TRUE(v && v->is_string()) << w.name << ": " << json::to_string(v ? *v : json::Value());
    for (const std::string& t : w.texts)
      EXPECT_NE(v->if_string()->find(t), std::string::npos) << w.name << " lacks " << t;
  }
}

}  // namespace
}  // namespace tavro::docx
