// What an installer asks of the operating system beyond files: the registry,
// starting system programs, free space and the machine's folders.
//
// On Windows these are the real calls. Linux has no registry and no service
// manager, so there the same calls are recorded: the registry is a JSON file
// with a journal of every change, and every process start is one JSON line,
// all in the record folder (TAVRO_PLATFORM_RECORD_DIR, else
// <XDG data home>/tavro-platform-record). Tests read the record back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/result.h"

namespace tavro::platform {

enum class RegistryRoot : uint8_t { kLocalMachine, kCurrentUser, kClassesRoot };
enum class RegistryType : uint32_t { kString = 1, kExpandString = 2, kDword = 4 };

// "HKLM", "HKCU", "HKCR".
constexpr std::string_view registry_root_name(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::kLocalMachine: return "HKLM";
    case RegistryRoot::kCurrentUser: return "HKCU";
    case RegistryRoot::kClassesRoot: return "HKCR";
  }
  return "?";
}

struct RegistryValue {
  RegistryType type = RegistryType::kString;
  std::string bytes;  // as Windows stores them (UTF-16LE with its NUL for text)
};

// Creates the key and the keys above it, or opens it when it exists, for
// writing. The error is "<description> (0xHHHHHHHH)".
Status registry_create_key(RegistryRoot root, std::string_view key);
// Whether the key opens for reading.
Status registry_open_key(RegistryRoot root, std::string_view key);
// Writes one value into an existing key ("" names the default value).
Status registry_set_value(RegistryRoot root, std::string_view key, std::string_view name,
                          const RegistryValue& value);
Result<RegistryValue> registry_read_value(RegistryRoot root, std::string_view key,
                                          std::string_view name);
// The key with everything below it.
Status registry_delete_tree(RegistryRoot root, std::string_view key);
Status registry_delete_value(RegistryRoot root, std::string_view key, std::string_view name);

// The full path of a program of the system folder ("sc.exe", "cmd.exe"), so
// it is never looked up through the search path.
std::filesystem::path system_program(std::string_view file_name);

struct ProcessOutcome {
  uint32_t exit_code = 0;
  std::string out;
  std::string err;
};
// `command_line` is the whole Windows command line, program first, quoted.
// Captured: no input, output and error read, waits for the end.
Result<ProcessOutcome> run_captured(const std::filesystem::path& program,
                                    std::string_view command_line);
// Plain: inherits the standard handles and waits; every outcome is ignored.
void run_plain(const std::filesystem::path& program, std::string_view command_line);
// Detached, without a window, not waited for. `added_environment` (name and
// value, UTF-8) joins the environment the program inherits, in place of a
// variable of the same name.
Status start_detached(
    const std::filesystem::path& program, std::string_view command_line,
    const std::vector<std::pair<std::string, std::string>>& added_environment = {});
// Starts a program with no arguments in `working_dir`, not waited for.
Status launch_program(const std::filesystem::path& program,
                      const std::filesystem::path& working_dir);

// Bytes free to the current user on the volume holding `path`.
Result<uint64_t> free_space_bytes(const std::filesystem::path& path);

// The operating system and processor names of this build ("windows",
// "linux"; "x86_64", "aarch64").
std::string_view os_name();
std::string_view arch_name();

// The user's roaming application data folder (Windows: the known folder;
// Linux: the XDG data home), nullopt when the OS cannot say.
std::optional<std::filesystem::path> roaming_data_dir();

// The user's folders by the system's conventions: on Linux the XDG base
// folders and the user folders of user-dirs.dirs, on Windows the known
// folders. nullopt where the system has no such folder or names none.
enum class UserFolder {
  kAudio,
  kCache,
  kConfig,
  kData,
  kLocalData,
  kDocument,
  kDownload,
  kPicture,
  kPublic,
  kVideo,
  kDesktop,
  kExecutable,
  kFont,
  kHome,
  kRuntime,
  kTemplate,
};
std::optional<std::filesystem::path> user_folder(UserFolder folder);

// A canonical path as Windows names it: itself on Windows; on Linux the
// drive letter Z: standing for the root, with backslashes ("Z:\\tmp\\a").
std::string shell_path_text(const std::filesystem::path& canonical);

// This process's id.
uint32_t current_process_id();

// The record folder of the Linux side (see above).
std::filesystem::path record_dir();

}  // namespace tavro::platform
