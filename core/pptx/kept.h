// What the PPTX reader keeps of a foreign deck that the model holds only in
// part, and what the writer needs to write it back: the names of the kept
// pieces, relationship lines, the forms the writer itself gives a slide's
// background and transition (a slide that has only those keeps nothing),
// and an element's geometry as its kept shape gives it.
//
// Private to the PPTX module: the reader and the writer share these so that
// what one keeps the other reads the same way.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/deck/model.h"
#include "core/pptx/pptx.h"

namespace tavro::pptx::detail {

// The pieces of an element's kept form: the shape as the slide wrote it,
// the relationships it refers to, and for a chart its part and that part's
// relationships.
inline constexpr std::string_view kKeptShape = "pptx.shape";
inline constexpr std::string_view kKeptRels = "pptx.rels";
inline constexpr std::string_view kKeptChart = "pptx.chart";
inline constexpr std::string_view kKeptChartRels = "pptx.chart.rels";
// Beside the first element of a group, whose kept shape is the whole group:
// how many elements its members gave. The digest is of their fields, one
// after the other (deck::pptx_group_modelled).
inline constexpr std::string_view kKeptGroup = "pptx.group";
using deck::pptx_group_modelled;
// Beside a text shape of one paragraph: the digest of its fields with its
// text left empty. While they still give it, only the text was edited, and
// the shape is written as read with the new text (with_shape_text).
inline constexpr std::string_view kKeptUntexted = "pptx.untexted";
using deck::pptx_untexted_modelled;

// A text shape of one paragraph with `text` in place of its runs: the
// paragraph's properties and its first run's (its font) stay, lines apart
// by breaks; nothing when the shape's text is not one such paragraph.
std::optional<std::string> with_shape_text(std::string_view shape_xml, std::string_view text);

// The pieces of a slide's kept form: the root tag's attributes (its
// namespaces first), those of its common slide data, its layout part, its
// background and transition as written (empty for none), its colour map
// override, timing and extensions, and the shapes no element stands for:
// kKeptTree holds those before the first element, kKeptTree + ":" + an
// element id those after that element, kKeptTreeRels their relationships.
inline constexpr std::string_view kKeptSlideRoot = "pptx.sld";
inline constexpr std::string_view kKeptSlideData = "pptx.cSld";
inline constexpr std::string_view kKeptLayout = "pptx.layout";
inline constexpr std::string_view kKeptBackground = "pptx.bg";
inline constexpr std::string_view kKeptTransition = "pptx.transition";
inline constexpr std::string_view kKeptColorMap = "pptx.clrMapOvr";
inline constexpr std::string_view kKeptTiming = "pptx.timing";
inline constexpr std::string_view kKeptSlideExt = "pptx.extLst";
inline constexpr std::string_view kKeptTree = kPptxKeptTree;
inline constexpr std::string_view kKeptTreeRels = "pptx.tree.rels";

// The pieces of the deck's kept form: the presentation's root attributes,
// its master lists, its notes page size, what follows its sizes, and its
// relationships other than the slides'.
inline constexpr std::string_view kKeptPresentationRoot = "pptx.presentation";
inline constexpr std::string_view kKeptMasters = "pptx.sldMasterIdLst";
inline constexpr std::string_view kKeptNotesMasters = "pptx.notesMasterIdLst";
inline constexpr std::string_view kKeptHandoutMasters = "pptx.handoutMasterIdLst";
inline constexpr std::string_view kKeptNotesSize = "pptx.notesSz";
inline constexpr std::string_view kKeptPresentationTail = "pptx.presentation.tail";
inline constexpr std::string_view kKeptPresentationRels = "pptx.presentation.rels";

inline constexpr std::string_view kNsR =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// The namespaces this writer declares on the root of every part it writes.
inline constexpr std::string_view kRootNs =
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";
// The layout every slide of a deck made here is on.
inline constexpr std::string_view kOwnLayoutPart = "ppt/slideLayouts/slideLayout1.xml";

struct Relationship {
  std::string id;
  std::string type;
  std::string target;  // raw, as written
  bool external = false;
  std::string_view raw;  // the whole element as written (a view into the parsed text)
};

// The Relationship elements of a relationships part, or of kept lines.
std::vector<Relationship> parse_relationships(std::string_view text);

// The element of a relationship: as written, or written anew from its
// values when it was written with content.
std::string relationship_line(const Relationship& rel);

// A relationship target resolved against the folder of its source part, as
// a package entry name ("../media/a.png" from "ppt/slides" gives
// "ppt/media/a.png").
std::string resolve_target(std::string_view source_folder, std::string_view target);

// The target a part in `source_folder` writes for the entry `entry`
// ("ppt/slideLayouts/slideLayout2.xml" from "ppt/slides" gives
// "../slideLayouts/slideLayout2.xml").
std::string relative_target(std::string_view source_folder, std::string_view entry);

// The ids the relationship attributes of `xml` name (r:id, r:embed,
// r:link, ...), in order of first use; `r_prefix` is the prefix the part
// binds to the relationships namespace.
std::vector<std::string> referenced_relationship_ids(std::string_view xml,
                                                     std::string_view r_prefix);

// The prefix that the attributes of a root tag bind to `uri`, if any.
std::optional<std::string> prefix_bound_to(std::string_view root_attributes, std::string_view uri);

// The `id` of every `cNvPr` in `xml`.
std::vector<std::string> shape_ids(std::string_view xml);

// The transition word a slide reads as from its transition XML ("fade"
// when it names none of "push", "wipe", "zoom", "fade").
std::string transition_word(std::string_view transition_xml);

// What this writer writes for a slide's background and transition.
std::string own_background_xml(std::string_view bg);
std::string own_transition_xml(std::string_view transition);

// Percent of `total` to a millionth (halves away from zero), the slide
// reader's rule for offsets and extents: fine enough that the EMU a shape
// gives come back as written on any slide size, so a whole percent stays
// whole; nothing for a value that is not a finite number.
std::optional<double> percent_of(std::string_view raw, double total);

// The same for an extent (a width or a height): a negative one, which no
// file may write, is read as none; every other size is kept as written,
// however small.
std::optional<double> extent_percent_of(std::string_view raw, double total);

// The geometry (x, y, w, h in percent) the slide reader gives the shape
// `shape_xml`, when the shape places itself (its last offset and extent);
// nothing when it leaves a coordinate to its layout.
std::optional<std::array<double, 4>> shape_geometry(std::string_view shape_xml,
                                                    const deck::PptxSlideSize& size);

// `shape_xml` with the coordinates of its last offset and extent (x, y,
// cx, cy) replaced by the given ones in EMU, those given; nothing when it
// lacks one of them.
std::optional<std::string> with_shape_geometry(std::string_view shape_xml,
                                               const std::array<std::optional<int64_t>, 4>& emu);

// Every piece is named with the module's prefix (kPptxKeptPrefix), by which the
// other format's writer knows them.
static_assert(std::ranges::all_of(std::array{kKeptShape,
                                             kKeptRels,
                                             kKeptChart,
                                             kKeptChartRels,
                                             kKeptGroup,
                                             kKeptUntexted,
                                             kKeptSlideRoot,
                                             kKeptSlideData,
                                             kKeptLayout,
                                             kKeptBackground,
                                             kKeptTransition,
                                             kKeptColorMap,
                                             kKeptTiming,
                                             kKeptSlideExt,
                                             kKeptTree,
                                             kKeptTreeRels,
                                             kKeptPresentationRoot,
                                             kKeptMasters,
                                             kKeptNotesMasters,
                                             kKeptHandoutMasters,
                                             kKeptNotesSize,
                                             kKeptPresentationTail,
                                             kKeptPresentationRels},
                                  [](std::string_view key) {
                                    return key.starts_with(kPptxKeptPrefix);
                                  }));

}  // namespace tavro::pptx::detail
