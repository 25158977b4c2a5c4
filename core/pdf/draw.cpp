#include "core/pdf/draw.h"

#include <charconv>
#include <cmath>
#include <initializer_list>

#include "core/util/unicode.h"

namespace tavro::pdf::detail {

namespace {

void put_fixed(std::string& out, double v, int decimals) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  // "-0.00" reads as zero; write it as such.
  if (text.starts_with('-') && text.find_first_not_of("-0.") == std::string_view::npos) {
    text.remove_prefix(1);
  }
  out.append(text);
}

double clamp_num(double v) {
  if (std::isnan(v)) return 0;
  if (v > kMaxContentNumber) return kMaxContentNumber;
  if (v < -kMaxContentNumber) return -kMaxContentNumber;
  return v;
}

double clamp_unit(double v) {
  if (!(v > 0)) return 0;  // NaN and negatives
  return v > 1 ? 1 : v;
}

}  // namespace

void put_num(std::string& out, double v) { put_fixed(out, clamp_num(v), 2); }

std::string num(double v) {
  std::string s;
  put_num(s, v);
  return s;
}

void put_colour(std::string& out, PdfRgb c) {
  put_fixed(out, clamp_unit(c.r), 3);
  out += ' ';
  put_fixed(out, clamp_unit(c.g), 3);
  out += ' ';
  put_fixed(out, clamp_unit(c.b), 3);
}

namespace {
// The numbers, one space between each.
void put_nums(std::string& out, std::initializer_list<double> values) {
  bool first = true;
  for (const double v : values) {
    if (!first) out += ' ';
    first = false;
    put_num(out, v);
  }
}

// The line width and colour that the next stroke takes.
void put_stroke(std::string& out, double width, PdfRgb c) {
  put_num(out, width);
  out += " w ";
  put_colour(out, c);
  out += " RG ";
}
}  // namespace

void put_point(std::string& out, double x, double y) { put_nums(out, {x, y}); }

void fill_rect(std::string& out, PdfRgb c, double x, double y, double w, double h) {
  put_colour(out, c);
  out += " rg ";
  put_nums(out, {x, y, w, h});
  out += " re f\n";
}

void stroke_rect(std::string& out, double width, PdfRgb c, double x, double y, double w, double h) {
  put_stroke(out, width, c);
  put_nums(out, {x, y, w, h});
  out += " re S\n";
}

void stroke_line(std::string& out, double width, PdfRgb c, double x1, double y1, double x2,
                 double y2) {
  put_stroke(out, width, c);
  put_point(out, x1, y1);
  out += " m ";
  put_point(out, x2, y2);
  out += " l S\n";
}

void draw_image(std::string& out, std::string_view name, double w, double h, double x, double y) {
  out += "q ";
  put_num(out, w);
  out += " 0 0 ";
  put_nums(out, {h, x, y});
  out += " cm /";
  out += name;
  out += " Do Q\n";
}

bool is_wide(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  // East Asian wide and full-width characters, and the emoji blocks.
  static constexpr Range kWide[] = {
      {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
      {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
      {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
      {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF},
      {0x1FA70, 0x1FAFF}, {0x20000, 0x3FFFD},
  };
  for (const Range& r : kWide) {
    if (c < r.first) return false;
    if (c <= r.last) return true;
  }
  return false;
}

size_t columns(std::string_view text) {
  size_t n = 0;
  for (size_t pos = 0; pos < text.size();) n += is_wide(decode_utf8(text, pos)) ? 2 : 1;
  return n;
}

}  // namespace tavro::pdf::detail
