#include "core/deck/model.h"

#include <algorithm>
#include <cmath>

#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::deck {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::optional<double> finite_number(std::string_view text) {
  auto v = parse_f64(text);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// A value cell or piece: trimmed, without currency, percent signs and spaces.
std::string strip_value(std::string_view text) {
  std::string s(trim_white_space(text));
  replace_all(s, "\xE2\x82\xAC", "");  // euro sign
  replace_all(s, "$", "");
  replace_all(s, "%", "");
  replace_all(s, " ", "");
  return s;
}

std::vector<PptxChartPoint> points_from_rows(const std::vector<std::vector<std::string>>& rows) {
  std::vector<PptxChartPoint> points;
  size_t first = 0;
  if (rows.size() >= 2 && rows[0].size() >= 2) {
    std::string probe(trim_white_space(rows[0][1]));
    replace_all(probe, ",", ".");
    if (!finite_number(probe)) first = 1;
  }
  for (size_t i = first; i < rows.size(); ++i) {
    const auto& row = rows[i];
    if (row.size() < 2) continue;
    std::string value = strip_value(row[1]);
    replace_all(value, ",", ".");
    points.push_back({std::string(trim_white_space(row[0])), finite_number(value).value_or(0)});
  }
  return points;
}

std::vector<PptxChartPoint> points_from_subtext(std::string_view subtext) {
  std::vector<PptxChartPoint> points;
  size_t start = 0;
  for (;;) {
    const size_t comma = subtext.find(',', start);
    const std::string_view piece = subtext.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const size_t colon = piece.find(':');
    if (colon != std::string_view::npos) {
      points.push_back({std::string(trim_white_space(piece.substr(0, colon))),
                        finite_number(strip_value(piece.substr(colon + 1))).value_or(0)});
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return points;
}

}  // namespace

std::vector<PptxChartPoint> pptx_chart_points(const PptxElement& element) {
  if (element.table_rows && !element.table_rows->empty()) {
    auto points = points_from_rows(*element.table_rows);
    if (!points.empty()) return points;
  }
  if (element.subtext) {
    auto points = points_from_subtext(*element.subtext);
    if (!points.empty()) return points;
  }
  // A chart whose file gave it a table gave it its data, if none: the
  // built-in series is only for a chart made here without any.
  if (element.table_rows) return {};
  return {{"Q1", 420}, {"Q2", 510}, {"Q3", 615}, {"Q4", 740}};
}

std::vector<std::vector<std::string>> pptx_chart_rows(
    const std::vector<std::string>& categories, const std::vector<std::string>& series_names,
    const std::vector<std::vector<std::string>>& series_values, std::string_view title) {
  std::vector<std::vector<std::string>> rows;
  size_t n = categories.size();
  for (const auto& values : series_values) n = std::max(n, values.size());
  if (n == 0) return rows;
  const size_t series = std::max<size_t>(series_values.size(), 1);
  auto name_of = [&](size_t k) {
    return k < series_names.size() ? series_names[k] : std::string();
  };
  const std::string first = name_of(0);
  const bool named = !first.empty() && first != title;
  rows.push_back(
      {std::string(kChartCategoryHeader), named ? first : std::string(kChartValueHeader)});
  for (size_t k = 1; k < series; ++k)
    rows[0].push_back(!name_of(k).empty() ? name_of(k) : "Serie " + std::to_string(k + 1));
  for (size_t j = 0; j < n; ++j) {
    std::vector<std::string> row = {j < categories.size() ? categories[j]
                                                          : "Voce " + std::to_string(j + 1)};
    for (size_t k = 0; k < series; ++k) {
      const bool has = k < series_values.size() && j < series_values[k].size();
      row.push_back(has ? series_values[k][j] : "0");
    }
    rows.push_back(std::move(row));
  }
  // A name that reads as a number would turn the header into a data row.
  PptxElement with_header, without_header;
  with_header.table_rows = rows;
  without_header.table_rows.emplace(rows.begin() + 1, rows.end());
  if (pptx_chart_points(with_header) != pptx_chart_points(without_header))
    rows[0][1] = std::string(kChartValueHeader);
  return rows;
}

std::string pptx_chart_title(const PptxElement& element) {
  std::string_view title = trim_white_space(element.text);
  return title.empty() ? std::string(kDefaultChartTitle) : std::string(title);
}

}  // namespace tavro::deck
