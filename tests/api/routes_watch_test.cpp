// The revision compare and the watch of the open project over HTTP.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "api/app.h"
#include "api/routes.h"
#include "app/gate_check.h"
#include "support/temp_dir.h"
#include "util/json_io.h"
#include "util/log.h"

namespace tarven::api {
namespace {
namespace fs = std::filesystem;
using tarven::testing::TempDir;

// Points into the source tree through a path set at build time. Tests should only read from there;
// what they change belongs in the fixture's copy.
fs::path example(const char* name) {
  return fs::path(TARVEN_SOURCE_DIR) / "examples" / name;
}

Json body_of(const HttpResponse& r) { return util::parse_json(r.body); }

std::vector<std::string> entities(const Json& results) {
  std::vector<std::string> out;
  for (const Json& r : results)
    out.push_back(r.at("entity_id").get<std::string>());
  return out;
}

// Works on a temporary copy of the demo project, because tests overwrite its BOM. `app_` is
// declared last and so destroyed first, which keeps the folder in place for as long as the app
// exists.
class LiveReviewRoutes : public ::testing::Test {
 protected:
  LiveReviewRoutes() {
    util::log_silence(true);
    register_routes(app_.router());
    fs::copy(example("demo-project"), project_.path(),
             fs::copy_options::recursive);
  }
  ~LiveReviewRoutes() override { util::log_silence(false); }

  HttpResponse post(const std::string& path, const Json& body) {
    return app_.handle({.method = "POST", .path = path, .body = body.dump()});
  }
  HttpResponse on_project(const std::string& method, long long after = 0) {
    return app_.handle({.method = method,
                        .path = "/gate/watch",
                        .query = {{"project_root", root()},
                                  {"after", std::to_string(after)}}});
  }
  // Takes `sides` by value, since it adds the project root and the callers' case tables must stay
  // as they are. It overwrites any root given, so a test of a bad root has to use `post`.
  HttpResponse compare(Json sides) {
    sides["project_root"] = root();
    return post("/gate/change-check", sides);
  }
  std::string root() const { return project_.path().string(); }

  TempDir project_;
  App app_{AppOptions{.allowed_origins = default_allowed_origins()}};
};

TEST_F(LiveReviewRoutes, ComparesTwoRevisionFolders) {
  const HttpResponse r =
      compare({{"old_folder", example("demo-project").string()},
               {"new_folder", example("demo-project-rev-c").string()}});
  ASSERT_EQ(200, r.status) << r.body;
  const Json body = body_of(r);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ((std::vector<std::string>{"report", "old", "new", "markdown"}),
            keys);
  const Json& report = body["report"];
  EXPECT_EQ("FAIL", report["verdict"]);
  // The order of the entities is compared too, so a change in how the report sorts its errors
  // shows up here.
  EXPECT_EQ((std::vector<std::string>{"R8", "SYS-REQ-012", "SYS-REQ-013"}),
            entities(report["errors"]));
  EXPECT_EQ(std::vector<std::string>{"DF-013"}, entities(report["warnings"]));
  EXPECT_EQ("folder", body["new"]["kind"]);
  EXPECT_EQ((example("demo-project-rev-c") / "bom.csv").string(),
            body["new"]["bom"]);
  const std::string markdown = body["markdown"];
  EXPECT_EQ(0u, markdown.rfind("# Change review: FAIL\n", 0));
  EXPECT_NE(std::string::npos, markdown.find("| added | R8 |")) << markdown;
}

TEST_F(LiveReviewRoutes, RefusesRevisionsItCannotUse) {
  const std::string nowhere = (project_.path() / "nowhere").string();
  const std::string rev_c = example("demo-project-rev-c").string();
  // This folder exists but has no config, which gives 400. `nowhere` is never created and gives
  // 404.
  const std::string empty = (project_.path() / "empty").string();
  fs::create_directory(empty);
  struct Case {
    const char* name;
    Json sides;
    int status;
    std::string detail;  // "" for a 422 list
  };
  // The old side needs exactly one of folder and run id: both or neither is a 422 with a list as
  // its detail, while the other refusals carry one string. The run id `../x` is answered like an
  // unknown run, so it reaches no file outside the state folder.
  const Case cases[] = {
      {"both",
       {{"old_folder", rev_c}, {"old_run_id", "run-1"}, {"new_folder", rev_c}},
       422,
       ""},
      {"neither", {{"new_folder", rev_c}}, 422, ""},
      {"missing folder",
       {{"old_folder", nowhere}, {"new_folder", rev_c}},
       404,
       "Revision folder does not exist: " + nowhere},
      {"not a project",
       {{"old_folder", empty}, {"new_folder", rev_c}},
       400,
       "No .tarven.yml in revision folder " + empty +
           ": it does not say which BOM and FMEA it holds"},
      {"unknown run",
       {{"old_run_id", "run-1"}, {"new_folder", rev_c}},
       404,
       "Run not found: run-1"},
      {"run id leaving the state folder",
       {{"old_run_id", "../x"}, {"new_folder", rev_c}},
       404,
       "Run not found: ../x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResponse r = compare(c.sides);
    EXPECT_EQ(c.status, r.status) << r.body;
    const Json detail = body_of(r)["detail"];
    if (c.status == 422)
      EXPECT_TRUE(detail.is_array());
    else if (!c.detail.empty())
      EXPECT_EQ(c.detail, detail);
  }
  const HttpResponse no_root =
      post("/gate/change-check",
           {{"project_root", ""}, {"old_folder", rev_c}, {"new_folder", rev_c}});
  EXPECT_EQ(400, no_root.status);
  EXPECT_EQ("project_root is required", body_of(no_root)["detail"]);
}

TEST_F(LiveReviewRoutes, AFiledRunIsARevisionWhileItsInputsAreOnDisk) {
  const std::string run_id =
      app::run_gate_check(project_.path()).at("run_id").get<std::string>();
  // The project has not changed since the run, so both sides hold the same inputs and the verdict
  // is `PASS`.
  const HttpResponse same =
      compare({{"old_run_id", run_id}, {"new_folder", root()}});
  ASSERT_EQ(200, same.status) << same.body;
  EXPECT_EQ("PASS", body_of(same)["report"]["verdict"]);
  EXPECT_EQ("run " + run_id, body_of(same)["old"]["label"]);

  // The run's record stays, but its BOM is no longer the one it checked. Hence a 400 that names
  // the changed file, not the 404 of an unknown run.
  project_.write("bom.csv", "Reference,Value\nR1,10k\n");
  const HttpResponse gone =
      compare({{"old_run_id", run_id}, {"new_folder", root()}});
  EXPECT_EQ(400, gone.status);
  EXPECT_EQ("The inputs of run " + run_id + " are no longer on disk: " +
                (project_.path() / "bom.csv").string() +
                " has changed since the run",
            body_of(gone)["detail"]);
}

TEST_F(LiveReviewRoutes, AWatchedProjectShowsEachNewRun) {
  const HttpResponse started = post("/gate/watch", {{"project_root", root()}});
  ASSERT_EQ(200, started.status) << started.body;
  const Json status = body_of(started);
  EXPECT_TRUE(status["watching"].get<bool>());
  EXPECT_EQ(
      (Json{".tarven.yml", "bom.csv", "dfmea.xlsx", "sensor_node.kicad_sch"}),
      status["files"]);
  // Taken before the file is changed. Polling from this number leaves out earlier runs, so
  // whatever appears comes from the write below.
  const long long since = status["last_seq"];

  project_.write("bom.csv", "Reference,Value\nR1,10k\n");
  Json runs = Json::array();
  // The new run arrives in the background, so the test polls: at most 300 waits of 100 ms, about
  // 30 seconds, ending with the first answer that holds a run.
  for (int i = 0; i < 300 && runs.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    runs = body_of(on_project("GET", since))["runs"];
  }
  ASSERT_EQ(1u, runs.size());
  // The braces make a one-element array, as `changed` is a list of file names.
  EXPECT_EQ(Json{"bom.csv"}, runs[0]["changed"]);
  EXPECT_TRUE(runs[0]["error"].is_null()) << runs[0]["error"];
  // Only the type is checked; either value is accepted.
  EXPECT_TRUE(runs[0]["compared"].is_boolean());
  // Nothing after the newest one.
  EXPECT_TRUE(body_of(on_project("GET", runs[0]["seq"]))["runs"].empty());

  const HttpResponse stopped = on_project("DELETE");
  EXPECT_FALSE(body_of(stopped)["watching"].get<bool>());
  // Asking about a project that is no longer watched is not an error; the reply just says so.
  EXPECT_FALSE(body_of(on_project("GET"))["watching"].get<bool>());
}

}  // namespace
}  // namespace tarven::api
