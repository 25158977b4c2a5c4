#include "core/docx/writer_parts.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <utility>

#include "core/docx/body_reader.h"
#include "core/docx/docx.h"
#include "core/docx/kept.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"

namespace tavro::docx {

using document::DocxBlock;
using document::DocxCellMerge;
using document::DocxExportPayload;
using document::DocxImage;
using document::DocxPageBreak;
using document::DocxPageSetup;
using document::DocxParagraph;
using document::DocxRun;
using document::DocxTable;
using document::DocxTableGrid;
using document::paragraph_list_kind;
using document::table_grid;
using document::xml_escape;

namespace {

constexpr uint32_t kMinPictureWidth = 80;
constexpr uint32_t kMaxPictureWidth = 720;
constexpr uint32_t kMinMarginTwips = 360;
constexpr uint32_t kMaxColumns = 3;
constexpr uint32_t kTwipsPerIndentLevel = 480;
constexpr uint32_t kMaxListLevel = 2;

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Six hex digits after any leading '#', or nothing: WordprocessingML takes
// no other colour value.
std::optional<std::string> hex_colour(const std::optional<std::string>& colour) {
  if (!colour) return std::nullopt;
  std::string_view v = *colour;
  while (v.starts_with('#')) v.remove_prefix(1);
  if (v.size() != 6 || !std::all_of(v.begin(), v.end(), is_hex)) return std::nullopt;
  return std::string(v);
}

std::string_view paragraph_jc(std::string_view align) {
  if (align == "right") return "right";
  if (align == "center") return "center";
  if (align == "justify") return "both";
  return "left";
}

// Pictures default to the centre; only the four known alignments are written.
std::string_view image_jc(const std::optional<std::string>& align) {
  if (!align) return "center";
  if (*align == "left" || *align == "right" || *align == "center") return *align;
  if (*align == "justify") return "both";
  return "center";
}

std::string first_font_name(std::string_view family) {
  std::string_view name = family.substr(0, family.find(','));
  name = trim_white_space(name);
  while (!name.empty() && name.front() == '"') name.remove_prefix(1);
  while (!name.empty() && name.back() == '"') name.remove_suffix(1);
  while (!name.empty() && name.front() == '\'') name.remove_prefix(1);
  while (!name.empty() && name.back() == '\'') name.remove_suffix(1);
  return std::string(name);
}

// A kept properties element made to say what the model says now: each of
// its children that names a modelled field (`field_of`: local name ->
// field) stays while the field still reads as it does in the model
// (`still`), ours (named by `field_of` too) stand for the other fields and
// for those no kept child names; every child the model does not hold stays.
template <class Still>
std::string properties_anew(std::string_view element, const std::string& kept,
                            const std::map<std::string_view, std::string_view>& field_of,
                            const std::vector<OwnChild>& ours, Still&& still) {
  auto split = xml::element_children(kept);
  if (!split) return kept;
  std::set<std::string_view> dropped, covered;
  for (const auto& child : split->children) {
    auto field = field_of.find(child.local_name);
    if (field == field_of.end()) continue;
    if (still(field->second)) {
      covered.insert(field->second);
    } else {
      dropped.insert(child.local_name);
    }
  }
  std::vector<OwnChild> added;
  for (const OwnChild& child : ours) {
    auto field = field_of.find(child.local_name);
    if (field == field_of.end() || !covered.contains(field->second)) added.push_back(child);
  }
  return splice_properties(element, kept, dropped, added).value_or(kept);
}

// Whether paragraph properties as a file wrote them end a section.
bool holds_section_break(const std::string* properties) {
  if (!properties) return false;
  xml::Reader reader(*properties);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    if ((e->kind == xml::EventKind::kStart || e->kind == xml::EventKind::kEmpty) &&
        e->local_name() == "sectPr")
      return true;
  }
  return false;
}

class BodyWriter {
 public:
  BodyWriter(const DocxExportPayload& payload, const std::vector<DocxBlock>& blocks,
             const BodyLinks& links)
      : payload_(payload), blocks_(blocks), links_(links), author_(xml_escape(payload.author)) {
    // Where each comment's range opens and closes: before the first run
    // that carries it, after the last.
    for (size_t b = 0; b < blocks_.size(); ++b) {
      if (const auto* p = std::get_if<DocxParagraph>(&blocks_[b])) add_ranges(*p, b, ranges_);
    }
    for (const auto& [n, range] : ranges_) {
      opens_[range.first].push_back(n);
      closes_[range.last].push_back(n);
    }
  }

  std::string build() {
    out_ =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
        "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
        "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
        "xmlns:tv=\"urn:tavro:docx:2026\" mc:Ignorable=\"tv\">\n"
        "  <w:body>\n    ";
    place_box_paragraphs();
    for (size_t i = 0; i < blocks_.size(); ++i) {
      std::visit([&](const auto& block) { write(block, i); }, blocks_[i]);
      // A picture its paragraph no longer holds a run for: a block of its own.
      const bool picture_waits =
          std::holds_alternative<DocxImage>(blocks_[i]) && !pending_pictures_.empty() &&
          i + 1 < blocks_.size() &&
          (std::holds_alternative<DocxParagraph>(blocks_[i + 1]) ||
           std::holds_alternative<DocxImage>(blocks_[i + 1]) || holds_cell_runs(blocks_[i + 1]));
      if (!picture_waits && !boxed_.contains(i)) write_pending_pictures();
    }
    out_ += "\n";
    write_section();
    out_ += "  </w:body>\n</w:document>\n";
    return std::move(out_);
  }

 private:
  struct Range {
    std::pair<size_t, size_t> first, last;  // (block, run)
  };

  // The comment ranges over the runs of paragraph `p` written at `position`.
  void add_ranges(const DocxParagraph& p, size_t position,
                  std::map<uint64_t, Range>& ranges) const {
    for (size_t r = 0; r < p.runs.size(); ++r) {
      for (const std::string& id : p.runs[r].comment_ids) {
        auto n = links_.comment_numbers.find(id);
        if (n == links_.comment_numbers.end()) continue;
        auto [it, first] = ranges.try_emplace(n->second, Range{{position, r}, {position, r}});
        if (!first) it->second.last = {position, r};
      }
    }
  }

  // A text box's paragraph, read before the paragraph that holds its box,
  // is left to that box while the box is still there: as read, or put back
  // into the box in place of the paragraph read when the user changed it.
  // One whose box is gone is written where it stands, so nothing is lost.
  void place_box_paragraphs() {
    std::vector<size_t> drawn;  // the box paragraphs before the block at hand
    for (size_t i = 0; i < blocks_.size(); ++i) {
      if (const auto* p = std::get_if<DocxParagraph>(&blocks_[i])) {
        if (kept_xml(p->kept, kInDrawing)) {
          drawn.push_back(i);
          continue;
        }
        take_box_paragraphs(*p, i, drawn);
      } else if (const auto* image = std::get_if<DocxImage>(&blocks_[i]);
                 image && drawn_as_read(*image)) {
        continue;  // a picture its paragraph writes among its runs
      }
      drawn.clear();
    }
  }

  // The box paragraphs `drawn` that the holder's boxes take back.
  void take_box_paragraphs(const DocxParagraph& holder, size_t position,
                           const std::vector<size_t>& drawn) {
    std::vector<bool> taken(drawn.size(), false);
    bool unlisted = false;  // a box whose paragraphs its run does not name
    for (size_t r = 0; r < holder.runs.size(); ++r) {
      const std::string* mark = run_mark(holder.runs[r]);
      if (!mark || mark->find("txbxContent>") == std::string::npos) continue;
      const std::string* listed = kept_xml(holder.runs[r].kept, kBoxOfRun);
      if (!listed) {
        unlisted = true;
        continue;
      }
      auto& into = into_box_[{position, r}];
      for (std::string_view rest = *listed; !rest.empty();) {
        const std::string_view entry = rest.substr(0, rest.find(' '));
        rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
        const size_t colon = entry.find(':');
        const auto ordinal = parse_attr_u32(entry.substr(0, colon));
        if (colon == std::string_view::npos || !ordinal) continue;
        const std::string_view digest = entry.substr(colon + 1);
        size_t k = 0;
        while (k < drawn.size() &&
               (taken[k] ||
                *kept_xml(std::get<DocxParagraph>(blocks_[drawn[k]]).kept, kInDrawing) != digest)) {
          ++k;
        }
        if (k == drawn.size()) {
          into[*ordinal] = std::nullopt;  // the user removed it: its box keeps none of it
          continue;
        }
        taken[k] = true;
        boxed_.insert(drawn[k]);
        if (!drawn_as_read(std::get<DocxParagraph>(blocks_[drawn[k]]))) into[*ordinal] = drawn[k];
      }
    }
    // A model read before boxes named their paragraphs: those as read are
    // the box's.
    for (size_t k = 0; k < drawn.size(); ++k) {
      if (!taken[k] && unlisted && drawn_as_read(std::get<DocxParagraph>(blocks_[drawn[k]])))
        boxed_.insert(drawn[k]);
    }
  }

  void write(const DocxParagraph& p, size_t position) {
    if (boxed_.contains(position)) return;  // the text box that holds it writes it
    write_paragraph(p, position);
  }

  void write_paragraph(const DocxParagraph& p, size_t position) {
    out_ += "<w:p>";
    std::vector<OwnChild> ours;
    const auto list = paragraph_list_kind(p);
    if (list) {
      uint32_t instance = *list == "ordered" ? 2 : 1;
      if (auto it = links_.list_instances.find(position); it != links_.list_instances.end()) {
        instance = it->second;
      }
      ours.push_back({"numPr", "<w:numPr><w:ilvl w:val=\"" +
                                   std::to_string(std::min(p.indent_level, kMaxListLevel)) +
                                   "\"/><w:numId w:val=\"" + std::to_string(instance) +
                                   "\"/></w:numPr>"});
    } else {
      const std::string_view style = paragraph_style_id(p);
      ours.push_back({"pStyle", "<w:pStyle w:val=\"" + std::string(style) + "\"/>"});
      if (style == "CodeBlock")
        ours.push_back({"shd", "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F2F0EB\"/>"});
      if (p.indent_level != 0) {
        ours.push_back({"ind", "<w:ind w:left=\"" +
                                   std::to_string(uint64_t{p.indent_level} * kTwipsPerIndentLevel) +
                                   "\"/>"});
      }
    }
    ours.push_back({"jc", "<w:jc w:val=\"" + std::string(paragraph_jc(p.align)) + "\"/>"});
    if (p.section_columns && !holds_section_break(kept_element(p.kept, "w:pPr"))) {
      // The last block's section is the body's last, whose break ends the body.
      if (position + 1 == blocks_.size()) {
        last_columns_ = *p.section_columns;
      } else {
        ours.push_back({"sectPr", inner_section(*p.section_columns)});
        wrote_inner_section_ = true;
      }
    }
    out_ += paragraph_properties(p, list.has_value(), ours);
    write_runs(p, position);
    out_ += "</w:p>";
  }

  // The runs of a paragraph, its comment ranges and footnote marks among
  // them.
  void write_runs(const DocxParagraph& p, size_t position) {
    // A footnote's mark stands where it was read, the others at the end.
    auto footnote_mark = [this](std::string_view id) {
      auto it = links_.footnote_numbers.find(trim_white_space(id));
      if (it == links_.footnote_numbers.end()) return;
      out_ +=
          "<w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:footnoteReference w:id=\"" +
          std::to_string(it->second) + "\"/></w:r>";
    };
    std::set<std::string, std::less<>> placed;
    auto own_footnote = [&p](std::string_view id) {
      return std::find(p.footnote_ids.begin(), p.footnote_ids.end(), id) != p.footnote_ids.end();
    };
    std::optional<size_t> field_ends;  // the last run of a field written around its runs
    std::string field_close;
    for (size_t r = 0; r < p.runs.size(); ++r) {
      if (auto it = opens_.find({position, r}); it != opens_.end()) {
        for (uint64_t n : it->second)
          out_ += "<w:commentRangeStart w:id=\"" + std::to_string(n) + "\"/>";
      }
      const DocxRun& run = p.runs[r];
      if (const std::string* field = simple_field(run)) {
        size_t last = r;
        while (last + 1 < p.runs.size() && kept_xml(p.runs[last + 1].kept, kInField)) ++last;
        const std::span<const DocxRun> shown(p.runs.begin() + r + 1, p.runs.begin() + last + 1);
        const bool commented = std::any_of(shown.begin(), shown.end(), [](const DocxRun& s) {
          return !s.comment_ids.empty() || !document::footnotes_after(s).empty();
        });
        if (!commented && kept_xml(run.kept, kFieldAsRead) &&
            *kept_xml(run.kept, kFieldAsRead) == kept_digest(field_runs_fields(shown))) {
          out_ += rewrite_kept(*field, ids());  // the field as written, its runs in it
          r = last;
          continue;
        }
        // Its runs changed: written our way between the field's own tags.
        const std::string rewritten = rewrite_kept(*field, ids());
        if (auto split = xml::element_children(rewritten); split && last > r) {
          std::string open(split->open);
          if (split->close.empty()) open.erase(open.rfind('/'), 1);
          out_ += open;
          field_close =
              "</" + std::string(field->substr(1, field->find_first_of(" \t\r\n/>", 1) - 1)) + ">";
          field_ends = last;
        } else if (split) {
          out_ += std::string(split->open) + std::string(split->close);
        }
        continue;
      }
      if (const std::string* picture = kept_xml(run.kept, kPictureOfRun)) {
        open_change(run);
        write_picture_run(run, *picture);
        close_change(run);
      } else if (const std::string* mark = run_mark(run)) {
        open_change(run);
        out_ += boxes_anew(rewrite_kept(*mark, ids()), position, r);
        close_change(run);
      } else if (!run.text.empty() || (run.comment_ids.empty() && !only_places_notes(run))) {
        // A run of no text only marks where a comment or a footnote stands.
        write_run(run);
      }
      if (auto it = closes_.find({position, r}); it != closes_.end()) {
        for (uint64_t n : it->second) {
          const std::string id = std::to_string(n);
          const auto marks = close_marks_.find(n);
          if (marks == close_marks_.end() || marks->second.first)
            out_ += "<w:commentRangeEnd w:id=\"" + id + "\"/>";
          if (marks == close_marks_.end() || marks->second.second)
            out_ += "<w:r><w:commentReference w:id=\"" + id + "\"/></w:r>";
        }
      }
      if (field_ends == r) {
        out_ += field_close;
        field_ends.reset();
      }
      for (const std::string& id : document::footnotes_after(run)) {
        if (own_footnote(id) && placed.insert(id).second) footnote_mark(id);
      }
    }
    if (field_ends) out_ += field_close;
    for (const std::string& id : p.footnote_ids) {
      if (!placed.contains(id)) footnote_mark(id);
    }
  }

  // The properties of a paragraph: ours, or those it was read with (its
  // section break among them), the modelled ones ours when they changed.
  std::string paragraph_properties(const DocxParagraph& p, bool list,
                                   const std::vector<OwnChild>& ours) const {
    const std::string* kept = kept_element(p.kept, "w:pPr");
    if (!kept) {
      std::string out = "<w:pPr>";
      for (const OwnChild& child : ours) out += child.text;
      return out + "</w:pPr>";
    }
    if (kept_form_holds(p.kept, paragraph_fields(p)) && (!list || links_.numbering_kept)) {
      return rewrite_kept(*kept, ids());
    }
    // The file's list numbers stand only where its numbering travels.
    const DocxParagraph read = paragraph_format_of(*kept, links_.kept_list_kinds);
    static const std::map<std::string_view, std::string_view> kFields = {{"pStyle", "style"},
                                                                         {"shd", "style"},
                                                                         {"jc", "align"},
                                                                         {"ind", "indent"},
                                                                         {"numPr", "list"}};
    const std::string anew =
        properties_anew("pPr", *kept, kFields, ours, [&](std::string_view field) {
          if (field == "style") return read.style == p.style;
          if (field == "align") return read.align == p.align;
          if (field == "indent") return read.indent_level == p.indent_level;
          return links_.numbering_kept && read.list_kind == p.list_kind &&
                 read.indent_level == p.indent_level;
        });
    return rewrite_kept(anew, ids());
  }

  // The run that held a picture, where it stood, while the picture is as
  // read: the picture's block was left for it.
  // Each of its pictures must be: one the user changed is written as a
  // block of its own, the others of the run with it.
  void write_picture_run(const DocxRun& run, std::string_view digests) {
    const std::string* mark = run_mark(run);
    if (!mark) return;
    std::vector<size_t> taken;
    KeptIds kept_ids = ids();
    for (std::string_view rest = digests; !rest.empty();) {
      const std::string_view digest = rest.substr(0, rest.find(' '));
      rest.remove_prefix(std::min(rest.size(), digest.size() + 1));
      size_t k = 0;
      while (k < pending_pictures_.size() &&
             (pending_pictures_[k].first != digest ||
              std::find(taken.begin(), taken.end(), k) != taken.end())) {
        ++k;
      }
      if (k == pending_pictures_.size()) return;
      taken.push_back(k);
      kept_ids.pictures.push_back(links_.pictures.at(pending_pictures_[k].second));
      kept_ids.drawing_ids.push_back(pending_pictures_[k].second + 1);
    }
    std::sort(taken.rbegin(), taken.rend());
    for (size_t k : taken) pending_pictures_.erase(pending_pictures_.begin() + k);
    out_ += rewrite_kept(*mark, kept_ids);
  }

  // A kept run whose boxes take back paragraphs the user changed (or
  // removed), written our way in place of those read.
  std::string boxes_anew(std::string run, size_t position, size_t r) {
    auto it = into_box_.find({position, r});
    if (it == into_box_.end() || it->second.empty()) return run;
    std::map<size_t, std::optional<std::string>> paragraphs;
    for (const auto& [ordinal, block] : it->second) {
      if (!block) {
        paragraphs.emplace(ordinal, std::nullopt);
        continue;
      }
      std::string held = std::exchange(out_, std::string());
      write_paragraph(std::get<DocxParagraph>(blocks_[*block]), *block);
      paragraphs.emplace(ordinal, std::exchange(out_, std::move(held)));
    }
    return into_text_boxes(run, paragraphs);
  }

  // The field of one element a run of no text stands for.
  static const std::string* simple_field(const DocxRun& run) {
    return run.text.empty() ? kept_element(run.kept, "w:fldSimple") : nullptr;
  }

  // A run of no text put where a footnote opens its paragraph.
  static bool only_places_notes(const DocxRun& run) {
    return run.text.empty() && kept_xml(run.kept, document::kFootnotesAfterRun) != nullptr;
  }

  // The kept mark a run of no text stands for (a bookmark, a field's run).
  static const std::string* run_mark(const DocxRun& run) {
    if (!run.text.empty() || !run.kept) return nullptr;
    for (std::string_view name : {"w:bookmarkStart", "w:bookmarkEnd", "w:r"}) {
      if (const std::string* mark = kept_element(run.kept, name)) return mark;
    }
    return nullptr;
  }

  KeptIds ids() const {
    KeptIds out;
    out.relationships = links_.kept_relationships;
    out.comments = &links_.comment_numbers;
    out.footnotes = &links_.footnote_numbers;
    return out;
  }

  void write_run(const DocxRun& run) {
    const std::string* link_id = nullptr;
    if (run.link_url) {
      auto it = links_.hyperlinks.find(trim_white_space(*run.link_url));
      if (it != links_.hyperlinks.end()) link_id = &it->second;
    }
    // A link to a place in the document names it as the file did.
    std::string_view anchor;
    if (run.link_url && !link_id) {
      const std::string_view target = trim_white_space(*run.link_url);
      if (target.size() > 1 && target.starts_with('#')) anchor = target.substr(1);
    }
    if (link_id) out_ += "<w:hyperlink r:id=\"" + *link_id + "\">";
    if (!anchor.empty()) out_ += "<w:hyperlink w:anchor=\"" + xml_escape(anchor) + "\">";
    const bool deletion = run.revision == "deletion";
    open_change(run);
    // Run properties in the order the schema fixes.
    std::vector<OwnChild> ours;
    if (run.font_family) {
      const std::string name = first_font_name(*run.font_family);
      if (!name.empty()) {
        const std::string e = xml_escape(name);
        ours.push_back({"rFonts", "<w:rFonts w:ascii=\"" + e + "\" w:hAnsi=\"" + e + "\"/>"});
      }
    }
    if (run.bold) ours.push_back({"b", "<w:b/>"});
    if (run.italic) ours.push_back({"i", "<w:i/>"});
    if (run.strike) ours.push_back({"strike", "<w:strike/>"});
    if (auto colour = hex_colour(run.color))
      ours.push_back({"color", "<w:color w:val=\"" + *colour + "\"/>"});
    if (run.font_size && *run.font_size != 0) {
      const std::string half = std::to_string(uint64_t{*run.font_size} * 2);
      ours.push_back({"sz", "<w:sz w:val=\"" + half + "\"/>"});
      ours.push_back({"szCs", "<w:szCs w:val=\"" + half + "\"/>"});
    }
    if (run.underline || link_id) ours.push_back({"u", "<w:u w:val=\"single\"/>"});
    if (auto fill = hex_colour(run.highlight)) {
      ours.push_back({"shd", "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"" + *fill + "\"/>"});
    }
    if (run.vert_align == "superscript" || run.vert_align == "subscript") {
      ours.push_back({"vertAlign", "<w:vertAlign w:val=\"" + *run.vert_align + "\"/>"});
    }
    out_ += "<w:r>";
    if (const std::string* kept = kept_element(run.kept, "w:rPr")) {
      // Those it was read with, the modelled ones ours where they changed.
      if (kept_form_holds(run.kept, run_format_fields(run))) {
        out_ += *kept;
      } else {
        const DocxRun read = run_format_of(*kept);
        static const std::map<std::string_view, std::string_view> kFields = {
            {"rFonts", "font"},       {"b", "bold"},       {"i", "italic"},
            {"strike", "strike"},     {"color", "colour"}, {"sz", "size"},
            {"szCs", "size"},         {"u", "underline"},  {"shd", "highlight"},
            {"vertAlign", "vertical"}};
        out_ += properties_anew("rPr", *kept, kFields, ours, [&](std::string_view field) {
          if (field == "font") return read.font_family == run.font_family;
          if (field == "bold") return read.bold == run.bold;
          if (field == "italic") return read.italic == run.italic;
          if (field == "strike") return read.strike == run.strike;
          if (field == "colour") return read.color == run.color;
          if (field == "size") return read.font_size == run.font_size;
          if (field == "underline") return read.underline == run.underline;
          if (field == "highlight") return read.highlight == run.highlight;
          return read.vert_align == run.vert_align;
        });
      }
    } else {
      out_ += "<w:rPr>";
      for (const OwnChild& child : ours) out_ += child.text;
      out_ += "</w:rPr>";
    }
    append_run_text(out_, run.text, deletion ? "w:delText" : "w:t");
    out_ += "</w:r>";
    close_change(run);
    if (link_id || !anchor.empty()) out_ += "</w:hyperlink>";
  }

  // The tracked change (an insertion, a deletion) a run stands in, around it.
  void open_change(const DocxRun& run) {
    if (run.revision != "insertion" && run.revision != "deletion") return;
    // One read keeps its id, author and date (a date it lacked stays out).
    const std::string* id = kept_xml(run.kept, kChangeId);
    const std::string* author = kept_xml(run.kept, kChangeAuthor);
    const std::string* date = kept_xml(run.kept, kChangeDate);
    const bool read = id || author || date;
    out_ += run.revision == "insertion" ? "<w:ins w:id=\"" : "<w:del w:id=\"";
    out_ += id ? *id : std::to_string(revision_++);
    out_ += "\" w:author=\"";
    out_ += author ? *author : author_;
    if (date || !read) {
      out_ += "\" w:date=\"";
      out_ += date ? std::string_view(*date) : kRevisionDate;
    }
    out_ += "\">";
  }
  void close_change(const DocxRun& run) {
    if (run.revision == "deletion") out_ += "</w:del>";
    if (run.revision == "insertion") out_ += "</w:ins>";
  }

  struct CellRead {
    std::string text;  // as the reader reads a cell
    uint32_t span = 1;
    std::string_view properties, paragraph_properties, run_properties;
  };

  // A cell of a kept table: where it stands in the grid and in the table's
  // text, as the reader took it.
  struct KeptCell {
    size_t row = 0, col = 0;
    size_t begin = 0, end = 0;
    CellRead read;
    std::string_view row_properties = {};  // the w:trPr of its row
  };

  // The grid of the table, a merged cell over the positions it takes in:
  // its first row names its column span and opens a vertical merge, every
  // row below holds one cell that goes on with it.
  void write(const DocxTable& t, size_t) {
    if (const std::string* kept = holding_kept(t.kept, "w:tbl", table_grid_fields(t))) {
      if (write_kept_table(t, *kept)) return;
    }
    const DocxTableGrid grid = table_grid(t);
    // The cells read: a cell written anew takes its paragraphs, and the
    // tables nested in it, from the read cell it matches, and its
    // properties; a row its properties from the row read it stands for.
    const std::string* kept = kept_element(t.kept, "w:tbl");
    std::vector<KeptCell> holding;
    if (kept) holding = kept_cells(*kept).value_or(std::vector<KeptCell>{});
    const auto held_at = cells_taken_from(t, holding);
    const std::vector<RowTaken> row_read = rows_taken_from(t, holding, held_at);
    std::map<std::pair<size_t, size_t>, size_t> read_at;
    for (size_t k = 0; k < holding.size(); ++k) read_at[{holding[k].row, holding[k].col}] = k;
    // What the read table's properties, rows and cells hold may name
    // namespaces only the read table declared: our table declares them.
    const std::string declared = kept ? root_declarations(*kept) : std::string();
    out_ += "<w:tbl" + declared + ">";
    // The table's own properties and grid as read while it has as many
    // columns; else our grid, and the read properties without the widths
    // the read grid set, the cells' widths going with that grid.
    const ReadTableFrame frame = kept ? read_table_frame(*kept) : ReadTableFrame{};
    const bool grid_read = !frame.grid.empty() && frame.columns == grid.columns;
    const std::optional<std::string> properties = frame.properties.empty() ? std::nullopt
                                                  : grid_read
                                                      ? std::optional<std::string>(frame.properties)
                                                      : without_read_widths(frame.properties);
    if (properties) {
      out_ += rewrite_kept(*properties, ids());
    } else {
      out_ +=
          "<w:tblPr><w:tblW w:w=\"5000\" w:type=\"pct\"/><w:tblBorders>"
          "<w:top w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"2D2B28\"/>"
          "<w:left w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"2D2B28\"/>"
          "<w:bottom w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"2D2B28\"/>"
          "<w:right w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"2D2B28\"/>"
          "<w:insideH w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"2D2B28\"/>"
          "<w:insideV w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"2D2B28\"/>"
          "</w:tblBorders></w:tblPr>";
    }
    if (grid_read) {
      out_ += frame.grid;
    } else {
      out_ += "<w:tblGrid>";
      const std::string column =
          std::to_string(content_width_twips() / std::max<size_t>(grid.columns, 1));
      for (size_t c = 0; c < grid.columns; ++c) out_ += "<w:gridCol w:w=\"" + column + "\"/>";
      out_ += "</w:tblGrid>";
    }
    // What a row or a cell read says of its place in the grid is ours, and
    // one added takes no tracked change of the one beside it.
    const std::set<std::string_view> row_place = {"tblHeader", "gridBefore", "gridAfter", "wBefore",
                                                  "wAfter"};
    std::set<std::string_view> row_beside = row_place;
    row_beside.insert({"ins", "del", "trPrChange"});
    std::set<std::string_view> cell_place = {"gridSpan", "hMerge", "vMerge"};
    if (!grid_read) cell_place.insert("tcW");
    std::set<std::string_view> cell_beside = cell_place;
    cell_beside.insert({"cellIns", "cellDel", "cellMerge", "tcPrChange"});
    for (size_t r = 0; r < t.rows.size(); ++r) {
      const bool header = r == 0 && t.has_header;
      std::vector<OwnChild> row_ours;
      if (header) row_ours.push_back({"tblHeader", "<w:tblHeader/>"});
      const std::optional<size_t> read_row = row_read[r].row;
      std::string_view row_properties;
      if (read_row) {
        if (auto it = read_at.lower_bound({*read_row, 0});
            it != read_at.end() && it->first.first == *read_row)
          row_properties = holding[it->second].row_properties;
      }
      const std::optional<std::string> row_spliced =
          row_properties.empty()
              ? std::nullopt
              : splice_properties("trPr", row_properties,
                                  row_read[r].beside ? row_beside : row_place, row_ours);
      if (row_spliced && *row_spliced != "<w:trPr></w:trPr>") {
        out_ += "<w:tr>" + *row_spliced;
      } else {
        out_ += header ? "<w:tr><w:trPr><w:tblHeader/></w:trPr>" : "<w:tr>";
      }
      const auto& row = t.rows[r];
      // A row reaches as far as its own cells or a merge that covers it.
      size_t width = row.size();
      for (size_t c = row.size(); c < grid.columns; ++c) {
        if (grid.merge_at(r, c)) width = c + 1;
      }
      for (size_t c = 0; c < width;) {
        const DocxCellMerge* m = grid.merge_at(r, c);
        std::optional<std::string> held;
        const auto k = held_at.find({r, c});
        if (k != held_at.end() && (!m || m->row == r))
          held = cell_taken_from(holding[k->second], *kept, cell_text(t, r, c));
        // The read cell's properties: its own, or a cell added takes those
        // of the cell over its column in the row read its row stands for.
        std::string_view properties;
        if (k != held_at.end()) {
          properties = holding[k->second].read.properties;
        } else if (read_row) {
          if (auto at = read_at.upper_bound({*read_row, c}); at != read_at.begin()) {
            const KeptCell& over = holding[std::prev(at)->second];
            if (over.row == *read_row && over.col + over.read.span > c)
              properties = over.read.properties;
          }
        }
        std::vector<OwnChild> ours;
        if (m && m->col_span > 1)
          ours.push_back(
              {"gridSpan", "<w:gridSpan w:val=\"" + std::to_string(m->col_span) + "\"/>"});
        if (m && m->row_span > 1)
          ours.push_back({"vMerge", m->row == r ? "<w:vMerge w:val=\"restart\"/>" : "<w:vMerge/>"});
        std::optional<std::string> spliced;
        if (!properties.empty())
          spliced = splice_properties("tcPr", properties,
                                      k != held_at.end() ? cell_place : cell_beside, ours);
        out_ += "<w:tc>";
        if (spliced) {
          out_ += *spliced;
        } else {
          out_ += "<w:tcPr>";
          for (const OwnChild& child : ours) out_ += child.text;
          out_ += "</w:tcPr>";
        }
        if (held) {
          out_ += *held;
        } else {
          out_ += "<w:p>";
          if (!m || m->row == r) {
            out_ += "<w:r>";
            if (header) out_ += "<w:rPr><w:b/></w:rPr>";
            append_run_text(out_, cell_text(t, r, c), "w:t");
            out_ += "</w:r>";
            write_cell_runs(t, r, c);
          }
          out_ += "</w:p>";
        }
        out_ += "</w:tc>";
        c += m ? m->col_span : 1;
      }
      out_ += "</w:tr>";
    }
    out_ += "</w:tbl>";
  }

  // The w:tblPr and w:tblGrid of a kept table, and the columns its grid names.
  struct ReadTableFrame {
    std::string_view properties = {}, grid = {};
    size_t columns = 0;
  };
  static ReadTableFrame read_table_frame(std::string_view kept) {
    ReadTableFrame out;
    auto split = xml::element_children(kept);
    if (!split) return out;
    for (const auto& child : split->children) {
      if (child.local_name == "tblPr" && out.properties.empty()) out.properties = child.text;
      if (child.local_name != "tblGrid" || !out.grid.empty()) continue;
      out.grid = child.text;
      auto columns = xml::element_children(child.text);
      if (!columns) continue;
      for (const auto& col : columns->children) out.columns += col.local_name == "gridCol" ? 1 : 0;
    }
    return out;
  }

  // The read w:tblPr of a table whose columns changed, without its width
  // and a fixed layout, which held the read grid's columns: its style,
  // borders, look and indentation stay.
  static std::optional<std::string> without_read_widths(std::string_view properties) {
    auto split = xml::element_children(properties);
    if (!split) return std::nullopt;
    std::set<std::string_view> dropped = {"tblW"};
    for (const auto& child : split->children) {
      if (child.local_name != "tblLayout") continue;
      xml::Reader reader(child.text);
      auto e = reader.next();
      if (e && xml::resolved_attribute(*e, "type") == "fixed") dropped.insert("tblLayout");
    }
    return splice_properties("tblPr", properties, dropped, {});
  }

  // The read row that most of row `r`'s cells are taken from (`taken`:
  // by grid position -> index in `holding`).
  static std::optional<size_t> row_most_taken_from(
      const DocxTable& t, const std::vector<KeptCell>& holding,
      const std::map<std::pair<size_t, size_t>, size_t>& taken, size_t r) {
    std::map<size_t, size_t> from_rows;  // read row -> cells of row r taken from it
    for (size_t c = 0; c < t.rows[r].size(); ++c) {
      if (auto it = taken.find({r, c}); it != taken.end()) ++from_rows[holding[it->second].row];
    }
    auto most = std::max_element(from_rows.begin(), from_rows.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    if (most == from_rows.end()) return std::nullopt;
    return most->first;
  }

  // The read row each row of `t` takes its row's and its added cells'
  // properties from: the one most of its cells came from; a row none came
  // from (one the user added), the row above it's, or the row below it's
  // where the one above is the first (a heading, most often).
  struct RowTaken {
    std::optional<size_t> row = {};
    bool beside = false;  // a row added, taking another's
  };
  static std::vector<RowTaken> rows_taken_from(
      const DocxTable& t, const std::vector<KeptCell>& holding,
      const std::map<std::pair<size_t, size_t>, size_t>& taken) {
    std::vector<std::optional<size_t>> own(t.rows.size());
    for (size_t r = 0; r < t.rows.size(); ++r) own[r] = row_most_taken_from(t, holding, taken, r);
    std::vector<std::optional<size_t>> below(t.rows.size());  // the nearest row below with one
    for (size_t r = t.rows.size(); r-- > 1;) below[r - 1] = own[r] ? std::optional(r) : below[r];
    std::vector<RowTaken> out(t.rows.size());
    std::optional<size_t> above;  // the nearest row above with a row read
    for (size_t r = 0; r < t.rows.size(); ++r) {
      if (own[r]) {
        above = r;
        out[r] = {own[r], false};
      } else if (above && (*above != 0 || !below[r])) {
        out[r] = {own[*above], true};
      } else if (below[r]) {
        out[r] = {own[*below[r]], true};
      }
    }
    return out;
  }

  // The read cells of `holding` that cells of `t`, a table written anew,
  // take theirs from: by grid position -> index in `holding`. A read cell
  // goes to the cell of its text where it stood, else to the first other of
  // its text, else, edited, to its column in the row that took most of its
  // row's cells, else to the cell where it stood; each serves once.
  static std::map<std::pair<size_t, size_t>, size_t> cells_taken_from(
      const DocxTable& t, const std::vector<KeptCell>& holding) {
    std::map<std::pair<size_t, size_t>, size_t> out;
    std::vector<bool> placed(holding.size(), false);
    auto place = [&](size_t k, size_t r, size_t c) {
      if (placed[k] || out.contains({r, c})) return;
      out[{r, c}] = k;
      placed[k] = true;
    };
    for (size_t k = 0; k < holding.size(); ++k) {
      if (cell_text(t, holding[k].row, holding[k].col) == holding[k].read.text)
        place(k, holding[k].row, holding[k].col);
    }
    // The cells of each text in order, each text's first free one ahead of
    // its cursor, so that a large table of like cells stays one pass.
    struct Places {
      std::vector<std::pair<size_t, size_t>> at;
      size_t next = 0;
    };
    std::map<std::string_view, Places> of_text;
    for (size_t r = 0; r < t.rows.size(); ++r) {
      for (size_t c = 0; c < t.rows[r].size(); ++c) of_text[t.rows[r][c]].at.emplace_back(r, c);
    }
    for (size_t k = 0; k < holding.size(); ++k) {
      if (placed[k]) continue;
      auto it = of_text.find(holding[k].read.text);
      if (it == of_text.end()) continue;
      Places& places = it->second;
      while (places.next < places.at.size() && out.contains(places.at[places.next])) ++places.next;
      if (places.next == places.at.size()) continue;
      const auto [r, c] = places.at[places.next];
      place(k, r, c);
    }
    // A cell whose text changed in a row whose other cells came from one
    // row read (a row added or removed above it) takes the cell of that row.
    std::map<std::pair<size_t, size_t>, size_t> read_at;
    for (size_t k = 0; k < holding.size(); ++k) read_at[{holding[k].row, holding[k].col}] = k;
    for (size_t r = 0; r < t.rows.size(); ++r) {
      const std::optional<size_t> most = row_most_taken_from(t, holding, out, r);
      if (!most) continue;
      for (size_t c = 0; c < t.rows[r].size(); ++c) {
        if (auto it = read_at.find({*most, c}); it != read_at.end()) place(it->second, r, c);
      }
    }
    for (size_t k = 0; k < holding.size(); ++k) {
      if (holding[k].row < t.rows.size() && holding[k].col < t.rows[holding[k].row].size())
        place(k, holding[k].row, holding[k].col);
    }
    return out;
  }

  // The namespace declarations on the first tag of `element` (a kept
  // piece declares there what it needs beyond our part's root), and the
  // prefixes it names ignorable, as attributes to repeat on another tag.
  static std::string root_declarations(std::string_view element) {
    xml::Reader reader(element);
    auto e = reader.next();
    if (!e || (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty)) return {};
    std::string out;
    auto attributes = e->attributes();
    for (auto a = attributes.next(); a; a = attributes.next()) {
      if (!*a) continue;
      const std::string_view name = (*a)->qname;
      if (!name.starts_with("xmlns:") && (*a)->local_name() != "Ignorable") continue;
      out += " " + std::string(name) + "=\"" + std::string((*a)->raw_value) + "\"";
    }
    return out;
  }

  // What a cell of a table written anew holds where it takes it from a
  // read cell (of the table read, `kept`): that cell's paragraphs and
  // tables, as read while its text is `text`; where it changed, edited in
  // place, or its first paragraph's and run's format around the new text.
  std::optional<std::string> cell_taken_from(const KeptCell& from, std::string_view kept,
                                             std::string_view text) {
    const std::string_view cell = kept.substr(from.begin, from.end - from.begin);
    const std::string whole =
        from.read.text == text ? rewrite_kept(cell, ids()) : rewritten_cell(from.read, cell, text);
    auto split = xml::element_children(whole);
    if (!split) return std::nullopt;
    std::string out;
    for (const auto& child : split->children) {
      if (child.local_name != "tcPr") out += child.text;
    }
    return out;
  }

  // A table whose cells hold kept runs, which may draw the pictures before it.
  static bool holds_cell_runs(const DocxBlock& block) {
    const auto* t = std::get_if<DocxTable>(&block);
    if (!t || !t->kept) return false;
    const std::string prefix = std::string(kCellRun) + " ";
    auto it = t->kept->xml.lower_bound(prefix);
    return it != t->kept->xml.end() && it->first.starts_with(prefix);
  }

  // The kept runs a cell holds after its text (a crossing's drawings and
  // pictures), each as such a run among a paragraph's.
  void write_cell_runs(const DocxTable& t, size_t row, size_t col) {
    for (size_t k = 0;; ++k) {
      const std::string key = cell_run_key(row, col, k);
      const std::string* mark = kept_xml(t.kept, key);
      if (!mark) return;
      DocxRun run;
      run.kept = KeptForm{{}, {{"w:r", *mark}}};
      if (const std::string* pictures = kept_xml(t.kept, key + " picture")) {
        write_picture_run(run, *pictures);
      } else {
        out_ += rewrite_kept(*mark, ids());
      }
    }
  }

  // A table written as it was read, its grid unchanged: every cell whose
  // text is still the one read stays whole (its formatting, the tables nested
  // in it); a cell whose text changed keeps its properties and the format of
  // its first paragraph and run around its new text.
  bool write_kept_table(const DocxTable& t, std::string_view kept) {
    const auto cells = kept_cells(kept);
    if (!cells) return false;
    std::string out;
    size_t copied = 0;
    for (const KeptCell& k : *cells) {
      const std::string_view cell = kept.substr(k.begin, k.end - k.begin);
      out.append(kept.substr(copied, k.begin - copied));
      const std::string_view text = cell_text(t, k.row, k.col);
      out += k.read.text == text ? rewrite_kept(cell, ids()) : rewritten_cell(k.read, cell, text);
      copied = k.end;
    }
    out.append(kept.substr(copied));
    out_ += out;
    return true;
  }

  static std::string_view cell_text(const DocxTable& t, size_t row, size_t col) {
    return row < t.rows.size() && col < t.rows[row].size() ? std::string_view(t.rows[row][col])
                                                           : std::string_view();
  }

  // A kept cell as the reader took it, and the properties it starts with.
  static CellRead read_cell(std::string_view cell) {
    CellRead out;
    auto blocks = parse_word_document_xml(
        "<w:body><w:tbl><w:tr>" + std::string(cell) + "</w:tr></w:tbl></w:body>", {}, {}, {});
    if (blocks && blocks->size() == 1) {
      if (const auto* table = std::get_if<DocxTable>(&blocks->front());
          table && !table->rows.empty() && !table->rows[0].empty()) {
        out.text = table->rows[0][0];
        out.span = static_cast<uint32_t>(std::max<size_t>(table->rows[0].size(), 1));
      }
    }
    // tc > tcPr; tc > p > pPr; tc > p > r > rPr, the first of each.
    xml::Reader reader(cell);
    size_t p_seen = 0;
    for (;;) {
      auto e = reader.next();
      if (!e || e->kind == xml::EventKind::kEof) break;
      if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
      const auto& open = reader.open_elements();
      const size_t depth = e->kind == xml::EventKind::kStart ? open.size() - 1 : open.size();
      const std::string_view name = e->local_name();
      auto whole = [&]() -> std::string_view {
        if (e->kind == xml::EventKind::kEmpty)
          return cell.substr(e->offset, reader.offset() - e->offset);
        const size_t d = reader.depth() - 1;
        while (reader.depth() > d) {
          auto inner = reader.next();
          if (!inner || inner->kind == xml::EventKind::kEof) return {};
        }
        return cell.substr(e->offset, reader.offset() - e->offset);
      };
      if (depth == 1 && name == "tcPr" && out.properties.empty()) {
        out.properties = whole();
      } else if (depth == 1 && name == "p") {
        ++p_seen;
      } else if (depth == 2 && p_seen == 1 && name == "pPr" && out.paragraph_properties.empty()) {
        out.paragraph_properties = whole();
      } else if (depth == 3 && p_seen == 1 && name == "rPr" && out.run_properties.empty() &&
                 xml::local_name(open[2]) == "r") {
        out.run_properties = whole();
      }
    }
    return out;
  }

  // The cells of a kept table (not those of the tables nested in them).
  static std::optional<std::vector<KeptCell>> kept_cells(std::string_view kept) {
    std::vector<KeptCell> out;
    xml::Reader reader(kept);
    size_t row = 0;  // rows of cells read so far
    size_t col = 0;
    bool row_has_cells = false;
    uint32_t grid_before = 0;
    size_t row_properties_at = 0;
    std::string_view row_properties;
    for (;;) {
      auto e = reader.next();
      if (!e) return std::nullopt;
      if (e->kind == xml::EventKind::kEof) break;
      const std::string_view name = e->local_name();
      const size_t depth = reader.depth();
      if (e->kind == xml::EventKind::kStart && depth == 2 && name == "tr") {
        col = 0;
        grid_before = 0;
        row_has_cells = false;
        row_properties = {};
      } else if (e->kind == xml::EventKind::kStart && depth == 3 && name == "trPr") {
        row_properties_at = e->offset;
      } else if ((e->kind == xml::EventKind::kEnd || e->kind == xml::EventKind::kEmpty) &&
                 depth == 2 && name == "trPr") {
        if (e->kind == xml::EventKind::kEmpty) row_properties_at = e->offset;
        row_properties = kept.substr(row_properties_at, reader.offset() - row_properties_at);
      } else if (e->kind == xml::EventKind::kEnd && depth == 1 && name == "tr") {
        if (row_has_cells) ++row;
      } else if ((e->kind == xml::EventKind::kEmpty || e->kind == xml::EventKind::kStart) &&
                 name == "gridBefore" && reader.open_elements().size() >= 3 &&
                 xml::local_name(reader.open_elements()[2]) == "trPr") {
        grid_before = parse_attr_u32(xml::resolved_attribute(*e, "val").value_or("")).value_or(0);
      } else if (e->kind == xml::EventKind::kStart && depth == 3 && name == "tc") {
        const size_t begin = e->offset;
        while (reader.depth() > 2) {
          auto inner = reader.next();
          if (!inner || inner->kind == xml::EventKind::kEof) return std::nullopt;
        }
        if (!row_has_cells) col = grid_before;
        row_has_cells = true;
        KeptCell cell{row,
                      col,
                      begin,
                      reader.offset(),
                      read_cell(kept.substr(begin, reader.offset() - begin)),
                      row_properties};
        col += cell.read.span;
        out.push_back(std::move(cell));
      }
    }
    return out;
  }

  std::string rewritten_cell(const CellRead& read, std::string_view cell, std::string_view text) {
    if (auto out = cell_edited_in_place(read, cell, text)) return *out;
    std::string out = "<w:tc>";
    out += read.properties;
    out += "<w:p>";
    out += read.paragraph_properties;
    if (!text.empty()) {
      out += "<w:r>";
      out += read.run_properties;
      append_run_text(out, text, "w:t");
      out += "</w:r>";
    }
    out += "</w:p></w:tc>";
    return rewrite_kept(out, ids());
  }

  // A cell with a mark among its runs (a field, a bookmark, a comment, a
  // footnote's mark), or of several paragraphs, whose text changed: each
  // paragraph as read but for the stretch of its words that changed, so
  // that the marks, the paragraphs and the runs' own formats stay where
  // they were.
  std::optional<std::string> cell_edited_in_place(const CellRead& read, std::string_view cell,
                                                  std::string_view text) {
    const auto paragraphs = cell_paragraphs(cell);
    if (!paragraphs || paragraphs->empty()) return std::nullopt;
    std::vector<DocxParagraph> parsed;
    std::vector<std::optional<DocxTable>> nested;  // a table the cell holds, in its place
    std::vector<std::string> shown;
    bool marked = false;
    for (std::string_view paragraph : *paragraphs) {
      auto blocks =
          parse_word_document_xml("<w:body>" + std::string(paragraph) + "</w:body>", {}, {}, {});
      if (!blocks || blocks->size() != 1) return std::nullopt;
      if (auto* table = std::get_if<DocxTable>(&blocks->front())) {
        shown.push_back(nested_words(*table));
        nested.emplace_back(std::move(*table));
        parsed.emplace_back();
        marked = true;
        continue;
      }
      auto* p = std::get_if<DocxParagraph>(&blocks->front());
      if (!p) return std::nullopt;
      nested.emplace_back();
      std::string words;
      for (const DocxRun& run : p->runs) {
        words += run.text;
        marked = marked || cell_mark(run);
      }
      shown.push_back(std::move(words));
      parsed.push_back(std::move(*p));
    }
    if (!marked && paragraphs->size() == 1) return std::nullopt;
    if (cell_words(shown) != read.text) return std::nullopt;
    const auto wanted = paragraph_words(shown, read.text, text);
    if (!wanted || cell_words(*wanted) != text) return std::nullopt;
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < paragraphs->size(); ++i) {
      const std::string_view paragraph = (*paragraphs)[i];
      const size_t p_at = paragraph.data() - cell.data();
      out += rewrite_kept(cell.substr(copied, p_at - copied), ids());
      copied = p_at + paragraph.size();
      if ((*wanted)[i] == shown[i]) {
        out += rewrite_kept(paragraph, ids());
        continue;
      }
      auto edited = nested[i]
                        ? table_edited(*nested[i], paragraph, shown[i], (*wanted)[i])
                        : paragraph_edited_in_place(paragraph, parsed[i], shown[i], (*wanted)[i]);
      if (!edited) return std::nullopt;
      out += *edited;
    }
    out += rewrite_kept(cell.substr(copied), ids());
    // A nested table's cells join the cell's text by the reader's rule.
    if (read_cell(out).text != text) return std::nullopt;
    return out;
  }

  // The words a table nested in a cell adds to the cell's text: its cells'
  // texts, one space between them, an empty one adding none.
  static std::string nested_words(const DocxTable& t) {
    std::string out;
    for (const auto& row : t.rows) {
      for (const std::string& cell : row) {
        if (cell.empty()) continue;
        if (!out.empty() && !out.ends_with(' ')) out += ' ';
        out += cell;
      }
    }
    return out;
  }

  // A table nested in a cell (`t`, read from `xml`, showing `shown`)
  // written with `wanted` as its words: the stretch that changed goes to
  // the cells it stood in, and the table is written as a kept table is, its
  // other cells as read (also one the reader would not keep at the top).
  std::optional<std::string> table_edited(DocxTable t, std::string_view xml, std::string_view shown,
                                          std::string_view wanted) {
    if (!kept_element(t.kept, "w:tbl"))
      t.kept = KeptForm{kept_digest(table_grid_fields(t)), {{"w:tbl", std::string(xml)}}};
    std::vector<std::pair<size_t, size_t>> places;
    std::vector<std::string> words;
    for (size_t r = 0; r < t.rows.size(); ++r) {
      for (size_t c = 0; c < t.rows[r].size(); ++c) {
        if (t.rows[r][c].empty()) continue;
        places.emplace_back(r, c);
        words.push_back(t.rows[r][c]);
      }
    }
    if (words.empty()) return std::nullopt;
    const auto now = paragraph_words(words, shown, wanted);
    if (!now) return std::nullopt;
    for (size_t k = 0; k < places.size(); ++k)
      t.rows[places[k].first][places[k].second] = (*now)[k];
    if (nested_words(t) != wanted) return std::nullopt;
    std::string held = std::exchange(out_, std::string());
    write(t, blocks_.size());
    return std::exchange(out_, std::move(held));
  }

  // What the runs of a cell's paragraph may hold besides their words.
  static bool cell_mark(const DocxRun& run) {
    return run_mark(run) || simple_field(run) || !run.comment_ids.empty() ||
           !document::footnotes_after(run).empty();
  }

  // A cell's text as the reader makes it of its paragraphs' words: one space
  // between them, an empty paragraph adding none.
  static std::string cell_words(const std::vector<std::string>& paragraphs) {
    std::string out;
    for (const std::string& words : paragraphs) {
      out += words;
      if (!out.empty() && !out.ends_with(' ')) out += ' ';
    }
    return std::string(trim_white_space(out));
  }

  // The words of each of a cell's paragraphs (`shown`, making `read`) once
  // its text is `text`: the stretch that changed goes to the paragraph it
  // starts in, the paragraphs it runs over keep what lies outside it (those
  // it takes whole are emptied). None where the paragraphs' words do not
  // start the cell's text as it reads.
  static std::optional<std::vector<std::string>> paragraph_words(
      const std::vector<std::string>& shown, std::string_view read, std::string_view text) {
    std::vector<std::pair<size_t, size_t>> spans;  // where each one's words stand in `read`
    size_t at = 0;
    for (const std::string& words : shown) {
      if (read.substr(at, words.size()) != words) return std::nullopt;
      spans.emplace_back(at, at + words.size());
      at += words.size();
      if (at < read.size() && read[at] == ' ' && !words.empty() && !words.ends_with(' ')) ++at;
    }
    const size_t most = std::min(read.size(), text.size());
    size_t prefix = 0;
    while (prefix < most && read[prefix] == text[prefix]) ++prefix;
    size_t suffix = 0;
    while (suffix < most - prefix &&
           read[read.size() - 1 - suffix] == text[text.size() - 1 - suffix])
      ++suffix;
    const size_t from = prefix, to = read.size() - suffix;
    const std::string_view put = text.substr(prefix, text.size() - suffix - prefix);
    std::vector<std::string> out;
    bool placed = false;
    for (size_t i = 0; i < shown.size(); ++i) {
      const auto [begin, end] = spans[i];
      const bool last = i + 1 == shown.size();
      // Where the stretch starts: in these words, or before the next's.
      const bool starts_here = !placed && (last || from < spans[i + 1].first);
      std::string words;
      if (begin < from || (starts_here && begin >= from)) {
        words = std::string(read.substr(begin, std::clamp(from, begin, end) - begin));
      }
      if (starts_here) {
        words += put;
        placed = true;
      }
      if (end > to) {
        std::string_view rest = read.substr(std::max(to, begin), end - std::max(to, begin));
        // What a paragraph keeps after a stretch that began before it starts
        // it: the space between the paragraphs stands for the one it began with.
        if (!starts_here && words.empty() && begin < to)
          while (rest.starts_with(' ')) rest.remove_prefix(1);
        words += rest;
      }
      out.push_back(std::move(words));
    }
    return out;
  }

  // A paragraph of a cell (`paragraph`, read as `p`, showing `shown`)
  // written with `wanted` as its words: its runs as read but for the stretch
  // that changed. A comment it holds only part of (its range reaching out of
  // the paragraph) keeps the marks the paragraph holds, and no others.
  std::optional<std::string> paragraph_edited_in_place(std::string_view paragraph, DocxParagraph& p,
                                                       std::string_view shown,
                                                       std::string_view wanted) {
    if (!replace_changed_stretch(p.runs, shown, wanted)) return std::nullopt;
    std::erase_if(p.runs, [](const DocxRun& run) { return run.text.empty() && !cell_mark(run); });
    std::string out = rewrite_kept(paragraph_open(paragraph), ids());
    // Its comments open and close among its runs as the body's do, for as
    // long as it is written.
    const auto held_marks = comment_marks(paragraph);
    const size_t position = blocks_.size();
    std::map<uint64_t, Range> ranges;
    add_ranges(p, position, ranges);
    for (const auto& [n, range] : ranges) {
      const auto marks = comment_marks_of(held_marks, n);
      if (marks[0]) opens_[range.first].push_back(n);
      if (marks[1] || marks[2]) {
        closes_[range.last].push_back(n);
        if (!marks[1] || !marks[2]) close_marks_[n] = {marks[1], marks[2]};
      }
    }
    std::string held = std::exchange(out_, std::string());
    write_runs(p, position);
    out += std::exchange(out_, std::move(held));
    for (const auto& [n, range] : ranges) {
      opens_.erase(range.first);
      closes_.erase(range.last);
      close_marks_.erase(n);
    }
    out += "</w:p>";
    return out;
  }

  // Which of a comment's marks a paragraph holds: its range's start, its
  // range's end, its reference.
  using CommentMarks = std::array<bool, 3>;
  static constexpr CommentMarks kWholeComment = {true, true, true};

  // The comment marks `paragraph` holds, by the comment's id as written.
  static std::map<std::string, CommentMarks, std::less<>> comment_marks(
      std::string_view paragraph) {
    std::map<std::string, CommentMarks, std::less<>> marks;
    xml::Reader reader(paragraph);
    for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
      if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
      const std::string_view name = e->local_name();
      const size_t which = name == "commentRangeStart"  ? 0
                           : name == "commentRangeEnd"  ? 1
                           : name == "commentReference" ? 2
                                                        : 3;
      if (which == 3) continue;
      if (auto id = xml::resolved_attribute(*e, "id"))
        marks[std::string(trim_white_space(*id))][which] = true;
    }
    return marks;
  }

  // The marks of the comment written as `n`, among `marks` (a reference
  // alone stands for a comment on no text, written whole).
  CommentMarks comment_marks_of(const std::map<std::string, CommentMarks, std::less<>>& marks,
                                uint64_t n) const {
    for (const auto& [id, number] : links_.comment_numbers) {
      if (number != n) continue;
      auto it = marks.find(trim_white_space(id));
      if (it == marks.end()) continue;
      const CommentMarks held = it->second;
      return !held[0] && !held[1] && held[2] ? kWholeComment : held;
    }
    return {};
  }

  // The paragraphs and tables a cell holds, when it holds them and nothing
  // else after its properties.
  static std::optional<std::vector<std::string_view>> cell_paragraphs(std::string_view cell) {
    xml::Reader reader(cell);
    std::vector<std::string_view> found;
    for (;;) {
      auto e = reader.next();
      if (!e) return std::nullopt;
      if (e->kind == xml::EventKind::kEof) break;
      if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
      const size_t depth = e->kind == xml::EventKind::kStart ? reader.depth() - 1 : reader.depth();
      if (depth != 1) continue;
      if (e->kind == xml::EventKind::kEmpty && e->local_name() == "p") {
        found.push_back(cell.substr(e->offset, reader.offset() - e->offset));
        continue;
      }
      if ((e->local_name() != "p" && e->local_name() != "tbl") ||
          e->kind == xml::EventKind::kEmpty) {
        if (e->local_name() == "tcPr" && found.empty()) {
          while (e->kind == xml::EventKind::kStart && reader.depth() > 1) {
            auto inner = reader.next();
            if (!inner || inner->kind == xml::EventKind::kEof) return std::nullopt;
          }
          continue;
        }
        return std::nullopt;
      }
      const size_t begin = e->offset;
      while (reader.depth() > 1) {
        auto inner = reader.next();
        if (!inner || inner->kind == xml::EventKind::kEof) return std::nullopt;
      }
      found.push_back(cell.substr(begin, reader.offset() - begin));
    }
    return found;
  }

  // A paragraph's start tag and its properties as written.
  static std::string_view paragraph_open(std::string_view paragraph) {
    xml::Reader reader(paragraph);
    auto first = reader.next();
    if (!first) return {};
    size_t end = reader.offset();
    for (;;) {
      auto e = reader.next();
      if (!e || e->kind == xml::EventKind::kEof) break;
      if (e->kind == xml::EventKind::kText && trim_white_space(e->raw).empty()) continue;
      if (e->kind == xml::EventKind::kEmpty && reader.depth() == 1 && e->local_name() == "pPr") {
        end = reader.offset();
      } else if (e->kind == xml::EventKind::kStart && reader.depth() == 2 &&
                 e->local_name() == "pPr") {
        while (reader.depth() > 1) {
          auto inner = reader.next();
          if (!inner || inner->kind == xml::EventKind::kEof) return {};
        }
        end = reader.offset();
      }
      break;
    }
    return paragraph.substr(0, end);
  }

  // The text width of the page, in twips, that the grid's columns share.
  uint64_t content_width_twips() const {
    const DocxPageSetup setup = payload_.page_setup.value_or(DocxPageSetup{});
    uint64_t width = setup.format == "LETTER" ? 12240 : 11906;
    uint64_t height = setup.format == "LETTER" ? 15840 : 16838;
    if (setup.orientation == "landscape") std::swap(width, height);
    const uint64_t margins = 2 * uint64_t{std::max(setup.margin_twips, kMinMarginTwips)};
    return width > margins + 720 ? width - margins : 720;
  }

  void write(const DocxPageBreak&, size_t) {
    out_ += "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
  }

  void write(const DocxImage& img, size_t position) { write_image(img, position, false); }

  void write_pending_pictures() {
    auto pending = std::move(pending_pictures_);
    pending_pictures_.clear();
    for (const auto& [digest, position] : pending)
      write_image(std::get<DocxImage>(blocks_[position]), position, true);
  }

  // `leftover`: a picture read among runs whose paragraph no longer holds it.
  void write_image(const DocxImage& img, size_t position, bool leftover) {
    const std::string_view jc = image_jc(img.align);
    const std::string caption = xml_escape(img.caption);
    auto rel = links_.pictures.find(position);
    if (rel == links_.pictures.end()) {
      out_ += "<w:p><w:pPr><w:jc w:val=\"";
      out_ += jc;
      out_ += "\"/></w:pPr><w:r><w:rPr><w:i/></w:rPr><w:t>[Immagine incorporata: " + caption +
              "]</w:t></w:r></w:p>";
      return;
    }
    if (drawn_as_read(img) && !leftover) {
      // The paragraph that held it writes it where it stood.
      pending_pictures_.emplace_back(*kept_xml(img.kept, kInDrawing), position);
      return;
    }
    const std::string id = std::to_string(position + 1);
    if (const std::string* kept = holding_kept(img.kept, "w:drawing", image_fields(img))) {
      // The frame as it was read: its exact extent, its anchoring and wrap.
      KeptIds kept_ids = ids();
      kept_ids.pictures = {rel->second};
      kept_ids.drawing_ids = {position + 1};
      out_ += "<w:p><w:pPr><w:jc w:val=\"";
      out_ += jc;
      out_ += "\"/></w:pPr><w:r>" + rewrite_kept(*kept, kept_ids) + "</w:r></w:p>";
      return;
    }
    const uint64_t w = std::clamp(img.width_px, kMinPictureWidth, kMaxPictureWidth);
    const std::string cx = std::to_string(w * 9525);
    // A picture of no height of its own is three quarters as high as wide;
    // one whose width alone changed keeps the proportions its file gave it.
    uint64_t height = img.height_px ? image_height_px(img, w) * 9525 : w * 28575 / 4;
    if (auto extent = kept_extent(img)) {
      const auto [kept_cx, kept_cy] = *extent;
      if (img.height_px == picture_height(kept_cx, kept_cy, picture_width(kept_cx)))
        height = w * 9525 * kept_cy / kept_cx;
    }
    const std::string cy = std::to_string(height);
    out_ += "<w:p><w:pPr><w:jc w:val=\"";
    out_ += jc;
    out_ += "\"/></w:pPr><w:r><w:drawing>";
    out_ += "<wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"" + cx +
            "\" cy=\"" + cy + "\"/><wp:docPr id=\"" + id + "\" name=\"" + caption + "\" descr=\"" +
            caption +
            "\"/><wp:cNvGraphicFramePr><a:graphicFrameLocks "
            "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
            "noChangeAspect=\"1\"/></wp:cNvGraphicFramePr>"
            "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
            "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
            "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
            "<pic:nvPicPr><pic:cNvPr id=\"" +
            id + "\" name=\"" + caption + "\" descr=\"" + caption +
            "\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"" + rel->second +
            "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm>"
            "<a:off x=\"0\" y=\"0\"/><a:ext cx=\"" +
            cx + "\" cy=\"" + cy +
            "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>"
            "</a:graphicData></a:graphic></wp:inline>";
    out_ += "</w:drawing></w:r></w:p>";
  }

  // The extent the picture's kept frame gives it (EMU), if any.
  static std::optional<std::pair<uint64_t, uint64_t>> kept_extent(const DocxImage& img) {
    const std::string* drawing = kept_element(img.kept, "w:drawing");
    if (!drawing) return std::nullopt;
    xml::Reader reader(*drawing);
    for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
      if ((e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) ||
          e->local_name() != "extent") {
        continue;
      }
      const auto cx = parse_attr_u64(xml::resolved_attribute(*e, "cx").value_or(""));
      const auto cy = parse_attr_u64(xml::resolved_attribute(*e, "cy").value_or(""));
      if (!cx || !cy || *cx == 0 || *cy == 0) return std::nullopt;
      return std::pair{*cx, *cy};
    }
    return std::nullopt;
  }

  // The page of a section: its size and margins, its line numbers and
  // `columns` columns, in the schema's order.
  static std::vector<OwnChild> section_layout(const DocxPageSetup& setup, uint32_t columns) {
    uint32_t width = 11906, height = 16838;
    if (setup.format == "LETTER") {
      width = 12240;
      height = 15840;
    }
    const bool landscape = setup.orientation == "landscape";
    if (landscape) std::swap(width, height);
    const std::string m = std::to_string(std::max(setup.margin_twips, kMinMarginTwips));
    std::vector<OwnChild> layout;
    layout.push_back({"pgSz", "<w:pgSz w:w=\"" + std::to_string(width) + "\" w:h=\"" +
                                  std::to_string(height) + "\"" +
                                  (landscape ? " w:orient=\"landscape\"" : "") + "/>"});
    layout.push_back({"pgMar", "<w:pgMar w:top=\"" + m + "\" w:right=\"" + m + "\" w:bottom=\"" +
                                   m + "\" w:left=\"" + m +
                                   "\" w:header=\"708\" w:footer=\"708\" w:gutter=\"0\"/>"});
    // Line numbering precedes the columns in the schema's order.
    if (setup.line_numbers)
      layout.push_back({"lnNumType", "<w:lnNumType w:countBy=\"1\" w:restart=\"newPage\"/>"});
    if (columns >= 2) {
      layout.push_back({"cols", "<w:cols w:num=\"" +
                                    std::to_string(std::min(columns, kMaxColumns)) +
                                    "\" w:space=\"720\"/>"});
    }
    return layout;
  }

  // A section that ends inside the body (one read from another format):
  // on the page of the last, in its own columns, without a page break.
  std::string inner_section(uint32_t columns) const {
    // The first section names the header and footer; the others inherit
    // them, as a section that names none does.
    std::string out = "<w:sectPr>";
    if (links_.header && !wrote_inner_section_)
      out += "<w:headerReference w:type=\"default\" r:id=\"rId3\"/>";
    if (links_.footer && !wrote_inner_section_)
      out += "<w:footerReference w:type=\"default\" r:id=\"rId4\"/>";
    out += "<w:type w:val=\"continuous\"/>";
    for (const OwnChild& child :
         section_layout(payload_.page_setup.value_or(DocxPageSetup{}), columns))
      out += child.text;
    return out + "</w:sectPr>";
  }

  void write_section() {
    const DocxPageSetup setup = payload_.page_setup.value_or(DocxPageSetup{});
    std::vector<OwnChild> layout = section_layout(setup, last_columns_.value_or(setup.columns));
    // After a section of ours inside the body the last goes on on its page.
    if (wrote_inner_section_)
      layout.insert(layout.begin(), {"type", "<w:type w:val=\"continuous\"/>"});
    if (setup.watermark) {
      std::string_view mark = trim_white_space(*setup.watermark);
      // The watermark is our own datum: it lives in an ignorable namespace.
      if (!mark.empty())
        layout.push_back({"docGrid", "<w:docGrid tv:watermark=\"" + xml_escape(mark) + "\"/>"});
    }
    const OwnChild header{"headerReference",
                          "<w:headerReference w:type=\"default\" r:id=\"rId3\"/>"};
    const OwnChild footer{"footerReference",
                          "<w:footerReference w:type=\"default\" r:id=\"rId4\"/>"};
    if (const std::string* kept = kept_element(setup.kept, "w:sectPr")) {
      out_ += "    " + kept_section(setup, *kept, layout, header, footer) + "\n";
      return;
    }
    out_ += "    <w:sectPr>\n";
    if (links_.header && !wrote_inner_section_) out_ += "      " + header.text + "\n";
    if (links_.footer && !wrote_inner_section_) out_ += "      " + footer.text + "\n";
    for (const OwnChild& child : layout) out_ += "      " + child.text + "\n";
    out_ += "    </w:sectPr>\n";
  }

  // The last section as it was read, its layout ours where the page setup
  // changed; its header and footer references as they are in our package,
  // the default ones ours where it has none.
  std::string kept_section(const DocxPageSetup& setup, const std::string& kept,
                           const std::vector<OwnChild>& layout, const OwnChild& header,
                           const OwnChild& footer) const {
    std::string section = kept;
    if (!kept_form_holds(setup.kept, page_setup_fields(setup))) {
      const DocxPageSetup read = page_setup_of(kept);
      static const std::map<std::string_view, std::string_view> kFields = {
          {"pgSz", "size"},
          {"pgMar", "margin"},
          {"lnNumType", "lines"},
          {"cols", "columns"},
          {"docGrid", "watermark"}};
      section = properties_anew("sectPr", kept, kFields, layout, [&](std::string_view field) {
        if (field == "size")
          return read.format == setup.format && read.orientation == setup.orientation;
        if (field == "margin") return read.margin_twips == setup.margin_twips;
        if (field == "lines") return read.line_numbers == setup.line_numbers;
        if (field == "columns") return read.columns == setup.columns;
        return read.watermark == setup.watermark;
      });
    }
    section = rewrite_kept(section, ids());
    std::vector<OwnChild> missing;
    auto has_default = [&section](std::string_view element) {
      bool found = false;
      xml::Reader reader(section);
      for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof && !found;
           e = reader.next()) {
        found = (e->kind == xml::EventKind::kStart || e->kind == xml::EventKind::kEmpty) &&
                e->local_name() == element &&
                xml::resolved_attribute(*e, "type").value_or("default") == "default";
      }
      return found;
    };
    if (links_.header && !has_default("headerReference")) missing.push_back(header);
    if (links_.footer && !has_default("footerReference")) missing.push_back(footer);
    if (missing.empty()) return section;
    return splice_properties("sectPr", section, {}, missing).value_or(section);
  }

  const DocxExportPayload& payload_;
  const std::vector<DocxBlock>& blocks_;
  const BodyLinks& links_;
  const std::string author_;
  std::map<uint64_t, Range> ranges_;  // comment number -> its runs
  std::map<std::pair<size_t, size_t>, std::vector<uint64_t>> opens_, closes_;
  // The marks a comment's close writes (its range's end, its reference),
  // where it writes not both: a comment a cell's paragraph holds part of.
  std::map<uint64_t, std::pair<bool, bool>> close_marks_;
  std::string out_;
  bool wrote_inner_section_ = false;
  std::optional<uint32_t> last_columns_;  // the last section's, ended on the last block
  uint64_t revision_ = 1;
  std::vector<std::pair<std::string, size_t>> pending_pictures_;  // digest, block position
  std::set<size_t> boxed_;  // text box paragraphs their drawing writes
  // (holder block, run) -> box paragraph ordinal -> the changed paragraph's
  // block, or none where the user removed it.
  std::map<std::pair<size_t, size_t>, std::map<size_t, std::optional<size_t>>> into_box_;
};

}  // namespace

std::string_view paragraph_style_id(const DocxParagraph& p) {
  if (p.style == "quote") return "Quote";
  if (p.style == "h1") return "Heading1";
  if (p.style == "h2") return "Heading2";
  if (p.style == "h3") return "Heading3";
  if (p.style == "code") return "CodeBlock";
  return "Normal";
}

void append_run_text(std::string& out, std::string_view text, std::string_view element) {
  auto emit = [&](std::string_view piece) {
    out += '<';
    out += element;
    out += " xml:space=\"preserve\">";
    out += xml_escape(piece);
    out += "</";
    out += element;
    out += '>';
  };
  if (text.find_first_of("\t\n") == std::string_view::npos) {
    emit(text);
    return;
  }
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\t' && text[i] != '\n') continue;
    if (i > start) emit(text.substr(start, i - start));
    if (i < text.size()) out += text[i] == '\t' ? "<w:tab/>" : "<w:br/>";
    start = i + 1;
  }
}

std::string build_document_xml(const DocxExportPayload& payload,
                               const std::vector<DocxBlock>& blocks, const BodyLinks& links) {
  return BodyWriter(payload, blocks, links).build();
}

}  // namespace tavro::docx
