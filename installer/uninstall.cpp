// Uninstallation: shortcuts, registry entries, service, optionally the user's
// data, then the installed files; the running copy and the folder itself are
// left to a cleanup script that runs after the program has exited.
#include "installer/installer.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <system_error>

#include "core/util/path_text.h"
#include "core/util/unicode.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace tavro::installer {

namespace fs = std::filesystem;
using platform::RegistryRoot;

Result<std::string> read_install_location(std::string_view product_id) {
  const std::string key = uninstall_key(product_id);
  RegistryRoot root = RegistryRoot::kLocalMachine;
  if (!platform::registry_open_key(root, key)) {
    root = RegistryRoot::kCurrentUser;
    if (auto ok = platform::registry_open_key(root, key); !ok) {
      return fail("Product not found in registry: " + ok.error());
    }
  }
  auto value = platform::registry_read_value(root, key, "InstallLocation");
  if (!value) return fail("InstallLocation not found: " + value.error());
  if (value->type != platform::RegistryType::kString &&
      value->type != platform::RegistryType::kExpandString) {
    return fail("InstallLocation not found: The data is not text.");
  }
  auto text = registry_bytes_text(value->bytes);
  if (!text) return fail("InstallLocation not found: " + text.error());
  return *text;
}

namespace {

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return ascii_lower(utf8_from_path(a.lexically_normal())) ==
         ascii_lower(utf8_from_path(b.lexically_normal()));
}

// Folders that no product owns: the roots, the user's profile and the
// system's own folders. Emptying one of them would wreck the machine.
Status check_removable_location(const std::string& location, std::string_view product_id) {
  if (location.empty()) return fail("Refusing to remove files: the install location is empty");
  const fs::path dir = path_from_utf8(location);
  if (!dir.is_absolute())
    return fail("Refusing to remove files in '" + location + "': the path is not absolute");
  const fs::path normal = dir.lexically_normal();
  if (normal.relative_path().empty() || normal.relative_path() == ".") {
    return fail("Refusing to remove files in '" + location + "': it is a drive root");
  }
  for (std::string_view var :
       {"USERPROFILE", "HOME", "SystemRoot", "windir", "ProgramFiles", "ProgramFiles(x86)",
        "ProgramData", "APPDATA", "LOCALAPPDATA", "PUBLIC", "TEMP", "TMP"}) {
    auto value = platform::env(var);
    if (value && !value->empty() && same_folder(dir, *value)) {
      return fail("Refusing to remove files in '" + location + "': it is a system or user folder");
    }
  }
  for (auto* parent : {"Programs", "Desktop", "Documents"}) {
    if (auto local = platform::env("LOCALAPPDATA");
        local && same_folder(dir, path_from_utf8(*local) / parent)) {
      return fail("Refusing to remove files in '" + location + "': it is a system or user folder");
    }
  }
  std::error_code ec;
  if (!fs::exists(dir, ec)) return {};  // nothing to remove; the script's commands fail quietly
  auto text = platform::read_whole_file(dir / std::string(kMetaFileName));
  if (!text) {
    return fail("Refusing to remove files in '" + location + "': it holds no " +
                std::string(kMetaFileName));
  }
  auto meta = read_record<InstalledProductMeta>(*text);
  if (!meta || meta->productId != product_id) {
    return fail("Refusing to remove files in '" + location + "': its " +
                std::string(kMetaFileName) + " names another product");
  }
  return {};
}

// The relative paths the installation recorded; nullopt when it kept no list
// (an installation by an older installer).
std::optional<std::vector<std::string>> read_installed_files(const fs::path& dir) {
  auto text = platform::read_whole_file(dir / std::string(kInstalledFilesName));
  if (!text) return std::nullopt;
  std::vector<std::string> entries;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line.starts_with('/') || line.find("..") != std::string::npos ||
        line.find(':') != std::string::npos || line.find('\\') != std::string::npos) {
      continue;  // never a path outside the folder
    }
    entries.push_back(line);
  }
  return entries;
}

std::string quote_cmd_path(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '%')
      out += "%%";
    else
      out.push_back(c);
  }
  out += "\"";
  return out;
}

}  // namespace

Status remove_install_contents(const fs::path& dir, std::string_view kept) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    return fail("Failed to read directory " + utf8_from_path(dir) + ": " + os_error_text(ec));
  }
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const auto& entry : entries) {
    if (ascii_lower(utf8_from_path(entry.filename())) == ascii_lower(kept)) continue;
    std::error_code entry_ec;
    if (fs::is_directory(entry, entry_ec)) {
      fs::remove_all(entry, entry_ec);
    } else {
      fs::remove(entry, entry_ec);
    }
  }
  return {};
}

Result<CleanupScript> cleanup_script(std::string_view exe_path, std::string_view install_dir,
                                     bool remove_tree, const std::vector<std::string>& in_use) {
  CleanupScript script;
  // A path as the script names it: quoted in place when it is ASCII, else
  // through its variable.
  auto named = [&](std::string_view path, std::string variable) -> Result<std::string> {
    if (path.find_first_of("\"\r\n") != std::string_view::npos) {
      return fail("the path '" + utf8_lossy(path) + "' holds a quotation mark or a line break");
    }
    if (std::all_of(path.begin(), path.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      return quote_cmd_path(path);
    }
    script.environment.emplace_back(variable, std::string(path));
    return "\"%" + variable + "%\"";
  };
  auto program = named(exe_path, "QUENMAR_CLEANUP_PROGRAM");
  if (!program) return fail(program.error());
  auto folder = named(install_dir, "QUENMAR_CLEANUP_FOLDER");
  if (!folder) return fail(folder.error());
  script.text = "@echo off\r\n";
  script.text += "ping 127.0.0.1 -n 4 > nul\r\n";
  script.text += "del /f /q " + *program + "\r\n";
  for (size_t i = 0; i < in_use.size(); ++i) {
    auto file = named(in_use[i], "QUENMAR_CLEANUP_FILE_" + std::to_string(i + 1));
    if (!file) return fail(file.error());
    script.text += "del /f /q " + *file + "\r\n";
  }
  script.text += std::string(remove_tree ? "rmdir /s /q " : "rmdir /q ") + *folder + "\r\n";
  script.text += "del /f /q \"%~f0\"\r\n";
  return script;
}

Status start_uninstall(const InstallerApp& app, bool remove_user_data) {
  auto theme = load_theme(app);
  if (!theme) return fail(theme.error());
  auto location = read_install_location(theme->productId);
  if (!location) return fail(location.error());
  if (auto ok = check_removable_location(*location, theme->productId); !ok) return ok;
  const fs::path install_dir = path_from_utf8(*location);

  auto integration = app.make_integration ? app.make_integration() : make_windows_integration();
  emit_progress(app, ProgressPayload{10, std::nullopt, "Removing shortcuts..."});
  (void)integration->remove_desktop_shortcut(theme->productName);
  (void)integration->remove_start_menu_entry(theme->productName);

  emit_progress(app, ProgressPayload{30, std::nullopt, "Removing registry entries..."});
  (void)integration->unregister_uninstaller(theme->productId);
  (void)integration->remove_autostart(theme->productId);
  for (const auto& assoc : theme->fileAssociations) {
    (void)integration->unregister_file_association(assoc.ext, theme->productId);
  }
  if (theme->deepLink) (void)integration->unregister_deep_link(deep_link_scheme(*theme->deepLink));

  emit_progress(app, ProgressPayload{50, std::nullopt, "Removing services..."});
  if (theme->systemService) (void)integration->remove_service(theme->systemService->name);
  std::error_code ec;
  if (remove_user_data && !theme->productId.empty()) {
    const fs::path data = integration->user_data_dir(theme->productId);
    if (fs::exists(data, ec)) fs::remove_all(data, ec);
  }

  emit_progress(app, ProgressPayload{70, std::nullopt, "Removing files..."});
  if (!app.exe_path)
    return fail("Failed to get current exe path: the system does not name the program file");
  const std::string kept = utf8_from_path(app.exe_path->filename());
  bool whole_tree = true;
  std::vector<std::string> in_use;
  if (fs::exists(install_dir, ec)) {
    if (auto recorded = read_installed_files(install_dir)) {
      whole_tree = false;
      std::vector<std::string> folders;
      for (const auto& entry : *recorded) {
        if (entry.ends_with('/')) {
          folders.push_back(entry.substr(0, entry.size() - 1));
          continue;
        }
        if (entry.find('/') == std::string::npos && ascii_lower(entry) == ascii_lower(kept))
          continue;
        std::error_code entry_ec;
        const fs::path file = install_dir / path_from_utf8(entry);
        if (!fs::remove(file, entry_ec) && entry_ec && fs::exists(file, entry_ec))
          in_use.push_back(utf8_from_path(file));
      }
      // Deepest first; a folder that still holds something not ours stays.
      std::sort(folders.begin(), folders.end(),
                [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
      for (const auto& folder : folders) {
        std::error_code entry_ec;
        fs::remove(install_dir / path_from_utf8(folder), entry_ec);
      }
    } else if (auto ok = remove_install_contents(install_dir, kept); !ok) {
      return ok;
    }
  }

  emit_progress(app, ProgressPayload{90, std::nullopt, "Cleaning up..."});
  auto script = cleanup_script(utf8_from_path(*app.exe_path), *location, whole_tree, in_use);
  if (!script) return fail("Failed to write cleanup script: " + script.error());
  using namespace std::chrono;
  auto nanos = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  const std::string number =
      nanos > 0 ? std::to_string(nanos) : std::to_string(platform::current_process_id());
  const fs::path script_path = fs::temp_directory_path(ec) / ("quenmar_cleanup_" + number + ".bat");
  if (utf8_from_path(script_path).find_first_of("\"\r\n%") != std::string::npos) {
    return fail(
        "Failed to write cleanup script: the temporary folder's path cannot be quoted safely");
  }
  if (auto ok = platform::replace_file_contents(script_path, script->text); !ok) {
    return fail("Failed to write cleanup script: " + utf8_from_path(script_path) + ": " +
                ok.error());
  }
  const fs::path cmd = platform::system_program("cmd.exe");
  // cmd.exe drops the outer pair of quotation marks after /C, so the path
  // stays quoted and "&" or spaces in it cannot start anything else.
  const std::string line = windows_quote_argument(utf8_from_path(cmd)) + " /C \"\"" +
                           utf8_from_path(script_path) + "\"\"";
  if (auto ok = platform::start_detached(cmd, line, script->environment); !ok) {
    return fail("Failed to launch cleanup script: " + ok.error());
  }

  emit_progress(app, ProgressPayload{100, std::nullopt, "Uninstall complete"});
  return {};
}

}  // namespace tavro::installer
