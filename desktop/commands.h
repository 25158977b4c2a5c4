// Inside the page's command channel: the table of what each granted command
// does, the objects a page makes and later names by number (images, menus
// and their items, status-area icons, event listeners), and the readers of
// the commands' arguments. Positions and sizes travel as the toolkit's
// physical forms ({"x","y"}, {"width","height"}); a monitor as {"name",
// "position","size","workArea","scaleFactor"}.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/util/json.h"
#include "core/util/result.h"
#include "desktop/desktop.h"
#include "platform/window_ops.h"

namespace tavro::desktop {

// Limits of what a page may make: pixels of one image, objects at once.
inline constexpr uint64_t kMaxImagePixels = uint64_t{8192} * 8192;
inline constexpr size_t kMaxPageResources = 100000;

// The events the window sends its page about the objects it made.
inline constexpr std::string_view kMenuEvent = "tavro://menu";
inline constexpr std::string_view kTrayEvent = "tavro://tray";

struct ImageResource {
  uint32_t width = 0, height = 0;
  std::string rgba;
};

// A menu, a submenu or one item; the kinds are the toolkit's: "Menu",
// "Submenu", "MenuItem", "Check", "Icon", "Predefined".
struct MenuResource {
  std::string kind;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::string accelerator;
  std::string predefined;  // what a "Predefined" item does: "Separator", "Minimize", ...
  std::optional<uint32_t> icon;
  std::vector<uint32_t> items;  // of a menu or a submenu, by number
};

struct TrayResource {
  std::string id;
  std::unique_ptr<platform::TrayIcon> icon;
  std::optional<uint32_t> menu;
  bool menu_on_left_click = true;
};

using PageResource = std::variant<ImageResource, MenuResource, TrayResource>;

// What the page has made, numbered from 1 as it made them. A number once
// closed is not given again.
class PageResources {
 public:
  Result<uint32_t> add(PageResource resource);
  PageResource* find(uint32_t rid);
  template <class T>
  T* find_as(uint32_t rid) {
    PageResource* found = find(rid);
    return found ? std::get_if<T>(found) : nullptr;
  }
  bool close(uint32_t rid);
  const std::map<uint32_t, PageResource>& all() const { return table_; }

  // Event listeners of the page, by number; and the app's own listeners.
  uint32_t listen(std::string event);
  bool unlisten(uint32_t id);
  uint32_t next_listener() { return ++last_listener_; }

  // The menu the window shows as its menu bar.
  std::optional<uint32_t> window_menu;
  // Counter for the ids of objects the page made without naming them.
  uint64_t unnamed = 0;

 private:
  std::map<uint32_t, PageResource> table_;
  uint32_t last_ = 0;
  std::map<uint32_t, std::string> listeners_;
  uint32_t last_listener_ = 0;
};

// One call: the host, its objects and the call's arguments (a JSON object).
struct CommandCall {
  CommandHost& host;
  const json::Value& args;
};
using CommandAnswer = Result<json::Value>;
using CommandRun = CommandAnswer (*)(CommandCall&);
struct CommandRow {
  std::string_view key;
  CommandRun run;
};

// The rows of each group of commands.
std::span<const CommandRow> window_command_rows();  // app, event, window, webview
std::span<const CommandRow> menu_command_rows();    // menu, tray
std::span<const CommandRow> file_command_rows();    // path, image, resources
std::span<const CommandRow> dialog_command_rows();  // dialog, shell

// Arguments: each reader names the argument and what it needs.
Status bad_argument(std::string_view name, std::string_view needs);
Result<std::string> text_argument(const json::Value& args, std::string_view name);
Result<std::optional<std::string>> optional_text_argument(const json::Value& args,
                                                          std::string_view name);
Result<bool> bool_argument(const json::Value& args, std::string_view name);
Result<uint32_t> rid_argument(const json::Value& args, std::string_view name = "rid");
Result<double> number_argument(const json::Value& args, std::string_view name);
// Bytes given as a list of numbers 0..255, or as an object of them by index
// (what a Uint8Array becomes in JSON).
Result<std::string> bytes_argument(const json::Value& args, std::string_view name);
// The window named by `label` (absent or null: the calling one); only `main`.
Status window_label_argument(const json::Value& args, std::string_view name = "label");

// The toolkit's forms.
json::Value position_json(platform::PhysicalPosition p);
json::Value size_json(platform::PhysicalSize s);
json::Value monitor_json(const platform::MonitorInfo& monitor);

// An image a page names: a number of an image it made, bytes of a PNG, a
// path of a PNG file, or {"rgba","width","height"}.
Result<ImageResource> image_argument(CommandHost& host, const json::Value& value);
Result<ImageResource> decode_png(std::string_view bytes);

// The native menu of a menu the page made (the items by their numbers), and
// what activating one does: a predefined item acts, a check item flips,
// every item tells the page its id through kMenuEvent.
Result<std::vector<platform::MenuEntry>> native_menu(PageResources& resources, uint32_t rid);
void activate_menu_item(CommandHost& host, uint32_t rid);
// Shows the window menu again after one of its menus or items changed.
Status refresh_window_menu(CommandHost& host);

}  // namespace tavro::desktop
