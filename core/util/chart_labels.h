// What a chart's data labels show by each point of a series, and where they
// stand, as both model families hold it; and the words the chart formats
// write for it: an OOXML chart's `c:dLbls` and an OpenDocument chart's
// `chart:data-label-*` and `chart:label-position`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/util/json_bind.h"

namespace tavro {

// Held only where a series shows some label: a record of four falses is
// read as none.
struct ChartLabels {
  bool value = false;     // the point's value
  bool percent = false;   // its share of the whole
  bool category = false;  // its category's name
  bool series = false;    // its series' name
  // "outside", "inside", "center", "near-origin", "avoid-overlap", "top",
  // "bottom", "left" or "right"; unset: the showing program's place.
  std::optional<std::string> position = {};
  bool operator==(const ChartLabels&) const = default;
  bool shows_any() const { return value || percent || category || series; }
};
constexpr auto json_record(std::type_identity<ChartLabels>) {
  using R = ChartLabels;
  constexpr auto d = json::Presence::kDefault;
  return json::record<R>(
      "ChartLabels", json::field("value", &R::value, d), json::field("percent", &R::percent, d),
      json::field("category", &R::category, d), json::field("series", &R::series, d),
      json::field("position", &R::position, d, json::Skip::kIfEmpty));
}

struct ChartLabelPlace {
  std::string_view word, ooxml;
};

// The model's words are the OpenDocument ones.
inline constexpr ChartLabelPlace kChartLabelPlaces[] = {{"outside", "outEnd"},
                                                        {"inside", "inEnd"},
                                                        {"center", "ctr"},
                                                        {"near-origin", "inBase"},
                                                        {"avoid-overlap", "bestFit"},
                                                        {"top", "t"},
                                                        {"bottom", "b"},
                                                        {"left", "l"},
                                                        {"right", "r"}};

constexpr std::string_view label_place_of_ooxml(std::string_view pos) {
  for (const ChartLabelPlace& p : kChartLabelPlaces)
    if (p.ooxml == pos) return p.word;
  return {};
}

constexpr std::string_view label_place_of_odf(std::string_view position) {
  for (const ChartLabelPlace& p : kChartLabelPlaces)
    if (p.word == position) return p.word;
  return {};
}

// The model's one word for a place an OpenDocument chart of `type` names two
// ways: on a bar chart "top" is the place past the bar's end, which OOXML
// calls outEnd (LibreOffice writes outEnd in its own XLSX of such a chart),
// so it reads as "outside", the word the XLSX reader gives that place.
inline void settle_label_place(ChartLabels& labels, std::string_view type) {
  if (type == "bar" && labels.position == "top") labels.position = "outside";
}

// The `c:dLblPos` of a place on a chart of `type` ("bar", "line", "pie",
// "area", "scatter"), stacked or not; empty where that chart cannot put
// labels there (a program refuses such a chart), so the place is left to it.
constexpr std::string_view ooxml_label_place(std::string_view word, std::string_view type,
                                             bool stacked) {
  std::string_view pos;
  for (const ChartLabelPlace& p : kChartLabelPlaces)
    if (p.word == word) pos = p.ooxml;
  if (pos.empty()) return {};
  auto one_of = [&](std::initializer_list<std::string_view> allowed) {
    for (std::string_view a : allowed)
      if (a == pos) return pos;
    return std::string_view();
  };
  if (type == "bar")
    return stacked ? one_of({"ctr", "inEnd", "inBase"})
                   : one_of({"outEnd", "inEnd", "ctr", "inBase"});
  if (type == "pie") return one_of({"bestFit", "ctr", "inEnd", "outEnd"});
  if (type == "line" || type == "scatter") return one_of({"t", "b", "l", "r", "ctr"});
  return {};
}

// A series' `c:dLbls`, where it shows labels; empty where it shows none.
inline std::string ooxml_data_labels(const std::optional<ChartLabels>& labels,
                                     std::string_view type, bool stacked) {
  if (!labels || !labels->shows_any()) return {};
  auto flag = [](std::string_view name, bool on) {
    return "<c:" + std::string(name) + " val=\"" + (on ? "1" : "0") + "\"/>";
  };
  std::string out = "<c:dLbls>";
  const std::string_view pos = ooxml_label_place(labels->position.value_or(""), type, stacked);
  if (!pos.empty()) out += "<c:dLblPos val=\"" + std::string(pos) + "\"/>";
  out += flag("showLegendKey", false) + flag("showVal", labels->value) +
         flag("showCatName", labels->category) + flag("showSerName", labels->series) +
         flag("showPercent", labels->percent) + flag("showBubbleSize", false);
  out += "</c:dLbls>";
  return out;
}

// Reads one child of a `c:dLbls` into `labels` by its local name and its
// `val` (unset: the format's default, true).
inline void read_ooxml_data_label(ChartLabels& labels, std::string_view local,
                                  std::optional<std::string_view> val) {
  const bool on = !val || (*val != "0" && *val != "false");
  if (local == "showVal") labels.value = on;
  if (local == "showPercent") labels.percent = on;
  if (local == "showCatName") labels.category = on;
  if (local == "showSerName") labels.series = on;
  if (local == "delete" && on) labels = ChartLabels{};
  if (local == "dLblPos" && val) {
    if (const std::string_view place = label_place_of_ooxml(*val); !place.empty())
      labels.position = std::string(place);
  }
}

// The attributes of a series' chart properties that show its labels, each
// with a space before it; empty where it shows none.
inline std::string odf_data_labels(const std::optional<ChartLabels>& labels) {
  if (!labels || !labels->shows_any()) return {};
  std::string out;
  const std::string_view number = labels->value && labels->percent ? "value-and-percentage"
                                  : labels->value                  ? "value"
                                  : labels->percent                ? "percentage"
                                                                   : "";
  if (!number.empty()) out += " chart:data-label-number=\"" + std::string(number) + "\"";
  if (labels->category) out += " chart:data-label-text=\"true\"";
  if (labels->series) out += " chart:data-label-series=\"true\"";
  if (const std::string_view place = label_place_of_odf(labels->position.value_or(""));
      !place.empty())
    out += " chart:label-position=\"" + std::string(place) + "\"";
  return out;
}

// Reads one of the attributes above into `labels` by its local name.
inline void read_odf_data_label(ChartLabels& labels, std::string_view local,
                                std::string_view value) {
  if (local == "data-label-number") {
    labels.value = value == "value" || value == "value-and-percentage";
    labels.percent = value == "percentage" || value == "value-and-percentage";
  } else if (local == "data-label-text") {
    labels.category = value == "true";
  } else if (local == "data-label-series") {
    labels.series = value == "true";
  } else if (local == "label-position") {
    if (const std::string_view place = label_place_of_odf(value); !place.empty())
      labels.position = std::string(place);
  }
}

// Reads the attributes above of a `style:chart-properties` start tag (an
// xml::Event) into `labels`, which it creates when the tag has any.
template <class Event, class Unescape>
void read_odf_data_labels(std::optional<ChartLabels>& labels, const Event& tag, Unescape unescape) {
  auto it = tag.attributes();
  for (auto a = it.next(); a; a = it.next()) {
    if (!*a) continue;
    const std::string_view local = (*a)->local_name();
    if (!local.starts_with("data-label-") && local != "label-position") continue;
    if (auto value = unescape((*a)->raw_value)) {
      if (!labels) labels.emplace();
      read_odf_data_label(*labels, local, *value);
    }
  }
}

}  // namespace tavro
