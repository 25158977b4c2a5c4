// The file formats of the three document families, kept once as data: each
// row says the format's extension, family, model, standard and content type,
// and the functions below pick the reader and the writer from it. The service,
// the tool server and the PDF routes choose through here, so a format is added
// by giving it a row and its reader and writer a case.
//
// It does not own the readers and writers themselves (the format modules) nor
// how a package tells its format (package::detect_package_format).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/deck/model.h"
#include "core/document/model.h"
#include "core/package/package.h"
#include "core/util/result.h"
#include "core/workbook/model.h"

namespace tavro::formats {

using package::DocumentFamily;
using package::PackageFormat;

struct FileFormat {
  PackageFormat id;
  DocumentFamily family;
  std::string_view extension;     // ".xlsx", as the name ends
  std::string_view kind;          // the family's model as the editor names it: docx, xlsx, pptx
  std::string_view standard;      // "ooxml" or "odf"
  std::string_view model_key;     // the member of a reply that holds the model
  std::string_view content_type;  // the media type of the whole file
};

// Every format, in the order names are matched against the extensions.
std::span<const FileFormat> file_formats();
// The row of a document format (DOCX for the ids that are none).
const FileFormat& file_format(PackageFormat id);
// The format whose extension `name` has (any case); nullptr when none has it.
const FileFormat* format_with_extension(std::string_view name);
// The same, with the names of no known extension read as DOCX.
const FileFormat& format_for_name(std::string_view name);
// The family's format that `name` ends with, else the family's OOXML format:
// what a writer of that family writes under that name.
const FileFormat& writing_format(DocumentFamily family, std::string_view name);
// The stem a family's file takes when its title gives none.
std::string_view fallback_stem(DocumentFamily family);

// The format `bytes` are read as: the family's, chosen from what the package
// declares and else by the name (package::choose_reader_format).
Result<const FileFormat*> reading_format(DocumentFamily family, std::string_view bytes,
                                         std::string_view name);
// The same for a read of no family of its own (an open): the family the
// package declares, else the name's.
Result<const FileFormat*> reading_format(std::string_view bytes, std::string_view name);

// The family readers, through reading_format. A word-processing document
// keeps the title its own metadata gives (ODT); one without (DOCX) takes the
// file name. Workbooks come back recalculated.
Result<document::DocxDocument> read_document(std::string_view bytes, std::string_view name);
Result<workbook::XlsxWorkbook> read_workbook(std::string_view bytes, std::string_view name);
Result<deck::PptxPresentation> read_presentation(std::string_view bytes, std::string_view name);
// The same for a format already chosen.
Result<document::DocxDocument> read_document_as(const FileFormat& format, std::string_view bytes,
                                                std::string_view name);
Result<workbook::XlsxWorkbook> read_workbook_as(const FileFormat& format, std::string_view bytes,
                                                std::string_view name);
Result<deck::PptxPresentation> read_presentation_as(const FileFormat& format,
                                                    std::string_view bytes, std::string_view name);

// The note of a document written into a format that cannot keep its tracked
// changes as they are: written accepted, a deletion is no text.
inline constexpr std::string_view kRevisionsAcceptedNote =
    "Revisioni accettate: le modifiche revisionate sono scritte come accettate, senza il testo "
    "eliminato";

// The family writers: the file's bytes in `format` (of the family). A
// document whose tracked changes `format` cannot keep (those of a DOCX into
// an ODT and back) notes kRevisionsAcceptedNote (core/util/read_notes.h).
Result<std::string> write_document(const FileFormat& format,
                                   const document::DocxExportPayload& payload);
// The same, crossing in the payload given up rather than in a copy of it
// (pictures and parts included).
Result<std::string> write_document(const FileFormat& format, document::DocxExportPayload&& payload);
// The stats of the document as given: those of its blocks, with the
// pictures an ODT keeps among a paragraph's words, as its reader counts them.
document::DocxStats document_stats(const document::DocxExportPayload& payload);
// A workbook's crossing notes what the format written cannot hold as the
// workbook holds it (an ODS's pivot table into an XLSX, the dates of notes),
// as write_document does.
Result<std::string> write_workbook(const FileFormat& format, workbook::XlsxWorkbook&& workbook);
// A deck read in the other format notes what it cannot carry as it is
// (core/formats/deck_crossing.h).
Result<std::string> write_presentation(const FileFormat& format,
                                       const deck::PptxPresentation& presentation);

}  // namespace tavro::formats
