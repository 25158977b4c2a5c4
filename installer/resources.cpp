// The application handle, progress events, and what lies beside the program.
#include "installer/installer.h"

#include <system_error>

#include "core/util/path_text.h"
#include "core/util/hex.h"
#include "core/util/unicode.h"
#include "platform/platform.h"

#ifndef TAVRO_UPDATE_PUBLIC_KEY
#define TAVRO_UPDATE_PUBLIC_KEY ""
#endif

namespace tavro::installer {

namespace fs = std::filesystem;

std::string built_in_update_key() {
  auto key = hex_decode(TAVRO_UPDATE_PUBLIC_KEY);
  if (!key || key->size() != 32) return {};
  return *key;
}

InstallerApp make_default_app() {
  InstallerApp app;
  app.exe_path = platform::executable_path();
  app.update.public_key = built_in_update_key();
  app.make_integration = [] { return make_windows_integration(); };
  return app;
}

void emit_progress(const InstallerApp& app, ProgressPayload payload) {
  if (app.emit) app.emit(kProgressEvent, write_record(payload));
}

Result<fs::path> resolve_resource(const InstallerApp& app, std::string_view name) {
  if (!app.exe_path)
    return fail("Cannot determine exe path: the system does not name the program file");
  fs::path exe_dir = app.exe_path->parent_path();
  if (exe_dir.empty()) return fail("No parent dir for exe");
  std::error_code ec;
  fs::path up = exe_dir / "_up_" / "resources" / path_from_utf8(name);
  if (fs::exists(fs::symlink_status(up, ec))) return up;
  fs::path beside = exe_dir / "resources" / path_from_utf8(name);
  if (fs::exists(fs::symlink_status(beside, ec))) return beside;
  // The program's resource folder is the same "resources" beside it.
  return beside;
}

Result<ProductTheme> load_theme(const InstallerApp& app) {
  auto path = resolve_resource(app, "theme.json");
  if (!path) return fail(path.error());
  auto text = platform::read_whole_file(*path);
  if (!text)
    return fail("Failed to read theme file " + utf8_from_path(*path) + ": " + text.error());
  if (!is_valid_utf8(*text)) {
    return fail("Failed to read theme file " + utf8_from_path(*path) +
                ": stream did not contain valid UTF-8");
  }
  auto theme = read_record<ProductTheme>(*text);
  if (!theme)
    return fail("Failed to parse theme file " + utf8_from_path(*path) + ": " + theme.error());
  return theme;
}

Result<fs::path> find_main_exe(const fs::path& dir, std::string_view product_id,
                               const std::optional<std::string>& main_exe) {
  std::error_code ec;
  auto exists = [&](const fs::path& p) { return fs::exists(fs::symlink_status(p, ec)); };
  if (main_exe) {
    fs::path candidate = dir / path_from_utf8(*main_exe + ".exe");
    if (exists(candidate)) return candidate;
  }
  fs::path with_ext = dir / path_from_utf8(std::string(product_id) + ".exe");
  if (exists(with_ext)) return with_ext;
  fs::path bare = dir / path_from_utf8(product_id);
  if (exists(bare)) return bare;
  fs::directory_iterator it(dir, ec);
  if (ec)
    return fail("Failed to read install directory: " + utf8_from_path(dir) + ": " +
                os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec)) continue;
    std::string file_name = utf8_from_path(it->path().filename());
    if (file_name == "uninstall.exe" || file_name == "uninstall") continue;
    if (utf8_from_path(it->path().extension()) == ".exe") return it->path();
  }
  return fail("No executable found in " + utf8_from_path(dir));
}

}  // namespace tavro::installer
