// The channel's entry: who may call, the table of every command, and the
// commands of the dialogs, the opener and the process.
#include "platform/page_commands.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <span>

#include "core/util/json.h"
#include "platform/webview_grants.h"

namespace tavro::platform {

namespace {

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
                                         title->empty() ? call.host.app().name : *title,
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
  if (const auto& rule = call.host.app().check_address) {
    if (auto allowed = rule(*path->if_string()); !allowed) return fail(allowed.error());
  }
  if (auto opened = call.host.open_address(*path->if_string()); !opened)
    return fail(opened.error());
  return json::Value();
}

// The process's exit: {"code": n}, 0 when absent; a code outside the
// range of an exit status is refused rather than cut.
CommandAnswer process_exit(CommandCall& call) {
  const json::Value* code = call.args.get("code");
  int64_t status = 0;
  if (code && !code->is_null()) {
    auto number = code->as_i64();
    if (!number || *number < INT32_MIN || *number > INT32_MAX)
      return fail(bad_argument("code", "a whole number that fits an exit status").error());
    status = *number;
  }
  if (auto ended = call.host.exit_process(static_cast<int>(status)); !ended)
    return fail(ended.error());
  return json::Value();
}

constexpr CommandRow kDialogRows[] = {
    {"plugin:dialog|message", dialog_message}, {"plugin:dialog|open", dialog_open},
    {"plugin:dialog|save", dialog_save},       {"plugin:process|exit", process_exit},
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

bool is_granted(const PageApp& app, std::string_view key) {
  return std::binary_search(app.granted.begin(), app.granted.end(), key, std::less<>());
}

bool is_dialog_command(std::string_view key) { return key.starts_with("plugin:dialog|"); }

std::span<const CommandRow> dialog_command_rows() { return kDialogRows; }

Result<std::string> run_page_command(CommandHost& host, const CommandCaller& caller,
                                     std::string_view local_origin, std::string_view key,
                                     std::string_view args_json) {
  const std::string refused = "Command refused: " + std::string(key);
  if (caller.window_label != kPageWindowLabel)
    return fail(refused + " (the window " + caller.window_label + " may call nothing)");
  if (local_origin.empty() || url_origin(caller.page_url) != local_origin) {
    return fail(refused + " (the page is not one of the program's own)");
  }
  if (!is_granted(host.app(), key)) return fail(refused + " (not granted to the window main)");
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

}  // namespace tavro::platform
