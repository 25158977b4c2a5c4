// The window operations on Linux, over GTK 3 (and WebKitGTK, to find the web
// view in the window). GTK measures in application pixels; each is
// scale-factor physical pixels.
#include "platform/window_ops.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/tray_state.h"

namespace tavro::platform {

namespace {

constexpr const char* kNoWindow = "Window unavailable: the window does not exist";
constexpr const char* kNotShown = "Window unavailable: the window is not on the screen yet";

Result<GtkWindow*> as_window(void* window) {
  if (!window || !GTK_IS_WINDOW(window)) return fail(kNoWindow);
  return GTK_WINDOW(window);
}

int scale_of(GtkWidget* widget) { return std::max(1, gtk_widget_get_scale_factor(widget)); }

PhysicalRect physical(const GdkRectangle& r, int scale) {
  return {{r.x * scale, r.y * scale},
          {static_cast<uint32_t>(std::max(0, r.width) * scale),
           static_cast<uint32_t>(std::max(0, r.height) * scale)}};
}

Result<GdkDisplay*> display() {
  GdkDisplay* shown = gdk_display_get_default();
  if (!shown) return fail("Monitors unavailable: no display is open");
  return shown;
}

MonitorInfo monitor_info(GdkMonitor* monitor, int index) {
  MonitorInfo info;
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle rect;
  gdk_monitor_get_geometry(monitor, &rect);
  info.bounds = physical(rect, scale);
  gdk_monitor_get_workarea(monitor, &rect);
  info.work_area = physical(rect, scale);
  info.scale_factor = scale;
  const char* maker = gdk_monitor_get_manufacturer(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  if (maker && *maker) info.name = maker;
  if (model && *model) info.name += (info.name.empty() ? "" : " ") + std::string(model);
  if (info.name.empty()) info.name = "Monitor " + std::to_string(index + 1);
  return info;
}

int monitor_index(GdkDisplay* shown, GdkMonitor* monitor) {
  const int count = gdk_display_get_n_monitors(shown);
  for (int i = 0; i < count; ++i) {
    if (gdk_display_get_monitor(shown, i) == monitor) return i;
  }
  return 0;
}

bool contains(const PhysicalRect& r, PhysicalPosition p) {
  return p.x >= r.position.x && p.y >= r.position.y &&
         static_cast<int64_t>(p.x) < r.position.x + static_cast<int64_t>(r.size.width) &&
         static_cast<int64_t>(p.y) < r.position.y + static_cast<int64_t>(r.size.height);
}

GtkWidget* find_web_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* it = children; it && !found; it = it->next)
    found = find_web_view(GTK_WIDGET(it->data));
  g_list_free(children);
  return found;
}

bool mentions_dark(const char* text) {
  if (!text) return false;
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
  return lower.find("dark") != std::string::npos;
}

// --- Menus ---------------------------------------------------------------------

// What the items of one menu report to, shared by them; a popup's fires once.
struct Activation {
  MenuActivation callback;
  bool once = false;
  bool fired = false;
};

struct ItemData {
  std::shared_ptr<Activation> activation;
  uint32_t command;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  Activation& activation = *item->activation;
  if (activation.once && activation.fired) return;
  activation.fired = true;
  if (activation.callback) activation.callback(item->command);
}

void free_item_data(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

// "Ctrl+Shift+S" as GTK writes it ("<Control><Shift>s"); "" when it does not read.
std::string gtk_accelerator(std::string_view text) {
  std::string out;
  std::string key;
  size_t start = 0;
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    // A trailing "+" is the key itself ("Ctrl++").
    if (plus == start && plus + 1 == text.size()) plus = std::string_view::npos;
    std::string part(
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    std::string lower = part;
    for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    if (plus == std::string_view::npos) {
      key = part;
      break;
    }
    if (lower == "ctrl" || lower == "control" || lower == "cmdorctrl" ||
        lower == "commandorcontrol" || lower == "cmd" || lower == "command") {
      out += "<Control>";
    } else if (lower == "shift") {
      out += "<Shift>";
    } else if (lower == "alt" || lower == "option") {
      out += "<Alt>";
    } else if (lower == "super" || lower == "meta") {
      out += "<Super>";
    } else {
      return {};
    }
    start = plus + 1;
  }
  if (key.size() == 1) {
    key = std::string(1, static_cast<char>(g_ascii_tolower(key[0])));
    if (key == "+") key = "plus";
  }
  return key.empty() ? std::string() : out + key;
}

GtkWidget* build_menu(const std::vector<MenuEntry>& entries, bool bar,
                      const std::shared_ptr<Activation>& activation);

GtkWidget* build_item(const MenuEntry& entry, const std::shared_ptr<Activation>& activation) {
  GtkWidget* item = nullptr;
  switch (entry.kind) {
    case MenuEntryKind::kSeparator: return gtk_separator_menu_item_new();
    case MenuEntryKind::kCheck:
      item = gtk_check_menu_item_new_with_label(entry.text.c_str());
      // Set before the handler is there: setting it activates the item.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
      break;
    case MenuEntryKind::kSubmenu:
      item = gtk_menu_item_new_with_label(entry.text.c_str());
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item),
                                build_menu(entry.children, /*bar=*/false, activation));
      break;
    case MenuEntryKind::kItem: item = gtk_menu_item_new_with_label(entry.text.c_str()); break;
  }
  gtk_widget_set_sensitive(item, entry.enabled);
  if (!entry.accelerator.empty()) {
    guint key = 0;
    GdkModifierType modifiers{};
    const std::string accelerator = gtk_accelerator(entry.accelerator);
    if (!accelerator.empty()) gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
    if (key != 0 && label && GTK_IS_ACCEL_LABEL(label))
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
  }
  if (entry.kind != MenuEntryKind::kSubmenu) {
    g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate),
                          new ItemData{activation, entry.command}, free_item_data, GConnectFlags{});
  }
  return item;
}

GtkWidget* build_menu(const std::vector<MenuEntry>& entries, bool bar,
                      const std::shared_ptr<Activation>& activation) {
  GtkWidget* menu = bar ? gtk_menu_bar_new() : gtk_menu_new();
  for (const auto& entry : entries) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(entry, activation));
  }
  gtk_widget_show_all(menu);
  return menu;
}

gboolean destroy_widget_later(gpointer widget) {
  gtk_widget_destroy(GTK_WIDGET(widget));
  return G_SOURCE_REMOVE;
}

// The item's activation comes after the menu's deactivation: the menu goes
// once both are done.
void on_popup_deactivate(GtkMenuShell* menu, gpointer) { g_idle_add(destroy_widget_later, menu); }

// A button press that opens a menu: a page's command has no event of its own.
GdkEvent* opening_event(GtkWidget* owner) {
  GdkWindow* gdk = gtk_widget_get_window(owner);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(owner));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!gdk || !pointer) return nullptr;
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  event->button.window = GDK_WINDOW(g_object_ref(gdk));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.button = 3;
  gdk_event_set_device(event, pointer);
  return event;
}

constexpr const char* kMenuBox = "tavro-menu-box";
constexpr const char* kMenuBar = "tavro-menu-bar";

// --- Status icon -----------------------------------------------------------------

GdkPixbuf* pixbuf_of(const TrayImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
    return nullptr;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                     static_cast<int>(image.height));
  if (!pixbuf) return nullptr;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* rows = gdk_pixbuf_get_pixels(pixbuf);
  for (uint32_t y = 0; y < image.height; ++y) {
    std::memcpy(rows + static_cast<size_t>(y) * stride, image.rgba.data() + y * image.width * 4,
                static_cast<size_t>(image.width) * 4);
  }
  return pixbuf;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// GtkStatusIcon: the status icon that GTK 3 offers on X11 desktops with a
// system tray.
class GtkTrayIcon final : public TrayIcon {
 public:
  GtkTrayIcon(GtkWidget* owner, GtkStatusIcon* icon, TrayEvents events)
      : owner_(owner), icon_(icon), state_(std::move(events)) {
    g_signal_connect(icon_, "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup), this);
  }
  ~GtkTrayIcon() override {
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
  }
  Status set_image(const TrayImage& image) override {
    GdkPixbuf* pixbuf = pixbuf_of(image);
    if (!pixbuf) return fail("Tray icon: the image holds no pixels");
    gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
    g_object_unref(pixbuf);
    return {};
  }
  Status set_tooltip(std::string_view text) override {
    gtk_status_icon_set_tooltip_text(icon_, std::string(text).c_str());
    return {};
  }
  Status set_title(std::string_view text) override {
    gtk_status_icon_set_title(icon_, std::string(text).c_str());
    return {};
  }
  Status set_visible(bool visible) override {
    gtk_status_icon_set_visible(icon_, visible);
    return {};
  }
  Status set_menu(const std::vector<MenuEntry>& entries, bool on_left_click) override {
    state_.set_menu(entries, on_left_click);
    return {};
  }

 private:
  static PhysicalPosition pointer(GtkWidget* owner) {
    auto where = cursor_position();
    (void)owner;
    return where ? *where : PhysicalPosition{};
  }
  void open_menu(guint button, guint32 time) {
    auto activation = std::make_shared<Activation>();
    activation->callback = state_.on_menu();
    activation->once = true;
    GtkWidget* menu = build_menu(state_.menu(), /*bar=*/false, activation);
    g_signal_connect(menu, "deactivate", G_CALLBACK(on_popup_deactivate), nullptr);
    gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, gtk_status_icon_position_menu, icon_, button,
                   time);
  }
  static void on_activate(GtkStatusIcon*, gpointer self) {
    auto* tray = static_cast<GtkTrayIcon*>(self);
    if (tray->state_.clicked(TrayClick::kLeft, pointer(tray->owner_)))
      tray->open_menu(1, gtk_get_current_event_time());
  }
  static void on_popup(GtkStatusIcon*, guint button, guint time, gpointer self) {
    auto* tray = static_cast<GtkTrayIcon*>(self);
    if (tray->state_.clicked(TrayClick::kRight, pointer(tray->owner_)))
      tray->open_menu(button, time);
  }

  GtkWidget* owner_;
  GtkStatusIcon* icon_;
  TrayIconState state_;
};

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

Result<WindowGeometry> window_geometry(void* window) {
  auto gtk = as_window(window);
  if (!gtk) return fail(gtk.error());
  GtkWidget* widget = GTK_WIDGET(*gtk);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk) return fail(kNotShown);
  const int scale = scale_of(widget);
  GdkRectangle inner{0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk)};
  gdk_window_get_origin(gdk, &inner.x, &inner.y);
  GdkRectangle outer;
  gdk_window_get_frame_extents(gdk, &outer);
  return WindowGeometry{physical(inner, scale), physical(outer, scale), double(scale)};
}

Result<bool> window_state(void* window, WindowState state) {
  auto gtk = as_window(window);
  if (!gtk) return fail(gtk.error());
  GtkWindow* w = *gtk;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  const GdkWindowState shown = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  switch (state) {
    case WindowState::kAlwaysOnTop: return (shown & GDK_WINDOW_STATE_ABOVE) != 0;
    case WindowState::kClosable: return gtk_window_get_deletable(w) != FALSE;
    case WindowState::kDecorated: return gtk_window_get_decorated(w) != FALSE;
    case WindowState::kEnabled: return gtk_widget_is_sensitive(GTK_WIDGET(w)) != FALSE;
    case WindowState::kFocused: return gtk_window_is_active(w) != FALSE;
    case WindowState::kFullscreen: return (shown & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    // GTK offers to maximise exactly the windows that may be resized, and
    // always to minimise.
    case WindowState::kMaximizable: return gtk_window_get_resizable(w) != FALSE;
    case WindowState::kMaximized: return gtk_window_is_maximized(w) != FALSE;
    case WindowState::kMinimizable: return true;
    case WindowState::kMinimized: return (shown & GDK_WINDOW_STATE_ICONIFIED) != 0;
    case WindowState::kResizable: return gtk_window_get_resizable(w) != FALSE;
    case WindowState::kVisible: return gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE;
  }
  return fail("Window state unknown");
}

Result<std::string> window_title(void* window) {
  auto gtk = as_window(window);
  if (!gtk) return fail(gtk.error());
  const char* title = gtk_window_get_title(*gtk);
  return std::string(title ? title : "");
}

Result<std::string> window_theme(void* window) {
  auto gtk = as_window(window);
  if (!gtk) return fail(gtk.error());
  // GTK_THEME ("Adwaita:dark") overrides the settings' theme when set.
  if (auto forced = env("GTK_THEME"); forced && !forced->empty())
    return std::string(mentions_dark(forced->c_str()) ? "dark" : "light");
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(*gtk));
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  const bool dark = prefer_dark || mentions_dark(name);
  g_free(name);
  return std::string(dark ? "dark" : "light");
}

Result<PhysicalRect> webview_bounds(void* window) {
  auto gtk = as_window(window);
  if (!gtk) return fail(gtk.error());
  GtkWidget* view = find_web_view(GTK_WIDGET(*gtk));
  if (!view) return fail("Web view unavailable: the window holds none");
  GtkAllocation allocation;
  gtk_widget_get_allocation(view, &allocation);
  GdkRectangle place{0, 0, allocation.width, allocation.height};
  if (!gtk_widget_translate_coordinates(view, GTK_WIDGET(*gtk), 0, 0, &place.x, &place.y))
    return fail(kNotShown);
  return physical(place, scale_of(view));
}

Result<std::vector<MonitorInfo>> monitors() {
  auto shown = display();
  if (!shown) return fail(shown.error());
  std::vector<MonitorInfo> out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(*shown);
  if (primary) out.push_back(monitor_info(primary, monitor_index(*shown, primary)));
  const int count = gdk_display_get_n_monitors(*shown);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(*shown, i);
    if (monitor != primary) out.push_back(monitor_info(monitor, i));
  }
  return out;
}

Result<std::optional<MonitorInfo>> primary_monitor() {
  auto shown = display();
  if (!shown) return fail(shown.error());
  GdkMonitor* primary = gdk_display_get_primary_monitor(*shown);
  if (!primary) return std::optional<MonitorInfo>{};
  return std::optional<MonitorInfo>{monitor_info(primary, monitor_index(*shown, primary))};
}

Result<std::optional<MonitorInfo>> window_monitor(void* window) {
  auto gtk = as_window(window);
  if (!gtk) return fail(gtk.error());
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(*gtk));
  if (!gdk) return fail(kNotShown);
  GdkDisplay* shown = gtk_widget_get_display(GTK_WIDGET(*gtk));
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(shown, gdk);
  if (!monitor) return std::optional<MonitorInfo>{};
  return std::optional<MonitorInfo>{monitor_info(monitor, monitor_index(shown, monitor))};
}

Result<std::optional<MonitorInfo>> monitor_at(PhysicalPosition point) {
  auto all = monitors();
  if (!all) return fail(all.error());
  for (const auto& monitor : *all) {
    if (contains(monitor.bounds, point)) return std::optional<MonitorInfo>{monitor};
  }
  return std::optional<MonitorInfo>{};
}

Result<PhysicalPosition> cursor_position() {
  auto shown = display();
  if (!shown) return fail(shown.error());
  GdkSeat* seat = gdk_display_get_default_seat(*shown);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("Pointer unavailable: the display has none");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(*shown, x, y);
  const int scale = monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
  return PhysicalPosition{x * scale, y * scale};
}

Status popup_menu(void* window, const std::vector<MenuEntry>& entries,
                  std::optional<PhysicalPosition> at, MenuActivation on_activate) {
  auto gtk = as_window(window);
  if (!gtk) return fail(gtk.error());
  GtkWidget* owner = GTK_WIDGET(*gtk);
  GdkWindow* gdk = gtk_widget_get_window(owner);
  if (!gdk) return fail(kNotShown);
  if (entries.empty()) return fail("Menu unavailable: the menu has no items");
  auto activation = std::make_shared<Activation>();
  activation->callback = std::move(on_activate);
  activation->once = true;
  GtkWidget* menu = build_menu(entries, /*bar=*/false, activation);
  gtk_menu_attach_to_widget(GTK_MENU(menu), owner, nullptr);
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_popup_deactivate), nullptr);
  GdkEvent* event = opening_event(owner);
  if (at) {
    const int scale = scale_of(owner);
    GdkRectangle rect{at->x / scale, at->y / scale, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &rect, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, event);
  } else {
    gtk_menu_popup_at_pointer(GTK_MENU(menu), event);
  }
  if (event) gdk_event_free(event);
  return {};
}

Status set_window_menu(void* window, const std::vector<MenuEntry>& entries,
                       MenuActivation on_activate) {
  auto gtk = as_window(window);
  if (!gtk) return fail(gtk.error());
  GtkWidget* top = GTK_WIDGET(*gtk);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(top));
  if (!child) return fail("Menu unavailable: the window holds nothing to put a menu bar over");
  // The bar goes above the web view, in a box that replaces it as the
  // window's child; a later menu replaces the bar in that box.
  GtkWidget* box = child;
  if (!g_object_get_data(G_OBJECT(child), kMenuBox)) {
    if (entries.empty()) return {};
    g_object_ref(child);
    gtk_container_remove(GTK_CONTAINER(top), child);
    box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    g_object_set_data(G_OBJECT(box), kMenuBox, box);
    gtk_box_pack_end(GTK_BOX(box), child, TRUE, TRUE, 0);
    g_object_unref(child);
    gtk_container_add(GTK_CONTAINER(top), box);
    gtk_widget_show(box);
  }
  if (auto* old = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), kMenuBar))) {
    // The old bar may be the one whose item is being activated: it goes
    // once that is over.
    g_object_set_data(G_OBJECT(box), kMenuBar, nullptr);
    gtk_widget_hide(old);
    g_idle_add(destroy_widget_later, old);
  }
  if (entries.empty()) return {};
  auto activation = std::make_shared<Activation>();
  activation->callback = std::move(on_activate);
  GtkWidget* bar = build_menu(entries, /*bar=*/true, activation);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  g_object_set_data(G_OBJECT(box), kMenuBar, bar);
  return {};
}

Result<std::unique_ptr<TrayIcon>> create_tray_icon(void* owner, const TrayImage& image,
                                                   TrayEvents events) {
  auto gtk = as_window(owner);
  if (!gtk) return fail(gtk.error());
  GdkPixbuf* pixbuf = pixbuf_of(image);
  if (!pixbuf) return fail("Tray icon: the image holds no pixels");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(pixbuf);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(pixbuf);
  if (!icon) return fail("Tray icon: GTK cannot make a status icon");
  return std::unique_ptr<TrayIcon>(
      std::make_unique<GtkTrayIcon>(GTK_WIDGET(*gtk), icon, std::move(events)));
}

}  // namespace tavro::platform
