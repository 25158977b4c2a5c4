// The registry, shortcut and service half of the installer, built on the
// platform's registry and process calls; the builders are pure so that tests
// can hold their bytes against the expected ones.
#include "installer/integration.h"

#include <array>
#include <fstream>
#include <system_error>

#include "core/util/path_text.h"
#include "core/util/unicode.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace tavro::installer {

namespace fs = std::filesystem;
using platform::RegistryRoot;
using platform::RegistryType;
using platform::RegistryValue;

std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

namespace {

void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_utf16(std::string& out, std::u16string_view text) {
  for (char16_t c : text) put16(out, static_cast<uint16_t>(c));
}
// Shell-link string data: a count of UTF-16 units, then the units.
void put_string_data(std::string& out, std::string_view text) {
  auto wide = to_utf16(text);
  put16(out, static_cast<uint16_t>(wide.size()));
  put_utf16(out, wide);
}

constexpr std::array<uint8_t, 16> kShellLinkClsid = {
    0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::array<uint8_t, 16> kMyComputerClsid = {
    0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10, 0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string file_system_item(std::string_view name, bool folder) {
  const bool ascii = is_ascii(name);
  auto wide = to_utf16(name);
  std::string primary;
  if (ascii) {
    primary.assign(name);
    primary.push_back('\0');
  } else {
    put_utf16(primary, wide);
    put16(primary, 0);
  }
  std::string extension;
  const uint16_t long_name_bytes = static_cast<uint16_t>(2 * (wide.size() + 1));
  put16(extension, static_cast<uint16_t>(long_name_bytes + 24));
  put16(extension, 8);
  put32(extension, 0xBEEF0004);
  put32(extension, 0);
  put32(extension, 0);
  put16(extension, 0x002A);
  put32(extension, 0);
  put_utf16(extension, wide);
  put16(extension, 0);
  put16(extension, 0x0014);
  std::string item;
  put16(item, static_cast<uint16_t>(14 + primary.size() + extension.size()));
  item.push_back(static_cast<char>(folder ? (ascii ? 0x31 : 0x35) : (ascii ? 0x32 : 0x36)));
  item.push_back('\0');
  put32(item, 0);
  put32(item, 0);
  put16(item, folder ? 0x0010 : 0x0020);
  item += primary;
  item += extension;
  return item;
}

std::vector<std::string> windows_components(std::string_view path) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

std::string text_of(const fs::path& path) { return utf8_from_path(path); }

Status open_for_write(RegistryRoot root, std::string_view key) {
  return platform::registry_create_key(root, key);
}

Status set_text(RegistryRoot root, std::string_view key, std::string_view name,
                std::string_view text) {
  return platform::registry_set_value(
      root, key, name, RegistryValue{RegistryType::kString, registry_text_bytes(text)});
}

Status set_dword(RegistryRoot root, std::string_view key, std::string_view name, uint32_t value) {
  return platform::registry_set_value(
      root, key, name, RegistryValue{RegistryType::kDword, registry_dword_bytes(value)});
}

// A classes key under HKCR, else under the user's own classes; the root that
// took it, or the second failure.
Result<RegistryRoot> open_classes_key(std::string_view key) {
  if (open_for_write(RegistryRoot::kClassesRoot, key)) return RegistryRoot::kClassesRoot;
  std::string user_key = "SOFTWARE\\Classes\\" + std::string(key);
  if (auto ok = open_for_write(RegistryRoot::kCurrentUser, user_key); !ok) return fail(ok.error());
  return RegistryRoot::kCurrentUser;
}

std::string classes_path(RegistryRoot root, std::string_view key) {
  return root == RegistryRoot::kClassesRoot ? std::string(key)
                                            : "SOFTWARE\\Classes\\" + std::string(key);
}

Result<std::string> read_text(RegistryRoot root, std::string_view key, std::string_view name) {
  auto value = platform::registry_read_value(root, key, name);
  if (!value) return fail(value.error());
  if (value->type != RegistryType::kString && value->type != RegistryType::kExpandString) {
    return fail("The data is not text.");
  }
  return registry_bytes_text(value->bytes);
}

std::optional<fs::path> desktop_dir() {
  auto profile = platform::env("USERPROFILE");
  if (!profile || !is_valid_utf8(*profile)) return std::nullopt;
  return path_from_utf8(*profile) / "Desktop";
}

fs::path programs_dir() {
  fs::path base;
  if (auto appdata = platform::env("APPDATA")) {
    base = path_from_utf8(*appdata);
  } else if (auto data = platform::env("ProgramData")) {
    base = path_from_utf8(*data);
  } else {
    base = "C:\\ProgramData";
  }
  return base / "Microsoft" / "Windows" / "Start Menu" / "Programs";
}

// Each failure names the file it is about: the target it could not read, or
// the link it could not write (a missing desktop folder, a folder without
// the right to write).
Status write_shortcut(const fs::path& link, const fs::path& target) {
  const std::string target_failure = "Failed to create ShellLink: " + text_of(target) + ": io: ";
  std::error_code ec;
  auto status = fs::status(target, ec);
  if (ec) return fail(target_failure + os_error_text(ec));
  const bool folder = fs::is_directory(status);
  uint64_t size = folder ? 0 : fs::file_size(target, ec);
  if (ec) return fail(target_failure + os_error_text(ec));
  auto canonical = fs::canonical(target, ec);
  if (ec) return fail(target_failure + os_error_text(ec));
  std::string bytes = build_shell_link(platform::shell_path_text(canonical),
                                       static_cast<uint32_t>(size & 0xFFFFFFFF), folder);
  const std::string link_failure = "Failed to write .lnk file: " + text_of(link) + ": io: ";
  errno = 0;
  std::ofstream out(link, std::ios::binary | std::ios::trunc);
  if (!out) {
    return fail(link_failure +
                os_error_text(std::error_code(errno ? errno : EIO, std::generic_category())));
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail(link_failure + os_error_text(std::make_error_code(std::errc::io_error)));
  return {};
}

Status remove_file_if_exists(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return {};
  if (!fs::remove(path, ec) && ec) {
    return fail("Failed to remove " + text_of(path) + ": " + os_error_text(ec));
  }
  return {};
}

std::string command_line_for(const fs::path& program, const std::vector<std::string>& args) {
  return windows_command_line(text_of(program), args);
}

class WindowsIntegration final : public PlatformIntegration {
 public:
  fs::path default_install_dir(std::string_view folder_name) override {
    fs::path base;
    if (auto local = platform::env("LOCALAPPDATA"); local && is_valid_utf8(*local)) {
      base = path_from_utf8(*local) / "Programs";
    } else if (auto files = platform::env("ProgramFiles")) {
      base = path_from_utf8(*files);
    } else {
      base = "C:\\Program Files";
    }
    return base / path_from_utf8(folder_name);
  }

  Status create_desktop_shortcut(const fs::path& target, std::string_view name,
                                 const fs::path&) override {
    auto desktop = desktop_dir();
    if (!desktop) return fail("USERPROFILE not set");
    return write_shortcut(*desktop / path_from_utf8(std::string(name) + ".lnk"), target);
  }

  Status create_start_menu_entry(const fs::path& target, std::string_view name,
                                 const fs::path&) override {
    fs::path folder = programs_dir() / path_from_utf8(name);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
      return fail("Failed to create Start Menu folder: " + text_of(folder) + ": " +
                  os_error_text(ec));
    return write_shortcut(folder / path_from_utf8(std::string(name) + ".lnk"), target);
  }

  Status register_uninstaller(const InstalledProductMeta& meta,
                              const fs::path& uninstaller) override {
    const std::string key = uninstall_key(meta.productId);
    RegistryRoot root = RegistryRoot::kLocalMachine;
    if (!open_for_write(root, key)) {
      root = RegistryRoot::kCurrentUser;
      if (auto ok = open_for_write(root, key); !ok) {
        return fail("Failed to create uninstaller registry key: " + ok.error());
      }
    }
    const std::string exe = text_of(uninstaller);
    const std::pair<std::string_view, std::string> texts[] = {
        {"DisplayName", meta.productName},      {"UninstallString", "\"" + exe + "\" --uninstall"},
        {"InstallLocation", meta.installPath},  {"DisplayIcon", exe},
        {"Publisher", std::string(kPublisher)}, {"DisplayVersion", meta.version},
    };
    for (const auto& [name, text] : texts) {
      if (auto ok = set_text(root, key, name, text); !ok) {
        return fail("Failed to write " + std::string(name) + ": " + ok.error());
      }
    }
    const std::pair<std::string_view, uint32_t> numbers[] = {
        {"EstimatedSize", estimated_size_kib(dir_size(path_from_utf8(meta.installPath)))},
        {"NoModify", 1},
        {"NoRepair", 1},
    };
    for (const auto& [name, number] : numbers) {
      if (auto ok = set_dword(root, key, name, number); !ok) {
        return fail("Failed to write " + std::string(name) + ": " + ok.error());
      }
    }
    return {};
  }

  Status register_file_association(std::string_view written, std::string_view, const fs::path& exe,
                                   std::string_view product_id) override {
    const std::string_view ext = association_extension(written);
    if (ext.empty() || product_id.empty())
      return fail("Failed to create . key: empty extension or product id");
    const std::string prog_id =
        std::string(kRegistryPrefix) + std::string(product_id) + "." + std::string(ext);
    const std::string ext_key = "." + std::string(ext);
    auto ext_root = open_classes_key(ext_key);
    if (!ext_root)
      return fail("Failed to create ." + std::string(ext) + " key: " + ext_root.error());
    const std::string ext_path = classes_path(*ext_root, ext_key);
    // The handler the extension had before, so that removal can give it back.
    if (auto previous = read_text(*ext_root, ext_path, ""); previous && *previous != prog_id) {
      (void)set_text(*ext_root, ext_path, std::string(kPreviousHandlerValue), *previous);
    }
    if (auto ok = set_text(*ext_root, ext_path, "", prog_id); !ok) {
      return fail("Failed to set ." + std::string(ext) + " default: " + ok.error());
    }
    const std::string command_key = prog_id + "\\shell\\open\\command";
    auto cmd_root = open_classes_key(command_key);
    if (!cmd_root)
      return fail("Failed to create command key for " + prog_id + ": " + cmd_root.error());
    if (auto ok = set_text(*cmd_root, classes_path(*cmd_root, command_key), "",
                           open_command(text_of(exe)));
        !ok) {
      return fail("Failed to set open command for " + prog_id + ": " + ok.error());
    }
    return {};
  }

  Status register_deep_link(std::string_view scheme, const fs::path& exe) override {
    if (scheme.empty()) return fail("Failed to create deep link key for : empty scheme");
    auto root = open_classes_key(scheme);
    if (!root)
      return fail("Failed to create deep link key for " + std::string(scheme) + ": " +
                  root.error());
    const std::string path = classes_path(*root, scheme);
    if (auto ok = set_text(*root, path, "", "URL:" + std::string(scheme) + " Protocol"); !ok) {
      return fail("Failed to set deep link description: " + ok.error());
    }
    if (auto ok = set_text(*root, path, "URL Protocol", ""); !ok) {
      return fail("Failed to set URL Protocol: " + ok.error());
    }
    const std::string command_key = std::string(scheme) + "\\shell\\open\\command";
    auto cmd_root = open_classes_key(command_key);
    if (!cmd_root) return fail("Failed to create deep link command key: " + cmd_root.error());
    if (auto ok = set_text(*cmd_root, classes_path(*cmd_root, command_key), "",
                           open_command(text_of(exe)));
        !ok) {
      return fail("Failed to set deep link command: " + ok.error());
    }
    return {};
  }

  Status set_autostart(const fs::path& exe, std::string_view product_id,
                       const std::vector<std::string>& extra_args) override {
    if (auto ok = open_for_write(RegistryRoot::kCurrentUser, kRunKey); !ok) {
      return fail("Failed to open Run key: " + ok.error());
    }
    const std::string name = std::string(kRegistryPrefix) + std::string(product_id);
    std::string command = "\"" + text_of(exe) + "\"";
    for (const auto& arg : extra_args) command += " " + arg;
    if (auto ok = set_text(RegistryRoot::kCurrentUser, kRunKey, name, command); !ok) {
      return fail("Failed to set autostart for " + name + ": " + ok.error());
    }
    return {};
  }

  Status install_service(const ServiceConfig& service, const fs::path& exe) override {
    auto start_type = service_start_type(service);
    if (!start_type) return fail(start_type.error());
    const fs::path sc = platform::system_program("sc.exe");
    const std::string image = "\"" + text_of(exe) + "\"";
    auto created = platform::run_captured(
        sc, command_line_for(sc, sc_create_args("create", service, image, *start_type)));
    if (!created) return fail("Failed to spawn sc.exe create: " + created.error());
    if (created->exit_code != 0) {
      const bool exists = created->out.find("1073") != std::string::npos ||
                          created->err.find("1073") != std::string::npos;
      if (!exists) {
        return fail("sc.exe create failed (exit " + exit_status_text(created->exit_code) +
                    "): " + created->out + " / " + created->err);
      }
      auto configured = platform::run_captured(
          sc, command_line_for(sc, sc_create_args("config", service, image, *start_type)));
      if (!configured) return fail("Failed to spawn sc.exe config: " + configured.error());
      if (configured->exit_code != 0) {
        return fail("sc.exe config failed (exit " + exit_status_text(configured->exit_code) +
                    "): " + configured->out + " / " + configured->err);
      }
    }
    platform::run_plain(sc,
                        command_line_for(sc, {"description", service.name, service.description}));
    platform::run_plain(sc, command_line_for(sc, sc_failure_args(service.name)));
    if (*start_type == "auto")
      platform::run_plain(sc, command_line_for(sc, {"start", service.name}));
    return {};
  }

  Status remove_desktop_shortcut(std::string_view name) override {
    auto desktop = desktop_dir();
    if (!desktop) return fail("USERPROFILE not set");
    return remove_file_if_exists(*desktop / path_from_utf8(std::string(name) + ".lnk"));
  }

  Status remove_start_menu_entry(std::string_view name) override {
    fs::path folder = programs_dir() / path_from_utf8(name);
    if (auto ok = remove_file_if_exists(folder / path_from_utf8(std::string(name) + ".lnk")); !ok)
      return ok;
    std::error_code ec;
    if (fs::is_directory(folder, ec)) fs::remove(folder, ec);  // only when empty
    return {};
  }

  Status unregister_uninstaller(std::string_view product_id) override {
    if (product_id.empty()) return {};
    (void)platform::registry_delete_tree(RegistryRoot::kLocalMachine, uninstall_key(product_id));
    (void)platform::registry_delete_tree(RegistryRoot::kCurrentUser, uninstall_key(product_id));
    return {};
  }

  Status unregister_file_association(std::string_view written,
                                     std::string_view product_id) override {
    const std::string_view ext = association_extension(written);
    // An empty name would reach keys that are not ours.
    if (ext.empty() || product_id.empty()) return {};
    const std::string prog_id =
        std::string(kRegistryPrefix) + std::string(product_id) + "." + std::string(ext);
    (void)platform::registry_delete_tree(RegistryRoot::kClassesRoot, prog_id);
    (void)platform::registry_delete_tree(RegistryRoot::kCurrentUser,
                                         "SOFTWARE\\Classes\\" + prog_id);
    const std::string ext_key = "." + std::string(ext);
    for (RegistryRoot root : {RegistryRoot::kClassesRoot, RegistryRoot::kCurrentUser}) {
      const std::string path = classes_path(root, ext_key);
      if (!platform::registry_open_key(root, path)) continue;
      auto current = read_text(root, path, "");
      if (!current || *current != prog_id) continue;  // another program has it now
      auto previous = read_text(root, path, kPreviousHandlerValue);
      if (previous && !previous->empty()) {
        (void)set_text(root, path, "", *previous);
        (void)platform::registry_delete_value(root, path, kPreviousHandlerValue);
      } else {
        (void)platform::registry_delete_tree(root, path);
      }
    }
    return {};
  }

  Status unregister_deep_link(std::string_view scheme) override {
    // An empty scheme would name the classes root itself.
    if (scheme.empty()) return {};
    (void)platform::registry_delete_tree(RegistryRoot::kClassesRoot, scheme);
    (void)platform::registry_delete_tree(RegistryRoot::kCurrentUser,
                                         "SOFTWARE\\Classes\\" + std::string(scheme));
    return {};
  }

  Status remove_autostart(std::string_view product_id) override {
    if (product_id.empty()) return {};
    (void)platform::registry_delete_value(RegistryRoot::kCurrentUser, kRunKey,
                                          std::string(kRegistryPrefix) + std::string(product_id));
    return {};
  }

  Status remove_service(std::string_view service_name) override {
    const fs::path sc = platform::system_program("sc.exe");
    platform::run_plain(sc, command_line_for(sc, {"stop", std::string(service_name)}));
    auto deleted =
        platform::run_captured(sc, command_line_for(sc, {"delete", std::string(service_name)}));
    if (!deleted) return fail("Failed to spawn sc.exe delete: " + deleted.error());
    if (deleted->exit_code == 0 || deleted->out.find("1060") != std::string::npos ||
        deleted->err.find("1060") != std::string::npos) {
      return {};
    }
    return fail("sc.exe delete failed (exit " + exit_status_text(deleted->exit_code) +
                "): " + deleted->out + " / " + deleted->err);
  }

  fs::path user_data_dir(std::string_view product_id) override {
    fs::path base =
        platform::roaming_data_dir().value_or(fs::path("C:\\Users\\Default\\AppData\\Roaming"));
    return base / "Quenmar" / path_from_utf8(product_id);
  }

  static constexpr std::string_view kPreviousHandlerValue = "Quenmar.PreviousHandler";
};

}  // namespace

std::unique_ptr<PlatformIntegration> make_windows_integration() {
  return std::make_unique<WindowsIntegration>();
}

uint64_t dir_size(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec)) {
      // A link counts its own size (the length of its target text), never
      // what it points at.
      auto target = fs::read_symlink(it->path(), entry_ec);
      if (!entry_ec) total += target.native().size();
      continue;
    }
    if (it->is_directory(entry_ec)) {
      total += dir_size(it->path());
    } else {
      auto size = it->file_size(entry_ec);
      if (!entry_ec) total += size;
    }
  }
  return total;
}

std::string_view association_extension(std::string_view ext) {
  while (ext.starts_with('.')) ext.remove_prefix(1);
  return ext;
}

std::string uninstall_key(std::string_view product_id) {
  return std::string(kUninstallKeyBase) + std::string(kRegistryPrefix) + std::string(product_id);
}

std::string registry_text_bytes(std::string_view text) {
  std::string out;
  put_utf16(out, to_utf16(text));
  put16(out, 0);
  return out;
}

std::string registry_dword_bytes(uint32_t value) {
  std::string out;
  put32(out, value);
  return out;
}

Result<std::string> registry_bytes_text(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return fail("The data is not UTF-16 text.");
  std::u16string wide;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  while (!wide.empty() && wide.back() == u'\0') wide.pop_back();
  return from_utf16_lossy(wide);
}

std::string open_command(std::string_view exe) { return "\"" + std::string(exe) + "\" \"%1\""; }

uint32_t estimated_size_kib(uint64_t bytes) {
  uint64_t kib = bytes / 1024;
  return kib > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(kib);
}

std::string windows_quote_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) return std::string(arg);
  const bool enclose = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (enclose) out.push_back('"');
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(enclose ? 2 * backslashes : backslashes, '\\');
  if (enclose) out.push_back('"');
  return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = windows_quote_argument(program);
  for (const auto& arg : args) line += " " + windows_quote_argument(arg);
  return line;
}

Result<std::string> service_start_type(const ServiceConfig& service) {
  const std::string& mode = service.startMode;
  if (mode == "auto" || mode == "automatic") return std::string("auto");
  if (mode == "manual" || mode == "demand") return std::string("demand");
  if (mode == "disabled") return std::string("disabled");
  return fail("Invalid start_mode '" + mode + "' for service '" + service.name + "'");
}

std::vector<std::string> sc_create_args(std::string_view verb, const ServiceConfig& service,
                                        std::string_view image, std::string_view start_type) {
  return {std::string(verb),       service.name,   "binPath=",         std::string(image), "start=",
          std::string(start_type), "DisplayName=", service.displayName};
}

std::vector<std::string> sc_failure_args(std::string_view name) {
  return {"failure", std::string(name), "reset=",
          "86400",   "actions=",        "restart/60000/restart/60000/restart/60000"};
}

std::string exit_status_text(uint32_t code) {
  if (code & 0x80000000u) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", code);
    return "exit code: " + std::string(buf);
  }
  return "exit code: " + std::to_string(code);
}

std::string build_shell_link(std::string_view target, uint32_t file_size, bool is_folder) {
  std::string out;
  put32(out, 0x4C);
  out.append(reinterpret_cast<const char*>(kShellLinkClsid.data()), kShellLinkClsid.size());
  put32(out, is_folder ? 0x80 : 0x99);
  put32(out, is_folder ? 0x10 : 0x80);
  out.append(24, '\0');  // creation, access and write times
  put32(out, is_folder ? 0 : file_size);
  put32(out, 0);  // icon index
  put32(out, 1);  // SW_SHOWNORMAL
  out.append(2 + 2 + 4 + 4, '\0');
  if (is_folder) return out;

  std::string items;
  put16(items, 0x0014);
  items.push_back(0x1F);
  items.push_back(0x50);
  items.append(reinterpret_cast<const char*>(kMyComputerClsid.data()), kMyComputerClsid.size());
  std::string drive;
  put16(drive, 0x0019);
  drive.push_back(0x2F);
  drive.push_back(target.empty() ? 'C' : target[0]);
  drive += ":\\";
  drive.resize(25, '\0');
  items += drive;
  std::vector<std::string> parts = windows_components(target.size() > 2 ? target.substr(2) : "");
  for (size_t i = 0; i < parts.size(); ++i)
    items += file_system_item(parts[i], i + 1 < parts.size());
  put16(out, static_cast<uint16_t>(items.size() + 2));
  out += items;
  put16(out, 0);

  const std::string file_name = parts.empty() ? std::string() : parts.back();
  put_string_data(out, "./" + file_name);
  size_t cut = target.find_last_of("\\/");
  std::string working =
      cut == std::string_view::npos ? std::string() : std::string(target.substr(0, cut));
  if (!working.empty() && working.back() == ':') working.push_back('\\');
  put_string_data(out, working);
  return out;
}

}  // namespace tavro::installer
