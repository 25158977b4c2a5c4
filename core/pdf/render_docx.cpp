// The word-processing document on A4 or Letter pages: one pass from the top,
// a new page when the next piece does not fit, then the running header,
// watermark, footer and page number on every page.
#include <algorithm>
#include <cmath>

#include "core/pdf/draw.h"
#include "core/pdf/pdf.h"
#include "core/util/unicode.h"

namespace tavro::pdf {

namespace {

using detail::fill_rect;
using detail::kAccent;
using detail::kDarkText;
using detail::stroke_line;
using detail::stroke_rect;

constexpr PdfRgb kGrey{0.45, 0.43, 0.40};
constexpr PdfRgb kRule{0.84, 0.82, 0.79};
constexpr std::string_view kSubject = "Tavro Write - WordprocessingML Vector & Raster PDF Export";

struct Page {
  std::string content;
  std::vector<std::pair<std::string, size_t>> image_refs;
};

struct StyleParams {
  std::string_view font;
  double size, line_height, before, after;
  PdfRgb colour;
  bool run_colour;
  double extra_indent;
};

// WCAG contrast of a colour against the white page.
double contrast_on_white(PdfRgb c) {
  auto linear = [](double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  const double l = 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
  return 1.05 / (l + 0.05);
}

// Text colours below this contrast on white (a white run meant for a dark
// shading the page does not draw, a pale yellow) print in the style's own.
constexpr double kMinTextContrast = 4.5;

size_t floor_at_least(double v, size_t lo) {
  if (!(v > 0)) return lo;
  const double f = std::floor(v);
  if (f >= 1e12) return static_cast<size_t>(1e12);
  return std::max(lo, static_cast<size_t>(f));
}

class Layout {
 public:
  Layout(const document::DocxPageSetup& setup) {
    pw_ = 595.28, ph_ = 841.89;
    if (setup.format == "LETTER") pw_ = 612, ph_ = 792;
    if (setup.orientation == "landscape") std::swap(pw_, ph_);
    m_ = std::clamp(setup.margin_twips / 20.0, 36.0, 96.0);
    w_ = std::max(pw_ - 2 * m_, 200.0);
    top_ = ph_ - m_;
    bottom_ = m_ + 28;
    y_ = top_ - 20;
  }

  void page_break() {
    if (!page_.content.empty() || !page_.image_refs.empty()) {
      pages_.push_back(std::move(page_));
      page_ = Page{};
    }
    y_ = top_ - 20;
  }

  void render(const document::DocxExportPayload& p) {
    for (const document::DocxBlock& block : p.blocks) {
      if (!error_.empty()) return;
      if (const auto* para = std::get_if<document::DocxParagraph>(&block)) {
        paragraph(*para);
      } else {
        ordered_ = 0;
        if (const auto* table = std::get_if<document::DocxTable>(&block))
          this->table(*table);
        else if (std::holds_alternative<document::DocxPageBreak>(block))
          page_break();
        else
          image(std::get<document::DocxImage>(block));
      }
    }
    // The last page, unless it is empty and another page came before it.
    if (!page_.content.empty() || pages_.empty()) pages_.push_back(std::move(page_));
  }

  std::vector<PdfPageSpec> decorate(const document::DocxExportPayload& p,
                                    const std::optional<std::string>& watermark) {
    std::vector<PdfPageSpec> out;
    out.reserve(pages_.size());
    const size_t total = pages_.size();
    std::string mark;
    if (watermark) mark = to_upper(trim_white_space(*watermark));
    const std::string header = truncate_chars(p.header_text, 85);
    const std::string footer = truncate_chars(p.footer_text, 72);
    for (size_t k = 0; k < total; ++k) {
      Page& page = pages_[k];
      std::string c;
      c.reserve(page.content.size() + 512);
      stroke_line(c, 1.2, kAccent, m_, top_ + 6, pw_ - m_, top_ + 6);
      push_pdf_text_ctx(ctx_, c, "F1", 8, m_, top_ + 12, kGrey, header);
      if (!mark.empty())
        push_pdf_text_ctx(ctx_, c, "F2", 28, 0.24 * pw_, 0.5 * ph_, {0.91, 0.89, 0.86}, mark);
      c += page.content;
      stroke_line(c, 0.5, kRule, m_, m_ + 12, pw_ - m_, m_ + 12);
      push_pdf_text_ctx(ctx_, c, "F1", 8, m_, m_ + 2, kGrey, footer);
      push_pdf_text_ctx(ctx_, c, "F4", 8, pw_ - m_ - 72, m_ + 2, kGrey,
                        "PAG. " + std::to_string(k + 1) + " / " + std::to_string(total));
      out.push_back({pw_, ph_, std::move(c), std::move(page.image_refs)});
    }
    return out;
  }

  PdfRenderContext& context() { return ctx_; }
  const std::string& error() const { return error_; }

 private:
  void table(const document::DocxTable& t) {
    if (t.rows.empty()) return;
    const document::DocxTableGrid grid = document::table_grid(t);
    const size_t cols = std::max<size_t>(grid.columns, 1);
    if (t.rows.size() > kMaxTableGridCells / cols) {
      error_ = "PDF export: table of " + std::to_string(t.rows.size()) + " rows x " +
               std::to_string(cols) + " columns exceeds kMaxTableGridCells (" +
               std::to_string(kMaxTableGridCells) + ")";
      return;
    }
    const double cw = w_ / static_cast<double>(cols);
    const size_t limit = floor_at_least(cw / 5.2, 6);
    y_ -= 6;
    for (size_t i = 0; i < t.rows.size(); ++i) {
      y_ -= 20;
      if (y_ < bottom_) {
        page_break();
        y_ = top_ - 40;
      }
      const bool header = i == 0 && t.has_header;
      if (header)
        fill_rect(page_.content, {0.16, 0.15, 0.14}, m_, y_ + 6, w_, 20);
      else if (i % 2 == 1)
        fill_rect(page_.content, {0.97, 0.96, 0.95}, m_, y_ + 6, w_, 20);
      const auto& row = t.rows[i];
      for (size_t j = 0; j < cols; ++j) {
        const document::DocxCellMerge* m = grid.merge_at(i, j);
        if (!m) {
          stroke_rect(page_.content, 0.5, kRule, m_ + j * cw, y_ + 6, cw, 20);
          if (j < row.size()) {
            push_pdf_text_ctx(ctx_, page_.content, header ? "F2" : "F1", 9, m_ + j * cw + 5,
                              y_ + 12, header ? kAccent : kDarkText,
                              truncate_chars(trim_white_space(row[j]), limit));
          }
          continue;
        }
        // A merged cell: one box over its columns, open between its rows,
        // its text in its first row.
        if (m->col != j) continue;
        const double x = m_ + j * cw;
        const double width = cw * m->col_span;
        const bool first_row = m->row == i;
        const bool last_row = i + 1 == m->row + m->row_span;
        stroke_line(page_.content, 0.5, kRule, x, y_ + 6, x, y_ + 26);
        stroke_line(page_.content, 0.5, kRule, x + width, y_ + 6, x + width, y_ + 26);
        if (first_row) stroke_line(page_.content, 0.5, kRule, x, y_ + 26, x + width, y_ + 26);
        if (last_row) stroke_line(page_.content, 0.5, kRule, x, y_ + 6, x + width, y_ + 6);
        if (first_row && j < row.size()) {
          push_pdf_text_ctx(
              ctx_, page_.content, header ? "F2" : "F1", 9, x + 5, y_ + 12,
              header ? kAccent : kDarkText,
              truncate_chars(trim_white_space(row[j]), floor_at_least(width / 5.2, 6)));
        }
      }
    }
    y_ -= 10;
  }

  void image(const document::DocxImage& img) {
    const std::string_view caption = trim_white_space(img.caption);
    if (auto decoded = decode_data_uri_to_pdf_image(img.data_url)) {
      const double dw = std::clamp(img.width_px * 0.75, 96.0, std::max(96.0, w_));
      const double aspect =
          static_cast<double>(decoded->height) / std::max<double>(decoded->width, 1);
      const double dh = std::clamp(aspect * dw, 36.0, 320.0);
      const double need = dh + 10 + (caption.empty() ? 0 : 15);
      if (y_ - need < bottom_) page_break();
      const size_t index = ctx_.images.size();
      ctx_.images.push_back(std::move(*decoded));
      const std::string name = "Im" + std::to_string(index + 1);
      page_.image_refs.emplace_back(name, index);
      const double y0 = y_ - dh + 4;
      detail::draw_image(page_.content, name, dw, dh, m_, y0);
      stroke_rect(page_.content, 0.5, kRule, m_, y0, dw, dh);
      if (!caption.empty()) {
        push_pdf_text_ctx(ctx_, page_.content, "F3", 8.5, m_, y0 - 12, kGrey,
                          truncate_chars(caption, 84));
      }
      y_ -= need;
      return;
    }
    if (y_ - 54 < bottom_) page_break();
    const double bw = std::clamp(img.width_px * 0.65, 140.0, std::max(140.0, w_));
    fill_rect(page_.content, {0.96, 0.95, 0.93}, m_, y_ - 46, bw, 54);
    stroke_rect(page_.content, 0.8, kAccent, m_, y_ - 46, bw, 54);
    push_pdf_text_ctx(ctx_, page_.content, "F2", 9.5, m_ + 10, y_ - 18, kDarkText,
                      "MEDIA INCORPORATO: " + truncate_chars(img.caption, 56));
    push_pdf_text_ctx(
        ctx_, page_.content, "F4", 8, m_ + 10, y_ - 32, kGrey,
        "Larghezza originale: " + std::to_string(img.width_px) + " px \u00b7 OPC Binary Part");
    y_ -= 64;
  }

  void paragraph(const document::DocxParagraph& para) {
    std::string joined;
    bool bold = false, italic = false;
    std::optional<PdfRgb> run_colour;
    for (const document::DocxRun& run : para.runs) {
      if (run.revision && *run.revision == "deletion") continue;
      joined += run.text;
      bold = bold || run.bold;
      italic = italic || run.italic;
      if (!run_colour && run.color) run_colour = parse_hex_rgb(*run.color, kDarkText);
    }
    const std::string_view style = para.style;
    if (style == "ordered")
      ++ordered_;
    else
      ordered_ = 0;
    const std::string_view by_runs = bold ? "F2" : italic ? "F3" : "F1";
    StyleParams s{by_runs, 10.5, 15, 1, 5, kDarkText, true, 0};
    if (style == "h1")
      s = {"F2", 17.5, 23, 10, 8, {0.412, 0.2, 0}, true, 0};
    else if (style == "h2")
      s = {"F2", 13.5, 18.5, 9, 5, kDarkText, true, 0};
    else if (style == "h3")
      s = {"F2", 11.5, 16, 6, 4, kDarkText, true, 0};
    else if (style == "quote")
      s = {"F3", 10.5, 15, 5, 6, kGrey, true, 14};
    else if (style == "code")
      s = {"F4", 9.2, 13.5, 5, 6, {0.15, 0.15, 0.15}, false, 0};
    else if (style == "bullet" || style == "ordered")
      s.extra_indent = 14;
    const bool readable = run_colour && contrast_on_white(*run_colour) >= kMinTextContrast;
    const PdfRgb colour = s.run_colour && readable ? *run_colour : s.colour;
    const double indent = para.indent_level * 18.0 + s.extra_indent;
    const size_t per_line = floor_at_least(std::max(w_ - indent, 120.0) / (s.size * 0.5), 16);
    std::string text;
    if (style == "bullet")
      text = "\u2022 ";
    else if (style == "ordered")
      text = std::to_string(ordered_) + ". ";
    text += trim_white_space(joined);
    if (text.empty()) {
      y_ -= 8;
      return;
    }
    const auto lines = wrap_text_lines(text, per_line);
    y_ -= s.before;
    if (y_ - s.line_height < bottom_) page_break();
    if (style == "code") {
      const double height = static_cast<double>(lines.size()) * s.line_height + 8;
      if (y_ - height < bottom_) page_break();
      fill_rect(page_.content, {0.95, 0.94, 0.92}, m_, y_ - height + 10, w_, height);
      stroke_rect(page_.content, 0.6, kRule, m_, y_ - height + 10, w_, height);
    }
    for (const std::string& line : lines) {
      if (y_ - s.line_height < bottom_) page_break();
      if (style == "quote") stroke_line(page_.content, 2, kAccent, m_ + 4, y_ + 9, m_ + 4, y_ - 4);
      push_pdf_text_ctx(ctx_, page_.content, s.font, s.size, m_ + indent, y_, colour, line);
      y_ -= s.line_height;
    }
    if (style == "h1") stroke_line(page_.content, 1, kAccent, m_, y_ + 8, m_ + w_, y_ + 8);
    y_ -= s.after;
  }

  PdfRenderContext ctx_;
  double pw_, ph_, m_, w_, top_, bottom_, y_;
  Page page_;
  std::vector<Page> pages_;
  uint64_t ordered_ = 0;
  std::string error_;  // a limit that stopped the layout
};

}  // namespace

Result<PdfFile> build_docx_pdf_bytes(const document::DocxExportPayload& payload) {
  const document::DocxPageSetup setup = payload.page_setup.value_or(document::DocxPageSetup{});
  Layout layout(setup);
  layout.render(payload);
  if (!layout.error().empty()) return std::unexpected(layout.error());
  auto pages = layout.decorate(payload, setup.watermark);
  auto bytes =
      assemble_pdf_document(payload.title, payload.author, kSubject, pages, layout.context());
  if (!bytes) return std::unexpected(bytes.error());
  return PdfFile{std::move(*bytes), pages.size()};
}

}  // namespace tavro::pdf
