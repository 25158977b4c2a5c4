// The data directory and the workspace: the one per-user folder under which
// everything persistent lives, and the flat folder of documents inside it.
// This module names files safely and stores, reads, lists and deletes them,
// keeps the signed vault snapshots of the workspace, and packs the
// installer's payload archive. The sample documents are not here.
#pragma once

#include <chrono>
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
// Newest modification first. What a listing learns of each file is kept for
// the next one, which reads and hashes again only the files whose size or
// modification time changed since.
Result<std::vector<WorkspaceFileEntry>> list_workspace_files();
Result<WorkspaceFileEntry> inspect_workspace_file(const std::filesystem::path& path);

// The Windows device names (CON, NUL, COM1, LPT9...) that no file may take,
// whatever its extension, compared without letter case.
bool is_reserved_device_name(std::string_view name);

// "xlsx", "pptx", "pdf" or "docx" from the ending of a file name.
std::string_view workspace_kind_for(std::string_view filename);

// --- Vault ----------------------------------------------------------------------
// A snapshot copies the workspace into a folder of its own under the vault
// root, computes a SHA-256 Merkle root over the names and digests of the bytes
// it copied, and signs a summary text with the installation's Ed25519 key.

inline constexpr std::string_view kVaultKeyFile = "dataroom_ed25519.key";
inline constexpr std::string_view kVaultManifestFile = "manifest_sha256.json";
inline constexpr std::string_view kSnapshotPrefix = "vault_snap_";
inline constexpr std::string_view kEmptyVaultText = "TAVRO_EMPTY_VAULT_V3";
inline constexpr std::string_view kSignedTextTag = "TAVRO-VAULT-V3";
// Snapshots taken within one second get the folders vault_snap_T,
// vault_snap_T_2, ... up to this many.
inline constexpr int kMaxSnapshotsPerSecond = 1000;

struct VaultSnapshotReport {
  std::string snapshot_id;
  std::string merkle_root_sha256;
  uint64_t synced_files = 0;
  uint64_t total_bytes = 0;
  std::string vault_path;
  uint64_t epoch_secs = 0;
  std::string ed25519_public_key_hex;
  std::string ed25519_signature_hex;
  std::string signature_payload;
};
constexpr auto json_record(std::type_identity<VaultSnapshotReport>) {
  using R = VaultSnapshotReport;
  return json::record<R>(
      "VaultSnapshotReport", json::field("snapshot_id", &R::snapshot_id),
      json::field("merkle_root_sha256", &R::merkle_root_sha256),
      json::field("synced_files", &R::synced_files), json::field("total_bytes", &R::total_bytes),
      json::field("vault_path", &R::vault_path), json::field("epoch_secs", &R::epoch_secs),
      json::field("ed25519_public_key_hex", &R::ed25519_public_key_hex),
      json::field("ed25519_signature_hex", &R::ed25519_signature_hex),
      json::field("signature_payload", &R::signature_payload));
}

// Two lower-case digits per byte.
std::string hex_encode(std::string_view bytes);
// Trims white space, then reads pairs of digits of either case.
Result<std::string> hex_decode(std::string_view text);

// Over the entries' `filename` and `sha256`, sorted by name.
std::string compute_merkle_root_sha256(const std::vector<WorkspaceFileEntry>& entries);
// "TAVRO-VAULT-V3|id|epoch|files|bytes|root".
std::string vault_signed_text(const VaultSnapshotReport& report);

// Whole or absent: a file that cannot be read or copied, or a manifest that
// cannot be written, removes the snapshot folder again and is the error.
Result<VaultSnapshotReport> sync_workspace_to_vault();

// The marker a sync keeps in its snapshot folder while it fills it:
// ".tavro-sync-{process id}".
inline constexpr std::string_view kSnapshotMarkerPrefix = ".tavro-sync-";
std::string snapshot_marker_name(uint64_t pid);

// Whether the signature is valid over the text rebuilt from the report's
// fields and was made with this installation's key; an error when the key or
// the signature cannot be decoded. Reads the key file, never writes it.
Result<bool> verify_vault_report_signature(const VaultSnapshotReport& report);
// The same check with the reason of a negative verdict: no key in this
// installation, a report signed by another key, or fields that the signature
// does not cover as they stand.
struct VaultVerdict {
  bool valid = false;
  std::string reason;  // empty when valid
};
Result<VaultVerdict> check_vault_report_signature(const VaultSnapshotReport& report);

// The folder that holds the snapshot of this id, when the id names one.
std::optional<std::filesystem::path> vault_snapshot_folder(std::string_view snapshot_id);

// Hashes the snapshot folder again (every file but the manifest) and compares
// count, bytes and Merkle root with the report; the error says what differs.
Status check_vault_snapshot_folder(const VaultSnapshotReport& report,
                                   const std::filesystem::path& folder);

// The newest complete snapshot: its folder and the text of its manifest;
// nullopt when the vault holds none.
struct StoredVaultManifest {
  std::filesystem::path folder;
  std::string text;
};
Result<std::optional<StoredVaultManifest>> read_latest_vault_manifest();

// --- Leftovers of an interrupted run ----------------------------------------------------
// A run killed mid-write leaves the temporary file of that write (see
// platform::replace_file_contents) and, mid-sync, a snapshot folder without
// its manifest. They are removed at the next start; only names of these
// patterns, and only in the folders where the system writes them.

// A disk save outside the data directory notes the folder it writes into
// (data directory / kPendingSavesFolder / "{process id}.{counter}") for as long
// as it runs. A note that cannot be written costs only that cleanup.
inline constexpr std::string_view kPendingSavesFolder = "pending_saves";
class PendingDiskSave {
 public:
  explicit PendingDiskSave(const std::filesystem::path& folder);
  ~PendingDiskSave();
  PendingDiskSave(const PendingDiskSave&) = delete;
  PendingDiskSave& operator=(const PendingDiskSave&) = delete;

 private:
  std::filesystem::path note_;
};

// A snapshot folder without a manifest is removed when the sync that made it
// no longer runs: its marker names a process that is gone, or it has no
// marker and has not changed for this long.
inline constexpr auto kUnmarkedSnapshotAge = std::chrono::minutes(1);
std::vector<std::filesystem::path> remove_incomplete_snapshots();

struct Leftovers {
  std::vector<std::string> temporary_files;  // paths as text
  std::vector<std::string> snapshots;
};
// The temporary files of interrupted writes in the workspace, the data
// directory and the folders of pending disk saves whose process is gone, and
// the incomplete snapshots.
Leftovers remove_crash_leftovers();

// --- Payload archive ----------------------------------------------------------------
// One Zstandard frame, with the checksum of its content, holding a GNU tar
// stream of the stage directory. Files that may be executed are stored with
// mode 0755 (0555 when read-only), other files 0644 (0444).

// Compressed pieces reach the file in at most this many bytes.
inline constexpr size_t kPayloadOutputPiece = 32768;
inline constexpr size_t kPayloadReadPiece = 1 << 16;
// Packing runs on the caller's thread and starts none of its own: the encoder
// compresses in place (0 workers). One worker would overlap reading with
// compression, as `zstd -T1` does, for about 0.01% smaller output.
inline constexpr int kPayloadCompressionWorkers = 0;

struct PackedPayload {
  uint64_t size_bytes = 0;
  std::string sha256;
};
Result<PackedPayload> pack_directory_to_tar_zst(const std::filesystem::path& stage_dir,
                                                const std::filesystem::path& out_file,
                                                int32_t level);

}  // namespace tavro::workspace
