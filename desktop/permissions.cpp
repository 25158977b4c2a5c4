// What the page in the window may call: one grant, to the window `main` for
// the front end's own pages. The grant lists the toolkit's default sets (the
// window's queries, events, paths, images, menus, status icons, the web view)
// and the few window actions, the native dialogs and the opening of an
// address; the page can neither run programs nor resize, move, retitle or
// create windows. Each granted command is carried out (commands_*.cpp), or
// answers why this system cannot.
#include "desktop/desktop.h"

#include <algorithm>
#include <array>
#include <map>
#include <span>

#include "core/util/json.h"
#include "core/util/unicode.h"
#include "desktop/commands.h"
#include "platform/webview_grants.h"

namespace tavro::desktop {

namespace {

// The toolkit's default sets and window actions, and the two plug-ins'
// defaults.
std::vector<platform::PluginCommands> grant_table() {
  return platform::toolkit_grant({{"dialog", {"message", "open", "save"}}, {"shell", {"open"}}});
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Characters an address may hold as they stand (RFC 3986: unreserved,
// reserved and the percent sign); everything else must come escaped.
bool is_address_char(char c) {
  if (is_word_char(c)) return true;
  return std::string_view("-.~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// The host part of an http(s) address after "//": a name or dotted address
// of letters, digits, '-', '.', '_', '~' or escapes (the rule already wants
// a word character first, so no bracketed IPv6 host), then an optional
// port. No user name: "http://bank.example@evil" opens "evil".
Status check_web_authority(std::string_view rest) {
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) {
    return fail("Address refused: a user name in the address is not allowed");
  }
  const size_t colon = authority.find(':');
  const std::string_view host = authority.substr(0, colon);
  for (char c : host) {
    if (!is_word_char(c) && c != '-' && c != '.' && c != '~' && c != '%') {
      return fail("Address refused: bad character in the host");
    }
  }
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(std::string(port)) > 65535) {
      return fail("Address refused: bad port");
    }
  }
  return {};
}

platform::MessageLevel message_level(const json::Value& args) {
  const json::Value* kind = args.get("kind");
  const std::string* text = kind ? kind->if_string() : nullptr;
  if (text && *text == "warning") return platform::MessageLevel::kWarning;
  if (text && *text == "error") return platform::MessageLevel::kError;
  return platform::MessageLevel::kInfo;
}

Result<platform::MessageButtons> message_buttons(const json::Value& args) {
  const json::Value* buttons = args.get("buttons");
  if (!buttons || buttons->is_null()) return platform::MessageButtons::kOk;
  const std::string* text = buttons->if_string();
  if (text && *text == "ok") return platform::MessageButtons::kOk;
  if (text && *text == "ok_cancel") return platform::MessageButtons::kOkCancel;
  if (text && *text == "yes_no") return platform::MessageButtons::kYesNo;
  return fail("Invalid command arguments: buttons must be \"ok\", \"ok_cancel\" or \"yes_no\"");
}

Result<std::string> optional_text(const json::Value& args, std::string_view name) {
  const json::Value* value = args.get(name);
  if (!value || value->is_null()) return std::string();
  if (const std::string* text = value->if_string()) return *text;
  return fail("Invalid command arguments: " + std::string(name) + " must be a string");
}

Result<std::vector<platform::FileFilter>> file_filters(const json::Value& args) {
  std::vector<platform::FileFilter> filters;
  const json::Value* list = args.get("filters");
  if (!list || list->is_null()) return filters;
  const json::Array* items = list->if_array();
  if (!items) return fail("Invalid command arguments: filters must be a list");
  for (const auto& item : *items) {
    const json::Value* name = item.get("name");
    const json::Value* extensions = item.get("extensions");
    if (!name || !name->is_string() || !extensions || !extensions->is_array()) {
      return fail("Invalid command arguments: each filter needs a name and a list of extensions");
    }
    platform::FileFilter filter{*name->if_string(), {}};
    for (const auto& extension : *extensions->if_array()) {
      if (!extension.is_string())
        return fail("Invalid command arguments: an extension must be a string");
      filter.extensions.push_back(*extension.if_string());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

std::string answer_name(platform::MessageAnswer answer) {
  switch (answer) {
    case platform::MessageAnswer::kOk: return "ok";
    case platform::MessageAnswer::kCancel: return "cancel";
    case platform::MessageAnswer::kYes: return "yes";
    case platform::MessageAnswer::kNo: return "no";
  }
  return "cancel";
}

CommandAnswer file_dialog_command(CommandHost& host, const json::Value& args,
                                  platform::FileDialogKind kind) {
  platform::FileDialogRequest request;
  request.kind = kind;
  auto title = optional_text(args, "title");
  if (!title) return fail(title.error());
  request.title = *title;
  auto filters = file_filters(args);
  if (!filters) return fail(filters.error());
  request.filters = std::move(*filters);
  if (kind == platform::FileDialogKind::kSave) {
    auto name = optional_text(args, "defaultPath");
    if (!name) return fail(name.error());
    request.file_name = *name;
  }
  auto answer = host.file_dialog(request);
  if (!answer) return fail(answer.error());
  if (!*answer) return json::Value();
  const std::u8string path = (*answer)->u8string();
  return json::Value(std::string(path.begin(), path.end()));
}

CommandAnswer dialog_message(CommandCall& call) {
  const json::Value* message = call.args.get("message");
  if (!message || !message->is_string())
    return fail(std::string("Invalid command arguments: message must be a string"));
  auto title = optional_text(call.args, "title");
  if (!title) return fail(title.error());
  auto buttons = message_buttons(call.args);
  if (!buttons) return fail(buttons.error());
  platform::MessageDialogRequest request{message_level(call.args), *buttons,
                                         title->empty() ? std::string(kProductName) : *title,
                                         *message->if_string()};
  auto answer = call.host.message(request);
  if (!answer) return fail(answer.error());
  return json::Value(answer_name(*answer));
}

CommandAnswer dialog_open(CommandCall& call) {
  return file_dialog_command(call.host, call.args, platform::FileDialogKind::kOpen);
}

CommandAnswer dialog_save(CommandCall& call) {
  return file_dialog_command(call.host, call.args, platform::FileDialogKind::kSave);
}

CommandAnswer shell_open(CommandCall& call) {
  const json::Value* path = call.args.get("path");
  if (!path || !path->is_string())
    return fail(std::string("Invalid command arguments: path must be a string"));
  if (auto allowed = check_openable_address(*path->if_string()); !allowed)
    return fail(allowed.error());
  if (auto opened = call.host.open_address(*path->if_string()); !opened)
    return fail(opened.error());
  return json::Value();
}

constexpr CommandRow kDialogRows[] = {
    {"plugin:dialog|message", dialog_message},
    {"plugin:dialog|open", dialog_open},
    {"plugin:dialog|save", dialog_save},
    {"plugin:shell|open", shell_open},
};

// Every row, by key.
const std::map<std::string_view, CommandRun>& command_table() {
  static const std::map<std::string_view, CommandRun> table = [] {
    std::map<std::string_view, CommandRun> rows;
    for (auto group :
         {window_command_rows(), menu_command_rows(), file_command_rows(), dialog_command_rows()}) {
      for (const CommandRow& row : group) rows.emplace(row.key, row.run);
    }
    return rows;
  }();
  return table;
}

}  // namespace

const std::vector<std::string>& granted_commands() {
  static const std::vector<std::string> keys = platform::command_keys(grant_table());
  return keys;
}

bool is_granted(std::string_view key) {
  const auto& keys = granted_commands();
  return std::binary_search(keys.begin(), keys.end(), key, std::less<>());
}

std::string url_origin(std::string_view url) { return platform::url_origin(url); }

Status check_openable_address(std::string_view address) {
  // The rule first, as written: a known prefix, a word character and at
  // least one further character other than a line break.
  std::string_view rest;
  bool web = false;
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (address.starts_with(prefix)) {
      rest = address.substr(prefix.size());
      web = prefix.starts_with("http");
      break;
    }
  }
  if (rest.empty() && !address.empty() && address.find(':') == std::string_view::npos) {
    return fail("Address refused: it names no scheme");
  }
  if (rest.size() < 2 || !is_word_char(rest[0]) || rest[1] == '\n') {
    return fail(
        "Address refused: only mailto:, tel:, http:// and https:// addresses can be opened");
  }
  // Then the address as a whole, so that no argument of the opener can carry
  // more than one address.
  for (char c : address) {
    if (!is_address_char(c)) {
      return fail(
          "Address refused: it holds a space, a control character or a character that must be "
          "escaped");
    }
  }
  if (web) return check_web_authority(rest);
  return {};
}

std::span<const CommandRow> dialog_command_rows() { return kDialogRows; }

Result<std::string> run_page_command(CommandHost& host, const CommandCaller& caller,
                                     std::string_view local_origin, std::string_view key,
                                     std::string_view args_json) {
  const std::string refused = "Command refused: " + std::string(key);
  if (caller.window_label != kWindowLabel)
    return fail(refused + " (the window " + caller.window_label + " may call nothing)");
  if (local_origin.empty() || url_origin(caller.page_url) != local_origin) {
    return fail(refused + " (the page is not one of the program's own)");
  }
  if (!is_granted(key)) return fail(refused + " (not granted to the window main)");
  auto parsed = json::parse(args_json.empty() ? std::string_view("{}") : args_json);
  if (!parsed) return fail("Invalid command arguments: " + parsed.error());
  if (!parsed->is_object())
    return fail(std::string("Invalid command arguments: an object is needed"));
  const auto& table = command_table();
  auto row = table.find(key);
  if (row == table.end())
    return fail("Command unavailable: " + std::string(key) + " is not offered by this window");
  CommandCall call{host, *parsed};
  auto answer = row->second(call);
  if (!answer) return fail(answer.error());
  return json::to_string(*answer);
}

}  // namespace tavro::desktop
