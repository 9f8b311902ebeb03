/*
 * These tests fix the rules of a single waiver, without a store: numbering, validation, expiry,
 * matching against violations, and conversion to and from JSON. Most start from one valid waiver
 * and change just the fields under test, and table-driven cases label themselves with SCOPED_TRACE
 * so that a failure names its row. Time is passed in as a fixed point or clock, so no result
 * depends on the day of the run. Validation either throws on the first broken rule or returns
 * warnings that do not stop the caller.
 */
#include "waiver/models.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tarven::waiver {
namespace {
using testing::expect_error;

// The quarter second lets the expiry cases sit exactly on this instant and one microsecond after
// it.
const util::TimePoint NOW = util::from_utc_parts({.year = 2026,
                                                  .month = 3,
                                                  .day = 1,
                                                  .hour = 8,
                                                  .minute = 15,
                                                  .second = 30,
                                                  .microsecond = 250000});

// Passes validation as it stands, and leaves entity, baseline and expiry unset for the tests to
// fill in.
Waiver valid_waiver() {
  return {.waiver_id = "W-2026-001",
          .check_id = "COVERAGE_GAP",
          .rationale = "accepted for prototype",
          .approved_by = "qa",
          .created_at = "2026-03-01T08:00:00+00:00"};
}

TEST(GenerateWaiverId, NumbersWithinTheCurrentYear) {
  const auto clock = util::fixed_clock(NOW);
  struct Case {
    std::vector<std::string> existing;
    std::string expected;
  };
  // The next number is the highest one of the current year plus one, padded to three digits: 017
  // of 2025 is passed over and 009 gives 010. Gaps are not refilled, so a lone 041 gives 042. Past
  // 999 the number simply grows to four digits. Ids whose tail is empty, signed or not all digits,
  // or whose prefix differs, do not count.
  const Case cases[] = {
      {{}, "W-2026-001"},
      {{"W-2025-017", "W-2026-009"}, "W-2026-010"},
      {{"W-2026-041"}, "W-2026-042"},
      {{"W-2026-999"}, "W-2026-1000"},
      {{"W-2026-abc", "W-2026-", "W-2026-12x", "W-2026--3", "X-2026-050"},
       "W-2026-001"},
      {{"W-2026-1000", "W-2026-007"}, "W-2026-1001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.expected, generate_waiver_id(c.existing, clock));
  }
  const auto next_year = util::fixed_clock(
      util::from_utc_parts({.year = 2027, .month = 1, .day = 1}));
  // Numbering starts again each year, so the 500 of 2026 has no effect in 2027.
  EXPECT_EQ("W-2027-001", generate_waiver_id({"W-2026-500"}, next_year));
}

TEST(ValidateWaiver, FirstFailureWins) {
  struct Case {
    void (*edit)(Waiver&);
    const char* message;
  };
  // The first three edits break two fields at once, and the message shows which is checked first:
  // waiver_id, then check_id, then approved_by, then rationale.
  const Case cases[] = {
      {[](Waiver& w) {
         w.waiver_id = "";
         w.check_id = "";
       },
       "waiver_id is required"},
      {[](Waiver& w) {
         w.check_id = "";
         w.approved_by = "";
       },
       "check_id is required"},
      {[](Waiver& w) {
         // Blank means whitespace in the Unicode sense: the ideographic space U+3000 counts along
         // with space and tab.
         w.approved_by = " \t\u3000";
         w.rationale = "";
       },
       "approved_by is required (who approved this waiver?)"},
      {[](Waiver& w) { w.rationale = "  "; },
       "rationale is required (why is this violation acceptable?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Waiver waiver = valid_waiver();
    c.edit(waiver);
    expect_error<WaiverValidationError>([&] { validate_waiver(waiver); },
                                        c.message);
  }
}

TEST(ValidateWaiver, WarnsOnlyForProjectScope) {
  Waiver waiver = valid_waiver();
  waiver.entity_id = "R1";
  // An entity waiver may name an entity and lack an expiry without any warning.
  EXPECT_TRUE(validate_waiver(waiver).empty());

  waiver.scope = WaiverScope::PROJECT;
  const auto warnings = validate_waiver(waiver);
  // Both conditions hold now, a missing expiry and a set entity. Their warnings come in that
  // order.
  ASSERT_EQ(2u, warnings.size());
  EXPECT_EQ("PROJECT_NO_EXPIRY", warnings[0].code);
  // The text form is the code in brackets followed by the message.
  EXPECT_EQ(
      "[PROJECT_WITH_ENTITY] PROJECT scope waiver has entity_id set. PROJECT "
      "scope applies to all entities; entity_id is ignored.",
      warnings[1].text());
  EXPECT_EQ(
      "PROJECT scope waiver without expires_at is dangerous. Consider setting "
      "an expiration date to limit blast radius.",
      warnings[0].message);

  // An empty entity_id counts as unset, so with an expiry given neither warning remains.
  waiver.entity_id = "";
  waiver.expires_at = "2026-12-31";
  EXPECT_TRUE(validate_waiver(waiver).empty());
}

TEST(WaiverIsActive, ComparesExpiryWithNow) {
  struct Case {
    std::optional<std::string> expires_at;
    WaiverStatus status;
    bool active;
  };
  // A waiver is active only while its expiry lies strictly after now, 08:15:30.25 UTC: the equal
  // instant is already expired and one microsecond later is not. A bare date means the start of
  // that day, so 2026-03-01 has passed while 2026-03-02 has not. A missing, empty or unparsable
  // expiry never ends the waiver. A status other than active decides alone, even with a date in
  // 2030.
  const Case cases[] = {
      {std::nullopt, WaiverStatus::ACTIVE, true},
      {"", WaiverStatus::ACTIVE, true},
      {"2026-03-01T08:15:29.250000+00:00", WaiverStatus::ACTIVE, false},
      {"2026-03-01T08:15:30.250000+00:00", WaiverStatus::ACTIVE, false},
      {"2026-03-01T08:15:30.250001+00:00", WaiverStatus::ACTIVE, true},
      // 09:15 in Central Europe is 08:15 UTC, already past.
      {"2026-03-01T09:15:30+01:00", WaiverStatus::ACTIVE, false},
      {"2026-03-01T08:16:00", WaiverStatus::ACTIVE, true},
      {"2026-03-01", WaiverStatus::ACTIVE, false},
      {"2026-03-02", WaiverStatus::ACTIVE, true},
      {"end of the prototype phase", WaiverStatus::ACTIVE, true},
      {std::nullopt, WaiverStatus::EXPIRED, false},
      {"2030-01-01", WaiverStatus::REVOKED, false},
  };
  for (const Case& c : cases) {
    // Gives the null case a label of its own, distinct from the empty string.
    SCOPED_TRACE(c.expires_at.value_or("<null>"));
    Waiver waiver = valid_waiver();
    waiver.expires_at = c.expires_at;
    waiver.status = c.status;
    EXPECT_EQ(c.active, waiver.is_active(NOW));
  }
}

TEST(WaiverMatchesViolation, FollowsScope) {
  using Opt = std::optional<std::string>;
  // The waiver_ fields go into the waiver; check, entity and baseline describe the violation it is
  // matched against.
  struct Case {
    const char* name;
    WaiverScope scope;
    Opt waiver_entity, waiver_baseline;
    const char* check;
    Opt entity, baseline;
    bool matches;
  };
  // The check id must be equal, including case, whatever the scope. Under entity scope the
  // entities are compared only if both sides have one, so waiver R1 rejects R2 but accepts a
  // violation with a null or empty entity. Project scope ignores entity and baseline. Baseline
  // scope ignores the entity and rejects only a differing current baseline: B1 against B2 fails,
  // B1 against none matches.
  const Case cases[] = {
      {"same entity", WaiverScope::ENTITY, "R1", {}, "COVERAGE_GAP", "R1", {}, true},
      {"other entity",
       WaiverScope::ENTITY,
       "R1",
       {},
       "COVERAGE_GAP",
       "R2",
       {},
       false},
      {"violation without entity",
       WaiverScope::ENTITY,
       "R1",
       {},
       "COVERAGE_GAP",
       {},
       {},
       true},
      {"empty entity", WaiverScope::ENTITY, "R1", {}, "COVERAGE_GAP", "", {}, true},
      {"waiver without entity",
       WaiverScope::ENTITY,
       {},
       {},
       "COVERAGE_GAP",
       "R9",
       {},
       true},
      {"check case differs",
       WaiverScope::ENTITY,
       {},
       {},
       "coverage_gap",
       "R1",
       {},
       false},
      {"other check", WaiverScope::PROJECT, {}, {}, "ORPHAN_FMEA", "R1", {}, false},
      {"project any entity",
       WaiverScope::PROJECT,
       "R1",
       {},
       "COVERAGE_GAP",
       "R2",
       "B1",
       true},
      {"same baseline",
       WaiverScope::BASELINE,
       {},
       "B1",
       "COVERAGE_GAP",
       "R2",
       "B1",
       true},
      {"other baseline",
       WaiverScope::BASELINE,
       {},
       "B1",
       "COVERAGE_GAP",
       "R2",
       "B2",
       false},
      {"no current baseline",
       WaiverScope::BASELINE,
       {},
       "B1",
       "COVERAGE_GAP",
       "R2",
       {},
       true},
      {"baseline waiver ignores entity", WaiverScope::BASELINE, "R1", "B1",
       "COVERAGE_GAP", "R2", "B1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Waiver waiver = valid_waiver();
    waiver.scope = c.scope;
    waiver.entity_id = c.waiver_entity;
    waiver.baseline_id = c.waiver_baseline;
    EXPECT_EQ(c.matches,
              waiver.matches_violation(c.check, c.entity, c.baseline));
  }
}

TEST(WaiverDict, RoundTripsInFileKeyOrder) {
  Waiver waiver = valid_waiver();
  waiver.entity_id = "R5";
  waiver.scope = WaiverScope::BASELINE;
  waiver.baseline_id = "B-20260301-001";
  const Json map = waiver.to_dict();
  std::vector<std::string> keys;
  // Collects keys in iteration order, which must be the order of the file and not alphabetical.
  for (const auto& [key, value] : map.items()) keys.push_back(key);
  EXPECT_EQ((std::vector<std::string>{
                "waiver_id", "check_id", "entity_id", "rationale", "approved_by",
                "created_at", "expires_at", "scope", "status", "baseline_id"}),
            keys);
  // Unset optional fields among these ten keys are written as null rather than left out.
  EXPECT_TRUE(map["expires_at"].is_null());
  EXPECT_EQ("baseline", map["scope"]);
  EXPECT_EQ("active", map["status"]);
  EXPECT_EQ(waiver, Waiver::from_dict(map));
}

TEST(WaiverDict, EvidenceKeysFollowTheOthersOnlyWhenSet) {
  Waiver waiver = valid_waiver();
  waiver.evidence_digest = "ab";
  Json map = waiver.to_dict();
  // Ten keys are always present; the eleventh is the one evidence field that was set.
  ASSERT_EQ(11u, map.size());
  EXPECT_EQ("ab", map["evidence_digest"]);
  EXPECT_EQ(waiver, Waiver::from_dict(map));
  waiver.evidence_confirmed_by = "qa";
  waiver.evidence_confirmed_at = "2026-03-02T09:00:00+00:00";
  map = waiver.to_dict();
  std::vector<std::string> tail;
  for (const auto& [key, value] : map.items()) tail.push_back(key);
  // Drops the ten fixed keys, leaving the evidence keys in their own order.
  tail.erase(tail.begin(), tail.begin() + 10);
  EXPECT_EQ((std::vector<std::string>{"evidence_digest", "evidence_confirmed_by",
                                      "evidence_confirmed_at"}),
            tail);
  EXPECT_EQ(waiver, Waiver::from_dict(map));
}

TEST(WaiverDict, FillsDefaultsAndIgnoresUnknownKeys) {
  const Waiver waiver = Waiver::from_dict(
      Json::parse(R"({"check_id": "ORPHAN_FMEA", "extra": [1, 2]})"),
      util::fixed_clock(NOW));
  // A missing created_at is filled from the clock, and the other absent keys take the defaults of
  // the struct. The unknown key leaves no trace.
  EXPECT_EQ((Waiver{.check_id = "ORPHAN_FMEA",
                    .created_at = "2026-03-01T08:15:30.250000+00:00"}),
            waiver);
}

TEST(WaiverDict, RefusesMapsThatHoldNoWaiver) {
  // Scope and status accept only their exact lower-case texts, so ACTIVE is refused. A number in a
  // text field is an error and is not converted.
  const std::pair<const char*, const char*> cases[] = {
      {R"([1])", "Waiver record must be a JSON object"},
      {R"({"scope": "global"})", "Unknown waiver scope: global"},
      {R"({"status": "ACTIVE"})", "Unknown waiver status: ACTIVE"},
      {R"({"check_id": 7})", "Waiver key 'check_id' must be a string"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    expect_error<WaiverFormatError>(
        [&] { Waiver::from_dict(Json::parse(text)); }, message);
  }
}

}  // namespace
}  // namespace tarven::waiver
