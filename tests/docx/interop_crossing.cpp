// A DOCX made by npm's docx crosses into an ODT as LibreOffice's own
// conversion of it does: a header with a picture, a footer of the page
// number, the page count and a date, a continuous section of two columns
// between one-column text, a tracked insertion and deletion, a text box, an
// ellipse with text, a floating picture and an endnote. LibreOffice opens our
// ODT; its sections, columns, header frames, fields, shapes, frames anchored
// among the text and endnotes count as many as in LibreOffice's conversion; the deleted text is
// nowhere in the text of our ODT's pages, which are as many as LibreOffice's
// and show as many pictures each (those of the header's box among them).
#include <gtest/gtest.h>

#include "docx/interop_support.h"
#include "support/command.h"
#include "support/files.h"
#include "support/outside_tools.h"
#include "support/header_docx.h"
#include "support/vml_docx.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "core/formats/formats.h"
#include "core/formats/word_crossing.h"
#include "core/util/read_notes.h"
#include "core/util/zip.h"

namespace tavro::docx {
namespace {

namespace fs = std::filesystem;
using interop::run;
using test_support::interop_dir;
using test_support::read_file;

const fs::path kOut = fs::path(TAVRO_DOCX_INTEROP_OUT) / "crossing";

std::string soffice(const std::string& args) {
  return "soffice -env:UserInstallation=file://" + (kOut / "lo_profile").string() + " --headless " +
         args + " >>" + (kOut / "soffice.log").string() + " 2>&1";
}

size_t count(std::string_view text, std::string_view piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1))
    ++n;
  return n;
}

std::string entry(const std::string& package, std::string_view name) {
  auto archive = zip::Archive::open(package);
  if (!archive) return {};
  auto index = archive->find(name);
  return index ? archive->read(*index).value_or("") : std::string();
}

// The master pages of a styles part: where the headers and footers stand.
std::string master_styles(const std::string& styles) {
  const size_t at = styles.find("<office:master-styles");
  return at == std::string::npos ? std::string() : styles.substr(at);
}

struct Counts {
  size_t sections, two_columns, header_frames, page_numbers, page_counts, dates;
  size_t shapes, char_anchors, images, endnotes;
  // The drawings (frames and shapes) and pictures of the headers and
  // footers, counted in the master pages: LibreOffice writes several
  // graphic styles for one drawing there, so its styles are not counted.
  size_t running_drawings, running_images;
};

// Each count of `ours` against LibreOffice's, named where they differ.
void expect_counts(const Counts& ours, const Counts& lo, std::string_view what,
                   bool drawings = true) {
  SCOPED_TRACE(std::string(what));
  EXPECT_EQ(ours.sections, lo.sections) << "text:section";
  EXPECT_EQ(ours.two_columns, lo.two_columns) << "two-column styles";
  EXPECT_EQ(ours.header_frames, lo.header_frames) << "frames in the header";
  EXPECT_EQ(ours.page_numbers, lo.page_numbers) << "text:page-number";
  EXPECT_EQ(ours.page_counts, lo.page_counts) << "text:page-count";
  EXPECT_EQ(ours.dates, lo.dates) << "text:date";
  EXPECT_EQ(ours.running_drawings, lo.running_drawings) << "drawings in the header and footer";
  EXPECT_EQ(ours.running_images, lo.running_images) << "pictures in the header and footer";
  if (!drawings) return;
  EXPECT_EQ(ours.shapes, lo.shapes) << "draw:custom-shape";
  EXPECT_EQ(ours.char_anchors, lo.char_anchors) << "drawings anchored to a character";
  EXPECT_EQ(ours.images, lo.images) << "draw:image in the body";
  EXPECT_EQ(ours.endnotes, lo.endnotes) << "endnotes";
}

Counts counts_of(const std::string& odt) {
  const std::string content = entry(odt, "content.xml");
  const std::string styles = entry(odt, "styles.xml");
  const std::string masters = master_styles(styles);
  return {count(content, "<text:section "),
          count(content + styles, "fo:column-count=\"2\""),
          count(masters.substr(0, masters.find("<style:footer")), "<draw:frame "),
          count(masters, "<text:page-number"),
          count(masters, "<text:page-count"),
          count(masters, "<text:date"),
          count(content, "<draw:custom-shape "),
          count(content, "text:anchor-type=\"char\""),
          count(content, "<draw:image "),
          count(content, "text:note-class=\"endnote\""),
          count(masters, "<draw:frame ") + count(masters, "<draw:custom-shape "),
          count(masters, "<draw:image ")};
}

// The automatic styles of a content part that its body's drawings name,
// and its body: LibreOffice also writes there styles of no drawing of the
// body (several for one drawing of a header), which are not the body's.
std::string body_drawings(const std::string& content) {
  const size_t body_at = content.find("<office:body");
  if (body_at == std::string::npos) return {};
  const std::string body = content.substr(body_at);
  std::string out;
  static const std::regex kNamed(R"re(draw:style-name="([^"]+)")re");
  std::set<std::string> named;
  for (std::sregex_iterator it(body.begin(), body.end(), kNamed), end; it != end; ++it)
    named.insert((*it)[1]);
  for (const std::string& name : named) {
    const size_t at = content.find("<style:style style:name=\"" + name + "\"");
    if (at == std::string::npos || at > body_at) continue;
    out += content.substr(at, content.find("</style:style>", at) - at);
  }
  return out + body;
}

// How the text flows around an ODT's drawings, and which stand behind it.
void expect_wraps(const std::string& ours, const std::string& lo, std::string_view what) {
  SCOPED_TRACE(std::string(what));
  const std::string mine = body_drawings(entry(ours, "content.xml"));
  const std::string theirs = body_drawings(entry(lo, "content.xml"));
  for (std::string_view piece :
       {"style:wrap=\"parallel\"", "style:wrap=\"run-through\"", "style:wrap=\"none\"",
        "style:wrap=\"dynamic\"", "style:wrap=\"left\"", "style:wrap=\"right\"",
        "style:run-through=\"background\"", "text:anchor-type=\"as-char\"",
        "text:anchor-type=\"page\""}) {
    EXPECT_EQ(count(mine, piece), count(theirs, piece)) << piece;
  }
}

// The names of an ODT's frames, in the body and the master pages.
std::vector<std::string> frame_names(const std::string& odt) {
  const std::string drawn = entry(odt, "content.xml") + master_styles(entry(odt, "styles.xml"));
  static const std::regex kNamed(R"re(<draw:frame [^>]*draw:name="([^"]*)")re");
  std::vector<std::string> names;
  for (std::sregex_iterator it(drawn.begin(), drawn.end(), kNamed), end; it != end; ++it)
    names.push_back((*it)[1]);
  return names;
}

std::string pdf_pages(const fs::path& pdf) {
  const fs::path info = pdf.string() + ".info";
  if (run("pdfinfo '" + pdf.string() + "' > '" + info.string() + "' 2>/dev/null") != 0) return "";
  const std::string text = read_file(info);
  const size_t at = text.find("Pages:");
  if (at == std::string::npos) return "";
  const size_t end = text.find('\n', at);
  std::string pages = text.substr(at + 6, end - at - 6);
  pages.erase(0, pages.find_first_not_of(' '));
  return pages;
}

// The pages of a PDF's pictures, a line a picture (`pdfimages -list`: two
// lines of header, then a line a picture, its page first).
std::string pdf_image_pages(const fs::path& pdf) {
  return test_support::output_of("pdfimages -list " + test_support::quote(pdf.string()) +
                                 " 2>/dev/null | tail -n +3 | awk '{print $1}'");
}

// The pictures LibreOffice finds on the pages of a PDF.
size_t pdf_images(const fs::path& pdf) { return count(pdf_image_pages(pdf), "\n"); }

TEST(DocumentsCrossing, ADocxCrossesIntoAnOdtAsLibreOfficeConvertsIt) {
  if (!test_support::have_program("node") || !test_support::have_program("soffice") ||
      !test_support::have_program("pdftotext") || !test_support::have_program("pdfinfo") ||
      !test_support::have_program("pdfimages") ||
      !fs::exists(interop_dir() / "node_modules" / "docx")) {
    TAVRO_SKIP_OR_FAIL() << "node with tests/interop/node_modules, LibreOffice or poppler is not "
                            "available";
  }
  fs::remove_all(kOut);
  fs::create_directories(kOut / "lo");
  fs::create_directories(kOut / "pdf");
  ASSERT_EQ(run("cd '" + interop_dir().string() + "' && node make_docx_crossing.mjs '" +
                kOut.string() + "' > '" + (kOut / "crossing.json").string() + "'"),
            0);
  const std::string source = read_file(kOut / "crossing.docx");
  auto doc = formats::read_document(source, "crossing.docx");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ReadNotes notes;
  auto ours = formats::write_document(formats::file_format(package::PackageFormat::kOdt),
                                      document::payload_from_document(*doc));
  ASSERT_TRUE(ours.has_value()) << ours.error();
  EXPECT_EQ(notes.notes(),
            (std::vector<std::string>{std::string(formats::kRevisionsAcceptedNote)}));
  test_support::write_file(kOut / "ours.odt", *ours);

  ASSERT_EQ(run(soffice("--convert-to odt --outdir '" + (kOut / "lo").string() + "' '" +
                        (kOut / "crossing.docx").string() + "'")),
            0);
  const std::string theirs = read_file(kOut / "lo" / "crossing.odt");
  ASSERT_FALSE(theirs.empty()) << "LibreOffice did not convert the DOCX";
  ASSERT_EQ(run(soffice("--convert-to pdf --outdir '" + (kOut / "pdf").string() + "' '" +
                        (kOut / "ours.odt").string() + "' '" +
                        (kOut / "lo" / "crossing.odt").string() + "'")),
            0);
  ASSERT_TRUE(fs::exists(kOut / "pdf" / "ours.pdf")) << "LibreOffice did not open our ODT";
  ASSERT_TRUE(fs::exists(kOut / "pdf" / "crossing.pdf"));

  const Counts mine = counts_of(*ours);
  const Counts lo = counts_of(theirs);
  expect_counts(mine, lo, "our ODT of the DOCX");
  expect_wraps(*ours, theirs, "our ODT of the DOCX");
  EXPECT_GE(mine.sections, 1u);
  EXPECT_GE(mine.header_frames, 1u);
  // Each frame has a name of its own, as in LibreOffice's conversion.
  for (const std::string* odt : std::array<const std::string*, 2>{&*ours, &theirs}) {
    const std::vector<std::string> names = frame_names(*odt);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size())
        << ::testing::PrintToString(names);
  }

  ASSERT_EQ(run("pdftotext '" + (kOut / "pdf" / "ours.pdf").string() + "' '" +
                (kOut / "ours.txt").string() + "'"),
            0);
  const std::string text = read_file(kOut / "ours.txt");
  EXPECT_EQ(text.find("rejected"), std::string::npos) << "a deletion became live text";
  EXPECT_NE(text.find("approved"), std::string::npos);
  EXPECT_NE(text.find("Relazione"), std::string::npos) << "the header is on the pages";
  EXPECT_NE(text.find("Logo di testa"), std::string::npos) << "the header's box is on the pages";
  // The date shows in its field's form (LibreOffice shows today's).
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(Pagina 1 di \d+ \S+ \d\d/\d\d/\d\d\d\d)")))
      << text;
  for (std::string_view shown : {"Testo nel riquadro", "ellisse", "Nota di chiusura del fatturato"})
    EXPECT_EQ(count(text, shown), 1u) << shown << ": once, in its drawing or its note";
  EXPECT_EQ(pdf_pages(kOut / "pdf" / "ours.pdf"), pdf_pages(kOut / "pdf" / "crossing.pdf"));
  EXPECT_FALSE(pdf_pages(kOut / "pdf" / "ours.pdf").empty());
  // The header's picture and its box's on every page, as LibreOffice
  // prints them of its own conversion.
  const std::string pages = pdf_image_pages(kOut / "pdf" / "crossing.pdf");
  EXPECT_GE(count(pages, "\n"), 4u) << pages;
  EXPECT_EQ(pdf_image_pages(kOut / "pdf" / "ours.pdf"), pages);

  // Back into a DOCX: LibreOffice finds in it the header's picture, the
  // footer's fields and the sections it found in its own conversion.
  auto odt_read = formats::read_document(*ours, "ours.odt");
  ASSERT_TRUE(odt_read.has_value()) << odt_read.error();
  auto docx = formats::write_document(formats::file_format(package::PackageFormat::kDocx),
                                      document::payload_from_document(*odt_read));
  ASSERT_TRUE(docx.has_value()) << docx.error();
  fs::create_directories(kOut / "back");
  test_support::write_file(kOut / "back" / "again.docx", *docx);
  // The first section names the header and footer, which the others
  // inherit: without that, no page would show them.
  const std::string body = entry(*docx, "word/document.xml");
  const size_t first_section = body.find("<w:sectPr>");
  ASSERT_NE(first_section, std::string::npos);
  EXPECT_EQ(body.find("<w:headerReference "), first_section + 10) << body;
  EXPECT_EQ(count(body, "<w:headerReference "), 1u);
  EXPECT_EQ(count(body, "<w:footerReference "), 1u);
  ASSERT_EQ(run(soffice("--convert-to odt --outdir '" + (kOut / "back").string() + "' '" +
                        (kOut / "back" / "again.docx").string() + "'")),
            0);
  const std::string again = read_file(kOut / "back" / "again.odt");
  ASSERT_FALSE(again.empty()) << "LibreOffice did not open our DOCX";
  expect_counts(counts_of(again), lo, "LibreOffice's ODT of our DOCX of our ODT");
  expect_wraps(again, theirs, "LibreOffice's ODT of our DOCX of our ODT");
}

// LibreOffice's ODT that `script` writes into `dir` as `name`, read and
// written by us as dir/ours.docx: our DOCX's bytes, "" (with the failure
// said) when a step fails.
std::string lo_odt_crossed(const fs::path& dir, std::string_view script, std::string_view name) {
  fs::remove_all(dir);
  fs::create_directories(dir / "lo");
  if (run("cd '" + interop_dir().string() + "' && /usr/bin/python3 " + std::string(script) + " '" +
          (dir / "profile").string() + "' '" + dir.string() + "' >'" +
          (dir / "fixtures.log").string() + "' 2>&1") != 0) {
    ADD_FAILURE() << read_file(dir / "fixtures.log");
    return {};
  }
  auto doc = formats::read_document(read_file(dir / name), name);
  if (!doc) {
    ADD_FAILURE() << doc.error();
    return {};
  }
  auto ours = formats::write_document(formats::file_format(package::PackageFormat::kDocx),
                                      document::payload_from_document(*doc));
  if (!ours) {
    ADD_FAILURE() << ours.error();
    return {};
  }
  test_support::write_file(dir / "ours.docx", *ours);
  return *ours;
}

// LibreOffice's conversion of `file` into the format `to`, in `out`, with
// the profile and log of `dir`: its exit status.
int lo_convert_in(const fs::path& dir, std::string_view to, const fs::path& out,
                  const fs::path& file) {
  return run("soffice -env:UserInstallation=file://" + (dir / "lo_profile").string() +
             " --headless --convert-to " + std::string(to) + " --outdir '" + out.string() + "' '" +
             file.string() + "' >>'" + (dir / "soffice.log").string() + "' 2>&1");
}

// An ODT made by LibreOffice (text boxes anchored to a paragraph and as a
// character, a rectangle and an ellipse with text, floating pictures, two
// endnotes mid-paragraph) crosses into a DOCX as LibreOffice's own DOCX of
// it: LibreOffice opens ours, with as many text boxes, floating drawings and
// endnotes, and every text of the boxes and notes once on its pages. Its
// own DOCX crosses back into an ODT whose boxes' pictures it prints.
TEST(DocumentsCrossing, AnOdtCrossesIntoADocxAsLibreOfficeConvertsIt) {
  if (!test_support::have_program("soffice") || !test_support::have_program("pdftotext") ||
      !test_support::have_program("pdfimages") ||
      std::system("/usr/bin/python3 -c 'import uno' >/dev/null 2>&1") != 0) {
    TAVRO_SKIP_OR_FAIL() << "LibreOffice with python3-uno or poppler is not available";
  }
  const fs::path dir = kOut.parent_path() / "crossing_odt";
  const std::string ours = lo_odt_crossed(dir, "lo_make_odt_drawings.py --boxes", "drawings.odt");
  ASSERT_FALSE(ours.empty());
  ASSERT_EQ(lo_convert_in(dir, "docx", dir / "lo", dir / "drawings.odt"), 0);
  ASSERT_EQ(lo_convert_in(dir, "pdf", dir, dir / "ours.docx"), 0);
  ASSERT_TRUE(fs::exists(dir / "ours.pdf")) << "LibreOffice did not open our DOCX";
  // LibreOffice writes each drawing's older form beside it: the drawings
  // are counted once.
  const std::string theirs =
      std::regex_replace(entry(read_file(dir / "lo" / "drawings.docx"), "word/document.xml"),
                         std::regex("<mc:Fallback>.*?</mc:Fallback>"), "");
  ASSERT_FALSE(theirs.empty());
  const std::string body = entry(ours, "word/document.xml");
  // Drawings by how they are anchored (to the page, among the text, as a
  // character) and how the text flows around them.
  for (std::string_view piece :
       {"<wps:txbx>", "<w:endnoteReference ", "<pic:pic", "<wp:anchor ", "<wp:inline ",
        "<wp:positionH relativeFrom=\"page\"", "<wp:positionV relativeFrom=\"page\"",
        "behindDoc=\"1\"", "<wp:wrapSquare wrapText=\"bothSides\"",
        "<wp:wrapSquare wrapText=\"largest\"", "<wp:wrapNone/>", "<wp:wrapTopAndBottom/>",
        // The distances the frames' parent style gives them, and where
        // they are placed from.
        "distT=\"72390\" distB=\"72390\" distL=\"72390\" distR=\"72390\"", "layoutInCell=\"0\"",
        "layoutInCell=\"1\""}) {
    EXPECT_EQ(count(body, piece), count(theirs, piece)) << piece << "\n" << body;
  }
  // The header's text box is a text box of the header, as in LibreOffice's,
  // drawing its picture from a part the header's relationships name.
  const std::string header = entry(ours, "word/header1.xml");
  EXPECT_EQ(count(header, "<wps:txbx>"), 1u) << header;
  EXPECT_NE(header.find("Riquadro in testa"), std::string::npos) << header;
  const size_t header_blip = header.find("r:embed=\"");
  ASSERT_NE(header_blip, std::string::npos) << header;
  EXPECT_LT(header.find("<w:txbxContent>"), header_blip) << header;
  EXPECT_LT(header_blip, header.find("</w:txbxContent>")) << header;
  const std::string header_rels = entry(ours, "word/_rels/header1.xml.rels");
  const std::string blip_id =
      header.substr(header_blip + 9, header.find('"', header_blip + 9) - header_blip - 9);
  const size_t rel_at = header_rels.find("Id=\"" + blip_id + "\"");
  ASSERT_NE(rel_at, std::string::npos) << header_rels;
  const size_t target_at = header_rels.find("Target=\"", rel_at) + 8;
  EXPECT_FALSE(entry(ours, "word/" + header_rels.substr(
                                         target_at, header_rels.find('"', target_at) - target_at))
                   .empty())
      << header_rels;
  // What stands on the first page is drawn by the paragraph that starts it.
  const size_t first_text = body.find("Disegni, riquadri");
  ASSERT_NE(first_text, std::string::npos);
  const std::string_view before = std::string_view(body).substr(0, first_text);
  EXPECT_EQ(count(before, "<w:p>") - count(before, "<w:txbxContent>"), 1u) << body;
  EXPECT_LT(body.find("relativeFrom=\"page\""), first_text) << body;
  ASSERT_EQ(
      run("pdftotext '" + (dir / "ours.pdf").string() + "' '" + (dir / "ours.txt").string() + "'"),
      0);
  const std::string text = read_file(dir / "ours.txt");
  for (std::string_view shown :
       {"accanto", "In linea", "Rettangolo", "Ellisse", "Fonte: bilancio 2025.", "Stima dell",
        "Riquadro con", "Riquadro sulla", "Riquadro in"}) {
    EXPECT_EQ(count(text, shown), 1u) << shown << "\n" << text;
  }

  // LibreOffice's own DOCX of the ODT (each box with its older VML form
  // beside it, one holding a picture) crosses back into an ODT as
  // LibreOffice converts it: as many boxes, pictures and anchors, none
  // written as text.
  auto lo_docx = formats::read_document(read_file(dir / "lo" / "drawings.docx"), "drawings.docx");
  ASSERT_TRUE(lo_docx.has_value()) << lo_docx.error();
  ReadNotes notes;
  auto odt = formats::write_document(formats::file_format(package::PackageFormat::kOdt),
                                     document::payload_from_document(*lo_docx));
  ASSERT_TRUE(odt.has_value()) << odt.error();
  EXPECT_EQ(std::ranges::count(notes.notes(), std::string(formats::kDrawingsAsTextNote)), 0);
  fs::create_directories(dir / "back");
  test_support::write_file(dir / "back" / "ours.odt", *odt);
  ASSERT_EQ(lo_convert_in(dir, "odt", dir / "back", dir / "lo" / "drawings.docx"), 0);
  const std::string lo_content = entry(read_file(dir / "back" / "drawings.odt"), "content.xml");
  ASSERT_FALSE(lo_content.empty());
  const std::string content = entry(*odt, "content.xml");
  // LibreOffice draws a box as a shape of its text, we as a frame of a text box.
  EXPECT_EQ(count(content, "<draw:frame ") + count(content, "<draw:custom-shape "),
            count(lo_content, "<draw:frame ") + count(lo_content, "<draw:custom-shape "))
      << content;
  for (std::string_view piece : {"<draw:image ", "text:anchor-type=\"as-char\"",
                                 "text:anchor-type=\"char\"", "text:note-class=\"endnote\""}) {
    EXPECT_EQ(count(content, piece), count(lo_content, piece)) << piece << "\n" << content;
  }
  // And so does the header's box, counted in the master pages.
  const Counts crossed = counts_of(*odt);
  const Counts lo_crossed = counts_of(read_file(dir / "back" / "drawings.odt"));
  EXPECT_EQ(crossed.running_drawings, lo_crossed.running_drawings)
      << master_styles(entry(*odt, "styles.xml"));
  EXPECT_EQ(crossed.running_images, lo_crossed.running_images);
  EXPECT_GE(crossed.running_drawings, 1u);
  ASSERT_EQ(lo_convert_in(dir, "pdf", dir / "back", dir / "back" / "ours.odt"), 0);
  ASSERT_TRUE(fs::exists(dir / "back" / "ours.pdf")) << "LibreOffice did not open our ODT";
  // LibreOffice prints the pictures of our boxes, in the body and in the
  // header, on the pages it prints them of its own conversion.
  ASSERT_EQ(lo_convert_in(dir, "pdf", dir / "back", dir / "back" / "drawings.odt"), 0);
  const std::string pages = pdf_image_pages(dir / "back" / "drawings.pdf");
  EXPECT_EQ(count(pages, "\n"), 4u) << pages;
  EXPECT_EQ(pdf_image_pages(dir / "back" / "ours.pdf"), pages);
}

// An ODT of LibreOffice's with pictures between the words of paragraphs (as
// a character, anchored to a character and to the paragraph) crosses into a
// DOCX that holds each picture where LibreOffice's own DOCX of it does: as
// many pictures in the body, and on the pages LibreOffice prints of ours as
// on those of its own.
TEST(DocumentsCrossing, PicturesAmongTheWordsOfAnOdtCrossIntoTheDocx) {
  if (!test_support::have_program("soffice") || !test_support::have_program("pdfimages") ||
      std::system("/usr/bin/python3 -c 'import uno' >/dev/null 2>&1") != 0) {
    TAVRO_SKIP_OR_FAIL() << "LibreOffice with python3-uno or poppler is not available";
  }
  const fs::path dir = kOut.parent_path() / "crossing_odt_inline";
  const std::string ours = lo_odt_crossed(dir, "lo_make_odt_inline.py", "inline.odt");
  ASSERT_FALSE(ours.empty());
  ASSERT_EQ(lo_convert_in(dir, "docx", dir / "lo", dir / "inline.odt"), 0);
  ASSERT_EQ(lo_convert_in(dir, "pdf", dir / "lo", dir / "lo" / "inline.docx"), 0);
  ASSERT_EQ(lo_convert_in(dir, "pdf", dir, dir / "ours.docx"), 0);
  ASSERT_TRUE(fs::exists(dir / "ours.pdf")) << "LibreOffice did not open our DOCX";
  const std::string theirs = entry(read_file(dir / "lo" / "inline.docx"), "word/document.xml");
  ASSERT_FALSE(theirs.empty());
  const std::string body = entry(ours, "word/document.xml");
  // Those of the table's cells among them.
  EXPECT_EQ(count(body, "<pic:pic"), count(theirs, "<pic:pic")) << body;
  const size_t cell = body.find("<w:tbl>");
  ASSERT_NE(cell, std::string::npos) << body;
  EXPECT_EQ(count(std::string_view(body).substr(cell, body.find("</w:tbl>") - cell), "<pic:pic"),
            1u)
      << body;
  // Each stands in its paragraph (LibreOffice writes one anchored to the
  // paragraph at its start), the one as a character between its words.
  for (std::string_view anchor : {"in linea", "al carattere", "al paragrafo"}) {
    const size_t words = body.find("Prima della figura " + std::string(anchor));
    ASSERT_NE(words, std::string::npos) << anchor;
    const size_t start = body.rfind("<w:p>", words);
    const size_t end = body.find("</w:p>", words);
    EXPECT_EQ(count(std::string_view(body).substr(start, end - start), "<pic:pic"), 1u)
        << "the picture " << anchor << " stands in its paragraph";
  }
  const size_t before = body.find("Prima della figura in linea");
  const size_t inline_picture = body.find("<wp:inline ", before);
  EXPECT_LT(inline_picture, body.find(" e dopo la figura in linea", before));
  const size_t pictures = pdf_images(dir / "lo" / "inline.pdf");
  EXPECT_GE(pictures, 3u);
  EXPECT_EQ(pdf_images(dir / "ours.pdf"), pictures);
}

// The text LibreOffice prints on page `page` of a PDF.
std::string pdf_page_text(const fs::path& pdf, int page) {
  return test_support::output_of("pdftotext -f " + std::to_string(page) + " -l " +
                                 std::to_string(page) + " " + test_support::quote(pdf.string()) +
                                 " - 2>/dev/null");
}

// An ODT of LibreOffice's whose text box is anchored to its second page and
// picture to its third (one page begun by LibreOffice's layout, one by a
// page break) crosses into a DOCX that LibreOffice prints with each on its
// page: drawn by the paragraph that starts that page, placed from the page.
// Saved as an ODT, it keeps the marks of where its pages began.
TEST(DocumentsCrossing, DrawingsOnAnOdtsLaterPagesCrossOntoThosePages) {
  if (!test_support::have_program("soffice") || !test_support::have_program("pdftotext") ||
      !test_support::have_program("pdfimages") ||
      std::system("/usr/bin/python3 -c 'import uno' >/dev/null 2>&1") != 0) {
    TAVRO_SKIP_OR_FAIL() << "LibreOffice with python3-uno or poppler is not available";
  }
  const fs::path dir = kOut.parent_path() / "crossing_odt_pages";
  ReadNotes notes;
  const std::string ours = lo_odt_crossed(dir, "lo_make_odt_drawings.py --pages", "pages.odt");
  ASSERT_FALSE(ours.empty());
  EXPECT_EQ(std::ranges::count(notes.notes(), std::string(formats::kDrawingsOnTheFirstPageNote)),
            0);
  const std::string body = entry(ours, "word/document.xml");
  // Each drawn by the paragraph that starts its page.
  EXPECT_EQ(count(body, "<wp:anchor "), 2u) << body;
  EXPECT_LT(body.find("<wps:txbx>"), body.find("Riga 32 ")) << body;
  EXPECT_GT(body.find("<wps:txbx>"), body.find("Riga 31 ")) << body;
  EXPECT_LT(body.find("<pic:pic"), body.find("Terza pagina")) << body;
  EXPECT_GT(body.find("<pic:pic"), body.find("Riga 50 ")) << body;
  // Where LibreOffice's layout began a page, the DOCX marks it too.
  const size_t soft =
      count(entry(read_file(dir / "pages.odt"), "content.xml"), "<text:soft-page-break/>");
  EXPECT_GE(soft, 1u);
  EXPECT_EQ(count(body, "<w:r><w:lastRenderedPageBreak/></w:r>"), soft) << body;
  EXPECT_LT(body.find("<w:lastRenderedPageBreak/>"), body.find("Riga 32 ")) << body;
  EXPECT_GT(body.find("<w:lastRenderedPageBreak/>"), body.find("Riga 31 ")) << body;
  ASSERT_EQ(lo_convert_in(dir, "pdf", dir / "lo", dir / "pages.odt"), 0);
  ASSERT_EQ(lo_convert_in(dir, "pdf", dir, dir / "ours.docx"), 0);
  ASSERT_TRUE(fs::exists(dir / "ours.pdf")) << "LibreOffice did not open our DOCX";
  EXPECT_EQ(pdf_pages(dir / "ours.pdf"), pdf_pages(dir / "lo" / "pages.pdf"));
  for (const fs::path& pdf : {dir / "lo" / "pages.pdf", dir / "ours.pdf"}) {
    SCOPED_TRACE(pdf.string());
    for (int page = 1; page <= 3; ++page) {
      EXPECT_EQ(count(pdf_page_text(pdf, page), "Riquadro della"), page == 2 ? 1u : 0u)
          << "page " << page;
    }
    EXPECT_EQ(pdf_image_pages(pdf), "3\n");
  }

  // Saved as an ODT, the file keeps where its pages began, and LibreOffice
  // opens it with as many pages.
  auto doc = formats::read_document(read_file(dir / "pages.odt"), "pages.odt");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  auto odt = formats::write_document(formats::file_format(package::PackageFormat::kOdt),
                                     document::payload_from_document(*doc));
  ASSERT_TRUE(odt.has_value()) << odt.error();
  const std::string content = entry(*odt, "content.xml");
  EXPECT_EQ(count(content, "<text:soft-page-break/>"),
            count(entry(read_file(dir / "pages.odt"), "content.xml"), "<text:soft-page-break/>"))
      << content;
  EXPECT_GE(count(content, "<text:soft-page-break/>"), 1u);
  fs::create_directories(dir / "saved");
  test_support::write_file(dir / "saved" / "pages.odt", *odt);
  ASSERT_EQ(lo_convert_in(dir, "pdf", dir / "saved", dir / "saved" / "pages.odt"), 0);
  EXPECT_EQ(pdf_pages(dir / "saved" / "pages.pdf"), pdf_pages(dir / "lo" / "pages.pdf"));
  EXPECT_EQ(count(pdf_page_text(dir / "saved" / "pages.pdf", 2), "Riquadro della"), 1u);
}

// An ODT of LibreOffice's default paragraph styles (its default style and
// "Text Body", of other spacing and line height) crosses into a DOCX that
// LibreOffice prints with as many pages, each with the same lines as the
// ODT's.
TEST(DocumentsCrossing, AnOdtsParagraphStylesPrintTheSameLinesInTheDocx) {
  if (!test_support::have_program("soffice") || !test_support::have_program("pdftotext") ||
      std::system("/usr/bin/python3 -c 'import uno' >/dev/null 2>&1") != 0) {
    TAVRO_SKIP_OR_FAIL() << "LibreOffice with python3-uno or poppler is not available";
  }
  const fs::path dir = kOut.parent_path() / "crossing_odt_styles";
  const std::string ours = lo_odt_crossed(dir, "lo_make_odt_styled.py", "styled.odt");
  ASSERT_FALSE(ours.empty());
  ASSERT_EQ(lo_convert_in(dir, "pdf", dir / "lo", dir / "styled.odt"), 0);
  ASSERT_EQ(lo_convert_in(dir, "pdf", dir, dir / "ours.docx"), 0);
  ASSERT_TRUE(fs::exists(dir / "ours.pdf")) << "LibreOffice did not open our DOCX";
  const std::string pages = pdf_pages(dir / "lo" / "styled.pdf");
  ASSERT_GE(std::stoi(pages), 3);
  EXPECT_EQ(pdf_pages(dir / "ours.pdf"), pages);
  for (int page = 1; page <= std::stoi(pages); ++page) {
    SCOPED_TRACE(page);
    EXPECT_EQ(pdf_page_text(dir / "ours.pdf", page),
              pdf_page_text(dir / "lo" / "styled.pdf", page));
  }
}

// A DOCX whose last layout marked where its pages began (LibreOffice's
// document, marked where LibreOffice's own ODT of it begins each page)
// crosses into an ODT with a soft page break at each of those places, as
// LibreOffice's ODT has them; LibreOffice opens ours and prints the same
// pages as our ODT of the DOCX without the marks.
TEST(DocumentsCrossing, PagesADocxLastBeganCrossAsTheOdtsSoftPageBreaks) {
  if (!test_support::have_program("soffice") || !test_support::have_program("pdftotext") ||
      std::system("/usr/bin/python3 -c 'import uno' >/dev/null 2>&1") != 0) {
    TAVRO_SKIP_OR_FAIL() << "LibreOffice with python3-uno or poppler is not available";
  }
  const fs::path dir = kOut.parent_path() / "crossing_rendered_pages";
  fs::remove_all(dir);
  fs::create_directories(dir);
  ASSERT_EQ(
      run("cd '" + interop_dir().string() +
          "' && /usr/bin/python3 lo_make_docx_rendered_pages.py '" + (dir / "profile").string() +
          "' '" + dir.string() + "' >'" + (dir / "fixtures.log").string() + "' 2>&1"),
      0)
      << read_file(dir / "fixtures.log");
  auto doc = formats::read_document(read_file(dir / "rendered.docx"), "rendered.docx");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  auto ours = formats::write_document(formats::file_format(package::PackageFormat::kOdt),
                                      document::payload_from_document(*doc));
  ASSERT_TRUE(ours.has_value()) << ours.error();
  test_support::write_file(dir / "ours.odt", *ours);
  // The words each page begins with, as LibreOffice's ODT marks them.
  auto page_starts = [](const std::string& content) {
    std::vector<std::string> out;
    constexpr std::string_view kSoft = "<text:soft-page-break/>";
    for (size_t at = content.find(kSoft); at != std::string::npos;
         at = content.find(kSoft, at + 1)) {
      // The first word after it, past the tags and the spaces between them.
      size_t words = at + kSoft.size();
      while (words < content.size() &&
             (content[words] == '<' || std::isspace(static_cast<unsigned char>(content[words])))) {
        words = content[words] == '<' ? content.find('>', words) + 1 : words + 1;
        if (words == 0) break;
      }
      out.push_back(content.substr(words, content.find_first_of(" <", words) - words));
    }
    return out;
  };
  const std::string theirs = entry(read_file(dir / "rendered.odt"), "content.xml");
  const std::vector<std::string> starts = page_starts(theirs);
  ASSERT_GE(starts.size(), 2u) << theirs;
  EXPECT_EQ(page_starts(entry(*ours, "content.xml")), starts) << entry(*ours, "content.xml");
  // Our ODT of the same DOCX without the marks: the breaks change nothing
  // of how LibreOffice lays it out.
  auto plain = formats::read_document(read_file(dir / "plain.docx"), "plain.docx");
  ASSERT_TRUE(plain.has_value()) << plain.error();
  auto unmarked = formats::write_document(formats::file_format(package::PackageFormat::kOdt),
                                          document::payload_from_document(*plain));
  ASSERT_TRUE(unmarked.has_value()) << unmarked.error();
  EXPECT_TRUE(page_starts(entry(*unmarked, "content.xml")).empty());
  fs::create_directories(dir / "plain");
  test_support::write_file(dir / "plain" / "ours.odt", *unmarked);
  ASSERT_EQ(lo_convert_in(dir, "pdf", dir, dir / "ours.odt"), 0);
  ASSERT_EQ(lo_convert_in(dir, "pdf", dir / "plain", dir / "plain" / "ours.odt"), 0);
  ASSERT_TRUE(fs::exists(dir / "ours.pdf")) << "LibreOffice did not open our ODT";
  const std::string pages = pdf_pages(dir / "plain" / "ours.pdf");
  ASSERT_EQ(pdf_pages(dir / "ours.pdf"), pages);
  for (int page = 1; page <= std::stoi(pages); ++page) {
    SCOPED_TRACE(page);
    EXPECT_EQ(pdf_page_text(dir / "ours.pdf", page),
              pdf_page_text(dir / "plain" / "ours.pdf", page));
  }
}

// A DOCX of VML pictures and of a VML group holding a picture, a text box
// and a line crosses into an ODT that LibreOffice opens, with the pictures
// and boxes of LibreOffice's own conversion of the DOCX (in the body and
// in the header) and as many pictures on its pages; the group's line,
// which LibreOffice draws, is left out, which the notes say.
TEST(DocumentsCrossing, VmlPicturesAndGroupsCrossAsLibreOfficeConvertsThem) {
  if (!test_support::have_program("soffice") || !test_support::have_program("pdfimages") ||
      !test_support::have_program("pdftotext")) {
    TAVRO_SKIP_OR_FAIL() << "LibreOffice or poppler is not available";
  }
  const fs::path dir = kOut.parent_path() / "crossing_vml";
  fs::remove_all(dir);
  fs::create_directories(dir / "lo");
  test_support::write_file(dir / "vml.docx", test_support::vml_drawings_docx());
  auto doc = formats::read_document(read_file(dir / "vml.docx"), "vml.docx");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ReadNotes notes;
  auto ours = formats::write_document(formats::file_format(package::PackageFormat::kOdt),
                                      document::payload_from_document(*doc));
  ASSERT_TRUE(ours.has_value()) << ours.error();
  EXPECT_EQ(notes.notes(), (std::vector<std::string>{std::string(formats::kDrawingsLeftOutNote)}));
  test_support::write_file(dir / "ours.odt", *ours);
  ASSERT_EQ(lo_convert_in(dir, "odt", dir / "lo", dir / "vml.docx"), 0);
  ASSERT_EQ(lo_convert_in(dir, "pdf", dir / "lo", dir / "lo" / "vml.odt"), 0);
  ASSERT_EQ(lo_convert_in(dir, "pdf", dir, dir / "ours.odt"), 0);
  ASSERT_TRUE(fs::exists(dir / "ours.pdf")) << "LibreOffice did not open our ODT";
  const std::string theirs = read_file(dir / "lo" / "vml.odt");
  ASSERT_FALSE(theirs.empty());
  const std::string content = entry(*ours, "content.xml");
  const std::string lo_content = entry(theirs, "content.xml");
  for (std::string_view piece : {"<draw:image ", "<draw:text-box"})
    EXPECT_EQ(count(content, piece), count(lo_content, piece)) << piece << "\n" << content;
  EXPECT_EQ(count(content, "<draw:frame "), count(lo_content, "<draw:frame ")) << content;
  EXPECT_EQ(count(lo_content, "<draw:line "), 1u) << "LibreOffice draws the group's line";
  EXPECT_EQ(counts_of(*ours).running_images, counts_of(theirs).running_images)
      << master_styles(entry(*ours, "styles.xml"));
  EXPECT_GE(counts_of(*ours).running_images, 1u);
  const size_t pictures = pdf_images(dir / "lo" / "vml.pdf");
  EXPECT_GE(pictures, 4u);
  EXPECT_EQ(pdf_images(dir / "ours.pdf"), pictures);
  ASSERT_EQ(
      run("pdftotext '" + (dir / "ours.pdf").string() + "' '" + (dir / "ours.txt").string() + "'"),
      0);
  EXPECT_EQ(count(read_file(dir / "ours.txt"), "Nel gruppo"), 1u) << read_file(dir / "ours.txt");
}

// A DOCX whose header holds DrawingML pictures alone, each in a run of its
// own: a red one placed from the page, a blue one from its column and
// paragraph. Each picture is a 1x1 PNG of its colour.
std::string header_pictures_docx() {
  const std::string ns(test_support::kDocxPictureNamespaces);
  auto picture = [](std::string_view name, std::string_view id, std::string_view h_rel,
                    std::string_view x, std::string_view v_rel, std::string_view y,
                    std::string_view cx, std::string_view cy) {
    const std::string n(name),
        extent = R"(cx=")" + std::string(cx) + R"(" cy=")" + std::string(cy) + R"(")";
    return R"(<w:r><w:drawing><wp:anchor distT="0" distB="0" distL="0" distR="0" simplePos="0" )"
           R"(relativeHeight="2" behindDoc="0" locked="0" layoutInCell="1" allowOverlap="1">)"
           R"(<wp:simplePos x="0" y="0"/><wp:positionH relativeFrom=")" +
           std::string(h_rel) + R"("><wp:posOffset>)" + std::string(x) +
           R"(</wp:posOffset></wp:positionH><wp:positionV relativeFrom=")" + std::string(v_rel) +
           R"("><wp:posOffset>)" + std::string(y) + R"(</wp:posOffset></wp:positionV><wp:extent )" +
           extent + R"(/><wp:wrapNone/><wp:docPr id="5" name=")" + n +
           R"("/><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">)"
           R"(<pic:pic><pic:nvPicPr><pic:cNvPr id="5" name=")" +
           n + R"("/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=")" +
           std::string(id) +
           R"("/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/>)"
           R"(<a:ext )" +
           extent +
           R"(/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>)"
           R"(</a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>)";
  };
  const std::string header =
      "<w:hdr " + ns + R"(><w:p><w:r><w:t>Relazione</w:t></w:r>)" +
      picture("Logo", "rIdRed", "page", "4320000", "page", "360000", "1440000", "720000") +
      R"(</w:p><w:p><w:r><w:t>Seconda riga</w:t></w:r>)" +
      picture("Marchio", "rIdBlue", "column", "1800000", "paragraph", "180000", "720000",
              "720000") +
      "</w:p></w:hdr>";
  const std::string body =
      "<w:document " + ns +
      R"(><w:body><w:p><w:r><w:t>Testo</w:t></w:r></w:p><w:sectPr><w:headerReference w:type="default" r:id="rIdH"/>)"
      R"(<w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" )"
      R"(w:left="1440" w:header="708" w:footer="708" w:gutter="0"/></w:sectPr></w:body></w:document>)";
  auto png = [](std::string_view idat) {
    return std::string(
               "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90wS\xde"
               "\0\0\0\x0cIDAT",
               41) +
           std::string(idat) + std::string("\0\0\0\0IEND\xae\x42`\x82", 12);
  };
  using test_support::docx_relationship;
  return test_support::header_docx_package(
      body, header, "",
      docx_relationship("rIdRed", "image", "media/red.png") +
          docx_relationship("rIdBlue", "image", "media/blue.png"),
      {{"word/media/red.png",
        png(std::string("x\xda\x63\xf8\xcf\xc0\0\0\x03\x01\x01\0\xf7\x03\x41\x43", 16))},
       {"word/media/blue.png",
        png(std::string("x\xda\x63\x60\x60\xf8\x0f\0\x01\x03\x01\0\x36\x74\x11\x40", 16))}});
}

// Where the pixels of one strong colour stand on the first page of a PDF
// at 50 dpi: left, top, right, bottom (none found: all zero).
std::array<int, 4> colour_box(const fs::path& pdf, bool red) {
  const fs::path stem = pdf.parent_path() / (pdf.stem().string() + "_page");
  if (run("pdftoppm -r 50 -f 1 -l 1 -singlefile '" + pdf.string() + "' '" + stem.string() +
          "' 2>/dev/null") != 0)
    return {};
  const std::string ppm = read_file(stem.string() + ".ppm");
  // "P6 width height 255" and one byte of white space, then the pixels.
  size_t at = 2;
  int numbers[3] = {};
  for (int& n : numbers) {
    at = ppm.find_first_of("0123456789", at);
    if (at == std::string::npos) return {};
    const auto [end, ec] = std::from_chars(ppm.data() + at, ppm.data() + ppm.size(), n);
    at = static_cast<size_t>(end - ppm.data());
  }
  const int width = numbers[0], height = numbers[1];
  const std::string_view pixels = std::string_view(ppm).substr(at + 1);
  if (!ppm.starts_with("P6") || width <= 0 || height <= 0 ||
      pixels.size() < size_t(width) * height * 3)
    return {};
  std::array<int, 4> box{width, height, -1, -1};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const uint8_t*>(pixels.data()) + (size_t(y) * width + x) * 3;
      const bool strong =
          red ? p[0] > 200 && p[1] < 80 && p[2] < 80 : p[2] > 200 && p[0] < 80 && p[1] < 80;
      if (!strong) continue;
      box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
    }
  }
  return box[2] < 0 ? std::array<int, 4>{} : box;
}

// The red picture (placed from the page) and the blue one (from its line)
// of `header_pictures_docx` print in `mine` where they print in `theirs`,
// within two pixels at 50 dpi (1 mm) on every side; the blue one's top and
// bottom only where `line_alike` (else its height).
void expect_header_pictures_placed_alike(const fs::path& theirs_pdf, const fs::path& mine_pdf,
                                         bool line_alike) {
  for (const bool red : {true, false}) {
    SCOPED_TRACE(red ? "the picture placed from the page" : "the picture placed from its line");
    const std::array<int, 4> theirs = colour_box(theirs_pdf, red);
    const std::array<int, 4> mine = colour_box(mine_pdf, red);
    ASSERT_GT(theirs[2], 0) << "LibreOffice prints no picture of that colour";
    for (size_t side = 0; side < 4; ++side) {
      if (!red && !line_alike && side % 2 == 1) continue;
      EXPECT_LE(std::abs(mine[side] - theirs[side]), 2)
          << "side " << side << ": ours " << mine[side] << ", LibreOffice's " << theirs[side];
    }
    EXPECT_LE(std::abs((mine[3] - mine[1]) - (theirs[3] - theirs[1])), 2) << "its height";
  }
}

// A header's DrawingML pictures alone cross as frames of the page style at
// their anchored place: LibreOffice prints each where it prints it of its
// own conversion of the DOCX.
TEST(DocumentsCrossing, HeaderPicturesAloneCrossAtTheirAnchoredPlace) {
  if (!test_support::have_program("soffice") || !test_support::have_program("pdftoppm")) {
    TAVRO_SKIP_OR_FAIL() << "LibreOffice or poppler is not available";
  }
  const fs::path dir = kOut.parent_path() / "crossing_header_pictures";
  fs::remove_all(dir);
  fs::create_directories(dir / "lo");
  test_support::write_file(dir / "pictures.docx", header_pictures_docx());
  auto doc = formats::read_document(read_file(dir / "pictures.docx"), "pictures.docx");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ReadNotes notes;
  auto ours = formats::write_document(formats::file_format(package::PackageFormat::kOdt),
                                      document::payload_from_document(*doc));
  ASSERT_TRUE(ours.has_value()) << ours.error();
  EXPECT_TRUE(notes.notes().empty()) << notes.notes().front();
  test_support::write_file(dir / "ours.odt", *ours);
  ASSERT_EQ(lo_convert_in(dir, "odt", dir / "lo", dir / "pictures.docx"), 0);
  ASSERT_EQ(lo_convert_in(dir, "pdf", dir / "lo", dir / "lo" / "pictures.odt"), 0);
  ASSERT_EQ(lo_convert_in(dir, "pdf", dir, dir / "ours.odt"), 0);
  ASSERT_TRUE(fs::exists(dir / "ours.pdf")) << "LibreOffice did not open our ODT";
  const std::string masters = master_styles(entry(*ours, "styles.xml"));
  EXPECT_EQ(count(masters, "text:anchor-type=\"char\""), 2u) << masters;
  expect_header_pictures_placed_alike(dir / "lo" / "pictures.pdf", dir / "ours.pdf", true);
}

// An ODT's header pictures cross into the DOCX anchored where their frames
// stood: LibreOffice prints each picture of our DOCX where it prints it of
// the ODT (its own conversion of the DOCX above).
TEST(DocumentsCrossing, OdtHeaderPicturesCrossIntoTheDocxWhereTheyPrint) {
  if (!test_support::have_program("soffice") || !test_support::have_program("pdftoppm")) {
    TAVRO_SKIP_OR_FAIL() << "LibreOffice or poppler is not available";
  }
  const fs::path dir = kOut.parent_path() / "crossing_odt_header_pictures";
  fs::remove_all(dir);
  fs::create_directories(dir / "lo");
  test_support::write_file(dir / "pictures.docx", header_pictures_docx());
  ASSERT_EQ(lo_convert_in(dir, "odt", dir / "lo", dir / "pictures.docx"), 0);
  ASSERT_EQ(lo_convert_in(dir, "pdf", dir / "lo", dir / "lo" / "pictures.odt"), 0);
  auto doc = formats::read_document(read_file(dir / "lo" / "pictures.odt"), "pictures.odt");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  auto ours = formats::write_document(formats::file_format(package::PackageFormat::kDocx),
                                      document::payload_from_document(*doc));
  ASSERT_TRUE(ours.has_value()) << ours.error();
  test_support::write_file(dir / "ours.docx", *ours);
  const std::string header = entry(*ours, "word/header1.xml");
  EXPECT_EQ(count(header, "<wp:anchor "), 2u) << header;
  ASSERT_EQ(lo_convert_in(dir, "pdf", dir, dir / "ours.docx"), 0);
  ASSERT_TRUE(fs::exists(dir / "ours.pdf")) << "LibreOffice did not open our DOCX";
  // The picture placed from its line stands as far below it, but the line
  // itself stands where the DOCX's own paragraph spacing puts it.
  expect_header_pictures_placed_alike(dir / "lo" / "pictures.pdf", dir / "ours.pdf", false);
}

}  // namespace
}  // namespace tavro::docx
