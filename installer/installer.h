// quenmar-installer: loads the product description shipped beside it,
// verifies and unpacks the payload, registers the product with the system,
// removes it again, and checks for and applies signed updates. The page talks
// to it only through `dispatch_command`; progress goes back as
// "install-progress" events. Links core/util and platform/ only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/result.h"
#include "installer/integration.h"
#include "installer/placement.h"
#include "installer/records.h"
#include "platform/page_commands.h"

namespace tavro::installer {

// The application's name (also the title of its message boxes), version and
// identifier, as its page asks for them.
inline constexpr std::string_view kProductName = "Tavro Installer";
inline constexpr std::string_view kVersion = "3.0.0";
inline constexpr std::string_view kIdentifier = "it.quenmar.installer";
inline constexpr std::string_view kWindowTitle = "Tavro by Quenmar - Installer v3.0.0";
inline constexpr std::string_view kProgressEvent = "install-progress";
inline constexpr size_t kHashBlockSize = 65536;
inline constexpr uint64_t kUpdateMaxArchiveBytes = uint64_t{512} << 20;

// What the update code may use; tests point it at their own server and key.
struct UpdateSettings {
  long check_connect_timeout_s = 10;
  long check_total_timeout_s = 30;
  long download_connect_timeout_s = 15;
  long download_total_timeout_s = 600;
  // Ed25519 public key (32 bytes); empty when the build has none.
  std::string public_key;
  // Extra certificate authority file trusted for https (tests only).
  std::string ca_file;
};

// The handle every command receives: the program's own path (resources lie
// beside it), the event channel and the update settings.
struct InstallerApp {
  std::optional<std::filesystem::path> exe_path;
  std::function<void(std::string_view event, std::string_view payload_json)> emit;
  UpdateSettings update;
  // Builds the platform integration for one installation or uninstallation.
  std::function<std::unique_ptr<PlatformIntegration>()> make_integration;
  // The folder picker of browse_folder: the chosen folder or nullopt.
  std::function<std::optional<std::string>()> pick_folder;
};

// The key compiled into the build (TAVRO_UPDATE_PUBLIC_KEY), empty if none.
std::string built_in_update_key();
InstallerApp make_default_app();

// Progress: sent, never waited for; a failed send changes nothing.
void emit_progress(const InstallerApp& app, ProgressPayload payload);

// Hands events to a window at a steady rate. A progress event that comes
// sooner than `interval` after the last one sent waits, and a newer one takes
// its place: an unpacking of many small files sends thousands of events a
// second, more than a page can paint, and the page would fall behind its own
// events. Any other event, and flush(), send the waiting one first, so the
// order holds and the last state of an operation always arrives.
inline constexpr std::chrono::milliseconds kProgressInterval{40};
class ProgressPacer {
 public:
  using Send = std::function<void(const std::string& event, const std::string& payload)>;
  explicit ProgressPacer(Send send, std::chrono::milliseconds interval = kProgressInterval);
  ~ProgressPacer();
  ProgressPacer(const ProgressPacer&) = delete;
  ProgressPacer& operator=(const ProgressPacer&) = delete;

  void offer(std::string_view event, std::string_view payload);
  void flush();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Resources beside the running program.
Result<std::filesystem::path> resolve_resource(const InstallerApp& app, std::string_view name);
Result<ProductTheme> load_theme(const InstallerApp& app);
Result<std::filesystem::path> find_main_exe(const std::filesystem::path& dir,
                                            std::string_view product_id,
                                            const std::optional<std::string>& main_exe);

// The payload archive: a Zstandard stream of a tar archive.
//
// verify_payload reads the whole archive once and writes nothing: the digest
// when one is expected, the Zstandard frame and its content checksum, the tar
// structure, every entry's path and the size of its data. It answers the
// number of entries, or a text that says what is wrong.
Result<uint64_t> verify_payload(const InstallerApp& app, const std::filesystem::path& archive,
                                const std::optional<std::string>& expected_sha256);
Result<uint64_t> verify_archive_bytes(std::string_view archive);
// The percentages the entries of an archive take: entry i of n sends
// from + (i + 1) / n * (to - from), truncated.
struct ProgressSpan {
  double from = 0;
  double to = 85;
};
// Unpacks a verified archive of `total` entries into the placement's staging
// folder, with one progress event per entry.
Status unpack_payload(const InstallerApp& app, const std::filesystem::path& archive,
                      const std::optional<std::string>& expected_sha256, uint64_t total,
                      Placement& into, ProgressSpan span = {});
Status unpack_archive_bytes(const InstallerApp& app, std::string_view archive, uint64_t total,
                            Placement& into, ProgressSpan span = {});
// All three steps and the move into place: the destination receives the
// whole payload or, when anything fails, is left as it was. `placed`, when
// given, receives the relative path of every file written and every folder of
// the payload ("/" at the end), each once, in archive order.
Status extract_payload(const InstallerApp& app, const std::filesystem::path& archive,
                       const std::filesystem::path& destination,
                       const std::optional<std::string>& expected_sha256,
                       std::vector<std::string>* placed = nullptr);
// The same over an archive held in memory (a verified update).
Status extract_archive_bytes(const InstallerApp& app, std::string_view archive,
                             const std::filesystem::path& destination,
                             std::vector<std::string>* placed = nullptr);

// The name of the list of what an installation placed, beside the metadata.
inline constexpr std::string_view kInstalledFilesName = ".quenmar-files";
inline constexpr std::string_view kMetaFileName = ".quenmar-meta.json";
inline constexpr std::string_view kUninstallerName = "uninstall.exe";
// The web view's loader with its licence: where they sit beside the
// installer (its Windows build) they are installed beside the programs, whose
// windows open through it (the uninstaller's copy among them).
inline constexpr std::string_view kWebViewLoaderFiles[] = {"WebView2Loader.dll",
                                                           "WebView2-LICENSE.txt"};

// The folder the uninstall entry names ("InstallLocation"), machine-wide
// first, then the user's own.
Result<std::string> read_install_location(std::string_view product_id);

// The scheme a deep link registers: every trailing "://" removed.
std::string deep_link_scheme(std::string deep_link);

Status start_install(const InstallerApp& app, const InstallConfig& config);
Status start_uninstall(const InstallerApp& app, bool remove_user_data);

// The cleanup script: its text, and the variables it reads from the
// environment cmd.exe is started with. cmd.exe reads a script in the
// console's OEM code page, so a path with any character outside ASCII is
// named there by a variable, whose value reaches cmd.exe as UTF-16.
struct CleanupScript {
  std::string text;
  std::vector<std::pair<std::string, std::string>> environment;
};
// The cleanup script, or why a path cannot go into one. `in_use` names files
// of the installation that could not be removed while the program runs (the
// web view's loader, which its own window has loaded): the script deletes
// them once the program has ended, before the folder.
Result<CleanupScript> cleanup_script(std::string_view exe_path, std::string_view install_dir,
                                     bool remove_tree, const std::vector<std::string>& in_use = {});

// Updates.
Status validate_update_url(std::string_view url);
Result<std::optional<UpdateInfo>> check_update(const InstallerApp& app);
Status apply_update(const InstallerApp& app, const UpdateInfo& info);
// The bytes an update signature covers.
std::string update_signed_message(std::string_view version, std::string_view archive);
// Semantic versions: <0, 0, >0, or the parser's complaint.
Result<int> compare_versions(std::string_view a, std::string_view b);

// The command channel. Returns false (and never replies) when `name` is none
// of the nine commands; otherwise replies exactly once, with compact JSON or
// a failure text, possibly later from another thread.
using CommandReply = std::function<void(Result<std::string>)>;
bool dispatch_command(const InstallerApp& app, std::string_view name, std::string_view args_json,
                      CommandReply reply);
// The toolkit's text for a declined call.
std::string command_not_found_text(std::string_view name);

// The shell's open command's rule, which the page script for links with
// target "_blank" reaches: an address goes to the system's handler only when
// it matches kOpenablePattern; anything else is refused.
inline constexpr std::string_view kOpenablePattern = "^https?://";
Status check_openable_address(std::string_view address);

// What the window `main` grants its page, for pages of the installer's own
// origin only (its embedded page, or the development server of a development
// build): the nine commands above, the toolkit's default sets of queries,
// the window actions (close, minimise, focus, drag, toggle maximised), the
// dialogs' message, open and save, the process's exit and the opener.
inline constexpr std::string_view kPageScheme = "quenmar";
inline constexpr std::string_view kEmbeddedPageUrl = "quenmar://app/index.html";
// A development build opens the page from the development server instead.
inline constexpr std::string_view kDevelopmentPageUrl = "http://127.0.0.1:1490/";
const std::vector<std::string>& granted_page_commands();
// Whether a call named `name` from the page at `page_url` may go on; the
// window's own origin is that of the address it opened.
Status check_page_call(std::string_view page_url, std::string_view local_origin,
                       std::string_view name);

// The page's toolkit commands (platform/page_commands.h) as the installer
// names itself and grants them: the page's alert, a message box with one OK
// button titled with the product name, among them.
platform::PageApp page_app();

}  // namespace tavro::installer
