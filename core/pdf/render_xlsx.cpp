// The workbook on landscape A4 pages: each sheet's used area as a ruled grid
// with column letters and row numbers (at most 10 columns and 180 rows),
// then its first two charts below the grid or on a page of their own.
// Formulas are recalculated on a copy first.
#include "core/pdf/pdf.h"

#include <algorithm>
#include <cmath>

#include "core/calc/calc.h"
#include "core/pdf/draw.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::pdf {

namespace {

using detail::fill_rect;
using detail::kAccent;
using detail::kDarkText;
using detail::stroke_line;
using detail::stroke_rect;

constexpr double kPageW = 841.89, kPageH = 595.28;
constexpr PdfRgb kLightHeading{0.918, 0.902, 0.882};
constexpr PdfRgb kHeaderFill{0.92, 0.90, 0.88};
constexpr PdfRgb kRowFill{0.95, 0.94, 0.92};
constexpr PdfRgb kGridLine{0.82, 0.80, 0.77};
constexpr PdfRgb kMuted{0.45, 0.43, 0.40};
constexpr std::string_view kSubject = "Tavro Sheet - SpreadsheetML Vector Grid & Chart PDF Export";
constexpr std::string_view kCredit =
    "Tavro Sheet by Quenmar \u00b7 motore SpreadsheetML \u00b7 valutatore di formule a grafo "
    "delle dipendenze \u00b7 ISO 32000-1";
constexpr uint64_t kMaxPrintedColumns = 10;
constexpr uint64_t kMaxPrintedRows = 180;
constexpr size_t kMaxChartsPerSheet = 2;

std::string cut(std::string_view text, size_t n) { return truncate_chars(text, n); }

std::string cell_text(const workbook::XlsxCell& cell) {
  std::string_view t = trim_white_space(cell.display);
  if (t.empty()) t = trim_white_space(cell.raw);
  return std::string(t);
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

void draw_charts(PdfRenderContext& ctx, std::string& out, const workbook::XlsxWorkbook& book,
                 const workbook::XlsxSheet& sheet, double gap, double bottom, double height) {
  const size_t n = std::min(sheet.charts.size(), kMaxChartsPerSheet);
  const double width = (773.89 - (n - 1) * gap) / n;
  for (size_t i = 0; i < n; ++i) {
    const workbook::XlsxEmbeddedChart& chart = sheet.charts[i];
    const auto series =
        extract_sheet_chart_series(book, sheet, chart.categories_range, chart.values_range);
    draw_pdf_vector_chart(ctx, out, {34 + i * (width + gap), bottom, width, height}, chart.title,
                          chart.chart_type, series.labels, series.values, false);
  }
}

const workbook::XlsxSheet* sheet_named(const workbook::XlsxWorkbook& book, std::string_view name) {
  for (const auto& s : book.sheets) {
    if (s.name == name) return &s;
  }
  for (const auto& s : book.sheets) {  // sheet names compare without case
    if (to_lower(s.name) == to_lower(name)) return &s;
  }
  return nullptr;
}

void render_sheet(PdfRenderContext& ctx, std::vector<PdfPageSpec>& pages,
                  const workbook::XlsxWorkbook& book, size_t index) {
  const workbook::XlsxSheet& sheet = book.sheets[index];
  uint64_t used_cols = 0, used_rows = 0;
  for (const auto& [key, cell] : sheet.cells) {
    if (trim_white_space(cell.raw).empty() && trim_white_space(cell.display).empty()) continue;
    auto at = workbook::cell_ref_to_coords(key);
    if (!at) continue;
    used_cols = std::max(used_cols, at->col + 1);
    used_rows = std::max(used_rows, at->row + 1);
  }
  const uint64_t cols = std::clamp<uint64_t>(used_cols, 4, kMaxPrintedColumns);
  const double cw = 745.89 / static_cast<double>(cols);
  const size_t limit = std::max<size_t>(static_cast<size_t>(std::floor(cw / 4.8)), 6);
  const uint64_t rows = std::clamp<uint64_t>(used_rows, 8, kMaxPrintedRows);
  const bool has_charts = !sheet.charts.empty();
  const uint64_t per_page = used_rows < 14 && has_charts ? 13 : 24;
  std::vector<std::string> letters;
  for (uint64_t c = 0; c < cols; ++c) letters.push_back(workbook::col_index_to_letter(c));
  const std::string heading = "TAVRO SHEET  |  " + cut(book.title, 42) + "  -  Foglio " +
                              std::to_string(index + 1) + "/" + std::to_string(book.sheets.size()) +
                              ": " + cut(sheet.name, 32);
  bool charts_drawn = false;
  for (uint64_t first = 1; first <= rows; first += per_page) {
    const uint64_t last = std::min(rows, first + per_page - 1);
    PdfPageSpec page{kPageW, kPageH, {}, {}};
    std::string& out = page.content;
    out.reserve(6144);
    fill_rect(out, kDarkText, 34, 537.28, 773.89, 24);
    stroke_line(out, 1.5, kAccent, 34, 537.28, 807.89, 537.28);
    push_pdf_text_ctx(ctx, out, "F2", 10, 44, 545.28, kAccent, heading);
    push_pdf_text_ctx(ctx, out, "F4", 8, 632.89, 545.28, kLightHeading,
                      "RIGHE " + std::to_string(first) + "-" + std::to_string(last) + " / " +
                          std::to_string(sheet.rows) + " TOT");
    fill_rect(out, kHeaderFill, 34, 513.28, 773.89, 18);
    stroke_rect(out, 0.5, kGridLine, 34, 513.28, 28, 18);
    for (uint64_t c = 0; c < cols; ++c) {
      stroke_rect(out, 0.5, kGridLine, 62 + c * cw, 513.28, cw, 18);
      push_pdf_text_ctx(ctx, out, "F2", 8.5, 62 + c * cw + 0.45 * cw, 518.28, kDarkText,
                        letters[c]);
    }
    double y = 513.28;
    for (uint64_t r = first; r <= last; ++r) {
      y = 513.28 - 18.0 * static_cast<double>(r - first + 1);
      fill_rect(out, kRowFill, 34, y, 28, 18);
      stroke_rect(out, 0.5, kGridLine, 34, y, 28, 18);
      push_pdf_text_ctx(ctx, out, "F4", 7.5, 39, y + 5, kMuted, std::to_string(r));
      for (uint64_t c = 0; c < cols; ++c) {
        const double x = 62 + c * cw;
        auto it = sheet.cells.find(letters[c] + std::to_string(r));
        if (it == sheet.cells.end()) {
          stroke_rect(out, 0.5, kGridLine, x, y, cw, 18);
          continue;
        }
        const workbook::XlsxCell& cell = it->second;
        const workbook::XlsxCellStyle& style = cell.style.get();
        if (style.bg) fill_rect(out, parse_hex_rgb(*style.bg, {1, 1, 1}), x, y, cw, 18);
        stroke_rect(out, 0.5, kGridLine, x, y, cw, 18);
        const std::string text = cell_text(cell);
        if (text.empty()) continue;
        const std::string shown = cut(text, limit);
        PdfRgb colour = kDarkText;
        if (style.fg)
          colour = parse_hex_rgb(*style.fg, kDarkText);
        else if (style.bg && style.bg->size() >= 2 &&
                 (style.bg->starts_with("#1") || style.bg->starts_with("#2")))
          colour = kRowFill;
        const bool numeric = cell.numeric.has_value();
        const std::string_view font = style.bold ? "F2" : numeric ? "F4" : "F1";
        const std::string_view align = style.align ? std::string_view(*style.align) : "";
        const bool right = numeric ? align != "left" : align == "right";
        const double tx =
            right ? std::max(x + 3, x + cw - 4.5 * static_cast<double>(detail::columns(shown)) - 5)
                  : x + 4;
        push_pdf_text_ctx(ctx, out, font, 8.2, tx, y + 5, colour, shown);
      }
    }
    if (last == rows && has_charts && y > 249) {
      draw_charts(ctx, out, book, sheet, 14, 44, std::clamp(y - 58, 155.0, 225.0));
      charts_drawn = true;
    }
    push_pdf_text_ctx(ctx, out, "F1", 7.8, 34, 22, kMuted, kCredit);
    pages.push_back(std::move(page));
  }
  if (has_charts && !charts_drawn) {
    PdfPageSpec page{kPageW, kPageH, {}, {}};
    page.content.reserve(4096);
    fill_rect(page.content, kDarkText, 34, 537.28, 773.89, 24);
    push_pdf_text_ctx(ctx, page.content, "F2", 10, 44, 545.28, kAccent,
                      "TAVRO SHEET ANALYTICS  |  " + truncate_chars(sheet.name, 36) +
                          "  -  Grafici DrawingML (" + std::to_string(sheet.charts.size()) + ")");
    draw_charts(ctx, page.content, book, sheet, 16, 50, 380);
    pages.push_back(std::move(page));
  }
}

}  // namespace

std::optional<std::string> range_sheet_name(std::string_view range) {
  const std::string_view text = trim_white_space(range);
  const size_t bang = text.rfind('!');
  if (bang == std::string_view::npos) return std::nullopt;
  std::string_view name = trim_white_space(text.substr(0, bang));
  if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'') {
    std::string unquoted(name.substr(1, name.size() - 2));
    replace_all(unquoted, "''", "'");
    return unquoted;
  }
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::vector<std::string> expand_sheet_range_coords(std::string_view range) {
  std::string_view text = trim_white_space(range);
  if (const size_t bang = text.rfind('!'); bang != std::string_view::npos)
    text = text.substr(bang + 1);
  std::string s(text);
  std::erase(s, '$');
  std::vector<std::string> out;
  if (const size_t colon = s.find(':'); colon != std::string::npos) {
    auto a = workbook::cell_ref_to_coords(trim_white_space(std::string_view(s).substr(0, colon)));
    auto b = workbook::cell_ref_to_coords(trim_white_space(std::string_view(s).substr(colon + 1)));
    if (a && b) {
      const uint64_t r0 = std::min(a->row, b->row), r1 = std::max(a->row, b->row);
      const uint64_t c0 = std::min(a->col, b->col), c1 = std::max(a->col, b->col);
      for (uint64_t r = r0; r <= r1 && out.size() < kMaxChartRangeCells; ++r) {
        for (uint64_t c = c0; c <= c1 && out.size() < kMaxChartRangeCells; ++c) {
          out.push_back(workbook::coords_to_cell_ref(r, c));
        }
      }
      return out;
    }
  }
  if (workbook::cell_ref_to_coords(s)) out.push_back(ascii_upper(s));
  return out;
}

SheetChartSeries extract_sheet_chart_series(const workbook::XlsxWorkbook& book,
                                            const workbook::XlsxSheet& sheet,
                                            std::string_view categories_range,
                                            std::string_view values_range) {
  // A range reads the sheet it names; one naming a sheet that does not exist
  // reads no cells.
  const auto source = [&](std::string_view range) -> const workbook::XlsxSheet* {
    auto name = range_sheet_name(range);
    return name ? sheet_named(book, *name) : &sheet;
  };
  const workbook::XlsxSheet* cat_sheet = source(categories_range);
  const workbook::XlsxSheet* val_sheet = source(values_range);
  const auto cats = expand_sheet_range_coords(categories_range);
  const auto vals = expand_sheet_range_coords(values_range);
  const auto cell_at = [](const workbook::XlsxSheet* s, const std::vector<std::string>& refs,
                          size_t j) -> const workbook::XlsxCell* {
    if (!s || j >= refs.size()) return nullptr;
    auto it = s->cells.find(refs[j]);
    return it == s->cells.end() ? nullptr : &it->second;
  };
  SheetChartSeries out;
  const size_t n = std::max(cats.size(), vals.size());
  for (size_t j = 0; j < n; ++j) {
    std::string label;
    if (const auto* cell = cell_at(cat_sheet, cats, j)) label = cell_text(*cell);
    if (label.empty()) label = "#" + std::to_string(j + 1);
    double value = 0;
    if (const auto* cell = cell_at(val_sheet, vals, j)) {
      if (cell->numeric) {
        value = *cell->numeric;
      } else {
        std::string t = cell->display;
        replace_all(t, "\u20AC", "");
        std::erase(t, '$');
        std::erase(t, '%');
        std::erase(t, ' ');
        std::replace(t.begin(), t.end(), ',', '.');
        value = parse_f64(t).value_or(0);
      }
    }
    if (!std::isfinite(value)) value = 0;
    out.labels.push_back(std::move(label));
    out.values.push_back(value);
  }
  return out;
}

Result<PdfFile> build_xlsx_pdf_bytes(const workbook::XlsxWorkbook& workbook) {
  // The recalculation only rewrites formula cells: a workbook without any is
  // printed as it is, without the copy.
  bool has_formulas = false;
  for (const auto& sheet : workbook.sheets) {
    for (const auto& [key, cell] : sheet.cells) {
      if (cell.formula) {
        has_formulas = true;
        break;
      }
    }
    if (has_formulas) break;
  }
  std::optional<workbook::XlsxWorkbook> copy;
  if (has_formulas) {
    copy = workbook;
    calc::evaluate_workbook_formulas(*copy);
  }
  const workbook::XlsxWorkbook& book = copy ? *copy : workbook;
  PdfRenderContext ctx;
  std::vector<PdfPageSpec> pages;
  for (size_t i = 0; i < book.sheets.size(); ++i) render_sheet(ctx, pages, book, i);
  if (pages.empty()) pages.push_back({kPageW, kPageH, {}, {}});
  auto bytes = assemble_pdf_document(book.title, "Quenmar S.r.l.", kSubject, pages, ctx);
  if (!bytes) return std::unexpected(bytes.error());
  return PdfFile{std::move(*bytes), pages.size()};
}

}  // namespace tavro::pdf
