#include "core/docx/docx.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <tuple>

#include "core/docx/body_reader.h"
#include "core/docx/kept.h"
#include "core/docx/writer_parts.h"
#include "core/package/package.h"
#include "core/util/base64.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/util/zip.h"

namespace tavro::docx {

using document::DocxBlock;
using document::DocxComment;
using document::DocxCommentPlacement;
using document::DocxExportPayload;
using document::DocxImage;
using document::DocxParagraph;
using document::DocxPassthroughParts;
using document::DocxRun;
using document::is_real_comment_quote;
using document::paragraph_list_kind;
using document::place_comments;
using document::xml_escape;

namespace {

constexpr std::string_view kDecl =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kNsW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

constexpr std::string_view kContentTypes =
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
  <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
  <Default Extension="xml" ContentType="application/xml"/>
  <Default Extension="png" ContentType="image/png"/>
  <Default Extension="jpg" ContentType="image/jpeg"/>
  <Default Extension="jpeg" ContentType="image/jpeg"/>
  <Default Extension="gif" ContentType="image/gif"/>
  <Default Extension="svg" ContentType="image/svg+xml"/>
  <Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>
  <Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>
  <Override PartName="/word/numbering.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"/>
  <Override PartName="/word/header1.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"/>
  <Override PartName="/word/footer1.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml"/>
  <Override PartName="/word/comments.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml"/>
  <Override PartName="/word/footnotes.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"/>
  <Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>
  <Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>
</Types>)";

constexpr std::string_view kPackageRels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
  <Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>
  <Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>
  <Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" Target="docProps/app.xml"/>
</Relationships>
)";

constexpr std::string_view kStylesHead =
    R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">
  <w:docDefaults>
    <w:rPrDefault>
      <w:rPr>
        <w:rFonts w:ascii="Geist" w:hAnsi="Geist" w:cs="Geist"/>
        <w:sz w:val="22"/>
        <w:szCs w:val="22"/>
      </w:rPr>
    </w:rPrDefault>
  </w:docDefaults>
)";

// The paragraph styles the body writer names, each with its definition.
struct OwnStyle {
  std::string_view id;
  std::string xml;
};

// The three headings differ only in their level (@L), the spacing before
// (@B) and after (@A) them, and their size (@S).
constexpr std::string_view kHeadingStyle = R"(  <w:style w:type="paragraph" w:styleId="Heading@L">
    <w:name w:val="heading @L"/>
    <w:basedOn w:val="Normal"/>
    <w:pPr>
      <w:spacing w:before="@B" w:after="@A"/>
    </w:pPr>
    <w:rPr>
      <w:rFonts w:ascii="Geist" w:hAnsi="Geist"/>
      <w:b/>
      <w:sz w:val="@S"/>
    </w:rPr>
  </w:style>
)";

std::string heading_style(std::string_view level, std::string_view before, std::string_view after,
                          std::string_view size) {
  std::string out;
  for (size_t i = 0; i < kHeadingStyle.size(); ++i) {
    if (kHeadingStyle[i] != '@') {
      out += kHeadingStyle[i];
      continue;
    }
    const char key = kHeadingStyle[++i];
    out += key == 'L' ? level : key == 'B' ? before : key == 'A' ? after : size;
  }
  return out;
}

const std::array<OwnStyle, 6>& own_styles() {
  static const std::array<OwnStyle, 6> styles = {{
      {"Normal", R"(  <w:style w:type="paragraph" w:default="1" w:styleId="Normal">
    <w:name w:val="Normal"/>
    <w:pPr>
      <w:spacing w:after="160" w:line="276" w:lineRule="auto"/>
    </w:pPr>
  </w:style>
)"},
      {"Heading1", heading_style("1", "280", "140", "40")},
      {"Heading2", heading_style("2", "220", "100", "28")},
      {"Heading3", heading_style("3", "160", "80", "23")},
      {"Quote", R"(  <w:style w:type="paragraph" w:styleId="Quote">
    <w:name w:val="Quote"/>
    <w:basedOn w:val="Normal"/>
    <w:pPr>
      <w:ind w:left="480"/>
    </w:pPr>
    <w:rPr>
      <w:i/>
    </w:rPr>
  </w:style>
)"},
      {"CodeBlock", R"(  <w:style w:type="paragraph" w:styleId="CodeBlock">
    <w:name w:val="Code Block"/>
    <w:basedOn w:val="Normal"/>
    <w:pPr>
      <w:shd w:val="clear" w:color="auto" w:fill="F2F0EB"/>
      <w:ind w:left="240" w:right="240"/>
    </w:pPr>
    <w:rPr>
      <w:rFonts w:ascii="Geist Mono" w:hAnsi="Geist Mono"/>
      <w:sz w:val="19"/>
    </w:rPr>
  </w:style>
)"},
  }};
  return styles;
}

constexpr std::string_view kStylesTail = "</w:styles>\n";

// Our styles part: the defaults and every style the body writer names.
std::string own_styles_xml() {
  std::string out = std::string(kDecl) + std::string(kStylesHead);
  for (const OwnStyle& style : own_styles()) out += style.xml;
  return out + std::string(kStylesTail);
}

// The style ids a styles part defines, and whether its elements are bound to
// the prefix "w" that our definitions use.
struct DefinedStyles {
  std::set<std::string, std::less<>> ids;
  bool w_prefix = false;
  bool complete = false;  // read to its end without an XML error
};

DefinedStyles defined_styles(std::string_view text) {
  DefinedStyles found;
  xml::Reader reader(text);
  for (;;) {
    auto e = reader.next();
    if (!e) return found;
    if (e->kind == xml::EventKind::kEof) break;
    if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
    const bool root = e->local_name() == "styles";
    if (!root && e->local_name() != "style") continue;
    auto it = e->attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      auto value = xml::unescape((*a)->raw_value);
      if (!value) continue;
      if (root && (*a)->qname == "xmlns:w" && *value == kNsW) found.w_prefix = true;
      if (!root && (*a)->local_name() == "styleId") found.ids.insert(std::move(*value));
    }
  }
  found.complete = true;
  return found;
}

// The styles part of a document that came with one is written back as it
// was, so that its fonts, sizes and the styles its header and footer name
// stay; only a style our body names that it lacks is added, taking its
// fonts and its place as the default from the part.
std::optional<std::string> kept_styles_xml(const DocxPassthroughParts& parts,
                                           const std::vector<DocxBlock>& blocks) {
  auto it = parts.find("word/styles.xml");
  if (it == parts.end()) return std::nullopt;
  auto text = base64_decode(it->second);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  const DefinedStyles defined = defined_styles(*text);
  const size_t close = text->rfind("</w:styles>");
  if (!defined.complete || close == std::string::npos) return std::nullopt;
  std::set<std::string_view> used = {"Normal"};
  for (const DocxBlock& block : blocks) {
    if (const auto* p = std::get_if<DocxParagraph>(&block); p && !paragraph_list_kind(*p)) {
      used.insert(paragraph_style_id(*p));
    }
  }
  std::string added;
  for (const OwnStyle& style : own_styles()) {
    if (!used.contains(style.id) || defined.ids.contains(style.id)) continue;
    std::string xml(style.xml);
    for (std::string_view cut :
         {std::string_view(" w:default=\"1\""), std::string_view("<w:rFonts ")}) {
      const size_t at = xml.find(cut);
      if (at == std::string::npos) continue;
      if (cut.starts_with(' ')) {
        xml.erase(at, cut.size());
      } else {
        const size_t line = xml.rfind('\n', at);
        xml.erase(line, xml.find('\n', at) - line);
      }
    }
    added += xml;
  }
  if (added.empty()) return std::move(*text);
  // A part that names the namespace by another prefix takes no definition
  // of ours: the body's paragraphs then show as the part's default.
  if (!defined.w_prefix) return std::move(*text);
  text->insert(close, added);
  return std::move(*text);
}

}  // namespace

// Instances 1 (bullets) and 2 (the first numbered list), then one instance
// per later numbered list, each starting again from 1; every number after
// the bases given.
NumberingEntries numbering_entries(uint32_t restarted_lists, uint32_t abstract_base,
                                   uint32_t num_base) {
  struct Level {
    std::string_view format;
    std::string_view text;
  };
  const std::array<std::array<Level, 3>, 2> abstracts = {{
      {{{"bullet", "\u2022"}, {"bullet", "\u25e6"}, {"bullet", "\u25aa"}}},
      {{{"decimal", "%1."}, {"lowerLetter", "%2."}, {"lowerRoman", "%3."}}},
  }};
  NumberingEntries out;
  for (size_t a = 0; a < abstracts.size(); ++a) {
    out.abstracts +=
        "  <w:abstractNum w:abstractNumId=\"" + std::to_string(abstract_base + a + 1) + "\">\n";
    for (size_t l = 0; l < 3; ++l) {
      out.abstracts += "    <w:lvl w:ilvl=\"" + std::to_string(l) + "\">\n";
      out.abstracts += "      <w:start w:val=\"1\"/>\n";
      out.abstracts += "      <w:numFmt w:val=\"" + std::string(abstracts[a][l].format) + "\"/>\n";
      out.abstracts += "      <w:lvlText w:val=\"" + std::string(abstracts[a][l].text) + "\"/>\n";
      out.abstracts += "      <w:lvlJc w:val=\"left\"/>\n";
      out.abstracts += "      <w:pPr>\n        <w:ind w:left=\"" + std::to_string(720 * (l + 1)) +
                       "\" w:hanging=\"360\"/>\n      </w:pPr>\n";
      out.abstracts += "    </w:lvl>\n";
    }
    out.abstracts += "  </w:abstractNum>\n";
  }
  for (uint32_t n = 1; n <= 2; ++n) {
    out.nums += "  <w:num w:numId=\"" + std::to_string(num_base + n) +
                "\">\n    <w:abstractNumId w:val=\"" + std::to_string(abstract_base + n) +
                "\"/>\n  </w:num>\n";
  }
  for (uint32_t k = 0; k < restarted_lists; ++k) {
    out.nums += "  <w:num w:numId=\"" + std::to_string(num_base + k + 3) +
                "\">\n    <w:abstractNumId w:val=\"" + std::to_string(abstract_base + 2) + "\"/>\n";
    for (int level = 0; level < 3; ++level) {
      out.nums += "    <w:lvlOverride w:ilvl=\"" + std::to_string(level) +
                  "\">\n      <w:startOverride w:val=\"1\"/>\n    </w:lvlOverride>\n";
    }
    out.nums += "  </w:num>\n";
  }
  return out;
}

std::string numbering_xml(uint32_t restarted_lists) {
  const NumberingEntries entries = numbering_entries(restarted_lists, 0, 0);
  return std::string(kDecl) + "<w:numbering xmlns:w=\"" + std::string(kNsW) + "\">\n" +
         entries.abstracts + entries.nums + "</w:numbering>\n";
}

namespace {

// One paragraph per line of the text, in the document's own text format.
std::string header_or_footer(std::string_view root, std::string_view text) {
  std::string out(kDecl);
  out += "<" + std::string(root) + " xmlns:w=\"" + std::string(kNsW) + "\">\n";
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    out += "  <w:p>\n    <w:r>\n      ";
    append_run_text(out, line, "w:t");
    out += "\n    </w:r>\n  </w:p>\n";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  out += "</" + std::string(root) + ">\n";
  return out;
}

// For each line, the line at its place in the other form of the same
// drawing (a text box's paragraph in "mc:Choice" and in its Fallback), when
// there is one: two copies of one line of the part.
std::vector<std::optional<size_t>> twin_lines(std::string_view xml,
                                              const std::vector<RunningLine>& lines) {
  std::map<size_t, size_t> line_at;  // paragraph offset -> line
  for (size_t i = 0; i < lines.size(); ++i) line_at.emplace(lines[i].begin, i);
  struct Open {
    std::string_view name;
    size_t offset;
  };
  std::vector<Open> open;
  std::map<std::pair<size_t, bool>, size_t> paragraphs;       // (alternate, fallback) -> seen
  std::map<std::tuple<size_t, bool, size_t>, size_t> placed;  // ... and ordinal -> line
  xml::Reader reader(xml);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    if (e->kind == xml::EventKind::kEnd) {
      if (!open.empty()) open.pop_back();
      continue;
    }
    if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
    const std::string_view name = e->local_name();
    if (name == "p") {
      for (size_t k = open.size(); k-- > 1;) {
        const bool fallback = open[k].name == "Fallback";
        if ((!fallback && open[k].name != "Choice") || open[k - 1].name != "AlternateContent")
          continue;
        const size_t ordinal = paragraphs[{open[k - 1].offset, fallback}]++;
        if (auto it = line_at.find(e->offset); it != line_at.end())
          placed[{open[k - 1].offset, fallback, ordinal}] = it->second;
        break;
      }
    }
    if (e->kind == xml::EventKind::kStart) open.push_back({name, e->offset});
  }
  std::vector<std::optional<size_t>> out(lines.size());
  for (const auto& [place, line] : placed) {
    const auto& [alternate, fallback, ordinal] = place;
    if (fallback) continue;
    if (auto twin = placed.find({alternate, true, ordinal}); twin != placed.end()) {
      out[line] = twin->second;
      out[twin->second] = line;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> running_part_anew(std::string_view xml, std::string_view text) {
  const std::vector<RunningLine> lines = running_lines(xml);
  if (lines.empty()) return std::nullopt;
  std::vector<std::string_view> shown;
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    shown.push_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Each paragraph shows as many lines of the text as its line breaks make.
  std::vector<std::string> now;
  size_t next = 0;
  for (const RunningLine& line : lines) {
    const size_t k = static_cast<size_t>(std::ranges::count(line.text, '\n')) + 1;
    if (shown.size() - next < k) return std::nullopt;
    std::string joined(shown[next]);
    for (size_t j = 1; j < k; ++j) (joined += '\n') += shown[next + j];
    now.push_back(std::move(joined));
    next += k;
  }
  if (next != shown.size()) return std::nullopt;
  // A box's line edited in one of its two forms is the line of both.
  const std::vector<std::optional<size_t>> twins = twin_lines(xml, lines);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!twins[i]) continue;
    const size_t j = *twins[i];
    if (lines[i].text == lines[j].text && now[i] != lines[i].text && now[j] == lines[j].text)
      now[j] = now[i];
  }
  struct Change {
    size_t begin, end;
    std::string with;
  };
  std::vector<Change> changes;
  for (size_t i = 0; i < lines.size(); ++i) {
    const RunningLine& line = lines[i];
    if (line.text == now[i]) continue;
    // The paragraph's own texts, not those of a paragraph inside it.
    const std::string_view paragraph = xml.substr(line.begin, line.end - line.begin);
    xml::Reader reader(paragraph);
    struct Text {
      size_t begin, end;
      std::string element;     // the text element its words are written in
      bool character = false;  // a tab or a line break, left out when its words go
    };
    std::vector<Text> places;
    std::vector<std::string> texts;
    // The texts after which something of its own stands before the next
    // (a drawing, a bookmark, a note's mark): the new words are cut there
    // as far into them as it stood. Where only runs or a link begin or end,
    // the changed words stay in the run where the change starts.
    std::vector<size_t> points;
    bool point = false;
    size_t paragraphs = 0, properties = 0;
    std::string_view own_qname;
    for (;;) {
      auto e = reader.next();
      if (!e) return std::nullopt;
      if (e->kind == xml::EventKind::kEof) break;
      const std::string_view local = e->local_name();
      if (local == "p" && e->kind == xml::EventKind::kStart) {
        if (++paragraphs == 1) own_qname = e->qname;
      } else if (local == "p" && e->kind == xml::EventKind::kEnd) {
        --paragraphs;
      }
      if ((local == "rPr" || local == "pPr") && paragraphs == 1) {
        if (e->kind == xml::EventKind::kStart) ++properties;
        if (e->kind == xml::EventKind::kEnd && properties > 0) --properties;
        continue;
      }
      // A tab or a line break among the runs is a character of the line:
      // given other words, it is those words.
      const bool tab = (local == "tab" || local == "br" || local == "cr") && paragraphs == 1 &&
                       properties == 0 && e->kind == xml::EventKind::kEmpty;
      if (properties == 0 &&
          (e->kind == xml::EventKind::kStart || e->kind == xml::EventKind::kEmpty) && !tab &&
          local != "t" && local != "r" && local != "hyperlink" && local != "smartTag" &&
          local != "proofErr" && local != "lastRenderedPageBreak")
        point = true;
      if (tab) {
        if (point && !texts.empty()) points.push_back(texts.size() - 1);
        point = false;
        const std::string_view qname = e->qname;
        places.push_back({e->offset, reader.offset(),
                          std::string(qname.substr(0, qname.size() - local.size())) + "t", true});
        texts.emplace_back(local == "tab" ? "\t" : "\n");
        continue;
      }
      if (local == "t" && paragraphs == 1 && e->kind != xml::EventKind::kEnd) {
        if (point && !texts.empty()) points.push_back(texts.size() - 1);
        point = false;
        Text place{e->offset, 0, std::string(e->qname)};
        std::string shown;
        if (e->kind == xml::EventKind::kStart) {
          for (;;) {
            auto inner = reader.next();
            if (!inner || inner->kind == xml::EventKind::kEof) return std::nullopt;
            if (inner->kind == xml::EventKind::kText) {
              if (!xml::unescape_append(inner->raw, shown)) return std::nullopt;
            } else if (inner->kind == xml::EventKind::kEnd) {
              break;
            } else {
              return std::nullopt;
            }
          }
        }
        place.end = reader.offset();
        places.push_back(place);
        texts.push_back(std::move(shown));
      }
    }
    std::string joined;
    for (const std::string& t : texts) joined += t;
    if (joined != line.text) return std::nullopt;
    auto run_of = [](std::string_view prefix, std::string_view with) {
      std::string out = "<" + std::string(prefix) + "r>";
      append_run_text(out, with, std::string(prefix) + "t");
      return out + "</" + std::string(prefix) + "r>";
    };
    if (places.empty() || joined.empty()) {
      // An empty line given text: a run of it at the paragraph's end.
      if (own_qname.empty()) {  // <w:p/>
        const std::string_view tag =
            paragraph.substr(1, paragraph.find_first_of(" \t\r\n/", 1) - 1);
        const std::string prefix(
            tag.substr(0, tag.find(':') + (tag.find(':') == tag.npos ? 0 : 1)));
        changes.push_back({line.begin, line.end,
                           "<" + std::string(tag) + ">" + run_of(prefix, now[i]) + "</" +
                               std::string(tag) + ">"});
      } else {
        const size_t colon = own_qname.find(':');
        const std::string prefix(colon == own_qname.npos ? "" : own_qname.substr(0, colon + 1));
        const size_t close = line.begin + paragraph.rfind('<');
        changes.push_back({close, close, run_of(prefix, now[i])});
      }
      continue;
    }
    const std::vector<std::string> read = texts;
    if (!replace_changed_texts(texts, line.text, now[i], points)) return std::nullopt;
    for (size_t k = 0; k < places.size(); ++k) {
      if (texts[k] == read[k]) continue;
      std::string with;
      if (!places[k].character || !texts[k].empty())
        append_run_text(with, texts[k], places[k].element);
      changes.push_back(
          {line.begin + places[k].begin, line.begin + places[k].end, std::move(with)});
    }
  }
  std::sort(changes.begin(), changes.end(),
            [](const Change& a, const Change& b) { return a.begin < b.begin; });
  std::string out;
  size_t copied = 0;
  for (const Change& c : changes) {
    if (c.begin < copied) return std::nullopt;
    out.append(xml.substr(copied, c.begin - copied));
    out += c.with;
    copied = c.end;
  }
  out.append(xml.substr(copied));
  return out;
}

namespace {

// Paragraphs of a comment or footnote text, one per line.
std::string note_paragraphs(std::string_view text, std::string_view indent,
                            std::string_view first_run) {
  std::string out;
  size_t start = 0;
  bool first = true;
  for (;;) {
    const size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    out += std::string(indent) + "<w:p>";
    if (first) out += first_run;
    out += "<w:r>";
    append_run_text(out, first && !first_run.empty() ? " " + std::string(line) : std::string(line),
                    "w:t");
    out += "</w:r></w:p>\n";
    first = false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// One line of a part's relationships, laid out as the other lines of ours.
std::string relationship_line(std::string_view id, std::string_view type, std::string_view target,
                              bool external) {
  return "  " +
         package::relationship_element(
             id, std::string(package::kOfficeRelationshipBase) + std::string(type), target,
             external) +
         "\n";
}

// The footnote's own text after its number mark.
std::string footnote_entry(uint64_t n, std::string_view text) {
  return "  <w:footnote w:id=\"" + std::to_string(n) + "\">\n" +
         note_paragraphs(
             text, "    ",
             "<w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:footnoteRef/></w:r>") +
         "  </w:footnote>\n";
}

std::string media_extension(std::string_view head) {
  const std::string lower = to_lower(head);
  if (lower.find("image/jpeg") != std::string::npos) return "jpg";
  if (lower.find("image/jpg") != std::string::npos) return "jpg";
  if (lower.find("image/gif") != std::string::npos) return "gif";
  if (lower.find("image/svg") != std::string::npos) return "svg";
  return "png";
}

class PackageWriter {
 public:
  explicit PackageWriter(const DocxExportPayload& payload)
      : payload_(payload),
        placement_(place_comments(payload.blocks, payload.comments, /*place_unanchored=*/false)) {
    for (std::string_view name :
         {"[Content_Types].xml", "_rels/.rels", "docProps/core.xml", "docProps/app.xml",
          "word/document.xml", "word/_rels/document.xml.rels", "word/styles.xml",
          "word/numbering.xml", "word/comments.xml", "word/footnotes.xml"}) {
      written_.emplace(name);
    }
    kept_header_ = keeps_running_part("word/header1.xml", payload_.header_text);
    kept_footer_ = keeps_running_part("word/footer1.xml", payload_.footer_text);
    // A part of ours only for a text the document has, never an empty one.
    links_.header = kept_header_ || !payload_.header_text.empty();
    links_.footer = kept_footer_ || !payload_.footer_text.empty();
    if (links_.header && !kept_header_) written_.emplace("word/header1.xml");
    if (links_.footer && !kept_footer_) written_.emplace("word/footer1.xml");
    if (!kept_header_) header_anew_ = edited_running_part("word/header1.xml", payload_.header_text);
    if (!kept_footer_) footer_anew_ = edited_running_part("word/footer1.xml", payload_.footer_text);
  }

  Result<std::string> build() {
    std::string base_types = std::string(kDecl) + std::string(kContentTypes);
    // No content type for a header or footer the package does not hold.
    for (auto [held, name] : {std::pair{links_.header, "/word/header1.xml"},
                              std::pair{links_.footer, "/word/footer1.xml"}}) {
      if (held) continue;
      const size_t at = base_types.find(std::string("  <Override PartName=\"") + name);
      base_types.erase(at, base_types.find('\n', at) + 1 - at);
    }
    const std::string content_types = package::merge_extra_content_types(
        base_types, payload_.passthrough_content_types, payload_.passthrough_parts);
    if (auto s = add("[Content_Types].xml", content_types); !s) return fail(s.error());
    if (auto s = add("_rels/.rels", std::string(kDecl) + std::string(kPackageRels)); !s) {
      return fail(s.error());
    }
    if (auto s = add("docProps/core.xml", core_xml()); !s) return fail(s.error());
    if (auto s = add("docProps/app.xml", app_xml()); !s) return fail(s.error());
    if (links_.header && !kept_header_) {
      if (auto s =
              add("word/header1.xml",
                  header_anew_ ? *header_anew_ : header_or_footer("w:hdr", payload_.header_text));
          !s) {
        return fail(s.error());
      }
    }
    if (links_.footer && !kept_footer_) {
      if (auto s =
              add("word/footer1.xml",
                  footer_anew_ ? *footer_anew_ : header_or_footer("w:ftr", payload_.footer_text));
          !s) {
        return fail(s.error());
      }
    }
    std::string comments, footnotes;
    number_notes(comments, footnotes);
    if (auto s = add("word/comments.xml", std::string(kDecl) + "<w:comments xmlns:w=\"" +
                                              std::string(kNsW) + "\">\n" + comments +
                                              "</w:comments>\n");
        !s) {
      return fail(s.error());
    }
    if (auto s = add("word/footnotes.xml", footnotes_xml(footnotes)); !s) return fail(s.error());
    // The body is made before its relationships are written: the elements
    // it keeps as their file wrote them name relationships of their own.
    KeptRelationships kept_rels(payload_.passthrough_parts, written_);
    std::string extra_rels;
    if (auto s = write_media_and_links(extra_rels, kept_rels); !s) return fail(s.error());
    kept_rels.header = links_.header;
    kept_rels.footer = links_.footer;
    links_.kept_relationships = &kept_rels;
    const std::string numbering = numbering_part();
    const std::string document = build_document_xml(payload_, placement_.blocks(), links_);
    kept_rels.add_document_parts();
    extra_rels += kept_rels.lines();
    std::string rels =
        std::string(kDecl) + "<Relationships xmlns=\"" +
        std::string(package::kRelationshipsNamespace) + "\">\n" +
        relationship_line("rId1", "styles", "styles.xml", false) +
        relationship_line("rId2", "numbering", "numbering.xml", false) +
        (links_.header ? relationship_line("rId3", "header", "header1.xml", false) : "") +
        (links_.footer ? relationship_line("rId4", "footer", "footer1.xml", false) : "") +
        relationship_line("rId5", "comments", "comments.xml", false) +
        relationship_line("rId6", "footnotes", "footnotes.xml", false) + extra_rels +
        "</Relationships>\n";
    if (auto s = add("word/_rels/document.xml.rels", rels); !s) return fail(s.error());
    const std::string styles =
        kept_styles_xml(payload_.passthrough_parts, placement_.blocks()).value_or(own_styles_xml());
    if (auto s = add("word/styles.xml", styles); !s) {
      return fail(s.error());
    }
    if (auto s = add("word/numbering.xml", numbering); !s) return fail(s.error());
    if (auto s = add("word/document.xml", document); !s) return fail(s.error());
    auto passed =
        package::write_passthrough_entries(zip_, options_, payload_.passthrough_parts, written_);
    if (!passed) return fail(passed.error());
    return zip_.finish();
  }

 private:
  Status add(std::string_view name, std::string_view data) {
    return zip_.add(name, data, options_);
  }

  // A header or footer part the document came with is written back as it
  // was while its text is the one the editor shows.
  bool keeps_running_part(const std::string& name, std::string_view text) const {
    auto it = payload_.passthrough_parts.find(name);
    if (it == payload_.passthrough_parts.end()) return false;
    auto xml = base64_decode(it->second);
    if (!xml || !is_valid_utf8(*xml)) return false;
    if (running_text(*xml) == text) return true;
    // A text read before empty lines were lines: the part's without them.
    std::string without;
    for (const RunningLine& line : running_lines(*xml)) {
      if (trim_white_space(line.text).empty()) continue;
      if (!without.empty()) without += '\n';
      without += line.text;
    }
    return without == text;
  }

  // The part the document came with, edited where its text changed.
  std::optional<std::string> edited_running_part(const std::string& name,
                                                 std::string_view text) const {
    auto it = payload_.passthrough_parts.find(name);
    if (text.empty() || it == payload_.passthrough_parts.end()) return std::nullopt;
    auto xml = base64_decode(it->second);
    if (!xml || !is_valid_utf8(*xml)) return std::nullopt;
    return running_part_anew(*xml, text);
  }

  // Our numbering, after the file's own where its numbering travels (its
  // lists and the styles that number paragraphs keep their numbers).
  std::string numbering_part() {
    number_lists();
    auto kept = payload_.passthrough_parts.find(kNumberingPart);
    if (kept == payload_.passthrough_parts.end()) return numbering_xml(restarted_lists_);
    auto text = base64_decode(trim_white_space(kept->second));
    if (!text || !is_valid_utf8(*text)) return numbering_xml(restarted_lists_);
    auto places = numbering_places(*text);
    if (!places) return numbering_xml(restarted_lists_);
    const NumberingEntries ours =
        numbering_entries(restarted_lists_, places->abstract_base, places->num_base);
    for (auto& [position, instance] : links_.list_instances) instance += places->num_base;
    links_.numbering_kept = true;
    links_.kept_list_kinds = read_list_kinds(*text);
    std::string out = text->substr(0, places->abstracts_at) + ours.abstracts;
    out += text->substr(places->abstracts_at, places->nums_at - places->abstracts_at) + ours.nums;
    out += text->substr(places->nums_at);
    return out;
  }

  // Each run of list items not broken by another block is one list; a
  // numbered list after the first starts again from 1.
  void number_lists() {
    bool numbered = false;  // the list under way has taken its numbered instance
    uint32_t instance = 0;
    for (size_t i = 0; i < placement_.blocks().size(); ++i) {
      const auto* p = std::get_if<DocxParagraph>(&placement_.blocks()[i]);
      const auto kind = p ? paragraph_list_kind(*p) : std::nullopt;
      if (!kind) {
        numbered = false;
        continue;
      }
      if (*kind != "ordered") {
        links_.list_instances[i] = 1;
        continue;
      }
      if (!numbered) {
        numbered = true;
        instance = ordered_lists_++ == 0 ? 2 : 3 + restarted_lists_++;
      }
      links_.list_instances[i] = instance;
    }
  }

  std::string core_xml() const {
    const std::string author = xml_escape(payload_.author);
    return std::string(kDecl) +
           "<cp:coreProperties "
           "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:dcterms=\"http://purl.org/dc/terms/\" "
           "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n" +
           (payload_.title.empty()
                ? std::string()
                : "  <dc:title>" + xml_escape(payload_.title) + "</dc:title>\n") +
           (author.empty() ? std::string()
                           : "  <dc:creator>" + author +
                                 "</dc:creator>\n"
                                 "  <cp:lastModifiedBy>" +
                                 author + "</cp:lastModifiedBy>\n") +
           "  <cp:revision>2</cp:revision>\n"
           "</cp:coreProperties>\n";
  }

  static std::string app_xml() {
    return std::string(kDecl) +
           "<Properties "
           "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
           "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">\n"
           "  <Application>" +
           xml_escape(kApplicationLabel) +
           "</Application>\n"
           "  <AppVersion>3.0000</AppVersion>\n"
           "</Properties>\n";
  }

  static std::string footnotes_xml(const std::string& entries) {
    return std::string(kDecl) + "<w:footnotes xmlns:w=\"" + std::string(kNsW) +
           "\">\n"
           "  <w:footnote w:type=\"separator\" w:id=\"-1\">\n    <w:p>\n      <w:r>\n"
           "        <w:separator/>\n      </w:r>\n    </w:p>\n  </w:footnote>\n"
           "  <w:footnote w:type=\"continuationSeparator\" w:id=\"0\">\n    <w:p>\n      <w:r>\n"
           "        <w:continuationSeparator/>\n      </w:r>\n    </w:p>\n  </w:footnote>\n" +
           entries + "</w:footnotes>\n";
  }

  // Comments are numbered 1, 2, ... on their own; footnotes likewise. A
  // footnote is found by its own id first; its number and "fn-" number serve
  // as aliases only where no footnote owns that id, so that every body
  // reference keeps its own footnote. A comment keeps its quote in its text
  // only where its passage in the body does not give it.
  void number_notes(std::string& comments, std::string& footnotes) {
    uint64_t comment_count = 0;
    uint64_t footnote_count = 0;
    auto& numbers = links_.footnote_numbers;
    std::vector<uint64_t> record_numbers;
    for (const DocxComment& c : payload_.comments) {
      const std::string_view quote = trim_white_space(c.quote);
      const std::string_view text = trim_white_space(c.text);
      if (c.kind == "footnote") {
        const uint64_t n = ++footnote_count;
        numbers.try_emplace(std::string(trim_white_space(c.id)), n);
        record_numbers.push_back(n);
        footnotes += footnote_entry(n, text);
        continue;
      }
      const uint64_t n = ++comment_count;
      links_.comment_numbers.try_emplace(c.id, n);
      std::string passage;
      if (auto it = placement_.passages.find(c.id); it != placement_.passages.end())
        passage = it->second;
      std::string body = is_real_comment_quote(quote) && trim_white_space(passage) != quote
                             ? "\u00ab" + std::string(quote) + "\u00bb \u2014 " + std::string(text)
                             : std::string(text);
      comments += "  <w:comment w:id=\"" + std::to_string(n) + "\" w:author=\"" +
                  xml_escape(c.author) + "\"" +
                  (c.date.empty() ? "" : " w:date=\"" + xml_escape(c.date) + "\"") + ">\n" +
                  note_paragraphs(body, "    ", "") + "  </w:comment>\n";
    }
    auto add_aliases = [&numbers](uint64_t n) {
      numbers.try_emplace(std::to_string(n), n);
      numbers.try_emplace("fn-" + std::to_string(n), n);
    };
    for (uint64_t n : record_numbers) add_aliases(n);
    // A reference to a footnote the document does not hold gets an empty one.
    for (const DocxBlock& block : payload_.blocks) {
      const auto* p = std::get_if<DocxParagraph>(&block);
      if (!p) continue;
      for (const std::string& raw : p->footnote_ids) {
        const std::string_view id = trim_white_space(raw);
        if (id.empty() || numbers.contains(id)) continue;
        const uint64_t n = ++footnote_count;
        numbers.emplace(std::string(id), n);
        add_aliases(n);
        footnotes += footnote_entry(n, "");
      }
    }
  }

  Status write_media_and_links(std::string& rels, const KeptRelationships& kept_rels) {
    uint64_t link_count = 0;
    uint64_t media_count = 0;
    uint64_t media_name = 0;
    for (size_t i = 0; i < payload_.blocks.size(); ++i) {
      const DocxBlock& block = payload_.blocks[i];
      if (const auto* p = std::get_if<DocxParagraph>(&block)) {
        for (const DocxRun& run : p->runs) {
          if (!run.link_url) continue;
          const std::string_view target = trim_white_space(*run.link_url);
          // A place in the document ("#name") is a link of no relationship.
          if (target.empty() || target.starts_with('#') || links_.hyperlinks.contains(target))
            continue;
          const std::string id = "rIdLink" + std::to_string(++link_count);
          links_.hyperlinks.emplace(std::string(target), id);
          rels += relationship_line(id, "hyperlink", target, true);
        }
      } else if (const auto* img = std::get_if<DocxImage>(&block)) {
        const size_t comma = img->data_url.find(',');
        if (comma == std::string::npos) continue;
        const std::string_view payload =
            trim_white_space(std::string_view(img->data_url).substr(comma + 1));
        auto bytes = base64_decode(payload);
        if (!bytes) continue;
        const uint64_t m = ++media_count;
        const std::string id = "rIdMedia" + std::to_string(m);
        links_.pictures.emplace(i, id);
        // A picture still the one its file stored names that file again.
        if (auto same = kept_media(*img, payload, kept_rels)) {
          rels += relationship_line(id, "image", *same, false);
          continue;
        }
        const std::string extension = media_extension(img->data_url.substr(0, comma));
        // A name the passthrough holds other bytes under stays theirs.
        std::string target;
        for (;;) {
          target = "media/image" + std::to_string(++media_name) + "." + extension;
          auto taken = payload_.passthrough_parts.find("word/" + target);
          if (taken == payload_.passthrough_parts.end() ||
              trim_white_space(taken->second) == payload) {
            break;
          }
        }
        const std::string entry = "word/" + target;
        written_.insert(entry);
        if (auto s = add(entry, *bytes); !s) return s;
        rels += relationship_line(id, "image", target, false);
      }
    }
    return {};
  }

  // The media entry the picture's kept frame names, travelling with the
  // passthrough, when it still holds the picture's bytes (as main-document
  // relationship target).
  std::optional<std::string> kept_media(const DocxImage& img, std::string_view payload,
                                        const KeptRelationships& rels) const {
    const std::string* drawing = kept_element(img.kept, "w:drawing");
    if (!drawing) return std::nullopt;
    std::optional<std::string> embed;
    xml::Reader reader(*drawing);
    for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof && !embed;
         e = reader.next()) {
      if ((e->kind == xml::EventKind::kStart || e->kind == xml::EventKind::kEmpty) &&
          e->local_name() == "blip") {
        embed = xml::resolved_attribute(*e, "embed");
      }
    }
    if (!embed) return std::nullopt;
    auto entry = rels.target_entry(*embed);
    if (!entry || !entry->starts_with("word/media/")) return std::nullopt;
    auto part = payload_.passthrough_parts.find(*entry);
    if (part == payload_.passthrough_parts.end() || trim_white_space(part->second) != payload)
      return std::nullopt;
    return entry->substr(5);
  }

  const DocxExportPayload& payload_;
  DocxCommentPlacement placement_;
  bool kept_header_ = false;
  bool kept_footer_ = false;
  std::optional<std::string> header_anew_, footer_anew_;  // the file's parts, edited
  uint32_t ordered_lists_ = 0;
  uint32_t restarted_lists_ = 0;
  zip::Writer zip_;
  zip::EntryOptions options_;
  package::WrittenNames written_;
  BodyLinks links_;
};

}  // namespace

Result<std::string> build_docx_bytes(const DocxExportPayload& payload) {
  return PackageWriter(payload).build();
}

}  // namespace tavro::docx
