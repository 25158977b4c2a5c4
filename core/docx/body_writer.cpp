#include "core/docx/writer_parts.h"

#include <algorithm>
#include <map>

#include "core/docx/docx.h"
#include "core/util/unicode.h"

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

constexpr std::string_view kRevisionDate = "2026-10-22T12:00:00Z";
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

class BodyWriter {
 public:
  BodyWriter(const DocxExportPayload& payload, const std::vector<DocxBlock>& blocks,
             const BodyLinks& links)
      : payload_(payload), blocks_(blocks), links_(links), author_(xml_escape(payload.author)) {
    // Where each comment's range opens and closes: before the first run
    // that carries it, after the last.
    for (size_t b = 0; b < blocks_.size(); ++b) {
      const auto* p = std::get_if<DocxParagraph>(&blocks_[b]);
      if (!p) continue;
      for (size_t r = 0; r < p->runs.size(); ++r) {
        for (const std::string& id : p->runs[r].comment_ids) {
          auto n = links_.comment_numbers.find(id);
          if (n == links_.comment_numbers.end()) continue;
          auto [it, first] = ranges_.try_emplace(n->second, Range{{b, r}, {b, r}});
          if (!first) it->second.last = {b, r};
        }
      }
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
    for (size_t i = 0; i < blocks_.size(); ++i) {
      std::visit([&](const auto& block) { write(block, i); }, blocks_[i]);
    }
    out_ += "\n";
    write_section();
    out_ += "  </w:body>\n</w:document>\n";
    return std::move(out_);
  }

 private:
  void write(const DocxParagraph& p, size_t position) {
    out_ += "<w:p><w:pPr>";
    if (const auto list = paragraph_list_kind(p)) {
      uint32_t instance = *list == "ordered" ? 2 : 1;
      if (auto it = links_.list_instances.find(position); it != links_.list_instances.end()) {
        instance = it->second;
      }
      out_ += "<w:numPr><w:ilvl w:val=\"" +
              std::to_string(std::min(p.indent_level, kMaxListLevel)) + "\"/><w:numId w:val=\"" +
              std::to_string(instance) + "\"/></w:numPr>";
    } else {
      const std::string_view style = paragraph_style_id(p);
      out_ += "<w:pStyle w:val=\"" + std::string(style) + "\"/>";
      if (style == "CodeBlock")
        out_ += "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F2F0EB\"/>";
      if (p.indent_level != 0) {
        out_ += "<w:ind w:left=\"" +
                std::to_string(uint64_t{p.indent_level} * kTwipsPerIndentLevel) + "\"/>";
      }
    }
    out_ += "<w:jc w:val=\"";
    out_ += paragraph_jc(p.align);
    out_ += "\"/></w:pPr>";
    for (size_t r = 0; r < p.runs.size(); ++r) {
      if (auto it = opens_.find({position, r}); it != opens_.end()) {
        for (uint64_t n : it->second)
          out_ += "<w:commentRangeStart w:id=\"" + std::to_string(n) + "\"/>";
      }
      // A run of no text only marks where a comment stands.
      if (!p.runs[r].text.empty() || p.runs[r].comment_ids.empty()) write_run(p.runs[r]);
      if (auto it = closes_.find({position, r}); it != closes_.end()) {
        for (uint64_t n : it->second) {
          const std::string id = std::to_string(n);
          out_ += "<w:commentRangeEnd w:id=\"" + id + "\"/><w:r><w:commentReference w:id=\"" + id +
                  "\"/></w:r>";
        }
      }
    }
    for (const std::string& id : p.footnote_ids) {
      auto it = links_.footnote_numbers.find(trim_white_space(id));
      if (it == links_.footnote_numbers.end()) continue;
      out_ +=
          "<w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:footnoteReference w:id=\"" +
          std::to_string(it->second) + "\"/></w:r>";
    }
    out_ += "</w:p>";
  }

  void write_run(const DocxRun& run) {
    const std::string* link_id = nullptr;
    if (run.link_url) {
      auto it = links_.hyperlinks.find(trim_white_space(*run.link_url));
      if (it != links_.hyperlinks.end()) link_id = &it->second;
    }
    if (link_id) out_ += "<w:hyperlink r:id=\"" + *link_id + "\">";
    const bool insertion = run.revision == "insertion";
    const bool deletion = run.revision == "deletion";
    if (insertion || deletion) {
      out_ += insertion ? "<w:ins w:id=\"" : "<w:del w:id=\"";
      out_ += std::to_string(revision_++) + "\" w:author=\"" + author_ + "\" w:date=\"";
      out_ += kRevisionDate;
      out_ += "\">";
    }
    // Run properties in the order the schema fixes.
    out_ += "<w:r><w:rPr>";
    if (run.font_family) {
      const std::string name = first_font_name(*run.font_family);
      if (!name.empty()) {
        const std::string e = xml_escape(name);
        out_ += "<w:rFonts w:ascii=\"" + e + "\" w:hAnsi=\"" + e + "\"/>";
      }
    }
    if (run.bold) out_ += "<w:b/>";
    if (run.italic) out_ += "<w:i/>";
    if (run.strike) out_ += "<w:strike/>";
    if (auto colour = hex_colour(run.color)) out_ += "<w:color w:val=\"" + *colour + "\"/>";
    if (run.font_size && *run.font_size != 0) {
      const std::string half = std::to_string(uint64_t{*run.font_size} * 2);
      out_ += "<w:sz w:val=\"" + half + "\"/><w:szCs w:val=\"" + half + "\"/>";
    }
    if (run.underline || link_id) out_ += "<w:u w:val=\"single\"/>";
    if (auto fill = hex_colour(run.highlight)) {
      out_ += "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"" + *fill + "\"/>";
    }
    if (run.vert_align == "superscript" || run.vert_align == "subscript") {
      out_ += "<w:vertAlign w:val=\"" + *run.vert_align + "\"/>";
    }
    out_ += "</w:rPr>";
    append_run_text(out_, run.text, deletion ? "w:delText" : "w:t");
    out_ += "</w:r>";
    if (deletion) out_ += "</w:del>";
    if (insertion) out_ += "</w:ins>";
    if (link_id) out_ += "</w:hyperlink>";
  }

  // The grid of the table, a merged cell over the positions it takes in:
  // its first row names its column span and opens a vertical merge, every
  // row below holds one cell that goes on with it.
  void write(const DocxTable& t, size_t) {
    const DocxTableGrid grid = table_grid(t);
    out_ +=
        "<w:tbl><w:tblPr><w:tblW w:w=\"5000\" w:type=\"pct\"/><w:tblBorders>"
        "<w:top w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"2D2B28\"/>"
        "<w:left w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"2D2B28\"/>"
        "<w:bottom w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"2D2B28\"/>"
        "<w:right w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"2D2B28\"/>"
        "<w:insideH w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"2D2B28\"/>"
        "<w:insideV w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"2D2B28\"/>"
        "</w:tblBorders></w:tblPr><w:tblGrid>";
    const std::string column =
        std::to_string(content_width_twips() / std::max<size_t>(grid.columns, 1));
    for (size_t c = 0; c < grid.columns; ++c) out_ += "<w:gridCol w:w=\"" + column + "\"/>";
    out_ += "</w:tblGrid>";
    for (size_t r = 0; r < t.rows.size(); ++r) {
      const bool header = r == 0 && t.has_header;
      out_ += header ? "<w:tr><w:trPr><w:tblHeader/></w:trPr>" : "<w:tr>";
      const auto& row = t.rows[r];
      // A row reaches as far as its own cells or a merge that covers it.
      size_t width = row.size();
      for (size_t c = row.size(); c < grid.columns; ++c) {
        if (grid.merge_at(r, c)) width = c + 1;
      }
      for (size_t c = 0; c < width;) {
        const DocxCellMerge* m = grid.merge_at(r, c);
        out_ += "<w:tc><w:tcPr>";
        if (m && m->col_span > 1)
          out_ += "<w:gridSpan w:val=\"" + std::to_string(m->col_span) + "\"/>";
        if (m && m->row_span > 1)
          out_ += m->row == r ? "<w:vMerge w:val=\"restart\"/>" : "<w:vMerge/>";
        out_ += "</w:tcPr><w:p>";
        if (!m || m->row == r) {
          out_ += "<w:r>";
          if (header) out_ += "<w:rPr><w:b/></w:rPr>";
          append_run_text(out_, c < row.size() ? std::string_view(row[c]) : std::string_view(),
                          "w:t");
          out_ += "</w:r>";
        }
        out_ += "</w:p></w:tc>";
        c += m ? m->col_span : 1;
      }
      out_ += "</w:tr>";
    }
    out_ += "</w:tbl>";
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

  void write(const DocxImage& img, size_t position) {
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
    const uint64_t w = std::clamp(img.width_px, kMinPictureWidth, kMaxPictureWidth);
    const std::string cx = std::to_string(w * 9525);
    const std::string cy = std::to_string(w * 28575 / 4);
    const std::string id = std::to_string(position + 1);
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

  void write_section() {
    const DocxPageSetup setup = payload_.page_setup.value_or(DocxPageSetup{});
    uint32_t width = 11906, height = 16838;
    if (setup.format == "LETTER") {
      width = 12240;
      height = 15840;
    }
    const bool landscape = setup.orientation == "landscape";
    if (landscape) std::swap(width, height);
    const std::string m = std::to_string(std::max(setup.margin_twips, kMinMarginTwips));
    out_ +=
        "    <w:sectPr>\n" +
        std::string(links_.header ? "      <w:headerReference w:type=\"default\" r:id=\"rId3\"/>\n"
                                  : "") +
        (links_.footer ? "      <w:footerReference w:type=\"default\" r:id=\"rId4\"/>\n" : "") +
        "      <w:pgSz w:w=\"" + std::to_string(width) + "\" w:h=\"" + std::to_string(height) +
        "\"" + (landscape ? " w:orient=\"landscape\"" : "") + "/>\n" + "      <w:pgMar w:top=\"" +
        m + "\" w:right=\"" + m + "\" w:bottom=\"" + m + "\" w:left=\"" + m +
        "\" w:header=\"708\" w:footer=\"708\" w:gutter=\"0\"/>\n";
    // Line numbering precedes the columns in the schema's order.
    if (setup.line_numbers) out_ += "      <w:lnNumType w:countBy=\"1\" w:restart=\"newPage\"/>\n";
    if (setup.columns >= 2) {
      out_ += "      <w:cols w:num=\"" + std::to_string(std::min(setup.columns, kMaxColumns)) +
              "\" w:space=\"720\"/>\n";
    }
    if (setup.watermark) {
      std::string_view mark = trim_white_space(*setup.watermark);
      // The watermark is our own datum: it lives in an ignorable namespace.
      if (!mark.empty()) out_ += "      <w:docGrid tv:watermark=\"" + xml_escape(mark) + "\"/>\n";
    }
    out_ += "    </w:sectPr>\n";
  }

  struct Range {
    std::pair<size_t, size_t> first, last;  // (block, run)
  };
  const DocxExportPayload& payload_;
  const std::vector<DocxBlock>& blocks_;
  const BodyLinks& links_;
  const std::string author_;
  std::map<uint64_t, Range> ranges_;  // comment number -> its runs
  std::map<std::pair<size_t, size_t>, std::vector<uint64_t>> opens_, closes_;
  std::string out_;
  uint64_t revision_ = 1;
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
