#pragma once

// The desktop launcher's start-up: where the program runs from, logging, the
// port search, our own server on a background thread, the readiness wait and
// the browser fallback. Nothing here needs GTK; the native window comes in
// through LauncherOptions::run_window.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "gui_app/browser.h"
#include "util/layout.h"

namespace tarven::api {
class HttpServer;
}

namespace tarven::gui {

inline constexpr const char* HOST = "127.0.0.1";
inline constexpr int DEFAULT_PORT = 8001;
inline constexpr int LAST_PORT = 8099;
inline constexpr std::chrono::milliseconds PROBE_TIMEOUT{500};
inline constexpr std::chrono::duration<double> SERVER_START_TIMEOUT{15.0};
inline constexpr std::chrono::seconds READINESS_REQUEST_TIMEOUT{2};
inline constexpr std::chrono::milliseconds READINESS_PAUSE{300};
inline constexpr std::chrono::milliseconds BROWSER_JOIN_INTERVAL{1000};
inline constexpr const char* WINDOW_TITLE = "TARVEN Quality Gate";
inline constexpr int WINDOW_WIDTH = 1100;
inline constexpr int WINDOW_HEIGHT = 780;
inline constexpr int WINDOW_MIN_WIDTH = 800;
inline constexpr int WINDOW_MIN_HEIGHT = 600;
inline constexpr const char* LOG_DIR_NAME = ".tarven";
inline constexpr const char* LOG_FILE_NAME = "tarven-gui.log";

// Where the program runs from: the shipped program logs to its file and
// serves the UI bundle of its data folder.
using util::detect_layout;
using util::Layout;

// home/.tarven/tarven-gui.log
std::filesystem::path log_file_path(const std::filesystem::path& home);

// The first port in [start, end] on which nothing accepts a connection
// within PROBE_TIMEOUT; `start` when something answers on every one.
int _find_free_port(const std::string& host = HOST, int start = DEFAULT_PORT,
                    int end = LAST_PORT);

// True once GET /gate/health answers 200; after `timeout` one last GET of /
// may still answer 200 and count.
bool _wait_for_server(
    const std::string& host, int port,
    std::chrono::duration<double> timeout = SERVER_START_TIMEOUT);

// The UI bundle: `ui_dist` in the data folder of the shipped program, else
// `ui/dist` of the source tree; empty when neither folder exists.
std::filesystem::path _resolve_static_dir();
std::filesystem::path _resolve_static_dir(const Layout& layout);

// Whether the server thread could bind its port.
struct BindResult {
  bool listening = false;
  std::string error;
};

// What the server thread tells the launcher, and how the launcher stops it.
// Every member is safe to call from either thread.
class ServerLink {
 public:
  void report_bind(BindResult result);
  BindResult wait_for_bind();

  // The server registers itself while it serves, so that a stop can reach
  // it; a stop asked for before it registered keeps it from serving at all.
  bool attach(api::HttpServer* server);
  void detach();
  void request_stop();

  void report_finished(bool ok);
  // True when the server thread has ended within `timeout`.
  bool wait_finished(std::chrono::milliseconds timeout);
  bool served_ok();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<BindResult> bind_;
  api::HttpServer* server_ = nullptr;
  bool stop_requested_ = false;
  bool finished_ = false;
  bool ok_ = false;
};

// Runs the HTTP application on host:port and blocks while it serves. The
// link, when given, hears once whether the port could be bound. Returns
// false when the server could not bind or serving failed.
bool _start_server(const std::string& host, int port,
                   ServerLink* link = nullptr);

// _start_server on a thread of its own. The constructor returns once the
// thread knows whether it listens; the destructor stops the server and waits
// for the thread a short while before leaving it to end with the process.
class BackgroundServer {
 public:
  BackgroundServer(std::string host, int port);
  ~BackgroundServer();
  BackgroundServer(const BackgroundServer&) = delete;
  BackgroundServer& operator=(const BackgroundServer&) = delete;

  const BindResult& bind_result() const { return bind_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }

  // True when the server thread has ended within `timeout`.
  bool wait_finished(std::chrono::milliseconds timeout);
  bool served_ok() { return link_->served_ok(); }
  void stop();

 private:
  std::string host_;
  int port_;
  std::shared_ptr<ServerLink> link_;
  std::thread thread_;
  BindResult bind_;
};

// Our own server on the first port of [start, end] it can bind: a port that
// another program takes between the probe and the bind is passed over.
// Nothing when no port of the range can be bound.
std::unique_ptr<BackgroundServer> _launch_server(const std::string& host,
                                                 int start, int end);

// What the native window needs to show the page.
struct WindowRequest {
  std::string title = WINDOW_TITLE;
  std::string url;
  std::string origin;  // the dialog bridge serves pages of this origin only
  int width = WINDOW_WIDTH;
  int height = WINDOW_HEIGHT;
  int min_width = WINDOW_MIN_WIDTH;
  int min_height = WINDOW_MIN_HEIGHT;
};

struct LauncherOptions {
  // Shows the window and returns when it is closed; throws when no window
  // can be shown. Empty when the program has no native window support.
  std::function<void(const WindowRequest&)> run_window;
  std::function<bool(const std::string&)> open_browser = open_in_browser;
  Layout layout = detect_layout();
  std::string host = HOST;
  int first_port = DEFAULT_PORT;
  int last_port = LAST_PORT;
};

// The whole start-up and the run until the window closes or the browser
// mode is interrupted; returns the process exit status.
int run_launcher(const LauncherOptions& options);

}  // namespace tarven::gui
