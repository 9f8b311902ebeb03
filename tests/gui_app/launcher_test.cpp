/*
 * Tests the launcher from its parts up to whole runs: the port search, the wait for a healthy
 * server, the choice of the page folder, the server start and finally run_launcher. Real loopback
 * sockets are used. PortHolder occupies ports, StubServer plays a foreign server, and
 * free_port_run picks the numbers so that tests do not depend on fixed ports. In the whole runs,
 * callbacks in LauncherOptions replace the window and the browser. Those runs change process-wide
 * state such as log output, HOME and signal handlers, which each test has to put back.
 */
#include "gui_app/launcher.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/log.h"

namespace tarven::gui {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

// A socket on a loopback port: listening (answers probes) or only bound
// (probes are refused, yet nobody else can bind the port).
class PortHolder {
 public:
  // The socket sets no reuse option, so it holds the port exclusively. Failure is kept in ok_
  // instead of thrown, and free_port_run uses that to test whether a port is free.
  PortHolder(int port, bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) ==
              0 &&
          (!listening || ::listen(fd_, 4) == 0);
  }
  // Closing the socket gives the port back, so a holder must stay in scope as long as the port has
  // to look taken.
  ~PortHolder() { ::close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// The first of `count` adjacent loopback ports that are all free now.
int free_port_run(int count) {
  // A random start makes it unlikely that test processes running side by side pick the same ports.
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 60000);
  for (;;) {
    const int first = pick(random);
    bool all_free = true;
    // Each holder is a temporary that is destroyed at the end of the statement, so the ports are
    // free again on return. With first = 30000 and count = 2 it tries 30000 and 30001, and one
    // failure leads to a new random start.
    for (int port = first; port < first + count && all_free; ++port)
      all_free = PortHolder(port, false).ok();
    if (all_free) return first;
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(FindFreePort, SkipsAPortSomethingAnswersOn) {
  const int first = free_port_run(2);
  PortHolder busy(first, true);
  ASSERT_TRUE(busy.ok());
  // The last port belongs to the range: with two ports given, the second must still be found.
  EXPECT_EQ(first + 1, _find_free_port(HOST, first, first + 1));
}

// The result is then a port that is in use, so a caller cannot take it as proof that binding will
// work.
TEST(FindFreePort, FallsBackToTheFirstPortWhenAllAnswer) {
  const int first = free_port_run(2);
  PortHolder a(first, true);
  PortHolder b(first + 1, true);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(first, _find_free_port(HOST, first, first + 1));
}

// A stand-in server whose health route answers with `health_status`.
class StubServer {
 public:
  explicit StubServer(int health_status) {
    server_.Get("/gate/health", [health_status](const httplib::Request&,
                                                httplib::Response& res) {
      res.status = health_status;
    });
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html></html>", "text/html");
    });
    // Binding happens before the thread starts, so the port number chosen by the system is known
    // once the constructor returns.
    port_ = server_.bind_to_any_port(HOST);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the thread has begun listening does nothing, and the
    // thread would then wait in accept forever.
    while (!server_.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~StubServer() {
    // The order matters: stop() makes the listening call return, and only then can join() finish.
    // Destroying a thread that was not joined would end the process.
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(WaitForServer, ReadyAtOnceWhenHealthAnswers) {
  StubServer server(200);
  const auto start = Clock::now();
  EXPECT_TRUE(_wait_for_server(HOST, server.port(), std::chrono::seconds(5)));
  // The limit of 2 seconds lies well below the timeout of 5, so a version that sat out the whole
  // timeout would fail.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST(WaitForServer, RootCountsOnlyAfterTheDeadline) {
  // Health answers 503 while the root page works, so success can come only from the fallback to
  // the root. The lower time bound below shows that the fallback waits for the deadline.
  StubServer server(503);
  const auto start = Clock::now();
  EXPECT_TRUE(
      _wait_for_server(HOST, server.port(), std::chrono::milliseconds(700)));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(700));
}

TEST(WaitForServer, FalseWhenNothingAnswers) {
  const int port = free_port_run(1);
  EXPECT_FALSE(_wait_for_server(HOST, port, std::chrono::milliseconds(400)));
}

TEST(ResolveStaticDir, PrefersTheBundleOfTheShippedProgram) {
  testing::TempDir dir;
  const fs::path data = dir.path() / "share/tarven";
  const fs::path source = dir.path() / "src";
  struct Case {
    const char* name;
    bool shipped, bundle, source_dist;
    fs::path expected;
  };
  // The bundle counts only for a shipped program; a build tree goes to ui/dist even when a bundle
  // exists. With no usable folder the result is an empty path.
  const Case cases[] = {
      {"shipped with bundle", true, true, true, data / "ui_dist"},
      {"shipped without bundle", true, false, true, source / "ui/dist"},
      {"build tree ignores bundle", false, true, true, source / "ui/dist"},
      {"nothing built", false, false, false, fs::path()},
      {"shipped, nothing", true, false, false, fs::path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both trees are removed first, or a folder made for an earlier case would change the result
    // of the next one.
    fs::remove_all(dir.path() / "share");
    fs::remove_all(source);
    if (c.bundle) fs::create_directories(data / "ui_dist");
    if (c.source_dist) fs::create_directories(source / "ui/dist");
    const Layout layout{.shipped = c.shipped,
                        .data_dir = data,
                        .source_dir = source};
    EXPECT_EQ(c.expected, _resolve_static_dir(layout));
  }
}

TEST(LaunchServer, PassesOverAPortTakenBetweenProbeAndBind) {
  const int first = free_port_run(2);
  // Bound but not listening: the probe finds the port free, the bind fails.
  PortHolder taken(first, false);
  ASSERT_TRUE(taken.ok());
  util::log_silence(true);
  std::unique_ptr<BackgroundServer> server =
      _launch_server(HOST, first, first + 1);
  // Logging is switched back on before the assertion, because a failing ASSERT leaves the test at
  // once and would keep later tests silent.
  util::log_silence(false);
  ASSERT_NE(nullptr, server);
  EXPECT_EQ(first + 1, server->port());
  EXPECT_TRUE(_wait_for_server(HOST, server->port(), std::chrono::seconds(5)));
  server->stop();
  // stop() only has to start the shutdown; wait_finished() reports whether the server ended within
  // the time given.
  EXPECT_TRUE(server->wait_finished(std::chrono::seconds(5)));
}

TEST(LaunchServer, NothingWhenNoPortCanBeBound) {
  const int first = free_port_run(2);
  // One port is bound without listening and the other one listens, so both kinds of occupied port
  // must lead to no server.
  PortHolder a(first, false);
  PortHolder b(first + 1, true);
  ASSERT_TRUE(a.ok() && b.ok());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(nullptr, _launch_server(HOST, first, first + 1));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("No port from " + std::to_string(first) + " to " +
                             std::to_string(first + 1) + " on 127.0.0.1"));
}

// The stand-in listens with SO_REUSEPORT, as the HTTP library does by
// default; our server must still refuse to share its port.
TEST(LaunchServer, NeverSharesAPortWithAnotherServer) {
  StubServer other(200);
  util::log_silence(true);
  // The range is a single port, so there is no other one to move to. On Linux two sockets can
  // share a port if both set SO_REUSEPORT, so a null result shows that ours does not.
  std::unique_ptr<BackgroundServer> ours =
      _launch_server(HOST, other.port(), other.port());
  util::log_silence(false);
  EXPECT_EQ(nullptr, ours);
}

LauncherOptions options_on_free_ports(const Layout& layout) {
  // Three ports leave room for a test to block the first one and still have the launcher succeed.
  const int first = free_port_run(3);
  return LauncherOptions{.layout = layout,
                         .first_port = first,
                         .last_port = first + 2};
}

TEST(RunLauncher, WindowModeShowsOurServerAndEndsWithZero) {
  LauncherOptions options = options_on_free_ports({.source_dir = "/none"});
  PortHolder busy(options.first_port, true);
  WindowRequest shown;
  bool healthy = false;
  options.run_window = [&](const WindowRequest& request) {
    shown = request;
    // The request is sent from inside the window callback, which proves that the server already
    // answers when the window opens and keeps running while it is shown.
    httplib::Client client(request.origin);
    const auto res = client.Get("/gate/health");
    healthy = res && res->status == 200 &&
              res->body.find("\"ok\"") != std::string::npos;
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(0, run_launcher(options));
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The first port is held by busy, so the launcher must have moved on by one, and the URL and the
  // log must both name that port.
  const std::string port = std::to_string(options.first_port + 1);
  EXPECT_EQ("http://127.0.0.1:" + port + "/", shown.url);
  EXPECT_EQ("TARVEN Quality Gate", shown.title);
  EXPECT_EQ(1100, shown.width);
  EXPECT_EQ(600, shown.min_height);
  EXPECT_TRUE(healthy);
  for (const std::string& line : std::vector<std::string>{
           "[INFO] tarven.gui_app: TARVEN Quality Gate v0.4.0 starting...",
           "Using port " + port,
           "Waiting for server on http://127.0.0.1:" + port + "/ ...",
           "Server health check passed", "Server is ready — opening app window",
           "Window closed — shutting down"})
    EXPECT_THAT(log, HasSubstr(line));
}

TEST(RunLauncher, BrowserModeWhenTheWindowFailsUntilInterrupted) {
  LauncherOptions options = options_on_free_ports({.source_dir = "/none"});
  options.run_window = [](const WindowRequest&) {
    throw std::runtime_error("Cannot open display (DISPLAY is not set)");
  };
  std::string opened;
  options.open_browser = [&](const std::string& url) {
    opened = url;
    // Stands for Ctrl+C. The launcher must have installed its handler before it opens the browser,
    // since the default action would kill the test process.
    std::raise(SIGINT);
    return true;
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(0, run_launcher(options));
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Restores the default actions, so that a later interrupt ends the test program again.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  EXPECT_EQ("http://127.0.0.1:" + std::to_string(options.first_port) + "/",
            opened);
  EXPECT_THAT(log, HasSubstr("[WARNING] tarven.gui_app: Cannot open display "
                             "(DISPLAY is not set) — falling back to browser"));
  EXPECT_THAT(log, HasSubstr("Shutting down..."));
}

TEST(RunLauncher, ShippedProgramLogsToItsFileInTheHomeFolder) {
  testing::TempDir home;
  const char* old_home = std::getenv("HOME");
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", home.path().c_str(), 1);
  LauncherOptions options =
      options_on_free_ports({.shipped = true,
                             .data_dir = home.path() / "share",
                             .source_dir = "/none"});
  // Returns at once, like a window that is closed immediately, so the run goes straight to its
  // shutdown.
  options.run_window = [](const WindowRequest&) {};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(0, run_launcher(options));
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  // The shipped run sent the log to a file inside the temporary home; later tests that capture
  // stderr need it back.
  util::log_to_stderr();
  ::setenv("HOME", saved.c_str(), 1);
  const std::string log = read_file(home.path() / ".tarven/tarven-gui.log");
  EXPECT_THAT(log, HasSubstr("TARVEN Quality Gate v0.4.0 starting..."));
  EXPECT_THAT(log, HasSubstr("Window closed — shutting down"));
  // The log moves to the file and is not written to both places.
  EXPECT_THAT(stderr_text, Not(HasSubstr("starting...")));
}

TEST(RunLauncher, EndsWithOneAndPointsToTheLogWhenNoPortCanBeBound) {
  testing::TempDir home;
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", home.path().c_str(), 1);
  const int port = free_port_run(1);
  // The range holds just this one port, and it is bound without listening, so a probe finds no
  // server but the bind fails.
  PortHolder taken(port, false);
  bool window_opened = false;
  LauncherOptions options{
      .run_window = [&](const WindowRequest&) { window_opened = true; },
      .layout = {.shipped = true, .source_dir = "/none"},
      .first_port = port,
      .last_port = port};
  EXPECT_EQ(1, run_launcher(options));
  util::log_to_stderr();
  ::setenv("HOME", saved.c_str(), 1);
  // The run has to end before the window step, as there is no server to show.
  EXPECT_FALSE(window_opened);
  const fs::path log_file = home.path() / ".tarven/tarven-gui.log";
  // The error line carries the full path of the log file, built from the replaced HOME.
  EXPECT_THAT(
      read_file(log_file),
      HasSubstr("[ERROR] tarven.gui_app: See log: " + log_file.string()));
}

}  // namespace
}  // namespace tarven::gui
