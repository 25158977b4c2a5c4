// The document families behind the service: a stored file's bytes as the
// editor's JSON object, a disk document opened for the editor, and the
// workspace search index. The readers themselves belong to the format
// modules; a family whose module has not landed answers with the
// not-available text, which the routes send as 501.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/server/reply.h"
#include "core/util/json.h"
#include "core/util/result.h"

namespace tavro::server {

inline constexpr std::string_view kNotAvailablePrefix = "Not available yet: ";
inline constexpr std::string_view kDiskFallbackName = "Document.docx";
// A disk document longer than this is not read (disk document size limit).
inline constexpr uint64_t kMaxDiskDocumentBytes = uint64_t{1} << 30;

// "Not available yet: " and the capability.
std::string not_available_text(std::string_view capability);
// Whether an error is the not-available failure of a missing module.
bool is_not_available(const Error& error);

// The capability that is missing to read `filename` (chosen by its ending),
// or nullopt when its reader exists.
std::optional<std::string_view> missing_reader_for(std::string_view filename);

// {document | workbook | presentation, filename, format, inspection, kind,
// ok}, plus has_file and path when `disk_path` is given; the model is written
// straight into the reply from the record the reader made, chosen through
// the format catalogue (formats::reading_format) in the family the content
// declares, else the name's: a DOCX named "x.xlsx" is read as a document,
// with a `warnings` note that the name said otherwise. A DOCX takes
// `filename` as its title, an ODT keeps its metadata's. Fails with the
// reader's error, or kWrongFormat for a package of no document family.
Result<ReplyObject> parse_document_bytes_to_json(std::string_view bytes, std::string_view filename,
                                                 const std::optional<std::string>& disk_path);

// A disk path that a request or a dialog gives: one that holds a NUL
// character (the system would read it only up to there) or that is not
// absolute (it would land wherever the service was started), or that is
// longer, or holds a name longer, than the system takes, is refused with an
// error of kind kInvalidInput, which the disk routes answer with 400.
Status check_disk_path(std::string_view path);

// Opens a document on disk for the editor: converts it under its last path
// component and then, only when it reads, copies it into the workspace and
// records it among the recent disk files; the reply says how the copy went
// (`saved`, `save_error`) and names a failed recording (`recent_files_error`).
// Errors: the refusal of check_disk_path, "File non trovato su disco: {}",
// "Errore lettura file {}: {}", or the conversion's text.
Result<ReplyObject> parse_disk_ooxml_file(std::string_view path);
// Whether parse_disk_ooxml_file would open the document, with its error when
// it would not; nothing is copied or recorded.
Status check_disk_document(std::string_view path);
// The workspace name of a disk document: its last path component, or
// kDiskFallbackName when it has none or that is not UTF-8.
std::string disk_document_name(std::string_view path);

// The search chunk of one workspace file ({filename, kind, sha256_short,
// snippet, summary}); nullopt when no reader takes its ending or it does not read.
std::optional<json::Value> workspace_search_chunk(std::string_view bytes, std::string_view filename,
                                                  std::string_view sha256_short);
// {chunks, indexed_count, ok} over every readable workspace file, in listing
// order. The chunk of each file is kept with the digest of its bytes, so that
// a later index parses again only the files that changed.
json::Value workspace_search_index();

// The inspection report of a package as JSON, or null when inspection fails.
json::Value inspection_value(std::string_view bytes, std::string_view filename);

}  // namespace tavro::server
