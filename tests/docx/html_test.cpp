/*
 * Builds document blocks in memory and checks the exact HTML string that blocks_to_html makes of
 * them, with no DOCX parsing involved. One group of cases covers block structure such as lists,
 * tables and images, another the nesting of tags around a single run, and the rest image sources
 * and escaping. The strings are compared byte for byte, so attribute order, spacing and tag order
 * all count.
 */
#include <gtest/gtest.h>

#include "core/docx/docx.h"
#include "test_support.h"

namespace tavro::docx {

using document::blocks_to_html;
using document::DocxBlock;
using document::DocxPageBreak;
using document::DocxParagraph;
using document::DocxRun;
using document::DocxTable;
using document::xml_escape;

namespace {

using testing::image;
using testing::para;
using testing::text_run;

// Kind and style can be set apart from each other because either one can make a list item: in the
// cases below, an item with no kind but the style bullet joins the bullets before it, and an
// ordered item styled h1 stays a list item.
DocxParagraph list_item(std::string text, std::optional<std::string> kind,
                        std::string style = "normal") {
  DocxParagraph p = para(std::move(style), {text_run(std::move(text))});
  p.list_kind = std::move(kind);
  return p;
}

// Takes a plain function pointer, so the lambdas passed in cannot capture anything; each case sets
// its values inside the lambda.
DocxRun styled(std::string text, void (*edit)(DocxRun&)) {
  DocxRun r = text_run(std::move(text));
  edit(r);
  return r;
}

TEST(DocxHtml, RendersBlocks) {
  DocxParagraph indented = para("normal", {text_run("x")}, "center");
  // Each indent level is 32 pixels of margin, so level 2 gives 64px and level 6 gives 192px; the
  // level is also written as data-indent.
  indented.indent_level = 2;
  DocxParagraph justified = para("normal", {}, "justify");
  justified.indent_level = 6;
  // A quote writes its indent as a margin only, without data-indent.
  DocxParagraph quote = para("quote", {text_run("q")});
  quote.indent_level = 1;
  // Alignment and indent are set here to show that a code block drops both.
  DocxParagraph code = para("code", {text_run("c")}, "right");
  code.indent_level = 1;
  DocxParagraph notes = para("normal", {text_run("n")});
  // The marker shows the id without its fn- prefix, giving [12], while an id without the prefix is
  // shown whole; the attribute keeps the full id in both cases.
  notes.footnote_ids = {"fn-12", "x"};

  struct Case {
    const char* name;
    // Merges are given as row, column, rows, columns. In the merged cells case {0,0,1,2} becomes
    // colspan 2 and {1,0,2,1} becomes rowspan 2, each swallowing an empty cell; {2,1,1,2} would
    // cover the cell holding d, so it is ignored and c and d stay separate.
    std::vector<DocxBlock> blocks;
    std::string html;
  } cases[] = {
      {"empty", {}, ""},
      {"bare paragraph", {para("normal", {})}, "<p></p>"},
      {"lists group and switch",
       {list_item("a", "bullet"), list_item("b", "bullet"), list_item("c", std::nullopt, "bullet"),
        para("p"), list_item("1", "ordered"), list_item("2", "ordered", "h1")},
       "<ul><li><p>a</p></li><li><p>b</p></li><li><p>c</p></li></ul><p>p</p>"
       "<ol><li><p>1</p></li><li><p>2</p></li></ol>"},
      {"bullet then ordered then table",
       {list_item("a", "bullet"), list_item("1", "ordered"), DocxTable{{{"h"}, {"d"}}, true}},
       "<ul><li><p>a</p></li></ul><ol><li><p>1</p></li></ol>"
       "<table><tbody><tr><th><p>h</p></th></tr><tr><td><p>d</p></td></tr></tbody></table>"},
      {"headings and styles",
       {para("h1", {text_run("H")}), para("h3", {text_run("3")}), quote, code},
       "<h1>H</h1><h3>3</h3><blockquote style=\"margin-left: "
       "32px\">q</blockquote><pre><code>c</code></pre>"},
      {"paragraph attributes",
       {indented, justified},
       "<p data-indent=\"2\" style=\"text-align: center; margin-left: 64px\">x</p>"
       "<p data-indent=\"6\" style=\"text-align: justify; margin-left: 192px\"></p>"},
      {"footnote markers",
       {notes},
       "<p>n<sup data-footnote-id=\"fn-12\">[12]</sup><sup data-footnote-id=\"x\">[x]</sup></p>"},
      {"table without header or rows",
       {DocxTable{{{"a", "b"}, {"c"}}, false}, DocxTable{{}, true}},
       "<table><tbody><tr><td><p>a</p></td><td><p>b</p></td></tr><tr><td><p>c</p></td></tr></"
       "tbody></table>"
       "<table><tbody></tbody></table>"},
      // Merged cells span; a merge over text of another cell is not laid.
      {"merged cells",
       {DocxTable{{{"H", "", "x"}, {"a", "b", ""}, {"", "c", "d"}},
                  true,
                  {{0, 0, 1, 2}, {1, 0, 2, 1}, {2, 1, 1, 2}}}},
       "<table><tbody><tr><th colspan=\"2\"><p>H</p></th><th><p>x</p></th></tr>"
       "<tr><td rowspan=\"2\"><p>a</p></td><td><p>b</p></td><td><p></p></td></tr>"
       "<tr><td><p>c</p></td><td><p>d</p></td></tr></tbody></table>"},
      {"page break and images",
       {DocxPageBreak{}, image("data:image/png;base64,AA==", "a \"b\"", 300),
        image("data:image/png;base64,AA==", "c", 80, "right")},
       "<hr data-page-break=\"true\" />"
       "<img src=\"data:image/png;base64,AA==\" alt=\"a &quot;b&quot;\" width=\"300\" "
       "data-align=\"center\" />"
       "<img src=\"data:image/png;base64,AA==\" alt=\"c\" width=\"80\" data-align=\"right\" />"},
      {"escaping", {para("<a href='x'>&\"")}, "<p>&lt;a href=&apos;x&apos;&gt;&amp;&quot;</p>"},
  };
  for (const Case& c : cases) EXPECT_EQ(blocks_to_html(c.blocks), c.html) << c.name;
}

// The nesting order is fixed, from the text outwards: strong, em, u, s, sup or sub, link,
// revision. The order in which a case sets the fields has no effect.
TEST(DocxHtml, RendersRunsInsideOut) {
  struct Case {
    const char* name;
    DocxRun run;
    std::string html;
  } cases[] = {
      {"bold italic", styled("t", [](DocxRun& r) { r.bold = r.italic = true; }),
       "<em><strong>t</strong></em>"},
      {"all flags and linked insertion",
       styled("t",
              [](DocxRun& r) {
                r.bold = r.italic = r.underline = r.strike = true;
                r.vert_align = "superscript";
                // The ampersand must come out as &amp; in the href, since the address is written
                // into an attribute.
                r.link_url = "https://x.test/?a=1&b=2";
                r.revision = "insertion";
              }),
       "<ins class=\"docx-rev-ins\"><a href=\"https://x.test/?a=1&amp;b=2\" target=\"_blank\" "
       "rel=\"noopener "
       "noreferrer\"><sup><s><u><em><strong>t</strong></em></u></s></sup></a></ins>"},
      {"colour, size, font",
       styled("t",
              [](DocxRun& r) {
                // The hash is added on output, so the colour may be stored without it.
                r.color = "FF0000";
                r.font_size = 12;
                r.font_family = "Geist Mono";
              }),
       "<span style=\"color: #FF0000; font-size: 12pt; font-family: Geist Mono\">t</span>"},
      {"zero size and empty colour",
       styled("t",
              [](DocxRun& r) {
                r.color = "";
                // Zero counts as no size, and with the colour empty too there is no style left, so
                // no span is written at all.
                r.font_size = 0;
              }),
       "t"},
      {"highlight", styled("t", [](DocxRun& r) { r.highlight = "FFFF00"; }),
       "<mark data-color=\"#FFFF00\" style=\"background-color: #FFFF00\">t</mark>"},
      {"subscript deletion",
       styled("t",
              [](DocxRun& r) {
                r.vert_align = "subscript";
                r.revision = "deletion";
              }),
       "<del class=\"docx-rev-del\"><sub>t</sub></del>"},
      {"empty text still wrapped", styled("", [](DocxRun& r) { r.bold = true; }),
       "<strong></strong>"},
      // Editor HTML never carries script or extra CSS.
      {"script link has no href",
       styled("t", [](DocxRun& r) { r.link_url = "javascript:alert(1)"; }),
       "<a target=\"_blank\" rel=\"noopener noreferrer\">t</a>"},
      {"anchor and mail links keep href", styled("t", [](DocxRun& r) { r.link_url = "#sec"; }),
       "<a href=\"#sec\" target=\"_blank\" rel=\"noopener noreferrer\">t</a>"},
      {"mailto", styled("t", [](DocxRun& r) { r.link_url = "MAILTO:a@b.test"; }),
       "<a href=\"MAILTO:a@b.test\" target=\"_blank\" rel=\"noopener noreferrer\">t</a>"},
      {"colour with CSS dropped",
       styled("t",
              [](DocxRun& r) {
                // A value that is more than a colour is dropped whole, not trimmed to its first
                // word; the size set beside it still gets its span.
                r.color = "red; background: url(x)";
                r.font_size = 9;
              }),
       "<span style=\"font-size: 9pt\">t</span>"},
      {"font with quote dropped",
       styled("t", [](DocxRun& r) { r.font_family = "A\" onmouseover=\"x"; }), "t"},
      {"highlight with CSS dropped", styled("t", [](DocxRun& r) { r.highlight = "#fff;x:y"; }),
       "t"},
  };
  for (const Case& c : cases) {
    // Each run is placed in a plain paragraph, whose tags are added here to keep the expected
    // strings to the run itself.
    EXPECT_EQ(blocks_to_html({para("normal", {c.run})}), "<p>" + c.html + "</p>") << c.name;
  }
}

TEST(DocxHtml, ImageSourceMustBeImageData) {
  // The image element stays with its text and width, and only the source is emptied. The empty
  // alignment is written as it stands.
  EXPECT_EQ(blocks_to_html({image("javascript:alert(1)", "c", 100, "")}),
            "<img src=\"\" alt=\"c\" width=\"100\" data-align=\"\" />");
}

TEST(DocxHtml, XmlEscapeMapsFiveCharacters) {
  // The trailing &amp; turns into &amp;amp;, so input is treated as raw text, and escaping a
  // string twice changes it again.
  EXPECT_EQ(xml_escape("a&b<c>d\"e'f&amp;"), "a&amp;b&lt;c&gt;d&quot;e&apos;f&amp;amp;");
}

}  // namespace
}  // namespace tavro::docx
