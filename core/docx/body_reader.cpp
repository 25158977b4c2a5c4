#include "core/docx/body_reader.h"

#include "core/docx/docx.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "core/docx/kept.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/util/xml_fragment.h"

namespace tavro::docx {

using document::DocxBlock;
using document::DocxCellMerge;
using document::DocxImage;
using document::DocxPageBreak;
using document::DocxParagraph;
using document::DocxRun;
using document::DocxTable;

namespace {

constexpr std::string_view kDefaultCaption = "Immagine Documento";
constexpr uint32_t kDefaultPictureWidth = 420;
constexpr uint32_t kMinPictureWidth = 80;
constexpr uint32_t kMaxPictureWidth = 720;
constexpr uint64_t kEmuPerPixel = 9525;

struct RunState {
  bool active = false;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  std::optional<std::string> color;
  std::optional<std::string> highlight;
  std::optional<uint32_t> font_size;
  std::optional<std::string> font_family;
  std::optional<std::string> vert_align;
  std::string char_style;  // rStyle
  std::string text;
  size_t begin = 0;                     // offset of the run's start tag
  bool mark = false;                    // holds a field's code, a symbol or an endnote's mark
  std::optional<size_t> mark_at;        // the length of its text where its first drawing began
  std::optional<size_t> page_began_at;  // the length of its text where a page last began
  std::vector<size_t> picture_blocks;   // the blocks of the pictures read in it
  std::optional<std::string> kept_rpr;  // its properties as written, where the model falls short
  size_t box_paragraphs = 0;            // paragraphs of its text boxes begun
  std::string boxed;                    // those the model shows: "ordinal:digest ..."
};

// What encloses the reader: a body paragraph, a paragraph that only
// separates cell text, or a table. Nested content (a text box inside a
// picture, a table inside a cell) pushes a frame of its own, so the
// enclosing paragraph or table keeps what it has gathered.
struct Frame {
  enum class Kind { kParagraph, kCellParagraph, kTable };
  Kind kind = Kind::kParagraph;
  size_t depth = 0;  // element depth of the start tag
  // Paragraph.
  std::string style_id;  // pStyle as written
  std::string style = "normal";
  std::string align = "left";
  uint32_t indent_level = 0;
  std::optional<std::string> list_kind;
  std::vector<std::string> footnote_ids;
  std::vector<std::pair<size_t, std::string>> footnote_places;  // runs read before each
  std::vector<size_t> picture_blocks;  // the pictures its runs of no text stand for
  std::vector<DocxRun> runs;
  RunState run;
  std::optional<std::string> kept_ppr;  // its properties as written, where the model falls short
  bool section_break = false;           // they end a section
  std::optional<size_t> box_ordinal;    // its place among its holder run's box paragraphs
  bool gave_block = false;              // a page break or a picture read in it is a block
  // Table. `cells` holds the row's texts by grid position; a cell that spans
  // columns is followed by empty texts for the positions it covers.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> cells;
  std::string cell_text;
  bool in_cell = false;
  bool has_header = false;
  std::vector<DocxCellMerge> merges;
  std::map<size_t, size_t> open_vertical;  // grid column -> merge still taking rows
  std::set<size_t> continued;              // columns whose vertical merge this row went on with
  uint32_t grid_before = 0;                // positions left out before the row's first cell
  bool header_row = false;
  uint32_t cell_span = 1;
  size_t cell_paragraphs = 0;  // the open cell's paragraphs begun
  enum class VMerge { kNone, kRestart, kContinue } cell_vmerge = VMerge::kNone;
};

struct Picture {
  size_t depth = 0;
  std::string embed;
  std::string caption = std::string(kDefaultCaption);
  uint32_t width = kDefaultPictureWidth;
  uint64_t cx = 0, cy = 0;  // its extent, EMU
};

// An element being read that may be kept as written: it is, when it turns
// out to hold something the model does not (it is foreign to our writer).
struct Capture {
  enum class Kind { kParagraphProperties, kRunProperties, kTable, kDrawing, kSection };
  Kind kind = Kind::kRunProperties;
  size_t depth = 0;  // element depth of its start tag
  size_t begin = 0;  // offset of its start tag
  bool foreign = false;
  std::optional<uint32_t> size;  // rPr: the half-points of its sz
  bool numbering = false;        // pPr: inside its numPr
};

// The attributes of a tag by local name, or nothing when it has one not in
// `allowed`.
std::optional<std::map<std::string_view, std::string>> only_attributes(
    const xml::Event& e, std::initializer_list<std::string_view> allowed) {
  std::map<std::string_view, std::string> out;
  auto it = e.attributes();
  for (auto a = it.next(); a; a = it.next()) {
    if (!*a) return std::nullopt;
    const std::string_view local = (*a)->local_name();
    if (std::find(allowed.begin(), allowed.end(), local) == allowed.end()) return std::nullopt;
    auto value = xml::unescape((*a)->raw_value);
    if (!value) return std::nullopt;
    out[local] = std::move(*value);
  }
  return out;
}

bool six_hex(std::string_view v) {
  return v.size() == 6 && std::all_of(v.begin(), v.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::string_view value_of(const std::map<std::string_view, std::string>& attrs,
                          std::string_view name) {
  auto it = attrs.find(name);
  return it == attrs.end() ? std::string_view() : std::string_view(it->second);
}

// Whether our writer writes this run property back as the model reads it.
bool run_property_ours(const xml::Event& e, Capture& c) {
  const std::string_view name = e.local_name();
  const bool toggle = name == "b" || name == "i" || name == "strike";
  const bool valued = toggle || name == "u" || name == "color" || name == "sz" || name == "szCs" ||
                      name == "vertAlign";
  if (valued) {
    auto attrs = only_attributes(e, {"val"});
    if (!attrs) return false;
    const bool has = attrs->contains("val");
    const std::string_view v = value_of(*attrs, "val");
    if (toggle) return !has || v == "1" || v == "true" || v == "on";
    if (name == "u") return !has || v == "single";
    if (name == "color") return six_hex(v);
    if (name == "vertAlign") return v == "superscript" || v == "subscript";
    auto half = parse_attr_u32(v);
    if (!half) return false;
    if (name == "sz") {
      c.size = *half;
      return *half % 2 == 0;
    }
    return c.size == half;  // szCs as its sz
  }
  if (name == "shd") {
    auto attrs = only_attributes(e, {"val", "color", "fill"});
    return attrs && value_of(*attrs, "val") == "clear" &&
           (!attrs->contains("color") || value_of(*attrs, "color") == "auto") &&
           six_hex(value_of(*attrs, "fill"));
  }
  if (name == "rFonts") {
    auto attrs = only_attributes(e, {"ascii", "hAnsi"});
    return attrs && attrs->size() == 2 && !value_of(*attrs, "ascii").empty() &&
           value_of(*attrs, "ascii") == value_of(*attrs, "hAnsi");
  }
  return false;
}

// Whether the section property is one our writer writes for a page setup.
bool section_property_ours(const xml::Event& e) {
  const std::string_view name = e.local_name();
  if (name == "headerReference" || name == "footerReference") {
    auto attrs = only_attributes(e, {"type", "id"});
    return attrs && value_of(*attrs, "type") == "default";
  }
  if (name == "pgSz") {
    auto attrs = only_attributes(e, {"w", "h", "orient"});
    if (!attrs) return false;
    const auto w = parse_attr_u32(value_of(*attrs, "w"));
    const auto h = parse_attr_u32(value_of(*attrs, "h"));
    if (!w || !h) return false;
    const std::pair<uint32_t, uint32_t> size = {std::min(*w, *h), std::max(*w, *h)};
    const bool standard = size == std::pair<uint32_t, uint32_t>{11906, 16838} ||
                          size == std::pair<uint32_t, uint32_t>{12240, 15840};
    const std::string_view orient = value_of(*attrs, "orient");
    return standard && (*w > *h ? orient == "landscape" : !attrs->contains("orient"));
  }
  if (name == "pgMar") {
    auto attrs =
        only_attributes(e, {"top", "right", "bottom", "left", "header", "footer", "gutter"});
    if (!attrs || attrs->size() != 7) return false;
    const std::string_view m = value_of(*attrs, "top");
    return value_of(*attrs, "right") == m && value_of(*attrs, "bottom") == m &&
           value_of(*attrs, "left") == m && value_of(*attrs, "header") == "708" &&
           value_of(*attrs, "footer") == "708" && value_of(*attrs, "gutter") == "0";
  }
  if (name == "lnNumType") {
    auto attrs = only_attributes(e, {"countBy", "restart"});
    return attrs && value_of(*attrs, "countBy") == "1" && value_of(*attrs, "restart") == "newPage";
  }
  if (name == "cols") {
    auto attrs = only_attributes(e, {"num", "space"});
    return attrs && value_of(*attrs, "space") == "720" &&
           parse_attr_u32(value_of(*attrs, "num")).value_or(0) >= 2;
  }
  if (name == "docGrid") return only_attributes(e, {"watermark"}).has_value();
  return false;
}

// Whether an element inside a table is one our writer writes for a table.
bool table_element_ours(const xml::Event& e) {
  static constexpr std::string_view kPlain[] = {
      "tblPr",  "tblGrid", "gridCol", "tr",  "trPr", "tblHeader", "tc",  "tcPr", "gridSpan",
      "vMerge", "p",       "r",       "rPr", "b",    "t",         "tab", "br"};
  const std::string_view name = e.local_name();
  if (name == "tblW") {
    auto attrs = only_attributes(e, {"w", "type"});
    return attrs && value_of(*attrs, "w") == "5000" && value_of(*attrs, "type") == "pct";
  }
  if (name == "tblBorders") return only_attributes(e, {}).has_value();
  if (name == "top" || name == "left" || name == "bottom" || name == "right" || name == "insideH" ||
      name == "insideV") {
    auto attrs = only_attributes(e, {"val", "sz", "space", "color"});
    return attrs && value_of(*attrs, "val") == "single" && value_of(*attrs, "sz") == "4" &&
           value_of(*attrs, "space") == "0" && value_of(*attrs, "color") == "2D2B28";
  }
  if (name == "br") return !xml::resolved_attribute(e, "type");
  return std::find(std::begin(kPlain), std::end(kPlain), name) != std::end(kPlain);
}

// Whether an element inside a picture's drawing is one our writer writes
// for an inline picture.
bool drawing_element_ours(const xml::Event& e) {
  static constexpr std::string_view kPlain[] = {"inline",
                                                "cNvGraphicFramePr",
                                                "graphicFrameLocks",
                                                "graphic",
                                                "graphicData",
                                                "pic",
                                                "nvPicPr",
                                                "cNvPr",
                                                "cNvPicPr",
                                                "blipFill",
                                                "stretch",
                                                "fillRect",
                                                "spPr",
                                                "xfrm",
                                                "off",
                                                "ext",
                                                "prstGeom",
                                                "avLst"};
  const std::string_view name = e.local_name();
  if (name == "extent") {
    auto attrs = only_attributes(e, {"cx", "cy"});
    if (!attrs) return false;
    const auto cx = parse_attr_u64(value_of(*attrs, "cx"));
    const auto cy = parse_attr_u64(value_of(*attrs, "cy"));
    // Our writer's height: three quarters of the width, in its rounding.
    return cx && cy && *cx % kEmuPerPixel == 0 && *cy == *cx / kEmuPerPixel * 28575 / 4;
  }
  if (name == "docPr") {
    auto attrs = only_attributes(e, {"id", "name", "descr"});
    return attrs && value_of(*attrs, "name") == value_of(*attrs, "descr");
  }
  if (name == "blip") return only_attributes(e, {"embed"}).has_value();
  return std::find(std::begin(kPlain), std::end(kPlain), name) != std::end(kPlain);
}

bool on_off(const std::optional<std::string>& val) {
  return !(val && (*val == "false" || *val == "0"));
}

std::string strip_hashes(std::string_view v) {
  while (v.starts_with('#')) v.remove_prefix(1);
  return std::string(v);
}

bool is_property(std::string_view n) {
  static constexpr std::string_view kNames[] = {
      "b",     "i",    "u",      "strike",    "sz",
      "color", "shd",  "rFonts", "vertAlign", "jc",
      "ind",   "ilvl", "numId",  "pStyle",    "footnoteReference"};
  for (std::string_view k : kNames) {
    if (k == n) return true;
  }
  return false;
}

void apply_property(std::string_view name, const xml::Event& e, Frame& f, bool in_paragraph,
                    bool in_run, const StringTable& list_kinds) {
  RunState& run = f.run;
  if (in_run) {
    if (name == "b") {
      run.bold = on_off(xml::resolved_attribute(e, "val"));
    } else if (name == "i") {
      run.italic = on_off(xml::resolved_attribute(e, "val"));
    } else if (name == "strike") {
      run.strike = on_off(xml::resolved_attribute(e, "val"));
    } else if (name == "u") {
      auto val = xml::resolved_attribute(e, "val");
      run.underline = !(val && *val == "none");
    } else if (name == "sz") {
      if (auto val = xml::resolved_attribute(e, "val")) {
        if (auto half = parse_attr_u32(*val)) run.font_size = std::max<uint32_t>(*half / 2, 6);
      }
    } else if (name == "color") {
      auto val = xml::resolved_attribute(e, "val");
      if (val && *val != "auto") run.color = "#" + strip_hashes(*val);
    } else if (name == "shd") {
      auto fill = xml::resolved_attribute(e, "fill");
      if (fill && *fill != "auto") run.highlight = "#" + strip_hashes(*fill);
    } else if (name == "rFonts") {
      auto ascii = xml::resolved_attribute(e, "ascii");
      if (ascii && !ascii->empty()) run.font_family = std::move(*ascii);
    } else if (name == "vertAlign") {
      auto val = xml::resolved_attribute(e, "val");
      if (val && (*val == "superscript" || *val == "subscript")) run.vert_align = std::move(*val);
    }
  }
  if (!in_paragraph) return;
  if (name == "jc") {
    auto val = xml::resolved_attribute(e, "val");
    if (!val) return;
    if (*val == "end" || *val == "right") {
      f.align = "right";
    } else if (*val == "both" || *val == "justify") {
      f.align = "justify";
    } else if (*val == "center") {
      f.align = "center";
    } else {
      f.align = "left";
    }
  } else if (name == "ind") {
    if (in_run) return;
    auto left = xml::resolved_attribute(e, "left");
    if (!left) return;
    auto twips = parse_attr_u32(*left);
    if (twips && f.style != "bullet" && f.style != "ordered" && f.style != "quote") {
      f.indent_level = std::min<uint32_t>(*twips / 480, 6);
    }
  } else if (name == "ilvl") {
    auto val = xml::resolved_attribute(e, "val");
    if (!val) return;
    if (auto level = parse_attr_u32(*val)) f.indent_level = std::min<uint32_t>(*level, 2);
  } else if (name == "numId") {
    auto val = xml::resolved_attribute(e, "val");
    if (!val || *val == "0") return;
    std::string kind;
    if (auto it = list_kinds.find(*val); it != list_kinds.end()) {
      kind = it->second;
    } else {
      kind = *val == "2" ? "ordered" : "bullet";
    }
    f.style = kind;
    f.list_kind = kind;
  } else if (name == "pStyle") {
    auto val = xml::resolved_attribute(e, "val");
    if (!val) return;
    f.style_id = *val;
    const std::string v = to_lower(*val);
    auto has = [&v](std::string_view s) { return v.find(s) != std::string::npos; };
    if (has("heading1") || v == "h1" || v == "title") {
      f.style = "h1";
    } else if (has("heading2") || v == "h2" || v == "subtitle") {
      f.style = "h2";
    } else if (has("heading3") || v == "h3") {
      f.style = "h3";
    } else if (has("quote")) {
      f.style = "quote";
    } else if (has("code")) {
      f.style = "code";
    } else if (has("list")) {
      f.style = "bullet";
      if (!f.list_kind) f.list_kind = "bullet";
    }
  } else if (name == "footnoteReference") {
    auto id_attr = xml::resolved_attribute(e, "id");
    if (!id_attr) return;
    std::string id(trim_white_space(*id_attr));
    if (id.empty() || id == "0" || id == "-1") return;
    if (!id.starts_with("fn-")) id = "fn-" + id;
    for (const std::string& known : f.footnote_ids) {
      if (known == id) return;
    }
    f.footnote_places.emplace_back(f.runs.size(), id);
    f.footnote_ids.push_back(std::move(id));
  }
}

class BodyReader {
 public:
  BodyReader(const StringTable& relationships, const StringTable& media,
             const StringTable& list_kinds, const StyleColours& colours, BodyExtras* extras,
             bool numbering_kept)
      : relationships_(relationships),
        media_(media),
        list_kinds_(list_kinds),
        colours_(colours),
        extras_(extras),
        numbering_kept_(numbering_kept) {}

  Result<std::vector<DocxBlock>> read(std::string_view text) {
    xml::Reader reader(text);
    reader_ = &reader;
    text_ = text;
    for (;;) {
      auto event = reader.next();
      if (!event) return fail("XML parse error in word/document.xml: " + event.error());
      const xml::Event& e = *event;
      switch (e.kind) {
        case xml::EventKind::kEof: return std::move(blocks_);
        case xml::EventKind::kStart:
          if (skip_depth_) {
            ++depth_;
            break;
          }
          scope_.enter(e, depth_);
          judge(e);
          on_start(e);
          ++depth_;
          break;
        case xml::EventKind::kEmpty:
          if (skip_depth_) break;
          judge(e);
          if (e.local_name() == "p") {
            // An empty paragraph, begun and ended at once.
            on_start(e);
            if (auto ended = on_end(e); !ended) return fail(std::move(ended.error()));
          } else {
            on_empty(e);
          }
          break;
        case xml::EventKind::kEnd:
          if (depth_ > 0) --depth_;
          if (skip_depth_) {
            if (*skip_depth_ == depth_) skip_depth_.reset();
            break;
          }
          scope_.leave(depth_);
          finish_capture();
          if (auto ended = on_end(e); !ended) return fail(std::move(ended.error()));
          finished_.reset();
          break;
        case xml::EventKind::kText:
          if (!skip_depth_) on_text(e.raw);
          break;
        default: break;
      }
    }
  }

 private:
  Frame* top() { return frames_.empty() ? nullptr : &frames_.back(); }
  bool in_paragraph() {
    Frame* f = top();
    return f && f->kind == Frame::Kind::kParagraph;
  }
  // The table whose cell receives text, searching outwards from `below`.
  Frame* nearest_table(size_t below) {
    for (size_t i = below; i-- > 0;) {
      if (frames_[i].kind == Frame::Kind::kTable) return &frames_[i];
    }
    return nullptr;
  }
  Frame* cell_target() {
    Frame* table = nearest_table(frames_.size());
    return table && table->in_cell && top()->kind != Frame::Kind::kParagraph ? table : nullptr;
  }

  void push_frame(Frame::Kind kind) {
    frames_.emplace_back();
    frames_.back().kind = kind;
    frames_.back().depth = depth_;
  }

  void on_start(const xml::Event& e) {
    const std::string_view name = e.local_name();
    if (name == "Fallback") {
      // Markup-compatibility fallbacks repeat their choice's content (text
      // boxes, pictures) in an older form; reading both would double it.
      skip_depth_ = depth_;
      return;
    }
    if (name == "p") {
      Frame* f = top();
      const bool cell = f && f->kind != Frame::Kind::kParagraph;
      // Our writer gives a cell one paragraph: a table whose cell has more
      // (an empty line among them) is kept as written.
      if (f && f->kind == Frame::Kind::kTable && f->in_cell && ++f->cell_paragraphs > 1 &&
          !captures_.empty() && captures_.back().kind == Capture::Kind::kTable)
        captures_.back().foreign = true;
      // A paragraph of a text box (not one nested in another's): its place
      // among the box paragraphs of the run that holds the drawing, by which
      // the writer puts an edit of it back into the box.
      std::optional<size_t> ordinal;
      if (in_box_ == 1 && depth_ == box_depth_ + 1 && f && !cell && f->run.active)
        ordinal = f->run.box_paragraphs++;
      push_frame(cell ? Frame::Kind::kCellParagraph : Frame::Kind::kParagraph);
      frames_.back().box_ordinal = ordinal;
      if (!cell && !pending_marks_.empty()) {
        frames_.back().runs = std::move(pending_marks_);
        pending_marks_.clear();
      }
    } else if (name == "pPr") {
      if (Frame* f = top(); f && f->kind == Frame::Kind::kParagraph && depth_ == f->depth + 1)
        begin_capture(Capture::Kind::kParagraphProperties, e);
    } else if (name == "rPr") {
      if (Frame* f = top();
          f && f->kind == Frame::Kind::kParagraph && f->run.active && depth_ == run_depth_ + 1) {
        begin_capture(Capture::Kind::kRunProperties, e);
      }
    } else if (name == "sectPr" && frames_.empty()) {
      begin_capture(Capture::Kind::kSection, e);
    } else if (name == "r") {
      if (Frame* f = top(); f && f->kind == Frame::Kind::kParagraph) {
        f->run = RunState{};
        f->run.active = true;
        f->run.begin = e.offset;
        run_depth_ = depth_;
      }
    } else if (name == "t" || name == "delText") {
      in_text_ = true;
    } else if (name == "txbxContent") {
      if (++in_box_ == 1) box_depth_ = depth_;
    } else if (name == "tbl") {
      if (!nearest_table(frames_.size())) begin_capture(Capture::Kind::kTable, e);
      push_frame(Frame::Kind::kTable);
    } else if (name == "tr") {
      if (Frame* f = top(); f && f->kind == Frame::Kind::kTable) {
        f->cells.clear();
        f->continued.clear();
        f->grid_before = 0;
        f->header_row = false;
      }
    } else if (name == "tc") {
      if (Frame* f = top(); f && f->kind == Frame::Kind::kTable) {
        f->cell_text.clear();
        f->cell_span = 1;
        f->cell_paragraphs = 0;
        f->cell_vmerge = Frame::VMerge::kNone;
        f->in_cell = true;
      }
    } else if (name == "ins" || name == "del") {
      if (in_paragraph()) {
        revision_ = name == "ins" ? "insertion" : "deletion";
        change_.clear();
        xml::for_each_resolved_attribute(e, [&](std::string_view local, const std::string& value) {
          if (local == "id") change_[std::string(kChangeId)] = document::xml_escape(value);
          if (local == "author") change_[std::string(kChangeAuthor)] = document::xml_escape(value);
          if (local == "date") change_[std::string(kChangeDate)] = document::xml_escape(value);
        });
        if (auto date = change_.find(kChangeDate);
            date != change_.end() && date->second == kRevisionDate)
          change_.clear();
      }
    } else if (name == "fldSimple") {
      // A field of one element around its shown runs: kept as written while
      // they are as read (within a link or a change it stays our runs).
      if (Frame* f = top();
          f && f->kind == Frame::Kind::kParagraph && !simple_field_ && !link_ && !revision_)
        simple_field_ = SimpleField{depth_, e.offset, f->runs.size()};
    } else if (name == "hyperlink") {
      if (in_paragraph() && !relationships_.empty()) {
        if (auto id = xml::resolved_attribute(e, "id")) {
          if (auto it = relationships_.find(*id); it != relationships_.end()) link_ = it->second;
        }
      }
      // A link to a place in the document (a bookmark, a contents entry's
      // heading) is the place's name after '#', as ODT writes it too.
      if (in_paragraph() && !link_) {
        if (auto anchor = xml::resolved_attribute(e, "anchor"); anchor && !anchor->empty())
          link_ = "#" + *anchor;
      }
    } else if (name == "drawing") {
      if (in_paragraph()) {
        note_mark_place();
        pictures_.emplace_back();
        pictures_.back().depth = depth_;
        begin_capture(Capture::Kind::kDrawing, e);
      }
    } else {
      on_start_or_empty(e, name);
    }
  }

  void on_empty(const xml::Event& e) {
    const std::string_view name = e.local_name();
    if (name == "br") {
      auto type = xml::resolved_attribute(e, "type");
      if (type && *type == "page") {
        if (in_box_ == 0) {
          blocks_.emplace_back(DocxPageBreak{});
          if (in_paragraph()) top()->gave_block = true;
        }
      } else {
        append_inline("\n");
      }
    } else if (name == "fldSimple") {
      if (Frame* f = top(); f && f->kind == Frame::Kind::kParagraph && !link_ && !revision_)
        keep_simple_field(*f, f->runs.size(), standalone(e.offset));
    } else if (name == "cr") {
      append_inline("\n");
    } else if (name == "tab" || name == "ptab") {
      append_inline("\t");
    } else {
      on_start_or_empty(e, name);
    }
  }

  // Tabs and line breaks inside a run keep the words apart; in a cell,
  // whose text is one line, they become a space.
  void append_inline(std::string_view c) {
    Frame* f = top();
    if (!f) return;
    if (f->kind == Frame::Kind::kParagraph) {
      if (f->run.active) f->run.text += c;
    } else if (Frame* table = cell_target()) {
      table->cell_text += ' ';
    }
  }

  // Where among the run's text a drawing stands, for a run that holds both.
  // A run read inside a tracked change keeps who made it and when.
  void keep_change(DocxRun& run) const {
    if (!run.revision || change_.empty()) return;
    if (!run.kept) run.kept = KeptForm{};
    for (const auto& [key, value] : change_) run.kept->xml[key] = value;
  }

  void note_mark_place() {
    if (Frame* f = top();
        f && f->kind == Frame::Kind::kParagraph && f->run.active && !f->run.mark_at)
      f->run.mark_at = f->run.text.size();
  }

  void on_start_or_empty(const xml::Event& e, std::string_view name) {
    if (!pictures_.empty()) {
      Picture& pic = pictures_.back();
      if (name == "blip") {
        xml::for_each_resolved_attribute(e, [&](std::string_view n, const std::string& v) {
          if (n == "embed") pic.embed = v;
        });
        return;
      }
      if (name == "docPr") {
        xml::for_each_resolved_attribute(e, [&](std::string_view n, const std::string& v) {
          if ((n == "name" || n == "descr") && !v.empty()) pic.caption = v;
        });
        return;
      }
      if (name == "extent") {
        xml::for_each_resolved_attribute(e, [&](std::string_view n, const std::string& v) {
          if (n == "cy") pic.cy = parse_attr_u64(v).value_or(0);
          if (n != "cx") return;
          if (auto cx = parse_attr_u64(v)) {
            pic.cx = *cx;
            pic.width = picture_width(*cx);
          }
        });
        return;
      }
    }
    if (name.starts_with("comment") &&
        (name == "commentRangeStart" || name == "commentRangeEnd" || name == "commentReference")) {
      comment_mark(name, xml::resolved_attribute(e, "id"));
      return;
    }
    Frame* f = top();
    if (name == "bookmarkStart" || name == "bookmarkEnd") {
      if (e.kind == xml::EventKind::kEmpty) bookmark(e, f);
      return;
    }
    // Where the program that last laid the file out began a page: the run
    // is kept as written there, so that another format can mark that page's
    // start. Within a link or a field's shown words the run stays whole.
    if (name == "lastRenderedPageBreak") {
      if (in_box_ == 0 && f && f->kind == Frame::Kind::kParagraph && f->run.active && !link_ &&
          !simple_field_ && !f->run.page_began_at)
        f->run.page_began_at = f->run.text.size();
      return;
    }
    // A VML drawing (a text box, a shape) or an embedded object: the model
    // holds none, so its run is kept as written where it stands.
    if ((name == "fldChar" || name == "instrText" || name == "endnoteReference" || name == "sym" ||
         name == "pict" || name == "object") &&
        f && f->kind == Frame::Kind::kParagraph && f->run.active) {
      f->run.mark = true;
      if (name == "pict" || name == "object") note_mark_place();
      return;
    }
    if (f && f->kind == Frame::Kind::kTable) {
      table_property(name, e, *f);
      return;
    }
    if (name == "rStyle" && f && f->kind == Frame::Kind::kParagraph && f->run.active) {
      f->run.char_style = xml::resolved_attribute(e, "val").value_or("");
      return;
    }
    if (!is_property(name)) return;
    if (!f || f->kind != Frame::Kind::kParagraph) return;
    apply_property(name, e, *f, true, f->run.active, list_kinds_);
  }

  // Cell and row properties that place cells on the grid.
  static void table_property(std::string_view name, const xml::Event& e, Frame& f) {
    if (f.in_cell) {
      if (name == "gridSpan") {
        if (auto val = xml::resolved_attribute(e, "val")) {
          if (auto n = parse_attr_u32(*val)) f.cell_span = std::max<uint32_t>(*n, 1);
        }
      } else if (name == "vMerge") {
        f.cell_vmerge = xml::resolved_attribute(e, "val") == "restart" ? Frame::VMerge::kRestart
                                                                       : Frame::VMerge::kContinue;
      }
      return;
    }
    if (name == "gridBefore") {
      if (auto val = xml::resolved_attribute(e, "val"))
        f.grid_before = parse_attr_u32(*val).value_or(0);
    } else if (name == "tblHeader") {
      f.header_row = on_off(xml::resolved_attribute(e, "val"));
    }
  }

  // Comment ranges: runs read while a range is open carry its id; a range or
  // a reference that takes in no text leaves an empty run where it stands.
  void comment_mark(std::string_view name, std::optional<std::string> id) {
    if (!id || id->empty()) return;
    if (name == "commentRangeStart") {
      ranged_.insert(*id);
      if (std::find(open_comments_.begin(), open_comments_.end(), *id) == open_comments_.end()) {
        open_comments_.push_back(*id);
      }
      return;
    }
    if (name == "commentRangeEnd") {
      std::erase(open_comments_, *id);
    } else if (ranged_.contains(*id)) {
      return;  // the reference of a range already read
    }
    if (anchored_.contains(*id)) return;
    Frame* f = top();
    if (!f || f->kind != Frame::Kind::kParagraph) return;
    DocxRun point;
    point.comment_ids.push_back(*id);
    f->runs.push_back(std::move(point));
    anchored_.insert(*id);
  }

  void begin_capture(Capture::Kind kind, const xml::Event& e) {
    Capture c;
    c.kind = kind;
    c.depth = depth_;
    c.begin = e.offset;
    captures_.push_back(c);
  }

  // Marks the innermost capture foreign when the element `e` inside it is
  // not one our writer writes as the model reads it.
  void judge(const xml::Event& e) {
    if (captures_.empty()) return;
    Capture& c = captures_.back();
    if (c.foreign || depth_ <= c.depth) return;
    const bool child = depth_ == c.depth + 1;
    switch (c.kind) {
      case Capture::Kind::kRunProperties: c.foreign = !child || !run_property_ours(e, c); return;
      case Capture::Kind::kParagraphProperties:
        if (child) {
          c.numbering = e.local_name() == "numPr" && e.kind == xml::EventKind::kStart;
          if (e.local_name() == "sectPr") frames_.back().section_break = true;
          c.foreign = !paragraph_property_ours(e);
        } else {
          c.foreign = !c.numbering || depth_ != c.depth + 2 || !numbering_child_ours(e);
        }
        return;
      case Capture::Kind::kSection: c.foreign = !child || !section_property_ours(e); return;
      case Capture::Kind::kTable: c.foreign = !table_element_ours(e); return;
      case Capture::Kind::kDrawing: c.foreign = !drawing_element_ours(e); return;
    }
  }

  bool paragraph_property_ours(const xml::Event& e) const {
    const std::string_view name = e.local_name();
    const Frame& f = frames_.back();
    if (name == "numPr") return !numbering_kept_ && only_attributes(e, {}).has_value();
    auto attrs = only_attributes(e, {"val", "left", "color", "fill"});
    if (!attrs) return false;
    const std::string_view v = value_of(*attrs, "val");
    if (name == "pStyle") {
      return attrs->size() == 1 && (v == "Normal" || v == "Heading1" || v == "Heading2" ||
                                    v == "Heading3" || v == "Quote" || v == "CodeBlock");
    }
    if (name == "jc") {
      return attrs->size() == 1 && (v == "left" || v == "right" || v == "center" || v == "both");
    }
    if (name == "ind") {
      const auto left = parse_attr_u32(value_of(*attrs, "left"));
      return attrs->size() == 1 && left && *left % 480 == 0 && *left <= 2880 &&
             f.style != "bullet" && f.style != "ordered" && f.style != "quote";
    }
    if (name == "shd") {
      return f.style == "code" && v == "clear" && value_of(*attrs, "color") == "auto" &&
             value_of(*attrs, "fill") == "F2F0EB";
    }
    return false;
  }

  static bool numbering_child_ours(const xml::Event& e) {
    auto attrs = only_attributes(e, {"val"});
    if (!attrs) return false;
    if (e.local_name() == "numId") return true;
    return e.local_name() == "ilvl" && parse_attr_u32(value_of(*attrs, "val")).value_or(3) <= 2;
  }

  // At the end tag of a captured element: what it keeps.
  void finish_capture() {
    if (captures_.empty() || captures_.back().depth != depth_) return;
    Capture c = captures_.back();
    captures_.pop_back();
    // What lies inside a foreign element is kept with it.
    if (!captures_.empty() && c.foreign) captures_.back().foreign = true;
    finished_ = Finished{c.kind, {}};
    if (!c.foreign) return;
    finished_->xml = standalone(c.begin);
  }

  // The element from `begin` to where the reader stands, standing alone.
  std::string standalone(size_t begin) const {
    return xml::standalone_element(text_.substr(begin, reader_->offset() - begin), scope_,
                                   [](std::string_view prefix, std::string_view uri) {
                                     return bound_in_our_document(prefix, uri);
                                   });
  }

  // A run as written without the text the model holds of it (its texts,
  // tabs and line breaks).
  static std::string without_text(const std::string& run) {
    auto split = xml::element_children(run);
    if (!split || split->close.empty()) return run;
    std::string out(split->open);
    for (const auto& child : split->children) {
      const std::string_view n = child.local_name;
      const bool text = n == "t" || n == "delText" || n == "tab" || n == "ptab" || n == "cr" ||
                        (n == "br" && child.text.find("page") == std::string_view::npos);
      if (!text) out += child.text;
    }
    return out + std::string(split->close);
  }

  // A bookmark's start or end in a paragraph stays where it is, as a run of
  // no text; one between paragraphs goes with the next paragraph.
  void bookmark(const xml::Event& e, Frame* f) {
    if (f && f->kind != Frame::Kind::kParagraph) return;  // a table keeps its own
    DocxRun mark;
    mark.kept = KeptForm{{}, {{"w:" + std::string(e.local_name()), standalone(e.offset)}}};
    (f ? f->runs : pending_marks_).push_back(std::move(mark));
  }

  // The field whose shown runs are the paragraph's from `first_run` on: a
  // run of no text before them holds it as written, each of them is marked
  // as its own.
  static void keep_simple_field(Frame& f, size_t first_run, std::string element) {
    std::vector<DocxRun>& runs = f.runs;
    for (size_t r = first_run; r < runs.size(); ++r) {
      if (!runs[r].kept) runs[r].kept = KeptForm{};
      runs[r].kept->xml[std::string(kInField)] = "1";
    }
    DocxRun mark;
    mark.kept = KeptForm{{}, {{"w:fldSimple", std::move(element)}}};
    mark.kept->xml[std::string(kFieldAsRead)] =
        kept_digest(field_runs_fields({runs.begin() + first_run, runs.end()}));
    runs.insert(runs.begin() + first_run, std::move(mark));
    for (auto& [before, id] : f.footnote_places) {
      if (before > first_run) ++before;
    }
  }

  // Places the finished cell on the row's grid.
  Status end_cell(Frame& f) {
    std::string text(trim_white_space(f.cell_text));
    const uint64_t before = f.cells.empty() ? f.grid_before : 0;
    f.grid_before = 0;
    const uint64_t span = f.cell_span;
    if (f.cells.size() + before + span > kMaxDocxRowCells) {
      return fail("Failed reading word/document.xml: a table row takes more than " +
                  std::to_string(kMaxDocxRowCells) + " grid columns (limit kMaxDocxRowCells)");
    }
    grid_cells_ += before + span;
    if (grid_cells_ > kMaxDocxGridCells) {
      return fail("Failed reading word/document.xml: the tables take more than " +
                  std::to_string(kMaxDocxGridCells) + " grid positions (limit kMaxDocxGridCells)");
    }
    f.cells.resize(f.cells.size() + before);
    const size_t col = f.cells.size();
    const size_t row = f.rows.size();
    if (f.cell_vmerge == Frame::VMerge::kContinue) {
      auto open = f.open_vertical.find(col);
      if (open != f.open_vertical.end() && f.merges[open->second].col_span == span) {
        DocxCellMerge& m = f.merges[open->second];
        ++m.row_span;
        f.continued.insert(col);
        // Text left in a covered cell joins the merged cell rather than being lost.
        if (!text.empty()) {
          std::string& anchor = f.rows[m.row][m.col];
          if (!anchor.empty()) anchor += ' ';
          anchor += text;
        }
        f.cells.resize(col + span);
        return {};
      }
    }
    if (f.cell_vmerge == Frame::VMerge::kRestart) {
      f.merges.push_back(
          {static_cast<uint32_t>(row), static_cast<uint32_t>(col), 1, static_cast<uint32_t>(span)});
      f.open_vertical[col] = f.merges.size() - 1;
      f.continued.insert(col);
    } else if (span > 1) {
      f.merges.push_back(
          {static_cast<uint32_t>(row), static_cast<uint32_t>(col), 1, static_cast<uint32_t>(span)});
    }
    f.cells.push_back(std::move(text));
    f.cells.resize(col + span);
    return {};
  }

  Status on_end(const xml::Event& e) {
    const std::string_view name = e.local_name();
    if (name == "p") {
      Frame* f = top();
      if (!f || f->depth != depth_ || f->kind == Frame::Kind::kTable) return {};
      if (f->kind == Frame::Kind::kCellParagraph) {
        if (Frame* table = nearest_table(frames_.size() - 1); table && table->in_cell) {
          if (!table->cell_text.empty() && !table->cell_text.ends_with(' ')) {
            table->cell_text += ' ';
          }
        }
      } else {
        if (!f->picture_blocks.empty() &&
            std::all_of(f->runs.begin(), f->runs.end(), [](const DocxRun& r) {
              return kept_xml(r.kept, kPictureOfRun) != nullptr;
            })) {
          // Pictures alone in their paragraph are blocks of their own.
          for (size_t b : f->picture_blocks) forget_drawn(std::get<DocxImage>(blocks_[b]));
          f->runs.clear();
        }
        // An empty paragraph is a line of the document too; one that only
        // held a page break or pictures is the blocks read in it.
        if (!f->runs.empty() || !f->footnote_ids.empty() || f->section_break || !f->gave_block) {
          document::place_footnotes(f->runs, f->footnote_places);
          DocxParagraph p{std::move(f->style),
                          std::move(f->align),
                          f->indent_level,
                          std::move(f->list_kind),
                          std::move(f->footnote_ids),
                          std::move(f->runs),
                          std::nullopt};
          // The section it ends says its own columns, for a writer of another
          // format that has no section break to keep.
          if (f->section_break && f->kept_ppr)
            p.section_columns = page_setup_of(*f->kept_ppr).columns;
          if (f->kept_ppr) {
            p.kept = KeptForm{kept_digest(document::paragraph_fields(p)),
                              {{"w:pPr", std::move(*f->kept_ppr)}}};
          }
          // A text box's paragraph: the model shows its text, the drawing
          // that holds it writes it.
          if (in_box_ > 0) {
            note_drawn(p);
            if (Frame* holder = frames_.size() >= 2 ? &frames_[frames_.size() - 2] : nullptr;
                holder && f->box_ordinal && holder->kind == Frame::Kind::kParagraph) {
              std::string& boxed = holder->run.boxed;
              if (!boxed.empty()) boxed += ' ';
              boxed += std::to_string(*f->box_ordinal) + ":" + *kept_xml(p.kept, kInDrawing);
            }
          }
          blocks_.emplace_back(std::move(p));
        }
      }
      frames_.pop_back();
    } else if (name == "pPr") {
      if (finished_ && finished_->kind == Capture::Kind::kParagraphProperties &&
          !finished_->xml.empty())
        frames_.back().kept_ppr = std::move(finished_->xml);
    } else if (name == "rPr") {
      if (finished_ && finished_->kind == Capture::Kind::kRunProperties && !finished_->xml.empty())
        frames_.back().run.kept_rpr = std::move(finished_->xml);
    } else if (name == "sectPr") {
      if (finished_ && finished_->kind == Capture::Kind::kSection && extras_ &&
          !finished_->xml.empty()) {
        extras_->final_section = std::move(finished_->xml);
      }
    } else if (name == "r") {
      Frame* f = top();
      if (!f || f->kind != Frame::Kind::kParagraph || !f->run.active) return {};
      RunState& run = f->run;
      if (!run.text.empty() && !run.color) run.color = style_colour(run.char_style, f->style_id);
      if (run.page_began_at && !run.mark) {
        run.mark = true;
        run.mark_at = run.page_began_at;
      }
      // A run of text and a drawing: its text before the drawing, the
      // drawing as a run of its own (the run as written, its text left
      // out), then the rest of its text.
      std::string after;
      const bool both = run.mark && !run.text.empty();
      if (both) {
        const size_t at = std::min(run.mark_at.value_or(run.text.size()), run.text.size());
        after = run.text.substr(at);
        run.text.resize(at);
      }
      std::optional<DocxRun> text_run;
      if (!run.text.empty() || !after.empty()) {
        DocxRun out{std::move(run.text),
                    run.bold,
                    run.italic,
                    run.underline,
                    run.strike,
                    std::move(run.color),
                    std::move(run.highlight),
                    run.font_size,
                    std::move(run.font_family),
                    std::move(run.vert_align),
                    link_,
                    revision_,
                    open_comments_,
                    std::nullopt};
        if (run.kept_rpr) {
          out.kept = KeptForm{kept_digest(document::run_format_fields(out)),
                              {{"w:rPr", std::move(*run.kept_rpr)}}};
        }
        keep_change(out);
        if (!out.text.empty()) f->runs.push_back(out);
        text_run = std::move(out);
        anchored_.insert(open_comments_.begin(), open_comments_.end());
      }
      if (run.mark) {
        // A field's code, a symbol, an endnote's mark, a drawing: the run as
        // written, in the tracked change it stood in. A picture's stands
        // where it was among the runs; the model shows the picture as a
        // block before the paragraph.
        DocxRun mark;
        mark.revision = revision_;
        std::string written = standalone(run.begin);
        if (both) written = without_text(written);
        mark.kept = KeptForm{{}, {{"w:r", std::move(written)}}};
        keep_change(mark);
        if (!run.boxed.empty()) mark.kept->xml[std::string(kBoxOfRun)] = std::move(run.boxed);
        for (size_t b : run.picture_blocks) {
          auto& image = std::get<DocxImage>(blocks_[b]);
          note_drawn(image);
          std::string& digests = mark.kept->xml[std::string(kPictureOfRun)];
          if (!digests.empty()) digests += ' ';
          digests += *kept_xml(image.kept, kInDrawing);
          f->picture_blocks.push_back(b);
        }
        f->runs.push_back(std::move(mark));
        if (!after.empty()) {
          text_run->text = std::move(after);
          f->runs.push_back(std::move(*text_run));
        }
      }
      run = RunState{};
    } else if (name == "t" || name == "delText") {
      in_text_ = false;
    } else if (name == "txbxContent") {
      if (in_box_ > 0) --in_box_;
    } else if (name == "tc") {
      if (Frame* f = top(); f && f->kind == Frame::Kind::kTable && f->in_cell) {
        if (auto placed = end_cell(*f); !placed) return placed;
        f->in_cell = false;
      }
    } else if (name == "tr") {
      if (Frame* f = top(); f && f->kind == Frame::Kind::kTable) {
        if (!f->cells.empty()) {
          if (f->rows.empty()) f->has_header = f->header_row;
          f->rows.push_back(std::move(f->cells));
          f->cells.clear();
        }
        // A vertical merge ends at the first row that does not go on with it.
        std::erase_if(f->open_vertical,
                      [f](const auto& open) { return !f->continued.contains(open.first); });
      }
    } else if (name == "tbl") {
      Frame* f = top();
      if (!f || f->kind != Frame::Kind::kTable || f->depth != depth_) return {};
      Frame table = std::move(*f);
      frames_.pop_back();
      if (table.rows.empty() || in_box_ > 0) return {};  // a text box keeps its own
      if (Frame* outer = nearest_table(frames_.size()); outer && outer->in_cell) {
        // A table inside a cell: its text joins the cell's text, apart from
        // the words after it as a paragraph's are.
        for (const auto& row : table.rows) {
          for (const std::string& cell : row) {
            if (cell.empty()) continue;
            if (!outer->cell_text.empty() && !outer->cell_text.ends_with(' ')) {
              outer->cell_text += ' ';
            }
            outer->cell_text += cell;
          }
        }
        if (!outer->cell_text.empty() && !outer->cell_text.ends_with(' ')) outer->cell_text += ' ';
        return {};
      }
      std::erase_if(table.merges,
                    [](const DocxCellMerge& m) { return m.row_span == 1 && m.col_span == 1; });
      DocxTable out{std::move(table.rows), table.has_header, std::move(table.merges), std::nullopt};
      if (finished_ && finished_->kind == Capture::Kind::kTable && !finished_->xml.empty()) {
        out.kept = KeptForm{kept_digest(document::table_grid_fields(out)),
                            {{"w:tbl", std::move(finished_->xml)}}};
      }
      blocks_.emplace_back(std::move(out));
    } else if (name == "ins" || name == "del") {
      revision_.reset();
      change_.clear();
    } else if (name == "fldSimple") {
      if (!simple_field_ || simple_field_->depth != depth_) return {};
      Frame* f = top();
      const SimpleField field = *simple_field_;
      simple_field_.reset();
      if (!f || f->kind != Frame::Kind::kParagraph || f->runs.size() < field.first_run) return {};
      keep_simple_field(*f, field.first_run, standalone(field.begin));
    } else if (name == "hyperlink") {
      link_.reset();
    } else if (name == "drawing") {
      if (pictures_.empty() || pictures_.back().depth != depth_) return {};
      Picture pic = std::move(pictures_.back());
      pictures_.pop_back();
      Frame* f = top();
      if (!f || f->kind != Frame::Kind::kParagraph) return {};
      if (pic.embed.empty()) {
        // A shape, a text box, a chart: no picture of the model's; the run
        // that holds it is kept as written where it stands.
        if (f->run.active) f->run.mark = true;
        return {};
      }
      if (in_box_ > 0) return {};  // a picture inside a text box stays in it
      if (auto url = resolve_picture(pic.embed)) {
        DocxImage image{std::move(*url), std::move(pic.caption), pic.width,
                        f->align,        std::nullopt,           std::nullopt};
        image.height_px = picture_height(pic.cx, pic.cy, pic.width);
        if (finished_ && finished_->kind == Capture::Kind::kDrawing && !finished_->xml.empty()) {
          image.kept = KeptForm{kept_digest(document::image_fields(image)),
                                {{"w:drawing", std::move(finished_->xml)}}};
        }
        blocks_.emplace_back(std::move(image));
        f->gave_block = true;
        if (f->run.active) {
          f->run.mark = true;
          f->run.picture_blocks.push_back(blocks_.size() - 1);
        }
      }
    }
    return {};
  }

  // The colour the run's styles give it: its character style's, its
  // paragraph style's, the document's.
  std::optional<std::string> style_colour(const std::string& char_style,
                                          const std::string& paragraph_style) const {
    auto given = [](const std::string& colour) -> std::optional<std::string> {
      if (colour.empty()) return std::nullopt;
      return colour;
    };
    if (auto it = colours_.character.find(char_style);
        !char_style.empty() && it != colours_.character.end()) {
      return given(it->second);
    }
    if (auto it = colours_.paragraph.find(paragraph_style.empty() ? colours_.default_paragraph
                                                                  : paragraph_style);
        it != colours_.paragraph.end()) {
      return given(it->second);
    }
    return colours_.fallback;
  }

  // The picture's own media file; a picture whose file cannot be found is
  // left out rather than shown as some other picture of the package.
  std::optional<std::string> resolve_picture(const std::string& embed) {
    auto rel = relationships_.find(embed);
    if (rel == relationships_.end()) return std::nullopt;
    std::string_view target = rel->second;
    if (auto it = media_.find(target); it != media_.end()) return it->second;
    // Absolute targets name the part from the package root.
    while (target.starts_with('/')) target.remove_prefix(1);
    if (target.starts_with("word/")) target.remove_prefix(5);
    if (auto it = media_.find(target); it != media_.end()) return it->second;
    return std::nullopt;
  }

  void on_text(std::string_view raw) {
    if (!in_text_) return;
    Frame* f = top();
    if (!f) return;
    std::string* target = nullptr;
    if (Frame* table = cell_target()) {
      target = &table->cell_text;
    } else if (f->kind == Frame::Kind::kParagraph && f->run.active) {
      target = &f->run.text;
    }
    if (!target) return;
    // A reference the reader cannot resolve costs only itself, never the run.
    xml::append_text_noting("word/document.xml", raw, *target);
  }

  struct Finished {
    Capture::Kind kind;
    std::string xml;  // standing alone; empty when our writer writes it as it was
  };

  const StringTable& relationships_;
  const StringTable& media_;
  const StringTable& list_kinds_;
  const StyleColours& colours_;
  BodyExtras* extras_;
  const bool numbering_kept_;
  xml::Reader* reader_ = nullptr;
  std::string_view text_;
  xml::NamespaceScope scope_;
  std::vector<Capture> captures_;
  std::optional<Finished> finished_;    // the capture whose end tag is being handled
  std::vector<DocxRun> pending_marks_;  // bookmarks met between paragraphs
  size_t run_depth_ = 0;
  std::vector<DocxBlock> blocks_;
  std::vector<Frame> frames_;
  std::vector<Picture> pictures_;
  std::optional<std::string> link_;
  std::optional<std::string> revision_;
  std::map<std::string, std::string, std::less<>> change_;  // its kept attributes
  std::vector<std::string> open_comments_;                  // ranges open, in the order opened
  std::set<std::string, std::less<>> ranged_;               // comments that have a range
  std::set<std::string, std::less<>> anchored_;             // comments some run carries
  uint64_t grid_cells_ = 0;                                 // table grid positions read so far
  bool in_text_ = false;
  size_t in_box_ = 0;     // text box contents open
  size_t box_depth_ = 0;  // element depth of the outermost one
  size_t depth_ = 0;
  std::optional<size_t> skip_depth_;
  struct SimpleField {
    size_t depth = 0;  // element depth of its start tag
    size_t begin = 0;  // offset of its start tag
    size_t first_run = 0;
  };
  std::optional<SimpleField> simple_field_;  // the field of one element being read
};

}  // namespace

std::optional<uint32_t> parse_attr_u32(std::string_view text) { return parse_u32(text); }

uint32_t picture_width(uint64_t cx) {
  return static_cast<uint32_t>(
      std::clamp<uint64_t>(cx / kEmuPerPixel, kMinPictureWidth, kMaxPictureWidth));
}

std::optional<uint32_t> picture_height(uint64_t cx, uint64_t cy, uint32_t width) {
  return document::image_own_height_px(cx, cy, width);
}
std::optional<uint64_t> parse_attr_u64(std::string_view text) { return parse_u64(text); }

Result<std::vector<DocxBlock>> parse_word_document_xml(std::string_view xml,
                                                       const StringTable& relationships,
                                                       const StringTable& media,
                                                       const StringTable& list_kinds,
                                                       const StyleColours& colours,
                                                       BodyExtras* extras, bool numbering_kept) {
  return BodyReader(relationships, media, list_kinds, colours, extras, numbering_kept).read(xml);
}

document::DocxRun run_format_of(std::string_view run_properties) {
  auto blocks = parse_word_document_xml(
      "<w:body><w:p><w:r>" + std::string(run_properties) + "<w:t>x</w:t></w:r></w:p></w:body>", {},
      {}, {});
  if (blocks && blocks->size() == 1) {
    if (const auto* p = std::get_if<DocxParagraph>(&blocks->front()); p && p->runs.size() == 1)
      return p->runs.front();
  }
  return {};
}

document::DocxParagraph paragraph_format_of(std::string_view paragraph_properties,
                                            const StringTable& list_kinds) {
  auto blocks = parse_word_document_xml("<w:body><w:p>" + std::string(paragraph_properties) +
                                            "<w:r><w:t>x</w:t></w:r></w:p></w:body>",
                                        {}, {}, list_kinds);
  if (blocks && blocks->size() == 1) {
    if (const auto* p = std::get_if<DocxParagraph>(&blocks->front())) return *p;
  }
  return {};
}

StyleColours read_style_colours(std::string_view styles_xml) {
  struct Style {
    bool paragraph = false;
    std::string based_on;
    std::optional<std::string> colour;
    bool shaded = false;
  };
  std::map<std::string, Style, std::less<>> styles;
  std::string default_paragraph;
  std::optional<std::string> fallback;
  Style* current = nullptr;
  bool in_defaults = false, in_run_properties = false, in_paragraph_properties = false;
  xml::Reader reader(styles_xml);
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == xml::EventKind::kEof) break;
    const xml::Event& e = *event;
    const std::string_view name = e.local_name();
    const bool tag = e.kind == xml::EventKind::kStart || e.kind == xml::EventKind::kEmpty;
    if (e.kind == xml::EventKind::kEnd) {
      if (name == "style") current = nullptr;
      if (name == "docDefaults") in_defaults = false;
      if (name == "rPr") in_run_properties = false;
      if (name == "pPr") in_paragraph_properties = false;
      continue;
    }
    if (!tag) continue;
    if (name == "docDefaults") {
      in_defaults = e.kind == xml::EventKind::kStart;
    } else if (name == "style" && e.kind == xml::EventKind::kStart) {
      auto id = xml::resolved_attribute(e, "styleId");
      const auto type = xml::resolved_attribute(e, "type");
      if (!id || (type != "paragraph" && type != "character")) continue;
      current = &styles[*id];
      current->paragraph = type == "paragraph";
      if (current->paragraph && xml::resolved_attribute(e, "default") == "1" &&
          default_paragraph.empty())
        default_paragraph = *id;
    } else if (name == "basedOn" && current) {
      current->based_on = xml::resolved_attribute(e, "val").value_or("");
    } else if (name == "rPr" && e.kind == xml::EventKind::kStart) {
      in_run_properties = !in_paragraph_properties;
    } else if (name == "pPr" && e.kind == xml::EventKind::kStart) {
      in_paragraph_properties = true;
    } else if (name == "color" && in_run_properties) {
      auto val = xml::resolved_attribute(e, "val");
      std::optional<std::string> colour;
      if (val && *val != "auto") colour = "#" + strip_hashes(*val);
      if (current)
        current->colour = colour.value_or("");
      else if (in_defaults)
        fallback = colour;
    } else if (name == "shd" && current && in_paragraph_properties && !in_run_properties) {
      auto fill = xml::resolved_attribute(e, "fill");
      if (fill && *fill != "auto") current->shaded = true;
    }
  }
  StyleColours out;
  for (const auto& [id, style] : styles) {
    // The first colour up the chain; an "auto" stops the search.
    const Style* s = &style;
    std::optional<std::string> colour;
    bool shaded = false;
    for (int hop = 0; s && hop < 32; ++hop) {
      shaded = shaded || s->shaded;
      if (s->colour) {
        colour = *s->colour;
        break;
      }
      auto parent = styles.find(s->based_on);
      s = s->based_on.empty() || parent == styles.end() ? nullptr : &parent->second;
    }
    // An "auto" colour, or one chosen against a shading, leaves the text in
    // the colour of what shows it.
    if (!colour && !shaded) continue;
    (style.paragraph ? out.paragraph : out.character)[id] = shaded ? std::string() : *colour;
  }
  out.default_paragraph = default_paragraph;
  out.fallback = fallback;
  return out;
}

}  // namespace tavro::docx
