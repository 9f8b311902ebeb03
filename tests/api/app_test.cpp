/*
 * Exercises the HTTP application from request to answer, mostly without a socket: a request struct
 * goes into App::handle, and the status, body and headers that come back are compared with tables
 * of cases. The UiApp fixture puts a folder of static files beside the API routes, so its tests
 * show which of the two answers a path; other tests build an App with just the options they need.
 * Gate paths answer only once register_routes has filled the router. The server test puts an App
 * behind HttpServer on a second thread and talks to it with real clients, which fixes the order
 * bind, listen, stop, join.
 */
#include "api/app.h"

#include <httplib.h>

#include <thread>

#include <gtest/gtest.h>

#include "api/routes.h"
#include "api/server.h"
#include "support/temp_dir.h"

namespace tarven::api {
namespace {
namespace fs = std::filesystem;

class UiApp : public ::testing::Test {
 protected:
  // The files are written before the App is built because the presence of the assets folder is
  // settled at construction. Both folders are declared before app_, so they are destroyed after it
  // and outlive the app that reads from them.
  UiApp() {
    ui_.write("index.html", "<html>start</html>");
    ui_.write("favicon.ico", "icon");
    ui_.write("assets/app.js", "js");
    // Has the same path as an API route: if files were looked up before routes, GET /gate/health
    // would answer "shadow" instead of the status JSON.
    ui_.write("gate/health", "shadow");
    // Lies outside the served folder so that a path climbing out of ui_ has a real file to hit.
    // Without it, an escape would find nothing and the test would prove little.
    outside_.write("secret.txt", "secret");
    app_ = std::make_unique<App>(
        AppOptions{.allowed_origins = default_allowed_origins(),
                   .static_dir = ui_.path()});
    register_routes(app_->router());
  }

  HttpResponse get(const std::string& path,
                   std::map<std::string, std::string> headers = {}) {
    return app_->handle({.method = "GET", .path = path, .headers = headers});
  }

  testing::TempDir ui_;
  testing::TempDir outside_;
  std::unique_ptr<App> app_;
};

TEST_F(UiApp, ServesFilesAndFallsBackToStartPage) {
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // Built from the other folder's last name component: seen from ui_ it reads
  // ../<name>/secret.txt, which is the secret file when both folders share a parent.
  const std::string escape =
      "/../" + outside_.path().filename().string() + "/secret.txt";
  // A miss has two outcomes. Outside /assets/ it gives the start page with 200, so that a
  // client-side route can be opened directly; below /assets/ it gives 404, so a missing script is
  // not answered with HTML. The two climbing paths follow the same split by their prefix, and
  // neither may return "secret".
  const Case cases[] = {
      {"/", 200, "<html>start</html>"},
      {"/favicon.ico", 200, "icon"},
      {"/assets/app.js", 200, "js"},
      {"/reviews/42", 200, "<html>start</html>"},  // a client-side route
      {escape, 200, "<html>start</html>"},
      {"/assets/../../" + outside_.path().filename().string() + "/secret.txt",
       404, R"({"detail":"Not Found"})"},
      {"/assets/missing.js", 404, R"({"detail":"Not Found"})"},
      {"/gate/check", 200, "<html>start</html>"},  // POST-only route
      {"/gate/health", 200, R"({"status":"ok","version":"0.4.0"})"},
      {"/assets", 200, "<html>start</html>"},  // not below the static folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpResponse r = get(c.path);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.body, r.body);
  }
  EXPECT_EQ("image/vnd.microsoft.icon", get("/favicon.ico").content_type);
  // With a static folder, a POST to a path no route owns gives 405; the app without one answers
  // the same request with 404, as ApiWithoutUi shows.
  EXPECT_EQ(405, app_->handle({.method = "POST", .path = "/reviews"}).status);
}

TEST_F(UiApp, RangesOnlyForFilesAndOneAtATime) {
  // Each byte equals its own offset, so a body shows directly which part was sent: bytes=2-4 gives
  // "234", and bytes=-2, the last two, gives "89". The file is written after the app was built and
  // must still be found.
  ui_.write("digits.txt", "0123456789");
  // Returns the first header whose name matches exactly, letter case included. The marker "(none)"
  // keeps a missing header apart from an empty one.
  const auto header = [](const HttpResponse& r, const std::string& name) {
    for (const auto& [key, value] : r.headers)
      if (key == name) return value;
    return std::string("(none)");
  };
  std::string many = "bytes=0-0";
  // Appends 2,499 ranges to the first: 1-9, 2-9 up to 9-9, then 0-9 and round again. Each would be
  // valid alone for a ten-byte file, so it is their being several that makes the app send the
  // whole file with 200.
  for (int i = 1; i < 2500; ++i) many += "," + std::to_string(i % 10) + "-9";
  struct Case {
    std::string path, range;
    int status;
    std::string body, content_range;
  };
  // The last valid offset is 9, so bytes=10- starts one past the end and gets 416, with the size
  // alone in Content-Range. A route's answer ignores the range and stays a full 200.
  const Case cases[] = {
      {"/digits.txt", "bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"/digits.txt", "bytes=-2", 206, "89", "bytes 8-9/10"},
      {"/digits.txt", many, 200, "0123456789", "(none)"},  // not 2,500 copies
      {"/digits.txt", "bytes=10-", 416, R"({"detail":"Range Not Satisfiable"})",
       "bytes */10"},
      {"/gate/health", "bytes=0-1", 200, R"({"status":"ok","version":"0.4.0"})",
       "(none)"},
  };
  for (const Case& c : cases) {
    // Cut to 20 characters because the many-range header is 10,005 characters long and would swamp
    // a failure message.
    SCOPED_TRACE(c.path + " " + c.range.substr(0, 20));
    const HttpResponse r = get(c.path, {{"range", c.range}});
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.body, r.body);
    EXPECT_EQ(c.content_range, header(r, "Content-Range"));
  }
  // Files announce range support even when no range was asked for; route answers do not.
  EXPECT_EQ("bytes", header(get("/digits.txt"), "Accept-Ranges"));
  EXPECT_EQ("(none)", header(get("/gate/health"), "Accept-Ranges"));
  // If-Range asks for the part only if the file is unchanged, which a file
  // without validators cannot show: the whole file.
  EXPECT_EQ(
      200,
      get("/digits.txt", {{"range", "bytes=0-1"}, {"if-range", "x"}}).status);
}

TEST_F(UiApp, AssetsFolderIsSettledWhenTheAppIsBuilt) {
  testing::TempDir later;
  later.write("index.html", "<html>start</html>");
  App app(AppOptions{.static_dir = later.path()});
  // Has to come after the App is built. Written earlier, the folder would be known to the app and
  // the missing script below would give 404 instead of the start page.
  later.write("assets/app.js", "js");
  const auto get_from = [](App& a, const std::string& path) {
    return a.handle({.method = "GET", .path = path});
  };
  // No assets folder when built: the fallback answers, files included.
  EXPECT_EQ("js", get_from(app, "/assets/app.js").body);
  EXPECT_EQ("<html>start</html>", get_from(app, "/assets/missing.js").body);

  // The reverse case: this app was built with the folder in place, so /assets/ keeps its strict
  // handling after the folder is gone and does not drop back to the start page.
  fs::remove_all(ui_.path() / "assets");
  const HttpResponse gone = get("/assets/app.js");
  EXPECT_EQ(404, gone.status);
  EXPECT_EQ(R"({"detail":"Not Found"})", gone.body);
}

// Without a static folder, a path that exists under another method gives 405, while an unknown
// path gives 404, "/" included.
TEST(ApiWithoutUi, WrongMethodIsRefusedNotLost) {
  App app(AppOptions{.allowed_origins = default_allowed_origins()});
  register_routes(app.router());
  struct Case {
    std::string method, path;
    int status;
  };
  const Case cases[] = {
      {"GET", "/gate/check", 405},
      {"DELETE", "/gate/health", 405},
      {"POST", "/gate/run/r1", 405},
      {"GET", "/gate/nothing", 404},
      {"GET", "/", 404},
      {"POST", "/reviews", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const HttpResponse r = app.handle({.method = c.method, .path = c.path});
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.status == 405 ? R"({"detail":"Method Not Allowed"})"
                              : R"({"detail":"Not Found"})",
              r.body);
  }
}

TEST(SenderChecks, HostAndOriginMustNameTheServer) {
  // Bound to every interface: the names the server is known by are still
  // the only ones admitted, and a page's origin is judged against them, not
  // against the Host the request itself carries.
  App app(AppOptions{.allowed_origins = default_allowed_origins(),
                     .machine_names = {"bench-host", "192.168.7.20"},
                     .allowed_hosts = {"Review.Example.org"}});
  register_routes(app.router());
  app.set_listen_address("0.0.0.0", 8123);
  struct Case {
    std::string host, origin;
    int status;
  };
  const Case cases[] = {
      {"", "", 200},
      {"127.0.0.1:8123", "", 200},
      {"localhost:8123", "", 200},
      {"[::1]:8123", "", 200},
      {"0.0.0.0:8123", "", 200},             // the listen address
      {"bench-host:8123", "", 200},          // the machine's name
      {"192.168.7.20:8123", "", 200},        // one of its addresses
      {"review.example.org:8123", "", 200},  // ALLOWED_HOSTS, any case
      {"BENCH-HOST.:8123", "", 200},
      {"rebound.example:8123", "", 403},
      {"rebound.example:8123", "http://rebound.example:8123", 403},
      // A rebound page names its own host as the origin: no longer enough.
      {"localhost:8123", "http://rebound.example:8123", 403},
      {"localhost:8123", "http://localhost:8123", 200},
      {"bench-host:8123", "http://192.168.7.20:8123", 200},
      {"localhost:8123", "http://localhost:9999", 403},  // another port
      {"localhost:8123", "https://localhost:8123", 403},
      {"localhost:8123", "http://localhost:8123/x", 403},
      {"localhost:8123", "http://localhost:5173", 200},  // ALLOWED_ORIGINS
      {"localhost:8123", "http://evil.example", 403},
      {"localhost:8123", "null", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " / " + c.origin);
    std::map<std::string, std::string> headers;
    // An empty cell leaves the header out instead of sending an empty one; the first row thus
    // shows that a request with neither header is admitted.
    if (!c.host.empty()) headers["host"] = c.host;
    if (!c.origin.empty()) headers["origin"] = c.origin;
    const HttpResponse r = app.handle(
        {.method = "GET", .path = "/gate/health", .headers = headers});
    EXPECT_EQ(c.status, r.status);
    if (c.status == 403) {
      // Rows whose host starts with "rebound" expect the host text, even the one with a foreign
      // origin as well, so the host has to be judged before the origin.
      EXPECT_EQ(c.host.rfind("rebound", 0) == 0
                    ? R"({"detail":"Host not allowed"})"
                    : R"({"detail":"Origin not allowed"})",
                r.body);
    }
  }
}

TEST_F(UiApp, AllowedOriginsGetCorsHeaders) {
  const HttpResponse allowed =
      get("/gate/health", {{"origin", "http://localhost:5173"}});
  EXPECT_EQ(200, allowed.status);
  // Name and value must both match, so the answer has to name the asking origin itself; a "*"
  // would fail here.
  EXPECT_NE(
      allowed.headers.end(),
      std::find(allowed.headers.begin(), allowed.headers.end(),
                std::pair<std::string, std::string>(
                    "Access-Control-Allow-Origin", "http://localhost:5173")));
  // Pages that are not the API's may be framed by anything; only /gate is
  // guarded by the origin.
  EXPECT_EQ(200, get("/", {{"origin", "http://evil.example"}}).status);
}

TEST(AppOptions, AllowedHostsAreTrimmedAndEmptyEntriesDropped) {
  // The input splits into four pieces, " a.example", " ", "b.example " and an empty one; trimming
  // leaves two with content.
  EXPECT_EQ((std::vector<std::string>{"a.example", "b.example"}),
            split_allowed_hosts(" a.example, ,b.example ,"));
  // The brackets stay and mark where the address ends, so the colons inside it are not taken for
  // the start of a port.
  EXPECT_EQ("[::1]", host_name_of("[::1]:8001"));
  // Lower-casing and dropping the final dot bring different spellings of a host to one form, as
  // needed for BENCH-HOST.:8123 in the table above.
  EXPECT_EQ("review.example", host_name_of("Review.Example.:80"));
}

TEST_F(UiApp, AnswersPreflightOnlyForAllowedOrigins) {
  const HttpResponse ok = app_->handle(
      {.method = "OPTIONS",
       .path = "/gate/check",
       .headers = {{"origin", "http://127.0.0.1:5173"},
                   {"access-control-request-method", "POST"},
                   {"access-control-request-headers", "content-type"}}});
  EXPECT_EQ(200, ok.status);
  const HttpResponse refused =
      app_->handle({.method = "OPTIONS",
                    .path = "/gate/check",
                    .headers = {{"origin", "http://evil.example"},
                                {"access-control-request-method", "POST"}}});
  // A refused preflight gets 400, unlike the 403 an ordinary request to /gate/health gets for a
  // foreign origin.
  EXPECT_EQ(400, refused.status);
}

TEST(AppOptions, OriginsAreSplitAtEveryComma) {
  ::setenv("ALLOWED_ORIGINS", "http://a:1, http://b:2", 1);
  ::setenv("TARVEN_STATIC_DIR", "/etc/hostname", 1);  // a file, not a folder
  // The variables have to be set before this call and are removed right after it, so that later
  // tests in the same process do not see them.
  const AppOptions options = options_from_environment();
  ::unsetenv("ALLOWED_ORIGINS");
  ::unsetenv("TARVEN_STATIC_DIR");
  // The blank after the comma stays in the second entry; split_allowed_hosts, by contrast, trims
  // its entries.
  EXPECT_EQ((std::vector<std::string>{"http://a:1", " http://b:2"}),
            options.allowed_origins);
  EXPECT_TRUE(options.static_dir.empty());
}

TEST(HttpServer, ServesOverRealConnections) {
  App app(AppOptions{.allowed_origins = default_allowed_origins()});
  register_routes(app.router());
  HttpServer server(app);
  // Port 0 lets the system pick a free port, and bind returns the number the clients need, so it
  // has to run before they are created.
  const int port = server.bind("127.0.0.1", 0);
  std::thread serving([&] { server.listen(); });

  httplib::Client idle("127.0.0.1", port);  // keeps its connection open
  idle.set_keep_alive(true);
  ASSERT_TRUE(idle.Get("/gate/health"));
  httplib::Client other("127.0.0.1", port);
  // Sent while the first client still holds its connection: a server occupied by one open
  // connection would leave this request waiting.
  auto health = other.Get("/gate/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(200, health->status);
  EXPECT_EQ(R"({"status":"ok","version":"0.4.0"})", health->body);

  // A browser accepts brotli and gzip; the answer comes back as it is, so a
  // large one is not held up by compressing it.
  auto plain =
      other.Get("/gate/health", {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->has_header("Content-Encoding"));
  EXPECT_EQ("application/json", plain->get_header_value("Content-Type"));
  EXPECT_EQ(R"({"status":"ok","version":"0.4.0"})", plain->body);

  // The escapes decode to "/gate/../gate/health". Collapsing the dots would reach the health route
  // and give 200, so 404 shows that the path is not folded into a valid one.
  auto encoded = other.Get("/gate/%2e%2e/gate/health");
  ASSERT_TRUE(encoded);
  EXPECT_EQ(404, encoded->status);

  // POST with query parameters only and no Content-Length, as curl -X POST
  // sends it: answered by the route, not refused for a missing body.
  {
    httplib::Client raw("127.0.0.1", port);
    httplib::Request bare;
    bare.method = "POST";
    bare.path = "/gate/waiver?check_id=COVERAGE_GAP";
    auto answered = raw.send(bare);
    ASSERT_TRUE(answered);
    // Only check_id is given, so this 400 comes from the route's own check of its three
    // parameters, which shows that the request got that far.
    EXPECT_EQ(400, answered->status);
    EXPECT_EQ(R"({"detail":"check_id, entity, and approved_by are required"})",
              answered->body);
  }

  // Ten bytes over the limit, and not valid JSON either, so the 413 shows that size decides before
  // content.
  const std::string big(MAX_REQUEST_BODY + 10, 'x');
  auto too_big = other.Post("/gate/check", big, "application/json");
  ASSERT_TRUE(too_big);
  EXPECT_EQ(413, too_big->status);

  idle.stop();  // otherwise stop() waits out the keep-alive time-out
  other.stop();
  // Stopping has to precede the join: listen() runs on the other thread, and joining first would
  // wait for a loop nobody has ended.
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace tarven::api
