#include "core/odt/odt.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/odf/inline_text.h"
#include "core/odt/kept_pieces.h"
#include "core/util/base64.h"
#include "core/util/changed_text.h"
#include "core/util/function_ref.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/util/xml_fragment.h"
#include "core/util/xml_tags.h"

namespace tavro::odf {
namespace {

using document::DocxBlock;
using document::DocxImage;
using document::DocxParagraph;
using document::DocxRun;
using document::DocxTable;

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view kBodyIndent = "      ";

// A comment's date as ODF takes it (an ISO date, a time optional), or
// nothing when it is not one: "2026-10-22 14:15" -> "2026-10-22T14:15:00".
std::optional<std::string> iso_date_time(std::string_view date) {
  auto digits = [&date](size_t at, size_t n) {
    if (date.size() < at + n) return false;
    for (size_t i = at; i < at + n; ++i) {
      if (date[i] < '0' || date[i] > '9') return false;
    }
    return true;
  };
  date = trim_white_space(date);
  if (date.size() < 10 || !digits(0, 4) || date[4] != '-' || !digits(5, 2) || date[7] != '-' ||
      !digits(8, 2)) {
    return std::nullopt;
  }
  std::string out(date.substr(0, 10));
  if (date.size() == 10) return out + "T00:00:00";
  if ((date[10] != 'T' && date[10] != ' ') || !digits(11, 2) || date.size() < 16 ||
      date[13] != ':' || !digits(14, 2)) {
    return std::nullopt;
  }
  out += 'T';
  out += date.substr(11, 5);
  if (date.size() == 16) return out + ":00";
  if (date[16] != ':' || !digits(17, 2)) return std::nullopt;
  for (char c : date.substr(19)) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'Z' || c == '+' || c == '-' || c == ':'))
      return std::nullopt;
  }
  return out + std::string(date.substr(16));
}

// Paragraphs of a comment or note text, one per line.
std::string note_paragraphs(std::string_view text) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    out +=
        "<text:p>" +
        inline_text(text.substr(start, end == std::string_view::npos ? text.npos : end - start)) +
        "</text:p>";
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// The first tag named `local` (a local name) of `piece` with its attribute
// `qname` set to `value`, added where the tag lacks it, or left out for
// nothing; `piece` as it stands when no tag has that name.
std::string with_attribute(std::string_view piece, std::string_view local, std::string_view qname,
                           const std::optional<std::string>& value) {
  xml::Reader reader(piece);
  for (;;) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::kEof) return std::string(piece);
    if ((e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) ||
        e->local_name() != local) {
      continue;
    }
    bool has = false;
    auto it = e->attributes();
    for (auto a = it.next(); a; a = it.next()) has = has || (*a && (*a)->qname == qname);
    const size_t tag = e->offset;
    if (has) {
      bool done = false;
      return xml::rewrite_tags(piece, [&](const xml::Event& t) {
        xml::TagChange change;
        if (!done && t.offset == tag) {
          change.attributes.emplace_back(qname, value);
          done = true;
        }
        return change;
      });
    }
    if (!value) return std::string(piece);
    const size_t at = static_cast<size_t>(e->raw.data() + e->raw.size() - piece.data());
    std::string out(piece.substr(0, at));
    out += " " + std::string(qname) + "=\"" + *value + "\"";
    out += piece.substr(at);
    return out;
  }
}

// A style element whose properties element `element` ("text-properties")
// leaves out the attributes of local names `drop` and takes `add` (" a=\"v\"
// ..."): made where the style has none.
std::string with_properties(std::string_view style, std::string_view element,
                            const std::set<std::string_view>& drop, std::string_view add) {
  std::string out = xml::rewrite_tags(style, [&](const xml::Event& e) {
    xml::TagChange change;
    if (e.local_name() != element) return change;
    auto it = e.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (*a && drop.contains((*a)->local_name()))
        change.attributes.emplace_back((*a)->qname, std::nullopt);
    }
    return change;
  });
  xml::Reader reader(out);
  std::optional<size_t> style_end;  // past the style's start tag
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
    const size_t raw_end = static_cast<size_t>(e->raw.data() + e->raw.size() - out.data());
    if (e->local_name() == element) {
      out.insert(raw_end, add);
      return out;
    }
    if (!style_end && e->kind == xml::EventKind::kStart) {
      const size_t gt = out.find('>', raw_end);
      if (gt == std::string::npos) return out;
      style_end = gt + 1;
    }
  }
  if (!style_end || add.empty()) return out;
  out.insert(*style_end, "<style:" + std::string(element) + std::string(add) + "/>");
  return out;
}

// Kept pieces checked for the well-formed element they must be once per
// text: the objects of one document often carry the same piece.
class KeptCheck {
 public:
  const std::string* operator()(const std::optional<KeptForm>& kept, std::string_view name) {
    const std::string* xml = kept_xml(kept, name);
    if (!xml) return nullptr;
    auto group = checked_.find(name);
    if (group == checked_.end()) group = checked_.try_emplace(std::string(name)).first;
    auto& by_text = group->second;
    auto [it, added] = by_text.try_emplace(*xml, false);
    if (added) it->second = kept_element(kept, name) != nullptr;
    return it->second ? xml : nullptr;
  }

 private:
  std::map<std::string, std::unordered_map<std::string_view, bool>, std::less<>> checked_;
};

// The kept automatic styles the body's objects name, written once each, and
// the names they take, which our own automatic styles and tables leave to them.
class KeptStyles {
 public:
  explicit KeptStyles(const std::vector<DocxBlock>& blocks) {
    std::unordered_set<std::string_view> seen;
    std::set<std::string, std::less<>> block_tables;  // the tables one block names
    auto reserve = [this, &seen, &block_tables](const std::optional<KeptForm>& kept) {
      if (!kept) return;
      for (const auto& [key, xml] : kept->xml) {
        if (!seen.insert(xml).second) {
          // A block holding what another holds as written (a copied
          // table) names its tables too.
          if (xml.find("table:table") == std::string::npos) continue;
        }
        xml::Reader r(xml);
        for (auto e = r.next(); e && e->kind != xml::EventKind::kEof; e = r.next()) {
          if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
          const std::string_view n = e->local_name();
          if (n != "style" && n != "list-style" && n != "table") continue;
          auto name = xml::resolved_attribute(*e, "name");
          if (!name) continue;
          if (n == "table") block_tables.insert(*name);
          reserved_.insert(std::move(*name));
        }
      }
    };
    for (const DocxBlock& block : blocks) {
      block_tables.clear();
      if (const auto* p = std::get_if<DocxParagraph>(&block)) {
        reserve(p->kept);
        for (const DocxRun& run : p->runs) reserve(run.kept);
      } else if (const auto* t = std::get_if<DocxTable>(&block)) {
        reserve(t->kept);
      } else if (const auto* image = std::get_if<DocxImage>(&block)) {
        reserve(image->kept);
      }
      for (const std::string& name : block_tables) ++table_holders_[name];
    }
  }
  bool reserved(std::string_view name) const { return reserved_.contains(name); }
  // A table's name as read, for a table written anew: kept where no other
  // block names a table so and no table of this save took it, so that
  // references to the table by name still find it; else a fresh one.
  std::string table_name(std::string_view read, size_t& count) {
    auto holders = table_holders_.find(read);
    if (!read.empty() && holders != table_holders_.end() && holders->second == 1 &&
        tables_named_.insert(std::string(read)).second)
      return std::string(read);
    return fresh("Table", count);
  }
  // Our fixed styles keep their names: a kept one of such a name is left out.
  static constexpr std::string_view kFixed[] = {"T_B",  "T_I",      "T_BI",      "PageBreak",
                                                "Cell", "L_Bullet", "L_Numbered"};
  // A name made of `prefix` and the next number that no kept style takes.
  std::string fresh(std::string_view prefix, size_t& count) const {
    for (;;) {
      std::string name = std::string(prefix) + std::to_string(++count);
      if (!reserved(name)) return name;
    }
  }
  // Well-formed style elements, one after the other; the first of a name holds.
  void add(std::string_view list) {
    if (!lists_.insert(list).second) return;
    const std::string wrapped = "<k>" + std::string(list) + "</k>";
    auto split = xml::element_children(wrapped);
    if (!split) return;
    for (const auto& child : split->children) {
      // Automatic styles only: a style, a list style, a data style.
      if (child.local_name != "style" && !child.local_name.ends_with("-style")) continue;
      xml::Reader r(child.text);
      auto e = r.next();
      if (!e || e->kind == xml::EventKind::kEof) continue;
      if (written_.insert(xml::resolved_attribute(*e, "name").value_or("")).second) {
        definitions_ += "    ";
        definitions_ += child.text;
        definitions_ += "\n";
      }
    }
  }
  const std::string& definitions() const { return definitions_; }

 private:
  std::set<std::string, std::less<>> reserved_;
  std::map<std::string, size_t, std::less<>> table_holders_;  // blocks naming each table
  std::set<std::string, std::less<>> tables_named_;           // read names tables kept
  std::set<std::string, std::less<>> written_{std::begin(kFixed), std::end(kFixed)};
  std::unordered_set<std::string_view> lists_;  // added already
  std::string definitions_;
};

// Whether a kept paragraph style starts a page (a page style of its own, a
// break before).
bool style_starts_page(std::string_view style) {
  xml::Reader reader(style);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
    if (!xml::resolved_attribute(*e, "master-page-name").value_or("").empty() ||
        xml::resolved_attribute(*e, "break-before") == "page") {
      return true;
    }
  }
  return false;
}

// The run format a paragraph's own style gives its text, which a run that
// lacks it must undo.
struct BaseFormat {
  bool bold = false, italic = false, underline = false, strike = false;
  bool colour = false, highlight = false, position = false;
};
BaseFormat base_format(const std::string* style) {
  BaseFormat base;
  if (!style) return base;
  xml::Reader reader(*style);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    if ((e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) ||
        e->local_name() != "text-properties") {
      continue;
    }
    const auto has = [&](std::string_view name, std::initializer_list<std::string_view> off) {
      auto v = xml::resolved_attribute(*e, name);
      return v && std::find(off.begin(), off.end(), *v) == off.end();
    };
    base.bold = has("font-weight", {"normal", "100", "200", "300", "400", "500"});
    base.italic = has("font-style", {"normal"});
    base.underline = has("text-underline-style", {"none"});
    base.strike = has("text-line-through-style", {"none"});
    base.colour = has("color", {}) && !has("use-window-font-color", {"false"});
    base.highlight = has("background-color", {"transparent"});
    base.position = has("text-position", {"0%", "0% 100%"});
    break;
  }
  return base;
}

// The text styles of the runs: bold and italic alone by their fixed names,
// any other format an automatic style of its own, made once.
class TextStyles {
 public:
  explicit TextStyles(const KeptStyles& kept) : kept_(kept) {}

  std::string name_of(const DocxRun& run, const BaseFormat& base = {}) {
    const std::string undone = undone_of(run, base);
    const std::string properties = properties_of(run) + undone;
    if (properties.empty()) return {};
    if (undone.empty() && !has_more_than_weight_and_slant(run)) {
      return run.bold && run.italic ? "T_BI" : run.bold ? "T_B" : "T_I";
    }
    auto it = names_.find(properties);
    if (it == names_.end()) {
      it = names_.emplace(properties, kept_.fresh("T", count_)).first;
      order_.push_back(&*it);
    }
    return it->second;
  }

  // A run's kept style whose format changed: what it says beyond the
  // model's format stays, the format is ours; made once under a name of ours.
  std::string name_of_kept(const std::string& style, const DocxRun& run, const BaseFormat& base) {
    static const std::set<std::string_view> kModelled = {"font-weight",
                                                         "font-style",
                                                         "text-underline-style",
                                                         "text-underline-width",
                                                         "text-underline-color",
                                                         "text-underline-type",
                                                         "text-line-through-style",
                                                         "text-line-through-type",
                                                         "color",
                                                         "use-window-font-color",
                                                         "background-color",
                                                         "font-size",
                                                         "font-family",
                                                         "font-name",
                                                         "text-position"};
    std::string spliced = with_properties(style, "text-properties", kModelled,
                                          properties_of(run) + undone_of(run, base));
    auto [it, added] = kept_names_.try_emplace(spliced);
    if (added) {
      it->second = kept_.fresh("T", count_);
      kept_definitions_ +=
          "    " + with_attribute(spliced, "style", "style:name", it->second) + "\n";
    }
    return it->second;
  }

  // The automatic styles made, in the order first used.
  std::string definitions() const {
    std::string out;
    for (const auto* entry : order_) out += "    " + definition(entry->second, entry->first) + "\n";
    return out + kept_definitions_;
  }
  static std::string definition(std::string_view name, std::string_view properties) {
    return "<style:style style:name=\"" + std::string(name) +
           "\" style:family=\"text\"><style:text-properties" + std::string(properties) +
           "/></style:style>";
  }

 private:
  static std::optional<std::string> hex(const std::optional<std::string>& colour) {
    if (!colour) return std::nullopt;
    std::string_view v = *colour;
    while (v.starts_with('#')) v.remove_prefix(1);
    if (v.size() != 6 || !std::all_of(v.begin(), v.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c));
        })) {
      return std::nullopt;
    }
    return "#" + std::string(v);
  }
  static std::string family(const std::optional<std::string>& family) {
    if (!family) return {};
    std::string_view name =
        trim_white_space(std::string_view(*family).substr(0, family->find(',')));
    while (!name.empty() && (name.front() == '"' || name.front() == '\'')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == '"' || name.back() == '\'')) name.remove_suffix(1);
    return std::string(name);
  }
  static bool has_more_than_weight_and_slant(const DocxRun& run) {
    return run.underline || run.strike || hex(run.color) || hex(run.highlight) ||
           (run.font_size && *run.font_size) || !family(run.font_family).empty() ||
           run.vert_align == "superscript" || run.vert_align == "subscript";
  }
  // What a run lacks of the format its paragraph's style gives.
  static std::string undone_of(const DocxRun& run, const BaseFormat& base) {
    std::string out;
    if (base.bold && !run.bold) out += " fo:font-weight=\"normal\"";
    if (base.italic && !run.italic) out += " fo:font-style=\"normal\"";
    if (base.underline && !run.underline) out += " style:text-underline-style=\"none\"";
    if (base.strike && !run.strike) out += " style:text-line-through-style=\"none\"";
    if (base.colour && !hex(run.color)) out += " style:use-window-font-color=\"true\"";
    if (base.highlight && !hex(run.highlight)) out += " fo:background-color=\"transparent\"";
    if (base.position && run.vert_align != "superscript" && run.vert_align != "subscript")
      out += " style:text-position=\"0% 100%\"";
    return out;
  }

 public:
  static std::string properties_of(const DocxRun& run) {
    std::string out;
    if (run.bold) out += " fo:font-weight=\"bold\"";
    if (run.italic) out += " fo:font-style=\"italic\"";
    if (run.underline) {
      out +=
          " style:text-underline-style=\"solid\" style:text-underline-width=\"auto\" "
          "style:text-underline-color=\"font-color\"";
    }
    if (run.strike) out += " style:text-line-through-style=\"solid\"";
    if (auto c = hex(run.color)) out += " fo:color=\"" + *c + "\"";
    if (auto c = hex(run.highlight)) out += " fo:background-color=\"" + *c + "\"";
    if (run.font_size && *run.font_size)
      out += " fo:font-size=\"" + std::to_string(*run.font_size) + "pt\"";
    if (const std::string f = family(run.font_family); !f.empty())
      out += " fo:font-family=\"" + xml_text(f) + "\"";
    if (run.vert_align == "superscript") out += " style:text-position=\"super 58%\"";
    if (run.vert_align == "subscript") out += " style:text-position=\"sub 58%\"";
    return out;
  }

 private:
  const KeptStyles& kept_;
  size_t count_ = 0;
  std::map<std::string, std::string> names_;  // properties -> name
  std::vector<const std::pair<const std::string, std::string>*> order_;
  std::map<std::string, std::string> kept_names_;  // spliced style -> name
  std::string kept_definitions_;
};

// Paragraphs aligned or indented: an automatic style on their named one,
// made once for paragraphs alike.
class ParagraphStyles {
 public:
  explicit ParagraphStyles(const KeptStyles& kept) : kept_(kept) {}

  // A paragraph style kept as written but for its modelled properties, made
  // once under a name of ours.
  std::string name_of_kept(const std::string& style) {
    auto [it, added] = names_.try_emplace("|" + style);
    if (added) {
      it->second = kept_.fresh("P", count_);
      definitions_ += "    " + with_attribute(style, "style", "style:name", it->second) + "\n";
    }
    return it->second;
  }

  std::string name_of(const std::string& named, std::string_view align, uint32_t indent_level) {
    const std::string properties = properties_of(align, indent_level);
    if (properties.empty()) return named;
    const std::string key = named + "|" + properties;
    auto [it, added] = names_.try_emplace(key);
    if (added) {
      it->second = kept_.fresh("P", count_);
      definitions_ += "    " + definition(it->second, named, properties) + "\n";
    }
    return it->second;
  }

  static std::string properties_of(std::string_view align, uint32_t indent_level) {
    std::string properties;
    if (align == "center") properties += " fo:text-align=\"center\"";
    if (align == "right") properties += " fo:text-align=\"end\"";
    if (align == "justify") properties += " fo:text-align=\"justify\"";
    if (indent_level > 0) {
      properties += " fo:margin-left=\"" + centimetres(indent_level * kIndentCm) + "\"";
    }
    return properties;
  }
  static std::string definition(std::string_view name, std::string_view named,
                                std::string_view properties) {
    return "<style:style style:name=\"" + std::string(name) +
           "\" style:family=\"paragraph\" style:parent-style-name=\"" + std::string(named) +
           "\"><style:paragraph-properties" + std::string(properties) + "/></style:style>";
  }
  const std::string& definitions() const { return definitions_; }

  // One indent level: 480 twips.
  static constexpr double kIndentCm = 480 / (1440 / 2.54);

 private:
  const KeptStyles& kept_;
  size_t count_ = 0;
  std::map<std::string, std::string> names_;
  std::string definitions_;
};

// Names each package part that kept pieces name as this writer names it
// (`prefix` and a number, in the order they are named: "Pictures/page_image1.png")
// and, given the package, carries it there; what names a part the pieces'
// kept forms did not keep is left out, so that no name in the part dangles.
class KeptParts {
 public:
  explicit KeptParts(std::string_view prefix) : prefix_(prefix) {}

  std::string carry(std::string_view part,
                    std::initializer_list<const std::optional<KeptForm>*> kept,
                    OdfPackageWriter* package, Status& status) {
    return xml::rewrite_tags(part, [&](const xml::Event& e) {
      xml::TagChange change;
      const std::string_view element = e.local_name();
      auto it = e.attributes();
      for (auto a = it.next(); a; a = it.next()) {
        if (!*a) continue;
        const std::string_view attribute = (*a)->local_name();
        auto value = xml::resolved_attribute(e, attribute);
        auto part_name = value ? odt_part_named(element, attribute, *value) : std::nullopt;
        if (!part_name) continue;
        if (auto done = named_.find(*part_name); done != named_.end()) {
          change.attributes.emplace_back((*a)->qname, xml_escape(done->second));
          continue;
        }
        const std::string key = std::string(kKeptPartPrefix) + *part_name;
        const std::string* bytes_text = nullptr;
        for (const std::optional<KeptForm>* k : kept) {
          if (!bytes_text) bytes_text = kept_xml(*k, key);
        }
        std::optional<std::string> bytes;
        if (bytes_text) {
          if (auto decoded = base64_decode(*bytes_text)) bytes = std::move(*decoded);
        }
        if (!bytes) {
          change.drop = true;
          return change;
        }
        OdfPictureType type{"", "application/octet-stream"};
        if (auto sniffed = sniff_picture_type(*bytes)) type = *sniffed;
        std::string extension(type.extension);
        if (extension.empty()) {
          const size_t dot = part_name->rfind('.');
          const size_t slash = part_name->rfind('/');
          if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
            extension = part_name->substr(dot + 1);
        }
        const std::string path = prefix_ + std::to_string(named_.size() + 1) +
                                 (extension.empty() ? "" : "." + extension);
        named_.emplace(*part_name, path);
        if (package && status) {
          if (auto added = package->zip.add(path, *bytes); !added) {
            status = fail(std::move(added.error()));
          } else {
            package->manifest_extras.push_back({path, std::string(type.media_type)});
          }
        }
        change.attributes.emplace_back((*a)->qname, xml_escape(path));
      }
      return change;
    });
  }

 private:
  std::string prefix_;
  std::map<std::string, std::string, std::less<>> named_;  // as read -> as written
};

// Marks the parts of a note reference's name until the notes are written.
constexpr char kNoteReferenceMark = '\x01';

// The notes as written by what names them: a footnote of the model by its
// id ("fn:" id), a kept note by its id as read ("edn:" id).
using NoteNames = std::map<std::string, std::string, std::less<>>;

// Comments of the payload by id, footnotes aside.
using CommentsById = std::map<std::string, const document::DocxComment*, std::less<>>;

// What the body writer needs of the comments and footnotes.
struct Notes {
  explicit Notes(const std::vector<DocxBlock>& blocks)
      : kept_styles(blocks), text_styles(kept_styles), paragraph_styles(kept_styles) {}
  KeptCheck kept;
  CommentsById table_comments;  // the comments kept tables may hold
  // The names of the comments kept pieces hold, as the file named them.
  std::set<std::string, std::less<>> kept_comment_names;
  // The comments a kept table opens that end in a paragraph after it, by
  // their name as read (their id), until the body ends them.
  std::set<std::string, std::less<>> comments_ended_after_tables;
  // The comments of the body that end in a kept table after them, as the
  // file ended them: named as read (their id), their end the table's.
  std::set<std::string, std::less<>> comments_ended_in_tables;
  KeptStyles kept_styles;
  TextStyles text_styles;
  ParagraphStyles paragraph_styles;
  std::map<std::string, const document::DocxComment*, std::less<>> comments;  // id -> comment
  std::map<std::string, std::string, std::less<>> footnotes;                  // id -> text
  std::map<std::string, std::string, std::less<>> passages;  // comment id -> its text
  std::map<std::string, std::pair<size_t, size_t>, std::less<>>
      last_run;  // comment id -> (block, run)
  size_t footnote_count = 0;
  // The notes as written, for the references to them: a footnote by its id
  // in the model ("fn:" id), a kept endnote by its id as read ("edn:" id).
  NoteNames note_names;
  std::set<std::string, std::less<>> kept_note_ids;  // the ids kept notes are written with
  // Where the parts the body's kept pieces name go.
  OdfPackageWriter* package = nullptr;
  KeptParts parts{"Pictures/kept_image"};
  Status carried;
};

// A note kept as written (an endnote, a footnote in a kept table) with a
// name of its own beside ours ("ftn1", "ftn2"...): one of that form takes
// another, as does one whose name another kept note took; the references to
// it follow (name_note_references).
std::string kept_notes_named(std::string_view xml, Notes& notes) {
  return xml::rewrite_tags(xml, [&notes](const xml::Event& e) {
    xml::TagChange change;
    if (e.local_name() != "note") return change;
    // Its ids (text:id, and an xml:id beside it) take one name each.
    std::map<std::string, std::string, std::less<>> taken;
    auto it = e.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a || (*a)->local_name() != "id") continue;
      const std::string id = xml::unescape((*a)->raw_value).value_or(std::string((*a)->raw_value));
      auto [named, fresh] = taken.try_emplace(id);
      if (fresh) {
        const std::string base = id.starts_with("ftn") ? "edn" + id.substr(3) : id;
        std::string written = base;
        for (size_t n = 2; notes.kept_note_ids.contains(written) && n < 1u << 20; ++n)
          written = base + "_" + std::to_string(n);
        notes.kept_note_ids.insert(written);
        notes.note_names.try_emplace("edn:" + id, written);
        named->second = std::move(written);
      }
      if (named->second != id)
        change.attributes.emplace_back((*a)->qname, xml_escape(named->second));
    }
    return change;
  });
}

// `xml` with the name of each reference to a note (text:note-ref) as a mark
// (kNoteReferenceMark, what it names, the name as read) that
// name_note_references resolves once the notes are written (a note may
// follow its reference): the footnote of the model `footnote_of` gives for
// the name as read, else the kept note of that name.
std::string marked_note_references(std::string_view xml,
                                   FunctionRef<const std::string*(std::string_view)> footnote_of) {
  return xml::rewrite_tags(xml, [&footnote_of](const xml::Event& e) {
    xml::TagChange change;
    if (e.local_name() != "note-ref") return change;
    auto it = e.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a || (*a)->local_name() != "ref-name") continue;
      const std::string name = xml::resolved_attribute(e, "ref-name").value_or("");
      const std::string* footnote = footnote_of(name);
      const std::string target = footnote ? "fn:" + *footnote : "edn:" + name;
      change.attributes.emplace_back((*a)->qname, std::string(1, kNoteReferenceMark) + target +
                                                      kNoteReferenceMark + xml_escape(name) +
                                                      kNoteReferenceMark);
    }
    return change;
  });
}

// The references to notes that `body` marks (marked_note_references)
// named as the notes are written, or as read where their note is gone.
// The mark is a control character, which no text or name we write holds.
void name_note_references(std::string& body, const NoteNames& names) {
  if (body.find(kNoteReferenceMark) == std::string::npos) return;
  std::string out;
  out.reserve(body.size());
  size_t at = 0;
  for (size_t mark = body.find(kNoteReferenceMark); mark != std::string::npos;
       mark = body.find(kNoteReferenceMark, at)) {
    const size_t middle = body.find(kNoteReferenceMark, mark + 1);
    const size_t end =
        middle == std::string::npos ? middle : body.find(kNoteReferenceMark, middle + 1);
    if (end == std::string::npos) break;
    out.append(body, at, mark - at);
    const auto named = names.find(std::string_view(body).substr(mark + 1, middle - mark - 1));
    if (named != names.end()) {
      out += xml_escape(named->second);
    } else {
      out.append(body, middle + 1, end - middle - 1);
    }
    at = end + 1;
  }
  out.append(body, at);
  body = std::move(out);
}

class BodyWriter {
 public:
  BodyWriter(std::string& body, Notes& notes) : body_(body), notes_(notes) {}

  // `page_start`: the paragraph is the first block or follows a page break.
  // `lead`: what stands at the start of its content (a picture's frame).
  void paragraph(const DocxParagraph& p, size_t block, bool page_start,
                 std::string_view lead = {}) {
    page_start_ = page_start;
    // The paragraph's own kept style, where it is written, gives its text a format.
    const std::string* own = notes_.kept(p.kept, "style:style");
    if (own && document::paragraph_list_kind(p) &&
        !(notes_.kept(p.kept, "text:list") &&
          kept_form_holds(p.kept, document::paragraph_fields(p)))) {
      own = nullptr;
    }
    base_ = base_format(own);
    const std::string content = std::string(lead) + inline_content(p, block);
    if (const auto kind = document::paragraph_list_kind(p)) {
      // A list item read in a list of the file's own stays in one of that
      // list style, its paragraph of the style it was read with, while its
      // kind and level are those read.
      std::string list_style = kind == "ordered" ? "L_Numbered" : "L_Bullet";
      std::string paragraph_style = "Standard";
      const std::string* list = notes_.kept(p.kept, "text:list");
      if (list && kept_form_holds(p.kept, document::paragraph_fields(p))) {
        xml::Reader reader(*list);
        if (auto e = reader.next(); e && e->kind == xml::EventKind::kEmpty) {
          if (auto name = xml::resolved_attribute(*e, "style-name"); name && !name->empty()) {
            list_style = xml_escape(*name);
            paragraph_style = this->paragraph_style(p, "Standard");
            if (const std::string* styles = notes_.kept(p.kept, "office:automatic-styles"))
              notes_.kept_styles.add(*styles);
          }
        }
      }
      list_item(*kind, list_style, std::min<uint32_t>(p.indent_level, kMaxListLevel),
                paragraph_style, content);
      return;
    }
    close_lists();
    body_ += kBodyIndent;
    const bool heading = p.style == "h1" || p.style == "h2" || p.style == "h3";
    const std::string named = heading              ? "Heading_" + p.style.substr(1)
                              : p.style == "quote" ? "Quotations"
                                                   : "Standard";
    const std::string style = paragraph_style(p, named);
    if (heading) {
      body_ += "<text:h text:style-name=\"" + style + "\" text:outline-level=\"" +
               p.style.substr(1) + "\">" + content + "</text:h>\n";
    } else {
      body_ += "<text:p text:style-name=\"" + style + "\">" + content + "</text:p>\n";
    }
  }

  // The style a paragraph names: the one it was read with while its kind and
  // layout are those read; else ours, on the automatic style it was read
  // with (its page style among what stays) where it had one.
  std::string paragraph_style(const DocxParagraph& p, const std::string& named) {
    const uint32_t indent = p.style == "quote" ? 0 : p.indent_level;
    const std::string* own = notes_.kept(p.kept, "style:style");
    // A page it starts needs the page break before it still there (or to be
    // the first): one the user took away takes the page start with it.
    const bool drop_page = own && !page_start_ && style_starts_page(*own);
    if (const std::string* tag = notes_.kept(p.kept, "text:p");
        tag && !drop_page && kept_form_holds(p.kept, document::paragraph_fields(p))) {
      xml::Reader reader(*tag);
      if (auto e = reader.next(); e && e->kind == xml::EventKind::kEmpty) {
        if (auto name = xml::resolved_attribute(*e, "style-name"); name && !name->empty()) {
          if (own) notes_.kept_styles.add(*own);
          return xml_escape(*name);
        }
      }
    }
    if (!own) return notes_.paragraph_styles.name_of(named, p.align, indent);
    std::string style = with_attribute(*own, "style", "style:parent-style-name", named);
    if (drop_page) {
      style = with_attribute(style, "style", "style:master-page-name", std::nullopt);
      style = with_attribute(style, "paragraph-properties", "fo:break-before", std::nullopt);
    }
    if (style.find("paragraph-properties") == std::string::npos) {
      // A properties element for the alignment and margin to stand on.
      xml::Reader reader(style);
      if (auto e = reader.next(); e && e->kind == xml::EventKind::kStart) {
        const size_t at =
            style.find('>', static_cast<size_t>(e->raw.data() + e->raw.size() - style.data()));
        if (at != std::string::npos) style.insert(at + 1, "<style:paragraph-properties/>");
      }
    }
    const std::string_view align = p.align == "center"    ? "center"
                                   : p.align == "right"   ? "end"
                                   : p.align == "justify" ? "justify"
                                                          : "start";
    style = with_attribute(style, "paragraph-properties", "fo:text-align", std::string(align));
    style = with_attribute(
        style, "paragraph-properties", "fo:margin-left",
        indent > 0 ? std::optional<std::string>(centimetres(indent * ParagraphStyles::kIndentCm))
                   : std::nullopt);
    return notes_.paragraph_styles.name_of_kept(style);
  }

  // Items one after the other make one list, nested by level; each level's
  // list is of its items' kind, and an item of the other kind starts a list
  // of its own at that level.
  void list_item(std::string_view kind, const std::string& list_style, size_t level,
                 const std::string& paragraph_style, const std::string& content) {
    const size_t target = level + 1;
    const std::string key = std::string(kind) + "|" + list_style;
    while (kinds_.size() > target) close_list();
    if (kinds_.size() == target && kinds_.back() != key) close_list();
    if (kinds_.size() == target) {
      body_ += "</text:list-item>\n" + std::string(kBodyIndent) + "<text:list-item>";
    }
    while (kinds_.size() < target) {
      if (kinds_.empty()) body_ += kBodyIndent;
      body_ += "<text:list text:style-name=\"" + list_style + "\">";
      body_ += "<text:list-item>";
      kinds_.push_back(key);
    }
    body_ += "<text:p text:style-name=\"" + paragraph_style + "\">" + content + "</text:p>";
  }

  void close_lists() {
    while (!kinds_.empty()) close_list();
  }

 private:
  void close_list() {
    body_ += "</text:list-item></text:list>";
    kinds_.pop_back();
    if (kinds_.empty()) body_ += "\n";
  }

  // The runs with their spans, the comments that open before a run and
  // close after it, and the paragraph's footnotes at its end.
  std::string inline_content(const DocxParagraph& p, size_t block) {
    std::string out;
    InlineWriter writer(out);
    const auto& runs = p.runs;
    size_t last = runs.size();
    for (size_t i = runs.size(); i-- > 0;) {
      if (!runs[i].text.empty()) {
        last = i;
        break;
      }
    }
    // A footnote stands where it was read, the others at the end.
    auto footnote = [&](std::string_view raw) {
      const std::string_view id = trim_white_space(raw);
      if (id.empty()) return;
      const auto it = notes_.footnotes.find(id);
      const std::string n = std::to_string(++notes_.footnote_count);
      notes_.note_names.try_emplace("fn:" + std::string(id), "ftn" + n);
      writer.markup("<text:note text:id=\"ftn" + n +
                    "\" text:note-class=\"footnote\"><text:note-citation>" + n +
                    "</text:note-citation><text:note-body>" +
                    note_paragraphs(it == notes_.footnotes.end() ? std::string_view()
                                                                 : std::string_view(it->second)) +
                    "</text:note-body></text:note>");
    };
    std::set<std::string, std::less<>> placed;
    auto place_footnotes_after = [&](const DocxRun& run) {
      for (const std::string& id : document::footnotes_after(run)) {
        if (std::find(p.footnote_ids.begin(), p.footnote_ids.end(), id) != p.footnote_ids.end() &&
            placed.insert(id).second) {
          footnote(id);
        }
      }
    };
    for (size_t i = 0; i < runs.size(); ++i) {
      const DocxRun& run = runs[i];
      for (const std::string& id : run.comment_ids) open_comment(writer, id);
      const std::string* field = nullptr;
      // A change this format keeps as marks and regions; one that crossed
      // from another format is written as accepted: a deletion is no text.
      if (run.revision == "deletion") {
        for (const std::string& id : run.comment_ids) close_comment(writer, id, block, i);
        place_footnotes_after(run);
        continue;
      }
      if (const auto piece = run_piece(run)) {
        writer.markup(*piece);
      } else if (field = run_field(run); !run.text.empty() || field) {
        const std::string style = run_style(run);
        const std::string_view link =
            run.link_url ? trim_white_space(*run.link_url) : std::string_view();
        if (!link.empty()) {
          writer.markup("<text:a xlink:type=\"simple\" xlink:href=\"" + xml_text(link) + "\">");
        }
        if (!style.empty()) writer.markup("<text:span text:style-name=\"" + style + "\">");
        if (field) {
          writer.markup(note_reference(run, *field));
        } else {
          writer.text(run.text, i == last && p.footnote_ids.empty());
        }
        if (!style.empty()) writer.markup("</text:span>");
        if (!link.empty()) writer.markup("</text:a>");
      }
      for (const std::string& id : run.comment_ids) close_comment(writer, id, block, i);
      place_footnotes_after(run);
    }
    for (const std::string& raw : p.footnote_ids) {
      if (!placed.contains(raw)) footnote(raw);
    }
    return out;
  }

  // The piece a run of no text stands for (a mark, a drawing, an
  // endnote), as written, with the styles and parts it names; nothing for
  // a run of no such piece.
  std::optional<std::string> run_piece(const DocxRun& run) {
    if (!run.text.empty() || !run.kept) return std::nullopt;
    for (const auto& [name, xml] : run.kept->xml) {
      if (!is_odt_inline_piece(name)) continue;
      const std::string* piece = notes_.kept(run.kept, name);
      if (!piece) continue;
      if (const std::string* styles = notes_.kept(run.kept, "office:automatic-styles"))
        notes_.kept_styles.add(*styles);
      std::string out = notes_.parts.carry(*piece, {&run.kept}, notes_.package, notes_.carried);
      if (name != "text:note") return out;
      return kept_notes_named(out, notes_);
    }
    return std::nullopt;
  }

  // A field as written; a reference to a note names the note as this writer
  // names it (marked_note_references).
  static std::string note_reference(const DocxRun& run, const std::string& field) {
    if (!kept_xml(run.kept, "text:note-ref")) return field;
    const std::string* footnote = kept_xml(run.kept, kOdtNoteNamed);
    return marked_note_references(field, [footnote](std::string_view) { return footnote; });
  }

  // The field a run was read from, while it shows the run's text.
  const std::string* run_field(const DocxRun& run) {
    if (!run.kept) return nullptr;
    for (const auto& [name, xml] : run.kept->xml) {
      if (!name.starts_with("text:") || !is_odt_field(xml::local_name(name))) continue;
      const std::string* field = notes_.kept(run.kept, name);
      if (!field || odt_inline_text(*field) != run.text) continue;
      // The data style a field shows its value in (a date's form).
      if (const std::string* styles = notes_.kept(run.kept, "office:automatic-styles"))
        notes_.kept_styles.add(*styles);
      return field;
    }
    return nullptr;
  }

  // The style of a run: the one it was read with while its format is the
  // one read, else ours on what that one says beyond the format.
  std::string run_style(const DocxRun& run) {
    const std::string* own = notes_.kept(run.kept, "style:style");
    if (!own) return notes_.text_styles.name_of(run, base_);
    if (!kept_form_holds(run.kept, document::run_format_fields(run)))
      return notes_.text_styles.name_of_kept(*own, run, base_);
    xml::Reader reader(*own);
    if (auto e = reader.next(); e && e->kind != xml::EventKind::kEof) {
      if (auto name = xml::resolved_attribute(*e, "name"); name && !name->empty()) {
        notes_.kept_styles.add(*own);
        return xml_escape(*name);
      }
    }
    return notes_.text_styles.name_of(run, base_);
  }

  static constexpr std::string_view kResolvedComment =
      "xmlns:loext=\"urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0\" "
      "loext:resolved=\"true\"";

  void open_comment(InlineWriter& writer, const std::string& id) {
    auto it = notes_.comments.find(id);
    if (it == notes_.comments.end() || opened_.contains(id)) return;
    opened_.insert(id);
    const document::DocxComment& c = *it->second;
    const std::string& passage = notes_.passages[id];
    const std::string_view quote = trim_white_space(c.quote);
    const std::string_view text = trim_white_space(c.text);
    const std::string body =
        document::is_real_comment_quote(quote) && trim_white_space(passage) != quote
            ? "\u00ab" + std::string(quote) + "\u00bb \u2014 " + std::string(text)
            : std::string(text);
    // A comment on no text stands at a point; one on a passage names its range.
    const bool point = trim_white_space(passage).empty();
    // Ours count the comments opened, passing over the names kept pieces
    // give comments as the file named them: two comments of one name are
    // one to the programs that read the file.
    comment_number_ = std::max(comment_number_ + 1, opened_.size());
    std::string name = "c" + std::to_string(comment_number_);
    while (notes_.kept_comment_names.contains(name) && comment_number_ < kMaxCommentNumber)
      name = "c" + std::to_string(++comment_number_);
    // One a kept table ends keeps the name the file gave it, and its end.
    const bool ended_in_table = notes_.comments_ended_in_tables.contains(id);
    if (ended_in_table) name = xml_escape(id);
    std::string tag = "<office:annotation";
    if (!point) tag += " office:name=\"" + name + "\"";
    // Only a resolved comment says so (our content root declares no loext),
    // so that every other comment keeps its bytes.
    if (c.resolved) tag += " " + std::string(kResolvedComment);
    tag += ">";
    if (!c.author.empty()) tag += "<dc:creator>" + xml_text(c.author) + "</dc:creator>";
    if (auto date = iso_date_time(c.date)) tag += "<dc:date>" + xml_text(*date) + "</dc:date>";
    tag += note_paragraphs(body) + "</office:annotation>";
    writer.markup(tag);
    if (!point && !ended_in_table) names_[id] = name;
  }

  void close_comment(InlineWriter& writer, const std::string& id, size_t block, size_t run) {
    auto name = names_.find(id);
    auto after_table = notes_.comments_ended_after_tables.find(id);
    if (name == names_.end() && after_table == notes_.comments_ended_after_tables.end()) return;
    auto last = notes_.last_run.find(id);
    if (last == notes_.last_run.end() || last->second != std::pair{block, run}) return;
    if (name == names_.end()) {
      // Opened by a table as the file wrote it, under the file's name.
      writer.markup("<office:annotation-end office:name=\"" + xml_escape(id) + "\"/>");
      notes_.comments_ended_after_tables.erase(after_table);
      return;
    }
    writer.markup("<office:annotation-end office:name=\"" + name->second + "\"/>");
    names_.erase(name);
  }

  static constexpr size_t kMaxListLevel = 9;
  std::string& body_;
  Notes& notes_;
  std::vector<std::string> kinds_;  // "kind|list style" of each list open, outermost first
  BaseFormat base_;                 // of the paragraph being written
  bool page_start_ = false;         // it may start a page
  std::set<std::string, std::less<>> opened_;
  std::map<std::string, std::string, std::less<>> names_;  // comment id -> range name, while open
  static constexpr size_t kMaxCommentNumber = size_t{1} << 32;
  size_t comment_number_ = 0;  // in the name of the last comment opened
};

// The drawings (text boxes, shapes, pictures' frames) the paragraphs of
// `element` (a header, a table's cell) hold, as written: they stay in it
// when its text is written anew. `stand_alone`: each made to stand alone in
// our styles part (`element` standing alone too), else as `element` has
// them, for the part it is in.
std::string drawings_in(std::string_view element, bool stand_alone) {
  std::string out;
  xml::NamespaceScope scope;
  xml::Reader reader(element);
  size_t depth = 0;
  for (;;) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::kEof) break;
    if (e->kind == xml::EventKind::kEnd) {
      if (depth > 0) scope.leave(--depth);
      continue;
    }
    if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
    if (e->prefix() == "draw" && is_odt_drawing(e->local_name())) {
      const size_t begin = e->offset;
      if (e->kind == xml::EventKind::kStart) {
        const size_t open = reader.depth() - 1;
        while (reader.depth() > open) {
          auto inner = reader.next();
          if (!inner || inner->kind == xml::EventKind::kEof) return out;
        }
      }
      const std::string_view drawing = element.substr(begin, reader.offset() - begin);
      if (!stand_alone) {
        out += drawing;
        continue;
      }
      out += xml::standalone_element(drawing, scope, [](std::string_view p, std::string_view uri) {
        return bound_in_our_styles(p, uri);
      });
      continue;
    }
    if (e->kind == xml::EventKind::kStart) scope.enter(*e, depth++);
  }
  return out;
}

// Which of `m` items as read each of `n` items now stands for (none: one
// the user added): the longest run in order of those still the same
// (`same`), and between two of them the ones that changed, as many as read
// one for one in order, else each as read with the one most like it
// (`likeness`), in order. Past a size, one for one in order.
std::vector<std::optional<size_t>> aligned_to_read(size_t m, size_t n,
                                                   FunctionRef<bool(size_t, size_t)> same,
                                                   FunctionRef<size_t(size_t, size_t)> likeness) {
  constexpr size_t kMaxAligned = size_t{1} << 20;
  std::vector<std::optional<size_t>> out(n);
  std::vector<std::pair<size_t, size_t>> common;  // (read, now), in order
  if (m * n <= kMaxAligned) {
    std::vector<uint32_t> longest((m + 1) * (n + 1), 0);
    auto at = [&](size_t r, size_t c) -> uint32_t& { return longest[r * (n + 1) + c]; };
    for (size_t r = m; r-- > 0;) {
      for (size_t c = n; c-- > 0;)
        at(r, c) = same(r, c) ? at(r + 1, c + 1) + 1 : std::max(at(r + 1, c), at(r, c + 1));
    }
    for (size_t r = 0, c = 0; r < m && c < n;) {
      if (same(r, c)) {
        common.emplace_back(r++, c++);
      } else if (at(r + 1, c) >= at(r, c + 1)) {
        ++r;
      } else {
        ++c;
      }
    }
  }
  auto pair_between = [&](size_t r0, size_t r1, size_t c0, size_t c1) {
    const size_t k = r1 - r0, l = c1 - c0;
    if (k == l || k * l > kMaxAligned) {
      for (size_t i = 0; i < std::min(k, l); ++i) out[c0 + i] = r0 + i;
      return;
    }
    std::vector<size_t> best((k + 1) * (l + 1), 0);
    auto at = [&](size_t i, size_t j) -> size_t& { return best[i * (l + 1) + j]; };
    for (size_t i = k; i-- > 0;) {
      for (size_t j = l; j-- > 0;) {
        at(i, j) =
            std::max({at(i + 1, j), at(i, j + 1), 1 + likeness(r0 + i, c0 + j) + at(i + 1, j + 1)});
      }
    }
    for (size_t i = 0, j = 0; i < k && j < l;) {
      if (at(i, j) == 1 + likeness(r0 + i, c0 + j) + at(i + 1, j + 1)) {
        out[c0 + j++] = r0 + i++;
      } else if (at(i, j) == at(i + 1, j)) {
        ++i;
      } else {
        ++j;
      }
    }
  };
  common.emplace_back(m, n);
  size_t r = 0, c = 0;
  for (const auto& [to_r, to_c] : common) {
    pair_between(r, to_r, c, to_c);
    r = to_r;
    c = to_c;
    if (c < n) out[c++] = r++;
  }
  return out;
}

// Whether what stands between two pieces of a line's words holds something
// of its own (a drawing, a bookmark, any element) rather than only where a
// link or a span opens or closes.
bool holds_a_point(std::string_view between) {
  for (size_t at = between.find('<'); at != std::string_view::npos;
       at = between.find('<', at + 1)) {
    const size_t close = between.find('>', at);
    if (close == std::string_view::npos) return true;
    const std::string_view tag = between.substr(at + 1, close - at - 1);
    if (tag.starts_with('/')) continue;
    if (tag.ends_with('/')) return true;
    std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n"));
    name.remove_prefix(std::min(name.size(), name.find(':') + 1));
    if (name != "a" && name != "span") return true;
  }
  return false;
}

// One line of a header or footer as written, `line` of `element`, holding
// `text` instead: the words it shares with the line as read at its start and
// its end stay in their pieces, and the words that changed go where the
// change starts, cut where a drawing or a bookmark stood among them as far
// into the new words as it stood (place_in_changed_text), so that its
// drawings, links, bookmarks and spans stay where they stood.
std::string rewritten_line(std::string_view element, const OdtRunningLine& line,
                           std::string_view text) {
  const std::string_view old = line.text;
  const ChangedStretch stretch = changed_stretch(old, text);
  // Where each piece but the last ends as read, and whether something of
  // its own stands after it.
  std::vector<std::pair<size_t, bool>> ends;
  for (size_t i = 0, position = 0; i + 1 < line.pieces.size(); ++i) {
    position += line.pieces[i].text.size();
    const size_t after = line.pieces[i].end;
    ends.emplace_back(position,
                      holds_a_point(element.substr(after, line.pieces[i + 1].begin - after)));
  }
  // Where the words of the piece ending at ends[i] end now. Words only
  // added where a piece ends follow that piece; where only a link or a span
  // opens or closes inside the changed words, they go on to the next point
  // among them (a drawing, a bookmark), which stays as far into them as it
  // stood, or to their end.
  auto piece_end = [&](size_t i) {
    const size_t p = ends[i].first;
    if (stretch.begin == stretch.before_end && p == stretch.begin) return stretch.after_end;
    if (p > stretch.begin && p < stretch.before_end && !ends[i].second) {
      for (size_t j = i + 1; j < ends.size() && ends[j].first < stretch.before_end; ++j) {
        if (ends[j].second) return place_in_changed_text(old, text, ends[j].first);
      }
      return stretch.after_end;
    }
    return place_in_changed_text(old, text, p);
  };
  std::string out;
  size_t at = line.begin, put = 0;
  for (size_t i = 0; i < line.pieces.size(); ++i) {
    const OdtRunningPiece& piece = line.pieces[i];
    out += element.substr(at, piece.begin - at);
    at = piece.end;
    const size_t next =
        i + 1 == line.pieces.size() ? text.size() : std::clamp(piece_end(i), put, text.size());
    const std::string_view words = text.substr(put, next - put);
    put = next;
    if (words == piece.text) {
      out += element.substr(piece.begin, piece.end - piece.begin);
    } else if (piece.element || words.find_first_of("\t\n") != std::string_view::npos) {
      // A space, tab or line break given other words is those words, and
      // words given a tab or a line break hold it as such.
      std::string escaped;
      InlineWriter writer(escaped);
      writer.text(words, false);
      out += escaped;
    } else {
      out += xml_text(words);
    }
  }
  out += element.substr(at, line.end - at);
  return out;
}

// `xml` without the links (text:a) the user emptied: a link holding no text
// and nothing but spans goes; one holding anything else (a drawing, a
// bookmark) stays.
std::string without_empty_links(std::string xml) {
  if (xml.find(":a ") == std::string::npos && xml.find(":a>") == std::string::npos) return xml;
  std::vector<std::pair<size_t, size_t>> empty;  // [begin, end) of each
  xml::Reader reader(xml);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    const bool start = e->kind == xml::EventKind::kStart;
    if ((!start && e->kind != xml::EventKind::kEmpty) || e->prefix() != "text" ||
        e->local_name() != "a")
      continue;
    const size_t begin = e->offset, depth = reader.depth() - (start ? 1 : 0);
    bool holds = false;
    while (reader.depth() > depth) {
      auto inner = reader.next();
      if (!inner || inner->kind == xml::EventKind::kEof) return xml;
      if (inner->kind == xml::EventKind::kText && !inner->raw.empty()) holds = true;
      if ((inner->kind == xml::EventKind::kStart || inner->kind == xml::EventKind::kEmpty) &&
          inner->local_name() != "span")
        holds = true;
    }
    if (!holds) empty.emplace_back(begin, reader.offset());
  }
  for (auto it = empty.rbegin(); it != empty.rend(); ++it)
    xml.erase(it->first, it->second - it->first);
  return xml;
}

// Whether a paragraph as written holds more than its text and its spans: a
// drawing, a link, a bookmark.
bool holds_pieces(std::string_view paragraph) {
  static constexpr std::string_view kText[] = {"span", "s", "tab", "line-break", "soft-page-break"};
  xml::Reader reader(paragraph);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    if ((e->kind == xml::EventKind::kStart || e->kind == xml::EventKind::kEmpty) &&
        reader.depth() > (e->kind == xml::EventKind::kStart ? 1u : 0u) &&
        std::ranges::find(kText, e->local_name()) == std::end(kText))
      return true;
  }
  return false;
}

// A line of a header or footer the user added, beside `line` of `element`:
// a paragraph of the same tag holding `text`.
std::string added_line(std::string_view element, const OdtRunningLine& line,
                       std::string_view text) {
  const std::string_view paragraph = element.substr(line.begin, line.end - line.begin);
  xml::Reader reader(paragraph);
  auto e = reader.next();
  if (!e || (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty))
    return "<text:p>" + inline_text(text) + "</text:p>";
  // Its ids (xml:id, text:id) stay the line's own.
  std::string tag =
      xml::rewrite_tags(paragraph.substr(0, reader.offset()), [](const xml::Event& t) {
        xml::TagChange change;
        auto it = t.attributes();
        for (auto a = it.next(); a; a = it.next()) {
          if (*a && (*a)->local_name() == "id")
            change.attributes.emplace_back((*a)->qname, std::nullopt);
        }
        return change;
      });
  if (e->kind == xml::EventKind::kEmpty) tag.replace(tag.rfind('/'), 1, "");
  return tag + inline_text(text) + "</" + std::string(e->qname) + ">";
}

// A header or footer as written (`element`) showing `text` instead, line by
// line (a line holding line breaks as many lines of `text`, while it has as
// many lines as read): each line still the one read
// stays whole, one the user changed has its words changed in place
// (rewritten_line), one the user added is a paragraph of its own beside the
// lines as read, and one the user took away goes but for the drawings and
// other pieces it held, which stay where they stood. Nothing where no line
// as written shows text.
std::optional<std::string> edited_running(std::string_view element, std::string_view text) {
  const std::vector<OdtRunningLine> lines = odt_running_lines(element);
  std::vector<std::string_view> wanted;
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    wanted.push_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::vector<const OdtRunningLine*> shown;
  size_t breaks = 0;
  for (const OdtRunningLine& line : lines) {
    if (!line.shown) continue;
    breaks += static_cast<size_t>(std::ranges::count(line.text, '\n'));
    shown.push_back(&line);
  }
  if (shown.empty()) return std::nullopt;
  // A line holding line breaks shows as many lines of the text, its breaks
  // characters of its words: while the text has as many lines, each line
  // takes its own again, one for one.
  std::vector<std::string> joined;
  if (breaks > 0) {
    if (wanted.size() != shown.size() + breaks) return std::nullopt;
    size_t next = 0;
    for (const OdtRunningLine* line : shown) {
      const size_t k = static_cast<size_t>(std::ranges::count(line->text, '\n')) + 1;
      std::string words(wanted[next]);
      for (size_t j = 1; j < k; ++j) (words += '\n') += wanted[next + j];
      joined.push_back(std::move(words));
      next += k;
    }
    wanted.assign(joined.begin(), joined.end());
  }
  const std::vector<std::optional<size_t>> read = aligned_to_read(
      shown.size(), wanted.size(), [&](size_t r, size_t c) { return shown[r]->text == wanted[c]; },
      [&](size_t r, size_t c) {
        // The characters it shares with the line at its start and its end.
        const std::string_view a = shown[r]->text, b = wanted[c];
        size_t head = 0;
        while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
        size_t tail = 0;
        while (tail < a.size() - head && tail < b.size() - head &&
               a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
          ++tail;
        return head + tail;
      });
  std::vector<std::optional<size_t>> now(shown.size());  // the line each read one shows
  for (size_t c = 0; c < read.size(); ++c) {
    if (read[c]) now[*read[c]] = c;
  }
  std::string out;
  size_t at = 0, next = 0;
  for (size_t r = 0; r < shown.size(); ++r) {
    const OdtRunningLine& line = *shown[r];
    out += element.substr(at, line.begin - at);
    at = line.end;
    // The lines added before it.
    for (; next < wanted.size() && !read[next]; ++next)
      out += added_line(element, line, wanted[next]);
    if (!now[r]) {
      // Taken away: what it holds beyond its text stays.
      const std::string emptied = without_empty_links(rewritten_line(element, line, ""));
      if (holds_pieces(emptied)) out += emptied;
      continue;
    }
    next = *now[r] + 1;
    if (wanted[*now[r]] == line.text) {
      out += element.substr(line.begin, line.end - line.begin);
    } else {
      out += without_empty_links(rewritten_line(element, line, wanted[*now[r]]));
    }
  }
  for (; next < wanted.size(); ++next) out += added_line(element, *shown.back(), wanted[next]);
  out += element.substr(at);
  return out;
}

// Reads on to the end of the element whose start `reader` just gave, at
// `depth` (the depth before it); false where the XML ends first.
bool read_to_end_of(xml::Reader& reader, size_t depth) {
  while (reader.depth() > depth) {
    auto inner = reader.next();
    if (!inner || inner->kind == xml::EventKind::kEof) return false;
  }
  return true;
}

// A note (text:note) or a reference to one (text:note-ref) a cell holds,
// as written, where it stands in the cell's text as read (a byte offset
// into the trimmed text), and the text it shows there (a reference's).
struct CellNote {
  size_t at = 0;
  std::string xml;
  std::string shown;
};

// The notes, references to notes and comments (their starts and ends) of
// `cell`, in order; those inside its drawings stay with them.
std::vector<CellNote> notes_in_cell(std::string_view cell) {
  std::vector<CellNote> out;
  if (cell.find("note") == std::string_view::npos &&
      cell.find("annotation") == std::string_view::npos)
    return out;
  const std::string whole = odt_inline_text(cell);
  const std::string_view shown = trim_white_space(whole);
  const size_t lead = shown.empty() ? 0 : static_cast<size_t>(shown.data() - whole.data());
  xml::Reader reader(cell);
  for (;;) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::kEof) break;
    if (e->kind == xml::EventKind::kEmpty &&
        (e->local_name() == "note-ref" || e->local_name() == "annotation-end" ||
         e->local_name() == "annotation")) {
      const size_t before = odt_inline_text(cell.substr(0, e->offset)).size();
      out.push_back({std::min(before > lead ? before - lead : 0, shown.size()),
                     std::string(cell.substr(e->offset, reader.offset() - e->offset)),
                     {}});
      continue;
    }
    if (e->kind != xml::EventKind::kStart) continue;
    const bool note = e->local_name() == "note" || e->local_name() == "note-ref" ||
                      e->local_name() == "annotation";
    if (!note && !(e->prefix() == "draw" && is_odt_drawing(e->local_name()))) continue;
    const size_t begin = e->offset;
    if (!read_to_end_of(reader, reader.depth() - 1)) return out;
    if (!note) continue;
    // The text before it: what the cell shows up to its tag.
    const size_t before = odt_inline_text(cell.substr(0, begin)).size();
    const std::string_view element = cell.substr(begin, reader.offset() - begin);
    out.push_back({std::min(before > lead ? before - lead : 0, shown.size()), std::string(element),
                   e->local_name() == "note-ref" ? odt_inline_text(element) : std::string()});
  }
  return out;
}

// `text` as a cell's content with `notes` among its words, each where it
// stood in `read` (place_in_changed_text); a reference whose text the user
// changed is left as that text.
void write_text_with_notes(InlineWriter& writer, std::string_view read, std::string_view text,
                           const std::vector<CellNote>& notes) {
  size_t at = 0;
  for (const CellNote& note : notes) {
    const size_t to = std::max(at, place_in_changed_text(read, text, note.at));
    if (!note.shown.empty() &&
        text.substr(std::min(to, text.size()), note.shown.size()) != note.shown)
      continue;
    if (to > at) writer.text(text.substr(at, to - at), false);
    writer.markup(note.xml);
    at = to + note.shown.size();
  }
  writer.text(text.substr(std::min(at, text.size())), true);
}

// The tags of a cell as written that a cell written anew takes: its own
// (its style and spans, its value as text now), its first paragraph's and
// the first span's of that paragraph.
struct CellTags {
  std::string open, paragraph, span, cell_name, paragraph_name;
};
CellTags cell_tags(std::string_view cell) {
  CellTags out;
  xml::Reader reader(cell);
  for (;;) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::kEof) break;
    if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
    const size_t end =
        cell.find('>', static_cast<size_t>(e->raw.data() + e->raw.size() - cell.data()));
    if (end == std::string_view::npos) break;
    const std::string_view tag = cell.substr(e->offset, end + 1 - e->offset);
    if (out.open.empty()) {
      out.cell_name = std::string(e->qname);
      out.open = xml::rewrite_tags(tag, [](const xml::Event& t) {
        xml::TagChange change;
        auto it = t.attributes();
        for (auto a = it.next(); a; a = it.next()) {
          if (!*a) continue;
          const std::string_view n = (*a)->local_name();
          if (n == "value-type") {
            change.attributes.emplace_back((*a)->qname, "string");
          } else if (n == "value" || n == "date-value" || n == "time-value" ||
                     n == "boolean-value" || n == "string-value" || n == "currency" ||
                     n == "formula") {
            change.attributes.emplace_back((*a)->qname, std::nullopt);
          }
        }
        return change;
      });
      if (e->kind == xml::EventKind::kEmpty) out.open.replace(out.open.rfind('/'), 1, "");
    } else if (out.paragraph.empty() && (e->local_name() == "p" || e->local_name() == "h")) {
      out.paragraph_name = std::string(e->qname);
      out.paragraph = std::string(tag);
      if (e->kind == xml::EventKind::kEmpty) out.paragraph.replace(out.paragraph.rfind('/'), 1, "");
    } else if (!out.paragraph.empty() && out.span.empty() && e->local_name() == "span" &&
               e->kind == xml::EventKind::kStart) {
      out.span = std::string(tag);
    }
  }
  if (out.paragraph.empty()) {
    out.paragraph = "<text:p>";
    out.paragraph_name = "text:p";
  }
  return out;
}

// What a cell as written holds written anew around its new text: its
// first paragraph with the format of its first span, the drawings it holds
// and its notes and comments among the words where they stood.
std::string rewritten_cell_content(std::string_view cell, const CellTags& tags,
                                   std::string_view text) {
  std::string content;
  InlineWriter writer(content);
  write_text_with_notes(writer, trim_white_space(odt_inline_text(cell)), text, notes_in_cell(cell));
  if (!tags.span.empty() && !content.empty()) content = tags.span + content + "</text:span>";
  return tags.paragraph + drawings_in(cell, false) + content + "</" + tags.paragraph_name + ">";
}

// A cell of a kept table written anew around its new text, in its own tag.
std::string rewritten_cell(std::string_view cell, std::string_view text) {
  const CellTags tags = cell_tags(cell);
  if (tags.open.empty()) return std::string(cell);
  return tags.open + rewritten_cell_content(cell, tags, text) + "</" + tags.cell_name + ">";
}

// The author and text of a comment as written (office:annotation), as the
// reader takes them.
std::pair<std::string, std::string> annotation_text(std::string_view annotation) {
  std::string author, text;
  std::string* target = nullptr;
  size_t paragraphs = 0;
  xml::Reader reader(annotation);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    const std::string_view name = e->local_name();
    if (e->kind == xml::EventKind::kStart) {
      if (name == "creator") {
        target = &author;
      } else if (name == "date" || name == "note-citation") {
        target = nullptr;
      } else if (name == "p" || name == "h") {
        if (paragraphs++ > 0) text += '\n';
        target = &text;
      }
    } else if (e->kind == xml::EventKind::kEnd) {
      if (name == "creator" || name == "date") target = paragraphs > 0 ? &text : nullptr;
    } else if (e->kind == xml::EventKind::kEmpty && target == &text) {
      if (name == "s") {
        auto count = xml::resolved_attribute(*e, "c");
        text.append(std::clamp<uint64_t>(count ? std::strtoull(count->c_str(), nullptr, 10) : 1, 1,
                                         kMaxOdtSpaceRepeat),
                    ' ');
      } else if (name == "tab") {
        text += '\t';
      } else if (name == "line-break") {
        text += '\n';
      }
    } else if (e->kind == xml::EventKind::kText && target) {
      (void)xml::unescape_append(e->raw, *target);
    }
  }
  return {std::string(trim_white_space(author)), std::string(trim_white_space(text))};
}

// The names of the comments (office:annotation) `xml` holds.
std::set<std::string, std::less<>> annotation_names(std::string_view xml) {
  std::set<std::string, std::less<>> out;
  xml::Reader reader(xml);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    if (e->kind == xml::EventKind::kStart && e->local_name() == "annotation")
      out.insert(xml::resolved_attribute(*e, "name").value_or(""));
  }
  return out;
}

// A cell of a table as written (not of the tables nested in it): where it
// stands in the grid and how many positions it stands for, the text it
// shows, and the cell as written.
struct ReadCell {
  size_t row = 0, col = 0;
  uint64_t rows = 1, cols = 1;
  bool covered = false;
  std::string text;
  std::string_view xml;
  std::string_view row_tag;  // the opening tag of its row as written
  bool taken = false;
  bool row_stays = false;  // a row of the table now shows its row
  bool header = false;     // its row is one of the table's header rows
};
// In the order written, row by row; nothing where the XML is cut short.
std::optional<std::vector<ReadCell>> read_cells(std::string_view table) {
  std::vector<ReadCell> out;
  xml::Reader reader(table);
  size_t tables = 0, row = 0, col = 0;
  uint64_t row_repeat = 1;
  std::string_view row_tag;
  bool row_has_cells = false, in_header = false;
  for (;;) {
    auto e = reader.next();
    if (!e) return std::nullopt;
    if (e->kind == xml::EventKind::kEof) break;
    const std::string_view name = e->local_name();
    const bool start = e->kind == xml::EventKind::kStart;
    if (name == "table" && start) ++tables;
    if (name == "table" && e->kind == xml::EventKind::kEnd) --tables;
    if (tables != 1) continue;
    if (name == "table-header-rows") in_header = start;
    if (name == "table-row" && start) {
      col = 0;
      row_has_cells = false;
      auto repeat = xml::resolved_attribute(*e, "number-rows-repeated");
      row_repeat = repeat ? std::max<uint64_t>(1, std::strtoull(repeat->c_str(), nullptr, 10)) : 1;
      const size_t end =
          table.find('>', static_cast<size_t>(e->raw.data() + e->raw.size() - table.data()));
      row_tag = end == std::string_view::npos ? std::string_view()
                                              : table.substr(e->offset, end + 1 - e->offset);
    } else if (name == "table-row" && e->kind == xml::EventKind::kEnd) {
      if (row_has_cells) row += row_repeat;
    } else if ((start || e->kind == xml::EventKind::kEmpty) &&
               (name == "table-cell" || name == "covered-table-cell")) {
      const size_t begin = e->offset;
      auto repeat = xml::resolved_attribute(*e, "number-columns-repeated");
      const uint64_t cols =
          repeat ? std::max<uint64_t>(1, std::strtoull(repeat->c_str(), nullptr, 10)) : 1;
      if (start && !read_to_end_of(reader, reader.depth() - 1)) return std::nullopt;
      row_has_cells = true;
      const std::string_view cell = table.substr(begin, reader.offset() - begin);
      out.push_back({row, col, row_repeat, cols, name == "covered-table-cell",
                     std::string(trim_white_space(odt_inline_text(cell))), cell, row_tag});
      out.back().header = in_header;
      col += cols;
    }
  }
  return out;
}

// A table as written with the comments it holds that the payload holds as
// they were read, the others left out (they are placed with the body's);
// nothing where the XML ends inside one.
std::optional<std::string> with_staying_comments(std::string_view kept,
                                                 const CommentsById& comments) {
  std::set<std::string, std::less<>> stay, opened;
  if (kept.find("annotation") == std::string_view::npos) return std::string(kept);
  xml::Reader reader(kept);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    if (e->kind != xml::EventKind::kStart || e->local_name() != "annotation") continue;
    const std::string name = xml::resolved_attribute(*e, "name").value_or("");
    const size_t begin = e->offset;
    if (!read_to_end_of(reader, reader.depth() - 1)) return std::nullopt;
    opened.insert(name);
    auto c = comments.find(name);
    if (name.empty() || c == comments.end()) continue;
    const auto [author, text] = annotation_text(kept.substr(begin, reader.offset() - begin));
    if (author == c->second->author && text == trim_white_space(c->second->text)) stay.insert(name);
  }
  // The end of a comment opened before the table stays while the comment
  // does (with_paired_comments).
  return xml::rewrite_tags(kept, [&](const xml::Event& e) {
    xml::TagChange change;
    const std::string name = xml::resolved_attribute(e, "name").value_or("");
    if (e.local_name() == "annotation-end" && !opened.contains(name) && comments.contains(name))
      return change;
    change.drop = (e.local_name() == "annotation" || e.local_name() == "annotation-end") &&
                  !stay.contains(name);
    return change;
  });
}

// A table written as it was read, its grid unchanged: every cell whose text
// is still the one read stays whole (its formatting, the tables nested in
// it); a cell whose text changed keeps its style, the format of its first
// paragraph and span, its drawings and its notes around its new text.
// Comments it holds are the document's, placed with the others but where
// they stay as the file anchored them (with_staying_comments). False where a
// cell that changed stands for several positions, or is covered: then ours
// is written.
bool write_kept_table(std::string& body, const DocxTable& t, std::string_view kept,
                      const CommentsById& comments) {
  const std::optional<std::string> staying = with_staying_comments(kept, comments);
  if (!staying) return false;
  const std::string& table = *staying;
  auto text_at = [&t](size_t r, size_t c) {
    return r < t.rows.size() && c < t.rows[r].size() ? std::string_view(t.rows[r][c])
                                                     : std::string_view();
  };
  const std::optional<std::vector<ReadCell>> cells = read_cells(table);
  if (!cells) return false;
  std::string out;
  size_t copied = 0;
  for (const ReadCell& cell : *cells) {
    // Every position it stands for shows its text; past the model's rows and
    // cells each position shows none, so one of them tells for all.
    bool same = true;
    const uint64_t rows = std::min<uint64_t>(cell.rows, t.rows.size() + 1);
    for (size_t r = cell.row; r < cell.row + rows && same; ++r) {
      const uint64_t cols =
          std::min<uint64_t>(cell.cols, (r < t.rows.size() ? t.rows[r].size() : 0) + 1);
      for (size_t c = cell.col; c < cell.col + cols && same; ++c) same = text_at(r, c) == cell.text;
    }
    if (same) continue;
    if (cell.rows > 1 || cell.cols > 1 || cell.covered) return false;
    const size_t begin = static_cast<size_t>(cell.xml.data() - table.data());
    out.append(std::string_view(table).substr(copied, begin - copied));
    out += rewritten_cell(cell.xml, text_at(cell.row, cell.col));
    copied = begin + cell.xml.size();
  }
  out.append(std::string_view(table).substr(copied));
  body += kBodyIndent;
  body += out;
  body += "\n";
  return true;
}

// The cells as read by the places they take in the grid, counted as the
// reader counts them (a cell repeated takes one place per repeat, a covered
// cell its own, a row repeated one row per repeat): the text each place
// shows, and the cell written for that place alone (none where it is
// covered or stands for several places).
struct ReadGrid {
  std::vector<std::vector<std::string_view>> text;
  std::vector<std::vector<ReadCell*>> cell;
  std::vector<std::vector<ReadCell*>> repeated;  // a cell standing for several places
};
ReadGrid read_grid(std::vector<ReadCell>& cells) {
  ReadGrid out;
  for (ReadCell& cell : cells) {
    const uint64_t rows = std::min<uint64_t>(cell.rows, kMaxOdtRowRepeat);
    const uint64_t cols = std::min<uint64_t>(cell.cols, kMaxOdtRowCells);
    const bool alone = !cell.covered && cell.rows == 1 && cell.cols == 1;
    if (out.text.size() < cell.row + rows) {
      out.text.resize(cell.row + rows);
      out.cell.resize(cell.row + rows);
      out.repeated.resize(cell.row + rows);
    }
    for (size_t r = cell.row; r < cell.row + rows; ++r) {
      std::vector<std::string_view>& text = out.text[r];
      if (text.size() < cell.col + cols) {
        text.resize(cell.col + cols);
        out.cell[r].resize(cell.col + cols, nullptr);
        out.repeated[r].resize(cell.col + cols, nullptr);
      }
      for (size_t c = cell.col; c < cell.col + cols; ++c) {
        text[c] = cell.text;
        if (!alone && !cell.covered) out.repeated[r][c] = &cell;
      }
      if (alone) out.cell[r][cell.col] = &cell;
    }
  }
  return out;
}

// The row as read each row of `table` stands for (or none, a row the user
// added), by aligned_to_read: a row is still the one read where every place
// shows the text it showed, and like it by the places it shares.
std::vector<std::optional<size_t>> rows_as_read(
    const DocxTable& table, const std::vector<std::vector<std::string_view>>& read) {
  auto same = [&](size_t r, size_t n) {
    const auto& ours = table.rows[n];
    for (size_t c = 0; c < std::max(ours.size(), read[r].size()); ++c) {
      const std::string_view a = c < ours.size() ? std::string_view(ours[c]) : std::string_view();
      const std::string_view b = c < read[r].size() ? read[r][c] : std::string_view();
      if (a != b) return false;
    }
    return true;
  };
  auto equal_cells = [&](size_t r, size_t c) {
    size_t equal = 0;
    for (size_t i = 0; i < std::min(read[r].size(), table.rows[c].size()); ++i)
      equal += read[r][i] == table.rows[c][i] ? 1 : 0;
    return equal;
  };
  std::vector<std::optional<size_t>> out =
      aligned_to_read(read.size(), table.rows.size(), same, equal_cells);
  // Rows of one text as read (a repeated row) are taken from the first on,
  // so that one of them the user edited still finds its row as read after
  // the ones left as they were.
  std::vector<bool> taken(read.size(), false);
  for (const auto& r : out) {
    if (r) taken[*r] = true;
  }
  for (size_t n = 0; n < out.size(); ++n) {
    if (!out[n]) continue;
    size_t r = *out[n];
    const size_t floor = n > 0 && out[n - 1] ? *out[n - 1] + 1 : 0;
    while (r > floor && !taken[r - 1] && same(r - 1, n)) --r;
    taken[*out[n]] = false;
    taken[r] = true;
    out[n] = r;
  }
  for (size_t n = 0; n < out.size(); ++n) {
    if (out[n]) continue;
    const size_t from = n > 0 && out[n - 1] ? *out[n - 1] + 1 : 0;
    size_t to = read.size();
    for (size_t next = n + 1; next < out.size(); ++next) {
      if (out[next]) {
        to = *out[next];
        break;
      }
    }
    if (n > 0 && !out[n - 1]) continue;  // one for one only beside a row as read
    if (from < to && !taken[from]) {
      out[n] = from;
      taken[from] = true;
    }
  }
  return out;
}

// Whether a cell as read holds what a cell does not model (notes, drawings,
// comments).
bool holds_unmodelled(const ReadCell& cell) {
  return cell.xml.find("note") != std::string_view::npos ||
         cell.xml.find("annotation") != std::string_view::npos ||
         cell.xml.find("<draw:") != std::string_view::npos;
}

// The cell as read each cell of `table` shows, by row and place (none: one
// written ours). In a row as read as wide as read, the cell at its place in
// the grid, whatever its text now (nothing where that place is covered or
// repeated); in a row as read of another width, the one at its place while
// it shows the same text. Elsewhere (a row the user added, a place that
// moved) one whose text it shows, holding what a cell does not model. Each
// taken once, every place before any text, so that two cells of one text
// keep each its own.
// `repeated`: the repeated cell as read each place of a row as read as wide
// as read stands in (none elsewhere). `read_rows`: the row as read each row
// stands for (rows_as_read).
std::vector<std::vector<ReadCell*>> cells_as_read(
    std::vector<ReadCell>& cells, const DocxTable& table,
    std::vector<std::vector<ReadCell*>>* repeated = nullptr,
    std::vector<std::optional<size_t>>* read_rows = nullptr) {
  const ReadGrid grid = read_grid(cells);
  if (repeated) repeated->assign(table.rows.size(), {});
  const std::vector<std::optional<size_t>> rows = rows_as_read(table, grid.text);
  if (read_rows) *read_rows = rows;
  std::vector<std::vector<ReadCell*>> out(table.rows.size());
  std::vector<std::vector<bool>> placed(table.rows.size());
  for (size_t r = 0; r < table.rows.size(); ++r) {
    const auto& row = table.rows[r];
    out[r].assign(row.size(), nullptr);
    placed[r].assign(row.size(), false);
    if (!rows[r] || *rows[r] >= grid.text.size()) continue;
    const size_t read = *rows[r];
    for (ReadCell* cell : grid.cell[read]) {
      if (cell) cell->row_stays = true;
    }
    const bool as_wide = grid.text[read].size() == row.size();
    if (repeated && as_wide) (*repeated)[r] = grid.repeated[read];
    for (size_t c = 0; c < row.size(); ++c) {
      ReadCell* at = c < grid.cell[read].size() ? grid.cell[read][c] : nullptr;
      placed[r][c] = as_wide;
      if (!at || at->taken || (!as_wide && at->text != row[c])) continue;
      at->taken = true;
      out[r][c] = at;
      placed[r][c] = true;
    }
  }
  for (size_t r = 0; r < table.rows.size(); ++r) {
    for (size_t c = 0; c < table.rows[r].size(); ++c) {
      const std::string_view text = table.rows[r][c];
      if (placed[r][c] || text.empty()) continue;
      for (ReadCell& cell : cells) {
        if (cell.taken || cell.covered || cell.rows > 1 || cell.cols > 1 || cell.text != text ||
            !holds_unmodelled(cell))
          continue;
        cell.taken = true;
        out[r][c] = &cell;
        break;
      }
    }
  }
  return out;
}

// What an element as written holds between its own tags.
std::string_view inner_xml(std::string_view element) {
  xml::Reader reader(element);
  auto e = reader.next();
  if (!e || e->kind != xml::EventKind::kStart) return {};
  const size_t close = element.rfind("</");
  const size_t inner = reader.offset();
  return close == std::string_view::npos || close < inner ? std::string_view()
                                                          : element.substr(inner, close - inner);
}

// A cell as written (or its own tag) standing for `count` places of its
// row (a row's own tag: `count` rows): only its own tag changes, the count
// left out at one.
std::string with_columns_repeated(std::string_view cell, uint64_t count,
                                  std::string_view attribute = "number-columns-repeated") {
  xml::Reader reader(cell);
  auto e = reader.next();
  if (!e || (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty))
    return std::string(cell);
  const size_t end =
      cell.find('>', static_cast<size_t>(e->raw.data() + e->raw.size() - cell.data()));
  if (end == std::string_view::npos) return std::string(cell);
  std::string out = xml::rewrite_tags(cell.substr(0, end + 1), [&](const xml::Event& t) {
    xml::TagChange change;
    auto it = t.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (*a && (*a)->local_name() == attribute)
        change.attributes.emplace_back(
            (*a)->qname,
            count > 1 ? std::optional<std::string>(std::to_string(count)) : std::nullopt);
    }
    return change;
  });
  out.append(cell.substr(end + 1));
  return out;
}

// An attribute of an element's own tag, as written (escaped).
std::string attribute_as_written(std::string_view element, std::string_view local) {
  xml::Reader reader(element);
  auto e = reader.next();
  if (!e || (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty)) return {};
  auto it = e->attributes();
  for (auto a = it.next(); a; a = it.next()) {
    if (*a && (*a)->local_name() == local) return std::string((*a)->raw_value);
  }
  return {};
}

// The style an element as written names on its own tag, as written.
std::string style_name_as_written(std::string_view element) {
  return attribute_as_written(element, "style-name");
}

// The columns of a table as written (its own, also those inside column
// groups, in their groups as written: header columns repeat on each page),
// each whole, where they stand for `count` places; else nothing.
std::string columns_as_read(std::string_view table, size_t count) {
  std::string out;
  uint64_t places = 0;
  size_t tables = 0;
  xml::Reader reader(table);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    const std::string_view name = e->local_name();
    if (name == "table" && e->kind == xml::EventKind::kStart) ++tables;
    if (name == "table" && e->kind == xml::EventKind::kEnd) --tables;
    if (tables == 1 && (name == "table-columns" || name == "table-header-columns" ||
                        name == "table-column-group")) {
      out += "        ";
      out += table.substr(e->offset, reader.offset() - e->offset);
      out += "\n";
      continue;
    }
    if (tables != 1 || name != "table-column" ||
        (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty))
      continue;
    const size_t begin = e->offset;
    auto repeat = xml::resolved_attribute(*e, "number-columns-repeated");
    places += repeat ? std::max<uint64_t>(1, std::strtoull(repeat->c_str(), nullptr, 10)) : 1;
    if (e->kind == xml::EventKind::kStart && !read_to_end_of(reader, reader.depth() - 1)) return {};
    out += "        ";
    out += table.substr(begin, reader.offset() - begin);
    out += "\n";
    if (places > count) return {};
  }
  return places == count ? out : std::string();
}

// A merged cell stands over the positions it takes in: its own cell names
// the spans and every other position is a covered cell. `read`: the table as
// written that `table` was read from, or empty. A cell that shows a cell as
// read (cells_as_read) holds what it held: as written while its text is the
// one read, else its new text in its first paragraph's and span's format
// with its drawings, and its notes and comments where they stood among the
// words. True where a cell holds what a read cell held. `left_in_rows`:
// where the cells as read that no cell shows go, those of rows that stay.
// A row that shows a row as read keeps its tag (its style), a row added
// takes the style of the row beside it; a cell keeps the style of the cell
// as read it shows, else of the one at its place in that row.
bool write_own_table(std::string& body, const DocxTable& table, std::string_view name,
                     std::string_view read = {}, std::string* left_in_rows = nullptr) {
  std::vector<ReadCell> cells =
      read.empty() ? std::vector<ReadCell>() : read_cells(read).value_or(std::vector<ReadCell>());
  std::vector<std::vector<ReadCell*>> repeated;
  std::vector<std::optional<size_t>> read_rows;
  const std::vector<std::vector<ReadCell*>> shown =
      cells.empty() ? std::vector<std::vector<ReadCell*>>()
                    : cells_as_read(cells, table, &repeated, &read_rows);
  const ReadGrid read_places = read_grid(cells);
  std::vector<std::string_view> row_tags;  // by row as read
  for (const ReadCell& cell : cells) {
    const size_t end = cell.row + std::min<uint64_t>(cell.rows, kMaxOdtRowRepeat);
    if (row_tags.size() < end) row_tags.resize(end);
    for (size_t r = cell.row; r < end; ++r) row_tags[r] = cell.row_tag;
  }
  auto read_row = [&](size_t r) -> std::optional<size_t> {
    if (r >= read_rows.size() || !read_rows[r] || *read_rows[r] >= row_tags.size()) return {};
    return read_rows[r];
  };
  // The row as read a row stands for, or for a row added the one its
  // nearest neighbour stands for (the one before first).
  std::vector<std::optional<size_t>> beside_rows(cells.empty() ? 0 : table.rows.size());
  for (size_t r = 0; r < beside_rows.size(); ++r)
    beside_rows[r] = read_row(r) ? read_row(r) : r > 0 ? beside_rows[r - 1] : std::nullopt;
  for (size_t r = beside_rows.size(); r-- > 1;) {
    if (!beside_rows[r - 1]) beside_rows[r - 1] = beside_rows[r];
  }
  auto row_beside = [&](size_t r) {
    return r < beside_rows.size() ? beside_rows[r] : std::nullopt;
  };
  // Our cells' rules go only on a table of ours (its cells read back with
  // them) or one the user made: a cell of another program's table that had
  // no style, or that stands beside one, stays without.
  const bool ours = cells.empty() || std::ranges::any_of(cells, [](const ReadCell& cell) {
                      return style_name_as_written(cell.xml) == "Cell";
                    });
  bool took = false;
  auto cell_style = [&](size_t r, size_t c, const ReadCell* as_read) {
    std::string style;
    if (as_read) style = style_name_as_written(as_read->xml);
    if (auto at = row_beside(r); !as_read && at && c < read_places.cell[*at].size()) {
      const ReadCell* there =
          read_places.cell[*at][c] ? read_places.cell[*at][c] : read_places.repeated[*at][c];
      if (there) style = style_name_as_written(there->xml);
    }
    if (style.empty()) return ours ? std::string(" table:style-name=\"Cell\"") : std::string();
    took = true;  // the styles as read are written with it
    return " table:style-name=\"" + style + "\"";
  };
  // The namespaces the table as written declares for what its cells hold
  // ("loext"), declared on ours for them.
  std::string declared;
  if (!cells.empty()) {
    xml::Reader reader(read);
    if (auto e = reader.next(); e && e->kind == xml::EventKind::kStart) {
      auto it = e->attributes();
      for (auto a = it.next(); a; a = it.next()) {
        if (*a && ((*a)->qname == "xmlns" || (*a)->qname.starts_with("xmlns:")))
          declared += " " + std::string((*a)->qname) + "=\"" + std::string((*a)->raw_value) + "\"";
      }
    }
  }
  // Its own style (its width, its place on the page) as read.
  const std::string table_style = cells.empty() ? std::string() : style_name_as_written(read);
  if (!table_style.empty()) {
    declared.insert(0, " table:style-name=\"" + table_style + "\"");
    took = true;
  }
  const document::DocxTableGrid grid = document::table_grid(table);
  body += kBodyIndent;
  body += "<table:table table:name=\"" + std::string(name) + "\"" + declared + ">\n";
  if (const std::string columns = columns_as_read(read, std::max<size_t>(grid.columns, 1));
      !cells.empty() && !columns.empty()) {
    body += columns;
    took = true;
  } else {
    body += "        <table:table-column table:number-columns-repeated=\"" +
            std::to_string(std::max<size_t>(grid.columns, 1)) + "\"/>\n";
  }
  // The repeated cell as read a place stands in, with no merge of ours over
  // it: untouched places are written as that cell (its format, its content).
  auto repeated_at = [&](size_t r, size_t c) -> ReadCell* {
    if (r >= repeated.size() || c >= repeated[r].size() || grid.merge_at(r, c)) return nullptr;
    return repeated[r][c];
  };
  auto text_at = [&table](size_t r, size_t c) {
    return c < table.rows[r].size() ? std::string_view(table.rows[r][c]) : std::string_view();
  };
  // A row each place of which shows, unchanged, a cell of a repeated row as read.
  auto in_repeated_row = [&](size_t r) {
    if (repeated.size() <= r || repeated[r].empty() || repeated[r].size() != table.rows[r].size())
      return false;
    for (size_t c = 0; c < table.rows[r].size(); ++c) {
      const ReadCell* cell = repeated_at(r, c);
      if (!cell || cell->rows < 2 || cell->text != text_at(r, c) || holds_unmodelled(*cell))
        return false;
    }
    return true;
  };
  // The header rows (repeated on each page): the rows that show a header
  // row as read, unless the user made the first row, a header row as read,
  // a plain one; else the model's first row where it says so. One group,
  // the first run of such rows.
  std::vector<bool> read_header(row_tags.size());
  for (const ReadCell& cell : cells) {
    const size_t end =
        std::min(cell.row + std::min<uint64_t>(cell.rows, kMaxOdtRowRepeat), read_header.size());
    for (size_t r = cell.row; r < end; ++r) read_header[r] = read_header[r] || cell.header;
  }
  const bool headers_stay = table.has_header || read_header.empty() || !read_header[0];
  std::vector<bool> in_header(table.rows.size());
  bool read_headers_shown = false;
  for (size_t r = 0; r < in_header.size() && headers_stay; ++r) {
    in_header[r] = read_row(r) && read_header[*read_row(r)];
    read_headers_shown = read_headers_shown || in_header[r];
  }
  if (!read_headers_shown && table.has_header && !in_header.empty()) in_header[0] = true;
  for (size_t r = 0, runs = 0; r < in_header.size(); ++r) {
    if (in_header[r] && (r == 0 || !in_header[r - 1])) ++runs;
    if (runs > 1) in_header[r] = false;
  }
  std::set<const ReadCell*> with_pieces;  // repeated cells whose pieces are written
  for (size_t r = 0; r < table.rows.size(); ++r) {
    const bool header = in_header[r];
    const bool opens_header = header && (r == 0 || !in_header[r - 1]);
    const bool closes_header = header && (r + 1 == in_header.size() || !in_header[r + 1]);
    if (opens_header) body += "        <table:table-header-rows>\n";
    // Rows the user left as a repeated row showed them stay one row repeated.
    size_t rows_repeated = 1;
    if (!header && in_repeated_row(r)) {
      while (r + rows_repeated < table.rows.size() && !in_header[r + rows_repeated] &&
             in_repeated_row(r + rows_repeated) && repeated[r + rows_repeated] == repeated[r])
        ++rows_repeated;
    }
    const std::optional<size_t> as_read_row = read_row(r);
    const std::optional<size_t> beside = row_beside(r);
    const std::string beside_style = beside ? style_name_as_written(row_tags[*beside]) : "";
    took = took || (beside && !row_tags[*beside].empty());
    if (as_read_row && !row_tags[*as_read_row].empty()) {
      body += "        " +
              with_columns_repeated(row_tags[*as_read_row], rows_repeated, "number-rows-repeated") +
              "\n";
    } else if (!as_read_row && !beside_style.empty() && rows_repeated == 1) {
      body += "        <table:table-row table:style-name=\"" + beside_style + "\">\n";
    } else {
      body += rows_repeated > 1 ? "        <table:table-row table:number-rows-repeated=\"" +
                                      std::to_string(rows_repeated) + "\">\n"
                                : std::string("        <table:table-row>\n");
    }
    const auto& row = table.rows[r];
    size_t width = row.size();
    for (size_t c = row.size(); c < grid.columns; ++c) {
      if (grid.merge_at(r, c)) width = c + 1;
    }
    for (size_t c = 0; c < width; ++c) {
      const document::DocxCellMerge* m = grid.merge_at(r, c);
      if (m && (m->row != r || m->col != c)) {
        body += "          <table:covered-table-cell/>\n";
        continue;
      }
      if (ReadCell* rep = repeated_at(r, c)) {
        const CellTags tags = cell_tags(rep->xml);
        if (!tags.open.empty()) {
          took = true;
          body += "          ";
          if (holds_unmodelled(*rep) && !with_pieces.insert(rep).second) {
            // Its notes and comments are one each, whatever it repeats
            // over: they stay at its first place, and each other place
            // takes the cell's format around its words.
            std::string words;
            InlineWriter writer(words);
            writer.text(text_at(r, c), true);
            if (!tags.span.empty() && !words.empty()) words = tags.span + words + "</text:span>";
            body += with_columns_repeated(tags.open, 1) + tags.paragraph + words + "</" +
                    tags.paragraph_name + "></" + tags.cell_name + ">\n";
            continue;
          }
          if (text_at(r, c) != rep->text) {
            // The one place edited: the cell's format around its new words.
            body += with_columns_repeated(tags.open, 1) +
                    rewritten_cell_content(rep->xml, tags, text_at(r, c)) + "</" + tags.cell_name +
                    ">\n";
            continue;
          }
          uint64_t places = 1;
          while (c + places < width && repeated_at(r, c + places) == rep &&
                 text_at(r, c + places) == rep->text && !holds_unmodelled(*rep))
            ++places;
          body += with_columns_repeated(rep->xml, places) + "\n";
          c += places - 1;
          continue;
        }
      }
      std::string spans;
      if (m && m->col_span > 1)
        spans += " table:number-columns-spanned=\"" + std::to_string(m->col_span) + "\"";
      if (m && m->row_span > 1)
        spans += " table:number-rows-spanned=\"" + std::to_string(m->row_span) + "\"";
      const std::string_view text = c < row.size() ? std::string_view(row[c]) : std::string_view();
      ReadCell* as_read = r < shown.size() && c < shown[r].size() ? shown[r][c] : nullptr;
      body += "          <table:table-cell" + cell_style(r, c, as_read) + spans +
              " office:value-type=\"string\">";
      const CellTags tags = as_read ? cell_tags(as_read->xml) : CellTags();
      if (as_read && !tags.open.empty()) {
        took = true;
        if (as_read->text == text) {
          // What it holds as written, between its own tags.
          body += inner_xml(as_read->xml);
        } else {
          body += rewritten_cell_content(as_read->xml, tags, text);
        }
        body += "</table:table-cell>\n";
        continue;
      }
      std::string content;
      InlineWriter writer(content);
      const bool bold = header && r == 0 && table.has_header;
      if (bold) writer.markup("<text:span text:style-name=\"T_B\">");
      writer.text(text, true);
      if (bold) writer.markup("</text:span>");
      body += "<text:p>" + content + "</text:p></table:table-cell>\n";
    }
    body += "        </table:table-row>\n";
    if (closes_header) body += "        </table:table-header-rows>\n";
    r += rows_repeated - 1;
  }
  body += kBodyIndent;
  body += "</table:table>\n";
  for (const ReadCell& cell : cells) {
    if (left_in_rows && !cell.taken && cell.row_stays) *left_in_rows += cell.xml;
  }
  return took;
}

// The footnote of the model a kept table's reference names (kOdtNotesNamed),
// by the name as read; empty for none.
std::string named_footnote(std::string_view named, std::string_view name) {
  for (size_t at = 0; at < named.size();) {
    size_t end = named.find('\n', at);
    if (end == std::string_view::npos) end = named.size();
    const std::string_view line = named.substr(at, end - at);
    const size_t tab = line.find('\t');
    if (tab != std::string_view::npos && line.substr(0, tab) == name)
      return std::string(line.substr(tab + 1));
    at = end + 1;
  }
  return {};
}

// The footnote of the model each reference of a kept piece names, by the
// list beside it (kOdtNotesNamed, or none): for marked_note_references.
auto footnotes_named_by(const std::string* named) {
  return [named, footnote = std::string()](std::string_view name) mutable -> const std::string* {
    footnote = named ? named_footnote(*named, name) : std::string();
    return footnote.empty() ? nullptr : &footnote;
  };
}

// The comments a table as written opens with a name (office:annotation)
// and those it ends (office:annotation-end), by name.
struct CommentEnds {
  std::set<std::string, std::less<>> opened, ended;
};
CommentEnds comment_ends(std::string_view xml) {
  CommentEnds out;
  if (xml.find("annotation") == std::string_view::npos) return out;
  xml::Reader reader(xml);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
    const std::string_view name = e->local_name();
    if (name != "annotation" && name != "annotation-end") continue;
    std::string named = xml::resolved_attribute(*e, "name").value_or("");
    if (named.empty()) continue;
    (name == "annotation" ? out.opened : out.ended).insert(std::move(named));
  }
  return out;
}

// `xml` (a table as written) with every comment in it whole: an end of a
// comment it does not open goes (its start went with a row the user took
// away) unless the body opened it before the table (`opened_before`), and
// a comment it opens but does not end stands at its start as a comment on
// no words, unless the body ends it after the table (`ended_after`): other programs would take a
// start without its end, or an end without its start, each their own way.
std::string with_paired_comments(std::string xml,
                                 const std::set<std::string, std::less<>>& ended_after,
                                 const std::set<std::string, std::less<>>& opened_before) {
  const CommentEnds ends = comment_ends(xml);
  bool whole = true;
  for (const std::string& name : ends.opened)
    whole = whole && (ends.ended.contains(name) || ended_after.contains(name));
  for (const std::string& name : ends.ended)
    whole = whole && (ends.opened.contains(name) || opened_before.contains(name));
  if (whole) return xml;
  return xml::rewrite_tags(xml, [&](const xml::Event& e) {
    xml::TagChange change;
    const std::string_view local = e.local_name();
    if (local != "annotation" && local != "annotation-end") return change;
    const std::string name = xml::resolved_attribute(e, "name").value_or("");
    if (name.empty()) return change;
    if (local == "annotation-end") {
      change.drop = !ends.opened.contains(name) && !opened_before.contains(name);
      return change;
    }
    if (ends.ended.contains(name) || ended_after.contains(name)) return change;
    auto it = e.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (*a && (*a)->local_name() == "name")
        change.attributes.emplace_back((*a)->qname, std::nullopt);
    }
    return change;
  });
}

void write_table(std::string& body, const DocxTable& table, Notes& notes, size_t& tables) {
  std::string kept;
  if (const std::string* own = notes.kept(table.kept, "table:table");
      own && kept_form_holds(table.kept, document::table_grid_fields(table)) &&
      write_kept_table(kept, table, *own, notes.table_comments)) {
    if (const std::string* styles = notes.kept(table.kept, "office:automatic-styles"))
      notes.kept_styles.add(*styles);
    // The pictures its cells show, carried under names of ours; its notes
    // and the references in it named beside the body's.
    const std::string* named = kept_xml(table.kept, kOdtNotesNamed);
    auto footnote_of = footnotes_named_by(named);
    kept = with_paired_comments(std::move(kept), notes.comments_ended_after_tables,
                                notes.comments_ended_in_tables);
    body += marked_note_references(
        kept_notes_named(notes.parts.carry(kept, {&table.kept}, notes.package, notes.carried),
                         notes),
        footnote_of);
    return;
  }
  // Written ours, its cells hold what they held as read (their notes
  // named beside the body's, their pictures carried under our names).
  const std::string* own = notes.kept(table.kept, "table:table");
  const std::optional<std::string> read =
      own ? with_staying_comments(*own, notes.table_comments) : std::nullopt;
  std::string ours;
  if (!write_own_table(
          ours, table,
          notes.kept_styles.table_name(own ? attribute_as_written(*own, "name") : "", tables),
          read ? std::string_view(*read) : std::string_view())) {
    body += ours;
    return;
  }
  if (const std::string* styles = notes.kept(table.kept, "office:automatic-styles"))
    notes.kept_styles.add(*styles);
  ours = with_paired_comments(std::move(ours), notes.comments_ended_after_tables,
                              notes.comments_ended_in_tables);
  body += marked_note_references(
      kept_notes_named(notes.parts.carry(ours, {&table.kept}, notes.package, notes.carried), notes),
      footnotes_named_by(kept_xml(table.kept, kOdtNotesNamed)));
}

// A picture's frame: as it was read (`kept`), or ours.
struct PictureFrame {
  std::string xml;
  bool kept = false;
};

// Stores the picture and gives its frame; a data URL that does not decode
// gives none.
Result<std::optional<PictureFrame>> picture_frame(OdfPackageWriter& package, const DocxImage& image,
                                                  size_t& pictures, KeptStyles& kept_styles) {
  const size_t comma = image.data_url.find(',');
  if (comma == std::string::npos) return std::optional<PictureFrame>();
  auto bytes = base64_decode(trim_white_space(std::string_view(image.data_url).substr(comma + 1)));
  if (!bytes) return std::optional<PictureFrame>();
  // The stored type is what the bytes are; the data URL's claim only decides
  // for bytes of no known picture type.
  OdfPictureType type{"png", "image/png"};
  if (auto sniffed = sniff_picture_type(*bytes)) {
    type = *sniffed;
  } else {
    const std::string head = ascii_lower(std::string_view(image.data_url).substr(0, comma));
    if (head.find("jpeg") != std::string::npos || head.find("jpg") != std::string::npos) {
      type = {"jpg", "image/jpeg"};
    }
  }
  const std::string path =
      "Pictures/image" + std::to_string(pictures + 1) + "." + std::string(type.extension);
  if (auto added = package.zip.add(path, *bytes); !added) return fail(std::move(added.error()));
  ++pictures;
  package.manifest_extras.push_back({path, std::string(type.media_type)});

  if (const std::string* kept = kept_element(image.kept, "draw:frame");
      kept && kept_form_holds(image.kept, document::image_fields(image))) {
    // The frame as it was read, its size and anchoring, showing our copy of
    // the picture; the graphic style it names (its wrap, its place) where
    // that was kept with it.
    const std::string* styles = kept_element(image.kept, "office:automatic-styles");
    if (styles) kept_styles.add(*styles);
    const std::string frame = xml::rewrite_tags(*kept, [&path, styles](const xml::Event& e) {
      xml::TagChange change;
      // What else names a part of the package (an embedded object the
      // picture stands in for) is not carried: it is left out, the picture
      // shows in its place.
      if (auto href = xml::resolved_attribute(e, "href");
          e.local_name() != "image" && href && odt_part_named(e.local_name(), "href", *href)) {
        change.drop = true;
        return change;
      }
      if (e.local_name() == "image") {
        auto it = e.attributes();
        for (auto a = it.next(); a; a = it.next()) {
          if (*a && (*a)->local_name() == "href")
            change.attributes.emplace_back((*a)->qname, xml_escape(path));
        }
      } else if (e.local_name() == "frame" && !styles) {
        auto it = e.attributes();
        for (auto a = it.next(); a; a = it.next()) {
          if (*a && (*a)->qname == "draw:style-name")
            change.attributes.emplace_back((*a)->qname, std::nullopt);
        }
      }
      return change;
    });
    return std::optional<PictureFrame>(PictureFrame{frame, true});
  }
  const uint32_t px = std::clamp(image.width_px, kOdtMinImageWidthPx, kOdtMaxImageWidthPx);
  const double width = px / kPixelsPerCentimetre;
  // Its own proportions, else three quarters as high as wide; a picture
  // whose width alone changed keeps those of the frame it was read with.
  double height = image.height_px && image.width_px > 0 ? width * *image.height_px / image.width_px
                                                        : width * 0.75;
  if (const std::string* kept = kept_element(image.kept, "draw:frame")) {
    xml::Reader reader(*kept);
    if (auto e = reader.next(); e && e->kind == xml::EventKind::kStart) {
      const std::string w = xml::resolved_attribute(*e, "width").value_or("");
      const std::string h = xml::resolved_attribute(*e, "height").value_or("");
      const auto read = odt_frame_size(w, h);
      if (read.second && image.height_px == read.second) height = width * *read.second / read.first;
    }
  }
  return std::optional<PictureFrame>(PictureFrame{
      "<draw:frame draw:name=\"" + xml_text(image.caption) + "\" svg:width=\"" +
          centimetres(width) + "\" svg:height=\"" + centimetres(height) +
          "\"><draw:image xlink:href=\"" + xml_escape(path) +
          "\" xlink:type=\"simple\" xlink:show=\"embed\" xlink:actuate=\"onLoad\"/></draw:frame>",
      false});
}

// Whether a frame as written is anchored to the page (it then stands at
// body level, in no paragraph).
bool anchored_to_page(std::string_view frame) {
  xml::Reader reader(frame);
  auto e = reader.next();
  return e && (e->kind == xml::EventKind::kStart || e->kind == xml::EventKind::kEmpty) &&
         xml::resolved_attribute(*e, "anchor-type") == "page";
}

// The bullet and numbered list styles, ten levels each, the marks and
// indents of the DOCX numbering.
std::string list_styles() {
  static constexpr std::string_view kBullets[] = {"\u2022", "\u25e6", "\u25aa"};
  static constexpr std::string_view kFormats[] = {"1", "a", "i"};
  auto level_properties = [](int level) {
    const double margin = 1.27 * level;
    return "<style:list-level-properties "
           "text:list-level-position-and-space-mode=\"label-alignment\">"
           "<style:list-level-label-alignment text:label-followed-by=\"listtab\" "
           "text:list-tab-stop-position=\"" +
           centimetres(margin) + "\" fo:text-indent=\"-0.64cm\" fo:margin-left=\"" +
           centimetres(margin) + "\"/></style:list-level-properties>";
  };
  std::string out = "    <text:list-style style:name=\"L_Bullet\">";
  for (int level = 1; level <= 10; ++level) {
    out += "<text:list-level-style-bullet text:level=\"" + std::to_string(level) +
           "\" text:bullet-char=\"" + std::string(kBullets[(level - 1) % 3]) + "\">" +
           level_properties(level) + "</text:list-level-style-bullet>";
  }
  out += "</text:list-style>\n    <text:list-style style:name=\"L_Numbered\">";
  for (int level = 1; level <= 10; ++level) {
    out += "<text:list-level-style-number text:level=\"" + std::to_string(level) +
           "\" style:num-suffix=\".\" style:num-format=\"" +
           std::string(kFormats[(level - 1) % 3]) + "\">" + level_properties(level) +
           "</text:list-level-style-number>";
  }
  out += "</text:list-style>\n";
  return out;
}

constexpr std::string_view kContentRoot =
    "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "office:version=\"1.3\">\n";

std::string content_xml(const std::string& body, const std::string& text_styles,
                        const std::string* font_faces, const std::string& kept_styles) {
  std::string out(kXmlDeclaration);
  out += "<office:document-content ";
  out += kBodyNamespaces;
  out += kContentRoot;
  if (font_faces) out += "  <office:font-face-decls>" + *font_faces + "</office:font-face-decls>\n";
  out +=
      "  <office:automatic-styles>\n"
      "    <style:style style:name=\"T_B\" style:family=\"text\"><style:text-properties "
      "fo:font-weight=\"bold\"/></style:style>\n"
      "    <style:style style:name=\"T_I\" style:family=\"text\"><style:text-properties "
      "fo:font-style=\"italic\"/></style:style>\n"
      "    <style:style style:name=\"T_BI\" style:family=\"text\"><style:text-properties "
      "fo:font-weight=\"bold\" fo:font-style=\"italic\"/></style:style>\n"
      "    <style:style style:name=\"PageBreak\" "
      "style:family=\"paragraph\"><style:paragraph-properties "
      "fo:break-before=\"page\"/></style:style>\n";
  out += text_styles;
  // Cells drawn with the rules the DOCX writer gives them; a file of another
  // program (its font faces kept) has them only where a cell names them.
  if (!font_faces || body.contains("table:style-name=\"Cell\""))
    out +=
        "    <style:style style:name=\"Cell\" "
        "style:family=\"table-cell\"><style:table-cell-properties "
        "fo:border=\"0.5pt solid #2d2b28\" fo:padding=\"0.1cm\"/></style:style>\n";
  out += list_styles();
  out += kept_styles;
  out +=
      "  </office:automatic-styles>\n"
      "  <office:body>\n"
      "    <office:text>\n";
  out += body;
  out += "    </office:text>\n  </office:body>\n</office:document-content>";
  return out;
}

// The sections a document of another format ends inside its body (the last
// paragraph of each names its columns), as this writer writes them where one
// has columns: each a text:section of its own columns, the last one among
// them, on a page of one column. A document read from this format keeps its own sections as it
// wrote them, and none is made up for it.
struct OwnSection {
  size_t first = 0, last = 0;  // blocks
  uint32_t columns = 1;
};
// Whether a block's opening holds only where pages began, which a
// document of another format may be given: no container of its own.
bool only_page_starts(std::string_view opening) {
  constexpr std::string_view kSoftBreak = "<text:soft-page-break/>";
  while (opening.starts_with(kSoftBreak)) opening.remove_prefix(kSoftBreak.size());
  return opening.empty();
}
std::vector<OwnSection> own_sections(const document::DocxExportPayload& payload) {
  std::vector<OwnSection> out;
  size_t first = 0;
  bool ended = false;
  for (size_t i = 0; i < payload.blocks.size(); ++i) {
    const DocxBlock& block = payload.blocks[i];
    const std::optional<KeptForm>* kept = nullptr;
    if (const auto* p = std::get_if<DocxParagraph>(&block)) kept = &p->kept;
    if (const auto* t = std::get_if<DocxTable>(&block)) kept = &t->kept;
    if (const auto* image = std::get_if<DocxImage>(&block)) kept = &image->kept;
    if (kept && kept_xml(*kept, kOdtClosing)) return {};
    if (const std::string* opening = kept ? kept_xml(*kept, kOdtOpening) : nullptr;
        opening && !only_page_starts(*opening))
      return {};
    const auto* p = std::get_if<DocxParagraph>(&block);
    if (!p || !p->section_columns) continue;
    ended = true;
    if (first <= i) out.push_back({first, i, std::max<uint32_t>(*p->section_columns, 1)});
    first = i + 1;
  }
  const uint32_t last = payload.page_setup ? payload.page_setup->columns : 1;
  if (ended && first < payload.blocks.size())
    out.push_back({first, payload.blocks.size() - 1, std::max<uint32_t>(last, 1)});
  // Sections of one column each change nothing on the page (a page of
  // their own is its page break's): none is written.
  if (std::none_of(out.begin(), out.end(), [](const OwnSection& s) { return s.columns >= 2; }))
    return {};
  return out;
}

// Whether the page itself has the page setup's columns: not where the last
// section is one of ours (the others have one).
bool page_takes_columns(const document::DocxExportPayload& payload) {
  for (const DocxBlock& block : payload.blocks) {
    const auto* p = std::get_if<DocxParagraph>(&block);
    if (p && p->section_columns) return own_sections(payload).empty();
  }
  return true;
}

// The styles part with the parts its kept pieces name (a header's picture).
std::string carry_kept_parts(std::string_view part, const document::DocxExportPayload& payload,
                             OdfPackageWriter* package, Status& status) {
  const std::optional<KeptForm>& setup_kept =
      payload.page_setup ? payload.page_setup->kept : std::optional<KeptForm>();
  if (!setup_kept && !payload.kept) return std::string(part);
  KeptParts parts("Pictures/page_image");
  return parts.carry(part, {&setup_kept, &payload.kept}, package, status);
}

// `names`: the names the notes of the body were written with, which the
// references the page styles hold take; as read without them.
std::string styles_part(const document::DocxExportPayload& payload, OdfPackageWriter* package,
                        Status& status, const NoteNames* names = nullptr) {
  const document::DocxPageSetup setup = payload.page_setup.value_or(document::DocxPageSetup{});
  double width = setup.format == "LETTER" ? 12240 : 11906;
  double height = setup.format == "LETTER" ? 15840 : 16838;
  const bool landscape = setup.orientation == "landscape";
  if (landscape) std::swap(width, height);
  constexpr double kTwipsPerCm = 1440 / 2.54;
  const std::string margin = centimetres(std::max<uint32_t>(setup.margin_twips, 360) / kTwipsPerCm);
  std::string out(kXmlDeclaration);
  out +=
      "<office:document-styles xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\">\n";
  // What the document takes from the styles part it was read with: its font
  // faces, default styles, named styles and their settings, the file's own
  // in place of ours where both have one.
  if (const std::string* fonts = kept_element(payload.kept, "office:font-face-decls"))
    out += "  <office:font-face-decls>" + *fonts + "</office:font-face-decls>\n";
  out += "  <office:styles>\n";
  std::set<std::string, std::less<>> written;
  // `which`: the default styles (true), the others, or all (nothing).
  auto add_styles = [&out, &written](const std::string* list, std::optional<bool> which) {
    if (!list) return;
    const std::string wrapped = "<k>" + *list + "</k>";
    auto split = xml::element_children(wrapped);
    if (!split) return;
    for (const auto& child : split->children) {
      // What a styles part holds: styles and their settings, not a body.
      if (child.local_name == "body" || child.local_name == "master-styles" ||
          child.local_name == "automatic-styles" || child.local_name == "master-page") {
        continue;
      }
      const bool is_default = child.local_name == "default-style";
      if (which && *which != is_default) continue;
      xml::Reader r(child.text);
      auto e = r.next();
      if (!e || e->kind == xml::EventKind::kEof) continue;
      const std::string key = is_default ? "|" + xml::resolved_attribute(*e, "family").value_or("")
                                         : xml::resolved_attribute(*e, "name").value_or("");
      if (written.insert(key).second) out += "    " + std::string(child.text) + "\n";
    }
  };
  const std::string* kept_named = kept_element(payload.kept, "office:styles");
  add_styles(kept_named, true);
  if (!written.contains("|paragraph")) {
    out +=
        "    <style:default-style style:family=\"paragraph\"><style:text-properties "
        "style:use-window-font-color=\"true\"/></style:default-style>\n";
  }
  add_styles(kept_named, false);
  if (!written.contains("Standard"))
    out += "    <style:style style:name=\"Standard\" style:family=\"paragraph\"/>\n";
  out +=
      "    <style:style style:name=\"Heading_1\" style:family=\"paragraph\"><style:text-properties "
      "fo:font-size=\"18pt\" fo:font-weight=\"bold\"/></style:style>\n"
      "    <style:style style:name=\"Heading_2\" style:family=\"paragraph\"><style:text-properties "
      "fo:font-size=\"14pt\" fo:font-weight=\"bold\"/></style:style>\n"
      "    <style:style style:name=\"Heading_3\" style:family=\"paragraph\"><style:text-properties "
      "fo:font-size=\"12pt\" fo:font-weight=\"bold\"/></style:style>\n"
      "    <style:style style:name=\"Quotations\" "
      "style:family=\"paragraph\"><style:text-properties "
      "fo:font-style=\"italic\"/></style:style>\n";
  // The page style the document was read with: the styles its header and
  // footer name, its layout while the page setup is the one read.
  const std::string* kept_master = kept_element(setup.kept, "style:master-page");
  const std::string* kept_layout =
      kept_master && kept_form_holds(setup.kept, document::page_setup_fields(setup))
          ? kept_element(setup.kept, "style:page-layout")
          : nullptr;
  if (const std::string* named =
          kept_master ? kept_element(setup.kept, "office:styles") : nullptr) {
    if (payload.kept) {
      add_styles(named, std::nullopt);
    } else {
      out += "    " + *named + "\n";
    }
  }
  out += "  </office:styles>\n  <office:automatic-styles>\n";
  if (const std::string* automatic =
          kept_master ? kept_element(setup.kept, "office:automatic-styles") : nullptr) {
    out += "    " + *automatic + "\n";
  }
  std::string layout_name = "Page";
  if (kept_layout) {
    out += "    " + *kept_layout + "\n";
    xml::Reader reader(*kept_layout);
    if (auto e = reader.next(); e && e->kind != xml::EventKind::kEof) {
      layout_name = xml::resolved_attribute(*e, "name").value_or(layout_name);
    }
  } else {
    out +=
        "    <style:page-layout style:name=\"Page\"><style:page-layout-properties "
        "fo:page-width=\"" +
        centimetres(width / kTwipsPerCm) + "\" fo:page-height=\"" +
        centimetres(height / kTwipsPerCm) + "\" style:print-orientation=\"" +
        (landscape ? "landscape" : "portrait") + "\" fo:margin-top=\"" + margin +
        "\" fo:margin-bottom=\"" + margin + "\" fo:margin-left=\"" + margin +
        "\" fo:margin-right=\"" + margin + "\"";
    if (setup.columns >= 2 && page_takes_columns(payload)) {
      out += "><style:columns fo:column-count=\"" +
             std::to_string(std::min<uint32_t>(setup.columns, 3)) +
             "\" fo:column-gap=\"1.27cm\"/></style:page-layout-properties>";
    } else {
      out += "/>";
    }
    out += "</style:page-layout>\n";
  }
  out +=
      "  </office:automatic-styles>\n"
      "  <office:master-styles>\n"
      "    <style:master-page style:name=\"Standard\" style:page-layout-name=\"" +
      xml_escape(layout_name) + "\">\n";
  // Only a header or footer the document has; each line its own paragraph.
  // A kept one stays while it shows the text the document gives it, its
  // fields (page numbers) and its first and left pages with it.
  std::optional<xml::ElementChildren> kept_children;
  xml::NamespaceScope master_scope;  // what the kept master page declares
  if (kept_master) {
    kept_children = xml::element_children(*kept_master);
    xml::Reader reader(*kept_master);
    if (auto e = reader.next(); e && e->kind == xml::EventKind::kStart) master_scope.enter(*e, 0);
  }
  auto standalone_child = [&](std::string_view child) {
    return xml::standalone_element(
        child, master_scope,
        [](std::string_view p, std::string_view uri) { return bound_in_our_styles(p, uri); });
  };
  auto kept_child = [&](std::string_view child) {
    return "      " + standalone_child(child) + "\n";
  };
  // A header or footer whose text changed keeps its drawings, at the start
  // of its first paragraph; one the user took away takes them with it.
  auto running = [&](std::string_view element, std::string_view text) {
    std::string drawings;
    if (kept_children) {
      for (const auto& child : kept_children->children) {
        if (child.local_name != element) continue;
        if (odt_running_text(child.text) == text) {
          out += kept_child(child.text);
          return;
        }
        if (auto edited = text.empty() ? std::nullopt : edited_running(child.text, text)) {
          out += kept_child(*edited);
          return;
        }
        if (!text.empty() && drawings.empty())
          drawings = drawings_in(standalone_child(child.text), true);
      }
    }
    if (text.empty()) return;
    std::string paragraphs = note_paragraphs(text);
    paragraphs.insert(std::string_view("<text:p>").size(), drawings);
    out += "      <style:" + std::string(element) + ">\n        ";
    out += paragraphs;
    out += "\n      </style:" + std::string(element) + ">\n";
  };
  auto others = [&](std::initializer_list<std::string_view> names) {
    if (!kept_children) return;
    for (const auto& child : kept_children->children) {
      if (std::find(names.begin(), names.end(), child.local_name) != names.end())
        out += kept_child(child.text);
    }
  };
  running("header", payload.header_text);
  others({"header-left", "header-first"});
  running("footer", payload.footer_text);
  others({"footer-left", "footer-first"});
  out += "    </style:master-page>\n";
  // The other page styles the body switches to; one that shares the page
  // layout of the page setup takes ours where the setup changed.
  if (const std::string* others =
          kept_master ? kept_element(setup.kept, "office:master-styles") : nullptr) {
    std::optional<std::string> read_layout;
    if (const std::string* layout = kept_element(setup.kept, "style:page-layout"); layout) {
      xml::Reader reader(*layout);
      if (auto e = reader.next(); e && e->kind != xml::EventKind::kEof)
        read_layout = xml::resolved_attribute(*e, "name");
    }
    const std::string wrapped = "<k>" + *others + "</k>";
    if (auto split = xml::element_children(wrapped)) {
      for (const auto& child : split->children) {
        if (child.local_name != "master-page") continue;
        std::string master(child.text);
        if (!kept_layout && read_layout) {
          master = xml::rewrite_tags(master, [&](const xml::Event& e) {
            xml::TagChange change;
            if (e.local_name() != "master-page") return change;
            auto it = e.attributes();
            for (auto a = it.next(); a; a = it.next()) {
              if (*a && (*a)->local_name() == "page-layout-name" &&
                  xml::resolved_attribute(e, "page-layout-name") == *read_layout) {
                change.attributes.emplace_back((*a)->qname, xml_escape(layout_name));
              }
            }
            return change;
          });
        }
        out += "    " + master + "\n";
      }
    }
  }
  out +=
      "  </office:master-styles>\n"
      "</office:document-styles>";
  if (names && kept_master && out.find("note-ref") != std::string::npos) {
    const std::string* named = kept_xml(setup.kept, kOdtNotesNamed);
    auto footnote_of = footnotes_named_by(named);
    out = marked_note_references(out, footnote_of);
    name_note_references(out, *names);
  }
  return carry_kept_parts(out, payload, package, status);
}

}  // namespace

std::string build_odt_styles_xml(const document::DocxExportPayload& payload) {
  Status status;
  return styles_part(payload, nullptr, status);
}

namespace {

// Whether a paragraph's kept style starts a page of its own (a page style,
// a break before), so that the page break before it is that one.
bool starts_page(const DocxBlock& block, KeptCheck& kept) {
  const auto* p = std::get_if<DocxParagraph>(&block);
  if (!p || document::paragraph_list_kind(*p) || !kept(p->kept, "text:p")) return false;
  const std::string* own = kept(p->kept, "style:style");
  return own && style_starts_page(*own);
}

// Writes a kept opening or closing of body-level containers (a section, a
// table of contents) to `body`, keeping its tags balanced with those written
// before: `open` holds the names of the containers open. An end tag of a
// container that is not the innermost open one (whose opening went with a
// block the user removed) is left out.
void write_container_tags(std::string_view xml, std::vector<std::string>& open, std::string& body) {
  size_t at = 0;
  while (at < xml.size()) {
    const size_t lt = xml.find('<', at);
    if (lt == std::string_view::npos) {
      body += xml.substr(at);
      return;
    }
    body += xml.substr(at, lt - at);
    const size_t gt = xml::tag_end(xml, lt + 1);
    if (gt == std::string_view::npos) return;  // cut short: nothing half written
    const std::string_view tag = xml.substr(lt, gt + 1 - lt);
    at = gt + 1;
    if (tag.starts_with("</")) {
      const std::string_view name = trim_white_space(tag.substr(2, tag.size() - 3));
      if (open.empty() || open.back() != name) continue;
      open.pop_back();
    } else if (!tag.starts_with("<?") && !tag.starts_with("<!") && !tag.ends_with("/>")) {
      size_t end = 1;
      while (end < tag.size() - 1 && tag[end] != ' ' && tag[end] != '\t' && tag[end] != '\n' &&
             tag[end] != '\r' && tag[end] != '/') {
        ++end;
      }
      open.emplace_back(tag.substr(1, end - 1));
    }
    body += tag;
  }
}

// The names of the comments that the kept pieces of `blocks` hold as the
// file named them.
std::set<std::string, std::less<>> kept_comment_names(const std::vector<DocxBlock>& blocks) {
  std::set<std::string, std::less<>> out;
  auto add = [&out](const std::optional<KeptForm>& kept) {
    if (!kept) return;
    for (const auto& [name, xml] : kept->xml) {
      if (xml.find("annotation") != std::string::npos) out.merge(annotation_names(xml));
    }
  };
  for (const DocxBlock& block : blocks) {
    std::visit(
        [&add](const auto& b) {
          if constexpr (requires { b.kept; }) add(b.kept);
          if constexpr (requires { b.runs; }) {
            for (const DocxRun& run : b.runs) add(run.kept);
          }
        },
        block);
  }
  out.erase("");
  return out;
}

// content.xml of the payload; its pictures go into `package` as they come.
// `names`: where the names the notes were written with go, for the
// references the styles part holds.
Result<std::string> write_content(const document::DocxExportPayload& payload,
                                  OdfPackageWriter& package, NoteNames* names) {
  // The comments that tables written as drawn hold where the file anchored
  // them are written there, and nowhere else; one whose row the user took
  // away goes with it where no paragraph holds its words.
  CommentsById by_id;
  for (const document::DocxComment& c : payload.comments) {
    if (c.kind != "footnote") by_id.try_emplace(c.id, &c);
  }
  std::set<std::string, std::less<>> in_tables;
  std::vector<std::pair<std::string, size_t>> open_in_tables;  // a comment's name, its table
  std::vector<std::pair<std::string, size_t>> ended_in_tables;
  std::set<std::string, std::less<>> gone_with_rows;
  {
    KeptCheck check;
    for (size_t b = 0; b < payload.blocks.size(); ++b) {
      const auto* t = std::get_if<DocxTable>(&payload.blocks[b]);
      const std::string* own = t ? check(t->kept, "table:table") : nullptr;
      if (!own || own->find("annotation") == std::string::npos) continue;
      // Where it is written ours, its cells that hold a comment as read
      // hold it still.
      std::string scratch, left_in_rows;
      const std::optional<std::string> read = with_staying_comments(*own, by_id);
      if (!kept_form_holds(t->kept, document::table_grid_fields(*t)) ||
          !write_kept_table(scratch, *t, *own, by_id)) {
        scratch.clear();
        if (read) write_own_table(scratch, *t, "", *read, &left_in_rows);
      }
      CommentEnds ends = comment_ends(scratch);
      for (const std::string& name : ends.opened) {
        if (!ends.ended.contains(name)) open_in_tables.emplace_back(name, b);
      }
      for (const std::string& name : ends.ended) {
        if (!ends.opened.contains(name)) ended_in_tables.emplace_back(name, b);
      }
      // A comment of a cell left out of a row that stays is the body's.
      const CommentEnds left = comment_ends(left_in_rows);
      for (const std::string& name : comment_ends(read.value_or("")).opened) {
        if (!ends.opened.contains(name) && !left.opened.contains(name)) gone_with_rows.insert(name);
      }
      in_tables.merge(ends.opened);
    }
  }
  if (!gone_with_rows.empty()) {
    for (const DocxBlock& block : payload.blocks) {
      const auto* p = std::get_if<DocxParagraph>(&block);
      if (!p) continue;
      for (const DocxRun& run : p->runs) {
        for (const std::string& id : run.comment_ids) gone_with_rows.erase(id);
      }
    }
  }
  std::vector<document::DocxComment> placed_comments;
  for (const document::DocxComment& c : payload.comments) {
    if (c.kind == "footnote" || (!in_tables.contains(c.id) && !gone_with_rows.contains(c.id)))
      placed_comments.push_back(c);
  }
  const std::vector<document::DocxComment>& comments =
      in_tables.empty() && gone_with_rows.empty() ? payload.comments : placed_comments;
  const document::DocxCommentPlacement placement =
      document::place_comments(payload.blocks, comments, /*place_unanchored=*/true);
  Notes notes(placement.blocks());
  notes.package = &package;
  notes.table_comments = std::move(by_id);
  notes.kept_comment_names = kept_comment_names(payload.blocks);
  notes.kept_comment_names.insert(in_tables.begin(), in_tables.end());
  for (const document::DocxComment& c : comments) {
    if (c.kind == "footnote") {
      notes.footnotes.try_emplace(std::string(trim_white_space(c.id)),
                                  std::string(trim_white_space(c.text)));
    } else {
      notes.comments.try_emplace(c.id, &c);
    }
  }
  notes.passages = placement.passages;
  for (size_t b = 0; b < placement.blocks().size(); ++b) {
    const auto* p = std::get_if<DocxParagraph>(&placement.blocks()[b]);
    if (!p) continue;
    for (size_t r = 0; r < p->runs.size(); ++r) {
      for (const std::string& id : p->runs[r].comment_ids) notes.last_run[id] = {b, r};
    }
  }
  // A comment read from a table's cell into the paragraphs after it ends
  // where its words do; the body writes the end.
  for (const auto& [name, table] : open_in_tables) {
    auto last = notes.last_run.find(name);
    if (last != notes.last_run.end() && last->second.first > table)
      notes.comments_ended_after_tables.insert(name);
  }
  // One of the body's words that ran on into a table's cell ends there.
  for (const auto& [name, table] : ended_in_tables) {
    auto last = notes.last_run.find(name);
    auto passage = notes.passages.find(name);
    if (last != notes.last_run.end() && last->second.first < table &&
        passage != notes.passages.end() && !trim_white_space(passage->second).empty() &&
        notes.comments.contains(name))
      notes.comments_ended_in_tables.insert(name);
  }
  notes.kept_comment_names.insert(notes.comments_ended_in_tables.begin(),
                                  notes.comments_ended_in_tables.end());
  std::string body;
  BodyWriter writer(body, notes);
  size_t pictures = 0;
  size_t tables = 0;
  const std::vector<DocxBlock>& blocks = placement.blocks();
  std::vector<std::string> containers;  // the sections and indexes open
  auto kept_of = [](const DocxBlock& block) -> const std::optional<KeptForm>* {
    if (const auto* p = std::get_if<DocxParagraph>(&block)) return &p->kept;
    if (const auto* t = std::get_if<DocxTable>(&block)) return &t->kept;
    if (const auto* image = std::get_if<DocxImage>(&block)) return &image->kept;
    return nullptr;
  };
  auto container_tags = [&](const DocxBlock& block, std::string_view key) {
    const std::optional<KeptForm>* kept = kept_of(block);
    const std::string* xml = kept ? kept_xml(*kept, key) : nullptr;
    if (!xml) return;
    writer.close_lists();
    if (const std::string* styles = kept_xml(*kept, kOdtOpeningStyles))
      notes.kept_styles.add(*styles);
    body += kBodyIndent;
    write_container_tags(notes.parts.carry(*xml, {kept}, &package, notes.carried), containers,
                         body);
    body += "\n";
  };
  // A paragraph of its own kind, not a list item, in which a picture's frame
  // can stand.
  auto plain_paragraph = [&](size_t at) {
    const auto* p = at < blocks.size() ? std::get_if<DocxParagraph>(&blocks[at]) : nullptr;
    return p && !document::paragraph_list_kind(*p);
  };
  std::string lead;  // frames that stand at the start of the next paragraph
  const std::vector<OwnSection> sections = own_sections(payload);
  std::vector<std::string> section_styles;  // alive while the notes name them
  section_styles.reserve(sections.size());
  auto next_section = sections.begin();
  size_t section_names = 0;
  auto open_section = [&](size_t i) {
    if (next_section == sections.end() || next_section->first != i) return;
    writer.close_lists();
    const std::string n = std::to_string(section_styles.size() + 1);
    const std::string style = notes.kept_styles.fresh("Sect", section_names);
    section_styles.push_back("<style:style style:name=\"" + style +
                             "\" style:family=\"section\"><style:section-properties>"
                             "<style:columns fo:column-count=\"" +
                             std::to_string(std::min<uint32_t>(next_section->columns, 3)) +
                             "\" fo:column-gap=\"" +
                             (next_section->columns >= 2 ? "1.27cm" : "0cm") +
                             "\"/></style:section-properties></style:style>");
    notes.kept_styles.add(section_styles.back());
    body += std::string(kBodyIndent) + "<text:section text:style-name=\"" + style +
            "\" text:name=\"Section" + n + "\">\n";
  };
  auto close_section = [&](size_t i) {
    if (next_section == sections.end() || next_section->last != i) return;
    writer.close_lists();
    body += std::string(kBodyIndent) + "</text:section>\n";
    ++next_section;
  };
  for (size_t i = 0; i < blocks.size(); ++i) {
    const DocxBlock& block = blocks[i];
    open_section(i);
    container_tags(block, kOdtOpening);
    if (const auto* p = std::get_if<DocxParagraph>(&block)) {
      writer.paragraph(
          *p, i, i == 0 || std::holds_alternative<document::DocxPageBreak>(blocks[i - 1]), lead);
      lead.clear();
      container_tags(block, kOdtClosing);
      close_section(i);
      continue;
    }
    writer.close_lists();
    if (const auto* t = std::get_if<DocxTable>(&block)) {
      write_table(body, *t, notes, tables);
    } else if (std::holds_alternative<document::DocxPageBreak>(block)) {
      if (i + 1 < blocks.size() && starts_page(blocks[i + 1], notes.kept)) continue;
      body += kBodyIndent;
      body += "<text:p text:style-name=\"PageBreak\"/>\n";
    } else if (const auto* image = std::get_if<DocxImage>(&block)) {
      auto frame = picture_frame(package, *image, pictures, notes.kept_styles);
      if (!frame) return fail(std::move(frame.error()));
      // A frame as read stands where it stood: at body level when anchored
      // to the page, else in the paragraph it was read in while that is
      // there; anything else in a paragraph of its own.
      const std::string* glued =
          *frame && (*frame)->kept ? kept_xml(image->kept, kOdtGlued) : nullptr;
      static constexpr std::string_view kEnds[] = {"</text:p>\n", "</text:h>\n"};
      const auto ends = std::find_if(std::begin(kEnds), std::end(kEnds),
                                     [&body](std::string_view end) { return body.ends_with(end); });
      if (*frame && (*frame)->kept && anchored_to_page((*frame)->xml)) {
        body += std::string(kBodyIndent) + (*frame)->xml + "\n";
      } else if (*frame && glued && *glued == "next" && plain_paragraph(i + 1)) {
        lead += (*frame)->xml;
      } else if (*frame && glued && *glued == "previous" && i > 0 && plain_paragraph(i - 1) &&
                 ends != std::end(kEnds)) {
        body.insert(body.size() - ends->size(), (*frame)->xml);
      } else if (*frame) {
        body += std::string(kBodyIndent) + "<text:p text:style-name=\"Standard\">" + (*frame)->xml +
                "</text:p>\n";
      }
    }
    container_tags(block, kOdtClosing);
    close_section(i);
  }
  writer.close_lists();
  while (!containers.empty()) {
    body += std::string(kBodyIndent) + "</" + containers.back() + ">\n";
    containers.pop_back();
  }
  if (!notes.carried) return fail(std::move(notes.carried.error()));
  name_note_references(body, notes.note_names);
  if (names) *names = std::move(notes.note_names);
  if (const std::string* changes = kept_element(payload.kept, "text:tracked-changes"))
    body.insert(0, std::string(kBodyIndent) + *changes + "\n");
  return content_xml(body, notes.text_styles.definitions() + notes.paragraph_styles.definitions(),
                     kept_element(payload.kept, "office:font-face-decls"),
                     notes.kept_styles.definitions());
}

}  // namespace

std::string odt_paragraph_style_xml(std::string_view name, std::string_view parent,
                                    std::string_view align, uint32_t indent_level) {
  const std::string properties = ParagraphStyles::properties_of(align, indent_level);
  return properties.empty() ? std::string() : ParagraphStyles::definition(name, parent, properties);
}

std::string odt_text_style_xml(std::string_view name, const DocxRun& run) {
  return TextStyles::definition(name, TextStyles::properties_of(run));
}

std::string odt_table_xml(const DocxTable& table, std::string_view name) {
  std::string out;
  write_own_table(out, table, name);
  return out;
}

Result<std::string> build_odt_bytes(const document::DocxExportPayload& payload) {
  auto package = start_odf_package(kOdtMimeType);
  if (!package) return fail(std::move(package.error()));
  NoteNames names;
  auto content = write_content(payload, *package, &names);
  if (!content) return fail(std::move(content.error()));
  Status carried;
  std::string styles = styles_part(payload, &*package, carried, &names);
  if (!carried) return fail(std::move(carried.error()));
  return finish_odf_package(std::move(*package), payload.title, payload.author, std::move(styles),
                            std::move(*content));
}

}  // namespace tavro::odf
