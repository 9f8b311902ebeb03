/*
 * Runs the web server on a background thread, waits until it answers, then shows its page in a
 * native window or, failing that, in a browser. run_launcher drives this: _launch_server chooses a
 * port and creates a BackgroundServer, whose thread runs _start_server. The two threads talk
 * through a ServerLink, which carries the bind result, the stop request and the end of serving
 * under one mutex. On the server thread the order is bind, report, attach, listen, detach and
 * finally report_finished.
 */
#include "gui_app/launcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>

#include "api/app.h"
#include "api/server.h"
#include "util/log.h"

namespace tarven::gui {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const util::Logger& log() {
  static const util::Logger logger = util::get_logger("tarven.gui_app");
  return logger;
}

// A windowed program may start without standard streams; writing to a
// closed descriptor would fail, or land in whatever file gets that number.
void ensure_standard_streams() {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    // F_GETFD changes nothing and fails with EBADF exactly when the descriptor is closed, so open
    // streams are left alone.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) continue;
    // open returns the lowest free number. With only 1 closed it returns 1, already in place; with
    // 0 closed too it returns 0, which is copied to 1 and then closed.
    if (null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
}

std::optional<fs::path> home_dir() {
  // An empty HOME counts as unset and falls through to the user's entry in the password database.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return fs::path(home);
  if (const passwd* entry = ::getpwuid(::getuid());
      entry != nullptr && entry->pw_dir != nullptr)
    return fs::path(entry->pw_dir);
  return std::nullopt;
}

// The shipped program logs to its file; the developer's copy, and a shipped
// one whose file cannot be written, to standard error. Returns the file.
std::optional<fs::path> setup_logging(const Layout& layout) {
  if (!layout.shipped) return std::nullopt;
  const std::optional<fs::path> home = home_dir();
  if (!home) {
    log().warning("No home directory known — logging to standard error");
    return std::nullopt;
  }
  const fs::path path = log_file_path(*home);
  try {
    fs::create_directories(path.parent_path());
    util::log_to_file(path);
    return path;
  } catch (const std::exception& e) {
    log().warning("Cannot write the log file " + path.string() + ": " +
                  e.what() + " — logging to standard error");
    return std::nullopt;
  }
}

// True when something accepts a TCP connection on host:port in time.
bool port_answers(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // A host that cannot be resolved counts as not answering, so _find_free_port treats the port as
  // free and the later bind has to report the problem.
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints,
                    &found) != 0)
    return false;
  bool answered = false;
  const int fd = ::socket(found->ai_family,
                          found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          found->ai_protocol);
  if (fd >= 0) {
    if (::connect(fd, found->ai_addr, found->ai_addrlen) == 0) {
      answered = true;
    } else if (errno == EINPROGRESS) {
      // The socket does not block, so the wait for a connection is bounded by PROBE_TIMEOUT
      // instead of the system's own, much longer limit.
      pollfd waiting{.fd = fd, .events = POLLOUT, .revents = 0};
      if (::poll(&waiting, 1, static_cast<int>(PROBE_TIMEOUT.count())) == 1) {
        int error = 0;
        socklen_t size = sizeof(error);
        // A refused connection also wakes poll, so only SO_ERROR being 0 proves that something
        // accepted.
        answered = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                   error == 0;
      }
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return answered;
}

// The status of a GET, or -1 when no answer came in time.
int get_status(const std::string& host, int port, const std::string& path) {
  httplib::Client client(host, port);
  client.set_connection_timeout(READINESS_REQUEST_TIMEOUT);
  client.set_read_timeout(READINESS_REQUEST_TIMEOUT);
  client.set_write_timeout(READINESS_REQUEST_TIMEOUT);
  const httplib::Result result = client.Get(path.c_str());
  return result ? result->status : -1;
}

void see_log(const std::optional<fs::path>& log_file) {
  if (log_file) log().error("See log: " + log_file->string());
}

// A signal handler may do very little; setting a flag of this type is allowed, and
// run_browser_mode does the actual shutdown.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void note_interrupt(int) { interrupted = 1; }

void catch_interrupts() {
  struct sigaction action {};
  action.sa_handler = note_interrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

int run_browser_mode(const std::string& url, BackgroundServer& server,
                     const LauncherOptions& options) {
  // Cleared before the handlers are installed, so a signal that arrives right after is not lost.
  interrupted = 0;
  catch_interrupts();
  if (!options.open_browser || !options.open_browser(url))
    log().warning("Could not start a web browser — open " + url +
                  " in one yourself");
  // The signal does not wake the wait on the server, so an interrupt is noticed after at most
  // about one BROWSER_JOIN_INTERVAL.
  while (!interrupted) {
    if (server.wait_finished(BROWSER_JOIN_INTERVAL)) {
      // The server ending on its own is a failure, not a normal end.
      log().error("Server stopped");
      return server.served_ok() ? 0 : 1;
    }
  }
  log().info("Shutting down...");
  // This only requests the stop. Waiting for the thread is left to the BackgroundServer
  // destructor, which runs when run_launcher returns.
  server.stop();
  return 0;
}

}  // namespace

fs::path log_file_path(const fs::path& home) {
  return home / LOG_DIR_NAME / LOG_FILE_NAME;
}

// Both ends are included. When every port answers, start is returned although it is taken, so the
// result is a candidate that only a successful bind confirms. Another program may also take the
// port between probe and bind.
int _find_free_port(const std::string& host, int start, int end) {
  for (int port = start; port <= end; ++port)
    if (!port_answers(host, port)) return port;
  return start;
}

bool _wait_for_server(const std::string& host, int port,
                      std::chrono::duration<double> timeout) {
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  // The deadline is checked only between attempts, so a slow last request can overrun the timeout.
  while (Clock::now() < deadline) {
    if (get_status(host, port, "/gate/health") == 200) {
      log().info("Server health check passed");
      return true;
    }
    std::this_thread::sleep_for(READINESS_PAUSE);
  }
  // One last try on the root page lets a server without the health route pass. With a timeout of 0
  // this is the only request made.
  if (get_status(host, port, "/") == 200) {
    log().info("Server root responds (health endpoint may not exist)");
    return true;
  }
  return false;
}

fs::path _resolve_static_dir() { return _resolve_static_dir(detect_layout()); }

fs::path _resolve_static_dir(const Layout& layout) {
  return util::find_data(layout, "ui_dist", "ui/dist");
}

void ServerLink::report_bind(BindResult result) {
  std::lock_guard lock(mutex_);
  bind_ = std::move(result);
  changed_.notify_all();
}

BindResult ServerLink::wait_for_bind() {
  std::unique_lock lock(mutex_);
  // finished_ also ends the wait, so a thread that ends without reporting a bind cannot block the
  // constructor forever. In that case the fallback result supplies the error text.
  changed_.wait(lock, [this] { return bind_.has_value() || finished_; });
  return bind_.value_or(BindResult{.error = "the server thread ended"});
}

bool ServerLink::attach(api::HttpServer* server) {
  std::lock_guard lock(mutex_);
  // Catches a stop requested before the server was registered. request_stop had no server to stop
  // then, so the serving thread must not start listening now.
  if (stop_requested_) return false;
  server_ = server;
  return true;
}

// Must run before the server object goes out of scope in _start_server; afterwards request_stop
// finds no pointer and only sets its flag.
void ServerLink::detach() {
  std::lock_guard lock(mutex_);
  server_ = nullptr;
}

void ServerLink::request_stop() {
  std::lock_guard lock(mutex_);
  stop_requested_ = true;
  // Called with the mutex held, so detach cannot complete, and the server cannot be destroyed,
  // while stop() is running.
  if (server_ != nullptr) server_->stop();
}

void ServerLink::report_finished(bool ok) {
  std::lock_guard lock(mutex_);
  finished_ = true;
  ok_ = ok;
  changed_.notify_all();
}

bool ServerLink::wait_finished(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Returns the state of finished_ at the end of the wait: false means the timeout passed with the
  // server still running.
  return changed_.wait_for(lock, timeout, [this] { return finished_; });
}

bool ServerLink::served_ok() {
  std::lock_guard lock(mutex_);
  return ok_;
}

bool _start_server(const std::string& host, int port, ServerLink* link) {
  const auto report = [link](BindResult result) {
    if (link != nullptr) link->report_bind(std::move(result));
  };
  // The catch turns exceptions into a reported bind error and false; one escaping on the
  // background thread would end the whole process.
  try {
    const fs::path static_dir = _resolve_static_dir();
    if (!static_dir.empty()) {
      ::setenv("TARVEN_STATIC_DIR", static_dir.c_str(), 1);
      log().info("Static dir: " + static_dir.string());
    }
    std::unique_ptr<api::App> app = api::create_app();
    api::HttpServer server(*app);
    server.bind(host, port);
    // Reported after bind and before listen, because listen does not return while serving and the
    // constructor of BackgroundServer is waiting for this result.
    report({.listening = true});
    // A stop that came first counts as a normal end, hence true without ever listening.
    if (link != nullptr && !link->attach(&server)) return true;
    const bool ok = server.listen();
    if (link != nullptr) link->detach();
    return ok;
  } catch (const std::exception& e) {
    report({.listening = false, .error = e.what()});
    return false;
  }
}

BackgroundServer::BackgroundServer(std::string host, int port)
    : host_(std::move(host)),
      port_(port),
      link_(std::make_shared<ServerLink>()) {
  // The thread captures its own copies and a share of the link, never this, so it stays valid
  // after the object is gone.
  thread_ = std::thread([link = link_, host = host_, port] {
    const bool ok = _start_server(host, port, link.get());
    link->report_finished(ok);
  });
  // Blocks until the port is bound or has failed, so bind_result() is final once construction is
  // done.
  bind_ = link_->wait_for_bind();
}

BackgroundServer::~BackgroundServer() {
  stop();
  // A server that will not stop must not keep the process from ending; the
  // thread holds its own share of the link, so it may outlive this object.
  if (thread_.joinable()) {
    // Finishing is reported as the thread's last step, so the join after it returns almost at
    // once.
    if (link_->wait_finished(std::chrono::seconds(5)))
      thread_.join();
    else
      thread_.detach();
  }
}

bool BackgroundServer::wait_finished(std::chrono::milliseconds timeout) {
  return link_->wait_finished(timeout);
}

void BackgroundServer::stop() { link_->request_stop(); }

std::unique_ptr<BackgroundServer> _launch_server(const std::string& host,
                                                 int start, int end) {
  for (int from = start; from <= end;) {
    // Example with ports 8000 to 8002: if 8000 answers, 8001 is tried; if binding it fails, the
    // search goes on from 8002. If all of them answer, _find_free_port returns from each time, and
    // every port still gets one bind attempt before the loop ends.
    const int port = _find_free_port(host, from, end);
    log().info("Using port " + std::to_string(port));
    auto server = std::make_unique<BackgroundServer>(host, port);
    // A server that failed to bind is destroyed at the end of this round, which joins its thread
    // before the next port is tried.
    if (server->bind_result().listening) return server;
    log().warning("Cannot listen on port " + std::to_string(port) + " (" +
                  server->bind_result().error + ") — trying the next port");
    from = port + 1;
  }
  log().error("No port from " + std::to_string(start) + " to " +
              std::to_string(end) + " on " + host +
              " is free for the server — is another program using them all?");
  return nullptr;
}

int run_launcher(const LauncherOptions& options) {
  // Comes before the first log message, which may go to standard error.
  ensure_standard_streams();
  const std::optional<fs::path> log_file = setup_logging(options.layout);
  log().info(std::string("TARVEN Quality Gate v") + api::APP_VERSION +
             " starting...");
  std::unique_ptr<BackgroundServer> server =
      _launch_server(options.host, options.first_port, options.last_port);
  if (!server) {
    see_log(log_file);
    return 1;
  }
  const std::string origin =
      "http://" + options.host + ":" + std::to_string(server->port());
  const std::string url = origin + "/";
  log().info("Waiting for server on " + url + " ...");
  // Listening is reported before requests are served, so a bound port alone does not mean the page
  // can load.
  if (!_wait_for_server(options.host, server->port())) {
    log().error("Server failed to start within timeout");
    see_log(log_file);
    return 1;
  }
  log().info("Server is ready — opening app window");
  if (!options.run_window) {
    log().warning(
        "Native window support is not available — opening the browser "
        "instead");
    return run_browser_mode(url, *server, options);
  }
  try {
    log().info("Opening the native window");
    // Returning means the window was closed; leaving the function then destroys the server object,
    // which stops it. If this throws instead, the server is still running and the browser takes
    // over at the same URL.
    options.run_window(WindowRequest{.url = url, .origin = origin});
    log().info("Window closed — shutting down");
    return 0;
  } catch (const std::exception& e) {
    log().warning(std::string(e.what()) + " — falling back to browser");
  }
  return run_browser_mode(url, *server, options);
}

}  // namespace tarven::gui
