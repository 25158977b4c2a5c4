// Vault snapshots: copies of the workspace with a SHA-256 Merkle root and an
// Ed25519-signed report, and their verification.
#include "core/workspace/workspace.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <system_error>

#include "core/util/hex.h"
#include "core/util/sha256.h"
#include "core/util/unicode.h"
#include "core/workspace/edwards_point.h"
#include "core/workspace/paths.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace tavro::workspace {

namespace fs = std::filesystem;
using detail::decompresses_to_edwards_point;
using detail::path_bytes;
using detail::path_of;
using detail::path_text;

namespace {

// Snapshot folders and everything in them are the user's alone.
constexpr auto kPrivate = platform::FileAccess::kPrivate;
constexpr size_t kSeedSize = crypto_sign_SEEDBYTES;
constexpr size_t kPublicKeySize = crypto_sign_PUBLICKEYBYTES;
constexpr size_t kSignatureSize = crypto_sign_BYTES;
static_assert(kSeedSize == 32 && kPublicKeySize == 32 && kSignatureSize == 64);

using PublicKey = std::array<unsigned char, kPublicKeySize>;

// The signing key of one snapshot; the secret half is wiped when it goes.
struct SigningKey {
  PublicKey public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
  SigningKey() = default;
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  SigningKey(SigningKey&& other) noexcept : public_key(other.public_key), secret(other.secret) {
    sodium_memzero(other.secret.data(), other.secret.size());
  }
  ~SigningKey() { sodium_memzero(secret.data(), secret.size()); }
};

// Wipes a text holding key material when it goes.
struct WipedText {
  std::string text;
  ~WipedText() { sodium_memzero(text.data(), text.size()); }
};

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

SigningKey key_from_seed(std::string_view seed) {
  SigningKey key;
  crypto_sign_seed_keypair(key.public_key.data(), key.secret.data(),
                           reinterpret_cast<const unsigned char*>(seed.data()));
  return key;
}

// The seed in a key file's text, or why the text holds none.
Result<WipedText> parse_seed(std::string_view text) {
  auto bytes = hex_decode(text);
  if (!bytes) return fail(bytes.error());
  WipedText seed{std::move(*bytes)};
  if (seed.text.size() != kSeedSize) {
    return fail(std::to_string(seed.text.size()) + " byte invece di " + std::to_string(kSeedSize));
  }
  return seed;
}

fs::path key_path(const fs::path& data_dir) { return data_dir / kVaultKeyFile; }

// A name beside the key file that nothing holds yet, for a damaged key.
fs::path aside_path_for(const fs::path& path, uint64_t now) {
  fs::path base = path;
  base += ".damaged-" + std::to_string(now);
  fs::path candidate = base;
  for (int n = 2; n < kMaxSnapshotsPerSecond; ++n) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) break;
    candidate = base;
    candidate += "_" + std::to_string(n);
  }
  return candidate;
}

Result<SigningKey> create_signing_key(const fs::path& path);

// The key file's key for a snapshot. An absent file gets a new key; a file
// that others can read is first narrowed to its owner; a damaged file is moved
// aside and reported, since a silent new key would leave every earlier report
// unverifiable without anyone knowing why.
Result<SigningKey> load_signing_key(const fs::path& data_dir, uint64_t now,
                                    bool may_create = true) {
  const fs::path path = key_path(data_dir);
  const std::string shown = path_text(path);
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) {
    if (!may_create)
      return fail("Chiave di firma del vault scomparsa durante la lettura: " + shown);
    return create_signing_key(path);
  }
  if (ec)
    return fail("Impossibile leggere la chiave di firma del vault " + shown + ": " + ec.message());
  if (!fs::is_regular_file(status)) {
    return fail("Chiave di firma del vault non valida: " + shown +
                " non \xC3\xA8 un file regolare");
  }
  if (auto narrowed = platform::restrict_to_owner(path); !narrowed) {
    return fail("Chiave di firma del vault accessibile ad altri utenti e non restringibile (" +
                shown + "): " + narrowed.error());
  }
  auto text = platform::read_whole_file(path);
  if (!text)
    return fail("Impossibile leggere la chiave di firma del vault " + shown + ": " + text.error());
  WipedText held{std::move(*text)};
  auto seed = parse_seed(held.text);
  if (seed) return key_from_seed(seed->text);
  const fs::path aside = aside_path_for(path, now);
  fs::rename(path, aside, ec);
  if (ec) {
    return fail("Chiave di firma del vault danneggiata (" + seed.error() + ") e non spostabile (" +
                shown + "): " + ec.message());
  }
  return fail("Chiave di firma del vault danneggiata (" + seed.error() + "): conservata come " +
              path_text(aside) + "; il prossimo snapshot ne creer\xC3\xA0 una nuova");
}

Result<SigningKey> create_signing_key(const fs::path& path) {
  auto seed = random_bytes(kSeedSize);
  if (!seed) return fail("Impossibile generare entropia Ed25519 OS: " + seed.error());
  WipedText held{std::move(*seed)};
  WipedText text{hex_encode(held.text)};
  auto created = platform::create_private_file(path, text.text);
  if (!created) {
    // Another program sharing the data directory made its key first: use it.
    if (created.error().kind() == ErrorKind::kExists) {
      return load_signing_key(path.parent_path(), 0, false);
    }
    return fail("Impossibile salvare la chiave di firma del vault " + path_text(path) + ": " +
                created.error());
  }
  return key_from_seed(held.text);
}

// This installation's public key, when a usable key file exists. Reads only.
std::optional<PublicKey> installation_public_key(const fs::path& data_dir) {
  const fs::path path = key_path(data_dir);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  auto text = platform::read_whole_file(path);
  if (!text) return std::nullopt;
  WipedText held{std::move(*text)};
  auto seed = parse_seed(held.text);
  if (!seed) return std::nullopt;
  return key_from_seed(seed->text).public_key;
}

fs::path vault_root() { return tavro_data_dir() / kVaultFolder; }

// (seconds, sequence) of a snapshot folder name "vault_snap_T" or
// "vault_snap_T_N"; nullopt for any other name.
std::optional<std::pair<uint64_t, uint64_t>> snapshot_order(std::string_view name) {
  if (!name.starts_with(kSnapshotPrefix)) return std::nullopt;
  name.remove_prefix(kSnapshotPrefix.size());
  auto number = [](std::string_view digits) -> std::optional<uint64_t> {
    uint64_t value = 0;
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
  };
  size_t cut = name.find('_');
  auto secs = number(name.substr(0, cut));
  if (!secs) return std::nullopt;
  if (cut == std::string_view::npos) return std::pair{*secs, uint64_t{1}};
  auto sequence = number(name.substr(cut + 1));
  if (!sequence || *sequence < 2) return std::nullopt;
  return std::pair{*secs, *sequence};
}

// The manifest's own name, also as a case-insensitive file system sees it.
bool is_manifest_name(std::string_view name) { return ascii_lower(name) == kVaultManifestFile; }

// A new folder of its own for this snapshot, even when another snapshot of
// the same second exists.
Result<std::pair<std::string, fs::path>> create_snapshot_folder(const fs::path& root,
                                                                uint64_t now) {
  if (auto made = platform::make_directories(root, platform::FileAccess::kPrivate); !made)
    return fail("Failed creating vault dir: " + made.error());
  for (int n = 1; n <= kMaxSnapshotsPerSecond; ++n) {
    std::string id = std::string(kSnapshotPrefix) + std::to_string(now);
    if (n > 1) id += "_" + std::to_string(n);
    const fs::path folder = root / id;
    auto made = platform::make_directory(folder, platform::FileAccess::kPrivate);
    if (!made) return fail("Failed creating vault dir: " + made.error());
    if (*made) return std::pair{id, folder};
  }
  return fail("Failed creating vault dir: " + std::to_string(kMaxSnapshotsPerSecond) +
              " snapshots in the same second (kMaxSnapshotsPerSecond)");
}

}  // namespace

std::string hex_encode(std::string_view bytes) { return hex_lower(bytes); }

std::string snapshot_marker_name(uint64_t pid) {
  return std::string(kSnapshotMarkerPrefix) + std::to_string(pid);
}

Result<std::string> hex_decode(std::string_view text) {
  text = trim_white_space(text);
  if (text.size() % 2 != 0) return fail("Lunghezza esadecimale dispari non valida");
  auto bytes = tavro::hex_decode(text);
  if (!bytes) return fail("Byte esadecimale non valido: invalid digit found in string");
  return bytes;
}

std::string compute_merkle_root_sha256(const std::vector<WorkspaceFileEntry>& entries) {
  if (entries.empty()) return sha256_hex(kEmptyVaultText);
  std::vector<const WorkspaceFileEntry*> sorted;
  for (const auto& entry : entries) sorted.push_back(&entry);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto* a, const auto* b) { return a->filename < b->filename; });
  std::vector<Sha256Digest> level;
  for (const auto* entry : sorted) {
    auto digest = hex_decode(entry->sha256);
    std::string leaf(1, '\0');
    leaf += entry->filename;
    leaf.push_back('\0');
    leaf += digest ? *digest : entry->sha256;
    level.push_back(sha256(leaf));
  }
  while (level.size() > 1) {
    std::vector<Sha256Digest> next;
    for (size_t i = 0; i < level.size(); i += 2) {
      const Sha256Digest& left = level[i];
      const Sha256Digest& right = i + 1 < level.size() ? level[i + 1] : level[i];
      std::string node(1, '\x01');
      node.append(reinterpret_cast<const char*>(left.data()), left.size());
      node.append(reinterpret_cast<const char*>(right.data()), right.size());
      next.push_back(sha256(node));
    }
    level = std::move(next);
  }
  return hex_encode(
      std::string_view(reinterpret_cast<const char*>(level[0].data()), level[0].size()));
}

std::string vault_signed_text(const VaultSnapshotReport& report) {
  return std::string(kSignedTextTag) + "|" + report.snapshot_id + "|" +
         std::to_string(report.epoch_secs) + "|" + std::to_string(report.synced_files) + "|" +
         std::to_string(report.total_bytes) + "|" + report.merkle_root_sha256;
}

Result<VaultSnapshotReport> sync_workspace_to_vault() {
  if (!sodium_ready()) return fail("Impossibile inizializzare libsodium per la firma del vault");
  auto listing = list_workspace_files();
  if (!listing) return fail(listing.error());
  const uint64_t now = detail::epoch_secs_of(std::chrono::system_clock::now());
  const fs::path data_dir = tavro_data_dir();
  // The key comes first, so a key that cannot be used leaves no folder behind.
  auto key = load_signing_key(data_dir, now);
  if (!key) return fail(key.error());
  auto made = create_snapshot_folder(data_dir / kVaultFolder, now);
  if (!made) return fail(made.error());
  const auto& [id, folder] = *made;

  // A snapshot is whole or absent: the first file that cannot be read or
  // copied (a full disk, a file gone meanwhile) removes the folder again.
  auto abandon = [&folder](std::string text) -> Result<VaultSnapshotReport> {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return fail(std::move(text));
  };
  // The marker says that a sync of this process is filling the folder, so
  // the cleanup after a crash can tell a live snapshot from a dead one.
  const fs::path marker = folder / snapshot_marker_name(platform::current_process_id());
  if (auto marked = platform::replace_file_contents(marker, {}, kPrivate); !marked) {
    return abandon("Impossibile creare lo snapshot del vault " + path_text(folder) + ": " +
                   marked.error());
  }

  // What was copied is counted and attested, hashed from the bytes written,
  // so the root describes the folder as it stands.
  std::vector<WorkspaceFileEntry> copied;
  VaultSnapshotReport report;
  for (const auto& entry : *listing) {
    if (is_manifest_name(entry.filename)) continue;  // would be overwritten by the manifest
    // A name the workspace refuses (a device name, say) is no workspace
    // document: left out by rule, not a failed copy.
    if (!validate_safe_workspace_filename(entry.filename)) continue;
    auto bytes = read_file_from_workspace(entry.filename);
    if (!bytes)
      return abandon("Impossibile leggere " + entry.filename +
                     " per lo snapshot del vault: " + bytes.error());
    if (auto written =
            platform::replace_file_contents(folder / path_of(entry.filename), *bytes, kPrivate);
        !written) {
      return abandon("Impossibile copiare " + entry.filename + " nello snapshot del vault " +
                     path_text(folder) + ": " + written.error());
    }
    WorkspaceFileEntry done;
    done.filename = entry.filename;
    done.size_bytes = bytes->size();
    done.sha256 = sha256_hex(*bytes);
    copied.push_back(std::move(done));
    report.total_bytes += bytes->size();
  }
  report.snapshot_id = id;
  report.synced_files = copied.size();
  report.merkle_root_sha256 = compute_merkle_root_sha256(copied);
  report.vault_path = path_text(folder);
  report.epoch_secs = now;
  report.signature_payload = vault_signed_text(report);
  std::array<unsigned char, kSignatureSize> signature{};
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(report.signature_payload.data()),
                       report.signature_payload.size(), key->secret.data());
  report.ed25519_public_key_hex = hex_encode(
      std::string_view(reinterpret_cast<const char*>(key->public_key.data()), kPublicKeySize));
  report.ed25519_signature_hex =
      hex_encode(std::string_view(reinterpret_cast<const char*>(signature.data()), kSignatureSize));

  std::error_code ec;
  if (!fs::remove(marker, ec) || ec) {
    return abandon("Impossibile completare lo snapshot del vault " + path_text(folder) + ": " +
                   ec.message());
  }
  const fs::path manifest = folder / kVaultManifestFile;
  if (auto written =
          platform::replace_file_contents(manifest, json::to_pretty_json(report), kPrivate);
      !written) {
    // A snapshot without its manifest attests nothing.
    return abandon("Impossibile scrivere il manifest del vault " + path_text(manifest) + ": " +
                   written.error());
  }
  return report;
}

Result<bool> verify_vault_report_signature(const VaultSnapshotReport& report) {
  auto verdict = check_vault_report_signature(report);
  if (!verdict) return fail(verdict.error());
  return verdict->valid;
}

Result<VaultVerdict> check_vault_report_signature(const VaultSnapshotReport& report) {
  auto public_key = hex_decode(report.ed25519_public_key_hex);
  if (!public_key) return fail(public_key.error());
  if (public_key->size() != kPublicKeySize)
    return fail("Chiave pubblica Ed25519 non valida (attesi 32 byte)");
  auto signature = hex_decode(report.ed25519_signature_hex);
  if (!signature) return fail(signature.error());
  if (signature->size() != kSignatureSize) return fail("Firma Ed25519 non valida (attesi 64 byte)");
  if (!decompresses_to_edwards_point(*public_key)) {
    return fail(
        "Chiave pubblica Ed25519 malformata: signature error: Cannot decompress Edwards point");
  }
  if (!sodium_ready())
    return VaultVerdict{false, "Impossibile inizializzare libsodium per la verifica del vault"};
  const fs::path data_dir = tavro_data_dir();
  auto own = installation_public_key(data_dir);
  if (!own) {
    return VaultVerdict{false,
                        "Nessuna chiave di firma del vault utilizzabile in questa installazione (" +
                            path_text(key_path(data_dir)) + ")"};
  }
  if (!std::equal(own->begin(), own->end(), public_key->begin(),
                  [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); })) {
    return VaultVerdict{false,
                        "Report firmato con una chiave diversa da quella di questa installazione"};
  }
  const std::string text = vault_signed_text(report);
  // libsodium's check is the strict one: S below the group order, neither R
  // nor the key of small order, the key canonical, and R compared with
  // [S]B - [k]A without the cofactor.
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                  own->data()) != 0) {
    return VaultVerdict{false, "La firma Ed25519 non corrisponde ai campi del report (" + text +
                                   "): report modificato o firma alterata"};
  }
  return VaultVerdict{true, {}};
}

std::optional<fs::path> vault_snapshot_folder(std::string_view snapshot_id) {
  if (!snapshot_order(snapshot_id)) return std::nullopt;
  const fs::path folder = vault_root() / path_of(snapshot_id);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return std::nullopt;
  return folder;
}

Status check_vault_snapshot_folder(const VaultSnapshotReport& report, const fs::path& folder) {
  const std::string what =
      "Contenuto dello snapshot " + report.snapshot_id + " non corrispondente al manifest: ";
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(what + ec.message());
  std::vector<WorkspaceFileEntry> found;
  uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(what + ec.message());
    const std::string name = path_bytes(it->path().filename());
    if (name == kVaultManifestFile) continue;
    auto status = fs::symlink_status(it->path(), ec);
    if (ec || !fs::is_regular_file(status) || !is_valid_utf8(name)) {
      return fail(what + "elemento estraneo " + utf8_lossy(name));
    }
    auto bytes = platform::read_whole_file(it->path());
    if (!bytes) return fail(what + name + ": " + bytes.error());
    WorkspaceFileEntry entry;
    entry.filename = name;
    entry.sha256 = sha256_hex(*bytes);
    total += bytes->size();
    found.push_back(std::move(entry));
  }
  if (found.size() != report.synced_files) {
    return fail(what + std::to_string(found.size()) + " file invece di " +
                std::to_string(report.synced_files));
  }
  if (total != report.total_bytes) {
    return fail(what + std::to_string(total) + " byte invece di " +
                std::to_string(report.total_bytes));
  }
  const std::string root = compute_merkle_root_sha256(found);
  if (root != report.merkle_root_sha256) {
    return fail(what + "radice Merkle " + root + " invece di " + report.merkle_root_sha256);
  }
  return {};
}

std::vector<fs::path> remove_incomplete_snapshots() {
  std::vector<fs::path> removed;
  const fs::path root = tavro_data_dir() / kVaultFolder;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return removed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& folder = it->path();
    std::error_code entry_ec;
    if (!snapshot_order(path_bytes(folder.filename())) ||
        !fs::is_directory(fs::symlink_status(folder, entry_ec))) {
      continue;
    }
    if (fs::exists(fs::symlink_status(folder / kVaultManifestFile, entry_ec))) continue;
    bool running = false, marked = false;
    fs::directory_iterator inside(folder, entry_ec);
    for (; !entry_ec && inside != fs::directory_iterator(); inside.increment(entry_ec)) {
      const std::string name = path_bytes(inside->path().filename());
      if (!name.starts_with(kSnapshotMarkerPrefix)) continue;
      marked = true;
      uint64_t pid = 0;
      std::string_view digits = std::string_view(name).substr(kSnapshotMarkerPrefix.size());
      auto [end, pec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
      if (pec == std::errc() && end == digits.data() + digits.size() &&
          pid != platform::current_process_id() && platform::process_is_running(pid)) {
        running = true;
      }
    }
    if (entry_ec || running) continue;
    if (!marked) {
      auto changed = fs::last_write_time(folder, entry_ec);
      if (entry_ec || fs::file_time_type::clock::now() - changed < kUnmarkedSnapshotAge) continue;
    }
    if (fs::remove_all(folder, entry_ec) != static_cast<std::uintmax_t>(-1) && !entry_ec)
      removed.push_back(folder);
  }
  return removed;
}

Result<std::optional<StoredVaultManifest>> read_latest_vault_manifest() {
  const fs::path root = vault_root();
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return std::optional<StoredVaultManifest>();
  fs::directory_iterator it(root, ec);
  if (ec) return fail("Failed reading " + path_text(root) + ": " + ec.message());
  std::vector<std::pair<std::pair<uint64_t, uint64_t>, fs::path>> folders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("Failed reading " + path_text(root) + ": " + ec.message());
    auto order = snapshot_order(path_bytes(it->path().filename()));
    std::error_code entry_ec;
    if (order && fs::is_directory(fs::symlink_status(it->path(), entry_ec)))
      folders.emplace_back(*order, it->path());
  }
  std::sort(folders.begin(), folders.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [order, folder] : folders) {
    const fs::path manifest = folder / kVaultManifestFile;
    std::error_code entry_ec;
    if (!fs::exists(fs::symlink_status(manifest, entry_ec))) continue;  // an unfinished snapshot
    auto text = platform::read_whole_file(manifest);
    if (!text) return fail("Failed reading " + path_text(manifest) + ": " + text.error());
    return std::optional<StoredVaultManifest>(StoredVaultManifest{folder, std::move(*text)});
  }
  return std::optional<StoredVaultManifest>();
}

}  // namespace tavro::workspace
