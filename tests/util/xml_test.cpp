/*
 * Tests the pull reader for XML, its attribute walk, and the functions for escaping, unescaping,
 * decoding and checking a part for truncation. Most tests are tables: helpers turn events or
 * attributes into lines of text, and these are compared with the expected lines, errors and
 * offsets included. The reader hands out one event per call until end of input or an error, and
 * then repeats that last answer. Text and attribute values arrive raw; resolving references is a
 * separate step through unescape. Further tests cover entity declarations, deep nesting, and the
 * error kinds that tell damage from an exceeded limit.
 */
#include "core/util/xml.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::xml {
namespace {

std::string_view kind_name(EventKind kind) {
  // Has no default, so compilers that check enum switches can point out a kind added later. The
  // return after it serves values outside the enum.
  switch (kind) {
    case EventKind::kStart: return "start";
    case EventKind::kEmpty: return "empty";
    case EventKind::kEnd: return "end";
    case EventKind::kText: return "text";
    case EventKind::kCData: return "cdata";
    case EventKind::kComment: return "comment";
    case EventKind::kPi: return "pi";
    case EventKind::kDecl: return "decl";
    case EventKind::kDocType: return "doctype";
    case EventKind::kEof: return "eof";
  }
  return "?";
}

// One line per event, "kind qname {raw}", ending in "eof" or "error: ...".
std::vector<std::string> trace(std::string_view text) {
  std::vector<std::string> out;
  Reader reader(text);
  // Bounds the walk, so a reader that never reports an end fails with "no end" instead of hanging
  // the test.
  for (int guard = 0; guard < 1000; ++guard) {
    auto ev = reader.next();
    if (!ev) {
      out.push_back("error: " + ev.error());
      return out;
    }
    std::string line(kind_name(ev->kind));
    // Empty parts are left out, which is why an empty comment traces as the bare word comment.
    if (!ev->qname.empty()) line += " " + std::string(ev->qname);
    if (!ev->raw.empty()) line += " {" + std::string(ev->raw) + "}";
    out.push_back(line);
    if (ev->kind == EventKind::kEof) return out;
  }
  out.push_back("no end");
  return out;
}

// "name=value" per attribute, "error: ..." per malformed one.
std::vector<std::string> attribute_trace(const Event& ev) {
  std::vector<std::string> out;
  auto it = ev.attributes();
  // Two layers: the outer value is empty when the walk is over, the inner one is an error for a
  // malformed attribute. The loop goes on after an error, so attributes behind it are seen as
  // well.
  for (auto a = it.next(); a; a = it.next()) {
    if (*a) {
      out.push_back(std::string((*a)->qname) + "=" + std::string((*a)->raw_value));
    } else {
      out.push_back("error: " + a->error());
    }
  }
  return out;
}

// The expected lines include the closing eof or error, so extra or missing events at the end fail
// too.
struct TraceCase {
  std::string_view name;
  std::string_view input;
  std::vector<std::string> expected;
};

// The raw part of a tag starts right after the name and keeps its blanks, hence the leading blank
// in the row for r. Elements left open are no error to the reader, while a mismatched end tag is.
// Offsets count bytes from the start of the input: in the first mismatch row 5 for w:p, 1 for x
// and 5 for w:r put the bad end tag at 11.
const TraceCase kTraceCases[] = {
    {"every event kind",
     "<?xml version=\"1.0\"?><!DOCTYPE r><?app do it?><r "
     "a=\"1\"><e/><!--c--><![CDATA[<x>&amp;]]>t</r>",
     {"decl xml {version=\"1.0\"}", "doctype {r}", "pi app {do it}", "start r { a=\"1\"}",
      "empty e", "comment {c}", "cdata {<x>&amp;}", "text {t}", "end r", "eof"}},
    {"white space runs are text",
     "<a>\n  <b/>\n</a>\n",
     {"start a", "text {\n  }", "empty b", "text {\n}", "end a", "text {\n}", "eof"}},
    {"text split around comment and CDATA, untrimmed",
     "<a> x <!--c--> y <![CDATA[ z ]]> w </a>",
     {"start a", "text { x }", "comment {c}", "text { y }", "cdata { z }", "text { w }", "end a",
      "eof"}},
    {"text before and after the root",
     "  lead<a/>trail ",
     {"text {  lead}", "empty a", "text {trail }", "eof"}},
    {"references stay raw in text",
     "<a>&lt;&foo;&#0;</a>",
     {"start a", "text {&lt;&foo;&#0;}", "end a", "eof"}},
    {"a lone '>' is text", "<a>1 > 0</a>", {"start a", "text {1 > 0}", "end a", "eof"}},
    {"empty comment, CDATA and PI",
     "<!----><![CDATA[]]><?p?>",
     {"comment", "cdata", "pi p", "eof"}},
    {"comment holding dashes and markup", "<!-- a -- <b> -->", {"comment { a -- <b> }", "eof"}},
    {"end tag with trailing blanks", "<a></a \n>", {"start a", "end a", "eof"}},
    {"empty element with blanks", "<a />", {"empty a { }", "eof"}},
    {"prefixed names", "<w:p><w:r/></w:p>", {"start w:p", "empty w:r", "end w:p", "eof"}},
    {"quoted '>' and '<' do not end a tag",
     "<a x=\"1>2\" y='<b>'/>",
     {"empty a { x=\"1>2\" y='<b>'}", "eof"}},
    {"'/' inside a value does not make it empty", "<a x=\"/\">", {"start a { x=\"/\"}", "eof"}},
    {"BOM skipped", "\xEF\xBB\xBF<a/>", {"empty a", "eof"}},
    {"BOM elsewhere is text",
     "<a>\xEF\xBB\xBF</a>",
     {"start a", "text {\xEF\xBB\xBF}", "end a", "eof"}},
    {"PI whose target starts with xml",
     "<?xml-stylesheet href=\"s\"?>",
     {"pi xml-stylesheet {href=\"s\"}", "eof"}},
    {"lower-case doctype", "<!doctype html><html/>", {"doctype {html}", "empty html", "eof"}},
    {"doctype with quoted '>' and an internal subset",
     "<!DOCTYPE r SYSTEM \"a>b\" [<!ENTITY e 'x>]y'><!-- ] > ' --><?p ]>?>]><r/>",
     {"doctype {r SYSTEM \"a>b\" [<!ENTITY e 'x>]y'><!-- ] > ' --><?p ]>?>]}", "empty r", "eof"}},
    {"elements left open end in eof", "<a><b>text", {"start a", "start b", "text {text}", "eof"}},
    {"empty input", "", {"eof"}},
    // Errors: the events before stay valid, the error names the offset.
    {"mismatched end tag",
     "<w:p>x<w:r></w:p>",
     {"start w:p", "text {x}", "start w:r",
      "error: mismatched end tag: expected `w:r`, found `w:p` at offset 11"}},
    {"end tag matches exactly, not by local name",
     "<w:p></p>",
     {"start w:p", "error: mismatched end tag: expected `w:p`, found `p` at offset 5"}},
    {"end tag with nothing open",
     "<a/></a>",
     {"empty a", "error: unmatched end tag: `a` closes no open element at offset 4"}},
    {"unterminated comment",
     "<a><!-- x",
     {"start a", "error: unterminated comment: no `-->` at offset 3"}},
    {"comment needs a full -->", "<!-->", {"error: unterminated comment: no `-->` at offset 0"}},
    {"unterminated CDATA",
     "<![CDATA[x]]",
     {"error: unterminated CDATA section: no `]]>` at offset 0"}},
    {"unterminated PI",
     "<?xml version=\"1.0\"",
     {"error: unterminated processing instruction: no `?>` at offset 0"}},
    {"unterminated start tag", "<a x='1'", {"error: unterminated start tag: no `>` at offset 0"}},
    {"unterminated attribute value",
     "<a x='1>",
     {"error: unterminated attribute value: no closing quote at offset 5"}},
    {"unterminated end tag",
     "<a></a",
     {"start a", "error: unterminated end tag: no `>` at offset 3"}},
    {"unterminated doctype",
     "<!DOCTYPE r [<!ENTITY x '>'>",
     {"error: unterminated doctype: no closing `>` at offset 0"}},
    {"doctype with an open quote",
     "<!DOCTYPE r \"x>",
     {"error: unterminated doctype: no closing `>` at offset 0"}},
    {"lone '<' at the end",
     "x<",
     {"text {x}", "error: unterminated tag: `<` ends the input at offset 1"}},
    {"tag without a name", "<>", {"error: malformed tag: missing element name at offset 0"}},
    {"blank before the name", "< a>", {"error: malformed tag: missing element name at offset 0"}},
    {"unknown <! construct",
     "<!ELEMENT a>",
     {"error: malformed markup: `<!` starts no comment, CDATA section or doctype at offset 0"}},
};

TEST(XmlReader, EventTraces) {
  for (const auto& c : kTraceCases) {
    EXPECT_EQ(trace(c.input), c.expected) << c.name;
  }
}

// Offsets name the first byte of an event, with the byte order mark counted: the mark takes bytes
// 0 to 2, so a starts at 3 and b at 6.
TEST(XmlReader, OffsetsAndDepth) {
  Reader reader("\xEF\xBB\xBF<a><b/>x<c></c></a>");
  struct Step {
    // Depth is the value after the event: a start tag is already counted, an end tag already taken
    // off, and an empty element changes nothing. The second kEof row checks that reading past the
    // end keeps giving the same answer.
    EventKind kind;
    size_t offset;
    size_t depth;
  };
  const Step steps[] = {
      {EventKind::kStart, 3, 1},  {EventKind::kEmpty, 6, 1}, {EventKind::kText, 10, 1},
      {EventKind::kStart, 11, 2}, {EventKind::kEnd, 14, 1},  {EventKind::kEnd, 18, 0},
      {EventKind::kEof, 22, 0},   {EventKind::kEof, 22, 0},
  };
  // The byte order mark is skipped before the first call to next().
  EXPECT_EQ(reader.offset(), 3u);
  for (const auto& s : steps) {
    auto ev = reader.next();
    ASSERT_TRUE(ev) << ev.error();
    EXPECT_EQ(ev->kind, s.kind);
    EXPECT_EQ(ev->offset, s.offset);
    EXPECT_EQ(reader.depth(), s.depth);
  }
}

// After the mismatched end tag the reader must not go on to the well-formed c element; each later
// call repeats the first error.
TEST(XmlReader, ErrorIsSticky) {
  Reader reader("<a></b><c/>");
  ASSERT_TRUE(reader.next());
  auto first = reader.next();
  ASSERT_FALSE(first);
  for (int i = 0; i < 3; ++i) {
    auto again = reader.next();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), first.error());
  }
}

TEST(XmlReader, NamesSplitAtFirstColon) {
  struct Case {
    std::string_view qname, prefix, local;
  };
  // Later colons belong to the local name, so a:b:c gives a and b:c. Without a colon the whole
  // name is local, and a colon at either end leaves that side empty.
  const Case cases[] = {
      {"w:p", "w", "p"}, {"p", "", "p"},  {"a:b:c", "a", "b:c"},
      {":x", "", "x"},   {"x:", "x", ""}, {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prefix(c.qname), c.prefix) << c.qname;
    EXPECT_EQ(local_name(c.qname), c.local) << c.qname;
  }
  Reader reader("<mc:AlternateContent/>");
  auto ev = reader.next();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->prefix(), "mc");
  EXPECT_EQ(ev->local_name(), "AlternateContent");
}

// The tag is parsed as a document of its own, so offsets in the expected errors count from its
// opening bracket.
struct AttrCase {
  std::string_view name;
  std::string_view tag;
  std::vector<std::string> expected;
};

// A malformed attribute is reported and the walk resumes at the next one; in the row with b and c
// the error names offset 3, where b stands, and c still comes out. An unquoted value is skipped
// together with a quoted stretch that it runs into. A quote left open ends the walk, as nothing
// marks where to resume. Duplicates are passed on without an error, so rejecting them is up to the
// caller.
const AttrCase kAttrCases[] = {
    {"both quotes, document order", "<a y=\"2\" x='1'/>", {"y=2", "x=1"}},
    {"duplicates kept", "<a x=\"1\" x=\"2\">", {"x=1", "x=2"}},
    {"blanks around '='", "<a x = \"1\"\n\ty\t=\t'2'>", {"x=1", "y=2"}},
    {"'>' and '<' in values", "<a x=\"a>b\" y='c<d'>", {"x=a>b", "y=c<d"}},
    {"the other quote inside a value", "<a x=\"it's\" y='say \"hi\"'>", {"x=it's", "y=say \"hi\""}},
    {"references raw", "<a x=\"&amp;&#38;&foo;\"/>", {"x=&amp;&#38;&foo;"}},
    {"empty value", "<a x=''/>", {"x="}},
    {"prefixed names", "<a xmlns:w=\"u\" w:val=\"1\"/>", {"xmlns:w=u", "w:val=1"}},
    {"no blank needed after a value", "<a x=\"1\"y=\"2\">", {"x=1", "y=2"}},
    {"no attributes", "<a>", {}},
    {"trailing blanks only", "<a  \n/>", {}},
    {"name without value, next one kept",
     "<a b c=\"1\">",
     {"error: malformed attribute: `b` has no value at offset 3", "c=1"}},
    {"'=' without value", "<a b=>", {"error: malformed attribute: `b` has no value at offset 3"}},
    {"unquoted value skipped",
     "<a b=1 c=\"2\">",
     {"error: malformed attribute: value of `b` is not quoted at offset 3", "c=2"}},
    {"unquoted value running into a quoted blank",
     "<a b=x\"y z\" c=\"2\">",
     {"error: malformed attribute: value of `b` is not quoted at offset 3", "c=2"}},
    {"missing name",
     "<a =\"1\" c=\"2\">",
     {"error: malformed attribute: missing name at offset 3", "c=2"}},
    {"declaration attributes",
     "<?xml version=\"1.0\" encoding='UTF-8' standalone=\"yes\"?>",
     {"version=1.0", "encoding=UTF-8", "standalone=yes"}},
    {"declaration with an open quote ends the walk",
     "<?xml version=\"1.0 x='1'?>",
     {"error: unterminated attribute value: `version` at offset 6"}},
};

TEST(XmlAttributes, Walk) {
  for (const auto& c : kAttrCases) {
    Reader reader(c.tag);
    auto ev = reader.next();
    ASSERT_TRUE(ev) << c.name << ": " << ev.error();
    EXPECT_EQ(attribute_trace(*ev), c.expected) << c.name;
  }
}

TEST(XmlAttributes, OnlyTagsHaveAttributes) {
  // The raw text of these events looks like attributes but is not.
  Reader reader("<a>x=\"1\"<?p y=\"2\"?><!-- z=\"3\" --></a>");
  for (auto ev = reader.next(); ev && ev->kind != EventKind::kEof; ev = reader.next()) {
    // The start tag is the one event here that may have attributes; text, instruction, comment and
    // end tag must yield none.
    if (ev->kind == EventKind::kStart) continue;
    EXPECT_TRUE(attribute_trace(*ev).empty()) << kind_name(ev->kind);
  }
}

struct UnescapeCase {
  std::string_view raw;
  std::string_view expected;  // the error text when `ok` is false
  bool ok;
};

// Replacement is a single pass, so an escaped ampersand followed by amp; is not resolved twice.
// D7FF and E000 lie on either side of the surrogates and pass, while D800 to DFFF fail in
// hexadecimal and in decimal, 55296 being D800. The twenty-digit number must not wrap around to a
// valid code point. A reference runs from the ampersand to the next semicolon, so the error for a
// stray ampersand quotes the words between.
const UnescapeCase kUnescapeCases[] = {
    {"", "", true},
    {"plain text > 0", "plain text > 0", true},
    {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'", true},
    {"a&amp;amp;b", "a&amp;b", true},
    {"&#65;&#0065;&#x41;&#x0041;", "AAAA", true},
    {"&#xe9;&#xE9;&#233;", "\xC3\xA9\xC3\xA9\xC3\xA9", true},
    {"&#x20AC;&#x1F600;", "\xE2\x82\xAC\xF0\x9F\x98\x80", true},
    {"&#x10FFFF;&#xD7FF;&#xE000;", "\xF4\x8F\xBF\xBF\xED\x9F\xBF\xEE\x80\x80", true},
    {"&#0;", "invalid character reference: `&#0;`", false},
    {"&#x0;", "invalid character reference: `&#x0;`", false},
    {"&#xD800;", "invalid character reference: `&#xD800;`", false},
    {"&#xDFFF;", "invalid character reference: `&#xDFFF;`", false},
    {"&#55296;", "invalid character reference: `&#55296;`", false},
    {"&#x110000;", "invalid character reference: `&#x110000;`", false},
    {"&#1114112;", "invalid character reference: `&#1114112;`", false},
    {"&#99999999999999999999;", "invalid character reference: `&#99999999999999999999;`", false},
    {"&#;", "invalid character reference: `&#;`", false},
    {"&#x;", "invalid character reference: `&#x;`", false},
    {"&#X41;", "invalid character reference: `&#X41;`", false},
    {"&#-1;", "invalid character reference: `&#-1;`", false},
    {"&#+1;", "invalid character reference: `&#+1;`", false},
    {"&#1a;", "invalid character reference: `&#1a;`", false},
    {"&#x 41;", "invalid character reference: `&#x 41;`", false},
    {"&foo;", "unknown entity reference: `&foo;`", false},
    {"&AMP;", "unknown entity reference: `&AMP;`", false},
    {"&;", "unknown entity reference: `&;`", false},
    {"a & b; c", "unknown entity reference: `& b;`", false},
    {"&amp", "unterminated reference: `&amp` has no `;`", false},
    {"ok &amp; then &lt", "unterminated reference: `&lt` has no `;`", false},
};

TEST(XmlUnescape, Table) {
  for (const auto& c : kUnescapeCases) {
    auto got = unescape(c.raw);
    // A quick test for an ampersand and no more: it is also true for text that unescape then
    // refuses.
    EXPECT_EQ(needs_unescape(c.raw), c.raw.find('&') != std::string_view::npos) << c.raw;
    if (c.ok) {
      ASSERT_TRUE(got) << c.raw << ": " << got.error();
      EXPECT_EQ(*got, c.expected) << c.raw;
    } else {
      ASSERT_FALSE(got) << c.raw << " gave " << *got;
      EXPECT_EQ(got.error(), c.expected) << c.raw;
    }
  }
}

TEST(XmlUnescape, AppendKeepsOutputOnError) {
  std::string out = "keep ";
  ASSERT_TRUE(unescape_append("a&amp;b", out));
  EXPECT_EQ(out, "keep a&b");
  // The first reference and the letters around it are fine by themselves, but the unknown one
  // after them fails the call. Nothing of this piece may stay in the output, so a caller can go on
  // using what was there before.
  EXPECT_FALSE(unescape_append("x&lt;y&foo;", out));
  EXPECT_EQ(out, "keep a&b");
}

TEST(XmlUnescape, LongReferenceIsCutInTheError) {
  // The reference is 100,002 bytes long. Quoted in full it would make the message grow with the
  // input.
  std::string raw = "&" + std::string(100000, 'n') + ";";
  auto got = unescape(raw);
  ASSERT_FALSE(got);
  EXPECT_LT(got.error().size(), 100u);
}

// Entity declarations are never read: the doctype is one event and the
// references stay unresolvable text.
TEST(XmlReader, EntityAttacksAreInert) {
  struct Case {
    std::string_view name;
    std::string doc;
    std::string_view reference;
  };
  // Builds nested declarations, each naming the one before ten times. Expanded, lol1 would be ten
  // words, lol2 a hundred and lol9 a thousand million.
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
  laughs += " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
  for (int i = 2; i <= 9; ++i) {
    std::string prev = "&lol" + std::to_string(i - 1) + ";";
    laughs += " <!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += prev;
    laughs += "\">\n";
  }
  laughs += "]>\n<lolz>&lol9;</lolz>";
  const Case cases[] = {
      {"billion laughs", laughs, "&lol9;"},
      {"external entity",
       "<!DOCTYPE foo [<!ELEMENT foo ANY><!ENTITY xxe SYSTEM "
       "\"file:///etc/passwd\">]><foo>&xxe;</foo>",
       "&xxe;"},
      {"parameter entity", "<!DOCTYPE r [<!ENTITY % p SYSTEM \"http://x/e.dtd\"> %p;]><r>&e;</r>",
       "&e;"},
  };
  for (const auto& c : cases) {
    Reader reader(c.doc);
    int doctypes = 0;
    // These views point into c.doc, which outlives them.
    std::vector<std::string_view> texts;
    for (;;) {
      auto ev = reader.next();
      ASSERT_TRUE(ev) << c.name << ": " << ev.error();
      if (ev->kind == EventKind::kEof) break;
      if (ev->kind == EventKind::kDocType) ++doctypes;
      // The filter leaves out text without a reference, such as the line break between declaration
      // and doctype in the first document.
      if (ev->kind == EventKind::kText && ev->raw.find('&') != std::string_view::npos)
        texts.push_back(ev->raw);
    }
    EXPECT_EQ(doctypes, 1) << c.name;
    ASSERT_EQ(texts.size(), 1u) << c.name;
    EXPECT_EQ(texts[0], c.reference) << c.name;
    // Since declarations are never read, a name declared in the doctype is as unknown as one that
    // is not.
    auto resolved = unescape(texts[0]);
    ASSERT_FALSE(resolved) << c.name;
    EXPECT_EQ(resolved.error(), "unknown entity reference: `" + std::string(c.reference) + "`");
  }
}

TEST(XmlReader, DeepNestingNeedsNoStack) {
  // Deep enough that a parser using one call frame per level would risk running out of stack.
  constexpr size_t kDeep = 100'000;
  struct Case {
    std::string_view name;
    bool closed;
  };
  // Both forms must end in kEof, because the reader does not treat elements left open as an error.
  for (const Case c : {Case{"closed", true}, Case{"left open", false}}) {
    std::string doc;
    for (size_t i = 0; i < kDeep; ++i) doc += "<a>";
    if (c.closed) {
      for (size_t i = 0; i < kDeep; ++i) doc += "</a>";
    }
    Reader reader(doc);
    size_t starts = 0, ends = 0, max_depth = 0;
    for (;;) {
      auto ev = reader.next();
      ASSERT_TRUE(ev) << c.name << ": " << ev.error();
      if (ev->kind == EventKind::kEof) break;
      // The comparison adds 1 when it holds and 0 otherwise.
      starts += ev->kind == EventKind::kStart;
      ends += ev->kind == EventKind::kEnd;
      max_depth = std::max(max_depth, reader.depth());
    }
    EXPECT_EQ(starts, kDeep) << c.name;
    EXPECT_EQ(ends, c.closed ? kDeep : 0) << c.name;
    EXPECT_EQ(max_depth, kDeep) << c.name;
    // At the end the depth still counts the open elements, which lets a caller notice that the
    // input broke off.
    EXPECT_EQ(reader.depth(), c.closed ? 0 : kDeep) << c.name;
  }
}

TEST(XmlReader, NestingLimit) {
  std::string doc;
  // Three bytes for each a tag, the refused one included, and four for the empty b.
  doc.reserve(3 * (kMaxDepth + 1) + 4);
  for (size_t i = 0; i < kMaxDepth; ++i) doc += "<a>";
  // With the limit already reached, b must still pass; the a after it is one too many.
  doc += "<b/><a>";  // empty elements do not count
  Reader reader(doc);
  size_t starts = 0;
  Result<Event> ev = reader.next();
  for (; ev && ev->kind != EventKind::kEof; ev = reader.next())
    starts += ev->kind == EventKind::kStart;
  ASSERT_FALSE(ev);
  // The refused tag gives no event, so exactly the permitted number of starts was seen.
  EXPECT_EQ(starts, kMaxDepth);
  // The offset is where the refused tag begins, after 3 bytes for each accepted tag and 4 for b:
  // 3,000,004 with a limit of 1,000,000.
  EXPECT_EQ(ev.error(), "XML nesting limit exceeded: more than 1000000 open elements at offset " +
                            std::to_string(3 * kMaxDepth + 4));
  // A kind of its own lets callers tell a refused document from a damaged one.
  EXPECT_EQ(ev.error().kind(), ErrorKind::kLimit);
  // The refusal stays for every later call, kind and all.
  Result<Event> again = reader.next();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), ErrorKind::kLimit);
}

// Broken markup is damage whatever words it holds: a reader that reads damage
// on but stops at a limit decides by the kind, not by the text.
TEST(XmlReader, BrokenMarkupIsDamageEvenWhenItNamesALimit) {
  // The documents contain the word limit on purpose. In the first two the message quotes the name,
  // so a check that searched the text would take them for an exceeded limit.
  struct Case {
    const char* doc;
    bool shows_name;  // the text quotes the element's name
  } cases[] = {
      {"<limit></other>", true},         // mismatched end tag
      {"</limit>", true},                // end tag closing nothing
      {"<limit a=\"x></limit>", false},  // quote never closed
      {"<!limit>", false},               // markup that is nothing
      {"<limit", false},                 // start tag never closed
  };
  for (const auto& c : cases) {
    Reader reader(c.doc);
    Result<Event> ev = reader.next();
    while (ev && ev->kind != EventKind::kEof) ev = reader.next();
    ASSERT_FALSE(ev) << c.doc;
    EXPECT_EQ(ev.error().find("limit") != std::string::npos, c.shows_name) << ev.error();
    EXPECT_EQ(ev.error().kind(), ErrorKind::kDamaged) << c.doc << ": " << ev.error();
  }
  // The same holds for unescape, whose message quotes the unknown name.
  auto reference = unescape("&limit;");
  ASSERT_FALSE(reference);
  EXPECT_EQ(reference.error().kind(), ErrorKind::kDamaged);
}

// One escaping rule for every writer: the five markup characters as entities,
// what XML 1.0 cannot hold dropped, everything else as it is.
TEST(XmlEscape, OneRuleForEveryWriter) {
  // The row with control characters passes its length, 9, because a view made from a literal stops
  // at the first NUL. Tab, line feed and carriage return are the control characters below U+0020
  // that XML 1.0 allows, so they stay.
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a&b", "a&amp;b"},
      {"&lt;", "&amp;lt;"},
      {"<x y=\"1\">", "&lt;x y=&quot;1&quot;&gt;"},
      {"it's", "it&apos;s"},
      {"tab\tline\nreturn\r", "tab\tline\nreturn\r"},
      {std::string_view("a\0b\x01\x08\x0B\x0C\x1F"
                        "c",
                        9),
       "abc"},
      {"\xEF\xBF\xBE"
       "x\xEF\xBF\xBF",
       "x"},  // U+FFFE, U+FFFF
      // U+FFFD, a byte order mark and a lead byte cut off are kept.
      {"\xEF\xBF\xBD\xEF\xBB\xBF\xEF", "\xEF\xBF\xBD\xEF\xBB\xBF\xEF"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"\xFF\xFE", "\xFF\xFE"},  // not UTF-8: left to the writer's own repair
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape(c.in), c.out) << c.in;
    // Starts non-empty to show that append_escaped adds to the text and leaves what is there
    // alone.
    std::string appended = "kept|";
    append_escaped(appended, c.in);
    EXPECT_EQ(appended, "kept|" + std::string(c.out)) << c.in;
    // What comes out reads back as the input less what was dropped.
    auto back = unescape(c.out);
    ASSERT_TRUE(back) << c.in;
    // The text read back is escaped again instead of being compared with the input, since dropped
    // characters cannot return: the row with control characters comes back as abc.
    EXPECT_EQ(escape(*back), c.out) << c.in;
  }
}

// The text as UTF-16 with its byte order mark.
std::string utf16(std::u16string_view text, bool little) {
  // The mark is U+FEFF in the chosen byte order, FF FE for little endian and FE FF for big endian.
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t unit : text) {
    const char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
    // Works unit by unit, so surrogates, paired or lone, are written as they stand; the tests for
    // broken input depend on that. The sign < is 3C 00 in little endian and 00 3C in big endian.
    out += little ? std::string{lo, hi} : std::string{hi, lo};
  }
  return out;
}

TEST(XmlParts, Utf16IsReadAsUtf8) {
  const std::u16string text =
      u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><w:t>Caff\u00e8 \U0001F600</w:t>";
  // The byte order mark is gone, but the declaration still says UTF-16: the characters are
  // converted and not edited, so after decoding it no longer names the real encoding.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><w:t>Caff\xC3\xA8 \xF0\x9F\x98\x80</w:t>";
  for (bool little : {true, false}) {
    // decode_to_utf8 works in place, so each round needs a fresh string.
    std::string part = utf16(text, little);
    ASSERT_TRUE(decode_to_utf8(part)) << little;
    EXPECT_EQ(part, expected);
  }
  // Byte positions include the mark: 2 for the mark and 8 for the four units of the a element put
  // the stray x at byte 10, and a surrogate after three units is at byte 8.
  struct Broken {
    std::string bytes;
    std::string error;
  } broken[] = {
      {utf16(u"<a/>", true) + "x", "not valid UTF-16: the text ends inside a character at byte 10"},
      {utf16(u"<a>\xD800</a>", true), "not valid UTF-16: unpaired surrogate at byte 8"},
      {utf16(u"<a>\xDC00</a>", false), "not valid UTF-16: unpaired surrogate at byte 8"},
  };
  for (auto& b : broken) {
    auto decoded = decode_to_utf8(b.bytes);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), b.error);
  }
  // UTF-8, with or without its mark, is left alone.
  for (std::string same : {std::string("<a>\xC3\xA8</a>"), std::string("\xEF\xBB\xBF<a/>")}) {
    // Kept apart from the original because the call may rewrite its argument. The UTF-8 mark stays
    // in the text; the reader skips it later.
    std::string part = same;
    ASSERT_TRUE(decode_to_utf8(part));
    EXPECT_EQ(part, same);
  }
}

TEST(XmlParts, APartThatBreaksOffIsTold) {
  struct Case {
    std::string text;
    // Holds nothing when the root element is complete, and also for empty or blank text. Otherwise
    // the message tells whether the text stops before the root, inside its opening tag or before
    // its end tag. In the last case it names the root, not the innermost open element, and gives
    // the size of the text: 21 for the declaration, 10 for the comment, 3 for r and 4 for a make
    // 38. An end tag counts when its whole name matches, so rootX does not close root.
    std::optional<std::string> cut;
  } cases[] = {
      {"<?xml version=\"1.0\"?>\n<worksheet a=\"1\"><sheetData><row/></sheetData></worksheet>\n",
       std::nullopt},
      {"<!-- made by x --><w:document/>", std::nullopt},
      {"<root>text</root  >\n<!-- trailing --><?pi x?>\n", std::nullopt},
      {"<?xml version=\"1.0\"?><!DOCTYPE r><!-- c --><r><a/></r>", std::nullopt},
      {"<?xml version=\"1.0\"?><!-- c --><r><a/>",
       "la parte si interrompe prima della chiusura di <r> (dopo 38 byte)"},
      {"<root attr=\"a>b\"></root>", std::nullopt},
      {"", std::nullopt},
      {"   \n", std::nullopt},
      {"<worksheet><sheetData><row r=\"118\"><c r=\"A118\"><v>1",
       "la parte si interrompe prima della chiusura di <worksheet> (dopo 51 byte)"},
      {"<root></roo", "la parte si interrompe prima della chiusura di <root> (dopo 11 byte)"},
      {"<root></rootX>", "la parte si interrompe prima della chiusura di <root> (dopo 14 byte)"},
      {"<?xml version=\"1.0\"?><worksheet xmlns=\"http",
       "la parte si interrompe dentro il tag di apertura di <worksheet>"},
      {"<?xml version=", "la parte si interrompe prima del suo elemento radice"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_short(c.text), c.cut) << c.text;
}

}  // namespace
}  // namespace tavro::xml
