// Argument readings shared by the function families: an argument as a text
// or a number, with the library's own error for a text where a number is
// wanted. Private to the function library.
#pragma once

#include <cmath>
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

// Argument i as a number through the general path (see number_arg).
inline Value number_arg_value(Evaluator& ev, const Node& call, size_t i,
                              std::string_view text_error) {
  Value v = ev.arg(call, i);
  if (v.kind == ValueKind::kPending || v.is_error()) return v;
  Value x = to_number(v);
  if (x.is_error() && !text_error.empty()) return Value::err(std::string(text_error));
  return x;
}

// Argument i as a number; a text that reads as no number gives
// `text_error` (the function's own message) instead of VALUE!. A plain
// number is read without building the values in between.
inline Value number_arg(Evaluator& ev, const Node& call, size_t i, std::string_view text_error) {
  double x = 0;
  bool date = false, pending = false;
  if (ev.plain_arg(call, i, x, date, pending)) {
    if (pending) return Value::pending();
    return date ? Value::serial(x) : Value::num(x);
  }
  return number_arg_value(ev, call, i, text_error);
}

// A number argument that stops the function: false with `stop` set.
inline bool number_of(Evaluator& ev, const Node& call, size_t i, std::string_view text_error,
                      double& out, Value& stop) {
  bool date = false, pending = false;
  if (ev.plain_arg(call, i, out, date, pending)) {
    if (!pending) return true;
    stop = Value::pending();
    return false;
  }
  Value x = number_arg_value(ev, call, i, text_error);
  if (!x.is_number()) {
    stop = std::move(x);
    return false;
  }
  out = x.number;
  return true;
}

// Serials of the days from 1899-12-30 (serial 0) to 9999-12-31: the dates a
// date argument may name.
inline constexpr double kLastDateSerial = 2958465;

// A text that names a date (2024-01-15, 2024-01-15T18:30, 15/01/2024): its
// serial.
inline std::optional<double> text_date_serial(std::string_view text) {
  if (auto s = workbook::iso_date_time_to_serial(text)) return s;
  if (auto d = parse_ymd_string(text)) {
    const int64_t days = ymd_to_days(d->year, d->month, d->day);
    // A day the month does not have (2024-02-30) names no date.
    if (days_to_ymd(days) == *d) return static_cast<double>(days + 25569);
  }
  return std::nullopt;
}

// A value read as a date: a number is its serial, a text a date written in
// it (2024-01-15, 2024-01-15T18:30, 15/01/2024); none for any other text.
inline std::optional<double> date_serial_of(const Value& in) {
  const Value& v = first_element(in);
  switch (v.kind) {
    case ValueKind::kNumber:
    case ValueKind::kBool:
    case ValueKind::kEmpty: return v.number;
    case ValueKind::kText: return text_date_serial(v.text);
    default: return std::nullopt;
  }
}

// Argument i as the day of a date: its serial without the time of day. An
// error comes back as it is, a text that is no date is VALUE!, a day before
// the first serial or after 9999-12-31 NUM!. False with `stop` set.
inline bool date_arg(Evaluator& ev, const Node& call, size_t i, int64_t& day, Value& stop) {
  Value v = ev.arg(call, i);
  if (!v.is_value()) {
    stop = std::move(v);
    return false;
  }
  const auto serial = date_serial_of(v);
  if (!serial) {
    stop = Value::err(ErrorCode::kValue, "VALUE!");
    return false;
  }
  if (!(*serial >= 0 && *serial < kLastDateSerial + 1)) {
    stop = Value::err(ErrorCode::kNum, "NUM!");
    return false;
  }
  day = static_cast<int64_t>(std::floor(*serial));
  return true;
}

}  // namespace tavro::calc::detail
