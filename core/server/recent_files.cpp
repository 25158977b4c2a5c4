/*
 * Keeps the list of recently used documents in a JSON manifest. Reading and recording both go
 * through read_manifest, which returns the entries it could parse plus a description of the first
 * problem found. Recording builds a new entry, then under one lock reads the old list, sets a
 * damaged manifest aside, merges and writes the result back. The overloads that take a reply wrap
 * that recording and turn its failure into a reply field and a log call.
 */
#include "core/server/recent_files.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "core/server/documents.h"
#include "core/server/service.h"
#include "core/util/json_bind.h"
#include "core/util/unicode.h"
#include "core/workspace/workspace.h"
#include "platform/platform.h"

namespace tavro::server {

namespace fs = std::filesystem;

namespace {

// Going through u8string makes the path take the bytes as UTF-8; a plain narrow string would be
// read in the platform's own encoding, which on Windows may differ.
fs::path path_of(std::string_view utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// The error_code overload turns a failed lookup into false instead of an exception.
bool is_regular_file(std::string_view path) {
  std::error_code ec;
  return fs::is_regular_file(path_of(path), ec);
}

// The form under which two paths name the same file on this platform.
std::string identity_key(std::string_view path) {
  return platform::file_names_ignore_case() ? to_lower(path) : std::string(path);
}

uint64_t now_epoch_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs > 0 ? static_cast<uint64_t>(secs) : 0;
}

// Expects a lowercased path, since the suffix tests are case-sensitive. OpenDocument files share
// the kind of their Office counterpart, so "a.ods" gives "xlsx", and whatever matches no suffix
// falls to "docx".
std::string_view recent_kind_for(std::string_view lower_path) {
  if (lower_path.ends_with(".xlsx") || lower_path.ends_with(".ods")) return "xlsx";
  if (lower_path.ends_with(".pptx") || lower_path.ends_with(".odp")) return "pptx";
  return "docx";
}

RecentFilesRead read_manifest(const fs::path& manifest) {
  RecentFilesRead read;
  std::error_code ec;
  // No manifest yet is an ordinary empty list, not damage. symlink_status doesn't follow links, so
  // a dangling link still counts as present.
  if (!fs::exists(fs::symlink_status(manifest, ec))) return read;
  const auto size = fs::file_size(manifest, ec);
  // The size is checked before the content is loaded. A manifest of exactly 1048576 bytes is still
  // read; if the size can't be had, the read below decides.
  if (!ec && size > kMaxRecentManifestBytes) {
    read.damage = "Recent files manifest not read: more than " +
                  std::to_string(kMaxRecentManifestBytes) +
                  " bytes (recent files manifest size limit)";
    return read;
  }
  auto text = platform::read_whole_file(manifest);
  if (!text) {
    read.damage = "Recent files manifest not read: " + text.error();
    return read;
  }
  auto value = json::parse(*text);
  if (!value) {
    read.damage = "Recent files manifest damaged: " + value.error();
    return read;
  }
  const json::Array* entries = value->if_array();
  if (!entries) {
    read.damage = "Recent files manifest damaged: not a JSON array";
    return read;
  }
  // Entries that still read are kept; the others are named in the damage.
  for (size_t i = 0; i < entries->size(); ++i) {
    // Each element is turned back into text and parsed alone, so one bad entry doesn't cost the
    // rest.
    auto entry = json::from_json<RecentDiskFileEntry>(json::to_string((*entries)[i]));
    if (entry) {
      read.files.push_back(std::move(*entry));
    } else if (!read.damage) {
      // Only the first bad entry is described, counted from 1: a failure at index 2 reads "entry
      // 3".
      read.damage =
          "Recent files manifest damaged: entry " + std::to_string(i + 1) + ": " + entry.error();
    }
  }
  return read;
}

// Moves a damaged manifest to a name of its own beside it, which the next
// recording does not overwrite, and says so on the service's error output.
void set_damaged_manifest_aside(const fs::path& manifest, const std::string& damage) {
  const std::string stem = "recent_files.damaged-" + std::to_string(now_epoch_secs());
  fs::path aside = manifest.parent_path() / (stem + ".json");
  std::error_code ec;
  // Looks for a free name, because a rename can replace an existing file. If
  // "recent_files.damaged-500.json" is taken, "recent_files.damaged-500-2.json" is tried next.
  for (int n = 2; fs::exists(fs::symlink_status(aside, ec)); ++n) {
    aside = manifest.parent_path() / (stem + "-" + std::to_string(n) + ".json");
  }
  fs::rename(manifest, aside, ec);
  std::string line = damage + "; ";
  line += ec ? "it could not be kept aside: " + ec.message() : "kept as " + aside.string();
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

fs::path recent_files_manifest_path() {
  return workspace::tavro_data_dir() / fs::path(std::string(kRecentFilesManifestName));
}

RecentFilesRead read_recent_disk_files() {
  RecentFilesRead read = read_manifest(recent_files_manifest_path());
  // Overwrites the stored flag, which was true only as of the last recording.
  for (auto& entry : read.files) entry.exists = is_regular_file(entry.path);
  return read;
}

std::vector<RecentDiskFileEntry> load_recent_disk_files() { return read_recent_disk_files().files; }

Status record_recent_disk_file(std::string_view path) {
  // A path that isn't a regular file counts as success and leaves the list untouched.
  if (!is_regular_file(path)) return {};
  const std::string raw = platform::canonical_path_text(path_of(path)).value_or(std::string(path));
  // The manifest gets valid UTF-8, while raw keeps the exact bytes for the size lookup below.
  const std::string canonical = utf8_lossy(raw);
  const std::string lower = to_lower(canonical);
  if (lower.ends_with(".pdf")) return {};

  RecentDiskFileEntry entry;
  entry.path = canonical;
  entry.filename = disk_document_name(raw);
  entry.kind = std::string(recent_kind_for(lower));
  std::error_code ec;
  const auto size = fs::file_size(path_of(raw), ec);
  entry.size_bytes = ec ? 0 : size;
  entry.last_opened_epoch_secs = now_epoch_secs();
  entry.exists = true;

  static std::mutex recording;
  // Held from the read to the write; otherwise two threads could start from the same list and the
  // later write would drop the other's entry.
  std::lock_guard lock(recording);
  const fs::path manifest = recent_files_manifest_path();
  RecentFilesRead read = read_manifest(manifest);
  for (auto& kept : read.files) kept.exists = is_regular_file(kept.path);
  // Must come before the write below, which puts the new list at this same path.
  if (read.damage) set_damaged_manifest_aside(manifest, *read.damage);

  const std::string key = identity_key(canonical);
  std::vector<RecentDiskFileEntry> files;
  files.reserve(read.files.size() + 1);
  files.push_back(std::move(entry));
  for (auto& kept : read.files) {
    // The new entry is already in, so at most 19 older ones follow. Skipping the same file's old
    // entry moves it to the front without using up a place.
    if (files.size() == kMaxRecentFiles) break;
    if (identity_key(kept.path) != key) files.push_back(std::move(kept));
  }
  // A failed write keeps the old manifest.
  if (auto written = platform::replace_file_contents(manifest, json::to_pretty_json(files),
                                                     platform::FileAccess::kPrivate);
      !written) {
    return fail("Failed saving " + std::string(kRecentFilesManifestName) + ": " + written.error());
  }
  return {};
}

namespace {

// A template because the two reply types share only the indexing by key used here.
template <class Object>
void record_into(std::string_view path, Object& reply) {
  auto recorded = record_recent_disk_file(path);
  if (recorded) return;
  reply["recent_files_error"] = recorded.error();
  log_service_failure(recorded.error());
}

}  // namespace

void record_recent_disk_file(std::string_view path, json::Value& reply) {
  record_into(path, reply);
}

void record_recent_disk_file(std::string_view path, ReplyObject& reply) {
  record_into(path, reply);
}

json::Value recent_files_value() {
  // Starts as an array so that an empty list is sent as [] and not null.
  json::Value list = json::Array{};
  for (const auto& entry : load_recent_disk_files()) list.push_back(json::to_value(entry));
  return list;
}

}  // namespace tavro::server
