// What a word-processing document read in one format carries into the other
// beyond the model: the pictures and fields (page number, page count, date)
// of a DOCX's default header and footer, as the ODT writer keeps a page
// style's.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/model.h"

namespace tavro::formats {

// The page setup an ODT of the document is written with when its DOCX
// header or footer holds a picture or a field, with the header and footer
// texts it then has: the setup's kept form is the page style those make (a
// header and a footer of paragraphs, each field as the ODT's own showing the
// text the DOCX last showed, each picture a frame naming its part), with the
// pictures' bytes kept beside it. A header or footer whose text the user
// changed is left to the text. Nothing when neither holds a picture or a
// field, or the document was not read from a DOCX. A header or footer run
// of drawings that cannot all cross as frames crosses as its text (a chart,
// a canvas or a picture of a missing part alone is left out), and `notes`
// (the body's crossing notes) then holds `kDrawingsAsTextNote`, once.
// Its drawings are named apart from each other and from `drawing_names`
// (the body's, `CrossedBody::drawing_names`).
struct OdtRunning {
  document::DocxPageSetup setup;
  std::string header_text, footer_text;
};
using DrawingNames = std::set<std::string, std::less<>>;
std::optional<OdtRunning> odt_running_of_docx(const document::DocxExportPayload& payload,
                                              std::vector<std::string>& notes,
                                              DrawingNames drawing_names = {});

// The document's kept form an ODT of a DOCX is written with: the size and
// font its text has where nothing else says (the DOCX's defaults), as the
// ODT's default paragraph style. Nothing for a document not read from a DOCX.
std::optional<KeptForm> odt_document_kept_of_docx(const document::DocxExportPayload& payload);

// The passthrough parts and the header and footer texts a DOCX of an ODT is
// written with when its page style's header or footer holds a picture or a
// page-number, page-count or date field: the header or footer as a part of
// the DOCX (each field the DOCX's own showing the text the ODT last showed,
// each picture an inline drawing with its part and relationship), which the
// DOCX writer writes while the text is the one it shows. A header or footer
// whose text the user changed is left to the text. Nothing when neither
// holds a picture or such a field, or the document was not read from an ODT.
// A frame whose picture's part the package lacks crosses as its text, and
// `notes` (the body's crossing notes) then holds `kDrawingsAsTextNote`, once.
struct DocxRunningParts {
  document::DocxPassthroughParts parts;
  std::string header_text, footer_text;
};
std::optional<DocxRunningParts> docx_running_of_odt(const document::DocxExportPayload& payload,
                                                    std::vector<std::string>& notes);

// The body of one format as the other's where the other writes it its own
// way: the page-number, page-count and date fields (a DOCX's marks of a
// field around the text it shows as the ODT's elements, an ODT's as a
// DOCX's field), each showing the text it showed; a DOCX's drawings (text
// boxes, rectangles and ellipses with their text, pictures floating or
// among the text, with their anchoring, wrap, size and position) and its
// endnotes, with their text, as the ODT's at their place among the runs.
// And an ODT's text boxes, rectangles, ellipses and custom shapes of those
// geometries and its endnotes kept among the runs as a DOCX's DrawingML
// shapes with their text and endnotes, with the parts these need (the
// endnotes part, its relationship and content type), and the styles part
// of an ODT made elsewhere: its default and "Standard" paragraph styles as
// the DOCX's defaults and "Normal", its other named paragraph styles as
// styles its paragraphs name. What cannot cross as
// it was is written as the model shows it, and `notes` says so. No blocks
// when the body has nothing to cross.
struct CrossedBody {
  std::optional<std::vector<document::DocxBlock>> blocks;
  document::DocxPassthroughParts parts;  // entry -> Base64, added to the package
  document::DocxPassthroughContentTypes content_types;
  std::vector<std::string> notes;
  // The names of the ODT's drawings, each its own.
  DrawingNames drawing_names = {};
};
CrossedBody crossed_body(const document::DocxExportPayload& payload, bool to_odt);

// The notes of a crossing that wrote drawings otherwise.
inline constexpr std::string_view kDrawingsAsTextNote =
    "Disegni scritti come testo: un disegno che l'altro formato non tiene è scritto come il suo "
    "testo, senza il disegno";
inline constexpr std::string_view kShapesAsBoxesNote =
    "Forme scritte come riquadri: una forma che l'altro formato non disegna è scritta come un "
    "riquadro con il suo testo";
inline constexpr std::string_view kDrawingsOnTheFirstPageNote =
    "Disegni sulla prima pagina: un disegno ancorato a una pagina dopo la prima è messo sulla "
    "prima, perché il file non dice dove comincia quella pagina";
inline constexpr std::string_view kDrawingsLeftOutNote =
    "Disegni tralasciati: una linea o una forma senza testo di un gruppo di disegni VML, che "
    "l'altro formato non tiene, è tralasciata; gli altri disegni del gruppo restano";

}  // namespace tavro::formats
