// The presentation model: a deck of slides, each a list of positioned
// elements, with geometry in percent of the deck's slide size (16:9 unless
// the source file gives another).
//
// The PPTX, ODP and PDF modules all read or write this model, so it lives
// apart from any of their readers. It owns the records, their JSON form, the
// default transition, and the one rule that turns a chart element into data
// points, so that every output of a chart shows the same numbers. It does not
// own file formats, rendering or any validation of colours and identifiers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/chart_labels.h"
#include "core/util/json_bind.h"
#include "core/util/kept_form.h"
#include "core/util/result.h"

namespace tavro::deck {

struct PptxElement {
  std::string id;
  std::string kind;  // "heading", "card", "metric", "badge", "image", "chart", "list", "table"
  std::string text;
  std::optional<std::string> subtext;
  double x = 0;  // percent of the slide width
  double y = 0;  // percent of the slide height, from the top
  double w = 0;
  double h = 0;
  std::optional<std::string> color;       // "#RRGGBB" text colour
  std::optional<std::string> bg;          // "#RRGGBB" fill colour
  std::optional<std::string> shape_type;  // "rect", "pill", "ellipse", "line", "arrow-..."
  std::optional<std::string> image_url;   // data URL
  std::optional<uint32_t> font_size;      // points
  std::optional<std::string> align;       // "left", "center", "right"
  std::optional<std::vector<std::vector<std::string>>> table_rows;
  std::optional<std::vector<std::string>> list_items;  // with list_kind and list_levels below
  std::optional<std::string> chart_type;  // "bar", "line", "pie", "donut", "area", "scatter"
  std::optional<std::string> animation;
  std::optional<uint32_t> animation_delay_ms;
  bool locked = false;
  std::optional<std::string> group_id;
  // How a list marks its items: "bullet" or "number"; absent means bullets.
  std::optional<std::string> list_kind;
  // Indent level of each list item, 0 for the outermost; absent means all 0.
  // A missing entry counts as 0.
  std::optional<std::vector<uint32_t>> list_levels;
  // Where the text stands in its box: "top", "middle" or "bottom"; absent
  // means top.
  std::optional<std::string> valign;
  // Whether the main text is bold; absent means bold, as the deck writers
  // draw a main text.
  std::optional<bool> bold;
  // A chart's series drawn as another type than the chart's own (a line
  // over bars): the type of each series, in order; absent when every
  // series is of the chart's type.
  std::optional<std::vector<std::string>> chart_series_types;
  // How a chart's bars, lines or areas of several series stand: "stacked"
  // or "percent" (stacked to a whole); absent means side by side.
  std::optional<std::string> chart_grouping;
  // "bar" when a bar chart's bars lie across; absent means they stand up as
  // columns.
  std::optional<std::string> chart_bar_dir;
  // The fill of each series of a chart, in order, as its file gave it
  // ("#RRGGBB"; empty for a series it gives none of its own); absent when it
  // gives none, and the program that shows the chart colours it.
  std::optional<std::vector<std::string>> chart_series_colors;
  // Where a chart's legend stands: "bottom", "top", "left", "right" or
  // "top-right", as its file placed it; absent: where the writer puts it.
  std::optional<std::string> chart_legend;
  // What each series' data labels show and where, in the order of the
  // series (one showing none for a series without); absent when no series
  // shows any.
  std::optional<std::vector<ChartLabels>> chart_series_labels = {};
  // What the file that the element was read from wrote of it and the model
  // holds only in part (the shape's XML, its relationships, a chart part),
  // with the digest of pptx_element_modelled() as read. Elements made here
  // have none.
  std::optional<KeptForm> kept;

  bool operator==(const PptxElement&) const = default;
};

// The transition a slide takes when its JSON names none.
std::string default_transition();

struct PptxSlide {
  std::string id;
  std::string title;
  std::string subtitle;
  std::string layout;
  std::string notes;
  std::string transition = default_transition();  // "fade", "push", "wipe", "zoom"
  std::optional<std::string> bg;
  std::vector<PptxElement> elements;
  // Set when the slide is left out of the show (it stays in the deck).
  std::optional<bool> hidden;
  // The name of the master in the deck's `masters` the slide stands on.
  std::optional<std::string> master;
  // Set when the slide shows the slide number at its master's place: the
  // name its file gave that shape (empty for none).
  std::optional<std::string> slide_number;
  // What the slide's file wrote of the slide itself and the model holds only
  // in part (its layout, background and transition as written, the shapes
  // no element stands for), with the digest of pptx_slide_modelled() as
  // read. Slides made here have none.
  std::optional<KeptForm> kept;

  bool operator==(const PptxSlide&) const = default;
};

// What a deck read from a file draws on every slide of one master, as far
// as the model holds it: its shapes (a bar, a text), and a slide number as
// an element of kind "slide-number" at its place. Read from a PPTX's
// masters and layouts or an ODP's master pages, written by the other
// format's writer.
struct PptxMaster {
  std::string name = {};
  std::vector<PptxElement> elements = {};

  bool operator==(const PptxMaster&) const = default;
};

// The slide size a deck has when its file gives none: 16:9, 13.333 x 7.5 in.
inline constexpr uint32_t kDefaultSlideWidthEmu = 12192000;
inline constexpr uint32_t kDefaultSlideHeightEmu = 6858000;
// The sizes presentation programs accept for a slide side: 1 to 56 in.
inline constexpr uint32_t kMinSlideSideEmu = 914400;
inline constexpr uint32_t kMaxSlideSideEmu = 51206400;

struct PptxPresentation {
  std::string title = {};
  std::string author = {};
  std::vector<PptxSlide> slides = {};
  std::string engine = {};
  // The slide size in EMU (914400 to the inch), as the source file gives it;
  // every percentage of the deck refers to it.
  uint32_t slide_width_emu = kDefaultSlideWidthEmu;
  uint32_t slide_height_emu = kDefaultSlideHeightEmu;
  // Package entries the model does not represent: name -> Base64 of the bytes.
  std::map<std::string, std::string, std::less<>> passthrough_parts = {};
  std::vector<std::string> passthrough_content_types = {};
  // The masters the slides stand on, for the formats that do not keep the
  // file's own; decks made here have none.
  std::vector<PptxMaster> masters = {};
  // What the file wrote of the deck as a whole and the model does not hold
  // (its masters and their relationships), written back whatever the user
  // does to the slides. Decks made here have none.
  std::optional<KeptForm> kept = {};

  bool operator==(const PptxPresentation&) const = default;
};

constexpr auto json_record(std::type_identity<PptxElement>) {
  using R = PptxElement;
  using json::field;
  return json::record<R>(
      "PptxElement", field("id", &R::id), field("kind", &R::kind), field("text", &R::text),
      field("subtext", &R::subtext), field("x", &R::x), field("y", &R::y), field("w", &R::w),
      field("h", &R::h), field("color", &R::color), field("bg", &R::bg),
      field("shape_type", &R::shape_type), field("image_url", &R::image_url),
      field("font_size", &R::font_size), field("align", &R::align),
      field("table_rows", &R::table_rows), field("list_items", &R::list_items),
      field("chart_type", &R::chart_type), field("animation", &R::animation),
      field("animation_delay_ms", &R::animation_delay_ms),
      field("locked", &R::locked, json::Presence::kDefault), field("group_id", &R::group_id),
      field("list_kind", &R::list_kind, json::Presence::kOptional, json::Skip::kIfEmpty),
      field("list_levels", &R::list_levels, json::Presence::kOptional, json::Skip::kIfEmpty),
      field("valign", &R::valign, json::Presence::kOptional, json::Skip::kIfEmpty),
      field("bold", &R::bold, json::Presence::kOptional, json::Skip::kIfEmpty),
      field("chart_series_types", &R::chart_series_types, json::Presence::kOptional,
            json::Skip::kIfEmpty),
      field("chart_grouping", &R::chart_grouping, json::Presence::kOptional, json::Skip::kIfEmpty),
      field("chart_bar_dir", &R::chart_bar_dir, json::Presence::kOptional, json::Skip::kIfEmpty),
      field("chart_series_colors", &R::chart_series_colors, json::Presence::kOptional,
            json::Skip::kIfEmpty),
      field("chart_legend", &R::chart_legend, json::Presence::kOptional, json::Skip::kIfEmpty),
      field("chart_series_labels", &R::chart_series_labels, json::Presence::kOptional,
            json::Skip::kIfEmpty),
      field("kept", &R::kept, json::Presence::kDefault, json::Skip::kIfEmpty));
}

constexpr auto json_record(std::type_identity<PptxSlide>) {
  using R = PptxSlide;
  using json::field;
  return json::record<R>(
      "PptxSlide", field("id", &R::id), field("title", &R::title), field("subtitle", &R::subtitle),
      field("layout", &R::layout), field("notes", &R::notes),
      field("transition", &R::transition, json::Presence::kDefault), field("bg", &R::bg),
      field("elements", &R::elements),
      field("hidden", &R::hidden, json::Presence::kDefault, json::Skip::kIfEmpty),
      field("master", &R::master, json::Presence::kDefault, json::Skip::kIfEmpty),
      field("slide_number", &R::slide_number, json::Presence::kDefault, json::Skip::kIfEmpty),
      field("kept", &R::kept, json::Presence::kDefault, json::Skip::kIfEmpty));
}

constexpr auto json_record(std::type_identity<PptxMaster>) {
  using R = PptxMaster;
  using json::field;
  return json::record<R>("PptxMaster", field("name", &R::name), field("elements", &R::elements));
}

constexpr auto json_record(std::type_identity<PptxPresentation>) {
  using R = PptxPresentation;
  using json::field;
  return json::record<R>(
      "PptxPresentation", field("title", &R::title), field("author", &R::author),
      field("slides", &R::slides), field("engine", &R::engine),
      field("slide_width_emu", &R::slide_width_emu, json::Presence::kDefault),
      field("slide_height_emu", &R::slide_height_emu, json::Presence::kDefault),
      field("passthrough_parts", &R::passthrough_parts, json::Presence::kDefault,
            json::Skip::kIfEmpty),
      field("passthrough_content_types", &R::passthrough_content_types, json::Presence::kDefault,
            json::Skip::kIfEmpty),
      field("masters", &R::masters, json::Presence::kDefault, json::Skip::kIfEmpty),
      field("kept", &R::kept, json::Presence::kDefault, json::Skip::kIfEmpty));
}

struct PptxSlideSize {
  double width_emu = kDefaultSlideWidthEmu;
  double height_emu = kDefaultSlideHeightEmu;
};

// The deck's slide size; a side outside what presentation programs accept
// (a JSON body may hold anything) gives the default size.
PptxSlideSize pptx_slide_size(const PptxPresentation& presentation);

// Reads a request body as one presentation. Errors are the JSON reader's
// texts ("missing field `h` at line 1 column 80", ...). JSON cannot carry an
// infinity or a NaN (out-of-range numbers are refused), so every geometry
// value of a model read here is finite.
Result<PptxPresentation> parse_pptx_presentation_json(std::string_view text);

// The sorted JSON value of a presentation, as the service replies with it.
json::Value pptx_presentation_to_value(const PptxPresentation& presentation);

// The text that stands for an element's modelled fields: every field but
// its id and its kept form, in one fixed order. A writer writes an element's
// kept form back while the digest of this text is still the one it was read
// with.
std::string pptx_element_modelled(const PptxElement& element);
// The same for the members of a group a file wrote, one after the other,
// and for an element with its text left empty (an edit of the text alone
// keeps what the file wrote of the shape).
std::string pptx_group_modelled(std::span<const PptxElement> members);
std::string pptx_untexted_modelled(const PptxElement& element);

// The same for the fields of a slide that its kept form describes: the
// background and the transition.
std::string pptx_slide_modelled(const std::optional<std::string>& bg, std::string_view transition);

// The size of an element's main text in points, as the deck writers write
// it: its own, else its kind's (heading 28, metric 26, badge 11, others 14),
// within 1 to 4000.
uint32_t pptx_text_size(const PptxElement& element);

// --- Chart data ------------------------------------------------------------------

struct PptxChartPoint {
  std::string label;
  double value = 0;  // always finite

  bool operator==(const PptxChartPoint&) const = default;
};

// Title used when a chart element's text is blank.
inline constexpr std::string_view kDefaultChartTitle = "Serie Dati Tavro Deck";

// The data points of a chart element, by the first source that yields any:
// the table rows (a first row whose second cell is no number is a header),
// the subtext ("label: value" pieces separated by commas), else, for an
// element without table rows, a fixed quarterly series; one whose rows give
// nothing has no points. Value texts lose currency, percent signs and spaces; a
// text that does not read as a finite number counts as 0. Every consumer of
// chart data calls this, so a chart shows the same numbers in every format.
std::vector<PptxChartPoint> pptx_chart_points(const PptxElement& element);

// The header texts of a chart's data rows: the categories' column, and the
// first series' column when its name cannot head it.
inline constexpr std::string_view kChartCategoryHeader = "Categoria";
inline constexpr std::string_view kChartValueHeader = "Valore";

// The data rows of a chart read from a file: a header row (kChartCategoryHeader,
// then each series' name), then one row per category with its label and each
// series' value. A missing label is "Voce n", a missing value "0", an unnamed
// series after the first "Serie n". The first series' name heads its column
// unless it is the chart's title or would make the header read as data (then
// kChartValueHeader does). No rows when there is no category and no value.
std::vector<std::vector<std::string>> pptx_chart_rows(
    const std::vector<std::string>& categories, const std::vector<std::string>& series_names,
    const std::vector<std::vector<std::string>>& series_values, std::string_view title);

// The element's text trimmed, or kDefaultChartTitle when that is empty.
std::string pptx_chart_title(const PptxElement& element);

}  // namespace tavro::deck
