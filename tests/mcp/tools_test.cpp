// The tools on files made in the test: parameter kinds, listings, authoring
// defaults, conversions and the writing of files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>
#include <unistd.h>
#include <vector>

#include "core/docx/docx.h"
#include "core/mcp/mcp.h"
#include "core/pptx/pptx.h"
#include "core/util/sha256.h"
#include "core/xlsx/xlsx.h"
#include "support/links.h"

namespace tavro::mcp {
namespace {

namespace fs = std::filesystem;

class McpTools : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tavro_mcp_tools_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A path in the test folder as the arguments below name it ("@/name"): the
  // tools give back the paths they were given, separators and all.
  std::string at(std::string_view name) const { return dir_.string() + "/" + std::string(name); }
  // The same inside a JSON string: its backslashes (Windows separators) escaped.
  std::string json_at(std::string_view name) const {
    std::string escaped;
    for (char c : at(name)) {
      if (c == '\\') escaped += '\\';
      escaped += c;
    }
    return escaped;
  }

  Result<json::Value> run(std::string_view tool, const std::string& arguments) {
    auto value = json::parse(arguments);
    EXPECT_TRUE(value.has_value()) << arguments;
    return execute_mcp_tool(tool, value ? *value : json::Value());
  }
  // The arguments with "@" standing for the test folder (its backslashes
  // escaped, as JSON wants them).
  std::string args(std::string text) const {
    std::string folder;
    for (char c : dir_.string()) {
      if (c == '\\') folder += '\\';
      folder += c;
    }
    for (size_t at_pos; (at_pos = text.find('@')) != std::string::npos;)
      text.replace(at_pos, 1, folder);
    return text;
  }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
};

TEST_F(McpTools, RequiredParametersComeFirstAndWrongOptionalTypesAreIgnored) {
  struct Case {
    const char* tool;
    const char* arguments;
    const char* error;
  } cases[] = {
      {"tavro_write_read", "null", "Missing required string parameter 'path'"},
      {"tavro_write_read", "[1]", "Missing required string parameter 'path'"},
      {"tavro_sheet_read", R"({"path":5})", "Missing required string parameter 'path'"},
      {"tavro_convert_format", "{}", "Missing required string parameter 'source_path'"},
      {"tavro_convert_format", R"({"source_path":"a"})",
       "Missing required string parameter 'target_path'"},
      {"tavro_deck_create_or_add_slide", R"({"path":"a.pptx"})",
       "Missing required string parameter 'slide_title'"},
      {"tavro_sheet_batch", R"({"path":"a.xlsx"})", "Missing required array parameter 'commands'"},
      {"tavro_write_read", R"({"path":""})", "Failed reading : "},
  };
  for (const auto& c : cases) {
    auto result = run(c.tool, c.arguments);
    ASSERT_FALSE(result.has_value()) << c.tool << " " << c.arguments;
    EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
  }
}

TEST_F(McpTools, SheetListingOrderFilterAndIndex) {
  workbook::XlsxWorkbook workbook;
  for (const char* name : {"Uno", "Due", "Tre"}) {
    workbook::XlsxSheet sheet;
    sheet.id = name;
    sheet.name = name;
    sheet.rows = 20;
    sheet.cols = 4;
    workbook.sheets.push_back(std::move(sheet));
  }
  auto& cells = workbook.sheets[0].cells;
  for (const char* key : {"A10", "A2", "B1", "A1"}) {
    cells[key].raw = key;
    cells[key].display = key;
  }
  cells["C1"].raw = "  ";
  cells["C1"].display = " ";
  cells["C2"].raw = "=A1";
  cells["C2"].formula = "A1";
  auto bytes = xlsx::build_xlsx_bytes(workbook);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  std::ofstream(at("book.xlsx"), std::ios::binary) << *bytes;

  auto all = run("tavro_sheet_read", args(R"({"path":"@/book.xlsx"})"));
  ASSERT_TRUE(all.has_value()) << all.error();
  const json::Value& first = (*all->get("sheets")->if_array())[0];
  std::string order;
  for (const auto& cell : *first.get("cells")->if_array())
    order += *cell.get("coord")->if_string() + " ";
  // A text of spaces is a cell like any other.
  EXPECT_EQ(order, "A1 A10 A2 B1 C1 C2 ");
  EXPECT_EQ(*first.get("populated_cells"), json::Value(6));
  EXPECT_EQ(*all->get("title"), json::Value("book.xlsx"));

  struct Case {
    const char* index;
    size_t sheets;
  } cases[] = {{"1", 1}, {"1.0", 1}, {"2e0", 1}, {"null", 3}};
  for (const auto& c : cases) {
    auto result = run("tavro_sheet_read",
                      args(R"({"path":"@/book.xlsx","sheet_index":)" + std::string(c.index) + "}"));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->get("sheets")->if_array()->size(), c.sheets) << c.index;
    EXPECT_EQ(*result->get("sheets_count"), json::Value(3)) << c.index;
  }
  auto one = run("tavro_sheet_read", args(R"({"path":"@/book.xlsx","sheet_index":1})"));
  EXPECT_EQ(*(*one->get("sheets")->if_array())[0].get("index"), json::Value(1));
  // An index that is no whole number of a sheet there is refused by name,
  // never read as "every sheet" or as an empty listing.
  const std::string kind =
      "Invalid argument 'sheet_index' for tavro_sheet_read: expected a whole number from 0 (the "
      "sheet's 0-based position), got ";
  auto past = [&](std::string_view n) {
    return "Invalid argument 'sheet_index' for tavro_sheet_read: " + std::string(n) +
           " is past the last sheet of " + at("book.xlsx") +
           ", which has 3 sheets (indices 0 to 2)";
  };
  struct Refused {
    const char* index;
    std::string error;
  } refused[] = {
      {R"("zero")", kind + R"("zero")"},
      {R"("1")", kind + R"("1")"},
      {"-1", kind + "-1"},
      {"0.5", kind + "0.5"},
      {"true", kind + "true"},
      {"[0]", kind + "[0]"},
      {"7", past("7")},
      {"3", past("3")},
  };
  for (const auto& c : refused) {
    auto result = run("tavro_sheet_read",
                      args(R"({"path":"@/book.xlsx","sheet_index":)" + std::string(c.index) + "}"));
    ASSERT_FALSE(result.has_value()) << c.index;
    EXPECT_EQ(result.error(), c.error) << c.index;
  }
  auto batch = run(
      "tavro_sheet_batch",
      args(
          R"({"path":"@/book.xlsx","commands":[{"op":"set_cell","sheet":"Quattro","coord":"A1","raw":"1"}]})"));
  ASSERT_FALSE(batch.has_value());
  EXPECT_EQ(batch.error(), "Foglio inesistente: Quattro (fogli presenti: Uno, Due, Tre)");
  EXPECT_EQ(slurp(at("book.xlsx")), *bytes);  // nothing was written, and not into the active sheet
}

TEST_F(McpTools, ArgumentsAreThoseTheCatalogueTeaches) {
  auto catalogue = list_mcp_tools();
  // Every argument the catalogue lists is taken, and nothing else.
  for (const auto& tool : *catalogue.if_array()) {
    const std::string name = *tool.get("name")->if_string();
    const json::Value& properties = *tool.get("inputSchema")->get("properties");
    auto refused = run(name, R"({"destination":"x"})");
    ASSERT_FALSE(refused.has_value()) << name;
    EXPECT_TRUE(
        refused.error().starts_with("Unknown argument 'destination' for " + name + " (it takes: "))
        << refused.error();
    size_t listed_length = 0;
    for (const auto& [argument, schema] : *properties.if_object()) {
      EXPECT_NE(refused.error().find(argument), std::string::npos) << name << " " << argument;
      listed_length += argument.size() + 2;
      // Each one listed is taken: the call fails on something else, if at all.
      json::Value one;
      one[argument] = json::Value(5);
      auto taken = execute_mcp_tool(name, one);
      if (!taken.has_value()) {
        EXPECT_FALSE(taken.error().starts_with("Unknown argument")) << name << " " << argument;
      }
    }
    EXPECT_EQ(refused.error().size(),
              ("Unknown argument 'destination' for " + name + " (it takes: )").size() +
                  listed_length - 2);
  }
  // The measured mistake: output_path on the PDF export would have written beside the source.
  auto docx = docx::build_docx_bytes(document::DocxExportPayload{});
  ASSERT_TRUE(docx.has_value());
  std::ofstream(at("report.docx"), std::ios::binary) << *docx;
  auto pdf = run("tavro_export_pdf", args(R"({"path":"@/report.docx","output_path":"@/out.pdf"})"));
  ASSERT_FALSE(pdf.has_value());
  EXPECT_EQ(
      pdf.error(),
      "Unknown argument 'output_path' for tavro_export_pdf (it takes: path, output_pdf_path)");
  EXPECT_FALSE(fs::exists(at("report.pdf")));
  EXPECT_FALSE(fs::exists(at("out.pdf")));

  // Each batch operation the description names, and each example it gives, is accepted.
  std::string description;
  for (const auto& tool : *catalogue.if_array()) {
    if (*tool.get("name")->if_string() != "tavro_sheet_batch") continue;
    description = *tool.get("description")->if_string() + " " +
                  *tool.get("inputSchema")
                       ->get("properties")
                       ->get("commands")
                       ->get("description")
                       ->if_string();
  }
  std::vector<std::string> examples;
  for (size_t open = description.find('{'); open != std::string::npos;
       open = description.find('{', open + 1)) {
    int depth = 0;
    size_t close = open;
    for (; close < description.size(); ++close) {
      depth += description[close] == '{' ? 1 : description[close] == '}' ? -1 : 0;
      if (depth == 0) break;
    }
    examples.push_back(description.substr(open, close - open + 1));
    open = close;
  }
  ASSERT_EQ(examples.size(), 5u) << description;
  std::string commands = "[";
  for (const auto& example : examples) commands += (commands.size() > 1 ? "," : "") + example;
  commands += "]";
  auto applied =
      run("tavro_sheet_batch", args(R"({"path":"@/examples.xlsx","commands":)") + commands + "}");
  ASSERT_TRUE(applied.has_value()) << applied.error() << "\n" << commands;
  EXPECT_EQ(*applied->get("stats")->get("applied_ops"), json::Value(examples.size()));
  const size_t ops_start = description.find('(') + 1;
  const std::string ops = description.substr(ops_start, description.find(')') - ops_start);
  for (size_t at_op = 0; at_op < ops.size();) {
    size_t end = ops.find(", ", at_op);
    const std::string op =
        ops.substr(at_op, end == std::string::npos ? std::string::npos : end - at_op);
    at_op = end == std::string::npos ? ops.size() : end + 2;
    // The reader knows the tag: a command with only "op" fails on a missing field, never on the
    // tag.
    auto one = run("tavro_sheet_batch", R"({"path":")" + json_at("never.xlsx") +
                                            R"(","commands":[{"op":")" + op + R"("}]})");
    if (!one.has_value()) {
      EXPECT_EQ(one.error().find("unknown variant"), std::string::npos)
          << op << ": " << one.error();
    }
  }
}

TEST_F(McpTools, PathsWithANulAreRefused) {
  const std::string with_nul = at("a.docx") + std::string(1, '\0') + ".txt";
  json::Value arguments;
  arguments["path"] = with_nul;
  arguments["paragraphs"] = json::Array{json::Value("x")};
  auto written = execute_mcp_tool("tavro_write_create_or_update", arguments);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Failed writing " + with_nul + ": the path holds a NUL character");
  EXPECT_FALSE(fs::exists(at("a.docx")));
  json::Value only_path;
  only_path["path"] = with_nul;
  auto read = execute_mcp_tool("tavro_write_read", only_path);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "Failed reading " + with_nul + ": the path holds a NUL character");
}

TEST_F(McpTools, RelativePathsLieInTheRoot) {
  McpOptions options;
  fs::create_directories(at("root"));
  options.root = fs::canonical(at("root"));
  json::Value arguments;
  arguments["path"] = "sub/memo.docx";
  arguments["paragraphs"] = json::Array{json::Value("Ciao")};
  auto written = execute_mcp_tool("tavro_write_create_or_update", arguments, options);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written->get("path"), json::Value("sub/memo.docx"));  // as given
  EXPECT_TRUE(fs::exists(at("root/sub/memo.docx")));
  EXPECT_FALSE(fs::exists(fs::current_path() / "sub/memo.docx"));
  json::Value read_args;
  read_args["path"] = "sub/memo.docx";
  auto read = execute_mcp_tool("tavro_write_read", read_args, options);
  ASSERT_TRUE(read.has_value()) << read.error();
  // A relative path may still not climb out.
  read_args["path"] = "../outside.docx";
  auto out = execute_mcp_tool("tavro_write_read", read_args, options);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(),
            "Failed reading ../outside.docx: outside the folder allowed by TAVRO_MCP_ROOT");
}

// A write through a link that another account planted in a folder others
// may write is refused, naming the link, and the file it leads to keeps its
// bytes; a link of the user's own is followed.
TEST_F(McpTools, LinksOfOtherAccountsInSharedFoldersAreNotWrittenThrough) {
#ifdef _WIN32
  GTEST_SKIP() << "links of other accounts in shared folders are a POSIX rule";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "making a link of another account needs root";
  const fs::path shared = dir_ / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  struct Case {
    uid_t link_owner;
    bool refused;
  } cases[] = {{65534, true}, {::geteuid(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link_owner);
    const fs::path victim = dir_ / ("mine-" + std::to_string(c.link_owner) + ".docx");
    const fs::path link = shared / ("x-" + std::to_string(c.link_owner) + ".docx");
    ASSERT_TRUE(
        run("tavro_write_create_or_update", args(R"({"path":")" + victim.string() + R"("})")));
    const std::string before = slurp(victim.string());
    fs::create_symlink(victim, link);
    ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0);
    auto written = run(
        "tavro_write_create_or_update",
        args(R"({"path":"@/shared/)" + link.filename().string() + R"(","paragraphs":["Nuovo"]})"));
    if (c.refused) {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error(), "Failed writing " + link.string() + ": " + link.string() +
                                     " is a link of another user in a folder that others may "
                                     "write");
    } else {
      EXPECT_TRUE(written.has_value()) << written.error();
    }
    EXPECT_EQ(slurp(victim.string()) == before, c.refused);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  }
#endif
}

TEST_F(McpTools, WriteToolDefaultsParagraphsAndTables) {
  auto made = run("tavro_write_create_or_update", args(R"({"path":"@/new.docx"})"));
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(json::to_string(*made).substr(0, 36), R"({"blocks_count":0,"format":"docx","o)");
  auto read = run("tavro_write_read", args(R"({"path":"@/new.docx"})"));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read->get("author"), json::Value("Quenmar S.r.l."));
  EXPECT_EQ(*read->get("header_text"), json::Value("Tavro Write - Quenmar S.r.l."));
  EXPECT_EQ(*read->get("footer_text"), json::Value("Confidenziale - Quenmar S.r.l."));

  auto written = run("tavro_write_create_or_update", args(R"({"path":"@/new.docx","paragraphs":[
      {"style":"h2","text":"Titolo","bold":false},{"style":"quote","text":"Citazione"},
      {"style":"bullet","text":"Punto"},"Semplice",3],
      "table":[["A",1],"x",["B"]]})"));
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written->get("blocks_count"), json::Value(5));
  read = run("tavro_write_read", args(R"({"path":"@/new.docx"})"));
  ASSERT_TRUE(read.has_value()) << read.error();
  const auto& blocks = *read->get("blocks")->if_array();
  ASSERT_EQ(blocks.size(), 5u);
  const auto run_of = [&](size_t i) { return (*blocks[i].get("runs")->if_array())[0]; };
  EXPECT_EQ(*run_of(0).get("bold"), json::Value(true));
  EXPECT_EQ(*run_of(1).get("bold"), json::Value(false));
  EXPECT_EQ(*blocks[2].get("list_kind"), json::Value("bullet"));
  EXPECT_EQ(json::to_string(*blocks[4].get("rows")), R"([["A",""],["B"]])");
  EXPECT_EQ(
      json::to_string(*read->get("outline")),
      R"(["[h2] Titolo","[quote] Citazione","[bullet] Punto","[normal] Semplice","[table] A | ","[table] B"])");

  // Appending keeps the old blocks and ignores a title.
  auto appended =
      run("tavro_write_create_or_update",
          args(R"({"path":"@/new.docx","append":true,"title":"Altro","paragraphs":["Dopo"]})"));
  ASSERT_TRUE(appended.has_value()) << appended.error();
  EXPECT_EQ(*appended->get("blocks_count"), json::Value(6));
  auto odt = run("tavro_write_create_or_update",
                 args(R"({"path":"@/x/y/Nota.ODT","paragraphs":["Ciao"]})"));
  ASSERT_TRUE(odt.has_value()) << odt.error();
  EXPECT_EQ(*odt->get("format"), json::Value("odt"));
}

// A listing that would pass the reply limit keeps the first rows that fit,
// whole, says so in its text and its structure, and goes only as text.
TEST_F(McpTools, LargeListingsAreCutToWholeRows) {
  workbook::XlsxWorkbook workbook;
  for (const char* name : {"Grande", "Piccolo"}) {
    workbook::XlsxSheet sheet;
    sheet.id = name;
    sheet.name = name;
    workbook.sheets.push_back(std::move(sheet));
  }
  constexpr uint64_t kRows = 2500;  // about 11 MB of listing
  auto& big = workbook.sheets[0];
  for (uint64_t row = 1; row <= kRows; ++row) {
    for (const char* col : {"A", "B"}) {
      const std::string key = col + std::to_string(row);
      big.cells[key].raw = std::string(2000, 'x') + "\"" + key;
      big.cells[key].display = big.cells[key].raw.view();
    }
  }
  big.rows = kRows;
  big.cols = 2;
  workbook.sheets[1].cells["A1"].raw = "solo";
  workbook.sheets[1].cells["A1"].display = "solo";
  auto bytes = xlsx::build_xlsx_bytes(workbook);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  std::ofstream(at("big.xlsx"), std::ios::binary) << *bytes;

  const std::string request =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"tavro_sheet_read","arguments":{"path":")" +
      json_at("big.xlsx") + R"("}}})";
  auto reply_text = handle_mcp_jsonrpc_text(request, *json::parse(request));
  ASSERT_TRUE(reply_text.has_value());
  EXPECT_LE(reply_text->size() + 1, kMaxReplyBytes);  // with its line feed
  auto reply = json::parse(*reply_text);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  const json::Value& result = *reply->get("result");
  EXPECT_EQ(*result.get("isError"), json::Value(false));
  EXPECT_EQ(result.get("structuredContent"), nullptr);
  auto listing = json::parse(*(*result.get("content")->if_array())[0].get("text")->if_string());
  ASSERT_TRUE(listing.has_value());

  const json::Value& cut = *listing->get("truncated");
  const uint64_t shown = *cut.get("rows_shown")->as_u64();
  EXPECT_GT(shown, kRows / 4);
  EXPECT_LT(shown, kRows);
  EXPECT_EQ(*cut.get("rows_in_sheet"), json::Value(kRows));
  EXPECT_EQ(*cut.get("cells_in_sheet"), json::Value(2 * kRows));
  EXPECT_EQ(*cut.get("cells_shown"), json::Value(2 * shown));
  EXPECT_EQ(*cut.get("sheet"), json::Value("Grande"));
  EXPECT_EQ(*cut.get("limit_bytes"), json::Value(kMaxReplyBytes));
  EXPECT_EQ(*cut.get("message")->if_string(),
            "Reply cut to stay within the 8 MiB reply limit (kMaxReplyBytes): sheet 'Grande' "
            "(index 0) is listed with rows 1 to " +
                std::to_string(shown) + " of its 2500 rows (" + std::to_string(2 * shown) +
                " of 5000 cells); the sheet after it is listed without its cells "
                "(sheet_index reads one sheet alone). tavro_sheet_read takes no row range or "
                "offset, so the rows after these cannot be read through it.");
  const auto& sheets = *listing->get("sheets")->if_array();
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(*sheets[0].get("rows_shown"), json::Value(shown));
  EXPECT_EQ(*sheets[0].get("populated_cells"), json::Value(2 * shown));
  uint64_t max_row = 0;
  for (const auto& cell : *sheets[0].get("cells")->if_array()) {
    const std::string coord = *cell.get("coord")->if_string();
    max_row = std::max<uint64_t>(max_row, std::stoull(coord.substr(1)));
  }
  EXPECT_EQ(max_row, shown);  // whole rows: both cells of every row shown
  EXPECT_EQ(sheets[1].get("cells")->if_array()->size(), 0u);
  EXPECT_EQ(*sheets[1].get("rows_shown"), json::Value(0));
  EXPECT_EQ(*sheets[1].get("cells_in_sheet"), json::Value(1));

  // The small sheet alone is whole; its result comes once, as compact text.
  const std::string small =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"tavro_sheet_read","arguments":{"path":")" +
      json_at("big.xlsx") + R"(","sheet_index":1}}})";
  auto small_reply = json::parse(*handle_mcp_jsonrpc_text(small, *json::parse(small)));
  const json::Value& small_result = *small_reply->get("result");
  EXPECT_EQ(small_result.get("structuredContent"), nullptr);
  const std::string& small_text =
      *(*small_result.get("content")->if_array())[0].get("text")->if_string();
  auto small_listing = json::parse(small_text);
  ASSERT_TRUE(small_listing.has_value());
  EXPECT_EQ(small_listing->get("truncated"), nullptr);
  EXPECT_EQ(small_text, json::to_string(*small_listing));  // compact
}

TEST_F(McpTools, SlidesAndBatches) {
  auto first = run(
      "tavro_deck_create_or_add_slide",
      args(
          R"({"path":"@/d.pptx","slide_title":"Uno","slide_subtitle":"","bullets":[1,"Uno",null,"Due"]})"));
  ASSERT_TRUE(first.has_value()) << first.error();
  auto second = run("tavro_deck_create_or_add_slide",
                    args(R"({"path":"@/d.pptx","slide_title":"Due","bullets":[1,2]})"));
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*second->get("slides_count"), json::Value(2));
  auto deck = run("tavro_deck_read", args(R"({"path":"@/d.pptx"})"));
  ASSERT_TRUE(deck.has_value()) << deck.error();
  const auto& slides = *deck->get("slides")->if_array();
  EXPECT_EQ(*slides[1].get("id"), json::Value("slide-2"));
  EXPECT_EQ(slides[1].get("elements")->if_array()->size(), 1u);
  EXPECT_EQ(json::to_string(*(*slides[0].get("elements")->if_array())[1].get("list_items")),
            R"(["Uno","Due"])");
  std::string members;
  for (const auto& [name, value] : *deck->if_object()) members += name + " ";
  EXPECT_EQ(members, "author ok path slides slides_count title ");
  auto replaced = run("tavro_deck_create_or_add_slide",
                      args(R"({"path":"@/d.pptx","slide_title":"Solo","append":false})"));
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  EXPECT_EQ(*replaced->get("slides_count"), json::Value(1));

  auto bad = run("tavro_sheet_batch", args(R"({"path":"@/b.xlsx","commands":"set_cell"})"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("Invalid XlsxBatchCommand payload: ")) << bad.error();
  EXPECT_FALSE(fs::exists(at("b.xlsx")));
  auto failing =
      run("tavro_sheet_batch",
          args(R"({"path":"@/b.xlsx","commands":[{"op":"set_cell","coord":"??","raw":"1"}]})"));
  ASSERT_FALSE(failing.has_value());
  EXPECT_FALSE(fs::exists(at("b.xlsx")));
  // A formula that does not parse is refused by the command that holds it,
  // and nothing is written.
  struct Formula {
    const char* commands;
    const char* error;
  } formulas[] = {
      {R"([{"op":"set_cell","coord":"B4","raw":"=SUM(B2:B3"}])",
       "Invalid argument 'commands' for tavro_sheet_batch: commands[0] (set_cell B4) holds a "
       "formula that does not parse: =SUM(B2:B3 (Unexpected end of formula)"},
      {R"([{"op":"set_cell","coord":"A1","raw":"1"},{"op":"set_range_values","sheet":"Foglio 1","start_coord":"A2","values":[["x","  =1+*2"]]}])",
       "Invalid argument 'commands' for tavro_sheet_batch: commands[1] (set_range_values Foglio "
       "1!A2, values[0][1]) holds a formula that does not parse: =1+*2 (Invalid token: *)"},
      {R"([{"op":"set_cell","coord":"XFE1048577","raw":"1"}])",
       "Invalid argument 'commands' for tavro_sheet_batch: commands[0] (set_cell XFE1048577) "
       "names a cell outside the grid, XFE1048577, whose last cell is XFD1048576"},
  };
  for (const auto& f : formulas) {
    auto refused = run("tavro_sheet_batch",
                       args(R"({"path":"@/b.xlsx","commands":)" + std::string(f.commands) + "}"));
    ASSERT_FALSE(refused.has_value()) << f.commands;
    EXPECT_EQ(refused.error(), f.error);
    EXPECT_FALSE(fs::exists(at("b.xlsx")));
  }
  // Well written, it goes in even when the library cannot evaluate it.
  auto unknown = run(
      "tavro_sheet_batch",
      args(
          R"j({"path":"@/f.xlsx","commands":[{"op":"set_cell","coord":"A1","raw":"=NOSUCH(1)+SUM(B2:B3)"}]})j"));
  ASSERT_TRUE(unknown.has_value()) << unknown.error();
  auto fresh = run("tavro_sheet_batch", args(R"({"path":"@/b.xlsx","commands":[]})"));
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  auto listing = run("tavro_sheet_read", args(R"({"path":"@/b.xlsx"})"));
  const auto& sheet = (*listing->get("sheets")->if_array())[0];
  EXPECT_EQ(*sheet.get("name"), json::Value("Foglio 1"));
  EXPECT_EQ(*listing->get("sheets_count"), json::Value(1));

  // A new workbook reads back with the grid it was made with, whatever its
  // cells; cells beyond it widen it as they do on any read.
  struct Grid {
    const char* commands;
    uint64_t rows, cols;
  } grids[] = {
      {"[]", 50, 16},
      {R"([{"op":"set_cell","coord":"C3","raw":"1"}])", 50, 16},
      {R"([{"op":"set_cell","coord":"P50","raw":"fine"}])", 55, 19},
      {R"([{"op":"set_cell","coord":"Z80","raw":"oltre"}])", 85, 29},
  };
  for (const auto& g : grids) {
    SCOPED_TRACE(g.commands);
    fs::remove(at("g.xlsx"));
    auto made = run("tavro_sheet_batch",
                    args(R"({"path":"@/g.xlsx","commands":)" + std::string(g.commands) + "}"));
    ASSERT_TRUE(made.has_value()) << made.error();
    auto read = run("tavro_sheet_read", args(R"({"path":"@/g.xlsx"})"));
    ASSERT_TRUE(read.has_value()) << read.error();
    const auto& grid = (*read->get("sheets")->if_array())[0];
    EXPECT_EQ(*grid.get("rows"), json::Value(g.rows));
    EXPECT_EQ(*grid.get("cols"), json::Value(g.cols));
    // Read again and written back, the grid stays.
    auto again = run("tavro_sheet_batch", args(R"({"path":"@/g.xlsx","commands":[]})"));
    ASSERT_TRUE(again.has_value()) << again.error();
    auto reread = run("tavro_sheet_read", args(R"({"path":"@/g.xlsx"})"));
    const auto& kept = (*reread->get("sheets")->if_array())[0];
    EXPECT_EQ(*kept.get("rows"), json::Value(g.rows));
    EXPECT_EQ(*kept.get("cols"), json::Value(g.cols));
  }
}

TEST_F(McpTools, ExportConvertSanitiseAndFiles) {
  ASSERT_TRUE(run("tavro_write_create_or_update",
                  args(R"({"path":"@/Q3/report.docx","paragraphs":["Testo"]})")));
  auto pdf = run("tavro_export_pdf", args(R"({"path":"@/Q3/report.docx"})"));
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  EXPECT_EQ(*pdf->get("output_pdf_path"), json::Value(at("Q3/report.pdf")));
  EXPECT_TRUE(slurp(at("Q3/report.pdf")).starts_with("%PDF-"));

  // No extension: ".pdf" added, read the word-processing way.
  fs::copy_file(at("Q3/report.docx"), at("plain"));
  auto plain = run("tavro_export_pdf", args(R"({"path":"@/plain"})"));
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_TRUE(fs::exists(at("plain.pdf")));

  auto pair = run("tavro_convert_format",
                  args(R"({"source_path":"@/nothing.docx","target_path":"@/x.XLSX"})"));
  ASSERT_FALSE(pair.has_value());
  EXPECT_EQ(pair.error(),
            "Unsupported format conversion pair: " + at("nothing.docx") + " -> " + at("x.XLSX"));
  auto same = run("tavro_convert_format",
                  args(R"({"source_path":"@/Q3/report.docx","target_path":"@/again.docx"})"));
  ASSERT_TRUE(same.has_value()) << same.error();
  std::string members;
  for (const auto& [name, value] : *same->if_object()) members += name + " ";
  EXPECT_EQ(members, "ok sha256 size_bytes source_path target_path ");
  EXPECT_EQ(*same->get("sha256"), json::Value(sha256_hex(slurp(at("again.docx")))));

  auto in_place = run("tavro_sanitize_dlp", args(R"({"path":"@/again.docx"})"));
  ASSERT_TRUE(in_place.has_value()) << in_place.error();
  EXPECT_EQ(*in_place->get("output_path"), json::Value(at("again.docx")));
  EXPECT_EQ(*in_place->get("sha256"), json::Value(sha256_hex(slurp(at("again.docx")))));

  // Files are replaced whole, and no temporary file stays behind.
  ASSERT_TRUE(write_bytes_creating_parents(at("w/f.bin"), std::string(1000, 'a')));
  ASSERT_TRUE(write_bytes_creating_parents(at("w/f.bin"), "bc"));
  EXPECT_EQ(slurp(at("w/f.bin")), "bc");
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(at("w"))) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);
  // A link is written through, not replaced (where the test can make one).
  if (!test_support::make_link(at("w/f.bin"), at("link.bin"))) {
    ASSERT_TRUE(write_bytes_creating_parents(at("link.bin"), "xyz"));
    EXPECT_TRUE(test_support::is_link(at("link.bin")));
    EXPECT_EQ(slurp(at("w/f.bin")), "xyz");
  }
  auto folder = write_bytes_creating_parents(at("w"), "x");
  ASSERT_FALSE(folder.has_value());
  EXPECT_TRUE(folder.error().starts_with("Failed writing " + at("w") + ": ")) << folder.error();
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(McpTools, RootConfinesReadsAndWrites) {
  McpOptions options;
  fs::create_directories(at("root/sub"));
  options.root = fs::canonical(at("root"));
  std::vector<std::string> outside = {at("outside.txt"), at("root/../x.txt"),
                                      at("root/nope/../../x.txt")};
  // A link out of the folder (on Windows a junction or a symbolic link).
  fs::create_directories(at("elsewhere"));
  const std::error_code link_ec = test_support::make_link(at("elsewhere"), at("root/out"));
  if (!link_ec) outside.push_back(at("root/out/x.txt"));
  if (link_ec)
    std::printf("no link can be made here (%s): the case of a link is left out\n",
                link_ec.message().c_str());
  ASSERT_TRUE(write_bytes_creating_parents(at("root/sub/a.txt"), "a", options));
  ASSERT_TRUE(write_bytes_creating_parents(at("root/new/b.txt"), "b", options));
  for (const std::string& path : outside) {
    auto refused = write_bytes_creating_parents(path, "x", options);
    ASSERT_FALSE(refused.has_value()) << path;
    EXPECT_EQ(refused.error(),
              "Failed writing " + path + ": outside the folder allowed by TAVRO_MCP_ROOT");
    auto unread = read_bytes_from_disk(path, options);
    ASSERT_FALSE(unread.has_value()) << path;
    EXPECT_TRUE(unread.error().starts_with("Failed reading " + path + ": outside"))
        << unread.error();
  }
  EXPECT_FALSE(fs::exists(at("x.txt")));
  EXPECT_FALSE(fs::exists(at("outside.txt")));
  EXPECT_FALSE(fs::exists(at("elsewhere/x.txt")));
}

// --- Paths that lead out of the allowed folder ----------------------------------------

// What a folder holds, entry by entry (a file's bytes, a link's target, or
// "dir"); links are not followed.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string entry = fs::relative(it->path(), root).string();
    const auto status = it->symlink_status();
    if (test_support::is_link(it->path())) {
#ifdef _WIN32
      // The C++ library there reads no link and would walk into a folder's.
      tree[entry] = "link";
      it.disable_recursion_pending();
#else
      tree[entry] = "link -> " + fs::read_symlink(it->path()).string();
#endif
    } else if (fs::is_directory(status)) {
      tree[entry] = "dir";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      tree[entry] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return tree;
}

constexpr std::string_view kMarker = "SENTINELLA-FUORI";

// The test folder holds root/ (the allowed folder, with one document of each
// family, a link to a sentinel outside and a link to the outside folder),
// outside/ with sentinels of each family, and sentinels beside root/.
class McpPaths : public McpTools {
 protected:
  void SetUp() override {
    McpTools::SetUp();
    document::DocxExportPayload doc;
    doc.title = "s";
    document::DocxParagraph p;
    document::DocxRun r;
    r.text = std::string(kMarker);
    p.runs = {r};
    doc.blocks = {p};
    workbook::XlsxWorkbook book;
    book.sheets.resize(1);
    book.sheets[0].id = book.sheets[0].name = "S";
    book.sheets[0].cells["A1"].raw = book.sheets[0].cells["A1"].display = std::string(kMarker);
    deck::PptxPresentation deck;
    deck.slides.resize(1);
    deck.slides[0].id = "slide-1";
    deck.slides[0].title = std::string(kMarker);
    for (auto [ext, bytes] : {std::pair{".docx", docx::build_docx_bytes(doc)},
                              std::pair{".xlsx", xlsx::build_xlsx_bytes(book)},
                              std::pair{".pptx", pptx::build_pptx_bytes(deck)}}) {
      ASSERT_TRUE(bytes.has_value()) << bytes.error();
      for (const std::string place : {"outside/sentinel", "sentinel", "root/inside"}) {
        fs::create_directories(fs::path(at(place)).parent_path());
        std::ofstream(at(place + ext), std::ios::binary) << *bytes;
      }
      link(at(std::string("outside/sentinel") + ext), at(std::string("root/out") + ext));
    }
    // Targets for the outputs too, so that a link to them is no dangling one.
    for (const std::string ext : {".pdf", ".odt"}) {
      std::ofstream(at("outside/sentinel" + ext), std::ios::binary) << kMarker;
      link(at("outside/sentinel" + ext), at("root/out" + ext));
    }
    link(at("outside"), at("root/dirlink"));
    options_.root = fs::canonical(at("root"));
  }

  static void link(const std::string& target, const std::string& name) {
    const std::error_code made = test_support::make_link(target, name);
    if (made)
      GTEST_SKIP() << "no link can be made here (Wine makes none): " << name << ": "
                   << made.message();
  }

  McpOptions options_;
};

// Every tool, every path parameter, every path that leaves root/: refused
// with the confinement's text before anything is read or written.
TEST_F(McpPaths, RootRefusesEveryPathThatLeadsOutOfIt) {
  // "@" is the path under test, with its extension; "!" a document inside.
  struct Call {
    const char* tool;
    const char* arguments;
    const char* ext;
  } calls[] = {
      {"tavro_inspect_package", R"({"path":"@"})", ".docx"},
      {"tavro_write_read", R"({"path":"@"})", ".docx"},
      {"tavro_sheet_read", R"({"path":"@"})", ".xlsx"},
      {"tavro_deck_read", R"({"path":"@"})", ".pptx"},
      {"tavro_sanitize_dlp", R"({"path":"@"})", ".docx"},
      {"tavro_sanitize_dlp", R"({"path":"!.docx","output_path":"@"})", ".docx"},
      {"tavro_write_create_or_update", R"({"path":"@","paragraphs":["x"]})", ".docx"},
      {"tavro_write_create_or_update", R"({"path":"@","append":true,"paragraphs":["x"]})", ".docx"},
      {"tavro_sheet_batch", R"({"path":"@","commands":[]})", ".xlsx"},
      {"tavro_deck_create_or_add_slide", R"({"path":"@","slide_title":"x"})", ".pptx"},
      {"tavro_export_pdf", R"({"path":"@"})", ".docx"},
      {"tavro_export_pdf", R"({"path":"!.docx","output_pdf_path":"@"})", ".pdf"},
      {"tavro_convert_format", R"({"source_path":"@","target_path":"!-copy.odt"})", ".docx"},
      {"tavro_convert_format", R"({"source_path":"!.docx","target_path":"@"})", ".odt"},
      {"tavro_convert_format", R"({"source_path":"!.xlsx","target_path":"@"})", ".pdf"},
  };
  // Each path with the extension still to add; "\u0000" is a NUL byte.
  const std::string paths[] = {
      json_at("root") + "/../sentinel",
      json_at("root") + "/nope/../../sentinel",
      json_at("outside/sentinel"),
      json_at("root/out"),
      json_at("root/dirlink/sentinel"),
      json_at("root") + "/inside.docx\\u0000/../../outside/sentinel",
      "../sentinel",
      "/etc/sentinel",
  };
  const auto outside_before = tree_of(dir_);
  for (const auto& call : calls) {
    for (const auto& path : paths) {
      std::string arguments = call.arguments;
      arguments.replace(arguments.find('@'), 1, path + call.ext);
      if (auto inside = arguments.find('!'); inside != std::string::npos)
        arguments.replace(inside, 1, json_at("root/inside"));
      SCOPED_TRACE(std::string(call.tool) + " " + arguments);
      auto value = json::parse(arguments);
      ASSERT_TRUE(value.has_value()) << value.error();
      auto result = execute_mcp_tool(call.tool, *value, options_);
      ASSERT_FALSE(result.has_value()) << json::to_string(*result).substr(0, 300);
      // No file name holds a NUL byte: such a path is refused as it is.
      const std::string why = path.find("\\u0000") != std::string::npos
                                  ? ": the path holds a NUL character"
                                  : ": outside the folder allowed by TAVRO_MCP_ROOT";
      EXPECT_TRUE(result.error().ends_with(why)) << result.error();
      EXPECT_EQ(result.error().find(kMarker), std::string::npos);
      EXPECT_EQ(tree_of(dir_), outside_before) << "a refused path changed the files";
    }
  }
}

// Without a root the paths are the caller's: a tool reads and writes the
// files it names, as the operating system resolves the names, and nothing
// else; a NUL byte, which no file name holds, is refused before anything
// happens.
TEST_F(McpPaths, WithoutARootToolsTouchOnlyWhatTheyName) {
  const McpOptions none;
  const auto before = tree_of(dir_);
  auto read = execute_mcp_tool(
      "tavro_write_read", *json::parse(R"({"path":")" + json_at("root") + R"(/../sentinel.docx"})"),
      none);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_NE(json::to_string(*read).find(kMarker), std::string::npos);
  auto pdf = execute_mcp_tool(
      "tavro_export_pdf",
      *json::parse(R"({"path":")" + json_at("root/out.docx") + R"(","output_pdf_path":")" +
                   json_at("root") + R"(/nope/../made.pdf"})"),
      none);
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  auto after = tree_of(dir_);
  std::vector<std::string> changed;
  for (const auto& [entry, what] : after) {
    if (!before.contains(entry) || before.at(entry) != what) changed.push_back(entry);
  }
  EXPECT_EQ(changed, (std::vector<std::string>{"root/made.pdf", "root/nope"}));
  EXPECT_EQ(after.size(), before.size() + 2);

  for (const char* tool : {"tavro_write_read", "tavro_sanitize_dlp", "tavro_export_pdf"}) {
    const auto untouched = tree_of(dir_);
    auto nul = execute_mcp_tool(
        tool,
        *json::parse(R"({"path":")" + json_at("root") + R"(/inside.docx\u0000/../../evil.docx"})"),
        none);
    ASSERT_FALSE(nul.has_value()) << tool;
    EXPECT_EQ(tree_of(dir_), untouched) << tool;
  }
}

// The failures of the tools that read and write documents: each answers its
// text, and a failed call leaves every file as it was and writes none.
TEST_F(McpTools, ExportSanitiseDeckReadAndWriteToolsFailCleanly) {
  std::ofstream(at("garbage.docx"), std::ios::binary) << "no zip";
  std::ofstream(at("garbage.xlsx"), std::ios::binary) << "no zip";
  std::ofstream(at("garbage.pptx"), std::ios::binary) << "no zip";
  std::ofstream(at("garbage.odp"), std::ios::binary) << "no zip";
  std::ofstream(at("file.txt"), std::ios::binary) << "a file, not a folder";
  ASSERT_TRUE(run("tavro_write_create_or_update",
                  args(R"({"path":"@/good.docx","paragraphs":["Testo"]})")));
  fs::create_directories(at("folder.pdf"));
  const std::string failed_reading_missing = "Failed reading " + at("missing.docx") + ": ";
  struct Case {
    const char* tool;
    std::string arguments;
    std::string error_start;
  } cases[] = {
      {"tavro_export_pdf", "{}", "Missing required string parameter 'path'"},
      {"tavro_export_pdf", R"({"path":7})", "Missing required string parameter 'path'"},
      {"tavro_export_pdf", R"({"path":"@/missing.docx"})", failed_reading_missing},
      {"tavro_export_pdf", R"({"path":"@/garbage.docx"})", "Invalid .docx ZIP archive: "},
      {"tavro_export_pdf", R"({"path":"@/garbage.xlsx"})", "Invalid .xlsx ZIP archive: "},
      {"tavro_export_pdf", R"({"path":"@/garbage.pptx"})", "Invalid .pptx ZIP archive: "},
      {"tavro_export_pdf", R"({"path":"@/good.docx","output_pdf_path":"@/folder.pdf"})",
       "Failed writing " + at("folder.pdf") + ": "},
      {"tavro_export_pdf", R"({"path":"@/good.docx","output_pdf_path":"@/file.txt/x.pdf"})",
       "Failed creating parent directory " + at("file.txt") + ": "},
      {"tavro_sanitize_dlp", R"({"output_path":"@/x.docx"})",
       "Missing required string parameter 'path'"},
      {"tavro_sanitize_dlp", R"({"path":"@/missing.docx"})", failed_reading_missing},
      {"tavro_sanitize_dlp", R"({"path":"@"})", "Failed reading " + dir_.string() + ": "},
      {"tavro_sanitize_dlp", R"({"path":"@/garbage.docx"})",
       "Not a valid OOXML/ODF ZIP container: "},
      {"tavro_sanitize_dlp", R"({"path":"@/good.docx","output_path":"@/file.txt/x.docx"})",
       "Failed creating parent directory " + at("file.txt") + ": "},
      {"tavro_sanitize_dlp", R"({"path":"@/good.docx","output_path":"@/folder.pdf"})",
       "Failed writing " + at("folder.pdf") + ": "},
      {"tavro_deck_read", "[]", "Missing required string parameter 'path'"},
      {"tavro_deck_read", R"({"path":"@/missing.pptx"})",
       "Failed reading " + at("missing.pptx") + ": "},
      {"tavro_deck_read", R"({"path":"@/garbage.pptx"})", "Invalid .pptx ZIP archive: "},
      {"tavro_deck_read", R"({"path":"@/garbage.odp"})", "Invalid .odp ZIP archive: "},
      {"tavro_write_create_or_update", R"({"paragraphs":["x"]})",
       "Missing required string parameter 'path'"},
      {"tavro_write_create_or_update",
       R"({"path":"@/garbage.docx","append":true,"paragraphs":["x"]})",
       "Invalid .docx ZIP archive: "},
      {"tavro_write_create_or_update", R"({"path":"@/file.txt/new.docx"})",
       "Failed creating parent directory " + at("file.txt") + ": "},
      {"tavro_write_create_or_update", R"({"path":"@/folder.pdf","paragraphs":["x"]})",
       "Failed writing " + at("folder.pdf") + ": "},
  };
  const auto before = tree_of(dir_);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
    auto result = run(c.tool, args(c.arguments));
    ASSERT_FALSE(result.has_value()) << json::to_string(*result).substr(0, 300);
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
    EXPECT_EQ(tree_of(dir_), before) << "a failed call changed the files";
  }
}

}  // namespace
}  // namespace tavro::mcp
