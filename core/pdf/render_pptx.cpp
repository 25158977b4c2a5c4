// The presentation as one page per slide, of the slide's own size in points
// (960 x 540 for the default 16:9 deck): the background, the elements from
// their percent geometry as flat boxes, text, pictures and charts, and a
// footer naming the deck and the slide. A slide without a background is
// white, and text without a colour of its own takes one that reads on what
// lies behind it.
#include "core/pdf/pdf.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/pdf/draw.h"
#include "core/util/unicode.h"

namespace tavro::pdf {

namespace {

using detail::fill_rect;
using detail::kAccent;
using detail::stroke_rect;

constexpr double kEmuPerPoint = 12700;
// What a slide shows when neither it nor its layout gives a background.
constexpr PdfRgb kWhite{1, 1, 1};
// The fallback of a background colour that does not read.
constexpr PdfRgb kSlideBg{0.067, 0.063, 0.059};
constexpr PdfRgb kElementText{0.918, 0.902, 0.882};
constexpr PdfRgb kElementFill{0.11, 0.10, 0.10};
constexpr PdfRgb kElementFrame{0.22, 0.21, 0.20};
constexpr PdfRgb kPictureFrame{0.25, 0.24, 0.22};
constexpr PdfRgb kMuted{0.62, 0.60, 0.56};
// The muted and accent texts on light backgrounds, dark enough to read.
constexpr PdfRgb kMutedOnLight{0.36, 0.35, 0.33};
constexpr PdfRgb kAccentOnLight{0.66, 0.33, 0.0};

// Table rows: their spacing and text, the lowest baseline a row may take
// (above the footer line), and how close rows may come when a slide cannot
// hold them at full height.
constexpr double kTableRowPitch = 16;
constexpr double kTableText = 10.5;
constexpr double kTableFoot = 26;
constexpr double kMinTableRowPitch = 6;

bool is_dark(PdfRgb c) { return c.r + c.g + c.b < 1.5; }

// The texts drawn on one background.
struct Ink {
  PdfRgb text, muted, accent;
};

Ink ink_on(PdfRgb background) {
  if (is_dark(background)) return {kElementText, kMuted, kAccent};
  return {detail::kDarkText, kMutedOnLight, kAccentOnLight};
}

struct PageBox {
  double w, h;
};
constexpr std::string_view kSubject = "Tavro Deck - PresentationML 16:9 Vector & Raster PDF Export";

size_t floor_chars(double v) {
  if (!(v > 0)) return 0;
  return v >= 1e9 ? static_cast<size_t>(1e9) : static_cast<size_t>(std::floor(v));
}

std::string two_digits(size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02zu", n);
  return buf;
}

void draw_element(PdfRenderContext& ctx, PdfPageSpec& page, const deck::PptxElement& e, PageBox box,
                  PdfRgb slide_bg) {
  const bool dark = is_dark(slide_bg);
  const double h = std::max(e.h / 100 * box.h, 18.0);
  const double y = std::max(box.h - e.y / 100 * box.h - h, 8.0);
  const double x = e.x / 100 * box.w;
  const double w = std::max(e.w / 100 * box.w, 24.0);
  std::string& out = page.content;

  if (e.image_url) {
    if (auto image = decode_data_uri_to_pdf_image(*e.image_url)) {
      const size_t index = ctx.images.size();
      ctx.images.push_back(std::move(*image));
      const std::string name = "Im" + std::to_string(index + 1);
      page.image_refs.emplace_back(name, index);
      detail::draw_image(out, name, w, h, x, y);
      stroke_rect(out, 0.8, kPictureFrame, x, y, w, h);
      return;
    }
  }
  if (e.kind == "chart") {
    // The same points as the chart part of the PPTX writer.
    std::vector<std::string> labels;
    std::vector<double> values;
    for (auto& point : deck::pptx_chart_points(e)) {
      labels.push_back(std::move(point.label));
      values.push_back(point.value);
    }
    draw_pdf_vector_chart(ctx, out, {x, y, w, h}, e.text, e.chart_type.value_or("bar"), labels,
                          values, dark);
    return;
  }
  PdfRgb behind = slide_bg;
  if (e.bg) {
    behind = parse_hex_rgb(*e.bg, kElementFill);
    fill_rect(out, behind, x, y, w, h);
    stroke_rect(out, 0.8, kElementFrame, x, y, w, h);
  } else if (e.kind == "card" || e.kind == "badge" || e.kind == "metric") {
    stroke_rect(out, 0.8, kAccent, x, y, w, h);
  }
  const Ink ink = ink_on(behind);
  const PdfRgb colour = parse_hex_rgb(e.color.value_or(""), ink.text);
  const double size = e.font_size           ? static_cast<double>(*e.font_size)
                      : e.kind == "badge"   ? 10
                      : e.kind == "metric"  ? 28
                      : e.kind == "heading" ? 26
                                            : 14;
  // A zero size draws nothing visible but must not break the line count.
  const size_t per_line = floor_chars(w / (std::max(size, 1.0) * 0.52));
  const double lowest = y + 4;
  const size_t limit = std::max<size_t>(per_line, 10);

  if (e.table_rows) {
    // Cells in even columns, the first row as the header, rows 16 points
    // apart from the top of the frame. A table is as tall as its rows need,
    // whatever its frame says (presentation programs grow the rows to their
    // text), so rows the frame cannot hold go on below it, down to the
    // slide's foot; only where the slide cannot hold them either do the rows
    // close up, their text with them, so that every row prints.
    const auto& rows = *e.table_rows;
    size_t columns = 1;
    for (const auto& row : rows) columns = std::max(columns, row.size());
    const double column_w = (w - 20) / static_cast<double>(columns);
    double b = y + h - 18;
    double pitch = kTableRowPitch;
    const double gaps = rows.size() > 1 ? static_cast<double>(rows.size() - 1) : 0;
    if (gaps > 0 && b - pitch * gaps < lowest && b - pitch * gaps < kTableFoot) {
      // A table whose top lies too low to close up begins higher.
      b = std::min(std::max(b, kTableFoot + kMinTableRowPitch * gaps), box.h - 12);
      pitch = std::max(0.0, (b - kTableFoot) / gaps);
    }
    const double text_size = std::max(1.0, kTableText * std::min(1.0, pitch / kTableRowPitch));
    const size_t cell_chars = std::max<size_t>(floor_chars(column_w / (text_size * 0.52)), 3);
    bool first = true;
    for (const auto& row : rows) {
      for (size_t i = 0; i < row.size(); ++i) {
        if (row[i].empty()) continue;
        // A cell shows its first line.
        const std::string_view cell = std::string_view(row[i]).substr(0, row[i].find('\n'));
        push_pdf_text_ctx(
            ctx, out, first ? "F2" : "F1", text_size, x + 10 + column_w * static_cast<double>(i), b,
            first && !e.color ? ink.accent : colour, truncate_chars(cell, cell_chars));
      }
      first = false;
      b -= pitch;
    }
    return;
  }
  if (e.list_items) {
    // Numbers count within their level and start again under a new parent.
    const bool numbered = e.list_kind == "number";
    std::vector<size_t> counters;
    double b = y + h - 20;
    for (size_t i = 0; i < e.list_items->size(); ++i) {
      if (b < lowest) break;
      const size_t level =
          std::min<size_t>(e.list_levels && i < e.list_levels->size() ? (*e.list_levels)[i] : 0, 8);
      counters.resize(level + 1, 0);
      const size_t n = ++counters[level];
      const std::string mark = numbered ? std::to_string(n) + ". " : "\u2022 ";
      push_pdf_text_ctx(ctx, out, "F1", 12, x + 12 + 16 * static_cast<double>(level), b, colour,
                        mark + truncate_chars((*e.list_items)[i], limit + 8));
      b -= 18;
    }
    return;
  }
  const auto lines = wrap_text_lines(e.text, limit);
  const bool has_sub = e.subtext && !trim_white_space(*e.subtext).empty();
  const auto sub = has_sub ? wrap_text_lines(*e.subtext, std::max<size_t>(floor_chars(w / 6.2), 14))
                           : std::vector<std::string>{};
  double b = e.kind == "badge" ? h * 0.34 + y : y + h - size - 10;
  if (e.valign == "middle" || e.valign == "bottom") {
    // The block of lines stands in the middle or at the foot of the box.
    const double block = static_cast<double>(std::min<size_t>(lines.size(), 3)) * size * 1.22 +
                         static_cast<double>(std::min<size_t>(sub.size(), 3)) * 15;
    const double top = e.valign == "middle" ? y + (h + block) / 2 : y + 10 + block;
    b = std::min(b, top - size);
  }
  const std::string_view font = e.bold.value_or(true) ? "F2" : "F1";
  for (size_t i = 0; i < lines.size() && i < 3; ++i) {
    push_pdf_text_ctx(ctx, out, font, size, x + 12, std::max(b, y + 6), colour, lines[i]);
    b -= size * 1.22;
  }
  if (has_sub) {
    for (size_t i = 0; i < sub.size() && i < 3 && b >= lowest; ++i) {
      push_pdf_text_ctx(ctx, out, "F1", 11.5, x + 12, b, e.color ? ink.muted : colour, sub[i]);
      b -= 15;
    }
  }
}

}  // namespace

Result<PdfFile> build_pptx_pdf_bytes(const deck::PptxPresentation& deck) {
  PdfRenderContext ctx;
  std::vector<PdfPageSpec> pages;
  const size_t total = deck.slides.size();
  const deck::PptxSlideSize size = deck::pptx_slide_size(deck);
  const PageBox box{size.width_emu / kEmuPerPoint, size.height_emu / kEmuPerPoint};
  const std::string footer = "TAVRO DECK BY QUENMAR  |  " + truncate_chars(deck.title, 54);
  for (size_t s = 0; s < total; ++s) {
    const deck::PptxSlide& slide = deck.slides[s];
    PdfPageSpec page{box.w, box.h, {}, {}};
    page.content.reserve(4096);
    const PdfRgb bg = slide.bg ? parse_hex_rgb(*slide.bg, kSlideBg) : kWhite;
    const Ink ink = ink_on(bg);
    fill_rect(page.content, bg, 0, 0, box.w, box.h);
    fill_rect(page.content, kAccent, 0, box.h - 3, box.w, 3);
    for (const deck::PptxElement& e : slide.elements) draw_element(ctx, page, e, box, bg);
    push_pdf_text_ctx(ctx, page.content, "F4", 8.5, 24, 14, ink.muted, footer);
    push_pdf_text_ctx(ctx, page.content, "F4", 8.5, box.w - 88, 14, ink.accent,
                      "SLIDE " + two_digits(s + 1) + "/" + two_digits(total));
    pages.push_back(std::move(page));
  }
  if (pages.empty()) pages.push_back({box.w, box.h, {}, {}});
  auto bytes = assemble_pdf_document(deck.title, deck.author, kSubject, pages, ctx);
  if (!bytes) return std::unexpected(bytes.error());
  return PdfFile{std::move(*bytes), pages.size()};
}

}  // namespace tavro::pdf
