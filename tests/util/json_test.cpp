/*
 * Checks the JSON reader and writers on three levels: text parsed into a generic value, values
 * written back as text, and C++ records bound to JSON. Each record type is paired with a
 * json_record or json_union function describing its members, and from_json, to_json and
 * to_pretty_json work from these descriptions. Most tests run a table of inputs against exact
 * error messages, so wording, line and column are all part of what is held fixed. The cases share
 * no state and need no order among themselves.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>

#include "core/util/json.h"
#include "core/util/json_bind.h"

namespace tavro::json_test {

namespace json = tavro::json;

// Records shaped like the service's request records.
struct OsDirtyStateRequest {
  bool dirty = false;
  // Presence::kDefault lets this member be missing in both forms: an object may leave it out, and
  // the array `[true]` may stop before it. An empty array still fails, because `dirty` has no such
  // allowance.
  std::optional<uint64_t> dirty_count;
};
// The type_identity parameter carries only the type, so describing a record needs no instance of
// it. As its template argument belongs to this namespace, argument-dependent lookup can find the
// overload from code in another namespace.
constexpr auto json_record(std::type_identity<OsDirtyStateRequest>) {
  using R = OsDirtyStateRequest;
  // The first argument is the name error messages show, as in "expected struct OsDirtyStateRequest
  // with 2 elements". The order of the fields is also their order in the array form, so swapping
  // two of them changes which arrays are accepted.
  return json::record<R>("OsDirtyStateRequest", json::field("dirty", &R::dirty),
                         json::field("dirty_count", &R::dirty_count, json::Presence::kDefault));
}

struct OsPickOpenRequest {
  std::optional<std::string> filter_kind;
};
constexpr auto json_record(std::type_identity<OsPickOpenRequest>) {
  using R = OsPickOpenRequest;
  return json::record<R>("OsPickOpenRequest",
                         json::field("filter_kind", &R::filter_kind, json::Presence::kDefault));
}

struct OsSavePathRequest {
  std::string path;
  std::string base64;
};
constexpr auto json_record(std::type_identity<OsSavePathRequest>) {
  using R = OsSavePathRequest;
  return json::record<R>("OsSavePathRequest", json::field("path", &R::path),
                         json::field("base64", &R::base64));
}

struct RecentDiskFileEntry {
  std::string path;
  std::string filename;
  std::string kind;
  uint64_t size_bytes = 0;
  uint64_t last_opened_epoch_secs = 0;
  bool exists = false;
};
constexpr auto json_record(std::type_identity<RecentDiskFileEntry>) {
  using R = RecentDiskFileEntry;
  // Only `exists` may be missing, and it then keeps the false of its initializer. Leaving out one
  // of the others, such as `size_bytes`, is an error.
  return json::record<R>("RecentDiskFileEntry", json::field("path", &R::path),
                         json::field("filename", &R::filename), json::field("kind", &R::kind),
                         json::field("size_bytes", &R::size_bytes),
                         json::field("last_opened_epoch_secs", &R::last_opened_epoch_secs),
                         json::field("exists", &R::exists, json::Presence::kDefault));
}

// A small internally tagged union, shaped like document blocks.
struct TextRun {
  std::string text;
  bool bold = false;
  std::optional<uint32_t> font_size;
};
constexpr auto json_record(std::type_identity<TextRun>) {
  // Messages call this type "Run", not TextRun. Presence::kOptional differs from kDefault in the
  // array form: an object may omit `font_size`, but `["a", true]` is refused as two elements where
  // three are expected. Skip::kIfEmpty leaves an unset size out of the written JSON instead of
  // writing null.
  return json::record<TextRun>("Run", json::field("text", &TextRun::text),
                               json::field("bold", &TextRun::bold, json::Presence::kDefault),
                               json::field("font_size", &TextRun::font_size,
                                           json::Presence::kOptional, json::Skip::kIfEmpty));
}
struct Paragraph {
  std::string style;
  std::vector<TextRun> runs;
  uint32_t indent_level = 0;
};
constexpr auto json_record(std::type_identity<Paragraph>) {
  // The three fields do not include the union's tag, which is why `["paragraph","x"]` is reported
  // as length 1 with 3 elements expected. The qualified name is the one shown in that message.
  return json::record<Paragraph>(
      "Block::Paragraph", json::field("style", &Paragraph::style),
      json::field("runs", &Paragraph::runs),
      json::field("indent_level", &Paragraph::indent_level, json::Presence::kDefault));
}
struct Table {
  std::vector<std::vector<std::string>> rows;
};
constexpr auto json_record(std::type_identity<Table>) {
  return json::record<Table>("Block::Table", json::field("rows", &Table::rows));
}
// An alternative without members: it is written as its tag alone, `{"kind":"pagebreak"}`, and
// other members found beside the tag when reading are ignored.
struct PageBreak {};
constexpr auto json_record(std::type_identity<PageBreak>) {
  return json::record<PageBreak>("Block::PageBreak");
}
using Block = std::variant<Paragraph, Table, PageBreak>;
constexpr auto json_union(std::type_identity<Block>) {
  // The labels stand in the order of the variant's alternatives, so "table" selects Table, the
  // second of both. Reordering one list without the other would bind labels to the wrong types.
  // "kind" is the tag member and "Block" the name used in messages.
  return json::tagged_union<Block>("kind", "Block", {"paragraph", "table", "pagebreak"});
}
struct Payload {
  std::string title;
  std::vector<Block> blocks;
  std::map<std::string, std::string> parts;
};
constexpr auto json_record(std::type_identity<Payload>) {
  // `parts` pairs kDefault with kIfEmpty, so an empty map is left out when writing and its absence
  // is accepted when reading. With only one of the two, a payload without parts would not survive
  // a round trip.
  return json::record<Payload>(
      "Payload", json::field("title", &Payload::title), json::field("blocks", &Payload::blocks),
      json::field("parts", &Payload::parts, json::Presence::kDefault, json::Skip::kIfEmpty));
}

// Turns a reading into one comparable string: the error message, or "<ok>" on success. That lets a
// single table mix accepted and refused inputs.
template <class T>
std::string error_of(std::string_view text) {
  auto r = json::from_json<T>(text);
  return r ? std::string("<ok>") : r.error();
}

TEST(JsonParse, SyntaxErrorsCarryTheirPlace) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"-x", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 6"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.text);
    // An assertion rather than an expectation, because the next line reads the error, which a
    // successful parse does not have.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(JsonParse, NestingLimitIs127Levels) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(json::parse(nested(127)));
  EXPECT_EQ(json::parse(nested(128)).error(), "recursion limit exceeded at line 1 column 128");
  // Mixed containers count together; skipped members count too.
  std::string mixed;
  // Each round opens two levels in six bytes, so 64 rounds make 128 levels and the bracket that
  // goes one too deep is byte 64 * 6 = 384.
  for (int i = 0; i < 64; ++i) mixed += "{\"a\":[";
  EXPECT_EQ(json::parse(mixed).error(), "recursion limit exceeded at line 1 column 384");
  // `x` is no member of the record, so its value is skipped rather than bound. The outer object is
  // level 1, which makes the 127th bracket level 128; it follows the five bytes `{"x":`, hence
  // column 132.
  EXPECT_EQ(error_of<OsSavePathRequest>("{\"x\":" + nested(127) + "}"),
            "recursion limit exceeded at line 1 column 132");
  // Deep input far past the limit answers at once, without deep recursion.
  EXPECT_FALSE(json::parse(std::string(1'000'000, '[')));
}

// The kind follows from the spelling and the range. Integers without a sign are kUInt up to 2^64 -
// 1 and negative ones kInt down to -2^63; one step past the unsigned end becomes a float instead
// of an error. `3.0` and `1e2` are floats although whole, and `-0` is one because no integer can
// hold its sign.
TEST(JsonParse, NumbersKeepTheirKind) {
  struct Case {
    std::string text;
    json::Type type;
  } cases[] = {
      {"0", json::Type::kUInt},       {"18446744073709551615", json::Type::kUInt},
      {"-1", json::Type::kInt},       {"-9223372036854775808", json::Type::kInt},
      {"3.0", json::Type::kFloat},    {"1e2", json::Type::kFloat},
      {"-0", json::Type::kFloat},     {"18446744073709551616", json::Type::kFloat},
      {"1e-400", json::Type::kFloat},
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(r->type(), c.type) << c.text;
  }
  EXPECT_EQ(*json::parse("18446744073709551615")->as_u64(), UINT64_MAX);
  // Underflow is accepted and gives zero, while overflow such as `1e400` is refused as out of
  // range.
  EXPECT_EQ(*json::parse("1e-400")->as_f64(), 0.0);
}

TEST(JsonParse, StringsDecodeEscapesAndSurrogatePairs) {
  auto r = json::parse(R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e9\u20ac", "\ud83d\ude00", "\u0000"])");
  ASSERT_TRUE(r) << r.error();
  const auto& a = *r->if_array();
  EXPECT_EQ(*a[0].if_string(), "a\"b\\c/d\b\f\n\r\t");
  // The escapes come out as UTF-8: U+00E9 takes two bytes and U+20AC three. The surrogate pair
  // d83d de00 in the next element joins into the single code point U+1F600, which takes four
  // bytes, not two sequences of three.
  EXPECT_EQ(*a[1].if_string(), "\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(*a[2].if_string(), "\xf0\x9f\x98\x80");
  // The length is given explicitly because a plain "\0" literal would convert to an empty string,
  // and the decoded zero byte has to count as one character.
  EXPECT_EQ(*a[3].if_string(), std::string(1, '\0'));
  // Raw UTF-8 passes through and comes back unescaped.
  EXPECT_EQ(json::to_string(*json::parse("\"caf\xc3\xa9\"")), "\"caf\xc3\xa9\"");
}

TEST(JsonWrite, CompactIsSortedAndEscaped) {
  json::Value v;
  // Indexing a fresh value makes it an object and push_back makes it an array, so nested members
  // need no setup. They are added out of order here to show that the output is sorted at both
  // levels.
  v["zeta"] = 1;
  v["alpha"]["b"] = true;
  v["alpha"]["a"] = nullptr;
  v["list"].push_back(-5);
  v["list"].push_back("x\"\n\x01");
  v["list"].push_back(2.5);
  EXPECT_EQ(json::to_string(v),
            R"({"alpha":{"a":null,"b":true},"list":[-5,"x\"\n\u0001",2.5],"zeta":1})");
  // Duplicate members in input: the last one wins.
  EXPECT_EQ(json::to_string(*json::parse(R"({"b":1,"a":2,"b":3})")), R"({"a":2,"b":3})");
}

// Whole numbers in the grid's range are written as their digits and ".0",
// the same as their shortest fixed form.
TEST(JsonWrite, WholeNumbersAsTheirFixedDigits) {
  // The fixed seed makes each run draw the same numbers, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // A random shift spreads the magnitudes: unshifted 64-bit draws would nearly all lie above
    // 1e16 and be skipped below, while a shift of 63 leaves only 0 or 1.
    const int shift = static_cast<int>(rng() % 64);
    double x = std::trunc(static_cast<double>(rng() >> shift));
    if (rng() & 1) x = -x;
    // From 1e16 on, the writer changes to exponent form (`1e16`), so digits followed by ".0" would
    // no longer be the expected text.
    if (x == 0 || std::fabs(x) >= 1e16) continue;
    char fixed[40];
    const auto r = std::to_chars(fixed, fixed + sizeof fixed, x, std::chars_format::fixed);
    // to_chars writes no terminating zero, so the string is built from the range ending at r.ptr.
    // Below 1e16 there are at most 16 digits and a sign, well within the buffer.
    ASSERT_EQ(json::to_string(json::Value(x)), std::string(fixed, r.ptr) + ".0");
  }
}

// The table brackets the points where the form changes: 1e15 is still written in full and 1e16
// with an exponent, 0.00001 in full and 1.5e-7 with an exponent. Several values sit around 2^53 =
// 9007199254740992, past which doubles no longer hold each whole number. NaN and infinity, which
// JSON cannot express, become null.
TEST(JsonWrite, FloatsInShortestRoundTripForm) {
  struct Case {
    double value;
    std::string text;
  } cases[] = {
      {12.0, "12.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {73.4, "73.4"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {-44011.0, "-44011.0"},
      {9007199254740991.0, "9007199254740991.0"},
      {-9007199254740991.0, "-9007199254740991.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {9007199254740994.0, "9007199254740994.0"},
      {1.5e-7, "1.5e-7"},
      {0.00001, "0.00001"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_string(json::Value(c.value)), c.text);
    // Non-finite values were written as null, which does not read back as a number. Since -0.0
    // equals 0.0, this comparison does not see the sign of zero; the text comparison above does.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(*json::parse(c.text)->as_f64(), c.value) << c.text;
    }
  }
}

// The place is where reading stood when the problem became known. A wrong type is reported at the
// last byte of the value, a missing field at the closing brace (column 17 of `{"dirty_count":1}`),
// and a duplicate at the end of its second key. Unlike json::parse, where the last duplicate wins,
// a record refuses repeated members. Unknown members are skipped, but a surplus array element
// counts as trailing characters.
TEST(JsonBind, RecordReadingRulesAndMessages) {
  struct Case {
    std::string text;
    std::string error;  // "<ok>" when the reading succeeds
  } cases[] = {
      {R"({"dirty":true})", "<ok>"},
      {R"({"dirty_count":1})", "missing field `dirty` at line 1 column 17"},
      {R"({"dirty":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 14"},
      {R"({"dirty":true,"dirty_count":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 30"},
      {R"({"dirty":true,"dirty_count":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 31"},
      {R"({"dirty":null})", "invalid type: null, expected a boolean at line 1 column 13"},
      {R"({"dirty":true,"dirty":false})", "duplicate field `dirty` at line 1 column 21"},
      {R"({"other":[{"a":[1,{}]}],"dirty":false})", "<ok>"},
      {R"([true, 3])", "<ok>"},
      {R"([true])", "<ok>"},
      {R"([])",
       "invalid length 0, expected struct OsDirtyStateRequest with 2 elements at line 1 column 2"},
      {R"([true, 3, 4])", "trailing characters at line 1 column 11"},
      {R"("x")",
       "invalid type: string \"x\", expected struct OsDirtyStateRequest at line 1 column 3"},
      {R"(7)", "invalid type: integer `7`, expected struct OsDirtyStateRequest at line 1 column 1"},
      {R"({"dirty":true} x)", "trailing characters at line 1 column 16"},
      {"{\n  \"dirty_count\": 2\n}", "missing field `dirty` at line 3 column 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<OsDirtyStateRequest>(c.text), c.error) << c.text;
  }
  auto full = json::from_json<OsDirtyStateRequest>(R"([false, 7])");
  ASSERT_TRUE(full);
  EXPECT_FALSE(full->dirty);
  EXPECT_EQ(full->dirty_count, 7u);
}

TEST(JsonBind, OptionalAndDefaultedFields) {
  // Four spellings of an unset optional: an explicit null and an absent member, each in object
  // form and in array form.
  for (const char* text : {R"({"filter_kind":null})", "{}", "[]", "[null]"}) {
    auto r = json::from_json<OsPickOpenRequest>(text);
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_FALSE(r->filter_kind) << text;
  }
  EXPECT_EQ(json::from_json<OsPickOpenRequest>(R"({"filter_kind":"docx"})")->filter_kind, "docx");

  auto two = json::from_json<OsSavePathRequest>(R"(["C:/a.docx","UEsDBA=="])");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->path, "C:/a.docx");
  EXPECT_EQ(two->base64, "UEsDBA==");
  EXPECT_EQ(
      error_of<OsSavePathRequest>(R"(["a"])"),
      "invalid length 1, expected struct OsSavePathRequest with 2 elements at line 1 column 5");
  EXPECT_EQ(error_of<OsSavePathRequest>(R"({"path":"a","path":"b"})"),
            "duplicate field `path` at line 1 column 18");

  auto entry = json::from_json<RecentDiskFileEntry>(
      R"({"path":"/d/a.docx","filename":"a.docx","kind":"docx","size_bytes":10,"last_opened_epoch_secs":5})");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_FALSE(entry->exists);
  // Only the first 27 characters are compared, which end just after the field name, so this check
  // leaves the position open.
  EXPECT_EQ(error_of<RecentDiskFileEntry>(
                R"({"path":"p","filename":"f","kind":"docx","last_opened_epoch_secs":5})")
                .substr(0, 27),
            "missing field `size_bytes` ");

  // Optional fields without a default: absent in an object, required in an array.
  EXPECT_TRUE(json::from_json<TextRun>(R"({"text":"a"})"));
  EXPECT_EQ(error_of<TextRun>(R"(["a", true])"),
            "invalid length 2, expected struct Run with 3 elements at line 1 column 11");
  // 4294967296 is 2^32, one more than a uint32_t holds; the number is refused rather than wrapped
  // to 0.
  EXPECT_EQ(error_of<TextRun>(R"({"text":"a","font_size":4294967296})"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 34");
  // A float is refused for an integer member even when its value is whole: the spelling decides,
  // not the value.
  EXPECT_EQ(error_of<TextRun>(R"({"text":"a","font_size":3.0})"),
            "invalid type: floating point `3.0`, expected u32 at line 1 column 27");
}

// The same record with its text member borrowed from the input.
struct BorrowedSavePathRequest {
  std::string path;
  // May be a view into the JSON text instead of a copy, so the input has to outlive the record.
  json::BorrowedText base64;
};
constexpr auto json_record(std::type_identity<BorrowedSavePathRequest>) {
  using R = BorrowedSavePathRequest;
  // Deliberately carries the name of the copying record, since the test below compares the
  // messages of both types word for word.
  return json::record<R>("OsSavePathRequest", json::field("path", &R::path),
                         json::field("base64", &R::base64));
}

// Text is borrowed only if its bytes in the input are already the value. Escapes must be decoded,
// so they force a copy, and the case with raw non-ASCII text is copied as well. An empty string
// still counts as borrowed and must point into the input. For refused inputs the flag is not
// looked at.
TEST(JsonBind, BorrowedTextReadsAsAStringWithoutACopyWhenPlain) {
  struct Case {
    std::string text;
    bool borrowed;  // the value is a view of the input
  };
  const Case cases[] = {
      {R"({"path":"a","base64":"UEsDBA=="})", true},
      {R"(["a", "UEsDBA=="])", true},
      {R"({"base64":"","path":"a"})", true},
      {R"({"path":"a","base64":"a\/b\u00e8\n"})", false},
      {"{\"path\":\"a\",\"base64\":\"\xC3\xA8 ok\"}", false},
      // Refused alike, with the same place.
      {R"({"path":"a","base64":"UEsD)", false},
      {"{\"path\":\"a\",\"base64\":\"UE\x01sD\"}", false},
      {"{\"path\":\"a\",\"base64\":\"\xC3\"}", false},
      {R"({"path":"a","base64":"a\q"})", false},
      {R"({"path":"a","base64":7})", false},
      {R"({"path":"a","base64":"x","base64":"y"})", false},
      {R"({"path":"a"})", false},
      {R"({"path":"a","base64":"x"} tail)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of<BorrowedSavePathRequest>(c.text), error_of<OsSavePathRequest>(c.text));
    auto copied = json::from_json<OsSavePathRequest>(c.text);
    auto borrowed = json::from_json<BorrowedSavePathRequest>(c.text);
    ASSERT_EQ(copied.has_value(), borrowed.has_value());
    if (!copied) continue;
    // Moved, as the routes do, the value stays whole.
    BorrowedSavePathRequest kept = std::move(*borrowed);
    // The view is taken after the move, from the object that now holds the value; one taken
    // earlier could point into the moved-from record.
    const std::string_view value = kept.base64.view();
    EXPECT_EQ(value, copied->base64);
    // Tells a view from a copy by address: the value is borrowed if its whole range lies within
    // c.text. This works because the reader is given c.text itself and not a temporary copy of it.
    const bool inside = value.data() >= c.text.data() &&
                        value.data() + value.size() <= c.text.data() + c.text.size();
    EXPECT_EQ(inside, c.borrowed);
  }
}

TEST(JsonBind, TaggedUnionsFindTheirTagAnywhere) {
  // The first block has its tag last, so the members before it must be readable once the type is
  // known. The last two blocks use the array form, where the tag is element 0 and the fields
  // follow: in `["paragraph","normal",[...],2]` the 2 is indent_level.
  auto p = json::from_json<Payload>(
      R"({"title":"T","blocks":[
           {"style":"h1","runs":[{"text":"a","bold":true}],"kind":"paragraph"},
           {"kind":"pagebreak","style":"ignored"},
           ["table",[["a","b"],["c"]]],
           ["paragraph","normal",[["x",false,null]],2]
         ],"parts":{"a":"1","a":"2"}})");
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->blocks.size(), 4u);
  const auto& para = std::get<Paragraph>(p->blocks[0]);
  EXPECT_EQ(para.style, "h1");
  EXPECT_TRUE(para.runs.at(0).bold);
  EXPECT_TRUE(std::holds_alternative<PageBreak>(p->blocks[1]));
  EXPECT_EQ(std::get<Table>(p->blocks[2]).rows.at(1).at(0), "c");
  EXPECT_EQ(std::get<Paragraph>(p->blocks[3]).indent_level, 2u);
  // Repeated keys are allowed in a map, where the last one wins, although the members of a record
  // may not repeat.
  EXPECT_EQ(p->parts.at("a"), "2");

  struct Case {
    std::string blocks;
    std::string error;
  } cases[] = {
      {R"([{"kind":"quote"}])",
       "unknown variant `quote`, expected one of `paragraph`, `table`, `pagebreak` in `blocks[0]` "
       "at line 1 "
       "column 38"},
      {R"([{"style":"x"}])", "missing field `kind` in `blocks[0]` at line 1 column 36"},
      {R"([{"kind":5}])",
       "invalid type: integer `5`, expected variant identifier in `blocks[0]` at line 1 column 32"},
      {R"([{"kind":"table","kind":"table"}])",
       "duplicate field `kind` in `blocks[0]` at line 1 column 45"},
      // Errors inside an alternative are placed where the enclosing list stops reading.
      {R"([{"kind":"paragraph","style":"x"}])",
       "missing field `runs` in `blocks[0]` at line 1 column 56"},
      {R"([{"kind":"paragraph","style":"x"}, 1])",
       "missing field `runs` in `blocks[0]` at line 1 column 57"},
      {R"([{"kind":"paragraph","style":5,"runs":[]}])",
       "invalid type: integer `5`, expected a string in `blocks[0].style` at line 1 column 64"},
      {R"([["paragraph","x"]])",
       "invalid length 1, expected struct variant Block::Paragraph with 3 elements in `blocks[0]` "
       "at line 1 "
       "column 41"},
      {R"([["paragraph","x",[],1,2]])",
       "invalid length 4, expected 3 elements in sequence in `blocks[0]` at line 1 column 48"},
      {R"([[]])", "missing field `kind` in `blocks[0]` at line 1 column 25"},
      {R"(["paragraph"])",
       "invalid type: string \"paragraph\", expected internally tagged enum Block in `blocks[0]` "
       "at line 1 "
       "column 34"},
      {R"([{"kind":"paragraph","style":"x","runs":[],}])",
       "trailing comma in `blocks[0]` at line 1 column 66"},
  };
  for (const auto& c : cases) {
    // The wrapper puts 22 bytes before the blocks, so each case starts at column 23. For `[[]]`
    // the inner closing bracket is then at column 25, as its message says.
    EXPECT_EQ(error_of<Payload>(R"({"title":"t","blocks":)" + c.blocks + "}"), c.error) << c.blocks;
  }
}

// A value below a member of the body names its path beside the place, so a
// fault deep in a large body can be found: members by name, elements by
// index, map keys that are no plain names as quoted strings.
struct Shelf {
  std::string name;
  std::map<std::string, TextRun> runs;
};
constexpr auto json_record(std::type_identity<Shelf>) {
  return json::record<Shelf>("Shelf", json::field("name", &Shelf::name),
                             json::field("runs", &Shelf::runs, json::Presence::kDefault));
}

// The array form shows how positions are counted: in `blocks[0][2][0][1]` the 2 is the list of
// runs, after the tag and the style, while the final 1 is the `bold` of a run, which has no tag to
// count.
TEST(JsonBind, ErrorsBelowAMemberNameTheirPath) {
  struct Case {
    std::string text;
    std::string error;  // up to " at line"
  } const payloads[] = {
      {R"({"title":"t","blocks":[{"kind":"paragraph","style":"x","runs":[{"text":"a"},{"text":5}]}]})",
       "invalid type: integer `5`, expected a string in `blocks[0].runs[1].text`"},
      {R"({"title":"t","blocks":[{"kind":"paragraph","style":"x","runs":[{"bold":true}]}]})",
       "missing field `text` in `blocks[0].runs[0]`"},
      // Positions in the array form count the union's tag.
      {R"({"title":"t","blocks":[["paragraph","x",[["a","yes"]]]]})",
       "invalid type: string \"yes\", expected a boolean in `blocks[0][2][0][1]`"},
      {R"({"title":"t","blocks":[{"kind":"table","rows":[["a"],["b",3]]}]})",
       "invalid type: integer `3`, expected a string in `blocks[0].rows[1][1]`"},
      // A member of the body itself stands next to its place.
      {R"({"title":5,"blocks":[]})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : payloads) {
    const std::string error = error_of<Payload>(c.text);
    // Cuts the message before its position to compare only the wording and the path. If the marker
    // were absent, find would return npos and the whole message would be compared; the next check
    // demands the position separately.
    EXPECT_EQ(error.substr(0, error.find(" at line ")), c.error) << c.text;
    EXPECT_NE(error.find(" at line 1 column "), std::string::npos) << error;
  }
  const Case shelves[] = {
      {R"({"name":"n","runs":{"A1":{"text":"a","bold":1}}})",
       "invalid type: integer `1`, expected a boolean in `runs.A1.bold`"},
      {R"({"name":"n","runs":{"a \"b\"":{"text":null}}})",
       "invalid type: null, expected a string in `runs[\"a \\\"b\\\"\"].text`"},
  };
  for (const auto& c : shelves) {
    const std::string error = error_of<Shelf>(c.text);
    EXPECT_EQ(error.substr(0, error.find(" at line ")), c.error) << c.text;
  }
}

// The compact form sorts members by name, so `indent_level` comes before `kind`, whereas the
// pretty form keeps the declared order with the tag first. The unset font size and the empty parts
// are left out of both, but `indent_level` appears although it is 0: kDefault alone affects
// reading, not writing.
TEST(JsonBind, WritersCompactSortedAndPrettyInDeclarationOrder) {
  Payload p;
  p.title = "T";
  p.blocks.push_back(Paragraph{"normal", {TextRun{"a", true, std::nullopt}}, 0});
  p.blocks.push_back(PageBreak{});
  EXPECT_EQ(json::to_json(p),
            R"({"blocks":[{"indent_level":0,"kind":"paragraph","runs":[{"bold":true,"text":"a"}],)"
            R"("style":"normal"},{"kind":"pagebreak"}],"title":"T"})");
  EXPECT_EQ(json::to_pretty_json(p),
            "{\n"
            "  \"title\": \"T\",\n"
            "  \"blocks\": [\n"
            "    {\n"
            "      \"kind\": \"paragraph\",\n"
            "      \"style\": \"normal\",\n"
            "      \"runs\": [\n"
            "        {\n"
            "          \"text\": \"a\",\n"
            "          \"bold\": true\n"
            "        }\n"
            "      ],\n"
            "      \"indent_level\": 0\n"
            "    },\n"
            "    {\n"
            "      \"kind\": \"pagebreak\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // What the writer produces reads back to the same record.
  auto back = json::from_json<Payload>(json::to_json(p));
  ASSERT_TRUE(back) << back.error();
  // The records define no equality operator, so their written forms are compared instead.
  EXPECT_EQ(json::to_json(*back), json::to_json(p));
  // A generic value keeps no declared order, so even its pretty form is sorted; empty containers
  // stay on one line.
  EXPECT_EQ(json::to_pretty_string(*json::parse("{\"b\":[],\"a\":{}}")),
            "{\n  \"a\": {},\n  \"b\": []\n}");
}

}  // namespace tavro::json_test

namespace tavro::json_test {

struct Sizes {
  // JSON member names are strings, so the integer keys travel as quoted numbers and are
  // range-checked against the key type when read.
  std::map<uint64_t, uint32_t> widths;
  std::map<int32_t, std::string> offsets;
};
constexpr auto json_record(std::type_identity<Sizes>) {
  using namespace tavro::json;
  return record<Sizes>("Sizes", field("widths", &Sizes::widths),
                       field("offsets", &Sizes::offsets, Presence::kDefault));
}

TEST(JsonBind, IntegerKeyedMapsUseQuotedNumbers) {
  auto s = json::from_json<Sizes>(R"({"widths":{"0":120,"10":80,"2":64},"offsets":{"-3":"a"}})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->widths.at(10), 80u);
  EXPECT_EQ(s->offsets.at(-3), "a");
  // Written keys are ordered as text, not by value: "10" comes before "2", although the map itself
  // holds 2 before 10.
  EXPECT_EQ(json::to_json(*s), R"({"offsets":{"-3":"a"},"widths":{"0":120,"10":80,"2":64}})");
  // `offsets` has kDefault without a skip rule, so the empty map is still written as `{}`.
  EXPECT_EQ(json::to_pretty_json(Sizes{{{1, 2}}, {}}),
            "{\n  \"widths\": {\n    \"1\": 2\n  },\n  \"offsets\": {}\n}");
  EXPECT_EQ(error_of<Sizes>(R"({"widths":{"a":1}})"),
            "invalid value: expected key to be a number in quotes at line 1 column 14");
  EXPECT_EQ(error_of<Sizes>(R"({"widths":{"-1":1}})"),
            "invalid value: integer `-1`, expected u64 at line 1 column 15");
  // 4294967296 does not fit an int32_t key. The column is the closing quote of the key, so a bad
  // key is reported before its value is read.
  EXPECT_EQ(error_of<Sizes>(R"({"widths":{},"offsets":{"4294967296":"x"}})"),
            "invalid value: integer `4294967296`, expected i32 at line 1 column 36");
}

}  // namespace tavro::json_test
