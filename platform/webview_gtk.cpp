// The Linux web-view window: a GTK 3 window holding one WebKitGTK view.
//
// The page reaches the program through a script message handler with reply
// ("tavro"): the bridge script below wraps it as window.__TAVRO__.invoke, and
// the reply settles the page's promise. Events go the other way by running a
// small script in the page. Everything here runs on the thread that called
// run_webview, which owns GTK's default main context while the loop runs.
#include "platform/webview.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "core/util/json.h"
#include "platform/platform.h"

namespace tavro::platform {

namespace {

constexpr const char* kMessageHandler = "tavro";

// Installed in the top frame of every page before its own scripts run.
constexpr const char* kBridgeScript = R"JS((function () {
  if (window.__TAVRO__) return;
  const handler = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.tavro;
  const listeners = new Map();
  const text = (e) => (e && typeof e === "object" && "message" in e) ? String(e.message) : String(e);
  Object.defineProperty(window, "__TAVRO__", { configurable: false, writable: false, value: Object.freeze({
    invoke(name, args) {
      if (!handler) return Promise.reject("Web view bridge unavailable: no message handler");
      let argsText;
      try { argsText = JSON.stringify(args === undefined ? {} : args); }
      catch (e) { return Promise.reject("Invalid command arguments: " + text(e)); }
      return handler.postMessage({ name: String(name), args: argsText }).then(
        (answer) => JSON.parse(answer), (e) => { throw text(e); });
    },
    listen(event, callback) {
      const key = String(event);
      if (!listeners.has(key)) listeners.set(key, new Set());
      listeners.get(key).add(callback);
      return () => { const set = listeners.get(key); if (set) set.delete(callback); };
    },
    __emit(event, payloadText) {
      const set = listeners.get(event);
      if (!set) return;
      const payload = JSON.parse(payloadText);
      for (const callback of Array.from(set)) {
        try { callback(payload); } catch (e) { console.error(e); }
      }
    },
  }) });
})();)JS";

std::string json_string(std::string_view text) {
  std::string out;
  json::write_escaped_string(out, text);
  return out;
}

void settle_reply(JSCContext* context, WebKitScriptMessageReply* reply,
                  const Result<std::string>& answer) {
  if (answer) {
    JSCValue* result = jsc_value_new_string(context, answer->c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
  } else {
    webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
  }
}

class GtkWebViewWindow final : public WebViewWindow {
 public:
  explicit GtkWebViewWindow(const WebViewConfig& config) : config_(config) {}
  ~GtkWebViewWindow() override {
    if (content_manager_) g_object_unref(content_manager_);
  }

  Status create();
  void load() { webkit_web_view_load_uri(view_, config_.start_url.c_str()); }

  void emit(std::string_view event, std::string_view payload_json) override {
    if (!view_) return;
    const std::string script = "window.__TAVRO__ && window.__TAVRO__.__emit(" + json_string(event) +
                               ", " + json_string(payload_json) + ");";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  void close() override {
    if (window_) gtk_window_close(GTK_WINDOW(window_));
  }
  void minimise() override {
    if (window_) gtk_window_iconify(GTK_WINDOW(window_));
  }
  void toggle_maximised() override {
    if (!window_) return;
    if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
      gtk_window_unmaximize(GTK_WINDOW(window_));
    } else {
      gtk_window_maximize(GTK_WINDOW(window_));
    }
  }
  void focus() override {
    if (window_) gtk_window_present(GTK_WINDOW(window_));
  }
  void start_dragging() override;
  std::string current_url() override {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri ? uri : "";
  }
  std::string title() override { return config_.title; }
  bool is_maximised() override { return window_ && gtk_window_is_maximized(GTK_WINDOW(window_)); }
  void* native_window() override { return window_; }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  void set_icons();

  const WebViewConfig& config_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
};

gboolean GtkWebViewWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkWebViewWindow*>(self);
  if (window->config_.on_close_requested && !window->config_.on_close_requested()) return TRUE;
  return FALSE;  // GTK destroys the window
}

void GtkWebViewWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkWebViewWindow*>(self);
  window->window_ = nullptr;
  window->view_ = nullptr;
  gtk_main_quit();
}

gboolean GtkWebViewWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self) {
  auto* window = static_cast<GtkWebViewWindow*>(self);
  auto property_text = [value](const char* name) -> std::optional<std::string> {
    if (!jsc_value_is_object(value)) return std::nullopt;
    JSCValue* property = jsc_value_object_get_property(value, name);
    std::optional<std::string> text;
    if (property && jsc_value_is_string(property)) {
      char* chars = jsc_value_to_string(property);
      text = chars;
      g_free(chars);
    }
    if (property) g_object_unref(property);
    return text;
  };
  auto name = property_text("name");
  auto args = property_text("args");
  if (!name || !args) {
    webkit_script_message_reply_return_error_message(
        reply, "Invalid command call: a name and arguments are needed");
    return TRUE;
  }
  if (window->config_.on_command_async) {
    // The reply may come from another thread: it is handed back to this one.
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    window->config_.on_command_async(*name, *args, [context, reply](Result<std::string> answer) {
      run_on_ui_thread([context, reply, answer = std::move(answer)]() {
        settle_reply(context, reply, answer);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
    });
    return TRUE;
  }
  Result<std::string> answer =
      fail("Command refused: " + *name + " (this window answers no commands)");
  if (window->config_.on_command) answer = window->config_.on_command(*name, *args);
  settle_reply(jsc_value_get_context(value), reply, answer);
  return TRUE;
}

void GtkWebViewWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* window = static_cast<GtkWebViewWindow*>(self);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<WebAsset> asset;
  if (window->config_.assets) asset = window->config_.assets(path ? path : "/");
  const bool found = asset.has_value();
  if (!asset) asset = WebAsset{"Not found", "text/plain; charset=utf-8", {}};
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  webkit_uri_scheme_response_set_status(response, found ? 200 : 404, found ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string& policy = asset->content_security_policy.empty()
                                  ? window->config_.content_security_policy
                                  : asset->content_security_policy;
  if (!policy.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkWebViewWindow::set_icons() {
  GList* icons = nullptr;
  for (const auto& png : config_.icon_png_files) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                      png.size(), nullptr);
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    if (GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
      icons = g_list_append(icons, g_object_ref(pixbuf));
    }
    g_object_unref(loader);
  }
  for (const auto& image : config_.icon_images) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() !=
            static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4) {
      continue;
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height);
    if (!pixbuf) continue;
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* rows = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < image.height; ++y) {
      std::memcpy(rows + static_cast<size_t>(y) * stride,
                  image.pixels.data() + static_cast<size_t>(y) * image.width * 4,
                  static_cast<size_t>(image.width) * 4);
    }
    icons = g_list_append(icons, pixbuf);
  }
  if (icons) gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
  g_list_free_full(icons, g_object_unref);
}

void GtkWebViewWindow::start_dragging() {
  if (!window_) return;
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, gtk_get_current_event_time());
}

Status GtkWebViewWindow::create() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window_) return fail("Web view unavailable: GTK cannot create a window");
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config_.title.c_str());
  if (config_.width > 0 && config_.height > 0)
    gtk_window_set_default_size(window, config_.width, config_.height);
  if (config_.min_width > 0 || config_.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = config_.min_width;
    geometry.min_height = config_.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window, config_.decorated);
  gtk_window_set_resizable(window, config_.resizable);
  set_icons();

  content_manager_ = webkit_user_content_manager_new();
  WebKitUserScript* bridge =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_manager_, bridge);
  webkit_user_script_unref(bridge);
  if (!config_.page_script.empty()) {
    WebKitUserScript* page =
        webkit_user_script_new(config_.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_manager_, page);
    webkit_user_script_unref(page);
  }
  g_signal_connect(content_manager_, "script-message-with-reply-received::tavro",
                   G_CALLBACK(on_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content_manager_, kMessageHandler, nullptr)) {
    return fail("Web view unavailable: the page's command channel cannot be registered");
  }

  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_manager_, nullptr));
  if (!view) return fail("Web view unavailable: WebKitGTK cannot create a web view");
  view_ = WEBKIT_WEB_VIEW(view);
  if (!config_.scheme.empty()) {
    WebKitWebContext* context = webkit_web_view_get_context(view_);
    webkit_web_context_register_uri_scheme(context, config_.scheme.c_str(), on_scheme_request, this,
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(
        webkit_web_context_get_security_manager(context), config_.scheme.c_str());
  }
  gtk_container_add(GTK_CONTAINER(window_), view);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  gtk_widget_show_all(window_);
  return {};
}

gboolean run_posted_task(gpointer data) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
  (*task)();
  return G_SOURCE_REMOVE;
}

}  // namespace

void run_on_ui_thread(std::function<void()> task) {
  g_idle_add(run_posted_task, new std::function<void()>(std::move(task)));
}

Status check_webview_runtime() { return {}; }

Status run_webview(const WebViewConfig& config, std::function<void(WebViewWindow&)> on_open) {
  if (!has_display())
    return fail("Web view unavailable: no display (DISPLAY and WAYLAND_DISPLAY are not set)");
  // GTK would otherwise switch the whole process to the user's locale, and
  // numbers would then be written with that locale's separators.
  gtk_disable_setlocale();
  if (!gtk_init_check(nullptr, nullptr))
    return fail("Web view unavailable: GTK cannot open the display");
  GtkWebViewWindow window(config);
  if (auto created = window.create(); !created) return created;
  if (on_open) on_open(window);
  window.load();
  gtk_main();
  return {};
}

}  // namespace tavro::platform
