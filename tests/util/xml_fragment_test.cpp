/*
 * Tests the helpers that move pieces of XML between documents: making an element stand alone with
 * the namespaces it uses, splitting it into its children, and rewriting tags while copying the
 * rest. A small reader loop cuts an element out of a sample document and collects the namespace
 * scope on the way down to it. Scope and text then go together to standalone_element, whose output
 * is compared byte for byte. The other two helpers work on literal pieces and need no scope.
 */
#include "core/util/xml_fragment.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tavro::xml {
namespace {

// The scope inside `document`'s root element, and the first element named
// `name` below it taken whole.
struct Taken {
  // Covers the ancestors' declarations and the element's own, since the element enters the scope
  // before its name is compared.
  NamespaceScope scope;
  // Stays empty when the name is not found or the input ends or fails before the end tag; callers
  // check for that.
  std::string element;
};
Taken take(std::string_view document, std::string_view name) {
  Taken out;
  Reader reader(document);
  // npos means still searching. Once an element is found the scope is frozen, so declarations
  // inside it do not get in.
  size_t start = std::string_view::npos;
  size_t depth_at = 0;
  for (;;) {
    // Read before next(), so for a start tag this is the parent's depth. After the matching end
    // tag the reader is back at that value, which tells it from the end tag of a nested element of
    // the same name.
    const size_t depth = reader.depth();
    auto e = reader.next();
    if (!e || e->kind == EventKind::kEof) break;
    if (e->kind == EventKind::kStart || e->kind == EventKind::kEmpty) {
      if (start == std::string_view::npos) out.scope.enter(*e, depth);
      if (start == std::string_view::npos && e->qname == name) {
        start = e->offset;
        depth_at = depth;
        if (e->kind == EventKind::kEmpty)
          return {out.scope, std::string(document.substr(start, reader.offset() - start))};
      }
    } else if (e->kind == EventKind::kEnd && start != std::string_view::npos &&
               reader.depth() == depth_at) {
      out.element = document.substr(start, reader.offset() - start);
      return out;
    } else if (e->kind == EventKind::kEnd && start == std::string_view::npos) {
      // The element has closed without a match, so its declarations must not reach its later
      // siblings.
      out.scope.leave(reader.depth());
    }
  }
  return out;
}

// Holds two w:rPr elements. take finds the first, which uses w14 from the root and a from the
// paragraph; the second binds w14 to another namespace.
constexpr std::string_view kDocument =
    R"(<w:document xmlns:w="urn:w" xmlns:r="urn:r" xmlns:w14="urn:w14" xmlns:wps="urn:wps" )"
    R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" mc:Ignorable="w14">)"
    R"(<w:body><w:p xmlns:a="urn:a"><w:r><w:rPr><w:b/><w14:glow a:x="1"/></w:rPr></w:r>)"
    R"(<w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:t>x</w:t></mc:Choice></mc:AlternateContent></w:r>)"
    R"(<w:r><w:rPr xmlns:w14="urn:other" mc:Ignorable="w14"><w14:x/></w:rPr></w:r>)"
    R"(<w:hyperlink r:id="rId4"><w:r><w:t>l</w:t></w:r></w:hyperlink></w:p></w:body></w:document>)";

TEST(XmlFragment, StandsAloneWithTheNamespacesItUses) {
  // The part it goes into binds w (and mc) as the document did.
  auto ours = [](std::string_view p, std::string_view uri) {
    // Prefix and namespace must both agree: the same prefix bound to something else would still
    // have to be declared.
    return (p == "w" && uri == "urn:w") || (p == "mc" && uri == kMarkupCompatibilityNamespace);
  };
  // A prefix may be needed by a name or by a value: wps appears just in Requires. w14 is also
  // listed in mc:Ignorable again, because the root's attribute is not part of the cut-out piece.
  struct Case {
    const char* name;
    std::string_view element;
    const char* expected;
  } cases[] = {
      {"a prefix declared by a parent and one of the root, an ignorable one named so", "w:rPr",
       R"(<w:rPr xmlns:a="urn:a" xmlns:w14="urn:w14" mc:Ignorable="w14"><w:b/><w14:glow a:x="1"/></w:rPr>)"},
      {"a prefix named only by a requirement", "mc:AlternateContent",
       R"(<mc:AlternateContent xmlns:wps="urn:wps"><mc:Choice Requires="wps"><w:t>x</w:t></mc:Choice></mc:AlternateContent>)"},
      {"an attribute's prefix", "w:hyperlink",
       R"(<w:hyperlink xmlns:r="urn:r" r:id="rId4"><w:r><w:t>l</w:t></w:r></w:hyperlink>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Taken t = take(kDocument, c.element);
    ASSERT_FALSE(t.element.empty());
    EXPECT_EQ(standalone_element(t.element, t.scope, ours), c.expected);
  }
  // An element that declares its own prefixes and ignorables takes nothing more.
  const std::string own = R"(<w:rPr xmlns:w14="urn:other" mc:Ignorable="w14"><w14:x/></w:rPr>)";
  // This scope binds w14 to urn:w14, while the element binds it to urn:other. The element's own
  // binding wins and the text comes back unchanged.
  Taken t = take(kDocument, "w:rPr");
  EXPECT_EQ(standalone_element(own, t.scope, ours), own);
  // Without the part's own bindings, w itself is declared too.
  auto none = [](std::string_view, std::string_view) { return false; };
  const Taken link = take(kDocument, "w:hyperlink");
  EXPECT_EQ(
      standalone_element(link.element, link.scope, none),
      R"(<w:hyperlink xmlns:r="urn:r" xmlns:w="urn:w" r:id="rId4"><w:r><w:t>l</w:t></w:r></w:hyperlink>)");
}

TEST(XmlFragment, ChildrenOneByOne) {
  // Blanks and comments between children are not returned, so joining open, children and close
  // drops them. The nested w:y stays inside its parent's text and is no child of its own.
  auto split =
      element_children(R"(<w:rPr a="1"> <w:b/><w:u w:val="x"><w:y/></w:u><!--c--></w:rPr>)");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->open, R"(<w:rPr a="1">)");
  EXPECT_EQ(split->close, "</w:rPr>");
  ASSERT_EQ(split->children.size(), 2u);
  EXPECT_EQ(split->children[0].local_name, "b");
  EXPECT_EQ(split->children[0].text, "<w:b/>");
  EXPECT_EQ(split->children[1].local_name, "u");
  EXPECT_EQ(split->children[1].text, R"(<w:u w:val="x"><w:y/></w:u>)");

  // An empty element puts its whole tag in open and leaves close empty.
  auto empty = element_children("<w:rPr/>");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->open, "<w:rPr/>");
  EXPECT_TRUE(empty->close.empty() && empty->children.empty());
  EXPECT_FALSE(element_children("<w:rPr><w:b/>"));
  EXPECT_FALSE(element_children("text"));
}

TEST(XmlFragment, TagsChangedTheRestCopied) {
  // The double blank before r:id is deliberate: it must survive although an attribute of the same
  // tag changes.
  const std::string piece =
      R"(<w:p><w:hyperlink  r:id="rId4" w:history="1"><w:r><w:t>a &amp; b</w:t></w:r></w:hyperlink>)"
      R"(<w:commentRangeStart w:id="7"/><w:r><w:t>x</w:t></w:r><w:commentRangeEnd w:id="9"/></w:p>)";
  const std::string out = rewrite_tags(piece, [](const Event& e) {
    TagChange c;
    if (e.local_name() == "hyperlink") {
      // A value replaces the attribute's text, and nullopt removes the attribute together with the
      // blank before it.
      c.attributes = {{"r:id", std::string("rIdKept1")}, {"w:history", std::nullopt}};
    } else if (e.local_name() == "commentRangeStart") {
      c.attributes = {{"w:id", std::string("1")}};
    } else if (e.local_name() == "commentRangeEnd") {
      c.drop = true;
    }
    return c;
  });
  EXPECT_EQ(out,
            R"(<w:p><w:hyperlink  r:id="rIdKept1"><w:r><w:t>a &amp; b</w:t></w:r></w:hyperlink>)"
            R"(<w:commentRangeStart w:id="1"/><w:r><w:t>x</w:t></w:r></w:p>)");
  // A whole element dropped with its content.
  EXPECT_EQ(rewrite_tags("<a><b><c/></b><d/></a>",
                         [](const Event& e) {
                           // Dropping a start tag takes everything up to its end tag, so c goes
                           // along with b.
                           return TagChange{e.qname == "b", {}};
                         }),
            "<a><d/></a>");
  // Nothing to change: the same bytes; a piece that does not parse: the same.
  EXPECT_EQ(rewrite_tags(piece, [](const Event&) { return TagChange{}; }), piece);
  // The callback would drop everything, yet the input comes back whole: a parse failure yields no
  // half-changed text.
  EXPECT_EQ(rewrite_tags("<a><b></a>",
                         [](const Event&) {
                           return TagChange{true, {}};
                         }),
            "<a><b></a>");
}

}  // namespace
}  // namespace tavro::xml
