// What the model holds only in part survives a save by us: a document of two
// sections made by npm's docx (an A4 portrait one with a first-page header
// and footer, a Letter landscape one), and LibreOffice's DOCX and ODT saves
// of it, are read and written by us in their own format, and LibreOffice,
// reading every file through UNO in one session, must find in ours what it
// finds in the source: each page style the body starts with its size,
// header and footer, the pages it starts, every picture at its size, the
// bookmarks, the tables (nested ones too) with their cells' fills and
// alignment, highlighted and small-capital runs, the font sizes, links,
// comments on their passages only, and the page number field of the footer.
// LibreOffice's ODT edited (a run made bold, a paragraph centred, a cell
// retyped, a paragraph added) keeps all the rest. The DOCX and ODT we make
// of the npm file in the other format keep at least the pictures'
// proportions and the links.
#include <gtest/gtest.h>

#include "support/files.h"
#include "docx/interop_support.h"
#include "support/outside_tools.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>

#include "core/docx/docx.h"
#include "core/odt/odt.h"
#include "core/util/json.h"

namespace tavro::docx {

using document::DocxDocument;
using document::payload_from_document;

namespace {

namespace fs = std::filesystem;
using interop::array_of;
using interop::read_ours;
using interop::run;
using interop::shown;
using test_support::have_program;
using test_support::interop_dir;
using test_support::read_file;

const fs::path kOut = fs::path(TAVRO_DOCX_INTEROP_OUT) / "kept";

// Sizes LibreOffice gives (1/100 mm) within rounding.
void expect_graphics(const json::Value* ours, const json::Value* source) {
  const json::Array& a = array_of(ours);
  const json::Array& b = array_of(source);
  ASSERT_EQ(a.size(), b.size()) << shown(ours) << "\n" << shown(source);
  for (size_t i = 0; i < a.size(); ++i) {
    for (size_t k : {1u, 2u}) {
      EXPECT_NEAR(*array_of(&a[i])[k].as_f64(), *array_of(&b[i])[k].as_f64(), 5)
          << shown(&a[i]) << " vs " << shown(&b[i]);
    }
  }
}

TEST(DocumentsKept, SectionsPicturesTablesAndRunsSavedByUs) {
  if (!have_program("node") || !have_program("soffice") ||
      !fs::exists(interop_dir() / "node_modules" / "docx") || !fs::exists("/usr/bin/python3")) {
    TAVRO_SKIP_OR_FAIL()
        << "node with tests/interop/node_modules, LibreOffice or python3-uno is not available";
  }
  fs::remove_all(kOut);
  fs::create_directories(kOut);
  ASSERT_EQ(run("cd '" + interop_dir().string() + "' && node make_docx_fixtures.mjs sections '" +
                kOut.string() + "' > '" + (kOut / "sections.json").string() + "'"),
            0);
  auto expected = json::parse(read_file(kOut / "sections.json"));
  ASSERT_TRUE(expected.has_value()) << expected.error();
  const std::string source = (kOut / "sections.docx").string();
  ASSERT_EQ(
      run("cd '" + interop_dir().string() + "' && /usr/bin/python3 lo_convert_text.py '" +
          (kOut / "lo_profile").string() + "' '" + source + "' 'MS Word 2007 XML' '" +
          (kOut / "lo_resave.docx").string() + "' '" + source + "' writer8 '" +
          (kOut / "lo_resave.odt").string() + "' > '" + (kOut / "convert.json").string() + "'"),
      0);
  ASSERT_TRUE(fs::exists(kOut / "lo_resave.docx") && fs::exists(kOut / "lo_resave.odt"))
      << read_file(kOut / "convert.json");

  // Each source saved by us in its own format, the npm file in the other too.
  struct Saved {
    std::string source, ours;
    bool same_format;
  };
  const std::vector<Saved> saved = {{"sections.docx", "ours_sections.docx", true},
                                    {"lo_resave.docx", "ours_lo_resave.docx", true},
                                    {"lo_resave.odt", "ours_lo_resave.odt", true},
                                    {"sections.docx", "ours_sections.odt", false}};
  std::string files = " '" + source + "' '" + (kOut / "lo_resave.docx").string() + "' '" +
                      (kOut / "lo_resave.odt").string() + "'";
  for (const Saved& s : saved) {
    auto doc = read_ours(kOut / s.source);
    ASSERT_TRUE(doc.has_value()) << s.source << ": " << doc.error();
    auto bytes = s.ours.ends_with(".odt") ? odf::build_odt_bytes(payload_from_document(*doc))
                                          : build_docx_bytes(payload_from_document(*doc));
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    std::ofstream(kOut / s.ours, std::ios::binary) << *bytes;
    files += " '" + (kOut / s.ours).string() + "'";
  }
  // LibreOffice's ODT as a user edits it: a run made bold, the paragraph that
  // starts the second page style centred, a cell's text changed and a
  // paragraph added at the end.
  {
    auto doc = read_ours(kOut / "lo_resave.odt");
    ASSERT_TRUE(doc.has_value()) << doc.error();
    document::DocxExportPayload edited = payload_from_document(*doc);
    bool run_found = false, section_found = false, table_found = false;
    for (document::DocxBlock& block : edited.blocks) {
      if (auto* p = std::get_if<document::DocxParagraph>(&block)) {
        for (document::DocxRun& r : p->runs) {
          if (r.text == *expected->get("small_caps")->if_string()) {
            r.bold = true;
            run_found = true;
          }
        }
        if (!p->runs.empty() && p->runs[0].text.starts_with("Seconda sezione")) {
          p->align = "center";
          section_found = true;
        }
      } else if (auto* t = std::get_if<document::DocxTable>(&block); t && !table_found) {
        t->rows.at(1).at(0) = "Ricavi netti";
        table_found = true;
      }
    }
    ASSERT_TRUE(run_found && section_found && table_found);
    edited.blocks.push_back(
        document::DocxParagraph{.style = "normal",
                                .align = "left",
                                .runs = {document::DocxRun{.text = "Paragrafo aggiunto."}}});
    auto bytes = odf::build_odt_bytes(edited);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    std::ofstream(kOut / "ours_edited.odt", std::ios::binary) << *bytes;
    files += " '" + (kOut / "ours_edited.odt").string() + "'";
  }
  // The profile the conversion made serves again, so this soffice starts warm.
  const fs::path report = kOut / "lo_document.json";
  ASSERT_EQ(run("cd '" + interop_dir().string() + "' && /usr/bin/python3 lo_document.py '" +
                (kOut / "lo_profile").string() + "'" + files + " > '" + report.string() + "'"),
            0);
  auto seen = json::parse(read_file(report));
  ASSERT_TRUE(seen.has_value()) << seen.error();

  // LibreOffice sees the npm file as it was made: two page styles of the
  // sizes given, the first page's header of its own, the pictures' sizes.
  const json::Value* npm = seen->get("sections.docx");
  ASSERT_TRUE(npm && !npm->get("error")) << shown(npm);
  const json::Value* npm_layout = npm->get("layout");
  const json::Array& pages = array_of(npm_layout->get("pages"));
  ASSERT_EQ(pages.size(), 2u) << shown(npm_layout);
  EXPECT_EQ(*array_of(&pages[0])[3].if_string(),
            *expected->get("headers")->get("first")->if_string());
  EXPECT_NEAR(*array_of(&pages[1])[1].as_f64(), 27940, 5) << "Letter landscape";
  const json::Array& graphics = array_of(npm_layout->get("graphics"));
  ASSERT_EQ(graphics.size(), 2u);
  EXPECT_NEAR(*array_of(&graphics[0])[1].as_f64(), 5292, 5) << "200 pixels wide";
  EXPECT_NEAR(*array_of(&graphics[0])[2].as_f64(), 3175, 5) << "120 pixels high";

  for (const Saved& s : saved) {
    SCOPED_TRACE(s.ours + " (from " + s.source + ")");
    const json::Value* from = seen->get(s.source);
    const json::Value* ours = seen->get(s.ours);
    ASSERT_TRUE(from && ours && !ours->get("error")) << shown(ours);
    const json::Value* layout = ours->get("layout");
    const json::Value* source_layout = from->get("layout");
    if (s.same_format) {
      expect_graphics(layout->get("graphics"), source_layout->get("graphics"));
    } else {
      // In the other format the picture keeps its proportions; one narrower
      // than the model's smallest width (80 pixels) is written that wide.
      const json::Array& g = array_of(layout->get("graphics"));
      ASSERT_EQ(g.size(), 2u);
      EXPECT_NEAR(*array_of(&g[0])[1].as_f64(), 5292, 5) << shown(&g[0]);
      EXPECT_NEAR(*array_of(&g[0])[2].as_f64(), 3175, 5) << shown(&g[0]);
      EXPECT_NEAR(*array_of(&g[1])[1].as_f64(), *array_of(&g[1])[2].as_f64(), 5) << shown(&g[1]);
    }
    // Links and highlights; small capitals where the format's model keeps them.
    std::vector<std::string> links, source_links;
    for (const json::Value& p : array_of(layout->get("portions"))) {
      if (!array_of(&p)[3].if_string()->empty()) links.push_back(*array_of(&p)[3].if_string());
    }
    for (const json::Value& p : array_of(source_layout->get("portions"))) {
      if (!array_of(&p)[3].if_string()->empty())
        source_links.push_back(*array_of(&p)[3].if_string());
    }
    EXPECT_EQ(links, source_links);
    if (!s.same_format) continue;
    EXPECT_EQ(*ours->get("header"), *from->get("header"));

    // The page number stays a field, the footer as it was.
    EXPECT_EQ(*ours->get("footer"), *from->get("footer"));
    EXPECT_EQ(*ours->get("fields"), *from->get("fields"));

    // Every page style, size, header and footer; every table and cell.
    EXPECT_EQ(*layout->get("pages"), *source_layout->get("pages"))
        << shown(layout->get("pages")) << "\n"
        << shown(source_layout->get("pages"));
    EXPECT_EQ(*layout->get("bookmarks"), *source_layout->get("bookmarks"));
    EXPECT_EQ(*layout->get("tables"), *source_layout->get("tables"));
    EXPECT_EQ(*layout->get("cells"), *source_layout->get("cells"))
        << shown(layout->get("cells")) << "\n"
        << shown(source_layout->get("cells"));
    EXPECT_EQ(*layout->get("portions"), *source_layout->get("portions"));
    EXPECT_EQ(*layout->get("sizes"), *source_layout->get("sizes"));
    EXPECT_EQ(*layout->get("page_starts"), *source_layout->get("page_starts"));
    EXPECT_EQ(*ours->get("tables"), *from->get("tables"));
    // Comments only where the file anchored them: the two anchored nowhere
    // are not put on the heading.
    EXPECT_EQ(*ours->get("comments"), *from->get("comments")) << shown(ours->get("comments"));
  }

  // The edited ODT: ours where the user changed it, the rest as LibreOffice
  // wrote it.
  const json::Value* from = seen->get("lo_resave.odt");
  const json::Value* edited = seen->get("ours_edited.odt");
  ASSERT_TRUE(edited && !edited->get("error")) << shown(edited);
  const json::Value* layout = edited->get("layout");
  const json::Value* source_layout = from->get("layout");
  EXPECT_EQ(*layout->get("pages"), *source_layout->get("pages")) << shown(layout->get("pages"));
  EXPECT_EQ(*layout->get("page_starts"), *source_layout->get("page_starts"));
  EXPECT_EQ(*layout->get("bookmarks"), *source_layout->get("bookmarks"));
  EXPECT_EQ(*layout->get("cells"), *source_layout->get("cells"));
  EXPECT_EQ(*layout->get("sizes"), *source_layout->get("sizes"));
  EXPECT_EQ(*edited->get("comments"), *from->get("comments"));
  // The run keeps its small capitals and is bold now.
  bool small_bold = false;
  for (const json::Value& p : array_of(layout->get("portions"))) {
    const json::Array& a = array_of(&p);
    if (*a[0].if_string() == *expected->get("small_caps")->if_string())
      small_bold = *a[2].if_bool() && *a[4].if_bool();
  }
  EXPECT_TRUE(small_bold) << shown(layout->get("portions"));
  // The changed cell, the rest of the table as it was, the nested table too.
  const json::Array& tables = array_of(edited->get("tables"));
  const json::Array& source_tables = array_of(from->get("tables"));
  ASSERT_EQ(tables.size(), source_tables.size());
  const json::Array& rows = array_of(tables[0].get("rows"));
  const json::Array& source_rows = array_of(source_tables[0].get("rows"));
  ASSERT_EQ(rows.size(), source_rows.size());
  EXPECT_EQ(*array_of(&rows[1])[0].if_string(), "Ricavi netti");
  for (size_t r = 0; r < rows.size(); ++r) {
    const json::Array& row = array_of(&rows[r]);
    const json::Array& source_row = array_of(&source_rows[r]);
    ASSERT_EQ(row.size(), source_row.size());
    for (size_t c = 0; c < row.size(); ++c) {
      if (r != 1 || c != 0) {
        EXPECT_EQ(row[c], source_row[c]) << r << "," << c;
      }
    }
  }
  // The paragraph that starts the second page style is centred and still
  // starts it; the added one ends the document.
  const json::Array& paragraphs = array_of(edited->get("paragraphs"));
  ASSERT_FALSE(paragraphs.empty());
  EXPECT_EQ(*paragraphs.back().get("text")->if_string(), "Paragrafo aggiunto.");
  bool centred = false;
  for (const json::Value& p : paragraphs) {
    if (p.get("text")->if_string()->starts_with("Seconda sezione"))
      centred = p.get("align")->as_f64() == 3.0;
  }
  EXPECT_TRUE(centred) << shown(edited->get("paragraphs"));
}

// The table nested in a cell of the npm file, and of LibreOffice's DOCX of
// it, stays a table in our saves: with a row added to the table around it,
// and with a word of the nested table changed, with and without the row.
// LibreOffice opens each save and finds as many tables as in the source,
// the nested table's cells with the new word in its cell, every cell read
// with its fill and alignment, and every table's column widths; where the
// grid is unchanged, the cells exactly as the source has them.
TEST(DocumentsKept, TablesNestedInACellSavedByUs) {
  if (!have_program("node") || !have_program("soffice") ||
      !fs::exists(interop_dir() / "node_modules" / "docx") || !fs::exists("/usr/bin/python3")) {
    TAVRO_SKIP_OR_FAIL()
        << "node with tests/interop/node_modules, LibreOffice or python3-uno is not available";
  }
  const fs::path out = fs::path(TAVRO_DOCX_INTEROP_OUT) / "nested";
  fs::remove_all(out);
  fs::create_directories(out);
  ASSERT_EQ(run("cd '" + interop_dir().string() + "' && node make_docx_fixtures.mjs sections '" +
                out.string() + "' > '" + (out / "sections.json").string() + "'"),
            0);
  const std::string source = (out / "sections.docx").string();
  ASSERT_EQ(
      run("cd '" + interop_dir().string() + "' && /usr/bin/python3 lo_convert_text.py '" +
          (out / "lo_profile").string() + "' '" + source + "' 'MS Word 2007 XML' '" +
          (out / "lo_resave.docx").string() + "' > '" + (out / "convert.json").string() + "'"),
      0);
  ASSERT_TRUE(fs::exists(out / "lo_resave.docx")) << read_file(out / "convert.json");
  const std::string nested = "Interna A Interna B", nested_now = "Interna A Interna C";
  struct Save {
    std::string source, name;
    bool row, word;
  };
  std::vector<Save> saves;
  for (const std::string from : {"sections", "lo_resave"}) {
    saves.push_back({from, from + "_row.docx", true, false});
    saves.push_back({from, from + "_word.docx", false, true});
    saves.push_back({from, from + "_row_word.docx", true, true});
  }
  std::string files = " '" + source + "' '" + (out / "lo_resave.docx").string() + "'";
  for (const Save& s : saves) {
    SCOPED_TRACE(s.name);
    auto doc = read_ours(out / (s.source + ".docx"));
    ASSERT_TRUE(doc.has_value()) << doc.error();
    bool found = false;
    for (document::DocxBlock& block : doc->blocks) {
      auto* t = std::get_if<document::DocxTable>(&block);
      if (!t) continue;
      for (auto& row : t->rows) {
        for (std::string& cell : row) {
          if (cell != nested) continue;
          found = true;
          if (s.word) cell = nested_now;
        }
      }
      if (found && s.row) t->rows.push_back({"Riga aggiunta", "1", ""});
      if (found) break;
    }
    ASSERT_TRUE(found);
    auto bytes = build_docx_bytes(payload_from_document(*doc));
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    std::ofstream(out / s.name, std::ios::binary) << *bytes;
    files += " '" + (out / s.name).string() + "'";
  }
  const fs::path report = out / "lo_document.json";
  ASSERT_EQ(run("cd '" + interop_dir().string() + "' && /usr/bin/python3 lo_document.py '" +
                (out / "lo_profile").string() + "'" + files + " > '" + report.string() + "'"),
            0);
  auto seen = json::parse(read_file(report));
  ASSERT_TRUE(seen.has_value()) << seen.error();
  const fs::path texts = out / "lo_pieces.json";
  ASSERT_EQ(run("cd '" + interop_dir().string() + "' && /usr/bin/python3 lo_docx_pieces.py read '" +
                (out / "lo_profile").string() + "'" + files + " > '" + texts.string() + "'"),
            0);
  auto read_texts = json::parse(read_file(texts));
  ASSERT_TRUE(read_texts.has_value()) << read_texts.error();
  for (const Save& s : saves) {
    SCOPED_TRACE(s.name);
    // The nested table's cells, the new word in its cell.
    const json::Value* tables = read_texts->get(s.name)->get("table_texts");
    ASSERT_TRUE(tables) << shown(read_texts->get(s.name));
    bool nested_found = false;
    for (const json::Value& table : array_of(tables)) {
      const json::Array& cells = array_of(&table);
      nested_found =
          nested_found || (cells.size() == 2 && *cells[0].if_string() == "Interna A" &&
                           *cells[1].if_string() == (s.word ? "Interna C" : "Interna B"));
    }
    EXPECT_TRUE(nested_found) << shown(tables);
    EXPECT_EQ(array_of(tables).size(),
              array_of(read_texts->get(s.source + ".docx")->get("table_texts")).size());
    const json::Value* from = seen->get(s.source + ".docx");
    const json::Value* ours = seen->get(s.name);
    ASSERT_TRUE(from && ours && !ours->get("error") && !from->get("error")) << shown(ours);
    const json::Value* layout = ours->get("layout");
    const json::Value* source_layout = from->get("layout");
    EXPECT_EQ(*layout->get("tables"), *source_layout->get("tables"))
        << "the nested table is a table";
    ASSERT_GE(*source_layout->get("tables")->as_f64(), 2.0);
    // The cells of every table, nested ones too: the row's three more
    // where one was added; as the source has them where the grid stayed.
    const size_t cells = array_of(layout->get("cells")).size();
    const size_t source_cells = array_of(source_layout->get("cells")).size();
    EXPECT_EQ(cells, source_cells + (s.row ? 3 : 0));
    // Each cell read keeps its fill and its first paragraph's alignment,
    // and each table its columns' widths, also where the table was written
    // anew.
    using Look = std::tuple<std::string, std::string, double>;
    std::multiset<Look> looks;
    for (const json::Value& c : array_of(layout->get("cells"))) {
      looks.emplace(*array_of(&c)[0].if_string(), *array_of(&c)[1].if_string(),
                    *array_of(&c)[2].as_f64());
    }
    for (const json::Value& c : array_of(source_layout->get("cells"))) {
      const Look want{*array_of(&c)[0].if_string(), *array_of(&c)[1].if_string(),
                      *array_of(&c)[2].as_f64()};
      auto it = looks.find(want);
      EXPECT_TRUE(it != looks.end()) << "cell " << std::get<0>(want) << " filled "
                                     << std::get<1>(want) << " aligned " << std::get<2>(want);
      if (it != looks.end()) looks.erase(it);
    }
    const json::Array& columns = array_of(layout->get("columns"));
    const json::Array& source_columns = array_of(source_layout->get("columns"));
    ASSERT_EQ(columns.size(), source_columns.size()) << shown(layout->get("columns"));
    for (size_t i = 0; i < columns.size(); ++i) {
      const json::Array& edges = array_of(&columns[i]);
      const json::Array& source_edges = array_of(&source_columns[i]);
      ASSERT_EQ(edges.size(), source_edges.size())
          << shown(&columns[i]) << " vs " << shown(&source_columns[i]);
      for (size_t k = 0; k < edges.size(); ++k) {
        EXPECT_NEAR(*edges[k].as_f64(), *source_edges[k].as_f64(), 5)
            << "table " << i << ": " << shown(&columns[i]) << " vs " << shown(&source_columns[i]);
      }
    }
    if (!s.row) {
      EXPECT_EQ(*layout->get("cells"), *source_layout->get("cells"))
          << shown(layout->get("cells")) << "\n"
          << shown(source_layout->get("cells"));
    }
  }
}

}  // namespace
}  // namespace tavro::docx
