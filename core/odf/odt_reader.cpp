/*
 * Turns an ODT package into a DocxDocument: a list of blocks, the HTML and statistics made from
 * them, and a title and author from the package's metadata. The style sheet is filled from
 * styles.xml first and then from the definitions met in content.xml, which must come before the
 * paragraphs that use them. The body is read one XML event at a time, with the open paragraph,
 * spans, lists and table held in fields until an end tag completes them. Text gathers into runs at
 * each change of format, runs and pictures into pieces, and pieces into blocks when the paragraph
 * closes. Damaged XML ends the reading and keeps the finished blocks, while a passed limit fails
 * the whole document.
 */
#include "core/odf/odf.h"

#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/util/base64.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"

namespace tavro::odf {
namespace {

using docx::DocxBlock;
using docx::DocxImage;
using docx::DocxParagraph;
using docx::DocxRun;
using docx::DocxTable;

// A parent chain longer than this is taken as a loop and not followed further.
constexpr int kMaxStyleChain = 32;

// Matches on the local name, so the prefix a document binds does not matter. An attribute that
// does not parse or unescape is passed over and the search goes on; nullopt therefore means no
// usable value rather than strictly no attribute.
std::optional<std::string> attribute(const xml::Event& e, std::string_view local) {
  auto it = e.attributes();
  for (auto a = it.next(); a; a = it.next()) {
    if (!*a || (*a)->local_name() != local) continue;
    auto value = xml::unescape((*a)->raw_value);
    if (value) return std::move(*value);
  }
  return std::nullopt;
}

// The trimmed text must be a decimal number from end to end: "3" gives 3, while "", "-1", "3cm"
// and a value too large for 64 bits give nullopt, which lets callers fall back with value_or.
std::optional<uint64_t> count_attribute(const xml::Event& e, std::string_view local) {
  auto text = attribute(e, local);
  if (!text) return std::nullopt;
  const std::string_view t = trim_white_space(*text);
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

struct Style {
  std::string parent;
  // Unset means the style says nothing and the lookup goes on to its parent; false is an explicit
  // answer that ends the lookup.
  std::optional<bool> bold;
  std::optional<bool> italic;
  bool break_before = false;
  std::optional<uint64_t> outline_level;  // a heading style's level
  bool automatic = false;  // from the body's own automatic styles
};

// "bold", "600" and "700" count as bold; "500", "normal" and "600x" do not, since the number must
// fill the whole text.
bool is_bold_weight(std::string_view weight) {
  if (weight == "bold") return true;
  int value = 0;
  auto [end, ec] = std::from_chars(weight.data(), weight.data() + weight.size(), value);
  return ec == std::errc() && end == weight.data() + weight.size() && value >= 600;
}

// Styles and list styles as the package defines them. Families share one
// name space here; text and paragraph styles rarely share names, and the
// first definition is kept.
class StyleSheet {
 public:
  // Consumes style-definition events; true when `e` was one.
  bool consume(const xml::Event& e, bool automatic) {
    const std::string_view name = e.local_name();
    const bool open = e.kind == xml::EventKind::kStart;
    const bool empty = e.kind == xml::EventKind::kEmpty;
    // Leaving the element detaches the current style, so properties that come later are not added
    // to it. End tags of the property elements return false here and match no branch in
    // BodyReader::end either.
    if (e.kind == xml::EventKind::kEnd) {
      if (name == "style") current_ = nullptr;
      if (name == "list-style") current_list_ = nullptr;
      return name == "style" || name == "list-style";
    }
    if (!open && !empty) return false;
    if (name == "style") {
      // Cleared before the name is known, so that the properties inside an unnamed or repeated
      // style are dropped instead of landing in the style before it.
      current_ = nullptr;
      auto style_name = attribute(e, "name");
      if (!style_name) return true;
      auto [it, inserted] = styles_.try_emplace(*style_name);
      if (!inserted) return true;  // first definition wins
      it->second.parent = attribute(e, "parent-style-name").value_or("");
      it->second.automatic = automatic;
      it->second.outline_level = count_attribute(e, "default-outline-level");
      // An empty element has no children and no end tag to clear the pointer again, so it never
      // becomes current.
      if (open) current_ = &it->second;
      return true;
    }
    if (name == "text-properties") {
      if (!current_) return true;
      if (auto weight = attribute(e, "font-weight")) current_->bold = is_bold_weight(*weight);
      if (auto slant = attribute(e, "font-style")) {
        current_->italic = *slant == "italic" || *slant == "oblique";
      }
      return true;
    }
    if (name == "paragraph-properties") {
      if (current_ && attribute(e, "break-before") == "page") current_->break_before = true;
      return true;
    }
    if (name == "list-style") {
      current_list_ = nullptr;
      auto list_name = attribute(e, "name");
      if (list_name && open) {
        auto [it, inserted] = lists_.try_emplace(*list_name);
        if (inserted) current_list_ = &it->second;
      }
      return true;
    }
    if (name == "list-level-style-number" || name == "list-level-style-bullet") {
      if (!current_list_) return true;
      const uint64_t level = count_attribute(e, "level").value_or(1);
      // Levels outside 1 to 10 are consumed but not stored, which also bounds the resize below.
      if (level >= 1 && level <= 10) {
        // Levels skipped over are filled with false, meaning bullets: a numbered level 3 defined
        // first leaves false, false, true.
        if (current_list_->size() < level) current_list_->resize(level, false);
        (*current_list_)[level - 1] = name == "list-level-style-number";
      }
      return true;
    }
    return false;
  }

  // The pointer stays good as long as the sheet does, since styles are never erased and the map
  // does not move its elements.
  const Style* find(std::string_view name) const {
    auto it = styles_.find(std::string(name));
    return it == styles_.end() ? nullptr : &it->second;
  }

  // Bold and italic as a span of this style shows them: the first definition
  // along the parent chain.
  void text_format(std::string_view name, bool& bold, bool& italic) const {
    // Bold and italic are resolved apart: a style that sets only italic still takes bold from its
    // parent. Where the chain settles nothing the caller's value stays, which is how a nested span
    // keeps the format around it.
    std::optional<bool> b, i;
    const Style* s = find(name);
    for (int hop = 0; s && hop < kMaxStyleChain && (!b || !i); ++hop) {
      if (!b) b = s->bold;
      if (!i) i = s->italic;
      s = s->parent.empty() ? nullptr : find(s->parent);
    }
    if (b) bold = *b;
    if (i) italic = *i;
  }

  // True when the style or one of its parents is `target` by name.
  bool derives_from(std::string_view name, std::string_view target) const {
    std::string current(name);
    for (int hop = 0; hop < kMaxStyleChain && !current.empty(); ++hop) {
      // The name is compared before it is looked up, so a style that has no definition still
      // matches its own name.
      if (current == target) return true;
      const Style* s = find(current);
      if (!s) return false;
      current = s->parent;
    }
    return false;
  }

  // The heading level of a paragraph style: its own or a parent's outline
  // level, or the level in the name of the usual heading styles
  // ("Heading_20_2", "Heading_2"), which converted documents often carry
  // without one.
  std::optional<uint64_t> heading_level(std::string_view name) const {
    std::string current(name);
    for (int hop = 0; hop < kMaxStyleChain && !current.empty(); ++hop) {
      const Style* s = find(current);
      // A level of 0 or none at all falls through to the name test, and then to the parent.
      if (s && s->outline_level && *s->outline_level > 0) return s->outline_level;
      for (std::string_view prefix : {"Heading_20_", "Heading_"}) {
        if (!current.starts_with(prefix)) continue;
        // "Heading_20_2" leaves "2" after the first prefix, giving level 2. The shorter prefix
        // would leave "20_2", which is not all digits and so is not misread as 20.
        const std::string_view digits = std::string_view(current).substr(prefix.size());
        uint64_t level = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), level);
        if (ec == std::errc() && end == digits.data() + digits.size() && level > 0) return level;
      }
      // This comes after the name test, so a heading name without a definition still gives its
      // level.
      if (!s) return std::nullopt;
      current = s->parent;
    }
    return std::nullopt;
  }

  // The fixed name "PageBreak" counts even without a definition; otherwise the style or one of its
  // parents must have asked for a break.
  bool breaks_page(std::string_view name) const {
    if (name == "PageBreak") return true;
    const Style* s = find(name);
    for (int hop = 0; s && hop < kMaxStyleChain; ++hop) {
      if (s->break_before) return true;
      s = s->parent.empty() ? nullptr : find(s->parent);
    }
    return false;
  }

  // Levels count from 1. An unknown list style, level 0 and a level the style does not define all
  // answer false, which the caller shows as a bullet.
  bool numbered(std::string_view list_style, size_t level) const {
    auto it = lists_.find(std::string(list_style));
    if (it == lists_.end() || level == 0) return false;
    const auto& levels = it->second;
    return level <= levels.size() && levels[level - 1];
  }

 private:
  std::unordered_map<std::string, Style> styles_;
  std::unordered_map<std::string, std::vector<bool>> lists_;
  // Points into styles_, and current_list_ into lists_. An unordered_map keeps its elements in
  // place when it grows, so inserting another style does not invalidate them.
  Style* current_ = nullptr;
  std::vector<bool>* current_list_ = nullptr;
};

// A read error ends the loop just as the end of the text does, keeping the styles gathered so far.
// Nothing from this part is marked automatic, so its bold and italic are not copied onto a
// paragraph's runs.
void collect_styles(std::string_view text, StyleSheet& sheet) {
  xml::Reader reader(text);
  for (;;) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::kEof) return;
    sheet.consume(*e, false);
  }
}

// A piece of an open paragraph: its runs up to an image, or the image.
struct PendingImage {
  std::string href;
  std::string caption;
};
using Piece = std::variant<std::vector<DocxRun>, PendingImage>;

class BodyReader {
 public:
  // Both references are kept, so archive and sheet must outlive the reader. The sheet is also
  // written to, as the body's own definitions pass through handle().
  BodyReader(zip::Archive& archive, StyleSheet& styles) : archive_(archive), styles_(styles) {}

  // Moves the blocks out at the end, so a reader serves one call. A paragraph or table still open
  // where damage stops the reading is not in the result, because blocks are added at end tags.
  Result<std::vector<DocxBlock>> read(std::string_view content) {
    xml::Reader reader(content);
    for (;;) {
      auto e = reader.next();
      if (!e) {
        // A damaged body is read as far as it goes; a limit is not damage.
        if (e.error().kind() == ErrorKind::kLimit) {
          return fail(ErrorKind::kLimit, "Failed reading content.xml in .odt: " + e.error());
        }
        break;
      }
      if (e->kind == xml::EventKind::kEof) break;
      if (auto handled = handle(*e); !handled) return fail(std::move(handled.error()));
    }
    return std::move(blocks_);
  }

 private:
  bool in_paragraph() const { return paragraph_depth_ > 0; }

  Status handle(const xml::Event& e) {
    const std::string_view name = e.local_name();
    // Counts nested start and end tags until the ignored element itself closes. An empty element
    // has no end tag and so leaves the depth alone.
    if (ignored_depth_ > 0) {
      if (e.kind == xml::EventKind::kStart) ++ignored_depth_;
      if (e.kind == xml::EventKind::kEnd) --ignored_depth_;
      return {};
    }
    // Style definitions come before the body; they never sit in a paragraph.
    if (!in_paragraph() && table_depth_ == 0 && styles_.consume(e, true)) return {};
    switch (e.kind) {
      case xml::EventKind::kStart: return start(e, name, false);
      case xml::EventKind::kEmpty: return start(e, name, true);
      case xml::EventKind::kEnd: return end(name);
      case xml::EventKind::kText: text(e.raw); return {};
      default: return {};
    }
  }

  Status start(const xml::Event& e, std::string_view name, bool empty) {
    // Comments, tracked deletions, notes and picture descriptions carry text
    // that is not part of the paragraph they sit in.
    if (name == "annotation" || name == "tracked-changes" || name == "note" ||
        (e.prefix() == "svg" && (name == "title" || name == "desc"))) {
      // The start tag counts as depth 1 and its own end tag brings it back to 0. An empty element
      // must not set it, or everything after it would be ignored.
      if (!empty) ignored_depth_ = 1;
      return {};
    }
    if (name == "p" || name == "h") {
      // Paragraphs in a cell open no block, as text() adds straight to the cell. end() skips their
      // end tags by the same test, which keeps paragraph_depth_ balanced.
      if (table_depth_ > 0) return {};
      if (in_paragraph()) {
        if (!empty) ++paragraph_depth_;  // a text box inside the paragraph
        return {};
      }
      const std::string style_name = attribute(e, "style-name").value_or("");
      // An empty paragraph makes no paragraph block, only a page break when its style asks for
      // one. The writer's page breaks come back this way.
      if (empty) {
        if (styles_.breaks_page(style_name)) blocks_.push_back(docx::DocxPageBreak{});
        return {};
      }
      begin_paragraph(e, name, style_name);
      return {};
    }
    if (name == "list") {
      if (!empty) {
        std::string list_style = attribute(e, "style-name").value_or("");
        // A nested list without a style name of its own takes that of the list around it.
        if (list_style.empty() && !lists_.empty()) list_style = lists_.back();
        lists_.push_back(std::move(list_style));
      }
      return {};
    }
    if (name == "span") {
      if (!in_paragraph() || empty) return {};
      // The text so far belongs to the old format, so it must become a run before bold_ and
      // italic_ change.
      flush();
      // Pushed even for a span without a style, since end() pops one entry for each span.
      formats_.push_back({bold_, italic_});
      if (auto style = attribute(e, "style-name")) styles_.text_format(*style, bold_, italic_);
      return {};
    }
    if (name == "table") {
      if (empty) return {};
      // A nested table only raises the depth: its rows and cells are not kept apart, and its text
      // joins the outer cell that is open.
      if (table_depth_++ == 0) rows_.clear();
      return {};
    }
    if (table_depth_ == 1 && !in_cell_ && name == "table-row") {
      row_.clear();
      return {};
    }
    if (table_depth_ == 1 && !in_cell_ && (name == "table-cell" || name == "covered-table-cell")) {
      // A missing, unreadable or zero repeat counts as one cell.
      const uint64_t repeat = std::max<uint64_t>(1, count_attribute(e, "number-columns-repeated").value_or(1));
      if (row_.size() + repeat > kMaxOdtRowCells) {
        return fail("Failed reading content.xml in .odt: a table row has more than " +
                    std::to_string(kMaxOdtRowCells) + " cells (limit kMaxOdtRowCells)");
      }
      if (empty) {
        row_.insert(row_.end(), repeat, std::string());
      } else {
        cell_text_.clear();
        // The cell's text is complete only at its end tag, so the repeat waits there until then.
        cell_repeat_ = repeat;
        in_cell_ = true;
      }
      return {};
    }
    if (name == "frame") {
      // Held for the image element inside the frame, which carries no name of its own that is read
      // here.
      caption_ = attribute(e, "name").value_or(std::string(kOdtDefaultCaption));
      return {};
    }
    if (name == "image") {
      if (auto href = attribute(e, "href")) return image(*href);
      return {};
    }
    if (name == "s" || name == "tab" || name == "line-break") {
      std::string* target = in_cell_ ? &cell_text_ : in_paragraph() ? &text_ : nullptr;
      if (!target) return {};
      if (name == "tab") {
        *target += '\t';
      } else if (name == "line-break") {
        *target += '\n';
      } else {
        const uint64_t count = count_attribute(e, "c").value_or(1);
        // Checked before the append, because a few digits in the attribute could otherwise ask for
        // any amount of memory.
        if (count > kMaxOdtSpaceRepeat) {
          return fail("Failed reading content.xml in .odt: a space element repeats " +
                      std::to_string(count) + " times, more than " +
                      std::to_string(kMaxOdtSpaceRepeat) + " (limit kMaxOdtSpaceRepeat)");
        }
        target->append(std::max<uint64_t>(count, 1), ' ');
      }
      return {};
    }
    return {};
  }

  // Resets the state of the paragraph and picks its kind. The order of the tests decides: an h
  // element wins over an open list, a list over a heading style, and a heading over a quotation.
  void begin_paragraph(const xml::Event& e, std::string_view name, const std::string& style_name) {
    paragraph_depth_ = 1;
    pieces_.clear();
    runs_.clear();
    text_.clear();
    formats_.clear();
    page_break_ = styles_.breaks_page(style_name);
    bold_ = italic_ = false;
    // Formatting of the paragraph's own automatic style applies to all its
    // text; named styles (headings, quotations) are the paragraph's kind.
    if (const Style* own = styles_.find(style_name); own && own->automatic) {
      // Only the style's own values are used; bold inherited from a heading style is not repeated
      // on the runs.
      bold_ = own->bold.value_or(false);
      italic_ = own->italic.value_or(false);
    }
    indent_level_ = 0;
    list_kind_.reset();
    if (name == "h") {
      const std::string level = attribute(e, "outline-level").value_or("1");
      // Levels are compared as text: "1" and "2" keep their level, any other such as "5" becomes
      // h3, and an absent level is h1.
      style_ = level == "1" ? "h1" : level == "2" ? "h2" : "h3";
    } else if (!lists_.empty()) {
      // The depth counts from 1 for the list style and from 0 for the indent: inside two open
      // lists, level 2 of the style is looked up and the indent is 1.
      const size_t depth = lists_.size();
      style_ = styles_.numbered(lists_.back(), depth) ? "ordered" : "bullet";
      list_kind_ = style_;
      indent_level_ = static_cast<uint32_t>(depth - 1);
    } else if (auto level = styles_.heading_level(style_name)) {
      style_ = *level == 1 ? "h1" : *level == 2 ? "h2" : "h3";
    } else if (styles_.derives_from(style_name, "Quotations")) {
      style_ = "quote";
    } else {
      style_ = "normal";
    }
  }

  Status end(std::string_view name) {
    if (name == "p" || name == "h") {
      if (table_depth_ > 0 || !in_paragraph()) return {};
      if (--paragraph_depth_ == 0) return end_paragraph();
      return {};
    }
    if (name == "span") {
      if (!in_paragraph()) return {};
      // The span's text must be flushed while its format is still in force; only then is the outer
      // format restored.
      flush();
      if (!formats_.empty()) {
        std::tie(bold_, italic_) = formats_.back();
        formats_.pop_back();
      }
      return {};
    }
    if (name == "list") {
      if (!lists_.empty()) lists_.pop_back();
      return {};
    }
    if (name == "table") {
      if (table_depth_ == 0) return {};
      if (--table_depth_ == 0 && !rows_.empty()) {
        // The first row is taken as the header whatever the file says, as header row elements are
        // not looked at.
        blocks_.push_back(DocxTable{.rows = std::move(rows_), .has_header = true});
        rows_.clear();
      }
      return {};
    }
    if (table_depth_ == 1 && !in_cell_ && name == "table-row") {
      if (!row_.empty()) rows_.push_back(std::move(row_));
      row_.clear();
      return {};
    }
    if (table_depth_ == 1 && in_cell_ && (name == "table-cell" || name == "covered-table-cell")) {
      // A repeated cell stands once for each column: "x" repeated three times adds three cells of
      // "x".
      row_.insert(row_.end(), cell_repeat_, std::string(trim_white_space(cell_text_)));
      in_cell_ = false;
    }
    return {};
  }

  // White space between elements falls outside both a cell and a paragraph and is dropped here.
  void text(std::string_view raw) {
    std::string* target = in_cell_ ? &cell_text_ : (table_depth_ == 0 && in_paragraph()) ? &text_ : nullptr;
    if (!target) return;
    if (!xml::needs_unescape(raw)) {
      target->append(raw);
      return;
    }
    (void)xml::unescape_append(raw, *target);
  }

  // Ends the current run with the format in force now, so it has to be called before that format
  // changes or runs_ is moved. Without text it adds nothing, which keeps empty runs out.
  void flush() {
    if (text_.empty()) return;
    DocxRun run;
    run.text = std::move(text_);
    run.bold = bold_;
    run.italic = italic_;
    runs_.push_back(std::move(run));
    text_.clear();
  }

  Status image(const std::string& href) {
    // Table rows hold plain strings, so a picture in a cell has no place to go and is dropped.
    if (table_depth_ > 0) return {};
    if (!in_paragraph()) {
      // A frame anchored outside any paragraph still shows its picture.
      auto block = image_block(href, caption_);
      if (!block) return fail(std::move(block.error()));
      if (*block) blocks_.push_back(std::move(**block));
      return {};
    }
    flush();
    // Closing the runs here keeps the order: text, picture, text becomes a paragraph, an image
    // block and a second paragraph.
    if (!runs_.empty()) pieces_.emplace_back(std::move(runs_));
    runs_.clear();
    // Loading waits for end_paragraph(), which puts a page break ahead of all the pieces.
    pieces_.emplace_back(PendingImage{href, caption_});
    return {};
  }

  // Each stretch of runs becomes a paragraph with the same style and list data. A paragraph with
  // neither text nor picture yields no block, apart from its page break.
  Status end_paragraph() {
    flush();
    if (!runs_.empty()) pieces_.emplace_back(std::move(runs_));
    runs_.clear();
    if (page_break_) blocks_.push_back(docx::DocxPageBreak{});
    for (Piece& piece : pieces_) {
      if (auto* runs = std::get_if<std::vector<DocxRun>>(&piece)) {
        DocxParagraph p;
        p.style = style_;
        p.align = "left";
        p.indent_level = indent_level_;
        p.list_kind = list_kind_;
        p.runs = std::move(*runs);
        blocks_.push_back(std::move(p));
      } else {
        const auto& pending = std::get<PendingImage>(piece);
        auto block = image_block(pending.href, pending.caption);
        if (!block) return fail(std::move(block.error()));
        if (*block) blocks_.push_back(std::move(**block));
      }
    }
    pieces_.clear();
    return {};
  }

  // The image block of a picture in the package, nothing when `href` names
  // no readable picture in it; an error when reading it would pass a limit.
  Result<std::optional<DocxBlock>> image_block(std::string_view href, const std::string& caption) {
    // Two layers of result: the outer one fails the document, an empty inner one only leaves the
    // picture out.
    auto url = picture_url(href);
    if (!url) return fail(std::move(url.error()));
    if (!*url) return std::optional<DocxBlock>();
    DocxImage image;
    image.data_url = **url;
    image.caption = caption;
    image.width_px = kOdtReadImageWidthPx;
    image.align = "center";
    return std::optional<DocxBlock>(std::move(image));
  }

  Result<std::optional<std::string>> picture_url(std::string_view href) {
    while (href.starts_with("./")) href.remove_prefix(2);
    // Also finds failures: an empty entry marks a picture already known to be unusable, so it is
    // not tried again.
    if (auto cached = pictures_.find(std::string(href)); cached != pictures_.end()) {
      return cached->second;
    }
    std::optional<std::string> url;
    // A colon marks a reference with a scheme and a closing slash a folder; neither is looked up
    // in the package.
    if (zip::validate_entry_name(href) && !href.ends_with('/') &&
        href.find(':') == std::string_view::npos) {
      if (auto index = archive_.find(href)) {
        const zip::EntryInfo& info = archive_.entry(*index);
        auto bytes = archive_.read(*index);
        // A failed read is an error only when the entry or the running total passes its size
        // limit. Any other failure leaves url empty, and the document is read without that
        // picture.
        if (!bytes && (info.size > kMaxEntryBytes ||
                       archive_.total_read() + info.size > kMaxInflatedBytes)) {
          return fail("Failed reading " + info.name + " in .odt: " + bytes.error());
        }
        if (bytes) url = data_url(href, *bytes);
      }
    }
    pictures_.emplace(std::string(href), url);
    return url;
  }

  static std::optional<std::string> data_url(std::string_view name, const std::string& bytes) {
    std::string_view type;
    // The bytes decide the type; the file extension is asked only when they are not recognised.
    if (auto sniffed = sniff_picture_type(bytes)) {
      type = sniffed->media_type;
    } else {
      const std::string lower = ascii_lower(name);
      if (lower.ends_with(".jpg") || lower.ends_with(".jpeg")) type = "image/jpeg";
      else if (lower.ends_with(".png")) type = "image/png";
      else return std::nullopt;  // not a picture we can name
    }
    return "data:" + std::string(type) + ";base64," + base64_encode(bytes);
  }

  zip::Archive& archive_;
  StyleSheet& styles_;
  std::vector<DocxBlock> blocks_;
  int paragraph_depth_ = 0;
  int ignored_depth_ = 0;
  std::string style_ = "normal";
  bool page_break_ = false;
  uint32_t indent_level_ = 0;
  std::optional<std::string> list_kind_;
  std::vector<DocxRun> runs_;
  std::vector<Piece> pieces_;
  std::string text_;
  bool bold_ = false;
  bool italic_ = false;
  // The bold and italic in force outside each open span, restored when that span ends.
  std::vector<std::pair<bool, bool>> formats_;
  std::vector<std::string> lists_;  // list style of each open list
  std::string caption_ = std::string(kOdtDefaultCaption);
  int table_depth_ = 0;
  bool in_cell_ = false;
  uint64_t cell_repeat_ = 1;
  std::vector<std::vector<std::string>> rows_;
  std::vector<std::string> row_;
  std::string cell_text_;
  std::map<std::string, std::optional<std::string>, std::less<>> pictures_;
};

}  // namespace

Result<docx::DocxDocument> parse_odt_bytes(std::string_view bytes, std::string_view filename) {
  auto package = open_odf_package(bytes, "odt");
  if (!package) return fail(std::move(package.error()));

  // Filled here with the shared styles, then extended by the body reader, so parents named in
  // content.xml can be found in either part.
  StyleSheet styles;
  if (auto styles_xml = read_optional_odf_part(package->archive, "styles.xml")) {
    collect_styles(*styles_xml, styles);
  }
  BodyReader body(package->archive, styles);
  auto blocks = body.read(package->content_xml);
  if (!blocks) return fail(std::move(blocks.error()));

  docx::DocxDocument doc;
  // A package without a title is called by its file name.
  doc.title = package->meta.title.value_or(std::string(filename));
  doc.author = package->meta.creator.value_or(std::string(kDefaultAuthor));
  doc.header_text = kOdtHeaderText;
  doc.footer_text = kOdtFooterText;
  doc.blocks = std::move(*blocks);
  doc.html = docx::blocks_to_html(doc.blocks);
  doc.stats = docx::compute_stats(doc.blocks, 0);
  doc.engine = kOdtEngineLabel;
  return doc;
}

}  // namespace tavro::odf
