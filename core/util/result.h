// Failures in Tavro are values: every reader, writer and operation returns
// either its result or one error text, "short description: cause".
#pragma once

#include <string>
#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
#else
#include "core/util/expected_fallback.h"
#endif

namespace tavro {

template <class T>
using Result = std::expected<T, std::string>;

// For operations that produce nothing but can fail.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace tavro
