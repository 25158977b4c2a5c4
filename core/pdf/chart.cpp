// Vector charts: a framed panel with title and type label, then a pie or
// donut with its legend, or bars, a line or an area over a three-line grid.
#include "core/pdf/draw.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "core/pdf/pdf.h"
#include "core/util/unicode.h"

namespace tavro::pdf {

namespace {

using detail::fill_rect;
using detail::kAccent;
using detail::put_colour;
using detail::put_point;
using detail::stroke_line;
using detail::stroke_rect;

struct Theme {
  PdfRgb panel, border, text, muted, grid, area;
};
constexpr Theme kDark{{0.11, 0.104, 0.098}, {0.24, 0.22, 0.2},  {0.93, 0.91, 0.89},
                      {0.62, 0.6, 0.56},    {0.19, 0.18, 0.17}, {0.32, 0.19, 0.06}};
constexpr Theme kLight{{0.985, 0.98, 0.972}, {0.84, 0.82, 0.79}, {0.12, 0.11, 0.1},
                       {0.46, 0.44, 0.41},   {0.9, 0.88, 0.85},  {0.99, 0.9, 0.8}};
constexpr PdfRgb kOddBar{0.063, 0.725, 0.506};
constexpr PdfRgb kPalette[6] = {kAccent,
                                {0.063, 0.725, 0.506},
                                {0.231, 0.51, 0.965},
                                {0.961, 0.62, 0.043},
                                {0.545, 0.361, 0.965},
                                {0.392, 0.455, 0.545}};
constexpr size_t kMaxPoints = 12;
constexpr size_t kMaxLegendRows = 6;

std::string fixed(double v, int decimals) {
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, res.ptr);
}

size_t floor_count(double v, size_t lo, size_t hi) {
  if (!(v > 0)) return lo;
  const double f = std::floor(v);
  if (f >= static_cast<double>(hi)) return hi;
  return std::max(lo, static_cast<size_t>(f));
}

struct Polygon {
  std::string& out;
  Polygon(std::string& o, PdfRgb c, double x, double y) : out(o) {
    put_colour(out, c);
    out += " rg ";
    put_point(out, x, y);
    out += " m";
  }
  void to(double x, double y) {
    out += ' ';
    put_point(out, x, y);
    out += " l";
  }
  void fill() { out += " h f\n"; }
};

}  // namespace

std::string format_compact_num(double v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "0" : (v > 0 ? "inf" : "-inf");
  const double a = std::fabs(v);
  if (a >= 1'000'000) return fixed(v / 1'000'000, 1) + "M";
  if (a >= 10'000) return fixed(v / 1'000, 1) + "k";
  if (std::fabs(v - std::round(v)) < 0.0001) return fixed(std::round(v), 0);
  return fixed(v, 1);
}

PdfRgb parse_hex_rgb(std::string_view text, PdfRgb fallback) {
  std::string_view s = trim_white_space(text);
  while (s.starts_with('#')) s.remove_prefix(1);
  if (s.size() != 6) return fallback;
  uint8_t bytes[3];
  for (int i = 0; i < 3; ++i) {
    const char* first = s.data() + 2 * i;
    for (int k = 0; k < 2; ++k) {
      const char c = first[k];
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
        return fallback;
      }
    }
    std::from_chars(first, first + 2, bytes[i], 16);
  }
  return {bytes[0] / 255.0, bytes[1] / 255.0, bytes[2] / 255.0};
}

void draw_pdf_vector_chart(PdfRenderContext& ctx, std::string& out, PdfChartBox box,
                           std::string_view title, std::string_view chart_type,
                           const std::vector<std::string>& categories,
                           const std::vector<double>& values, bool dark) {
  const Theme& t = dark ? kDark : kLight;
  const double x = box.x, y = box.y, w = box.w, h = box.h;
  fill_rect(out, t.panel, x, y, w, h);
  stroke_rect(out, 0.8, t.border, x, y, w, h);
  fill_rect(out, kAccent, x, y + h - 2.5, w, 2.5);

  std::string_view shown = trim_white_space(title);
  if (shown.empty()) shown = "Analisi Serie Dati";
  push_pdf_text_ctx(ctx, out, "F2", 9.5, x + 12, y + h - 16, t.text,
                    truncate_chars(shown, floor_count(w / 5.5, 16, SIZE_MAX)));
  const std::string key = to_lower(trim_white_space(chart_type));
  push_pdf_text_ctx(ctx, out, "F4", 7.5, std::max(x + 12, x + w - 82), y + h - 16, kAccent,
                    "VECTOR " + to_upper(key));

  const size_t n = std::min({categories.size(), values.size(), kMaxPoints});
  if (n == 0) {
    push_pdf_text_ctx(ctx, out, "F1", 8.5, x + 14, y + 0.45 * h, t.muted,
                      "Nessuna serie numerica selezionata");
    return;
  }
  const double pi = std::numbers::pi;

  if (key == "pie" || key == "donut") {
    double total = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!std::isnan(values[i])) total += std::fabs(values[i]);
    }
    if (!(total > 0.000000001)) total = 1;  // also an infinite or NaN sum
    if (!std::isfinite(total)) total = 1;
    const double r = std::max(0.44 * std::min(h - 36, 0.44 * w), 18.0);
    const double cx = x + 22 + r, cy = y + 0.48 * (h - 18);
    double a = pi / 2;
    const auto share = [&](size_t i) {
      const double v = std::isnan(values[i]) ? 0 : std::fabs(values[i]);
      const double s = v / total;
      return std::isfinite(s) ? s : 0.0;
    };
    for (size_t i = 0; i < n; ++i) {
      const double s = share(i) * 2 * pi;
      const size_t m =
          std::clamp<size_t>(static_cast<size_t>(std::ceil(std::fabs(s) / 0.15)), 3, 36);
      Polygon poly(out, kPalette[i % 6], cx, cy);
      for (size_t j = 0; j <= m; ++j) {
        const double ang = a - (static_cast<double>(j) / m) * s;
        poly.to(cx + r * std::cos(ang), cy + r * std::sin(ang));
      }
      poly.fill();
      a -= s;
    }
    if (key == "donut") {
      Polygon hole(out, t.panel, cx + 0.52 * r, cy);
      for (int k = 1; k <= 28; ++k) {
        const double ang = (k / 28.0) * 2 * pi;
        hole.to(cx + 0.52 * r * std::cos(ang), cy + 0.52 * r * std::sin(ang));
      }
      hole.fill();
    }
    const double lx = std::min(cx + r + 18, x + 0.52 * w);
    double ly = y + h - 34;
    for (size_t i = 0; i < std::min(n, kMaxLegendRows) && ly >= y + 10; ++i, ly -= 13.5) {
      fill_rect(out, kPalette[i % 6], lx, ly, 7, 7);
      push_pdf_text_ctx(ctx, out, "F1", 7.8, lx + 11, ly, t.text,
                        truncate_chars(categories[i], 18) + " (" + fixed(share(i) * 100, 1) + "%)");
    }
    return;
  }

  const double left = x + 42;
  const double pw = std::max(w - 56, 60.0);
  const double ph = std::max(h - 50, 36.0);
  const double base = y + 22;
  double scale = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!std::isnan(values[i])) scale = std::max(scale, std::fabs(values[i]));
  }
  if (scale < 1) scale = 1;
  for (int k = 0; k < 3; ++k) {
    const double f = 0.5 * k;
    stroke_line(out, 0.5, t.grid, left, base + ph * f, left + pw, base + ph * f);
    push_pdf_text_ctx(ctx, out, "F4", 6.8, x + 6, base + ph * f - 2, t.muted,
                      format_compact_num(f * scale));
  }
  const double slot = pw / static_cast<double>(n);
  const size_t label_limit = floor_count(slot / 4.6, 3, 14);
  const auto ratio = [&](double v) {
    const double r = v / scale;
    return std::isfinite(r) ? r : (r > 0 ? 1.0 : 0.0);
  };

  if (key == "line" || key == "area") {
    std::vector<std::pair<double, double>> pts;
    for (size_t i = 0; i < n; ++i) {
      const double r =
          std::isnan(values[i]) ? 0 : std::clamp(ratio(std::max(values[i], 0.0)), 0.0, 1.0);
      pts.emplace_back(left + (i + 0.5) * slot, base + r * (ph - 8));
    }
    if (n > 1) {
      if (key == "area") {
        Polygon poly(out, t.area, pts.front().first, base);
        for (const auto& [px, py] : pts) poly.to(px, py);
        poly.to(pts.back().first, base);
        poly.fill();
      }
      out += "1.80 w ";
      put_colour(out, kAccent);
      out += " RG ";
      put_point(out, pts[0].first, pts[0].second);
      out += " m";
      for (size_t i = 1; i < n; ++i) {
        out += ' ';
        put_point(out, pts[i].first, pts[i].second);
        out += " l";
      }
      out += " S\n";
    }
    for (size_t i = 0; i < n; ++i) {
      const auto [px, py] = pts[i];
      fill_rect(out, kAccent, px - 2.4, py - 2.4, 4.8, 4.8);
      push_pdf_text_ctx(ctx, out, "F4", 6.8, std::max(px - 10, left), std::min(py + 5, base + ph),
                        t.text, format_compact_num(values[i]));
      push_pdf_text_ctx(ctx, out, "F1", 7, std::max(px - 12, left), base - 11, t.muted,
                        truncate_chars(categories[i], label_limit));
    }
    return;
  }

  const double bw = std::clamp(0.56 * slot, 6.0, 44.0);
  const double offset = (slot - bw) / 2;
  for (size_t i = 0; i < n; ++i) {
    const double bx = left + i * slot + offset;
    const double v = std::isnan(values[i]) ? 0 : std::fabs(values[i]);
    const double bh = std::min(std::max(ratio(v), 0.02), 1.0) * (ph - 10);
    fill_rect(out, i % 2 == 0 ? kAccent : kOddBar, bx, base, bw, bh);
    push_pdf_text_ctx(ctx, out, "F4", 6.8, bx, base + bh + 3, t.text,
                      format_compact_num(values[i]));
    push_pdf_text_ctx(ctx, out, "F1", 7, bx, base - 11, t.muted,
                      truncate_chars(categories[i], label_limit));
  }
}

}  // namespace tavro::pdf
