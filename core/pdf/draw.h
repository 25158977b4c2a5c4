// Content-stream drawing shared by the renderers and the charts: every number
// goes through put_num / put_colour, so nothing non-finite or out of range
// reaches a stream.
#pragma once

#include <string>
#include <string_view>

#include "core/pdf/pdf.h"

namespace tavro::pdf::detail {

// The colours every page shares: the orange accent and the dark text.
inline constexpr PdfRgb kAccent{0.976, 0.506, 0.02};
inline constexpr PdfRgb kDarkText{0.102, 0.102, 0.102};

// Two decimals, clamped to +-kMaxContentNumber, NaN as 0.
void put_num(std::string& out, double v);
std::string num(double v);
// Three decimals, clamped to 0..1.
void put_colour(std::string& out, PdfRgb c);
// A point: "x y", each through put_num.
void put_point(std::string& out, double x, double y);

void fill_rect(std::string& out, PdfRgb c, double x, double y, double w, double h);
void stroke_rect(std::string& out, double width, PdfRgb c, double x, double y, double w, double h);
void stroke_line(std::string& out, double width, PdfRgb c, double x1, double y1, double x2,
                 double y2);
void draw_image(std::string& out, std::string_view name, double w, double h, double x, double y);

// Whether a character takes about an em (CJK, emoji), twice a Latin letter.
bool is_wide(char32_t c);
// The width of a UTF-8 text in columns: a character one, a wide one two.
size_t columns(std::string_view text);

}  // namespace tavro::pdf::detail
