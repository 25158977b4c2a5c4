// OpenDocument presentations (.odp) read into and written from the
// presentation model. The package basics are core/odf's; this module knows
// nothing of HTTP, the workspace or the OOXML formats.
#pragma once

#include <string>
#include <string_view>

#include "core/deck/model.h"
#include "core/odf/odf.h"
#include "core/util/result.h"

namespace tavro::odf {

// `engine` of every presentation the ODP reader returns.
inline constexpr std::string_view kOdpEngineLabel =
    "Tavro Deck: native OpenDocument Presentation (ISO/IEC 26300)";
// The page of a deck that gives no slide size, in centimetres.
inline constexpr double kOdpPageWidthCm = 33.867;
inline constexpr double kOdpPageHeightCm = 19.05;
// Namespace of the attributes this system adds to frames (the element's kind,
// identifier and shape, the slide's own title frame).
inline constexpr std::string_view kTavroNamespace = "urn:quenmar:tavro:odf:1.0";

// Every piece the ODP reader keeps of a file (core/util/kept_form.h) is
// named with this prefix ("odp.frame"), so that another format's writer
// knows a deck of an ODP by them.
inline constexpr std::string_view kOdpKeptPrefix = "odp.";
// The piece of a page's shapes no element stands for: this name for those
// before the first element, this name + ":" + an element's id for those
// after it.
inline constexpr std::string_view kOdpKeptTree = "odp.tree";

// Slides with their size and backgrounds, their title frames, text frames,
// lists, tables and pictures with their fills, text colours and sizes, and
// their notes. `filename` is the title when meta.xml names none; the author
// is empty when it names no creator. Errors: the package errors of
// open_odf_package.
Result<deck::PptxPresentation> parse_odp_bytes(std::string_view bytes, std::string_view filename);

// The package of the presentation on pages of its slide size: every element
// as a frame (lists, tables and pictures as such), the slide's title as a
// frame of its own only when no element shows it. Identical bytes for
// identical models. Errors are the archive writer's.
Result<std::string> build_odp_bytes(const deck::PptxPresentation& presentation);

// The styles part of a written presentation of the default slide size.
std::string odp_styles_xml();

}  // namespace tavro::odf
