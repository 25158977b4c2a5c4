// Argument readings shared by the function families: an argument as a text
// or a number, with the library's own error for a text where a number is
// wanted. Private to the function library.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/calc/engine.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::calc::detail {

// No text function makes a text longer than this (nested REPT and
// SUBSTITUTE would otherwise grow without bound).
inline constexpr size_t kMaxTextResultBytes = size_t{1} << 24;
inline constexpr std::string_view kTextTooLongError = "Text too long: limit 16777216 bytes";

// Argument i as a text (numbers in their shortest form, truth values TRUE
// and FALSE, an empty cell ""); an error or pending comes back as it is.
inline Value text_arg(Evaluator& ev, const Node& call, size_t i) {
  return to_text(ev.arg(call, i));
}

// Argument i as a number; a text that reads as no number gives
// `text_error` (the function's own message) instead of VALUE!.
inline Value number_arg(Evaluator& ev, const Node& call, size_t i, std::string_view text_error) {
  Value v = ev.arg(call, i);
  if (v.kind == ValueKind::kPending || v.is_error()) return v;
  Value x = to_number(v);
  if (x.is_error() && !text_error.empty()) return Value::err(std::string(text_error));
  return x;
}

// A number argument that stops the function: false with `stop` set.
inline bool number_of(Evaluator& ev, const Node& call, size_t i, std::string_view text_error,
                      double& out, Value& stop) {
  Value x = number_arg(ev, call, i, text_error);
  if (!x.is_number()) {
    stop = std::move(x);
    return false;
  }
  out = x.number;
  return true;
}

}  // namespace tavro::calc::detail
