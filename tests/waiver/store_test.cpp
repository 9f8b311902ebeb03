/*
 * These tests run a WaiverStore against real files in a temporary directory, one JSON file per
 * waiver, named after its id. They cover creation, lookup, expiry, revocation and matching, and
 * mostly check both the returned waiver and what was left on disk. Ids are handed out in sequence,
 * so the order of create calls in a test decides which id the later lines refer to. Looking up
 * active waivers or matching violations can itself rewrite files, because passed waivers are
 * marked expired along the way.
 */
#include "waiver/store.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/file.h"
#include "util/json_io.h"

namespace tarven::waiver {
namespace {
namespace fs = std::filesystem;
using testing::expect_error;

class WaiverStoreTest : public ::testing::Test {
 protected:
  // The clock returns now_, 08:15:00 UTC on 1 March 2026, which gives new ids their year and
  // decides what has expired.
  WaiverStoreTest()
      : now_(util::from_utc_parts(
            {.year = 2026, .month = 3, .day = 1, .hour = 8, .minute = 15})),
        store_(dir_.path() / ".tarven" / "waivers", [this] { return now_; }) {}

  fs::path file(const std::string& id) const {
    return store_.waivers_dir() / (id + ".json");
  }
  // Reads the file directly, so a check on disk content does not go through the code under test.
  Json stored(const std::string& id) const {
    return util::parse_json(util::read_file(file(id)));
  }
  // Scope is passed as text because parsing it is part of what create does. In a fresh store
  // successive calls yield W-2026-001, W-2026-002 and so on.
  Waiver make(const std::string& entity, const std::string& scope = "entity") {
    return store_.create({.check_id = "COVERAGE_GAP",
                          .entity_id = entity,
                          .rationale = "accepted for prototype",
                          .approved_by = "qa",
                          .scope = scope});
  }
  std::vector<std::string> ids(const std::vector<Waiver>& waivers) const {
    std::vector<std::string> out;
    for (const Waiver& w : waivers) out.push_back(w.waiver_id);
    return out;
  }
  // Finds files without the .json extension, such as temporary files a write failed to remove. The
  // directory must exist, or the iterator throws.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(store_.waivers_dir()))
      if (entry.path().extension() != ".json")
        names.push_back(entry.path().filename().string());
    return names;
  }

  // Members are initialised in this order, and store_ needs the path of dir_ and a clock that
  // reads now_, so it has to come last.
  testing::TempDir dir_;
  util::TimePoint now_;
  WaiverStore store_;
};

TEST_F(WaiverStoreTest, CreateWritesTheFileAndNumbersWithinTheYear) {
  // Constructing the store touches nothing on disk; the directory appears with the first waiver.
  EXPECT_FALSE(fs::exists(store_.waivers_dir()));
  const Waiver first = make("R5");
  EXPECT_EQ("W-2026-001", first.waiver_id);
  EXPECT_EQ(
      "{\n"
      "  \"waiver_id\": \"W-2026-001\",\n"
      "  \"check_id\": \"COVERAGE_GAP\",\n"
      "  \"entity_id\": \"R5\",\n"
      "  \"rationale\": \"accepted for prototype\",\n"
      "  \"approved_by\": \"qa\",\n"
      "  \"created_at\": \"2026-03-01T08:15:00+00:00\",\n"
      "  \"expires_at\": null,\n"
      "  \"scope\": \"entity\",\n"
      "  \"status\": \"active\",\n"
      "  \"baseline_id\": null\n"
      "}",
      util::read_file(file("W-2026-001")));
  // Exact equality: the owner may read and write, and group and others get no bits at all.
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
            fs::status(file("W-2026-001")).permissions());
  EXPECT_TRUE(leftovers().empty());

  EXPECT_EQ("W-2026-002", make("R6").waiver_id);
  EXPECT_EQ(first, store_.get("W-2026-001"));
}

TEST_F(WaiverStoreTest, NewIdentifiersNeverReplaceSkippedFiles) {
  dir_.write(".tarven/waivers/W-2025-017.json",
             R"({"waiver_id": "W-2025-017"})");
  // This file cannot be parsed, yet its name still reserves number 9. Counting only readable
  // waivers would give 005 from the 004 below.
  dir_.write(".tarven/waivers/W-2026-009.json", "not json");
  dir_.write(".tarven/waivers/W-2026-004.json",
             R"({"waiver_id": "W-2026-004"})");
  const Waiver waiver = make("R1");
  EXPECT_EQ("W-2026-010", waiver.waiver_id);
  EXPECT_EQ("not json", util::read_file(file("W-2026-009")));
  // The unparsable file is left out, and the rest come sorted by id. A record holding nothing but
  // an id still loads.
  EXPECT_EQ((std::vector<std::string>{"W-2025-017", "W-2026-004", "W-2026-010"}),
            ids(store_.list_all()));
}

TEST_F(WaiverStoreTest, CreateRefusesAndWritesNothing) {
  expect_error<WaiverValidationError>(
      [&] { store_.create({.check_id = "COVERAGE_GAP", .approved_by = "qa"}); },
      "rationale is required (why is this violation acceptable?)");
  expect_error<WaiverValidationError>(
      [&] {
        store_.create({.check_id = "COVERAGE_GAP",
                       .rationale = "ok",
                       .approved_by = "   "});
      },
      "approved_by is required (who approved this waiver?)");
  expect_error<InvalidValueError>(
      [&] { make("R1", "global"); },
      "Invalid scope: global. Must be 'entity', 'project', or 'baseline'.");
  expect_error<std::invalid_argument>(
      [&] {
        // The id becomes a file name, so one that contains path parts is refused.
        store_.create({.check_id = "COVERAGE_GAP",
                       .rationale = "ok",
                       .approved_by = "qa",
                       .waiver_id = "../escape"});
      },
      "Invalid waiver_id: ../escape");
  // Each refusal above comes before any write, so not even the directory was made.
  EXPECT_FALSE(fs::exists(store_.waivers_dir()));

  make("R1");
  expect_error<InvalidValueError>(
      [&] {
        // Create never overwrites: a given id that is already taken is an error, and the first
        // waiver keeps its content.
        store_.create({.check_id = "ORPHAN_FMEA",
                       .rationale = "ok",
                       .approved_by = "qa",
                       .waiver_id = "W-2026-001"});
      },
      "Waiver already exists: W-2026-001");
  EXPECT_EQ("COVERAGE_GAP", stored("W-2026-001")["check_id"]);
}

TEST_F(WaiverStoreTest, ProjectWaiverWithWarningsIsStored) {
  // Having an entity and no expiry, this project waiver draws both warnings, which do not prevent
  // it from being stored.
  const Waiver waiver = make("R1", "project");
  EXPECT_EQ(WaiverScope::PROJECT, waiver.scope);
  EXPECT_EQ("project", stored(waiver.waiver_id)["scope"]);
}

TEST_F(WaiverStoreTest, GetAndListSkipWhatIsNoWaiver) {
  make("R1");
  // The three files fail in different ways: cut-off JSON, an unknown status, and a value that is
  // not an object. The text file after them is excluded by its extension.
  dir_.write(".tarven/waivers/W-2026-002.json", "{\"waiver_id\": ");
  dir_.write(".tarven/waivers/W-2026-003.json", R"({"status": "paused"})");
  dir_.write(".tarven/waivers/W-2026-004.json", "[]");
  dir_.write(".tarven/waivers/notes.txt", "{}");
  // The relative path would lead to the existing first waiver, so an empty result shows that the
  // id itself is rejected. The other ids name broken files, a missing one, or no file at all.
  for (const char* id : {"W-2026-002", "W-2026-003", "W-2026-004", "W-2026-404",
                         "../waivers/W-2026-001", "..", ""}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(store_.get(id).has_value());
  }
  EXPECT_EQ(std::vector<std::string>{"W-2026-001"}, ids(store_.list_all()));
  // A directory that does not exist lists as empty instead of throwing.
  EXPECT_TRUE(WaiverStore(dir_.path() / "none").list_all().empty());
}

TEST_F(WaiverStoreTest, AutoExpiryRewritesPassedWaivers) {
  Waiver past = make("R1");
  // One second before the store's now. The next waiver expires exactly at now, which counts as
  // passed too.
  past.expires_at = "2026-03-01T08:14:59+00:00";
  // Unlike create, save replaces the file of an existing id.
  store_.save(past);
  Waiver exact = make("R2");
  exact.expires_at = "2026-03-01T08:15:00+00:00";
  store_.save(exact);
  Waiver text = make("R3");
  // Text that is no date never expires, so this waiver stays active.
  text.expires_at = "when the board ships";
  store_.save(text);
  Waiver future = make("R4");
  future.expires_at = "2026-04-01";
  store_.save(future);

  // Passed waivers are left out of the result either way; the option only controls whether their
  // files are updated.
  EXPECT_EQ((std::vector<std::string>{"W-2026-003", "W-2026-004"}),
            ids(store_.get_active_waivers({.auto_expire = false})));
  EXPECT_EQ("active", stored("W-2026-001")["status"]);
  // This goes by the stored status, not the date, so it finds nothing until an expiring lookup has
  // rewritten the files.
  EXPECT_TRUE(store_.get_expired_waivers().empty());

  EXPECT_EQ((std::vector<std::string>{"W-2026-003", "W-2026-004"}),
            ids(store_.get_active_waivers()));
  EXPECT_EQ("expired", stored("W-2026-001")["status"]);
  EXPECT_EQ("expired", stored("W-2026-002")["status"]);
  EXPECT_EQ("active", stored("W-2026-003")["status"]);
  EXPECT_EQ((std::vector<std::string>{"W-2026-001", "W-2026-002"}),
            ids(store_.get_expired_waivers()));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(WaiverStoreTest, AutoExpiryWritesBackIntoTheFileItRead) {
  // A file copied by hand still names the waiver it was copied from.
  make("R1");
  Json copy = stored("W-2026-001");
  copy["entity_id"] = "R2";
  copy["expires_at"] = "2026-02-01";
  // File 002 now claims the id W-2026-001 and has a past expiry, so file name and content
  // disagree.
  dir_.write(".tarven/waivers/W-2026-002.json", copy.dump());
  const std::string original = util::read_file(file("W-2026-001"));

  EXPECT_EQ(std::vector<std::string>{"W-2026-001"},
            ids(store_.get_active_waivers()));
  // Writing back under the id in the record would have replaced the first waiver, which is still
  // active, with the expired copy.
  EXPECT_EQ(original, util::read_file(file("W-2026-001")));
  EXPECT_EQ("expired", stored("W-2026-002")["status"]);
  EXPECT_EQ("R2", stored("W-2026-002")["entity_id"]);
}

TEST_F(WaiverStoreTest, AutoExpiryOfAnInvalidRecordFails) {
  // The empty rationale loads without complaint, but marking the passed waiver expired saves it,
  // and saving validates.
  dir_.write(".tarven/waivers/W-2026-001.json",
             R"({"waiver_id": "W-2026-001", "check_id": "COVERAGE_GAP",
                 "approved_by": "qa", "rationale": "",
                 "expires_at": "2026-01-01"})");
  expect_error<WaiverValidationError>(
      [&] { store_.get_active_waivers(); },
      "rationale is required (why is this violation acceptable?)");
  // With no write there is no validation. The result is empty because the expiry date has passed.
  EXPECT_TRUE(store_.get_active_waivers({.auto_expire = false}).empty());
}

TEST_F(WaiverStoreTest, ActiveWaiversOfOneBaseline) {
  const auto add = [&](const std::string& scope,
                       std::optional<std::string> baseline) {
    store_.create({.check_id = "COVERAGE_GAP",
                   .rationale = "ok",
                   .approved_by = "qa",
                   .scope = scope,
                   .baseline_id = baseline});
  };
  add("baseline", "B1");          // 001
  add("baseline", "B2");          // 002
  add("baseline", std::nullopt);  // 003
  add("entity", "B1");            // 004
  add("project", "B1");           // 005
  // Only 001 drops out, as a baseline waiver for a different baseline. 003 names none and stays,
  // and for 004 and 005 the scope makes their B1 irrelevant.
  EXPECT_EQ((std::vector<std::string>{"W-2026-002", "W-2026-003", "W-2026-004",
                                      "W-2026-005"}),
            ids(store_.get_active_waivers({.baseline_id = "B2"})));
  // An empty baseline means no filter, so all five are returned.
  EXPECT_EQ(5u, store_.get_active_waivers({.baseline_id = ""}).size());
}

TEST_F(WaiverStoreTest, RevokeMarksAndAppendsTheReason) {
  make("R1");
  const auto revoked = store_.revoke("W-2026-001", "obsolete");
  ASSERT_TRUE(revoked.has_value());
  EXPECT_EQ(WaiverStatus::REVOKED, revoked->status);
  // The reason goes onto the end of the rationale, keeping the original text readable.
  EXPECT_EQ("accepted for prototype [REVOKED: obsolete]", revoked->rationale);
  EXPECT_EQ(revoked, store_.get("W-2026-001"));

  // Revoking again is allowed and adds a second note after the first.
  store_.revoke("W-2026-001", "still obsolete");
  EXPECT_EQ(
      "accepted for prototype [REVOKED: obsolete] [REVOKED: still obsolete]",
      stored("W-2026-001")["rationale"]);
  store_.revoke("W-2026-001");
  EXPECT_EQ("revoked", stored("W-2026-001")["status"]);
  EXPECT_TRUE(store_.get_active_waivers().empty());

  // An unknown id gives an empty result and must not create a file.
  EXPECT_FALSE(store_.revoke("W-2026-404", "gone").has_value());
  EXPECT_FALSE(fs::exists(file("W-2026-404")));
}

TEST_F(WaiverStoreTest, RevokeWritesWithoutValidationAndKeepsReadTime) {
  // Approver and rationale are missing, which validation would refuse, yet revoking has to work on
  // such a record.
  dir_.write(".tarven/waivers/W-2026-001.json",
             R"({"waiver_id": "W-2026-001", "check_id": "COVERAGE_GAP"})");
  ASSERT_TRUE(store_.revoke("W-2026-001").has_value());
  const Json map = stored("W-2026-001");
  EXPECT_EQ("revoked", map["status"]);
  // The file had no created_at, so reading filled in the current time, and the revocation then
  // stored it for good.
  EXPECT_EQ("2026-03-01T08:15:00+00:00", map["created_at"]);
  EXPECT_EQ("", map["rationale"]);
}

TEST_F(WaiverStoreTest, MatchViolationsSplitsWaivers) {
  make("R1");               // 001 covers R1
  make("R9");               // 002 covers nothing
  Waiver old = make("R1");  // 003 expires now
  // This waiver fits R1 as well, but being past its date it is reported as expired and not as
  // matched.
  old.expires_at = "2026-02-01";
  store_.save(old);
  Waiver revoked = make("R1");  // 004 revoked
  store_.save(revoked);
  store_.revoke(revoked.waiver_id);
  // Project scope lets this one cover the violation below that has an empty entity.
  store_.create({.check_id = "ORPHAN_FMEA",
                 .rationale = "ok",
                 .approved_by = "qa",
                 .scope = "project"});  // 005

  const std::vector<models::Violation> violations = {
      models::make_violation({.check_id = "COVERAGE_GAP", .entity_id = "R1"}),
      models::make_violation({.check_id = "ORPHAN_FMEA", .entity_id = ""}),
  };
  // Each waiver lands in at most one list, and the revoked 004 appears in none. 002 is active but
  // names R9, which no violation has.
  EXPECT_EQ((WaiverMatch{.matched = {"W-2026-001", "W-2026-005"},
                         .unmatched = {"W-2026-002"},
                         .expired = {"W-2026-003"}}),
            store_.match_violations(violations));
  // Matching also stores the expired status, just as looking up active waivers does.
  EXPECT_EQ("expired", stored("W-2026-003")["status"]);
}

}  // namespace
}  // namespace tarven::waiver
