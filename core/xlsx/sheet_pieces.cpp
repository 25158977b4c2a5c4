// The worksheet pieces around the cells: their order, this writer's own form
// of those that restate modelled fields, and whether a kept one still holds.
#include "core/xlsx/sheet_pieces.h"

#include <map>

#include "core/util/hex.h"
#include "core/util/kept_form.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/xlsx/style_sheet.h"
#include "core/xlsx/xlsx.h"
#include "core/util/quoted_text.h"

namespace tavro::xlsx {

using workbook::XlsxPrintSetup;
using workbook::XlsxSheet;

namespace {

constexpr SheetPiece kPieces[] = {
    {"sheetPr", true, true},
    {"sheetViews", true, true},
    {"sheetFormatPr", false, true},
    {"cols", true, true},
    {"sheetCalcPr", false, false},
    {"sheetProtection", true, false},
    {"protectedRanges", false, false},
    {"scenarios", false, false},
    {"autoFilter", false, false},
    {"sortState", false, false},
    {"dataConsolidate", false, false},
    {"customSheetViews", false, false},
    {"phoneticPr", false, false},
    {"hyperlinks", true, false},
    {"printOptions", false, false},
    {"pageMargins", true, false},
    {"pageSetup", true, false},
    {"headerFooter", true, false},
    {"rowBreaks", false, false},
    {"colBreaks", false, false},
    {"customProperties", false, false},
    {"cellWatches", false, false},
    {"ignoredErrors", false, false},
    {"smartTags", false, false},
    {"legacyDrawing", false, false},
    {"legacyDrawingHF", false, false},
    {"drawingHF", false, false},
    {"picture", false, false},
    {"oleObjects", false, false},
    {"controls", false, false},
    {"webPublishItems", false, false},
    {"tableParts", false, false},
    {"extLst", false, false},
};

struct Paper {
  uint64_t size;
  std::string_view name;
};
constexpr Paper kPapers[] = {{1, "Letter"}, {3, "Tabloid"}, {5, "Legal"}, {7, "Executive"},
                             {8, "A3"},     {9, "A4"},      {11, "A5"},   {13, "B5"}};

std::string attr(std::string_view name, std::string_view value) {
  return " " + std::string(name) + "=\"" + xml_escape(value) + "\"";
}

bool has_fit(const XlsxSheet& s) { return s.print && (s.print->fit_width || s.print->fit_height); }

// The fields a piece restates, read again from its text (and the sheetPr it
// depends on for fitting to pages).
XlsxSheet reread(std::string_view text) {
  return read_worksheet_part(text, 0, "", {}, CellFormats{});
}

std::string kept_piece(const XlsxSheet& s, std::string_view name) {
  const std::string* text = kept_xml(s.kept, name);
  return text ? *text : std::string();
}

XlsxPrintSetup print_or_none(const XlsxSheet& s) {
  XlsxPrintSetup p = s.print.value_or(XlsxPrintSetup{});
  p.print_area.reset();  // the workbook's defined names hold it
  return p;
}

constexpr std::string_view kLinkType = "/hyperlink";

// Each relationship element's attributes: id, type, target.
struct Relationship {
  std::string id, type, target;
};
std::vector<Relationship> relationships_of(std::string_view text) {
  std::vector<Relationship> out;
  xml::Reader reader(text);
  for (auto ev = reader.next(); ev && ev->kind != xml::EventKind::kEof; ev = reader.next()) {
    if ((ev->kind != xml::EventKind::kStart && ev->kind != xml::EventKind::kEmpty) ||
        ev->local_name() != "Relationship")
      continue;
    Relationship r;
    xml::for_each_resolved_attribute(*ev, [&](std::string_view local, const std::string& v) {
      if (local == "Id")
        r.id = v;
      else if (local == "Type")
        r.type = v;
      else if (local == "Target")
        r.target = v;
    });
    out.push_back(std::move(r));
  }
  return out;
}

std::string number(double x) { return format_f64(x); }

}  // namespace

std::vector<workbook::XlsxHyperlink> read_hyperlinks(std::string_view piece,
                                                     std::string_view relationships) {
  std::vector<workbook::XlsxHyperlink> out;
  std::vector<Relationship> rels;
  bool rels_read = false;
  xml::Reader reader(piece);
  for (auto ev = reader.next(); ev && ev->kind != xml::EventKind::kEof; ev = reader.next()) {
    if ((ev->kind != xml::EventKind::kStart && ev->kind != xml::EventKind::kEmpty) ||
        ev->local_name() != "hyperlink")
      continue;
    workbook::XlsxHyperlink link;
    std::optional<std::string> id;
    xml::for_each_resolved_attribute(*ev, [&](std::string_view local, const std::string& v) {
      if (local == "ref")
        link.ref = v;
      else if (local == "id")
        id = v;
      else if (local == "location")
        link.location = v;
      else if (local == "display")
        link.display = v;
      else if (local == "tooltip")
        link.tooltip = v;
    });
    if (link.ref.empty()) continue;
    if (id) {
      if (!rels_read) rels = relationships_of(relationships);
      rels_read = true;
      for (const auto& r : rels) {
        if (r.id == *id && r.type.ends_with(kLinkType)) link.target = r.target;
      }
    }
    out.push_back(std::move(link));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> link_relationships(const XlsxSheet& sheet) {
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<Relationship> others;
  if (const std::string* kept = kept_xml(sheet.kept, kKeptSheetRels)) {
    for (auto& r : relationships_of(*kept)) {
      if (!r.type.ends_with(kLinkType)) others.push_back(std::move(r));
    }
  }
  auto taken = [&](const std::string& id) {
    for (const auto& r : others) {
      if (r.id == id) return true;
    }
    return false;
  };
  size_t n = 0;
  for (const auto& link : sheet.hyperlinks) {
    if (!link.target || link.target->empty()) continue;
    bool known = false;
    for (const auto& [_, target] : out) known = known || target == *link.target;
    if (known) continue;
    std::string id;
    do {
      id = "rIdLink" + std::to_string(++n);
    } while (taken(id));
    out.emplace_back(std::move(id), *link.target);
  }
  return out;
}

std::string without_link_relationships(std::string_view relationships) {
  std::string out;
  xml::Reader reader(relationships);
  size_t at = 0;
  for (auto ev = reader.next(); ev && ev->kind != xml::EventKind::kEof; ev = reader.next()) {
    const size_t end = reader.offset();
    if ((ev->kind == xml::EventKind::kStart || ev->kind == xml::EventKind::kEmpty) &&
        ev->local_name() == "Relationship" &&
        xml::resolved_attribute(*ev, "Type").value_or("").ends_with(kLinkType)) {
      at = end;
      continue;
    }
    out.append(relationships.substr(at, end - at));
    at = end;
  }
  return out;
}

PrintTitles print_titles_of(std::string_view value) {
  PrintTitles out;
  for (std::string_view part : split_outside_quotes(value, ',')) {
    part = trim_white_space(part);
    if (const size_t bang = part.rfind('!'); bang != std::string_view::npos)
      part.remove_prefix(bang + 1);
    std::string clean;
    for (char c : part) {
      if (c != '$') clean += c;
    }
    const size_t colon = clean.find(':');
    if (clean.empty() || colon == std::string::npos) continue;
    const bool rows = clean.find_first_not_of("0123456789:") == std::string::npos;
    const bool cols =
        clean.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz:") ==
        std::string::npos;
    if (rows && colon > 0 && colon + 1 < clean.size()) out.rows = clean;
    if (cols && colon > 0 && colon + 1 < clean.size()) out.cols = ascii_upper(clean);
  }
  return out;
}

std::string print_titles_value(std::string_view sheet, const XlsxPrintSetup& setup) {
  const std::string name = quoted_sheet_name(sheet);
  auto absolute = [&](const std::string& span) {
    const size_t colon = span.find(':');
    return name + "!$" + span.substr(0, colon) + ":$" + span.substr(colon + 1);
  };
  std::string out;
  if (setup.title_cols && setup.title_cols->find(':') != std::string::npos)
    out = absolute(*setup.title_cols);
  if (setup.title_rows && setup.title_rows->find(':') != std::string::npos)
    out += (out.empty() ? "" : ",") + absolute(*setup.title_rows);
  return out;
}

std::string_view our_worksheet_tag() {
  static const std::string tag =
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"\n"
      "           xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"\n"
      "           xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"\n"
      "           xmlns:" +
      std::string(kPrivatePrefix) + "=\"" + std::string(kPrivateNamespace) + "\" mc:Ignorable=\"" +
      std::string(kPrivatePrefix) + "\">";
  return tag;
}

namespace {

constexpr std::string_view kOurPrefixes[] = {"r", "mc", kPrivatePrefix};

bool ours(std::string_view prefix) {
  for (auto p : kOurPrefixes) {
    if (p == prefix) return true;
  }
  return false;
}

// The declarations and ignorable prefixes of a start tag that are not ours.
void foreign_parts(std::string_view tag, std::string& declarations,
                   std::vector<std::string>& ignorable) {
  auto ev = xml::Reader(tag).next();
  if (!ev || (ev->kind != xml::EventKind::kStart && ev->kind != xml::EventKind::kEmpty)) return;
  auto it = ev->attributes();
  for (auto a = it.next(); a; a = it.next()) {
    if (!*a) continue;
    const std::string_view q = (*a)->qname;
    if (q.starts_with("xmlns:") && !ours(q.substr(6))) {
      declarations += " " + std::string(q) + "=\"" + std::string((*a)->raw_value) + "\"";
    } else if (q.ends_with(":Ignorable")) {
      std::string_view list = (*a)->raw_value;
      while (!list.empty()) {
        const size_t space = list.find(' ');
        const std::string_view p = list.substr(0, space);
        if (!p.empty() && !ours(p)) ignorable.emplace_back(p);
        if (space == std::string_view::npos) break;
        list.remove_prefix(space + 1);
      }
    }
  }
}

}  // namespace

std::string foreign_namespaces(std::string_view tag) {
  std::string declarations;
  std::vector<std::string> ignorable;
  foreign_parts(tag, declarations, ignorable);
  if (declarations.empty()) return {};
  std::string out = "<worksheet" + declarations;
  if (!ignorable.empty()) {
    out += " mc:Ignorable=\"";
    for (size_t i = 0; i < ignorable.size(); ++i) out += (i ? " " : "") + ignorable[i];
    out += '"';
  }
  return out + ">";
}

std::string worksheet_tag_with(std::string_view namespaces) {
  std::string declarations;
  std::vector<std::string> ignorable;
  foreign_parts(namespaces, declarations, ignorable);
  if (declarations.empty()) return std::string(our_worksheet_tag());
  std::string out(our_worksheet_tag());
  const size_t ignorable_at = out.rfind(" mc:Ignorable=");
  std::string list = std::string(kPrivatePrefix);
  for (const auto& p : ignorable) list += " " + p;
  // Each declaration on a line of its own, as ours are.
  std::string lines;
  size_t at = 0;
  while (at < declarations.size()) {
    const size_t next = declarations.find(" xmlns:", at + 1);
    lines +=
        "\n           " + declarations.substr(at, next == std::string::npos ? next : next - at);
    if (next == std::string::npos) break;
    at = next;
  }
  return out.substr(0, ignorable_at) + lines + " mc:Ignorable=\"" + list + "\">";
}

std::span<const SheetPiece> sheet_pieces() { return kPieces; }

const SheetPiece* sheet_piece(std::string_view name) {
  for (const auto& p : kPieces) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

std::optional<std::string> paper_of_size(uint64_t paper_size) {
  for (const auto& p : kPapers) {
    if (p.size == paper_size) return std::string(p.name);
  }
  return std::nullopt;
}

std::optional<uint64_t> size_of_paper(std::string_view paper) {
  for (const auto& p : kPapers) {
    if (p.name == paper) return p.size;
  }
  return std::nullopt;
}

std::string our_sheet_piece(std::string_view name, const XlsxSheet& s) {
  if (name == "sheetPr") {
    if (!s.tab_color && !has_fit(s)) return {};
    std::string out = "<sheetPr>";
    if (s.tab_color) {
      const std::string hex = hex_colour6(*s.tab_color);
      if (!hex.empty()) out += "<tabColor rgb=\"FF" + hex + "\"/>";
    }
    if (has_fit(s)) out += "<pageSetUpPr fitToPage=\"1\"/>";
    return out + "</sheetPr>";
  }
  if (name == "sheetViews") {
    if (!s.freeze_rows && !s.freeze_cols) return {};
    return "<sheetViews><sheetView workbookViewId=\"0\"><pane xSplit=\"" +
           std::to_string(s.freeze_cols) + "\" ySplit=\"" + std::to_string(s.freeze_rows) +
           "\" topLeftCell=\"" + workbook::coords_to_cell_ref(s.freeze_rows, s.freeze_cols) +
           "\" state=\"frozen\"/></sheetView></sheetViews>";
  }
  if (name == "cols") {
    if (s.col_widths.empty() && s.hidden_cols.empty()) return {};
    // Widths and hidden columns, column by column in rising order.
    std::map<uint64_t, std::pair<std::optional<uint32_t>, bool>> columns;
    for (const auto& [index, width] : s.col_widths) columns[index].first = width;
    for (uint64_t index : s.hidden_cols) columns[index].second = true;
    std::string out = "<cols>\n";
    for (const auto& [index, column] : columns) {
      const std::string n = std::to_string(index + 1);
      out += "    <col min=\"" + n + "\" max=\"" + n + "\"";
      if (column.first) {
        out += " width=\"" + format_fixed(static_cast<double>(*column.first) / 7.5, 2) +
               "\" customWidth=\"1\"";
      }
      if (column.second) out += " hidden=\"1\"";
      out += "/>\n";
    }
    return out + "  </cols>";
  }
  if (name == "sheetProtection") {
    return s.protection.value_or(false)
               ? "<sheetProtection sheet=\"1\" objects=\"1\" scenarios=\"1\"/>"
               : std::string();
  }
  if (name == "pageSetup") {
    if (!s.print) return {};
    const XlsxPrintSetup& p = *s.print;
    if (!p.orientation && !p.paper && !p.scale && !has_fit(s) && !p.first_page_number) return {};
    std::string out = "<pageSetup";
    if (p.paper) {
      if (auto size = size_of_paper(*p.paper))
        out += " paperSize=\"" + std::to_string(*size) + "\"";
    }
    if (p.scale) out += " scale=\"" + std::to_string(*p.scale) + "\"";
    if (has_fit(s)) {
      out += " fitToWidth=\"" + std::to_string(p.fit_width.value_or(1)) + "\" fitToHeight=\"" +
             std::to_string(p.fit_height.value_or(1)) + "\"";
    }
    if (p.orientation) out += attr("orientation", *p.orientation);
    if (p.first_page_number) {
      out += " firstPageNumber=\"" + std::to_string(*p.first_page_number) +
             "\" useFirstPageNumber=\"1\"";
    }
    return out + "/>";
  }
  if (name == kHyperlinksPiece) {
    if (s.hyperlinks.empty()) return {};
    const auto rels = link_relationships(s);
    std::string out = "<hyperlinks>";
    for (const auto& link : s.hyperlinks) {
      out += "<hyperlink" + attr("ref", link.ref);
      if (link.target && !link.target->empty()) {
        for (const auto& [id, target] : rels) {
          if (target == *link.target) out += attr("r:id", id);
        }
      }
      if (link.location) out += attr("location", *link.location);
      if (link.tooltip) out += attr("tooltip", *link.tooltip);
      if (link.display) out += attr("display", *link.display);
      out += "/>";
    }
    return out + "</hyperlinks>";
  }
  if (name == kPageMarginsPiece) {
    if (!s.print || !s.print->margins) return {};
    const workbook::XlsxPageMargins& m = *s.print->margins;
    return "<pageMargins left=\"" + number(m.left) + "\" right=\"" + number(m.right) + "\" top=\"" +
           number(m.top) + "\" bottom=\"" + number(m.bottom) + "\" header=\"" + number(m.header) +
           "\" footer=\"" + number(m.footer) + "\"/>";
  }
  if (name == "headerFooter") {
    if (!s.print || (!s.print->header && !s.print->footer)) return {};
    std::string out = "<headerFooter>";
    if (s.print->header) out += "<oddHeader>" + xml_escape(*s.print->header) + "</oddHeader>";
    if (s.print->footer) out += "<oddFooter>" + xml_escape(*s.print->footer) + "</oddFooter>";
    return out + "</headerFooter>";
  }
  return {};
}

bool sheet_piece_holds(std::string_view name, const XlsxSheet& s) {
  const std::string text = kept_piece(s, name);
  if (text.empty()) return false;
  if (name == "sheetPr") {
    const XlsxSheet again = reread(text);
    return again.tab_color == s.tab_color && has_fit(again) == has_fit(s);
  }
  if (name == "pageSetup") {
    // Its pages to fit to count where the sheet's properties say so.
    const std::string fit = has_fit(s) ? "1" : "0";
    const XlsxSheet again =
        reread("<sheetPr><pageSetUpPr fitToPage=\"" + fit + "\"/></sheetPr>" + text);
    const XlsxPrintSetup was = print_or_none(again), now = print_or_none(s);
    return was.orientation == now.orientation && was.paper == now.paper && was.scale == now.scale &&
           was.fit_width == now.fit_width && was.fit_height == now.fit_height &&
           was.first_page_number == now.first_page_number;
  }
  if (name == kHyperlinksPiece) {
    const std::string* rels = kept_xml(s.kept, kKeptSheetRels);
    return read_hyperlinks(text, rels ? std::string_view(*rels) : std::string_view()) ==
           s.hyperlinks;
  }
  const XlsxSheet again = reread(text);
  if (name == kPageMarginsPiece) return print_or_none(again).margins == print_or_none(s).margins;
  if (name == "sheetViews")
    return again.freeze_rows == s.freeze_rows && again.freeze_cols == s.freeze_cols;
  if (name == "cols") return again.col_widths == s.col_widths && again.hidden_cols == s.hidden_cols;
  if (name == "sheetProtection") return s.protection.value_or(false) && again.protection;
  if (name == "headerFooter") {
    const XlsxPrintSetup was = print_or_none(again), now = print_or_none(s);
    return was.header == now.header && was.footer == now.footer;
  }
  return true;
}

const std::string* kept_validation_formula1(const workbook::XlsxDataValidationRule& rule) {
  const std::string* kept = kept_xml(rule.kept, kKeptValidationFormula1);
  if (!kept) return nullptr;
  // The reader took the formula as its text without the quotes around it.
  std::string_view as_read = trim_white_space(*kept);
  while (!as_read.empty() && as_read.front() == '"') as_read.remove_prefix(1);
  while (!as_read.empty() && as_read.back() == '"') as_read.remove_suffix(1);
  return as_read == rule.formula1 ? kept : nullptr;
}

bool quotes_validation_list(const workbook::XlsxDataValidationRule& rule) {
  return rule.validation_type == "list" &&
         (rule.formula1.empty() ||
          (!rule.formula1.starts_with('"') && !rule.formula1.starts_with('=')));
}

}  // namespace tavro::xlsx
