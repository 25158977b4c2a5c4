/*
 * Builds an ODT package from an export payload: content.xml with the blocks, styles.xml with page
 * layout, headings and running header and footer, and the pictures as parts of their own. Comments
 * and footnotes are placed and indexed first, then paragraphs, tables and images append their XML
 * to one body string in block order. Automatic styles are collected while the body names them, so
 * content.xml is put together only after the last block. A list may run over several paragraphs
 * and stays open until something other than a list item closes it. XML kept from an earlier
 * reading is written back where it still agrees with the document.
 */
#include "core/odf/odf.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/odf/inline_text.h"
#include "core/odf/kept.h"
#include "core/util/base64.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/util/xml_fragment.h"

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
  // Captures the view by reference, so it works on the date as trimmed below. A range that runs
  // past the end answers false.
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
  // A date alone gets midnight: "2026-10-22" becomes "2026-10-22T00:00:00".
  if (date.size() == 10) return out + "T00:00:00";
  if ((date[10] != 'T' && date[10] != ' ') || !digits(11, 2) || date.size() < 16 ||
      date[13] != ':' || !digits(14, 2)) {
    return std::nullopt;
  }
  out += 'T';
  out += date.substr(11, 5);
  // Sixteen characters end at the minutes, so the seconds are filled in as zero.
  if (date.size() == 16) return out + ":00";
  if (date[16] != ':' || !digits(17, 2)) return std::nullopt;
  // After the seconds only the characters of a fraction or a time zone may follow, as in
  // "2026-10-22T14:15:30.5Z".
  for (char c : date.substr(19)) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'Z' || c == '+' || c == '-' || c == ':'))
      return std::nullopt;
  }
  // Position 16 is the colon before the seconds; everything before it is in out already.
  return out + std::string(date.substr(16));
}

// Paragraphs of a comment or note text, one per line.
std::string note_paragraphs(std::string_view text) {
  // Empty text still gives one empty paragraph, and a closing newline gives an empty one after it,
  // so the result always holds at least one.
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

// The text styles of the runs: bold and italic alone by their fixed names,
// any other format an automatic style of its own, made once.
class TextStyles {
 public:
  // An empty name means the run needs no span at all.
  std::string name_of(const DocxRun& run) {
    const std::string properties = properties_of(run);
    if (properties.empty()) return {};
    if (!has_more_than_weight_and_slant(run)) {
      // These three names are defined by content_xml(), not by definitions().
      return run.bold && run.italic ? "T_BI" : run.bold ? "T_B" : "T_I";
    }
    // The size is read before the insertion, so the first style is T1 and the next new one T2. The
    // number goes unused when the properties are already known.
    auto [it, added] = names_.try_emplace(properties, "T" + std::to_string(names_.size() + 1));
    // A std::map keeps its nodes in place, so these pointers hold while more styles are added. The
    // map itself is sorted by properties and would lose the order of first use.
    if (added) order_.push_back(&*it);
    return it->second;
  }

  // The automatic styles made, in the order first used.
  std::string definitions() const {
    std::string out;
    for (const auto* entry : order_) {
      out += "    <style:style style:name=\"" + entry->second +
             "\" style:family=\"text\"><style:text-properties" + entry->first +
             "/></style:style>\n";
    }
    return out;
  }

 private:
  // Takes six hex digits with or without leading number signs: "ff0000" and "#ff0000" both give
  // "#ff0000". Short forms such as "#fff" and colour names give nothing, and the attribute is then
  // left out.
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
  // Takes the first family of a comma list and strips its quotes: "'Times New Roman', serif" gives
  // Times New Roman.
  static std::string family(const std::optional<std::string>& family) {
    if (!family) return {};
    std::string_view name =
        trim_white_space(std::string_view(*family).substr(0, family->find(',')));
    while (!name.empty() && (name.front() == '"' || name.front() == '\'')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == '"' || name.back() == '\'')) name.remove_suffix(1);
    return std::string(name);
  }
  // Must test each format that properties_of() writes besides bold and italic. One left out here
  // would send a run with only that format to T_I, the last choice in name_of().
  static bool has_more_than_weight_and_slant(const DocxRun& run) {
    return run.underline || run.strike || hex(run.color) || hex(run.highlight) ||
           (run.font_size && *run.font_size) || !family(run.font_family).empty() ||
           run.vert_align == "superscript" || run.vert_align == "subscript";
  }
  // The result is both the XML of the style and the key that finds it again. The fixed order of
  // the attributes makes equal formats equal strings.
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
    // A size of zero counts as none, here and in the test above.
    if (run.font_size && *run.font_size)
      out += " fo:font-size=\"" + std::to_string(*run.font_size) + "pt\"";
    if (const std::string f = family(run.font_family); !f.empty())
      out += " fo:font-family=\"" + xml_text(f) + "\"";
    if (run.vert_align == "superscript") out += " style:text-position=\"super 58%\"";
    if (run.vert_align == "subscript") out += " style:text-position=\"sub 58%\"";
    return out;
  }

  std::map<std::string, std::string> names_;  // properties -> name
  std::vector<const std::pair<const std::string, std::string>*> order_;
};

// Paragraphs aligned or indented: an automatic style on their named one,
// made once for paragraphs alike.
class ParagraphStyles {
 public:
  // Left or unknown alignment adds no property, so a plain paragraph uses its named style
  // directly.
  std::string name_of(const std::string& named, std::string_view align, uint32_t indent_level) {
    std::string properties;
    if (align == "center") properties += " fo:text-align=\"center\"";
    if (align == "right") properties += " fo:text-align=\"end\"";
    if (align == "justify") properties += " fo:text-align=\"justify\"";
    if (indent_level > 0) {
      // One level is 480 / 566.93, about 0.85 cm, so level 2 is set in by about 1.69 cm.
      properties += " fo:margin-left=\"" + centimetres(indent_level * kIndentCm) + "\"";
    }
    if (properties.empty()) return named;
    // The named style is part of the key, since centred text on Standard and on Heading_1 needs
    // two styles with different parents.
    const std::string key = named + "|" + properties;
    auto [it, added] = names_.try_emplace(key, "P" + std::to_string(names_.size() + 1));
    // Only the first use writes the definition; later paragraphs alike get the same name back.
    if (added) {
      definitions_ += "    <style:style style:name=\"" + it->second +
                      "\" style:family=\"paragraph\" style:parent-style-name=\"" + named +
                      "\"><style:paragraph-properties" + properties + "/></style:style>\n";
    }
    return it->second;
  }
  const std::string& definitions() const { return definitions_; }

  // One indent level: 480 twips.
  static constexpr double kIndentCm = 480 / (1440 / 2.54);

 private:
  std::map<std::string, std::string> names_;
  std::string definitions_;
};

// What the body writer needs of the comments and footnotes.
struct Notes {
  TextStyles text_styles;
  ParagraphStyles paragraph_styles;
  // Points at the payload's comments, which must outlive this struct.
  std::map<std::string, const document::DocxComment*, std::less<>> comments;  // id -> comment
  std::map<std::string, std::string, std::less<>> footnotes;                  // id -> text
  std::map<std::string, std::string, std::less<>> passages;  // comment id -> its text
  std::map<std::string, std::pair<size_t, size_t>, std::less<>>
      last_run;  // comment id -> (block, run)
  // Runs on through the whole document, so footnotes are numbered in the order they are written.
  size_t footnote_count = 0;
};

class BodyWriter {
 public:
  // Keeps references to both; the caller appends tables and images to the same body string between
  // calls.
  BodyWriter(std::string& body, Notes& notes) : body_(body), notes_(notes) {}

  void paragraph(const DocxParagraph& p, size_t block) {
    // Built in a string of its own, because the tags around it depend on whether the paragraph is
    // a list item, a heading or plain.
    const std::string content = inline_content(p, block);
    if (const auto kind = document::paragraph_list_kind(p)) {
      // The cap of 9 counts from 0, so at most ten lists nest, as many as the list styles define
      // levels for.
      list_item(*kind, std::min<uint32_t>(p.indent_level, kMaxListLevel), content);
      return;
    }
    close_lists();
    body_ += kBodyIndent;
    const bool heading = p.style == "h1" || p.style == "h2" || p.style == "h3";
    // "h2" becomes "Heading_2", one of the names styles.xml defines.
    const std::string named = heading              ? "Heading_" + p.style.substr(1)
                              : p.style == "quote" ? "Quotations"
                                                   : "Standard";
    // A quotation's indent is not written; its named style stands for the whole look.
    const std::string style =
        notes_.paragraph_styles.name_of(named, p.align, p.style == "quote" ? 0 : p.indent_level);
    if (heading) {
      body_ += "<text:h text:style-name=\"" + style + "\" text:outline-level=\"" +
               p.style.substr(1) + "\">" + content + "</text:h>\n";
    } else {
      body_ += "<text:p text:style-name=\"" + style + "\">" + content + "</text:p>\n";
    }
  }

  // Items one after the other make one list, nested by level; each level's
  // list is of its items' kind, and an item of the other kind starts a list
  // of its own at that level.
  void list_item(std::string_view kind, size_t level, const std::string& content) {
    // The number of lists that must be open for this item. Coming from level 2 to level 0, three
    // lists are open and two are closed.
    const size_t target = level + 1;
    while (kinds_.size() > target) close_list();
    // Closing the list of the other kind leaves the depth one short, so the loop below opens a new
    // list inside the same parent item.
    if (kinds_.size() == target && kinds_.back() != kind) close_list();
    if (kinds_.size() == target) {
      // The item before was left open, because a deeper list would have had to go inside it. Only
      // now is it known to be complete.
      body_ += "</text:list-item>\n" + std::string(kBodyIndent) + "<text:list-item>";
    }
    // Opens each level still lacking, all of this item's kind. A first item at level 2 opens three
    // lists, and its text goes into the innermost.
    while (kinds_.size() < target) {
      if (kinds_.empty()) body_ += kBodyIndent;
      body_ += kind == "ordered" ? "<text:list text:style-name=\"L_Numbered\">"
                                 : "<text:list text:style-name=\"L_Bullet\">";
      body_ += "<text:list-item>";
      kinds_.emplace_back(kind);
    }
    // The item's end tag is not written here; the next item or close_list() supplies it.
    body_ += "<text:p text:style-name=\"Standard\">" + content + "</text:p>";
  }

  void close_lists() {
    while (!kinds_.empty()) close_list();
  }

 private:
  // Ends the open item along with its list, so kinds_ must not be empty. Only the outermost list
  // ends with a newline, as the inner ones sit inside an item.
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
    // Index of the last run with text, or the number of runs when none has any. Empty runs at the
    // end are passed over, as they write no text.
    size_t last = runs.size();
    for (size_t i = runs.size(); i-- > 0;) {
      if (!runs[i].text.empty()) {
        last = i;
        break;
      }
    }
    for (size_t i = 0; i < runs.size(); ++i) {
      const DocxRun& run = runs[i];
      // Done for runs without text too, so a comment placed on an empty run is still written.
      for (const std::string& id : run.comment_ids) open_comment(writer, id);
      const std::string style = notes_.text_styles.name_of(run);
      if (!run.text.empty()) {
        const std::string_view link =
            run.link_url ? trim_white_space(*run.link_url) : std::string_view();
        if (!link.empty()) {
          writer.markup("<text:a xlink:type=\"simple\" xlink:href=\"" + xml_text(link) + "\">");
        }
        // The span goes inside the link, and the two end tags below follow in reverse order to
        // keep the nesting right.
        if (!style.empty()) writer.markup("<text:span text:style-name=\"" + style + "\">");
        // The flag marks the end of the paragraph's content. With footnotes to come this text is
        // not the end, since their notes are written after it.
        writer.text(run.text, i == last && p.footnote_ids.empty());
        if (!style.empty()) writer.markup("</text:span>");
        if (!link.empty()) writer.markup("</text:a>");
      }
      for (const std::string& id : run.comment_ids) close_comment(writer, id, block, i);
    }
    for (const std::string& raw : p.footnote_ids) {
      const std::string_view id = trim_white_space(raw);
      // A blank id is skipped before the counter moves and leaves no gap in the numbers.
      if (id.empty()) continue;
      const auto it = notes_.footnotes.find(id);
      const std::string n = std::to_string(++notes_.footnote_count);
      // An id without a footnote text still gets its mark and number, with one empty paragraph as
      // its body.
      writer.markup("<text:note text:id=\"ftn" + n +
                    "\" text:note-class=\"footnote\"><text:note-citation>" + n +
                    "</text:note-citation><text:note-body>" +
                    note_paragraphs(it == notes_.footnotes.end() ? std::string_view()
                                                                 : std::string_view(it->second)) +
                    "</text:note-body></text:note>");
    }
    return out;
  }

  // Writes the comment at the first run that carries its id. Later runs with that id, and ids that
  // belong to no comment, add nothing.
  void open_comment(InlineWriter& writer, const std::string& id) {
    auto it = notes_.comments.find(id);
    if (it == notes_.comments.end() || opened_.contains(id)) return;
    opened_.insert(id);
    const document::DocxComment& c = *it->second;
    // Indexing inserts an empty passage for an id that has none, and such a comment is then
    // treated as standing at a point.
    const std::string& passage = notes_.passages[id];
    const std::string_view quote = trim_white_space(c.quote);
    const std::string_view text = trim_white_space(c.text);
    // The quote is put ahead of the text only when it differs from the passage the comment stands
    // on; otherwise the range shows it already.
    const std::string body =
        document::is_real_comment_quote(quote) && trim_white_space(passage) != quote
            ? "\u00ab" + std::string(quote) + "\u00bb \u2014 " + std::string(text)
            : std::string(text);
    // A comment on no text stands at a point; one on a passage names its range.
    const bool point = trim_white_space(passage).empty();
    // The id was inserted above, so the first comment is c1. Comments at a point use up a number
    // without showing it.
    const std::string name = "c" + std::to_string(opened_.size());
    std::string tag =
        point ? "<office:annotation>" : "<office:annotation office:name=\"" + name + "\">";
    if (!c.author.empty()) tag += "<dc:creator>" + xml_text(c.author) + "</dc:creator>";
    if (auto date = iso_date_time(c.date)) tag += "<dc:date>" + xml_text(*date) + "</dc:date>";
    tag += note_paragraphs(body) + "</office:annotation>";
    writer.markup(tag);
    // Only a range is remembered, so close_comment() finds nothing to close for a comment at a
    // point.
    if (!point) names_[id] = name;
  }

  // A comment may cover many runs and blocks but ends once, at the last run that carries its id.
  // The block index must count as it does in Notes::last_run, over the placed blocks.
  void close_comment(InlineWriter& writer, const std::string& id, size_t block, size_t run) {
    auto name = names_.find(id);
    if (name == names_.end()) return;
    auto last = notes_.last_run.find(id);
    if (last == notes_.last_run.end() || last->second != std::pair{block, run}) return;
    writer.markup("<office:annotation-end office:name=\"" + name->second + "\"/>");
    // Removed once closed, so an id listed twice on the same run does not end its range twice.
    names_.erase(name);
  }

  static constexpr size_t kMaxListLevel = 9;
  std::string& body_;
  Notes& notes_;
  std::vector<std::string> kinds_;  // the kind of each list open, outermost first
  // Ids are never taken out, which is what makes each comment open only once.
  std::set<std::string, std::less<>> opened_;
  std::map<std::string, std::string, std::less<>> names_;  // comment id -> range name, while open
};

// A merged cell stands over the positions it takes in: its own cell names
// the spans and every other position is a covered cell.
void write_table(std::string& body, const DocxTable& table, size_t number) {
  const document::DocxTableGrid grid = document::table_grid(table);
  body += kBodyIndent;
  body += "<table:table table:name=\"Table" + std::to_string(number) + "\">\n";
  // A table must name at least one column, even when the grid has none.
  body += "        <table:table-column table:number-columns-repeated=\"" +
          std::to_string(std::max<size_t>(grid.columns, 1)) + "\"/>\n";
  for (size_t r = 0; r < table.rows.size(); ++r) {
    const bool header = r == 0 && table.has_header;
    if (header) body += "        <table:table-header-rows>\n";
    body += "        <table:table-row>\n";
    const auto& row = table.rows[r];
    // A row may hold fewer cells than its merges reach. With two cells and a merge up to the
    // fourth column the width grows from 2 to 4, so the covered positions are written too.
    size_t width = row.size();
    for (size_t c = row.size(); c < grid.columns; ++c) {
      if (grid.merge_at(r, c)) width = c + 1;
    }
    for (size_t c = 0; c < width; ++c) {
      const document::DocxCellMerge* m = grid.merge_at(r, c);
      // A merge is written at its top left position; the others it takes in become covered cells,
      // and text given for them is not written.
      if (m && (m->row != r || m->col != c)) {
        body += "          <table:covered-table-cell/>\n";
        continue;
      }
      std::string spans;
      if (m && m->col_span > 1)
        spans += " table:number-columns-spanned=\"" + std::to_string(m->col_span) + "\"";
      if (m && m->row_span > 1)
        spans += " table:number-rows-spanned=\"" + std::to_string(m->row_span) + "\"";
      std::string content;
      InlineWriter writer(content);
      if (header) writer.markup("<text:span text:style-name=\"T_B\">");
      // Positions past the row's own cells are written as empty ones.
      writer.text(c < row.size() ? std::string_view(row[c]) : std::string_view(), true);
      if (header) writer.markup("</text:span>");
      // The style "Cell" is defined in content_xml().
      body += "          <table:table-cell table:style-name=\"Cell\"" + spans +
              " office:value-type=\"string\"><text:p>" + content + "</text:p></table:table-cell>\n";
    }
    body += "        </table:table-row>\n";
    if (header) body += "        </table:table-header-rows>\n";
  }
  body += kBodyIndent;
  body += "</table:table>\n";
}

// Stores the picture and appends its frame; a data URL that does not decode
// writes nothing.
Status write_image(std::string& body, OdfPackageWriter& package, const DocxImage& image,
                   size_t& pictures) {
  const size_t comma = image.data_url.find(',');
  // Without a comma there is no data part, and the picture is left out without an error.
  if (comma == std::string::npos) return {};
  auto bytes = base64_decode(trim_white_space(std::string_view(image.data_url).substr(comma + 1)));
  if (!bytes) return {};
  // The stored type is what the bytes are; the data URL's claim only decides
  // for bytes of no known picture type.
  OdfPictureType type{"png", "image/png"};
  if (auto sniffed = sniff_picture_type(*bytes)) {
    type = *sniffed;
  } else {
    // Only the part before the comma is searched, so letters in the base64 data cannot be taken
    // for a type. With no jpeg claim there, png stands.
    const std::string head = ascii_lower(std::string_view(image.data_url).substr(0, comma));
    if (head.find("jpeg") != std::string::npos || head.find("jpg") != std::string::npos) {
      type = {"jpg", "image/jpeg"};
    }
  }
  // Built from the count before it is raised, so the first picture stored is image1. Only pictures
  // that were added to the package count.
  const std::string path =
      "Pictures/image" + std::to_string(pictures + 1) + "." + std::string(type.extension);
  if (auto added = package.zip.add(path, *bytes); !added) return fail(std::move(added.error()));
  ++pictures;
  package.manifest_extras.push_back({path, std::string(type.media_type)});

  body += kBodyIndent;
  // The kept frame is used only while the image's fields still match the ones it was read with;
  // any change leads to a new frame below.
  if (const std::string* kept = kept_element(image.kept, "draw:frame");
      kept && kept_form_holds(image.kept, document::image_fields(image))) {
    // The frame as it was read, its size and anchoring, showing our copy of
    // the picture; the graphic style it names is not ours to give.
    const std::string frame = xml::rewrite_tags(*kept, [&path](const xml::Event& e) {
      xml::TagChange change;
      if (e.local_name() == "image") {
        auto it = e.attributes();
        for (auto a = it.next(); a; a = it.next()) {
          // The attribute keeps its qualified name as read, with whatever prefix the frame uses,
          // and only its value changes to the new path.
          if (*a && (*a)->local_name() == "href")
            change.attributes.emplace_back((*a)->qname, xml_escape(path));
        }
      } else if (e.local_name() == "frame") {
        auto it = e.attributes();
        for (auto a = it.next(); a; a = it.next()) {
          if (*a && (*a)->qname == "draw:style-name")
            change.attributes.emplace_back((*a)->qname, std::nullopt);
        }
      }
      return change;
    });
    body += "<text:p text:style-name=\"Standard\">" + frame + "</text:p>\n";
    return {};
  }
  // The width is held within its limits first and the height follows from it. An image of 1000 by
  // 500 keeps its ratio of one half even when its width is clamped.
  const uint32_t px = std::clamp(image.width_px, kOdtMinImageWidthPx, kOdtMaxImageWidthPx);
  const double width = px / kPixelsPerCentimetre;
  // Its own proportions, else three quarters as high as wide; a picture
  // whose width alone changed keeps those of the frame it was read with.
  double height = image.height_px && image.width_px > 0 ? width * *image.height_px / image.width_px
                                                        : width * 0.75;
  // Reached with a kept frame only when the fields changed. This part reads the old size back out
  // of the frame's start tag.
  if (const std::string* kept = kept_element(image.kept, "draw:frame")) {
    xml::Reader reader(*kept);
    if (auto e = reader.next(); e && e->kind == xml::EventKind::kStart) {
      const std::string w = xml::resolved_attribute(*e, "width").value_or("");
      const std::string h = xml::resolved_attribute(*e, "height").value_or("");
      const auto read = odt_frame_size(w, h);
      // An unchanged height means that only the width was altered. A frame read as 400 by 300 and
      // now 200 wide gets 300/400 of its new width as its height; the plain ratio would have made
      // it 300/200.
      if (read.second && image.height_px == read.second) height = width * *read.second / read.first;
    }
  }
  body += "<text:p text:style-name=\"Standard\"><draw:frame draw:name=\"" +
          xml_text(image.caption) + "\" svg:width=\"" + centimetres(width) + "\" svg:height=\"" +
          centimetres(height) + "\"><draw:image xlink:href=\"" + xml_escape(path) +
          "\" xlink:type=\"simple\" xlink:show=\"embed\" "
          "xlink:actuate=\"onLoad\"/></draw:frame></text:p>\n";
  return {};
}

// The bullet and numbered list styles, ten levels each, the marks and
// indents of the DOCX numbering.
std::string list_styles() {
  static constexpr std::string_view kBullets[] = {"\u2022", "\u25e6", "\u25aa"};
  static constexpr std::string_view kFormats[] = {"1", "a", "i"};
  // Each level stands 1.27 cm further in than the one before, so level 2 is at 2.54 cm. The
  // negative indent pulls the mark back to the left of the text.
  auto level_properties = [](int level) {
    const double margin = 1.27 * level;
    return "<style:list-level-properties "
           "text:list-level-position-and-space-mode=\"label-alignment\">"
           "<style:list-level-label-alignment text:label-followed-by=\"listtab\" "
           "text:list-tab-stop-position=\"" +
           centimetres(margin) + "\" fo:text-indent=\"-0.64cm\" fo:margin-left=\"" +
           centimetres(margin) + "\"/></style:list-level-properties>";
  };
  // This name and L_Numbered are the ones BodyWriter::list_item() refers to.
  std::string out = "    <text:list-style style:name=\"L_Bullet\">";
  for (int level = 1; level <= 10; ++level) {
    // Marks repeat every three levels: level 4 has index 3 % 3 = 0 and gets the first bullet
    // again. The number formats below go round the same way.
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

// The second argument holds the generated text and paragraph styles and goes in next to the fixed
// ones. The svg and dc prefixes are declared for the frame sizes and for the authors and dates of
// comments in the body.
std::string content_xml(const std::string& body, const std::string& text_styles) {
  std::string out(kXmlDeclaration);
  out += "<office:document-content ";
  out += kBodyNamespaces;
  out +=
      "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "office:version=\"1.3\">\n"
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
  // Cells drawn with the rules the DOCX writer gives them.
  out +=
      "    <style:style style:name=\"Cell\" "
      "style:family=\"table-cell\"><style:table-cell-properties "
      "fo:border=\"0.5pt solid #2d2b28\" fo:padding=\"0.1cm\"/></style:style>\n";
  out += list_styles();
  out +=
      "  </office:automatic-styles>\n"
      "  <office:body>\n"
      "    <office:text>\n";
  out += body;
  out += "    </office:text>\n  </office:body>\n</office:document-content>";
  return out;
}

}  // namespace

std::string build_odt_styles_xml(const document::DocxExportPayload& payload) {
  // A payload without a page setup is written with the default one.
  const document::DocxPageSetup setup = payload.page_setup.value_or(document::DocxPageSetup{});
  // Sizes are in twips, upright: Letter is 12240 by 15840, and any other format gets the A4 size
  // of 11906 by 16838.
  double width = setup.format == "LETTER" ? 12240 : 11906;
  double height = setup.format == "LETTER" ? 15840 : 16838;
  const bool landscape = setup.orientation == "landscape";
  // Only a landscape page swaps the sides; the orientation attribute is written apart and has to
  // agree with it.
  if (landscape) std::swap(width, height);
  constexpr double kTwipsPerCm = 1440 / 2.54;
  // A margin below 360 twips is raised to that, which is 0.635 cm.
  const std::string margin = centimetres(std::max<uint32_t>(setup.margin_twips, 360) / kTwipsPerCm);
  std::string out(kXmlDeclaration);
  out +=
      "<office:document-styles xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\">\n"
      "  <office:styles>\n"
      "    <style:default-style style:family=\"paragraph\"><style:text-properties "
      "style:use-window-font-color=\"true\"/></style:default-style>\n"
      "    <style:style style:name=\"Standard\" style:family=\"paragraph\"/>\n"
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
  // The layout has the stricter test: it needs the kept master page and a page setup that has not
  // changed. A new margin therefore brings a new layout, while a kept header can still be used.
  const std::string* kept_layout =
      kept_master && kept_form_holds(setup.kept, document::page_setup_fields(setup))
          ? kept_element(setup.kept, "style:page-layout")
          : nullptr;
  // Added after our own styles and only along with a kept master page, because its header and
  // footer may name them.
  if (const std::string* named = kept_master ? kept_element(setup.kept, "office:styles") : nullptr)
    out += "    " + *named + "\n";
  out += "  </office:styles>\n  <office:automatic-styles>\n";
  if (const std::string* automatic =
          kept_master ? kept_element(setup.kept, "office:automatic-styles") : nullptr) {
    out += "    " + *automatic + "\n";
  }
  // The master page below must name the layout that is really written, so a kept layout replaces
  // this with its own name.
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
    // Two or more columns need a child element, so the start tag left open above is closed with
    // its content; three is the most written. Otherwise the tag closes itself.
    if (setup.columns >= 2) {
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
    // Collects the prefixes declared on the kept master page, since a child cut out of it loses
    // the element that declared them.
    if (auto e = reader.next(); e && e->kind == xml::EventKind::kStart) master_scope.enter(*e, 0);
  }
  // Turns one child into an element that can stand in our styles part. The callback tells which
  // prefixes that part already binds to the same namespace.
  auto kept_child = [&](std::string_view child) {
    return "      " +
           xml::standalone_element(child, master_scope,
                                   [](std::string_view p, std::string_view uri) {
                                     return bound_in_our_styles(p, uri);
                                   }) +
           "\n";
  };
  // Prefers the kept header or footer whose text equals the payload's; failing that, plain
  // paragraphs are written. Changing the text thus replaces the element and the fields in it.
  auto running = [&](std::string_view element, std::string_view text) {
    if (kept_children) {
      for (const auto& child : kept_children->children) {
        if (child.local_name == element && odt_running_text(child.text) == text) {
          out += kept_child(child.text);
          return;
        }
      }
    }
    // Tested after the kept children, so a kept header that shows no text still stays when the
    // payload's text is empty too.
    if (text.empty()) return;
    out += "      <style:" + std::string(element) + ">\n        ";
    out += note_paragraphs(text);
    out += "\n      </style:" + std::string(element) + ">\n";
  };
  // Copies the left and first page variants as they were, without comparing their text, in the
  // order the kept master page has them.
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
  out +=
      "    </style:master-page>\n"
      "  </office:master-styles>\n"
      "</office:document-styles>";
  return out;
}

Result<std::string> build_odt_bytes(const document::DocxExportPayload& payload) {
  auto package = start_odf_package(kOdtMimeType);
  if (!package) return fail(std::move(package.error()));
  // From here on the placed blocks are used in place of the payload's, since the comment ids on
  // their runs and the indices in last_run belong to them.
  const document::DocxCommentPlacement placement =
      document::place_comments(payload.blocks, payload.comments, /*place_unanchored=*/true);
  Notes notes;
  for (const document::DocxComment& c : payload.comments) {
    if (c.kind == "footnote") {
      // Ids are trimmed here because inline_content() trims them before its lookup. Where an id
      // repeats, the first footnote is kept, as is the first comment below.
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
      // Each later run overwrites the entry, so the last one stays: an id on runs (2,0), (2,1) and
      // (3,0) ends as (3,0).
      for (const std::string& id : p->runs[r].comment_ids) notes.last_run[id] = {b, r};
    }
  }
  std::string body;
  BodyWriter writer(body, notes);
  size_t pictures = 0;
  size_t tables = 0;
  for (size_t i = 0; i < placement.blocks().size(); ++i) {
    const DocxBlock& block = placement.blocks()[i];
    if (const auto* p = std::get_if<DocxParagraph>(&block)) {
      // The index must be that of the placed block, the same count that filled last_run, or the
      // comment ranges would not be closed.
      writer.paragraph(*p, i);
      continue;
    }
    // A table, page break or image ends the open lists before its own XML is added. Paragraphs
    // decide this for themselves, as a list item carries the list on.
    writer.close_lists();
    if (const auto* t = std::get_if<DocxTable>(&block)) {
      // Raised before use, so the first table is Table1.
      write_table(body, *t, ++tables);
    } else if (std::holds_alternative<document::DocxPageBreak>(block)) {
      body += kBodyIndent;
      body += "<text:p text:style-name=\"PageBreak\"/>\n";
    } else if (const auto* image = std::get_if<DocxImage>(&block)) {
      if (auto written = write_image(body, *package, *image, pictures); !written) {
        return fail(std::move(written.error()));
      }
    }
  }
  // A list at the very end has no block after it to close it, and its tags would stay open in the
  // body.
  writer.close_lists();
  // The style definitions are read here, after the last block, because paragraphs add to them as
  // they are written.
  return finish_odf_package(
      std::move(*package), payload.title, payload.author, build_odt_styles_xml(payload),
      content_xml(body, notes.text_styles.definitions() + notes.paragraph_styles.definitions()));
}

}  // namespace tavro::odf
