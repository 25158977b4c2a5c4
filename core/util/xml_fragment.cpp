/*
 * Cuts out and rewrites pieces of XML by byte position, so whatever is not changed is copied
 * exactly as written. NamespaceScope keeps declarations as a stack: enter() tags what a start tag
 * declares with its depth, and leave() takes it back. standalone_element() draws on that scope to
 * give a cut-out element the declarations it uses but does not carry on its root. The remaining
 * functions need no scope; each runs its own Reader over the piece and relies on its depth and
 * offset to find where elements begin and end.
 */
#include "core/util/xml_fragment.h"

#include <algorithm>
#include <set>

namespace tavro::xml {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The whitespace-separated words of an attribute value.
template <class F>
void for_each_word(std::string_view value, F&& f) {
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && is_space(value[i])) ++i;
    const size_t start = i;
    while (i < value.size() && !is_space(value[i])) ++i;
    if (i > start) f(value.substr(start, i - start));
  }
}

// The prefix an xmlns attribute declares ("" for the default namespace), or
// nothing for another attribute.
std::optional<std::string_view> declared_prefix_of(std::string_view qname) {
  if (qname == "xmlns") return std::string_view();
  if (qname.starts_with("xmlns:")) return qname.substr(6);
  return std::nullopt;
}

// Attributes of the markup-compatibility namespace whose values name prefixes.
bool names_prefixes(std::string_view local) {
  return local == "Ignorable" || local == "ProcessContent" || local == "MustUnderstand" ||
         local == "PreserveElements" || local == "PreserveAttributes";
}

}  // namespace

void NamespaceScope::enter(const Event& e, size_t depth) {
  // A cheap substring test spares most tags the attribute walk. A chance match elsewhere in the
  // tag only costs that walk, since the names are checked again below.
  if (e.raw.find("xmlns") == std::string_view::npos &&
      e.raw.find("Ignorable") == std::string_view::npos) {
    return;
  }
  // Holds two entries for each Ignorable: its value, then its own prefix. They wait until the
  // whole tag is read because the prefix may be declared later in the same tag, as in
  // mc:Ignorable="x" xmlns:mc="...".
  std::vector<std::string_view> ignorable_values;
  auto it = e.attributes();
  for (auto a = it.next(); a; a = it.next()) {
    if (!*a) continue;
    if (auto prefix = declared_prefix_of((*a)->qname)) {
      auto value = unescape((*a)->raw_value);
      if (value) bindings_.push_back({std::string(*prefix), std::move(*value), depth});
    } else if ((*a)->local_name() == "Ignorable") {
      ignorable_values.push_back((*a)->raw_value);
      ignorable_values.push_back(xml::prefix((*a)->qname));
    }
  }
  for (size_t i = 0; i + 1 < ignorable_values.size(); i += 2) {
    // An undeclared prefix yields nullopt, which also compares unequal, so its attribute is
    // skipped too.
    if (uri(ignorable_values[i + 1]) != kMarkupCompatibilityNamespace) continue;
    for_each_word(ignorable_values[i],
                  [&](std::string_view p) { ignorable_.emplace_back(std::string(p), depth); });
  }
}

// Drops the entries of `depth` and of anything deeper: after entries at 0, 1 and 2, leave(1) keeps
// only those of 0. Popping from the back works only if depths never decrease from front to back,
// so an element must be left before its next sibling is entered.
void NamespaceScope::leave(size_t depth) {
  while (!bindings_.empty() && bindings_.back().depth >= depth) bindings_.pop_back();
  while (!ignorable_.empty() && ignorable_.back().second >= depth) ignorable_.pop_back();
}

// Searches from the innermost binding outwards, so a redeclared prefix hides the outer one. The
// view points into the stored binding and must not outlive it.
std::optional<std::string_view> NamespaceScope::uri(std::string_view prefix) const {
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
    if (it->prefix == prefix) return std::string_view(it->uri);
  }
  return std::nullopt;
}

bool NamespaceScope::ignorable(std::string_view prefix) const {
  return std::any_of(ignorable_.begin(), ignorable_.end(),
                     [prefix](const auto& p) { return p.first == prefix; });
}

std::optional<std::string_view> NamespaceScope::compatibility_prefix() const {
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
    // An unprefixed attribute belongs to no namespace, so a default binding cannot be used to
    // write Ignorable.
    if (it->uri == kMarkupCompatibilityNamespace && !it->prefix.empty()) {
      return std::string_view(it->prefix);
    }
  }
  return std::nullopt;
}

// Collects the prefixes the element uses, then inserts the missing declarations into its root tag.
// Text that does not parse, holds no element or needs nothing comes back unchanged. The sets are
// sorted, so the same input gives the declarations in the same order.
std::string standalone_element(std::string_view element, const NamespaceScope& scope,
                               FunctionRef<bool(std::string_view, std::string_view)> bound) {
  Reader reader(element);
  std::set<std::string, std::less<>> used, own;
  bool own_ignorable = false;
  std::string_view root_qname;
  size_t root_end = 0;  // where the root's name ends
  bool first = true;
  for (;;) {
    auto e = reader.next();
    if (!e) return std::string(element);
    if (e->kind == EventKind::kEof) break;
    if (e->kind != EventKind::kStart && e->kind != EventKind::kEmpty) continue;
    used.emplace(e->prefix());
    if (first) {
      root_qname = e->qname;
      // The name is a view into `element`, so pointer distance gives its position: for <w:p/> it
      // starts at 1 and ends at 4.
      root_end = static_cast<size_t>(e->qname.data() - element.data()) + e->qname.size();
    }
    const bool choice = e->local_name() == "Choice";
    auto it = e->attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      const std::string_view qname = (*a)->qname;
      if (auto declared = declared_prefix_of(qname)) {
        // Only the root's declarations cover the whole element. A prefix declared further down
        // still counts as used; a declaration added at the root is then overridden inside that
        // subtree.
        if (first) own.emplace(*declared);
        continue;
      }
      const std::string_view p = xml::prefix(qname);
      // The prefix xml is bound by the standard and needs no declaration.
      if (!p.empty() && p != "xml") used.emplace(p);
      const std::string_view local = (*a)->local_name();
      const bool compatibility = !p.empty() && names_prefixes(local);
      if (first && local == "Ignorable" && !p.empty()) own_ignorable = true;
      if (compatibility || (choice && qname == "Requires")) {
        for_each_word((*a)->raw_value, [&](std::string_view word) {
          // A word may be a bare prefix or a qualified name: both "w14" and "w14:p" add w14.
          const size_t colon = word.find(':');
          used.emplace(colon == std::string_view::npos ? word : word.substr(0, colon));
        });
      }
    }
    first = false;
  }
  if (root_qname.empty()) return std::string(element);

  std::string declarations;
  std::string ignorable;
  for (const std::string& p : used) {
    if (!own_ignorable && scope.ignorable(p)) ignorable += (ignorable.empty() ? "" : " ") + p;
  }
  std::optional<std::string_view> mc;
  if (!ignorable.empty()) {
    mc = scope.compatibility_prefix();
    // The Ignorable attribute written below needs this prefix declared as well, so it joins the
    // set before the declarations are made.
    if (mc) used.emplace(*mc);
  }
  for (const std::string& p : used) {
    if (own.contains(p)) continue;
    auto uri = scope.uri(p);
    // A prefix unknown to the scope is left undeclared, and one for which `bound` returns true is
    // not declared again.
    if (!uri || bound(p, *uri)) continue;
    declarations += p.empty() ? " xmlns=\"" : " xmlns:" + p + "=\"";
    declarations += escape(*uri);
    declarations += '"';
  }
  if (mc) declarations += " " + std::string(*mc) + ":Ignorable=\"" + escape(ignorable) + "\"";
  if (declarations.empty()) return std::string(element);
  std::string out;
  out.reserve(element.size() + declarations.size());
  out.append(element.substr(0, root_end));
  out += declarations;
  out.append(element.substr(root_end));
  return out;
}

bool is_one_element(std::string_view piece, std::string_view local_name) {
  Reader reader(piece);
  auto first = reader.next();
  // The offset test refuses anything before the tag, even a byte order mark, which the reader
  // skips but still counts.
  if (!first || (first->kind != EventKind::kStart && first->kind != EventKind::kEmpty) ||
      first->offset != 0 || first->local_name() != local_name) {
    return false;
  }
  while (reader.depth() > 0) {
    auto e = reader.next();
    if (!e || e->kind == EventKind::kEof) return false;
  }
  for (;;) {
    auto e = reader.next();
    if (!e) return false;
    if (e->kind == EventKind::kEof) return true;
    if (e->kind != EventKind::kText) return false;
    for (char c : e->raw) {
      if (!is_space(c)) return false;
    }
  }
}

// Splits an element into its start tag, direct child elements and end tag, all as views into
// `element`. Text and comments between children are not recorded, and input that breaks off gives
// nullopt. For <a><b>x</b><c/></a> the children are bytes 3 to 11 and 11 to 15.
std::optional<ElementChildren> element_children(std::string_view element) {
  Reader reader(element);
  auto first = reader.next();
  if (!first || (first->kind != EventKind::kStart && first->kind != EventKind::kEmpty)) {
    return std::nullopt;
  }
  ElementChildren out;
  out.open = element.substr(0, reader.offset());
  if (first->kind == EventKind::kEmpty) return out;
  for (;;) {
    auto e = reader.next();
    if (!e || e->kind == EventKind::kEof) return std::nullopt;
    if (e->kind == EventKind::kEnd && reader.depth() == 0) {
      out.close = element.substr(e->offset, reader.offset() - e->offset);
      return out;
    }
    // An empty tag leaves the depth alone, so a direct child is seen at 1; a start tag already
    // counts itself, so there it is 2.
    if (e->kind == EventKind::kEmpty && reader.depth() == 1) {
      out.children.push_back(
          {e->local_name(), element.substr(e->offset, reader.offset() - e->offset)});
    } else if (e->kind == EventKind::kStart && reader.depth() == 2) {
      const size_t start = e->offset;
      const std::string_view local = e->local_name();
      while (reader.depth() > 1) {
        auto inner = reader.next();
        if (!inner || inner->kind == EventKind::kEof) return std::nullopt;
      }
      out.children.push_back({local, element.substr(start, reader.offset() - start)});
    }
  }
}

// Copies the piece while applying what `change` returns for each tag; tags inside a dropped
// element are not offered to it. A read error at any point discards the edits made so far and
// returns the piece unchanged.
std::string rewrite_tags(std::string_view piece, FunctionRef<TagChange(const Event&)> change) {
  Reader reader(piece);
  std::string out;
  out.reserve(piece.size());
  // First input byte not yet written out. Unchanged tags do not move it, so they are copied
  // together with the text around them.
  size_t pos = 0;
  for (;;) {
    auto e = reader.next();
    if (!e) return std::string(piece);
    if (e->kind == EventKind::kEof) break;
    if (e->kind != EventKind::kStart && e->kind != EventKind::kEmpty) continue;
    TagChange c = change(*e);
    if (!c.drop && c.attributes.empty()) continue;
    out.append(piece.substr(pos, e->offset - pos));
    const size_t tag_end = reader.offset();
    if (c.drop) {
      if (e->kind == EventKind::kStart) {
        const size_t depth = reader.depth() - 1;
        while (reader.depth() > depth) {
          auto inner = reader.next();
          if (!inner || inner->kind == EventKind::kEof) return std::string(piece);
        }
      }
      pos = reader.offset();
      continue;
    }
    // The tag with its changed attributes: (begin, end, replacement) in order.
    struct Edit {
      size_t begin, end;
      std::string text;
    };
    std::vector<Edit> edits;
    auto it = e->attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      auto found = std::find_if(c.attributes.begin(), c.attributes.end(),
                                [&](const auto& p) { return p.first == (*a)->qname; });
      // A requested name that the tag does not carry is ignored; attributes are changed or removed
      // here, not added.
      if (found == c.attributes.end()) continue;
      const size_t value_begin = static_cast<size_t>((*a)->raw_value.data() - piece.data());
      const size_t value_end = value_begin + (*a)->raw_value.size();
      if (found->second) {
        // The new value goes between the existing quotes as it is, so it must already be escaped.
        edits.push_back({value_begin, value_end, *found->second});
        continue;
      }
      // Removal takes the white space before the name and the closing quote too: dropping x from
      // <a x="1" y="2"/> cuts bytes 2 to 8 and leaves <a y="2"/>.
      size_t begin = static_cast<size_t>((*a)->qname.data() - piece.data());
      while (begin > e->offset && is_space(piece[begin - 1])) --begin;
      edits.push_back({begin, value_end + 1, std::string()});
    }
    size_t at = e->offset;
    // Edits follow document order because the attributes were walked that way, so `at` only moves
    // forward.
    for (const Edit& edit : edits) {
      out.append(piece.substr(at, edit.begin - at));
      out += edit.text;
      at = edit.end;
    }
    out.append(piece.substr(at, tag_end - at));
    pos = tag_end;
  }
  out.append(piece.substr(pos));
  return out;
}

}  // namespace tavro::xml
