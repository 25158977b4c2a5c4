#include "core/server/documents.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/docx/docx.h"
#include "core/formats/formats.h"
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

using package::DocumentFamily;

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

// The family's reader (formats::read_*_as) and its model's search texts.
Result<JsonWriter> to_json(const formats::FileFormat& format, std::string_view bytes,
                           std::string_view filename) {
  switch (format.family) {
    case DocumentFamily::kText: {
      auto document = formats::read_document_as(format, bytes, filename);
      if (!document) return fail(document.error());
      return model_writer(std::move(*document));
    }
    case DocumentFamily::kSheet: {
      auto workbook = formats::read_workbook_as(format, bytes, filename);
      if (!workbook) return fail(workbook.error());
      return model_writer(std::move(*workbook));
    }
    case DocumentFamily::kDeck: break;
  }
  auto presentation = formats::read_presentation_as(format, bytes, filename);
  if (!presentation) return fail(presentation.error());
  return model_writer(std::move(*presentation));
}

Result<SearchTexts> search_texts(const formats::FileFormat& format, std::string_view bytes,
                                 std::string_view filename) {
  switch (format.family) {
    case DocumentFamily::kText: {
      auto document = formats::read_document_as(format, bytes, filename);
      if (!document) return fail(document.error());
      return SearchTexts{docx::docx_search_summary(*document),
                         docx::docx_search_snippet(*document)};
    }
    case DocumentFamily::kSheet: {
      auto workbook = formats::read_workbook_as(format, bytes, filename);
      if (!workbook) return fail(workbook.error());
      return SearchTexts{xlsx::workbook_search_summary(*workbook),
                         xlsx::workbook_search_snippet(*workbook)};
    }
    case DocumentFamily::kDeck: break;
  }
  auto presentation = formats::read_presentation_as(format, bytes, filename);
  if (!presentation) return fail(presentation.error());
  return SearchTexts{pptx::pptx_search_summary(*presentation),
                     pptx::pptx_search_snippet(*presentation)};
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

std::optional<std::string_view> missing_reader_for(std::string_view) {
  // Every format of the catalogue has its reader.
  return std::nullopt;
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
  // An open has no family of its own. A name that says another format is
  // noted by the choice.
  auto chosen = formats::reading_format(bytes, filename);
  if (!chosen) return fail(chosen.error());
  const formats::FileFormat& format = **chosen;
  auto model = to_json(format, bytes, filename);
  if (!model) return fail(model.error());
  ReplyObject out;
  if (!notes.notes().empty()) {
    json::Value list = json::Array{};
    for (auto& note : notes.take()) list.push_back(std::move(note));
    out["warnings"] = std::move(list);
  }
  out["ok"] = true;
  out["kind"] = format.kind;
  out["format"] = format.standard;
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

Status check_disk_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return fail(ErrorKind::kInvalidInput,
                "Percorso su disco non consentito (carattere NUL): " + std::string(path));
  }
  const std::filesystem::path as_path(std::u8string(path.begin(), path.end()));
  if (!as_path.is_absolute()) {
    return fail(ErrorKind::kInvalidInput,
                "Percorso su disco non consentito (percorso non assoluto): " + std::string(path));
  }
  // Said as the request's fault, rather than as the system's failure to open.
  const platform::PathLimits limits = platform::path_limits();
  if (as_path.native().size() > limits.path) {
    return fail(
        ErrorKind::kInvalidInput,
        "Percorso su disco non consentito (più lungo di " + std::to_string(limits.path) +
            " byte, il limite di lunghezza dei percorsi del sistema): " + std::string(path));
  }
  for (const auto& name : as_path.relative_path()) {
    if (name.native().size() > limits.name) {
      return fail(ErrorKind::kInvalidInput,
                  "Percorso su disco non consentito (un nome più lungo di " +
                      std::to_string(limits.name) +
                      " byte, il limite di lunghezza dei nomi del sistema): " + std::string(path));
    }
  }
  return {};
}

namespace {

Result<std::string> read_disk_document(std::string_view path) {
  if (auto usable = check_disk_path(path); !usable) return fail(usable.error());
  const std::string given(path);
  const std::filesystem::path file(std::u8string(path.begin(), path.end()));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec))
    return fail("File non trovato su disco: " + given);
  const auto size = std::filesystem::file_size(file, ec);
  if (!ec && size > kMaxDiskDocumentBytes) {
    return fail("Errore lettura file " + given + ": more than " +
                std::to_string(kMaxDiskDocumentBytes) + " bytes (disk document size limit)");
  }
  auto bytes = platform::read_whole_file(file);
  if (!bytes) return fail("Errore lettura file " + given + ": " + bytes.error());
  return bytes;
}

}  // namespace

Status check_disk_document(std::string_view path) {
  auto bytes = read_disk_document(path);
  if (!bytes) return fail(bytes.error());
  auto document = parse_document_bytes_to_json(*bytes, disk_document_name(path), std::string(path));
  if (!document) return fail(document.error());
  return {};
}

Result<ReplyObject> parse_disk_ooxml_file(std::string_view path) {
  const std::string given(path);
  auto bytes = read_disk_document(path);
  if (!bytes) return fail(bytes.error());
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
  const formats::FileFormat* named = formats::format_with_extension(filename);
  if (!named) return std::nullopt;
  auto chosen = formats::reading_format(named->family, bytes, filename);
  if (!chosen) return std::nullopt;
  const formats::FileFormat* format = *chosen;
  auto texts = search_texts(*format, bytes, filename);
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
        known = KnownChunk{sha256_hex(*bytes),
                           workspace_search_chunk(*bytes, entry.filename, entry.sha256_short)};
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
