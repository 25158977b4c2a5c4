// The Linux dialogs: the GTK 3 file chooser. GTK is loaded when the first
// dialog is asked for, so a machine without it still runs the service (and
// the scripted stand-in); asking for a dialog there is an error.
//
// GTK runs on one thread only. The service answers requests on a thread of
// its own, so the dialogs run on a dedicated GTK thread that owns the default
// main context; a request thread posts the dialog to it and waits for the
// answer. A host program that runs the GTK main loop itself says so with
// use_host_dialog_loop(), and the dialogs are posted to its loop instead.
#include "platform/dialogs.h"

#include <dlfcn.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/platform.h"

#if defined(TAVRO_HAVE_GTK3)
#include <gtk/gtk.h>
#endif

namespace tavro::platform {

namespace {

std::atomic<bool> host_loop{false};

}  // namespace

void use_host_dialog_loop() { host_loop = true; }

#if defined(TAVRO_HAVE_GTK3)

namespace {

constexpr const char* kGtkLibrary = "libgtk-3.so.0";

// The GTK and GLib entry points the dialogs use, typed from GTK's own headers.
struct GtkApi {
  decltype(&gtk_disable_setlocale) disable_setlocale = nullptr;
  decltype(&gtk_init_check) init_check = nullptr;
  decltype(&gtk_main) main = nullptr;
  decltype(&gtk_file_chooser_dialog_new) dialog_new = nullptr;
  decltype(&gtk_file_chooser_add_filter) add_filter = nullptr;
  decltype(&gtk_file_filter_new) filter_new = nullptr;
  decltype(&gtk_file_filter_set_name) filter_set_name = nullptr;
  decltype(&gtk_file_filter_add_pattern) filter_add_pattern = nullptr;
  decltype(&gtk_file_chooser_set_current_name) set_current_name = nullptr;
  decltype(&gtk_file_chooser_set_do_overwrite_confirmation) set_overwrite_confirmation = nullptr;
  decltype(&gtk_dialog_run) dialog_run = nullptr;
  decltype(&gtk_file_chooser_get_filename) get_filename = nullptr;
  decltype(&gtk_widget_destroy) widget_destroy = nullptr;
  decltype(&gtk_events_pending) events_pending = nullptr;
  decltype(&gtk_main_iteration) main_iteration = nullptr;
  decltype(&g_free) free = nullptr;
  decltype(&g_idle_add) idle_add = nullptr;
  decltype(&g_main_context_default) main_context_default = nullptr;
  decltype(&g_main_context_is_owner) main_context_is_owner = nullptr;
  decltype(&gtk_message_dialog_new) message_dialog_new = nullptr;
  decltype(&gtk_dialog_add_button) dialog_add_button = nullptr;
  decltype(&gtk_dialog_set_default_response) dialog_set_default_response = nullptr;
  decltype(&gtk_dialog_get_widget_for_response) widget_for_response = nullptr;
  decltype(&gtk_widget_grab_focus) grab_focus = nullptr;
  decltype(&gtk_window_set_title) window_set_title = nullptr;
  decltype(&gtk_window_set_position) window_set_position = nullptr;
};

template <class F>
bool load(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(library, name));
  return slot != nullptr;
}

Result<const GtkApi*> load_gtk() {
  static GtkApi api;
  static std::string error;
  static std::once_flag once;
  std::call_once(once, [] {
    void* library = dlopen(kGtkLibrary, RTLD_NOW | RTLD_GLOBAL);
    if (!library) {
      const char* text = dlerror();
      error = std::string("GTK 3 is not installed: ") + (text ? text : kGtkLibrary);
      return;
    }
    bool ok = load(library, "gtk_disable_setlocale", api.disable_setlocale) &&
              load(library, "gtk_init_check", api.init_check) &&
              load(library, "gtk_main", api.main) &&
              load(library, "gtk_file_chooser_dialog_new", api.dialog_new) &&
              load(library, "gtk_file_chooser_add_filter", api.add_filter) &&
              load(library, "gtk_file_filter_new", api.filter_new) &&
              load(library, "gtk_file_filter_set_name", api.filter_set_name) &&
              load(library, "gtk_file_filter_add_pattern", api.filter_add_pattern) &&
              load(library, "gtk_file_chooser_set_current_name", api.set_current_name) &&
              load(library, "gtk_file_chooser_set_do_overwrite_confirmation",
                   api.set_overwrite_confirmation) &&
              load(library, "gtk_dialog_run", api.dialog_run) &&
              load(library, "gtk_file_chooser_get_filename", api.get_filename) &&
              load(library, "gtk_widget_destroy", api.widget_destroy) &&
              load(library, "gtk_events_pending", api.events_pending) &&
              load(library, "gtk_main_iteration", api.main_iteration) &&
              load(library, "g_free", api.free) && load(library, "g_idle_add", api.idle_add) &&
              load(library, "g_main_context_default", api.main_context_default) &&
              load(library, "g_main_context_is_owner", api.main_context_is_owner) &&
              load(library, "gtk_message_dialog_new", api.message_dialog_new) &&
              load(library, "gtk_dialog_add_button", api.dialog_add_button) &&
              load(library, "gtk_dialog_set_default_response", api.dialog_set_default_response) &&
              load(library, "gtk_dialog_get_widget_for_response", api.widget_for_response) &&
              load(library, "gtk_widget_grab_focus", api.grab_focus) &&
              load(library, "gtk_window_set_title", api.window_set_title) &&
              load(library, "gtk_window_set_position", api.window_set_position);
    if (!ok) error = std::string("GTK 3 is incomplete: ") + kGtkLibrary + " lacks an entry point";
  });
  if (!error.empty()) return fail(error);
  return &api;
}

// Starts the GTK thread once and reports whether GTK could open the display.
Status start_gtk_thread(const GtkApi& gtk) {
  static std::string error;
  static std::once_flag once;
  std::call_once(once, [&gtk] {
    std::promise<bool> ready;
    auto started = ready.get_future();
    std::thread([&gtk, ready = std::move(ready)]() mutable {
      // GTK would otherwise switch the whole process to the user's locale,
      // and numbers would then be written with that locale's separators.
      gtk.disable_setlocale();
      if (!gtk.init_check(nullptr, nullptr)) {
        ready.set_value(false);
        return;
      }
      ready.set_value(true);
      gtk.main();
    }).detach();
    if (!started.get()) error = "GTK cannot open the display";
  });
  if (!error.empty()) return fail(error);
  return {};
}

// A case-insensitive glob for one extension: "docx" becomes "*.[dD][oO][cC][xX]".
std::string extension_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (lower != upper) {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// Runs the modal dialog, reads its answer with `read(response)` while the
// dialog still exists, then takes it off the screen before the caller goes
// on. On the GTK thread.
template <class Read>
auto run_modal(const GtkApi& gtk, GtkWidget* dialog, Read read) {
  auto answer = read(gtk.dialog_run(reinterpret_cast<GtkDialog*>(dialog)));
  gtk.widget_destroy(dialog);
  while (gtk.events_pending()) gtk.main_iteration();
  return answer;
}

// Shows the dialog and waits; on the GTK thread.
DialogAnswer show_file_dialog(const GtkApi& gtk, const FileDialogRequest& request) {
  const bool save = request.kind == FileDialogKind::kSave;
  GtkWidget* dialog = gtk.dialog_new(
      request.title.c_str(), nullptr,
      save                                      ? GTK_FILE_CHOOSER_ACTION_SAVE
      : request.kind == FileDialogKind::kFolder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Annulla", GTK_RESPONSE_CANCEL, save ? "_Salva" : "_Apri", GTK_RESPONSE_ACCEPT, nullptr);
  // Plain casts: GTK's checked casts would call into a library that is only
  // loaded at run time.
  auto* chooser = reinterpret_cast<GtkFileChooser*>(dialog);
  for (const auto& filter : request.filters) {
    GtkFileFilter* gtk_filter = gtk.filter_new();
    gtk.filter_set_name(gtk_filter, filter.label.c_str());
    for (const auto& extension : filter.extensions) {
      gtk.filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
    }
    gtk.add_filter(chooser, gtk_filter);  // the chooser takes the filter
  }
  if (save) {
    gtk.set_overwrite_confirmation(chooser, TRUE);
    if (!request.file_name.empty()) gtk.set_current_name(chooser, request.file_name.c_str());
  }
  return run_modal(gtk, dialog, [&](gint response) {
    DialogAnswer answer;
    if (response != GTK_RESPONSE_ACCEPT) return answer;
    if (char* name = gtk.get_filename(chooser)) {
      answer = std::filesystem::path(name);
      gtk.free(name);
    }
    return answer;
  });
}

MessageAnswer show_message_dialog(const GtkApi& gtk, const MessageDialogRequest& request) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (request.level == MessageLevel::kWarning) type = GTK_MESSAGE_WARNING;
  if (request.level == MessageLevel::kError) type = GTK_MESSAGE_ERROR;
  GtkWidget* dialog = gtk.message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                                             "%s", request.text.c_str());
  auto* box = reinterpret_cast<GtkDialog*>(dialog);
  gtk.window_set_title(reinterpret_cast<GtkWindow*>(dialog), request.title.c_str());
  gtk.window_set_position(reinterpret_cast<GtkWindow*>(dialog), GTK_WIN_POS_CENTER);
  GtkResponseType chosen = GTK_RESPONSE_OK;
  switch (request.buttons) {
    case MessageButtons::kOk: gtk.dialog_add_button(box, "_OK", GTK_RESPONSE_OK); break;
    case MessageButtons::kOkCancel:
      gtk.dialog_add_button(box, "_OK", GTK_RESPONSE_OK);
      gtk.dialog_add_button(box, "_Annulla", GTK_RESPONSE_CANCEL);
      if (request.second_is_default) chosen = GTK_RESPONSE_CANCEL;
      break;
    case MessageButtons::kYesNo:
      gtk.dialog_add_button(box, "_S\u00ec", GTK_RESPONSE_YES);
      gtk.dialog_add_button(box, "_No", GTK_RESPONSE_NO);
      chosen = request.second_is_default ? GTK_RESPONSE_NO : GTK_RESPONSE_YES;
      break;
  }
  // The default button also takes the focus, so that Return presses it.
  gtk.dialog_set_default_response(box, chosen);
  if (GtkWidget* button = gtk.widget_for_response(box, chosen)) gtk.grab_focus(button);
  return run_modal(gtk, dialog, [](gint response) {
    switch (response) {
      case GTK_RESPONSE_OK: return MessageAnswer::kOk;
      case GTK_RESPONSE_YES: return MessageAnswer::kYes;
      case GTK_RESPONSE_NO: return MessageAnswer::kNo;
      default: return MessageAnswer::kCancel;
    }
  });
}

template <class Answer>
struct DialogJob {
  std::function<Answer()> show;
  std::promise<Answer> answer;
};

// Runs on the GTK thread, which owns the job until it has answered.
template <class Answer>
gboolean run_dialog_job(gpointer data) {
  std::unique_ptr<DialogJob<Answer>> job(static_cast<DialogJob<Answer>*>(data));
  job->answer.set_value(job->show());
  return G_SOURCE_REMOVE;
}

// GTK loaded and its loop running (the host's or our own thread's).
Result<const GtkApi*> prepare() {
  if (!has_display()) {
    return fail("Native dialog unavailable: no display (DISPLAY and WAYLAND_DISPLAY are not set)");
  }
  auto gtk = load_gtk();
  if (!gtk) return fail("Native dialog unavailable: " + gtk.error());
  if (!host_loop) {
    if (auto started = start_gtk_thread(**gtk); !started) {
      return fail("Native dialog unavailable: " + started.error());
    }
  }
  return *gtk;
}

// Runs the dialog on the GTK thread: at once when the caller is that thread
// (the host loop's own handlers), else posted there while the caller waits.
template <class Answer>
Result<Answer> on_gtk_thread(std::function<Answer(const GtkApi&)> show) {
  auto gtk = prepare();
  if (!gtk) return fail(gtk.error());
  const GtkApi& api = **gtk;
  if (host_loop && api.main_context_is_owner(api.main_context_default())) return show(api);
  auto job = std::make_unique<DialogJob<Answer>>(
      DialogJob<Answer>{[&api, &show] { return show(api); }, {}});
  auto answer = job->answer.get_future();
  api.idle_add(run_dialog_job<Answer>, job.release());
  return answer.get();
}

}  // namespace

Result<DialogAnswer> run_native_file_dialog(const FileDialogRequest& request) {
  return on_gtk_thread<DialogAnswer>(
      [&request](const GtkApi& gtk) { return show_file_dialog(gtk, request); });
}

Result<MessageAnswer> run_native_message_dialog(const MessageDialogRequest& request) {
  return on_gtk_thread<MessageAnswer>(
      [&request](const GtkApi& gtk) { return show_message_dialog(gtk, request); });
}

#else  // built without the GTK 3 headers

Result<DialogAnswer> run_native_file_dialog(const FileDialogRequest&) {
  return fail("Native dialog unavailable: this build has no GTK 3 dialogs");
}

Result<MessageAnswer> run_native_message_dialog(const MessageDialogRequest&) {
  return fail("Native dialog unavailable: this build has no GTK 3 dialogs");
}

#endif

}  // namespace tavro::platform
