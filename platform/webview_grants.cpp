#include "platform/webview_grants.h"

#include <algorithm>

namespace tavro::platform {

const std::vector<PluginCommands>& toolkit_default_commands() {
  static const std::vector<PluginCommands> sets = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "toolkit_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
        "scale_factor",       "scene_identifier",   "theme",           "title"}},
  };
  return sets;
}

std::vector<PluginCommands> toolkit_grant(std::vector<PluginCommands> more) {
  std::vector<PluginCommands> grant = toolkit_default_commands();
  PluginCommands actions{"window", {}};
  for (auto action : kWindowActions) actions.commands.push_back(action);
  grant.push_back(std::move(actions));
  for (auto& set : more) grant.push_back(std::move(set));
  return grant;
}

std::vector<std::string> command_keys(const std::vector<PluginCommands>& sets) {
  std::vector<std::string> keys;
  for (const auto& [plugin, commands] : sets) {
    for (auto command : commands)
      keys.push_back("plugin:" + std::string(plugin) + "|" + std::string(command));
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

std::string url_origin(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  const size_t authority_end = url.find_first_of("/?#", scheme_end + 3);
  std::string_view authority = url.substr(scheme_end + 3, authority_end == std::string_view::npos
                                                              ? std::string_view::npos
                                                              : authority_end - scheme_end - 3);
  if (authority.empty()) return {};
  std::string origin = std::string(url.substr(0, scheme_end)) + "://" + std::string(authority);
  for (char& c : origin) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return origin;
}

}  // namespace tavro::platform
