// One review over real HTTP: a failing check, a waiver on its blocking
// finding, a conditional check awaiting sign-off, the sign-off, a comment on
// the finding, the audit trail, and tampering caught by verification.

#include <httplib.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "api/app.h"
#include "api/routes.h"
#include "api/server.h"
#include "support/temp_dir.h"
#include "util/json_io.h"
#include "util/log.h"

namespace tarven::api {
namespace {
namespace fs = std::filesystem;

// Runs the server on its own thread against a temporary project and talks to it through one
// client. The constructor brings up routes, port, thread and client in that order; the destructor
// stops client and server before it joins.
class ReviewScenario : public ::testing::Test {
 protected:
  ReviewScenario()
      : app_(AppOptions{.allowed_origins = default_allowed_origins()}) {
    util::log_silence(true);
    register_routes(app_.router());
    dir_.write(".tarven.yml",
               "project:\n  name: board\ninputs:\n  bom: bom.csv\n  fmea: "
               "dfmea.xlsx\n");
    dir_.write("bom.csv",
               "Reference\nJ1\nF1\nD2\nU1\nC1\nC2\nC3\nD1\nR1\nR2\nR9\n");
    fs::copy_file(testing::shared_fixtures() / "xlsx" / "fmea_basic_en.xlsx",
                  dir_.path() / "dfmea.xlsx");
    // Port 0 lets the system pick a free port. bind returns it before the thread starts, so the
    // client can be given the real number.
    port_ = server_.bind("127.0.0.1", 0);
    serving_ = std::thread([this] { server_.listen(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  }
  ~ReviewScenario() override {
    // join waits for listen to return, so the server has to be stopped first; a thread still
    // joinable when destroyed would end the process.
    client_->stop();
    server_.stop();
    serving_.join();
    util::log_silence(false);
  }

  Json post(const std::string& path, const Json& body, int expect = 200) {
    auto r = client_->Post(path.c_str(), body.dump(), "application/json");
    EXPECT_TRUE(r);
    EXPECT_EQ(expect, r->status) << path << ": " << r->body;
    return util::parse_json(r->body);
  }
  Json send(const std::string& method, const std::string& path,
            httplib::Params params, int expect = 200) {
    // params is a copy, so adding the folder leaves the caller's list alone. params_to_query_str
    // then escapes the values, so that characters in the path cannot break the query.
    params.emplace("project_root", dir_.path().string());
    const std::string target =
        path + "?" + httplib::detail::params_to_query_str(params);
    httplib::Result r = method == "GET"      ? client_->Get(target.c_str())
                        : method == "DELETE" ? client_->Delete(target.c_str())
                                             : client_->Post(target.c_str());
    EXPECT_TRUE(r);
    EXPECT_EQ(expect, r->status) << path << ": " << r->body;
    return util::parse_json(r->body);
  }

  // Order matters: server_ is built from app_, and members are destroyed in reverse, so the
  // application outlives the server.
  testing::TempDir dir_;
  App app_;
  HttpServer server_{app_};
  int port_ = 0;
  std::thread serving_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(ReviewScenario, FromFailureToSignoffWithAnIntactTrail) {
  const Json check = {{"project_root", dir_.path().string()},
                      {"compare_latest", true}};
  const Json first = post("/gate/check", check);
  EXPECT_EQ("FAIL", first["gate_verdict"]["verdict"]);

  const Json run =
      send("GET", "/gate/run/" + first["run_id"].get<std::string>(), {});
  std::string finding_key;
  for (const Json& v : run["violations"])
    if (v["check_id"] == "COVERAGE_GAP" && v["entity_id"] == "R9")
      finding_key = v["finding_key"];
  ASSERT_FALSE(finding_key.empty());

  // Without a waiver the first check failed; this one covers the R9 gap. Its fields travel in the
  // query, since send posts no body.
  send("POST", "/gate/waiver",
       {{"check_id", "COVERAGE_GAP"},
        {"entity", "R9"},
        {"approved_by", "q.lead"},
        {"rationale", "Zero-ohm link, no failure mode of its own"}});
  const Json second = post("/gate/check", check);
  // The waiver changes the gate's decision, not the run's own verdict: the run still says FAIL
  // while the gate moves from FAIL to CONDITIONAL.
  EXPECT_EQ("FAIL", second["verdict"]);
  EXPECT_EQ("CONDITIONAL", second["gate_verdict"]["verdict"]);
  EXPECT_EQ("PENDING", second["gate_verdict"]["signoff_status"]);
  EXPECT_TRUE(second["delta"].is_object());
  const std::string run_id = second["run_id"];

  const Json signoff =
      post("/gate/signoff", {{"project_root", dir_.path().string()},
                             {"run_id", run_id},
                             {"decision", "approved"},
                             {"reviewer", "s.engineer"},
                             {"rationale", "Link reviewed"}});
  EXPECT_EQ("approved", signoff["decision"]);
  EXPECT_EQ("SIGNED", send("GET", "/gate/signoff/" + run_id, {})["status"]);

  const Json comment =
      post("/gate/comment", {{"project_root", dir_.path().string()},
                             {"target_type", "violation"},
                             {"target_id", finding_key},
                             {"author", "s.engineer"},
                             {"body", "Confirmed on the layout"},
                             {"run_id", run_id}});
  const Json listed =
      send("GET", "/gate/comments",
           {{"target_type", "violation"}, {"target_id", finding_key}});
  ASSERT_EQ(1u, listed["comments"].size());
  const std::string comment_id = comment["comment_id"];
  send("DELETE", "/gate/comment/" + comment_id, {});
  send("DELETE", "/gate/comment/" + comment_id, {});  // deleting twice succeeds

  const Json signoff_events =
      send("GET", "/gate/audit", {{"action", "signoff."}});
  // The scenario posts one sign-off, yet two events match the filter, which ends in a dot.
  EXPECT_EQ(2, signoff_events["total"]);
  // This answer is the control: the trail must verify before the change, or the later failure
  // would prove nothing.
  EXPECT_EQ(true, send("GET", "/gate/audit/verify", {})["valid"]);

  // One byte changed on disk breaks the chain.
  const fs::path log = dir_.path() / ".tarven" / "audit.jsonl";
  std::stringstream text;
  text << std::ifstream(log, std::ios::binary).rdbuf();
  std::string bytes = text.str();
  const auto at = bytes.find("q.lead");
  // Without this stop, a name that is not found would make npos the index below.
  ASSERT_NE(std::string::npos, at);
  bytes[at] = 'Q';
  // Both streams are binary so that q to Q is the one difference and no line ending is converted.
  // The temporary stream closes at the end of the statement, so the bytes are written out before
  // verification reads them.
  std::ofstream(log, std::ios::binary | std::ios::trunc) << bytes;
  const Json broken = send("GET", "/gate/audit/verify", {});
  EXPECT_EQ(false, broken["valid"]);
  EXPECT_FALSE(broken["errors"].empty());
}

}  // namespace
}  // namespace tarven::api
