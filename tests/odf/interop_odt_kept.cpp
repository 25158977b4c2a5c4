// Interop: ODT files that LibreOffice makes from documents npm's docx writes,
// saved by us untouched and after one edit, open again in LibreOffice with
// their pages, and every part our saves name is in the package. A missing
// tool skips its test outside CI and fails it in CI.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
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
  fs::create_directories(kOut);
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

bool have_tools() {
  return test_support::have_node_packages(interop_dir() / "node_modules", {"docx"}) &&
         have_program("soffice") && have_program("qpdf");
}

// A document the fixture script writes, as LibreOffice converts it to ODT in
// `dir` (which holds nothing else); empty when that failed.
std::string libreoffice_odt(const fs::path& dir, const std::string& stem) {
  fs::remove_all(dir);
  fs::create_directories(dir / "saved");
  if (shell("cd '" + interop_dir().string() + "' && node make_odt_kept_fixtures.mjs '" +
            dir.string() + "' >'" + (dir / "fixtures.log").string() + "' 2>&1") != 0) {
    ADD_FAILURE() << read_file(dir / "fixtures.log");
    return {};
  }
  shell(soffice("--convert-to odt --outdir '" + dir.string() + "' '" +
                (dir / (stem + ".docx")).string() + "'"));
  return read_file(dir / (stem + ".odt"));
}

// Our saves of the document, untouched and with the paragraph that starts
// with `edited_from` saying `edited_to`, written into `dir`/saved.
std::vector<std::string> save_untouched_and_edited(const fs::path& dir, std::string_view original,
                                                   std::string_view edited_from,
                                                   const std::string& edited_to) {
  auto doc = parse_odt_bytes(original, "fixture.odt");
  EXPECT_TRUE(doc.has_value()) << doc.error();
  if (!doc) return {};
  document::DocxDocument edited = *doc;
  for (document::DocxBlock& block : edited.blocks) {
    auto* p = std::get_if<document::DocxParagraph>(&block);
    if (p && !p->runs.empty() && p->runs[0].text.starts_with(edited_from))
      p->runs[0].text = edited_to;
  }
  std::vector<std::string> saves;
  for (const auto& [name, model] : {std::pair{"untouched", &*doc}, std::pair{"edited", &edited}}) {
    auto bytes = build_odt_bytes(document::payload_from_document(*model));
    EXPECT_TRUE(bytes.has_value()) << bytes.error();
    saves.push_back(bytes.value_or(""));
    write_file(dir / "saved" / (std::string(name) + ".odt"), saves.back());
  }
  return saves;
}

// LibreOffice prints the original and both saves, with as many pages.
void expect_saves_print_as_original(const fs::path& dir, const std::string& stem) {
  shell(soffice("--convert-to pdf --outdir '" + dir.string() + "' '" +
                (dir / (stem + ".odt")).string() + "'"));
  shell(soffice("--convert-to pdf --outdir '" + (dir / "saved").string() + "' '" +
                (dir / "saved" / "untouched.odt").string() + "' '" +
                (dir / "saved" / "edited.odt").string() + "'"));
  const int pages = pdf_pages(dir / (stem + ".pdf"));
  ASSERT_GT(pages, 0) << read_file(kOut / "soffice.log");
  EXPECT_EQ(pdf_pages(dir / "saved" / "untouched.pdf"), pages) << read_file(kOut / "soffice.log");
  EXPECT_EQ(pdf_pages(dir / "saved" / "edited.pdf"), pages) << read_file(kOut / "soffice.log");
}

TEST(OdtKeptInterop, HeaderPictureSavesOpenInLibreOffice) {
  if (!have_tools()) {
    TAVRO_SKIP_OR_FAIL() << "node with docx in tests/interop/node_modules, LibreOffice or qpdf "
                            "is not available";
  }
  const fs::path dir = kOut / "header";
  const std::string original = libreoffice_odt(dir, "header_picture");
  ASSERT_FALSE(original.empty()) << read_file(kOut / "soffice.log");
  const Named source = named_parts(entry_text(original, "styles.xml"));
  ASSERT_EQ(source.images, 1u) << "LibreOffice keeps the header's picture in the page style";

  const auto saves =
      save_untouched_and_edited(dir, original, "Un secondo", "Un paragrafo cambiato.");
  ASSERT_EQ(saves.size(), 2u);
  for (const std::string& saved : saves) {
    const Named ours = named_parts(entry_text(saved, "styles.xml"));
    EXPECT_EQ(ours.images, source.images);
    const std::vector<std::string> entries = entry_names(saved);
    for (const std::string& part : ours.parts) {
      EXPECT_NE(std::find(entries.begin(), entries.end(), part), entries.end())
          << part << " is named but not carried";
    }
  }
  expect_saves_print_as_original(dir, "header_picture");
}

// How often each of `pieces` stands in a content part.
std::map<std::string, size_t> counts_of(const std::string& content,
                                        std::initializer_list<const char*> pieces) {
  std::map<std::string, size_t> out;
  for (const char* piece : pieces) {
    size_t n = 0;
    for (size_t at = content.find(piece); at != std::string::npos;
         at = content.find(piece, at + 1)) {
      ++n;
    }
    out[piece] = n;
  }
  return out;
}

// How often each kept feature stands in a content part.
std::map<std::string, size_t> feature_counts(const std::string& content) {
  return counts_of(content,
                   {"<text:changed-region", "<text:change ", "<text:change-start",
                    "<text:table-of-content ", "<text:section ", "<text:note ", "xlink:href=\"#"});
}

TEST(OdtKeptInterop, SectionsContentsChangesAndNotesSaveAsRead) {
  if (!have_tools()) {
    TAVRO_SKIP_OR_FAIL() << "node with docx in tests/interop/node_modules, LibreOffice or qpdf "
                            "is not available";
  }
  const fs::path dir = kOut / "body";
  const std::string original = libreoffice_odt(dir, "kept_body");
  ASSERT_FALSE(original.empty()) << read_file(kOut / "soffice.log");
  const auto expected = feature_counts(entry_text(original, "content.xml"));
  ASSERT_EQ(expected.at("<text:changed-region"), 2u) << "LibreOffice keeps both changes";
  ASSERT_EQ(expected.at("<text:section "), 2u);

  const auto saves = save_untouched_and_edited(dir, original, "Dopo le colonne",
                                               "Dopo le colonne, un testo cambiato.");
  ASSERT_EQ(saves.size(), 2u);
  for (const std::string& saved : saves) {
    const std::string content = entry_text(saved, "content.xml");
    EXPECT_EQ(feature_counts(content), expected) << content;
    // The footnote's mark stands after the number it belongs to.
    EXPECT_NE(content.find("Headcount is 212<text:note "), std::string::npos) << content;
  }
  expect_saves_print_as_original(dir, "kept_body");
}

// The pages of a PDF as gray pictures (`stem`-1.pgm, ...) at 50 dots per inch.
std::vector<std::string> gray_pages(const fs::path& pdf, const fs::path& stem) {
  shell("pdftoppm -r 50 -gray '" + pdf.string() + "' '" + stem.string() + "'");
  std::vector<std::string> pages;
  for (int page = 1;; ++page) {
    fs::path file;
    for (const char* digits : {"%d", "%02d", "%03d"}) {
      char name[32];
      std::snprintf(name, sizeof name, digits, page);
      const fs::path candidate = stem.string() + "-" + name + ".pgm";
      if (fs::exists(candidate)) file = candidate;
    }
    if (file.empty()) return pages;
    pages.push_back(read_file(file));
  }
}

// The dark pixels of a gray picture (P5), and how many of them differ from
// another of the same size at the same place.
struct Ink {
  size_t dark = 0, differ = 0;
};
Ink compare_ink(const std::string& pgm, const std::string& other) {
  auto pixels = [](const std::string& p) {
    // "P5\n<w> <h>\n255\n" then the bytes.
    size_t at = 0;
    for (int fields = 0; fields < 4 && at < p.size(); ++fields) {
      while (at < p.size() && std::isspace(static_cast<unsigned char>(p[at]))) ++at;
      while (at < p.size() && !std::isspace(static_cast<unsigned char>(p[at]))) ++at;
    }
    return std::string_view(p).substr(std::min(p.size(), at + 1));
  };
  const std::string_view a = pixels(pgm), b = pixels(other);
  Ink ink;
  for (size_t i = 0; i < a.size(); ++i) {
    const bool dark = static_cast<unsigned char>(a[i]) < 128;
    ink.dark += dark;
    if (a.size() == b.size() && dark != (static_cast<unsigned char>(b[i]) < 128)) ++ink.differ;
  }
  return ink;
}

// How often each drawing, anchoring and note stands in a content part.
std::map<std::string, size_t> drawing_counts(const std::string& content) {
  return counts_of(content, {"<draw:frame ", "<draw:text-box", "<draw:custom-shape ", "<draw:rect ",
                             "<draw:ellipse ", "<draw:image ", "text:anchor-type=\"page\"",
                             "text:anchor-type=\"paragraph\"", "text:anchor-type=\"as-char\"",
                             "text:note-class=\"footnote\"", "text:note-class=\"endnote\""});
}

// The style names a package's body names that neither its content nor its
// styles part defines (LibreOffice shows such text and drawings by its
// defaults).
std::vector<std::string> undefined_styles(const std::string& package) {
  std::set<std::string> defined, named;
  for (const char* part : {"content.xml", "styles.xml"}) {
    const std::string text = entry_text(package, part);
    xml::Reader r(text);
    for (auto e = r.next(); e && e->kind != xml::EventKind::kEof; e = r.next()) {
      if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
      xml::for_each_resolved_attribute(*e, [&](std::string_view n, const std::string& v) {
        if (n == "name" && e->prefix() == "style") defined.insert(v);
        if (n == "name" && e->prefix() == "text" && e->local_name() == "list-style")
          defined.insert(v);
        if (std::string_view(part) == "content.xml" && n.ends_with("style-name") &&
            n != "master-page-name" && !v.empty()) {
          named.insert(v);
        }
      });
    }
  }
  std::vector<std::string> out;
  for (const std::string& name : named) {
    if (!defined.contains(name)) out.push_back(name);
  }
  return out;
}

// Every package part that `part` of `package` names is in the package.
void expect_named_parts_carried(const std::string& package, const char* part) {
  const std::vector<std::string> entries = entry_names(package);
  for (const std::string& named : named_parts(entry_text(package, part)).parts) {
    EXPECT_NE(std::find(entries.begin(), entries.end(), named), entries.end())
        << named << " is named in " << part << " but not carried";
  }
}

// Whether LibreOffice with python3-uno, qpdf and poppler are here.
bool have_uno_tools() {
  return have_program("soffice") && have_program("qpdf") && have_program("pdftotext") &&
         have_program("pdftoppm") &&
         std::system("/usr/bin/python3 -c 'import uno' >/dev/null 2>&1") == 0;
}

// The document a UNO script of tests/interop writes into `dir` (emptied
// first, with a folder for our saves) as `file`; empty when that failed.
std::string uno_fixture(const fs::path& dir, const std::string& script, const std::string& file) {
  fs::remove_all(dir);
  fs::create_directories(dir / "saved");
  if (shell("cd '" + interop_dir().string() + "' && /usr/bin/python3 " + script + " '" +
            (dir / "profile").string() + "' '" + dir.string() + "' >'" +
            (dir / "fixtures.log").string() + "' 2>&1") != 0) {
    ADD_FAILURE() << read_file(dir / "fixtures.log");
    return {};
  }
  return read_file(dir / file);
}

// Our save of `original` with its first table edited by `edit`, once its
// cell at `row`, `col` is checked to read `read`; empty where that failed.
std::string saved_with_table_edited(const std::string& original, size_t row, size_t col,
                                    std::string_view read,
                                    const std::function<void(document::DocxTable&)>& edit) {
  auto doc = parse_odt_bytes(original, "fixture.odt");
  EXPECT_TRUE(doc.has_value()) << doc.error();
  if (!doc) return {};
  document::DocxTable* table = nullptr;
  for (document::DocxBlock& block : doc->blocks) {
    if (auto* t = std::get_if<document::DocxTable>(&block); t && !table) table = t;
  }
  EXPECT_NE(table, nullptr);
  if (!table || table->rows.size() <= row || table->rows[row].size() <= col) return {};
  EXPECT_EQ(table->rows[row][col], read);
  edit(*table);
  auto bytes = build_odt_bytes(document::payload_from_document(*doc));
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  return bytes.value_or("");
}

// LibreOffice prints our untouched save (in `dir`/saved, beside the
// original `file` in `dir`) with the original's text and pages, and our
// save whose last paragraph says "Ultimo paragrafo, cambiato." with them
// but for that paragraph; the pages are printed for the record, the
// untouched save's ink within a hundredth of the original's.
void expect_prints_as_original(const fs::path& dir, const std::string& file) {
  fs::copy_file(dir / file, dir / "original.odt");
  expect_saves_print_as_original(dir, "original");
  auto text_of = [](const fs::path& pdf) {
    return test_support::output_of("pdftotext -layout '" + pdf.string() + "' -");
  };
  const std::string printed = text_of(dir / "original.pdf");
  EXPECT_EQ(text_of(dir / "saved" / "untouched.pdf"), printed);
  std::string edited = text_of(dir / "saved" / "edited.pdf");
  if (const size_t at = edited.find("Ultimo paragrafo, cambiato."); at != std::string::npos)
    edited.replace(at, 27, "Ultimo paragrafo del corpo.");
  EXPECT_EQ(edited, printed);

  const auto pages = gray_pages(dir / "original.pdf", dir / "original");
  for (const char* name : {"untouched", "edited"}) {
    const auto ours =
        gray_pages(dir / "saved" / (std::string(name) + ".pdf"), dir / "saved" / name);
    ASSERT_EQ(ours.size(), pages.size()) << name;
    for (size_t i = 0; i < pages.size(); ++i) {
      const Ink a = compare_ink(pages[i], pages[i]);
      const Ink b = compare_ink(ours[i], pages[i]);
      std::cout << name << " page " << i + 1 << ": dark pixels " << b.dark << " (original "
                << a.dark << "), " << b.differ << " differ\n";
      if (std::string_view(name) == "untouched") {
        EXPECT_LE(b.differ * 100, a.dark) << "page " << i + 1;
      }
    }
  }
}

// A document LibreOffice writes itself, with text boxes, shapes, floating
// pictures and endnotes: our saves, untouched and with its last paragraph
// changed, hold each as many times as it does, anchored as it was, and
// LibreOffice prints the untouched one with the original's text and pages.
TEST(OdtKeptInterop, DrawingsPicturesAndEndnotesSaveAsRead) {
  if (!have_uno_tools()) {
    TAVRO_SKIP_OR_FAIL() << "LibreOffice with python3-uno, qpdf or poppler is not available";
  }
  const fs::path dir = kOut / "drawings";
  const std::string original = uno_fixture(dir, "lo_make_odt_drawings.py", "drawings.odt");
  ASSERT_FALSE(original.empty());
  const auto expected = drawing_counts(entry_text(original, "content.xml"));
  ASSERT_EQ(expected.at("<draw:text-box"), 2u) << entry_text(original, "content.xml");
  ASSERT_EQ(expected.at("text:note-class=\"endnote\""), 2u);
  ASSERT_EQ(expected.at("<draw:image "), 2u);
  ASSERT_EQ(undefined_styles(original), std::vector<std::string>{});

  const auto saves =
      save_untouched_and_edited(dir, original, "Ultimo paragrafo", "Ultimo paragrafo, cambiato.");
  ASSERT_EQ(saves.size(), 2u);
  for (const std::string& saved : saves) {
    const std::string content = entry_text(saved, "content.xml");
    EXPECT_EQ(drawing_counts(content), expected) << content;
    EXPECT_EQ(undefined_styles(saved), std::vector<std::string>{}) << content;
    expect_named_parts_carried(saved, "content.xml");
  }
  expect_prints_as_original(dir, "drawings.odt");
}

// What a package's parts hold that a save must keep: its drawings by kind
// and anchor, in the body and in table cells, its body paragraphs, its
// references and whether each names a note or bookmark the package holds,
// the drawings and links of its page styles, and the ids of its notes that
// two notes take.
std::map<std::string, size_t> inline_counts(const std::string& package) {
  std::map<std::string, size_t> out;
  std::set<std::string> targets;
  std::vector<std::string> references;
  for (const char* part : {"content.xml", "styles.xml"}) {
    const std::string text = entry_text(package, part);
    const std::string where = std::string_view(part) == "styles.xml" ? "page style " : "";
    xml::Reader r(text);
    size_t cells = 0, body_depth = 0;
    for (auto e = r.next(); e && e->kind != xml::EventKind::kEof; e = r.next()) {
      const std::string_view name = e->local_name();
      if (e->kind == xml::EventKind::kEnd) {
        if (name == "table-cell") --cells;
        continue;
      }
      if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
      const bool start = e->kind == xml::EventKind::kStart;
      if (name == "text" && e->prefix() == "office") body_depth = r.depth();
      if (name == "table-cell" && start) ++cells;
      if ((name == "p" || name == "h") && e->prefix() == "text" && body_depth > 0 &&
          r.depth() == body_depth + (start ? 1 : 0)) {
        ++out["body paragraphs"];
      }
      if (e->prefix() == "draw" && (name == "frame" || name == "image" || name == "text-box" ||
                                    name == "rect" || name == "custom-shape")) {
        ++out[where + (cells > 0 ? "cell " : "") + "draw:" + std::string(name)];
        if (name == "frame") {
          ++out[where + "anchor " + xml::resolved_attribute(*e, "anchor-type").value_or("")];
        }
      }
      if (name == "note" && e->prefix() == "text" &&
          !targets.insert(xml::resolved_attribute(*e, "id").value_or("")).second) {
        ++out["note ids taken twice"];
      }
      if (name == "a" && e->prefix() == "text") ++out[where + "text:a"];
      if ((name == "bookmark" || name == "bookmark-start") && e->prefix() == "text")
        targets.insert(xml::resolved_attribute(*e, "name").value_or(""));
      if (e->prefix() == "text" &&
          (name == "note-ref" || name == "bookmark-ref" || name == "sequence-ref")) {
        ++out["text:" + std::string(name)];
        references.push_back(xml::resolved_attribute(*e, "ref-name").value_or(""));
      }
    }
  }
  for (const std::string& name : references) {
    if (targets.contains(name)) ++out["references resolving"];
  }
  return out;
}

// A document LibreOffice writes itself, with pictures between the words of
// paragraphs, references to its notes and bookmark, drawings in table cells
// and in its header and footer: our saves hold each as it does, every
// paragraph one paragraph, every reference resolving, and LibreOffice prints
// them with the original's text.
TEST(OdtKeptInterop, PicturesAmongWordsReferencesAndCellDrawingsSaveAsRead) {
  if (!have_uno_tools()) {
    TAVRO_SKIP_OR_FAIL() << "LibreOffice with python3-uno, qpdf or poppler is not available";
  }
  const fs::path dir = kOut / "inline";
  const std::string original = uno_fixture(dir, "lo_make_odt_inline.py", "inline.odt");
  ASSERT_FALSE(original.empty());
  const auto expected = inline_counts(original);
  ASSERT_EQ(expected.at("references resolving"), 6u) << entry_text(original, "content.xml");
  ASSERT_EQ(expected.at("cell draw:frame"), 2u);
  ASSERT_EQ(expected.at("page style draw:text-box"), 2u);
  ASSERT_EQ(expected.at("page style text:a"), 1u);
  ASSERT_FALSE(expected.contains("note ids taken twice"));
  {
    // The pictures among the words and in the cells are the document's.
    auto doc = parse_odt_bytes(original, "inline.odt");
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ(doc->stats.images, expected.at("draw:image") + expected.at("cell draw:image"));
  }

  const auto saves =
      save_untouched_and_edited(dir, original, "Ultimo paragrafo", "Ultimo paragrafo, cambiato.");
  ASSERT_EQ(saves.size(), 2u);
  for (const std::string& saved : saves) {
    EXPECT_EQ(inline_counts(saved), expected) << entry_text(saved, "content.xml");
    EXPECT_EQ(undefined_styles(saved), std::vector<std::string>{});
    for (const char* part : {"content.xml", "styles.xml"}) expect_named_parts_carried(saved, part);
  }
  // The header's line changed, a line added to it, the link's words
  // deleted: its drawings stay, their pictures carried, the link stays while
  // it has words.
  struct HeaderEdit {
    const char* file;
    const char* text;
    std::vector<std::string> printed;
    size_t links = 1;
  };
  const HeaderEdit header_edits[] = {
      {"header",
       "Intestazione cambiata con disegni e sito",
       {"Intestazione cambiata con disegni e sito"}},
      {"header_lines",
       "Intestazione con disegni e sito\nRiga aggiunta",
       {"Intestazione con disegni e sito", "Riga aggiunta"}},
      {"header_link", "Intestazione con disegni e", {"Intestazione con disegni e"}, 0},
  };
  for (const HeaderEdit& edit : header_edits) {
    SCOPED_TRACE(edit.file);
    auto doc = parse_odt_bytes(original, "inline.odt");
    ASSERT_TRUE(doc.has_value()) << doc.error();
    ASSERT_EQ(doc->header_text, "Intestazione con disegni e sito");
    doc->header_text = edit.text;
    auto bytes = build_odt_bytes(document::payload_from_document(*doc));
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    auto counts = inline_counts(*bytes);
    for (const auto& [name, n] : expected) {
      if (name.starts_with("page style ")) {
        EXPECT_EQ(counts[name], name == "page style text:a" ? edit.links : n) << name;
      }
    }
    expect_named_parts_carried(*bytes, "styles.xml");
    const fs::path saved = dir / "saved" / (std::string(edit.file) + ".odt");
    write_file(saved, *bytes);
    shell(soffice("--convert-to pdf --outdir '" + (dir / "saved").string() + "' '" +
                  saved.string() + "'"));
    const std::string header_pdf = test_support::output_of(
        "pdftotext -layout '" + (dir / "saved" / (std::string(edit.file) + ".pdf")).string() +
        "' -");
    for (const std::string& line : edit.printed)
      EXPECT_NE(header_pdf.find(line), std::string::npos) << line << "\n" << header_pdf;
    EXPECT_NE(header_pdf.find("Riquadro in"), std::string::npos) << header_pdf;
    // Read again, it shows the text it was given.
    auto again = parse_odt_bytes(*bytes, "inline.odt");
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->header_text, edit.text);
  }
  expect_prints_as_original(dir, "inline.odt");
  // Every reference of the body prints its note; LibreOffice prints the
  // footer's reference to a footnote of the body as unresolved in its own
  // file too, and no more in ours.
  auto unresolved = [](const fs::path& pdf) {
    const std::string text = test_support::output_of("pdftotext '" + pdf.string() + "' -");
    size_t n = 0;
    for (size_t at = text.find("Reference source not found"); at != std::string::npos;
         at = text.find("Reference source not found", at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_LE(unresolved(dir / "original.pdf"), 1u);
  EXPECT_EQ(unresolved(dir / "saved" / "untouched.pdf"), unresolved(dir / "original.pdf"));
  EXPECT_EQ(unresolved(dir / "saved" / "edited.pdf"), unresolved(dir / "original.pdf"));
}

// The footnote and the drawings of a table's cells stay in their cells when
// the user changes a cell's text and when a row is added (the table then
// written anew): every save opens in LibreOffice, every reference resolves,
// the package holds as many notes and cell drawings, and the pages print the
// original's text but for the edit.
TEST(OdtKeptInterop, NotesInTableCellsStayWhenTheTableChanges) {
  if (!have_uno_tools()) {
    TAVRO_SKIP_OR_FAIL() << "LibreOffice with python3-uno, qpdf or poppler is not available";
  }
  const fs::path dir = kOut / "cell_notes";
  const std::string original = uno_fixture(dir, "lo_make_odt_inline.py", "inline.odt");
  ASSERT_FALSE(original.empty());
  auto notes_in = [](const std::string& package) {
    const std::string content = entry_text(package, "content.xml");
    size_t n = 0;
    for (size_t at = content.find("<text:note "); at != std::string::npos;
         at = content.find("<text:note ", at + 1)) {
      ++n;
    }
    return n;
  };
  const auto expected = inline_counts(original);
  ASSERT_EQ(expected.at("references resolving"), 6u);
  auto text_of = [](const fs::path& pdf) {
    return test_support::output_of("pdftotext '" + pdf.string() + "' -");
  };
  fs::copy_file(dir / "inline.odt", dir / "original.odt");
  shell(soffice("--convert-to pdf --outdir '" + dir.string() + "' '" +
                (dir / "original.odt").string() + "'"));
  const int pages = pdf_pages(dir / "original.pdf");
  ASSERT_GT(pages, 0) << read_file(kOut / "soffice.log");
  const std::string printed = text_of(dir / "original.pdf");
  ASSERT_NE(printed.find("Nota nella cella."), std::string::npos) << printed;

  struct Case {
    const char* name;
    std::function<void(document::DocxTable&)> edit;
    // What ours prints where the original prints otherwise (the cell's note
    // prints its citation after its words; a row added prints its last
    // cell after the notes).
    std::vector<std::pair<std::string, std::string>> printed_as;
  };
  const Case cases[] = {
      {"cell",
       [](document::DocxTable& t) { t.rows.at(1).at(0) = "uno bis"; },
       {{"uno2 bis", "uno2"}}},
      {"row",
       [](document::DocxTable& t) {
         t.rows.push_back({"quattro", "cinque", "sei"});
       },
       {{"quattro\n", ""}, {"cinque\n", ""}, {"\n\nsei\n", "\n"}}},
      {"row and cell",
       [](document::DocxTable& t) {
         t.rows.at(1).at(0) = "uno bis";
         t.rows.push_back({"quattro", "cinque", "sei"});
       },
       {{"uno2 bis", "uno2"}, {"quattro\n", ""}, {"cinque\n", ""}, {"\n\nsei\n", "\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = saved_with_table_edited(original, 1, 0, "uno", c.edit);
    ASSERT_FALSE(bytes.empty());
    auto counts = inline_counts(bytes);
    EXPECT_EQ(counts["references resolving"], expected.at("references resolving"))
        << entry_text(bytes, "content.xml");
    EXPECT_FALSE(counts.contains("note ids taken twice"));
    EXPECT_EQ(notes_in(bytes), notes_in(original));
    // The cells' drawings and pictures stay.
    for (const auto& [name, n] : expected) {
      if (name.starts_with("cell ")) {
        EXPECT_EQ(counts[name], n) << name;
      }
    }
    EXPECT_EQ(undefined_styles(bytes), std::vector<std::string>{});
    const fs::path saved = dir / "saved" / (std::string(c.name) + ".odt");
    write_file(saved, bytes);
    shell(soffice("--convert-to pdf --outdir '" + (dir / "saved").string() + "' '" +
                  saved.string() + "'"));
    const fs::path pdf = dir / "saved" / (std::string(c.name) + ".pdf");
    EXPECT_EQ(pdf_pages(pdf), pages) << read_file(kOut / "soffice.log");
    std::string ours = text_of(pdf);
    for (const auto& [from, to] : c.printed_as) {
      const size_t at = ours.find(from);
      ASSERT_NE(at, std::string::npos) << from << "\n" << ours;
      ours.replace(at, from.size(), to);
    }
    // The cells' drawings print, as the notes and references do.
    EXPECT_EQ(ours, printed);
  }
}

// A comment on a cell's words and a picture in a cell stay in their cells
// when a row is added (the table then written anew), also where the
// commented cell changes: LibreOffice opens each save and keeps the comment
// in the cell, on its words.
TEST(OdtKeptInterop, CommentsAndPicturesInCellsStayWhenTheTableIsWrittenAnew) {
  if (!have_tools()) {
    TAVRO_SKIP_OR_FAIL() << "node with docx in tests/interop/node_modules, LibreOffice or qpdf "
                            "is not available";
  }
  const fs::path dir = kOut / "cell_comments";
  const std::string original = libreoffice_odt(dir, "cell_comments");
  ASSERT_FALSE(original.empty()) << read_file(kOut / "soffice.log");
  // The comments in the cells, each with its end, and the pictures there.
  auto in_cells = [](const std::string& package) {
    const std::string content = entry_text(package, "content.xml");
    const size_t begin = content.find("<table:table "), end = content.find("</table:table>");
    std::map<std::string, size_t> out;
    if (begin == std::string::npos || end == std::string::npos) return out;
    const std::string table = content.substr(begin, end - begin);
    for (const char* piece : {"<office:annotation ", "<office:annotation-end ", "<draw:image ",
                              "Commento nella cella."}) {
      for (size_t at = table.find(piece); at != std::string::npos; at = table.find(piece, at + 1))
        ++out[piece];
    }
    return out;
  };
  const auto expected = in_cells(original);
  ASSERT_EQ(expected, (std::map<std::string, size_t>{{"<office:annotation ", 1},
                                                     {"<office:annotation-end ", 1},
                                                     {"<draw:image ", 1},
                                                     {"Commento nella cella.", 1}}))
      << entry_text(original, "content.xml");
  struct Case {
    const char* name;
    std::function<void(document::DocxTable&)> edit;
  };
  const Case cases[] = {
      {"row",
       [](document::DocxTable& t) {
         t.rows.push_back({"tre", "quattro"});
       }},
      {"row_and_cell",
       [](document::DocxTable& t) {
         t.rows.at(0).at(1) = "Totale verificato ieri";
         t.rows.push_back({"tre", "quattro"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = saved_with_table_edited(original, 0, 1, "Totale verificato", c.edit);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(in_cells(bytes), expected) << entry_text(bytes, "content.xml");
    expect_named_parts_carried(bytes, "content.xml");
    const fs::path saved = dir / "saved" / (std::string(c.name) + ".odt");
    write_file(saved, bytes);
    // LibreOffice opens it and writes it again with the comment and the
    // picture in the table.
    fs::create_directories(dir / "again");
    shell(soffice("--convert-to odt --outdir '" + (dir / "again").string() + "' '" +
                  saved.string() + "'"));
    const std::string again = read_file(dir / "again" / (std::string(c.name) + ".odt"));
    ASSERT_FALSE(again.empty()) << read_file(kOut / "soffice.log");
    EXPECT_EQ(in_cells(again), expected) << entry_text(again, "content.xml");
  }
}

// The comments of content.xml of `package` (office:annotation), and what
// is wrong with them as pairs: a name given twice, an end naming no comment,
// a named comment without its one end.
struct CommentPairs {
  size_t comments = 0;
  std::string unpaired;
};
CommentPairs comment_pairs_in(const std::string& package) {
  const std::string content = entry_text(package, "content.xml");
  std::map<std::string, int> starts, ends;
  CommentPairs out;
  xml::Reader reader(content);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
    const std::string name = xml::resolved_attribute(*e, "name").value_or("");
    if (e->local_name() == "annotation") {
      ++out.comments;
      if (!name.empty()) ++starts[name];
    }
    if (e->local_name() == "annotation-end") ++ends[name];
  }
  for (const auto& [name, n] : starts) {
    if (n != 1 || ends[name] != 1)
      out.unpaired +=
          name + " opened " + std::to_string(n) + ", ended " + std::to_string(ends[name]) + "; ";
  }
  for (const auto& [name, n] : ends) {
    if (!starts.contains(name)) out.unpaired += "an end of no comment " + name + "; ";
  }
  return out;
}

// A comment LibreOffice wrote inside a drawing's text (a DOCX text box it
// turns into a shape) stays once in the drawing, beside the body's comment,
// in our saves untouched and with the drawing's paragraph changed, and
// LibreOffice opens each save with both comments.
TEST(OdtKeptInterop, CommentsInADrawingsTextAreSavedOnceInIt) {
  if (!have_tools()) {
    TAVRO_SKIP_OR_FAIL() << "node with docx in tests/interop/node_modules, LibreOffice or qpdf "
                            "is not available";
  }
  const fs::path dir = kOut / "box_comments";
  const std::string original = libreoffice_odt(dir, "box_comments");
  ASSERT_FALSE(original.empty()) << read_file(kOut / "soffice.log");
  // The comments inside a drawing (its words between its tags), and all.
  auto in_drawing = [](const std::string& package) {
    const std::string content = entry_text(package, "content.xml");
    std::map<std::string, size_t> out;
    for (const char* kind : {"<draw:custom-shape", "<draw:frame"}) {
      for (size_t at = content.find(kind); at != std::string::npos;
           at = content.find(kind, at + 1)) {
        const std::string close = "</" + std::string(kind).substr(1) + ">";
        const std::string drawing = content.substr(at, content.find(close, at) - at);
        for (size_t c = drawing.find("Nota nel riquadro"); c != std::string::npos;
             c = drawing.find("Nota nel riquadro", c + 1))
          ++out["in the drawing"];
      }
    }
    for (const char* piece : {"Nota nel riquadro", "Nota del corpo"}) {
      for (size_t at = content.find(piece); at != std::string::npos;
           at = content.find(piece, at + 1))
        ++out[piece];
    }
    return out;
  };
  const std::map<std::string, size_t> expected = {
      {"in the drawing", 1}, {"Nota nel riquadro", 1}, {"Nota del corpo", 1}};
  ASSERT_EQ(in_drawing(original), expected) << entry_text(original, "content.xml");
  const auto saves =
      save_untouched_and_edited(dir, original, "Primo paragrafo", "Primo paragrafo, cambiato. ");
  ASSERT_EQ(saves.size(), 2u);
  for (size_t i = 0; i < saves.size(); ++i) {
    const std::string name = i == 0 ? "untouched" : "edited";
    SCOPED_TRACE(name);
    EXPECT_EQ(in_drawing(saves[i]), expected) << entry_text(saves[i], "content.xml");
    const CommentPairs pairs = comment_pairs_in(saves[i]);
    EXPECT_EQ(pairs.comments, 2u);
    EXPECT_EQ(pairs.unpaired, "");
    fs::create_directories(dir / "again");
    shell(soffice("--convert-to odt --outdir '" + (dir / "again").string() + "' '" +
                  (dir / "saved" / (name + ".odt")).string() + "'"));
    const std::string again = read_file(dir / "again" / (name + ".odt"));
    ASSERT_FALSE(again.empty()) << read_file(kOut / "soffice.log");
    EXPECT_EQ(comment_pairs_in(again).comments, 2u) << entry_text(again, "content.xml");
  }
}

// Comments LibreOffice wrote from one cell into the next row, from a cell
// into the paragraph after the table and from the paragraph before it into
// a cell stay whole in our saves, untouched and when a row goes or comes (a start and its one end;
// a start whose end went stands at a point, a comment whose start went with its row goes with it
// unless the paragraph after holds its words), and LibreOffice opens every save with as many
// comments.
TEST(OdtKeptInterop, CommentsRunningOutOfCellsStayWholeWhenRowsGo) {
  if (!have_tools()) {
    TAVRO_SKIP_OR_FAIL() << "node with docx in tests/interop/node_modules, LibreOffice or qpdf "
                            "is not available";
  }
  const fs::path dir = kOut / "row_comments";
  const std::string original = libreoffice_odt(dir, "row_comments");
  ASSERT_FALSE(original.empty()) << read_file(kOut / "soffice.log");
  const CommentPairs read = comment_pairs_in(original);
  ASSERT_EQ(read.comments, 3u) << entry_text(original, "content.xml");
  ASSERT_EQ(read.unpaired, "") << entry_text(original, "content.xml");
  struct Case {
    const char* name;
    std::function<void(document::DocxTable&)> edit;
    size_t comments;
  };
  const Case cases[] = {
      {"untouched", [](document::DocxTable&) {}, 3},
      {"first_row_taken", [](document::DocxTable& t) { t.rows.erase(t.rows.begin()); }, 2},
      {"second_row_taken", [](document::DocxTable& t) { t.rows.erase(t.rows.begin() + 1); }, 3},
      {"third_row_taken", [](document::DocxTable& t) { t.rows.erase(t.rows.begin() + 2); }, 3},
      {"row_added",
       [](document::DocxTable& t) {
         t.rows.insert(t.rows.begin() + 1, {"Nuova", "riga"});
       },
       3},
      {"row_added_and_commented_cell_edited",
       [](document::DocxTable& t) {
         t.rows.at(0).at(1) = "Totale verificato ieri";
         t.rows.push_back({"Nuova", "riga"});
       },
       3},
  };
  fs::create_directories(dir / "again");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = saved_with_table_edited(original, 0, 0, "Voce", c.edit);
    ASSERT_FALSE(bytes.empty());
    const CommentPairs ours = comment_pairs_in(bytes);
    EXPECT_EQ(ours.comments, c.comments) << entry_text(bytes, "content.xml");
    EXPECT_EQ(ours.unpaired, "") << entry_text(bytes, "content.xml");
    const fs::path saved = dir / "saved" / (std::string(c.name) + ".odt");
    write_file(saved, bytes);
    shell(soffice("--convert-to odt --outdir '" + (dir / "again").string() + "' '" +
                  saved.string() + "'"));
    const std::string again = read_file(dir / "again" / (std::string(c.name) + ".odt"));
    ASSERT_FALSE(again.empty()) << read_file(kOut / "soffice.log");
    EXPECT_EQ(comment_pairs_in(again).comments, c.comments) << entry_text(again, "content.xml");
  }
}

// The look of the first table of an ODT as LibreOffice gives it: each row's
// height properties and each cell's shade, and the columns' widths.
struct TableLooks {
  std::vector<std::string> columns;
  std::vector<std::string> rows;
  std::vector<std::vector<std::string>> shades;
  std::string name;    // the table's own
  size_t headers = 0;  // rows among its header rows
  bool operator==(const TableLooks&) const = default;
};
std::ostream& operator<<(std::ostream& out, const TableLooks& looks) {
  out << "table " << looks.name << ", header rows " << looks.headers << "\n";
  for (const std::string& c : looks.columns) out << "column " << c << "\n";
  for (size_t r = 0; r < looks.rows.size(); ++r) {
    out << "row " << looks.rows[r] << ":";
    for (const std::string& s : looks.shades[r]) out << " " << s;
    out << "\n";
  }
  return out;
}
TableLooks table_looks(const std::string& package) {
  const std::string content = entry_text(package, "content.xml");
  std::map<std::string, std::string> properties;  // by style name
  std::string style;
  TableLooks out;
  size_t tables = 0;
  bool done = false, in_header = false;
  xml::Reader r(content);
  for (auto e = r.next(); e && e->kind != xml::EventKind::kEof && !done; e = r.next()) {
    const std::string_view name = e->local_name();
    if (e->kind == xml::EventKind::kEnd && name == "table" && --tables == 0) done = true;
    if (tables == 1 && name == "table-header-rows") in_header = e->kind == xml::EventKind::kStart;
    if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
    auto attribute = [&](std::string_view a) {
      return xml::resolved_attribute(*e, a).value_or("");
    };
    if (name == "style" && e->prefix() == "style") style = attribute("name");
    if (name == "table" && e->prefix() == "table" && tables == 0) out.name = attribute("name");
    if (name == "table-row-properties")
      properties[style] =
          attribute("row-height") + attribute("min-row-height") + " " + attribute("keep-together");
    if (name == "table-cell-properties") properties[style] = attribute("background-color");
    if (name == "table-column-properties")
      properties[style] = attribute("column-width") + " " + attribute("rel-column-width");
    if (name == "table" && e->prefix() == "table" && e->kind == xml::EventKind::kStart) ++tables;
    if (tables != 1) continue;
    const std::string looks = properties[attribute("style-name")];
    if (name == "table-column") out.columns.push_back(looks);
    if (name == "table-row") {
      out.headers += in_header ? 1 : 0;
      out.rows.push_back(looks);
      out.shades.emplace_back();
    }
    if (name == "table-cell" && !out.shades.empty()) out.shades.back().push_back(looks);
  }
  return out;
}

// A table LibreOffice made with a tall row kept on one page, shaded cells,
// columns of their own widths, a name and two header rows, given a row by
// us: LibreOffice opens the save with every row and cell as it made them,
// the added row as tall and as shaded as the row above it, the table under
// its name and its header rows as they were.
TEST(OdtKeptInterop, RowsAndCellsKeepTheirLookWhenATableIsGivenARow) {
  if (!have_uno_tools()) {
    TAVRO_SKIP_OR_FAIL() << "LibreOffice with python3-uno, qpdf or poppler is not available";
  }
  const fs::path dir = kOut / "table_looks";
  const std::string original = uno_fixture(dir, "lo_make_odt_table_looks.py", "table_looks.odt");
  ASSERT_FALSE(original.empty());
  TableLooks expected = table_looks(original);
  ASSERT_EQ(expected.rows.size(), 3u) << expected;
  ASSERT_EQ(expected.columns.size(), 2u) << expected;
  ASSERT_NE(expected.columns[0], expected.columns[1]) << expected;
  ASSERT_NE(expected.rows[0], expected.rows[1]) << expected;
  ASSERT_EQ(expected.shades[0], (std::vector<std::string>{"#ffd966", "#ffd966"})) << expected;
  ASSERT_EQ(expected.name, "Tabella1") << expected;
  ASSERT_EQ(expected.headers, 2u) << expected;
  expected.rows.push_back(expected.rows.back());
  expected.shades.push_back(expected.shades.back());
  const std::string bytes =
      saved_with_table_edited(original, 2, 0, "Costi", [](document::DocxTable& t) {
        t.rows.push_back({"Utile", "114"});
      });
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(undefined_styles(bytes), std::vector<std::string>{});
  EXPECT_EQ(table_looks(bytes), expected) << entry_text(bytes, "content.xml");
  const fs::path saved = dir / "saved" / "row.odt";
  write_file(saved, bytes);
  fs::create_directories(dir / "again");
  shell(soffice("--convert-to odt --outdir '" + (dir / "again").string() + "' '" + saved.string() +
                "'"));
  const std::string again = read_file(dir / "again" / "row.odt");
  ASSERT_FALSE(again.empty()) << read_file(kOut / "soffice.log");
  // As LibreOffice writes its own table again (it writes a table set to
  // the margins with relative widths alone, and rounds them).
  fs::create_directories(dir / "again_original");
  shell(soffice("--convert-to odt --outdir '" + (dir / "again_original").string() + "' '" +
                (dir / "table_looks.odt").string() + "'"));
  TableLooks own = table_looks(read_file(dir / "again_original" / "table_looks.odt"));
  ASSERT_EQ(own.rows.size(), 3u) << read_file(kOut / "soffice.log");
  own.rows.push_back(own.rows.back());
  own.shades.push_back(own.shades.back());
  EXPECT_EQ(table_looks(again), own) << entry_text(again, "content.xml");
}

}  // namespace
}  // namespace tavro::odf
