#include "core/formats/word_crossing.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "core/docx/docx.h"
#include "core/odf/inline_text.h"
#include "core/odf/odf.h"
#include "core/odt/odt.h"
#include "core/util/base64.h"
#include "core/util/xml.h"
#include "core/util/xml_fragment.h"

namespace tavro::formats {
namespace {

using document::DocxExportPayload;
using document::xml_escape;

using Relationships = std::map<std::string, std::string, std::less<>>;  // id -> entry

// Numbers in and out of the XML, whatever the C locale says.
std::optional<double> number_of(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !(value >= 0)) return std::nullopt;
  return value;
}
std::string fixed(double value, int digits, std::string_view unit) {
  char text[48];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
  if (ec != std::errc()) return "0" + std::string(unit);
  return std::string(text, end) + std::string(unit);
}

// The entry a relationship of a part under word/ names.
std::string word_entry(std::string_view target) {
  if (target.starts_with('/')) {
    while (target.starts_with('/')) target.remove_prefix(1);
    return std::string(target);
  }
  std::string entry = "word/";
  while (target.starts_with("./")) target.remove_prefix(2);
  return entry + std::string(target);
}

std::optional<std::string> passthrough_text(const DocxExportPayload& payload,
                                            std::string_view name) {
  auto it = payload.passthrough_parts.find(name);
  if (it == payload.passthrough_parts.end()) return std::nullopt;
  auto text = base64_decode(it->second);
  if (!text) return std::nullopt;
  return std::move(*text);
}

Relationships relationships_of(std::string_view rels) {
  Relationships out;
  xml::Reader reader(rels);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    if ((e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) ||
        e->local_name() != "Relationship" ||
        xml::resolved_attribute(*e, "TargetMode").value_or("") == "External") {
      continue;
    }
    auto id = xml::resolved_attribute(*e, "Id");
    auto target = xml::resolved_attribute(*e, "Target");
    if (id && target) out.emplace(*id, word_entry(*target));
  }
  return out;
}

// The field an instruction names, as the ODT's element that shows it; none
// for a field the ODT has no element of its own for (its text stays).
std::optional<std::string_view> odt_field_of(std::string_view instruction) {
  while (!instruction.empty() && std::isspace(static_cast<unsigned char>(instruction.front())))
    instruction.remove_prefix(1);
  size_t end = 0;
  while (end < instruction.size() && !std::isspace(static_cast<unsigned char>(instruction[end])))
    ++end;
  std::string word(instruction.substr(0, end));
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (word == "PAGE") return "page-number";
  if (word == "NUMPAGES") return "page-count";
  if (word == "DATE") return "date";
  return std::nullopt;
}

// The picture a field's instruction gives its date (`\@ "dd/MM/yyyy"`),
// or nothing.
std::string date_picture(std::string_view instruction) {
  const size_t switch_at = instruction.find("\\@");
  if (switch_at == std::string_view::npos) return {};
  std::string_view rest = instruction.substr(switch_at + 2);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (rest.starts_with('"')) {
    rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find('"')));
  }
  return std::string(rest.substr(0, rest.find(' ')));
}

// A date picture of Word's (`dd/MM/yyyy`, `d MMMM yyyy HH:mm`) as the
// children of an ODT's date style; text between the parts as written.
std::string date_style_children(std::string_view picture) {
  std::string out, literal;
  auto flush = [&] {
    if (literal.empty()) return;
    out += "<number:text>" + xml_escape(literal) + "</number:text>";
    literal.clear();
  };
  for (size_t i = 0; i < picture.size();) {
    const char ch = picture[i];
    if (ch == '\'') {
      const size_t end = picture.find('\'', i + 1);
      literal +=
          picture.substr(i + 1, (end == std::string_view::npos ? picture.size() : end) - i - 1);
      i = end == std::string_view::npos ? picture.size() : end + 1;
      continue;
    }
    if (picture.substr(i).starts_with("AM/PM") || picture.substr(i).starts_with("am/pm")) {
      flush();
      out += "<number:am-pm/>";
      i += 5;
      continue;
    }
    size_t n = 1;
    while (i + n < picture.size() && picture[i + n] == ch) ++n;
    const std::string_view long_style = " number:style=\"long\"";
    std::string part;
    if (ch == 'd') {
      part = n <= 2 ? "<number:day" + std::string(n == 2 ? long_style : "") + "/>"
                    : "<number:day-of-week" + std::string(n >= 4 ? long_style : "") + "/>";
    } else if (ch == 'M') {
      part = n <= 2 ? "<number:month" + std::string(n == 2 ? long_style : "") + "/>"
                    : "<number:month number:textual=\"true\"" +
                          std::string(n >= 4 ? long_style : "") + "/>";
    } else if (ch == 'y') {
      part = "<number:year" + std::string(n > 2 ? long_style : "") + "/>";
    } else if (ch == 'H' || ch == 'h') {
      part = "<number:hours" + std::string(n == 2 ? long_style : "") + "/>";
    } else if (ch == 'm') {
      part = "<number:minutes" + std::string(n == 2 ? long_style : "") + "/>";
    } else if (ch == 's') {
      part = "<number:seconds" + std::string(n == 2 ? long_style : "") + "/>";
    }
    if (part.empty()) {
      literal.append(n, ch);
    } else {
      flush();
      out += part;
    }
    i += n;
  }
  flush();
  return out;
}

// An ODT's date style (its children, as written) as a date picture of
// Word's; nothing for a style of no part it knows.
std::string date_picture_of_style(std::string_view style) {
  std::string out;
  bool in_text = false, any = false;
  xml::Reader reader(style);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    const std::string_view name = e->local_name();
    if (e->kind == xml::EventKind::kText && in_text) {
      std::string text;
      if (!xml::unescape_append(e->raw, text)) continue;
      const bool letters =
          std::ranges::any_of(text, [](unsigned char ch) { return std::isalpha(ch) != 0; });
      out += letters ? "'" + text + "'" : text;
      continue;
    }
    if (e->kind == xml::EventKind::kEnd) {
      if (name == "text") in_text = false;
      continue;
    }
    if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
    const bool long_form = xml::resolved_attribute(*e, "style").value_or("") == "long";
    const bool textual = xml::resolved_attribute(*e, "textual").value_or("") == "true";
    std::string part;
    if (name == "day") part = long_form ? "dd" : "d";
    if (name == "day-of-week") part = long_form ? "dddd" : "ddd";
    if (name == "month") part = textual ? (long_form ? "MMMM" : "MMM") : (long_form ? "MM" : "M");
    if (name == "year") part = long_form ? "yyyy" : "yy";
    if (name == "hours") part = long_form ? "HH" : "H";
    if (name == "minutes") part = long_form ? "mm" : "m";
    if (name == "seconds") part = long_form ? "ss" : "s";
    if (name == "am-pm") part = "AM/PM";
    if (name == "text" && e->kind == xml::EventKind::kStart) in_text = true;
    any = any || !part.empty();
    out += part;
  }
  return any ? out : std::string();
}

// The date style element of `name` among kept style lists, if any.
std::optional<std::string> date_style_named(std::initializer_list<const std::string*> lists,
                                            std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (const std::string* list : lists) {
    if (!list) continue;
    const std::string wrapped = "<k>" + *list + "</k>";
    auto split = xml::element_children(wrapped);
    if (!split) continue;
    for (const auto& child : split->children) {
      if (child.local_name != "date-style") continue;
      xml::Reader reader(child.text);
      auto e = reader.next();
      if (e && e->kind != xml::EventKind::kEof &&
          xml::resolved_attribute(*e, "name").value_or("") == name)
        return std::string(child.text);
    }
  }
  return std::nullopt;
}

// An ODT date style of the name given for a date picture of Word's.
std::string date_style(std::string_view name, std::string_view picture) {
  return "<number:date-style xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\" "
         "style:name=\"" +
         std::string(name) + "\">" + date_style_children(picture) + "</number:date-style>";
}

std::string field_element(std::string_view element, std::string_view shown,
                          std::string_view data_style = {}) {
  std::string attributes =
      element == "page-number" ? " text:select-page=\"current\"" : std::string();
  if (!data_style.empty())
    attributes += " style:data-style-name=\"" + std::string(data_style) + "\"";
  return "<text:" + std::string(element) + attributes + ">" + xml_escape(shown) +
         "</text:" + std::string(element) + ">";
}

// An EMU length in centimetres, as the ODT writes lengths.
std::string emu_centimetres(uint64_t emu) {
  return fixed(static_cast<double>(emu) / 360000.0, 3, "cm");
}

// A DOCX header or footer part as the paragraphs of an ODT's, and whether
// it holds a field or a picture; the pictures it names go into `parts`
// (entry -> Base64).
struct Running {
  std::string paragraphs;
  bool special = false;
  // The text the DOCX reader reads of it (its lines of no field), which
  // the model's header or footer text is while the user left it.
  std::string read_text;
  // The automatic styles its date fields and drawings name.
  std::string date_styles;
  size_t date_styles_made = 0;
  size_t drawings = 0;  // the drawings' styles made before, and by it
  // A drawing the ODT's frames cannot hold (a chart, a canvas, a VML line,
  // a picture of a missing part), crossed as its text or, of no text, left
  // out.
  bool as_text = false;
};

// The element that starts at `at` of `xml`, whole.
std::string_view run_of(std::string_view xml, size_t at) {
  xml::Reader reader(xml.substr(at));
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    if (reader.depth() == 0) break;
  }
  return xml.substr(at, reader.offset());
}

bool running_boxes(std::string_view run, const Relationships& rels,
                   const DocxExportPayload& payload, std::map<std::string, std::string>& parts,
                   Running& out, std::vector<std::string>& frames, std::string& lines,
                   bool pictures_alone);

// `date_styles`: the number of the date styles made before, or nothing for
// dates of no style of their own; a part of such styles (a header's or a
// footer's, and their boxes' text) crosses its DrawingML pictures at their
// anchored place, with styles of their own, where the text of a body's box
// keeps them as frames among its words.
Running running_of(std::string_view part, const Relationships& rels,
                   const DocxExportPayload& payload, std::map<std::string, std::string>& parts,
                   std::optional<size_t> date_styles = std::nullopt, size_t drawings_made = 0) {
  Running out;
  out.date_styles_made = date_styles.value_or(0);
  out.drawings = drawings_made;
  std::string para;
  std::string box_lines;  // the lines of the paragraph's text boxes, read before its own
  std::string line;       // the paragraph's text as the DOCX reader reads it
  bool line_field = false;
  std::optional<odf::InlineWriter> writer;  // white space as it survives in an ODT
  bool in_p = false, in_text = false, in_instruction = false;
  size_t run_depth = 0, depth = 0;
  // A field: its instruction while read, then the text it shows.
  enum class FieldPart { kNone, kInstruction, kResult } field = FieldPart::kNone;
  std::string instruction, shown;
  size_t simple_depth = 0;  // a w:fldSimple open at this depth (+1)
  // A picture: its size and part.
  struct Picture {
    uint64_t cx = 0, cy = 0;
    std::string entry, name;
    bool inline_ = true;
  };
  std::optional<Picture> picture;
  size_t pictures = 0;
  // A run crossed through `running_boxes` (at this depth, +1): its drawings
  // are its `frames`, each written where its drawing stood, its words kept
  // round them.
  size_t boxes_run = 0;
  std::vector<std::string> frames_left;
  size_t frames_put = 0;
  auto put_frames = [&](size_t count) {  // the run's next `count` frames
    for (; count > 0 && frames_put < frames_left.size(); --count, ++frames_put) {
      if (writer) writer->markup(frames_left[frames_put]);
    }
  };
  auto add_text = [&](std::string_view text) {
    if (field == FieldPart::kInstruction) return;  // a field's code shows nothing
    line += text;
    if (field == FieldPart::kResult) {
      shown += text;
    } else if (writer) {
      writer->text(text, false);
    }
  };
  auto end_field = [&] {
    if (auto element = odt_field_of(instruction)) {
      std::string style;
      if (const std::string picture = date_picture(instruction);
          date_styles && *element == "date" && !picture.empty()) {
        style = "CrossedDate" + std::to_string(++out.date_styles_made);
        out.date_styles += date_style(style, picture);
      }
      if (writer) writer->markup(field_element(*element, shown, style));
      out.special = true;
    } else if (writer) {
      writer->text(shown, false);
    }
    field = FieldPart::kNone;
    instruction.clear();
    shown.clear();
  };
  xml::Reader reader(part);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    const std::string_view name = e->local_name();
    const bool start = e->kind == xml::EventKind::kStart;
    const bool tag = start || e->kind == xml::EventKind::kEmpty;
    if (start) ++depth;
    if (e->kind == xml::EventKind::kEnd) {
      if (name == "p" && in_p) {
        if (field != FieldPart::kNone) end_field();
        out.paragraphs += "<text:p>" + para + "</text:p>";
        if (!box_lines.empty()) {
          if (!out.read_text.empty()) out.read_text += '\n';
          out.read_text += std::exchange(box_lines, {});
        }
        if (!line_field && line.find_first_not_of(" \t\r\n") != std::string::npos) {
          if (!out.read_text.empty()) out.read_text += '\n';
          out.read_text += line;
        }
        writer.reset();
        para.clear();
        in_p = false;
      } else if (name == "t") {
        in_text = false;
      } else if (name == "instrText") {
        in_instruction = false;
      } else if (name == "r" && run_depth == depth) {
        run_depth = 0;
        boxes_run = 0;
        // Drawings deeper in the run than its own children: after its words.
        put_frames(frames_left.size());
        frames_left.clear();
        frames_put = 0;
      } else if (name == "fldSimple" && simple_depth == depth) {
        end_field();
        simple_depth = 0;
      } else if (name == "drawing" && picture) {
        // A drawing of no picture the package carries (a chart, a canvas, a
        // picture of a missing part) is not drawn: the export says so.
        if (picture->entry.empty() || picture->cx == 0 || picture->cy == 0) out.as_text = true;
        if (!picture->entry.empty() && picture->cx > 0 && picture->cy > 0 && writer) {
          ++pictures;
          writer->markup("<draw:frame draw:name=\"" +
                         xml_escape(picture->name.empty() ? "Immagine" + std::to_string(pictures)
                                                          : picture->name) +
                         "\" text:anchor-type=\"" + (picture->inline_ ? "as-char" : "paragraph") +
                         "\" svg:width=\"" + emu_centimetres(picture->cx) + "\" svg:height=\"" +
                         emu_centimetres(picture->cy) +
                         "\" draw:z-index=\"0\"><draw:image xlink:href=\"" +
                         xml_escape(picture->entry) +
                         "\" xlink:type=\"simple\" xlink:show=\"embed\" xlink:actuate=\"onLoad\"/>"
                         "</draw:frame>");
          out.special = true;
        }
        picture.reset();
      }
      if (depth > 0) --depth;
      continue;
    }
    if (e->kind == xml::EventKind::kText) {
      std::string text;
      if (!in_p || (!in_text && !in_instruction) || !xml::unescape_append(e->raw, text)) continue;
      if (in_instruction) {
        if (field == FieldPart::kInstruction) instruction += text;
      } else {
        add_text(text);
      }
      continue;
    }
    if (!tag) continue;
    if (boxes_run > 0 && boxes_run == run_depth && (start ? depth : depth + 1) == boxes_run + 1 &&
        (name == "drawing" || name == "pict" || name == "object" || name == "AlternateContent")) {
      put_frames(1);
      if (start) {
        const size_t at = reader.depth() - 1;
        while (reader.depth() > at) {
          auto inner = reader.next();
          if (!inner || inner->kind == xml::EventKind::kEof) return out;
        }
        --depth;
      }
      continue;
    }
    if (name == "p") {
      if (!start) {
        out.paragraphs += "<text:p/>";
        continue;
      }
      in_p = true;
      para.clear();
      line.clear();
      line_field = false;
      writer.emplace(para);
    } else if (!in_p) {
      continue;
    } else if (name == "r") {
      if (start) run_depth = depth;
      if (start && writer && field == FieldPart::kNone) {
        // A run drawing text boxes (or a header's pictures): each drawing a
        // frame of the ODT's, a box's text crossed as the header's own.
        std::vector<std::string> frames;
        std::string lines;
        if (running_boxes(run_of(part, e->offset), rels, payload, parts, out, frames, lines,
                          date_styles.has_value())) {
          // The run's own words are read on; its drawings are the frames.
          boxes_run = depth;
          frames_left = std::move(frames);
          out.special = true;
          if (!lines.empty()) box_lines += (box_lines.empty() ? "" : "\n") + lines;
          continue;
        }
      }
    } else if (name == "t") {
      in_text = start;
    } else if (name == "instrText") {
      in_instruction = start;
    } else if (name == "tab" && run_depth > 0) {
      add_text("\t");
    } else if ((name == "br" || name == "cr") && run_depth > 0) {
      add_text("\n");
    } else if (name == "fldChar") {
      const std::string type = xml::resolved_attribute(*e, "fldCharType").value_or("");
      line_field = true;
      if (type == "begin") {
        if (field != FieldPart::kNone) end_field();
        field = FieldPart::kInstruction;
      } else if (type == "separate" && field == FieldPart::kInstruction) {
        field = FieldPart::kResult;
      } else if (type == "end" && field != FieldPart::kNone) {
        end_field();
      }
    } else if (name == "fldSimple" && start && field == FieldPart::kNone) {
      instruction = xml::resolved_attribute(*e, "instr").value_or("");
      line_field = true;
      field = FieldPart::kResult;
      simple_depth = depth;
    } else if (name == "drawing" && start) {
      picture = Picture{};
    } else if (picture && name == "anchor") {
      picture->inline_ = false;
    } else if (picture && name == "docPr") {
      picture->name = xml::resolved_attribute(*e, "name").value_or("");
    } else if (picture && name == "extent" && picture->cx == 0) {
      picture->cx = static_cast<uint64_t>(
          number_of(xml::resolved_attribute(*e, "cx").value_or("")).value_or(0));
      picture->cy = static_cast<uint64_t>(
          number_of(xml::resolved_attribute(*e, "cy").value_or("")).value_or(0));
    } else if (picture && name == "blip") {
      auto id = xml::resolved_attribute(*e, "embed");
      auto rel = id ? rels.find(*id) : rels.end();
      if (rel == rels.end()) continue;
      auto bytes = payload.passthrough_parts.find(rel->second);
      if (bytes == payload.passthrough_parts.end()) continue;
      picture->entry = rel->second;
      parts["part:" + rel->second] = bytes->second;
    }
  }
  return out;
}

using document::DocxBlock;
using document::DocxParagraph;
using document::DocxRun;

// What a DOCX field mark run holds: the kind of its fldChar, or the text of
// its instruction.
struct FieldMark {
  std::string type;  // "begin", "separate", "end"; empty for an instruction
  std::string instruction;
};
std::optional<FieldMark> field_mark(const DocxRun& run) {
  if (!run.text.empty() || !run.kept) return std::nullopt;
  auto it = run.kept->xml.find(std::string_view("w:r"));
  if (it == run.kept->xml.end()) return std::nullopt;
  FieldMark mark;
  bool found = false, in_instruction = false;
  xml::Reader reader(it->second);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    const std::string_view name = e->local_name();
    if (e->kind == xml::EventKind::kText && in_instruction) {
      (void)xml::unescape_append(e->raw, mark.instruction);
    } else if (e->kind == xml::EventKind::kEnd && name == "instrText") {
      in_instruction = false;
    } else if (e->kind == xml::EventKind::kStart || e->kind == xml::EventKind::kEmpty) {
      if (name == "fldChar") {
        mark.type = xml::resolved_attribute(*e, "fldCharType").value_or("");
        found = true;
      } else if (name == "instrText") {
        in_instruction = e->kind == xml::EventKind::kStart;
        found = true;
      }
    }
  }
  if (!found) return std::nullopt;
  return mark;
}

// A DOCX's fields in one paragraph as the ODT's: the run that shows a
// field's text (or, showing none, its end mark) takes the ODT's element.
// `date_styles`: the date styles made so far in the document, each named
// once.
bool fields_to_odt(DocxParagraph& p, size_t& date_styles) {
  bool changed = false;
  std::optional<std::string> instruction;  // inside a field, its code so far
  bool result = false;
  std::vector<size_t> shown;  // the runs of text it shows
  for (size_t i = 0; i < p.runs.size(); ++i) {
    DocxRun& run = p.runs[i];
    auto mark = field_mark(run);
    if (!mark) {
      if (instruction && result && !run.text.empty()) shown.push_back(i);
      continue;
    }
    if (mark->type == "begin") {
      instruction = std::string();
      result = false;
      shown.clear();
    } else if (!instruction) {
      continue;
    } else if (mark->type.empty()) {
      *instruction += mark->instruction;
    } else if (mark->type == "separate") {
      result = true;
    } else if (mark->type == "end") {
      auto element = odt_field_of(*instruction);
      const std::string code = std::move(*instruction);
      instruction.reset();
      // A field shown by several runs of their own formats stays their text.
      if (!element || shown.size() > 1) continue;
      DocxRun& holder = shown.empty() ? run : p.runs[shown[0]];
      if (!holder.kept) holder.kept = KeptForm{};
      std::string style;
      if (const std::string picture = date_picture(code); *element == "date" && !picture.empty()) {
        style = "CrossedDate" + std::to_string(++date_styles);
        holder.kept->xml["office:automatic-styles"] = date_style(style, picture);
      }
      holder.kept->xml["text:" + std::string(*element)] =
          field_element(*element, holder.text, style);
      changed = true;
    }
  }
  return changed;
}

// An ODT's fields in one paragraph as a DOCX's: the run that shows one
// stands between the marks of a field of its code.
bool fields_to_docx(DocxParagraph& p) {
  static constexpr std::pair<std::string_view, std::string_view> kCodes[] = {
      {"text:page-number", " PAGE "}, {"text:page-count", " NUMPAGES "}, {"text:date", " DATE "}};
  auto mark = [](std::string xml) {
    DocxRun run;
    run.kept = KeptForm{{}, {{"w:r", std::move(xml)}}};
    return run;
  };
  auto fld = [&](std::string_view type) {
    return mark("<w:r><w:fldChar w:fldCharType=\"" + std::string(type) + "\"/></w:r>");
  };
  // The runs are moved only when some run shows a field.
  if (std::none_of(p.runs.begin(), p.runs.end(), [](const DocxRun& run) {
        return run.kept && std::ranges::any_of(kCodes, [&](const auto& code) {
                 return run.kept->xml.contains(code.first);
               });
      })) {
    return false;
  }
  std::vector<DocxRun> out;
  bool changed = false;
  for (DocxRun& run : p.runs) {
    std::optional<std::string_view> code;
    if (run.kept) {
      for (const auto& [key, instruction] : kCodes) {
        if (run.kept->xml.contains(key)) code = instruction;
      }
    }
    if (!code) {
      out.push_back(std::move(run));
      continue;
    }
    std::string instruction(*code);
    if (*code == " DATE ") {
      // The date's form, where the ODT names a style of one.
      const std::string* element = kept_xml(run.kept, "text:date");
      xml::Reader reader(element ? std::string_view(*element) : std::string_view());
      auto e = reader.next();
      const std::string name = e && e->kind != xml::EventKind::kEof
                                   ? xml::resolved_attribute(*e, "data-style-name").value_or("")
                                   : std::string();
      if (auto style = date_style_named({kept_xml(run.kept, "office:automatic-styles")}, name)) {
        if (const std::string picture = date_picture_of_style(*style); !picture.empty())
          instruction = " DATE \\@ \"" + picture + "\" ";
      }
    }
    out.push_back(fld("begin"));
    out.push_back(mark("<w:r><w:instrText xml:space=\"preserve\">" + xml_escape(instruction) +
                       "</w:instrText></w:r>"));
    out.push_back(fld("separate"));
    const bool shows = !run.text.empty();
    if (shows) out.push_back(std::move(run));
    out.push_back(fld("end"));
    changed = true;
  }
  if (changed) p.runs = std::move(out);
  return changed;
}

// A length in twips as the ODT writes lengths.
std::string twips_centimetres(double twips) { return fixed(twips * 2.54 / 1440.0, 3, "cm"); }

// A twips attribute of the first element of `local` in `xml`, or `fallback`.
double twips_of(const std::string* xml, std::string_view local, std::string_view attribute,
                double fallback) {
  if (!xml) return fallback;
  xml::Reader reader(*xml);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    if ((e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) ||
        e->local_name() != local) {
      continue;
    }
    return number_of(xml::resolved_attribute(*e, attribute).value_or("")).value_or(fallback);
  }
  return fallback;
}

// The page layout of a DOCX's section with its header and footer: as in the
// DOCX, the header stands at its distance from the top of the page and the
// body at the top margin (the footer likewise at the bottom).
std::string page_layout_of(const document::DocxPageSetup& setup, bool header, bool footer,
                           bool columns) {
  double width = setup.format == "LETTER" ? 12240 : 11906;
  double height = setup.format == "LETTER" ? 15840 : 16838;
  const bool landscape = setup.orientation == "landscape";
  if (landscape) std::swap(width, height);
  const double margin = std::max<uint32_t>(setup.margin_twips, 360);
  const std::string* section = nullptr;
  if (setup.kept) {
    auto it = setup.kept->xml.find(std::string_view("w:sectPr"));
    if (it != setup.kept->xml.end()) section = &it->second;
  }
  const double header_at = std::min(twips_of(section, "pgMar", "header", 708), margin);
  const double footer_at = std::min(twips_of(section, "pgMar", "footer", 708), margin);
  std::string out =
      "<style:page-layout style:name=\"Page\"><style:page-layout-properties fo:page-width=\"" +
      twips_centimetres(width) + "\" fo:page-height=\"" + twips_centimetres(height) +
      "\" style:print-orientation=\"" + (landscape ? "landscape" : "portrait") +
      "\" fo:margin-top=\"" + twips_centimetres(header ? header_at : margin) +
      "\" fo:margin-bottom=\"" + twips_centimetres(footer ? footer_at : margin) +
      "\" fo:margin-left=\"" + twips_centimetres(margin) + "\" fo:margin-right=\"" +
      twips_centimetres(margin) + "\"";
  if (columns && setup.columns >= 2) {
    out += "><style:columns fo:column-count=\"" +
           std::to_string(std::min<uint32_t>(setup.columns, 3)) +
           "\" fo:column-gap=\"1.27cm\"/></style:page-layout-properties>";
  } else {
    out += "/>";
  }
  auto running = [&](std::string_view kind, double at) {
    out += "<style:" + std::string(kind) +
           "-style><style:header-footer-properties fo:min-height=\"" +
           twips_centimetres(margin - at) +
           "\" style:dynamic-spacing=\"true\"/></style:" + std::string(kind) + "-style>";
  };
  if (header) running("header", header_at);
  if (footer) running("footer", footer_at);
  return out + "</style:page-layout>";
}

// The size and font the text of a DOCX has where its runs and paragraph
// styles say none: its default paragraph style's, else its defaults', else
// the format's own (10 points, Times New Roman), as the default paragraph
// style of an ODT.
std::string default_style_of(std::string_view styles) {
  std::string size = "20", font = "Times New Roman";  // half-points
  enum class In { kNone, kDefaults, kNormal } in = In::kNone;
  bool normal_size = false, normal_font = false;
  xml::Reader reader(styles);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    const std::string_view name = e->local_name();
    if (e->kind == xml::EventKind::kEnd) {
      if (name == "docDefaults" || name == "style") in = In::kNone;
      continue;
    }
    if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
    if (name == "docDefaults" && e->kind == xml::EventKind::kStart) {
      in = In::kDefaults;
    } else if (name == "style" && e->kind == xml::EventKind::kStart) {
      in = xml::resolved_attribute(*e, "type") == "paragraph" &&
                   xml::resolved_attribute(*e, "default").value_or("") == "1"
               ? In::kNormal
               : In::kNone;
    } else if (in != In::kNone && name == "sz") {
      if (auto v = xml::resolved_attribute(*e, "val"); v && (in == In::kNormal || !normal_size)) {
        size = *v;
        normal_size = normal_size || in == In::kNormal;
      }
    } else if (in != In::kNone && name == "rFonts") {
      if (auto v = xml::resolved_attribute(*e, "ascii"); v && (in == In::kNormal || !normal_font)) {
        font = *v;
        normal_font = normal_font || in == In::kNormal;
      }
    }
  }
  const double half_points = number_of(size).value_or(0);
  const double value = half_points > 0 ? half_points / 2 : 10.0;
  const std::string points = fixed(value, value == static_cast<int>(value) ? 0 : 1, "pt");
  return "<style:default-style style:family=\"paragraph\"><style:text-properties "
         "style:use-window-font-color=\"true\" fo:font-family=\"" +
         xml_escape(font) + "\" fo:font-size=\"" + points + "\"/></style:default-style>";
}

// An ODF length ("2.000cm", "0.5in", "12pt", "10mm") in EMU.
std::optional<uint64_t> length_emu(std::string_view text) {
  static constexpr std::pair<std::string_view, double> kUnits[] = {
      {"cm", 360000.0}, {"mm", 36000.0}, {"in", 914400.0}, {"pt", 12700.0}, {"pc", 152400.0}};
  for (const auto& [unit, emu] : kUnits) {
    if (!text.ends_with(unit)) continue;
    auto value = number_of(text.substr(0, text.size() - unit.size()));
    if (!value) return std::nullopt;
    return static_cast<uint64_t>(*value * emu + 0.5);
  }
  return std::nullopt;
}

// An ODT's header or footer element as a DOCX part of that kind, with the
// pictures its frames show carried as parts of the package beside it.
struct DocxRunning {
  std::string part, rels;                    // the part's XML, and its relationships' (none: empty)
  std::map<std::string, std::string> media;  // entry -> Base64
  std::string read_text;                     // what the DOCX reader reads of it
  bool special = false;
  std::string body;  // its paragraphs, as the part holds them
  // A frame whose picture's part the package lacks crossed as its text.
  bool as_text = false;
};

std::optional<std::string> docx_drawing_of_odt(std::string_view piece, const std::string* styles,
                                               const std::string* named,
                                               const std::optional<KeptForm>& kept, size_t n,
                                               bool& boxed, bool& lost,
                                               std::vector<document::DocxImage>& pictures,
                                               std::string* read_text = nullptr);

using GraphicProperties = std::map<std::string, std::string, std::less<>>;
GraphicProperties graphic_properties(const std::string* styles, std::string_view name,
                                     const std::string* named);
std::optional<std::pair<uint64_t, uint64_t>> frame_extent(const xml::Event& e);
std::string docx_picture_drawing(const xml::Event& e, const GraphicProperties& properties,
                                 uint64_t cx, uint64_t cy, size_t n, std::string_view caption);

// The DOCX drawing of the picture a header's or footer's frame `e` shows
// (the part's relationship "rIdImg`n`"): anchored where the frame stands,
// from the page or its paragraph as its anchor and style say, or among the
// words for a frame as a character.
std::string running_picture_drawing(const xml::Event& e, const std::optional<KeptForm>& kept,
                                    std::string_view n) {
  const auto extent = frame_extent(e);
  GraphicProperties properties = graphic_properties(
      kept_xml(kept, "office:automatic-styles"),
      xml::resolved_attribute(e, "style-name").value_or(""), kept_xml(kept, "office:styles"));
  if (xml::resolved_attribute(e, "anchor-type").value_or("") == "page") {
    // A frame on the page is placed from the page's edges unless its style says otherwise.
    properties.try_emplace("style:horizontal-rel", "page");
    properties.try_emplace("style:vertical-rel", "page");
  }
  size_t number = 0;
  std::from_chars(n.data(), n.data() + n.size(), number);
  const std::string name = xml::resolved_attribute(e, "name").value_or("");
  std::string drawing =
      docx_picture_drawing(e, properties, extent ? extent->first : 0, extent ? extent->second : 0,
                           900 + number, name.empty() ? "Immagine " + std::string(n) : name);
  const std::string_view placeholder = "r:embed=\"rIdPicture\"";
  if (const size_t at = drawing.find(placeholder); at != std::string::npos)
    drawing.replace(at, placeholder.size(), "r:embed=\"rIdImg" + std::string(n) + "\"");
  return drawing;
}

DocxRunning docx_running_of(std::string_view element, std::string_view root,
                            const std::optional<KeptForm>& kept, std::string_view stem) {
  static constexpr std::pair<std::string_view, std::string_view> kCodes[] = {
      {"page-number", " PAGE "}, {"page-count", " NUMPAGES "}, {"date", " DATE "}};
  DocxRunning out;
  std::string body, line;
  bool line_field = false;
  std::optional<std::string_view> field;  // a field open: its code
  std::string shown, date_instruction;
  size_t depth = 0, paragraph_depth = 0, skip_depth = 0;
  std::optional<xml::Event> frame;  // a frame of a size, whose picture is to come
  auto run = [](std::string_view text) {
    if (text.empty()) return std::string();
    return "<w:r><w:t xml:space=\"preserve\">" + xml_escape(text) + "</w:t></w:r>";
  };
  size_t boxes = 0;
  // The pictures a box draws as parts of this one: its blips name the
  // part's relationships to them (the box's own numbering, highest first,
  // so that no name is taken twice on the way). False when a picture's
  // bytes are not a picture.
  auto carry_box_pictures = [&](std::string& box,
                                const std::vector<document::DocxImage>& pictures) {
    const size_t before = out.media.size();
    for (size_t k = pictures.size(); k > 0; --k) {
      const std::string_view url = pictures[k - 1].data_url;
      const size_t comma = url.find(',');
      if (comma == std::string_view::npos) return false;
      auto decoded = base64_decode(url.substr(comma + 1));
      const auto type = decoded ? odf::sniff_picture_type(*decoded) : std::nullopt;
      const std::string id = "r:embed=\"rIdImg" + std::to_string(k) + "\"";
      const size_t blip = box.find(id);
      if (!type || blip == std::string::npos) return false;
      const std::string n = std::to_string(before + k);
      box.replace(blip, id.size(), "r:embed=\"rIdImg" + n + "\"");
      const std::string entry =
          "word/media/" + std::string(stem) + "_image" + n + "." + std::string(type->extension);
      out.media[entry] = std::string(url.substr(comma + 1));
      out.rels += "<Relationship Id=\"rIdImg" + n +
                  "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                  "image\" Target=\"media/" +
                  entry.substr(11) + "\"/>";
    }
    return true;
  };
  // A frame holding a text box, or a shape of the DOCX's geometries, as
  // the DOCX's text box or shape among the line's runs, with the pictures
  // it shows; its lines are read before the line's, as the DOCX reader
  // reads a box's. False for any other frame or shape.
  auto drawing_box = [&](const xml::Event& e) {
    xml::Reader frame_reader(element.substr(e.offset));
    for (auto f = frame_reader.next(); f && f->kind != xml::EventKind::kEof;
         f = frame_reader.next()) {
      if (frame_reader.depth() == 0) break;
    }
    const std::string_view piece = element.substr(e.offset, frame_reader.offset());
    if (e.local_name() == "frame" && piece.find("<draw:text-box") == std::string_view::npos)
      return false;
    bool boxed = false, lost = false;
    std::vector<document::DocxImage> pictures;
    std::string box_text;
    auto box = docx_drawing_of_odt(piece, kept_xml(kept, "office:automatic-styles"),
                                   kept_xml(kept, "office:styles"), kept, 3000 + ++boxes, boxed,
                                   lost, pictures, &box_text);
    if (!box || !carry_box_pictures(*box, pictures)) {
      // Its words go on as the line's; the drawing is not written.
      out.as_text = out.as_text || lost || box;
      return false;
    }
    body += *box;
    if (!box_text.empty()) {
      if (!out.read_text.empty()) out.read_text += '\n';
      out.read_text += box_text;
    }
    out.special = true;
    skip_depth = depth;
    return true;
  };
  xml::Reader reader(element);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    const std::string_view name = e->local_name();
    if (e->kind == xml::EventKind::kEnd) {
      if (skip_depth == depth) skip_depth = 0;
      if (field && (name == "page-number" || name == "page-count" || name == "date")) {
        body +=
            "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText "
            "xml:space=\"preserve\">" +
            xml_escape(*field) +
            "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + run(shown) +
            "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
        field.reset();
        shown.clear();
      } else if (paragraph_depth == depth && (name == "p" || name == "h")) {
        body += "</w:p>";
        if (!line_field && line.find_first_not_of(" \t\n") != std::string::npos) {
          if (!out.read_text.empty()) out.read_text += '\n';
          out.read_text += line;
        }
        paragraph_depth = 0;
      }
      if (depth > 0) --depth;
      continue;
    }
    const bool start = e->kind == xml::EventKind::kStart;
    if (start) ++depth;
    if (skip_depth > 0) continue;
    if (e->kind == xml::EventKind::kText) {
      if (paragraph_depth == 0) continue;
      std::string text;
      if (!xml::unescape_append(e->raw, text)) continue;
      if (field) {
        shown += text;
      } else {
        line += text;
        body += run(text);
      }
      continue;
    }
    if (!start && e->kind != xml::EventKind::kEmpty) continue;
    if ((name == "p" || name == "h") && paragraph_depth == 0) {
      body += "<w:p>";
      line.clear();
      line_field = false;
      if (!start) {
        body += "</w:p>";
        continue;
      }
      paragraph_depth = depth;
      continue;
    }
    if (paragraph_depth == 0) continue;
    if (name == "s") {
      const size_t n = static_cast<size_t>(
          number_of(xml::resolved_attribute(*e, "c").value_or("1")).value_or(1));
      const std::string spaces(std::min<size_t>(n, 1024), ' ');
      (field ? shown : line) += spaces;
      if (!field) body += run(spaces);
    } else if (name == "tab" && !field) {
      line += '\t';
      body += "<w:r><w:tab/></w:r>";
    } else if (name == "line-break" && !field) {
      line += '\n';
      body += "<w:r><w:br/></w:r>";
    } else if (start && !field && e->prefix() == "text" &&
               std::ranges::any_of(kCodes, [&](const auto& c) { return c.first == name; })) {
      for (const auto& [local, code] : kCodes) {
        if (local == name) field = code;
      }
      if (name == "date") {
        // The date's form, where the page style names a style of one.
        auto style = date_style_named(
            {kept_xml(kept, "office:automatic-styles"), kept_xml(kept, "office:styles")},
            xml::resolved_attribute(*e, "data-style-name").value_or(""));
        date_instruction.clear();
        if (style) {
          if (const std::string picture = date_picture_of_style(*style); !picture.empty())
            date_instruction = " DATE \\@ \"" + picture + "\" ";
        }
        if (!date_instruction.empty()) field = date_instruction;
      }
      line_field = true;
      out.special = true;
    } else if ((name == "frame" || name == "custom-shape" || name == "rect" || name == "ellipse") &&
               start && !field && drawing_box(*e)) {
      continue;
    } else if (name == "frame") {
      // A frame shows the picture it holds, at its size.
      frame.reset();
      if (frame_extent(*e)) frame = *e;
    } else if (name == "image" && frame) {
      const xml::Event frame_event = *frame;
      frame.reset();
      const std::string href = xml::resolved_attribute(*e, "href").value_or("");
      const std::string* bytes = kept_xml(kept, "part:" + href);
      if (!bytes) {
        out.as_text = true;
        continue;
      }
      const std::string n = std::to_string(out.media.size() + 1);
      const size_t dot = href.rfind('.');
      const std::string extension = dot == std::string::npos ? "png" : href.substr(dot + 1);
      const std::string entry = "word/media/" + std::string(stem) + "_image" + n + "." + extension;
      out.media[entry] = *bytes;
      out.rels += "<Relationship Id=\"rIdImg" + n +
                  "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                  "image\" Target=\"media/" +
                  entry.substr(11) + "\"/>";
      body += "<w:r>" + running_picture_drawing(frame_event, kept, n) + "</w:r>";
      out.special = true;
      if (start) skip_depth = depth;
    } else if (start && (name == "note" || name == "annotation" || name == "tracked-changes")) {
      skip_depth = depth;  // text that is not the line's
    }
  }
  out.body = body;
  out.part =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:" + std::string(root) +
      " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\">" +
      body + "</w:" + std::string(root) + ">";
  if (!out.rels.empty()) {
    out.rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
        out.rels + "</Relationships>";
  }
  return out;
}

// ---- Drawings and endnotes between the formats ----

// The sides of a square wrap, as the ODT's wrap and the DOCX's `wrapText`
// name them.
constexpr std::pair<std::string_view, std::string_view> kWrapSides[] = {
    {"parallel", "bothSides"}, {"left", "left"}, {"right", "right"}, {"dynamic", "largest"}};

std::string_view docx_wrap_text(std::string_view odt) {
  for (const auto& [ours, theirs] : kWrapSides) {
    if (ours == odt) return theirs;
  }
  return "bothSides";
}

std::string_view odt_wrap_of(std::string_view wrap_text) {
  for (const auto& [ours, theirs] : kWrapSides) {
    if (theirs == wrap_text) return ours;
  }
  return "parallel";
}

// A DOCX drawing (a `wp:anchor` or `wp:inline`) as its kept run wrote it.
struct DocxDrawing {
  bool anchored = false, behind = false;
  bool shape = false, text_box = false, picture = false;
  bool other = false;   // a drawing of another kind (a chart, a canvas, a VML line)
  bool vml = false;     // drawn by VML: its picture is its part's, not one of the model's
  bool member = false;  // one of a VML group's drawings
  uint64_t cx = 0, cy = 0;
  int64_t x = 0, y = 0;
  std::string h_rel = "column", v_rel = "paragraph", h_align, v_align;
  std::string wrap = "parallel";
  std::string name, geometry = "rect", text_anchor;
  std::optional<std::string> fill, stroke;  // "#RRGGBB", or empty for none
  uint64_t stroke_emu = 0;
  // The space kept free around it, and between its edges and its text (EMU).
  uint64_t distance[4] = {0, 0, 0, 0};               // top, bottom, left, right
  uint64_t inset[4] = {45720, 45720, 91440, 91440};  // as DrawingML's defaults
  std::string content;                               // its `w:txbxContent` as written
  std::string blip;                                  // the relationship of its picture's part
};

// The space a VML group lays its drawings out in: its own place and size
// (EMU), and the coordinates its `coordorigin` and `coordsize` give them.
struct VmlSpace {
  int64_t x = 0, y = 0;
  double origin_x = 0, origin_y = 0, scale_x = 1, scale_y = 1;  // EMU a coordinate
};

// A VML colour ("#rrggbb", "#rgb" or a name) as six hex digits, `fallback`
// when it is no such colour.
std::string hex_of_vml(std::string_view value, std::string_view fallback) {
  value = value.substr(0, value.find(' '));  // "#ff0000 [2]": the colour alone
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"black", "000000"}, {"white", "FFFFFF"},  {"red", "FF0000"}, {"green", "008000"},
      {"blue", "0000FF"},  {"yellow", "FFFF00"}, {"gray", "808080"}};
  for (const auto& [name, hex] : kNames) {
    if (name == value) return std::string(hex);
  }
  if (value.starts_with('#')) value.remove_prefix(1);
  std::string out;
  if (value.size() == 3) {
    for (char ch : value) out += std::string(2, ch);
  } else {
    out = std::string(value);
  }
  for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (out.size() != 6 || out.find_first_not_of("0123456789ABCDEF") != std::string::npos)
    return std::string(fallback);
  return out;
}

// A VML shape's (`v:shape`, `v:rect`, `v:oval`, `v:roundrect`, `v:image`,
// `v:group`) size, place, look and wrap, as a DrawingML drawing's: its
// `style` declarations in points, inches, centimetres or millimetres, or,
// for a drawing of a group (`space`), in the group's coordinates, its
// anchoring then the group's.
void read_vml_shape(const xml::Event& e, DocxDrawing& d, const VmlSpace* space = nullptr) {
  auto attribute = [&](std::string_view local) {
    return xml::resolved_attribute(e, local).value_or("");
  };
  auto css_emu = [](std::string_view text) -> int64_t {
    const bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    const auto emu = length_emu(text);
    const int64_t n = emu ? static_cast<int64_t>(*emu) : 0;
    return negative ? -n : n;
  };
  // A coordinate of the group's along one axis, as EMU from its offset;
  // one past any page (or no number) is held within bounds.
  auto scaled = [&](std::string_view text, double origin, double scale) -> int64_t {
    const double n = (number_of(text).value_or(0) - origin) * scale;
    if (!std::isfinite(n)) return 0;
    return static_cast<int64_t>(std::clamp(n, -1e12, 1e12));
  };
  static constexpr std::pair<std::string_view, std::string_view> kFrom[] = {{"text", "column"},
                                                                            {"page", "page"},
                                                                            {"margin", "margin"},
                                                                            {"char", "character"},
                                                                            {"line", "line"}};
  auto relation = [&](std::string_view value, bool horizontal) -> std::string {
    for (const auto& [vml, docx] : kFrom) {
      if (vml == value) return std::string(!horizontal && vml == "text" ? "paragraph" : docx);
    }
    return horizontal ? "column" : "paragraph";
  };
  const std::string style = attribute("style");
  for (std::string_view rest = style; !rest.empty();) {
    std::string_view declaration = rest.substr(0, rest.find(';'));
    rest.remove_prefix(std::min(rest.size(), declaration.size() + 1));
    const size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = declaration.substr(0, colon), value = declaration.substr(colon + 1);
    while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    if (space) {
      if (key == "width")
        d.cx = static_cast<uint64_t>(std::max<int64_t>(scaled(value, 0, space->scale_x), 0));
      if (key == "height")
        d.cy = static_cast<uint64_t>(std::max<int64_t>(scaled(value, 0, space->scale_y), 0));
      if (key == "margin-left" || key == "left")
        d.x = space->x + scaled(value, space->origin_x, space->scale_x);
      if (key == "margin-top" || key == "top")
        d.y = space->y + scaled(value, space->origin_y, space->scale_y);
      continue;
    }
    if (key == "width") d.cx = static_cast<uint64_t>(std::max<int64_t>(css_emu(value), 0));
    if (key == "height") d.cy = static_cast<uint64_t>(std::max<int64_t>(css_emu(value), 0));
    if (key == "margin-left" || key == "left") d.x = css_emu(value);
    if (key == "margin-top" || key == "top") d.y = css_emu(value);
    if (key == "position") d.anchored = value == "absolute";
    if (key == "z-index") d.behind = value.starts_with('-');
    if (key == "mso-position-horizontal-relative") d.h_rel = relation(value, true);
    if (key == "mso-position-vertical-relative") d.v_rel = relation(value, false);
  }
  // Drawn over the text unless a wrap says otherwise.
  if (!space) d.wrap = "run-through";
  if (e.local_name() == "oval") d.geometry = "ellipse";
  if (e.local_name() == "roundrect") d.geometry = "roundRect";
  const std::string filled = attribute("filled"), stroked = attribute("stroked");
  d.fill = filled == "f" || filled == "false" ? std::string()
                                              : "#" + hex_of_vml(attribute("fillcolor"), "FFFFFF");
  d.stroke = stroked == "f" || stroked == "false"
                 ? std::string()
                 : "#" + hex_of_vml(attribute("strokecolor"), "000000");
}

std::vector<DocxDrawing> docx_drawings(std::string_view run) {
  std::vector<DocxDrawing> out;
  enum class Axis { kNone, kH, kV } axis = Axis::kNone;
  bool in_offset = false, in_align = false, in_ln = false, in_sppr = false, in_solid = false;
  bool vml = false;                 // the drawing open is a VML one
  size_t boxes = 0, box_start = 0;  // text boxes open, and where the outer one starts
  // A VML group open: the spaces of its groups, what each of its drawings
  // starts from (the outer group's anchoring), how many it drew, and the
  // first drawing of the `w:pict`.
  std::vector<VmlSpace> groups;
  DocxDrawing group;
  size_t members = 0, pict_first = 0;
  auto space_of = [](const xml::Event& e, const DocxDrawing& frame) {
    auto pair = [&](std::string_view local, double fallback) {
      const std::string text = xml::resolved_attribute(e, local).value_or("");
      const size_t comma = text.find(',');
      const std::string_view whole(text);
      return std::pair{number_of(whole.substr(0, comma)).value_or(fallback),
                       comma == std::string::npos
                           ? fallback
                           : number_of(whole.substr(comma + 1)).value_or(fallback)};
    };
    // VML's own defaults: a space of 1000 by 1000 from 0,0.
    const auto [w, h] = pair("coordsize", 1000);
    const auto [ox, oy] = pair("coordorigin", 0);
    VmlSpace space;
    space.x = frame.x;
    space.y = frame.y;
    space.origin_x = ox;
    space.origin_y = oy;
    space.scale_x = w > 0 ? static_cast<double>(frame.cx) / w : 0;
    space.scale_y = h > 0 ? static_cast<double>(frame.cy) / h : 0;
    return space;
  };
  std::string value;
  xml::Reader reader(run);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    const std::string_view name = e->local_name();
    const bool start = e->kind == xml::EventKind::kStart;
    if (start && name == "Fallback" && boxes == 0) {
      // An older form of the drawing just read: the drawing is that one.
      const size_t depth = reader.depth() - 1;
      while (reader.depth() > depth) {
        auto inner = reader.next();
        if (!inner || inner->kind == xml::EventKind::kEof) return out;
      }
      continue;
    }
    if (name == "txbxContent" && (start || e->kind == xml::EventKind::kEnd)) {
      if (start && boxes++ == 0) box_start = e->offset;
      if (!start && boxes > 0 && --boxes == 0 && !out.empty())
        out.back().content = std::string(run.substr(box_start, reader.offset() - box_start));
      continue;
    }
    if (boxes > 0) continue;
    if (e->kind == xml::EventKind::kText) {
      if (in_offset || in_align) (void)xml::unescape_append(e->raw, value);
      continue;
    }
    if (e->kind == xml::EventKind::kEnd) {
      if ((name == "posOffset" || name == "align") && !out.empty()) {
        DocxDrawing& d = out.back();
        if (name == "align") {
          (axis == Axis::kH ? d.h_align : d.v_align) = value;
        } else {
          int64_t n = 0;
          std::from_chars(value.data(), value.data() + value.size(), n);
          (axis == Axis::kH ? d.x : d.y) = n;
        }
        in_offset = in_align = false;
      } else if (name == "positionH" || name == "positionV") {
        axis = Axis::kNone;
      } else if (name == "ln") {
        in_ln = false;
      } else if (name == "spPr") {
        in_sppr = false;
      } else if (name == "solidFill") {
        in_solid = false;
      } else if (vml && name == "group" && !groups.empty()) {
        groups.pop_back();
      }
      continue;
    }
    if (!start && e->kind != xml::EventKind::kEmpty) continue;
    auto attribute = [&](std::string_view local) {
      return xml::resolved_attribute(*e, local).value_or("");
    };
    if (name == "drawing" || name == "pict" || name == "object") {
      out.emplace_back();
      out.back().other = name != "drawing";
      out.back().vml = vml = name == "pict";
      groups.clear();
      members = 0;
      pict_first = out.size() - 1;
      continue;
    }
    if (out.empty()) continue;
    if (vml && e->prefix() == "v") {
      if (name == "shapetype" && start) {
        // A template other shapes name: nothing drawn of its own.
        const size_t depth = reader.depth() - 1;
        while (reader.depth() > depth) {
          auto inner = reader.next();
          if (!inner || inner->kind == xml::EventKind::kEof) return out;
        }
        continue;
      }
      const bool drawn = name == "shape" || name == "rect" || name == "oval" ||
                         name == "roundrect" || name == "image";
      const bool lines = name == "line" || name == "polyline" || name == "arc" || name == "curve";
      if (name == "group" && start) {
        if (groups.empty()) {
          // The group's place and anchoring are each of its drawings'.
          read_vml_shape(*e, out.back());
          group = out.back();
          groups.push_back(space_of(*e, group));
        } else {
          DocxDrawing frame = group;
          read_vml_shape(*e, frame, &groups.back());
          groups.push_back(space_of(*e, frame));
        }
        continue;
      }
      if ((drawn || lines) && !groups.empty()) {
        if (members++ > 0) {
          out.push_back(group);
        } else {
          out.back() = group;
        }
        out.back().member = true;
        read_vml_shape(*e, out.back(), &groups.back());
        out.back().other = lines;
        continue;
      }
      DocxDrawing& d = out.back();
      if (drawn) {
        read_vml_shape(*e, d);
      } else if (name == "textbox" && d.cx > 0 && d.cy > 0) {
        d.other = false;  // a text box of its own size: one the ODT holds
        d.shape = d.text_box = true;
      } else if (name == "imagedata" && d.cx > 0 && d.cy > 0 && !d.text_box) {
        d.other = false;  // a picture of its own size, drawn from its part
        d.picture = true;
        d.blip = xml::resolved_attribute(*e, "id").value_or("");
      } else if (name != "stroke" && name != "fill" && name != "path" && name != "shadow" &&
                 groups.empty()) {
        d.other = true;
        vml = false;  // a line, a shape of its own path: not a box
      }
      continue;
    }
    DocxDrawing& d = out.back();
    if (vml && name == "wrap" && e->prefix() == "w10") {
      const std::string type = xml::resolved_attribute(*e, "type").value_or("");
      // A group's wrap is each of its drawings'.
      for (size_t k = pict_first; k < out.size(); ++k) {
        if (type == "square" || type == "tight" || type == "through") out[k].wrap = "parallel";
        if (type == "topAndBottom") out[k].wrap = "none";
      }
      if (!groups.empty()) group.wrap = out.back().wrap;
      continue;
    }
    if (name == "anchor" || name == "inline") {
      static constexpr std::string_view kSides[] = {"distT", "distB", "distL", "distR"};
      for (size_t side = 0; side < 4; ++side) {
        d.distance[side] = static_cast<uint64_t>(number_of(attribute(kSides[side])).value_or(0));
      }
    }
    if (name == "anchor") {
      d.anchored = true;
      const std::string behind = attribute("behindDoc");
      d.behind = behind == "1" || behind == "true";
    } else if (name == "positionH" || name == "positionV") {
      axis = name == "positionH" ? Axis::kH : Axis::kV;
      (axis == Axis::kH ? d.h_rel : d.v_rel) = attribute("relativeFrom");
    } else if ((name == "posOffset" || name == "align") && start && axis != Axis::kNone) {
      (name == "posOffset" ? in_offset : in_align) = true;
      value.clear();
    } else if (name == "extent" && e->prefix() == "wp" && d.cx == 0) {
      d.cx = static_cast<uint64_t>(number_of(attribute("cx")).value_or(0));
      d.cy = static_cast<uint64_t>(number_of(attribute("cy")).value_or(0));
    } else if (name == "wrapTopAndBottom") {
      d.wrap = "none";
    } else if (name == "wrapNone") {
      d.wrap = "run-through";
    } else if (name == "wrapSquare" || name == "wrapTight" || name == "wrapThrough") {
      d.wrap = odt_wrap_of(attribute("wrapText"));
    } else if (name == "docPr") {
      d.name = attribute("name");
    } else if (name == "graphicData") {
      const std::string uri = attribute("uri");
      if (!uri.ends_with("/wordprocessingShape") && !uri.ends_with("/picture")) d.other = true;
    } else if (name == "wsp") {
      d.shape = true;
    } else if (name == "cNvSpPr") {
      d.text_box = d.text_box || attribute("txBox") == "1" || attribute("txBox") == "true";
    } else if (name == "pic") {
      d.picture = true;
    } else if (name == "blip" && d.blip.empty()) {
      d.blip = attribute("embed");
    } else if (name == "spPr") {
      in_sppr = start;
    } else if (name == "prstGeom") {
      d.geometry = attribute("prst");
    } else if (name == "ln" && in_sppr) {
      in_ln = start;
      d.stroke_emu = static_cast<uint64_t>(number_of(attribute("w")).value_or(0));
      if (!d.stroke) d.stroke = "#000000";  // a line of no fill of its own: the default
    } else if (name == "noFill" && in_sppr) {
      (in_ln ? d.stroke : d.fill) = std::string();
    } else if (name == "solidFill" && in_sppr) {
      in_solid = start;
    } else if (name == "srgbClr" && in_solid) {
      (in_ln ? d.stroke : d.fill) = "#" + attribute("val");
    } else if (name == "bodyPr") {
      d.text_anchor = attribute("anchor");
      static constexpr std::string_view kSides[] = {"tIns", "bIns", "lIns", "rIns"};
      for (size_t side = 0; side < 4; ++side) {
        if (auto inset = number_of(attribute(kSides[side])))
          d.inset[side] = static_cast<uint64_t>(*inset);
      }
    }
  }
  return out;
}

// The ODT's name of where a DOCX drawing's position is measured from.
std::string_view odt_relation(std::string_view docx, bool horizontal) {
  if (docx == "page") return "page";
  if (docx == "margin") return "page-content";
  if (horizontal) {
    if (docx == "character") return "char";
    if (docx == "leftMargin" || docx == "insideMargin") return "page-start-margin";
    if (docx == "rightMargin" || docx == "outsideMargin") return "page-end-margin";
    return "paragraph";
  }
  if (docx == "line") return "line";
  if (docx == "topMargin" || docx == "bottomMargin") return "page";
  return "paragraph";
}

// A piece a run of no text stands for in an ODT, with the automatic style
// and the package parts (kept name -> Base64) it names.
struct OdtPiece {
  std::string key, xml, style;
  std::map<std::string, std::string> parts;
};

// The picture of the part relationship `id` names among `rels`, as the
// model's picture block would hold it; nothing for a part the package does
// not carry or that is no picture.
std::optional<document::DocxImage> part_picture(const Relationships& rels,
                                                const DocxExportPayload& payload,
                                                std::string_view id) {
  auto rel = rels.find(id);
  if (id.empty() || rel == rels.end()) return std::nullopt;
  auto bytes = payload.passthrough_parts.find(rel->second);
  if (bytes == payload.passthrough_parts.end()) return std::nullopt;
  auto decoded = base64_decode(bytes->second);
  const auto type = decoded ? odf::sniff_picture_type(*decoded) : std::nullopt;
  if (!type) return std::nullopt;
  document::DocxImage image;
  image.data_url = "data:" + std::string(type->media_type) + ";base64," + bytes->second;
  return image;
}

std::string signed_emu_centimetres(int64_t emu) {
  return fixed(static_cast<double>(emu) / 360000.0, 3, "cm");
}

// A DOCX drawing as the ODT's: a floating or inline picture as a frame of
// its image, a text box as a frame holding a text box, a rectangle or an
// ellipse as a shape of that geometry holding its text (any other shape as
// a text box, which `boxed` says). `paragraphs`: its text as an ODT's.
// Nothing for a drawing the ODT does not hold.
std::optional<OdtPiece> odt_drawing(const DocxDrawing& d, std::string_view paragraphs,
                                    const document::DocxImage* image, size_t n, bool& boxed) {
  if (d.other || d.cx == 0 || d.cy == 0 || (!d.shape && !d.picture)) return std::nullopt;
  OdtPiece out;
  const std::string style = "Crossed_gr" + std::to_string(n);
  std::string properties;
  auto property = [&](std::string_view name, std::string_view value) {
    properties += " " + std::string(name) + "=\"" + xml_escape(value) + "\"";
  };
  auto colour = [&](const std::optional<std::string>& value, std::string_view kind,
                    std::string_view colour_name) {
    if (!value || value->empty() || d.picture) {
      property(kind, "none");
      return;
    }
    property(kind, "solid");
    property(colour_name, *value);
  };
  colour(d.fill, "draw:fill", "draw:fill-color");
  colour(d.stroke, "draw:stroke", "svg:stroke-color");
  if (d.stroke && !d.stroke->empty() && !d.picture && d.stroke_emu > 0)
    property("svg:stroke-width", emu_centimetres(d.stroke_emu));
  if (d.anchored) {
    property("style:wrap", d.wrap);
    property("style:run-through", d.behind ? "background" : "foreground");
    property("style:horizontal-pos", d.h_align.empty() ? "from-left" : d.h_align);
    property("style:horizontal-rel", odt_relation(d.h_rel, true));
    property("style:vertical-pos", d.v_align.empty()       ? "from-top"
                                   : d.v_align == "center" ? "middle"
                                                           : d.v_align);
    property("style:vertical-rel", odt_relation(d.v_rel, false));
  } else {
    property("style:vertical-pos", "top");
    property("style:vertical-rel", "baseline");
  }
  static constexpr std::string_view kSides[] = {"top", "bottom", "left", "right"};
  for (size_t side = 0; side < 4; ++side) {
    property("fo:margin-" + std::string(kSides[side]), emu_centimetres(d.distance[side]));
  }
  if (!d.picture) {
    // Its size is the drawing's, whatever its text needs.
    property("draw:auto-grow-height", "false");
    property("draw:auto-grow-width", "false");
    property("fo:min-height", emu_centimetres(d.cy));
    property("fo:min-width", emu_centimetres(d.cx));
    property("fo:wrap-option", "wrap");
    for (size_t side = 0; side < 4; ++side) {
      property("fo:padding-" + std::string(kSides[side]), emu_centimetres(d.inset[side]));
    }
  }
  if (d.text_anchor == "ctr") property("draw:textarea-vertical-align", "middle");
  if (d.text_anchor == "b") property("draw:textarea-vertical-align", "bottom");
  // LibreOffice leaves out the pictures among a box's or a shape's text
  // where its style has no parent: its own have its frames' style as theirs.
  out.style = "<style:style style:name=\"" + style + "\" style:family=\"graphic\"" +
              (d.picture ? "" : " style:parent-style-name=\"Frame\"") +
              "><style:graphic-properties" + properties + "/></style:style>";
  std::string frame = " draw:style-name=\"" + style + "\" draw:name=\"" +
                      xml_escape(d.name.empty() ? "Disegno " + std::to_string(n) : d.name) +
                      "\" text:anchor-type=\"" + (d.anchored ? "char" : "as-char") + "\"";
  if (d.anchored && d.h_align.empty()) frame += " svg:x=\"" + signed_emu_centimetres(d.x) + "\"";
  if (d.anchored && d.v_align.empty()) frame += " svg:y=\"" + signed_emu_centimetres(d.y) + "\"";
  frame += " svg:width=\"" + emu_centimetres(d.cx) + "\" svg:height=\"" + emu_centimetres(d.cy) +
           "\" draw:z-index=\"" + std::to_string(d.behind ? 0 : n) + "\"";
  if (d.picture) {
    // The picture's bytes are those of its block, which the model holds.
    if (!image || !image->data_url.starts_with("data:")) return std::nullopt;
    const size_t comma = image->data_url.find(',');
    const std::string_view head = std::string_view(image->data_url).substr(0, comma);
    if (comma == std::string::npos || !head.ends_with(";base64")) return std::nullopt;
    std::string_view type = head.substr(5, head.size() - 5 - 7);
    const size_t slash = type.find('/');
    std::string extension(slash == std::string_view::npos ? "png" : type.substr(slash + 1));
    if (extension == "jpeg") extension = "jpg";
    if (extension.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+") != std::string::npos)
      extension = "bin";
    const std::string part = "Pictures/crossed_image" + std::to_string(n) + "." + extension;
    out.parts["part:" + part] = image->data_url.substr(comma + 1);
    out.key = "draw:frame";
    out.xml =
        "<draw:frame" + frame + "><draw:image xlink:href=\"" + part +
        "\" xlink:type=\"simple\" xlink:show=\"embed\" xlink:actuate=\"onLoad\"/></draw:frame>";
    return out;
  }
  static constexpr std::pair<std::string_view, std::string_view> kShapes[] = {
      {"rect", "rectangle\" draw:enhanced-path=\"M 0 0 L 21600 0 21600 21600 0 21600 Z N"},
      {"ellipse", "ellipse\" draw:enhanced-path=\"U 10800 10800 10800 10800 0 360 Z N"}};
  const auto* shape = std::ranges::find_if(
      kShapes, [&](const auto& s) { return !d.text_box && s.first == d.geometry; });
  if (shape == std::end(kShapes)) {
    boxed = boxed || !d.text_box;
    out.key = "draw:frame";
    out.xml = "<draw:frame" + frame + "><draw:text-box>" + std::string(paragraphs) +
              "</draw:text-box></draw:frame>";
    return out;
  }
  out.key = "draw:custom-shape";
  out.xml = "<draw:custom-shape" + frame + ">" + std::string(paragraphs) +
            "<draw:enhanced-geometry svg:viewBox=\"0 0 21600 21600\" draw:type=\"" +
            std::string(shape->second) + "\"/></draw:custom-shape>";
  return out;
}

// A run of a DOCX header or footer that draws text boxes, or VML pictures
// and groups, beside any other pictures, or (`pictures_alone`) DrawingML pictures
// alone, as the ODT's frames of them at their anchored place (`frames`, one
// entry for each of the run's drawing children, in order), the boxes' text crossed as the header's
// own and read into `lines` as the DOCX reader reads them, their styles added to `out`'s; false for
// a run that draws anything else, `out` untouched but for its `as_text`.
bool running_boxes(std::string_view run, const Relationships& rels,
                   const DocxExportPayload& payload, std::map<std::string, std::string>& parts,
                   Running& out, std::vector<std::string>& frames, std::string& lines,
                   bool pictures_alone) {
  if (run.find("txbxContent") == std::string_view::npos &&
      run.find("<w:pict") == std::string_view::npos &&
      run.find("<w:object") == std::string_view::npos &&
      (!pictures_alone || run.find("<w:drawing") == std::string_view::npos))
    return false;
  const std::vector<DocxDrawing> drawings = docx_drawings(run);
  std::vector<std::optional<document::DocxImage>> images;
  for (const DocxDrawing& d : drawings) {
    images.push_back(d.picture ? part_picture(rels, payload, d.blip) : std::nullopt);
    if (d.other || (d.picture ? !images.back() : !d.shape || d.content.empty())) {
      out.as_text = true;
      return false;
    }
  }
  if (drawings.empty()) return false;
  // The drawing child of the run each drawing stands in (a VML group's are
  // several in one), so that each frame goes where its drawing stood.
  std::vector<size_t> place_of;
  size_t places = 0;
  xml::Reader children(run);
  for (auto e = children.next(); e && e->kind != xml::EventKind::kEof; e = children.next()) {
    const bool start = e->kind == xml::EventKind::kStart;
    if ((!start && e->kind != xml::EventKind::kEmpty) ||
        (start ? children.depth() : children.depth() + 1) != 2)
      continue;
    const std::string_view name = e->local_name();
    if (name != "drawing" && name != "pict" && name != "object" && name != "AlternateContent")
      continue;
    place_of.resize(place_of.size() + docx_drawings(run_of(run, e->offset)).size(), places++);
  }
  // Drawings no child of the run accounts for alone: all where the first stood.
  if (place_of.size() != drawings.size()) {
    place_of.assign(drawings.size(), 0);
    places = 1;
  }
  frames.assign(places, {});
  Running made = out;
  std::string styles;
  std::map<std::string, std::string> pictures;
  for (size_t k = 0; k < drawings.size(); ++k) {
    DocxDrawing d = drawings[k];
    // Word draws what stands in a header or footer behind the body's text.
    d.behind = true;
    Running box;
    box.drawings = made.drawings;
    box.date_styles_made = made.date_styles_made;
    if (!d.content.empty())
      box = running_of(d.content, rels, payload, pictures, made.date_styles_made, made.drawings);
    bool boxed = false;
    // Numbered apart from the body's drawings, whose styles are the content's.
    auto piece = odt_drawing(d, box.paragraphs, images[k] ? &*images[k] : nullptr,
                             1000 + ++box.drawings, boxed);
    if (!piece || boxed || box.as_text) {
      out.as_text = true;
      return false;
    }
    made.drawings = box.drawings;
    made.date_styles_made = box.date_styles_made;
    // The styles part declares neither of the drawing namespaces its
    // properties name: the style declares them itself.
    constexpr std::string_view kOpening = "<style:style ";
    if (piece->style.starts_with(kOpening))
      piece->style.insert(
          kOpening.size(),
          "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
          "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" ");
    styles += box.date_styles + piece->style;
    // A picture carried already (the same bytes, in this run or before it)
    // is named by that part, carried once.
    for (auto it = piece->parts.begin(); it != piece->parts.end();) {
      auto same = [&](const auto& carried) {
        return carried.first.starts_with("part:") && carried.second == it->second;
      };
      const std::string* carried = nullptr;
      for (const auto* named : {&pictures, &parts}) {
        auto found = std::ranges::find_if(*named, same);
        if (!carried && found != named->end()) carried = &found->first;
      }
      if (!carried) {
        ++it;
        continue;
      }
      const std::string href = "xlink:href=\"" + xml_escape(it->first.substr(5)) + "\"";
      if (const size_t at = piece->xml.find(href); at != std::string::npos)
        piece->xml.replace(at, href.size(),
                           "xlink:href=\"" + xml_escape(carried->substr(5)) + "\"");
      it = piece->parts.erase(it);
    }
    frames[place_of[k]] += piece->xml;
    pictures.merge(piece->parts);
  }
  // The lines as the DOCX reader reads them: those of each form of a box.
  std::map<std::string, std::string> unused;
  lines = running_of(run, rels, payload, unused).read_text;
  out.drawings = made.drawings;
  out.date_styles_made = made.date_styles_made;
  out.date_styles += styles;
  parts.merge(pictures);
  return true;
}

// `xml` with each of its drawings (a frame or a custom shape) named apart
// from every other drawing of the document (`taken`, which its names join),
// as LibreOffice names those of its conversion: a name taken before, or
// none, becomes the first free "ImmagineN" of a picture or "Disegno N" of
// another drawing.
std::string named_apart(std::string_view xml, DrawingNames& taken) {
  std::string out;
  size_t copied = 0;
  xml::Reader reader(xml);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
    if (e->qname != "draw:frame" && e->qname != "draw:custom-shape") continue;
    std::optional<std::string_view> raw;
    auto attributes = e->attributes();
    for (auto a = attributes.next(); a && !raw; a = attributes.next()) {
      if (*a && (*a)->qname == "draw:name") raw = (*a)->raw_value;
    }
    if (!raw) continue;
    std::string name;
    if (xml::unescape_append(*raw, name) && !name.empty() && taken.insert(name).second) continue;
    const bool picture =
        e->kind == xml::EventKind::kStart && xml.substr(reader.offset()).starts_with("<draw:image");
    for (size_t n = 1; n <= taken.size() + 1; ++n) {
      name = (picture ? "Immagine" : "Disegno ") + std::to_string(n);
      if (taken.insert(name).second) break;
    }
    const size_t at = static_cast<size_t>(raw->data() - xml.data());
    out.append(xml.substr(copied, at - copied));
    out += xml_escape(name);
    copied = at + raw->size();
  }
  if (copied == 0) return std::string(xml);
  out.append(xml.substr(copied));
  return out;
}

// Lower-case Roman numerals, as an ODT's endnotes are cited.
std::string roman(size_t n) {
  static constexpr std::pair<size_t, std::string_view> kDigits[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
  std::string out;
  for (const auto& [value, digits] : kDigits) {
    for (; n >= value && out.size() < 64; n -= value) out += digits;
  }
  return out;
}

// The elements of a part of notes (w:endnote, w:footnote) by their id, as
// written.
std::map<std::string, std::string, std::less<>> notes_of(std::string_view part,
                                                         std::string_view local) {
  std::map<std::string, std::string, std::less<>> out;
  size_t depth = 0, start = 0;
  std::string id;
  xml::Reader reader(part);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    if (e->local_name() != local) continue;
    if (e->kind == xml::EventKind::kStart && depth++ == 0) {
      start = e->offset;
      id = xml::resolved_attribute(*e, "id").value_or("");
    } else if (e->kind == xml::EventKind::kEnd && depth > 0 && --depth == 0) {
      out.emplace(id, std::string(part.substr(start, reader.offset() - start)));
    }
  }
  return out;
}

// The id of the endnote a kept run cites, if it cites one.
std::optional<std::string> endnote_cited(std::string_view run) {
  xml::Reader reader(run);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    if ((e->kind == xml::EventKind::kStart || e->kind == xml::EventKind::kEmpty) &&
        e->local_name() == "endnoteReference") {
      return xml::resolved_attribute(*e, "id");
    }
  }
  return std::nullopt;
}

// What a DOCX's body crossing into an ODT needs beyond the blocks.
struct ToOdt {
  const DocxExportPayload& payload;
  Relationships rels;
  std::map<std::string, std::string, std::less<>> endnotes;  // id -> w:endnote
  size_t drawings = 0, notes = 0;
  bool as_text = false, as_boxes = false, left_out = false;
  std::map<std::string, std::string> parts;  // pictures the text of boxes and notes name
  // The graphic styles the text of the last box or note names (its VML
  // pictures' frames), and how many such styles the body made before.
  std::string styles;
  size_t text_drawings = 0;

  explicit ToOdt(const DocxExportPayload& p) : payload(p) {
    if (auto text = passthrough_text(p, "word/_rels/document.xml.rels"))
      rels = relationships_of(*text);
    if (auto text = passthrough_text(p, "word/endnotes.xml")) endnotes = notes_of(*text, "endnote");
  }
  // The paragraphs of a box's or a note's text; a drawing among them that
  // is not drawn is said as the body's are.
  std::string paragraphs(std::string_view docx) {
    Running running = running_of(docx, rels, payload, parts, std::nullopt, text_drawings);
    as_text = as_text || running.as_text;
    text_drawings = running.drawings;
    styles = std::move(running.date_styles);
    return std::move(running.paragraphs);
  }
};

DocxRun piece_run(OdtPiece piece, std::map<std::string, std::string>& parts) {
  DocxRun run;
  run.kept = KeptForm{};
  run.kept->xml[piece.key] = std::move(piece.xml);
  if (!piece.style.empty()) run.kept->xml["office:automatic-styles"] = std::move(piece.style);
  for (auto& [name, bytes] : piece.parts) run.kept->xml[name] = std::move(bytes);
  for (auto& [name, bytes] : parts) run.kept->xml[name] = bytes;
  return run;
}

// The drawings and endnotes of paragraph `b` as the ODT's pieces, each in a
// run of its own where its run stood; the blocks the model shows of their
// text and pictures before the paragraph (`drawn`) are then left out, as
// the drawings hold them. A paragraph with a drawing the ODT does not hold
// keeps those blocks, so that its text stays, and says so.
bool pieces_to_odt(DocxParagraph& p, const std::vector<const DocxBlock*>& drawn, ToOdt& to,
                   bool& drop_drawn) {
  std::vector<const document::DocxImage*> images;
  for (const DocxBlock* block : drawn) {
    if (const auto* image = std::get_if<document::DocxImage>(block)) images.push_back(image);
  }
  // `runs` with every piece crossed; `kept` with the drawings left as read.
  std::vector<DocxRun> runs, kept;
  bool changed = false, drawing = false, all = true, boxed = false, left_out = false;
  size_t image_at = 0;
  const size_t first_drawing = to.drawings;
  for (const DocxRun& run : p.runs) {
    const std::string* xml = run.text.empty() ? kept_xml(run.kept, "w:r") : nullptr;
    if (!xml) {
      runs.push_back(run);
      kept.push_back(run);
      continue;
    }
    if (auto id = endnote_cited(*xml)) {
      auto note = to.endnotes.find(*id);
      if (note != to.endnotes.end()) {
        to.parts.clear();
        to.styles.clear();
        const std::string body = to.paragraphs(note->second);
        const std::string n = std::to_string(++to.notes);
        DocxRun crossed = piece_run(
            {"text:note",
             "<text:note text:id=\"edn" + n +
                 "\" text:note-class=\"endnote\"><text:note-citation>" + roman(to.notes) +
                 "</text:note-citation><text:note-body>" + body + "</text:note-body></text:note>",
             std::move(to.styles),
             {}},
            to.parts);
        runs.push_back(crossed);
        kept.push_back(std::move(crossed));
        changed = true;
        continue;
      }
    }
    kept.push_back(run);
    const std::vector<DocxDrawing> drawings = docx_drawings(*xml);
    if (drawings.empty()) {
      runs.push_back(run);
      continue;
    }
    drawing = true;
    if (run.revision == "deletion") {
      // The ODT is written with the changes accepted: a deleted drawing is
      // not drawn, and its text and pictures go with it.
      for (const DocxDrawing& d : drawings) {
        if (d.picture && !d.vml && image_at < images.size()) ++image_at;
      }
      continue;
    }
    for (const DocxDrawing& d : drawings) {
      // A VML picture is no block of the model's: its part is the picture.
      std::optional<document::DocxImage> own;
      const document::DocxImage* image = nullptr;
      if (d.picture && d.vml) {
        own = part_picture(to.rels, to.payload, d.blip);
        if (own) image = &*own;
      } else if (d.picture && image_at < images.size()) {
        image = images[image_at++];
      }
      to.parts.clear();
      to.styles.clear();
      const std::string text = d.content.empty() ? std::string() : to.paragraphs(d.content);
      auto piece = odt_drawing(d, text, image, ++to.drawings, boxed);
      if (piece) piece->style += std::exchange(to.styles, {});
      if (!piece && d.member && d.content.empty()) {
        // A line of a group, of no text: the group's other drawings cross.
        --to.drawings;
        left_out = true;
        continue;
      }
      if (!piece) {
        all = false;
        continue;
      }
      runs.push_back(piece_run(std::move(*piece), to.parts));
    }
  }
  if (drawing && !all) {
    // Left as the model shows them: their text and pictures as blocks.
    to.drawings = first_drawing;
    to.as_text = true;
    if (changed) p.runs = std::move(kept);
    return changed;
  }
  to.as_boxes = to.as_boxes || boxed;
  to.left_out = to.left_out || left_out;
  drop_drawn = drawing;
  if (changed || drawing) p.runs = std::move(runs);
  return changed || drawing;
}

// Whether a DOCX run as written marks where the program that last laid the
// file out began a page (`w:lastRenderedPageBreak`).
bool begins_rendered_page(std::string_view run) {
  if (run.find("lastRenderedPageBreak") == std::string_view::npos) return false;
  xml::Reader reader(run);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    if ((e->kind == xml::EventKind::kStart || e->kind == xml::EventKind::kEmpty) &&
        e->local_name() == "lastRenderedPageBreak")
      return true;
  }
  return false;
}

// Where a DOCX's last layout began pages inside paragraph `p`, as the ODT's
// soft page breaks, so that what the ODT anchors to a page finds where the
// page begins: before the paragraph when the page began with its words and
// a break may stand between the blocks there (`between`, not inside a
// list, which the break would end), at its place among the words
// otherwise. None where the page began anyway (`begun`: the document's
// start, or a page break of the model just before, at which LibreOffice
// marks no soft break either). A deleted run's mark goes with its words.
bool page_starts_to_odt(DocxParagraph& p, bool between, bool begun) {
  constexpr std::string_view kSoftBreak = "<text:soft-page-break/>";
  bool changed = false, words = false;
  for (size_t r = 0; r < p.runs.size(); ++r) {
    const DocxRun& run = p.runs[r];
    words = words || !run.text.empty();
    const std::string* xml = run.text.empty() ? kept_xml(run.kept, "w:r") : nullptr;
    if (!xml || run.revision == "deletion" || !begins_rendered_page(*xml)) continue;
    if (!words && begun) continue;
    changed = true;
    if (!words && between) {
      if (!p.kept) p.kept = KeptForm{};
      p.kept->xml["odt:opening"] += kSoftBreak;
      continue;
    }
    DocxRun mark;
    mark.kept = KeptForm{{}, {{"text:soft-page-break", std::string(kSoftBreak)}}};
    p.runs.insert(p.runs.begin() + static_cast<std::ptrdiff_t>(r), std::move(mark));
    ++r;
  }
  return changed;
}

// Where an ODT's last layout began pages inside paragraph `p`
// (`text:soft-page-break`), as the DOCX marks it: a run holding only
// `w:lastRenderedPageBreak`, first in the paragraph when the page began
// before it, at the break's place among the words otherwise.
bool page_starts_to_docx(DocxParagraph& p) {
  constexpr std::string_view kSoft = "<text:soft-page-break";
  bool changed = false;
  for (DocxRun& run : p.runs) {
    if (!run.text.empty() || !kept_xml(run.kept, "text:soft-page-break")) continue;
    run.kept->xml.erase(std::string("text:soft-page-break"));
    run.kept->xml["w:r"] = "<w:r><w:lastRenderedPageBreak/></w:r>";
    changed = true;
  }
  if (const std::string* opening = kept_xml(p.kept, "odt:opening");
      opening && opening->find(kSoft) != std::string::npos) {
    DocxRun mark;
    mark.kept = KeptForm{{}, {{"w:r", "<w:r><w:lastRenderedPageBreak/></w:r>"}}};
    p.runs.insert(p.runs.begin(), std::move(mark));
    changed = true;
  }
  return changed;
}

// An ODF length that may be negative (a position), in EMU.
std::optional<int64_t> signed_length_emu(std::string_view text) {
  const bool negative = text.starts_with('-');
  auto emu = length_emu(negative ? text.substr(1) : text);
  if (!emu) return std::nullopt;
  return negative ? -static_cast<int64_t>(*emu) : static_cast<int64_t>(*emu);
}

// The properties the elements `properties` (local names) of ODF style
// `name` of `family` give, its parents' where it says none, `last` (a
// default style's) where none of them does: qualified name -> value. The
// automatic `styles` are looked in before the `named` ones.
using StyleProperties = std::map<std::string, std::string, std::less<>>;
StyleProperties style_properties(const std::string* styles, std::string_view name,
                                 const std::string* named, std::string_view family,
                                 std::initializer_list<std::string_view> properties,
                                 const std::string* last = nullptr) {
  StyleProperties out;  // qualified name -> value
  auto take = [&](const xml::Event& e) {
    if (std::ranges::find(properties, e.local_name()) == properties.end()) return;
    auto it = e.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      std::string value;
      if (xml::unescape_append((*a)->raw_value, value))
        out.try_emplace(std::string((*a)->qname), std::move(value));
    }
  };
  // Takes the properties inside the first `element` of `list` that
  // `matches`: whether there was one.
  auto take_from = [&](const std::string& list, std::string_view element, auto&& matches) {
    bool in = false, found = false;
    xml::Reader reader(list);
    for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
      if (e->kind == xml::EventKind::kEnd && e->local_name() == element) {
        if (in) break;
        continue;
      }
      if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
      if (e->local_name() == element) {
        in = matches(*e);
        if (in) {
          found = true;
          if (e->kind == xml::EventKind::kEmpty) break;
        }
      } else if (in) {
        take(*e);
      }
    }
    return found;
  };
  // Bounded: a parent chain that turns round ends here.
  constexpr size_t kMaxParents = 16;
  std::string wanted(name);
  for (size_t level = 0; level < kMaxParents && !wanted.empty(); ++level) {
    std::string parent;
    for (const std::string* list : {styles, named}) {
      if (list && take_from(*list, "style", [&](const xml::Event& e) {
            if (xml::resolved_attribute(e, "name").value_or("") != wanted ||
                xml::resolved_attribute(e, "family").value_or(std::string(family)) != family)
              return false;
            parent = xml::resolved_attribute(e, "parent-style-name").value_or("");
            return true;
          }))
        break;
    }
    wanted = parent == wanted ? std::string() : std::move(parent);
  }
  if (last) {
    take_from(*last, "default-style", [&](const xml::Event& e) {
      return xml::resolved_attribute(e, "family").value_or("") == family;
    });
  }
  return out;
}

// The graphic properties of the style `name`, an automatic one among
// `styles` or a named one among `named`, with those its parents give
// where it says nothing (LibreOffice's frames take their margins from
// the named "Frame" style).
std::map<std::string, std::string, std::less<>> graphic_properties(const std::string* styles,
                                                                   std::string_view name,
                                                                   const std::string* named) {
  return style_properties(styles, name, named, "graphic", {"graphic-properties"});
}

std::string hex_colour(std::string_view value) {
  if (value.starts_with('#')) value.remove_prefix(1);
  std::string out;
  for (char ch : value) out += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out.size() == 6 && out.find_first_not_of("0123456789ABCDEF") == std::string::npos
             ? out
             : std::string();
}

std::string drawingml_fill(std::string_view colour) {
  const std::string hex = hex_colour(colour);
  if (hex.empty()) return "<a:noFill/>";
  return "<a:solidFill><a:srgbClr val=\"" + hex + "\"/></a:solidFill>";
}

// The DOCX's geometry of an ODT shape's: rectangles and ellipses as such,
// nothing for any other.
std::optional<std::string_view> docx_geometry(std::string_view type) {
  if (type == "rectangle" || type == "ooxml-rect" || type == "rect") return "rect";
  if (type == "ellipse" || type == "ooxml-ellipse" || type == "circle") return "ellipse";
  if (type == "round-rectangle" || type == "ooxml-roundRect") return "roundRect";
  return std::nullopt;
}

// The opening of a DOCX drawing placed as the ODT's frame or shape `e`
// with its graphic style's `properties`: anchored with its wrap and
// position, or among the text (`floating` false), with its extent and its
// docPr.
std::string docx_placement(const xml::Event& e, const GraphicProperties& properties, uint64_t cx,
                           uint64_t cy, size_t n, bool& floating) {
  auto attribute = [&](std::string_view local) {
    return xml::resolved_attribute(e, local).value_or("");
  };
  auto property = [&](std::string_view name) -> std::string {
    auto it = properties.find(name);
    return it == properties.end() ? std::string() : it->second;
  };
  const std::string anchor = attribute("anchor-type");
  floating = anchor != "as-char";
  const std::string run_through = property("style:run-through");
  const bool behind = run_through == "background";
  // In whole twips, as the word processors hold a drawing's distance from
  // the text; none among the words, where the line's own spacing holds.
  auto margin = [&](std::string_view side) {
    if (!floating) return std::string("0");
    const uint64_t emu = length_emu(property("fo:margin-" + std::string(side))).value_or(0);
    return std::to_string((emu + 317) / 635 * 635);
  };
  const std::string distances = " distT=\"" + margin("top") + "\" distB=\"" + margin("bottom") +
                                "\" distL=\"" + margin("left") + "\" distR=\"" + margin("right") +
                                "\"";
  const std::string extent =
      "<wp:extent cx=\"" + std::to_string(cx) + "\" cy=\"" + std::to_string(cy) + "\"/>";
  const std::string id = std::to_string(1000000 + n);
  const std::string name =
      attribute("name").empty() ? "Forma " + std::to_string(n) : attribute("name");
  std::string out;
  if (floating) {
    int64_t z = 0;
    const std::string z_text = attribute("z-index");
    std::from_chars(z_text.data(), z_text.data() + z_text.size(), z);
    out += "<wp:anchor" + distances + " simplePos=\"0\" relativeHeight=\"" +
           std::to_string(std::max<int64_t>(z, 0) + 1) + "\" behindDoc=\"" + (behind ? "1" : "0") +
           "\" locked=\"0\" layoutInCell=\"" +
           // Placed from its table cell only where it follows the text's flow.
           (property("style:flow-with-text") == "true" ? "1" : "0") +
           "\" allowOverlap=\"1\"><wp:simplePos x=\"0\" y=\"0\"/>";
    auto position = [&](bool horizontal) {
      const std::string rel = property(horizontal ? "style:horizontal-rel" : "style:vertical-rel");
      const std::string pos = property(horizontal ? "style:horizontal-pos" : "style:vertical-pos");
      std::string_view from = horizontal ? "column" : "paragraph";
      if (rel == "page" || rel == "page-end-margin" || rel == "page-start-margin") from = "page";
      if (rel == "page-content") from = "margin";
      if (horizontal && rel == "char") from = "character";
      if (!horizontal && (rel == "line" || rel == "char" || rel == "text")) from = "line";
      std::string element = horizontal ? "positionH" : "positionV";
      std::string place;
      if (pos == "center" || pos == "middle") {
        place = "<wp:align>center</wp:align>";
      } else if (pos == "left" || pos == "right" || pos == "top" || pos == "bottom") {
        place = "<wp:align>" + pos + "</wp:align>";
      } else {
        place = "<wp:posOffset>" +
                std::to_string(signed_length_emu(attribute(horizontal ? "x" : "y")).value_or(0)) +
                "</wp:posOffset>";
      }
      return "<wp:" + element + " relativeFrom=\"" + std::string(from) + "\">" + place +
             "</wp:" + element + ">";
    };
    out += position(true) + position(false) + extent +
           "<wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/>";
    // Behind the text or not, the text flows around it as its wrap says.
    const std::string wrap = property("style:wrap");
    if (wrap == "run-through" || (wrap.empty() && behind)) {
      out += "<wp:wrapNone/>";
    } else if (wrap == "none") {
      out += "<wp:wrapTopAndBottom/>";
    } else {
      out += "<wp:wrapSquare wrapText=\"" + std::string(docx_wrap_text(wrap)) + "\"/>";
    }
  } else {
    out += "<wp:inline" + distances + ">" + extent +
           "<wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/>";
  }
  return out + "<wp:docPr id=\"" + id + "\" name=\"" + xml_escape(name) +
         "\"/><wp:cNvGraphicFramePr/>";
}

// The pictures `box` (a DOCX's text of an ODT's box, from
// docx_running_of) draws with the parts in `media`, as the DOCX's picture
// blocks in their order; the box's blips and docPr ids are made the
// writer's to name (`n` makes the ids its own). False when a picture's
// bytes are not a picture.
bool box_pictures(std::string& box, const std::map<std::string, std::string>& media, size_t n,
                  std::vector<document::DocxImage>& pictures) {
  std::vector<std::pair<uint32_t, uint32_t>> sizes;  // in pixels, as the model holds them
  for (size_t k = 1; k <= media.size(); ++k) {
    const std::string id = "rIdImg" + std::to_string(k);
    const size_t blip = box.find("r:embed=\"" + id + "\"");
    if (blip == std::string::npos) return false;
    const size_t extent = box.rfind("<wp:extent cx=\"", blip);
    const size_t doc_pr = box.rfind("<wp:docPr id=\"", blip);
    if (extent == std::string::npos || doc_pr == std::string::npos) return false;
    uint64_t cx = 0, cy = 0;
    const char* at = box.data() + extent + 15;
    at = std::from_chars(at, box.data() + box.size(), cx).ptr + 6;  // past `" cy="`
    std::from_chars(at, box.data() + box.size(), cy);
    sizes.emplace_back(static_cast<uint32_t>(std::max<uint64_t>(cx / 9525, 1)),
                       static_cast<uint32_t>(std::max<uint64_t>(cy / 9525, 1)));
    const size_t id_at = doc_pr + 14;
    box.replace(id_at, box.find('"', id_at) - id_at, std::to_string(2000000 + n * 100 + k));
  }
  // The media are numbered in the order their blips stand.
  std::vector<const std::string*> ordered(media.size(), nullptr);
  for (const auto& [entry, bytes] : media) {
    const size_t at = entry.rfind("_image");
    size_t k = 0;
    if (at != std::string::npos)
      std::from_chars(entry.data() + at + 6, entry.data() + entry.size(), k);
    if (k == 0 || k > ordered.size()) return false;
    ordered[k - 1] = &bytes;
  }
  for (const std::string* bytes : ordered) {
    if (!bytes) return false;
    auto decoded = base64_decode(*bytes);
    if (!decoded) return false;
    const auto type = odf::sniff_picture_type(*decoded);
    if (!type) return false;
    document::DocxImage image;
    image.data_url = "data:" + std::string(type->media_type) + ";base64," + *bytes;
    std::tie(image.width_px, image.height_px) = sizes[pictures.size()];
    pictures.push_back(std::move(image));
  }
  return true;
}

// An ODT drawing kept among the runs (a frame holding a text box, a custom
// shape, a rectangle, an ellipse) as a DOCX run of a DrawingML shape with
// its text, anchored, wrapped, sized and placed as the ODT's; any other
// drawing with text as a text box of it (`boxed`). The pictures its text
// shows (their parts among `kept`) are drawn in it, as `pictures` the
// writer names. Nothing for a drawing of no text the DOCX does not draw,
// or one whose pictures cannot be carried (`lost` then).
std::optional<std::string> docx_drawing_of_odt(std::string_view piece, const std::string* styles,
                                               const std::string* named,
                                               const std::optional<KeptForm>& kept, size_t n,
                                               bool& boxed, bool& lost,
                                               std::vector<document::DocxImage>& pictures,
                                               std::string* read_text) {
  xml::Reader reader(piece);
  auto first = reader.next();
  while (first && first->kind != xml::EventKind::kEof && first->kind != xml::EventKind::kStart &&
         first->kind != xml::EventKind::kEmpty) {
    first = reader.next();
  }
  if (!first || (first->kind != xml::EventKind::kStart && first->kind != xml::EventKind::kEmpty))
    return std::nullopt;
  const xml::Event& e = *first;
  auto attribute = [&](std::string_view local) {
    return xml::resolved_attribute(e, local).value_or("");
  };
  const std::string_view kind = e.local_name();
  std::string_view inner = piece;
  std::optional<std::string_view> geometry;
  bool text_box = false;
  std::string min_height;
  auto children = xml::element_children(piece);
  if (kind == "frame") {
    if (!children) return std::nullopt;
    for (const auto& child : children->children) {
      if (child.local_name != "text-box") continue;
      inner = child.text;
      text_box = true;
      xml::Reader box(child.text);
      if (auto b = box.next(); b && b->kind != xml::EventKind::kEof)
        min_height = xml::resolved_attribute(*b, "min-height").value_or("");
    }
    if (!text_box) {
      // A frame of a picture or an object the DOCX cannot draw (its part
      // missing or of no kind it shows): its words go on without it.
      lost = std::ranges::any_of(children->children, [](const auto& child) {
        return child.local_name != "title" && child.local_name != "desc";
      });
      return std::nullopt;
    }
    geometry = "rect";
  } else if (kind == "custom-shape" && children) {
    for (const auto& child : children->children) {
      if (child.local_name != "enhanced-geometry") continue;
      xml::Reader g(child.text);
      if (auto ge = g.next(); ge && ge->kind != xml::EventKind::kEof)
        geometry = docx_geometry(xml::resolved_attribute(*ge, "type").value_or(""));
    }
  } else {
    geometry = docx_geometry(kind);
  }
  DocxRunning text = docx_running_of(inner, "hdr", kept, "box");
  if (read_text) *read_text = text.read_text;
  const bool drawn = inner.find("<draw:image") != std::string_view::npos ||
                     inner.find(":image ") != std::string_view::npos;
  if (drawn && (text.media.empty() || !box_pictures(text.body, text.media, n, pictures))) {
    lost = true;  // a picture inside it whose part is not carried
    pictures.clear();
    return std::nullopt;
  }
  const bool has_text = text.body.find("<w:t") != std::string::npos;
  if (!geometry) {
    if (!has_text) {
      lost = true;
      return std::nullopt;
    }
    boxed = true;
    geometry = "rect";
    text_box = true;
  }
  const uint64_t cx = length_emu(attribute("width")).value_or(0);
  uint64_t cy = length_emu(attribute("height")).value_or(0);
  if (cy == 0) cy = length_emu(min_height).value_or(0);
  // A box as high as its text: a line a paragraph to start with, growing
  // to fit where it floats (LibreOffice draws the text of a growing box
  // among the words outside it).
  const auto properties = graphic_properties(styles, attribute("style-name"), named);
  auto property = [&](std::string_view name) -> std::string {
    auto it = properties.find(name);
    return it == properties.end() ? std::string() : it->second;
  };
  // The space between the box's edges and its text: its padding, or
  // DrawingML's defaults.
  auto inset_emu = [&](std::string_view side, uint64_t fallback) {
    auto value = length_emu(property("fo:padding-" + std::string(side)));
    if (!value) value = length_emu(property("fo:padding"));
    return value.value_or(fallback);
  };
  const bool fits_text = cy == 0 && text_box;
  if (fits_text) {
    // A line of 12-point text as LibreOffice spaces it for each paragraph
    // but one that holds a picture alone, its pictures at their height,
    // and the box's insets.
    constexpr uint64_t kLineEmu = 178940;
    size_t lines = 0;
    for (size_t at = text.body.find("<w:p>"); at != std::string::npos;
         at = text.body.find("<w:p>", at + 1)) {
      const std::string_view paragraph =
          std::string_view(text.body).substr(at, text.body.find("</w:p>", at) - at);
      if (paragraph.find("<w:t") != std::string_view::npos ||
          paragraph.find("<w:drawing") == std::string_view::npos)
        ++lines;
    }
    cy = std::max<size_t>(lines, pictures.empty() ? 1 : 0) * kLineEmu + inset_emu("top", 45720) +
         inset_emu("bottom", 45720);
    for (const document::DocxImage& picture : pictures)
      cy += uint64_t{picture.height_px.value_or(0)} * 9525;
  }
  if (cx == 0 || cy == 0) {
    lost = true;
    return std::nullopt;
  }
  bool floating = true;
  std::string out =
      "<w:r xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/"
      "wordprocessingShape\"><w:drawing>" +
      docx_placement(e, properties, cx, cy, n, floating);
  out +=
      "<a:graphic><a:graphicData "
      "uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><wps:wsp>"
      "<wps:cNvSpPr" +
      std::string(text_box ? " txBox=\"1\"" : "") +
      "/><wps:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"" + std::to_string(cx) + "\" cy=\"" +
      std::to_string(cy) + "\"/></a:xfrm><a:prstGeom prst=\"" + std::string(*geometry) +
      "\"><a:avLst/></a:prstGeom>";
  // A frame's look is its border and background; a shape's, its fill and line.
  std::string fill, line, line_width;
  if (kind == "frame") {
    fill = property("fo:background-color");
    if (fill.empty() && property("draw:fill") == "solid") fill = property("draw:fill-color");
    std::string border = property("fo:border");
    // A frame's style says no border of its own: the text frame's usual one.
    if (border.empty()) border = "0.06pt solid #000000";
    if (border != "none" && !border.empty()) {
      const size_t hash = border.find('#');
      line = hash == std::string::npos ? "#000000" : border.substr(hash, 7);
      line_width = border.substr(0, border.find(' '));
    }
  } else {
    fill = property("draw:fill") == "none"       ? std::string()
           : property("draw:fill-color").empty() ? std::string("#729FCF")
                                                 : property("draw:fill-color");
    if (property("draw:stroke") != "none")
      line = property("svg:stroke-color").empty() ? "#3465A4" : property("svg:stroke-color");
    line_width = property("svg:stroke-width");
  }
  out += drawingml_fill(fill);
  const uint64_t width = length_emu(line_width).value_or(0);
  out += "<a:ln" + (width > 0 ? " w=\"" + std::to_string(width) + "\"" : std::string()) + ">" +
         drawingml_fill(line) + "</a:ln></wps:spPr><wps:txbx><w:txbxContent>" +
         (has_text || text.body.find("<w:p") != std::string::npos ? text.body : "<w:p/>") +
         "</w:txbxContent></wps:txbx>";
  const std::string align = property("draw:textarea-vertical-align");
  auto inset = [&](std::string_view side, uint64_t fallback) {
    return std::to_string(inset_emu(side, fallback));
  };
  out += "<wps:bodyPr wrap=\"square\" lIns=\"" + inset("left", 91440) + "\" tIns=\"" +
         inset("top", 45720) + "\" rIns=\"" + inset("right", 91440) + "\" bIns=\"" +
         inset("bottom", 45720) + "\" anchor=\"" +
         (align == "middle"   ? "ctr"
          : align == "bottom" ? "b"
                              : "t") +
         "\">" + (fits_text && floating ? "<a:spAutoFit/>" : "<a:noAutofit/>") +
         "</wps:bodyPr></wps:wsp></a:graphicData></a:graphic></wp:" +
         (floating ? "anchor" : "inline") + "></w:drawing></w:r>";
  return out;
}

// The DOCX drawing of a picture the ODT's frame `e` shows, `cx` by `cy`,
// placed as the frame with its graphic style's `properties` (anchored, or
// among the text for a frame as a character), naming the picture's part as
// the DOCX writer names it (it rewrites the blip and the docPr).
std::string docx_picture_drawing(const xml::Event& e, const GraphicProperties& properties,
                                 uint64_t cx, uint64_t cy, size_t n, std::string_view caption) {
  bool floating = true;
  // Placed first: it says how the drawing closes.
  const std::string placement = docx_placement(e, properties, cx, cy, n, floating);
  const std::string size =
      "<a:ext cx=\"" + std::to_string(cx) + "\" cy=\"" + std::to_string(cy) + "\"/>";
  std::string drawing =
      "<w:drawing xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">" +
      placement +
      "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
      "<pic:pic><pic:nvPicPr><pic:cNvPr id=\"0\" name=\"" +
      xml_escape(caption) +
      "\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rIdPicture\"/><a:stretch>"
      "<a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>" +
      size +
      "</a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>"
      "</a:graphicData></a:graphic></wp:" +
      (floating ? "anchor" : "inline") + "></w:drawing>";
  return drawing;
}

// The frame's size in EMU, nothing when it gives none.
std::optional<std::pair<uint64_t, uint64_t>> frame_extent(const xml::Event& e) {
  const uint64_t cx = length_emu(xml::resolved_attribute(e, "width").value_or("")).value_or(0);
  const uint64_t cy = length_emu(xml::resolved_attribute(e, "height").value_or("")).value_or(0);
  if (cx == 0 || cy == 0) return std::nullopt;
  return std::pair{cx, cy};
}

// A picture an ODT floated (its frame anchored to a character or a
// paragraph) as a DOCX's floating picture: its frame kept as the DOCX
// writer keeps a picture's, anchored, wrapped, sized and placed as the
// ODT's, naming the picture's own part. False for a picture among the
// text, which the DOCX writes as its own.
bool picture_to_docx(document::DocxImage& image, const std::string* named, size_t n) {
  const std::string* frame = kept_xml(image.kept, "draw:frame");
  if (!frame) return false;
  xml::Reader reader(*frame);
  auto e = reader.next();
  if (!e || e->kind == xml::EventKind::kEof || e->local_name() != "frame") return false;
  const std::string anchor = xml::resolved_attribute(*e, "anchor-type").value_or("");
  if (anchor != "char" && anchor != "paragraph") return false;
  const auto extent = frame_extent(*e);
  if (!extent) return false;
  const auto properties =
      graphic_properties(kept_xml(image.kept, "office:automatic-styles"),
                         xml::resolved_attribute(*e, "style-name").value_or(""), named);
  std::string drawing =
      docx_picture_drawing(*e, properties, extent->first, extent->second, n, image.caption);
  image.kept =
      KeptForm{kept_digest(document::image_fields(image)), {{"w:drawing", std::move(drawing)}}};
  return true;
}

// The picture `image` the ODT's frame `e` shows, `extent` large, as the
// DOCX's picture block and the run that draws it, placed as the frame with
// its graphic style among `styles`.
std::pair<document::DocxImage, DocxRun> framed_picture_run(const xml::Event& e,
                                                           std::pair<uint64_t, uint64_t> extent,
                                                           document::DocxImage image,
                                                           const std::string* styles,
                                                           const std::string* named, size_t n) {
  const auto properties =
      graphic_properties(styles, xml::resolved_attribute(e, "style-name").value_or(""), named);
  DocxRun run = docx::picture_run(
      image,
      "<w:r>" + docx_picture_drawing(e, properties, extent.first, extent.second, n, image.caption) +
          "</w:r>");
  return std::pair{std::move(image), std::move(run)};
}

// A picture an ODT kept among a paragraph's words (its frame and its part
// kept in the run) as the DOCX's picture block the paragraph's run draws
// where the frame stood, inline or anchored as the frame; nothing for a
// frame that shows no picture of its package.
std::optional<std::pair<document::DocxImage, DocxRun>> picture_among_words(
    std::string_view frame, const std::optional<KeptForm>& kept, const std::string* named,
    size_t n) {
  xml::Reader reader(frame);
  auto e = reader.next();
  if (!e || e->kind == xml::EventKind::kEof || e->local_name() != "frame") return std::nullopt;
  const auto extent = frame_extent(*e);
  if (!extent) return std::nullopt;
  const std::string* bytes = nullptr;
  for (auto i = reader.next(); i && i->kind != xml::EventKind::kEof && !bytes; i = reader.next()) {
    if (i->kind == xml::EventKind::kStart && i->local_name() == "text-box") return std::nullopt;
    if ((i->kind != xml::EventKind::kStart && i->kind != xml::EventKind::kEmpty) ||
        i->local_name() != "image")
      continue;
    std::string href = xml::resolved_attribute(*i, "href").value_or("");
    while (href.starts_with("./")) href.erase(0, 2);
    bytes = kept_xml(kept, "part:" + href);
  }
  if (!bytes) return std::nullopt;
  auto decoded = base64_decode(*bytes);
  if (!decoded) return std::nullopt;
  const auto type = odf::sniff_picture_type(*decoded);
  if (!type) return std::nullopt;
  document::DocxImage image;
  image.data_url = "data:" + std::string(type->media_type) + ";base64," + *bytes;
  image.caption = xml::resolved_attribute(*e, "name").value_or("");
  image.width_px = static_cast<uint32_t>(std::max<uint64_t>(extent->first / 9525, 1));
  image.height_px = static_cast<uint32_t>(std::max<uint64_t>(extent->second / 9525, 1));
  return framed_picture_run(*e, *extent, std::move(image),
                            kept_xml(kept, "office:automatic-styles"), named, n);
}

// A picture the ODT anchored to its page (a block of its own, its frame
// kept) as the DOCX's picture drawn by a run of the paragraph that starts
// that page's text, placed from the page's edges; nothing for any other.
std::optional<std::pair<document::DocxImage, DocxRun>> page_picture(
    const document::DocxImage& block, const std::string* named, size_t n) {
  const std::string* frame = kept_xml(block.kept, "draw:frame");
  if (!frame) return std::nullopt;
  xml::Reader reader(*frame);
  auto e = reader.next();
  if (!e || e->kind == xml::EventKind::kEof || e->local_name() != "frame" ||
      xml::resolved_attribute(*e, "anchor-type").value_or("") != "page")
    return std::nullopt;
  const auto extent = frame_extent(*e);
  if (!extent) return std::nullopt;
  document::DocxImage image;
  image.data_url = block.data_url;
  image.caption = block.caption;
  image.width_px = block.width_px;
  image.height_px = block.height_px;
  return framed_picture_run(*e, *extent, std::move(image),
                            kept_xml(block.kept, "office:automatic-styles"), named, n);
}

// What an ODT's body crossing into a DOCX makes beyond its blocks: the
// endnotes part, and what its drawings could not keep.
struct ToDocx {
  std::string endnotes;  // the w:endnote elements made
  size_t notes = 0, drawings = 0;
  bool as_text = false, as_boxes = false;
  const std::string* named_styles = nullptr;  // the ODT's named styles, parents of its own
  // The pictures the runs of the paragraph crossed draw, as blocks before it.
  std::vector<document::DocxImage> pictures = {};
};

// An ODT drawing kept with its package's pictures in `kept` as the DOCX's
// run of it: a picture's run (its block among `to.pictures`), or a shape's.
std::optional<DocxRun> drawing_to_docx(bool frame, std::string_view xml,
                                       const std::optional<KeptForm>& kept,
                                       const std::string* styles, ToDocx& to) {
  ++to.drawings;
  if (frame) {
    if (auto picture = picture_among_words(xml, kept, to.named_styles, to.drawings)) {
      to.pictures.push_back(std::move(picture->first));
      return std::move(picture->second);
    }
  }
  std::vector<document::DocxImage> pictures;
  auto crossed = docx_drawing_of_odt(xml, styles, to.named_styles, kept, to.drawings, to.as_boxes,
                                     to.as_text, pictures);
  if (!crossed) return std::nullopt;
  if (!pictures.empty()) {
    DocxRun run = docx::picture_run(pictures, std::move(*crossed));
    for (document::DocxImage& picture : pictures) to.pictures.push_back(std::move(picture));
    return run;
  }
  DocxRun run;
  run.kept = KeptForm{{}, {{"w:r", std::move(*crossed)}}};
  return run;
}

// The drawings an ODT's table as drawn holds in its cells' paragraphs, as
// the DOCX's runs of them in those cells (after their text): the DOCX
// writes the table from its cells' texts. False when it holds none.
bool cell_drawings_to_docx(document::DocxTable& table, ToDocx& to) {
  const std::string* drawn = kept_xml(table.kept, "table:table");
  if (!drawn || drawn->find("<draw:") == std::string::npos) return false;
  const std::string* styles = kept_xml(table.kept, "office:automatic-styles");
  const std::string xml = *drawn;  // the runs go into the table's own kept form
  xml::Reader reader(xml);
  size_t tables = 0, row = 0, col = 0, span = 1;
  bool in_cell = false, changed = false;
  auto repeated = [](const xml::Event& e, std::string_view name) {
    size_t n = 1;
    const std::string value = xml::resolved_attribute(e, name).value_or("1");
    std::from_chars(value.data(), value.data() + value.size(), n);
    return std::max<size_t>(n, 1);
  };
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    const std::string_view name = e->local_name();
    const bool opens = e->kind == xml::EventKind::kStart;
    if (e->kind == xml::EventKind::kEnd) {
      if (name == "table") --tables;
      if (tables != 1) continue;
      if (name == "table-row") {
        ++row;
        col = 0;
      } else if (name == "table-cell" || name == "covered-table-cell") {
        in_cell = false;
        col += span;
      }
      continue;
    }
    if (!opens && e->kind != xml::EventKind::kEmpty) continue;
    if (name == "table" && opens) {
      ++tables;
      continue;
    }
    if (tables != 1) continue;
    if (name == "table-cell" || name == "covered-table-cell") {
      // Its columns are counted as it ends, so that its drawings are its own.
      span = repeated(*e, "number-columns-repeated");
      in_cell = opens;
      if (!opens) col += span;
      continue;
    }
    if (!in_cell || !e->qname.starts_with("draw:")) continue;
    const size_t begin = e->offset;
    if (opens) {
      const size_t depth = reader.depth() - 1;
      while (reader.depth() > depth) {
        auto inner = reader.next();
        if (!inner || inner->kind == xml::EventKind::kEof) return changed;
      }
    }
    const std::string_view piece = std::string_view(xml).substr(begin, reader.offset() - begin);
    if (auto run = drawing_to_docx(name == "frame", piece, table.kept, styles, to)) {
      docx::add_cell_run(table, row, col, *run);
      changed = true;
    }
  }
  return changed;
}

// The drawings and endnotes an ODT kept among a paragraph's runs as the
// DOCX's runs of them, at their places.
bool pieces_to_docx(DocxParagraph& p, ToDocx& to) {
  bool changed = false;
  for (DocxRun& run : p.runs) {
    if (!run.text.empty() || !run.kept) continue;
    const std::string* styles = kept_xml(run.kept, "office:automatic-styles");
    for (const auto& [name, xml] : run.kept->xml) {
      std::optional<std::string> crossed;
      if (name == "text:note") {
        if (xml.find("note-class=\"endnote\"") == std::string::npos) continue;
        const size_t body_at = xml.find("<text:note-body");
        const size_t body_end = xml.rfind("</text:note-body>");
        if (body_at == std::string::npos || body_end == std::string::npos || body_end < body_at)
          continue;
        const std::string body =
            docx_running_of(std::string_view(xml).substr(body_at, body_end - body_at + 17), "hdr",
                            std::nullopt, "note")
                .body;
        const std::string n = std::to_string(++to.notes);
        // The note's own mark opens its first paragraph, as Word writes it.
        std::string paragraphs = body.empty() ? "<w:p></w:p>" : body;
        const size_t open = paragraphs.find("<w:p>");
        if (open != std::string::npos)
          paragraphs.insert(
              open + 5,
              "<w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:endnoteRef/>"
              "</w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r>");
        to.endnotes += "<w:endnote w:id=\"" + n + "\">" + paragraphs + "</w:endnote>";
        crossed =
            "<w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:endnoteReference "
            "w:id=\"" +
            n + "\"/></w:r>";
      } else if (name.starts_with("draw:")) {
        auto drawn = drawing_to_docx(name == "draw:frame", xml, run.kept, styles, to);
        if (!drawn) continue;
        run = std::move(*drawn);
        changed = true;
        break;
      } else {
        continue;
      }
      run.kept = KeptForm{{}, {{"w:r", std::move(*crossed)}}};
      changed = true;
      break;
    }
  }
  return changed;
}

// The page an ODT's drawing anchored to a page stands on (its first
// element's `text:anchor-page-number`), 1 where it says none.
uint32_t anchor_page_of(std::string_view drawing) {
  xml::Reader reader(drawing);
  auto e = reader.next();
  if (!e || e->kind == xml::EventKind::kEof) return 1;
  const std::string page = xml::resolved_attribute(*e, "anchor-page-number").value_or("");
  uint32_t n = 1;
  std::from_chars(page.data(), page.data() + page.size(), n);
  return std::max<uint32_t>(n, 1);
}

// A drawing of an ODT's page as the DOCX's run of it, with the pictures it
// draws (blocks before its paragraph) and the page it stands on.
struct PageDrawing {
  DocxRun run;
  std::vector<document::DocxImage> pictures = {};
  uint32_t page = 1;
};

// The drawings an ODT held at body level (anchored to its page), which its
// reader keeps with the next block read, as the DOCX's runs of them.
std::vector<PageDrawing> opening_drawings(const std::optional<KeptForm>& kept, ToDocx& to) {
  std::vector<PageDrawing> out;
  const std::string* opening = kept_xml(kept, "odt:opening");
  if (!opening || opening->find("<draw:") == std::string::npos) return out;
  const std::string* styles = kept_xml(kept, "odt:opening-styles");
  xml::Reader reader(*opening);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    if ((e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) ||
        e->prefix() != "draw")
      continue;
    const size_t begin = e->offset;
    const bool frame = e->local_name() == "frame";
    if (e->kind == xml::EventKind::kStart) {
      const size_t depth = reader.depth() - 1;
      while (reader.depth() > depth) {
        auto inner = reader.next();
        if (!inner || inner->kind == xml::EventKind::kEof) return out;
      }
    }
    const std::string_view piece =
        std::string_view(*opening).substr(begin, reader.offset() - begin);
    if (auto run = drawing_to_docx(frame, piece, kept, styles, to))
      out.push_back({std::move(*run), std::exchange(to.pictures, {}), anchor_page_of(piece)});
  }
  return out;
}

// Where each page after the first begins among an ODT's blocks, as the
// program that last laid the file out marked it (`text:soft-page-break`)
// and at the model's page breaks: the block from which the first
// paragraph that starts the page is sought (the one the page began before,
// or the one after the paragraph or table it began inside). Empty when the
// file marks no page of its own: where its pages begin is unknown.
std::vector<size_t> odt_page_starts(const std::vector<DocxBlock>& blocks) {
  constexpr std::string_view kSoft = "<text:soft-page-break";
  std::vector<size_t> starts;
  bool marked = false;
  auto add = [&](const std::string* xml, size_t at) {
    if (!xml) return;
    for (size_t k = xml->find(kSoft); k != std::string::npos; k = xml->find(kSoft, k + 1)) {
      starts.push_back(at);
      marked = true;
    }
  };
  for (size_t b = 0; b < blocks.size(); ++b) {
    if (std::holds_alternative<document::DocxPageBreak>(blocks[b])) {
      starts.push_back(b + 1);
    } else if (const auto* p = std::get_if<DocxParagraph>(&blocks[b])) {
      add(kept_xml(p->kept, "odt:opening"), b);
      bool words = false;  // a page that begins before the paragraph's words begins with it
      for (const DocxRun& run : p->runs) {
        words = words || !run.text.empty();
        if (run.text.empty()) add(kept_xml(run.kept, "text:soft-page-break"), words ? b + 1 : b);
      }
    } else if (const auto* t = std::get_if<document::DocxTable>(&blocks[b])) {
      add(kept_xml(t->kept, "odt:opening"), b);
      add(kept_xml(t->kept, "table:table"), b + 1);
    } else if (const auto* image = std::get_if<document::DocxImage>(&blocks[b])) {
      add(kept_xml(image->kept, "odt:opening"), b);
    }
  }
  if (!marked) starts.clear();
  return starts;
}

// The family of the font an ODF style's text properties name: their own
// (`fo:font-family`), or the font face `style:font-name` names.
std::string odt_font_family(const StyleProperties& properties, const std::string* faces) {
  auto unquoted = [](std::string family) {
    if (family.size() >= 2 && (family.front() == '\'' || family.front() == '"') &&
        family.back() == family.front())
      family = family.substr(1, family.size() - 2);
    return family;
  };
  if (auto own = properties.find("fo:font-family"); own != properties.end())
    return unquoted(own->second);
  auto face = properties.find("style:font-name");
  if (face == properties.end()) return {};
  if (faces) {
    xml::Reader reader(*faces);
    for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
      if ((e->kind == xml::EventKind::kStart || e->kind == xml::EventKind::kEmpty) &&
          e->local_name() == "font-face" &&
          xml::resolved_attribute(*e, "name").value_or("") == face->second) {
        if (auto family = xml::resolved_attribute(*e, "font-family")) return unquoted(*family);
      }
    }
  }
  return face->second;
}

// The DOCX font table of an ODT's font faces: each face's family with its
// kind (`style:font-family-generic`) and pitch, so that a program lacking
// the font takes one of the same kind. None where no face names a kind.
std::optional<std::string> docx_font_table_of_odt(const std::string* faces) {
  if (!faces) return std::nullopt;
  static const std::map<std::string, std::string_view, std::less<>> kKinds = {
      {"roman", "roman"},   {"swiss", "swiss"},           {"modern", "modern"},
      {"script", "script"}, {"decorative", "decorative"}, {"system", "auto"}};
  std::string fonts;
  std::set<std::string, std::less<>> named;
  bool kinds = false;
  xml::Reader reader(*faces);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    if ((e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) ||
        e->local_name() != "font-face")
      continue;
    const std::string family = odt_font_family(
        {{"style:font-name", xml::resolved_attribute(*e, "name").value_or("")}}, faces);
    if (family.empty() || !named.insert(family).second) continue;
    fonts += "<w:font w:name=\"" + xml_escape(family) + "\">";
    auto kind = kKinds.find(xml::resolved_attribute(*e, "font-family-generic").value_or(""));
    if (kind != kKinds.end()) {
      fonts += "<w:family w:val=\"" + std::string(kind->second) + "\"/>";
      kinds = true;
    }
    const std::string pitch = xml::resolved_attribute(*e, "font-pitch").value_or("");
    if (pitch == "fixed" || pitch == "variable") fonts += "<w:pitch w:val=\"" + pitch + "\"/>";
    fonts += "</w:font>";
  }
  if (!kinds) return std::nullopt;
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:fonts "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" +
         fonts + "</w:fonts>";
}

// An ODF length as whole twips, nothing for what is no length.
std::optional<int64_t> length_twips(std::string_view text) {
  auto emu = signed_length_emu(text);
  if (!emu) return std::nullopt;
  return static_cast<int64_t>(std::llround(static_cast<double>(*emu) / 635.0));
}

// An ODF style's text properties as a DOCX run's properties (font, kerning,
// size), in the order the schema gives.
std::string docx_run_properties(const StyleProperties& properties, const std::string* faces) {
  std::string out;
  if (std::string font = odt_font_family(properties, faces); !font.empty()) {
    const std::string name = xml_escape(font);
    out += "<w:rFonts w:ascii=\"" + name + "\" w:hAnsi=\"" + name + "\" w:cs=\"" + name + "\"/>";
  }
  if (auto bold = properties.find("fo:font-weight");
      bold != properties.end() && bold->second == "bold")
    out += "<w:b/>";
  if (auto kerning = properties.find("style:letter-kerning");
      kerning != properties.end() && kerning->second == "true")
    out += "<w:kern w:val=\"1\"/>";
  if (auto size = properties.find("fo:font-size"); size != properties.end()) {
    if (auto emu = length_emu(size->second); emu && size->second.ends_with("pt")) {
      const std::string half_points = std::to_string((*emu + 3175) / 6350);
      out += "<w:sz w:val=\"" + half_points + "\"/><w:szCs w:val=\"" + half_points + "\"/>";
    }
  }
  return out;
}

// An ODF style's paragraph properties as a DOCX paragraph's (keeping with
// the next paragraph and together, the widow and orphan control, the
// spacing between paragraphs and lines, the indents),
// in the order the schema gives.
std::string docx_paragraph_properties(const StyleProperties& properties) {
  auto value = [&](std::string_view name) -> std::string_view {
    auto it = properties.find(name);
    return it == properties.end() ? std::string_view() : std::string_view(it->second);
  };
  auto twips = [&](std::string_view name) -> std::optional<int64_t> {
    return length_twips(value(name));
  };
  std::string out;
  if (value("fo:keep-with-next") == "always") out += "<w:keepNext/>";
  if (value("fo:keep-together") == "always") out += "<w:keepLines/>";
  if (number_of(value("fo:orphans")).value_or(0) >= 2 ||
      number_of(value("fo:widows")).value_or(0) >= 2)
    out += "<w:widowControl/>";
  std::string spacing;
  if (auto before = twips("fo:margin-top"); before && *before >= 0)
    spacing += " w:before=\"" + std::to_string(*before) + "\"";
  if (auto after = twips("fo:margin-bottom"); after && *after >= 0)
    spacing += " w:after=\"" + std::to_string(*after) + "\"";
  const std::string_view line = value("fo:line-height");
  if (line.ends_with('%')) {
    if (auto percent = number_of(line.substr(0, line.size() - 1)); percent && *percent > 0)
      spacing +=
          " w:line=\"" + std::to_string(std::lround(*percent * 2.4)) + "\" w:lineRule=\"auto\"";
  } else if (auto exact = length_twips(line); exact && *exact > 0) {
    spacing += " w:line=\"" + std::to_string(*exact) + "\" w:lineRule=\"exact\"";
  } else if (auto least = twips("style:line-height-at-least"); least && *least > 0) {
    spacing += " w:line=\"" + std::to_string(*least) + "\" w:lineRule=\"atLeast\"";
  }
  if (!spacing.empty()) out += "<w:spacing" + spacing + "/>";
  std::string indent;
  if (auto left = twips("fo:margin-left"); left && *left != 0)
    indent += " w:left=\"" + std::to_string(*left) + "\"";
  if (auto right = twips("fo:margin-right"); right && *right != 0)
    indent += " w:right=\"" + std::to_string(*right) + "\"";
  if (auto first = twips("fo:text-indent"); first && *first != 0) {
    indent += *first > 0 ? " w:firstLine=\"" + std::to_string(*first) + "\""
                         : " w:hanging=\"" + std::to_string(-*first) + "\"";
  }
  if (!indent.empty()) out += "<w:ind" + indent + "/>";
  if (value("style:contextual-spacing") == "true") out += "<w:contextualSpacing/>";
  return out;
}

// The named paragraph style of the file's own an ODT's plain paragraph
// (one the DOCX writes as "Normal": no heading, quote, code or list item)
// takes, as written or through its automatic style: empty for "Standard",
// the ODT's default, or none.
std::string odt_style_name_of(const DocxParagraph& p);
std::string odt_named_style_of(const DocxParagraph& p) {
  if (document::paragraph_list_kind(p) || p.style == "h1" || p.style == "h2" || p.style == "h3" ||
      p.style == "quote" || p.style == "code")
    return {};
  std::string style = odt_style_name_of(p);
  return style == "Standard" ? std::string() : style;
}

// The named style an ODT's paragraph takes, as written or through its
// automatic style; empty where the file names none of its own.
std::string odt_style_name_of(const DocxParagraph& p) {
  auto attribute_of = [](const std::string* xml, std::string_view name) -> std::string {
    if (!xml) return {};
    xml::Reader reader(*xml);
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::kEof) return {};
    return xml::resolved_attribute(*e, name).value_or("");
  };
  std::string style;
  if (const std::string* automatic = kept_xml(p.kept, "style:style")) {
    style = attribute_of(automatic, "parent-style-name");
  } else {
    style = attribute_of(kept_xml(p.kept, "text:p"), "style-name");
  }
  return style;
}

// The styles part a DOCX of an ODT made elsewhere is written with: the
// ODT's default paragraph style as the DOCX's defaults, its "Standard"
// style as the DOCX's "Normal", and each other named style the plain
// paragraphs take as a style of that id based on "Normal", with what it
// and its parents say, so that the DOCX's paragraphs take the fonts, sizes
// and spacing the ODT's took and its pages hold as many lines (`ids`: those
// styles); each of our headings takes the ODT style of its first heading.
// The DOCX writer adds the other styles its body names, based on "Normal". Nothing for an ODT of
// ours (whose named styles the reader does not keep) or a document that has a styles part of its
// own.
struct DocxStylesOfOdt {
  std::string part;
  std::set<std::string, std::less<>> ids;
};
std::optional<DocxStylesOfOdt> docx_styles_of_odt(const DocxExportPayload& payload) {
  const std::string* named = kept_xml(payload.kept, "office:styles");
  if (!named || payload.passthrough_parts.contains(std::string_view("word/styles.xml")))
    return std::nullopt;
  const std::string* faces = kept_xml(payload.kept, "office:font-face-decls");
  auto properties_of = [&](std::string_view style) {
    return style_properties(nullptr, style, named, "paragraph",
                            {"paragraph-properties", "text-properties"});
  };
  auto properties_xml = [&](const StyleProperties& properties) {
    std::string out;
    if (std::string p = docx_paragraph_properties(properties); !p.empty())
      out += "<w:pPr>" + p + "</w:pPr>";
    if (std::string r = docx_run_properties(properties, faces); !r.empty())
      out += "<w:rPr>" + r + "</w:rPr>";
    return out;
  };
  const StyleProperties defaults = style_properties(
      nullptr, "", nullptr, "paragraph", {"paragraph-properties", "text-properties"}, named);
  const std::string run = docx_run_properties(defaults, faces);
  const std::string paragraph = docx_paragraph_properties(defaults);
  const std::string normal = properties_xml(properties_of("Standard"));
  DocxStylesOfOdt out;
  std::string others;
  static constexpr std::string_view kOurs[] = {"Normal",   "Heading1", "Heading2",
                                               "Heading3", "Quote",    "CodeBlock"};
  for (const DocxBlock& block : payload.blocks) {
    const auto* p = std::get_if<DocxParagraph>(&block);
    const std::string style = p ? odt_named_style_of(*p) : std::string();
    if (style.empty() || out.ids.contains(style) ||
        std::ranges::find(kOurs, style) != std::end(kOurs))
      continue;
    const StyleProperties own = properties_of(style);
    if (own.empty()) continue;  // no style of that name
    out.ids.insert(style);
    // The name the ODT shows, where its definition gives one.
    std::string shown = style;
    xml::Reader reader(*named);
    for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
      if ((e->kind == xml::EventKind::kStart || e->kind == xml::EventKind::kEmpty) &&
          e->local_name() == "style" && xml::resolved_attribute(*e, "name").value_or("") == style) {
        shown = xml::resolved_attribute(*e, "display-name").value_or(style);
        break;
      }
    }
    others += "<w:style w:type=\"paragraph\" w:customStyle=\"1\" w:styleId=\"" + xml_escape(style) +
              "\"><w:name w:val=\"" + xml_escape(shown) + "\"/><w:basedOn w:val=\"Normal\"/>" +
              properties_xml(own) + "</w:style>";
  }
  // The headings: ours, with what the ODT's style of the first heading of
  // each level says, its size through its parents' where it gives a
  // share of theirs.
  auto own_size_of = [&](std::string_view style) {
    std::pair<std::string, std::string> out;  // its own size, its parent
    bool in = false;
    xml::Reader reader(*named);
    for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
      if (e->kind == xml::EventKind::kEnd && e->local_name() == "style" && in) break;
      if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
      if (e->local_name() == "style") {
        in = xml::resolved_attribute(*e, "name").value_or("") == style &&
             xml::resolved_attribute(*e, "family").value_or("") == "paragraph";
        if (in) out.second = xml::resolved_attribute(*e, "parent-style-name").value_or("");
        if (in && e->kind == xml::EventKind::kEmpty) break;
      } else if (in && e->local_name() == "text-properties") {
        out.first = xml::resolved_attribute(*e, "font-size").value_or("");
      }
    }
    return out;
  };
  auto size_of = [&](std::string_view style) -> std::optional<double> {
    std::vector<std::string> sizes;  // the style's first, then its parents'
    constexpr size_t kMaxParents = 16;
    std::string at(style);
    for (size_t level = 0; level < kMaxParents && !at.empty(); ++level) {
      auto [size, parent] = own_size_of(at);
      sizes.push_back(std::move(size));
      at = parent == at ? std::string() : std::move(parent);
    }
    double points = 12;
    if (auto base = defaults.find("fo:font-size"); base != defaults.end()) {
      if (auto emu = length_emu(base->second); emu && base->second.ends_with("pt"))
        points = static_cast<double>(*emu) / 12700.0;
    }
    bool said = false;
    for (auto size = sizes.rbegin(); size != sizes.rend(); ++size) {
      if (size->ends_with('%')) {
        if (auto share = number_of(std::string_view(*size).substr(0, size->size() - 1))) {
          points *= *share / 100.0;
          said = true;
        }
      } else if (auto emu = length_emu(*size); emu && size->ends_with("pt")) {
        points = static_cast<double>(*emu) / 12700.0;
        said = true;
      }
    }
    if (!said) return std::nullopt;
    return points;
  };
  for (const std::string_view level : {"1", "2", "3"}) {
    const std::string kind = "h" + std::string(level);
    std::string style;
    for (const DocxBlock& block : payload.blocks) {
      const auto* p = std::get_if<DocxParagraph>(&block);
      if (!p || p->style != kind) continue;
      style = odt_style_name_of(*p);
      break;
    }
    if (style.empty()) continue;
    StyleProperties own = properties_of(style);
    if (own.empty()) continue;
    if (auto points = size_of(style))
      own["fo:font-size"] = fixed(std::round(*points * 2) / 2, 1, "pt");
    others += "<w:style w:type=\"paragraph\" w:styleId=\"Heading" + std::string(level) +
              "\"><w:name w:val=\"heading " + std::string(level) +
              "\"/><w:basedOn w:val=\"Normal\"/>" + properties_xml(own) + "</w:style>";
  }
  // Nothing the DOCX can say: its own defaults stand.
  if (run.empty() && paragraph.empty() && normal.empty() && others.empty()) return std::nullopt;
  out.part =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:styles "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:docDefaults>"
      "<w:rPrDefault><w:rPr>" +
      run + "</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>" + paragraph +
      "</w:pPr></w:pPrDefault></w:docDefaults><w:style w:type=\"paragraph\" w:default=\"1\" "
      "w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>" +
      normal + "</w:style>" + others + "</w:styles>";
  return out;
}

// The endnotes part of the endnotes made, with the separators Word expects.
std::string endnotes_part(std::string_view endnotes) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:endnotes "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
         "<w:endnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p>"
         "</w:endnote><w:endnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:r>"
         "<w:continuationSeparator/></w:r></w:p></w:endnote>" +
         std::string(endnotes) + "</w:endnotes>";
}

// The text a DOCX header crossed from an ODT's shows, `read` (its boxes'
// lines beside the header's own), with the user's `edited` lines in place
// of the header's own lines as read (`own`); nothing when the user gave
// other lines than those read or they are not among `read` in order.
std::optional<std::string> with_changed_lines(std::string_view read, std::string_view own,
                                              std::string_view edited) {
  auto lines_of = [](std::string_view text) {
    std::vector<std::string_view> lines;
    for (size_t start = 0;;) {
      const size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
      if (end == std::string_view::npos) return lines;
      start = end + 1;
    }
  };
  std::vector<std::string_view> shown = lines_of(read);
  const std::vector<std::string_view> before = lines_of(own), after = lines_of(edited);
  if (before.size() != after.size()) return std::nullopt;
  // Sought from the end: a box's lines come before those of the line that
  // holds it, so that a box's line of the same words is left alone.
  size_t at = shown.size();
  for (size_t i = before.size(); i-- > 0;) {
    while (at > 0 && shown[at - 1] != before[i]) --at;
    if (at == 0) return std::nullopt;
    shown[--at] = after[i];
  }
  std::string out;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (i > 0) out += '\n';
    out += shown[i];
  }
  return out;
}

}  // namespace

std::optional<DocxRunningParts> docx_running_of_odt(const DocxExportPayload& payload,
                                                    std::vector<std::string>& notes) {
  const document::DocxPageSetup setup = payload.page_setup.value_or(document::DocxPageSetup{});
  const std::string* master = kept_xml(setup.kept, "style:master-page");
  if (!master) return std::nullopt;
  auto children = xml::element_children(*master);
  if (!children) return std::nullopt;
  DocxRunningParts out{payload.passthrough_parts, payload.header_text, payload.footer_text};
  bool special = false;
  for (const auto& child : children->children) {
    const bool header = child.local_name == "header";
    if (!header && child.local_name != "footer") continue;
    std::string& text = header ? out.header_text : out.footer_text;
    const bool changed = odf::odt_running_text(child.text) != text;
    const std::string stem = header ? "header1" : "footer1";
    if (payload.passthrough_parts.contains("word/" + stem + ".xml")) continue;
    DocxRunning running = docx_running_of(child.text, header ? "hdr" : "ftr", setup.kept, stem);
    // One the user changed keeps its drawings where its lines are still the
    // read ones one for one, the changed words in them, as the DOCX writer
    // edits a header it read; any other is written as the text given.
    std::string changed_text;
    if (running.special && changed) {
      if (auto lines =
              with_changed_lines(running.read_text, odf::odt_running_text(child.text), text))
        changed_text = std::move(*lines);
    }
    const bool lost =
        running.special && changed &&
        (changed_text.empty() || !docx::running_part_anew(running.part, changed_text));
    // Said once, whether the body's drawings or the header's crossed so.
    if ((running.as_text || lost) && std::ranges::find(notes, kDrawingsAsTextNote) == notes.end())
      notes.emplace_back(kDrawingsAsTextNote);
    if (!running.special || lost) continue;
    special = true;
    text = changed ? std::move(changed_text) : running.read_text;
    out.parts["word/" + stem + ".xml"] = base64_encode(running.part);
    if (!running.rels.empty())
      out.parts["word/_rels/" + stem + ".xml.rels"] = base64_encode(running.rels);
    for (auto& [entry, bytes] : running.media) out.parts[entry] = std::move(bytes);
  }
  if (!special) return std::nullopt;
  return out;
}

CrossedBody crossed_body(const DocxExportPayload& payload, bool to_odt) {
  const std::vector<DocxBlock>& blocks = payload.blocks;
  CrossedBody crossed;
  // Copied only once some paragraph has something to cross.
  std::optional<std::vector<DocxBlock>>& out = crossed.blocks;
  std::optional<ToOdt> to;
  ToDocx to_docx;
  to_docx.named_styles = kept_xml(payload.kept, "office:styles");
  size_t date_styles = 0;
  std::vector<bool> dropped;
  std::map<size_t, std::vector<document::DocxImage>> drawn_before;  // block -> its pictures
  // Drawings anchored to a page, waiting for the paragraph that draws them,
  // and their pictures.
  std::vector<DocxRun> on_page;
  std::vector<document::DocxImage> on_page_pictures;
  // Those of a later page, by the paragraph that starts that page.
  std::map<size_t, std::vector<PageDrawing>> of_later_page;
  const std::vector<size_t> page_starts = to_odt ? std::vector<size_t>{} : odt_page_starts(blocks);
  // A later page's drawing put on the first: where that page begins is unknown.
  bool on_first_page = false;
  // The drawings put into a paragraph already crossed, by that paragraph.
  std::map<size_t, size_t> put_before;
  auto place_on_page = [&](PageDrawing drawing, size_t b) {
    // The paragraph that starts the drawing's page: the first one of the
    // document for the first page.
    std::optional<size_t> starts;
    for (size_t k = drawing.page == 1                       ? 0
                    : drawing.page - 2 < page_starts.size() ? page_starts[drawing.page - 2]
                                                            : blocks.size();
         k < blocks.size() && !starts; ++k) {
      if (std::holds_alternative<DocxParagraph>(blocks[k])) starts = k;
    }
    if (starts && *starts > b) {
      of_later_page[*starts].push_back(std::move(drawing));
      return;
    }
    if (starts && *starts < b) {
      // One that stands after the start of its page goes back to that
      // paragraph, which the next one may follow onto another page.
      if (!out) {
        out = blocks;
        dropped.assign(blocks.size(), false);
      }
      auto& runs = std::get<DocxParagraph>((*out)[*starts]).runs;
      runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(put_before[*starts]++),
                  std::move(drawing.run));
      std::vector<document::DocxImage>& pictures = drawn_before[*starts];
      for (document::DocxImage& picture : drawing.pictures) pictures.push_back(std::move(picture));
      return;
    }
    if (!starts && drawing.page > 1) on_first_page = true;
    on_page.push_back(std::move(drawing.run));
    for (document::DocxImage& picture : drawing.pictures)
      on_page_pictures.push_back(std::move(picture));
  };
  static const std::optional<KeptForm> kNothingKept;
  auto kept_of = [](const DocxBlock& block) -> const std::optional<KeptForm>& {
    return std::visit(
        [](const auto& b) -> const std::optional<KeptForm>& {
          if constexpr (requires { b.kept; }) {
            return b.kept;
          } else {
            return kNothingKept;
          }
        },
        block);
  };
  for (size_t b = 0; b < blocks.size(); ++b) {
    if (!to_odt) {
      for (PageDrawing& drawing : opening_drawings(kept_of(blocks[b]), to_docx))
        place_on_page(std::move(drawing), b);
      if (auto later = of_later_page.find(b); later != of_later_page.end()) {
        for (PageDrawing& drawing : later->second) place_on_page(std::move(drawing), b);
        of_later_page.erase(later);
      }
    }
    if (const auto* image = std::get_if<document::DocxImage>(&blocks[b]); image && !to_odt) {
      // Drawn from the next paragraph, as Word anchors what stands on a page.
      const bool paragraph_after = std::any_of(
          blocks.begin() + static_cast<std::ptrdiff_t>(b) + 1, blocks.end(),
          [](const DocxBlock& block) { return std::holds_alternative<DocxParagraph>(block); });
      if (auto picture = paragraph_after
                             ? page_picture(*image, to_docx.named_styles, to_docx.drawings + 1)
                             : std::nullopt) {
        ++to_docx.drawings;
        place_on_page({std::move(picture->second),
                       {std::move(picture->first)},
                       anchor_page_of(*kept_xml(image->kept, "draw:frame"))},
                      b);
        if (!out) {
          out = blocks;
          dropped.assign(blocks.size(), false);
        }
        dropped[b] = true;
        continue;
      }
      document::DocxImage copy = *image;
      if (!picture_to_docx(copy, to_docx.named_styles, ++to_docx.drawings)) continue;
      if (!out) {
        out = blocks;
        dropped.assign(blocks.size(), false);
      }
      (*out)[b] = std::move(copy);
      continue;
    }
    if (const auto* table = std::get_if<document::DocxTable>(&blocks[b]); table && !to_odt) {
      document::DocxTable copy = *table;
      if (!cell_drawings_to_docx(copy, to_docx)) continue;
      if (!out) {
        out = blocks;
        dropped.assign(blocks.size(), false);
      }
      (*out)[b] = std::move(copy);
      if (!to_docx.pictures.empty()) drawn_before.emplace(b, std::exchange(to_docx.pictures, {}));
      continue;
    }
    const auto* p = std::get_if<DocxParagraph>(&blocks[b]);
    if (p && !on_page.empty()) {
      DocxParagraph copy = *p;
      to_docx.pictures = std::exchange(on_page_pictures, {});
      copy.runs.insert(copy.runs.begin(), std::make_move_iterator(on_page.begin()),
                       std::make_move_iterator(on_page.end()));
      on_page.clear();
      fields_to_docx(copy);
      pieces_to_docx(copy, to_docx);
      page_starts_to_docx(copy);
      if (!out) {
        out = blocks;
        dropped.assign(blocks.size(), false);
      }
      (*out)[b] = std::move(copy);
      drawn_before.emplace(b, std::exchange(to_docx.pictures, {}));
      continue;
    }
    if (!p || (std::none_of(p->runs.begin(), p->runs.end(),
                            [to_odt](const DocxRun& run) {
                              if (!run.kept) return false;
                              if (to_odt) return run.kept->xml.contains(std::string_view("w:r"));
                              return std::ranges::any_of(run.kept->xml, [](const auto& kept) {
                                return kept.first.starts_with("text:") ||
                                       kept.first.starts_with("draw:");
                              });
                            }) &&
               (to_odt || !kept_xml(p->kept, "odt:opening")))) {
      continue;
    }
    DocxParagraph copy = *p;
    bool changed = to_odt ? fields_to_odt(copy, date_styles) : fields_to_docx(copy);
    size_t first_drawn = b;
    bool drop_drawn = false;
    if (to_odt) {
      // The text boxes' paragraphs and the pictures the model shows before
      // the paragraph whose runs draw them.
      auto drawn_block = [](const DocxBlock& block) {
        if (const auto* image = std::get_if<document::DocxImage>(&block))
          return docx::drawn_as_read(*image);
        const auto* paragraph = std::get_if<DocxParagraph>(&block);
        return paragraph && docx::drawn_as_read(*paragraph);
      };
      while (first_drawn > 0 && drawn_block(blocks[first_drawn - 1])) --first_drawn;
      std::vector<const DocxBlock*> drawn;
      for (size_t k = first_drawn; k < b; ++k) drawn.push_back(&blocks[k]);
      if (!to) to.emplace(payload);
      const bool begun = b == 0 || std::holds_alternative<document::DocxPageBreak>(blocks[b - 1]);
      changed = page_starts_to_odt(copy, !document::paragraph_list_kind(copy), begun) || changed;
      changed = pieces_to_odt(copy, drawn, *to, drop_drawn) || changed;
    } else {
      changed = pieces_to_docx(copy, to_docx) || changed;
      changed = page_starts_to_docx(copy) || changed;
    }
    if (!changed) continue;
    if (!out) {
      out = blocks;
      dropped.assign(blocks.size(), false);
    }
    (*out)[b] = std::move(copy);
    if (!to_docx.pictures.empty()) drawn_before.emplace(b, std::exchange(to_docx.pictures, {}));
    for (size_t k = first_drawn; drop_drawn && k < b; ++k) dropped[k] = true;
  }
  if (out && to_odt) {
    for (DocxBlock& block : *out) {
      auto* paragraph = std::get_if<DocxParagraph>(&block);
      if (!paragraph) continue;
      for (DocxRun& run : paragraph->runs) {
        if (!run.kept) continue;
        for (std::string_view key : {"draw:frame", "draw:custom-shape", "text:note"}) {
          auto piece = run.kept->xml.find(key);
          if (piece != run.kept->xml.end())
            piece->second = named_apart(piece->second, crossed.drawing_names);
        }
      }
    }
  }
  if ((to && to->as_text) || to_docx.as_text) crossed.notes.emplace_back(kDrawingsAsTextNote);
  if ((to && to->as_boxes) || to_docx.as_boxes) crossed.notes.emplace_back(kShapesAsBoxesNote);
  if (on_first_page) crossed.notes.emplace_back(kDrawingsOnTheFirstPageNote);
  if (auto styles = to_odt ? std::nullopt : docx_styles_of_odt(payload)) {
    crossed.parts["word/styles.xml"] = base64_encode(styles->part);
    for (size_t k = 0; k < blocks.size(); ++k) {
      const auto* p = std::get_if<DocxParagraph>(&blocks[k]);
      const std::string style = p ? odt_named_style_of(*p) : std::string();
      if (!styles->ids.contains(style)) continue;
      if (!out) {
        out = blocks;
        dropped.assign(blocks.size(), false);
      }
      // The paragraph names its style; the writer writes its other
      // properties anew around it, as for a paragraph whose format changed.
      std::optional<KeptForm>& kept = std::get<DocxParagraph>((*out)[k]).kept;
      if (!kept) kept = KeptForm{};
      kept->xml["w:pPr"] = "<w:pPr><w:pStyle w:val=\"" + xml_escape(style) + "\"/></w:pPr>";
      kept->digest = "crossed";
    }
  }
  if (to && to->left_out) crossed.notes.emplace_back(kDrawingsLeftOutNote);
  // Endnotes and the font table need parts of their own, named by the
  // document's relationships; a DOCX of an ODT has none of the file's to keep.
  if (!to_odt &&
      !payload.passthrough_parts.contains(std::string_view("word/_rels/document.xml.rels"))) {
    std::string relationships;
    auto relate = [&](std::string_view id, std::string_view type, std::string_view target) {
      relationships += "<Relationship Id=\"" + std::string(id) +
                       "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                       "relationships/" +
                       std::string(type) + "\" Target=\"" + std::string(target) + "\"/>";
    };
    if (!to_docx.endnotes.empty()) {
      crossed.parts["word/endnotes.xml"] = base64_encode(endnotes_part(to_docx.endnotes));
      relate("rIdEndnotes", "endnotes", "endnotes.xml");
      crossed.content_types.emplace_back(
          "<Override PartName=\"/word/endnotes.xml\" "
          "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.endnotes+"
          "xml\"/>");
    }
    if (auto fonts = docx_font_table_of_odt(kept_xml(payload.kept, "office:font-face-decls"))) {
      crossed.parts["word/fontTable.xml"] = base64_encode(*fonts);
      relate("rIdFontTable", "fontTable", "fontTable.xml");
      crossed.content_types.emplace_back(
          "<Override PartName=\"/word/fontTable.xml\" "
          "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+"
          "xml\"/>");
    }
    if (!relationships.empty())
      crossed.parts["word/_rels/document.xml.rels"] = base64_encode(
          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
          "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
          relationships + "</Relationships>");
  }
  if (out && (!drawn_before.empty() || std::ranges::find(dropped, true) != dropped.end())) {
    std::vector<DocxBlock> kept;
    kept.reserve(out->size());
    for (size_t k = 0; k < out->size(); ++k) {
      if (auto it = drawn_before.find(k); it != drawn_before.end()) {
        for (document::DocxImage& image : it->second) kept.emplace_back(std::move(image));
      }
      if (!dropped[k]) kept.push_back(std::move((*out)[k]));
    }
    *out = std::move(kept);
  }
  return crossed;
}

std::optional<KeptForm> odt_document_kept_of_docx(const DocxExportPayload& payload) {
  if (payload.kept && payload.kept->xml.contains(std::string_view("office:styles")))
    return std::nullopt;
  auto styles = passthrough_text(payload, "word/styles.xml");
  KeptForm kept = payload.kept.value_or(KeptForm{});
  // The crossed boxes' and shapes' graphic styles take "Frame" as their
  // parent (see `odt_drawing`): the package names it, so that the parent
  // they name exists.
  kept.xml["office:styles"] = (styles ? default_style_of(*styles) : std::string()) +
                              "<style:style style:name=\"Frame\" style:family=\"graphic\"/>";
  return kept;
}

std::optional<OdtRunning> odt_running_of_docx(const DocxExportPayload& payload,
                                              std::vector<std::string>& notes,
                                              DrawingNames drawing_names) {
  const document::DocxPageSetup setup = payload.page_setup.value_or(document::DocxPageSetup{});
  // Only a DOCX's header and footer parts: an ODT's page style is the ODT
  // writer's own.
  if (setup.kept && setup.kept->xml.contains(std::string_view("style:master-page")))
    return std::nullopt;
  std::map<std::string, std::string> parts;
  OdtRunning out{setup, payload.header_text, payload.footer_text};
  bool special = false;
  bool header = !out.header_text.empty(), footer = !out.footer_text.empty();
  std::string children, date_styles;
  size_t date_styles_made = 0, drawings_made = 0;
  for (std::string_view kind : {"header", "footer"}) {
    const std::string entry = "word/" + std::string(kind) + "1.xml";
    auto part = passthrough_text(payload, entry);
    if (!part) continue;
    Relationships rels;
    if (auto text = passthrough_text(payload, "word/_rels/" + std::string(kind) + "1.xml.rels"))
      rels = relationships_of(*text);
    std::map<std::string, std::string> named;
    const Running running =
        running_of(*part, rels, payload, named, date_styles_made, drawings_made);
    // Said once, whether the body's drawings or the header's crossed so.
    if (running.as_text && std::ranges::find(notes, kDrawingsAsTextNote) == notes.end())
      notes.emplace_back(kDrawingsAsTextNote);
    std::string& text = kind == "header" ? out.header_text : out.footer_text;
    // One the user changed is the text given, written as the ODT writer's own.
    if (!running.special || running.read_text != text) continue;
    special = true;
    (kind == "header" ? header : footer) = true;
    const std::string child = "<style:" + std::string(kind) + ">" + running.paragraphs +
                              "</style:" + std::string(kind) + ">";
    // The text the ODT writer finds the element showing, so that it keeps it.
    text = odf::odt_running_text(child);
    children += child;
    date_styles += running.date_styles;
    date_styles_made = running.date_styles_made;
    drawings_made = running.drawings;
    parts.merge(named);
  }
  if (!special) return std::nullopt;
  KeptForm kept;
  if (setup.kept) kept.digest = setup.kept->digest;
  kept.xml["style:master-page"] =
      "<style:master-page xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
      "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" style:name=\"Standard\">" +
      named_apart(children, drawing_names) + "</style:master-page>";
  // The page has the setup's columns unless sections of their own hold them.
  const bool sections = std::ranges::any_of(payload.blocks, [](const DocxBlock& block) {
    const auto* p = std::get_if<DocxParagraph>(&block);
    return p && p->section_columns;
  });
  kept.xml["style:page-layout"] = page_layout_of(setup, header, footer, !sections);
  if (!date_styles.empty()) kept.xml["office:automatic-styles"] = std::move(date_styles);
  for (auto& [name, bytes] : parts) kept.xml[name] = std::move(bytes);
  out.setup.kept = std::move(kept);
  return out;
}

}  // namespace tavro::formats
