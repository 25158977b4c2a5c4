// The data directory and the workspace: the one per-user folder under which
// everything persistent lives, and the flat folder of documents inside it.
// This module names files safely and stores, reads, lists and deletes them;
// the vault and the sample documents are not here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json_bind.h"
#include "core/util/result.h"

namespace tavro::workspace {

// Folder names under the data directory and the maker's and product's folders
// under a per-user application-data folder.
inline constexpr std::string_view kWorkspaceFolder = "workspace_files";
inline constexpr std::string_view kVaultFolder = "workspace_vault";
inline constexpr std::string_view kMakerFolder = "Quenmar";
inline constexpr std::string_view kProductFolder = "Tavro";
inline constexpr std::string_view kFallbackDataDir = ".tavro_data";
// The name a save falls back to when nothing of the given name is left.
inline constexpr std::string_view kFallbackFileName = "Documento_Tavro.bin";

struct WorkspaceFileEntry {
  std::string filename;
  std::string kind;
  uint64_t size_bytes = 0;
  uint64_t modified_epoch_secs = 0;
  std::string sha256_short;
  std::string sha256;
  std::string path;
};
constexpr auto json_record(std::type_identity<WorkspaceFileEntry>) {
  using R = WorkspaceFileEntry;
  return json::record<R>("WorkspaceFileEntry", json::field("filename", &R::filename),
                         json::field("kind", &R::kind), json::field("size_bytes", &R::size_bytes),
                         json::field("modified_epoch_secs", &R::modified_epoch_secs),
                         json::field("sha256_short", &R::sha256_short),
                         json::field("sha256", &R::sha256), json::field("path", &R::path));
}

// Looks up one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The choice of data directory, without touching the disk: TAVRO_DATA_DIR
// (trimmed), then LOCALAPPDATA, then APPDATA, each joined with the maker's and
// product's folders, then the OS's per-user data home joined the same way,
// then ".tavro_data". `from_override` tells whether TAVRO_DATA_DIR decided.
struct DataDirChoice {
  std::filesystem::path path;
  bool from_override = false;
};
DataDirChoice choose_data_dir(const EnvLookup& env,
                              const std::optional<std::filesystem::path>& user_data_home);

// The data directory of this process's environment, created with its parents
// (errors ignored). The first resolution not decided by TAVRO_DATA_DIR also
// copies an old "workspace_files" folder of the current directory into it.
std::filesystem::path tavro_data_dir();
std::filesystem::path workspace_dir();
std::filesystem::path vault_base_dir();

// The trimmed name when it can stand as one plain file in the workspace on
// every platform, else the reason.
Result<std::string> validate_safe_workspace_filename(std::string_view name);

// The name that a save stores `name` under, before validation.
std::string workspace_name_for(std::string_view name);

Result<WorkspaceFileEntry> save_file_to_workspace(std::string_view name, std::string_view bytes);
Result<std::string> read_file_from_workspace(std::string_view name);
Result<std::vector<WorkspaceFileEntry>> delete_file_from_workspace(std::string_view name);
Result<std::vector<WorkspaceFileEntry>> list_workspace_files();
Result<WorkspaceFileEntry> inspect_workspace_file(const std::filesystem::path& path);

// The Windows device names (CON, NUL, COM1, LPT9...) that no file may take,
// whatever its extension, compared without letter case.
bool is_reserved_device_name(std::string_view name);

// "xlsx", "pptx", "pdf" or "docx" from the ending of a file name.
std::string_view workspace_kind_for(std::string_view filename);

}  // namespace tavro::workspace
