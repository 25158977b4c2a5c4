// The document side of the service without HTTP: bytes to editor JSON, disk
// documents, search chunks and the seeding of the samples.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/formats/deck_crossing.h"
#include "core/formats/formats.h"
#include "core/server/documents.h"
#include "core/server/route_handlers.h"
#include "core/server/samples.h"
#include "core/server/service.h"
#include "core/server/step_profile.h"
#include "core/util/base64.h"
#include "core/util/json.h"
#include "core/util/parallel.h"
#include "core/util/zip.h"
#include "core/workspace/workspace.h"
#include "document_fixtures.h"

namespace tavro::server {
namespace {

namespace fs = std::filesystem;
using server_test::docx_bytes;
using server_test::odp_bytes;
using server_test::odt_bytes;
using server_test::pptx_bytes;
using server_test::xlsx_bytes;

std::vector<std::string> keys_of(const json::Value& value) {
  std::vector<std::string> keys;
  if (const auto* object = value.if_object()) {
    for (const auto& [key, member] : *object) keys.push_back(key);
  }
  return keys;
}

std::string text_at(const json::Value& value, std::initializer_list<std::string_view> path) {
  const json::Value* at = &value;
  for (auto key : path) {
    at = at ? at->get(key) : nullptr;
  }
  return at && at->if_string() ? *at->if_string() : std::string("<none>");
}

// A document reply as the client reads it.
json::Value value_of(const ReplyObject& reply) {
  auto value = json::parse(reply.to_string());
  return value ? std::move(*value) : json::Value();
}
std::vector<std::string> keys_of(const ReplyObject& reply) { return keys_of(value_of(reply)); }
std::string text_at(const ReplyObject& reply, std::initializer_list<std::string_view> path) {
  return text_at(value_of(reply), path);
}

// Every test here gets a data directory of its own.
class WithDataDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tavro-documents-XXXXXX").string();
    dir_ = fs::path(mkdtemp(pattern.data()));
    setenv("TAVRO_DATA_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TAVRO_DATA_DIR");
    fs::remove_all(dir_);
  }
  fs::path workspace() const { return dir_ / "workspace_files"; }
  static void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  fs::path dir_;
};

TEST(DocumentJson, ReaderKindAndFormatByEnding) {
  const std::string docx = docx_bytes({"Ciao"});
  const std::string xlsx = xlsx_bytes({{"S", {{"A1", "1"}}}});
  const std::string pptx = pptx_bytes({"Uno"});
  const std::string odt = odt_bytes("Meta title", {"Ciao"});
  const std::string odp = odp_bytes("Deck", {"Uno"});
  struct Case {
    std::string name;
    const std::string* bytes;
    std::string kind, format, model_key;
  } cases[] = {
      {"Notes.ODT", &odt, "docx", "odf", "document"},
      {"deck.odp", &odp, "pptx", "odf", "presentation"},
      {"Report.docx", &docx, "docx", "ooxml", "document"},
      {"report", &docx, "docx", "ooxml", "document"},
      {"notes.txt", &docx, "docx", "ooxml", "document"},
      {"Plan.XLSX", &xlsx, "xlsx", "ooxml", "workbook"},
      {"deck.Pptx", &pptx, "pptx", "ooxml", "presentation"},
  };
  for (const auto& c : cases) {
    auto out = parse_document_bytes_to_json(*c.bytes, c.name, std::nullopt);
    ASSERT_TRUE(out) << c.name << ": " << out.error();
    const std::vector<std::string> keys = {c.model_key,  "filename", "format",
                                           "inspection", "kind",     "ok"};
    auto sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(keys_of(*out), sorted) << c.name;
    EXPECT_EQ(text_at(*out, {"kind"}), c.kind) << c.name;
    EXPECT_EQ(text_at(*out, {"format"}), c.format) << c.name;
    EXPECT_EQ(text_at(*out, {"filename"}), c.name) << c.name;
    EXPECT_EQ(text_at(*out, {"inspection", "filename"}), c.name) << c.name;
  }
}

TEST(DocumentJson, TitlesAndDiskMembers) {
  auto document = parse_document_bytes_to_json(docx_bytes({"x"}), "Mixed Case.DOCX",
                                               std::string("/d/Mixed Case.DOCX"));
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(text_at(*document, {"document", "title"}), "Mixed Case.DOCX");
  // An ODT keeps the title its own metadata gives, as on import and in the
  // tool server; a DOCX, which keeps none, takes the file name.
  auto odt =
      parse_document_bytes_to_json(odt_bytes("Meta title", {"x"}), "Notes.ODT", std::nullopt);
  ASSERT_TRUE(odt) << odt.error();
  EXPECT_EQ(text_at(*odt, {"document", "title"}), "Meta title");
  EXPECT_EQ(text_at(*document, {"path"}), "/d/Mixed Case.DOCX");
  ASSERT_NE(value_of(*document).get("has_file"), nullptr);
  EXPECT_EQ(*value_of(*document).get("has_file"), json::Value(true));
  // A workbook keeps the title its reader gave it.
  auto book = parse_document_bytes_to_json(xlsx_bytes({{"S", {}}}), "other.xlsx", std::nullopt);
  ASSERT_TRUE(book) << book.error();
  EXPECT_NE(text_at(*book, {"workbook", "title"}), "<none>");
  EXPECT_EQ(value_of(*book).get("has_file"), nullptr);
  EXPECT_EQ(value_of(*book).get("path"), nullptr);
}

TEST(DocumentJson, FailuresAndMissingReaders) {
  const std::string xlsx = xlsx_bytes({{"S", {}}});
  zip::Writer archive;
  ASSERT_TRUE(archive.add("a.png", "png"));
  const std::string pictures = *archive.finish();
  struct Case {
    std::string name, bytes, error_start;
  } cases[] = {
      {"report.doc", "not a zip", "Invalid .docx ZIP archive: "},
      {"book.xlsx", "", "Invalid .xlsx ZIP archive: "},
      {"deck.pptx", "PK", "Invalid .pptx ZIP archive: "},
      // A package of no document family is refused, saying what it is.
      {"Notes.ODT", pictures,
       "Formato non corrispondente: Notes.ODT \xC3\xA8 un archivio ZIP che non \xC3\xA8 un "
       "documento OOXML o OpenDocument, non un documento di testo"},
  };
  for (const auto& c : cases) {
    auto out = parse_document_bytes_to_json(c.bytes, c.name, std::nullopt);
    ASSERT_FALSE(out) << c.name;
    EXPECT_TRUE(out.error().starts_with(c.error_start)) << c.name << ": " << out.error();
    EXPECT_EQ(is_not_available(out.error()), missing_reader_for(c.name).has_value()) << c.name;
  }
  EXPECT_EQ(missing_reader_for("x.docx"), std::nullopt);
  EXPECT_EQ(missing_reader_for("x"), std::nullopt);
  // The family's other format under its name is read as what it is, and the reply says so.
  auto renamed = parse_document_bytes_to_json(xlsx, "a.ods", std::nullopt);
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(text_at(*renamed, {"format"}), "ooxml");
  EXPECT_NE(renamed->to_string().find(
                R"("warnings":["a.ods: il nome indica un foglio di calcolo ODS ma il contenuto)"),
            std::string::npos)
      << renamed->to_string().substr(0, 300);
  // Another family's package is read in its own family, and the reply says so too.
  auto crossed = parse_document_bytes_to_json(xlsx, "a.odp", std::nullopt);
  ASSERT_TRUE(crossed) << crossed.error();
  EXPECT_EQ(text_at(*crossed, {"kind"}), "xlsx");
  EXPECT_NE(crossed->to_string().find(
                R"("warnings":["a.odp: il nome indica una presentazione ODP ma il contenuto)"),
            std::string::npos)
      << crossed->to_string().substr(0, 300);
}

TEST(DiskDocuments, NameOfAPath) {
  struct Case {
    std::string_view path, name;
  } cases[] = {
      {"/home/u/Plan Q3.xlsx", "Plan Q3.xlsx"},
      {"relative.docx", "relative.docx"},
      {"/home/u/", "Document.docx"},
      {"", "Document.docx"},
      {"/a/..", "Document.docx"},
      {"/a/\xFF.docx", "Document.docx"},
  };
  for (const auto& c : cases) EXPECT_EQ(disk_document_name(c.path), c.name) << c.path;
}

TEST_F(WithDataDir, DiskDocumentsAreCopiedOnlyWhenTheyRead) {
  const fs::path docs = dir_ / "docs";
  write(docs / "good.docx", docx_bytes({"Disco"}));
  write(docs / "broken.xlsx", "PK");
  fs::create_directories(docs / "folder.docx");

  auto good = parse_disk_ooxml_file((docs / "good.docx").string());
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(text_at(*good, {"path"}), (docs / "good.docx").string());
  EXPECT_EQ(text_at(*good, {"document", "title"}), "good.docx");
  EXPECT_TRUE(fs::is_regular_file(workspace() / "good.docx"));

  auto broken = parse_disk_ooxml_file((docs / "broken.xlsx").string());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Invalid .xlsx ZIP archive: ")) << broken.error();
  EXPECT_FALSE(fs::exists(workspace() / "broken.xlsx"));

  for (auto missing : {docs / "folder.docx", docs / "none.docx"}) {
    auto out = parse_disk_ooxml_file(missing.string());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "File non trovato su disco: " + missing.string());
  }
}

TEST(SearchChunks, SummaryAndSnippetPerFamily) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string kind, summary, snippet;
  } cases[] = {
      {"Blank first.docx",
       docx_bytes({"", "   ", " Uno due ", "|table", "Tre", "Quattro", "Cinque", "Sei"}), "docx",
       "7 parole \xC2\xB7 7 paragrafi", "Uno due \xC2\xB7 Tre \xC2\xB7 Quattro \xC2\xB7 Cinque"},
      {"TABLE.DOCX", docx_bytes({"|table"}), "docx", "1 parole \xC2\xB7 0 paragrafi", ""},
      {"book.xlsx",
       xlsx_bytes(
           {{"Primo",
             {{"A1", "Titolo"}, {"A2", "Nord"}, {"B2", " lead"}, {"E5", " "}, {"C2", "fuori"}}},
            {"Secondo", {{"B3", "altro foglio"}}}}),
       "xlsx", "2 fogli (Primo, Secondo)", "A2: Nord | B2:  lead"},
      {"one.xlsx", xlsx_bytes({{"Solo", {}}}), "xlsx", "1 fogli (Solo)", ""},
      {"deck.pptx", pptx_bytes({"Inizio", "", "Fine"}), "pptx", "3 diapositive 16:9",
       "Inizio -> Slide 2 -> Fine"},
  };
  // The word-processing counts are the reader's statistics (table cells count
  // as words, an empty paragraph is a paragraph); a slide without elements reads
  // back with a title of its own.
  for (const auto& c : cases) {
    auto chunk = workspace_search_chunk(c.bytes, c.name, "0123456789ab");
    ASSERT_TRUE(chunk) << c.name;
    EXPECT_EQ(keys_of(*chunk),
              (std::vector<std::string>{"filename", "kind", "sha256_short", "snippet", "summary"}));
    EXPECT_EQ(text_at(*chunk, {"filename"}), c.name);
    EXPECT_EQ(text_at(*chunk, {"kind"}), c.kind) << c.name;
    EXPECT_EQ(text_at(*chunk, {"sha256_short"}), "0123456789ab");
    EXPECT_EQ(text_at(*chunk, {"snippet"}), c.snippet) << c.name;
    EXPECT_EQ(text_at(*chunk, {"summary"}), c.summary) << c.name;
  }
}

TEST(SearchChunks, FilesWithoutAReaderOrUnreadable) {
  const std::string docx = docx_bytes({"x"});
  struct Case {
    std::string name, bytes;
  } cases[] = {
      {"export.pdf", "%PDF-1.4"}, {"plain", docx},      {"bad.docx", "garbage"},
      {"bad.pptx", ""},           {"sheet.xlsx", docx},  // another family's package under a
                                                         // workbook's name
  };
  for (const auto& c : cases)
    EXPECT_EQ(workspace_search_chunk(c.bytes, c.name, "x"), std::nullopt) << c.name;
  // A document under the other extension of its family is indexed as what it is.
  auto renamed = workspace_search_chunk(docx, "a.odt", "x");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(text_at(*renamed, {"kind"}), "docx");
}

TEST(SearchChunks, OpenDocumentFilesGiveTheirFamilysChunk) {
  auto odt = workspace_search_chunk(odt_bytes("t", {"Primo", "Secondo"}), "memo.odt", "abc");
  ASSERT_TRUE(odt);
  EXPECT_EQ(text_at(*odt, {"kind"}), "docx");
  EXPECT_NE(text_at(*odt, {"snippet"}).find("Primo"), std::string::npos);
  auto odp = workspace_search_chunk(odp_bytes("t", {"Apertura", "Chiusura"}), "deck.ODP", "abc");
  ASSERT_TRUE(odp);
  EXPECT_EQ(text_at(*odp, {"kind"}), "pptx");
  EXPECT_NE(text_at(*odp, {"snippet"}).find("Apertura -> Chiusura"), std::string::npos)
      << text_at(*odp, {"snippet"});
}

TEST_F(WithDataDir, SearchIndexFollowsTheListing) {
  write(workspace() / "old.docx", docx_bytes({"Vecchio"}));
  fs::last_write_time(workspace() / "old.docx",
                      fs::file_time_type::clock::now() - std::chrono::hours(2));
  write(workspace() / "new.pptx", pptx_bytes({"Nuovo"}));
  write(workspace() / "two..dots.docx", docx_bytes({"Mai"}));
  write(workspace() / "report.pdf", "%PDF");
  auto index = workspace_search_index();
  EXPECT_EQ(keys_of(index), (std::vector<std::string>{"chunks", "indexed_count", "ok"}));
  EXPECT_EQ(*index.get("indexed_count"), json::Value(2));
  const auto* chunks = index.get("chunks")->if_array();
  ASSERT_EQ(chunks->size(), 2u);
  EXPECT_EQ(text_at((*chunks)[0], {"filename"}), "new.pptx");
  EXPECT_EQ(text_at((*chunks)[1], {"filename"}), "old.docx");
}

// The index keeps each file's chunk, yet a file that changes, breaks, goes or
// comes between two indexes is seen as it now is.
TEST_F(WithDataDir, SearchIndexSeesChangedFilesAgain) {
  const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  write(workspace() / "memo.docx", docx_bytes({"Prima"}));
  fs::last_write_time(workspace() / "memo.docx", hour_ago);
  write(workspace() / "conti.docx", docx_bytes({"Conti"}));
  fs::last_write_time(workspace() / "conti.docx", hour_ago - std::chrono::minutes(1));
  auto snippets = [] {
    std::vector<std::string> out;
    auto index = workspace_search_index();
    for (const auto& chunk : *index.get("chunks")->if_array()) {
      out.push_back(text_at(chunk, {"filename"}) + ": " + text_at(chunk, {"snippet"}));
    }
    return out;
  };
  EXPECT_EQ(snippets(), (std::vector<std::string>{"memo.docx: Prima", "conti.docx: Conti"}));
  write(workspace() / "memo.docx", docx_bytes({"Dopo"}));
  fs::last_write_time(workspace() / "memo.docx", hour_ago + std::chrono::minutes(1));
  write(workspace() / "conti.docx", "not a package any more");
  fs::last_write_time(workspace() / "conti.docx", hour_ago);
  write(workspace() / "nuovo.docx", docx_bytes({"Nuovo"}));
  EXPECT_EQ(snippets(), (std::vector<std::string>{"nuovo.docx: Nuovo", "memo.docx: Dopo"}));
  fs::remove(workspace() / "nuovo.docx");
  write(workspace() / "conti.docx", docx_bytes({"Conti di nuovo"}));
  fs::last_write_time(workspace() / "conti.docx", hour_ago);
  EXPECT_EQ(snippets(),
            (std::vector<std::string>{"memo.docx: Dopo", "conti.docx: Conti di nuovo"}));
}

TEST_F(WithDataDir, SamplesAreSeededOnlyWhenAbsent) {
  write(workspace() / "Tavro_Q4_Strategic_Architecture_2026.docx", "my edits");
  seed_workspace_samples();
  std::ifstream kept(workspace() / "Tavro_Q4_Strategic_Architecture_2026.docx");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "my edits");
  auto workbook = workspace::read_file_from_workspace("Quenmar_FY26_Financial_Telemetry.xlsx");
  ASSERT_TRUE(workbook) << workbook.error();
  EXPECT_EQ(*workbook, sample_package_bytes(package::FallbackSample::kXlsx).value());
  auto deck = workspace::read_file_from_workspace("Tavro_by_Quenmar_Keynote.pptx");
  ASSERT_TRUE(deck) << deck.error();
  EXPECT_EQ(*deck, sample_package_bytes(package::FallbackSample::kPptx).value());
}

TEST(ImportHelpers, EndingsOnTheLowerCasedName) {
  EXPECT_TRUE(name_ends_with("Notes.ODT", ".odt"));
  EXPECT_TRUE(name_ends_with("\xC3\x89T\xC3\x89.ODS", ".ods"));
  EXPECT_FALSE(name_ends_with("odt", ".odt"));
  EXPECT_FALSE(name_ends_with("a.odt.docx", ".odt"));
}

// The import and export replies of every family, a workbook of 10,000 cells
// among them: their bytes are the compact sorted text of the same object as
// a value tree, and a profiled request gives the same bytes as a plain one.
TEST_F(WithDataDir, RouteRepliesAreTheirValueTreesProfiledOrNot) {
  std::vector<server_test::SheetCells> sheets(1);
  sheets[0].first = "Dati";
  for (int row = 1; row <= 2500; ++row) {
    for (char col : std::string("ABCD")) {
      sheets[0].second.emplace_back(
          std::string(1, col) + std::to_string(row),
          col == 'B' ? "t\"" + std::to_string(row) + "\u00e8" : std::to_string(row * 3 + col));
    }
  }
  auto import_body = [](std::string_view bytes, std::string_view name) {
    json::Value body;
    body["base64"] = base64_encode(bytes);
    body["filename"] = name;
    return json::to_string(body);
  };
  struct Case {
    std::string target;
    std::string body;
  };
  std::vector<Case> cases = {
      {"/api/ooxml/xlsx/import", import_body(server_test::xlsx_bytes(sheets), "grande.xlsx")},
      {"/api/ooxml/docx/import", import_body(docx_bytes({"Uno", "|table", "Tre"}), "doc.docx")},
      {"/api/ooxml/pptx/import", import_body(pptx_bytes({"Titolo", ""}), "deck.pptx")},
      {"/api/ooxml/xlsx/export", json::to_json(server_test::workbook("grande.xlsx", sheets))},
      {"/api/ooxml/docx/export",
       json::to_json(server_test::docx_payload("doc.docx", {"Uno", "Due"}))},
      {"/api/ooxml/pptx/export", json::to_json(server_test::presentation("deck.pptx", {"A"}))},
  };
  // The workspace listing tells the second of each save and is in the order
  // of those seconds, so two requests that straddle a second list the same
  // files in another order: the listing is compared as a set.
  const auto steady = [](const std::string& body) {
    auto tree = json::parse(body);
    if (!tree) return body;
    auto* files = (*tree)["workspace_files"].if_array();
    if (files == nullptr || files->empty()) return body;
    std::vector<std::string> entries;
    for (auto& entry : *files) {
      if (auto* fields = entry.if_object()) fields->erase("modified_epoch_secs");
      entries.push_back(json::to_string(entry));
    }
    std::ranges::sort(entries);
    files->clear();
    for (const auto& entry : entries) files->push_back(*json::parse(entry));
    return json::to_string(*tree);
  };
  ServiceState state;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    RequestHead head{"POST", c.target, {{"Content-Type", "application/json"}}, true};
    const Reply plain = answer_request(state, head, c.body);
    StepProfile profile;
    Reply profiled;
    {
      StepProfileScope scope(&profile);
      profiled = answer_request(state, head, c.body);
    }
    ASSERT_EQ(plain.status, 200) << plain.body.substr(0, 300);
    auto tree = json::parse(plain.body);
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_TRUE(json::to_string(*tree) == plain.body);
    EXPECT_EQ(profiled.headers, plain.headers);
    EXPECT_TRUE(steady(profiled.body) == steady(plain.body));
  }
}

// A workbook large enough that its cells are written on several threads: the
// reply's text, joined from the stretches of its body, is the compact sorted
// text of its value tree, its size is the one the transport sends, and its
// workbook is the model's own text.
TEST_F(WithDataDir, LargeImportRepliesAreTheirValueTrees) {
  std::vector<server_test::SheetCells> sheets(1);
  sheets[0].first = "Grande";
  for (int row = 1; row <= 10000; ++row) {
    for (char col : std::string("ABCD")) {
      sheets[0].second.emplace_back(
          std::string(1, col) + std::to_string(row),
          col == 'C' ? "t\"" + std::to_string(row) + "\u00e8" : std::to_string(row * 7 + col));
    }
  }
  json::Value body;
  body["base64"] = base64_encode(server_test::xlsx_bytes(sheets));
  body["filename"] = "grande.xlsx";
  ServiceState state;
  RequestHead head{"POST", "/api/ooxml/xlsx/import", {{"Content-Type", "application/json"}}, true};
  const Reply reply = answer_request(state, head, json::to_string(body));
  ASSERT_EQ(reply.status, 200);
  if (parallel::threads() > 1) {
    EXPECT_FALSE(reply.body_stretches.empty());
  }
  const std::string text = body_text(reply);
  EXPECT_EQ(body_size(reply), text.size());
  auto tree = json::parse(text);
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_TRUE(json::to_string(*tree) == text);
  auto model = json::from_json<workbook::XlsxWorkbook>(json::to_string(*tree->get("workbook")));
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(model->sheets.at(0).cells.size(), 40000u);
  EXPECT_EQ(model->sheets[0].cells.at("C17").raw, "t\"17\u00e8");
}

// A document written into a format that cannot keep its tracked changes as
// they are says so in the export's reply: written accepted, the deleted
// text left out. One that has none, or keeps them, gets no warnings.
TEST_F(WithDataDir, ExportsSayWhenTrackedChangesAreWrittenAccepted) {
  document::DocxExportPayload changed = server_test::docx_payload("rev.docx", {"Il consiglio "});
  auto& runs = std::get<document::DocxParagraph>(changed.blocks.at(0)).runs;
  runs.push_back(document::DocxRun{.text = "respinge", .revision = "deletion"});
  runs.push_back(document::DocxRun{.text = "approva", .revision = "insertion"});
  document::DocxExportPayload odt_changes = server_test::docx_payload("rev.odt", {"Testo"});
  odt_changes.kept = KeptForm{{}, {{"text:tracked-changes", "<text:tracked-changes/>"}}};
  struct Case {
    std::string target;
    const document::DocxExportPayload* payload;
    bool warned;
  };
  const document::DocxExportPayload plain = server_test::docx_payload("p.docx", {"Uno"});
  const std::vector<Case> cases = {
      {"/api/ooxml/odf/export-odt", &changed, true},
      {"/api/ooxml/docx/export", &changed, false},
      {"/api/ooxml/docx/export", &odt_changes, true},
      {"/api/ooxml/odf/export-odt", &odt_changes, false},
      {"/api/ooxml/odf/export-odt", &plain, false},
      {"/api/ooxml/docx/export", &plain, false},
  };
  ServiceState state;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.payload->title);
    RequestHead head{"POST", c.target, {{"Content-Type", "application/json"}}, true};
    const Reply reply = answer_request(state, head, json::to_json(*c.payload));
    ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 300);
    auto tree = json::parse(reply.body);
    ASSERT_TRUE(tree);
    const json::Value* warnings = tree->get("warnings");
    if (!c.warned) {
      EXPECT_EQ(warnings, nullptr) << reply.body.substr(0, 300);
      continue;
    }
    ASSERT_NE(warnings, nullptr);
    ASSERT_NE(warnings->if_array(), nullptr);
    ASSERT_EQ(warnings->if_array()->size(), 1u);
    EXPECT_EQ(*(*warnings->if_array())[0].if_string(), formats::kRevisionsAcceptedNote);
    EXPECT_NE(text_at(*tree, {"base64"}), "<none>") << "the file is there all the same";
  }
}

// A deck read from an ODP and exported as a PPTX says what it leaves out
// (shapes no element stands for) in `warnings`; as an ODP again, nothing.
TEST(DeckExportWarnings, ACrossingSaysWhatItLeavesOut) {
  deck::PptxPresentation deck = server_test::presentation("deck.odp", {"A"});
  deck.slides.at(0).kept = KeptForm{"digest", {{"odp.tree", "<draw:custom-shape/>"}}};
  ServiceState state;
  for (const auto& [target, warned] : {std::pair<std::string, bool>{"/api/ooxml/pptx/export", true},
                                       {"/api/ooxml/odf/export-odp", false}}) {
    SCOPED_TRACE(target);
    RequestHead head{"POST", target, {{"Content-Type", "application/json"}}, true};
    const Reply reply = answer_request(state, head, json::to_json(deck));
    ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 300);
    auto tree = json::parse(reply.body);
    ASSERT_TRUE(tree);
    const json::Value* warnings = tree->get("warnings");
    if (!warned) {
      EXPECT_EQ(warnings, nullptr) << reply.body.substr(0, 300);
      continue;
    }
    ASSERT_TRUE(warnings && warnings->if_array() && warnings->if_array()->size() == 1u)
        << reply.body.substr(0, 300);
    EXPECT_TRUE(
        (*warnings->if_array())[0].if_string()->starts_with(formats::kDeckShapesLeftOutNote));
  }
}

}  // namespace
}  // namespace tavro::server
