#include <gtest/gtest.h>

#include "core/docx/docx.h"
#include "core/util/base64.h"
#include "core/util/json.h"
#include "core/util/unicode.h"
#include "test_support.h"

namespace tavro::docx {

using document::DocxBlock;
using document::DocxComment;
using document::DocxExportPayload;
using document::DocxPageBreak;
using document::DocxPageSetup;
using document::DocxParagraph;
using document::DocxPassthroughParts;
using document::DocxRun;
using document::DocxTable;
using document::payload_from_document;

namespace {

using testing::image;
using testing::para;
using testing::text_run;
using testing::tiny_png;

template <class F>
DocxRun run_with(std::string text, F edit) {
  DocxRun r = text_run(std::move(text));
  edit(r);
  return r;
}

struct Case {
  const char* name;
  DocxExportPayload payload;
  // What reading back gives where it differs from the payload; empty: the same blocks.
  std::vector<DocxBlock> expected_blocks;
};

DocxExportPayload payload(std::vector<DocxBlock> blocks) {
  DocxExportPayload p;
  p.title = "Round trip";
  p.author = "Tester";
  p.blocks = std::move(blocks);
  return p;
}

std::vector<Case> cases() {
  const std::string png = "data:image/png;base64," + base64_encode(tiny_png());
  DocxParagraph indented = para("normal", {text_run("indented")}, "justify");
  indented.indent_level = 3;
  DocxParagraph bullet = para("bullet", {text_run("item")});
  bullet.list_kind = "bullet";
  bullet.indent_level = 1;
  DocxParagraph ordered = para("ordered", {text_run("step")});
  ordered.list_kind = "ordered";
  DocxParagraph deep = ordered;
  deep.indent_level = 5;
  DocxParagraph deep_back = ordered;
  deep_back.indent_level = 2;
  DocxParagraph with_notes = para("normal", {text_run("see note")});
  with_notes.footnote_ids = {"fn-1", "fn-2"};

  std::vector<Case> out;
  // Every run format, the last run's font of `small` points.
  auto every_format = [](uint32_t small) {
    return para("normal", {run_with("bold", [](DocxRun& r) { r.bold = true; }),
                           run_with("all",
                                    [](DocxRun& r) {
                                      r.italic = r.underline = r.strike = true;
                                      r.color = "#12AB34";
                                      r.highlight = "#FFFF00";
                                      r.font_size = 14;
                                      r.font_family = "Geist Mono";
                                      r.vert_align = "superscript";
                                    }),
                           run_with("tab\there\nnext line", [](DocxRun&) {}),
                           run_with("ins", [](DocxRun& r) { r.revision = "insertion"; }),
                           run_with("gone", [](DocxRun& r) { r.revision = "deletion"; }),
                           run_with("small", [small](DocxRun& r) { r.font_size = small; })});
  };
  out.push_back({"runs with every format", payload({every_format(3)}), {every_format(6)}});
  out.push_back(
      {"links come back underlined, in the colour of the text",
       payload({para(
           "normal",
           {run_with("site", [](DocxRun& r) { r.link_url = "https://example.test/a?b=1&c=2"; })})}),
       {para("normal", {run_with("site", [](DocxRun& r) {
               r.link_url = "https://example.test/a?b=1&c=2";
               r.underline = true;
             })})}});
  out.push_back({"styles, alignment, indentation",
                 payload({para("h1", {text_run("Title")}), para("h2", {text_run("Sub")}, "center"),
                          para("h3", {text_run("Small")}, "right"), para("quote", {text_run("Q")}),
                          para("code", {text_run("int x;")}), indented}),
                 {}});
  out.push_back({"lists", payload({bullet, ordered, deep}), {bullet, ordered, deep_back}});
  out.push_back(
      {"tables", payload({DocxTable{{{"H1", "H2"}, {"a & b", "<c>"}, {"short"}}, true}}), {}});
  out.push_back(
      {"merged cells",
       payload({DocxTable{{{"wide", "", "x"}, {"", "", "y"}, {"a", "b", "c"}, {"d", "e", ""}},
                          false,
                          {{0, 0, 2, 2}, {3, 1, 1, 2}}}}),
       {}});
  out.push_back({"images and page breaks",
                 payload({image(png, "Logo & mark", 200, "right"), DocxPageBreak{},
                          image(png, "Centred", 50, std::nullopt)}),
                 {image(png, "Logo & mark", 200, "right"), DocxPageBreak{},
                  image(png, "Centred", 80, "center")}});
  out.push_back({"footnote references", payload({with_notes}), {}});
  return out;
}

TEST(DocxRoundTrip, ModelToDocxToModel) {
  for (Case& c : cases()) {
    auto bytes = build_docx_bytes(c.payload);
    ASSERT_TRUE(bytes.has_value()) << c.name << ": " << bytes.error();
    auto doc = parse_docx_bytes(*bytes);
    ASSERT_TRUE(doc.has_value()) << c.name << ": " << doc.error();
    const auto& expected = c.expected_blocks.empty() ? c.payload.blocks : c.expected_blocks;
    EXPECT_EQ(json::to_json(doc->blocks), json::to_json(expected)) << c.name;
    EXPECT_EQ(doc->title, c.payload.title);
    EXPECT_EQ(doc->author, c.payload.author);
  }
}

TEST(DocxRoundTrip, CommentsFootnotesAndPageSetup) {
  DocxRun passage = text_run("the passage");
  passage.comment_ids = {"c-3"};
  DocxParagraph p = para("normal", {text_run("body "), passage});
  p.footnote_ids = {"fn-2", "fn-1"};
  DocxExportPayload in = payload({p});
  in.header_text = "Head & shoulders";
  in.footer_text = "Foot";
  in.comments = {
      DocxComment{"c-1", "Rev & Co", "2026-10-22 14:15", "Budget", "Check the totals", false,
                  "comment"},
      DocxComment{"c-2", "Rev", "2026-10-23", "Sezione documento", "General remark", false,
                  "comment"},
      DocxComment{"c-3", "Rev", "2026-10-24", "the passage", "On it", false, "comment"},
      DocxComment{"fn-1", "Tester", "x", "1", "First note", false, "footnote"},
      DocxComment{"fn-2", "Tester", "x", "2", "[2] starts with a bracket", false, "footnote"}};
  in.page_setup = DocxPageSetup{"LETTER", "landscape", 720, 2, true, "BOZZA"};
  auto bytes = build_docx_bytes(in);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  auto doc = parse_docx_bytes(*bytes);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ(doc->header_text, "Head & shoulders");
  EXPECT_EQ(doc->footer_text, "Foot");
  ASSERT_EQ(doc->comments.size(), 5u);
  const std::string kDate = "Nota a pi\u00e8 di pagina";
  EXPECT_EQ(doc->comments[0], (DocxComment{"1", "Rev & Co", "2026-10-22 14:15", "Budget",
                                           "Check the totals", false, "comment"}));
  EXPECT_EQ(doc->comments[1], (DocxComment{"2", "Rev", "2026-10-23", "Sezione documento",
                                           "General remark", false, "comment"}));
  EXPECT_EQ(doc->comments[2],
            (DocxComment{"3", "Rev", "2026-10-24", "the passage", "On it", false, "comment"}));
  // A footnote comes back with its own text, whatever it starts with.
  EXPECT_EQ(doc->comments[3],
            (DocxComment{"fn-1", "Tester", kDate, "Nota [1]", "First note", false, "footnote"}));
  EXPECT_EQ(doc->comments[4], (DocxComment{"fn-2", "Tester", kDate, "Nota [2]",
                                           "[2] starts with a bracket", false, "footnote"}));
  // The comments without a passage stand at the start of the body.
  EXPECT_EQ(testing::summarize(doc->blocks),
            "p:normal/left/0/-|{c=1}|{c=2}|body |the passage{c=3} fn=[fn-2,fn-1]");
  EXPECT_EQ(doc->page_setup, *in.page_setup);
  EXPECT_EQ(doc->stats.comments, 5u);

  // A second trip changes nothing more.
  auto again = parse_docx_bytes(build_docx_bytes(payload_from_document(*doc)).value());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->comments, doc->comments);
  EXPECT_EQ(again->blocks, doc->blocks);
}

TEST(DocxRoundTrip, PassthroughSurvivesTwoTrips) {
  DocxExportPayload in = payload({para("x")});
  in.passthrough_parts = {{"customXml/item1.xml", base64_encode("<data/>")}};
  in.passthrough_content_types = {
      "  <Override PartName=\"/customXml/item1.xml\" ContentType=\"application/xml\"/>"};
  auto first = parse_docx_bytes(build_docx_bytes(in).value());
  ASSERT_TRUE(first.has_value());
  // The header, the footer and the styles travel with the parts too, to be
  // written back as they are.
  DocxPassthroughParts expected = in.passthrough_parts;
  for (const char* running : {"word/header1.xml", "word/footer1.xml", "word/styles.xml"}) {
    ASSERT_TRUE(first->passthrough_parts.contains(running)) << running;
    expected[running] = first->passthrough_parts.at(running);
  }
  EXPECT_EQ(first->passthrough_parts, expected);
  auto again = build_docx_bytes(payload_from_document(*first));
  ASSERT_TRUE(again.has_value());
  auto second = parse_docx_bytes(*again);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->passthrough_parts, expected);
  EXPECT_EQ(second->passthrough_content_types, first->passthrough_content_types);
  EXPECT_EQ(json::to_json(second->blocks), json::to_json(first->blocks));
}

TEST(DocxSample, BuildsTheSameShowcaseEveryTime) {
  auto a = create_sample_docx();
  auto b = create_sample_docx();
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(a->bytes, b->bytes);
  EXPECT_EQ(a->document.title, "Tavro_Q4_Strategic_Architecture_2026.docx");
  EXPECT_EQ(a->document.author, "Quenmar S.r.l.");
  EXPECT_EQ(a->document.comments, sample_docx_payload().comments);
  EXPECT_EQ(a->document.comments[1].kind, "insertion");
  EXPECT_EQ(a->document.blocks.size(), 9u);
  const auto& summary = std::get<DocxParagraph>(a->document.blocks[1]);
  ASSERT_EQ(summary.runs.size(), 6u);
  EXPECT_EQ(count_code_points(summary.runs[2].text), 35u);
  EXPECT_EQ(summary.runs[2].text, a->document.comments[0].quote);
  const auto& table = std::get<DocxTable>(a->document.blocks[7]);
  EXPECT_EQ(table.rows.size(), 4u);
  EXPECT_EQ(table.rows[0][3], "Memoria RAM");
  EXPECT_EQ(std::get<DocxParagraph>(a->document.blocks[3]).list_kind, "bullet");
  // The first comment stands on its quote, the second (whose quote the body
  // does not hold) at the start.
  EXPECT_EQ(summary.runs[2].comment_ids, (std::vector<std::string>{"c-1"}));
  const auto& title = std::get<DocxParagraph>(a->document.blocks[0]);
  EXPECT_EQ(title.runs[0].comment_ids, (std::vector<std::string>{"c-2"}));
  // The package itself numbers them.
  auto again = parse_docx_bytes(a->bytes);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(std::get<DocxParagraph>(again->blocks[1]).runs[2].comment_ids,
            (std::vector<std::string>{"1"}));
  EXPECT_EQ(std::get<DocxParagraph>(again->blocks[0]).runs[0].comment_ids,
            (std::vector<std::string>{"2"}));
  EXPECT_EQ(again->blocks.size(), a->document.blocks.size());
}

// The sample's inspection is the package module's, report and error alike.
TEST(DocxSample, InspectedAsThePackageModuleInspectsIt) {
  auto sample = create_sample_docx();
  ASSERT_TRUE(sample.has_value()) << sample.error();
  struct Case {
    const char* what;
    std::string bytes;
    std::string filename;
  };
  const Case cases[] = {
      {"the sample", sample->bytes, sample->document.title},
      {"the sample under another name", sample->bytes, "altro.docx"},
      {"no package at all", "non è uno ZIP", "rotto.docx"},
      {"a cut package", sample->bytes.substr(0, sample->bytes.size() / 2), "mezzo.docx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto ours = inspect_sample_or_bytes(c.bytes, c.filename);
    auto theirs = package::inspect_ooxml_bytes(c.bytes, c.filename);
    ASSERT_EQ(ours.has_value(), theirs.has_value());
    if (ours) {
      EXPECT_EQ(json::to_json(*ours), json::to_json(*theirs));
      EXPECT_GT(ours->entry_count, 0u);
    } else {
      EXPECT_EQ(ours.error(), theirs.error());
      EXPECT_EQ(ours.error().kind(), theirs.error().kind());
      EXPECT_FALSE(ours.error().empty());
    }
  }
}

}  // namespace
}  // namespace tavro::docx
