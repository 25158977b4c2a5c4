#include "core/server/documents.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/docx/docx.h"
#include "core/odf/odf.h"
#include "core/package/package.h"
#include "core/pptx/pptx.h"
#include "core/server/recent_files.h"
#include "core/server/route_handlers.h"
#include "core/util/json_bind.h"
#include "core/util/read_notes.h"
#include "core/util/sha256.h"
#include "core/util/unicode.h"
#include "core/workspace/workspace.h"
#include "core/xlsx/xlsx.h"
#include "platform/platform.h"

namespace tavro::server {

namespace {

struct SearchTexts {
  std::string summary;
  std::string snippet;
};

// The model, kept by the writer that puts it into the reply.
template <class Model>
JsonWriter model_writer(Model model) {
  auto kept = std::make_shared<const Model>(std::move(model));
  return [kept](std::string& out) { json::write_json(out, *kept); };
}

Result<JsonWriter> docx_to_json(std::string_view bytes, std::string_view filename) {
  auto document = docx::parse_docx_bytes(bytes);
  if (!document) return fail(document.error());
  document->title = std::string(filename);
  return model_writer(std::move(*document));
}

Result<SearchTexts> docx_search(std::string_view bytes, std::string_view) {
  auto document = docx::parse_docx_bytes(bytes);
  if (!document) return fail(document.error());
  return SearchTexts{docx::docx_search_summary(*document), docx::docx_search_snippet(*document)};
}

// Both word-processing readers report the file name as the title.
Result<JsonWriter> odt_to_json(std::string_view bytes, std::string_view filename) {
  auto document = odf::parse_odt_bytes(bytes, filename);
  if (!document) return fail(document.error());
  document->title = std::string(filename);
  return model_writer(std::move(*document));
}

Result<SearchTexts> odt_search(std::string_view bytes, std::string_view filename) {
  auto document = odf::parse_odt_bytes(bytes, filename);
  if (!document) return fail(document.error());
  return SearchTexts{docx::docx_search_summary(*document), docx::docx_search_snippet(*document)};
}

Result<JsonWriter> odp_to_json(std::string_view bytes, std::string_view filename) {
  auto presentation = odf::parse_odp_bytes(bytes, filename);
  if (!presentation) return fail(presentation.error());
  return model_writer(std::move(*presentation));
}

Result<SearchTexts> odp_search(std::string_view bytes, std::string_view filename) {
  auto presentation = odf::parse_odp_bytes(bytes, filename);
  if (!presentation) return fail(presentation.error());
  return SearchTexts{pptx::pptx_search_summary(*presentation), pptx::pptx_search_snippet(*presentation)};
}

// Both workbook readers recalculate; the model goes out as they return it.
template <Result<xlsx::XlsxWorkbook> (*Read)(std::string_view, std::string_view)>
Result<JsonWriter> workbook_to_json(std::string_view bytes, std::string_view filename) {
  auto workbook = Read(bytes, filename);
  if (!workbook) return fail(workbook.error());
  return model_writer(std::move(*workbook));
}

template <Result<xlsx::XlsxWorkbook> (*Read)(std::string_view, std::string_view)>
Result<SearchTexts> workbook_search(std::string_view bytes, std::string_view filename) {
  auto workbook = Read(bytes, filename);
  if (!workbook) return fail(workbook.error());
  return SearchTexts{xlsx::workbook_search_summary(*workbook), xlsx::workbook_search_snippet(*workbook)};
}

Result<JsonWriter> pptx_to_json(std::string_view bytes, std::string_view filename) {
  auto presentation = pptx::parse_pptx_bytes(bytes, filename);
  if (!presentation) return fail(presentation.error());
  return model_writer(std::move(*presentation));
}

Result<SearchTexts> pptx_search(std::string_view bytes, std::string_view filename) {
  auto presentation = pptx::parse_pptx_bytes(bytes, filename);
  if (!presentation) return fail(presentation.error());
  return SearchTexts{pptx::pptx_search_summary(*presentation), pptx::pptx_search_snippet(*presentation)};
}

// One readable format. A row without a reader names what is missing.
struct Format {
  package::PackageFormat id;
  package::DocumentFamily family;
  std::string_view ending;
  std::string_view kind;
  std::string_view format;
  std::string_view model_key;
  Result<JsonWriter> (*to_json)(std::string_view bytes, std::string_view filename);
  Result<SearchTexts> (*search)(std::string_view bytes, std::string_view filename);
  std::string_view missing;
};

// In the order the endings are tested; the last row also takes every other name.
using package::DocumentFamily;
using package::PackageFormat;
constexpr Format kFormats[] = {
    {PackageFormat::kXlsx, DocumentFamily::kSheet, ".xlsx", "xlsx", "ooxml", "workbook",
     workbook_to_json<xlsx::parse_xlsx_bytes>, workbook_search<xlsx::parse_xlsx_bytes>, {}},
    {PackageFormat::kOds, DocumentFamily::kSheet, ".ods", "xlsx", "odf", "workbook",
     workbook_to_json<odf::parse_ods_bytes>, workbook_search<odf::parse_ods_bytes>, {}},
    {PackageFormat::kPptx, DocumentFamily::kDeck, ".pptx", "pptx", "ooxml", "presentation", pptx_to_json,
     pptx_search, {}},
    {PackageFormat::kOdp, DocumentFamily::kDeck, ".odp", "pptx", "odf", "presentation", odp_to_json, odp_search, {}},
    {PackageFormat::kOdt, DocumentFamily::kText, ".odt", "docx", "odf", "document", odt_to_json, odt_search, {}},
    {PackageFormat::kDocx, DocumentFamily::kText, ".docx", "docx", "ooxml", "document", docx_to_json, docx_search,
     {}},
};

// The format the bytes are read as: the family comes from the name, the
// format within it from what the package declares (choose_reader_format).
Result<const Format*> reading_format(const Format& by_name, std::string_view bytes, std::string_view filename) {
  auto chosen = package::choose_reader_format(by_name.family, bytes, filename);
  if (!chosen) return fail(chosen.error());
  for (const auto& format : kFormats) {
    if (format.id == *chosen) return &format;
  }
  return &by_name;
}

// The format whose ending the name has; nullptr when none has it.
const Format* format_with_ending(std::string_view filename) {
  const std::string lower = to_lower(filename);
  for (const auto& format : kFormats) {
    if (lower.ends_with(format.ending)) return &format;
  }
  return nullptr;
}

// Names without a known ending are read as word-processing documents.
const Format& format_for(std::string_view filename) {
  const Format* format = format_with_ending(filename);
  return format ? *format : kFormats[std::size(kFormats) - 1];
}

std::string path_text(const std::filesystem::path& path) {
  auto text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace

std::string not_available_text(std::string_view capability) {
  return std::string(kNotAvailablePrefix) + std::string(capability);
}

bool is_not_available(const Error& error) { return error.kind() == ErrorKind::kNotAvailable; }

std::optional<std::string_view> missing_reader_for(std::string_view filename) {
  const Format& format = format_for(filename);
  if (format.to_json) return std::nullopt;
  return format.missing;
}

json::Value inspection_value(std::string_view bytes, std::string_view filename) {
  auto report = package::inspect_ooxml_bytes(bytes, filename);
  return report ? json::to_value(*report) : json::Value(nullptr);
}

Result<ReplyObject> parse_document_bytes_to_json(std::string_view bytes, std::string_view filename,
                                                 const std::optional<std::string>& disk_path) {
  // The inspection comes first whatever the format, even when the reading fails.
  json::Value inspection = inspection_value(bytes, filename);
  ReadNotes notes;
  auto chosen = reading_format(format_for(filename), bytes, filename);
  if (!chosen) return fail(chosen.error());
  const Format& format = **chosen;
  if (!format.to_json) return fail(ErrorKind::kNotAvailable, not_available_text(format.missing));
  auto model = format.to_json(bytes, filename);
  if (!model) return fail(model.error());
  ReplyObject out;
  if (!notes.notes().empty()) {
    json::Value list = json::Array{};
    for (auto& note : notes.take()) list.push_back(std::move(note));
    out["warnings"] = std::move(list);
  }
  out["ok"] = true;
  out["kind"] = format.kind;
  out["format"] = format.format;
  out["filename"] = filename;
  out.set_writer(format.model_key, std::move(*model));
  out["inspection"] = std::move(inspection);
  if (disk_path) {
    out["has_file"] = true;
    out["path"] = *disk_path;
  }
  return out;
}

std::string disk_document_name(std::string_view path) {
  const std::filesystem::path file(std::u8string(path.begin(), path.end()));
  const std::string name = path_text(file.filename());
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) {
    return std::string(kDiskFallbackName);
  }
  return name;
}

Result<ReplyObject> parse_disk_ooxml_file(std::string_view path) {
  const std::string given(path);
  const std::filesystem::path file(std::u8string(path.begin(), path.end()));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return fail("File non trovato su disco: " + given);
  const auto size = std::filesystem::file_size(file, ec);
  if (!ec && size > kMaxDiskDocumentBytes) {
    return fail("Errore lettura file " + given + ": more than " + std::to_string(kMaxDiskDocumentBytes) +
                " bytes (disk document size limit)");
  }
  auto bytes = platform::read_whole_file(file);
  if (!bytes) return fail("Errore lettura file " + given + ": " + bytes.error());
  const std::string name = disk_document_name(path);
  // Only a file that reads as a document is copied into the workspace and
  // remembered: anything else leaves no trace.
  auto document = parse_document_bytes_to_json(*bytes, name, given);
  if (!document) return fail(document.error());
  store_workspace_copy(*document, name, *bytes);
  record_recent_disk_file(given, *document);
  return document;
}

std::optional<json::Value> workspace_search_chunk(std::string_view bytes, std::string_view filename,
                                                  std::string_view sha256_short) {
  const Format* named = format_with_ending(filename);
  if (!named) return std::nullopt;
  auto chosen = reading_format(*named, bytes, filename);
  if (!chosen || !(*chosen)->search) return std::nullopt;
  const Format* format = *chosen;
  auto texts = format->search(bytes, filename);
  if (!texts) return std::nullopt;
  json::Value chunk;
  chunk["filename"] = filename;
  chunk["kind"] = format->kind;
  chunk["sha256_short"] = sha256_short;
  chunk["summary"] = std::move(texts->summary);
  chunk["snippet"] = std::move(texts->snippet);
  return chunk;
}

namespace {

// The chunk made of each workspace file's bytes (none when it does not read
// as a document), by workspace folder and file name, with the digest of the
// bytes it was made of: a search parses again only the files whose digest
// changed. A search replaces its folder's chunks with what it listed, so
// deleted files are forgotten.
struct KnownChunk {
  std::string sha256;
  std::optional<json::Value> chunk;
};
std::mutex known_chunks_mutex;
std::unordered_map<std::string, std::unordered_map<std::string, KnownChunk>> known_chunks;

std::optional<KnownChunk> known_chunk(const std::string& folder, const std::string& name,
                                      const std::string& sha256) {
  std::lock_guard lock(known_chunks_mutex);
  auto records = known_chunks.find(folder);
  if (records == known_chunks.end()) return std::nullopt;
  auto found = records->second.find(name);
  if (found == records->second.end() || found->second.sha256 != sha256) return std::nullopt;
  return found->second;
}

}  // namespace

json::Value workspace_search_index() {
  json::Array chunks;
  if (auto files = workspace::list_workspace_files()) {
    const std::string folder = path_text(workspace::workspace_dir());
    std::unordered_map<std::string, KnownChunk> seen;
    for (const auto& entry : *files) {
      auto known = known_chunk(folder, entry.filename, entry.sha256);
      if (!known) {
        auto bytes = workspace::read_file_from_workspace(entry.filename);
        if (!bytes) continue;
        // Keyed by the bytes parsed, which may be newer than the listing.
        known = KnownChunk{sha256_hex(*bytes), workspace_search_chunk(*bytes, entry.filename, entry.sha256_short)};
      }
      if (known->chunk) {
        json::Value chunk = *known->chunk;
        chunk["sha256_short"] = entry.sha256_short;
        chunks.push_back(std::move(chunk));
      }
      seen.emplace(entry.filename, std::move(*known));
    }
    std::lock_guard lock(known_chunks_mutex);
    known_chunks[folder] = std::move(seen);
  }
  json::Value reply;
  reply["indexed_count"] = chunks.size();
  reply["chunks"] = json::Value(std::move(chunks));
  reply["ok"] = true;
  return reply;
}

}  // namespace tavro::server
