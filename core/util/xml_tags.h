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

}  // namespace tavro::xml
