#include "core/formats/conditional_formats.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string_view>

#include "core/ods/ods.h"
#include "core/ods/kept_pieces.h"
#include "core/ods/number_styles.h"
#include "core/ods/styles.h"
#include "core/util/number_text.h"
#include "core/util/sha256.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/xlsx/xlsx.h"

namespace tavro::formats {
using namespace odf;
namespace {

using workbook::XlsxConditionalRule;
using workbook::XlsxSheet;

using xlsx::kKeptRule;
using xlsx::kKeptStyleSheet;
// The <dxf> a kept rule names, beside its cfRule (attach_rule_formats).
constexpr std::string_view kRuleFormat = xlsx::kKeptRuleFormat;
// The id a differential format's own number format is written with: the
// first of the custom ones, as a <dxf> holds its code itself.
constexpr uint32_t kRuleNumberFormatId = 164;

bool hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Character data as XLSX writes it: quotes stay as they are.
std::string text_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

std::string attribute(const xml::Event& ev, std::string_view local) {
  return xml::resolved_attribute(ev, local).value_or(std::string());
}

// "#rrggbb" of an XLSX "AARRGGBB" or "RRGGBB", or of a model "#RRGGBB".
std::optional<std::string> ods_colour(std::string_view rgb) {
  if (rgb.starts_with('#')) rgb.remove_prefix(1);
  if (rgb.size() == 8) rgb.remove_prefix(2);
  if (rgb.size() != 6) return std::nullopt;
  std::string out = "#";
  for (char c : rgb) {
    if (!hex_digit(c)) return std::nullopt;
    out += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// A colour element's colour; none for a theme or indexed one.
std::optional<std::string> element_colour(const xml::Event& ev) {
  auto rgb = xml::resolved_attribute(ev, "rgb");
  if (!rgb) return std::nullopt;
  return ods_colour(*rgb);
}

struct Threshold {
  std::string type;
  std::string value;
};

struct Rule {
  std::string type;
  std::string op;
  std::vector<std::string> formulas;
  std::optional<size_t> dxf;
  // The attributes of the rules that compare no cell value: a text rule's
  // text, a top rule's rank, an average rule's side.
  std::string text, rank, percent, bottom, above_average, equal_average, std_dev;
  std::vector<Threshold> thresholds;
  std::vector<std::optional<std::string>> colours;
  std::string icon_set = "3TrafficLights1";
  bool reverse = false;
  bool gradient = true;
};

std::optional<Rule> parse_rule(std::string_view text) {
  Rule rule;
  xml::Reader reader(text);
  std::string* formula = nullptr;
  for (;;) {
    auto ev = reader.next();
    if (!ev) return std::nullopt;
    if (ev->kind == xml::EventKind::kEof) break;
    const std::string_view local = ev->local_name();
    if (ev->kind == xml::EventKind::kStart || ev->kind == xml::EventKind::kEmpty) {
      if (local == "cfRule") {
        rule.type = attribute(*ev, "type");
        rule.op = attribute(*ev, "operator");
        rule.text = attribute(*ev, "text");
        rule.rank = attribute(*ev, "rank");
        rule.percent = attribute(*ev, "percent");
        rule.bottom = attribute(*ev, "bottom");
        rule.above_average = attribute(*ev, "aboveAverage");
        rule.equal_average = attribute(*ev, "equalAverage");
        rule.std_dev = attribute(*ev, "stdDev");
        if (auto id = xml::resolved_attribute(*ev, "dxfId")) {
          if (auto n = parse_u64(*id)) rule.dxf = *n;
        }
      } else if (local == "formula" && ev->kind == xml::EventKind::kStart) {
        formula = &rule.formulas.emplace_back();
      } else if (local == "cfvo") {
        rule.thresholds.push_back({attribute(*ev, "type"), attribute(*ev, "val")});
      } else if (local == "color") {
        rule.colours.push_back(element_colour(*ev));
      } else if (local == "iconSet") {
        if (auto name = xml::resolved_attribute(*ev, "iconSet")) rule.icon_set = *name;
        const std::string r = attribute(*ev, "reverse");
        rule.reverse = r == "1" || r == "true";
      } else if (local == "dataBar") {
        // Bars are drawn with a gradient unless their extension says not.
      }
    } else if (ev->kind == xml::EventKind::kText && formula) {
      auto plain = xml::unescape(ev->raw);
      if (!plain) return std::nullopt;
      *formula += *plain;
    } else if (ev->kind == xml::EventKind::kEnd && local == "formula") {
      formula = nullptr;
    }
  }
  return rule;
}

// A formula ODS reads as XLSX does: a number or a quoted text; one naming
// cells or calling functions is left to XLSX.
std::optional<std::string> ods_formula(std::string_view f) {
  f = trim_white_space(f);
  if (f.empty()) return std::nullopt;
  if (f.size() >= 2 && f.front() == '"' && f.back() == '"') {
    if (f.substr(1, f.size() - 2).find('"') != std::string_view::npos) return std::nullopt;
    return std::string(f);
  }
  if (!parse_f64(f)) return std::nullopt;
  return std::string(f);
}

// A text as a formula's string: quoted, its quotes doubled (both formats
// spell strings so).
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

bool flag(std::string_view value, bool fallback) {
  if (value.empty()) return fallback;
  return value == "1" || value == "true";
}

// The text rules, as each format names them.
constexpr std::pair<std::string_view, std::string_view> kTextRules[] = {
    {"containsText", "contains-text"},
    {"notContainsText", "not-contains-text"},
    {"beginsWith", "begins-with"},
    {"endsWith", "ends-with"}};

// The rules that take no value, as each format names them.
constexpr std::pair<std::string_view, std::string_view> kPlainRules[] = {
    {"duplicateValues", "duplicate"},
    {"uniqueValues", "unique"},
    {"containsErrors", "is-error"},
    {"notContainsErrors", "is-no-error"}};

// A condition that compares no cell value with a value of its own: a
// formula, a text, a rank, the average, duplicates or errors; none for one
// ODS cannot say (a rule of standard deviations, of dates or of blanks).
std::optional<std::string> other_condition(const Rule& rule) {
  if (rule.type == "expression") {
    if (rule.formulas.size() != 1 || trim_white_space(rule.formulas[0]).empty())
      return std::nullopt;
    // References stay relative to the range's first cell: it is the base
    // cell the condition is written with.
    std::string f = a1_formula_to_ods(rule.formulas[0]);
    if (f.starts_with("of:=")) f.erase(0, 4);
    return "formula-is(" + f + ")";
  }
  for (const auto& [type, name] : kTextRules) {
    if (rule.type != type) continue;
    if (rule.text.empty()) return std::nullopt;
    return std::string(name) + "(" + quoted_text(rule.text) + ")";
  }
  if (rule.type == "top10") {
    auto rank = parse_u64(rule.rank);
    if (!rank || *rank == 0) return std::nullopt;
    return std::string(flag(rule.bottom, false) ? "bottom" : "top") +
           (flag(rule.percent, false) ? "-percent(" : "-elements(") + std::to_string(*rank) + ")";
  }
  if (rule.type == "aboveAverage") {
    if (!rule.std_dev.empty()) return std::nullopt;
    return std::string(flag(rule.above_average, true) ? "above" : "below") +
           (flag(rule.equal_average, false) ? "-equal" : "") + "-average";
  }
  for (const auto& [type, name] : kPlainRules) {
    if (rule.type == type) return std::string(name);
  }
  return std::nullopt;
}

std::optional<std::string> condition_value(const Rule& rule) {
  if (rule.type != "cellIs") return other_condition(rule);
  std::vector<std::string> f;
  for (const auto& text : rule.formulas) {
    auto v = ods_formula(text);
    if (!v) return std::nullopt;
    f.push_back(std::move(*v));
  }
  static constexpr std::pair<std::string_view, std::string_view> kCompare[] = {
      {"greaterThan", ">"},      {"lessThan", "<"}, {"greaterThanOrEqual", ">="},
      {"lessThanOrEqual", "<="}, {"equal", "="},    {"notEqual", "!="}};
  for (const auto& [name, sign] : kCompare) {
    if (rule.op == name && f.size() == 1) return std::string(sign) + f[0];
  }
  if ((rule.op == "between" || rule.op == "notBetween") && f.size() == 2)
    return (rule.op == "between" ? "between(" : "not-between(") + f[0] + "," + f[1] + ")";
  return std::nullopt;
}

std::optional<std::string> threshold_type(std::string_view xlsx) {
  // A bar's ends too: "auto-minimum" would be LibreOffice's automatic end,
  // not the lowest value XLSX means.
  if (xlsx == "min") return "minimum";
  if (xlsx == "max") return "maximum";
  if (xlsx == "num") return "number";
  if (xlsx == "percent" || xlsx == "percentile") return std::string(xlsx);
  return std::nullopt;
}

// One threshold's attributes; none when ODS cannot hold it.
std::optional<std::string> threshold_attributes(const Threshold& t) {
  auto type = threshold_type(t.type);
  if (!type) return std::nullopt;
  std::string value = "0";
  if (!t.value.empty()) {
    auto v = ods_formula(t.value);
    if (!v || v->front() == '"') return std::nullopt;
    value = *v;
  }
  return " calcext:value=\"" + xml::escape(value) + "\" calcext:type=\"" + *type + "\"";
}

// One side of a differential format's border: the model's keyword of its
// line ("thin", "dashed") and its colour ("#rrggbb").
struct BorderSide {
  std::string line;
  std::string colour = "#000000";
  bool operator==(const BorderSide&) const = default;
};

// The sides of a border, in the order ODS names them one by one.
constexpr std::string_view kSides[] = {"top", "bottom", "left", "right"};

// The named style of a differential format: its fill, font colour, weight
// and posture, border and number format.
struct CellLook {
  std::optional<std::string> fill, colour;
  bool bold = false, italic = false;
  std::array<std::optional<BorderSide>, 4> sides;  // as kSides
  std::optional<std::string> number_format;        // its code
  bool empty() const {
    return !fill && !colour && !bold && !italic && !number_format &&
           std::none_of(sides.begin(), sides.end(), [](const auto& s) { return s.has_value(); });
  }
};

std::optional<CellLook> parse_format(std::string_view dxf) {
  CellLook look;
  xml::Reader reader(dxf);
  bool in_fill = false, in_font = false, in_border = false;
  constexpr size_t kNoSide = std::size(kSides);
  size_t side = kNoSide;  // the border side being read
  std::optional<std::string> fg, bg;
  for (;;) {
    auto ev = reader.next();
    if (!ev) return std::nullopt;
    if (ev->kind == xml::EventKind::kEof) break;
    const std::string_view local = ev->local_name();
    const bool opens = ev->kind == xml::EventKind::kStart || ev->kind == xml::EventKind::kEmpty;
    if (ev->kind == xml::EventKind::kStart && local == "fill") in_fill = true;
    if (ev->kind == xml::EventKind::kEnd && local == "fill") in_fill = false;
    if (ev->kind == xml::EventKind::kStart && local == "font") in_font = true;
    if (ev->kind == xml::EventKind::kEnd && local == "font") in_font = false;
    if (ev->kind == xml::EventKind::kStart && local == "border") in_border = true;
    if (ev->kind == xml::EventKind::kEnd && local == "border") in_border = false;
    if (in_border && ev->kind == xml::EventKind::kEnd) side = kNoSide;
    if (!opens) continue;
    const std::string val = attribute(*ev, "val");
    const bool on = val.empty() || val == "1" || val == "true";
    if (in_fill && (local == "bgColor" || local == "fgColor")) {
      auto c = element_colour(*ev);
      if (!c) return std::nullopt;
      (local == "bgColor" ? bg : fg) = c;
    } else if (in_font && local == "color") {
      look.colour = element_colour(*ev);
      if (!look.colour) return std::nullopt;
    } else if (in_font && local == "b") {
      look.bold = on;
    } else if (in_font && local == "i") {
      look.italic = on;
    } else if (local == "gradientFill") {
      return std::nullopt;
    } else if (local == "numFmt") {
      auto code = xml::resolved_attribute(*ev, "formatCode");
      if (!code || code->empty()) return std::nullopt;
      look.number_format = std::move(*code);
    } else if (in_border && local == "color" && side != kNoSide) {
      auto c = element_colour(*ev);
      if (!c) {
        // An automatic colour draws black; a theme's is not known here.
        if (attribute(*ev, "auto") != "1" && attribute(*ev, "auto") != "true") return std::nullopt;
        c = "#000000";
      }
      look.sides[side]->colour = *c;
    } else if (in_border && local != "border") {
      const std::string line = attribute(*ev, "style");
      const auto at = std::find(std::begin(kSides), std::end(kSides), local);
      if (at == std::end(kSides)) {
        // A diagonal or an inner line ODS draws no conditional way.
        if (!line.empty() && line != "none") return std::nullopt;
        continue;
      }
      if (line.empty() || line == "none") continue;
      if (!ods_border_line(line)) return std::nullopt;
      const size_t k = static_cast<size_t>(at - std::begin(kSides));
      look.sides[k] = BorderSide{line};
      if (ev->kind == xml::EventKind::kStart) side = k;
    }
  }
  look.fill = bg ? bg : fg;
  return look;
}

// The ODS line of one side ("0.74pt solid #2a6099").
std::string ods_line(const BorderSide& side) {
  return std::string(*ods_border_line(side.line)) + " " + side.colour;
}

// The name of the number style of a differential format's code.
std::string number_style_name(std::string_view code) {
  return "cfN_" + sha256_hex(code).substr(0, 12);
}

std::string style_xml(const std::string& name, const CellLook& look) {
  std::string out = "<style:style style:name=\"" + name +
                    "\" style:family=\"table-cell\" style:parent-style-name=\"Default\"";
  if (look.number_format)
    out += " style:data-style-name=\"" + number_style_name(*look.number_format) + "\"";
  out += ">";
  std::string cell;
  if (look.fill) cell += " fo:background-color=\"" + *look.fill + "\"";
  const auto& s = look.sides;
  if (s[0] && s[0] == s[1] && s[0] == s[2] && s[0] == s[3]) {
    cell += " fo:border=\"" + ods_line(*s[0]) + "\"";
  } else {
    for (size_t k = 0; k < s.size(); ++k) {
      if (s[k]) cell += " fo:border-" + std::string(kSides[k]) + "=\"" + ods_line(*s[k]) + "\"";
    }
  }
  if (!cell.empty()) out += "<style:table-cell-properties" + cell + "/>";
  if (look.colour || look.bold || look.italic) {
    out += "<style:text-properties";
    if (look.colour) out += " fo:color=\"" + *look.colour + "\"";
    if (look.bold) out += " fo:font-weight=\"bold\"";
    if (look.italic) out += " fo:font-style=\"italic\"";
    out += "/>";
  }
  return out + "</style:style>";
}

std::string style_name(const std::string& style) { return "cf_" + sha256_hex(style).substr(0, 12); }

// A translated rule: its entry element and the named style it applies.
struct Translated {
  std::string entry;
  std::string style;         // the whole named style, or empty
  std::string number_style;  // the elements of the number style it names, or empty
};

std::optional<Translated> translate_kept(const XlsxConditionalRule& rule, std::string_view text,
                                         std::string_view base) {
  auto parsed = parse_rule(text);
  if (!parsed) return std::nullopt;
  const Rule& r = *parsed;
  Translated out;
  const bool bar = r.type == "dataBar";
  if (r.type != "colorScale" && !bar && r.type != "iconSet") {
    auto value = condition_value(r);
    const std::string* dxf = kept_xml(rule.kept, kRuleFormat);
    if (!value || !dxf) return std::nullopt;
    auto look = parse_format(*dxf);
    if (!look || look->empty()) return std::nullopt;
    if (look->number_format) {
      auto elements =
          ods_number_style_elements(number_style_name(*look->number_format), *look->number_format);
      if (!elements) return std::nullopt;
      out.number_style = std::move(*elements);
    }
    std::string body = style_xml("", *look);
    const std::string name = style_name(body);
    out.style = style_xml(name, *look);
    out.entry = "<calcext:condition calcext:apply-style-name=\"" + name + "\" calcext:value=\"" +
                xml::escape(*value) + "\" calcext:base-cell-address=\"" + std::string(base) +
                "\"/>";
    return out;
  }
  if (r.type == "iconSet" && r.reverse) return std::nullopt;
  std::vector<std::string> thresholds;
  for (const auto& t : r.thresholds) {
    auto a = threshold_attributes(t);
    if (!a) return std::nullopt;
    thresholds.push_back(std::move(*a));
  }
  for (const auto& c : r.colours) {
    if (!c) return std::nullopt;
  }
  if (r.type == "colorScale") {
    // One without entries is as LibreOffice writes a scale it was given none for.
    if (thresholds.size() == 1 || thresholds.size() != r.colours.size()) return std::nullopt;
    if (thresholds.empty()) {
      out.entry = "<calcext:color-scale/>";
      return out;
    }
    out.entry = "<calcext:color-scale>";
    for (size_t i = 0; i < thresholds.size(); ++i)
      out.entry += "<calcext:color-scale-entry" + thresholds[i] + " calcext:color=\"" +
                   *r.colours[i] + "\"/>";
    out.entry += "</calcext:color-scale>";
  } else if (bar) {
    if (thresholds.size() != 2 || r.colours.size() != 1) return std::nullopt;
    out.entry = "<calcext:data-bar calcext:positive-color=\"" + *r.colours[0] +
                "\" calcext:negative-color=\"#ff0000\" calcext:gradient=\"" +
                (r.gradient ? "true" : "false") + "\" calcext:axis-color=\"#000000\">";
    for (const auto& t : thresholds) out.entry += "<calcext:formatting-entry" + t + "/>";
    out.entry += "</calcext:data-bar>";
  } else {
    for (char c : r.icon_set) {
      if (!alnum(c)) return std::nullopt;
    }
    out.entry = "<calcext:icon-set calcext:icon-set-type=\"" + r.icon_set + "\"";
    if (thresholds.empty()) {
      out.entry += "/>";
    } else {
      out.entry += ">";
      for (const auto& t : thresholds) out.entry += "<calcext:formatting-entry" + t + "/>";
      out.entry += "</calcext:icon-set>";
    }
  }
  return out;
}

// A rule made in the model: a cell above or below its threshold takes its
// colour, as the XLSX writer writes it.
std::optional<Translated> translate_fields(const XlsxConditionalRule& rule, std::string_view base) {
  if ((rule.rule_type != "gt" && rule.rule_type != "lt") || !rule.threshold) return std::nullopt;
  CellLook look;
  look.fill = ods_colour(rule.color);
  if (!look.fill) return std::nullopt;
  Translated out;
  const std::string name = style_name(style_xml("", look));
  out.style = style_xml(name, look);
  out.entry = "<calcext:condition calcext:apply-style-name=\"" + name + "\" calcext:value=\"" +
              (rule.rule_type == "gt" ? ">" : "<") + format_f64(*rule.threshold) +
              "\" calcext:base-cell-address=\"" + std::string(base) + "\"/>";
  return out;
}

// The sheet's name as an ODS cell address starts with it.
std::string sheet_prefix(std::string_view name) {
  bool plain = !name.empty();
  for (char c : name) {
    if (!alnum(c) && c != '_') plain = false;
  }
  if (plain) return std::string(name) + ".";
  std::string out = "'";
  for (char c : name) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'.";
}

// "Sheet1.A1:Sheet1.B2 Sheet1.C3" of an XLSX "A1:B2 C3"; the first cell is
// the base the conditions are read from.
std::optional<std::pair<std::string, std::string>> target_range(std::string_view sheet,
                                                                std::string_view sqref) {
  const std::string p = sheet_prefix(sheet);
  std::string ranges, base;
  size_t at = 0;
  while (at < sqref.size()) {
    size_t end = sqref.find(' ', at);
    if (end == std::string_view::npos) end = sqref.size();
    std::string_view part = sqref.substr(at, end - at);
    at = end + 1;
    if (part.empty()) continue;
    for (char c : part) {
      if (!alnum(c) && c != ':' && c != '$') return std::nullopt;
    }
    const size_t colon = part.find(':');
    std::string one = p + std::string(part.substr(0, colon));
    if (colon != std::string_view::npos) one += ":" + p + std::string(part.substr(colon + 1));
    if (base.empty()) base = p + std::string(part.substr(0, colon));
    if (!ranges.empty()) ranges += ' ';
    ranges += one;
  }
  if (ranges.empty()) return std::nullopt;
  return std::pair{ranges, base};
}

std::optional<std::pair<std::string, Translated>> translate(const XlsxSheet& sheet,
                                                            const XlsxConditionalRule& rule) {
  auto target = target_range(sheet.name, rule.range);
  if (!target) return std::nullopt;
  const std::string* text = kept_xml(rule.kept, kKeptRule);
  std::optional<Translated> t;
  if (text && kept_form_holds(rule.kept, workbook::conditional_rule_fields(rule)))
    t = translate_kept(rule, *text, target->second);
  else
    t = translate_fields(rule, target->second);
  if (!t) return std::nullopt;
  return std::pair{target->first, std::move(*t)};
}

// Gives each kept rule of the sheets the differential format (<dxf>) its
// cfRule names, from the workbook's kept XLSX style sheet, so that a sheet's
// rules are translated on their own.
void attach_rule_formats(std::vector<XlsxSheet>& sheets,
                         const std::optional<KeptForm>& workbook_kept) {
  const std::string* styles = kept_xml(workbook_kept, kKeptStyleSheet);
  if (!styles) return;
  std::vector<std::string> formats;
  bool read = false;
  for (auto& sheet : sheets) {
    for (auto& rule : sheet.conditional_rules) {
      const std::string* text = kept_xml(rule.kept, kKeptRule);
      if (!text || text->find("dxfId") == std::string::npos) continue;
      if (!read) {
        read = true;
        // The <dxf> elements of the <dxfs> section, in order.
        xml::Reader reader(*styles);
        size_t begin = 0;
        for (;;) {
          auto ev = reader.next();
          if (!ev || ev->kind == xml::EventKind::kEof) break;
          if (ev->local_name() != "dxf" || reader.depth() > 3) continue;
          if (ev->kind == xml::EventKind::kEmpty) {
            formats.emplace_back(styles->substr(ev->offset, reader.offset() - ev->offset));
          } else if (ev->kind == xml::EventKind::kStart) {
            begin = ev->offset;
          } else if (ev->kind == xml::EventKind::kEnd) {
            formats.emplace_back(styles->substr(begin, reader.offset() - begin));
          }
        }
      }
      auto parsed = parse_rule(*text);
      if (!parsed || !parsed->dxf || *parsed->dxf >= formats.size()) continue;
      rule.kept->xml.insert_or_assign(std::string(kRuleFormat), formats[*parsed->dxf]);
    }
  }
}

}  // namespace

OdsRuleFormats ods_rule_formats(workbook::XlsxWorkbook& workbook) {
  attach_rule_formats(workbook.sheets, workbook.kept);
  OdsRuleFormats out;
  out.formats.resize(workbook.sheets.size());
  out.styles.resize(workbook.sheets.size());
  for (size_t i = 0; i < workbook.sheets.size(); ++i) {
    const XlsxSheet& sheet = workbook.sheets[i];
    std::string formats;
    for (const auto& rule : sheet.conditional_rules) {
      auto t = translate(sheet, rule);
      if (!t) continue;
      formats += "<calcext:conditional-format calcext:target-range-address=\"" +
                 xml::escape(t->first) + "\">" + t->second.entry + "</calcext:conditional-format>";
      if (!t->second.number_style.empty()) out.styles[i].push_back(t->second.number_style);
      if (!t->second.style.empty()) out.styles[i].push_back(std::move(t->second.style));
    }
    if (!formats.empty())
      out.formats[i] =
          "        <calcext:conditional-formats>" + formats + "</calcext:conditional-formats>\n";
  }
  return out;
}

namespace {

// "FFRRGGBB" of an ODS "#rrggbb".
std::optional<std::string> xlsx_colour(std::string_view colour) {
  auto c = ods_colour(colour);
  if (!c) return std::nullopt;
  std::string out = "FF";
  for (char ch : c->substr(1))
    out += (ch >= 'a' && ch <= 'f') ? static_cast<char>(ch - 'a' + 'A') : ch;
  return out;
}

// An XLSX sqref of an ODS target range: "Regole.A1:Regole.A10 Regole.C1"
// gives "A1:A10 C1".
std::optional<std::string> sqref_of(std::string_view target) {
  std::string out;
  bool quoted = false;
  std::string cell;
  auto flush = [&]() -> bool {
    // `cell` holds "Sheet.A1"; keep what follows the last dot.
    const size_t dot = cell.rfind('.');
    std::string_view ref =
        dot == std::string::npos ? std::string_view(cell) : std::string_view(cell).substr(dot + 1);
    if (ref.empty()) return false;
    for (char c : ref) {
      if (!alnum(c) && c != '$') return false;
    }
    for (char c : ref) {
      if (c != '$') out += c;
    }
    cell.clear();
    return true;
  };
  for (char c : target) {
    if (c == '\'') quoted = !quoted;
    if (!quoted && (c == ':' || c == ' ')) {
      if (!flush()) return std::nullopt;
      out += c;
      continue;
    }
    cell += c;
  }
  if (!flush()) return std::nullopt;
  return out;
}

// The XLSX cfvo type of an ODS entry type.
std::optional<std::string_view> cfvo_type(std::string_view ods) {
  if (ods == "minimum" || ods == "auto-minimum") return "min";
  if (ods == "maximum" || ods == "auto-maximum") return "max";
  if (ods == "number") return "num";
  if (ods == "percent" || ods == "percentile") return ods;
  return std::nullopt;
}

std::optional<std::string> cfvo(const xml::Event& ev) {
  auto type = cfvo_type(attribute(ev, "type"));
  if (!type) return std::nullopt;
  std::string out = "<cfvo type=\"" + std::string(*type) + "\"";
  if (*type != "min" && *type != "max") {
    auto v = ods_formula(attribute(ev, "value"));
    if (!v || v->front() == '"') return std::nullopt;
    out += " val=\"" + xml::escape(*v) + "\"";
  }
  return out + "/>";
}

struct Condition {
  std::string type = "cellIs";
  std::string op;
  std::string attributes;  // the cfRule's own beside its type, priority and operator
  std::vector<std::string> formulas;
};

// The text of an ODS string ("a""b" gives a"b); none for anything else.
std::optional<std::string> string_of(std::string_view s) {
  s = trim_white_space(s);
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    if (s[i] == '"') {
      if (i + 2 >= s.size() || s[i + 1] != '"') return std::nullopt;
      ++i;
    }
    out += s[i];
  }
  return out;
}

// An ODS condition that compares no cell value with a value of its own, as
// an XLSX rule; `first` is the range's first cell, which a text or error
// rule's formula names.
std::optional<Condition> other_condition_of(std::string_view value, const std::string& first) {
  Condition c;
  auto inside = [&](std::string_view name) -> std::optional<std::string_view> {
    if (!value.starts_with(name) || value.size() < name.size() + 2 || value[name.size()] != '(' ||
        !value.ends_with(')'))
      return std::nullopt;
    return value.substr(name.size() + 1, value.size() - name.size() - 2);
  };
  if (auto f = inside("formula-is")) {
    std::string a1 = ods_formula_to_a1(*f);
    if (a1.starts_with('=')) a1.erase(0, 1);
    if (trim_white_space(a1).empty()) return std::nullopt;
    c.type = "expression";
    c.formulas = {std::move(a1)};
    return c;
  }
  for (const auto& [type, name] : kTextRules) {
    auto arg = inside(name);
    if (!arg) continue;
    auto text = string_of(*arg);
    if (!text || text->empty()) return std::nullopt;
    const std::string q = quoted_text(*text);
    c.type = type;
    c.attributes = " text=\"" + xml::escape(*text) + "\"";
    if (type == "containsText") {
      c.op = "containsText";
      c.formulas = {"NOT(ISERROR(SEARCH(" + q + "," + first + ")))"};
    } else if (type == "notContainsText") {
      c.op = "notContains";
      c.formulas = {"ISERROR(SEARCH(" + q + "," + first + "))"};
    } else if (type == "beginsWith") {
      c.op = "beginsWith";
      c.formulas = {"LEFT(" + first + ",LEN(" + q + "))=" + q};
    } else {
      c.op = "endsWith";
      c.formulas = {"RIGHT(" + first + ",LEN(" + q + "))=" + q};
    }
    return c;
  }
  for (std::string_view side : {"top", "bottom"}) {
    for (std::string_view unit : {"elements", "percent"}) {
      auto arg = inside(std::string(side) + "-" + std::string(unit));
      if (!arg) continue;
      auto rank = parse_u64(trim_white_space(*arg));
      if (!rank || *rank == 0) return std::nullopt;
      c.type = "top10";
      c.attributes = " rank=\"" + std::to_string(*rank) + "\"";
      if (unit == "percent") c.attributes += " percent=\"1\"";
      if (side == "bottom") c.attributes += " bottom=\"1\"";
      return c;
    }
  }
  for (std::string_view side : {"above", "below"}) {
    for (std::string_view equal : {"", "-equal"}) {
      if (value != std::string(side) + std::string(equal) + "-average") continue;
      c.type = "aboveAverage";
      if (side == "below") c.attributes = " aboveAverage=\"0\"";
      if (!equal.empty()) c.attributes += " equalAverage=\"1\"";
      return c;
    }
  }
  for (const auto& [type, name] : kPlainRules) {
    if (value != name) continue;
    c.type = type;
    if (type == "containsErrors") c.formulas = {"ISERROR(" + first + ")"};
    if (type == "notContainsErrors") c.formulas = {"NOT(ISERROR(" + first + "))"};
    return c;
  }
  return std::nullopt;
}

// An ODS condition's XLSX operator and formulas.
std::optional<Condition> condition_of(std::string_view value, const std::string& first) {
  Condition c;
  value = trim_white_space(value);
  if (auto other = other_condition_of(value, first)) return other;
  auto two = [&](std::string_view inner) -> bool {
    if (!inner.ends_with(')')) return false;
    inner.remove_suffix(1);
    const size_t comma = inner.find(',');
    if (comma == std::string_view::npos) return false;
    auto a = ods_formula(inner.substr(0, comma));
    auto b = ods_formula(inner.substr(comma + 1));
    if (!a || !b) return false;
    c.formulas = {*a, *b};
    return true;
  };
  for (auto [prefix, op] :
       {std::pair<std::string_view, std::string_view>{"not-between(", "notBetween"},
        {"cell-content-is-not-between(", "notBetween"},
        {"between(", "between"},
        {"cell-content-is-between(", "between"}}) {
    if (value.starts_with(prefix)) {
      c.op = op;
      if (!two(value.substr(prefix.size()))) return std::nullopt;
      return c;
    }
  }
  // LibreOffice writes the comparison alone (">5"); ODF's cell styles say
  // "cell-content()>5".
  constexpr std::string_view kCell = "cell-content()";
  if (value.starts_with(kCell)) value.remove_prefix(kCell.size());
  static constexpr std::pair<std::string_view, std::string_view> kCompare[] = {
      {">=", "greaterThanOrEqual"}, {"<=", "lessThanOrEqual"}, {"!=", "notEqual"},
      {">", "greaterThan"},         {"<", "lessThan"},         {"=", "equal"}};
  for (const auto& [sign, op] : kCompare) {
    if (!value.starts_with(sign)) continue;
    auto f = ods_formula(value.substr(sign.size()));
    if (!f) return std::nullopt;
    c.op = op;
    c.formulas = {*f};
    return c;
  }
  return std::nullopt;
}

// The number format codes of the kept number styles, by their names: the
// ones the kept conditional styles show and the file's other named ones.
class NumberCodes {
 public:
  explicit NumberCodes(const std::optional<KeptForm>& kept) : kept_(kept) {}
  // The code of a style's number style: none for one this module cannot
  // write, an empty code for one the file does not hold.
  std::optional<std::string> code(std::string_view name) {
    if (!read_) read();
    if (!book_.number_styles().contains(name)) return std::string();
    return ods_number_style_code(book_.number_styles(), name);
  }

 private:
  void read() {
    read_ = true;
    if (!kept_) return;
    for (const auto& [key, piece] : kept_->xml) {
      if (!key.starts_with(kOdsNamedStylePrefix) && key != kOdsKeptStyles) continue;
      if (piece.find("number:") == std::string::npos) continue;
      const std::string whole = "<k>" + piece + "</k>";
      xml::Reader reader(whole);
      for (;;) {
        auto ev = reader.next();
        if (!ev || ev->kind == xml::EventKind::kEof) break;
        book_.on_event(*ev);
      }
    }
  }
  const std::optional<KeptForm>& kept_;
  bool read_ = false;
  OdsStyleBook book_;
};

// "FFRRGGBB" of the colour an ODS border line names ("0.74pt solid #2a6099"),
// black when it names none.
std::optional<std::string> line_colour(std::string_view line) {
  const size_t hash = line.find('#');
  if (hash == std::string_view::npos) return "FF000000";
  return xlsx_colour(line.substr(hash, 7));
}

// The <dxf> of each named cell style of the kept styles part that says
// only what a differential format holds (fill, font colour, weight,
// posture, border, number format).
std::map<std::string, std::string, std::less<>> formats_of_styles(
    std::string_view styles, const std::optional<KeptForm>& kept) {
  std::map<std::string, std::string, std::less<>> out;
  NumberCodes codes(kept);
  const std::string whole = "<k>" + std::string(styles) + "</k>";
  xml::Reader reader(whole);
  std::optional<std::string> name;
  CellLook look;
  // The border's sides as XLSX says them (keyword and colour); one the
  // format cannot say leaves the style out.
  std::array<std::optional<std::pair<std::string, std::string>>, 4> sides;
  bool bad = false;
  for (;;) {
    auto ev = reader.next();
    if (!ev || ev->kind == xml::EventKind::kEof) break;
    const std::string_view local = ev->local_name();
    const bool opens = ev->kind == xml::EventKind::kStart || ev->kind == xml::EventKind::kEmpty;
    if (opens && local == "style" && reader.depth() <= 2) {
      name.reset();
      look = {};
      sides = {};
      bad = false;
      if (attribute(*ev, "family") == "table-cell") name = attribute(*ev, "name");
      const std::string data = attribute(*ev, "data-style-name");
      if (name && !data.empty()) {
        auto code = codes.code(data);
        if (!code)
          bad = true;
        else if (!code->empty() && *code != "General")
          look.number_format = std::move(*code);
      }
    }
    if (name && opens && (local == "table-cell-properties" || local == "text-properties")) {
      if (auto bg = xml::resolved_attribute(*ev, "background-color"); bg && *bg != "transparent")
        look.fill = xlsx_colour(*bg);
      if (auto c = xml::resolved_attribute(*ev, "color")) look.colour = xlsx_colour(*c);
      if (auto w = xml::resolved_attribute(*ev, "font-weight"))
        look.bold = *w == "bold" || *w == "700";
      if (auto p = xml::resolved_attribute(*ev, "font-style")) look.italic = *p == "italic";
      auto side_of = [&](size_t k, const std::string& line) {
        auto keyword = ods_border_keyword(line);
        if (!keyword) {
          sides[k].reset();
          return;
        }
        auto colour = line_colour(line);
        if (!colour) bad = true;
        sides[k] = std::pair{*keyword, colour.value_or("")};
      };
      if (auto all = xml::resolved_attribute(*ev, "border")) {
        for (size_t k = 0; k < 4; ++k) side_of(k, *all);
      }
      for (size_t k = 0; k < 4; ++k) {
        if (auto one = xml::resolved_attribute(*ev, "border-" + std::string(kSides[k])))
          side_of(k, *one);
      }
      if (xml::resolved_attribute(*ev, "diagonal-bl-tr").value_or("none") != "none" ||
          xml::resolved_attribute(*ev, "diagonal-tl-br").value_or("none") != "none")
        bad = true;
    }
    const bool closes = ev->kind == xml::EventKind::kEnd ||
                        (ev->kind == xml::EventKind::kEmpty && local == "style");
    if (closes && local == "style" && name) {
      // In the order of a <dxf>'s children: font, number format, fill, border.
      std::string dxf = "<dxf>";
      if (look.colour || look.bold || look.italic) {
        dxf += "<font>";
        if (look.bold) dxf += "<b/>";
        if (look.italic) dxf += "<i/>";
        if (look.colour) dxf += "<color rgb=\"" + *look.colour + "\"/>";
        dxf += "</font>";
      }
      if (look.number_format)
        dxf += "<numFmt numFmtId=\"" + std::to_string(kRuleNumberFormatId) + "\" formatCode=\"" +
               xml::escape(*look.number_format) + "\"/>";
      if (look.fill)
        dxf += "<fill><patternFill patternType=\"solid\"><bgColor rgb=\"" + *look.fill +
               "\"/></patternFill></fill>";
      bool border = false;
      for (const auto& side : sides) border = border || side.has_value();
      if (border) {
        dxf += "<border>";
        // A <border>'s sides come left, right, top, bottom.
        for (size_t k : {2, 3, 0, 1}) {
          if (!sides[k]) continue;
          look.sides[k] = BorderSide{sides[k]->first};
          dxf += "<" + std::string(kSides[k]) + " style=\"" + sides[k]->first + "\"><color rgb=\"" +
                 sides[k]->second + "\"/></" + std::string(kSides[k]) + ">";
        }
        dxf += "</border>";
      }
      dxf += "</dxf>";
      if (!bad && !look.empty()) out.emplace(*name, std::move(dxf));
      name.reset();
    }
  }
  return out;
}

// The rules of one kept calcext:conditional-formats element.
std::vector<XlsxConditionalRule> rules_of(
    std::string_view formats, const std::map<std::string, std::string, std::less<>>& dxfs) {
  std::vector<XlsxConditionalRule> out;
  xml::Reader reader(formats);
  std::optional<std::string> sqref;
  // The entry being read: its cfRule's opening, its thresholds and colours.
  std::string kind;
  std::string head;
  std::vector<std::string> cfvos, colours;
  bool bad = false;
  XlsxConditionalRule rule;
  int priority = 0;
  auto finish = [&](std::string body) {
    if (bad || !sqref) return;
    rule.range = *sqref;
    rule.id = "cf-ods-" + std::to_string(out.size() + 1);
    if (rule.color.empty()) rule.color = workbook::default_cf_color();
    KeptForm kept;
    kept.digest = kept_digest(workbook::conditional_rule_fields(rule));
    kept.xml.emplace(std::string(kKeptRule), std::move(body));
    if (!rule.id.empty() && !rule.range.empty()) {
      rule.kept = std::move(kept);
      out.push_back(std::move(rule));
    }
  };
  for (;;) {
    auto ev = reader.next();
    if (!ev || ev->kind == xml::EventKind::kEof) break;
    const std::string_view local = ev->local_name();
    const bool opens = ev->kind == xml::EventKind::kStart || ev->kind == xml::EventKind::kEmpty;
    const bool ends = ev->kind == xml::EventKind::kEnd || ev->kind == xml::EventKind::kEmpty;
    if (opens && local == "conditional-format") {
      sqref = sqref_of(attribute(*ev, "target-range-address"));
      continue;
    }
    if (opens && (local == "color-scale" || local == "data-bar" || local == "icon-set")) {
      kind = local;
      bad = false;
      cfvos.clear();
      colours.clear();
      rule = {};
      const std::string p = std::to_string(++priority);
      if (local == "color-scale") {
        rule.rule_type = "colorscale";
        head = "<cfRule type=\"colorScale\" priority=\"" + p + "\"><colorScale>";
      } else if (local == "data-bar") {
        rule.rule_type = "databar";
        auto colour = xlsx_colour(attribute(*ev, "positive-color"));
        if (!colour) colour = "FF638EC6";
        colours.push_back("<color rgb=\"" + *colour + "\"/>");
        head = "<cfRule type=\"dataBar\" priority=\"" + p + "\"><dataBar>";
        bad = attribute(*ev, "gradient") == "false";
      } else {
        rule.rule_type = "iconSet";
        std::string set = attribute(*ev, "icon-set-type");
        if (set.empty()) set = "3Arrows";
        for (char c : set) {
          if (!alnum(c)) bad = true;
        }
        head = "<cfRule type=\"iconSet\" priority=\"" + p + "\"><iconSet iconSet=\"" + set + "\"";
        const std::string reverse = attribute(*ev, "reverse");
        if (reverse == "true") bad = true;
        head += ">";
      }
    }
    if (opens && (local == "color-scale-entry" || local == "formatting-entry")) {
      auto c = cfvo(*ev);
      if (!c)
        bad = true;
      else
        cfvos.push_back(std::move(*c));
      if (local == "color-scale-entry") {
        auto colour = xlsx_colour(attribute(*ev, "color"));
        if (!colour)
          bad = true;
        else
          colours.push_back("<color rgb=\"" + *colour + "\"/>");
      }
    }
    if (ends && (local == "color-scale" || local == "data-bar" || local == "icon-set") &&
        kind == local) {
      if (local == "color-scale" && (cfvos.size() == 1 || cfvos.size() > 3)) bad = true;
      if (local == "data-bar" && cfvos.size() != 2) bad = true;
      std::string body = head;
      for (const auto& c : cfvos) body += c;
      for (const auto& c : colours) body += c;
      body += local == "color-scale" ? "</colorScale>"
              : local == "data-bar"  ? "</dataBar>"
                                     : "</iconSet>";
      finish(body + "</cfRule>");
      kind.clear();
    }
    if (opens && local == "condition") {
      rule = {};
      bad = false;
      ++priority;
      if (!sqref) continue;
      const std::string first = sqref->substr(0, sqref->find_first_of(": "));
      auto c = condition_of(attribute(*ev, "value"), first);
      auto dxf = dxfs.find(attribute(*ev, "apply-style-name"));
      if (!c || dxf == dxfs.end()) continue;
      // A formula's relative references are to the base cell in an ODS and
      // to the range's first cell in an XLSX.
      const std::string base = attribute(*ev, "base-cell-address");
      if (c->type == "expression" && !base.empty() && sqref_of(base) != first) continue;
      if (c->type == "cellIs") {
        rule.rule_type = c->op == "lessThan" || c->op == "lessThanOrEqual" ? "lt" : "gt";
        rule.threshold = parse_f64(c->formulas[0]);
      } else {
        rule.rule_type = c->type;
      }
      if (auto parsed = parse_format(dxf->second); parsed && parsed->fill)
        rule.color = "#" + parsed->fill->substr(1);
      std::string body =
          "<cfRule type=\"" + c->type + "\" priority=\"" + std::to_string(priority) + "\"";
      if (!c->op.empty()) body += " operator=\"" + c->op + "\"";
      body += c->attributes + ">";
      for (const auto& f : c->formulas) body += "<formula>" + text_escaped(f) + "</formula>";
      const size_t before = out.size();
      finish(body + "</cfRule>");
      if (out.size() > before) out.back().kept->xml.emplace(std::string(kRuleFormat), dxf->second);
    }
  }
  return out;
}

}  // namespace

void ods_formats_to_xlsx_rules(workbook::XlsxWorkbook& workbook) {
  std::optional<std::map<std::string, std::string, std::less<>>> dxfs;
  for (auto& sheet : workbook.sheets) {
    const std::string* formats = ods_kept_piece(sheet, kOdsConditionalFormats);
    if (!formats) continue;
    if (!dxfs) {
      const std::string* styles = kept_xml(workbook.kept, kOdsKeptStyles);
      dxfs = styles ? formats_of_styles(*styles, workbook.kept) : decltype(dxfs)::value_type{};
    }
    for (auto& rule : rules_of(*formats, *dxfs)) sheet.conditional_rules.push_back(std::move(rule));
  }
}

}  // namespace tavro::formats
