// The recording side of the installer's system calls (see system.h).
#include "platform/system.h"

#include <sys/statvfs.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/util/hex.h"
#include "core/util/json.h"
#include "core/util/unicode.h"
#include "platform/platform.h"

extern char** environ;

namespace tavro::platform {

namespace fs = std::filesystem;

namespace {

std::mutex record_mutex;

// Windows' own texts and codes for the two failures the record produces.
constexpr std::string_view kNotFound = "The system cannot find the file specified. (0x80070002)";
constexpr std::string_view kDenied = "Access is denied. (0x80070005)";

fs::path registry_file() { return record_dir() / "registry.json"; }

json::Value load_registry() {
  auto text = read_whole_file(registry_file());
  if (!text) return json::Value(json::Object{});
  auto value = json::parse(*text);
  if (!value || !value->is_object()) return json::Value(json::Object{});
  return *value;
}

void save_registry(const json::Value& registry) {
  std::error_code ec;
  fs::create_directories(record_dir(), ec);
  (void)replace_file_contents(registry_file(), json::to_pretty_string(registry));
}

void journal(std::string_view line) {
  std::error_code ec;
  fs::create_directories(record_dir(), ec);
  std::ofstream out(record_dir() / "registry-journal.txt", std::ios::app | std::ios::binary);
  out << line << '\n';
}

// Key names ignore case on Windows; the record keeps the case of the first
// creation and finds keys by their lower-case form.
std::string fold(std::string_view text) { return ascii_lower(text); }

std::string full_key(RegistryRoot root, std::string_view key) {
  return std::string(registry_root_name(root)) + "\\" + std::string(key);
}

// A root listed in "registry-denied.txt" refuses every write, as a machine
// root does for a user without administrator rights.
bool denied(RegistryRoot root) {
  auto text = read_whole_file(record_dir() / "registry-denied.txt");
  if (!text) return false;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line == registry_root_name(root)) return true;
  }
  return false;
}

json::Value* find_key(json::Value& registry, std::string_view full) {
  std::string folded = fold(full);
  for (auto& [name, value] : *registry.if_object()) {
    if (fold(name) == folded) return &value;
  }
  return nullptr;
}

std::string type_name(RegistryType type) {
  switch (type) {
    case RegistryType::kString: return "REG_SZ";
    case RegistryType::kExpandString: return "REG_EXPAND_SZ";
    case RegistryType::kDword: return "REG_DWORD";
  }
  return "REG_NONE";
}

std::string value_label(std::string_view full, std::string_view name) {
  return std::string(full) + " [" + (name.empty() ? std::string("(default)") : std::string(name)) +
         "]";
}

void record_process(std::string_view kind, const fs::path& program, std::string_view command_line,
                    const fs::path* working_dir) {
  json::Value line(json::Object{});
  line["kind"] = json::Value(kind);
  line["program"] = json::Value(program.string());
  line["command_line"] = json::Value(command_line);
  if (working_dir) line["working_dir"] = json::Value(working_dir->string());
  std::error_code ec;
  fs::create_directories(record_dir(), ec);
  std::ofstream out(record_dir() / "processes.jsonl", std::ios::app | std::ios::binary);
  out << json::to_string(line) << '\n';
}

// What a recorded run answers: the first entry of "process-replies.json"
// whose key occurs in the command line, else exit code 0 and no output.
ProcessOutcome scripted_outcome(std::string_view command_line) {
  ProcessOutcome outcome;
  auto text = read_whole_file(record_dir() / "process-replies.json");
  if (!text) return outcome;
  auto replies = json::parse(*text);
  if (!replies || !replies->is_object()) return outcome;
  for (const auto& [match, reply] : *replies->if_object()) {
    if (command_line.find(match) == std::string_view::npos) continue;
    if (auto code = reply.get("exit"); code && code->as_u64()) {
      outcome.exit_code = static_cast<uint32_t>(*code->as_u64());
    }
    if (auto s = reply.get("stdout"); s && s->if_string()) outcome.out = *s->if_string();
    if (auto s = reply.get("stderr"); s && s->if_string()) outcome.err = *s->if_string();
    break;
  }
  return outcome;
}

}  // namespace

fs::path record_dir() {
  if (auto dir = env("TAVRO_PLATFORM_RECORD_DIR"); dir && !dir->empty()) return fs::path(*dir);
  return user_data_home().value_or(fs::temp_directory_path()) / "tavro-platform-record";
}

Status registry_create_key(RegistryRoot root, std::string_view key) {
  std::lock_guard lock(record_mutex);
  if (denied(root)) return fail(std::string(kDenied));
  json::Value registry = load_registry();
  std::string full = full_key(root, key);
  // Every key above it exists afterwards too, as with RegCreateKeyExW.
  for (size_t at = full.find('\\', full.find('\\') + 1); at != std::string::npos;
       at = full.find('\\', at + 1)) {
    std::string parent = full.substr(0, at);
    if (!find_key(registry, parent)) (*registry.if_object())[parent] = json::Value(json::Object{});
  }
  if (!find_key(registry, full)) {
    (*registry.if_object())[full] = json::Value(json::Object{});
    journal("create " + full);
  }
  save_registry(registry);
  return {};
}

Status registry_open_key(RegistryRoot root, std::string_view key) {
  std::lock_guard lock(record_mutex);
  json::Value registry = load_registry();
  if (!find_key(registry, full_key(root, key))) return fail(std::string(kNotFound));
  return {};
}

Status registry_set_value(RegistryRoot root, std::string_view key, std::string_view name,
                          const RegistryValue& value) {
  std::lock_guard lock(record_mutex);
  if (denied(root)) return fail(std::string(kDenied));
  json::Value registry = load_registry();
  std::string full = full_key(root, key);
  json::Value* entry = find_key(registry, full);
  if (!entry) return fail(std::string(kNotFound));
  json::Value stored(json::Object{});
  stored["type"] = json::Value(type_name(value.type));
  stored["hex"] = json::Value(hex_lower(value.bytes));
  (*entry)[name] = stored;
  journal("set " + value_label(full, name) + " " + type_name(value.type) + " " +
          hex_lower(value.bytes));
  save_registry(registry);
  return {};
}

Result<RegistryValue> registry_read_value(RegistryRoot root, std::string_view key,
                                          std::string_view name) {
  std::lock_guard lock(record_mutex);
  json::Value registry = load_registry();
  json::Value* entry = find_key(registry, full_key(root, key));
  if (!entry) return fail(std::string(kNotFound));
  for (const auto& [value_name, stored] : *entry->if_object()) {
    if (fold(value_name) != fold(name)) continue;
    RegistryValue out;
    const std::string* type = stored.get("type") ? stored.get("type")->if_string() : nullptr;
    const std::string* hex = stored.get("hex") ? stored.get("hex")->if_string() : nullptr;
    if (!type || !hex) break;
    out.type = *type == "REG_DWORD"       ? RegistryType::kDword
               : *type == "REG_EXPAND_SZ" ? RegistryType::kExpandString
                                          : RegistryType::kString;
    auto bytes = hex_decode(*hex);
    if (!bytes) break;
    out.bytes = *bytes;
    return out;
  }
  return fail(std::string(kNotFound));
}

Status registry_delete_tree(RegistryRoot root, std::string_view key) {
  std::lock_guard lock(record_mutex);
  if (denied(root)) return fail(std::string(kDenied));
  json::Value registry = load_registry();
  std::string folded = fold(full_key(root, key));
  auto& keys = *registry.if_object();
  bool found = false;
  for (auto it = keys.begin(); it != keys.end();) {
    std::string name = fold(it->first);
    if (name == folded || name.starts_with(folded + "\\")) {
      it = keys.erase(it);
      found = true;
    } else {
      ++it;
    }
  }
  if (!found) return fail(std::string(kNotFound));
  journal("delete-tree " + full_key(root, key));
  save_registry(registry);
  return {};
}

Status registry_delete_value(RegistryRoot root, std::string_view key, std::string_view name) {
  std::lock_guard lock(record_mutex);
  if (denied(root)) return fail(std::string(kDenied));
  json::Value registry = load_registry();
  std::string full = full_key(root, key);
  json::Value* entry = find_key(registry, full);
  if (!entry) return fail(std::string(kNotFound));
  auto& values = *entry->if_object();
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (fold(it->first) == fold(name)) {
      values.erase(it);
      journal("delete-value " + value_label(full, name));
      save_registry(registry);
      return {};
    }
  }
  return fail(std::string(kNotFound));
}

fs::path system_program(std::string_view file_name) {
  // Where Windows keeps them; on Linux the path is only recorded.
  std::string root = env("SystemRoot").value_or("C:\\Windows");
  return fs::path(root + "\\System32\\" + std::string(file_name));
}

Result<ProcessOutcome> run_captured(const fs::path& program, std::string_view command_line) {
  std::lock_guard lock(record_mutex);
  record_process("captured", program, command_line, nullptr);
  return scripted_outcome(command_line);
}

void run_plain(const fs::path& program, std::string_view command_line) {
  std::lock_guard lock(record_mutex);
  record_process("plain", program, command_line, nullptr);
}

Status start_detached(const fs::path& program, std::string_view command_line,
                      const std::vector<std::pair<std::string, std::string>>&) {
  std::lock_guard lock(record_mutex);
  record_process("detached", program, command_line, nullptr);
  return {};
}

Status launch_program(const fs::path& program, const fs::path& working_dir) {
  // A real start: the installed product is an ordinary program here too.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string dir = working_dir.string();
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  {
    std::lock_guard lock(record_mutex);
    record_process("launch", program, path, &working_dir);
  }
  if (rc != 0)
    return fail(std::generic_category().message(rc) + " (os error " + std::to_string(rc) + ")");
  // Reaped in the background, so the started program leaves no zombie
  // behind while this one goes on.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return {};
}

Result<uint64_t> free_space_bytes(const fs::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return fail(std::generic_category().message(errno));
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

std::string_view os_name() { return "linux"; }

std::string_view arch_name() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

std::string shell_path_text(const fs::path& canonical) {
  std::string text = "Z:" + canonical.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

uint32_t current_process_id() { return static_cast<uint32_t>(::getpid()); }

std::optional<fs::path> roaming_data_dir() { return user_data_home(); }

namespace {

// An XDG base folder: the variable when it holds an absolute path, else the
// folder under the home folder.
std::optional<fs::path> xdg_base(const char* variable, const char* under_home) {
  if (auto value = env(variable); value && !value->empty() && value->front() == '/')
    return fs::path(*value);
  auto home = env("HOME");
  if (!home || home->empty()) return std::nullopt;
  return fs::path(*home) / under_home;
}

// A user folder of user-dirs.dirs (XDG_DOCUMENTS_DIR="$HOME/Documenti"); the
// desktop falls back to $HOME/Desktop, as the rules say.
std::optional<fs::path> xdg_user_dir(std::string_view name) {
  auto home = env("HOME");
  if (!home || home->empty()) return std::nullopt;
  auto config = xdg_base("XDG_CONFIG_HOME", ".config");
  if (config) {
    std::ifstream in(*config / "user-dirs.dirs");
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != '=')
        continue;
      std::string value = line.substr(name.size() + 1);
      if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
      value = value.substr(1, value.size() - 2);
      if (value.starts_with("$HOME")) return fs::path(*home + value.substr(5));
      if (value.starts_with("/")) return fs::path(value);
    }
  }
  if (name == "XDG_DESKTOP_DIR") return fs::path(*home) / "Desktop";
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> user_folder(UserFolder folder) {
  switch (folder) {
    case UserFolder::kAudio: return xdg_user_dir("XDG_MUSIC_DIR");
    case UserFolder::kCache: return xdg_base("XDG_CACHE_HOME", ".cache");
    case UserFolder::kConfig: return xdg_base("XDG_CONFIG_HOME", ".config");
    case UserFolder::kData:
    case UserFolder::kLocalData: return xdg_base("XDG_DATA_HOME", ".local/share");
    case UserFolder::kDocument: return xdg_user_dir("XDG_DOCUMENTS_DIR");
    case UserFolder::kDownload: return xdg_user_dir("XDG_DOWNLOAD_DIR");
    case UserFolder::kPicture: return xdg_user_dir("XDG_PICTURES_DIR");
    case UserFolder::kPublic: return xdg_user_dir("XDG_PUBLICSHARE_DIR");
    case UserFolder::kVideo: return xdg_user_dir("XDG_VIDEOS_DIR");
    case UserFolder::kDesktop: return xdg_user_dir("XDG_DESKTOP_DIR");
    case UserFolder::kExecutable: {
      if (auto bin = env("XDG_BIN_HOME"); bin && !bin->empty() && bin->front() == '/')
        return fs::path(*bin);
      if (auto data = env("XDG_DATA_HOME"); data && !data->empty() && data->front() == '/')
        return (fs::path(*data) / ".." / "bin").lexically_normal();
      auto home = env("HOME");
      if (!home || home->empty()) return std::nullopt;
      return fs::path(*home) / ".local" / "bin";
    }
    case UserFolder::kFont: {
      auto data = xdg_base("XDG_DATA_HOME", ".local/share");
      if (!data) return std::nullopt;
      return *data / "fonts";
    }
    case UserFolder::kHome: {
      auto home = env("HOME");
      if (!home || home->empty()) return std::nullopt;
      return fs::path(*home);
    }
    case UserFolder::kRuntime: {
      auto runtime = env("XDG_RUNTIME_DIR");
      if (!runtime || runtime->empty() || runtime->front() != '/') return std::nullopt;
      return fs::path(*runtime);
    }
    case UserFolder::kTemplate: return xdg_user_dir("XDG_TEMPLATES_DIR");
  }
  return std::nullopt;
}

}  // namespace tavro::platform
