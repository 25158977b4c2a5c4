// Header lines as the HTTP helpers of the tests keep them: name and value in
// the order they came.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/unicode.h"

namespace tavro::test_support {

// The value of the first header named `name`, letter case aside.
inline std::optional<std::string> header_value(
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  const std::string wanted = ascii_lower(name);
  for (const auto& [k, v] : headers) {
    if (ascii_lower(k) == wanted) return v;
  }
  return std::nullopt;
}

}  // namespace tavro::test_support
