#include "core/document/model.h"
#include "core/docx/docx.h"

#include <gtest/gtest.h>

#include "core/util/json.h"
#include "test_support.h"

namespace tavro::docx {

using document::blocks_to_html;
using document::compute_stats;
using document::default_comment_kind;
using document::default_orientation;
using document::default_page_format;
using document::DocxCellMerge;
using document::DocxComment;
using document::DocxDocument;
using document::DocxImage;
using document::DocxPageBreak;
using document::DocxPageSetup;
using document::DocxParagraph;
using document::DocxRun;
using document::DocxTable;
using document::parse_docx_export_payload;
using document::payload_from_document;

namespace {

using testing::para;
using testing::text_run;

TEST(DocxModelJson, MinimalPayloadTakesEveryDefault) {
  auto p = parse_docx_export_payload(R"({"title":"T","author":"A","blocks":[]})");
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->header_text, "Tavro Write \u2014 by Quenmar \u00b7 WordprocessingML (ECMA-376)");
  EXPECT_EQ(p->footer_text, "Confidenziale \u2014 Quenmar S.r.l. \u00b7 ISO/IEC 29500");
  EXPECT_EQ(p->header_text.size(), 57u);
  EXPECT_EQ(p->footer_text.size(), 49u);
  EXPECT_FALSE(p->track_changes);
  EXPECT_TRUE(p->comments.empty());
  EXPECT_FALSE(p->page_setup.has_value());
  EXPECT_TRUE(p->passthrough_parts.empty());
  EXPECT_TRUE(p->passthrough_content_types.empty());
  EXPECT_EQ(default_page_format(), "A4");
  EXPECT_EQ(default_orientation(), "portrait");
  EXPECT_EQ(default_comment_kind(), "comment");
}

TEST(DocxModelJson, ReadsFieldsAndDefaultsOfNestedRecords) {
  auto p = parse_docx_export_payload(R"({"title":"T","author":"A","page_setup":{},
    "comments":[{"id":"c","author":"a","date":"d","quote":"q","text":"t"}],
    "blocks":[{"runs":[{"text":"x"}],"align":"left","style":"normal","kind":"paragraph"},
              {"kind":"pagebreak","style":"h1"},
              ["image","data:,","cap",10]]})");
  ASSERT_TRUE(p.has_value()) << p.error();
  ASSERT_TRUE(p->page_setup.has_value());
  EXPECT_EQ(*p->page_setup, DocxPageSetup{});
  EXPECT_EQ(p->comments[0].kind, "comment");
  EXPECT_FALSE(p->comments[0].resolved);
  ASSERT_EQ(p->blocks.size(), 3u);
  const auto& para0 = std::get<DocxParagraph>(p->blocks[0]);
  EXPECT_EQ(para0.indent_level, 0u);
  EXPECT_FALSE(para0.list_kind.has_value());
  EXPECT_TRUE(para0.footnote_ids.empty());
  EXPECT_EQ(para0.runs[0], text_run("x"));
  EXPECT_TRUE(std::holds_alternative<DocxPageBreak>(p->blocks[1]));
  EXPECT_EQ(std::get<DocxImage>(p->blocks[2]).width_px, 10u);
  EXPECT_FALSE(std::get<DocxImage>(p->blocks[2]).align.has_value());

  auto null_setup =
      parse_docx_export_payload(R"({"title":"T","author":"A","blocks":[],"page_setup":null})");
  ASSERT_TRUE(null_setup.has_value());
  EXPECT_FALSE(null_setup->page_setup.has_value());
}

TEST(DocxModelJson, ErrorTexts) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"author":"A","blocks":[]})", "missing field `title` at line 1 column 26"},
      {R"({"title":"T","author":"A","blocks":[],"header_text":null})",
       "invalid type: null, expected a string at line 1 column 56"},
      {R"({"title":"T","title":"U","author":"A","blocks":[]})",
       "duplicate field `title` at line 1 column 20"},
      {R"({"title":"T","author":"A","blocks":[{"kind":"quote"}]})",
       "unknown variant `quote`, expected one of `paragraph`, `table`, `pagebreak`, `image` in "
       "`blocks[0]` at line 1 column 51"},
      {R"({"title":"T","author":"A","blocks":[{"style":"normal"}]})",
       "missing field `kind` in `blocks[0]` at line 1 column 54"},
      {R"({"title":"T","author":"A","blocks":[{"kind":"paragraph","style":"n","align":"l"}]})",
       "missing field `runs` in `blocks[0]` at line 1 column 81"},
      {R"({"title":"T","author":"A","blocks":[{"kind":"paragraph","style":"n","align":"l","runs":[{"text":"x","font_size":10.5}]}]})",
       "invalid type: floating point `10.5`, expected u32 in `blocks[0].runs[0].font_size` at line "
       "1 "
       "column 120"},
      {R"({"title":"T","author":"A","blocks":[{"kind":"paragraph","style":"n","align":"l","runs":[{"text":"x","font_size":-1}]}]})",
       "invalid value: integer `-1`, expected u32 in `blocks[0].runs[0].font_size` at line 1 "
       "column "
       "118"},
      {R"({"title":"T","author":"A","blocks":[5]})",
       "invalid type: integer `5`, expected internally tagged enum DocxBlock in `blocks[0]` at "
       "line 1 "
       "column 37"},
      {R"(["T","A"])",
       "invalid length 2, expected struct DocxExportPayload with 11 elements at line 1 column 9"},
      {R"({"title":"T","author":"A","blocks":[],"comments":[["c","a"]]})",
       "invalid length 2, expected struct DocxComment with 8 elements in `comments[0]` at line 1 "
       "column 59"},
      {R"({"title":"T","author":"A","blocks":[["paragraph","n","l",0,null,[],[["x",false,false,false,false]]]]})",
       "invalid length 5, expected struct DocxRun with 14 elements in `blocks[0][6][0]` at line 1 "
       "column 100"},
  };
  for (const Case& c : cases) {
    auto p = parse_docx_export_payload(c.json);
    ASSERT_FALSE(p.has_value()) << c.json;
    EXPECT_EQ(p.error(), c.error) << c.json;
  }
}

TEST(DocxModelJson, ArrayRunMayStopAfterFontSize) {
  auto p = parse_docx_export_payload(
      R"({"title":"T","author":"A","blocks":[["paragraph","n","l",0,null,[],[["x",true,false,false,false,null,null,12]]]]})");
  ASSERT_TRUE(p.has_value()) << p.error();
  const DocxRun& r = std::get<DocxParagraph>(p->blocks[0]).runs[0];
  EXPECT_TRUE(r.bold);
  EXPECT_EQ(r.font_size, 12u);
  EXPECT_FALSE(r.font_family.has_value());
}

TEST(DocxModelJson, DocumentWritesOptionalMembersByTheirRules) {
  DocxDocument doc;
  doc.blocks = {para("x"), testing::image("data:,", "c", 100)};
  const std::string text = json::to_json(doc);
  EXPECT_EQ(text.find("list_kind"), std::string::npos);
  EXPECT_EQ(text.find("footnote_ids"), std::string::npos);
  EXPECT_EQ(text.find("passthrough_parts"), std::string::npos);
  EXPECT_EQ(text.find("passthrough_content_types"), std::string::npos);
  EXPECT_EQ(text.find("comment_ids"), std::string::npos);
  EXPECT_NE(
      text.find(
          R"({"align":null,"caption":"c","data_url":"data:,","kind":"image","width_px":100})"),
      std::string::npos);
  EXPECT_NE(
      text.find(
          R"({"align":"left","indent_level":0,"kind":"paragraph","runs":[{"bold":false,"color":null,)"
          R"("font_family":null,"font_size":null,"highlight":null,"italic":false,"link_url":null,)"
          R"("revision":null,"strike":false,"text":"x","underline":false,"vert_align":null}],"style":"normal"})"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("watermark":null)"), std::string::npos);
}

TEST(DocxModelJson, DocumentReplyReadsBackAsPayload) {
  DocxDocument doc;
  doc.title = "T";
  doc.author = "A";
  doc.header_text = "H";
  doc.footer_text = "F";
  doc.comments = {DocxComment{"fn-1", "A", "d", "1", "note", false, "footnote"}};
  DocxParagraph p = para("x");
  p.list_kind = "bullet";
  p.footnote_ids = {"fn-1"};
  p.runs[0].comment_ids = {"c-1"};
  doc.blocks = {p, DocxTable{{{"a", "b"}}, true},
                DocxTable{{{"wide", ""}, {"c", "d"}}, false, {{0, 0, 1, 2}}}, DocxPageBreak{}};
  doc.html = blocks_to_html(doc.blocks);
  doc.stats = compute_stats(doc.blocks, 1);
  doc.engine = std::string(kEngineLabel);
  doc.passthrough_parts = {{"custom/x.bin", "AA=="}};
  const std::string text = json::to_json(doc);
  auto payload = parse_docx_export_payload(text);
  ASSERT_TRUE(payload.has_value()) << payload.error();
  EXPECT_EQ(*payload, payload_from_document(doc));
  // A table without merged cells is written as before, one with them names them.
  EXPECT_NE(text.find(R"({"has_header":true,"kind":"table","rows":[["a","b"]]})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("merges":[{"col":0,"col_span":2,"row":0,"row_span":1}])"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("comment_ids":["c-1"])"), std::string::npos) << text;
}

TEST(DocxModelJson, MergesTakeSpansOfOneByDefault) {
  auto p = parse_docx_export_payload(
      R"({"title":"T","author":"A","blocks":[{"kind":"table","rows":[["a",""],["b",""]],"has_header":false,)"
      R"("merges":[{"row":0,"col":0,"col_span":2},{"col":1,"row":1,"row_span":1}]}]})");
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(std::get<DocxTable>(p->blocks[0]).merges,
            (std::vector<DocxCellMerge>{{0, 0, 1, 2}, {1, 1, 1, 1}}));
  auto missing = parse_docx_export_payload(
      R"({"title":"T","author":"A","blocks":[{"kind":"table","rows":[],"has_header":false,"merges":[{"row":0}]}]})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("missing field `col`")) << missing.error();
}

}  // namespace
}  // namespace tavro::docx
