/*
 * Pins the JSON form of workbooks, sheets, cells and the objects on a sheet: member order,
 * defaults, what is left out, and the exact error texts. Small cases run through two helpers that
 * turn a read into a plain string, so tables can mix types. The large cases build maps of
 * thousands of cells and compare the result with a simpler path, such as writing through a value
 * tree or parsing with json::parse. The last tests cover styles shared between cells and members
 * that are written only when set.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/util/parallel.h"
#include "core/workbook/model.h"

namespace tavro::workbook {
namespace {

// Each instance has the same plain signature, so a table can hold readers of different types as
// function pointers. A failed read comes back as a text starting with "ERROR", which then shows up
// in the comparison.
template <class T>
std::string reread_as_json(std::string_view text) {
  auto v = json::from_json<T>(text);
  if (!v) return "ERROR " + v.error();
  return json::to_json(*v);
}

// A read that succeeds gives "no error", which matches none of the expected prefixes, so input
// that is wrongly accepted fails the test.
template <class T>
std::string error_of(std::string_view text) {
  auto v = json::from_json<T>(text);
  return v ? "no error" : v.error().text();
}

TEST(SheetObjectJson, ReadsAndWritesSorted) {
  struct Case {
    const char* name;
    std::string (*run)(std::string_view);
    const char* in;
    const char* want;
  };
  // Members are written in alphabetical order whatever order they came in. An absent series_name
  // or threshold is written as null, while absent data_labels, more_series or operator are left
  // out. An array fills the members by position, and the values are kept as given: " Line" keeps
  // its leading space. A missing allow_blank becomes true.
  const Case cases[] = {
      {"chart without series_name", reread_as_json<XlsxEmbeddedChart>,
       R"({"id":"chart-1","title":"T","chart_type":"bar","categories_range":"A2:A7","values_range":"B2:B7"})",
       R"({"categories_range":"A2:A7","chart_type":"bar","id":"chart-1","series_name":null,"title":"T","values_range":"B2:B7"})"},
      {"chart as array of five", reread_as_json<XlsxEmbeddedChart>,
       R"(["c","T"," Line","A1:A2","B1:B2"])",
       R"({"categories_range":"A1:A2","chart_type":" Line","id":"c","series_name":null,"title":"T","values_range":"B1:B2"})"},
      {"chart with data labels", reread_as_json<XlsxEmbeddedChart>,
       R"({"id":"c","title":"T","chart_type":"bar","categories_range":"A2:A7","values_range":"B2:B7",)"
       R"("data_labels":{"value":true,"position":"outside"},)"
       R"("more_series":[{"values_range":"C2:C7","data_labels":{"category":true}},{"values_range":"D2:D7"}]})",
       R"({"categories_range":"A2:A7","chart_type":"bar","data_labels":{"category":false,"percent":false,)"
       R"("position":"outside","series":false,"value":true},"id":"c","more_series":[{"data_labels":)"
       R"({"category":true,"percent":false,"series":false,"value":false},"values_range":"C2:C7"},)"
       R"({"values_range":"D2:D7"}],"series_name":null,"title":"T","values_range":"B2:B7"})"},
      {"rule without threshold", reread_as_json<XlsxConditionalRule>,
       R"({"id":"cf-1","range":"B2:B9","rule_type":"gt","color":"#10B981"})",
       R"({"color":"#10B981","id":"cf-1","range":"B2:B9","rule_type":"gt","threshold":null})"},
      {"validation minimal", reread_as_json<XlsxDataValidationRule>,
       R"({"sqref":"C2","validation_type":"list","formula1":"a,b"})",
       R"({"allow_blank":true,"formula1":"a,b","sqref":"C2","validation_type":"list"})"},
      {"validation array with null operator", reread_as_json<XlsxDataValidationRule>,
       R"(["C2","list",null,"a"])",
       R"({"allow_blank":true,"formula1":"a","sqref":"C2","validation_type":"list"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.want) << c.name;
}

TEST(SheetObjectJson, RefusesWithFixedTexts) {
  struct Case {
    std::string (*run)(std::string_view);
    const char* in;
    const char* want_prefix;
  };
  // The length messages name the struct's full element count, 17 for a chart, though the table
  // above shows that five are enough to read one. allow_blank may be left out but not given as
  // null: the default stands in only for a missing member.
  const Case cases[] = {
      {error_of<XlsxEmbeddedChart>,
       R"({"id":"c","title":"T","categories_range":"A","values_range":"B"})",
       "missing field `chart_type`"},
      {error_of<XlsxConditionalRule>, R"({"id":"c","range":"A1","rule_type":"gt"})",
       "missing field `color`"},
      {error_of<XlsxEmbeddedChart>,
       R"({"id":"c","title":"T","title":"U","chart_type":"bar","categories_range":"A","values_range":"B"})",
       "duplicate field `title`"},
      {error_of<XlsxConditionalRule>, R"(["a","b","c",1])",
       "invalid length 4, expected struct XlsxConditionalRule with 6 elements"},
      {error_of<XlsxEmbeddedChart>, R"(["a"])",
       "invalid length 1, expected struct XlsxEmbeddedChart with 17 elements"},
      {error_of<XlsxDataValidationRule>, R"("x")",
       "invalid type: string \"x\", expected struct XlsxDataValidationRule"},
      {error_of<XlsxDataValidationRule>,
       R"({"sqref":"A1","validation_type":"list","formula1":"a","allow_blank":null})",
       "invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) {
    const std::string got = c.run(c.in);
    EXPECT_TRUE(got.starts_with(c.want_prefix)) << c.in << " -> " << got;
    // Only the start of the message is fixed by the table, but each one must also say where in the
    // text the fault is.
    EXPECT_NE(got.find(" at line "), std::string::npos) << got;
  }
}

TEST(CellJson, DefaultsAndSortedMembers) {
  // A cell given without a style still writes the whole default style, with its unset members as
  // null and its flags as false.
  EXPECT_EQ(reread_as_json<XlsxCell>(R"({"raw":"x","display":"x"})"),
            R"({"display":"x","formula":null,"numeric":null,"raw":"x","style":{"align":null,)"
            R"("bg":null,"bold":false,"border":null,"fg":null,"format":null,"italic":false,)"
            R"("note":null,"validation_list":null,"validation_max":null,"validation_min":null}})");
  // An integer reads as the float and is written back with a fraction.
  EXPECT_NE(
      reread_as_json<XlsxCell>(R"({"raw":"5","display":"5","numeric":5})").find(R"("numeric":5.0)"),
      std::string::npos);
  // Leaving the style out is fine, but an explicit null is refused, unlike for numeric and
  // formula.
  EXPECT_TRUE(error_of<XlsxCell>(R"({"raw":"x","display":"x","style":null})")
                  .starts_with("invalid type: null, expected struct XlsxCellStyle"));
  EXPECT_TRUE(error_of<XlsxCell>(R"({"display":"x"})").starts_with("missing field `raw`"));
  EXPECT_TRUE(error_of<XlsxCell>(R"("A1")").starts_with(
      "invalid type: string \"A1\", expected struct XlsxCell"));
  EXPECT_TRUE(error_of<XlsxCell>(R"(["a"])")
                  .starts_with("invalid length 1, expected struct XlsxCell with 5 elements"));

  XlsxCell inf;
  // Infinity has no JSON form either, so it is written as null and does not survive a round trip.
  inf.numeric = std::numeric_limits<double>::infinity();
  EXPECT_NE(json::to_json(inf).find(R"("numeric":null)"), std::string::npos);
}

TEST(SheetJson, MapsAndErrors) {
  // These five members are the least a sheet is given here; the freeze rows and column widths it
  // lacks start at zero and empty.
  const char* minimal = R"({"id":"s","name":"N","rows":1,"cols":1,"cells":{}})";
  auto sheet = json::from_json<XlsxSheet>(minimal);
  ASSERT_TRUE(sheet) << sheet.error();
  EXPECT_EQ(sheet->freeze_rows, 0u);
  EXPECT_TRUE(sheet->col_widths.empty());

  auto widths = json::from_json<XlsxSheet>(
      R"({"id":"s","name":"N","rows":1,"cols":1,"cells":{"A2":{"raw":"","display":""},"A10":{"raw":"","display":""},"B1":{"raw":"","display":""}},"col_widths":{"2":120,"10":5,"0":1},"row_heights":{"1":20}})");
  ASSERT_TRUE(widths) << widths.error();
  // In memory the widths are keyed by number, though JSON has to write the keys as quoted text.
  EXPECT_EQ(widths->col_widths.at(2), 120u);
  const std::string text = json::to_json(*widths);
  EXPECT_NE(text.find(R"("cells":{"A10":)"), std::string::npos) << text;
  EXPECT_LT(text.find(R"("A2":)"), text.find(R"("B1":)"));
  // Number keys are also sorted as text, so "10" comes before "2".
  EXPECT_NE(text.find(R"("col_widths":{"0":1,"10":5,"2":120})"), std::string::npos) << text;

  struct Case {
    const char* in;
    const char* want_prefix;
  };
  // Numbers are not converted from other forms: "10" in quotes and 10.5 are both refused for rows.
  // Quoted digits are right only as keys of the width and height maps. 4294967296 is 2^32, one
  // past the largest u32.
  const Case cases[] = {
      {R"({"id":"s","name":"N","rows":1,"cols":1})", "missing field `cells`"},
      {R"({"id":"s","name":"N","rows":"10","cols":1,"cells":{}})",
       "invalid type: string \"10\", expected u64"},
      {R"({"id":"s","name":"N","rows":10.5,"cols":1,"cells":{}})",
       "invalid type: floating point `10.5`, expected u64"},
      {R"({"id":"s","name":"N","rows":-1,"cols":1,"cells":{}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"id":"s","name":"N","rows":1,"cols":1,"cells":{},"col_widths":{"C":1}})",
       "invalid value: expected key to be a number in quotes"},
      {R"({"id":"s","name":"N","rows":1,"cols":1,"cells":{},"row_heights":{"1":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"(["s"])", "invalid length 1, expected struct XlsxSheet with 23 elements"},
  };
  for (const auto& c : cases) {
    const std::string got = error_of<XlsxSheet>(c.in);
    EXPECT_TRUE(got.starts_with(c.want_prefix)) << c.in << " -> " << got;
  }
}

// Cells in the writer's order, out of it, repeated, and styles that repeat,
// change and come back: each reads as a map read one key at a time would.
TEST(SheetJson, CellMapsInAnyOrder) {
  const std::string bold = R"({"bold":true})";
  const std::string bold_italic = R"({"bold":true,"italic":true})";
  // The raw text is pasted in without escaping, so the cases must use texts free of quotes and
  // backslashes.
  auto cell = [](std::string raw, const std::string& style) {
    return R"({"raw":")" + raw + R"(","display":")" + raw + R"(","style":)" + style + "}";
  };
  struct Case {
    std::string cells;
    std::vector<std::pair<std::string, std::string>> want;  // key, raw, in iteration order
    std::vector<std::pair<std::string, bool>> italic;       // key, italic
  };
  // The last cell of the second case has spaces around the same style, so equal styles must be
  // recognised even where their texts differ.
  const Case cases[] = {
      {R"("A1":)" + cell("1", bold) + R"(,"A2":)" + cell("2", bold) + R"(,"B1":)" +
           cell("3", bold_italic) + R"(,"B2":)" + cell("4", bold),
       {{"A1", "1"}, {"A2", "2"}, {"B1", "3"}, {"B2", "4"}},
       {{"A1", false}, {"A2", false}, {"B1", true}, {"B2", false}}},
      {R"("B2":)" + cell("1", bold_italic) + R"(,"A1":)" + cell("2", bold_italic) + R"(,"A10":)" +
           cell("3", R"( {"bold":true,"italic":true} )"),
       {{"B2", "1"}, {"A1", "2"}, {"A10", "3"}},
       {{"B2", true}, {"A1", true}, {"A10", true}}},
      // A repeated key keeps its last value in the place of its first.
      {R"("A1":)" + cell("1", bold) + R"(,"B1":)" + cell("2", bold) + R"(,"A1":)" +
           cell("3", bold_italic),
       {{"A1", "3"}, {"B1", "2"}},
       {{"A1", true}, {"B1", false}}},
  };
  for (const auto& c : cases) {
    const std::string text = R"({"id":"s","name":"N","rows":2,"cols":2,"cells":{)" + c.cells + "}}";
    auto sheet = json::from_json<XlsxSheet>(text);
    ASSERT_TRUE(sheet) << sheet.error() << "\n" << text;
    // Iteration must follow the order in which keys were first read, not the sorted order used for
    // writing: the second case starts with B2.
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& [key, value] : sheet->cells) got.emplace_back(key, value.raw);
    EXPECT_EQ(got, c.want) << text;
    for (const auto& [key, italic] : c.italic) {
      EXPECT_TRUE(sheet->cells.at(key).style->bold) << key << " in " << text;
      EXPECT_EQ(sheet->cells.at(key).style->italic, italic) << key << " in " << text;
    }
    // Lookup by key is checked apart from iteration, since a repeated key must lead to its last
    // value both ways.
    for (const auto& [key, raw] : c.want) EXPECT_EQ(sheet->cells.at(key).raw, raw) << text;
    // Editing a cell's style leaves the cells that shared its text alone.
    XlsxSheet edited = *sheet;
    // edit() has to give this cell a style of its own first; writing into the shared one would put
    // the note on its neighbours.
    edited.cells.at(c.want.front().first).style.edit().note = "n";
    for (size_t i = 1; i < c.want.size(); ++i) {
      EXPECT_FALSE(edited.cells.at(c.want[i].first).style->note.has_value()) << text;
    }
  }
  // A fault in a later cell whose style repeats is still found and placed.
  const std::string bad = R"({"id":"s","name":"N","rows":1,"cols":1,"cells":{"A1":)" +
                          cell("1", bold) +
                          R"(,"A2":{"raw":"2","display":"2","style":{"bold":tru}}}})";
  // The message names the path down to the member, through the cell's key. The prefix stops before
  // the column number, which is left unchecked here.
  EXPECT_TRUE(error_of<XlsxSheet>(bad).starts_with(
      "expected ident in `cells.A2.style.bold` at line 1 column"))
      << error_of<XlsxSheet>(bad);
}

// Maps of many megabytes are read in stretches on several threads: texts
// that look like the end of a cell, repeated keys far apart, and a fault deep
// inside read exactly as in one pass.
TEST(SheetJson, LargeCellMapsReadAsInOnePass) {
  XlsxSheet sheet;
  sheet.id = "s";
  sheet.name = "N";
  sheet.rows = 20000;
  sheet.cols = 4;
  XlsxCellStyle bold;
  bold.bold = true;
  for (uint64_t row = 0; row < 20000; ++row) {
    for (uint64_t col = 0; col < 4; ++col) {
      XlsxCell cell;
      // Texts whose closing quote makes them end like a cell.
      cell.raw = "t" + std::to_string(row) + (row % 3 == 0 ? "}," : "");
      // Every fifth row displays something that looks like the start of cell A1 followed by 300
      // closing braces. A reader that split the text at such a spot, without noticing that it lies
      // inside a string, would cut a cell in two.
      cell.display = row % 5 == 0 ? "\"A1\":{" + std::string(300, '}') + "," : cell.raw.str();
      // Eighths are exact in binary, so the numbers come back equal without any tolerance.
      if (row % 7 == 0) cell.numeric = static_cast<double>(row) / 8;
      if (col == 2) cell.style = XlsxStyleRef(bold);
      sheet.cells.insert_or_assign(coords_to_cell_ref(row, col), std::move(cell));
    }
  }
  const std::string text = json::to_json(sheet);
  // Keeps the text above 16 MiB, so a sheet made smaller, or a shorter JSON form, fails here
  // instead of quietly leaving the large case untested.
  ASSERT_GT(text.size(), size_t{16} << 20);
  auto read = json::from_json<XlsxSheet>(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->cells.size(), sheet.cells.size());
  EXPECT_TRUE(read->cells == sheet.cells);
  EXPECT_EQ(json::to_json(*read), text);

  // The first key again at the very end: its last value, in its first place.
  const std::string first_key = json::to_json(*read).substr(text.find("\"cells\":{") + 9, 4);
  ASSERT_EQ(first_key, "\"A1\"");
  std::string repeated = text;
  // "charts" is the member written right after the cells, so the brace found here closes the cell
  // map, and inserting before it adds one more cell at the end.
  const size_t cells_end = repeated.find("},\"charts\"");
  ASSERT_NE(cells_end, std::string::npos);
  repeated.insert(cells_end, R"(,"A1":{"raw":"late","display":"late"})");
  auto again = json::from_json<XlsxSheet>(repeated);
  ASSERT_TRUE(again) << again.error();
  // The repeated key replaces a value and adds no cell, so the count stays the same.
  EXPECT_EQ(again->cells.size(), sheet.cells.size());
  EXPECT_EQ(again->cells.begin()->first, "A1");
  EXPECT_EQ(again->cells.at("A1").raw, "late");

  // A fault deep inside is found with its place, as a one-pass reader gives
  // it, and the cell it is in.
  for (size_t t : {text.find("\"bold\":true", text.size() / 3), text.rfind("\"bold\":true")}) {
    std::string bad = text;
    ASSERT_NE(t, std::string::npos);
    // Skips the 7 characters of "bold": and overwrites true with a broken word of the same length,
    // so that positions found in text still hold in bad.
    bad.replace(t + 7, 4, "tru ");
    auto place = json::parse(bad);
    ASSERT_FALSE(place);
    const std::string got = error_of<XlsxSheet>(bad);
    const std::string one_pass = place.error().text();
    // The two messages differ in the path they give, so only the part from the line number on is
    // compared.
    EXPECT_EQ(got.substr(got.find(" at line ")), one_pass.substr(one_pass.find(" at line ")));
    // The cell's key: the name before the `{"display"` that opens the cell.
    const size_t cell_open = bad.rfind("\":{\"display\"", t);
    ASSERT_NE(cell_open, std::string::npos);
    const size_t key_open = bad.rfind('"', cell_open - 1);
    const std::string key = bad.substr(key_open + 1, cell_open - key_open - 1);
    EXPECT_EQ(got.substr(0, got.find(" at line ")),
              "expected ident in `cells." + key + ".style.bold`");
  }
}

// A map of many cells writes the text of the same map as a value tree, and
// under a write limit (the service's reply limit) it stops just past the
// limit with a beginning of that text, never far beyond it.
TEST(SheetJson, LargeCellMapsWriteAsInOnePass) {
  XlsxCellMap cells;
  XlsxCellStyle italic;
  italic.italic = true;
  for (uint64_t row = 0; row < 3000; ++row) {
    for (uint64_t col = 0; col < 5; ++col) {
      XlsxCell cell;
      // Column 1 carries a quote, a backslash, a newline and a letter outside ASCII, so escaping
      // is part of the comparison.
      cell.raw = "r" + std::to_string(row * 5 + col) + (col == 1 ? "\"\\\n\u00e8" : "");
      cell.display = cell.raw;
      // Most thirds have no exact binary form, so they test that both writers print long fractions
      // with the same digits.
      if (col == 3) cell.numeric = static_cast<double>(row) / 3;
      if (row % 4 == 0) cell.style = XlsxStyleRef(italic);
      cells.insert_or_assign(coords_to_cell_ref(row, col), std::move(cell));
    }
  }
  const std::string whole = json::to_json(cells);
  // The value tree is written by a separate path, which makes it the reference for the direct
  // writer.
  EXPECT_EQ(whole, json::to_string(json::to_value(cells)));

  // A generous bound on the text of one cell: the writer may run past the limit by about that much
  // before it stops.
  const size_t longest_cell = 400;
  // The limits close to the end matter most. One byte short of the whole, the only beginning
  // longer than the limit is the whole text itself; at exactly the whole size nothing may be cut.
  for (size_t limit : {size_t{0}, size_t{1}, size_t{5000}, whole.size() / 3, whole.size() - 2,
                       whole.size() - 1, whole.size()}) {
    SCOPED_TRACE(limit);
    std::string out;
    {
      // The limit applies while this object lives, so the block keeps it from reaching the checks
      // and the next turn of the loop.
      json::WriteLimit within(limit);
      json::detail::Codec<XlsxCellMap>::write(out, cells);
    }
    EXPECT_TRUE(whole.starts_with(out));
    if (limit >= whole.size()) {
      EXPECT_EQ(out, whole);
    } else {
      // The result must go past the limit, not stop at it, since that is how a caller can tell a
      // cut text from one that just fits.
      EXPECT_GT(out.size(), limit);
      EXPECT_LE(out.size(), limit + longest_cell);
    }
  }
}

// The text of a RoomyText joined from its stretches.
std::string stretched(const std::string& buffer, const json::RoomyText& roomy) {
  auto stretches = roomy.stretches();
  if (stretches.empty()) return buffer;
  std::string text;
  for (const auto& s : stretches) text.append(buffer, s.offset, s.size);
  return text;
}

// A map large enough to be written on several threads into room the buffer
// has reserved gives the bytes of the one-pass writer, whatever comes before
// and after it; when the room is too small, and under a write limit, it is
// the one-pass writer's text exactly, stopped where that one stops.
TEST(SheetJson, LargeCellMapsWrittenAtOnceGiveTheOnePassText) {
  XlsxCellMap cells;
  XlsxCellStyle bold;
  bold.bold = true;
  for (uint64_t row = 0; row < 12000; ++row) {
    for (uint64_t col = 0; col < 4; ++col) {
      XlsxCell cell;
      cell.raw = col == 2 ? "t\"\n\u00e8" + std::to_string(row) : std::to_string(row * 7 + col);
      cell.display = cell.raw;
      if (col != 2) cell.numeric = static_cast<double>(row * 7 + col) / 8;
      if (row % 3 == 0) cell.style = XlsxStyleRef(bold);
      cells.insert_or_assign(coords_to_cell_ref(row, col), std::move(cell));
    }
  }
  const std::string whole = json::to_json(cells);
  // Checks the reference first; if the two writers already differ here, the comparisons below
  // would prove nothing.
  ASSERT_EQ(whole, json::to_string(json::to_value(cells)));

  struct Case {
    const char* name;
    size_t reserve;  // room the buffer holds
    size_t limit;
  };
  // The surrounding "[1," and ",2]" add 3 bytes each. A limit of the map's size plus 20 therefore
  // lets everything through, plus 3 ends exactly with the map, and 1 is already passed before the
  // map begins. SIZE_MAX stands for no limit.
  const Case cases[] = {
      {"room enough", whole.size() * 2, SIZE_MAX},
      {"room just enough", whole.size() * 17 / 16 + 64 * 1024, SIZE_MAX},
      {"room too small", whole.size() / 2, SIZE_MAX},
      {"limit past the text", whole.size() * 2, whole.size() + 20},
      {"limit at the text", whole.size() * 2, whole.size() + 3},
      {"limit inside the map", whole.size() * 2, whole.size() / 2},
      {"limit before the map", whole.size() * 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string plain = "[1,";
    {
      json::WriteLimit within(c.limit);
      json::detail::Codec<XlsxCellMap>::write(plain, cells);
      // The closing part is added only while the text is within its limit. Both writers follow the
      // same rule, so their cut texts can be compared byte by byte.
      if (!json::past_write_limit(plain)) plain += ",2]";
    }
    std::string buffer;
    // The reserved capacity is what the cases vary, so it is set before the RoomyText takes hold
    // of the buffer and before anything is written.
    buffer.reserve(c.reserve);
    json::RoomyText roomy(buffer);
    buffer = "[1,";
    std::string text;
    size_t size = 0;
    {
      json::WriteLimit within(c.limit);
      json::detail::Codec<XlsxCellMap>::write(buffer, cells);
      if (!json::past_write_limit(buffer)) buffer += ",2]";
      // Asks for the size of the text and not of the buffer, which may also hold the gaps between
      // stretches. It is checked below against the joined text.
      size = json::text_size(buffer);
    }
    // The stretches are read while roomy is still alive, since it is what knows where they lie.
    text = stretched(buffer, roomy);
    EXPECT_EQ(size, text.size());
    // Compared inside EXPECT_TRUE so that a failure prints two sizes and not megabytes of text.
    EXPECT_TRUE(text == plain) << "sizes " << text.size() << " and " << plain.size();
    if (c.limit == SIZE_MAX) {
      EXPECT_TRUE(text == "[1," + whole + ",2]");
    }
    // With room to spare and threads to share it, the blocks left room between them.
    if (c.reserve > whole.size() * 3 / 2 && c.limit == SIZE_MAX && parallel::threads() > 1) {
      EXPECT_FALSE(roomy.stretches().empty());
    }
  }
}

TEST(WorkbookJson, PassthroughOnlyWhenPresent) {
  // The empty named_ranges is written out even though the input lacks it, while empty
  // passthrough_parts stay out of the text.
  const char* in = R"({"title":"t","sheets":[],"active_sheet":0,"engine":"e"})";
  EXPECT_EQ(reread_as_json<XlsxWorkbook>(in),
            R"({"active_sheet":0,"engine":"e","named_ranges":{},"sheets":[],"title":"t"})");
  EXPECT_TRUE(error_of<XlsxWorkbook>(R"([])").starts_with(
      "invalid length 0, expected struct XlsxWorkbook with 8 elements"));
  XlsxWorkbook wb;
  wb.passthrough_parts["docProps/app.xml"] = "AA==";
  EXPECT_NE(json::to_json(wb).find(R"("passthrough_parts":{"docProps/app.xml":"AA=="})"),
            std::string::npos);
}

TEST(StyleRef, SharesUntilEdited) {
  XlsxCellStyle bold;
  bold.bold = true;
  XlsxCell a;
  // A plain style can be assigned straight to the reference. Copying the cell then shares that
  // style instead of duplicating it.
  a.style = bold;
  XlsxCell b = a;
  EXPECT_TRUE(a.style.same_as(b.style));
  // edit() must separate b from a before handing out something to change, so a keeps its upright
  // text.
  b.style.edit().italic = true;
  EXPECT_FALSE(a.style->italic);
  EXPECT_TRUE(b.style->italic);
  // A style with nothing set counts as the default even when it was built explicitly.
  EXPECT_TRUE(XlsxStyleRef(XlsxCellStyle{}).is_default());
  XlsxSheet def;
  EXPECT_TRUE(def.id.empty() && def.name.empty() && def.rows == 0 && def.cols == 0);
}

// Links, turned text, fonts, margins and print titles are in a sheet's JSON only
// where the sheet has them, so a sheet without them writes what it wrote
// before they were fields.
TEST(SheetJson, LinksTurnsAndMarginsOnlyWhereSet) {
  XlsxSheet plain;
  plain.id = "s";
  plain.name = "N";
  plain.cells["A1"].raw = "1";
  plain.cells["A1"].style.edit().bold = true;
  // A print setup is present on purpose: without one, margins and titles would be missing for the
  // wrong reason.
  plain.print = XlsxPrintSetup{};
  plain.print->orientation = "landscape";
  const std::string text = json::to_json(plain);
  // This is a plain substring search over the whole JSON, so no name or value in the sheet may
  // contain one of these words. "font" also covers font_size.
  for (const char* key : {"hyperlinks", "rotation", "stacked", "margins", "title_rows",
                          "title_cols", "font", "underline", "strike", "valign"})
    EXPECT_EQ(text.find(key), std::string::npos) << key << " in " << text;

  XlsxSheet full = plain;
  // The values are, in order, ref, target, location, display and tooltip. The first link has a
  // target and no location, the second the reverse, and the unset members must not appear in the
  // JSON.
  full.hyperlinks = {{"A1", "https://example.com/", std::nullopt, "sito", "tip"},
                     {"B2:C3", std::nullopt, "Altro!A1", std::nullopt, std::nullopt}};
  full.cells["A1"].style.edit().rotation = -45;
  full.cells["A1"].style.edit().stacked = true;
  full.cells["A1"].style.edit().font = "DejaVu Serif";
  full.cells["A1"].style.edit().font_size = 10.5;
  full.cells["A1"].style.edit().underline = "single";
  full.cells["A1"].style.edit().strike = true;
  full.cells["A1"].style.edit().valign = "center";
  // The order is left and right, then top and bottom, then header and footer, while the JSON lists
  // them alphabetically.
  full.print->margins = XlsxPageMargins{0.5, 0.5, 1, 1, 0.25, 0.25};
  full.print->title_rows = "1:2";
  full.print->title_cols = "A:B";
  const std::string with = json::to_json(full);
  for (
      const char* piece :
      {R"("hyperlinks":[{"display":"sito","ref":"A1","target":"https://example.com/","tooltip":"tip"},{"location":"Altro!A1","ref":"B2:C3"}])",
       R"("rotation":-45)", R"("stacked":true)", R"("font":"DejaVu Serif")", R"("font_size":10.5)",
       R"("underline":"single")", R"("strike":true)", R"("valign":"center")",
       R"("margins":{"bottom":1.0,"footer":0.25,"header":0.25,"left":0.5,"right":0.5,"top":1.0})",
       R"("title_cols":"A:B")", R"("title_rows":"1:2")"}) {
    EXPECT_NE(with.find(piece), std::string::npos) << piece << " in " << with;
  }
  auto back = json::from_json<XlsxSheet>(with);
  ASSERT_TRUE(back) << back.error();
  // Comparing the whole sheet catches a member that is written but not read back.
  EXPECT_EQ(*back, full);
  // Margins a client leaves out are the usual ones.
  auto margins = json::from_json<XlsxPageMargins>(R"({"left":1})");
  ASSERT_TRUE(margins) << margins.error();
  // Only left was given; the other five come from the defaults, not from zero.
  EXPECT_EQ(*margins, (XlsxPageMargins{1, 0.7, 0.75, 0.75, 0.3, 0.3}));
}

}  // namespace
}  // namespace tavro::workbook
