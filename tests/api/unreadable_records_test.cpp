// Waiver, sign-off and comment files that a listing passes over are shown to
// the user: in the list answers and, for waivers, in a check's "Not checked"
// list, so a waiver that silently stopped applying does not go unseen.

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "api/app.h"
#include "app/coverage_notes.h"
#include "api/routes.h"
#include "app/gate_check.h"
#include "support/temp_dir.h"
#include "util/json_io.h"
#include "util/log.h"
#include "waiver/store.h"

namespace tarven::api {
namespace {
namespace fs = std::filesystem;

class UnreadableRecords : public ::testing::Test {
 protected:
  UnreadableRecords()
      : app_(AppOptions{.allowed_origins = default_allowed_origins()}) {
    // Logging is silenced for the whole process, so the destructor must turn it back on for the
    // tests that follow.
    util::log_silence(true);
    register_routes(app_.router());
    // The configuration and both inputs must be in place before the check below, which reads them
    // from this folder.
    dir_.write("p/.tarven.yml",
               "project:\n  name: board\ninputs:\n  bom: bom.csv\n  fmea: "
               "dfmea.xlsx\n");
    dir_.write("p/bom.csv", "Reference\nJ1\nR9\n");
    fs::copy_file(testing::shared_fixtures() / "xlsx" / "fmea_basic_en.xlsx",
                  root() / "dfmea.xlsx");
    // This check runs before the waiver exists and before a test adds broken files, so a test
    // about what a check reports has to run its own.
    app::run_gate_check(root());
    waiver::WaiverStore(tarven() / "waivers")
        .create({.check_id = "COVERAGE_GAP",
                 .entity_id = "R9",
                 .rationale = "prototype",
                 .approved_by = "alice"});
  }
  ~UnreadableRecords() override { util::log_silence(false); }

  fs::path root() const { return dir_.path() / "p"; }
  fs::path tarven() const { return root() / ".tarven"; }

  // Calls the app directly, with no socket. The query is a multimap, so project_root is added
  // beside the caller's entries and replaces none. A status other than 200 fails the test and
  // prints the body, but parsing still goes on.
  Json get(const std::string& path,
           std::multimap<std::string, std::string> query = {}) {
    query.emplace("project_root", root().string());
    const HttpResponse r =
        app_.handle({.method = "GET", .path = path, .query = std::move(query)});
    EXPECT_EQ(200, r.status) << r.body;
    return util::parse_json(r.body);
  }

  testing::TempDir dir_;
  App app_;
};

TEST_F(UnreadableRecords, ListsNameTheFilesTheyPassOver) {
  // With nothing passed over, the key is absent rather than an empty list.
  EXPECT_FALSE(get("/gate/waivers").contains("unreadable"));

  // Two ways to be unreadable: text that does not parse, and JSON that parses but carries an
  // unknown status.
  dir_.write("p/.tarven/waivers/W-2026-009.json", "not json");
  dir_.write("p/.tarven/waivers/W-2026-010.json", R"({"status": "bogus"})");
  dir_.write("p/.tarven/signoffs/S-2026-001.json", "{");
  dir_.write("elsewhere.json", R"({"comment_id": "C-2026-001"})");
  // The link's parent folder must exist first, since create_symlink makes no folders.
  fs::create_directories(tarven() / "comments");
  fs::create_symlink(dir_.path() / "elsewhere.json",
                     tarven() / "comments" / "C-2026-001.json");

  const Json waivers = get("/gate/waivers");
  // Only the fixture's waiver counts as listed; the two broken files must not appear here.
  ASSERT_EQ(1u, waivers["waivers"].size());
  // After the list, as its own key.
  EXPECT_EQ("unreadable", std::prev(waivers.end()).key());
  // Asserted because the lines below index both entries, which come in file name order.
  ASSERT_EQ(2u, waivers["unreadable"].size());
  EXPECT_EQ(Json({{"file", "W-2026-009.json"}, {"reason", "not JSON"}}),
            waivers["unreadable"][0]);
  EXPECT_EQ("W-2026-010.json", waivers["unreadable"][1]["file"]);
  // Only the offending value is looked for, so the wording around it may change.
  EXPECT_NE(
      std::string::npos,
      waivers["unreadable"][1]["reason"].get<std::string>().find("bogus"));
  // A file that cannot be read has no state to filter by, so the filter leaves both entries in.
  EXPECT_EQ(2u, get("/gate/waivers", {{"state", "all"}})["unreadable"].size());

  EXPECT_EQ(
      Json::parse(R"([{"file": "S-2026-001.json", "reason": "not JSON"}])"),
      get("/gate/signoffs")["unreadable"]);
  EXPECT_EQ(Json::parse(R"([{"file": "C-2026-001.json",
                             "reason": "a symbolic link, which the state folder never follows"}])"),
            get("/gate/comments")["unreadable"]);
}

TEST_F(UnreadableRecords, AWaiverThatCannotBeReadIsNamedUnderNotChecked) {
  dir_.write("p/.tarven/waivers/W-2026-009.json", "not json");
  const app::GateCheckOutcome outcome = app::run_gate_check_full(root());
  const std::vector<std::string> items = app::not_checked_items(outcome);
  EXPECT_NE(items.end(), std::find(items.begin(), items.end(),
                                   "waiver file W-2026-009.json: unreadable "
                                   "(not JSON), not applied"));
  // The readable waiver still took part.
  ASSERT_TRUE(outcome.composed);
  // The sum is tested because the waiver may match a violation or not; either way it was loaded
  // exactly once.
  EXPECT_EQ(1u, outcome.composed->matched_waivers.size() +
                    outcome.composed->unmatched_waivers.size());
}

}  // namespace
}  // namespace tarven::api
