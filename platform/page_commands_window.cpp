// The app's queries, the events between the page and itself, the window's
// queries and actions, and the web view's.
#include "platform/page_commands.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tavro::platform {

namespace {

using platform::WindowState;

json::Value null() { return json::Value(); }

// --- app ---------------------------------------------------------------------------

CommandAnswer app_name(CommandCall& call) { return json::Value(call.host.app().name); }
CommandAnswer app_version(CommandCall& call) { return json::Value(call.host.app().version); }
CommandAnswer app_identifier(CommandCall& call) { return json::Value(call.host.app().identifier); }
// The window is the program's only one, and the page cannot make others.
CommandAnswer app_multiple_windows(CommandCall&) { return json::Value(false); }
// The program installs through its own installer, none of the toolkit's
// bundle formats.
CommandAnswer app_bundle_type(CommandCall&) { return null(); }
// The window toolkit is the program's own.
CommandAnswer app_toolkit_version(CommandCall& call) {
  return json::Value(call.host.app().version);
}

// The app's events (a phone's back button and the like) never come on a
// desktop; a listener is kept and answered with its number all the same.
CommandAnswer app_register_listener(CommandCall& call) {
  auto event = text_argument(call.args, "event");
  if (!event) return fail(event.error());
  return json::Value(call.host.resources().next_listener());
}

CommandAnswer app_remove_listener(CommandCall& call) {
  auto event = text_argument(call.args, "event");
  if (!event) return fail(event.error());
  return null();
}

// --- event -------------------------------------------------------------------------

// The toolkit's rule for event names.
Status check_event_name(const std::string& name) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
      })) {
    return fail("Invalid event name: " + name +
                " (letters, digits and - / : _ only, at least one)");
  }
  return {};
}

Result<std::string> event_argument(const json::Value& args) {
  auto event = text_argument(args, "event");
  if (!event) return fail(event.error());
  if (auto checked = check_event_name(*event); !checked) return fail(checked.error());
  return event;
}

// Whether an event target names the window: a label, or {kind, label}, or
// the kinds that reach every window.
Result<bool> targets_main(const json::Value* target) {
  if (!target || target->is_null()) return true;
  if (const std::string* label = target->if_string()) return *label == kPageWindowLabel;
  const json::Value* kind = target->get("kind");
  const std::string* kind_text = kind ? kind->if_string() : nullptr;
  if (!kind_text) {
    return fail(bad_argument("target", "a window label or {\"kind\", \"label\"}").error());
  }
  if (*kind_text == "Any") return true;
  const json::Value* label = target->get("label");
  const std::string* label_text = label ? label->if_string() : nullptr;
  if (!label_text) return fail(bad_argument("target.label", "a string").error());
  return *label_text == kPageWindowLabel;
}

CommandAnswer event_listen(CommandCall& call) {
  auto event = event_argument(call.args);
  if (!event) return fail(event.error());
  auto target = targets_main(call.args.get("target"));
  if (!target) return fail(target.error());
  return json::Value(call.host.resources().listen(*event));
}

CommandAnswer event_unlisten(CommandCall& call) {
  auto event = event_argument(call.args);
  if (!event) return fail(event.error());
  const json::Value* id = call.args.get("eventId");
  auto number = id ? id->as_u64() : std::nullopt;
  if (!number) return fail(bad_argument("eventId", "the number listen answered").error());
  // A listener already gone is no error: the toolkit's unlisten never fails.
  (void)call.host.resources().unlisten(static_cast<uint32_t>(*number));
  return null();
}

std::string payload_text(const json::Value& args) {
  const json::Value* payload = args.get("payload");
  return json::to_string(payload ? *payload : json::Value());
}

CommandAnswer event_emit(CommandCall& call) {
  auto event = event_argument(call.args);
  if (!event) return fail(event.error());
  call.host.emit(*event, payload_text(call.args));
  return null();
}

CommandAnswer event_emit_to(CommandCall& call) {
  auto event = event_argument(call.args);
  if (!event) return fail(event.error());
  auto target = targets_main(call.args.get("target"));
  if (!target) return fail(target.error());
  // Another label names no window of this program: nobody hears it.
  if (*target) call.host.emit(*event, payload_text(call.args));
  return null();
}

// --- window ------------------------------------------------------------------------

template <class T, class Write>
CommandAnswer answer_of(Result<T> value, Write write) {
  if (!value) return fail(value.error());
  return write(*value);
}

CommandAnswer window_geometry_part(CommandCall& call, int part) {
  if (auto label = window_label_argument(call.args); !label) return fail(label.error());
  auto geometry = call.host.geometry();
  if (!geometry) return fail(geometry.error());
  switch (part) {
    case 0: return position_json(geometry->inner.position);
    case 1: return size_json(geometry->inner.size);
    case 2: return position_json(geometry->outer.position);
    case 3: return size_json(geometry->outer.size);
    default: return json::Value(geometry->scale_factor);
  }
}

CommandAnswer window_inner_position(CommandCall& call) { return window_geometry_part(call, 0); }
CommandAnswer window_inner_size(CommandCall& call) { return window_geometry_part(call, 1); }
CommandAnswer window_outer_position(CommandCall& call) { return window_geometry_part(call, 2); }
CommandAnswer window_outer_size(CommandCall& call) { return window_geometry_part(call, 3); }
CommandAnswer window_scale_factor(CommandCall& call) { return window_geometry_part(call, 4); }

template <WindowState state>
CommandAnswer window_is(CommandCall& call) {
  if (auto label = window_label_argument(call.args); !label) return fail(label.error());
  return answer_of(call.host.window_state(state), [](bool b) { return json::Value(b); });
}

CommandAnswer window_title(CommandCall& call) {
  if (auto label = window_label_argument(call.args); !label) return fail(label.error());
  return answer_of(call.host.title(), [](const std::string& t) { return json::Value(t); });
}

CommandAnswer window_theme(CommandCall& call) {
  if (auto label = window_label_argument(call.args); !label) return fail(label.error());
  return answer_of(call.host.theme(), [](const std::string& t) { return json::Value(t); });
}

CommandAnswer window_all(CommandCall&) {
  json::Value labels = json::Array{};
  labels.push_back(json::Value(kPageWindowLabel));
  return labels;
}

json::Value maybe_monitor(const std::optional<platform::MonitorInfo>& monitor) {
  return monitor ? monitor_json(*monitor) : json::Value();
}

CommandAnswer window_available_monitors(CommandCall& call) {
  return answer_of(call.host.monitors(), [](const std::vector<platform::MonitorInfo>& all) {
    json::Value list = json::Array{};
    for (const auto& monitor : all) list.push_back(monitor_json(monitor));
    return list;
  });
}

CommandAnswer window_primary_monitor(CommandCall& call) {
  return answer_of(call.host.primary_monitor(), maybe_monitor);
}

CommandAnswer window_current_monitor(CommandCall& call) {
  if (auto label = window_label_argument(call.args); !label) return fail(label.error());
  return answer_of(call.host.current_monitor(), maybe_monitor);
}

CommandAnswer window_monitor_from_point(CommandCall& call) {
  auto x = number_argument(call.args, "x");
  if (!x) return fail(x.error());
  auto y = number_argument(call.args, "y");
  if (!y) return fail(y.error());
  auto fits = [](double v) { return v >= -2147483648.0 && v <= 2147483647.0; };
  if (!fits(*x) || !fits(*y)) return json::Value();
  const platform::PhysicalPosition point{static_cast<int32_t>(std::floor(*x)),
                                         static_cast<int32_t>(std::floor(*y))};
  return answer_of(call.host.monitor_at(point), maybe_monitor);
}

CommandAnswer window_cursor_position(CommandCall& call) {
  return answer_of(call.host.cursor_position(), position_json);
}

CommandAnswer window_activity_name(CommandCall&) {
  return fail(std::string(
      "Command unavailable: activity_name names a window's Android activity; a desktop window "
      "has none"));
}

CommandAnswer window_scene_identifier(CommandCall&) {
  return fail(std::string(
      "Command unavailable: scene_identifier names a window's iOS scene; a desktop window has "
      "none"));
}

template <void (CommandHost::*action)()>
CommandAnswer window_action(CommandCall& call) {
  if (auto label = window_label_argument(call.args); !label) return fail(label.error());
  (call.host.*action)();
  return null();
}

CommandAnswer window_is_maximized(CommandCall& call) {
  if (auto label = window_label_argument(call.args); !label) return fail(label.error());
  return json::Value(call.host.is_maximised());
}

// --- web view ----------------------------------------------------------------------

CommandAnswer webview_all(CommandCall&) {
  json::Value view;
  view["label"] = kPageWindowLabel;
  view["windowLabel"] = kPageWindowLabel;
  json::Value list = json::Array{};
  list.push_back(std::move(view));
  return list;
}

CommandAnswer webview_bounds_part(CommandCall& call, bool size) {
  if (auto label = window_label_argument(call.args); !label) return fail(label.error());
  auto bounds = call.host.webview_bounds();
  if (!bounds) return fail(bounds.error());
  return size ? size_json(bounds->size) : position_json(bounds->position);
}

CommandAnswer webview_position(CommandCall& call) { return webview_bounds_part(call, false); }
CommandAnswer webview_size(CommandCall& call) { return webview_bounds_part(call, true); }

CommandAnswer webview_toggle_devtools(CommandCall& call) {
  if (auto done = call.host.toggle_devtools(); !done) return fail(done.error());
  return null();
}

constexpr CommandRow kRows[] = {
    {"plugin:app|name", app_name},
    {"plugin:app|version", app_version},
    {"plugin:app|identifier", app_identifier},
    {"plugin:app|supports_multiple_windows", app_multiple_windows},
    {"plugin:app|bundle_type", app_bundle_type},
    {"plugin:app|toolkit_version", app_toolkit_version},
    {"plugin:app|register_listener", app_register_listener},
    {"plugin:app|remove_listener", app_remove_listener},
    {"plugin:event|listen", event_listen},
    {"plugin:event|unlisten", event_unlisten},
    {"plugin:event|emit", event_emit},
    {"plugin:event|emit_to", event_emit_to},
    {"plugin:window|inner_position", window_inner_position},
    {"plugin:window|inner_size", window_inner_size},
    {"plugin:window|outer_position", window_outer_position},
    {"plugin:window|outer_size", window_outer_size},
    {"plugin:window|scale_factor", window_scale_factor},
    {"plugin:window|is_always_on_top", window_is<WindowState::kAlwaysOnTop>},
    {"plugin:window|is_closable", window_is<WindowState::kClosable>},
    {"plugin:window|is_decorated", window_is<WindowState::kDecorated>},
    {"plugin:window|is_enabled", window_is<WindowState::kEnabled>},
    {"plugin:window|is_focused", window_is<WindowState::kFocused>},
    {"plugin:window|is_fullscreen", window_is<WindowState::kFullscreen>},
    {"plugin:window|is_maximizable", window_is<WindowState::kMaximizable>},
    {"plugin:window|is_maximized", window_is_maximized},
    {"plugin:window|is_minimizable", window_is<WindowState::kMinimizable>},
    {"plugin:window|is_minimized", window_is<WindowState::kMinimized>},
    {"plugin:window|is_resizable", window_is<WindowState::kResizable>},
    {"plugin:window|is_visible", window_is<WindowState::kVisible>},
    {"plugin:window|title", window_title},
    {"plugin:window|theme", window_theme},
    {"plugin:window|get_all_windows", window_all},
    {"plugin:window|available_monitors", window_available_monitors},
    {"plugin:window|primary_monitor", window_primary_monitor},
    {"plugin:window|current_monitor", window_current_monitor},
    {"plugin:window|monitor_from_point", window_monitor_from_point},
    {"plugin:window|cursor_position", window_cursor_position},
    {"plugin:window|activity_name", window_activity_name},
    {"plugin:window|scene_identifier", window_scene_identifier},
    {"plugin:window|close", window_action<&CommandHost::close_window>},
    {"plugin:window|minimize", window_action<&CommandHost::minimise_window>},
    {"plugin:window|toggle_maximize", window_action<&CommandHost::toggle_maximised>},
    {"plugin:window|internal_toggle_maximize", window_action<&CommandHost::toggle_maximised>},
    {"plugin:window|set_focus", window_action<&CommandHost::focus_window>},
    {"plugin:window|start_dragging", window_action<&CommandHost::start_dragging>},
    {"plugin:webview|get_all_webviews", webview_all},
    {"plugin:webview|webview_position", webview_position},
    {"plugin:webview|webview_size", webview_size},
    {"plugin:webview|internal_toggle_devtools", webview_toggle_devtools},
};

}  // namespace

std::span<const CommandRow> window_command_rows() { return kRows; }

}  // namespace tavro::platform
