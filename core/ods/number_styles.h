// Number styles of a spreadsheet (number:number-style, percentage, currency,
// date, time, boolean and text styles) and the number format codes the
// workbook model holds, in both directions, inside the ODF module.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::odf {

// One number style as read: its kind (the element's local name), its
// elements in order (name and attributes), its colour and its maps to the
// styles of its other sections.
struct OdsNumberStyle {
  std::string kind;  // "number-style", "percentage-style", "date-style", ...
  struct Part {
    std::string name;                                            // "number", "text", "day", ...
    std::map<std::string, std::string, std::less<>> attributes;  // by local name
    std::string text;  // of number:text, number:currency-symbol
  };
  std::vector<Part> parts;
  std::map<std::string, std::string, std::less<>> attributes;  // of the style element
  std::optional<std::string> colour;                           // "#rrggbb"
  struct Map {
    std::string condition;  // "value()>=0"
    std::string style;
  };
  std::vector<Map> maps;
};
using OdsNumberStyles = std::map<std::string, OdsNumberStyle, std::less<>>;

// The code of a number style, its mapped sections first; none for a style
// whose code this module cannot write (a boolean style).
std::optional<std::string> ods_number_style_code(const OdsNumberStyles& styles,
                                                 std::string_view name);

// The number style elements of a code under `name` (its other sections as
// `name` followed by "P0", "P1", ...), each on a line indented four spaces;
// none for a code the display cannot read.
std::optional<std::string> ods_number_style_elements(std::string_view name, std::string_view code);

}  // namespace tavro::odf
