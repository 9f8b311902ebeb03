/*
 * Shows a page in a GTK window with a WebKit view, and answers calls from the page's script with
 * native file choosers. run_native_window builds the window, blocks in gtk_main and cleans up once
 * that loop ends. A script message arrives in on_script_message, waits in a queue, and is answered
 * from an idle callback that hands it to FileDialogApi, which is built over GtkDialogs. The
 * callbacks share one WindowState that lives on run_native_window's stack, so no callback that
 * uses it may run after that function returns.
 */
#include "gui_app/window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <deque>
#include <string>

#include "gui_app/file_dialog_api.h"
#include "util/log.h"

namespace tarven::gui {
namespace {

const util::Logger& log() {
  static const util::Logger logger = util::get_logger("tarven.gui_app.window");
  return logger;
}

// "*.*" means every file where the filters come from; to GTK it would hide
// names without a dot.
std::string gtk_pattern(const std::string& pattern) {
  return pattern == "*.*" ? "*" : pattern;
}

// Each chooser method sets up its dialog and passes it to run(), which shows and releases it. An
// empty result means that nothing was chosen.
class GtkDialogs : public DialogProvider {
 public:
  void set_parent(GtkWindow* parent) { parent_ = parent; }

  std::vector<std::string> choose_folder(const std::string& start_dir) override {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        "Choose the project folder", parent_,
        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Open", "_Cancel");
    if (!start_dir.empty())
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog),
                                          start_dir.c_str());
    return run(dialog);
  }

  std::vector<std::string> choose_open_file(
      const std::string& title,
      const std::vector<FileFilter>& filters) override {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open",
        "_Cancel");
    for (const FileFilter& filter : filters) {
      // A new filter starts with a floating reference that the chooser takes over in add_filter,
      // so it is not released here.
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtk_filter, filter_name(filter).c_str());
      for (const std::string& pattern : filter.patterns)
        gtk_file_filter_add_pattern(gtk_filter, gtk_pattern(pattern).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), gtk_filter);
    }
    return run(dialog);
  }

  std::vector<std::string> choose_save_file(
      const std::string& default_filename,
      const std::string& start_dir) override {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        "Save file", parent_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog),
                                                   TRUE);
    if (!start_dir.empty())
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog),
                                          start_dir.c_str());
    if (!default_filename.empty())
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog),
                                        default_filename.c_str());
    return run(dialog);
  }

  bool open_with_default_app(const std::string& path) override {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    GError* error = nullptr;
    const bool opened =
        g_app_info_launch_default_for_uri(uri, nullptr, &error) == TRUE;
    if (!opened) {
      log().warning("Cannot open " + path + ": " +
                    (error ? error->message : "no program for this file"));
      if (error) g_error_free(error);
    }
    g_free(uri);
    g_object_unref(file);
    return opened;
  }

 private:
  // Takes over the caller's reference to the dialog and blocks in a nested main loop until the
  // user answers. Other main loop events, new script messages among them, are still handled
  // meanwhile.
  std::vector<std::string> run(GtkFileChooserNative* dialog) {
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    std::vector<std::string> paths;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      for (GSList* item = files; item != nullptr; item = item->next) {
        // The name is copied before it is freed; g_slist_free below releases only the list nodes,
        // not the strings in them.
        paths.emplace_back(static_cast<const char*>(item->data));
        g_free(item->data);
      }
      g_slist_free(files);
    }
    g_object_unref(dialog);
    return paths;
  }

  GtkWindow* parent_ = nullptr;
};

// Holds one reference to the reply and one to the context. Whoever takes a call out of the queue
// must reply once and then release both, as answer() and refuse_pending() do.
struct PendingCall {
  std::string message;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// The api member is constructed from dialogs, so dialogs must stay declared before it.
struct WindowState {
  explicit WindowState(const WindowRequest& r) : request(r), api(dialogs) {}

  WindowRequest request;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkDialogs dialogs;
  FileDialogApi api;
  std::deque<PendingCall> pending;
  // True from the moment a drain is scheduled until the queue is empty, also while a dialog is
  // open, so a second drain never starts inside the first.
  bool draining = false;
  guint drain_source = 0;
};

bool shows_own_page(const WindowState& state) {
  const char* uri = webkit_web_view_get_uri(state.view);
  const std::string prefix = state.request.origin + "/";
  return uri != nullptr && std::string(uri).starts_with(prefix);
}

void answer(WindowState& state, PendingCall& call) {
  try {
    // Checked when the call is answered, not when it arrives, because the view may have moved to
    // another page while the call waited.
    if (!shows_own_page(state))
      throw BridgeCallError(
          "The file dialogs serve only the quality gate's own pages");
    // A result without a path reaches the script as null; an exception reaches it as an error
    // message.
    const std::optional<std::string> path = state.api.call(call.message);
    JSCValue* value = path ? jsc_value_new_string(call.context, path->c_str())
                           : jsc_value_new_null(call.context);
    webkit_script_message_reply_return_value(call.reply, value);
    g_object_unref(value);
  } catch (const std::exception& e) {
    log().warning(std::string("Bridge call refused: ") + e.what());
    webkit_script_message_reply_return_error_message(call.reply, e.what());
  }
  webkit_script_message_reply_unref(call.reply);
  g_object_unref(call.context);
}

// Dialogs run their own loop; calls that arrive meanwhile wait in the queue
// and are answered one after another, in order.
gboolean drain_calls(gpointer data) {
  auto& state = *static_cast<WindowState*>(data);
  while (!state.pending.empty()) {
    // The call is copied and removed before it is answered, since answering can open a dialog
    // during which new calls are appended. The loop then picks those up too.
    PendingCall call = state.pending.front();
    state.pending.pop_front();
    answer(state, call);
  }
  state.draining = false;
  // Returning G_SOURCE_REMOVE ends this source, so its id is cleared to keep refuse_pending() from
  // removing it again.
  state.drain_source = 0;
  return G_SOURCE_REMOVE;
}

// Answering later, from the main loop, keeps the dialog's own loop out of
// WebKit's message dispatch.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto& state = *static_cast<WindowState*>(data);
  gchar* text = jsc_value_to_string(value);
  // The reply and the context are borrowed for the length of this handler; the extra references
  // keep them alive until the call is answered.
  state.pending.push_back(
      {.message = text != nullptr ? text : "",
       .reply = webkit_script_message_reply_ref(reply),
       .context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
  g_free(text);
  if (!state.draining) {
    state.draining = true;
    state.drain_source = g_idle_add(drain_calls, &state);
  }
  return TRUE;
}

// Runs after the main loop has ended. The idle source goes first, so that drain_calls cannot run
// later on a state that is gone; then each waiting call gets an error instead of no reply.
void refuse_pending(WindowState& state) {
  if (state.drain_source != 0) g_source_remove(state.drain_source);
  state.drain_source = 0;
  for (PendingCall& call : state.pending) {
    webkit_script_message_reply_return_error_message(call.reply,
                                                     "The window was closed");
    webkit_script_message_reply_unref(call.reply);
    g_object_unref(call.context);
  }
  state.pending.clear();
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri,
                        GError* error, gpointer) {
  log().error(std::string("Cannot load ") + (uri ? uri : "") + ": " +
              (error ? error->message : "unknown error"));
  // FALSE leaves the failure to WebKit, which shows its own error page.
  return FALSE;
}

void on_web_process_terminated(WebKitWebView*,
                               WebKitWebProcessTerminationReason reason,
                               gpointer) {
  log().error(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                  ? "The page's web process ran out of memory"
                  : "The page's web process ended unexpectedly");
}

// GLib calls this from the main loop, not from the signal handler itself, so GTK calls are
// allowed. The source is kept so that run_native_window can remove it by its id.
gboolean on_stop_signal(gpointer) {
  if (gtk_main_level() > 0) gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  // A null window tells run_native_window that there is nothing left to destroy. The level check
  // matters when the destroy comes from there, after gtk_main has already returned.
  static_cast<WindowState*>(data)->window = nullptr;
  if (gtk_main_level() > 0) gtk_main_quit();
}

WebKitUserContentManager* make_content_manager(WindowState& state) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // The bridge goes only into pages of our own host; the handler checks
  // the exact origin again on every call.
  const std::string allowed = "http://" + std::string(HOST) + "/*";
  const gchar* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  const std::string signal =
      std::string("script-message-with-reply-received::") + BRIDGE_HANDLER_NAME;
  // Connected before the handler is registered, so that no message can arrive without a receiver.
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message),
                   &state);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          manager, BRIDGE_HANDLER_NAME, nullptr)) {
    g_object_unref(manager);
    throw WindowError("Cannot register the dialog bridge");
  }
  return manager;
}

void build_window(WindowState& state) {
  state.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(state.window);
  gtk_window_set_title(window, state.request.title.c_str());
  gtk_window_set_default_size(window, state.request.width, state.request.height);
  GdkGeometry hints{};
  hints.min_width = state.request.min_width;
  hints.min_height = state.request.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  state.dialogs.set_parent(window);

  WebKitUserContentManager* manager = make_content_manager(state);
  // The content manager can be set only while the view is being constructed, so it has to be
  // complete, script and handler included, before this line.
  state.view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
  // The view keeps its own reference to the manager.
  g_object_unref(manager);
  g_signal_connect(state.view, "load-failed", G_CALLBACK(on_load_failed),
                   nullptr);
  g_signal_connect(state.view, "web-process-terminated",
                   G_CALLBACK(on_web_process_terminated), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state.view));
  g_signal_connect(state.window, "destroy", G_CALLBACK(on_destroy), &state);
}

}  // namespace

void run_native_window(const WindowRequest& request) {
  // Unlike gtk_init, the check variant returns on failure instead of ending the process, so the
  // caller gets an exception it can handle.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    throw WindowError(std::string("Cannot open display ") +
                      (display != nullptr && *display != '\0'
                           ? display
                           : "(DISPLAY is not set)"));
  }
  WindowState state(request);
  build_window(state);
  webkit_web_view_load_uri(state.view, request.url.c_str());
  gtk_widget_show_all(state.window);
  // Ctrl-C in the terminal closes the window like its close button does.
  const guint on_int = g_unix_signal_add(SIGINT, on_stop_signal, nullptr);
  const guint on_term = g_unix_signal_add(SIGTERM, on_stop_signal, nullptr);
  gtk_main();
  g_source_remove(on_int);
  g_source_remove(on_term);
  refuse_pending(state);
  // After a stop signal the window still exists and is destroyed here; after a close by the user
  // on_destroy has already cleared it.
  if (state.window != nullptr) gtk_widget_destroy(state.window);
}

}  // namespace tarven::gui
