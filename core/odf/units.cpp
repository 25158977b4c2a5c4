#include "core/odf/odf.h"

#include <charconv>
#include <cmath>

#include "core/util/number_text.h"

namespace tavro::odf {

std::string centimetres(double value) {
  if (!std::isfinite(value)) value = 0;
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  std::string out = ec == std::errc() ? std::string(buffer, end) : std::string("0.00");
  if (out == "-0.00") out = "0.00";
  return out + "cm";
}

std::optional<double> centimetres_of(std::string_view text) {
  struct Unit {
    std::string_view name;
    double cm;
  };
  constexpr Unit kUnits[] = {
      {"cm", 1}, {"mm", 0.1}, {"in", 2.54}, {"pt", 2.54 / 72}, {"pc", 2.54 / 6}};
  for (const auto& u : kUnits) {
    if (!text.ends_with(u.name)) continue;
    auto x = parse_f64(text.substr(0, text.size() - u.name.size()));
    if (x) return *x * u.cm;
  }
  return std::nullopt;
}

}  // namespace tavro::odf
