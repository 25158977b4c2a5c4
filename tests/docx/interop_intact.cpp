// Documents made elsewhere stay as they were when we save them: a file made
// by npm's docx and its LibreOffice re-saves (DOCX and ODT) are read and
// written by us in both formats, and LibreOffice, reading every file through
// UNO, must find in ours what it finds in the source: each table cell's text
// at its grid position with the same merged cells, every comment on its
// passage, header, page size, numbered list labels and colours; no text of
// ours, no footer frozen to one page's number, no colour the source did
// not give and no font of ours. Footnotes keep their own text: LibreOffice
// reads them from our ODT files; it loses footnote texts of DOCX files that
// also hold comments (its own re-saves included), so mammoth reads those of
// our DOCX files.
#include <gtest/gtest.h>

#include "support/files.h"
#include "docx/interop_support.h"
#include "support/outside_tools.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/docx/docx.h"
#include "core/odt/odt.h"
#include "core/util/json.h"
#include "core/util/unicode.h"

namespace tavro::docx {

using document::DocxDocument;
using document::DocxExportPayload;
using document::payload_from_document;

namespace {

namespace fs = std::filesystem;
using interop::array_of;
using interop::read_ours;
using interop::run;
using interop::shown;
using test_support::interop_dir;
using test_support::read_file;

const fs::path kOut = fs::path(TAVRO_DOCX_INTEROP_OUT) / "intact";

using tavro::test_support::have_program;

std::string soffice(const std::string& args) {
  return "soffice -env:UserInstallation=file://" + (kOut / "lo_profile").string() + " --headless " +
         args + " >>" + (kOut / "soffice.log").string() + " 2>&1";
}

std::string text_of(const json::Value* v) {
  return v && v->is_string() ? *v->if_string() : std::string();
}

struct Saved {
  std::string source;  // file name of the source, as the UNO script keys it
  std::string ours;
};

TEST(DocumentsIntact, ForeignDocumentsSavedByUs) {
  if (!have_program("node") || !have_program("soffice") ||
      !fs::exists(interop_dir() / "node_modules" / "docx") || !fs::exists("/usr/bin/python3")) {
    TAVRO_SKIP_OR_FAIL()
        << "node with tests/interop/node_modules, LibreOffice or python3-uno is not available";
  }
  fs::remove_all(kOut);
  fs::create_directories(kOut / "lo");
  ASSERT_EQ(run("cd '" + interop_dir().string() + "' && node make_docx_fixtures.mjs intact '" +
                kOut.string() + "' > '" + (kOut / "intact.json").string() + "'"),
            0);
  auto expected = json::parse(read_file(kOut / "intact.json"));
  ASSERT_TRUE(expected.has_value()) << expected.error();
  ASSERT_EQ(run(soffice("--convert-to docx:\"MS Word 2007 XML\" --outdir '" +
                        (kOut / "lo").string() + "' '" + (kOut / "intact.docx").string() + "'")),
            0);
  ASSERT_EQ(run(soffice("--convert-to odt --outdir '" + (kOut / "lo").string() + "' '" +
                        (kOut / "intact.docx").string() + "'")),
            0);
  fs::rename(kOut / "lo" / "intact.docx", kOut / "lo_resave.docx");
  fs::rename(kOut / "lo" / "intact.odt", kOut / "lo_resave.odt");

  std::vector<Saved> saved;
  std::string files;
  for (const char* source : {"intact.docx", "lo_resave.docx", "lo_resave.odt"}) {
    files += " '" + (kOut / source).string() + "'";
    auto doc = read_ours(kOut / source);
    ASSERT_TRUE(doc.has_value()) << source << ": " << doc.error();
    const DocxExportPayload payload = payload_from_document(*doc);
    const std::string stem =
        fs::path(source).stem().string() + "_" + fs::path(source).extension().string().substr(1);
    auto docx = build_docx_bytes(payload);
    auto odt = odf::build_odt_bytes(payload);
    ASSERT_TRUE(docx.has_value()) << docx.error();
    ASSERT_TRUE(odt.has_value()) << odt.error();
    for (const auto& [name, bytes] :
         {std::pair{"ours_" + stem + ".docx", *docx}, std::pair{"ours_" + stem + ".odt", *odt}}) {
      std::ofstream(kOut / name, std::ios::binary) << bytes;
      files += " '" + (kOut / name).string() + "'";
      saved.push_back({source, name});
    }
  }
  const fs::path report = kOut / "lo_document.json";
  ASSERT_EQ(run("cd '" + interop_dir().string() + "' && /usr/bin/python3 lo_document.py '" +
                (kOut / "uno_profile").string() + "'" + files + " > '" + report.string() + "'"),
            0);
  auto seen = json::parse(read_file(report));
  ASSERT_TRUE(seen.has_value()) << seen.error();
  std::string docx_files;
  for (const Saved& s : saved) {
    if (s.ours.ends_with(".docx")) docx_files += " '" + (kOut / s.ours).string() + "'";
  }
  const fs::path notes_report = kOut / "mammoth_notes.json";
  ASSERT_EQ(run("cd '" + interop_dir().string() + "' && node make_docx_fixtures.mjs notes" +
                docx_files + " > '" + notes_report.string() + "'"),
            0);
  auto mammoth_notes = json::parse(read_file(notes_report));
  ASSERT_TRUE(mammoth_notes.has_value()) << mammoth_notes.error();

  // LibreOffice sees the source as it was made.
  const json::Value* npm = seen->get("intact.docx");
  ASSERT_TRUE(npm && !npm->get("error")) << json::to_string(npm ? *npm : json::Value());
  const json::Array& npm_tables = array_of(npm->get("tables"));
  ASSERT_EQ(npm_tables.size(), 1u);
  EXPECT_EQ(*npm_tables[0].get("rows"), *expected->get("grid")) << shown(npm_tables[0].get("rows"));
  EXPECT_EQ(*npm_tables[0].get("merges"), *expected->get("merges"))
      << shown(npm_tables[0].get("merges"));

  for (const Saved& s : saved) {
    SCOPED_TRACE(s.ours + " (from " + s.source + ")");
    const json::Value* source = seen->get(s.source);
    const json::Value* ours = seen->get(s.ours);
    ASSERT_TRUE(source && ours && !ours->get("error"))
        << json::to_string(ours ? *ours : json::Value());

    // Every cell at its grid position, the merged cells merged.
    EXPECT_EQ(*ours->get("tables"), *source->get("tables")) << shown(ours->get("tables")) << "\n"
                                                            << shown(source->get("tables"));

    // Comments on their passages.
    const json::Array& comments = array_of(ours->get("comments"));
    const json::Array& source_comments = array_of(source->get("comments"));
    ASSERT_EQ(comments.size(), source_comments.size());
    for (size_t i = 0; i < comments.size(); ++i) {
      for (const char* key : {"author", "text", "anchor"}) {
        EXPECT_EQ(text_of(comments[i].get(key)), text_of(source_comments[i].get(key))) << key;
      }
    }

    // Footnotes with their own text, those of the source as it was made
    // (LibreOffice finds none in the DOCX files, holding comments, it reads).
    json::Array footnotes;
    const json::Value* found = s.ours.ends_with(".docx")
                                   ? mammoth_notes->get((kOut / s.ours).string())
                                   : ours->get("footnotes");
    for (const json::Value& note : array_of(found))
      footnotes.push_back(std::string(trim_white_space(text_of(&note))));
    // LibreOffice's re-saves hold the footnotes with no text (it lost them
    // reading the npm file, comments and all).
    const json::Value& made =
        s.source == "intact.docx" ? *expected->get("footnotes") : *source->get("footnotes");
    EXPECT_EQ(json::Value(footnotes), made) << shown(found);

    EXPECT_EQ(text_of(ours->get("title")), text_of(source->get("title")));
    EXPECT_EQ(text_of(ours->get("author")), text_of(source->get("author")));
    EXPECT_EQ(text_of(ours->get("header")), text_of(source->get("header")));
    // The footer of page fields stays fields, or is left out; never one
    // page's number frozen as text.
    bool page_field = false;
    for (const json::Value& f : array_of(ours->get("fields"))) {
      page_field = page_field || text_of(&f) == "com.sun.star.text.textfield.PageNumber";
    }
    if (!text_of(ours->get("footer")).empty()) {
      EXPECT_TRUE(page_field) << text_of(ours->get("footer"));
    }

    // A DOCX saved from a DOCX keeps the source's styles: its text shows in
    // the source's fonts, never in ours, and its footer of page fields stays.
    // (A DOCX made from an ODT takes the styles of a new document.)
    if (s.ours.ends_with(".docx") && s.source.ends_with(".docx")) {
      EXPECT_EQ(*ours->get("fonts"), *source->get("fonts")) << shown(ours->get("fonts"));
      for (const json::Value& font : array_of(ours->get("fonts"))) {
        EXPECT_EQ(text_of(&font).find("Geist"), std::string::npos) << text_of(&font);
      }
      EXPECT_EQ(text_of(ours->get("footer")), text_of(source->get("footer")));
    }

    const std::string all = text_of(ours->get("all_text"));
    for (const char* invented : {"Tavro", "Quenmar", "ODT Runtime", "Untitled", "Sezione documento",
                                 "Nota [", "ISO/IEC", "Immagine"}) {
      EXPECT_EQ(all.find(invented), std::string::npos) << invented << " in\n" << all;
    }

    const json::Array& page = array_of(ours->get("page"));
    const json::Array& source_page = array_of(source->get("page"));
    ASSERT_EQ(page.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_NEAR(*page[i].as_f64(), *source_page[i].as_f64(), 5) << "page size";
    }

    // Numbered items keep their numbers; text keeps its own colour and text
    // without one takes none.
    std::vector<std::string> labels;
    const std::string coloured = text_of(expected->get("coloured"));
    for (const json::Value& p : array_of(ours->get("paragraphs"))) {
      const std::string text = text_of(p.get("text"));
      for (const json::Value& item : array_of(expected->get("numbered"))) {
        if (text == text_of(&item)) labels.push_back(text_of(p.get("label")));
      }
      if (text.starts_with(coloured)) {
        EXPECT_EQ(json::to_string(*p.get("coloured")), "[[\"" + coloured + "\",\"C00000\"]]");
      }
      for (const json::Value& c : array_of(p.get("coloured"))) {
        const std::string colour = text_of(&array_of(&c).back());
        EXPECT_TRUE(colour != "F98105" && colour != "EAE6E1" && colour != "9E9890")
            << text << " in " << colour;
      }
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"1.", "2."}));
  }
}

}  // namespace
}  // namespace tavro::docx
