// The word-processing document on A4 or Letter pages: one pass from the top,
// a new page when the next piece does not fit, then the running header,
// watermark, footer and page number on every page. Footnotes stand at the
// foot of the page where their mark is; numbered lists count per level.
#include "core/pdf/pdf.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include "core/pdf/draw.h"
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

// The foot of a page: a short rule, then each footnote's lines in F1 at 8
// points, 10 apart, its number raised before its first line.
constexpr double kNoteSize = 8;
constexpr double kNoteLine = 10;
constexpr double kNoteGap = 8;  // above the first line, holding the rule
constexpr double kNoteIndent = 10;
// A footnote mark after the text: smaller and raised.
constexpr double kMarkScale = 0.62;
constexpr double kMarkRise = 0.38;
// The deepest list level counted on its own; deeper items count with it.
constexpr size_t kMaxListLevel = 8;

// One printed line of a footnote; the first line of a note carries its number.
struct NoteLine {
  std::string number;
  std::string text;
};

// The number of an ordered item at a level: 1, 2 ... at the first level, then
// a, b ... and i, ii ..., again and again, as the document's lists are
// written.
std::string list_number(uint64_t n, size_t level) {
  if (level % 3 == 0) return std::to_string(n);
  if (level % 3 == 1) {
    // a..z, then aa, bb, ...
    const char letter = static_cast<char>('a' + (n - 1) % 26);
    return std::string(static_cast<size_t>((n - 1) / 26 + 1), letter);
  }
  static constexpr std::pair<uint64_t, std::string_view> kRoman[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
  if (n >= 4000) return std::to_string(n);
  std::string out;
  for (const auto& [value, digits] : kRoman) {
    for (; n >= value; n -= value) out += digits;
  }
  return out;
}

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
    // A page's footnotes take at most half of it; the rest continue on the
    // next page's foot.
    max_note_lines_ = std::max<size_t>(
        1, static_cast<size_t>(std::max(0.0, (top_ - 20 - bottom_) / 2 - kNoteGap) / kNoteLine));
  }

  void page_break() {
    draw_notes();
    if (!page_.content.empty() || !page_.image_refs.empty()) {
      pages_.push_back(std::move(page_));
      page_ = Page{};
    }
    y_ = top_ - 20;
    // Footnote lines the last foot had no room for begin this one.
    while (!carried_.empty() && notes_.size() < max_note_lines_) {
      notes_.push_back(std::move(carried_.front()));
      carried_.pop_front();
    }
  }

  void render(const document::DocxExportPayload& p) {
    index_notes(p.comments);
    for (const document::DocxBlock& block : p.blocks) {
      if (!error_.empty()) return;
      if (const auto* para = std::get_if<document::DocxParagraph>(&block)) {
        paragraph(*para);
      } else {
        levels_.clear();
        if (const auto* table = std::get_if<document::DocxTable>(&block))
          this->table(*table);
        else if (std::holds_alternative<document::DocxPageBreak>(block))
          page_break();
        else
          image(std::get<document::DocxImage>(block));
      }
    }
    // Footnote lines that still wait go on pages of their own.
    while (!carried_.empty()) page_break();
    draw_notes();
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
      if (y_ < floor()) {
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
      if (y_ - need < floor()) page_break();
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
    if (y_ - 54 < floor()) page_break();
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
    const std::string number = list_item(style, para.indent_level);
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
      text = number + ". ";
    text += trim_white_space(joined);
    const std::string mark = footnote_marks(para.footnote_ids);
    if (text.empty() && mark.empty()) {
      y_ -= 8;
      return;
    }
    const auto lines = wrap_text_lines(text, per_line);
    y_ -= s.before;
    if (y_ - s.line_height < floor()) page_break();
    if (style == "code") {
      const double height = static_cast<double>(lines.size()) * s.line_height + 8;
      if (y_ - height < floor()) page_break();
      fill_rect(page_.content, {0.95, 0.94, 0.92}, m_, y_ - height + 10, w_, height);
      stroke_rect(page_.content, 0.6, kRule, m_, y_ - height + 10, w_, height);
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      const bool last = i + 1 == lines.size();
      // The last line carries the marks: its page's foot must hold the notes too.
      if (y_ - s.line_height < floor(last ? pending_.size() : 0)) page_break();
      if (style == "quote") stroke_line(page_.content, 2, kAccent, m_ + 4, y_ + 9, m_ + 4, y_ - 4);
      if (last && !mark.empty()) {
        push_pdf_text_parts(
            ctx_, page_.content, s.font, m_ + indent, y_, colour,
            {{lines[i], s.size, 0}, {mark, s.size * kMarkScale, s.size * kMarkRise}});
        take_pending_notes();
      } else {
        push_pdf_text_ctx(ctx_, page_.content, s.font, s.size, m_ + indent, y_, colour, lines[i]);
      }
      y_ -= s.line_height;
    }
    if (style == "h1") stroke_line(page_.content, 1, kAccent, m_, y_ + 8, m_ + w_, y_ + 8);
    y_ -= s.after;
  }

  // The number of an ordered item (empty for any other paragraph), counting
  // per level: an item ends the counts of the levels below it, a bullet at a
  // level ends that level's count, and any other paragraph ends them all.
  std::string list_item(std::string_view style, uint32_t indent_level) {
    if (style != "ordered" && style != "bullet") {
      levels_.clear();
      return {};
    }
    const size_t level = std::min<size_t>(indent_level, kMaxListLevel);
    levels_.resize(level + 1, 0);
    if (style == "bullet") {
      levels_[level] = 0;
      return {};
    }
    return list_number(++levels_[level], level);
  }

  // Footnotes by id: each footnote's own id, then "n" and "fn-n" for the
  // n-th footnote, as the document's writers number them.
  void index_notes(const std::vector<document::DocxComment>& comments) {
    std::vector<const document::DocxComment*> records;
    for (const document::DocxComment& c : comments) {
      if (c.kind != "footnote") continue;
      records.push_back(&c);
      note_texts_.try_emplace(std::string(trim_white_space(c.id)), &c);
    }
    for (size_t n = 1; n <= records.size(); ++n) {
      note_texts_.try_emplace(std::to_string(n), records[n - 1]);
      note_texts_.try_emplace("fn-" + std::to_string(n), records[n - 1]);
    }
  }

  // The marks of a paragraph's footnotes ("1" or "2,3"): numbers in the
  // order of their first mark in the document; a footnote's lines wait in
  // pending_ until the line with its mark is placed.
  std::string footnote_marks(const std::vector<std::string>& ids) {
    std::string marks;
    std::vector<uint64_t> numbers;
    for (const std::string& raw : ids) {
      const std::string id(trim_white_space(raw));
      if (id.empty()) continue;
      const auto [it, first] = note_numbers_.try_emplace(id, note_numbers_.size() + 1);
      if (std::find(numbers.begin(), numbers.end(), it->second) != numbers.end()) continue;
      numbers.push_back(it->second);
      if (!marks.empty()) marks += ',';
      marks += std::to_string(it->second);
      if (!first) continue;
      const auto text = note_texts_.find(id);
      const std::string body(text == note_texts_.end() ? std::string_view()
                                                       : trim_white_space(text->second->text));
      const size_t per_line = floor_at_least((w_ - kNoteIndent) / (kNoteSize * 0.5), 16);
      const auto lines = wrap_text_lines(body, per_line);
      for (size_t i = 0; i < lines.size(); ++i)
        pending_.push_back({i == 0 ? std::to_string(it->second) : std::string(), lines[i]});
    }
    return marks;
  }

  // The lowest baseline text may take: above the page's footnotes, and
  // above `more` footnote lines that are to join them.
  double floor(size_t more = 0) const {
    size_t lines = notes_.size();
    if (carried_.empty()) lines = std::min(lines + more, std::max(lines, max_note_lines_));
    return lines == 0 ? bottom_ : bottom_ + kNoteGap + kNoteLine * static_cast<double>(lines);
  }

  void take_pending_notes() {
    for (NoteLine& line : pending_) {
      if (carried_.empty() && notes_.size() < max_note_lines_)
        notes_.push_back(std::move(line));
      else
        carried_.push_back(std::move(line));
    }
    pending_.clear();
  }

  // The page's footnotes at its foot, under a short rule.
  void draw_notes() {
    if (notes_.empty()) return;
    const double top = floor();
    stroke_line(page_.content, 0.5, kRule, m_, top - 2, m_ + w_ * 0.3, top - 2);
    double y = top - 9;
    for (const NoteLine& line : notes_) {
      if (!line.number.empty()) {
        push_pdf_text_parts(ctx_, page_.content, "F1", m_, y, kDarkText,
                            {{line.number, kNoteSize * kMarkScale, kNoteSize * kMarkRise}});
      }
      push_pdf_text_ctx(ctx_, page_.content, "F1", kNoteSize, m_ + kNoteIndent, y, kDarkText,
                        line.text);
      y -= kNoteLine;
    }
    notes_.clear();
  }

  PdfRenderContext ctx_;
  double pw_, ph_, m_, w_, top_, bottom_, y_;
  Page page_;
  std::vector<Page> pages_;
  std::vector<uint64_t> levels_;  // the count of each list level so far
  std::map<std::string, const document::DocxComment*, std::less<>> note_texts_;
  std::map<std::string, uint64_t, std::less<>> note_numbers_;  // footnote id -> its number
  std::vector<NoteLine> pending_;  // the lines of the notes of the paragraph being placed
  std::vector<NoteLine> notes_;    // at the foot of this page
  std::deque<NoteLine> carried_;   // for the feet of the pages to come
  size_t max_note_lines_ = 1;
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
