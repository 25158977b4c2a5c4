// Drawings survive a save by us: a document made by npm's docx with two text
// boxes (one of DrawingML, one of VML), a rectangle and an ellipse with text,
// two floating pictures (one behind the text) and a footnote whose mark
// opens a paragraph is read and written by us untouched and after one edit
// elsewhere, and LibreOffice's DOCX of it untouched. LibreOffice opens each save and prints it;
// inside the main document every text box, shape, anchor and footnote mark is there as often as in
// the source, and the untouched save prints the source's text.
#include <gtest/gtest.h>

#include "support/files.h"
#include "docx/interop_support.h"
#include "docx/test_support.h"
#include "support/outside_tools.h"

#include <filesystem>
#include <set>
#include <tuple>

#include "core/docx/docx.h"
#include "core/util/json.h"
#include "core/util/zip.h"

namespace tavro::docx {

using document::payload_from_document;

namespace {

namespace fs = std::filesystem;
using interop::run;
using test_support::have_program;
using test_support::interop_dir;
using test_support::read_file;
using test_support::write_file;

const fs::path kOut = fs::path(TAVRO_DOCX_INTEROP_OUT) / "drawings";

std::string main_document(const std::string& package, std::string_view part = "word/document.xml") {
  auto archive = zip::Archive::open(package);
  if (!archive) return {};
  auto at = archive->find(part);
  return at ? archive->read(*at).value_or("") : std::string();
}

// Printed text with every run of white space one space: words of a shape's
// text stand on the lines the layout gives them.
std::string words(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r';
    if (!space)
      out += c;
    else if (!out.empty() && out.back() != ' ')
      out += ' ';
  }
  return out;
}

size_t count(const std::string& text, std::string_view piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(DocumentsKept, TextBoxesShapesFloatingPicturesAndOpeningNotesSavedByUs) {
  if (!have_program("node") || !have_program("soffice") || !have_program("pdftotext") ||
      !fs::exists(interop_dir() / "node_modules" / "docx")) {
    TAVRO_SKIP_OR_FAIL() << "node with tests/interop/node_modules, LibreOffice or pdftotext is "
                            "not available";
  }
  fs::remove_all(kOut);
  fs::create_directories(kOut);
  ASSERT_EQ(run("cd '" + interop_dir().string() + "' && node make_docx_fixtures.mjs drawings '" +
                kOut.string() + "' > '" + (kOut / "drawings.json").string() + "'"),
            0);
  auto expected = json::parse(read_file(kOut / "drawings.json"));
  ASSERT_TRUE(expected.has_value()) << expected.error();
  // LibreOffice's DOCX of it: each drawing with its older form beside it.
  ASSERT_EQ(run("cd '" + interop_dir().string() + "' && /usr/bin/python3 lo_convert_text.py '" +
                (kOut / "lo_profile").string() + "' '" + (kOut / "drawings.docx").string() +
                "' 'MS Word 2007 XML' '" + (kOut / "lo_drawings.docx").string() + "' > '" +
                (kOut / "convert.json").string() + "'"),
            0);
  ASSERT_TRUE(fs::exists(kOut / "lo_drawings.docx")) << read_file(kOut / "convert.json");
  const std::string source = read_file(kOut / "drawings.docx");
  auto doc = parse_docx_bytes(source);
  ASSERT_TRUE(doc.has_value()) << doc.error();

  auto untouched = build_docx_bytes(payload_from_document(*doc));
  ASSERT_TRUE(untouched.has_value()) << untouched.error();
  write_file(kOut / "ours.docx", *untouched);
  const std::string lo_source = read_file(kOut / "lo_drawings.docx");
  auto lo_doc = parse_docx_bytes(lo_source);
  ASSERT_TRUE(lo_doc.has_value()) << lo_doc.error();
  auto lo_untouched = build_docx_bytes(payload_from_document(*lo_doc));
  ASSERT_TRUE(lo_untouched.has_value()) << lo_untouched.error();
  write_file(kOut / "ours_lo.docx", *lo_untouched);
  // One edit elsewhere: the text of a paragraph that holds no drawing.
  document::DocxExportPayload edited = payload_from_document(*doc);
  bool found = false;
  for (document::DocxBlock& block : edited.blocks) {
    auto* p = std::get_if<document::DocxParagraph>(&block);
    if (p && p->runs.size() == 1 && p->runs[0].text == *expected->get("edited")->if_string()) {
      p->runs[0].text = "Paragrafo modificato da noi.";
      found = true;
    }
  }
  ASSERT_TRUE(found);
  auto edited_bytes = build_docx_bytes(edited);
  ASSERT_TRUE(edited_bytes.has_value()) << edited_bytes.error();
  write_file(kOut / "ours_edited.docx", *edited_bytes);
  // The text of a box edited: the DrawingML one in the source, the VML one
  // in LibreOffice's DOCX (there with its older form beside it).
  const std::string drawing_box = *expected->get("boxes")->if_array()->at(0).if_string();
  const std::string vml_box = *expected->get("boxes")->if_array()->at(1).if_string();
  const std::string rewritten = "Nota riscritta qua";
  auto edit_box = [&rewritten](const document::DocxDocument& from, const std::string& text,
                               const fs::path& to) {
    document::DocxExportPayload payload = payload_from_document(from);
    bool edited_box = false;
    for (document::DocxBlock& block : payload.blocks) {
      auto* p = std::get_if<document::DocxParagraph>(&block);
      if (!p || p->runs.empty()) continue;
      std::string shown;
      for (const document::DocxRun& r : p->runs) shown += r.text;
      if (shown != text || edited_box) continue;
      p->runs.resize(1);
      p->runs[0].text = rewritten;
      edited_box = true;
    }
    auto bytes = build_docx_bytes(payload);
    if (!edited_box || !bytes) return false;
    write_file(to, *bytes);
    return true;
  };
  ASSERT_TRUE(edit_box(*doc, drawing_box, kOut / "ours_box.docx"));
  ASSERT_TRUE(edit_box(*lo_doc, vml_box, kOut / "ours_lo_box.docx"));

  for (const auto& [name, from] :
       {std::pair{"ours.docx", &source}, std::pair{"ours_edited.docx", &source},
        std::pair{"ours_lo.docx", &lo_source}, std::pair{"ours_box.docx", &source},
        std::pair{"ours_lo_box.docx", &lo_source}}) {
    SCOPED_TRACE(name);
    const std::string original = main_document(*from);
    const std::string ours = main_document(read_file(kOut / name));
    for (std::string_view tag : {"<w:txbxContent>", "<wps:wsp>", "<wp:anchor ",
                                 "<w:footnoteReference ", "<w:pict>", "<mc:AlternateContent>"}) {
      EXPECT_EQ(count(ours, tag), count(original, tag)) << tag;
    }
    EXPECT_EQ(count(ours, "behindDoc=\"1\""), count(original, "behindDoc=\"1\""));
    // An edited box holds its new text where it held the old, in each of
    // its forms.
    const bool box_edited = std::string_view(name).ends_with("_box.docx");
    const std::string edited_text = from == &source ? drawing_box : vml_box;
    for (const json::Value& text : *expected->get("boxes")->if_array()) {
      if (box_edited && *text.if_string() == edited_text) continue;
      EXPECT_EQ(count(ours, *text.if_string()), count(original, *text.if_string()));
    }
    if (box_edited) {
      EXPECT_EQ(count(ours, edited_text), 0u);
      EXPECT_EQ(count(ours, rewritten), count(original, edited_text));
    }
  }

  // LibreOffice opens each save and prints it.
  ASSERT_EQ(
      run("soffice -env:UserInstallation=file://" + (kOut / "lo_profile").string() +
          " --headless --convert-to pdf --outdir '" + kOut.string() + "' '" +
          (kOut / "drawings.docx").string() + "' '" + (kOut / "ours.docx").string() + "' '" +
          (kOut / "ours_edited.docx").string() + "' '" + (kOut / "lo_drawings.docx").string() +
          "' '" + (kOut / "ours_lo.docx").string() + "' '" + (kOut / "ours_box.docx").string() +
          "' '" + (kOut / "ours_lo_box.docx").string() + "' > '" + (kOut / "soffice.log").string() +
          "' 2>&1"),
      0);
  for (const char* name :
       {"drawings", "ours", "ours_edited", "lo_drawings", "ours_lo", "ours_box", "ours_lo_box"}) {
    const fs::path pdf = kOut / (std::string(name) + ".pdf");
    ASSERT_TRUE(fs::exists(pdf)) << name << ": " << read_file(kOut / "soffice.log");
    ASSERT_EQ(run("pdftotext '" + pdf.string() + "' '" +
                  (kOut / (std::string(name) + ".txt")).string() + "'"),
              0);
  }
  const std::string printed = words(read_file(kOut / "drawings.txt"));
  for (const json::Value& text : *expected->get("shapes")->if_array())
    EXPECT_NE(printed.find(*text.if_string()), std::string::npos) << printed;
  EXPECT_EQ(words(read_file(kOut / "ours.txt")), printed);
  EXPECT_EQ(words(read_file(kOut / "ours_lo.txt")), words(read_file(kOut / "lo_drawings.txt")));
  // The edited save prints the same, but for the paragraph edited.
  std::string changed = printed;
  const std::string before = *expected->get("edited")->if_string();
  const size_t at = changed.find(before);
  ASSERT_NE(at, std::string::npos) << printed;
  changed.replace(at, before.size(), "Paragrafo modificato da noi.");
  EXPECT_EQ(words(read_file(kOut / "ours_edited.txt")), changed);
  // A box's text edited prints once, where the box printed the old.
  for (const auto& [name, original, text] :
       {std::tuple{"ours_box.txt", printed, drawing_box},
        std::tuple{"ours_lo_box.txt", words(read_file(kOut / "lo_drawings.txt")), vml_box}}) {
    SCOPED_TRACE(name);
    std::string boxed = original;
    const size_t box_at = boxed.find(text);
    ASSERT_NE(box_at, std::string::npos) << original;
    boxed.replace(box_at, text.size(), rewritten);
    const std::string ours = words(read_file(kOut / name));
    EXPECT_EQ(ours, boxed);
    EXPECT_EQ(count(ours, rewritten), 1u);
    EXPECT_EQ(count(ours, text), 0u);
  }
}

// Empty paragraphs and fields survive a save by us: a document made by npm's
// docx with empty paragraphs between lines, a field of one element in the
// body and one of begin, separate and end in a table cell is written by us
// untouched and with that cell, a paragraph and its header (a line and a
// text box) edited. Each save keeps every paragraph and field mark of the
// source and the header's text box, and LibreOffice prints it line for line
// as the source, but for the edits.
TEST(DocumentsKept, EmptyLinesAndFieldsSavedByUs) {
  if (!have_program("node") || !have_program("soffice") || !have_program("pdftotext") ||
      !fs::exists(interop_dir() / "node_modules" / "docx")) {
    TAVRO_SKIP_OR_FAIL() << "node with tests/interop/node_modules, LibreOffice or pdftotext is "
                            "not available";
  }
  const fs::path out = fs::path(TAVRO_DOCX_INTEROP_OUT) / "lines";
  fs::remove_all(out);
  fs::create_directories(out);
  ASSERT_EQ(run("cd '" + interop_dir().string() + "' && node make_docx_fixtures.mjs lines '" +
                out.string() + "' > '" + (out / "lines.json").string() + "'"),
            0);
  auto expected = json::parse(read_file(out / "lines.json"));
  ASSERT_TRUE(expected.has_value()) << expected.error();
  const std::string source = read_file(out / "lines.docx");
  auto doc = parse_docx_bytes(source);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  auto untouched = build_docx_bytes(payload_from_document(*doc));
  ASSERT_TRUE(untouched.has_value()) << untouched.error();
  write_file(out / "ours.docx", *untouched);

  const std::string edited_text = *expected->get("edited")->if_string();
  const std::string cell_text = *expected->get("cell")->if_string();
  document::DocxExportPayload edited = payload_from_document(*doc);
  bool paragraph_found = false, cell_found = false;
  for (document::DocxBlock& block : edited.blocks) {
    if (auto* p = std::get_if<document::DocxParagraph>(&block);
        p && p->runs.size() == 1 && p->runs[0].text == edited_text) {
      p->runs[0].text = "Paragrafo modificato da noi.";
      paragraph_found = true;
    } else if (auto* t = std::get_if<document::DocxTable>(&block)) {
      std::string& cell = t->rows.at(0).at(0);
      if (const size_t at = cell.find(cell_text); at != std::string::npos) {
        cell.replace(at, cell_text.size(), " nella tabella");
        cell_found = true;
      }
    }
  }
  ASSERT_TRUE(paragraph_found && cell_found);
  // And the header: its line and its text box's.
  const std::string header = *expected->get("header")->if_string();
  const std::string header_box = *expected->get("headerBox")->if_string();
  ASSERT_EQ(edited.header_text, header_box + "\n" + header);
  edited.header_text = "Riquadro rivisto\nRelazione trimestrale";
  auto edited_bytes = build_docx_bytes(edited);
  ASSERT_TRUE(edited_bytes.has_value()) << edited_bytes.error();
  write_file(out / "ours_edited.docx", *edited_bytes);

  const std::string original = main_document(source);
  auto paragraphs = [](const std::string& xml) {
    return count(xml, "<w:p>") + count(xml, "<w:p/>") + count(xml, "<w:p ");
  };
  for (const char* name : {"ours.docx", "ours_edited.docx"}) {
    SCOPED_TRACE(name);
    const std::string ours = main_document(read_file(out / name));
    EXPECT_EQ(paragraphs(ours), paragraphs(original));
    for (std::string_view tag : {"<w:fldSimple ", "<w:fldChar ", "<w:instrText"})
      EXPECT_EQ(count(ours, tag), count(original, tag)) << tag;
    const std::string our_header = main_document(read_file(out / name), "word/header1.xml");
    for (std::string_view tag : {"<w:txbxContent>", "<w:pict>", "<v:textbox"})
      EXPECT_EQ(count(our_header, tag), 1u) << tag << "\n" << our_header;
  }

  ASSERT_EQ(run("soffice -env:UserInstallation=file://" + (out / "lo_profile").string() +
                " --headless --convert-to pdf --outdir '" + out.string() + "' '" +
                (out / "lines.docx").string() + "' '" + (out / "ours.docx").string() + "' '" +
                (out / "ours_edited.docx").string() + "' > '" + (out / "soffice.log").string() +
                "' 2>&1"),
            0);
  for (const char* name : {"lines", "ours", "ours_edited"}) {
    const fs::path pdf = out / (std::string(name) + ".pdf");
    ASSERT_TRUE(fs::exists(pdf)) << name << ": " << read_file(out / "soffice.log");
    // The layout keeps each line where it stands, an empty one as a gap.
    ASSERT_EQ(run("pdftotext -layout '" + pdf.string() + "' '" +
                  (out / (std::string(name) + ".txt")).string() + "'"),
              0);
  }
  const std::string printed = read_file(out / "lines.txt");
  EXPECT_NE(printed.find("Questa pagina: 1"), std::string::npos) << printed;
  EXPECT_EQ(read_file(out / "ours.txt"), printed);
  std::string changed = words(printed);
  for (const auto& [before, after] :
       {std::pair{edited_text, std::string("Paragrafo modificato da noi.")},
        std::pair{"1" + cell_text, "1" + std::string(" nella tabella")},
        std::pair{header_box, std::string("Riquadro rivisto")},
        std::pair{header, std::string("Relazione trimestrale")}}) {
    const size_t at = changed.find(words(before));
    ASSERT_NE(at, std::string::npos) << before << "\n" << changed;
    changed.replace(at, words(before).size(), words(after));
  }
  EXPECT_EQ(words(read_file(out / "ours_edited.txt")), changed);
}

// Comments and footnote marks in a table cell and a header's text box
// survive an edit by us: a document made by npm's docx with a cell whose
// words hold a comment and a footnote mark, and a header holding a text
// box, has that cell's text edited by us, and LibreOffice's DOCX of it
// (the box there in two forms) has one form of the box's line edited.
// Each save keeps every comment, footnote mark and drawing of its source,
// names only notes its package holds, and LibreOffice prints it as the
// source but for the edit.
TEST(DocumentsKept, CommentsAndNotesInACellAndHeaderBoxesSavedByUs) {
  if (!have_program("node") || !have_program("soffice") || !have_program("pdftotext") ||
      !fs::exists(interop_dir() / "node_modules" / "docx")) {
    TAVRO_SKIP_OR_FAIL() << "node with tests/interop/node_modules, LibreOffice or pdftotext is "
                            "not available";
  }
  const fs::path out = fs::path(TAVRO_DOCX_INTEROP_OUT) / "cells";
  fs::remove_all(out);
  fs::create_directories(out);
  ASSERT_EQ(run("cd '" + interop_dir().string() + "' && node make_docx_fixtures.mjs cells '" +
                out.string() + "' > '" + (out / "cells.json").string() + "'"),
            0);
  auto expected = json::parse(read_file(out / "cells.json"));
  ASSERT_TRUE(expected.has_value()) << expected.error();
  auto text_of = [&expected](const char* key) { return *expected->get(key)->if_string(); };
  ASSERT_EQ(run("cd '" + interop_dir().string() + "' && /usr/bin/python3 lo_convert_text.py '" +
                (out / "lo_profile").string() + "' '" + (out / "cells.docx").string() +
                "' 'MS Word 2007 XML' '" + (out / "lo_cells.docx").string() + "' > '" +
                (out / "convert.json").string() + "'"),
            0);
  ASSERT_TRUE(fs::exists(out / "lo_cells.docx")) << read_file(out / "convert.json");
  const std::string source = read_file(out / "cells.docx");
  const std::string lo_source = read_file(out / "lo_cells.docx");

  // The cell's words edited inside the comment's passage, before the mark.
  const std::string cell = text_of("before") + text_of("commented") + text_of("after");
  const std::string cell_now = text_of("before") + "215" + text_of("after");
  auto edit_cell = [&](const std::string& from, const fs::path& to, const std::string& now) {
    auto doc = parse_docx_bytes(from);
    if (!doc) return false;
    bool found = false;
    for (document::DocxBlock& block : doc->blocks) {
      auto* t = std::get_if<document::DocxTable>(&block);
      if (!t || t->rows.empty() || t->rows[0].empty() || t->rows[0][0] != cell) continue;
      t->rows[0][0] = now;
      found = true;
    }
    auto bytes = build_docx_bytes(payload_from_document(*doc));
    if (!found || !bytes) return false;
    write_file(to, *bytes);
    return true;
  };
  ASSERT_TRUE(edit_cell(source, out / "ours_cell.docx", cell_now));
  ASSERT_TRUE(edit_cell(lo_source, out / "ours_lo_cell.docx", cell_now));
  // A stretch over the mark, as long as the words it replaces: the mark
  // stays after the figure, at its offset.
  const std::string over_now = text_of("before") + "315 miliardi";
  ASSERT_TRUE(edit_cell(source, out / "ours_over_mark.docx", over_now));
  // The words before a picture in the run that holds both.
  const std::string beside = *expected->get("beside")->if_array()->at(0).if_string();
  const std::string beside_now = "Adesso la figura ";
  {
    auto doc = parse_docx_bytes(source);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    bool found = false;
    for (document::DocxBlock& block : doc->blocks) {
      auto* p = std::get_if<document::DocxParagraph>(&block);
      if (!p || p->runs.empty() || p->runs[0].text != beside) continue;
      p->runs[0].text = beside_now;
      found = true;
    }
    ASSERT_TRUE(found);
    auto bytes = build_docx_bytes(payload_from_document(*doc));
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    write_file(out / "ours_beside.docx", *bytes);
  }
  // The box's line in LibreOffice's DOCX, edited in one of its two forms.
  const std::string box = text_of("headerBox");
  auto lo_doc = parse_docx_bytes(lo_source);
  ASSERT_TRUE(lo_doc.has_value()) << lo_doc.error();
  document::DocxExportPayload header_edit = payload_from_document(*lo_doc);
  const size_t box_at = header_edit.header_text.find(box);
  ASSERT_NE(box_at, std::string::npos) << header_edit.header_text;
  ASSERT_NE(header_edit.header_text.find(box, box_at + 1), std::string::npos)
      << "the box in two forms: " << header_edit.header_text;
  const std::string box_now = "Riquadro rivisto";
  header_edit.header_text.replace(box_at, box.size(), box_now);
  auto header_bytes = build_docx_bytes(header_edit);
  ASSERT_TRUE(header_bytes.has_value()) << header_bytes.error();
  write_file(out / "ours_lo_header.docx", *header_bytes);

  // The ids a part names in elements `element`, whatever their order.
  auto ids = [](const std::string& part, std::string_view element) {
    const std::vector<std::string> named = testing::named_ids(part, element);
    return std::set<std::string>(named.begin(), named.end());
  };
  for (const auto& [name, from] :
       {std::pair{"ours_cell.docx", &source}, std::pair{"ours_lo_cell.docx", &lo_source},
        std::pair{"ours_lo_header.docx", &lo_source}, std::pair{"ours_beside.docx", &source},
        std::pair{"ours_over_mark.docx", &source}}) {
    SCOPED_TRACE(name);
    const std::string saved = read_file(out / name);
    const std::string original = main_document(*from), ours = main_document(saved);
    for (std::string_view tag :
         {"<w:commentRangeStart ", "<w:commentRangeEnd ", "<w:commentReference ",
          "<w:footnoteReference ", "<w:drawing>", "<a:blip ", "<w:txbxContent>", "<wps:wsp>"})
      EXPECT_EQ(count(ours, tag), count(original, tag)) << tag << "\n" << ours;
    const std::set<std::string> comments =
        ids(main_document(saved, "word/comments.xml"), "w:comment");
    for (std::string_view mark : {"w:commentRangeStart", "w:commentRangeEnd", "w:commentReference"})
      EXPECT_EQ(ids(ours, mark), comments) << mark;
    const std::set<std::string> notes =
        ids(main_document(saved, "word/footnotes.xml"), "w:footnote");
    for (const std::string& id : ids(ours, "w:footnoteReference")) EXPECT_TRUE(notes.contains(id));
    const std::string our_header = main_document(saved, "word/header1.xml");
    const std::string their_header = main_document(*from, "word/header1.xml");
    for (std::string_view tag :
         {"<w:txbxContent>", "<mc:AlternateContent>", "<v:textbox", "<w:pict>"})
      EXPECT_EQ(count(our_header, tag), count(their_header, tag)) << tag;
    if (std::string_view(name) == "ours_lo_header.docx") {
      EXPECT_EQ(count(our_header, box), 0u) << our_header;
      EXPECT_EQ(count(our_header, box_now), count(their_header, box));
    }
  }

  ASSERT_EQ(
      run("soffice -env:UserInstallation=file://" + (out / "lo_profile").string() +
          " --headless --convert-to pdf --outdir '" + out.string() + "' '" +
          (out / "cells.docx").string() + "' '" + (out / "lo_cells.docx").string() + "' '" +
          (out / "ours_cell.docx").string() + "' '" + (out / "ours_lo_cell.docx").string() + "' '" +
          (out / "ours_lo_header.docx").string() + "' '" + (out / "ours_beside.docx").string() +
          "' '" + (out / "ours_over_mark.docx").string() + "' > '" +
          (out / "soffice.log").string() + "' 2>&1"),
      0);
  for (const char* name : {"cells", "lo_cells", "ours_cell", "ours_lo_cell", "ours_lo_header",
                           "ours_beside", "ours_over_mark"}) {
    const fs::path pdf = out / (std::string(name) + ".pdf");
    ASSERT_TRUE(fs::exists(pdf)) << name << ": " << read_file(out / "soffice.log");
    ASSERT_EQ(run("pdftotext '" + pdf.string() + "' '" +
                  (out / (std::string(name) + ".txt")).string() + "'"),
              0);
  }
  // The cell prints its new words with the footnote's number after the
  // passage, as the source printed the old.
  for (const auto& [name, source_name] :
       {std::pair{"ours_cell.txt", "cells.txt"}, std::pair{"ours_lo_cell.txt", "lo_cells.txt"}}) {
    SCOPED_TRACE(name);
    std::string printed = words(read_file(out / source_name));
    ASSERT_NE(printed.find(text_of("footnote")), std::string::npos) << printed;
    const std::string before = text_of("before") + text_of("commented") + "1";
    const size_t at = printed.find(before);
    ASSERT_NE(at, std::string::npos) << printed;
    printed.replace(at, before.size(), text_of("before") + "2151");
    EXPECT_EQ(words(read_file(out / name)), printed);
  }
  // The stretch over the mark prints the footnote's number after the new
  // figure, where the old one had it.
  {
    std::string printed = words(read_file(out / "cells.txt"));
    const std::string was = text_of("before") + text_of("commented") + "1" + text_of("after");
    const size_t at = printed.find(was);
    ASSERT_NE(at, std::string::npos) << printed;
    printed.replace(at, was.size(), text_of("before") + "3151 miliardi");
    EXPECT_EQ(words(read_file(out / "ours_over_mark.txt")), printed);
  }
  // The run's words edited, its picture and box still there.
  std::string around = words(read_file(out / "cells.txt"));
  ASSERT_NE(around.find(text_of("besideBox")), std::string::npos) << around;
  const size_t beside_at = around.find(words(beside));
  ASSERT_NE(beside_at, std::string::npos) << around;
  around.replace(beside_at, words(beside).size(), words(beside_now));
  EXPECT_EQ(words(read_file(out / "ours_beside.txt")), around);
  std::string boxed = words(read_file(out / "lo_cells.txt"));
  const size_t printed_box = boxed.find(box);
  ASSERT_NE(printed_box, std::string::npos) << boxed;
  boxed.replace(printed_box, box.size(), box_now);
  EXPECT_EQ(words(read_file(out / "ours_lo_header.txt")), boxed);
}

// A cell of several paragraphs made by npm's docx, its comments and
// footnote mark among them (one comment's passage running from one
// paragraph into the next), has each paragraph's words edited by us in
// turn: every save keeps every comment mark and footnote mark, names only
// comments its package holds, and LibreOffice prints it as the source but
// for the edit.
TEST(DocumentsKept, CommentsInACellOfParagraphsSavedByUs) {
  if (!have_program("node") || !have_program("soffice") || !have_program("pdftotext") ||
      !fs::exists(interop_dir() / "node_modules" / "docx")) {
    TAVRO_SKIP_OR_FAIL() << "node with tests/interop/node_modules, LibreOffice or pdftotext is "
                            "not available";
  }
  const fs::path out = fs::path(TAVRO_DOCX_INTEROP_OUT) / "paragraph_cells";
  fs::remove_all(out);
  fs::create_directories(out);
  ASSERT_EQ(run("cd '" + interop_dir().string() + "' && node make_docx_fixtures.mjs " +
                "paragraph_cells '" + out.string() + "' > '" + (out / "cells.json").string() + "'"),
            0);
  const std::string source = read_file(out / "paragraph_cells.docx");
  const std::string cell = "Ricavi 212 milioni Margine alto in crescita ora";
  struct Case {
    const char* name;
    std::string now, from, to;  // the cell's text, and the words that changed
  };
  const Case cases[] = {
      {"first", "Ricavi 212 euro Margine alto in crescita ora", "euro", "milioni"},
      {"second", "Ricavi 212 milioni Margine basso in crescita ora", "basso", "alto"},
      {"third", "Ricavi 212 milioni Margine alto in calo ora", "calo", "crescita"},
  };
  std::string files = "'" + (out / "paragraph_cells.docx").string() + "'";
  for (const Case& c : cases) {
    auto doc = parse_docx_bytes(source);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    bool found = false;
    for (document::DocxBlock& block : doc->blocks) {
      auto* t = std::get_if<document::DocxTable>(&block);
      if (!t || t->rows.empty() || t->rows[0].empty() || t->rows[0][0] != cell) continue;
      t->rows[0][0] = c.now;
      found = true;
    }
    ASSERT_TRUE(found) << c.name;
    auto bytes = build_docx_bytes(payload_from_document(*doc));
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    const fs::path saved = out / (std::string(c.name) + ".docx");
    write_file(saved, *bytes);
    files += " '" + saved.string() + "'";
    SCOPED_TRACE(c.name);
    const std::string original = main_document(source), ours = main_document(*bytes);
    for (std::string_view tag : {"<w:commentRangeStart ", "<w:commentRangeEnd ",
                                 "<w:commentReference ", "<w:footnoteReference ", "<w:p>"})
      EXPECT_EQ(count(ours, tag), count(original, tag)) << tag << "\n" << ours;
    const std::vector<std::string> named =
        testing::named_ids(main_document(*bytes, "word/comments.xml"), "w:comment");
    const std::set<std::string> comments(named.begin(), named.end());
    for (std::string_view mark :
         {"w:commentRangeStart", "w:commentRangeEnd", "w:commentReference"}) {
      const std::vector<std::string> marks = testing::named_ids(ours, mark);
      EXPECT_EQ(std::set<std::string>(marks.begin(), marks.end()), comments) << mark;
    }
  }
  ASSERT_EQ(run("soffice -env:UserInstallation=file://" + (out / "lo_profile").string() +
                " --headless --convert-to pdf --outdir '" + out.string() + "' " + files + " > '" +
                (out / "soffice.log").string() + "' 2>&1"),
            0);
  auto printed_words = [&out](const std::string& name) {
    const fs::path pdf = out / (name + ".pdf");
    if (!fs::exists(pdf)) return std::string();
    run("pdftotext '" + pdf.string() + "' '" + (out / (name + ".txt")).string() + "'");
    return words(read_file(out / (name + ".txt")));
  };
  const std::string printed = printed_words("paragraph_cells");
  ASSERT_NE(printed.find("Margine alto"), std::string::npos) << read_file(out / "soffice.log");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ours = printed_words(c.name);
    const size_t at = ours.find(c.from);
    ASSERT_NE(at, std::string::npos) << ours;
    ours.replace(at, c.from.size(), c.to);
    EXPECT_EQ(ours, printed);
  }
}

// The tracked changes of an element `change` ("w:ins", "w:del") in a main
// document that hold a drawing.
size_t changes_holding_drawings(const std::string& document, std::string_view change) {
  const std::string open = "<" + std::string(change) + " ",
                    close = "</" + std::string(change) + ">";
  size_t n = 0;
  for (size_t at = document.find(open); at != std::string::npos; at = document.find(open, at + 1)) {
    const size_t end = document.find(close, at);
    if (end == std::string::npos) break;
    const size_t drawing = document.find("<w:drawing>", at);
    if (drawing != std::string::npos && drawing < end) ++n;
  }
  return n;
}

// LibreOffice, recording changes, inserts a picture among a paragraph's words
// and deletes a passage holding another: our saves of its DOCX, untouched and
// with a paragraph elsewhere edited, keep each change with its picture in
// it, every picture naming a part the package holds, and LibreOffice finds
// the same changes, pictures and text.
TEST(DocumentsKept, PicturesInTrackedChangesSavedByUs) {
  if (!have_program("soffice") || !fs::exists("/usr/bin/python3")) {
    TAVRO_SKIP_OR_FAIL() << "LibreOffice or python3-uno is not available";
  }
  const fs::path out = fs::path(TAVRO_DOCX_INTEROP_OUT) / "tracked";
  fs::remove_all(out);
  fs::create_directories(out);
  ASSERT_EQ(
      run("cd '" + interop_dir().string() + "' && /usr/bin/python3 lo_docx_pieces.py tracked '" +
          (out / "lo_profile").string() + "' '" + out.string() + "' > '" +
          (out / "tracked.json").string() + "'"),
      0);
  auto expected = json::parse(read_file(out / "tracked.json"));
  ASSERT_TRUE(expected.has_value()) << expected.error();
  const std::string source = read_file(out / "tracked.docx");
  const std::string original = main_document(source);
  ASSERT_EQ(changes_holding_drawings(original, "w:ins"), 1u) << original;
  ASSERT_EQ(changes_holding_drawings(original, "w:del"), 1u) << original;

  // Untouched; a paragraph elsewhere edited; the words before the inserted
  // picture edited, in its own paragraph.
  struct Save {
    const char* name;
    std::string from, to;
  };
  const std::string before = *expected->get("inserted")->if_array()->at(0).if_string();
  const Save saves[] = {
      {"ours_tracked.docx", "", ""},
      {"ours_edited.docx", *expected->get("last")->if_string(), "Ultimo paragrafo cambiato."},
      {"ours_beside.docx", before, "Prima della nuova figura "},
  };
  for (const Save& save : saves) {
    auto doc = parse_docx_bytes(source);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    if (!save.from.empty()) {
      bool found = false;
      for (document::DocxBlock& block : doc->blocks) {
        auto* p = std::get_if<document::DocxParagraph>(&block);
        if (!p || p->runs.empty() || p->runs[0].text != save.from) continue;
        p->runs[0].text = save.to;
        found = true;
      }
      ASSERT_TRUE(found) << save.name;
    }
    auto bytes = build_docx_bytes(payload_from_document(*doc));
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    write_file(out / save.name, *bytes);
    SCOPED_TRACE(save.name);
    const std::string ours = main_document(*bytes);
    for (std::string_view change : {"w:ins", "w:del"})
      EXPECT_EQ(changes_holding_drawings(ours, change), 1u) << change << "\n" << ours;
    for (std::string_view tag : {"<w:drawing>", "<a:blip ", "<w:delText", "<w:ins ", "<w:del "})
      EXPECT_EQ(count(ours, tag), count(original, tag)) << tag;
    // Each picture names a relationship to a part the package holds.
    const std::string rels = main_document(*bytes, "word/_rels/document.xml.rels");
    for (size_t at = ours.find("r:embed=\""); at != std::string::npos;
         at = ours.find("r:embed=\"", at + 1)) {
      const size_t from = at + 9;
      const std::string id = ours.substr(from, ours.find('"', from) - from);
      const size_t rel = rels.find("Id=\"" + id + "\"");
      ASSERT_NE(rel, std::string::npos) << id << "\n" << rels;
      const size_t target = rels.find("Target=\"", rel) + 8;
      const std::string part = "word/" + rels.substr(target, rels.find('"', target) - target);
      EXPECT_FALSE(main_document(*bytes, part).empty()) << part;
    }
  }
  const fs::path report = out / "lo_pieces.json";
  ASSERT_EQ(run("cd '" + interop_dir().string() + "' && /usr/bin/python3 lo_docx_pieces.py read '" +
                (out / "lo_profile").string() + "' '" + (out / "tracked.docx").string() + "' '" +
                (out / "ours_tracked.docx").string() + "' '" + (out / "ours_edited.docx").string() +
                "' '" + (out / "ours_beside.docx").string() + "' > '" + report.string() + "'"),
            0);
  auto seen = json::parse(read_file(report));
  ASSERT_TRUE(seen.has_value()) << seen.error();
  const json::Value* from = seen->get("tracked.docx");
  ASSERT_TRUE(from && !from->get("error")) << interop::shown(from);
  ASSERT_EQ(interop::array_of(from->get("redlines")).size(), 2u) << interop::shown(from);
  for (const Save& save : saves) {
    SCOPED_TRACE(save.name);
    const json::Value* ours = seen->get(save.name);
    ASSERT_TRUE(ours && !ours->get("error")) << interop::shown(ours);
    EXPECT_EQ(*ours->get("redlines"), *from->get("redlines")) << interop::shown(ours);
    EXPECT_EQ(*ours->get("graphics"), *from->get("graphics"));
    std::string text = *from->get("text")->if_string();
    if (!save.from.empty()) text.replace(text.find(save.from), save.from.size(), save.to);
    EXPECT_EQ(*ours->get("text")->if_string(), text);
  }
}

}  // namespace
}  // namespace tavro::docx
