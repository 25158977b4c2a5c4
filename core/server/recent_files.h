// The recent disk files: the documents opened from or saved to the local
// disk, newest first, kept in the manifest "recent_files.json" in the data
// directory. Nothing is cached: every read and every recording reads the
// whole file, and every recording rewrites it (through a temporary file, so
// an interrupted write leaves the previous manifest). Recordings of this
// process take turns, so two at once both land; another process sharing the
// data directory still wins by writing last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/server/records.h"
#include "core/server/reply.h"
#include "core/util/result.h"
#include "core/util/json.h"

namespace tavro::server {

inline constexpr std::string_view kRecentFilesManifestName = "recent_files.json";
// A recording keeps this many entries.
inline constexpr size_t kMaxRecentFiles = 20;
// A manifest longer than this is not read (recent files manifest size limit).
inline constexpr uint64_t kMaxRecentManifestBytes = uint64_t{1} << 20;

// The manifest's path; creates the data directory first (errors ignored).
std::filesystem::path recent_files_manifest_path();

// The list as read, with `exists` recomputed, and what was wrong with the
// manifest when it could not be read whole: the entries that still read are
// kept, the others are left out and named in `damage`.
struct RecentFilesRead {
  std::vector<RecentDiskFileEntry> files;
  std::optional<std::string> damage;
};
RecentFilesRead read_recent_disk_files();
std::vector<RecentDiskFileEntry> load_recent_disk_files();

// Records an existing file (not a PDF) at the front of the list. A damaged
// manifest is first set aside beside itself, so its history is not lost.
// The error is that of writing the manifest, which then stays as it was.
Status record_recent_disk_file(std::string_view path);
// The same, telling a reply that hands out the list how the write went: a
// failure puts `recent_files_error` in it (and one line on standard error).
void record_recent_disk_file(std::string_view path, json::Value& reply);
void record_recent_disk_file(std::string_view path, ReplyObject& reply);

// The list as a JSON array for replies.
json::Value recent_files_value();

}  // namespace tavro::server
