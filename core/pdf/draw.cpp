#include "core/pdf/draw.h"

#include <charconv>
#include <cmath>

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
void put_box(std::string& out, double x, double y, double w, double h) {
  put_num(out, x);
  out += ' ';
  put_num(out, y);
  out += ' ';
  put_num(out, w);
  out += ' ';
  put_num(out, h);
}
}  // namespace

void fill_rect(std::string& out, PdfRgb c, double x, double y, double w, double h) {
  put_colour(out, c);
  out += " rg ";
  put_box(out, x, y, w, h);
  out += " re f\n";
}

void stroke_rect(std::string& out, double width, PdfRgb c, double x, double y, double w, double h) {
  put_num(out, width);
  out += " w ";
  put_colour(out, c);
  out += " RG ";
  put_box(out, x, y, w, h);
  out += " re S\n";
}

void stroke_line(std::string& out, double width, PdfRgb c, double x1, double y1, double x2,
                 double y2) {
  put_num(out, width);
  out += " w ";
  put_colour(out, c);
  out += " RG ";
  put_num(out, x1);
  out += ' ';
  put_num(out, y1);
  out += " m ";
  put_num(out, x2);
  out += ' ';
  put_num(out, y2);
  out += " l S\n";
}

void draw_image(std::string& out, std::string_view name, double w, double h, double x, double y) {
  out += "q ";
  put_num(out, w);
  out += " 0 0 ";
  put_num(out, h);
  out += ' ';
  put_num(out, x);
  out += ' ';
  put_num(out, y);
  out += " cm /";
  out += name;
  out += " Do Q\n";
}

size_t char_count(std::string_view text) { return count_code_points(text); }

}  // namespace tavro::pdf::detail
