// The installer's only road to the shell, the registry and the service
// manager: sixteen operations, and the pure builders behind them (registry
// value bytes, shell-link files, Windows command lines), which tests compare
// byte for byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/util/result.h"
#include "installer/records.h"

namespace tavro::installer {

class PlatformIntegration {
 public:
  virtual ~PlatformIntegration() = default;
  virtual std::filesystem::path default_install_dir(std::string_view folder_name) = 0;
  virtual Status create_desktop_shortcut(const std::filesystem::path& target, std::string_view name,
                                         const std::filesystem::path& icon) = 0;
  virtual Status create_start_menu_entry(const std::filesystem::path& target, std::string_view name,
                                         const std::filesystem::path& icon) = 0;
  virtual Status register_uninstaller(const InstalledProductMeta& meta,
                                      const std::filesystem::path& uninstaller) = 0;
  virtual Status register_file_association(std::string_view ext, std::string_view mime_type,
                                           const std::filesystem::path& exe,
                                           std::string_view product_id) = 0;
  virtual Status register_deep_link(std::string_view scheme, const std::filesystem::path& exe) = 0;
  virtual Status set_autostart(const std::filesystem::path& exe, std::string_view product_id,
                               const std::vector<std::string>& extra_args) = 0;
  virtual Status install_service(const ServiceConfig& service,
                                 const std::filesystem::path& exe) = 0;
  virtual Status remove_desktop_shortcut(std::string_view name) = 0;
  virtual Status remove_start_menu_entry(std::string_view name) = 0;
  virtual Status unregister_uninstaller(std::string_view product_id) = 0;
  virtual Status unregister_file_association(std::string_view ext, std::string_view product_id) = 0;
  virtual Status unregister_deep_link(std::string_view scheme) = 0;
  virtual Status remove_autostart(std::string_view product_id) = 0;
  virtual Status remove_service(std::string_view service_name) = 0;
  virtual std::filesystem::path user_data_dir(std::string_view product_id) = 0;
};

// The one implementation, over platform/system.h (real on Windows, recorded
// on Linux).
std::unique_ptr<PlatformIntegration> make_windows_integration();

// Total size of the files below `dir`; links are not followed; 0 when the
// folder cannot be listed.
uint64_t dir_size(const std::filesystem::path& dir);

// A file or process failure as the messages show it: "<description> (os error N)".
std::string os_error_text(const std::error_code& ec);

// --- Builders ------------------------------------------------------------------

inline constexpr std::string_view kRegistryPrefix = "Quenmar.";
inline constexpr std::string_view kUninstallKeyBase =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
inline constexpr std::string_view kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kPublisher = "Quenmar";

std::string uninstall_key(std::string_view product_id);
// The extension of a file association without its leading dots: a product
// description may write ".docx" or "docx", and both register ".docx".
std::string_view association_extension(std::string_view ext);
// REG_SZ bytes: UTF-16LE with the terminating NUL.
std::string registry_text_bytes(std::string_view text);
// REG_DWORD bytes: 4 bytes little-endian.
std::string registry_dword_bytes(uint32_t value);
// The text of REG_SZ bytes, trailing NULs removed; an error for bad UTF-16.
Result<std::string> registry_bytes_text(std::string_view bytes);
// "\"exe\" \"%1\"".
std::string open_command(std::string_view exe);
// EstimatedSize from a byte count: KiB, saturated at 32 bits.
uint32_t estimated_size_kib(uint64_t bytes);

// One argument quoted as the usual Windows command-line splitting reads it back.
std::string windows_quote_argument(std::string_view arg);
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

// The sc.exe start type for a start mode, or the invalid-start-mode text.
Result<std::string> service_start_type(const ServiceConfig& service);
std::vector<std::string> sc_create_args(std::string_view verb, const ServiceConfig& service,
                                        std::string_view exe, std::string_view start_type);
std::vector<std::string> sc_failure_args(std::string_view name);
// "exit code: 5", or "exit code: 0xc0000005" when the high bit is set.
std::string exit_status_text(uint32_t code);

// A shell-link file pointing at `target` (a Windows path, drive letter first).
// `is_folder` gives the bare header of a folder target.
std::string build_shell_link(std::string_view target, uint32_t file_size, bool is_folder);

}  // namespace tavro::installer
