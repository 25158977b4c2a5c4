#include "core/workspace/workspace.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "core/util/sha256.h"
#include "core/util/unicode.h"
#include "core/workspace/paths.h"
#include "platform/links.h"
#include "platform/platform.h"

namespace tavro::workspace {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTraversalText =
    "Percorso file non consentito (path traversal bloccato): ";

using detail::path_of;
using detail::path_text;

// The folders the system makes here are the user's alone.
void create_dirs(const fs::path& dir) {
  (void)platform::make_directories(dir, platform::FileAccess::kPrivate);
}

// Present and not blank, and valid UTF-8.
std::optional<std::string> usable(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (!value || !is_valid_utf8(*value) || trim_white_space(*value).empty()) return std::nullopt;
  return value;
}

std::once_flag migrate_legacy_once;

// Copies files of an old "workspace_files" folder of the current directory
// into the data directory's workspace; nothing is replaced and nothing is
// removed from the old folder.
void migrate_legacy_workspace(const fs::path& data_dir) {
  const fs::path target = data_dir / kWorkspaceFolder;
  create_dirs(target);
  const fs::path legacy = kWorkspaceFolder;
  std::error_code ec;
  if (!fs::is_directory(legacy, ec)) return;
  auto legacy_canonical = fs::canonical(legacy, ec);
  if (ec) return;
  auto target_canonical = fs::canonical(target, ec);
  if (ec || legacy_canonical == target_canonical) return;
  fs::directory_iterator it(legacy, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code entry_ec;
    if (!fs::is_regular_file(it->path(), entry_ec)) continue;
    const fs::path destination = target / it->path().filename();
    if (fs::exists(fs::symlink_status(destination, entry_ec))) continue;
    if (fs::copy_file(it->path(), destination, fs::copy_options::skip_existing, entry_ec)) {
      fs::permissions(destination, fs::perms::owner_read | fs::perms::owner_write, entry_ec);
    }
  }
}

}  // namespace

bool is_reserved_device_name(std::string_view name) {
  std::string stem = ascii_upper(name.substr(0, name.find('.')));
  while (!stem.empty() && (stem.back() == ' ')) stem.pop_back();
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  if (std::find(kPlain.begin(), kPlain.end(), stem) != kPlain.end()) return true;
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT"))) {
    return stem[3] >= '0' && stem[3] <= '9';
  }
  // The superscript digits count as digits for these names too.
  if (stem.size() == 5 && (stem.starts_with("COM") || stem.starts_with("LPT"))) {
    std::string_view tail = std::string_view(stem).substr(3);
    return tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3";
  }
  return false;
}

namespace {

bool has_control_character(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

// Whether `path` (known to exist) resolves to a file directly in `dir`, so a
// link never leads a read or a listing out of the workspace.
bool stays_in(const fs::path& path, const fs::path& dir_canonical) {
  // On Windows a junction or another reparse point counts as a link too.
  if (!platform::is_link(path)) return true;
  auto target = platform::resolved_path(path);
  return target && target->parent_path() == dir_canonical;
}

uint64_t modified_secs(const fs::path& path, std::error_code& ec) {
  auto time = fs::last_write_time(path, ec);
  if (ec) return 0;
  return detail::file_epoch_secs(time);
}

// The last component of a path written with '/' or '\' separators, a drive
// prefix and "." components left out; nullopt when the path ends in "..".
std::optional<std::string_view> last_component(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    path.remove_prefix(2);
  }
  std::optional<std::string_view> last;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (last == "..") return std::nullopt;
  return last;
}

// The entry of the file at `path` whose bytes are `bytes`.
Result<WorkspaceFileEntry> describe_workspace_file(const fs::path& path, std::string_view bytes) {
  WorkspaceFileEntry entry;
  const fs::path name = path.filename();
  auto name_bytes = name.u8string();
  std::string_view name_text(reinterpret_cast<const char*>(name_bytes.data()), name_bytes.size());
  bool usable_name = !name.empty() && name != "." && name != ".." && is_valid_utf8(name_text);
  entry.filename = usable_name ? std::string(name_text) : "unknown";
  std::error_code ec;
  entry.modified_epoch_secs = modified_secs(path, ec);
  if (ec) return fail(ec.message());
  entry.sha256 = sha256_hex(bytes);
  entry.sha256_short = entry.sha256.substr(0, 12);
  entry.size_bytes = bytes.size();
  entry.kind = std::string(workspace_kind_for(entry.filename));
  entry.path = path_text(path);
  return entry;
}

// What the listing knows of each workspace file, so that a listing reads and
// hashes again only the files whose size or modification time changed. A
// file seen within kUnsettledWindow of its last change could change again
// without its time moving (file systems with coarse clocks), so its record is
// checked again at the next listing until it has settled.
struct KnownFile {
  uint64_t size = 0;
  fs::file_time_type modified;
  bool settled = false;
  WorkspaceFileEntry entry;
};
constexpr auto kUnsettledWindow = std::chrono::seconds(3);

// By workspace folder, then by file name. A listing replaces its folder's
// records with what it saw, so deleted files are forgotten.
std::mutex known_mutex;
std::unordered_map<std::string, std::unordered_map<std::string, KnownFile>> known_files;

void forget_known_file(const fs::path& path) {
  std::lock_guard lock(known_mutex);
  auto folder = known_files.find(path_text(path.parent_path()));
  if (folder != known_files.end()) folder->second.erase(path_text(path.filename()));
}

}  // namespace

DataDirChoice choose_data_dir(const EnvLookup& env, const std::optional<fs::path>& user_data_home) {
  if (auto value = usable(env, "TAVRO_DATA_DIR")) {
    return {path_of(trim_white_space(*value)), true};
  }
  for (std::string_view name : {"LOCALAPPDATA", "APPDATA"}) {
    if (auto value = usable(env, name)) {
      return {path_of(*value) / kMakerFolder / kProductFolder, false};
    }
  }
  if (user_data_home) return {*user_data_home / kMakerFolder / kProductFolder, false};
  return {fs::path(kFallbackDataDir), false};
}

fs::path tavro_data_dir() {
  auto choice = choose_data_dir([](std::string_view name) { return platform::env(name); },
                                platform::user_data_home());
  create_dirs(choice.path);
  if (!choice.from_override) {
    std::call_once(migrate_legacy_once, [&] { migrate_legacy_workspace(choice.path); });
  }
  return choice.path;
}

fs::path workspace_dir() {
  auto dir = tavro_data_dir() / kWorkspaceFolder;
  create_dirs(dir);
  return dir;
}

fs::path vault_base_dir() {
  auto dir = tavro_data_dir() / kVaultFolder;
  create_dirs(dir);
  return dir;
}

Result<std::string> validate_safe_workspace_filename(std::string_view name) {
  const std::string trimmed(trim_white_space(name));
  if (trimmed.empty()) return fail("Nome file vuoto non valido");
  if (trimmed.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos || trimmed == "." ||
      trimmed.find("..") != std::string::npos) {
    return fail(std::string(kTraversalText) + trimmed);
  }
  // Names that Windows would misread refuse on every platform, so a workspace
  // copied between machines stays valid.
  if (has_control_character(trimmed)) {
    return fail("Nome file non consentito (carattere di controllo): " + trimmed);
  }
  if (trimmed.back() == '.') return fail("Nome file non consentito (punto finale): " + trimmed);
  if (is_reserved_device_name(trimmed)) {
    return fail("Nome file non consentito (nome riservato di sistema): " + trimmed);
  }
  const fs::path as_path = path_of(trimmed);
  if (as_path.has_root_path() || std::distance(as_path.begin(), as_path.end()) != 1) {
    return fail("Percorso file non consentito (componenti multipli): " + trimmed);
  }
  if (path_text(as_path.filename()).empty()) return fail("Nome file non valido");
  return trimmed;
}

std::string workspace_name_for(std::string_view name) {
  std::string_view trimmed = trim_white_space(name);
  std::string_view base = trimmed;
  if (auto last = last_component(trimmed); last && is_valid_utf8(*last)) base = *last;

  std::string safe;
  for (size_t pos = 0; pos < base.size();) {
    auto c = static_cast<unsigned char>(base[pos]);
    if (c < 0x80) {
      bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-' || c == ' ';
      safe.push_back(keep ? static_cast<char>(c) : '_');
      ++pos;
    } else {
      decode_utf8(base, pos);  // one '_' per character, however many bytes
      safe.push_back('_');
    }
  }
  std::string_view result = safe;
  while (!result.empty() && result.front() == '.') result.remove_prefix(1);
  while (!result.empty() && result.back() == '.') result.remove_suffix(1);
  result = trim_white_space(result);
  return result.empty() ? std::string(kFallbackFileName) : std::string(result);
}

Result<WorkspaceFileEntry> save_file_to_workspace(std::string_view name, std::string_view bytes) {
  auto checked = validate_safe_workspace_filename(workspace_name_for(name));
  if (!checked) return fail(checked.error());
  const fs::path path = workspace_dir() / path_of(*checked);
  forget_known_file(path);
  if (auto written = platform::replace_file_contents(path, bytes, platform::FileAccess::kPrivate);
      !written) {
    return fail("Failed saving file to workspace: " + written.error());
  }
  // The entry of what this save wrote, whatever another save of the same
  // name may have written since.
  return describe_workspace_file(path, bytes);
}

Result<std::string> read_file_from_workspace(std::string_view name) {
  auto checked = validate_safe_workspace_filename(name);
  if (!checked) return fail(checked.error());
  const fs::path dir = workspace_dir();
  const fs::path path = dir / path_of(*checked);
  std::error_code ec;
  auto dir_canonical = platform::resolved_path(dir);
  if (dir_canonical && fs::exists(fs::symlink_status(path, ec)) &&
      !stays_in(path, *dir_canonical)) {
    return fail("Failed reading " + *checked + ": " +
                std::make_error_code(std::errc::permission_denied).message());
  }
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return fail("Failed reading " + *checked + ": " + bytes.error());
  return bytes;
}

Result<std::vector<WorkspaceFileEntry>> delete_file_from_workspace(std::string_view name) {
  auto checked = validate_safe_workspace_filename(name);
  if (!checked) return fail(checked.error());
  const fs::path path = workspace_dir() / path_of(*checked);
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (!ec && fs::exists(status)) {
    if (fs::is_directory(status)) {
      return fail("Failed deleting " + *checked + ": " +
                  std::make_error_code(std::errc::is_a_directory).message());
    }
    if (!fs::remove(path, ec) && ec)
      return fail("Failed deleting " + *checked + ": " + ec.message());
  }
  return list_workspace_files();
}

Result<std::vector<WorkspaceFileEntry>> list_workspace_files() {
  const fs::path dir = workspace_dir();
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(ec.message());
  auto dir_canonical = platform::resolved_path(dir);
  if (!dir_canonical) return fail(dir_canonical.error());
  const std::string folder = path_text(dir);
  // A record still true of the file, copied out.
  auto still_known = [&](const std::string& name,
                         const KnownFile& now) -> std::optional<KnownFile> {
    std::lock_guard lock(known_mutex);
    auto records = known_files.find(folder);
    if (records == known_files.end()) return std::nullopt;
    auto was = records->second.find(name);
    if (was == records->second.end() || !was->second.settled || was->second.size != now.size ||
        was->second.modified != now.modified) {
      return std::nullopt;
    }
    return was->second;
  };
  std::unordered_map<std::string, KnownFile> seen;
  std::vector<WorkspaceFileEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    std::error_code entry_ec;
    // A link (on Windows any reparse point) is followed to see what it
    // names; the type of anything else comes with the folder's listing.
    if (!stays_in(path, *dir_canonical)) continue;
    if (!it->is_regular_file(entry_ec)) continue;
    const std::string name = path_text(path.filename());
    if (platform::is_temporary_file_name(name)) continue;
    KnownFile known;
    known.size = fs::file_size(path, entry_ec);
    if (!entry_ec) known.modified = fs::last_write_time(path, entry_ec);
    if (entry_ec) continue;
    if (auto was = still_known(name, known)) {
      known = std::move(*was);
    } else {
      auto entry = inspect_workspace_file(path);
      if (!entry) continue;
      known.entry = std::move(*entry);
      known.settled = fs::file_time_type::clock::now() - known.modified > kUnsettledWindow;
    }
    entries.push_back(known.entry);
    seen.emplace(name, std::move(known));
  }
  {
    std::lock_guard lock(known_mutex);
    known_files[folder] = std::move(seen);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.modified_epoch_secs > b.modified_epoch_secs;
  });
  return entries;
}

std::string_view workspace_kind_for(std::string_view filename) {
  const std::string lower = to_lower(filename);
  auto ends = [&](std::string_view suffix) { return lower.ends_with(suffix); };
  if (ends(".xlsx") || ends(".ods")) return "xlsx";
  if (ends(".pptx") || ends(".odp")) return "pptx";
  if (ends(".pdf")) return "pdf";
  return "docx";
}

Result<WorkspaceFileEntry> inspect_workspace_file(const fs::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return fail(bytes.error());
  return describe_workspace_file(path, *bytes);
}

}  // namespace tavro::workspace
