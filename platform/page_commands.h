// The page's command channel of a program's web-view window, the same for
// every program that opens one (the desktop program and the installer): the
// table of what each toolkit command does, the host that carries it out on
// the window, the objects a page makes and later names by number (images,
// menus and their items, status-area icons, event listeners), and the
// readers of the commands' arguments. A program names itself and its grant
// (PageApp); a call is refused unless it comes from the window `main` on a
// page of the program's own origin and its command is granted. Positions and
// sizes travel as the toolkit's physical forms ({"x","y"},
// {"width","height"}); a monitor as {"name","position","size","workArea",
// "scaleFactor"}.
#pragma once

#include <cstdint>
#include <functional>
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
#include "platform/dialogs.h"
#include "platform/window_ops.h"

namespace tavro::platform {

// The label of the one window a program opens, the only one a page names.
inline constexpr std::string_view kPageWindowLabel = "main";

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

// Who the program is to its page, and what its window grants.
struct PageApp {
  std::string name, version, identifier;
  std::string window_title;
  // "plugin:<plug-in>|<command>" keys, sorted (command_keys()).
  std::vector<std::string> granted;
  // The shell's open command's rule for an address: what it refuses, why.
  std::function<Status(std::string_view address)> check_address;
};

// What a page command acts on. The programs' host (WindowCommandHost) shows
// the real dialogs and drives the real window; tests give their own. The
// window's queries, menus and status-area icon answer that the window does
// not offer them unless the host does.
class CommandHost {
 public:
  virtual Result<MessageAnswer> message(const MessageDialogRequest& request) = 0;
  virtual Result<DialogAnswer> file_dialog(const FileDialogRequest& request) = 0;
  virtual Status open_address(std::string_view address) = 0;
  virtual void close_window() = 0;
  virtual void minimise_window() = 0;
  virtual void toggle_maximised() = 0;
  virtual void focus_window() = 0;
  virtual void start_dragging() = 0;
  virtual bool is_maximised() = 0;

  // To the page's window.__TAVRO__.listen callbacks of the event.
  virtual void emit(std::string_view event, std::string_view payload_json);
  virtual Result<WindowGeometry> geometry();
  virtual Result<bool> window_state(WindowState state);
  virtual Result<std::string> title();
  virtual Result<std::string> theme();
  virtual Result<PhysicalRect> webview_bounds();
  virtual Status toggle_devtools();
  virtual Result<std::vector<MonitorInfo>> monitors();
  virtual Result<std::optional<MonitorInfo>> primary_monitor();
  virtual Result<std::optional<MonitorInfo>> current_monitor();
  virtual Result<std::optional<MonitorInfo>> monitor_at(PhysicalPosition point);
  virtual Result<PhysicalPosition> cursor_position();
  virtual Status popup_menu(const std::vector<MenuEntry>& entries,
                            std::optional<PhysicalPosition> at, MenuActivation on_activate);
  virtual Status set_window_menu(const std::vector<MenuEntry>& entries, MenuActivation on_activate);
  virtual Result<std::unique_ptr<TrayIcon>> create_tray_icon(const TrayImage& image,
                                                             TrayEvents events);
  // The program's own icon, for a status-area icon made without one.
  virtual Result<TrayImage> default_icon();
  // Ends the program with `code`; returns only when it cannot.
  virtual Status exit_process(int code);

  const PageApp& app() const { return app_; }
  // The objects the page made (images, menus, status icons, listeners).
  PageResources& resources();

  explicit CommandHost(PageApp app);
  CommandHost(const CommandHost&) = delete;
  CommandHost& operator=(const CommandHost&) = delete;
  virtual ~CommandHost();

 private:
  PageApp app_;
  std::unique_ptr<PageResources> resources_;
};

// Who calls: the label of the calling window and the address of its page.
struct CommandCaller {
  std::string window_label;
  std::string page_url;
};

bool is_granted(const PageApp& app, std::string_view key);

// Runs a page's command: refused unless the caller is the window `main` on a
// page of `local_origin` and the host's app grants the key. Answers JSON, or
// why it could not: "Command refused: ..." for what the grant or the origin
// refuses, "Command unavailable: ..." for what a desktop window has not got.
Result<std::string> run_page_command(CommandHost& host, const CommandCaller& caller,
                                     std::string_view local_origin, std::string_view key,
                                     std::string_view args_json);

// The keys of the dialogs' commands, whose boxes run a loop of their own:
// a program whose calls must not wait on its window's loop runs them apart.
bool is_dialog_command(std::string_view key);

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

}  // namespace tavro::platform
