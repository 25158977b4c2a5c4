#include "core/formats/formats.h"

#include <array>

#include "core/docx/docx.h"
#include "core/formats/conditional_formats.h"
#include "core/formats/deck_crossing.h"
#include "core/formats/word_crossing.h"
#include "core/formats/workbook_crossing.h"
#include "core/odp/odp.h"
#include "core/ods/ods.h"
#include "core/odt/odt.h"
#include "core/pptx/pptx.h"
#include "core/util/read_notes.h"
#include "core/util/unicode.h"
#include "core/xlsx/xlsx.h"

namespace tavro::formats {

namespace {

// In the order names are matched; DOCX, the last, also takes the names of no
// known extension.
constexpr std::array<FileFormat, 6> kFormats = {{
    {PackageFormat::kXlsx, DocumentFamily::kSheet, ".xlsx", "xlsx", "ooxml", "workbook",
     "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {PackageFormat::kOds, DocumentFamily::kSheet, ".ods", "xlsx", "odf", "workbook",
     odf::kOdsMimeType},
    {PackageFormat::kPptx, DocumentFamily::kDeck, ".pptx", "pptx", "ooxml", "presentation",
     "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {PackageFormat::kOdp, DocumentFamily::kDeck, ".odp", "pptx", "odf", "presentation",
     odf::kOdpMimeType},
    {PackageFormat::kOdt, DocumentFamily::kText, ".odt", "docx", "odf", "document",
     odf::kOdtMimeType},
    {PackageFormat::kDocx, DocumentFamily::kText, ".docx", "docx", "ooxml", "document",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
}};

}  // namespace

std::span<const FileFormat> file_formats() { return kFormats; }

const FileFormat& file_format(PackageFormat id) {
  for (const auto& format : kFormats) {
    if (format.id == id) return format;
  }
  return kFormats.back();
}

const FileFormat* format_with_extension(std::string_view name) {
  const std::string lower = to_lower(name);
  for (const auto& format : kFormats) {
    if (lower.ends_with(format.extension)) return &format;
  }
  return nullptr;
}

const FileFormat& format_for_name(std::string_view name) {
  const FileFormat* format = format_with_extension(name);
  return format ? *format : kFormats.back();
}

const FileFormat& writing_format(DocumentFamily family, std::string_view name) {
  const FileFormat* named = format_with_extension(name);
  if (named && named->family == family) return *named;
  for (const auto& format : kFormats) {
    if (format.family == family && format.standard == "ooxml") return format;
  }
  return kFormats.back();
}

std::string_view fallback_stem(DocumentFamily family) {
  switch (family) {
    case DocumentFamily::kSheet: return "Tavro_Sheet_Workbook";
    case DocumentFamily::kDeck: return "Tavro_Deck_Presentation";
    case DocumentFamily::kText: break;
  }
  return "Tavro_Write_Document";
}

Result<const FileFormat*> reading_format(DocumentFamily family, std::string_view bytes,
                                         std::string_view name) {
  auto chosen = package::choose_reader_format(family, bytes, name);
  if (!chosen) return fail(chosen.error());
  return &file_format(*chosen);
}

Result<const FileFormat*> reading_format(std::string_view bytes, std::string_view name) {
  const PackageFormat found = package::detect_package_format(bytes);
  const DocumentFamily family =
      package::family_of_format(found).value_or(format_for_name(name).family);
  auto chosen = package::choose_reader_format(family, found, name);
  if (!chosen) return fail(chosen.error());
  return &file_format(*chosen);
}

Result<document::DocxDocument> read_document_as(const FileFormat& format, std::string_view bytes,
                                                std::string_view name) {
  if (format.id == PackageFormat::kOdt) return odf::parse_odt_bytes(bytes, name);
  auto document = docx::parse_docx_bytes(bytes);
  if (!document) return fail(document.error());
  document->title = std::string(name);
  return document;
}

Result<workbook::XlsxWorkbook> read_workbook_as(const FileFormat& format, std::string_view bytes,
                                                std::string_view name) {
  if (format.id == PackageFormat::kOds) return odf::parse_ods_bytes(bytes, name);
  return xlsx::parse_xlsx_bytes(bytes, name);
}

Result<deck::PptxPresentation> read_presentation_as(const FileFormat& format,
                                                    std::string_view bytes, std::string_view name) {
  if (format.id == PackageFormat::kOdp) return odf::parse_odp_bytes(bytes, name);
  return pptx::parse_pptx_bytes(bytes, name);
}

Result<document::DocxDocument> read_document(std::string_view bytes, std::string_view name) {
  auto format = reading_format(DocumentFamily::kText, bytes, name);
  if (!format) return fail(format.error());
  return read_document_as(**format, bytes, name);
}

Result<workbook::XlsxWorkbook> read_workbook(std::string_view bytes, std::string_view name) {
  auto format = reading_format(DocumentFamily::kSheet, bytes, name);
  if (!format) return fail(format.error());
  return read_workbook_as(**format, bytes, name);
}

Result<deck::PptxPresentation> read_presentation(std::string_view bytes, std::string_view name) {
  auto format = reading_format(DocumentFamily::kDeck, bytes, name);
  if (!format) return fail(format.error());
  return read_presentation_as(**format, bytes, name);
}

namespace {

// Whether some run of the body is a tracked change as the model holds one,
// which the ODT writer writes accepted.
bool has_revisions(const document::DocxExportPayload& payload) {
  for (const document::DocxBlock& block : payload.blocks) {
    const auto* p = std::get_if<document::DocxParagraph>(&block);
    if (!p) continue;
    for (const document::DocxRun& run : p->runs) {
      if (run.revision == "insertion" || run.revision == "deletion") return true;
    }
  }
  return false;
}

// Whether the document keeps an ODT's tracked changes beside its body,
// which the DOCX writer does not write.
bool has_odt_changes(const document::DocxExportPayload& payload) {
  if (!payload.kept) return false;
  return payload.kept->xml.contains(std::string_view("text:tracked-changes"));
}

}  // namespace

namespace {

// What the other format wrote beyond the model (fields, drawings, a
// header's pictures) as this one's own, made from the payload as given.
struct Crossing {
  CrossedBody body;
  std::optional<OdtRunning> running;
  std::optional<KeptForm> kept;
  std::optional<DocxRunningParts> docx_running;
  bool revisions = false;  // tracked changes the format writes accepted

  bool changes() const {
    return body.blocks || !body.parts.empty() || running || kept || docx_running;
  }
};

Crossing crossing_of(const document::DocxExportPayload& payload, bool odt) {
  Crossing c;
  c.body = crossed_body(payload, odt);
  if (odt) {
    c.running = odt_running_of_docx(payload, c.body.notes, c.body.drawing_names);
    c.kept = odt_document_kept_of_docx(payload);
  } else {
    c.docx_running = docx_running_of_odt(payload, c.body.notes);
  }
  c.revisions = odt ? has_revisions(payload) : has_odt_changes(payload);
  return c;
}

void apply(Crossing& c, document::DocxExportPayload& payload) {
  if (c.docx_running) {
    payload.passthrough_parts = std::move(c.docx_running->parts);
    payload.header_text = std::move(c.docx_running->header_text);
    payload.footer_text = std::move(c.docx_running->footer_text);
  }
  if (c.body.blocks) payload.blocks = std::move(*c.body.blocks);
  for (auto& [entry, bytes] : c.body.parts) payload.passthrough_parts[entry] = std::move(bytes);
  for (std::string& line : c.body.content_types)
    payload.passthrough_content_types.push_back(std::move(line));
  if (c.kept) payload.kept = std::move(*c.kept);
  if (c.running) {
    payload.page_setup = std::move(c.running->setup);
    payload.header_text = std::move(c.running->header_text);
    payload.footer_text = std::move(c.running->footer_text);
  }
}

Result<std::string> write_crossed(bool odt, const document::DocxExportPayload& written,
                                  Crossing& c) {
  auto bytes = odt ? odf::build_odt_bytes(written) : docx::build_docx_bytes(written);
  if (!bytes) return bytes;
  if (c.revisions) note_written_otherwise(std::string(kRevisionsAcceptedNote));
  for (std::string& note : c.body.notes) note_written_otherwise(std::move(note));
  return bytes;
}

}  // namespace

document::DocxStats document_stats(const document::DocxExportPayload& payload) {
  document::DocxStats stats = document::compute_stats(payload.blocks, payload.comments.size());
  stats.images += odf::odt_pictures_among_words(payload.blocks);
  return stats;
}

Result<std::string> write_document(const FileFormat& format,
                                   const document::DocxExportPayload& payload) {
  const bool odt = format.id == PackageFormat::kOdt;
  Crossing c = crossing_of(payload, odt);
  if (!c.changes()) return write_crossed(odt, payload, c);
  // A copy made only when something crosses; a caller that gives up its
  // payload saves it (the overload below).
  document::DocxExportPayload crossed = payload;
  apply(c, crossed);
  return write_crossed(odt, crossed, c);
}

Result<std::string> write_document(const FileFormat& format,
                                   document::DocxExportPayload&& payload) {
  const bool odt = format.id == PackageFormat::kOdt;
  Crossing c = crossing_of(payload, odt);
  apply(c, payload);
  return write_crossed(odt, payload, c);
}

Result<std::string> write_workbook(const FileFormat& format, workbook::XlsxWorkbook&& workbook) {
  note_workbook_crossing(workbook, format.id == PackageFormat::kOds);
  if (format.id == PackageFormat::kOds) {
    // The model's rules go as an ODS's conditional formats.
    const odf::OdsRuleFormats rules = ods_rule_formats(workbook);
    xlsx_pictures_to_ods(workbook);
    xlsx_rich_text_to_ods(workbook);
    return odf::build_ods_bytes(std::move(workbook), rules);
  }
  // An ODS's conditional formats go as XLSX rules.
  ods_formats_to_xlsx_rules(workbook);
  ods_pictures_to_xlsx(workbook);
  ods_rich_text_to_xlsx(workbook);
  return xlsx::build_xlsx_bytes(std::move(workbook));
}

Result<std::string> write_presentation(const FileFormat& format,
                                       const deck::PptxPresentation& presentation) {
  const bool odp = format.id == PackageFormat::kOdp;
  auto bytes = odp ? odf::build_odp_bytes(presentation) : pptx::build_pptx_bytes(presentation);
  if (bytes) {
    for (auto& note : deck_crossing_notes(presentation, odp))
      note_written_otherwise(std::move(note));
  }
  return bytes;
}

}  // namespace tavro::formats
