// The commands a web-view window's page may be granted, as the window's
// toolkit names them: "plugin:<plug-in>|<command>". The toolkit groups them
// into default sets (the read-only queries and bookkeeping of its core
// plug-ins); a program grants its window some of those sets and commands,
// for pages of its own origin only, and checks each call against that grant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavro::platform {

struct PluginCommands {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// The default sets of the nine core plug-ins (app, event, image, menu, path,
// resources, tray, web view and the window's queries), 92 commands.
const std::vector<PluginCommands>& toolkit_default_commands();
// The window actions a program may grant beyond the window's queries.
inline constexpr std::string_view kWindowActions[] = {"close", "minimize", "set_focus",
                                                      "start_dragging", "toggle_maximize"};

// A window's grant: the default sets, the window actions, and `more`.
std::vector<PluginCommands> toolkit_grant(std::vector<PluginCommands> more);

// "plugin:<plug-in>|<command>" for every command of the sets, sorted.
std::vector<std::string> command_keys(const std::vector<PluginCommands>& sets);

// The origin of an address ("scheme://host[:port]", lower case), "" when it
// has none.
std::string url_origin(std::string_view url);

}  // namespace tavro::platform
