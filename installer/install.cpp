// Installation: payload, uninstaller copy, registrations, metadata and the
// custom-field settings, in that order; the first failure ends it.
#include <chrono>
#include <map>
#include <system_error>

#include "installer/installer.h"
#include "platform/platform.h"

namespace tavro::installer {

namespace fs = std::filesystem;

namespace {

int64_t now_unix_nanos() {
  using namespace std::chrono;
  // The clock of the metadata has 100-nanosecond steps.
  auto t = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return t - t % 100;
}

}  // namespace

std::string deep_link_scheme(std::string scheme) {
  while (scheme.ends_with("://")) scheme.resize(scheme.size() - 3);
  return scheme;
}

Status start_install(const InstallerApp& app, const InstallConfig& config) {
  auto theme = load_theme(app);
  if (!theme) return fail(theme.error());
  auto archive = resolve_resource(app, "payload.tar.zst");
  if (!archive) return fail(archive.error());
  std::error_code ec;
  if (!fs::exists(*archive, ec)) return fail("Payload archive not found: " + archive->string());
  // An empty or relative folder would land wherever the program was started.
  if (config.installPath.empty()) return fail("Invalid install path: the path is empty");
  const fs::path install_dir(config.installPath);
  if (!install_dir.is_absolute()) return fail("Invalid install path: '" + config.installPath + "' is not absolute");

  emit_progress(app, ProgressPayload{0, std::nullopt, "Extracting files..."});
  std::optional<std::string> digest;
  if (theme->payload) digest = theme->payload->sha256;
  std::vector<std::string> placed;
  try {
    if (auto ok = extract_payload(app, *archive, install_dir, digest, &placed); !ok) return ok;
  } catch (const std::exception& e) {
    return fail(std::string("Extraction task panicked: ") + e.what());
  }

  emit_progress(app, ProgressPayload{85, std::nullopt, "Registering with system..."});
  if (!app.exe_path) return fail("Failed to get current exe path: the system does not name the program file");
  fs::create_directories(install_dir, ec);
  if (ec) return fail("Failed to create install directory: " + os_error_text(ec));
  const fs::path uninstaller = install_dir / std::string(kUninstallerName);
  fs::copy_file(*app.exe_path, uninstaller, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail("Failed to copy uninstaller: " + os_error_text(ec));
  // The copy finds its product description and texts beside itself.
  const fs::path resources = install_dir / "resources";
  std::vector<std::string> resource_names = {"theme.json", "eula.md", "privacy.md"};
  if (theme->legal) {
    for (const auto& name : {theme->legal->eula, theme->legal->privacy}) {
      if (name && name->find_first_of("/\\:") == std::string::npos && name->find("..") == std::string::npos) {
        resource_names.push_back(*name);
      }
    }
  }
  for (const auto& name : resource_names) {
    auto found = resolve_resource(app, name);
    if (!found || !fs::is_regular_file(*found, ec) || *found == resources / name) continue;
    fs::create_directories(resources, ec);
    if (fs::copy_file(*found, resources / name, fs::copy_options::overwrite_existing, ec)) {
      placed.push_back("resources/" + name);
    }
  }

  InstalledProductMeta meta;
  meta.productId = theme->productId;
  meta.productName = theme->productName;
  meta.version = theme->version;
  meta.identifier = theme->identifier;
  meta.installPath = config.installPath;
  meta.installedAt = rfc3339_utc(now_unix_nanos());
  meta.installerVersion = std::string(kInstallerVersion);
  for (const auto& s : theme->sidecars) meta.sidecars.push_back(s.name);
  for (const auto& f : theme->fileAssociations) meta.fileAssociations.push_back(f.ext);
  meta.desktopShortcut = config.desktopShortcut;
  meta.startMenuEntry = config.startMenuEntry;
  meta.autoStart = config.autoStart;

  auto integration = app.make_integration ? app.make_integration() : make_windows_integration();
  if (auto ok = integration->register_uninstaller(meta, uninstaller); !ok) return ok;

  const fs::path icon = theme->icon ? install_dir / *theme->icon : uninstaller;
  auto main_exe = find_main_exe(install_dir, theme->productId, theme->mainExe);
  if (!main_exe) return fail(main_exe.error());
  if (config.desktopShortcut) {
    if (auto ok = integration->create_desktop_shortcut(*main_exe, theme->productName, icon); !ok) return ok;
  }
  if (config.startMenuEntry) {
    if (auto ok = integration->create_start_menu_entry(*main_exe, theme->productName, icon); !ok) return ok;
  }
  for (const auto& assoc : theme->fileAssociations) {
    if (auto ok = integration->register_file_association(assoc.ext, assoc.mimeType, *main_exe, theme->productId); !ok) {
      return ok;
    }
  }
  if (theme->deepLink) {
    if (auto ok = integration->register_deep_link(deep_link_scheme(*theme->deepLink), *main_exe); !ok) return ok;
  }
  if (config.autoStart) {
    if (auto ok = integration->set_autostart(*main_exe, theme->productId, {}); !ok) return ok;
  }
  if (theme->systemService) {
    if (auto ok = integration->install_service(*theme->systemService, *main_exe); !ok) return ok;
  }

  // What this installation placed, so that the uninstallation removes only that.
  std::string list;
  for (const auto& entry : placed) list += entry + "\n";
  list += std::string(kUninstallerName) + "\n";
  if (fs::is_directory(resources, ec)) list += "resources/\n";
  list += std::string(kMetaFileName) + "\n";
  list += std::string(kInstalledFilesName) + "\n";
  if (auto ok = platform::replace_file_contents(install_dir / std::string(kInstalledFilesName), list); !ok) {
    return fail("Failed to write install metadata: " + ok.error());
  }
  if (auto ok = platform::replace_file_contents(install_dir / std::string(kMetaFileName), write_meta_file_text(meta)); !ok) {
    return fail("Failed to write install metadata: " + ok.error());
  }

  if (!config.customFieldValues.empty()) {
    const fs::path dir = integration->user_data_dir(theme->productId);
    fs::create_directories(dir, ec);
    if (ec) return fail("Failed to create user config dir: " + os_error_text(ec));
    const fs::path file = dir / "install-config.json";
    // Every value may be a secret (a key, a password): each is protected for
    // this user where the system can, and the file is readable by this user
    // alone.
    std::map<std::string, std::string> stored;
    for (const auto& [key, value] : config.customFieldValues) {
      auto protected_value = platform::protect_user_secret(value);
      if (!protected_value) return fail("Failed to serialize custom fields: " + protected_value.error());
      stored.emplace(key, std::move(*protected_value));
    }
    const std::string text = write_custom_fields_text(stored);
    fs::remove(file, ec);
    if (auto ok = platform::create_private_file(file, text); !ok) {
      return fail("Failed to write custom field config: " + ok.error());
    }
  }

  emit_progress(app, ProgressPayload{100, std::nullopt, "Installation complete"});
  return {};
}

}  // namespace tavro::installer
