// Texts that name sheets in quotes ("'My data'.A1:'My data'.B2", "'A,B'!$1:$2"):
// a separator inside single quotes belongs to the name.
#pragma once

#include <string_view>
#include <vector>

namespace tavro {

// The parts of `text` between the `separator`s that stand outside single
// quotes; one part (the whole text) when there is none.
inline std::vector<std::string_view> split_outside_quotes(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  bool quoted = false;
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      quoted = !quoted;
    } else if (text[i] == separator && !quoted) {
      out.push_back(text.substr(from, i - from));
      from = i + 1;
    }
  }
  out.push_back(text.substr(from));
  return out;
}

}  // namespace tavro
