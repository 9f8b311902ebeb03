/*
 * Drives the governance routes in process: requests go to `App::handle` as plain structs, and the
 * replies come back as JSON to compare. Each test starts from a fresh temporary project with a
 * config, a two-part BOM and an FMEA workbook, so what it finds under `.tarven` was put there by
 * its own earlier steps. Gate runs are started directly through `app::run_gate_check`, because
 * sign-offs, history and audit pages need stored runs to work on. The order of steps matters
 * throughout: refusals tend to come first, and later counts then show that they left nothing
 * behind.
 */
#include <gtest/gtest.h>

#include "api/app.h"
#include "api/routes.h"
#include "app/gate_check.h"
#include "support/temp_dir.h"
#include "util/json_io.h"
#include "util/log.h"
#include "waiver/store.h"

namespace tarven::api {
namespace {
namespace fs = std::filesystem;

// `dir_` is declared before `app_`, so the folder exists before the app is built and is removed
// only after the app is gone. Keep that order when adding members.
class GovernanceRoutes : public ::testing::Test {
 protected:
  GovernanceRoutes()
      : app_(AppOptions{.allowed_origins = default_allowed_origins()}) {
    // The log switch is not tied to this object, so the destructor has to turn it back or later
    // tests in the same process would stay silent.
    util::log_silence(true);
    register_routes(app_.router());
    dir_.write(".tarven.yml",
               "project:\n  name: board\ninputs:\n  bom: bom.csv\n  fmea: "
               "dfmea.xlsx\n");
    dir_.write("bom.csv", "Reference\nJ1\nR9\n");
    // The copy takes the name that the config above gives for `fmea`; under another name the
    // project would point at a workbook that is not there.
    fs::copy_file(testing::shared_fixtures() / "xlsx" / "fmea_basic_en.xlsx",
                  dir_.path() / "dfmea.xlsx");
  }
  ~GovernanceRoutes() override { util::log_silence(false); }

  std::string root() const { return dir_.path().string(); }

  // A wrong status is recorded with `EXPECT_EQ`, which does not stop the test, so the body is
  // still parsed and returned. Callers that expect a refusal must pass its status, since the
  // default is 200.
  Json call(const std::string& method, const std::string& path,
            std::multimap<std::string, std::string> query = {},
            const Json& body = nullptr, int expect = 200) {
    HttpRequest request{.method = method,
                        .path = path,
                        .query = std::move(query)};
    // A null `body` stands for a request without one. Dumping it would send the four characters
    // `null` instead of nothing.
    if (!body.is_null()) request.body = body.dump();
    const HttpResponse r = app_.handle(request);
    EXPECT_EQ(expect, r.status) << method << " " << path << ": " << r.body;
    return util::parse_json(r.body);
  }

  Json detail(const std::string& method, const std::string& path,
              std::multimap<std::string, std::string> query, const Json& body,
              int expect) {
    return call(method, path, std::move(query), body, expect)["detail"];
  }

  testing::TempDir dir_;
  App app_;
};

TEST_F(GovernanceRoutes, SignoffNeedsAStoredRun) {
  // Two things are wrong here, an empty `run_id` and a folder that does not exist. Getting 400
  // rather than 404 shows that the required fields are checked before the folder.
  EXPECT_EQ("run_id and decision are required",
            detail("POST", "/gate/signoff", {},
                   {{"project_root", "/no/such"},
                    {"run_id", ""},
                    {"decision", "approved"},
                    {"reviewer", "r"}},
                   400));
  EXPECT_EQ("Run not found: run-x", detail("POST", "/gate/signoff", {},
                                           {{"project_root", root()},
                                            {"run_id", "run-x"},
                                            {"decision", "approved"},
                                            {"reviewer", "r"}},
                                           404));
  EXPECT_FALSE(
      fs::exists(dir_.path() / ".tarven" / "signoffs" / "S-2026-001.json"));

  // The run is made without going through a route. It leaves a stored run behind, whose id the
  // sign-off below needs in order to be accepted.
  const std::string run_id = app::run_gate_check(dir_.path())["run_id"];
  const Json signoff = call("POST", "/gate/signoff", {},
                            {{"project_root", root()},
                             {"run_id", run_id},
                             {"decision", "APPROVED"},
                             {"reviewer", "q.lead"}});
  // Keys are collected in iteration order and compared as a vector, so the order of the reply's
  // fields is pinned as well as their names. Sorted keys would put `decision` first and fail.
  std::vector<std::string> keys;
  for (const auto& [key, value] : signoff.items()) keys.push_back(key);
  EXPECT_EQ((std::vector<std::string>{"signoff_id", "run_id", "decision",
                                      "state", "reviewer", "timestamp"}),
            keys);
  // The request said `APPROVED`; the reply holds the lower-case form, so the decision is
  // normalised on the way in.
  EXPECT_EQ("approved", signoff["decision"]);

  const Json status =
      call("GET", "/gate/signoff/" + run_id, {{"project_root", root()}});
  EXPECT_EQ("SIGNED", status["status"]);
  // A run id made of dots gets the same answer as any unknown run, and does not resolve to a
  // folder above the stored runs.
  EXPECT_EQ("Run not found: ..",
            detail("GET", "/gate/signoff/..", {{"project_root", root()}},
                   nullptr, 404));
  // Only the accepted request counts: the attempt on `run-x` used the same project and must not
  // appear in the list.
  EXPECT_EQ(
      1u, call("GET", "/gate/signoffs", {{"project_root", root()}})["signoffs"]
              .size());
}

TEST_F(GovernanceRoutes, WaiversComeFromQueryParameters) {
  // `entity` is absent and the folder does not exist. The 400 shows again that missing fields are
  // reported before the folder is looked at.
  EXPECT_EQ("check_id, entity, and approved_by are required",
            detail("POST", "/gate/waiver",
                   {{"project_root", "/no/such"},
                    {"check_id", "COVERAGE_GAP"},
                    {"approved_by", "a"}},
                   nullptr, 400));
  // This request differs from the accepted one below only by its missing `rationale`. That is not
  // among the fields answered with 400; it surfaces as a 500 while the waiver is being created.
  const Json refused = detail("POST", "/gate/waiver",
                              {{"project_root", root()},
                               {"check_id", "COVERAGE_GAP"},
                               {"entity", "R9"},
                               {"approved_by", "a"}},
                              nullptr, 500);
  // `rfind` with position 0 can match only at the start, so this is a prefix test. The text after
  // the prefix is left open.
  EXPECT_EQ(0u, refused.get<std::string>().rfind("Error creating waiver: ", 0));

  const Json created = call("POST", "/gate/waiver",
                            {{"project_root", root()},
                             {"check_id", "COVERAGE_GAP"},
                             {"entity", "R9"},
                             {"approved_by", "a"},
                             {"rationale", "Zero-ohm link"}});
  EXPECT_EQ("R9", created["entity"]);
  const Json listed = call("GET", "/gate/waivers", {{"project_root", root()}});
  // An assertion, because the next line indexes the first element. The count of one also shows
  // that the refused request added no listed waiver.
  ASSERT_EQ(1u, listed["waivers"].size());
  EXPECT_EQ(created["waiver_id"], listed["waivers"][0]["waiver_id"]);
}

// Returns the keys in the order the JSON object yields them, so comparing two results compares
// field order too.
std::vector<std::string> keys_of(const Json& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map.items()) keys.push_back(key);
  return keys;
}

TEST_F(GovernanceRoutes, WaiverExpiryAndScopeAreCheckedBeforeAnythingIsWritten) {
  // A complete, acceptable request. Each refusal below adds one parameter to a copy of it, so that
  // parameter alone can be the cause.
  const std::multimap<std::string, std::string> base = {
      {"project_root", root()},
      {"check_id", "COVERAGE_GAP"},
      {"entity", "R9"},
      {"approved_by", "a"},
      {"rationale", "Zero-ohm link"}};
  struct Case {
    std::string key, value, message;
  };
  // Three ways to fail: text that is no date, a well-formed string with month 13, and a real date
  // that has passed. The first two share one message, so an impossible date is treated like free
  // text.
  const Case refused[] = {
      {"expires_at", "next friday",
       "expires_at must be an ISO 8601 date or date-time, got 'next friday'"},
      {"expires_at", "2026-13-01",
       "expires_at must be an ISO 8601 date or date-time, got '2026-13-01'"},
      {"expires_at", "2001-01-01", "expires_at lies in the past: 2001-01-01"},
  };
  for (const Case& c : refused) {
    // The copy is taken afresh for each case. A multimap keeps duplicate keys, so emplacing into a
    // shared one would pile up several `expires_at` values.
    auto query = base;
    query.emplace(c.key, c.value);
    EXPECT_EQ(c.message, detail("POST", "/gate/waiver", query, nullptr, 400));
  }
  // The whole state folder is still absent, not just the waiver file, so the refusals happened
  // before anything was prepared for writing.
  EXPECT_FALSE(fs::exists(dir_.path() / ".tarven"));
  auto bad_scope = base;
  // `board` is the project's configured name, but it is not a scope the route accepts. Only the
  // status is checked here, not the wording.
  bad_scope.emplace("scope", "board");
  EXPECT_EQ(
      400,
      app_.handle({.method = "POST", .path = "/gate/waiver", .query = bad_scope})
          .status);

  auto project = base;
  project.emplace("scope", "project");
  project.emplace("expires_at", "2999-12-31T23:59:59+00:00");
  call("POST", "/gate/waiver", project);
  const Json listed = call("GET", "/gate/waivers", {{"project_root", root()}});
  // One entry means that the request with the bad scope stored no active waiver, and it makes the
  // indexing below valid.
  ASSERT_EQ(1u, listed["waivers"].size());
  EXPECT_EQ("project", listed["waivers"][0]["scope"]);
  EXPECT_EQ("2999-12-31T23:59:59+00:00", listed["waivers"][0]["expires_at"]);
}

TEST_F(GovernanceRoutes, WaiversOfEveryStateOnRequest) {
  // The waivers are written through the store, because the route refuses an `expires_at` in the
  // past and so could not create the second one.
  const std::string waivers = (dir_.path() / ".tarven" / "waivers").string();
  for (const char* id : {"W-2026-001", "W-2026-002", "W-2026-003"}) {
    waiver::Waiver w{.waiver_id = id,
                     .check_id = "COVERAGE_GAP",
                     .rationale = "r",
                     .approved_by = "a"};
    if (std::string(id) == "W-2026-002")
      w.expires_at = "2001-01-01T00:00:00+00:00";
    if (std::string(id) == "W-2026-003")
      w.status = waiver::WaiverStatus::REVOKED;
    waiver::WaiverStore(waivers).save(w);
  }
  // The default listing drops the expired and the revoked waiver, which leaves one of the three.
  EXPECT_EQ(
      1u,
      call("GET", "/gate/waivers", {{"project_root", root()}})["waivers"].size());
  const Json all =
      call("GET", "/gate/waivers",
           {{"project_root", root()}, {"state", "all"}})["waivers"];
  ASSERT_EQ(3u, all.size());
  // The order follows the ids. The second waiver was saved without a status of its own, only with
  // a past `expires_at`, so its `expired` state has to come from comparing that date with the
  // present.
  EXPECT_EQ("active", all[0]["state"]);
  EXPECT_EQ("expired", all[1]["state"]);  // marked on the way
  EXPECT_EQ("revoked", all[2]["state"]);
  // Both listings must give an entry the same fields in the same order, so a client can read
  // either one with the same code.
  EXPECT_EQ(keys_of(call("GET", "/gate/waivers",
                         {{"project_root", root()}})["waivers"][0]),
            keys_of(all[0]));
  // The filter is case-sensitive, unlike the sign-off decision, where upper case is accepted.
  EXPECT_EQ("state must be one of 'active', 'all', got 'ALL'",
            detail("GET", "/gate/waivers",
                   {{"project_root", root()}, {"state", "ALL"}}, nullptr, 400));
}

TEST_F(GovernanceRoutes, EveryRunKeepsWhatTheGateDecided) {
  // This run has to come before the waiver. It records R9's gap unwaived, and the history below
  // must still show it as `FAIL` after the waiver exists.
  const std::string failed = app::run_gate_check(dir_.path())["run_id"];
  call("POST", "/gate/waiver",
       {{"project_root", root()},
        {"check_id", "COVERAGE_GAP"},
        {"entity", "R9"},
        {"approved_by", "a"},
        {"rationale", "Zero-ohm link"},
        {"scope", "project"}});
  // With the same inputs, the waiver lifts the second run to `CONDITIONAL`. The assertion stops
  // the test here if it does not, since all later checks build on that verdict.
  const Json waived = app::run_gate_check(dir_.path());
  ASSERT_EQ("CONDITIONAL", waived["gate_verdict"]["verdict"]) << waived.dump();
  const std::string conditional = waived["run_id"];
  call("POST", "/gate/signoff", {},
       {{"project_root", root()},
        {"run_id", conditional},
        {"decision", "approved"},
        {"reviewer", "q.lead"}});

  // Runs come oldest first: index 0 is the failed run, index 1 the waived and signed one.
  const Json runs =
      call("GET", "/gate/history", {{"project_root", root()}})["runs"];
  ASSERT_EQ(2u, runs.size());
  EXPECT_EQ((std::vector<std::string>{"run_id", "timestamp", "project_id",
                                      "baseline_id", "score", "verdict",
                                      "violations_count", "gate_verdict",
                                      "signoff", "input_hashes"}),
            keys_of(runs[0]));
  EXPECT_EQ("FAIL", runs[0]["gate_verdict"]);
  EXPECT_TRUE(runs[0]["signoff"].is_null());
  EXPECT_EQ("FAIL", runs[1]["verdict"]);  // the score alone
  EXPECT_EQ("CONDITIONAL", runs[1]["gate_verdict"]);
  // The sign-off inside a history entry has five fields. It leaves out `run_id`, which the reply
  // to the sign-off request carries, as the entry around it already names the run.
  EXPECT_EQ((std::vector<std::string>{"signoff_id", "decision", "state",
                                      "reviewer", "timestamp"}),
            keys_of(runs[1]["signoff"]));
  EXPECT_EQ("approved", runs[1]["signoff"]["decision"]);
  // `decision` holds what the reviewer chose and `state` how far the approval has come, so
  // `approved` and `pending` can stand side by side.
  EXPECT_EQ("pending", runs[1]["signoff"]["state"]);

  const Json run =
      call("GET", "/gate/run/" + conditional, {{"project_root", root()}});
  const Json stored = *util::read_json_file(dir_.path() / ".tarven" / "runs" /
                                            (conditional + ".json"));
  // The expected keys come from the run file itself, so fields added to that file need no change
  // here. The route may add just `record`, and only at the end.
  std::vector<std::string> expected = keys_of(stored);
  expected.push_back("record");
  EXPECT_EQ(expected, keys_of(run));
  EXPECT_EQ(
      (std::vector<std::string>{"gate_verdict", "signoff", "decision_trace"}),
      keys_of(run["record"]));
  EXPECT_EQ("CONDITIONAL", run["record"]["gate_verdict"]);
  // History and the single-run route must describe the sign-off identically.
  EXPECT_EQ(runs[1]["signoff"], run["record"]["signoff"]);
  EXPECT_EQ("approval_state_resolution",
            run["record"]["decision_trace"].back()["step"]);

  // A run whose trace is gone decided nothing that can still be shown.
  fs::remove(dir_.path() / ".tarven" / "audit" /
             (failed + "_decision_trace.json"));
  // The same entry said `FAIL` before the file was removed, so the gate verdict is read from the
  // trace at each request and not kept in the run or in memory.
  EXPECT_TRUE(call("GET", "/gate/history",
                   {{"project_root", root()}})["runs"][0]["gate_verdict"]
                  .is_null());
  // The run itself can still be fetched with 200. `record` stays in the reply and holds nulls, so
  // clients find the same shape either way.
  const Json bare =
      call("GET", "/gate/run/" + failed, {{"project_root", root()}});
  EXPECT_TRUE(bare["record"]["gate_verdict"].is_null());
  EXPECT_TRUE(bare["record"]["decision_trace"].is_null());
}

TEST_F(GovernanceRoutes, CommentsAreCreatedListedAndDeleted) {
  // A body of three spaces counts as empty, so blank space is discarded before the check.
  EXPECT_EQ("Comment body cannot be empty", detail("POST", "/gate/comment", {},
                                                   {{"project_root", root()},
                                                    {"target_type", "general"},
                                                    {"target_id", ""},
                                                    {"author", "a"},
                                                    {"body", "   "}},
                                                   400));
  const Json comment = call("POST", "/gate/comment", {},
                            {{"project_root", root()},
                             {"target_type", "general"},
                             {"target_id", ""},
                             {"author", "a"},
                             {"body", " Looks fine "}});
  // The id is taken from the reply and reused for the delete, so the test does not depend on how
  // ids are numbered.
  const std::string id = comment["comment_id"];
  EXPECT_EQ(
      1u, call("GET", "/gate/comments", {{"project_root", root()}})["comments"]
              .size());
  call("DELETE", "/gate/comment/" + id, {{"project_root", root()}});
  EXPECT_TRUE(
      call("GET", "/gate/comments", {{"project_root", root()}})["comments"]
          .empty());
  EXPECT_EQ("Comment not found: C-1999-001",
            detail("DELETE", "/gate/comment/C-1999-001",
                   {{"project_root", root()}}, nullptr, 404));
}

TEST_F(GovernanceRoutes, AuditFiltersPagesAndVerifies) {
  // A project without an audit log verifies as valid with zero events. Comparing the dumped text
  // also fixes the field order.
  const Json empty =
      call("GET", "/gate/audit/verify", {{"project_root", root()}});
  EXPECT_EQ(R"({"valid":true,"total_events":0,"errors":[]})", empty.dump());

  // Two runs and one comment give five events in total, the figure that the table below counts
  // from.
  app::run_gate_check(dir_.path());
  app::run_gate_check(dir_.path());
  call("POST", "/gate/comment", {},
       {{"project_root", root()},
        {"target_type", "general"},
        {"target_id", ""},
        {"author", "a"},
        {"body", "b"}});

  // `page` is the number of events returned after slicing, `total` the number that matched the
  // filters before it.
  struct Case {
    std::multimap<std::string, std::string> query;
    std::size_t page;
    long long total;
  };
  // Offset and limit behave like a slice, with negative positions counted from the end. Of five
  // events, offset -2 gives the last two, and offset -3 with limit 2 ends at -1 and gives the
  // third and fourth. In the last two rows the sum of offset and limit does not fit in a `long
  // long`, so it must be clamped: 1 plus the maximum still yields the four remaining events.
  const Case cases[] = {
      {{}, 5, 5},
      {{{"action", "gate."}}, 4, 4},
      {{{"action", "gate."}, {"limit", "3"}}, 3, 4},
      {{{"actor", "api"}}, 4, 4},
      {{{"actor", "AP"}}, 0, 0},
      {{{"offset", "10"}}, 0, 5},
      {{{"offset", "-2"}}, 2, 5},
      {{{"offset", "1"}, {"limit", "-1"}}, 0, 5},  // [1:0]
      {{{"offset", "-3"}, {"limit", "2"}}, 2, 5},  // [-3:-1]
      {{{"offset", "1"}, {"limit", "9223372036854775807"}}, 4, 5},
      {{{"offset", "-9223372036854775807"}, {"limit", "-9"}}, 0, 5},
  };
  for (const Case& c : cases) {
    auto query = c.query;
    query.emplace("project_root", root());
    const Json page = call("GET", "/gate/audit", query);
    EXPECT_EQ(c.page, page["events"].size()) << page.dump();
    EXPECT_EQ(c.total, page["total"]);
  }
  call("GET", "/gate/audit", {{"project_root", root()}, {"limit", "ten"}},
       nullptr, 422);
  // The parameter's type is refused before the project folder is looked at.
  const Json refused =
      call("GET", "/gate/audit", {{"offset", "1.5"}}, nullptr, 422)["detail"];
  ASSERT_EQ(1u, refused.size());
  EXPECT_EQ(Json::array({"query", "offset"}), refused[0]["loc"]);
  // The log still verifies once it holds events and after all the reads above.
  EXPECT_EQ(true, call("GET", "/gate/audit/verify",
                       {{"project_root", root()}})["valid"]);
}

TEST_F(GovernanceRoutes, RulesShowTheProjectWeights) {
  // Without a `project_root` this route answers with the built-in rules, where the other project
  // routes reply 400.
  const Json defaults = call("GET", "/gate/rules");
  EXPECT_EQ(9, defaults["total"]);
  EXPECT_EQ(9, defaults["enabled_count"]);
  EXPECT_EQ("COVERAGE_GAP", defaults["rules"][0]["rule_id"]);
  EXPECT_EQ(15, defaults["rules"][0]["weight"]);
  EXPECT_EQ(Json::array({"SAFETY_NO_TEST", "COVERAGE_GAP"}),
            defaults["fail_on"]);

  // The write replaces the whole config, and the next request already reflects it, so the file is
  // read anew each time. Rule names are given in lower case and matched to the upper-case ids.
  dir_.write(".tarven.yml",
             "scoring:\n  disabled_rules: [safety_no_test]\n"
             "gate:\n  fail_on: [orphan_fmea]\n");
  const Json disabled = call("GET", "/gate/rules", {{"project_root", root()}});
  // One of nine rules is off, which gives 8. It stays in the list with `enabled` false, so
  // positions do not shift. The project's `fail_on` replaces the default pair and does not extend
  // it.
  EXPECT_EQ(8, disabled["enabled_count"]);
  EXPECT_EQ(false, disabled["rules"][5]["enabled"]);
  EXPECT_EQ(Json::array({"ORPHAN_FMEA"}), disabled["fail_on"]);

  // The pass score lies below the warn score here. The route still answers 200 with nine enabled
  // rules, since the earlier `disabled_rules` went with the old file.
  dir_.write(".tarven.yml", "gate:\n  pass_score: 10\n  warn_score: 20\n");
  EXPECT_EQ(9, call("GET", "/gate/rules",
                    {{"project_root", root()}})["enabled_count"]);
}

TEST_F(GovernanceRoutes, EveryProjectRouteChecksItsFolderFirst) {
  // The last two paths name a run and a comment that do not exist. The folder's error must win
  // over theirs, with 400 for an absent root and 404 for one that is not on disk.
  const std::pair<std::string, std::string> routes[] = {
      {"GET", "/gate/signoffs"},
      {"GET", "/gate/waivers"},
      {"GET", "/gate/comments"},
      {"GET", "/gate/audit"},
      {"GET", "/gate/audit/verify"},
      {"GET", "/gate/signoff/run-1"},
      {"DELETE", "/gate/comment/C-2026-001"}};
  for (const auto& [method, path] : routes) {
    SCOPED_TRACE(path);
    EXPECT_EQ("project_root is required",
              detail(method, path, {}, nullptr, 400));
    EXPECT_EQ(
        "Project root does not exist: /no/such",
        detail(method, path, {{"project_root", "/no/such"}}, nullptr, 404));
  }
}

TEST_F(GovernanceRoutes, ReadsOfAFolderWithoutStateCreateNothing) {
  // Browsers send simple GETs without an Origin, so any page could make a
  // state folder appear if reading created one.
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"/gate/waivers", 200, R"({"waivers":[]})"},
      {"/gate/signoffs", 200, R"({"signoffs":[]})"},
      {"/gate/comments", 200, R"({"comments":[]})"},
      {"/gate/audit", 200, R"({"events":[],"total":0})"},
      {"/gate/audit/verify", 200,
       R"({"valid":true,"total_events":0,"errors":[]})"},
      {"/gate/signoff/run-1", 404, R"({"detail":"Run not found: run-1"})"},
      {"/gate/history", 200, R"({"runs":[]})"},
      {"/gate/baselines", 200, R"({"baselines":[]})"},
      {"/gate/run/run-1", 404, R"({"detail":"Run not found: run-1"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Goes straight to the app, because the raw text of the body is compared and `call` would
    // return it parsed.
    const HttpResponse r = app_.handle(
        {.method = "GET", .path = c.path, .query = {{"project_root", root()}}});
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.body, r.body);
    // Checked inside the loop, so the trace names the route that created the folder.
    EXPECT_FALSE(fs::exists(dir_.path() / ".tarven"));
  }
}

TEST_F(GovernanceRoutes, ProjectRootWithANulCharacterIsRefused) {
  // Cut at the NUL, the path would name another folder than the one sent.
  const std::string cut = root() + std::string(1, '\0') + "/elsewhere";
  // One body carries the fields of all the POST routes that read a body, so the root is left as
  // the reason for the refusal.
  const Json body_root = {
      {"project_root", cut}, {"run_id", "run-1"},    {"decision", "approved"},
      {"reviewer", "r"},     {"target_type", "run"}, {"target_id", "run-1"},
      {"author", "a"},       {"body", "b"},          {"run_ids", {"run-1"}}};
  struct Case {
    std::string method, path;
    bool in_body;
  };
  const Case cases[] = {
      {"POST", "/gate/check", true},       {"POST", "/gate/diff", true},
      {"POST", "/gate/signoff", true},     {"POST", "/gate/comment", true},
      {"POST", "/gate/runs/delete", true}, {"GET", "/gate/history", false},
      {"GET", "/gate/waivers", false},     {"GET", "/gate/rules", false},
      {"POST", "/gate/waiver", false},     {"DELETE", "/gate/run/run-1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    HttpRequest request{.method = c.method, .path = c.path};
    if (c.in_body)
      request.body = body_root.dump();
    else
      request.query = {{"project_root", cut},
                       {"check_id", "COVERAGE_GAP"},
                       {"entity", "R9"},
                       {"approved_by", "q"}};
    const HttpResponse r = app_.handle(request);
    EXPECT_EQ(422, r.status);
    const Json problem = util::parse_json(r.body)["detail"][0];
    // The first part of `loc` follows the place where the root was sent, so clients can tell a bad
    // body field from a bad query parameter.
    EXPECT_EQ(Json({c.in_body ? "body" : "query", "project_root"}),
              problem["loc"]);
    EXPECT_EQ("Value error, path must not contain a NUL character",
              problem["msg"]);
  }
  // Cut short, the path would be this very project, where a gate check would have created the
  // folder. Its absence shows that no route worked on the shortened path.
  EXPECT_FALSE(fs::exists(dir_.path() / ".tarven"));
}

}  // namespace
}  // namespace tarven::api
