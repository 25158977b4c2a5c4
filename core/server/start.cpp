#include "core/server/server.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/server/http.h"
#include "core/server/samples.h"
#include "core/server/service.h"
#include "core/util/unicode.h"
#include "core/workspace/workspace.h"
#include "platform/platform.h"

namespace tavro::server {

namespace {

std::atomic<bool> has_unsaved_dirty_tabs_flag{false};

// The listener that stop_tavro_http_server stops, while it serves; a stop
// asked before it is there stops it as soon as it is.
std::mutex serving_mutex;
HttpListener* serving = nullptr;
bool stop_asked = false;

void stop_listener(HttpListener& listener) {
  listener.stop_gracefully(std::chrono::seconds(kStopGraceSecs));
}

void print_banner(std::string_view address) {
  const std::string rule(66, '=');
  std::string banner = rule + "\n";
  banner += " TAVRO BY QUENMAR v3.0 - " + to_upper(kTagline) + " (" + std::string(address) + ")\n";
  banner += " Acronym: Trusted Archive for Versatile Rich Office documents\n";
  banner +=
      " Modules: Write (.docx/.odt) | Sheet (.xlsx/.ods) | Deck (.pptx/.odp) | Inspect | MCP\n";
  banner += rule + "\n";
  std::fwrite(banner.data(), 1, banner.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

bool has_unsaved_dirty_tabs() { return has_unsaved_dirty_tabs_flag.load(); }

void stop_tavro_http_server() {
  std::lock_guard lock(serving_mutex);
  stop_asked = true;
  if (serving) stop_listener(*serving);
}

void set_unsaved_dirty_tabs(bool dirty) { has_unsaved_dirty_tabs_flag.exchange(dirty); }

namespace {

std::string shown(std::string_view name, std::string_view value) {
  return std::string(name) + "=" + std::string(value);
}

Status check_whole_number(std::string_view name, std::string_view value, uint64_t& out) {
  uint64_t number = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (value.empty() || ec != std::errc() || end != value.data() + value.size() || number == 0) {
    return fail("Invalid " + shown(name, value) +
                ": expected a whole number of bytes above 0, such as 1048576");
  }
  out = number;
  return {};
}

Status check_endpoint(std::string_view name) {
  auto value = platform::env(name);
  if (!value || trim_white_space(*value).empty()) return {};
  const std::string lower = ascii_lower(trim_white_space(*value));
  if (lower.starts_with("http://") || lower.starts_with("https://")) return {};
  return fail("Invalid " + shown(name, *value) + ": expected an http:// or https:// address");
}

Status check_data_dir() {
  auto choice = workspace::choose_data_dir(
      [](std::string_view name) { return platform::env(name); }, platform::user_data_home());
  const std::string named = choice.from_override
                                ? "TAVRO_DATA_DIR=" + platform::env("TAVRO_DATA_DIR").value_or("")
                                : "data folder " + choice.path.string();
  std::error_code ec;
  auto status = std::filesystem::status(choice.path, ec);
  if (status.type() != std::filesystem::file_type::not_found && !ec &&
      !std::filesystem::is_directory(status)) {
    return fail("Unusable " + named + ": not a folder");
  }
  if (auto made = platform::make_directories(choice.path, platform::FileAccess::kPrivate); !made)
    return fail("Unusable " + named + ": " + made.error());
  return {};
}

// What a killed run left behind goes before anything is written.
void remove_leftovers() {
  auto leftovers = workspace::remove_crash_leftovers();
  const size_t count = leftovers.temporary_files.size() + leftovers.snapshots.size();
  if (count == 0) return;
  std::string line = "Tavro: removed what an interrupted run left: " +
                     std::to_string(leftovers.temporary_files.size()) + " temporary file(s), " +
                     std::to_string(leftovers.snapshots.size()) + " incomplete vault snapshot(s)\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

using NamedFolder = std::pair<std::string_view, std::filesystem::path>;
using ServiceFolders = std::array<NamedFolder, 3>;

// The folders under which the documents lie, made when missing. They are
// made before the port is bound, so a client that connects at once never
// sees one of them appear.
ServiceFolders make_service_folders() {
  return {{
      {"data folder", workspace::tavro_data_dir()},
      {"workspace", workspace::workspace_dir()},
      {"vault", workspace::vault_base_dir()},
  }};
}

// A folder that other users may read or enter is told once, at start, and
// left as the user made it.
void report_open_folders(const ServiceFolders& folders) {
  for (const auto& [what, folder] : folders) {
    auto mode = platform::access_of_others(folder);
    if (!mode) continue;
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(*mode));
    log_service_failure("the " + std::string(what) + " " + folder.string() +
                        " is open to other users (mode " + octal +
                        "): they may read the documents in it; it is left as it is");
  }
}

}  // namespace

Status apply_service_environment(ServiceOptions& options) {
  if (auto cap = platform::env("TAVRO_MAX_BODY_BYTES")) {
    if (auto checked = check_whole_number("TAVRO_MAX_BODY_BYTES", *cap, options.max_body_bytes);
        !checked) {
      return checked;
    }
  }
  if (auto pages = platform::env("TAVRO_HEAP_LARGE_PAGES");
      pages && *pages != "0" && *pages != "1") {
    return fail("Invalid " + shown("TAVRO_HEAP_LARGE_PAGES", *pages) +
                ": expected 0 (off) or 1 (on)");
  }
  if (auto checked = check_data_dir(); !checked) return checked;
  if (auto font = platform::env("TAVRO_TTF_PATH"); font && !trim_white_space(*font).empty()) {
    std::error_code ec;
    const std::filesystem::path path(std::u8string(font->begin(), font->end()));
    if (!std::filesystem::is_regular_file(path, ec)) {
      return fail("Invalid " + shown("TAVRO_TTF_PATH", *font) +
                  ": not a font file that can be read");
    }
  }
  for (std::string_view name : {"VORLA_API_URL", "QUENMAR_VORLA_URL", "VORLA_LLM_BASE_URL"}) {
    if (auto checked = check_endpoint(name); !checked) return checked;
  }
  return {};
}

Status start_tavro_http_server(const ServiceOptions& options) {
  remove_leftovers();
  seed_workspace_samples();
  const ServiceFolders folders = make_service_folders();
  platform::keep_freed_memory(kKeptFreeMemoryBytes);
  HttpLimits limits;
  limits.max_body_bytes = options.max_body_bytes;
  auto listener = bind_http_listener(options.address, limits);
  if (!listener) {
    if (options.ignore_bind_failure) return {};
    return fail("Failed to bind Tavro " + std::string(kEngineLabel) + " server on " +
                options.address + ": " + listener.error());
  }
  report_open_folders(folders);
  // On the heap: a request that a stop cuts off may outlive this call.
  auto state = std::make_unique<ServiceState>(options.startup_document, options.startup_refusal);
  state->port = (*listener)->port();
  state->development = platform::env(kDevelopmentVariable) == "1";
  state->max_body_bytes = options.max_body_bytes;
  state->static_searched = static_root_candidates(platform::executable_path());
  state->static_root = choose_static_root(state->static_searched);
  print_banner(options.address);

  auto handlers = std::make_unique<HttpHandlers>();
  ServiceState* served_state = state.get();
  handlers->on_head = [served_state](const RequestHead& head) {
    return answer_head(*served_state, head);
  };
  handlers->on_request = [served_state](const RequestHead& head, std::string& body) {
    return answer_request(*served_state, head, body);
  };
  handlers->answers_at_once = [](const RequestHead& head) { return answers_at_once(head); };
  {
    std::lock_guard lock(serving_mutex);
    serving = listener->get();
    if (stop_asked) stop_listener(*serving);
  }
  Status served = (*listener)->serve(*handlers);
  {
    std::lock_guard lock(serving_mutex);
    serving = nullptr;
    stop_asked = false;
  }
  if ((*listener)->handler_still_running()) {
    // A request that the stop cut off still runs (a dialog left open, a
    // save on a disk that does not answer) and cannot be stopped: the
    // listener, the state and the handlers it uses are left to it, so that
    // the process can end now. A save cut off so leaves its temporary file,
    // which the next start removes; the file saved to stays as it was.
    (void)listener->release();
    (void)state.release();
    (void)handlers.release();
    return served;
  }
  // Its workers may still be finishing requests that use the state and the
  // handlers, so it goes before them.
  listener->reset();
  return served;
}

Status start_tavro_http_server(std::string_view address,
                               std::optional<std::string> startup_document,
                               bool ignore_bind_failure) {
  ServiceOptions options;
  options.address = std::string(address);
  options.startup_document = std::move(startup_document);
  options.ignore_bind_failure = ignore_bind_failure;
  return start_tavro_http_server(options);
}

}  // namespace tavro::server
