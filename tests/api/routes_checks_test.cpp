/*
 * Tests the routes for checks, runs, baselines and diffs, mostly by handing requests straight to
 * App::handle without a socket. The fixture gives a test its own temporary project and a RunFiler
 * that files runs into it, so history can be set up without running a check. Answers are compared
 * by status and JSON body, and LogCapture collects the error lines that go with them. Tests that
 * need a complete check call write_project first, and the last one sends its requests through a
 * server, a thread and a client.
 */
#include <httplib.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "api/app.h"
#include "api/routes.h"
#include "support/run_history.h"
#include "api/server.h"
#include "support/temp_dir.h"
#include "util/json_io.h"
#include "util/log.h"

namespace tarven::api {
namespace {
namespace fs = std::filesystem;
using tarven::testing::TempDir;
using testing::finding;
using testing::RunFiler;

// Lines the process log receives while it lives.
class LogCapture {
 public:
  // Sends the log to a file in this object's own folder; the destructor switches back to stderr
  // before dir_ is destroyed. The target is shared by the process, so two captures must not
  // overlap: the end of one would cut off the other.
  LogCapture() { util::log_to_file(dir_.path() / "log.txt"); }
  ~LogCapture() { util::log_to_stderr(); }
  // Each line without its time stamp: "[ERROR] component: message".
  std::vector<std::string> lines() const {
    std::ifstream in(dir_.path() / "log.txt");
    std::vector<std::string> out;
    // The text from the bracket on is kept: in "T [ERROR] m" the match is at 1, so the copy starts
    // at 2. With no match, npos + 1 wraps to 0 and the whole line stays.
    for (std::string line; std::getline(in, line);)
      out.push_back(line.substr(line.find(" [") + 1));
    return out;
  }

 private:
  TempDir dir_;
};

std::string error_line(const std::string& message) {
  return "[ERROR] tarven.api.routes: " + message;
}

// A small project with two components, the first without an FMEA row.
void write_project(const TempDir& dir) {
  dir.write(".tarven.yml",
            "version: \"0.3\"\n"
            "project:\n  name: regulator\n  project_id: REG-1\n"
            "inputs:\n  bom: bom.csv\n  fmea: dfmea.xlsx\n");
  dir.write("bom.csv",
            "Reference,Value,Description\nU1,LDO,Regulator\n"
            "Q9,BSS138,Unlisted transistor\n");
  fs::copy_file(tarven::testing::repo_fixtures() / "shared" / "xlsx" /
                    "fmea_basic_en.xlsx",
                dir.path() / "dfmea.xlsx");
}

// Calls go through the application in this process, so a test sees the status and body without any
// transport in between. The members depend on their order: runs_ is built from the path of
// project_.
class ChecksRoutes : public ::testing::Test {
 protected:
  ChecksRoutes() { register_routes(app_.router()); }

  HttpResponse call(const std::string& method, const std::string& path,
                    const std::string& body = "",
                    std::multimap<std::string, std::string> query = {}) {
    return app_.handle(
        {.method = method, .path = path, .query = query, .body = body});
  }
  // GET or DELETE with the project folder as query parameter.
  HttpResponse on_project(const std::string& method, const std::string& path) {
    return call(method, path, "", {{"project_root", root()}});
  }
  HttpResponse post(const std::string& path, Json body) {
    return call("POST", path, body.dump());
  }
  std::string root() const { return project_.path().string(); }

  TempDir project_;
  RunFiler runs_{project_.path()};
  App app_{AppOptions{.allowed_origins = default_allowed_origins()}};
};

Json body_of(const HttpResponse& r) { return util::parse_json(r.body); }

TEST_F(ChecksRoutes, HealthNeedsNoProject) {
  const HttpResponse r = call("GET", "/gate/health");
  EXPECT_EQ(200, r.status);
  // The body is compared as text, which pins the key order and the version number; a new version
  // has to be entered here too.
  EXPECT_EQ(R"({"status":"ok","version":"0.4.0"})", r.body);
}

TEST_F(ChecksRoutes, ProjectFolderIsCheckedFirst) {
  const std::string missing = (project_.path() / "nowhere").string();
  struct Route {
    std::string method, path;
    bool body;
  };
  // The flag tells where the folder is passed: in the JSON body or in the query. run-1 does not
  // exist either, so getting the folder's message shows that the folder is judged before the run.
  const Route routes[] = {
      {"POST", "/gate/check", true},       {"GET", "/gate/history", false},
      {"GET", "/gate/run/run-1", false},   {"DELETE", "/gate/run/run-1", false},
      {"POST", "/gate/runs/delete", true}, {"GET", "/gate/baselines", false},
      {"POST", "/gate/diff", true},        {"GET", "/gate/project", false}};
  for (const Route& route : routes) {
    SCOPED_TRACE(route.method + " " + route.path);
    for (const auto& [value, status, detail] :
         {std::tuple<std::string, int, std::string>{"", 400,
                                                    "project_root is required"},
          {missing, 404, "Project root does not exist: " + missing}}) {
      HttpResponse r;
      if (route.body) {
        // An empty run list is refused only after the folder check.
        r = post(route.path,
                 {{"project_root", value}, {"run_ids", Json::array()}});
      } else {
        r = call(route.method, route.path, "", {{"project_root", value}});
      }
      EXPECT_EQ(status, r.status);
      EXPECT_EQ(Json({{"detail", detail}}), body_of(r));
    }
    // With no query parameter at all the status is 400, as for an empty value. A JSON body without
    // the key is refused earlier with 422, so the routes that take a body are left out.
    if (!route.body) {
      EXPECT_EQ(400, call(route.method, route.path).status);
    }
  }
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(ChecksRoutes, ProjectProbeAnswersWhatAFolderIsAndWritesNothing) {
  const Json plain = body_of(on_project("GET", "/gate/project"));
  EXPECT_EQ(false, plain["is_project"]);
  // rfind from position 0 can match at the start alone, which makes this a prefix test.
  EXPECT_EQ(0u, plain["message"].get<std::string>().rfind(
                    "No .tarven.yml in " + root(), 0));
  write_project(project_);
  const Json project = body_of(on_project("GET", "/gate/project"));
  EXPECT_EQ(true, project["is_project"]);
  EXPECT_TRUE(project["message"].is_null());
  EXPECT_FALSE(fs::exists(project_.path() / ".tarven"));
}

TEST_F(ChecksRoutes, BodiesThatDoNotFitAreRefusedBeforeTheRoute) {
  // The four bodies lack project_root, carry a trace_detail in the wrong case, lack run_ids and
  // are no JSON. A run_ids that is present but empty passes the parser and gets a 400 from the
  // route instead.
  EXPECT_EQ(422, call("POST", "/gate/check", "{}").status);
  EXPECT_EQ(422, post("/gate/check",
                      {{"project_root", root()}, {"trace_detail", "Detailed"}})
                     .status);
  EXPECT_EQ(422, post("/gate/runs/delete", {{"project_root", root()}}).status);
  EXPECT_EQ(422, call("POST", "/gate/diff", "not json").status);
  EXPECT_FALSE(fs::exists(project_.path() / ".tarven"));
}

TEST_F(ChecksRoutes, ListingsOfAFolderWithoutHistoryCreateNothing) {
  const HttpResponse history = on_project("GET", "/gate/history");
  EXPECT_EQ(200, history.status);
  EXPECT_EQ(R"({"runs":[]})", history.body);
  EXPECT_EQ(R"({"baselines":[]})", on_project("GET", "/gate/baselines").body);
  EXPECT_FALSE(fs::exists(project_.path() / ".tarven"));
}

TEST_F(ChecksRoutes, HistoryAndBaselinesListTheSummaries) {
  // The runs are listed in the order they were filed, oldest first, and both belong to one
  // baseline, whose run_count is therefore 2.
  const std::string first = runs_.file({finding("R1")}, 70);
  const std::string second = runs_.file({});
  const Json history = body_of(on_project("GET", "/gate/history"));
  ASSERT_EQ(2u, history["runs"].size());
  EXPECT_EQ(first, history["runs"][0]["run_id"]);
  EXPECT_EQ(second, history["runs"][1]["run_id"]);
  EXPECT_EQ(1, history["runs"][0]["violations_count"]);

  const Json baselines = body_of(on_project("GET", "/gate/baselines"));
  ASSERT_EQ(1u, baselines["baselines"].size());
  EXPECT_EQ(2, baselines["baselines"][0]["run_count"]);
}

TEST_F(ChecksRoutes, RunIsReadExactlyAsStored) {
  const std::string id = runs_.file({finding("Widerstand 10 kΩ")});
  const HttpResponse r = on_project("GET", "/gate/run/" + id);
  EXPECT_EQ(200, r.status);
  const auto stored = util::read_json_file(project_.path() / ".tarven" /
                                           "runs" / (id + ".json"));
  ASSERT_TRUE(stored);
  // Key order kept; what the gate decided follows the artifact's own keys.
  Json body = body_of(r);
  // std::prev on the end of an empty object is undefined, so emptiness is ruled out first.
  ASSERT_FALSE(body.empty());
  EXPECT_EQ("record", std::prev(body.end()).key());
  // record is added to the answer and is not in the file. Once it is taken away, the two dumps
  // must agree, and that includes the key order.
  body.erase("record");
  EXPECT_EQ(stored->dump(), body.dump());
}

TEST_F(ChecksRoutes, IdsThatNameNoRunAreNotFound) {
  runs_.file({});
  LogCapture log;
  // An id that would leave the runs folder must not reach the manifest.
  for (const std::string id :
       {"run-20990101-000000-000000", "..", ".", "..\\manifest", "manifest"}) {
    // GET and DELETE must give the same answer for an unknown id and for one with dots or a
    // Windows separator, so the reply does not tell them apart.
    SCOPED_TRACE(id);
    for (const char* method : {"GET", "DELETE"}) {
      const HttpResponse r = on_project(method, "/gate/run/" + id);
      EXPECT_EQ(404, r.status);
      EXPECT_EQ(Json({{"detail", "Run not found: " + id}}), body_of(r));
    }
  }
  EXPECT_TRUE(fs::exists(project_.path() / ".tarven" / "manifest.json"));
  // A run that is not found is an ordinary answer, so no error line is written.
  EXPECT_TRUE(log.lines().empty());
}

// A stored file that is not an artifact is no run; one whose members the
// record reads have other kinds fails as the document's reading did.
TEST_F(ChecksRoutes, DamagedRunFilesAnswerAsBefore) {
  runs_.file({});
  struct Case {
    const char* stored;
    int status;
    std::string detail;
  };
  // The rows are a text cut short, an object without members, null, a string with a byte that is
  // not UTF-8, and an object whose timestamp is a number. The first four count as no run; the last
  // is taken for a run and fails when the timestamp is read as a string.
  const Case cases[] = {
      {"{\"run_id\": ", 404, "Run not found: run-damaged"},
      {"{}", 404, "Run not found: run-damaged"},
      {"null", 404, "Run not found: run-damaged"},
      {"{\"message\": \"\xFF\"}", 404, "Run not found: run-damaged"},
      {R"({"project": {"baseline_id": "B-1"}, "timestamp": 5})", 500,
       "Error reading run artifact: [json.exception.type_error.302] type must "
       "be string, but is number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // The file is written straight into the runs folder without a manifest entry, so the answer
    // depends on the file alone.
    project_.write(".tarven/runs/run-damaged.json", c.stored);
    LogCapture log;
    const HttpResponse r = on_project("GET", "/gate/run/run-damaged");
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(Json({{"detail", c.detail}}), body_of(r));
  }
}

TEST_F(ChecksRoutes, DeletingARunTwice) {
  const std::string id = runs_.file({});
  const HttpResponse first = on_project("DELETE", "/gate/run/" + id);
  EXPECT_EQ(200, first.status);
  EXPECT_EQ(Json({{"deleted", id}}), body_of(first));
  EXPECT_FALSE(
      fs::exists(project_.path() / ".tarven" / "runs" / (id + ".json")));
  EXPECT_EQ(404, on_project("DELETE", "/gate/run/" + id).status);
  EXPECT_EQ(R"({"runs":[]})", on_project("GET", "/gate/history").body);
}

TEST_F(ChecksRoutes, BatchDeletionCountsOnlyListedRuns) {
  const std::string a = runs_.file({});
  const std::string b = runs_.file({});
  const std::string kept = runs_.file({});

  const HttpResponse empty =
      post("/gate/runs/delete",
           {{"project_root", root()}, {"run_ids", Json::array()}});
  EXPECT_EQ(400, empty.status);
  EXPECT_EQ(Json({{"detail", "run_ids is required"}}), body_of(empty));

  const Json unknown = {"run-20990101-000000-000000", "../manifest"};
  EXPECT_EQ(Json({{"deleted_count", 0}}),
            body_of(post("/gate/runs/delete",
                         {{"project_root", root()}, {"run_ids", unknown}})));
  // Four ids give a count of 2: a and b are deleted, run-unknown matches nothing, and the repeated
  // a is not counted again.
  EXPECT_EQ(Json({{"deleted_count", 2}}),
            body_of(post("/gate/runs/delete",
                         {{"project_root", root()},
                          {"run_ids", {a, "run-unknown", b, a}}})));
  const Json history = body_of(on_project("GET", "/gate/history"));
  ASSERT_EQ(1u, history["runs"].size());
  EXPECT_EQ(kept, history["runs"][0]["run_id"]);
}

TEST_F(ChecksRoutes, DiffComparesTheLatestRunWithTheOneBefore) {
  LogCapture log;
  const HttpResponse none = post("/gate/diff", {{"project_root", root()}});
  EXPECT_EQ(404, none.status);
  EXPECT_EQ(Json({{"detail", "No runs found for project"}}), body_of(none));
  EXPECT_EQ(std::vector<std::string>{error_line("Diff validation error: No "
                                                "runs found for project")},
            log.lines());

  const std::string first = runs_.file({finding("R1"), finding("R2")});
  // With a single run there is nothing to compare with: base_run_id is empty and the counts stay
  // 0, so R1 and R2 are not reported as new.
  const HttpResponse one = post("/gate/diff", {{"project_root", root()}});
  EXPECT_EQ(200, one.status);
  EXPECT_EQ(
      R"({"base_run_id":"","current_run_id":")" + first +
          R"(","new_count":0,"resolved_count":0,"persistent_count":0,)"
          R"("new_findings":[],"resolved_findings":[],"persistent_findings":[]})",
      one.body);

  // From {R1, R2} to {R1, U3}: U3 is new, R2 is resolved and R1 persists, which gives the three
  // counts of 1 below.
  const std::string second = runs_.file({finding("R1"), finding("U3")});
  // A null run_id stands for the latest run, and the baseline "latest" for the run before it.
  const Json two = body_of(post(
      "/gate/diff",
      {{"project_root", root()}, {"run_id", nullptr}, {"baseline", "latest"}}));
  std::vector<std::string> keys;
  for (const auto& [key, value] : two.items()) keys.push_back(key);
  EXPECT_EQ((std::vector<std::string>{
                "base_run_id", "current_run_id", "new_count", "resolved_count",
                "persistent_count", "new_findings", "resolved_findings",
                "persistent_findings"}),
            keys);  // the delta's schema_version is not sent
  EXPECT_EQ(first, two["base_run_id"]);
  EXPECT_EQ(second, two["current_run_id"]);
  EXPECT_EQ(1, two["new_count"]);
  EXPECT_EQ(1, two["resolved_count"]);
  EXPECT_EQ(1, two["persistent_count"]);
  EXPECT_EQ(finding("U3").finding_key, two["new_findings"][0]["finding_key"]);

  // A baseline id does not work in place of a run id here: no artifact is loaded for it, so the
  // answer is 404.
  const HttpResponse by_baseline_id = post(
      "/gate/diff", {{"project_root", root()}, {"baseline", "B-20260325-001"}});
  EXPECT_EQ(404, by_baseline_id.status);
  EXPECT_EQ(Json({{"detail", "Could not load run artifacts"}}),
            body_of(by_baseline_id));
}

TEST_F(ChecksRoutes, UnreadableHistoryAnswers500WithItsLogLine) {
  const std::string id = runs_.file({});
  project_.write(".tarven/manifest.json", "[1, 2");
  std::string cause;
  {
    // The first call is there to learn the cause, so that its full wording need not be written
    // into the table. The block closes this capture before the loop opens its own.
    LogCapture quiet;
    const Json first = body_of(on_project("GET", "/gate/history"));
    cause = first["detail"].get<std::string>().substr(
        std::string("Error reading history: ").size());
  }
  // The prefix is checked so that an empty or unrelated cause cannot make the comparisons below
  // pass.
  ASSERT_EQ(0u, cause.rfind("Cannot load manifest: ", 0)) << cause;

  struct Case {
    std::function<HttpResponse()> call;
    std::string detail, log;
  };
  // The requests are held as functions so that they run inside the loop, under that row's own
  // capture. The five routes share the cause and differ in the prefixes of the answer and of the
  // log line.
  const Case cases[] = {
      {[&] { return on_project("GET", "/gate/history"); },
       "Error reading history: ", "History retrieval error: "},
      {[&] { return on_project("GET", "/gate/baselines"); },
       "Error reading baselines: ", "Baselines retrieval error: "},
      {[&] { return on_project("DELETE", "/gate/run/" + id); },
       "Error deleting run: ", "Run deletion error: "},
      {[&] {
         return post("/gate/runs/delete",
                     {{"project_root", root()}, {"run_ids", {id}}});
       },
       "Error deleting runs: ", "Batch run deletion error: "},
      {[&] {
         return post("/gate/diff", {{"project_root", root()}});
       },
       "Error computing diff: ", "Diff computation error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    LogCapture log;
    const HttpResponse r = c.call();
    EXPECT_EQ(500, r.status);
    EXPECT_EQ(Json({{"detail", c.detail + cause}}), body_of(r));
    EXPECT_EQ(std::vector<std::string>{error_line(c.log + cause)}, log.lines());
  }
  // Reading one run needs no manifest.
  EXPECT_EQ(200, on_project("GET", "/gate/run/" + id).status);
}

TEST_F(ChecksRoutes, CheckAnswersThePipelinesFailureUnchanged) {
  LogCapture log;
  const HttpResponse r = post("/gate/check", {{"project_root", root()}});
  EXPECT_EQ(500, r.status);
  const std::string detail = body_of(r)["detail"];
  // Unlike the routes in the table above, this one puts no prefix of its own before the cause in
  // the answer; the log line does get one.
  EXPECT_EQ(0u, detail.rfind("Config load failed: ", 0)) << detail;
  EXPECT_EQ(std::vector<std::string>{error_line("Gate check error: " + detail)},
            log.lines());
}

TEST_F(ChecksRoutes, CheckFilesARunAndAnswersItsResult) {
  write_project(project_);
  // fail_on_new_errors is set while there is no earlier run, and the check must still succeed with
  // a null delta.
  const HttpResponse r = post(
      "/gate/check", {{"project_root", root()}, {"fail_on_new_errors", true}});
  ASSERT_EQ(200, r.status) << r.body;
  const Json body = body_of(r);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(
      (std::vector<std::string>{"run_id", "score", "verdict", "gate_verdict",
                                "delta", "violations_count", "decision_trace"}),
      keys);
  EXPECT_TRUE(body["delta"].is_null());
  EXPECT_TRUE(body["gate_verdict"].contains("verdict"));
  EXPECT_GT(body["violations_count"], 0);

  const std::string run_id = body["run_id"];
  const Json stored = body_of(on_project("GET", "/gate/run/" + run_id));
  EXPECT_EQ(run_id, stored["run_id"]);
  EXPECT_EQ(body["score"], stored["score"]);
  EXPECT_EQ(body["violations_count"], Json(stored["violations"].size()));

  const Json again = body_of(post(
      "/gate/check", {{"project_root", root()}, {"compare_latest", true}}));
  // This second check compares with the run filed above, and it files one of its own, so history
  // holds two.
  ASSERT_TRUE(again["delta"].is_object()) << again.dump();
  EXPECT_EQ(run_id, again["delta"]["base_run_id"]);
  EXPECT_EQ(2u, body_of(on_project("GET", "/gate/history"))["runs"].size());
}

TEST_F(ChecksRoutes, ApiDescriptionNamesParametersAndModels) {
  const Json paths = app_.openapi()["paths"];
  struct Case {
    std::string path, method, query, request, response;
  };
  const std::string none;
  // An empty field means that the route must have no such query parameter or named model.
  const Case cases[] = {
      {"/gate/health", "get", none, none, none},
      {"/gate/check", "post", none, "CheckRequest", "CheckResponse"},
      {"/gate/history", "get", "project_root", none, "HistoryResponse"},
      {"/gate/run/{run_id}", "get", "project_root", none, none},
      {"/gate/run/{run_id}", "delete", "project_root", none, none},
      {"/gate/runs/delete", "post", none, "DeleteRunsBatchRequest", none},
      {"/gate/baselines", "get", "project_root", none, none},
      {"/gate/diff", "post", none, "DiffRequest", "DiffResponse"},
  };
  const std::string schemas = "#/components/schemas/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    ASSERT_TRUE(paths.contains(c.path) && paths[c.path].contains(c.method));
    const Json op = paths[c.path][c.method];
    // Path parameters such as run_id can stand in the same list, so entries are filtered by where
    // they are sent.
    std::vector<std::string> query;
    for (const Json& p : op.value("parameters", Json::array())) {
      if (p["in"] == "query") {
        query.push_back(p["name"]);
        EXPECT_TRUE(p["required"].get<bool>());
      }
    }
    EXPECT_EQ(c.query.empty() ? std::vector<std::string>{}
                              : std::vector<std::string>{c.query},
              query);
    // A schema that names no model has no $ref and reads as an empty string, which matches an
    // empty field in the table.
    EXPECT_EQ(
        c.request.empty() ? "" : schemas + c.request,
        op.contains("requestBody")
            ? op["requestBody"]["content"]["application/json"]["schema"].value(
                  "$ref", "")
            : "");
    EXPECT_EQ(
        c.response.empty() ? "" : schemas + c.response,
        op["responses"]["200"]["content"]["application/json"]["schema"].value(
            "$ref", ""));
  }
}

TEST(ChecksOverHttp, ChecksAProjectAndListsItsHistory) {
  TempDir project;
  write_project(project);
  App app(AppOptions{.allowed_origins = default_allowed_origins()});
  register_routes(app.router());
  HttpServer server(app);
  const int port = server.bind("127.0.0.1", 0);
  // The thread uses server by reference, so it has to be joined before server goes out of scope.
  std::thread serving([&] { server.listen(); });

  httplib::Client client("127.0.0.1", port);
  const std::string root = project.path().string();
  auto check = client.Post("/gate/check", Json({{"project_root", root}}).dump(),
                           "application/json");
  ASSERT_TRUE(check);
  EXPECT_EQ(200, check->status) << check->body;
  const std::string run_id = util::parse_json(check->body)["run_id"];

  auto history =
      client.Get("/gate/history", httplib::Params{{"project_root", root}},
                 httplib::Headers{});
  ASSERT_TRUE(history);
  EXPECT_EQ(200, history->status);
  EXPECT_EQ(run_id, util::parse_json(history->body)["runs"][0]["run_id"]);

  // The run's answer crosses the wire whole, head and body sent apart.
  auto run =
      client.Get("/gate/run/" + run_id, httplib::Params{{"project_root", root}},
                 httplib::Headers{});
  ASSERT_TRUE(run);
  EXPECT_EQ(200, run->status);
  EXPECT_EQ("application/json", run->get_header_value("Content-Type"));
  // The same request answered in this process gives the expected body, so a byte lost or changed
  // on the wire would show.
  EXPECT_EQ(app.handle({.method = "GET",
                        .path = "/gate/run/" + run_id,
                        .query = {{"project_root", root}}})
                .body,
            run->body);

  auto missing = client.Get("/gate/run/run-none?project_root=" + root);
  ASSERT_TRUE(missing);
  EXPECT_EQ(404, missing->status);
  EXPECT_EQ(R"({"detail":"Run not found: run-none"})", missing->body);

  client.stop();
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace tarven::api
