/*
 * Runs small WordprocessingML fragments through parse_word_document_xml and compares the resulting
 * blocks, flattened to one line of text, with an expected string. The cases go through read_body,
 * which wraps the fragment, parses it with lookup tables for relationships, media and list kinds,
 * and summarises the blocks or the error. The malformed XML test calls the parser directly, since
 * it looks at the raw error. Comparing whole summaries means that an extra block, a lost run or a
 * changed property fails a case, so a change to the summary notation touches nearly all the
 * expected strings.
 */
#include "core/docx/body_reader.h"

#include <gtest/gtest.h>

#include "core/util/read_notes.h"
#include "test_support.h"

namespace tavro::docx {
namespace {

using testing::summarize;
using testing::wrap_body;

// The tables default to empty, so a case that passes none exercises the reader's fallbacks: links
// without a target, pictures without data and list kinds chosen without a definition.
std::string read_body(std::string_view body, const StringTable& rels = {},
                      const StringTable& media = {}, const StringTable& lists = {}) {
  auto blocks = parse_word_document_xml(wrap_body(body), rels, media, lists);
  // A failed read becomes ordinary text with a prefix, so an EXPECT_EQ against a summary fails and
  // prints the reason instead of touching blocks that do not exist. The grid limit test relies on
  // this prefix.
  if (!blocks) return "error: " + blocks.error();
  return summarize(*blocks);
}

// A complete inline picture whose descr holds an escaped ampersand, so the alternative text must
// come out as "Chart & more", taken from descr and not from name. The width is in EMU, 9525 to a
// pixel: 5715000 / 9525 = 600. The height of 1 does not show in the expected block. The blip sits
// several elements deep and must still be found.
constexpr const char* kPic =
    R"(<w:drawing><wp:inline><wp:extent cx="5715000" cy="1"/><wp:docPr id="1" name="Picture 1" descr="Chart &amp; more"/>)"
    R"(<a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed="rIdImg"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>)";

// Sizes are in half points and lose their fraction: 24 gives 12, 13 gives 6, while -2 and x give
// no size. In plain paragraphs a left indent of 1440 is level 3, 4000 stops at level 6, and 470 or
// a negative value is level 0, which fits whole steps of 480. A quote stays at level 0 even with
// 960, two such steps.
TEST(DocxBodyReader, ParagraphsRunsAndProperties) {
  // Without a lists table, numId 2 is read as ordered and 7 and 9 as bullets, while numId 0 means
  // no list at all. Style ids are matched closely: Heading1 and Title both give h1, but "heading
  // 1" with a space and Heading4 fall back to normal. ListParagraph makes a bullet with no
  // numbering present.
  struct Case {
    const char* name;
    const char* body;
    // Reads as p:style/alignment/indent/list, then a bar and the text of each run with its
    // properties in braces; a spaced double bar parts two blocks. A page break inside a paragraph
    // comes out as br ahead of the whole paragraph, which is not split. Footnote ids gather on the
    // paragraph: the repeated 3 is kept once as fn-3, 0 and -1 are left out, and " fn-7 " is
    // trimmed.
    const char* expected;
  } cases[] = {
      // An empty paragraph is a line of the document: each form is kept.
      {"empty paragraph forms",
       R"(<w:p/><w:p><w:r><w:t></w:t></w:r></w:p><w:p><w:pPr><w:jc w:val="center"/></w:pPr></w:p>)",
       "p:normal/left/0/- || p:normal/left/0/- || p:normal/center/0/-"},
      {"plain",
       R"(<w:p><w:r><w:t xml:space="preserve">Hello </w:t></w:r><w:r><w:t>world</w:t></w:r></w:p>)",
       "p:normal/left/0/-|Hello |world"},
      {"flags",
       R"(<w:p><w:r><w:rPr><w:b/><w:i w:val="1"/><w:u w:val="double"/><w:strike w:val="true"/></w:rPr><w:t>a</w:t></w:r>)"
       R"(<w:r><w:rPr><w:b w:val="0"/><w:i w:val="false"/><w:u w:val="none"/></w:rPr><w:t>b</w:t></w:r></w:p>)",
       "p:normal/left/0/-|a{b,i,u,s}|b"},
      {"sizes",
       R"(<w:p><w:r><w:rPr><w:sz w:val="24"/></w:rPr><w:t>a</w:t></w:r><w:r><w:rPr><w:sz w:val="13"/></w:rPr><w:t>b</w:t></w:r>)"
       R"(<w:r><w:rPr><w:sz w:val="-2"/></w:rPr><w:t>c</w:t></w:r><w:r><w:rPr><w:sz w:val="x"/></w:rPr><w:t>d</w:t></w:r></w:p>)",
       "p:normal/left/0/-|a{sz=12}|b{sz=6}|c|d"},
      {"colours and fonts",
       R"(<w:p><w:r><w:rPr><w:rFonts w:ascii="A&amp;B"/><w:color w:val="FF0000"/><w:shd w:fill="FFFF00"/><w:vertAlign w:val="superscript"/></w:rPr><w:t>a</w:t></w:r>)"
       R"(<w:r><w:rPr><w:color w:val="#00FF00"/><w:shd w:fill="auto"/><w:vertAlign w:val="baseline"/></w:rPr><w:t>b</w:t></w:r>)"
       R"(<w:r><w:rPr><w:color w:val="auto"/></w:rPr><w:t>c</w:t></w:r></w:p>)",
       "p:normal/left/0/-|a{c=#FF0000,h=#FFFF00,f=A&B,va=superscript}|b{c=#00FF00}|c"},
      {"alignments",
       R"(<w:p><w:pPr><w:jc w:val="both"/></w:pPr><w:r><w:t>a</w:t></w:r></w:p><w:p><w:pPr><w:jc w:val="end"/></w:pPr><w:r><w:t>b</w:t></w:r></w:p>)"
       R"(<w:p><w:pPr><w:jc w:val="distribute"/></w:pPr><w:r><w:t>c</w:t></w:r></w:p><w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:t>d</w:t></w:r></w:p>)",
       "p:normal/justify/0/-|a || p:normal/right/0/-|b || p:normal/left/0/-|c || "
       "p:normal/center/0/-|d"},
      {"indentation",
       R"(<w:p><w:pPr><w:ind w:left="1440"/></w:pPr><w:r><w:t>a</w:t></w:r></w:p><w:p><w:pPr><w:ind w:left="4000"/></w:pPr><w:r><w:t>b</w:t></w:r></w:p>)"
       R"(<w:p><w:pPr><w:ind w:left="470"/></w:pPr><w:r><w:t>c</w:t></w:r></w:p><w:p><w:pPr><w:ind w:left="-720"/></w:pPr><w:r><w:t>d</w:t></w:r></w:p>)"
       R"(<w:p><w:pPr><w:pStyle w:val="Quote"/><w:ind w:left="960"/></w:pPr><w:r><w:t>e</w:t></w:r></w:p>)",
       "p:normal/left/3/-|a || p:normal/left/6/-|b || p:normal/left/0/-|c || p:normal/left/0/-|d "
       "|| p:quote/left/0/-|e"},
      {"lists",
       R"(<w:p><w:pPr><w:numPr><w:ilvl w:val="5"/><w:numId w:val="2"/></w:numPr><w:ind w:left="720"/></w:pPr><w:r><w:t>a</w:t></w:r></w:p>)"
       R"(<w:p><w:pPr><w:numPr><w:numId w:val="7"/></w:numPr></w:pPr><w:r><w:t>b</w:t></w:r></w:p>)"
       R"(<w:p><w:pPr><w:numPr><w:numId w:val="0"/></w:numPr></w:pPr><w:r><w:t>c</w:t></w:r></w:p>)"
       R"(<w:p><w:pPr><w:numPr><w:numId w:val="9"/></w:numPr></w:pPr><w:r><w:t>d</w:t></w:r></w:p>)",
       "p:ordered/left/2/ordered|a || p:bullet/left/0/bullet|b || p:normal/left/0/-|c || "
       "p:bullet/left/0/bullet|d"},
      {"styles",
       R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>a</w:t></w:r></w:p><w:p><w:pPr><w:pStyle w:val="Title"/></w:pPr><w:r><w:t>b</w:t></w:r></w:p>)"
       R"(<w:p><w:pPr><w:pStyle w:val="heading 1"/></w:pPr><w:r><w:t>c</w:t></w:r></w:p><w:p><w:pPr><w:pStyle w:val="Subtitle"/></w:pPr><w:r><w:t>d</w:t></w:r></w:p>)"
       R"(<w:p><w:pPr><w:pStyle w:val="IntenseQuote"/></w:pPr><w:r><w:t>e</w:t></w:r></w:p><w:p><w:pPr><w:pStyle w:val="ListParagraph"/></w:pPr><w:r><w:t>f</w:t></w:r></w:p>)"
       R"(<w:p><w:pPr><w:pStyle w:val="Heading4"/></w:pPr><w:r><w:t>g</w:t></w:r></w:p><w:p><w:pPr><w:pStyle w:val="SourceCode"/></w:pPr><w:r><w:t>h</w:t></w:r></w:p>)",
       "p:h1/left/0/-|a || p:h1/left/0/-|b || p:normal/left/0/-|c || p:h2/left/0/-|d || "
       "p:quote/left/0/-|e || "
       "p:bullet/left/0/bullet|f || p:normal/left/0/-|g || p:code/left/0/-|h"},
      {"footnote references",
       R"(<w:p><w:r><w:footnoteReference w:id="3"/></w:r><w:r><w:footnoteReference w:id="3"/></w:r><w:r><w:footnoteReference w:id="0"/></w:r>)"
       R"(<w:r><w:footnoteReference w:id="-1"/></w:r><w:r><w:footnoteReference w:id=" fn-7 "/></w:r></w:p>)",
       "p:normal/left/0/- fn=[fn-3,fn-7]"},
      {"page break inside paragraph",
       R"(<w:p><w:r><w:t>a</w:t></w:r><w:r><w:br w:type="page"/></w:r><w:r><w:t>b</w:t></w:r></w:p>)",
       "br || p:normal/left/0/-|a|b"},
      {"revisions",
       R"(<w:p><w:ins w:id="1"><w:r><w:t>new</w:t></w:r></w:ins><w:del w:id="2"><w:r><w:delText>old</w:delText></w:r></w:del><w:r><w:t>x</w:t></w:r></w:p>)",
       "p:normal/left/0/-|new{r=insertion}|old{r=deletion}|x"},
      {"entities", R"(<w:p><w:r><w:t>a &amp; b</w:t></w:r><w:r><w:t>&bogus;</w:t></w:r></w:p>)",
       "p:normal/left/0/-|a & b"},
      // Tabs and line breaks keep the words apart.
      {"tabs and breaks",
       R"(<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t><w:cr/></w:r></w:p>)",
       "p:normal/left/0/-|a\tb\nc\n"},
      {"tab stops are not text",
       R"(<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr><w:r><w:t>a</w:t></w:r></w:p>)",
       "p:normal/left/0/-|a"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every broken case; the
  // streamed name tells them apart.
  for (const Case& c : cases) EXPECT_EQ(read_body(c.body), c.expected) << c.name;
}

// Cells hold plain text only: paragraphs in a cell are joined by a space, a tab becomes a space,
// and a cell of blanks becomes empty. A row without cells is dropped, and a table left with no
// rows yields no block, hence the empty expected string.
TEST(DocxBodyReader, Tables) {
  struct Case {
    const char* name;
    const char* body;
    // Commas part cells and semicolons part rows; th: marks a header row. After m= each merge is
    // row,column:rows x columns, counted from zero. In the merged cells case North gives 1,0:2x1,
    // wide gives 1,1:1x2, and Total, which starts at column 1 of row 2 because the vertical merge
    // holds column 0, gives 2,1:1x3.
    const char* expected;
  } cases[] = {
      {"cells join paragraphs",
       R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>Alpha</w:t></w:r></w:p><w:p><w:r><w:t>Beta</w:t></w:r></w:p></w:tc>)"
       R"(<w:tc><w:p><w:r><w:t>  </w:t></w:r></w:p></w:tc></w:tr><w:tr></w:tr></w:tbl>)",
       "t:[Alpha Beta,]"},
      {"empty table", R"(<w:tbl><w:tr></w:tr></w:tbl>)", ""},
      {"formatting in cells ignored",
       R"(<w:tbl><w:tr><w:tc><w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>x</w:t><w:tab/><w:t>y</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)",
       "t:[x y]"},
      // A nested table's text joins its cell; the outer rows all stay.
      {"nested table",
       R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>A</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>in1</w:t></w:r></w:p></w:tc>)"
       R"(<w:tc><w:p><w:r><w:t>in2</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/></w:tc><w:tc><w:p><w:r><w:t>B</w:t></w:r></w:p></w:tc></w:tr>)"
       R"(<w:tr><w:tc><w:p><w:r><w:t>C</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)",
       "t:[A in1 in2,B;C]"},
      // Merged cells keep the grid: a cell over three columns is followed by
      // the two positions it covers; a vertical merge holds its text in its
      // first row.
      {"merged cells",
       R"(<w:tbl><w:tr><w:trPr><w:tblHeader/></w:trPr><w:tc><w:p><w:r><w:t>Region</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>Q1</w:t></w:r></w:p></w:tc>)"
       R"(<w:tc><w:p><w:r><w:t>Q2</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>Q3</w:t></w:r></w:p></w:tc></w:tr>)"
       R"(<w:tr><w:tc><w:tcPr><w:vMerge w:val="restart"/></w:tcPr><w:p><w:r><w:t>North</w:t></w:r></w:p></w:tc>)"
       R"(<w:tc><w:tcPr><w:gridSpan w:val="2"/></w:tcPr><w:p><w:r><w:t>wide</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>1146</w:t></w:r></w:p></w:tc></w:tr>)"
       R"(<w:tr><w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc><w:tc><w:tcPr><w:gridSpan w:val="3"/></w:tcPr><w:p><w:r><w:t>Total</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)",
       "th:[Region,Q1,Q2,Q3;North,wide,,1146;,Total,,] m=1,0:2x1 1,1:1x2 2,1:1x3"},
      // A row that starts further right keeps its cells in their columns; a
      // vertical merge ends where a row does not go on with it; a covered
      // cell's stray text joins the merged cell; a continuation without a
      // start is a cell of its own; a header mark off is no header.
      {"grid before, ended and stray merges",
       R"(<w:tbl><w:tr><w:trPr><w:tblHeader w:val="0"/></w:trPr><w:tc><w:tcPr><w:vMerge w:val="restart"/></w:tcPr><w:p><w:r><w:t>A</w:t></w:r></w:p></w:tc>)"
       R"(<w:tc><w:tcPr><w:vMerge w:val="continue"/></w:tcPr><w:p><w:r><w:t>orphan</w:t></w:r></w:p></w:tc></w:tr>)"
       R"(<w:tr><w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p><w:r><w:t>stray</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>b</w:t></w:r></w:p></w:tc></w:tr>)"
       R"(<w:tr><w:trPr><w:gridBefore w:val="1"/></w:trPr><w:tc><w:p><w:r><w:t>c</w:t></w:r></w:p></w:tc></w:tr>)"
       R"(<w:tr><w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc><w:tc><w:p><w:r><w:t>d</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)",
       "t:[A stray,orphan;,b;,c;,d] m=0,0:2x1"},
  };
  // In the last case the merge from A covers rows 0 and 1 only, so it is 2x1: row 2 skips column 0
  // through gridBefore, which ends it, and the continuation in row 3 has nothing left to join and
  // stands as an empty cell.
  for (const Case& c : cases) EXPECT_EQ(read_body(c.body), c.expected) << c.name;
}

// Spans are numbers from the document, and a few bytes can ask for a huge grid. Two separate
// limits apply, one on the cells of a row and one on the whole table, and the reader must refuse
// the document rather than shorten the table.
TEST(DocxBodyReader, GridLimitsAreErrors) {
  const std::string wide = read_body(
      R"(<w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val="4000000000"/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>)");
  // Checking for the limit's name shows that this limit stopped the read and not some other error.
  EXPECT_NE(wide.find("kMaxDocxRowCells"), std::string::npos) << wide;
  EXPECT_TRUE(wide.starts_with("error: Failed reading word/document.xml: ")) << wide;
  std::string rows = "<w:tbl>";
  // Each row of 16000 cells has to pass the row limit, so that only the sum can fail: 140 x 16000
  // = 2240000 cells. Raising the grid limit to that or beyond, or lowering the row limit under
  // 16000, breaks this case.
  for (int i = 0; i < 140; ++i)
    rows += R"(<w:tr><w:tc><w:tcPr><w:gridSpan w:val="16000"/></w:tcPr><w:p/></w:tc></w:tr>)";
  rows += "</w:tbl>";
  const std::string tall = read_body(rows);
  // Only the first 200 characters are printed, because a read that wrongly succeeded would return
  // a summary of the entire grid.
  EXPECT_NE(tall.find("kMaxDocxGridCells"), std::string::npos) << tall.substr(0, 200);
}

// Start and end marks lie between runs, so the reader has to carry the set of open ranges from run
// to run and over paragraph ends. In the overlapping case, y and z lie in both ranges, x only in 1
// and w only in 2.
TEST(DocxBodyReader, CommentRangesMarkTheirRuns) {
  struct Case {
    const char* name;
    const char* body;
    const char* expected;
  } cases[] = {
      {"range over runs",
       R"(<w:p><w:r><w:t>a </w:t></w:r><w:commentRangeStart w:id="0"/><w:r><w:t>b</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>c</w:t></w:r>)"
       R"(<w:commentRangeEnd w:id="0"/><w:r><w:commentReference w:id="0"/></w:r><w:r><w:t> d</w:t></w:r></w:p>)",
       "p:normal/left/0/-|a |b{c=0}|c{b,c=0}| d"},
      // Ranges may overlap and cross paragraphs.
      {"overlapping ranges across paragraphs",
       R"(<w:p><w:commentRangeStart w:id="1"/><w:r><w:t>x</w:t></w:r><w:commentRangeStart w:id="2"/><w:r><w:t>y</w:t></w:r></w:p>)"
       R"(<w:p><w:r><w:t>z</w:t></w:r><w:commentRangeEnd w:id="1"/><w:r><w:t>w</w:t></w:r><w:commentRangeEnd w:id="2"/></w:p>)",
       "p:normal/left/0/-|x{c=1}|y{c=1,c=2} || p:normal/left/0/-|z{c=1,c=2}|w{c=2}"},
      // A range on no text, or a reference alone, stands as a run of no text.
      {"points",
       R"(<w:p><w:r><w:t>a</w:t></w:r><w:commentRangeStart w:id="3"/><w:commentRangeEnd w:id="3"/><w:r><w:commentReference w:id="3"/></w:r>)"
       R"(<w:r><w:t>b</w:t></w:r><w:r><w:commentReference w:id="4"/></w:r></w:p><w:p><w:r><w:commentReference w:id="5"/></w:r></w:p>)",
       "p:normal/left/0/-|a|{c=3}|b|{c=4} || p:normal/left/0/-|{c=5}"},
  };
  // The reference that follows a range adds a run only if the comment has no run yet: comment 0
  // already marks b and c, and comment 3 already has its empty run, while 4 and 5 have a reference
  // alone and get one from it.
  for (const Case& c : cases) EXPECT_EQ(read_body(c.body), c.expected) << c.name;
}

// The inner paragraph opens and closes while the outer one is still open, so the outer runs must
// be put aside and taken up again. The inner one ends first and therefore comes first in the
// result. Choice and Fallback hold the same text, and it must appear once, not twice.
TEST(DocxBodyReader, NestedParagraphKeepsTheOuterRuns) {
  const char* body =
      R"(<w:p><w:r><w:t>before</w:t></w:r><w:r><mc:AlternateContent><mc:Choice><w:drawing><wps:txbx><w:txbxContent>)"
      R"(<w:p><w:r><w:t>inside</w:t></w:r></w:p></w:txbxContent></wps:txbx></w:drawing></mc:Choice>)"
      R"(<mc:Fallback><w:pict><v:textbox><w:txbxContent><w:p><w:r><w:t>inside</w:t></w:r></w:p></w:txbxContent></v:textbox></w:pict></mc:Fallback>)"
      R"(</mc:AlternateContent></w:r><w:r><w:t>after</w:t></w:r></w:p>)";
  // The text box's text shows as a paragraph of its own; its drawing stays
  // between the outer runs, a run of no text.
  EXPECT_EQ(read_body(body), "p:normal/left/0/-|inside || p:normal/left/0/-|before||after");
}

TEST(DocxBodyReader, HyperlinksAndPictures) {
  // Two targets name pictures in different ways, one relative to the word folder and one as an
  // absolute path in the package. The target of rIdGone has no entry in the media table below.
  const StringTable rels = {{"rIdL", "https://x.test/a&b"},
                            {"rIdImg", "media/image1.png"},
                            {"rIdAbs", "/word/media/image2.png"},
                            {"rIdGone", "media/missing.png"}};
  // Keys are relative to the word folder, so /word/media/image2.png has to lose its leading /word/
  // before it matches.
  const StringTable media = {{"media/image1.png", "data:image/png;base64,AA=="},
                             {"media/image2.png", "data:image/png;base64,BB=="}};
  EXPECT_EQ(
      read_body(
          R"(<w:p><w:hyperlink r:id="rIdL"><w:r><w:t>l</w:t></w:r></w:hyperlink><w:hyperlink w:anchor="x"><w:r><w:t>a</w:t></w:r></w:hyperlink>)"
          R"(<w:hyperlink r:id="nope"><w:r><w:t>n</w:t></w:r></w:hyperlink></w:p>)",
          rels, media),
      // A link to a place in the document is that place's name; one whose
      // relationship is missing links nowhere.
      "p:normal/left/0/-|l{l=https://x.test/a&b}|a{l=#x}|n");
  // A paragraph that holds just a picture turns into an image block, which takes over the
  // paragraph's centre alignment.
  EXPECT_EQ(read_body(std::string(R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r>)") + kPic +
                          "</w:r></w:p>",
                      rels, media),
            "img:Chart & more/600/center/data:image/png;base64,AA==");
  // 95250 / 9525 is 10 pixels, raised to the minimum width of 80. With no docPr there is no
  // description, so the fixed default text is used.
  EXPECT_EQ(
      read_body(
          R"(<w:p><w:r><w:drawing><wp:extent cx="95250"/><a:blip r:embed="rIdAbs"/></w:drawing></w:r></w:p>)",
          rels, media),
      "img:Immagine Documento/80/left/data:image/png;base64,BB==");
  // 9525000 / 9525 is 1000 pixels, cut to the maximum width of 720.
  EXPECT_EQ(
      read_body(
          R"(<w:p><w:r><w:drawing><wp:extent cx="9525000"/><a:blip r:embed="rIdImg"/></w:drawing></w:r></w:p>)",
          rels, media),
      "img:Immagine Documento/720/left/data:image/png;base64,AA==");
  // A picture whose file cannot be found is left out, never shown as
  // another one; its paragraph stays, a line of no text.
  EXPECT_EQ(read_body(R"(<w:p><w:r><w:drawing><a:blip r:embed="rIdGone"/></w:drawing></w:r></w:p>)",
                      rels, media),
            "p:normal/left/0/-");
  // Here the relationship itself is missing, whereas above it exists and its file does not; both
  // must end the same way.
  EXPECT_EQ(read_body(R"(<w:p><w:r><w:drawing><a:blip r:embed="unknown"/></w:drawing></w:r></w:p>)",
                      rels, media),
            "p:normal/left/0/-");
}

// An explicit entry wins over the fallback: numId 2 is ordered when the table is empty, as in the
// lists case above, and a bullet here.
TEST(DocxBodyReader, ListKindsTableDecides) {
  EXPECT_EQ(
      read_body(
          R"(<w:p><w:pPr><w:numPr><w:numId w:val="2"/></w:numPr></w:pPr><w:r><w:t>a</w:t></w:r></w:p>)",
          {}, {}, {{"2", "bullet"}}),
      "p:bullet/left/0/bullet|a");
}

// A reference the reader does not expand (an entity only a DTD declares, a
// character reference to no character) costs only itself: the paragraph
// keeps the rest of its text and the read notes which reference it was.
TEST(DocxBodyReader, AnUnexpandedReferenceCostsOnlyItself) {
  // Builds the exact message, so a change to its wording in the reader must be made here too. The
  // escaped bytes are the UTF-8 form of an accented a.
  auto note = [](std::string_view reference) {
    return "word/document.xml: riferimento " + std::string(reference) +
           " non espanso (le entit\xC3\xA0 dichiarate in una DTD non vengono lette); letto il "
           "resto del testo";
  };
  struct Case {
    const char* name;
    const char* body;
    // The first case splits its literal after \xA9 because a hex escape takes in every hex digit
    // that follows, and the letter A would become part of it.
    const char* expected;
    // One note is expected even when several references fail: &#0;, the surrogate &#xD800; and
    // &#1114112;, one past the last code point, are all dropped, but only the first is named.
    std::vector<std::string> notes;
  } cases[] = {
      {"declared entity",
       R"(<w:p><w:r><w:t>Prima &custom; dopo &amp; &#233;&#x41;</w:t></w:r></w:p><w:p><w:r><w:t>Poi</w:t></w:r></w:p>)",
       "p:normal/left/0/-|Prima  dopo & \xC3\xA9"
       "A || p:normal/left/0/-|Poi",
       {note("&custom;")}},
      {"character reference to no character",
       R"(<w:p><w:r><w:t>a&#0;b&#xD800;c&#1114112;d</w:t></w:r></w:p>)",
       "p:normal/left/0/-|abcd",
       {note("&#0;")}},
      {"in a table cell",
       R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>x &nbsp;y</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)",
       "t:[x y]",
       {note("&nbsp;")}},
      {"a '&' that starts no reference stays",
       R"(<w:p><w:r><w:t>A & B &amp C;</w:t></w:r></w:p>)",
       "p:normal/left/0/-|A & B &amp C;",
       {}},
  };
  for (const auto& c : cases) {
    // The collector is not passed to read_body, so it has to exist before the read starts. A new
    // one for each case keeps notes from running into the next.
    ReadNotes notes;
    EXPECT_EQ(read_body(c.body), c.expected) << c.name;
    EXPECT_EQ(notes.notes(), c.notes) << c.name;
  }
}

TEST(DocxBodyReader, MalformedXmlIsAnError) {
  auto blocks = parse_word_document_xml("<w:body><w:p></w:r></w:body>", {}, {}, {});
  // ASSERT leaves the test when the parse succeeds, so error() is read only when there is an
  // error.
  ASSERT_FALSE(blocks.has_value());
  EXPECT_TRUE(blocks.error().starts_with("XML parse error in word/document.xml: "))
      << blocks.error();
}

}  // namespace
}  // namespace tavro::docx
