/*
 * Checks how a YAML rule file is loaded and applied to diff events and FMEA rows. The fixture
 * writes rule entries to a temporary file and passes its path to evaluate_rules, which returns
 * results in the order of the rules. Three rules are covered: a new component no row mentions,
 * requirements to retest after a component change, and a raised severity with an unchanged
 * detection control. The remaining tests cover plain YAML data, the exact error texts, the limit
 * on alias expansion and the default rule file.
 */
#include "change_rules/evaluator.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tarven::change_rules {
namespace {

using models::DiffEvent;
using models::DiffEventType;
using models::FailCategory;
using models::FMEAItem;
using models::RuleResult;
using models::Severity;
using testing::expect_error;
using testing::TempDir;

// Each entry text starts with a line break and is indented by two spaces, so it can follow
// "rules:" directly and several can be joined. This one names no category, which lets the tests
// see the default of the rule.
const char* const TRACE_RULE = R"(
  - id: TRACE_NEW_COMPONENT
    severity: error
    message: "New {entity_id} uncovered"
    action: "Cover {entity_id}"
)";
// The category is spelled out here, so the result must take it from the file.
const char* const SAFETY_RULE = R"(
  - id: SAFETY_REQ_TEST
    severity: warning
    category: COVERAGE_FAIL
    message: "Retest {entity_id}"
    action: "Run tests of {entity_id}"
)";
// Without a "when" block the default threshold of 8 applies. The entry is left open at its end so
// that a case can append such a block.
const char* const REVIEW_RULE = R"(
  - id: SEVERITY_CONTROL_REVIEW
    severity: warning
    message: "{entity_id}: {old_value} -> {new_value}"
    action: "Review {entity_id} at {new_value}"
)";

class ChangeRules : public ::testing::Test {
 protected:
  // Every call uses the same file name, so a test that needs two rule files side by side must
  // write the second under another name.
  std::filesystem::path rules_file(const std::string& entries) {
    return dir_.write("rules.yaml", "rules:" + entries);
  }
  // Old rows default to none, which keeps the severity review rule silent; a test of that rule has
  // to pass them.
  std::vector<RuleResult> evaluate(const std::string& entries,
                                   const std::vector<DiffEvent>& events,
                                   const std::vector<FMEAItem>& new_items,
                                   const std::vector<FMEAItem>& old_items = {}) {
    return evaluate_rules(events, new_items, {}, old_items, rules_file(entries));
  }
  TempDir dir_;
};

DiffEvent added(std::string ref) {
  return {.event_type = DiffEventType::COMPONENT_ADDED,
          .entity_type = "component",
          .entity_id = std::move(ref),
          .new_value = "10k"};
}

// Only the type is replaced; the new value "10k" stays even on a removal, which the rules tested
// with it do not look at.
DiffEvent event_of(DiffEventType type, std::string ref) {
  DiffEvent e = added(std::move(ref));
  e.event_type = type;
  return e;
}

// The direction follows from the two values, so 6 to 8 is "increased" and 10 to 9 "decreased".
// Equal values would also be labelled "decreased".
DiffEvent severity_change(std::string id, long long from, long long to) {
  return {.event_type = DiffEventType::SEVERITY_CHANGED,
          .entity_type = "fmea_row",
          .entity_id = std::move(id),
          .old_value = from,
          .new_value = to,
          .metadata = {{"item", "LDO"},
                       {"direction", to > from ? "increased" : "decreased"}}};
}

// Every row starts with the same detection control, so two rows built here count as unchanged for
// the severity review until a test edits one.
FMEAItem fmea(std::string id, std::string item,
              std::vector<std::string> links = {}) {
  return {.id = std::move(id),
          .item = std::move(item),
          .failure_mode = "Open",
          .detection_control = "ICT",
          .linked_components = std::move(links)};
}

// Keeps the order and any repeats, so that a comparison also checks how results are sorted.
std::vector<std::string> entities(const std::vector<RuleResult>& results) {
  std::vector<std::string> out;
  for (const RuleResult& r : results) out.push_back(r.entity_id);
  return out;
}

TEST_F(ChangeRules, TraceNewComponentCoverage) {
  struct Case {
    const char* name;
    std::vector<FMEAItem> items;
    bool fires;
  };
  // A designator covers the component when it is linked, or when it stands as a whole word in the
  // item text. Punctuation ends a word, so "(U7/C3)" matches, but "U7regulator", "XU7" and "U70"
  // do not. Case counts, and a link must be equal as a whole, so "U77" does not cover U7.
  const std::vector<Case> cases = {
      {"no FMEA", {}, true},
      {"linked", {fmea("F1", "Regulator", {"U7"})}, false},
      {"named in item text", {fmea("F1", "U7 regulator")}, false},
      {"named among punctuation", {fmea("F1", "Supply (U7/C3)")}, false},
      {"part of a longer word", {fmea("F1", "U7regulator XU7")}, true},
      {"lower case", {fmea("F1", "u7 regulator")}, true},
      {"other designator", {fmea("F1", "U70 regulator", {"U77"})}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto results = evaluate(TRACE_RULE, {added("U7")}, c.items);
    // Stops the test on a wrong count, because the code below reads the first result.
    ASSERT_EQ(c.fires ? 1u : 0u, results.size());
    if (!c.fires) continue;
    const RuleResult& r = results[0];
    EXPECT_EQ("TRACE_NEW_COMPONENT", r.rule_id);
    EXPECT_EQ(Severity::ERROR, r.severity);
    EXPECT_EQ(FailCategory::TRACE_FAIL, r.category);
    EXPECT_EQ("U7", r.entity_id);
    EXPECT_EQ("New U7 uncovered", r.message);
    EXPECT_EQ("Cover U7", r.recommended_action);
    EXPECT_EQ(added("U7"), r.diff_event);
  }
}

TEST_F(ChangeRules, TraceNewComponentLooksOnlyAtAdditions) {
  // With no rows at all, each event the rule considers must fire, so the missing R3 and R4 show
  // that their types are skipped. R2 before R1 shows that results keep the order of the events.
  const auto results =
      evaluate(TRACE_RULE,
               {added("R2"), event_of(DiffEventType::COMPONENT_CHANGED, "R3"),
                event_of(DiffEventType::COMPONENT_REMOVED, "R4"), added("R1")},
               {});
  EXPECT_EQ((std::vector<std::string>{"R2", "R1"}), entities(results));
}

TEST_F(ChangeRules, SafetyReqTest) {
  // The row links two components and names two requirements. A match on either component must give
  // one result per requirement, with the requirement as its entity.
  FMEAItem safety = fmea("F1", "Fuse", {"F1", "R9"});
  safety.safety_relevant = true;
  safety.requirement_ids = {"REQ-1", "REQ-2"};
  FMEAItem plain = safety;
  plain.safety_relevant = false;
  FMEAItem no_requirements = safety;
  no_requirements.requirement_ids.clear();
  struct Case {
    const char* name;
    DiffEvent event;
    FMEAItem item;
    std::vector<std::string> expected;
  };
  // The last two cases each remove one condition from a row that would otherwise match, which
  // proves that both the safety flag and a requirement are needed.
  const std::vector<Case> cases = {
      {"added", added("R9"), safety, {"REQ-1", "REQ-2"}},
      {"changed",
       event_of(DiffEventType::COMPONENT_CHANGED, "F1"),
       safety,
       {"REQ-1", "REQ-2"}},
      {"removed does not count",
       event_of(DiffEventType::COMPONENT_REMOVED, "F1"),
       safety,
       {}},
      {"other component", added("C1"), safety, {}},
      {"not safety relevant", added("F1"), plain, {}},
      {"no requirements", added("F1"), no_requirements, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto results = evaluate(SAFETY_RULE, {c.event}, {c.item});
    EXPECT_EQ(c.expected, entities(results));
    for (const RuleResult& r : results) {
      EXPECT_EQ(Severity::WARNING, r.severity);
      EXPECT_EQ(FailCategory::COVERAGE_FAIL, r.category);
      EXPECT_EQ("Retest " + r.entity_id, r.message);
      EXPECT_EQ("Run tests of " + r.entity_id, r.recommended_action);
      // These results point at a requirement, not at the event that led to it, so none is
      // attached.
      EXPECT_FALSE(r.diff_event.has_value());
    }
  }
}

TEST_F(ChangeRules, SeverityControlReview) {
  // Both edited rows start from this one, so each differs from the old row in exactly one control.
  const FMEAItem old_row = fmea("F1", "LDO");
  FMEAItem new_detection = old_row;
  new_detection.detection_control = "HIL test";
  FMEAItem new_prevention = old_row;
  new_prevention.prevention_control = "Derating";
  struct Case {
    const char* name;
    DiffEvent event;
    FMEAItem new_row;
    std::vector<FMEAItem> old_rows;
    const char* when;
    bool fires;
  };
  // The rule fires when the severity has risen, the new value reaches the threshold and the
  // detection control is the same as before. The threshold is inclusive: 8 passes the default of 8
  // while 7 does not, and 7 passes once it is set to 7. A drop from 10 to 9 stays silent although
  // 9 is above the threshold, and so does a rise without an old row to compare with.
  const std::vector<Case> cases = {
      {"6 to 8 at default threshold",
       severity_change("F1", 6, 8),
       old_row,
       {old_row},
       "",
       true},
      {"6 to 7 below threshold",
       severity_change("F1", 6, 7),
       old_row,
       {old_row},
       "",
       false},
      {"detection control changed",
       severity_change("F1", 6, 9),
       new_detection,
       {old_row},
       "",
       false},
      {"only prevention control changed",
       severity_change("F1", 6, 9),
       new_prevention,
       {old_row},
       "",
       true},
      {"decreased", severity_change("F1", 10, 9), old_row, {old_row}, "", false},
      {"no old items", severity_change("F1", 6, 9), old_row, {}, "", false},
      {"threshold 7",
       severity_change("F1", 6, 7),
       old_row,
       {old_row},
       "\n    when:\n      severity_gte: 7",
       true},
      {"threshold 10",
       severity_change("F1", 6, 9),
       old_row,
       {old_row},
       "\n    when: {severity_gte: 10}",
       false},
      {"when without threshold",
       severity_change("F1", 6, 8),
       old_row,
       {old_row},
       "\n    when: {}",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The four spaces before "when" make it a key of the rule entry, not of the file.
    const auto results = evaluate(REVIEW_RULE + std::string(c.when), {c.event},
                                  {c.new_row}, c.old_rows);
    ASSERT_EQ(c.fires ? 1u : 0u, results.size());
    if (!c.fires) continue;
    const RuleResult& r = results[0];
    EXPECT_EQ(FailCategory::RISK_FAIL, r.category);
    EXPECT_EQ("F1", r.entity_id);
    const std::string to = std::to_string(c.event.new_value.get<long long>());
    EXPECT_EQ("F1: 6 -> " + to, r.message);
    EXPECT_EQ("Review F1 at " + to, r.recommended_action);
    EXPECT_EQ(c.event, r.diff_event);
  }
}

TEST_F(ChangeRules, ResultsFollowRuleFileOrderAndSkipUnknownRules) {
  // An unknown identifier makes the wrong severity, the unknown placeholder and the numeric action
  // harmless, since these values are checked only for known rules. The trace rule is listed twice
  // and must fire twice, because repeated entries are not merged.
  const std::string entries = std::string(REVIEW_RULE) + R"(
  - id: NOT_A_RULE
    severity: fatal
    message: "{nothing}"
    action: 42
)" + TRACE_RULE + TRACE_RULE;
  const FMEAItem row = fmea("F1", "LDO");
  const auto results = evaluate(
      entries, {added("U1"), severity_change("F1", 2, 9)}, {row}, {row});
  ASSERT_EQ(3u, results.size());
  EXPECT_EQ("SEVERITY_CONTROL_REVIEW", results[0].rule_id);
  EXPECT_EQ("TRACE_NEW_COMPONENT", results[1].rule_id);
  EXPECT_EQ("TRACE_NEW_COMPONENT", results[2].rule_id);
}

TEST_F(ChangeRules, TemplatesKeepDoubledBraces) {
  // A doubled brace gives one literal brace, and what remains is read as a placeholder.
  // "{entity_id}}}" is therefore U1 followed by "}", and "{{{entity_id}" is "{" followed by U1.
  const auto results = evaluate(R"(
  - id: TRACE_NEW_COMPONENT
    severity: error
    message: "{{literal}} {entity_id}}} {{{entity_id}"
    action: '}}'
)",
                                {added("U1")}, {});
  ASSERT_EQ(1u, results.size());
  EXPECT_EQ("{literal} U1} {U1", results[0].message);
  EXPECT_EQ("}", results[0].recommended_action);
}

TEST_F(ChangeRules, EmptyRuleFilesHaveNoRules) {
  // An empty document, a null or empty list, and a mapping without the key "rules" all mean no
  // rules rather than an error.
  for (const char* text :
       {"", "# nothing\n", "rules:\n", "rules: []\n", "other: 1\n"}) {
    SCOPED_TRACE(text);
    const auto path = dir_.write("empty.yaml", text);
    EXPECT_EQ(Json::array(), load_rules(path));
    EXPECT_TRUE(evaluate_rules({added("U1")}, {}, {}, {}, path).empty());
  }
}

TEST_F(ChangeRules, LoadRulesReadsPlainData) {
  const auto path = dir_.write("r.yaml", R"(rules:
  - id: X
    flags: [yes, No, ~, 0x10, 010, 1_000, 1.5, .inf, "8", '9', !!str 10,
            0x1_0000_0000_0000_0000, -99_999_999_999_999_999_999]
)");
  // Plain scalars follow YAML 1.1: yes and No are booleans, a leading zero means octal, so 010 is
  // 8, and underscores are dropped from numbers. Quotes or an explicit !!str keep a value as text.
  const Json rules = load_rules(path);
  const Json flags = rules.at(0).at("flags");
  EXPECT_EQ(true, flags[0]);
  EXPECT_EQ(false, flags[1]);
  EXPECT_TRUE(flags[2].is_null());
  EXPECT_EQ(16, flags[3]);
  EXPECT_EQ(8, flags[4]);
  EXPECT_EQ(1000, flags[5]);
  EXPECT_EQ(1.5, flags[6]);
  EXPECT_TRUE(std::isinf(flags[7].get<double>()));
  EXPECT_EQ("8", flags[8]);
  EXPECT_EQ("9", flags[9]);
  EXPECT_EQ("10", flags[10]);
  // Beyond 64 bits: the nearest real.
  EXPECT_EQ(18446744073709551616.0, flags[11].get<double>());
  // The lowest signed 64-bit value is about -9.2e18, and this number is roughly ten times lower.
  EXPECT_EQ(-99999999999999999999.0, flags[12].get<double>());
}

TEST_F(ChangeRules, RuleFileErrors) {
  const std::string missing = (dir_.path() / "none.yaml").string();
  // A missing file has its own error type, unlike a file that exists but cannot be used.
  expect_error<FileNotFoundError>(
      [&] { evaluate_rules({}, {}, {}, {}, missing); },
      "Rule file not found: " + missing);

  const auto broken = dir_.write("broken.yaml", "rules:\n  - id: [unclosed\n");
  // Only the start of this message is fixed, since the parser's own words follow it. That is why
  // the test catches the error itself and compares a prefix.
  try {
    load_rules(broken);
    ADD_FAILURE() << "no error for a YAML syntax error";
  } catch (const RuleFileError& e) {
    EXPECT_EQ(0u,
              std::string(e.what()).rfind(
                  "Rule file " + broken.string() + " is not valid YAML: ", 0))
        << e.what();
  }

  const auto tagged =
      dir_.write("tagged.yaml", "rules: !!python/object:os.system [ls]\n");
  // "rules: " takes seven characters, so the tag starts at column 8, counted from 1.
  expect_error<RuleFileError>(
      [&] { load_rules(tagged); },
      "Rule file " + tagged.string() +
          " is not valid YAML: line 1, column 8: tag "
          "!!python/object:os.system is not allowed; only the standard YAML "
          "tags are");

  expect_error<RuleFileError>([&] { load_rules(dir_.path()); },
                              "Cannot read rule file " + dir_.path().string() +
                                  ": Is a directory");
  const auto latin1 = dir_.write("latin1.yaml", "rules:\n  - id: \xC4\n");
  // The byte C4 opens a two-byte UTF-8 sequence, but a line break follows instead of the
  // continuation byte.
  expect_error<RuleFileError>([&] { load_rules(latin1); },
                              "Rule file " + latin1.string() +
                                  " is not valid UTF-8");
  const auto marked = dir_.write("bom.yaml", "\xEF\xBB\xBFrules: [{id: X}]\n");
  // A leading UTF-8 byte order mark is accepted and must not become part of the first key, or
  // "rules" would not be found.
  EXPECT_EQ(Json::parse(R"([{"id":"X"}])"), load_rules(marked));

  // A NUL inside a complex key once escaped as a JSON type error.
  const auto nul = dir_.write("nul.yaml", std::string("? - \0N", 6));
  // The NUL follows the four characters "? - ", hence column 5. The string is built with an
  // explicit length of 6 because it would otherwise end at the NUL.
  expect_error<RuleFileError>([&] { load_rules(nul); },
                              "Rule file " + nul.string() +
                                  " is not valid YAML: line 1, column 5: NUL "
                                  "characters are not allowed");

  const auto listed = dir_.write("list.yaml", "- id: X\n");
  // A list at the top level is an error, while a mapping that merely lacks "rules" counts as an
  // empty rule file.
  expect_error<RuleFileError>([&] { load_rules(listed); },
                              "Rule file " + listed.string() +
                                  " must hold a mapping with the key 'rules'");
}

// Nine levels of ten aliases each: about 500 bytes that stand for a
// billion nodes, in values or in complex keys.
std::string alias_bomb(bool in_keys) {
  // Level 0 holds ten plain scalars. Each later level names the one below ten times, so a1 stands
  // for 100 scalars, a2 for 1000, and so on.
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level <= 9; ++level) {
    const std::string ref = "*a" + std::to_string(level - 1);
    std::string items;
    for (int i = 0; i < 10; ++i) items += (i ? ", " : "") + ref;
    text += "a" + std::to_string(level) + ": &a" + std::to_string(level) +
            " [" + items + "]\n";
  }
  // The "? " form allows a whole list as a mapping key. That variant has no "rules" key, so the
  // refusal has to come from expanding the document and not from reading the rules.
  return text + (in_keys ? "? *a9\n: 1\n" : "rules: *a9\n");
}

TEST_F(ChangeRules, AliasesExpandWithinALimit) {
  for (const bool in_keys : {false, true}) {
    SCOPED_TRACE(in_keys ? "in keys" : "in values");
    const auto path = dir_.write("bomb.yaml", alias_bomb(in_keys));
    // Expanded nodes are what counts, not the size of the file: a5 alone already stands for a
    // million scalars.
    expect_error<RuleFileError>([&] { load_rules(path); },
                                "Rule file " + path.string() +
                                    " is refused: aliases expand the document "
                                    "to more than 1000000 nodes");
  }
  // Aliases that stay small are followed as before.
  const auto shared =
      dir_.write("shared.yaml", R"(base: &base {id: X, severity: error}
rules: [*base, *base]
)");
  EXPECT_EQ(
      Json::parse(
          R"([{"id":"X","severity":"error"},{"id":"X","severity":"error"}])"),
      load_rules(shared));
}

TEST_F(ChangeRules, RuleEntryErrors) {
  struct Case {
    const char* entries;
    const char* message;
  };
  // Entries are numbered from 1, and the identifier is added to the message once it is known. The
  // four keys are required even under an unknown identifier such as OTHER, whereas their values
  // are checked only for known rules. Placeholders depend on the rule and the field: the severity
  // review offers {old_value} to its message but not to its action.
  const Case cases[] = {
      {"\n  - severity: error\n    message: m\n    action: a",
       "Rule entry 1 has no 'id'"},
      {"\n  - id: TRACE_NEW_COMPONENT\n    message: m\n    action: a",
       "Rule entry 1 (TRACE_NEW_COMPONENT) has no 'severity'"},
      {"\n  - id: OTHER\n    severity: error\n    action: a",
       "Rule entry 1 (OTHER) has no 'message'"},
      {"\n  - id: SAFETY_REQ_TEST\n    severity: error\n    message: m",
       "Rule entry 1 (SAFETY_REQ_TEST) has no 'action'"},
      {"\n  - 5", "Rule entry 1 is not a mapping"},
      {" {id: X}", "The rule file's 'rules' must be a list of rule entries"},
      {"\n  - id: TRACE_NEW_COMPONENT\n    severity: fatal\n    message: m\n"
       "    action: a",
       "Rule entry 1 (TRACE_NEW_COMPONENT): severity must be \"error\" or "
       "\"warning\", not \"fatal\""},
      {"\n  - id: TRACE_NEW_COMPONENT\n    severity: error\n    category: "
       "BAD\n    message: m\n    action: a",
       "Rule entry 1 (TRACE_NEW_COMPONENT): category must be TRACE_FAIL, "
       "COVERAGE_FAIL, CONSISTENCY_FAIL or RISK_FAIL, not \"BAD\""},
      {"\n  - id: TRACE_NEW_COMPONENT\n    severity: error\n    message: 42\n"
       "    action: a",
       "Rule entry 1 (TRACE_NEW_COMPONENT): 'message' must be a text, not 42"},
      {"\n  - id: TRACE_NEW_COMPONENT\n    severity: error\n    message: "
       "\"{ref} added\"\n    action: a",
       "Rule entry 1 (TRACE_NEW_COMPONENT): the message names the placeholder "
       "{ref}, which this rule does not supply (it supplies {entity_id})"},
      {"\n  - id: SEVERITY_CONTROL_REVIEW\n    severity: error\n    message: "
       "m\n    action: \"{entity_id} was {old_value}\"",
       "Rule entry 1 (SEVERITY_CONTROL_REVIEW): the action names the "
       "placeholder {old_value}, which this rule does not supply (it "
       "supplies {entity_id} and {new_value})"},
      {"\n  - id: TRACE_NEW_COMPONENT\n    severity: error\n    message: "
       "\"a } b\"\n    action: a",
       "Rule entry 1 (TRACE_NEW_COMPONENT): the message has a single '}'; "
       "write '}}' for a literal brace"},
      {"\n  - id: TRACE_NEW_COMPONENT\n    severity: error\n    message: m\n"
       "    action: \"{entity_id\"",
       "Rule entry 1 (TRACE_NEW_COMPONENT): the action has a '{' that is "
       "never closed; write '{{' for a literal brace"},
      {"\n  - id: SEVERITY_CONTROL_REVIEW\n    severity: error\n    message: "
       "m\n    action: a\n    when: {severity_gte: high}",
       "Rule entry 1 (SEVERITY_CONTROL_REVIEW): when.severity_gte must be a "
       "whole number, not \"high\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    // Checked before any rule runs, so no event is needed to see the fault.
    expect_error<RuleFileError>(
        [&] { evaluate_rules({}, {}, {}, {}, rules_file(c.entries)); },
        c.message);
  }
}

// Pins the order, severities and threshold of the default rule file as well as the texts it
// produces, so an edit to that file has to be matched here.
TEST(DefaultRules, ListsTheThreeRules) {
  const std::filesystem::path path = default_rules_path();
  EXPECT_EQ("default.yaml", path.filename());
  const Json rules = load_rules();
  ASSERT_EQ(3u, rules.size());
  EXPECT_EQ("TRACE_NEW_COMPONENT", rules[0]["id"]);
  EXPECT_EQ("error", rules[0]["severity"]);
  EXPECT_EQ("SAFETY_REQ_TEST", rules[1]["id"]);
  EXPECT_EQ("error", rules[1]["severity"]);
  EXPECT_EQ("SEVERITY_CONTROL_REVIEW", rules[2]["id"]);
  EXPECT_EQ("warning", rules[2]["severity"]);
  EXPECT_EQ(8, rules[2]["when"]["severity_gte"]);

  const FMEAItem row = fmea("F1", "LDO");
  // No path is given, so the default file is used. U9 appears nowhere in the row, and 8 just
  // reaches the threshold with the detection control unchanged, so two rules fire. The safety rule
  // stays silent because the row names no requirement.
  const auto results = evaluate_rules(
      {added("U9"), severity_change("F1", 5, 8)}, {row}, {}, {row});
  ASSERT_EQ(2u, results.size());
  EXPECT_EQ("New component U9 is not covered by any DFMEA entry",
            results[0].message);
  EXPECT_EQ(
      "FMEA F1: severity raised from 5 to 8 but the detection control is "
      "unchanged",
      results[1].message);
  EXPECT_EQ("Review the detection control of F1 for severity 8",
            results[1].recommended_action);
}

}  // namespace
}  // namespace tarven::change_rules
