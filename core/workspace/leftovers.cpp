// What an interrupted run leaves behind, and its removal at the next start.
#include "core/workspace/workspace.h"

#include <atomic>
#include <charconv>
#include <system_error>

#include "core/workspace/paths.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace tavro::workspace {

namespace fs = std::filesystem;
using detail::path_bytes;
using detail::path_of;
using detail::path_text;

namespace {

fs::path pending_saves_dir() { return tavro_data_dir() / kPendingSavesFolder; }

// The process id of a note named "{pid}.{counter}".
std::optional<uint64_t> note_process(std::string_view name) {
  uint64_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '.') {
    return std::nullopt;
  }
  return pid;
}

void add_removed(std::vector<std::string>& into, const fs::path& dir,
                 const std::vector<std::string>& names) {
  for (const auto& name : names) into.push_back(path_text(dir / path_of(name)));
}

}  // namespace

PendingDiskSave::PendingDiskSave(const fs::path& folder) {
  static std::atomic<uint64_t> counter{0};
  const fs::path dir = pending_saves_dir();
  if (!platform::make_directories(dir, platform::FileAccess::kPrivate)) return;
  fs::path note = dir / (std::to_string(platform::current_process_id()) + "." +
                         std::to_string(counter.fetch_add(1)));
  std::error_code ec;
  auto text = fs::absolute(folder, ec).u8string();
  if (platform::create_private_file(
          note, std::string_view(reinterpret_cast<const char*>(text.data()), text.size()))) {
    note_ = std::move(note);
  }
}

PendingDiskSave::~PendingDiskSave() {
  if (note_.empty()) return;
  std::error_code ignored;
  fs::remove(note_, ignored);
}

Leftovers remove_crash_leftovers() {
  Leftovers found;
  const fs::path data_dir = tavro_data_dir();
  for (const fs::path& dir : {data_dir, workspace_dir()}) {
    add_removed(found.temporary_files, dir, platform::remove_stale_temporary_files(dir));
  }
  // The folders that disk saves of processes now gone were writing into.
  const fs::path notes = data_dir / kPendingSavesFolder;
  std::error_code ec;
  fs::directory_iterator it(notes, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path note = it->path();
    auto pid = note_process(path_bytes(note.filename()));
    if (pid && *pid != platform::current_process_id() && platform::process_is_running(*pid))
      continue;
    std::error_code entry_ec;
    if (!fs::is_regular_file(fs::symlink_status(note, entry_ec))) continue;
    if (auto text = platform::read_whole_file(note)) {
      const fs::path folder = path_of(*text);
      if (!text->empty() && fs::is_directory(folder, entry_ec)) {
        add_removed(found.temporary_files, folder, platform::remove_stale_temporary_files(folder));
      }
    }
    fs::remove(note, entry_ec);
  }
  for (const auto& folder : remove_incomplete_snapshots())
    found.snapshots.push_back(path_text(folder));
  return found;
}

}  // namespace tavro::workspace
