// What both spreadsheet formats hold crosses from one to the other: a
// sheet's links, the turn of its cells' text and its page's margins, its
// validations and its pictures, written as XLSX or ODS and read back, in
// every order, come back as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <vector>

#include "core/formats/formats.h"
#include "core/formats/workbook_crossing.h"
#include "core/util/base64.h"
#include "core/util/read_notes.h"
#include "core/xlsx/xlsx.h"
#include "support/zip_entries.h"

namespace tavro::formats {
namespace {

using package::PackageFormat;

// Base workbook for the tests below, which copy it and add to it. "Dati" holds links, turned text
// and page setup; "Altro" is there so that the inner link to Altro!B2 has a sheet to point at.
// Several tests compare against these exact values, so a change here moves their expectations too.
workbook::XlsxWorkbook crossing_workbook() {
  workbook::XlsxWorkbook wb;
  wb.title = "Viaggio.xlsx";
  workbook::XlsxSheet sheet;
  sheet.id = "sheet-1";
  sheet.name = "Dati";
  sheet.cells["A1"].raw = "sito";
  sheet.cells["A2"].raw = "dentro";
  sheet.cells["B1"].raw = "su";
  // A style is changed through edit() and read through -> or get(). The three cells take a turn
  // up, a turn down and stacked letters, since a negative angle and stacking can each be lost
  // while a positive angle still crosses.
  sheet.cells["B1"].style.edit().rotation = 45;
  sheet.cells["B2"].raw = "giù";
  sheet.cells["B2"].style.edit().rotation = -30;
  sheet.cells["B3"].raw = "pila";
  sheet.cells["B3"].style.edit().stacked = true;
  // The links are later compared as whole entries, and their texts "sito" and "dentro" are also
  // what A1 and A2 hold. One link goes to an address and one to a place in the workbook, so both
  // kinds are crossed.
  sheet.hyperlinks = {{"A1", "https://example.com/", std::nullopt, "sito", std::nullopt},
                      {"A2", std::nullopt, "Altro!B2", "dentro", std::nullopt}};
  workbook::XlsxPrintSetup print;
  print.orientation = "landscape";
  print.paper = "A4";
  print.header = "&CRiepilogo";
  print.footer = "&CPagina &P";
  // Six different values, at least 0.1 apart, so that two margins put in each other's place fail
  // the check, whose tolerance is 1e-5.
  print.margins = workbook::XlsxPageMargins{0.5, 0.6, 1.0, 0.9, 0.4, 0.3};
  sheet.print = print;
  workbook::XlsxSheet other;
  other.id = "sheet-2";
  other.name = "Altro";
  other.cells["B2"].raw = "qui";
  wb.sheets = {sheet, other};
  return wb;
}

// Writes a copy of the workbook in one format and reads the bytes back. It returns a value, so it
// cannot use ASSERT: a failed write or read marks the test failed and gives a workbook of no
// sheets. A caller that asserts the number of sheets before indexing stops there.
workbook::XlsxWorkbook through(const workbook::XlsxWorkbook& wb, PackageFormat as) {
  auto bytes = write_workbook(file_format(as), workbook::XlsxWorkbook(wb));
  EXPECT_TRUE(bytes) << bytes.error();
  if (!bytes) return {};
  // The name handed to the reader carries the extension of the format just written.
  auto back = read_workbook(*bytes, as == PackageFormat::kXlsx ? "v.xlsx" : "v.ods");
  EXPECT_TRUE(back) << back.error();
  return back ? std::move(*back) : workbook::XlsxWorkbook{};
}

// The workbook written and read in each format of `way` in turn.
workbook::XlsxWorkbook through_all(workbook::XlsxWorkbook wb,
                                   const std::vector<PackageFormat>& way) {
  // Each step starts from what the step before read, so a loss in one format shows at the end of
  // the way. An empty way gives the workbook back unchanged.
  for (PackageFormat as : way) wb = through(wb, as);
  return wb;
}

// Names a way for the failure trace: xlsx then ods gives " xlsx ods", with a space before each
// name.
std::string way_name(const std::vector<PackageFormat>& way) {
  std::string name;
  for (PackageFormat as : way) name += as == PackageFormat::kXlsx ? " xlsx" : " ods";
  return name;
}

// Compares the six margins one by one and within 1e-5 rather than for equality, since lengths
// written as text and converted between units may differ in their last digits.
void expect_margins_near(const workbook::XlsxPageMargins& got,
                         const workbook::XlsxPageMargins& want) {
  EXPECT_NEAR(got.left, want.left, 1e-5);
  EXPECT_NEAR(got.right, want.right, 1e-5);
  EXPECT_NEAR(got.top, want.top, 1e-5);
  EXPECT_NEAR(got.bottom, want.bottom, 1e-5);
  EXPECT_NEAR(got.header, want.header, 1e-5);
  EXPECT_NEAR(got.footer, want.footer, 1e-5);
}

TEST(WorkbookCrossing, LinksTurnsAndMarginsCrossBothWays) {
  // Two crossings, one in each direction, ODS written twice in a row, and a round trip that must
  // end in the format it began with.
  const std::vector<std::vector<PackageFormat>> ways = {
      {PackageFormat::kXlsx, PackageFormat::kOds},
      {PackageFormat::kOds, PackageFormat::kXlsx},
      {PackageFormat::kOds, PackageFormat::kOds},
      {PackageFormat::kXlsx, PackageFormat::kOds, PackageFormat::kXlsx},
  };
  // Kept unchanged beside the crossed workbook, so that what is expected is read from it rather
  // than written out twice.
  const workbook::XlsxWorkbook start = crossing_workbook();
  for (const auto& way : ways) {
    SCOPED_TRACE(way_name(way));
    const workbook::XlsxWorkbook wb = through_all(start, way);
    // Stops here when a step failed and gave an empty workbook, before sheets[0] and sheets[1] are
    // read.
    ASSERT_EQ(wb.sheets.size(), 2u);
    const workbook::XlsxSheet& s = wb.sheets[0];
    EXPECT_EQ(s.hyperlinks, start.sheets[0].hyperlinks);
    EXPECT_EQ(s.cells.find("B1")->second.style->rotation, 45);
    EXPECT_EQ(s.cells.find("B2")->second.style->rotation, -30);
    EXPECT_EQ(s.cells.find("B3")->second.style->stacked, true);
    // A1 was given no rotation, so it must come back with none rather than with an explicit 0.
    EXPECT_EQ(s.cells.find("A1")->second.style->rotation, std::nullopt);
    // Both levels are optional: a sheet may have no page setup, and a page setup no margins. They
    // are asserted before the dereferences that follow.
    ASSERT_TRUE(s.print && s.print->margins);
    expect_margins_near(*s.print->margins, *start.sheets[0].print->margins);
    EXPECT_EQ(s.print->orientation, "landscape");
    EXPECT_EQ(s.print->paper, "A4");
    EXPECT_EQ(s.print->header, "&CRiepilogo");
    // The second sheet has no links of its own, so one found here would have come from the first.
    EXPECT_TRUE(wb.sheets[1].hyperlinks.empty());
  }
}

// A validation crosses with its list, given by a range or a name or as items,
// its bounds and its messages, and comes back the same in either order.
TEST(WorkbookCrossing, ValidationsCrossWithTheirListsAndMessages) {
  // The attributes as they stand in the element's tag, with the space that parts them from what
  // comes before. They are compared as text at the end, so their order and spacing count, and the
  // apostrophe in the message must come back unescaped.
  constexpr std::string_view kMessages =
      R"( showInputMessage="1" showErrorMessage="1" errorStyle="warning" errorTitle="Regione")"
      R"( error="Scegli dall'elenco" promptTitle="Dove" prompt="Una regione")";
  workbook::XlsxWorkbook start = crossing_workbook();
  // The same four cells that the first rule names by a range, so the second rule can reach its
  // list by name.
  start.named_ranges["Regioni"] = "Dati!$H$1:$H$4";
  // Builds a rule with its model fields and, beside them, the pieces of XML a reader keeps: the
  // attributes and the first formula as written.
  auto rule = [](std::string sqref, std::string type, std::optional<std::string> op, std::string f1,
                 std::optional<std::string> f2, std::string_view attributes,
                 std::string_view formula1) {
    workbook::XlsxDataValidationRule r{std::move(sqref), std::move(type), std::move(op),
                                       std::move(f1),    std::move(f2),   true,
                                       std::nullopt};
    // The kept form is made only when there is a piece to put in it, so a rule such as F2's has
    // none at all, and an empty piece is not stored as an empty string.
    if (!attributes.empty() || !formula1.empty()) r.kept.emplace();
    if (!attributes.empty()) r.kept->xml.emplace(workbook::kValidationKeptAttributes, attributes);
    if (!formula1.empty()) r.kept->xml.emplace(workbook::kValidationKeptFormula1, formula1);
    return r;
  };
  // A list by range, by name and as written items, then a number between two bounds and a text
  // length with a single bound. The written items have no kept formula, and their showDropDown
  // attribute is the one piece kept for them.
  start.sheets[0].validations = {
      rule("B2:B9", "list", std::nullopt, "$H$1:$H$4", std::nullopt, kMessages, "$H$1:$H$4"),
      rule("C2", "list", std::nullopt, "Regioni", std::nullopt, "", "Regioni"),
      rule("D2:D3", "list", std::nullopt, "Nord,Sud", std::nullopt, R"( showDropDown="1")", ""),
      rule("E2", "whole", "between", "1", "10", R"( showErrorMessage="1")", ""),
      rule("F2", "textLength", "lessThanOrEqual", "5", std::nullopt, "", ""),
  };
  // The first way stops in ODS, which checks the ODS reader by itself; the others go on to XLSX,
  // where an error made in ODS could otherwise be hidden or undone.
  const std::vector<std::vector<PackageFormat>> ways = {
      {PackageFormat::kOds},
      {PackageFormat::kOds, PackageFormat::kXlsx},
      {PackageFormat::kXlsx, PackageFormat::kOds, PackageFormat::kXlsx},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way_name(way));
    const workbook::XlsxWorkbook wb = through_all(start, way);
    const auto& got = wb.sheets[0].validations;
    const auto& want = start.sheets[0].validations;
    // Rules are compared by position, so their number must match before indexing, and a change in
    // their order shows as a difference of sqref.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(want[i].sqref);
      EXPECT_EQ(got[i].sqref, want[i].sqref);
      EXPECT_EQ(got[i].validation_type, want[i].validation_type);
      // An operator left out means "between", so a reader may leave it empty or write it out. The
      // list rules start with none and match either way.
      EXPECT_EQ(got[i].op.value_or("between"), want[i].op.value_or("between"));
      EXPECT_EQ(got[i].formula1, want[i].formula1);
      EXPECT_EQ(got[i].formula2, want[i].formula2);
      for (std::string_view piece :
           {workbook::kValidationKeptAttributes, workbook::kValidationKeptFormula1}) {
        // A missing piece counts as an empty one. For D2:D3 no first formula was kept, so the
        // check passes when the crossed rule has none, and fails when one was made up.
        const std::string* a = kept_xml(got[i].kept, piece);
        const std::string* b = kept_xml(want[i].kept, piece);
        EXPECT_EQ(a ? *a : "", b ? *b : "") << piece;
      }
    }
  }
}

// A workbook as the XLSX reader gives one of another program's with a
// picture on its sheet: a one-cell anchor at C3, 0.1 cm right and 0.2 cm
// down of the cell's corner, 5 x 2.5 cm, with its media part.
constexpr std::string_view kCrossingPicture = "\x89PNG\r\n\x1a\nnon un vero PNG";

// The three kept pieces depend on one another: the anchor names the picture by rId1, the
// relationships lead rId1 to the media part, and the tag declares the prefixes the anchor uses.
// Lengths are in EMU, 360000 to the centimetre: 36000 is 0.1 cm, 72000 is 0.2 cm and 1800000 by
// 900000 is 5 by 2.5 cm.
workbook::XlsxWorkbook picture_workbook() {
  workbook::XlsxWorkbook wb = crossing_workbook();
  // Passthrough parts are held as base64 text under their path in the package, so the picture's
  // bytes are encoded here and decoded again before they are compared.
  wb.passthrough_parts["xl/media/image1.png"] = base64_encode(kCrossingPicture);
  KeptForm& kept = wb.sheets[0].kept.emplace();
  // Columns and rows count from 0 in an anchor, so 2 and 2 are C3.
  kept.xml["drawing:anchors"] =
      "<xdr:oneCellAnchor><xdr:from><xdr:col>2</xdr:col><xdr:colOff>36000</xdr:colOff>"
      "<xdr:row>2</xdr:row><xdr:rowOff>72000</xdr:rowOff></xdr:from>"
      "<xdr:ext cx=\"1800000\" cy=\"900000\"/><xdr:pic><xdr:nvPicPr>"
      "<xdr:cNvPr id=\"2\" name=\"Logo\"/><xdr:cNvPicPr/></xdr:nvPicPr><xdr:blipFill>"
      "<a:blip r:embed=\"rId1\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill>"
      "<xdr:spPr><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic>"
      "<xdr:clientData/></xdr:oneCellAnchor>";
  // The target is relative to the folder of the drawing, so ../media/image1.png comes to
  // xl/media/image1.png, the key the part was stored under.
  kept.xml["drawing:rels"] =
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
      "Target=\"../media/image1.png\"/>";
  kept.xml["drawing:tag"] =
      "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
  return wb;
}

// The first number after `name` in `text` (an element's text or an
// attribute's value), or -1.
long long number_after(const std::string& text, const std::string& name) {
  // The name is put into the pattern as it is, so it must hold no character special to a regex.
  // What stands between the name and the first digit is skipped.
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(name + "[^0-9]*([0-9]+(\\.[0-9]+)?)"))) return -1;
  // Lengths in svg attributes are decimal centimetres and are returned in millionths: "2.258cm"
  // gives 2258000. Other names hold whole EMU or indexes and are returned as they stand, so the
  // two kinds can both be compared as integers.
  return std::llround(std::stod(m[1].str()) * (name.starts_with("svg:") ? 1e6 : 1.0));
}

// A picture crosses with its bytes, its cell, where it stands in the cell
// and its size: into an ODS as a frame of the picture's part, and back.
TEST(WorkbookCrossing, PicturesCrossWithTheirCellSizeAndBytes) {
  // The last way crosses three times and ends in ODS, so small errors of place or size can add up
  // before they are checked.
  const std::vector<std::vector<PackageFormat>> ways = {
      {PackageFormat::kXlsx, PackageFormat::kOds},
      {PackageFormat::kOds, PackageFormat::kXlsx},
      {PackageFormat::kXlsx, PackageFormat::kOds, PackageFormat::kXlsx, PackageFormat::kOds},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way_name(way));
    const workbook::XlsxWorkbook wb = through_all(picture_workbook(), way);
    const workbook::XlsxSheet& sheet = wb.sheets[0];
    ASSERT_TRUE(sheet.kept);
    // The two formats keep a picture in different places and units, so the last format of the way
    // decides which checks apply.
    if (way.back() == PackageFormat::kOds) {
      ASSERT_TRUE(wb.kept);
      std::string bytes, frame;
      // In a workbook read from an ODS the picture's part is under the workbook's kept form, not
      // among the passthrough parts, and its value is base64 too.
      for (const auto& [key, value] : wb.kept->xml) {
        if (key.starts_with("part:Pictures/")) bytes = value;
      }
      // Placed on the sheet: C3's corner is two columns and rows of our
      // ODS's default size (2.258 cm, 0.452 cm) from the sheet's.
      for (const auto& [key, value] : sheet.kept->xml) {
        // A frame is kept either among the shapes placed on the sheet or under a key of its own
        // cell. Both forms are accepted and told apart further down.
        if (key == "table:shapes" || key.starts_with("frame:")) frame += value;
      }
      EXPECT_EQ(base64_decode(bytes).value_or(""), kCrossingPicture);
      EXPECT_NE(frame.find("draw:image"), std::string::npos) << frame;
      EXPECT_EQ(number_after(frame, "svg:width=\""), 5000000);
      EXPECT_EQ(number_after(frame, "svg:height=\""), 2500000);
      // The kept text tells the two forms apart: shapes on the sheet start with their table:shapes
      // element, while a frame in a cell starts otherwise.
      const bool placed = frame.starts_with("<table:shapes");
      // On the sheet the distance runs from the sheet's corner: two columns of 2.258 cm and 0.1 cm
      // more make 4616000 millionths. In a cell it is 100000 alone. The tolerance of 100 is 0.0001
      // cm.
      EXPECT_NEAR(number_after(frame, "svg:x=\""), (placed ? 2 * 2258'000 : 0) + 100000, 100);
      // The same for the rows: on the sheet, twice 0.452 cm and 0.2 cm more make 1104000; in a
      // cell it is 200000.
      EXPECT_NEAR(number_after(frame, "svg:y=\""), (placed ? 2 * 452'000 : 0) + 200000, 100);
    } else {
      const std::string* anchors = kept_xml(sheet.kept, "drawing:anchors");
      ASSERT_TRUE(anchors);
      EXPECT_EQ(number_after(*anchors, "<xdr:col>"), 2);
      EXPECT_EQ(number_after(*anchors, "<xdr:row>"), 2);
      // Forty EMU are about 0.0001 cm, which leaves room for an offset rounded on its way through
      // centimetres. The cell indexes and the size are still compared exactly.
      EXPECT_NEAR(number_after(*anchors, "<xdr:colOff>"), 36000, 40);
      EXPECT_NEAR(number_after(*anchors, "<xdr:rowOff>"), 72000, 40);
      EXPECT_EQ(number_after(*anchors, "cx=\""), 1800000);
      EXPECT_EQ(number_after(*anchors, "cy=\""), 900000);
      std::string bytes;
      // The part is looked for by its folder, so the name it was given on the way back does not
      // matter. The workbook has one picture, so one part is expected to match.
      for (const auto& [name, value] : wb.passthrough_parts) {
        if (name.starts_with("xl/media/")) bytes = value;
      }
      EXPECT_EQ(base64_decode(bytes).value_or(""), kCrossingPicture);
    }
  }
}

// A picture placed on an XLSX sheet (an absolute anchor) crosses into an
// ODS in the cell under its corner, by the sheet's own column widths and row
// heights; a picture's title and description cross both ways.
TEST(WorkbookCrossing, PicturesPlacedOnTheSheetAndTheirDescriptionsCross) {
  using enum PackageFormat;
  // Shared by both anchors, so that the cases differ in nothing but how the place is given. The
  // ampersand in the description is escaped, which shows whether it is escaped twice or not at all
  // on the way.
  const std::string pic =
      "<xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"2\" name=\"Logo\" descr=\"Il logo &amp; il "
      "nome\" title=\"Marchio\"/><xdr:cNvPicPr/></xdr:nvPicPr><xdr:blipFill>"
      "<a:blip r:embed=\"rId1\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill>"
      "<xdr:spPr><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic>"
      "<xdr:clientData/>";
  // Column A 100 pixels wide, B hidden, C the default 64; row 1 30 points
  // high, row 2 the default 15.
  const int64_t x = 100 * 9525 + 64 * 9525 + 36000, y = 30 * 12700 + 15 * 12700 + 72000;
  struct Case {
    const char* name;
    std::string anchor;
  };
  // Two ways to say the same place: 36000 and 72000 EMU into D3. The checks below are therefore
  // the same for both.
  const Case cases[] = {
      {"in a cell",
       "<xdr:oneCellAnchor><xdr:from><xdr:col>3</xdr:col><xdr:colOff>36000</xdr:colOff>"
       "<xdr:row>2</xdr:row><xdr:rowOff>72000</xdr:rowOff></xdr:from>"
       "<xdr:ext cx=\"1800000\" cy=\"900000\"/>" +
           pic + "</xdr:oneCellAnchor>"},
      {"on the sheet", "<xdr:absoluteAnchor><xdr:pos x=\"" + std::to_string(x) + "\" y=\"" +
                           std::to_string(y) + "\"/><xdr:ext cx=\"1800000\" cy=\"900000\"/>" + pic +
                           "</xdr:absoluteAnchor>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    workbook::XlsxWorkbook wb = picture_workbook();
    workbook::XlsxSheet& sheet = wb.sheets[0];
    // Column keys count from 0 and widths are in pixels; row keys count from 1 and heights are in
    // points.
    sheet.col_widths[0] = 100;
    // B has a width although it is hidden. If that width were counted, the picture's place would
    // be taken 64 pixels too far to the left within the columns.
    sheet.col_widths[1] = 64;
    sheet.hidden_cols = {1};
    sheet.row_heights[1] = 30;
    // Replaces the C3 anchor of the shared workbook; its relationships and tag stay, so the
    // picture must go on using rId1 and the same prefixes.
    sheet.kept->xml["drawing:anchors"] = c.anchor;
    const workbook::XlsxWorkbook ods = through(wb, kOds);
    std::string frame;
    for (const auto& [key, value] : ods.sheets[0].kept->xml) {
      if (key == "table:shapes" || key.starts_with("frame:")) frame += value;
    }
    // The title comes before the description and both stand last in the frame, with the ampersand
    // still escaped once.
    EXPECT_NE(frame.find("<svg:title>Marchio</svg:title><svg:desc>Il logo &amp; il nome"
                         "</svg:desc></draw:frame>"),
              std::string::npos)
        << frame;
    // Back in an XLSX, in D3 at the same distance from its corner.
    const workbook::XlsxWorkbook back = through(ods, kXlsx);
    const std::string* anchors = kept_xml(back.sheets[0].kept, "drawing:anchors");
    ASSERT_TRUE(anchors);
    EXPECT_EQ(number_after(*anchors, "<xdr:col>"), 3);
    EXPECT_EQ(number_after(*anchors, "<xdr:row>"), 2);
    // The offset is what is left after column widths or row heights are taken away, so it gathers
    // their rounding; 400 EMU are about 0.001 cm.
    EXPECT_NEAR(number_after(*anchors, "<xdr:colOff>"), 36000, 400);
    EXPECT_NEAR(number_after(*anchors, "<xdr:rowOff>"), 72000, 400);
    // Back in XLSX the two texts are attributes again, the description before the title, and they
    // end the element.
    EXPECT_NE(anchors->find(" descr=\"Il logo &amp; il nome\" title=\"Marchio\"/>"),
              std::string::npos)
        << *anchors;
  }
}

// An ODS's picture placed on the sheet crosses into an XLSX in the cell
// under its corner by the lengths the file gives the columns and rows: an
// optimal row height as the file worked it out, a run of columns however
// long, widths of no whole pixels as written.
TEST(WorkbookCrossing, APicturePlacedOnAnOdsSheetLandsInTheCellItsLengthsPutItIn) {
  // The columns, rows and place of the frame are pieces of the file's own XML. The indexes count
  // from 0, and dx and dy are what is left of x and y inside the cell found.
  struct Case {
    const char* name;
    const char* columns;  // table:table-column elements
    const char* rows;     // table:table-row elements before the one of A-cells
    const char* x;
    const char* y;
    int col, row;
    double dx, dy;  // cm from the cell's corner
  };
  // Three rows of 1.2 cm end at 3.6, so 3.9 is 0.3 into row 3. One column of 3 cm and 70 of 1.3
  // end at 94, so 94.4 is 0.4 into column 71. Thirty-nine of 0.8 cm end at 31.2, so 31.9 is 0.7
  // into column 39; with widths rounded to 30 pixels, forty columns would end at 31.75 and the
  // picture would land one column too far.
  const Case cases[] = {
      {"rows of an optimal height",
       "<table:table-column table:style-name=\"cw\" table:number-columns-repeated=\"4\"/>",
       "<table:table-row table:style-name=\"ro\" table:number-rows-repeated=\"3\">"
       "<table:table-cell/></table:table-row>",
       "1cm", "3.9cm", 0, 3, 1, 0.3},
      {"a long run of columns past those used",
       "<table:table-column table:style-name=\"cw\"/>"
       "<table:table-column table:style-name=\"cn\" table:number-columns-repeated=\"100\"/>",
       "", "94.4cm", "0.1cm", 71, 0, 0.4, 0.1},
      {"widths of no whole pixels",
       "<table:table-column table:style-name=\"cf\" table:number-columns-repeated=\"40\"/>", "",
       "31.9cm", "0.1cm", 39, 0, 0.7, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A small ODS written by hand rather than by our writer, so that it can hold lengths and
    // repeats of our choosing. The styles cw, cn, cf and ro are the ones the cases name. The frame
    // stands among the table's shapes, before the columns and rows its place depends on.
    const std::string content =
        std::string(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
            "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
            "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
            "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
            "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
            "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
            "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
            "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><office:automatic-styles>"
            "<style:style style:name=\"cw\" style:family=\"table-column\">"
            "<style:table-column-properties style:column-width=\"3cm\"/></style:style>"
            "<style:style style:name=\"cn\" style:family=\"table-column\">"
            "<style:table-column-properties style:column-width=\"1.3cm\"/></style:style>"
            "<style:style style:name=\"cf\" style:family=\"table-column\">"
            "<style:table-column-properties style:column-width=\"0.8cm\"/></style:style>"
            "<style:style style:name=\"ro\" style:family=\"table-row\">"
            "<style:table-row-properties style:row-height=\"1.2cm\" "
            "style:use-optimal-row-height=\"true\"/></style:style>"
            "</office:automatic-styles><office:body><office:spreadsheet>"
            "<table:table table:name=\"Dati\"><table:shapes><draw:frame "
            "draw:name=\"Logo\" svg:width=\"2cm\" svg:height=\"1cm\" svg:x=\"") +
        c.x + "\" svg:y=\"" + c.y +
        "\"><draw:image xlink:href=\"Pictures/logo.png\"/></draw:frame></table:shapes>" +
        c.columns + c.rows +
        "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>su</text:p>"
        "</table:table-cell></table:table-row></table:table></office:spreadsheet></office:body>"
        "</office:document-content>";
    // The link in the frame, Pictures/logo.png, must match the name of the entry, or the picture
    // would have no bytes to cross with.
    auto wb = read_workbook(
        test_support::make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                {"content.xml", content},
                                {"Pictures/logo.png", std::string(kCrossingPicture)}}),
        "p.ods");
    ASSERT_TRUE(wb) << wb.error();
    const workbook::XlsxWorkbook back = through(*wb, PackageFormat::kXlsx);
    // A failed crossing gives a workbook of no sheets, which must not be indexed.
    ASSERT_FALSE(back.sheets.empty());
    const std::string* anchors = kept_xml(back.sheets[0].kept, "drawing:anchors");
    ASSERT_TRUE(anchors);
    EXPECT_EQ(number_after(*anchors, "<xdr:col>"), c.col) << *anchors;
    EXPECT_EQ(number_after(*anchors, "<xdr:row>"), c.row) << *anchors;
    // The case gives centimetres and the anchor EMU: 0.3 cm is 108000.
    EXPECT_NEAR(number_after(*anchors, "<xdr:colOff>"), c.dx * 360000, 400);
    EXPECT_NEAR(number_after(*anchors, "<xdr:rowOff>"), c.dy * 360000, 400);
  }
}

// A picture's part crosses into an ODS under the media type an XLSX save
// declares for it, whatever the case of its extension.
TEST(WorkbookCrossing, APicturesMediaTypeIsTheOneAnXlsxDeclares) {
  struct Case {
    const char* file;
    const char* type;
  };
  // The upper-case JPG checks that the extension is matched whatever its case, and tif that the
  // type is not made from the extension alone, since it is image/tiff and not image/tif.
  constexpr Case cases[] = {
      {"image1.png", "image/png"},   {"image1.JPG", "image/jpeg"},    {"image1.jpeg", "image/jpeg"},
      {"image1.emf", "image/x-emf"}, {"image1.svg", "image/svg+xml"}, {"image1.tif", "image/tiff"},
      {"image1.webp", "image/webp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    workbook::XlsxWorkbook wb = picture_workbook();
    // Drops the shared PNG, so that the part named by the case is the one picture left, and no
    // other can supply a type.
    wb.passthrough_parts.clear();
    wb.passthrough_parts[std::string("xl/media/") + c.file] = base64_encode(kCrossingPicture);
    // The relationship keeps its id, which the anchor still names, and leads it to the file of
    // this case.
    wb.sheets[0].kept->xml["drawing:rels"] =
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
        "Target=\"../media/" +
        std::string(c.file) + "\"/>";
    // Called directly, without writing a file: it changes the workbook in place, and the types are
    // then read from its kept form.
    xlsx_pictures_to_ods(wb);
    ASSERT_TRUE(wb.kept);
    // The type is kept under the part's path in the ODS, which has the file's name unchanged, case
    // included.
    const std::string* type = kept_xml(wb.kept, std::string("manifest:Pictures/") + c.file);
    ASSERT_TRUE(type);
    EXPECT_EQ(*type, c.type);
    // Where the XLSX side also gives a type for this name, the two must agree, so a type changed
    // in one place and not in the other is caught. Where it gives none, the expected type above is
    // the check.
    if (auto declared = xlsx::media_content_type(c.file)) {
      EXPECT_EQ(*type, *declared);
    }
  }
}

// A note keeps who wrote it and when in either format and across (an XLSX
// keeps the date in the note's threaded comment); a note of no author's gets
// none.
TEST(WorkbookCrossing, NotesKeepTheirAuthorAndDate) {
  workbook::XlsxWorkbook start = crossing_workbook();
  start.sheets[0].cells["C2"].raw = "12";
  start.sheets[0].cells["C3"].raw = "13";
  auto& signed_style = start.sheets[0].cells["C2"].style.edit();
  // The ampersand here and the angle brackets in the author's name have a meaning in XML, so the
  // note shows whether both writers escape them and both readers undo it.
  signed_style.note = "Controlla & rivedi";
  signed_style.note_author = "Maria <Rossi>";
  signed_style.note_date = "2026-03-04T10:20:00";
  signed_style.note_shown = true;  // shown at all times, the others only pointed at
  // Text alone, with no author, date or shown state, beside a note that has them all. It would
  // pick them up if a reader carried values over from one note to the next.
  start.sheets[0].cells["C3"].style.edit().note = "senza firma";
  // A note on a cell of no value, beyond the sheet's values.
  auto& empty_style = start.sheets[0].cells["F9"].style.edit();
  empty_style.note = "cella vuota";
  empty_style.note_author = "Anna";
  empty_style.note_date = "2026-03-05T08:00:00";
  empty_style.note_shown = true;
  // Each format alone, each order of the two, one way that returns to ODS, and XLSX twice, where
  // the second save starts from the comments read back from the first.
  const std::vector<std::vector<PackageFormat>> ways = {
      {PackageFormat::kOds},
      {PackageFormat::kXlsx},
      {PackageFormat::kOds, PackageFormat::kXlsx},
      {PackageFormat::kXlsx, PackageFormat::kOds},
      {PackageFormat::kOds, PackageFormat::kXlsx, PackageFormat::kOds},
      {PackageFormat::kXlsx, PackageFormat::kXlsx},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way_name(way));
    const workbook::XlsxWorkbook wb = through_all(start, way);
    const auto& cells = wb.sheets[0].cells;
    // A cell lost on the way ends the test here, before the iterators are dereferenced.
    ASSERT_TRUE(cells.find("C2") != cells.end() && cells.find("C3") != cells.end());
    const workbook::XlsxCellStyle& got = cells.find("C2")->second.style.get();
    EXPECT_EQ(got.note, "Controlla & rivedi");
    EXPECT_EQ(got.note_author, "Maria <Rossi>");
    EXPECT_EQ(got.note_date, "2026-03-04T10:20:00");
    EXPECT_EQ(got.note_shown, true);
    const workbook::XlsxCellStyle& plain = cells.find("C3")->second.style.get();
    EXPECT_EQ(plain.note, "senza firma");
    EXPECT_EQ(plain.note_author, std::nullopt);
    // A shown state never set must stay absent rather than become false.
    EXPECT_EQ(plain.note_shown, std::nullopt);
    // The cell has no value and would be easy to leave out when written, and its note with it. It
    // must come back with its note and still with an empty value.
    auto empty = cells.find("F9");
    ASSERT_TRUE(empty != cells.end());
    EXPECT_EQ(empty->second.raw, "");
    EXPECT_EQ(empty->second.style->note, "cella vuota");
    EXPECT_EQ(empty->second.style->note_author, "Anna");
    EXPECT_EQ(empty->second.style->note_date, "2026-03-05T08:00:00");
    EXPECT_EQ(empty->second.style->note_shown, true);
  }
}

// What the other format cannot hold is named by the save: an ODS's pivot
// table, a validation of no model's condition and a note's date that is no
// date and time in an XLSX, an XLSX's pivot table, its threads' replies and
// phonetic runs in an ODS; a save in the file's own format names nothing.
TEST(WorkbookCrossing, ASaveNamesWhatTheOtherFormatLeavesOut) {
  // Stands for a workbook read from an ODS: it is made of the kept pieces such a file leaves, on
  // top of the shared sheets.
  workbook::XlsxWorkbook from_ods = crossing_workbook();
  from_ods.kept.emplace().xml["table:data-pilot-tables"] =
      "<table:data-pilot-tables><table:data-pilot-table table:name=\"Vendite\"/>"
      "</table:data-pilot-tables>";
  // The date on A1 can be kept in an XLSX and the one on A2 cannot, so the expected note must name
  // A2 and not A1.
  from_ods.sheets[0].cells["A1"].style.edit().note = "vista";
  from_ods.sheets[0].cells["A1"].style.edit().note_date = "2026-03-04T10:20:00";
  from_ods.sheets[0].cells["A2"].style.edit().note = "di marzo";
  from_ods.sheets[0].cells["A2"].style.edit().note_date = "marzo 2026";
  workbook::XlsxDataValidationRule other;
  other.sqref = "B2:B4";
  // The type for a condition the model has no form for; the condition itself is then held as text
  // in the first formula, and the save quotes it from there.
  other.validation_type = std::string(workbook::kValidationOther);
  other.formula1 = "of:cell-content-is-whole-number() and cell-content-is-in-list(1;2)";
  from_ods.sheets[0].validations = {other};
  workbook::XlsxWorkbook from_xlsx = crossing_workbook();
  from_xlsx.passthrough_parts["xl/pivotTables/pivotTable1.xml"] = base64_encode("<x/>");
  // The relationships of the pivot table lie under the same folder but are no table. One note is
  // expected, so they must not be counted as a second.
  from_xlsx.passthrough_parts["xl/pivotTables/_rels/pivotTable1.xml.rels"] = base64_encode("<x/>");
  from_xlsx.sheets[0].cells["C5"].raw = "東京";
  // Makes the sheet's kept form, so it has to come before the relationships are added through it.
  // The run's own text equals the cell's value, and the reading over it is the part an ODS leaves
  // out.
  from_xlsx.sheets[0].kept.emplace().xml["rich:C5"] =
      "<t>東京</t><rPh sb=\"0\" eb=\"2\"><t>トウキョウ</t></rPh><phoneticPr fontId=\"1\"/>";
  // A thread with a reply at B7.
  from_xlsx.sheets[0].kept->xml["rels"] =
      "<Relationship Id=\"rId3\" Type=\"http://schemas.microsoft.com/office/2017/10/"
      "relationships/threadedComment\" Target=\"../threadedComments/threadedComment1.xml\"/>";
  // The second comment names the first as its parent, which makes it a reply. The relationship
  // above leads from the sheet to this part and so tells which sheet B7 is on.
  from_xlsx.passthrough_parts["xl/threadedComments/threadedComment1.xml"] = base64_encode(
      "<ThreadedComments><threadedComment ref=\"B7\" id=\"{1}\"><text>a</text>"
      "</threadedComment><threadedComment ref=\"B7\" id=\"{2}\" parentId=\"{1}\">"
      "<text>b</text></threadedComment></ThreadedComments>");
  struct Case {
    const workbook::XlsxWorkbook* wb;
    PackageFormat as;
    std::vector<std::string> notes;
  };
  // The messages are compared word for word and in order, as the user would read them. The closing
  // words for "and the others" are there even when a single cell is concerned, as with A2, B7 and
  // C5. An empty list means the save must stay silent.
  const Case cases[] = {
      {&from_ods,
       PackageFormat::kXlsx,
       {"Tabella pivot lasciata fuori: l'XLSX non tiene la tabella pivot \"Vendite\" dell'ODS; "
        "le sue celle restano valori",
        "Convalida lasciata fuori: l'XLSX non tiene la condizione \"of:cell-content-is-whole-"
        "number() and cell-content-is-in-list(1;2)\" della convalida dell'ODS (\"Dati\" B2:B4)",
        "Data delle note lasciata fuori: un commento XLSX non tiene la data della nota (\"Dati\" "
        "A2 e le altre)"}},
      {&from_ods, PackageFormat::kOds, {}},
      {&from_xlsx,
       PackageFormat::kOds,
       {"Tabella pivot lasciata fuori: l'ODS non tiene la tabella pivot dell'XLSX "
        "(xl/pivotTables/pivotTable1.xml); le sue celle restano valori",
        "Risposte delle note lasciate fuori: l'ODS non tiene le risposte ai commenti dell'XLSX "
        "(\"Dati\" B7 e le altre)",
        "Guida fonetica lasciata fuori: l'ODS non tiene la lettura fonetica del testo (\"Dati\" "
        "C5 e gli altri)"}},
      {&from_xlsx, PackageFormat::kXlsx, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(way_name({c.as}));
    // It is not passed to the writer but gathers what is noted while it is alive, so it has to
    // stand before the write. A new one for each case keeps the notes of one save out of the next.
    ReadNotes notes;
    auto bytes = write_workbook(file_format(c.as), workbook::XlsxWorkbook(*c.wb));
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(notes.take(), c.notes);
  }
}

// Rich text runs of each look, as an XLSX writes them, one cell each.
struct RichCrossingCase {
  const char* name;
  // Compared as text after a crossing, so the order of the properties inside rPr and the xml:space
  // attribute must be those our XLSX side writes.
  const char* runs;
  bool bold_cell = false;  // a run of no weight of its own is not bold in it
};
// The position of a case decides its cell: the first is A11 and the last A18. Later checks name
// A12, A14, A16, A17 and A18 directly, and the names of the text styles follow the same order, so
// a new case belongs at the end.
constexpr RichCrossingCase kRichCrossingCases[] = {
    {"bold",
     "<r><rPr><b/></rPr><t xml:space=\"preserve\">Grassetto</t></r>"
     "<r><t xml:space=\"preserve\"> e piano</t></r>"},
    {"italic underlined",
     "<r><t xml:space=\"preserve\">un </t></r>"
     "<r><rPr><i/><u/></rPr><t xml:space=\"preserve\">corsivo</t></r>"},
    {"double underline, struck",
     "<r><rPr><strike/><u val=\"double\"/></rPr><t xml:space=\"preserve\">via</t></r>"
     "<r><t xml:space=\"preserve\">resta</t></r>"},
    {"colour and size",
     "<r><rPr><sz val=\"14\"/><color rgb=\"FFC00000\"/></rPr>"
     "<t xml:space=\"preserve\">Rosso</t></r>"
     "<r><rPr><b/><sz val=\"10.5\"/></rPr><t xml:space=\"preserve\"> piccolo"
     "</t></r>"},
    {"font",
     "<r><rPr><rFont val=\"Liberation Serif\"/></rPr>"
     "<t xml:space=\"preserve\">Serif</t></r><r><t xml:space=\"preserve\"> &amp; "
     "altro</t></r>"},
    {"raised and lowered",
     "<r><t xml:space=\"preserve\">H</t></r>"
     "<r><rPr><vertAlign val=\"subscript\"/></rPr>"
     "<t xml:space=\"preserve\">2</t></r><r><t xml:space=\"preserve\">O m"
     "</t></r><r><rPr><vertAlign val=\"superscript\"/></rPr>"
     "<t xml:space=\"preserve\">3</t></r>"},
    {"lines and spaces",
     "<r><rPr><b/><i/></rPr><t xml:space=\"preserve\">prima\nseconda</t></r>"
     "<r><t xml:space=\"preserve\">  e\tpoi</t></r>"},
    {"in a bold cell",
     "<r><rPr><b/></rPr><t xml:space=\"preserve\">forte</t></r>"
     "<r><rPr><i/></rPr><t xml:space=\"preserve\"> lieve</t></r>",
     true},
};

workbook::XlsxWorkbook rich_crossing_workbook() {
  workbook::XlsxWorkbook wb = crossing_workbook();
  workbook::XlsxSheet& sheet = wb.sheets[0];
  KeptForm& kept = sheet.kept.emplace();
  // Raised before use, so the first case goes to A11, below the cells of the shared workbook. The
  // test counts the same way and must start from the same number.
  uint64_t row = 10;
  for (const RichCrossingCase& c : kRichCrossingCases) {
    const std::string ref = "A" + std::to_string(++row);
    std::string text;
    std::regex t("<t xml:space=\"preserve\">([^<]*)</t>");
    const std::string runs = c.runs;
    // The cell's value is put together from the texts of its runs, since runs whose text differs
    // from the value are not carried over. For the font case "Serif" and " &amp; altro" make
    // "Serif & altro" once the entity is undone.
    for (std::sregex_iterator it(runs.begin(), runs.end(), t), end; it != end; ++it)
      text += (*it)[1].str();
    text = std::regex_replace(text, std::regex("&amp;"), "&");
    sheet.cells[ref].raw = text;
    if (c.bold_cell) sheet.cells[ref].style.edit().bold = true;
    kept.xml["rich:" + ref] = c.runs;
  }
  return wb;
}

// A cell's runs cross with their text and look: an XLSX's into an ODS as
// spans of text styles, and back as the same runs; an ODS's spans into an
// XLSX and back as the same spans of the same styles. An edited cell
// crosses as its plain text.
TEST(WorkbookCrossing, RichTextRunsCrossWithTheirLooks) {
  using enum PackageFormat;
  // Written and read once first, so that both directions start from a workbook as the reader gives
  // it, not from one made by hand.
  const workbook::XlsxWorkbook xlsx = through(rich_crossing_workbook(), kXlsx);
  const workbook::XlsxWorkbook back = through_all(xlsx, {kOds, kXlsx});
  const workbook::XlsxWorkbook ods = through(xlsx, kOds);
  const workbook::XlsxWorkbook ods_again = through_all(ods, {kXlsx, kOds});
  // The text styles the spans of a cell name, in order.
  auto span_styles = [](const workbook::XlsxWorkbook& wb, const std::string& paragraphs) {
    // Gives the definitions of the styles in place of their names, one a line. The name is cut out
    // of each, so two workbooks can be compared by look even if they number styles differently. A
    // style that is named but not kept shows as "?".
    std::string out;
    std::regex name("text:style-name=\"([^\"]+)\"");
    for (std::sregex_iterator it(paragraphs.begin(), paragraphs.end(), name), end; it != end;
         ++it) {
      const std::string* style = kept_xml(wb.kept, "style:" + (*it)[1].str());
      out += style ? std::regex_replace(*style, std::regex("style:name=\"[^\"]+\""), "") : "?";
      out += '\n';
    }
    return out;
  };
  // The same count as when the workbook was made, so each case finds its own cell.
  uint64_t row = 10;
  for (const RichCrossingCase& c : kRichCrossingCases) {
    SCOPED_TRACE(c.name);
    const std::string ref = "A" + std::to_string(++row);
    const std::string* runs = kept_xml(back.sheets[0].kept, "rich:" + ref);
    ASSERT_TRUE(runs);
    // The exact runs must come back, not just a similar look: a run split, merged or given another
    // property fails here.
    EXPECT_EQ(*runs, c.runs);
    EXPECT_EQ(back.sheets[0].cells.find(ref)->second.raw,
              xlsx.sheets[0].cells.find(ref)->second.raw);
    const std::string* first = kept_xml(ods.sheets[0].kept, "ods-rich:" + ref);
    const std::string* again = kept_xml(ods_again.sheets[0].kept, "ods-rich:" + ref);
    ASSERT_TRUE(first && again);
    EXPECT_NE(first->find("<text:span"), std::string::npos) << *first;
    EXPECT_EQ(*again, *first);
    // Equal paragraphs alone would not show that a style of the same name had changed its look, so
    // the definitions are compared as well.
    EXPECT_EQ(span_styles(ods_again, *again), span_styles(ods, *first));
    // No "?" means that each style named by the spans is kept in the workbook.
    EXPECT_EQ(span_styles(ods, *first).find('?'), std::string::npos) << *first;
  }
  // The looks as an ODS names them.
  const std::string styles = span_styles(ods, *kept_xml(ods.sheets[0].kept, "ods-rich:A14")) +
                             span_styles(ods, *kept_xml(ods.sheets[0].kept, "ods-rich:A16")) +
                             span_styles(ods, *kept_xml(ods.sheets[0].kept, "ods-rich:A18"));
  // The colour loses its alpha and is in lower case: FFC00000 becomes #c00000. The normal weight
  // comes from A18, where the italic run has to say that it is not bold, or the cell's own bold
  // would show through.
  for (const char* property :
       {"fo:color=\"#c00000\"", "fo:font-size=\"14pt\"", "fo:font-weight=\"bold\"",
        "fo:font-size=\"10.5pt\"", "style:text-position=\"sub 58%\"",
        "style:text-position=\"super 58%\"", "fo:font-weight=\"normal\""})
    EXPECT_NE(styles.find(property), std::string::npos) << property << "\n" << styles;
  ASSERT_TRUE(ods.kept);
  // A font used by a span has to be declared in the ODS as well, so it is kept under a key of its
  // own.
  EXPECT_TRUE(ods.kept->xml.contains("font:Liberation Serif"));
  // The cases before A17 take eight looks, so bold italic is the ninth. The line break ends the
  // paragraph, and the span is opened again in the next one. The run without properties gets no
  // span; its second space becomes text:s, because repeated spaces in an ODS count as one, and its
  // tab becomes text:tab.
  EXPECT_EQ(*kept_xml(ods.sheets[0].kept, "ods-rich:A17"),
            "<text:p><text:span text:style-name=\"TR9\">prima</text:span></text:p><text:p>"
            "<text:span text:style-name=\"TR9\">seconda</text:span> <text:s/>e"
            "<text:tab/>poi</text:p>")
      << "a style a look, named in the order the looks come";

  // A cell the user changed crosses as its new text, both ways.
  workbook::XlsxWorkbook edited_xlsx = xlsx;
  // The kept runs are left in place while the value changes, as after an edit. The writer has to
  // notice that they no longer spell the value and drop them.
  edited_xlsx.sheets[0].cells["A11"].raw = "Nuovo";
  EXPECT_FALSE(kept_xml(through(edited_xlsx, kOds).sheets[0].kept, "ods-rich:A11"));
  workbook::XlsxWorkbook edited_ods = ods;
  edited_ods.sheets[0].cells["A11"].raw = "Nuovo";
  const workbook::XlsxWorkbook plain = through(edited_ods, kXlsx);
  EXPECT_FALSE(kept_xml(plain.sheets[0].kept, "rich:A11"));
  EXPECT_EQ(plain.sheets[0].cells.find("A11")->second.raw, "Nuovo");
  // The cell beside it was not edited, so its runs must still cross.
  EXPECT_TRUE(kept_xml(plain.sheets[0].kept, "rich:A12"));

  // Paragraphs that come to another text than the cell shows (here far more
  // spaces) are not its runs.
  workbook::XlsxWorkbook spaced = ods;
  // The repeat count asks for a million spaces where the value has one. The texts differ, so the
  // spans must be left out, as for an edited cell.
  spaced.sheets[0].kept->xml["ods-rich:A12"] =
      "<text:p>un <text:s text:c=\"1000000\"/><text:span text:style-name=\"TR2\">corsivo"
      "</text:span></text:p>";
  EXPECT_FALSE(kept_xml(through(spaced, kXlsx).sheets[0].kept, "rich:A12"));
}

// A theme whose scheme is not Office's own, so that a colour taken from
// elsewhere shows.
constexpr std::string_view kCrossingTheme =
    "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"T\">"
    "<a:themeElements><a:clrScheme name=\"Prova\">"
    "<a:dk1><a:sysClr val=\"windowText\" lastClr=\"101010\"/></a:dk1>"
    "<a:lt1><a:sysClr val=\"window\" lastClr=\"FAFAFA\"/></a:lt1>"
    "<a:dk2><a:srgbClr val=\"44546A\"/></a:dk2><a:lt2><a:srgbClr val=\"E7E6E6\"/></a:lt2>"
    "<a:accent1><a:srgbClr val=\"4472C4\"/></a:accent1>"
    "<a:accent2><a:srgbClr val=\"ED7D31\"/></a:accent2>"
    "<a:accent3><a:srgbClr val=\"A5A5A5\"/></a:accent3>"
    "<a:accent4><a:srgbClr val=\"FFC000\"/></a:accent4>"
    "<a:accent5><a:srgbClr val=\"5B9BD5\"/></a:accent5>"
    "<a:accent6><a:srgbClr val=\"70AD47\"/></a:accent6>"
    "<a:hlink><a:srgbClr val=\"0563C1\"/></a:hlink>"
    "<a:folHlink><a:srgbClr val=\"954F72\"/></a:folHlink></a:clrScheme>"
    "<a:fontScheme name=\"F\"/></a:themeElements></a:theme>";

// A run's colour by its theme's number (light and dark first), with a
// tint, or by the indexed palette (the style sheet's own where it has one)
// crosses into an ODS as the colour it shows.
TEST(WorkbookCrossing, ThemeAndIndexedRunColoursCrossAsTheColourTheyShow) {
  struct Case {
    const char* name;
    const char* color;  // the run's <color/>
    bool theme = true;
    const char* palette = nullptr;  // the style sheet's <indexedColors>
    const char* shown = nullptr;    // fo:color in the ODS, none for nullptr
  };
  // The numbers count light 1, dark 1, light 2, dark 2, the six accents and the two link colours,
  // so 1 is dark, 4 is the first accent and 11 the followed link. A tint moves the lightness: for
  // 4472C4 it is about 0.518, which a tint of -0.25 takes to 0.388, giving 2f5597, and one of 0.4
  // to 0.711, giving 8faadc. With a palette of its own, index 2 is the third colour listed.
  const Case cases[] = {
      {"an accent", "<color theme=\"4\"/>", true, nullptr, "#4472c4"},
      {"an accent darker by a quarter", "<color theme=\"4\" tint=\"-0.249977111117893\"/>", true,
       nullptr, "#2f5597"},
      {"an accent lighter by two fifths", "<color theme=\"4\" tint=\"0.399975585192419\"/>", true,
       nullptr, "#8faadc"},
      {"dark 1, the system's text", "<color theme=\"1\"/>", true, nullptr, "#101010"},
      {"light 1", "<color theme=\"0\"/>", true, nullptr, "#fafafa"},
      {"dark 2", "<color theme=\"3\"/>", true, nullptr, "#44546a"},
      {"followed link", "<color theme=\"11\"/>", true, nullptr, "#954f72"},
      {"no theme in the file", "<color theme=\"4\"/>", false, nullptr, nullptr},
      {"past the theme's colours", "<color theme=\"40\"/>", true, nullptr, nullptr},
      {"the indexed red", "<color indexed=\"10\"/>", true, nullptr, "#ff0000"},
      {"the indexed system text", "<color indexed=\"64\"/>", true, nullptr, "#000000"},
      {"the style sheet's own palette", "<color indexed=\"2\"/>", true,
       "<rgbColor rgb=\"FF000000\"/><rgbColor rgb=\"FFFFFFFF\"/><rgbColor rgb=\"FF123456\"/>",
       "#123456"},
      {"an automatic colour", "<color auto=\"1\"/>", true, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    workbook::XlsxWorkbook wb = crossing_workbook();
    // Must equal the texts of the two runs below joined together, or they would be taken for those
    // of an edited cell and left out.
    wb.sheets[0].cells["A20"].raw = "Tinta e resto";
    // The coloured run is bold in each case, so it needs a text style even when its colour cannot
    // be told, and the checks below have a style to look at.
    wb.sheets[0].kept.emplace().xml["rich:A20"] =
        std::string("<r><rPr><b/>") + c.color +
        "</rPr><t>Tinta</t></r><r><t xml:space=\"preserve\"> e resto</t></r>";
    // Without this part the colour's number has nothing to refer to, which is what the case with
    // no theme checks.
    if (c.theme) wb.passthrough_parts["xl/theme/theme1.xml"] = base64_encode(kCrossingTheme);
    if (c.palette)
      wb.kept.emplace().xml["xl/styles.xml"] = std::string("<styleSheet><colors><indexedColors>") +
                                               c.palette + "</indexedColors></colors></styleSheet>";
    const workbook::XlsxWorkbook ods = through(wb, PackageFormat::kOds);
    const std::string* paragraphs = kept_xml(ods.sheets[0].kept, "ods-rich:A20");
    ASSERT_TRUE(paragraphs);
    std::smatch m;
    // The first style named belongs to the coloured run, as it is the first of the two.
    ASSERT_TRUE(std::regex_search(*paragraphs, m, std::regex("text:style-name=\"([^\"]+)\"")))
        << *paragraphs;
    const std::string* style = kept_xml(ods.kept, "style:" + m[1].str());
    ASSERT_TRUE(style);
    EXPECT_NE(style->find("fo:font-weight=\"bold\""), std::string::npos) << *style;
    // A colour that cannot be told must leave no fo:color at all, so that the text keeps the
    // colour of its cell instead of a guessed one.
    if (c.shown)
      EXPECT_NE(style->find("fo:color=\"" + std::string(c.shown) + "\""), std::string::npos)
          << *style;
    else
      EXPECT_EQ(style->find("fo:color"), std::string::npos) << *style;
  }
}

// A span's look comes from its text style over the style's parent (and
// that one's), and crosses into an XLSX as the run of that look; parents
// that name each other end.
TEST(WorkbookCrossing, ASpansLookTakesItsStylesParents) {
  using enum PackageFormat;
  const workbook::XlsxWorkbook ods = through(rich_crossing_workbook(), kOds);
  const std::string* a11 = kept_xml(ods.sheets[0].kept, "ods-rich:A11");
  ASSERT_TRUE(a11);
  std::smatch m;
  // The name of the span's style is read from the paragraph rather than assumed, so the test does
  // not depend on how styles are numbered.
  ASSERT_TRUE(std::regex_search(*a11, m, std::regex("text:style-name=\"([^\"]+)\"")));
  const std::string span = m[1].str();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> styles;
    const char* runs;  // rich:A11 in the XLSX
  };
  // The nearest style wins. In the first case italic is the span's own, bold comes from Forte over
  // the normal weight of Base, and the colour is reached two steps up. In the second, Uno and Due
  // name each other: the search must end and still give the bold found in Uno.
  const Case cases[] = {
      {"a parent and its parent",
       {{"style:" + span, "<style:style style:name=\"" + span +
                              "\" style:family=\"text\" style:parent-style-name=\"Forte\">"
                              "<style:text-properties fo:font-style=\"italic\"/></style:style>"},
        {"named:Forte",
         "<style:style style:name=\"Forte\" style:family=\"text\" "
         "style:parent-style-name=\"Base\"><style:text-properties fo:font-weight=\"bold\"/>"
         "</style:style>"},
        {"named:Base",
         "<style:style style:name=\"Base\" style:family=\"text\"><style:text-properties "
         "fo:color=\"#336699\" fo:font-weight=\"normal\"/></style:style>"}},
       "<r><rPr><b/><i/><color rgb=\"FF336699\"/></rPr><t xml:space=\"preserve\">Grassetto</t>"
       "</r><r><t xml:space=\"preserve\"> e piano</t></r>"},
      {"parents in a loop",
       {{"style:" + span, "<style:style style:name=\"" + span +
                              "\" style:family=\"text\" style:parent-style-name=\"Uno\"/>"},
        {"named:Uno",
         "<style:style style:name=\"Uno\" style:family=\"text\" "
         "style:parent-style-name=\"Due\"><style:text-properties fo:font-weight=\"bold\"/>"
         "</style:style>"},
        {"named:Due",
         "<style:style style:name=\"Due\" style:family=\"text\" "
         "style:parent-style-name=\"Uno\"/>"}},
       "<r><rPr><b/></rPr><t xml:space=\"preserve\">Grassetto</t></r>"
       "<r><t xml:space=\"preserve\"> e piano</t></r>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    workbook::XlsxWorkbook wb = ods;
    // The span's own style is already kept under its key, so it has to be replaced; emplace would
    // leave the old one. The parents are named styles and go under a prefix of their own.
    for (const auto& [key, xml] : c.styles) wb.kept->xml.insert_or_assign(key, xml);
    const workbook::XlsxWorkbook xlsx = through(wb, kXlsx);
    const std::string* runs = kept_xml(xlsx.sheets[0].kept, "rich:A11");
    ASSERT_TRUE(runs);
    EXPECT_EQ(*runs, c.runs);
  }
}

}  // namespace
}  // namespace tavro::formats
