// The command channel: nine commands by exact name, each answered once.
// Five run where the call arrives; four run on a thread of their own.
#include "installer/installer.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>

#include "core/util/path_text.h"
#include "core/util/unicode.h"
#include "platform/dialogs.h"
#include "platform/platform.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/webview_grants.h"

namespace tavro::installer {

namespace fs = std::filesystem;

namespace {

struct Call {
  std::string name;
  std::string args_text;
};

// One argument by its key, converted to T, with the channel's own texts.
template <class T>
Result<T> argument(const Call& call, std::string_view key) {
  auto parsed = json::parse(call.args_text);
  if (!parsed || !parsed->is_object()) {
    return fail("command " + call.name + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload");
  }
  const json::Value* value = parsed->get(key);
  if (!value) return fail("command " + call.name + " missing required key " + std::string(key));
  auto converted = json::from_json<T>(json::to_string(*value));
  if (!converted) {
    return fail("invalid args `" + std::string(key) + "` for command `" + call.name +
                "`: " + converted.error());
  }
  return converted;
}

std::string null_reply() { return "null"; }

std::string json_string(std::string_view text) {
  std::string out;
  json::write_escaped_string(out, text);
  return out;
}

Result<std::string> get_defaults(const Call& call) {
  auto theme = argument<ProductTheme>(call, "theme");
  if (!theme) return fail(theme.error());
  const std::string os(platform::os_name());
  const std::string arch(platform::arch_name());
  std::string install_path;
  fs::path measured;
  if (os == "windows") {
    std::string base;
    if (auto local = platform::env("LOCALAPPDATA"); local && is_valid_utf8(*local)) {
      base = *local + "\\Programs";
    } else if (auto files = platform::env("ProgramFiles"); files && is_valid_utf8(*files)) {
      base = *files;
    } else {
      base = "C:\\Program Files";
    }
    install_path = base + "\\" + theme->installDir.windows;
    measured = install_path.size() > 2 && install_path[1] == ':' ? install_path.substr(0, 2) + "\\"
                                                                 : "C:\\";
  } else if (os == "linux") {
    // The same rule in this system's terms: the user's programs folder under
    // its data home, and the folder name the description gives for Linux.
    std::string base;
    if (auto local = platform::env("LOCALAPPDATA"); local && is_valid_utf8(*local)) {
      base = *local + "/Programs";
    } else {
      base = utf8_from_path(platform::user_data_home().value_or(fs::path("/opt"))) + "/Programs";
    }
    install_path = base + "/" + theme->installDir.linux;
    // The nearest folder that exists tells the volume.
    measured = path_from_utf8(install_path);
    std::error_code ec;
    while (!measured.empty() && !fs::exists(measured, ec) && measured != measured.root_path()) {
      measured = measured.parent_path();
    }
    if (measured.empty()) measured = "/";
  } else {
    return fail("Unsupported OS: " + os);
  }
  auto free_bytes = platform::free_space_bytes(measured);
  if (!free_bytes) return fail("Failed to query disk free space");
  return write_record(InstallDefaults{install_path, *free_bytes >> 20, os, arch});
}

Result<std::string> get_legal_text(const InstallerApp& app, const Call& call) {
  auto name = argument<std::string>(call, "filename");
  if (!name) return fail(name.error());
  if (name->find("..") != std::string::npos || name->find_first_of("/\\:") != std::string::npos) {
    return fail("Invalid filename");
  }
  auto path = resolve_resource(app, *name);
  if (!path) return fail(path.error());
  auto text = platform::read_whole_file(*path);
  if (!text) return fail("Failed to read " + *name + ": " + text.error());
  if (!is_valid_utf8(*text))
    return fail("Failed to read " + *name + ": stream did not contain valid UTF-8");
  return json_string(*text);
}

Result<std::string> launch_app(const Call& call) {
  auto install_path = argument<std::string>(call, "installPath");
  if (!install_path) return fail(install_path.error());
  auto product_id = argument<std::string>(call, "productId");
  if (!product_id) return fail(product_id.error());
  const fs::path folder = path_from_utf8(*install_path);
  auto exe = find_main_exe(folder, *product_id, std::nullopt);
  if (!exe) return fail(exe.error());
  if (auto ok = platform::launch_program(*exe, folder); !ok) {
    return fail("Failed to launch " + utf8_from_path(*exe) + ": " + ok.error());
  }
  return null_reply();
}

Result<std::string> run_task(const InstallerApp& app, const Call& call) {
  if (call.name == "check_update") {
    auto info = check_update(app);
    if (!info) return fail(info.error());
    return *info ? write_record(**info) : null_reply();
  }
  if (call.name == "apply_update") {
    auto info = argument<UpdateInfo>(call, "updateInfo");
    if (!info) return fail(info.error());
    if (auto ok = apply_update(app, *info); !ok) return fail(ok.error());
    return null_reply();
  }
  if (call.name == "start_install") {
    auto config = argument<InstallConfig>(call, "config");
    if (!config) return fail(config.error());
    if (auto ok = start_install(app, *config); !ok) return fail(ok.error());
    return null_reply();
  }
  auto remove = argument<bool>(call, "removeUserData");
  if (!remove) return fail(remove.error());
  if (auto ok = start_uninstall(app, *remove); !ok) return fail(ok.error());
  return null_reply();
}

constexpr std::array<std::string_view, 4> kTaskCommands = {"check_update", "apply_update",
                                                           "start_install", "start_uninstall"};

}  // namespace

const std::vector<std::string>& granted_page_commands() {
  static const std::vector<std::string> keys = platform::command_keys(platform::toolkit_grant(
      {{"dialog", {"message", "open", "save"}}, {"process", {"exit"}}, {"shell", {"open"}}}));
  return keys;
}

Status check_page_call(std::string_view page_url, std::string_view local_origin,
                       std::string_view name) {
  const std::string refused = "Command refused: " + std::string(name);
  if (local_origin.empty() || platform::url_origin(page_url) != local_origin)
    return fail(refused + " (the page is not the installer's own)");
  // The installer's own commands are the dispatcher's to find or not.
  if (!name.starts_with("plugin:")) return {};
  const auto& keys = granted_page_commands();
  if (!std::binary_search(keys.begin(), keys.end(), name, std::less<>()))
    return fail(refused + " (not granted to the window main)");
  return {};
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool dispatch_command(const InstallerApp& app, std::string_view name, std::string_view args_json,
                      CommandReply reply) {
  Call call{std::string(name), std::string(args_json)};
  if (name == "get_theme") {
    auto theme = load_theme(app);
    reply(theme ? Result<std::string>(write_record(*theme)) : fail(theme.error()));
    return true;
  }
  if (name == "get_defaults") {
    reply(get_defaults(call));
    return true;
  }
  if (name == "browse_folder") {
    std::optional<std::string> chosen = app.pick_folder ? app.pick_folder() : std::nullopt;
    reply(chosen ? json_string(*chosen) : null_reply());
    return true;
  }
  if (name == "get_legal_text") {
    reply(get_legal_text(app, call));
    return true;
  }
  if (name == "launch_app") {
    reply(launch_app(call));
    return true;
  }
  for (std::string_view task : kTaskCommands) {
    if (name != task) continue;
    // The task holds a copy of the handle and the whole call; nobody waits for it.
    std::thread([app, call = std::move(call), reply = std::move(reply)]() {
      Result<std::string> result = fail("task failed");
      try {
        result = run_task(app, call);
      } catch (const std::exception& e) {
        result = fail(std::string("Extraction task panicked: ") + e.what());
      }
      reply(std::move(result));
    }).detach();
    return true;
  }
  return false;
}

Status check_openable_address(std::string_view address) {
  // The pattern as written, case and all: a scheme in capitals, a mailto: or
  // tel: address and anything else stays unopened.
  if (!address.starts_with("http://") && !address.starts_with("https://")) {
    return fail("Failed to open " + std::string(address) + ": the address does not match " +
                std::string(kOpenablePattern));
  }
  return {};
}

platform::PageApp page_app() {
  return {std::string(kProductName), std::string(kVersion),   std::string(kIdentifier),
          std::string(kWindowTitle), granted_page_commands(), check_openable_address};
}

}  // namespace tavro::installer
