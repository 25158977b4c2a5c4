// PPTX: reading PresentationML packages into the presentation model and
// writing the model back as a package that presentation programs open.
//
// The writer stores in each shape's description (`descr`) the model fields
// DrawingML cannot hold (kind, shape, chart type, animation, delay, group,
// lock, the slide notes) and the slide reader restores them, so a deck
// written here reads back with those fields. Foreign decks are read as far
// as the same rules reach: masters, layouts and themes are never consulted,
// and every part the model does not represent is carried through the
// package passthrough. Output bytes are the same on every run.
//
// This module does not render slides and does not touch the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/deck/model.h"
#include "core/util/result.h"

namespace tavro::pptx {

// The slide canvas of a deck that gives no size (16:9).
inline constexpr int64_t kSlideWidthEmu = deck::kDefaultSlideWidthEmu;
inline constexpr int64_t kSlideHeightEmu = deck::kDefaultSlideHeightEmu;
inline constexpr int64_t kNotesWidthEmu = 6858000;
inline constexpr int64_t kNotesHeightEmu = 9144000;

// DrawingML's coordinate range; offsets and extents are clamped into it so no
// written number is out of range for other readers.
inline constexpr int64_t kMinCoordinateEmu = -27273042329600;
inline constexpr int64_t kMaxCoordinateEmu = 27273042316900;
// DrawingML text sizes run from 1 to 4000 points.
inline constexpr uint32_t kMinFontSizePt = 1;
inline constexpr uint32_t kMaxFontSizePt = 4000;

// The label the PPTX reader puts in `engine`.
inline constexpr std::string_view kPptxReaderEngine =
    "Tavro PresentationML (.pptx) Engine v3.0 - tavro zip, xml";
// The label of the sample presentation.
inline constexpr std::string_view kPptxSampleEngine = "Tavro PresentationML Engine v3.0";

// Every piece the PPTX reader keeps of a file (core/util/kept_form.h) is
// named with this prefix ("pptx.shape"), so that another format's writer
// knows a deck of a PPTX by them.
inline constexpr std::string_view kPptxKeptPrefix = "pptx.";
// The piece of a slide's shapes no element stands for: this name for those
// before the first element, this name + ":" + an element's id for those
// after it.
inline constexpr std::string_view kPptxKeptTree = "pptx.tree";

// --- Reading ---------------------------------------------------------------------

// What a chart part holds, as far as a slide needs it.
struct PptxChartSummary {
  std::string title;
  // The type of its first plot: "bar", "line", "pie", "donut", "area" or
  // "scatter".
  std::string chart_type;
  // ["Categoria", "Valore"] header first, then a row per category: its label
  // and the value of each series (the first series' column is the one the
  // chart data of the model reads).
  std::vector<std::vector<std::string>> rows;
  // The type of each series, when they are not all of the chart's type.
  std::vector<std::string> series_types = {};
  // "stacked" or "percent" for the first plot's series stacked; else empty.
  std::string grouping = {};
  // "bar" when the first plot's bars lie across; else empty.
  std::string bar_dir = {};
  // The fill each series gives itself ("#RRGGBB", empty for none), in the
  // order of the series; empty when none gives one.
  std::vector<std::string> series_colors = {};
  // The legend's place in the model's words ("bottom", ...); empty when the
  // chart has no legend or places it nowhere the model names.
  std::string legend = {};
  // Each series' data labels, in the order of the series; empty when no
  // series shows any.
  std::vector<ChartLabels> series_labels = {};
};

// Relationship id -> target key: a media key ("image1.png") or "chart:" and a
// chart key ("chart:chart1.xml").
using PptxRelationshipTable = std::unordered_map<std::string, std::string>;
// Media key -> data URL.
using PptxMediaTable = std::unordered_map<std::string, std::string>;
// Chart key -> summary.
using PptxChartTable = std::unordered_map<std::string, PptxChartSummary>;

// Theme colours by scheme name as six upper-case hex digits: the theme's own
// slots ("dk1", "lt1", "accent1", ...) and, through the master's colour map,
// "bg1", "tx1", "bg2" and "tx2".
using PptxColorScheme = std::unordered_map<std::string, std::string>;

// What a slide's shapes are read against.
struct PptxSlideContext {
  deck::PptxSlideSize size;  // percentages refer to it
  PptxColorScheme scheme;    // resolves scheme colours; empty drops them
  // The text sizes in points a run without its own size shows in: a text
  // box's (the presentation's default text style), a title placeholder's
  // and any other placeholder's (the master's text styles).
  std::optional<uint32_t> text_size, title_size, body_size;
};

// Where one element stands in the slide's XML, so that the reader can keep
// what the model holds of it only in part.
struct PptxShapeSource {
  // The whole shape as the slide wrote it (a view into the slide text);
  // empty for a shape inside a group or another shape.
  std::string_view xml;
  // It carries this writer's element description: the model holds it whole.
  bool ours = false;
  // For the first element of a group of the shape tree: the elements its
  // members gave, and `xml` is the whole group's.
  size_t group_members = 0;
};

// A shape of the slide's shape tree that gives no element (a connector, an
// empty placeholder, a frame of a kind the model does not hold).
struct PptxUnreadShape {
  size_t elements_before = 0;  // the elements that stand before it in the tree
  std::string_view xml;        // as the slide wrote it
};

struct PptxSlideShapes {
  std::vector<deck::PptxElement> elements;
  std::string transition = "fade";
  std::optional<std::string> background;
  std::string notes;                     // from an element description; empty when none
  std::vector<PptxShapeSource> sources;  // one per element
  std::vector<PptxUnreadShape> unread;
  // The slide part's own XML as written (views into the slide text): the
  // root tag's attributes after its name, those of its common slide data,
  // and its background, colour map override, transition (or the alternate
  // content that holds it), timing and extension list; empty when absent.
  std::string_view root_attributes, slide_attributes;
  std::string_view bg_xml, color_map_xml, transition_xml, timing_xml, ext_xml;
  // The first reference its text left out ("&e;", an entity only a DTD
  // declares), for the reader to name; the rest of that text is kept.
  std::string left_out;
};

// One slide part's shape tree as model elements. Never fails: the walk stops
// at the first XML error and keeps what it finished. `position` is the
// slide's zero-based place in the deck (element ids are "el-<slide>-<n>").
PptxSlideShapes parse_slide_xml_shapes(std::string_view slide_xml, size_t position,
                                       const PptxRelationshipTable& relationships,
                                       const PptxMediaTable& media, const PptxChartTable& charts,
                                       const PptxSlideContext& context);
// The same on the default slide size, without theme colours.
PptxSlideShapes parse_slide_xml_shapes(std::string_view slide_xml, size_t position,
                                       const PptxRelationshipTable& relationships,
                                       const PptxMediaTable& media, const PptxChartTable& charts);

// The trimmed, entity-decoded text of the first element named `local_name`
// (any prefix) whose text is not blank.
std::optional<std::string> extract_simple_xml_tag(std::string_view xml,
                                                  std::string_view local_name);

// The chart summary of a chart part (type, title, category and value caches).
PptxChartSummary parse_pptx_chart_summary(std::string_view chart_xml);

// Reads a .pptx package. The only error is an archive that does not open:
// "Invalid .pptx ZIP archive: {cause}". `filename` becomes the title; only
// when it is blank is the core-properties title used. The author is the
// core-properties creator, empty when there is none; a slide without notes
// has empty notes.
Result<deck::PptxPresentation> parse_pptx_bytes(std::string_view bytes, std::string_view filename);

// --- Writing ---------------------------------------------------------------------

// Writes the presentation as a .pptx package: the presentation with one slide,
// slide relationships and notes slide per slide, a chart part per chart, a
// media part per picture, a slide master, layout, notes master and themes
// (unless the carried parts provide them), the document properties and the
// carried parts. Fails only with the ZIP writer's or the passthrough's text.
Result<std::string> build_pptx_bytes(const deck::PptxPresentation& presentation);

// The header a chart's data rows take from the reader: the categories'
// column, and the values' column when the chart names no series.
using deck::kChartCategoryHeader;
using deck::kChartValueHeader;

// Where a chart's series takes its colour from: our accent, written out (a
// deck made here, on our theme), or the deck's theme (a deck that came with
// its own, whose colours are not ours to set).
enum class PptxSeriesColour { kAccent, kTheme };
// Our accent, as a chart of ours gives its first series.
inline constexpr std::string_view kOwnSeriesColour = "F98105";

// The DrawingML chart part of one chart element, data as literal caches.
// The series is named by the header of the values' column when the data
// rows have one that is not kChartValueHeader, else by the chart's title.
std::string build_pptx_chart_space_xml(const deck::PptxElement& element,
                                       PptxSeriesColour colour = PptxSeriesColour::kAccent);

// Six upper-case hex digits from a colour text (white space and leading '#'
// dropped), else `fallback`.
std::string clean_hex6(std::string_view color, std::string_view fallback);

// & < > " ' as entities, ampersand first.
std::string xml_escape(std::string_view text);

// --- Samples and search ------------------------------------------------------------

struct SamplePptx {
  deck::PptxPresentation presentation;
  std::string bytes;
};

// The built-in two-slide keynote and its package bytes; the writer's error
// text unchanged when writing fails. Every call builds the same deck.
Result<SamplePptx> create_sample_pptx();
deck::PptxPresentation build_sample_presentation();

// Workspace search: "{n} diapositive 16:9" and the slide titles joined by " -> ".
std::string pptx_search_summary(const deck::PptxPresentation& presentation);
std::string pptx_search_snippet(const deck::PptxPresentation& presentation);

}  // namespace tavro::pptx
