// Installation: payload, uninstaller copy, registrations, metadata and the
// custom-field settings, in that order. The payload is checked whole before
// anything is written, and the first failure after that takes back all that
// this run did: files and folders, registrations, the settings file, and the
// registrations of an installation that was there before.
#include "installer/installer.h"

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

#include "core/util/path_text.h"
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

// What one product registers with the system.
struct ProductRegistration {
  InstalledProductMeta meta;
  fs::path uninstaller;
  fs::path icon;
  std::vector<FileAssociation> associations;
  std::optional<std::string> deep_link;
  std::optional<ServiceConfig> service;
  std::optional<std::string> main_exe_name;
};

using UndoSteps = std::vector<std::function<void()>>;

// The registrations in their fixed order; each one done leaves its removal
// in `undo`.
Status register_product(PlatformIntegration& integration, const ProductRegistration& r,
                        UndoSteps& undo) {
  const InstalledProductMeta& meta = r.meta;
  const std::string id = meta.productId;
  if (auto ok = integration.register_uninstaller(meta, r.uninstaller); !ok) {
    // A half-written entry is removed as well.
    undo.push_back([&integration, id] { (void)integration.unregister_uninstaller(id); });
    return ok;
  }
  undo.push_back([&integration, id] { (void)integration.unregister_uninstaller(id); });
  auto main_exe = find_main_exe(path_from_utf8(meta.installPath), id, r.main_exe_name);
  if (!main_exe) return fail(main_exe.error());
  const std::string name = meta.productName;
  if (meta.desktopShortcut) {
    auto ok = integration.create_desktop_shortcut(*main_exe, name, r.icon);
    undo.push_back([&integration, name] { (void)integration.remove_desktop_shortcut(name); });
    if (!ok) return ok;
  }
  if (meta.startMenuEntry) {
    auto ok = integration.create_start_menu_entry(*main_exe, name, r.icon);
    undo.push_back([&integration, name] { (void)integration.remove_start_menu_entry(name); });
    if (!ok) return ok;
  }
  for (const auto& assoc : r.associations) {
    auto ok = integration.register_file_association(assoc.ext, assoc.mimeType, *main_exe, id);
    undo.push_back([&integration, ext = assoc.ext, id] {
      (void)integration.unregister_file_association(ext, id);
    });
    if (!ok) return ok;
  }
  if (r.deep_link) {
    const std::string scheme = deep_link_scheme(*r.deep_link);
    auto ok = integration.register_deep_link(scheme, *main_exe);
    undo.push_back([&integration, scheme] { (void)integration.unregister_deep_link(scheme); });
    if (!ok) return ok;
  }
  if (meta.autoStart) {
    auto ok = integration.set_autostart(*main_exe, id, {});
    undo.push_back([&integration, id] { (void)integration.remove_autostart(id); });
    if (!ok) return ok;
  }
  if (r.service) {
    auto ok = integration.install_service(*r.service, *main_exe);
    undo.push_back(
        [&integration, service = r.service->name] { (void)integration.remove_service(service); });
    if (!ok) return ok;
  }
  return {};
}

// The installation of this product that the machine holds now, if any, so
// that a failed run can give it back its registrations.
std::optional<ProductRegistration> previous_installation(const ProductTheme& theme) {
  auto location = read_install_location(theme.productId);
  if (!location || location->empty()) return std::nullopt;
  const fs::path dir = path_from_utf8(*location);
  auto text = platform::read_whole_file(dir / std::string(kMetaFileName));
  if (!text) return std::nullopt;
  auto meta = read_record<InstalledProductMeta>(*text);
  if (!meta || meta->productId != theme.productId) return std::nullopt;
  ProductRegistration r;
  r.meta = std::move(*meta);
  r.meta.installPath = *location;
  r.uninstaller = dir / std::string(kUninstallerName);
  r.icon = theme.icon ? dir / path_from_utf8(*theme.icon) : r.uninstaller;
  for (const auto& ext : r.meta.fileAssociations) {
    FileAssociation assoc;
    assoc.ext = ext;
    for (const auto& known : theme.fileAssociations) {
      if (known.ext == ext) assoc = known;
    }
    r.associations.push_back(std::move(assoc));
  }
  r.deep_link = theme.deepLink;
  r.service = theme.systemService;
  r.main_exe_name = theme.mainExe;
  return r;
}

// The lines of an earlier list of installed paths, when the folder holds an
// installation of the same product.
std::vector<std::string> earlier_installed_files(const fs::path& dir, std::string_view product_id) {
  std::vector<std::string> lines;
  auto meta_text = platform::read_whole_file(dir / std::string(kMetaFileName));
  if (!meta_text) return lines;
  auto meta = read_record<InstalledProductMeta>(*meta_text);
  if (!meta || meta->productId != product_id) return lines;
  auto text = platform::read_whole_file(dir / std::string(kInstalledFilesName));
  if (!text) return lines;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The settings file of the custom fields as it was before this run.
struct SettingsBefore {
  fs::path file;
  std::optional<std::string> text;
  std::vector<fs::path> made;  // folders this run made, outermost first
};

void restore_settings(const SettingsBefore& before) {
  std::error_code ec;
  fs::remove(before.file, ec);
  if (before.text) (void)platform::create_private_file(before.file, *before.text);
  for (auto it = before.made.rbegin(); it != before.made.rend(); ++it) fs::remove(*it, ec);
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
  const fs::path install_dir = path_from_utf8(config.installPath);
  if (!install_dir.is_absolute())
    return fail("Invalid install path: '" + config.installPath + "' is not absolute");

  emit_progress(app, ProgressPayload{0, std::nullopt, "Extracting files..."});
  std::optional<std::string> digest;
  if (theme->payload) digest = theme->payload->sha256;
  // Nothing is written before the whole payload has been read and found sound.
  auto total = verify_payload(app, *archive, digest);
  if (!total) return fail(total.error());

  auto integration = app.make_integration ? app.make_integration() : make_windows_integration();
  const auto previous = previous_installation(*theme);
  const std::vector<std::string> earlier_files =
      earlier_installed_files(install_dir, theme->productId);
  auto placement = Placement::begin(install_dir);
  if (!placement) return fail(placement.error());
  UndoSteps undo;
  std::optional<SettingsBefore> settings;
  // Every failure from here on gives the machine back as it was found.
  auto undo_all = [&](std::string text) -> Status {
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) (*it)();
    if (settings) restore_settings(*settings);
    auto files = placement->rollback();
    if (previous && !undo.empty()) {
      UndoSteps ignored;
      (void)register_product(*integration, *previous, ignored);
    }
    if (!files) text += " (the install folder could not be restored whole: " + files.error() + ")";
    return fail(std::move(text));
  };

  try {
    if (auto ok = unpack_payload(app, *archive, digest, *total, *placement); !ok)
      return undo_all(ok.error());
  } catch (const std::exception& e) {
    return undo_all(std::string("Extraction task panicked: ") + e.what());
  }
  if (!app.exe_path)
    return undo_all("Failed to get current exe path: the system does not name the program file");
  // The uninstaller and the resources it reads go in with the payload.
  const fs::path staged_uninstaller = placement->staged_path(std::string(kUninstallerName));
  fs::copy_file(*app.exe_path, staged_uninstaller, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    return undo_all("Failed to copy uninstaller: " + utf8_from_path(staged_uninstaller) + ": " +
                    os_error_text(ec));
  }
  placement->note_staged(std::string(kUninstallerName));
  // The loader beside the installer, unless the payload brought its own.
  for (std::string_view name : kWebViewLoaderFiles) {
    const fs::path beside = app.exe_path->parent_path() / std::string(name);
    const fs::path staged = placement->staged_path(std::string(name));
    if (!fs::is_regular_file(beside, ec) || fs::exists(staged, ec)) continue;
    fs::copy_file(beside, staged, fs::copy_options::overwrite_existing, ec);
    if (ec) return undo_all("Failed to copy " + std::string(name) + ": " + os_error_text(ec));
    placement->note_staged(std::string(name));
  }
  std::vector<std::string> resource_names;
  auto add_resource = [&](const std::string& name) {
    if (std::find(resource_names.begin(), resource_names.end(), name) == resource_names.end()) {
      resource_names.push_back(name);
    }
  };
  for (const char* name : {"theme.json", "eula.md", "privacy.md"}) add_resource(name);
  if (theme->legal) {
    for (const auto& name : {theme->legal->eula, theme->legal->privacy}) {
      if (name && name->find_first_of("/\\:") == std::string::npos &&
          name->find("..") == std::string::npos) {
        add_resource(*name);
      }
    }
  }
  const fs::path resources = install_dir / "resources";
  for (const auto& name : resource_names) {
    auto found = resolve_resource(app, name);
    if (!found || !fs::is_regular_file(*found, ec) || *found == resources / name) continue;
    const fs::path staged = placement->staged_path(fs::path("resources") / name);
    fs::create_directories(staged.parent_path(), ec);
    if (!ec && fs::copy_file(*found, staged, fs::copy_options::overwrite_existing, ec)) {
      placement->note_staged("resources/" + name);
    }
  }
  if (auto ok = placement->commit(); !ok) return undo_all(ok.error());

  emit_progress(app, ProgressPayload{85, std::nullopt, "Registering with system..."});
  const fs::path uninstaller = install_dir / std::string(kUninstallerName);
  ProductRegistration registration;
  InstalledProductMeta& meta = registration.meta;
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
  registration.uninstaller = uninstaller;
  registration.icon = theme->icon ? install_dir / path_from_utf8(*theme->icon) : uninstaller;
  registration.associations = theme->fileAssociations;
  registration.deep_link = theme->deepLink;
  registration.service = theme->systemService;
  registration.main_exe_name = theme->mainExe;
  if (auto ok = register_product(*integration, registration, undo); !ok)
    return undo_all(ok.error());

  // What this installation placed, each path once, so that the
  // uninstallation removes only that.
  std::vector<std::string> listed;
  std::set<std::string, std::less<>> seen;
  auto list = [&](const std::string& entry) {
    if (seen.insert(entry).second) listed.push_back(entry);
  };
  for (const auto& entry : earlier_files) list(entry);
  for (const auto& entry : placement->placed()) list(entry);
  list(std::string(kMetaFileName));
  list(std::string(kInstalledFilesName));
  std::string list_text;
  for (const auto& entry : listed) list_text += entry + "\n";
  if (auto ok = placement->write_file(std::string(kInstalledFilesName), list_text); !ok) {
    return undo_all("Failed to write install metadata: " + ok.error());
  }
  if (auto ok = placement->write_file(std::string(kMetaFileName), write_meta_file_text(meta));
      !ok) {
    return undo_all("Failed to write install metadata: " + ok.error());
  }

  if (!config.customFieldValues.empty()) {
    const fs::path dir = integration->user_data_dir(theme->productId);
    const fs::path file = dir / "install-config.json";
    settings = SettingsBefore{file, std::nullopt, {}};
    if (auto text = platform::read_whole_file(file)) settings->text = std::move(*text);
    for (fs::path up = dir; !up.empty() && !fs::exists(up, ec); up = up.parent_path()) {
      settings->made.insert(settings->made.begin(), up);
      if (up == up.parent_path()) break;
    }
    fs::create_directories(dir, ec);
    if (ec) {
      return undo_all("Failed to create user config dir: " + utf8_from_path(dir) + ": " +
                      os_error_text(ec));
    }
    // Every value may be a secret (a key, a password): each is protected for
    // this user where the system can, and the file is readable by this user
    // alone.
    std::map<std::string, std::string> stored;
    for (const auto& [key, value] : config.customFieldValues) {
      auto protected_value = platform::protect_user_secret(value);
      if (!protected_value)
        return undo_all("Failed to serialize custom fields: " + protected_value.error());
      stored.emplace(key, std::move(*protected_value));
    }
    const std::string text = write_custom_fields_text(stored);
    fs::remove(file, ec);
    if (auto ok = platform::create_private_file(file, text); !ok) {
      return undo_all("Failed to write custom field config: " + utf8_from_path(file) + ": " +
                      ok.error());
    }
  }

  placement->finish();
  emit_progress(app, ProgressPayload{100, std::nullopt, "Installation complete"});
  return {};
}

}  // namespace tavro::installer
