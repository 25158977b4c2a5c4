// A chart legend's place as both model families name it ("bottom", "top",
// "left", "right", "top-right"), and as the chart formats write it: an
// OOXML chart's `c:legendPos` and an OpenDocument chart's
// `chart:legend-position`. A place one side does not name maps to empty.
#pragma once

#include <string_view>

namespace tavro {

struct ChartLegendPlace {
  std::string_view word, ooxml, odf;
};

inline constexpr ChartLegendPlace kChartLegendPlaces[] = {{"bottom", "b", "bottom"},
                                                          {"top", "t", "top"},
                                                          {"left", "l", "start"},
                                                          {"right", "r", "end"},
                                                          {"top-right", "tr", "top-end"}};

// The place whose `from` field is `value`, given as its `to` field.
constexpr std::string_view chart_legend_as(std::string_view value,
                                           std::string_view ChartLegendPlace::*from,
                                           std::string_view ChartLegendPlace::*to) {
  for (const ChartLegendPlace& place : kChartLegendPlaces)
    if (place.*from == value) return place.*to;
  return {};
}

constexpr std::string_view legend_of_ooxml(std::string_view pos) {
  return chart_legend_as(pos, &ChartLegendPlace::ooxml, &ChartLegendPlace::word);
}
constexpr std::string_view ooxml_legend(std::string_view word) {
  return chart_legend_as(word, &ChartLegendPlace::word, &ChartLegendPlace::ooxml);
}
constexpr std::string_view legend_of_odf(std::string_view position) {
  return chart_legend_as(position, &ChartLegendPlace::odf, &ChartLegendPlace::word);
}
constexpr std::string_view odf_legend(std::string_view word) {
  return chart_legend_as(word, &ChartLegendPlace::word, &ChartLegendPlace::odf);
}

}  // namespace tavro
