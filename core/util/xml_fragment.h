// Pieces of XML a reader keeps as its file wrote them and a writer puts back
// into a part of its own: one element taken out of its document so that it
// stands alone (the namespaces it uses declared on it), its children one by
// one, and a copy with some of its tags changed (an identifier that names
// another part of the package, an element whose target is gone).
//
// The pieces are texts; these functions walk them with the pull tokenizer of
// xml.h and copy everything they do not change byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/function_ref.h"
#include "core/util/xml.h"

namespace tavro::xml {

inline constexpr std::string_view kMarkupCompatibilityNamespace =
    "http://schemas.openxmlformats.org/markup-compatibility/2006";

// The namespaces in scope at a point of a document being read: the
// declarations of the elements open there, and the prefixes they name
// ignorable (mc:Ignorable).
class NamespaceScope {
 public:
  // Takes the declarations of the start tag `e` at element depth `depth`
  // (0 for the root). Cheap for a tag that declares nothing.
  void enter(const Event& e, size_t depth);
  // Forgets what elements at `depth` or deeper declared (call at their end).
  void leave(size_t depth);
  std::optional<std::string_view> uri(std::string_view prefix) const;
  bool ignorable(std::string_view prefix) const;
  // The prefix bound to the markup-compatibility namespace, if any.
  std::optional<std::string_view> compatibility_prefix() const;

 private:
  struct Binding {
    std::string prefix, uri;
    size_t depth = 0;
  };
  std::vector<Binding> bindings_;                          // innermost last
  std::vector<std::pair<std::string, size_t>> ignorable_;  // prefix, depth
};

// `element` (one element's whole text, from its start tag to its end tag, as
// a document wrote it inside `scope`) made to stand alone: each prefix it uses
// (in a name, or named by a markup-compatibility attribute) and does not
// declare on its first tag is declared there as `scope` binds it, unless
// `bound(prefix, uri)` says the part it goes into already binds it so; the
// prefixes it uses that `scope` holds ignorable are named so on its first
// tag. Declarations come in the order of their prefixes.
std::string standalone_element(std::string_view element, const NamespaceScope& scope,
                               FunctionRef<bool(std::string_view, std::string_view)> bound);

// Whether `piece` is one well-formed element of that local name and nothing
// more (white space aside): what a writer checks a kept piece for before it
// puts it into a part of its own, so that no kept text breaks the part.
bool is_one_element(std::string_view piece, std::string_view local_name);

// One element split into its first tag, its child elements (each whole, in
// order; text and comments between them are left out) and its end tag.
struct ElementChildren {
  std::string_view open;   // "<w:rPr ...>", or the whole "<w:rPr/>"
  std::string_view close;  // "</w:rPr>"; empty for an empty-element tag
  struct Child {
    std::string_view local_name;
    std::string_view text;
  };
  std::vector<Child> children;
};
// Nothing when `element` is not one well-formed element.
std::optional<ElementChildren> element_children(std::string_view element);

// What to do with one tag of a copied piece.
struct TagChange {
  bool drop = false;  // leave the element out, with all it holds
  // Attributes by their name as written: the new value (already escaped),
  // or nothing to leave the attribute out.
  std::vector<std::pair<std::string_view, std::optional<std::string>>> attributes;
};
// `piece` with each start and empty-element tag changed as `change` says;
// everything else copied as it stands. A piece that does not parse comes back
// unchanged.
std::string rewrite_tags(std::string_view piece, FunctionRef<TagChange(const Event&)> change);

}  // namespace tavro::xml
