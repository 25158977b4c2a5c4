// What the page made and names by number, what the host does unless the
// program's host does more, and the readers and writers of the commands'
// arguments and answers.
#include "platform/page_commands.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace tavro::platform {

namespace {

std::unexpected<Error> unavailable(std::string_view what) {
  return fail(std::string(what) + " unavailable: this window does not offer it");
}

}  // namespace

Result<uint32_t> PageResources::add(PageResource resource) {
  if (table_.size() >= kMaxPageResources) {
    return fail("Too many objects: the page holds " + std::to_string(kMaxPageResources) +
                " already (page object limit); close some first");
  }
  const uint32_t rid = ++last_;
  table_.emplace(rid, std::move(resource));
  return rid;
}

PageResource* PageResources::find(uint32_t rid) {
  auto it = table_.find(rid);
  return it == table_.end() ? nullptr : &it->second;
}

bool PageResources::close(uint32_t rid) {
  if (window_menu == rid) window_menu.reset();
  return table_.erase(rid) > 0;
}

uint32_t PageResources::listen(std::string event) {
  const uint32_t id = next_listener();
  listeners_.emplace(id, std::move(event));
  return id;
}

bool PageResources::unlisten(uint32_t id) { return listeners_.erase(id) > 0; }

CommandHost::CommandHost(PageApp app)
    : app_(std::move(app)), resources_(std::make_unique<PageResources>()) {}
CommandHost::~CommandHost() = default;
PageResources& CommandHost::resources() { return *resources_; }

void CommandHost::emit(std::string_view, std::string_view) {}
Result<platform::WindowGeometry> CommandHost::geometry() { return unavailable("Window geometry"); }
Result<bool> CommandHost::window_state(platform::WindowState) {
  return unavailable("Window state");
}
Result<std::string> CommandHost::title() { return app_.window_title; }
Result<std::string> CommandHost::theme() { return unavailable("Theme"); }
Result<platform::PhysicalRect> CommandHost::webview_bounds() {
  return unavailable("Web view bounds");
}
Status CommandHost::toggle_devtools() { return unavailable("Developer tools"); }
Result<std::vector<platform::MonitorInfo>> CommandHost::monitors() {
  return unavailable("Monitors");
}
Result<std::optional<platform::MonitorInfo>> CommandHost::primary_monitor() {
  return unavailable("Monitors");
}
Result<std::optional<platform::MonitorInfo>> CommandHost::current_monitor() {
  return unavailable("Monitors");
}
Result<std::optional<platform::MonitorInfo>> CommandHost::monitor_at(platform::PhysicalPosition) {
  return unavailable("Monitors");
}
Result<platform::PhysicalPosition> CommandHost::cursor_position() {
  return unavailable("Pointer position");
}
Status CommandHost::popup_menu(const std::vector<platform::MenuEntry>&,
                               std::optional<platform::PhysicalPosition>,
                               platform::MenuActivation) {
  return unavailable("Menu");
}
Status CommandHost::set_window_menu(const std::vector<platform::MenuEntry>&,
                                    platform::MenuActivation) {
  return unavailable("Menu bar");
}
Result<std::unique_ptr<platform::TrayIcon>> CommandHost::create_tray_icon(
    const platform::TrayImage&, platform::TrayEvents) {
  return unavailable("Tray icon");
}
Result<platform::TrayImage> CommandHost::default_icon() { return unavailable("Program icon"); }
Status CommandHost::exit_process(int) { return unavailable("Ending the program"); }

Status bad_argument(std::string_view name, std::string_view needs) {
  return fail("Invalid command arguments: " + std::string(name) + " must be " + std::string(needs));
}

Result<std::string> text_argument(const json::Value& args, std::string_view name) {
  const json::Value* value = args.get(name);
  if (!value || !value->is_string()) return fail(bad_argument(name, "a string").error());
  return *value->if_string();
}

Result<std::optional<std::string>> optional_text_argument(const json::Value& args,
                                                          std::string_view name) {
  const json::Value* value = args.get(name);
  if (!value || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return fail(bad_argument(name, "a string or null").error());
  return std::optional<std::string>{*value->if_string()};
}

Result<bool> bool_argument(const json::Value& args, std::string_view name) {
  const json::Value* value = args.get(name);
  if (!value || !value->is_bool()) return fail(bad_argument(name, "true or false").error());
  return *value->if_bool();
}

Result<uint32_t> rid_argument(const json::Value& args, std::string_view name) {
  const json::Value* value = args.get(name);
  auto number = value ? value->as_u64() : std::nullopt;
  if (!number || *number == 0 || *number > std::numeric_limits<uint32_t>::max())
    return fail(bad_argument(name, "the number of an object the page made").error());
  return static_cast<uint32_t>(*number);
}

Result<double> number_argument(const json::Value& args, std::string_view name) {
  const json::Value* value = args.get(name);
  auto number = value ? value->as_f64() : std::nullopt;
  if (!number || !std::isfinite(*number)) return fail(bad_argument(name, "a number").error());
  return *number;
}

Result<std::string> bytes_argument(const json::Value& args, std::string_view name) {
  const json::Value* value = args.get(name);
  auto byte = [](const json::Value& v) -> std::optional<char> {
    auto n = v.as_u64();
    if (!n || *n > 255) return std::nullopt;
    return static_cast<char>(*n);
  };
  std::string bytes;
  if (const json::Array* list = value ? value->if_array() : nullptr) {
    bytes.reserve(list->size());
    for (const auto& item : *list) {
      auto b = byte(item);
      if (!b) return fail(bad_argument(name, "a list of numbers from 0 to 255").error());
      bytes.push_back(*b);
    }
    return bytes;
  }
  if (const json::Object* indexed = value ? value->if_object() : nullptr) {
    bytes.resize(indexed->size());
    for (const auto& [key, item] : *indexed) {
      size_t at = 0;
      auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), at);
      auto b = byte(item);
      if (ec != std::errc() || end != key.data() + key.size() || at >= bytes.size() || !b)
        return fail(bad_argument(name, "a list of numbers from 0 to 255").error());
      bytes[at] = *b;
    }
    return bytes;
  }
  return fail(bad_argument(name, "a list of numbers from 0 to 255").error());
}

Status window_label_argument(const json::Value& args, std::string_view name) {
  const json::Value* value = args.get(name);
  if (!value || value->is_null()) return {};
  const std::string* label = value->if_string();
  if (!label) return bad_argument(name, "the label of a window");
  if (*label != kPageWindowLabel) return fail("Window not found: " + *label);
  return {};
}

json::Value position_json(platform::PhysicalPosition p) {
  json::Value out;
  out["x"] = p.x;
  out["y"] = p.y;
  return out;
}

json::Value size_json(platform::PhysicalSize s) {
  json::Value out;
  out["width"] = s.width;
  out["height"] = s.height;
  return out;
}

json::Value monitor_json(const platform::MonitorInfo& monitor) {
  json::Value out;
  out["name"] = monitor.name;
  out["position"] = position_json(monitor.bounds.position);
  out["size"] = size_json(monitor.bounds.size);
  json::Value work;
  work["position"] = position_json(monitor.work_area.position);
  work["size"] = size_json(monitor.work_area.size);
  out["workArea"] = std::move(work);
  out["scaleFactor"] = monitor.scale_factor;
  return out;
}

}  // namespace tavro::platform
