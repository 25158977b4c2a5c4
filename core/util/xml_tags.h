// Finding a tag in XML text kept as a file wrote it, without parsing it.
#pragma once

#include <string_view>

namespace tavro::xml {

// The start of the element `<prefix:name` in `text` at `from` or later, as a
// whole tag name (not the start of a longer one); npos when there is none.
inline size_t find_tag(std::string_view text, std::string_view qname, size_t from) {
  for (size_t at = text.find(qname, from); at != std::string_view::npos;
       at = text.find(qname, at + 1)) {
    const size_t next = at + qname.size();
    if (next < text.size() && (text[next] == '>' || text[next] == '/' || text[next] == ' ' ||
                               text[next] == '\t' || text[next] == '\n' || text[next] == '\r'))
      return at;
  }
  return std::string_view::npos;
}

// The '>' that ends the tag open at or before `from`: the first one outside
// an attribute value; npos when the text stops first.
inline size_t tag_end(std::string_view text, size_t from) {
  char quote = 0;
  for (size_t at = from; at < text.size(); ++at) {
    const char c = text[at];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return at;
    }
  }
  return std::string_view::npos;
}

}  // namespace tavro::xml
