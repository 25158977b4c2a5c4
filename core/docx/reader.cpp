#include "core/docx/docx.h"

#include <algorithm>
#include <array>
#include <set>
#include <type_traits>

#include "core/docx/body_reader.h"
#include "core/docx/kept.h"
#include "core/docx/writer_parts.h"
#include "core/package/package.h"
#include "core/util/base64.h"
#include "core/util/entry_text.h"
#include "core/util/number_text.h"
#include "core/util/read_notes.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/util/zip.h"

namespace tavro::docx {

using document::blocks_to_html;
using document::compute_stats;
using document::DocxBlock;
using document::DocxComment;
using document::DocxDocument;
using document::DocxPageSetup;
using document::DocxParagraph;
using document::DocxPassthroughContentTypes;
using document::DocxPassthroughParts;
using document::DocxRun;
using document::quote_comment_passages;
using document::take_comment_quote;

static_assert(std::is_same_v<DocxPassthroughParts, package::PassthroughParts>);
static_assert(std::is_same_v<DocxPassthroughContentTypes, package::PassthroughContentTypes>);

namespace {

constexpr std::string_view kFootnoteDate = "Nota a pi\u00e8 di pagina";

// The header and footer parts travel with the passthrough, so that a header
// or footer the user did not change is written back as it was, fields and
// all (the writer compares its running text).
constexpr std::array<std::string_view, 10> kKnownParts = {
    "[Content_Types].xml", "_rels/.rels",        "docProps/core.xml",
    "docProps/app.xml",    "word/document.xml",  "word/_rels/document.xml.rels",
    "word/styles.xml",     "word/numbering.xml", "word/comments.xml",
    "word/footnotes.xml"};

// An optional part's text, or nothing when it is absent or unreadable. The
// archive reads an entry whole or not at all, so a damaged part contributes
// nothing, and is noted; text that is not UTF-8 (or UTF-16) likewise.
std::optional<std::string> read_optional_part(zip::Archive& archive, std::string_view name) {
  auto text = read_entry_text(archive, name);
  if (text) xml::note_if_cut_short(name, *text, "letto fin lì");
  return text;
}

// Walks a part's start, empty-element, end and text events until its end or
// its first XML error, keeping whatever the callback gathered.
template <class F>
void scan(std::string_view text, F&& on_event) {
  xml::Reader reader(text);
  for (;;) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::kEof) return;
    on_event(*e);
  }
}

bool is_tag(const xml::Event& e) {
  return e.kind == xml::EventKind::kStart || e.kind == xml::EventKind::kEmpty;
}

// A note's paragraphs: their texts joined by line ends.
struct NoteText {
  std::string buffer;
  bool paragraph_open = false;
  bool in_text = false;
  void start_paragraph() {
    if (paragraph_open || !buffer.empty()) buffer += '\n';
    paragraph_open = true;
  }
  void clear() {
    buffer.clear();
    paragraph_open = false;
  }
  // Takes a paragraph or text event of a note's body, kept where `collecting`;
  // false for any other event.
  bool take(const xml::Event& e, std::string_view name, bool collecting) {
    if (is_tag(e) && name == "p") {
      if (collecting) start_paragraph();
    } else if (e.kind == xml::EventKind::kStart && name == "t") {
      if (collecting) in_text = true;
    } else if (e.kind == xml::EventKind::kEnd && name == "t") {
      in_text = false;
    } else if (e.kind == xml::EventKind::kText) {
      if (collecting && in_text) (void)xml::unescape_append(e.raw, buffer);
    } else {
      return false;
    }
    return true;
  }
};

void read_comments(std::string_view text, std::vector<DocxComment>& comments) {
  bool in_comment = false;
  NoteText note;
  std::string id, author, date;
  scan(text, [&](const xml::Event& e) {
    const std::string_view name = e.local_name();
    if (note.take(e, name, in_comment)) return;
    if (e.kind == xml::EventKind::kStart && name == "comment") {
      note.clear();
      id.clear();
      author.clear();
      date.clear();
      xml::for_each_resolved_attribute(e, [&](std::string_view n, const std::string& value) {
        if (n == "id") id = value;
        if (n == "author") author = value;
        if (n == "date") date = value;
      });
      in_comment = true;
    } else if (e.kind == xml::EventKind::kEnd && name == "comment" && in_comment) {
      DocxComment c;
      c.text = note.buffer;
      take_comment_quote(c);
      c.id = id.empty() ? "c-" + std::to_string(comments.size() + 1) : id;
      c.author = author;
      c.date = date;
      comments.push_back(std::move(c));
      in_comment = false;
    }
  });
}

// Every footnote of the part but the separators, each with its own text as
// written (an empty one too, so that its reference keeps a footnote).
std::vector<DocxComment> read_footnotes(std::string_view text, const std::string& author) {
  std::vector<DocxComment> notes;
  bool collecting = false;
  NoteText note;
  std::string id;
  scan(text, [&](const xml::Event& e) {
    const std::string_view name = e.local_name();
    if (note.take(e, name, collecting)) return;
    if (e.kind == xml::EventKind::kStart && name == "footnote") {
      note.clear();
      id.clear();
      bool skipped = false;
      xml::for_each_resolved_attribute(e, [&](std::string_view n, const std::string& value) {
        if (n == "type" && (value == "separator" || value == "continuationSeparator")) {
          skipped = true;
        }
        if (n == "id") {
          id = value;
          if (id == "0" || id == "-1") skipped = true;
        }
      });
      collecting = !skipped;
    } else if (e.kind == xml::EventKind::kEnd && name == "footnote" && collecting) {
      collecting = false;
      const size_t n = notes.size() + 1;
      DocxComment c;
      c.quote = "Nota [" + std::to_string(n) + "]";
      c.text = trim_white_space(note.buffer);
      c.id = "fn-" + (id.empty() ? std::to_string(n) : id);
      c.author = author;
      c.date = kFootnoteDate;
      c.kind = "footnote";
      notes.push_back(std::move(c));
    }
  });
  return notes;
}

StringTable read_relationships(std::string_view text) {
  StringTable table;
  scan(text, [&](const xml::Event& e) {
    if (!is_tag(e) || e.local_name() != "Relationship") return;
    auto id = xml::resolved_attribute(e, "Id");
    auto target = xml::resolved_attribute(e, "Target");
    if (id && target && !id->empty() && !target->empty()) table[*id] = *target;
  });
  return table;
}

StringTable read_media(zip::Archive& archive) {
  StringTable media;
  for (size_t i = 0; i < archive.size(); ++i) {
    const std::string& name = archive.entry(i).name;
    if (!name.starts_with("word/media/")) continue;
    auto content = archive.read(i);
    if (!content || content->empty()) continue;
    std::string_view key = name;
    while (key.starts_with("word/")) key.remove_prefix(5);
    const std::string lower = to_lower(name);
    std::string_view type = "image/png";
    if (lower.ends_with(".jpg") || lower.ends_with(".jpeg") ||
        std::string_view(*content).starts_with("\xFF\xD8\xFF")) {
      type = "image/jpeg";
    } else if (lower.ends_with(".gif")) {
      type = "image/gif";
    } else if (lower.ends_with(".svg")) {
      type = "image/svg+xml";
    }
    media[std::string(key)] = "data:" + std::string(type) + ";base64," + base64_encode(*content);
  }
  return media;
}

StringTable list_kinds_of(std::string_view text) {
  StringTable kinds;
  StringTable abstract_kinds;
  std::optional<std::string> current_num, current_abstract;
  scan(text, [&](const xml::Event& e) {
    const std::string_view name = e.local_name();
    if (e.kind == xml::EventKind::kEnd) {
      if (name == "num") current_num.reset();
      if (name == "abstractNum") current_abstract.reset();
      return;
    }
    if (!is_tag(e)) return;
    if (name == "abstractNum") {
      current_abstract = xml::resolved_attribute(e, "abstractNumId");
    } else if (name == "numFmt") {
      if (current_abstract && !abstract_kinds.contains(*current_abstract)) {
        auto val = xml::resolved_attribute(e, "val");
        if (val)
          abstract_kinds[*current_abstract] = to_lower(*val) == "bullet" ? "bullet" : "ordered";
      }
    } else if (name == "num") {
      current_num = xml::resolved_attribute(e, "numId");
    } else if (name == "abstractNumId") {
      if (!current_num) return;
      auto val = xml::resolved_attribute(e, "val");
      if (!val) return;
      std::string kind;
      if (auto it = abstract_kinds.find(*val); it != abstract_kinds.end()) {
        kind = it->second;
      } else {
        kind = *val == "2" ? "ordered" : "bullet";
      }
      kinds[*current_num] = std::move(kind);
    }
  });
  return kinds;
}

// The relationship ids of the body's default header and footer, from the
// last section that names them.
struct RunningParts {
  std::string header, footer;
};

// The section properties of the main document, in one scan of it.
struct Section {
  DocxPageSetup setup;
  RunningParts running;
};

Section read_section(std::string_view text) {
  Section section;
  DocxPageSetup& setup = section.setup;
  scan(text, [&](const xml::Event& e) {
    if (!is_tag(e)) return;
    const std::string_view name = e.local_name();
    if (name == "sectPr") {
      setup.columns = 1;  // a section that says nothing of columns has one
    } else if (name == "headerReference" || name == "footerReference") {
      auto type = xml::resolved_attribute(e, "type");
      if (type && *type != "default") return;
      if (auto id = xml::resolved_attribute(e, "id"))
        (name == "headerReference" ? section.running.header : section.running.footer) = *id;
    } else if (name == "pgSz") {
      uint32_t w = 0, h = 0;
      if (auto v = xml::resolved_attribute(e, "w")) w = parse_attr_u32(*v).value_or(0);
      if (auto v = xml::resolved_attribute(e, "h")) h = parse_attr_u32(*v).value_or(0);
      auto orient = xml::resolved_attribute(e, "orient");
      if ((orient && *orient == "landscape") || w > h) setup.orientation = "landscape";
      const uint32_t m = std::min(w, h);
      if (m >= 12100 && m <= 12400) {
        setup.format = "LETTER";
      } else if (m > 0) {
        setup.format = "A4";
      }
    } else if (name == "pgMar") {
      xml::for_each_resolved_attribute(e, [&](std::string_view n, const std::string& value) {
        if (n != "top" && n != "left") return;
        if (auto twips = parse_attr_u32(value)) setup.margin_twips = *twips;
      });
    } else if (name == "cols") {
      // Each section says its own columns, one where it names no number; the
      // document's last section is the one read, not the widest before it.
      setup.columns = 1;
      if (auto v = xml::resolved_attribute(e, "num")) {
        if (auto n = parse_attr_u32(*v))
          setup.columns = std::max<uint32_t>(std::min<uint32_t>(*n, 3), 1);
      }
    } else if (name == "docGrid") {
      if (auto v = xml::resolved_attribute(e, "watermark"); v && !trim_white_space(*v).empty())
        setup.watermark = *v;
    } else if (name == "lnNumType") {
      setup.line_numbers = true;
    }
  });
  return section;
}

// The entry name of a relationship target of the main document.
std::string word_entry(std::string_view target) {
  if (target.starts_with('/')) {
    while (target.starts_with('/')) target.remove_prefix(1);
    return std::string(target);
  }
  return "word/" + std::string(target);
}

std::string rels_entry(std::string_view part) {
  const size_t slash = part.rfind('/');
  if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
  return std::string(part.substr(0, slash + 1)) + "_rels/" + std::string(part.substr(slash + 1)) +
         ".rels";
}

// Puts the default header (or footer) under the name the writer gives it,
// "word/header1.xml", and its relationships beside it; what stood under that
// name takes the other's place.
using Moves = std::vector<std::pair<std::string, std::string>>;

void settle_running_part(DocxPassthroughParts& parts, const std::string& found,
                         const std::string& settled, Moves& moves) {
  if (found == settled || !parts.contains(found)) return;
  moves.emplace_back(found, settled);
  moves.emplace_back(settled, found);
  auto take = [&parts](const std::string& name) -> std::optional<std::string> {
    auto node = parts.extract(name);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
  };
  auto swap_entries = [&](const std::string& a, const std::string& b) {
    std::optional<std::string> va = take(a), vb = take(b);
    if (va) parts[b] = std::move(*va);
    if (vb) parts[a] = std::move(*vb);
  };
  swap_entries(found, settled);
  swap_entries(rels_entry(found), rels_entry(settled));
}

// A part under the writer's name that is not the default header (or
// footer) moves aside, so that it is never written back as one.
void move_aside(DocxPassthroughParts& parts, const std::string& settled, Moves& moves) {
  if (!parts.contains(settled)) return;
  const std::string stem = settled.substr(0, settled.size() - std::string_view("1.xml").size());
  for (int k = 2;; ++k) {
    const std::string other = stem + std::to_string(k) + ".xml";
    if (parts.contains(other) || parts.contains(rels_entry(other))) continue;
    moves.emplace_back(settled, other);
    auto part = parts.extract(settled);
    parts[other] = std::move(part.mapped());
    if (auto rels = parts.extract(rels_entry(settled)); !rels.empty())
      parts[rels_entry(other)] = std::move(rels.mapped());
    return;
  }
}

// The file's relationships of its main document, kept for the elements that
// name them, pointing at their parts where the passthrough now holds them
// (`moves`: entry -> where it went, all at once).
std::string moved_relationships(std::string_view rels, const Moves& moves) {
  if (moves.empty()) return std::string(rels);
  return xml::rewrite_tags(rels, [&](const xml::Event& e) {
    xml::TagChange change;
    if (e.local_name() != "Relationship") return change;
    auto target = xml::resolved_attribute(e, "Target");
    if (!target || xml::resolved_attribute(e, "TargetMode") == "External") return change;
    const std::string entry = relationship_entry(*target);
    for (const auto& [from, to] : moves) {
      if (from != entry) continue;
      // Our headers and footers stand beside the main document.
      change.attributes.emplace_back("Target", xml::escape(std::string_view(to).substr(5)));
      break;
    }
    return change;
  });
}

bool has_kept_forms(const DocxDocument& doc) {
  if (doc.page_setup.kept) return true;
  for (const DocxBlock& block : doc.blocks) {
    const bool kept = std::visit(
        [](const auto& b) {
          using B = std::decay_t<decltype(b)>;
          if constexpr (std::is_same_v<B, DocxParagraph>) {
            if (b.kept) return true;
            for (const DocxRun& run : b.runs) {
              if (run.kept) return true;
            }
            return false;
          } else if constexpr (std::is_same_v<B, document::DocxPageBreak>) {
            return false;
          } else {
            return b.kept.has_value();
          }
        },
        block);
    if (kept) return true;
  }
  return false;
}

// Whether the main document names parts our writer does not make (its
// settings, theme, fonts, ...).
bool names_parts_of_its_own(std::string_view rels) {
  static constexpr std::string_view kOurs[] = {"styles",   "numbering", "header", "footer",
                                               "comments", "footnotes", "image",  "hyperlink"};
  bool found = false;
  scan(rels, [&](const xml::Event& e) {
    if (found || !is_tag(e) || e.local_name() != "Relationship") return;
    const std::string type_text = xml::resolved_attribute(e, "Type").value_or("");
    std::string_view type = type_text;
    if (type.empty()) return;
    type = type.substr(type.rfind('/') + 1);
    found = std::find(std::begin(kOurs), std::end(kOurs), type) == std::end(kOurs);
  });
  return found;
}

// Whether a numbering part is one our writer made (it then need not travel).
bool numbering_is_ours(std::string_view text) {
  size_t instances = 0;
  for (size_t at = text.find("<w:num w:numId="); at != std::string_view::npos;
       at = text.find("<w:num w:numId=", at + 1)) {
    ++instances;
  }
  return instances >= 2 && text == numbering_xml(static_cast<uint32_t>(instances - 2));
}

}  // namespace

StringTable read_list_kinds(std::string_view numbering_xml) { return list_kinds_of(numbering_xml); }

document::DocxPageSetup page_setup_of(std::string_view section_xml) {
  return read_section(section_xml).setup;
}

std::optional<std::string> extract_simple_tag(std::string_view xml, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const size_t start = xml.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const size_t from = start + open.size();
  const size_t end = xml.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(xml.substr(from, end - from));
}

std::optional<std::string> extract_all_w_t(std::string_view xml) {
  std::string out;
  bool in_t = false;
  scan(xml, [&](const xml::Event& e) {
    if (e.kind == xml::EventKind::kStart && e.local_name() == "t") {
      in_t = true;
    } else if (e.kind == xml::EventKind::kEnd && e.local_name() == "t") {
      in_t = false;
    } else if (e.kind == xml::EventKind::kText && in_t) {
      (void)xml::unescape_append(e.raw, out);
    }
  });
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<RunningLine> running_lines(std::string_view xml) {
  std::vector<RunningLine> open;
  std::vector<RunningLine> lines;
  bool in_t = false;
  size_t in_properties = 0;  // a paragraph's tab stops are no tabs of its text
  xml::Reader reader(xml);
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == xml::EventKind::kEof) break;
    const xml::Event& e = *event;
    const std::string_view name = e.local_name();
    if (name == "pPr" && e.kind == xml::EventKind::kStart) ++in_properties;
    if (name == "pPr" && e.kind == xml::EventKind::kEnd && in_properties > 0) --in_properties;
    if (in_properties > 0) continue;
    if (e.kind == xml::EventKind::kStart && name == "p") {
      open.emplace_back();
      open.back().begin = e.offset;
    } else if (e.kind == xml::EventKind::kEmpty && name == "p") {
      lines.push_back({{}, false, e.offset, reader.offset()});  // an empty line is a line too
    } else if (e.kind == xml::EventKind::kEnd && name == "p") {
      if (open.empty()) continue;
      RunningLine line = std::move(open.back());
      open.pop_back();
      line.end = reader.offset();
      lines.push_back(std::move(line));
    } else if (open.empty()) {
      continue;
    } else if (is_tag(e) && (name == "fldSimple" || name == "fldChar" || name == "instrText")) {
      open.back().field = true;
    } else if (e.kind == xml::EventKind::kEmpty && name == "tab") {
      open.back().text += '\t';
    } else if (e.kind == xml::EventKind::kEmpty && (name == "br" || name == "cr")) {
      open.back().text += '\n';
    } else if (e.kind == xml::EventKind::kStart && name == "t") {
      in_t = true;
    } else if (e.kind == xml::EventKind::kEnd && name == "t") {
      in_t = false;
    } else if (e.kind == xml::EventKind::kText && in_t) {
      (void)xml::unescape_append(e.raw, open.back().text);
    }
  }
  // A line that holds a field (a page number, a date) shows another text on
  // every page: it is left out rather than frozen to one. Empty lines stand
  // between lines of text; those before the first and after the last show
  // nothing.
  std::erase_if(lines, [](const RunningLine& line) { return line.field; });
  auto blank = [](const RunningLine& line) { return trim_white_space(line.text).empty(); };
  auto first = std::find_if_not(lines.begin(), lines.end(), blank);
  auto last = std::find_if_not(lines.rbegin(), lines.rend(), blank).base();
  if (first >= last) return {};
  return {std::make_move_iterator(first), std::make_move_iterator(last)};
}

std::string running_text(std::string_view xml) {
  std::string out;
  bool first = true;
  for (const RunningLine& line : running_lines(xml)) {
    if (!first) out += '\n';
    first = false;
    out += line.text;
  }
  return out;
}

Result<DocxDocument> parse_docx_bytes(std::string_view bytes) {
  zip::Limits limits;
  limits.max_entry_size = kMaxEntryBytes;
  auto opened = zip::Archive::open(bytes, limits);
  if (!opened) return fail("Invalid .docx ZIP archive: " + opened.error());
  zip::Archive& archive = *opened;
  if (auto allowed = archive.check_every_entry(); !allowed) {
    return fail("Cannot read the .docx package: " + allowed.error());
  }

  // What the package does not say stays empty: no title, author, header or
  // footer is made up for it.
  DocxDocument doc;

  if (auto core = read_optional_part(archive, "docProps/core.xml")) {
    auto take = [&](std::string_view tag, std::string& field) {
      auto raw = extract_simple_tag(*core, tag);
      if (!raw) return;
      auto value = xml::unescape(*raw);
      if (value && !trim_white_space(*value).empty()) field = std::move(*value);
    };
    take("dc:title", doc.title);
    take("dc:creator", doc.author);
  }

  if (auto text = read_optional_part(archive, "word/comments.xml"))
    read_comments(*text, doc.comments);
  if (auto text = read_optional_part(archive, "word/footnotes.xml")) {
    for (DocxComment& note : read_footnotes(*text, doc.author))
      doc.comments.push_back(std::move(note));
  }

  StringTable relationships;
  if (auto text = read_optional_part(archive, "word/_rels/document.xml.rels")) {
    relationships = read_relationships(*text);
  }
  const StringTable media = read_media(archive);
  StringTable list_kinds;
  std::optional<std::string> numbering = read_optional_part(archive, kNumberingPart);
  if (numbering) list_kinds = read_list_kinds(*numbering);
  // The file's own numbering travels, so that its lists keep their numbers
  // and the styles that number their paragraphs keep theirs.
  const bool numbering_kept = numbering && !numbering_is_ours(*numbering);

  auto main_index = archive.find("word/document.xml");
  if (!main_index) {
    return fail("Missing word/document.xml in .docx: specified file not found in archive");
  }
  auto main = archive.read(*main_index);
  if (!main) return fail("Failed reading word/document.xml: " + main.error());
  if (auto decoded = xml::decode_to_utf8(*main); !decoded) {
    return fail("Failed reading word/document.xml: " + decoded.error());
  }
  if (!is_valid_utf8(*main)) {
    return fail("Failed reading word/document.xml: stream did not contain valid UTF-8");
  }

  auto passthrough = package::extract_passthrough_entries(archive, kKnownParts, {});
  doc.passthrough_parts = std::move(passthrough.parts);
  doc.passthrough_content_types = std::move(passthrough.content_types);

  const Section section = read_section(*main);
  const RunningParts& refs = section.running;
  Moves moves;
  auto take_running = [&](const std::string& id, const std::string& settled, std::string& field) {
    auto rel = relationships.find(id);
    if (id.empty() || rel == relationships.end()) {
      return move_aside(doc.passthrough_parts, settled, moves);
    }
    const std::string entry = word_entry(rel->second);
    if (auto text = read_optional_part(archive, entry)) field = running_text(*text);
    settle_running_part(doc.passthrough_parts, entry, settled, moves);
  };
  take_running(refs.header, "word/header1.xml", doc.header_text);
  take_running(refs.footer, "word/footer1.xml", doc.footer_text);
  std::optional<std::string> kept_rels = read_optional_part(archive, kDocumentRelsPart);
  if (numbering_kept)
    doc.passthrough_parts[std::string(kNumberingPart)] = base64_encode(*numbering);

  // The styles part travels too, so that the writer keeps the fonts, sizes
  // and styles the document was made with.
  StyleColours colours;
  if (auto styles = read_optional_part(archive, "word/styles.xml")) {
    colours = read_style_colours(*styles);
    doc.passthrough_parts["word/styles.xml"] = base64_encode(*styles);
  }
  BodyExtras extras;
  auto blocks = parse_word_document_xml(*main, relationships, media, list_kinds, colours, &extras,
                                        numbering_kept);
  if (!blocks) return fail(std::move(blocks.error()));
  doc.blocks = std::move(*blocks);
  xml::note_if_cut_short("word/document.xml", *main,
                         "letto fin lì: " + std::to_string(doc.blocks.size()) + " blocchi");
  doc.page_setup = section.setup;
  if (extras.final_section) {
    doc.page_setup.kept = KeptForm{kept_digest(document::page_setup_fields(doc.page_setup)),
                                   {{"w:sectPr", std::move(*extras.final_section)}}};
  }
  // The file's relationships travel for the elements kept as written that
  // name them, and for the parts of its own the document needs.
  if (kept_rels && (has_kept_forms(doc) || names_parts_of_its_own(*kept_rels))) {
    doc.passthrough_parts[std::string(kDocumentRelsPart)] =
        base64_encode(moved_relationships(*kept_rels, moves));
  }
  // A comment no run carries (one anchored nowhere, or in a table kept as
  // written) is placed by no writer where the format lets it stand nowhere.
  std::set<std::string, std::less<>> carried;
  for (const DocxBlock& block : doc.blocks) {
    if (const auto* p = std::get_if<DocxParagraph>(&block)) {
      for (const DocxRun& run : p->runs)
        carried.insert(run.comment_ids.begin(), run.comment_ids.end());
    }
  }
  for (DocxComment& c : doc.comments) {
    if (c.kind != "footnote" && !carried.contains(c.id)) c.anchored = false;
  }

  quote_comment_passages(doc.comments, doc.blocks);

  for (const DocxBlock& block : doc.blocks) {
    const auto* p = std::get_if<DocxParagraph>(&block);
    if (!p) continue;
    for (const DocxRun& run : p->runs) {
      if (run.revision) doc.track_changes = true;
    }
  }
  doc.html = blocks_to_html(doc.blocks);
  doc.stats = compute_stats(doc.blocks, doc.comments.size());
  doc.engine = kEngineLabel;
  return doc;
}

}  // namespace tavro::docx
