/*
 * Turns one ODS validation element into a data validation rule and back. Reading walks the element
 * once, parses its condition into type, operator and formulas, stores the messages as a fragment
 * of XLSX attributes, and keeps the element's own text with a digest of the fields. Writing first
 * asks whether that digest still fits: if so and the name is the same, the kept text goes back
 * unchanged, otherwise condition and messages are rebuilt. The two comparison tables serve both
 * directions, so an entry changed there changes reading and writing alike.
 */
#include "core/ods/validations.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/ods/kept_pieces.h"
#include "core/ods/ods.h"
#include "core/util/kept_form.h"
#include "core/util/quoted_text.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"

namespace tavro::odf {

namespace {

using workbook::XlsxDataValidationRule;

// The fields an ODS element is kept against.
std::string rule_fields(const XlsxDataValidationRule& rule) {
  // The same text is built when the rule is read and when the digest is checked, so a field
  // missing here could be edited without the kept element being given up. An absent second formula
  // becomes "\x01" to keep it apart from an empty one; an absent operator and an empty one count
  // as the same.
  std::string out = rule.sqref + '\n' + rule.validation_type + '\n' + rule.op.value_or("") + '\n' +
                    rule.formula1 + '\n' + rule.formula2.value_or("\x01") + '\n' +
                    (rule.allow_blank ? "1" : "0");
  // Messages and a list's reference live in the kept pieces rather than in fields, so they are
  // added here; a changed prompt then also ends the reuse of the kept element.
  for (std::string_view name :
       {workbook::kValidationKeptAttributes, workbook::kValidationKeptFormula1}) {
    const std::string* piece = kept_xml(rule.kept, name);
    out += '\n';
    if (piece) out += *piece;
  }
  return out;
}

// The operators of a comparison with the cell's content, as ODS and as XLSX
// name them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kComparisons = {{
    {">=", "greaterThanOrEqual"},
    {"<=", "lessThanOrEqual"},
    {"!=", "notEqual"},
    {"=", "equal"},
    {">", "greaterThan"},
    {"<", "lessThan"},
}};

// The value kinds a condition checks first, as ODS and as XLSX name them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kKinds = {{
    {"cell-content-is-whole-number()", "whole"},
    {"cell-content-is-decimal-number()", "decimal"},
    {"cell-content-is-date()", "date"},
    {"cell-content-is-time()", "time"},
}};

// The arguments of a call's parentheses, parted by ";" (or "," as
// LibreOffice writes a range's bounds) outside quotes and inner parentheses.
std::vector<std::string_view> arguments(std::string_view inside) {
  std::vector<std::string_view> out;
  int depth = 0;
  char quote = 0;
  size_t from = 0;
  for (size_t i = 0; i < inside.size(); ++i) {
    const char c = inside[i];
    if (quote) {
      // A doubled quote inside a quoted text closes and reopens it at once, so "a"";b" still
      // counts as one argument.
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      --depth;
    } else if ((c == ';' || c == ',') && depth == 0) {
      out.push_back(trim_white_space(inside.substr(from, i - from)));
      from = i + 1;
    }
  }
  // What follows the last separator is always added, so the result has at least one entry: empty
  // input gives one empty argument.
  out.push_back(trim_white_space(inside.substr(from)));
  return out;
}

// An OpenFormula expression as the model's formula text, without its "=".
std::string a1_of(std::string_view expression) {
  // The converter is handed a whole formula, so the bare expression gets the "of:=" prefix first
  // and the leading "=" of the result is dropped.
  std::string out = ods_formula_to_a1("of:=" + std::string(expression));
  if (out.starts_with('=')) out.erase(0, 1);
  return out;
}

// The model's formula text as an OpenFormula expression.
std::string ods_of(std::string_view formula) {
  std::string out = a1_formula_to_ods(formula);
  constexpr std::string_view kPrefix = "of:=";
  if (out.starts_with(kPrefix)) out.erase(0, kPrefix.size());
  return out;
}

// The text inside a call's parentheses when `text` is that whole call.
std::optional<std::string_view> call_of(std::string_view text, std::string_view name) {
  // The length test comes before the index: a call needs at least the name and its two
  // parentheses, and only then is text[name.size()] within bounds.
  if (!text.starts_with(name) || text.size() < name.size() + 2 || text[name.size()] != '(' ||
      text.back() != ')')
    return std::nullopt;
  return text.substr(name.size() + 1, text.size() - name.size() - 2);
}

// The comparison or range a condition ends with, on `subject` ("cell-content"
// or "cell-content-text-length"), into the rule.
bool read_bounds(std::string_view text, std::string_view subject, XlsxDataValidationRule& rule) {
  // For subject "cell-content", the text "cell-content-is-between(1,10)" gives operator "between"
  // with formulas "1" and "10".
  for (const auto& [between, op] : {std::pair{std::string_view("-is-between"), "between"},
                                    std::pair{std::string_view("-is-not-between"), "notBetween"}}) {
    if (auto inside = call_of(text, std::string(subject) + std::string(between))) {
      const auto args = arguments(*inside);
      if (args.size() != 2) return false;
      rule.op = op;
      rule.formula1 = a1_of(args[0]);
      rule.formula2 = a1_of(args[1]);
      return true;
    }
  }
  const std::string call = std::string(subject) + "()";
  if (!text.starts_with(call)) return false;
  text.remove_prefix(call.size());
  // The table holds ">=" and "<=" before ">" and "<". With the short signs first,
  // "cell-content()>=5" would read as "greaterThan" with the formula "=5".
  for (const auto& [sign, op] : kComparisons) {
    if (text.starts_with(sign)) {
      rule.op = std::string(op);
      rule.formula1 = a1_of(trim_white_space(text.substr(sign.size())));
      return true;
    }
  }
  return false;
}

// A list's items as the model holds them, "Nord,Sud", from
// "\"Nord\";\"Sud\""; nothing when an item is no quoted text.
std::optional<std::string> literal_items(std::string_view inside) {
  std::string out;
  bool first = true;
  for (std::string_view item : arguments(inside)) {
    // One unquoted item rejects the whole list, and read_condition then takes the argument as a
    // reference or name. Empty parentheses end here too, as their single argument is shorter than
    // two quotes.
    if (item.size() < 2 || item.front() != '"' || item.back() != '"') return std::nullopt;
    if (!first) out += ',';
    first = false;
    std::string_view body = item.substr(1, item.size() - 2);
    for (size_t i = 0; i < body.size(); ++i) {
      out += body[i];
      // A doubled quote stands for one, so the second is skipped: "a""b" gives a"b.
      // ods_validation_element doubles it again.
      if (body[i] == '"' && i + 1 < body.size() && body[i + 1] == '"') ++i;
    }
  }
  return out;
}

// The condition as the rule's type, operator and formulas.
bool read_condition(std::string_view condition, XlsxDataValidationRule& rule) {
  std::string_view text = trim_white_space(condition);
  for (std::string_view prefix : {"of:", "oooc:", "ooow:"}) {
    if (text.starts_with(prefix)) {
      text = trim_white_space(text.substr(prefix.size()));
      break;
    }
  }
  if (auto inside = call_of(text, "cell-content-is-in-list")) {
    rule.validation_type = "list";
    if (auto items = literal_items(*inside)) {
      rule.formula1 = std::move(*items);
      return true;
    }
    // A range or a name, naming its sheet where the file does.
    std::string reference = a1_of(*inside);
    rule.formula1 = reference;
    if (!rule.kept) rule.kept.emplace();
    // The reference is stored both as the formula and as a kept piece. The writer compares the two
    // to tell a reference from literal items; without the piece, a name such as Regions would be
    // written as a list of one text.
    rule.kept->xml.insert_or_assign(std::string(workbook::kValidationKeptFormula1), reference);
    return true;
  }
  if (auto inside = call_of(text, "is-true-formula")) {
    rule.validation_type = "custom";
    rule.formula1 = a1_of(*inside);
    return true;
  }
  if (read_bounds(text, "cell-content-text-length", rule)) {
    rule.validation_type = "textLength";
    return true;
  }
  for (const auto& [kind, type] : kKinds) {
    if (!text.starts_with(kind)) continue;
    // Set before the rest is known to be readable. If the rest fails, ods_validation_rule replaces
    // the type along with the formulas.
    rule.validation_type = type;
    std::string_view rest = trim_white_space(text.substr(kind.size()));
    // A bare kind check such as "cell-content-is-date()" is accepted, leaving the operator unset
    // and the formulas empty.
    if (rest.empty()) return true;
    if (!rest.starts_with("and")) return false;
    return read_bounds(trim_white_space(rest.substr(3)), "cell-content", rule);
  }
  return false;
}

// One attribute of an XLSX element, its value escaped.
void put_attribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  for (const char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      // A parser turns a raw line end or tab in an attribute value into a space, so both are
      // written as character references; a two-paragraph prompt keeps its break this way.
      case '\n': out += "&#10;"; break;
      case '\t': out += "&#9;"; break;
      default: out += c;
    }
  }
  out += '"';
}

// One message in either direction. The present flag matters only in reading, where it shows that
// an error element exists; the type is written for error messages alone.
struct Message {
  bool present = false;
  bool display = false;
  std::string title, text, type;
};

}  // namespace

// Only the first event is looked at; text that does not open with an element gives an empty name.
std::string ods_validation_name(std::string_view element) {
  xml::Reader reader(element);
  auto ev = reader.next();
  if (!ev || (ev->kind != xml::EventKind::kStart && ev->kind != xml::EventKind::kEmpty)) return {};
  return xml::resolved_attribute(*ev, "name").value_or("");
}

std::optional<XlsxDataValidationRule> ods_validation_rule(std::string_view element,
                                                          std::string sqref) {
  XlsxDataValidationRule rule;
  rule.sqref = std::move(sqref);
  std::string condition, display_list;
  Message help, error;
  Message* message = nullptr;
  int paragraphs = 0;
  bool in_paragraph = false;
  xml::Reader reader(element);
  // Depth counts the open elements around the current one: 0 for the validation itself, 1 for its
  // messages, 2 for their paragraphs.
  for (size_t depth = 0;;) {
    auto ev = reader.next();
    // A parse error ends the walk like the end of the text does, and the rule is made from what
    // was read so far.
    if (!ev || ev->kind == xml::EventKind::kEof) break;
    const std::string_view local = ev->local_name();
    if (ev->kind == xml::EventKind::kStart || ev->kind == xml::EventKind::kEmpty) {
      if (depth == 0) {
        xml::for_each_resolved_attribute(*ev, [&](std::string_view name, const std::string& v) {
          if (name == "condition")
            condition = v;
          else if (name == "allow-empty-cell")
            rule.allow_blank = v != "false";
          else if (name == "display-list")
            display_list = v;
        });
      } else if (depth == 1 && (local == "help-message" || local == "error-message")) {
        message = local == "help-message" ? &help : &error;
        message->present = true;
        // An error message that names no type counts as "stop".
        message->type = "stop";
        xml::for_each_resolved_attribute(*ev, [&](std::string_view name, const std::string& v) {
          if (name == "title")
            message->title = v;
          else if (name == "display")
            message->display = v == "true";
          else if (name == "message-type")
            message->type = v;
        });
        paragraphs = 0;
      } else if (message && local == "p" && depth == 2) {
        // The break goes before each paragraph but the first, so paragraphs "a" and "b" give
        // "a\nb" with no trailing line end.
        if (paragraphs++ > 0) message->text += '\n';
        // An empty paragraph element has no end event to clear the flag, so it must not set it; it
        // still adds its line break.
        in_paragraph = ev->kind == xml::EventKind::kStart;
      } else if (message && in_paragraph && local == "line-break") {
        message->text += '\n';
      } else if (message && in_paragraph && local == "s") {
        message->text += ' ';
      }
      if (ev->kind == xml::EventKind::kStart) ++depth;
    } else if (ev->kind == xml::EventKind::kEnd) {
      // The depth drops before the tests, so an element that started at depth 2 is seen ending at
      // 2. Inner spans end deeper and leave the paragraph open.
      if (depth > 0) --depth;
      if (depth == 2 && local == "p") in_paragraph = false;
      if (depth == 1) message = nullptr;
    } else if (ev->kind == xml::EventKind::kText && message && in_paragraph) {
      if (auto text = xml::unescape(ev->raw)) message->text += *text;
    }
  }
  // A missing condition fails here as well and gives a rule of the "other" type with an empty
  // formula.
  if (!read_condition(condition, rule)) {
    // Kept as written, while the rule stays as read.
    rule.validation_type = std::string(workbook::kValidationOther);
    rule.op.reset();
    rule.formula1 = condition;
    rule.formula2.reset();
  }

  // The messages as XLSX attributes, so that the rule crosses with them.
  std::string attributes;
  // The XLSX attribute works against its name: "1" hides the drop-down arrow, which is what
  // display-list "none" asks for.
  if (display_list == "none" && rule.validation_type == "list") attributes += " showDropDown=\"1\"";
  if (help.display) attributes += " showInputMessage=\"1\"";
  if (error.display) attributes += " showErrorMessage=\"1\"";
  // "stop" is the XLSX default and is left out; only the two other styles are written.
  if (error.present && (error.type == "warning" || error.type == "information"))
    put_attribute(attributes, "errorStyle", error.type);
  if (!error.title.empty()) put_attribute(attributes, "errorTitle", error.title);
  if (!error.text.empty()) put_attribute(attributes, "error", error.text);
  if (!help.title.empty()) put_attribute(attributes, "promptTitle", help.title);
  if (!help.text.empty()) put_attribute(attributes, "prompt", help.text);
  // read_condition has already made the kept form for a list given by reference, and that one must
  // not be replaced.
  if (!rule.kept) rule.kept.emplace();
  if (!attributes.empty())
    rule.kept->xml.emplace(std::string(workbook::kValidationKeptAttributes), attributes);
  rule.kept->xml.emplace(std::string(kOdsValidation), std::string(element));
  rule.kept->xml.emplace(std::string(kOdsValidationName), ods_validation_name(element));
  // The digest must come last, since rule_fields also reads the kept attributes and list
  // reference. Taken earlier, it would not match the finished rule and the kept element would
  // never be reused.
  rule.kept->digest = kept_digest(rule_fields(rule));
  return rule;
}

const std::string* ods_kept_validation_name(const XlsxDataValidationRule& rule) {
  const std::string* element = kept_xml(rule.kept, kOdsValidation);
  const std::string* name = kept_xml(rule.kept, kOdsValidationName);
  // An empty digest gives nothing to compare with, so it counts as not kept. The element is later
  // written verbatim into the content, hence the check that it is one complete element.
  if (!element || !name || name->empty() || rule.kept->digest.empty() ||
      !kept_form_holds(rule.kept, rule_fields(rule)) ||
      !xml::is_one_element(*element, "content-validation"))
    return nullptr;
  return name;
}

std::optional<std::string> ods_validation_element(const XlsxDataValidationRule& rule,
                                                  std::string_view sheet, std::string_view name) {
  // The kept element carries its own name, so it fits only under that name. When two rules share a
  // kept name but differ in their elements, the later one comes here with a new name and is
  // rebuilt.
  if (const std::string* kept_name = ods_kept_validation_name(rule);
      kept_name && *kept_name == name)
    return *kept_xml(rule.kept, kOdsValidation);

  // The condition.
  std::string condition = "of:";
  // Appends the comparison to the condition and returns false for an unknown operator; the callers
  // then give up the whole element.
  auto bounds = [&](std::string_view subject) {
    // XLSX leaves the operator out when it is "between", so an absent one means that.
    const std::string op = rule.op.value_or("between");
    const std::string f1 = ods_of(rule.formula1);
    if (op == "between" || op == "notBetween") {
      condition += subject;
      condition += op == "between" ? "-is-between(" : "-is-not-between(";
      // Without a second formula the first serves as both bounds, because the range form takes two
      // arguments.
      condition += f1 + "," + ods_of(rule.formula2.value_or(rule.formula1)) + ")";
      return true;
    }
    for (const auto& [sign, xlsx] : kComparisons) {
      if (xlsx != op) continue;
      condition += subject;
      condition += "()";
      condition += sign;
      condition += f1;
      return true;
    }
    return false;
  };
  const std::string& type = rule.validation_type;
  if (type == "list") {
    const std::string* kept = kept_xml(rule.kept, workbook::kValidationKeptFormula1);
    const std::string_view as_read = kept ? trim_white_space(*kept) : std::string_view();
    condition += "cell-content-is-in-list(";
    // Only a formula still equal to its kept piece, and not starting with a quote, is written as a
    // reference; otherwise it is split at commas into quoted items, Nord,Sud becoming
    // "Nord";"Sud".
    if (kept && !as_read.starts_with('"') && as_read == rule.formula1) {
      // A range or a name; a range that names no sheet is on the rule's own
      // (the base cell's).
      condition += ods_of(rule.formula1);
    } else {
      bool first = true;
      for (std::string_view item : split_outside_quotes(rule.formula1, ',')) {
        if (!first) condition += ';';
        first = false;
        condition += '"';
        for (const char c : item) {
          condition += c;
          if (c == '"') condition += '"';
        }
        condition += '"';
      }
    }
    condition += ')';
  } else if (type == "custom") {
    condition += "is-true-formula(" + ods_of(rule.formula1) + ")";
  } else if (type == "textLength") {
    if (!bounds("cell-content-text-length")) return std::nullopt;
  } else {
    bool known = false;
    // A whole number between 1 and 10 becomes "of:cell-content-is-whole-number() and
    // cell-content-is-between(1,10)".
    for (const auto& [kind, xlsx] : kKinds) {
      if (xlsx != type) continue;
      condition += kind;
      condition += " and ";
      known = bounds("cell-content");
    }
    // Types outside the table, among them conditions kept only as written, have no element; the
    // content writer then leaves the rule unnamed and skips it.
    if (!known) return std::nullopt;
  }

  // The messages, from the attributes XLSX gives them in.
  Message help, error;
  error.type = "stop";
  bool no_list = false;
  if (const std::string* attributes = kept_xml(rule.kept, workbook::kValidationKeptAttributes)) {
    // The kept piece is a bare run of attributes, so it is wrapped in a throwaway empty tag to be
    // parsed and unescaped. If that does not read as one empty element, the messages keep their
    // defaults.
    const std::string tag = "<v" + *attributes + "/>";
    xml::Reader reader(tag);
    if (auto ev = reader.next(); ev && ev->kind == xml::EventKind::kEmpty) {
      xml::for_each_resolved_attribute(*ev, [&](std::string_view n, const std::string& v) {
        const bool on = v == "1" || v == "true";
        if (n == "showDropDown") no_list = on;
        if (n == "showInputMessage") help.display = on;
        if (n == "showErrorMessage") error.display = on;
        if (n == "errorStyle") error.type = v;
        if (n == "errorTitle") error.title = v;
        if (n == "error") error.text = v;
        if (n == "promptTitle") help.title = v;
        if (n == "prompt") help.text = v;
      });
    }
  }
  // Besides setting a default, this limits the type to three known words, which the message code
  // below relies on when it writes the type without escaping.
  if (error.type != "warning" && error.type != "information") error.type = "stop";

  std::string out = "<table:content-validation table:name=\"";
  xml::append_escaped(out, name);
  out += "\" table:condition=\"";
  xml::append_escaped(out, condition);
  // Both texts begin with the quote that closes the condition attribute.
  out += rule.allow_blank ? "\" table:allow-empty-cell=\"true\""
                          : "\" table:allow-empty-cell=\"false\"";
  if (type == "list")
    out += no_list ? " table:display-list=\"none\"" : " table:display-list=\"unsorted\"";
  // Relative references in the condition count from the first cell.
  const std::string_view first =
      trim_white_space(rule.sqref)
          .substr(0, std::min(trim_white_space(rule.sqref).find_first_of(" :"), rule.sqref.size()));
  // For "B2:B9 D4" on sheet Dati the first cell is B2 and the base address "Dati.B2". If the range
  // list does not start with a cell reference, the attribute is left out.
  if (workbook::cell_ref_to_coords(first)) {
    out += " table:base-cell-address=\"";
    xml::append_escaped(out, ods_reference_sheet(sheet) + "." + std::string(first));
    out += '"';
  }
  out += '>';
  auto message = [&](std::string_view element, const Message& m, bool error_message) {
    // A help message with nothing to show or say is dropped, while the error message is written
    // even when empty, so its display flag and type are stated.
    if (!m.display && m.title.empty() && m.text.empty() && !error_message) return;
    out += "<table:";
    out += element;
    if (!m.title.empty()) {
      out += " table:title=\"";
      xml::append_escaped(out, m.title);
      out += '"';
    }
    out += m.display ? " table:display=\"true\"" : " table:display=\"false\"";
    if (error_message) {
      out += " table:message-type=\"";
      out += m.type;
      out += '"';
    }
    if (m.text.empty()) {
      out += "/>";
      return;
    }
    out += '>';
    // The bound is inclusive so that a trailing line end yields a last empty paragraph: "a\n"
    // gives two paragraphs, which read back as "a\n".
    for (size_t from = 0; from <= m.text.size();) {
      const size_t end = std::min(m.text.find('\n', from), m.text.size());
      out += "<text:p>";
      xml::append_escaped(out, std::string_view(m.text).substr(from, end - from));
      out += "</text:p>";
      from = end + 1;
    }
    out += "</table:";
    out += element;
    out += '>';
  };
  // The ODF schema puts the help message before the error message.
  message("help-message", help, false);
  message("error-message", error, true);
  out += "</table:content-validation>";
  return out;
}

}  // namespace tavro::odf
