// What the ODP reader keeps of another program's frame that the model holds
// only in part, and what the writer needs to write it back: the names of
// the kept pieces, a frame's geometry read and written the reader's way,
// and the chart of an embedded chart object.
//
// Private to the odf module's presentation reader and writer.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/deck/model.h"
#include "core/odp/odp.h"

namespace tavro::odf::detail {

// The pieces of an element's kept form: the frame as content.xml wrote it,
// the automatic styles it names (one after the other, as written), the
// namespace declarations of content.xml's root, and for a chart object the
// name of its sub-document folder and that folder's parts
// (kKeptObjectPart + "content.xml", ...).
inline constexpr std::string_view kKeptFrame = "odp.frame";
inline constexpr std::string_view kKeptStyles = "odp.styles";
inline constexpr std::string_view kKeptNamespaces = "odp.namespaces";
inline constexpr std::string_view kKeptObject = "odp.object";
inline constexpr std::string_view kKeptObjectPart = "odp.object/";
// Beside the first element of a group (draw:g), whose kept frame is the
// whole group: how many elements its members gave; the digest is of their
// fields (deck::pptx_group_modelled).
inline constexpr std::string_view kKeptGroup = "odp.group";
// Beside a shape of one paragraph: the digest of its fields with its text
// left empty (deck::pptx_untexted_modelled). While they still give it, only
// the text was edited, and the shape is written as read with the new text.
inline constexpr std::string_view kKeptUntexted = "odp.untexted";

// The pieces of a slide's kept form: the attributes of its page as written
// (its master, its page style), the automatic styles those name, and the
// shapes no element stands for: kKeptTree holds those before the first
// element, kKeptTree + ":" + an element id those after it.
inline constexpr std::string_view kKeptPage = "odp.page";
inline constexpr std::string_view kKeptPageStyles = "odp.page.styles";
inline constexpr std::string_view kKeptTree = kOdpKeptTree;
inline constexpr std::string_view kKeptTreeStyles = "odp.tree.styles";

// The pieces of the deck's kept form: its styles part (masters, layouts,
// common styles, page layout) as written, read with the digest of its slide
// size, the font declarations of its content part, and the bytes of the pictures the kept XML
// names, as Base64 (kKeptPart + the path), with their media types (kKeptPartType + the path).
inline constexpr std::string_view kKeptStylesPart = "odp.styles.xml";
// The font declarations of content.xml, which the kept styles name fonts by.
inline constexpr std::string_view kKeptFonts = "odp.font-face-decls";
inline constexpr std::string_view kKeptPart = "odp.part:";
inline constexpr std::string_view kKeptPartType = "odp.type:";

// The text the digest of a deck's kept styles part is taken of.
std::string slide_size_text(const deck::PptxPresentation& deck);

// The styles part the ODP writer writes for a deck of that size.
std::string own_styles_xml(const deck::PptxSlideSize& size);

// The parts of an object's folder that are kept (the XML ones).
inline constexpr std::array<std::string_view, 3> kObjectParts = {"content.xml", "styles.xml",
                                                                 "meta.xml"};
inline constexpr std::string_view kChartObjectType = "application/vnd.oasis.opendocument.chart";

// A length with its unit ("1.60cm", "16mm", "0.5in", "12pt") in EMU; a bare
// number is centimetres. Nothing for a length that does not read.
std::optional<double> length_emu(std::string_view value);

// The geometry (x, y, w, h in percent of the slide) the reader gives a
// frame: its own svg:x, svg:y, svg:width and svg:height; nothing when one is
// missing or does not read.
std::optional<std::array<double, 4>> frame_geometry(std::string_view frame_xml,
                                                    const deck::PptxSlideSize& size);

// `frame_xml` with those four attributes of its start tag set to the given
// texts, those given; nothing when it lacks one of them.
std::optional<std::string> with_frame_geometry(
    std::string_view frame_xml, const std::array<std::optional<std::string>, 4>& values);

// What the model holds of an embedded chart: its type ("bar", "line",
// "area", "pie", "donut", or the class's own name), its title, its data
// rows (deck::pptx_chart_rows of its own table), its series' types and
// whether they stand stacked.
struct OdfChart {
  std::string chart_type;
  std::string title;
  std::vector<std::vector<std::string>> rows;
  // The type of each series, when one is not of the chart's type; empty
  // otherwise.
  std::vector<std::string> series_types = {};
  // "stacked" or "percent" when the plot area stacks its series.
  std::string grouping = {};
  // "bar" when the plot area's bars lie across.
  std::string bar_dir = {};
  // The fill of each series' style ("#RRGGBB", empty for none), in the
  // series' order; empty when none has one or the chart is a ring, whose
  // slices take their own.
  std::vector<std::string> series_colors = {};
  // The legend's place in the model's words; empty when it has none.
  std::string legend = {};
  // Each series' data labels (its style's, else the plot area's), in the
  // series' order; empty when none shows any.
  std::vector<ChartLabels> series_labels = {};
};

// The chart of a chart object's content.xml; nothing for another object.
std::optional<OdfChart> read_odf_chart(std::string_view object_content);

// A shape of one text paragraph with `text` in place of the paragraph's
// content: the paragraph and its first span (their styles) stay, lines
// apart by line breaks; nothing when the shape holds no such paragraph.
std::optional<std::string> with_frame_text(std::string_view frame_xml, std::string_view text);

// The value of every attribute whose local name ends in "style-name" in
// `xml`, each once, in order.
std::vector<std::string> style_names_in(std::string_view xml);

// The automatic styles `xml` names, and those they name in turn, as
// written, one after the other; `styles` holds content.xml's by name.
std::string styles_named_by(std::string_view xml,
                            const std::unordered_map<std::string, std::string_view>& styles);

// `xml` with every such attribute, and every style:name, whose value is a
// key of `renamed` set to that key's value.
std::string with_style_names(std::string_view xml,
                             const std::vector<std::pair<std::string, std::string>>& renamed);

// The package paths the xlink:href attributes of `xml` name ("./" dropped).
std::vector<std::string> referenced_paths(std::string_view xml);

// Every piece is named with the module's prefix (kOdpKeptPrefix), by which the
// other format's writer knows them.
static_assert(std::ranges::all_of(
    std::array{kKeptFrame, kKeptStyles, kKeptNamespaces, kKeptObject, kKeptObjectPart, kKeptGroup,
               kKeptUntexted, kKeptPage, kKeptPageStyles, kKeptTree, kKeptTreeStyles,
               kKeptStylesPart, kKeptFonts, kKeptPart, kKeptPartType},
    [](std::string_view key) { return key.starts_with(kOdpKeptPrefix); }));

}  // namespace tavro::odf::detail
