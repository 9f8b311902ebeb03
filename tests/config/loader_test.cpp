/*
 * Checks how load_config turns a YAML file and a set of overrides into a Config, down to the exact
 * wording of its errors. Most cases go through the fixture's load(), which writes .tarven.yml into
 * a temporary folder and loads it from there; two cases change the working directory instead and
 * call load_config() with no path. Since load() keeps writing to the same name, the table-driven
 * cases need each write to replace the text before it. Bad values are expected to end in one of
 * three ways: a silent default, a ConfigValidationError that lists the problems, or a
 * ConfigFormatError for a wrong shape.
 */
#include "config/loader.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tarven::config {
namespace {
namespace fs = std::filesystem;
using testing::expect_error;
using testing::TempDir;

// Runs the test body inside a folder and goes back afterwards, for the
// cases that are about the working directory.
class WorkingDirectory {
 public:
  // The current folder has to be stored in the initializer list, because the body already changes
  // it.
  explicit WorkingDirectory(const fs::path& dir)
      : previous_(fs::current_path()) {
    fs::current_path(dir);
  }
  // Uses the error_code overload because an exception leaving a destructor would end the process.
  ~WorkingDirectory() {
    std::error_code ignored;  // The previous folder outlives the test.
    fs::current_path(previous_, ignored);
  }

 private:
  fs::path previous_;
};

// Gives each test its own temporary folder, as GoogleTest builds a new fixture object per test. A
// .tarven.yml written by one test therefore cannot reach another.
class LoadConfig : public ::testing::Test {
 protected:
  // Writes the text first and hands the resulting path to load_config, so the explicit-path route
  // is what runs here. Calling it again within a test loads the new text under the same path.
  Config load(const std::string& yaml, const Overrides& overrides = {}) {
    return load_config(dir_.write(".tarven.yml", yaml), overrides);
  }
  // Must name the same file that load() writes, since tests compare it with config_path and build
  // error texts from it.
  fs::path path() const { return dir_.path() / ".tarven.yml"; }
  // Builds the full message for a YAML error; the detail starts with the line and column.
  std::string invalid(const std::string& detail) const {
    return "Invalid YAML in " + path().string() + ": " + detail;
  }

  TempDir dir_;
};

TEST_F(LoadConfig, DefaultsWithoutAFileInTheWorkingDirectory) {
  // A local object is destroyed before the fixture's members, so the process has left the folder
  // by the time dir_ goes away.
  WorkingDirectory cwd(dir_.path());
  const Config config = load_config();
  // Comparing with Config{} alone would still pass if a default changed, because both sides would
  // change together. The literals below pin the values themselves.
  EXPECT_EQ(Config{}, config);
  EXPECT_FALSE(config.config_path.has_value());
  EXPECT_EQ("0.3", config.version);
  EXPECT_EQ("unnamed_project", config.project.name);
  EXPECT_EQ("./report.md", config.output.report);
  EXPECT_EQ("./result.json", config.output.json);
  EXPECT_EQ(default_weights(), config.scoring.weights);
  EXPECT_EQ((std::vector<std::string>{"SAFETY_NO_TEST", "COVERAGE_GAP"}),
            config.gate.fail_on);
}

TEST_F(LoadConfig, ReadsTheFileInTheWorkingDirectory) {
  dir_.write(".tarven.yml", "project:\n  name: board\n");
  WorkingDirectory cwd(dir_.path());
  const Config config = load_config();
  EXPECT_EQ("board", config.project.name);
  // Has to be an ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(config.config_path.has_value());
  // Asks whether both paths lead to the same file, so the test does not depend on how the loader
  // spells a path it found through the working directory.
  EXPECT_TRUE(fs::equivalent(path(), *config.config_path));
}

TEST_F(LoadConfig, EmptyFileGivesDefaultsAndKeepsThePath) {
  // Nothing at all, only a comment, an explicit null and a bare document marker all leave no
  // content, and none of them may count as a top level of the wrong type.
  for (const char* text : {"", "\n# only a comment\n", "~\n", "---\n"}) {
    SCOPED_TRACE(text);
    const Config config = load(text);
    EXPECT_EQ(path(), config.config_path);
    Config expected;
    // config_path takes part in the comparison, so the expected value needs it even though all
    // other fields stay at their defaults.
    expected.config_path = path();
    EXPECT_EQ(expected, config);
  }
}

// Loads a file whose values differ from the defaults nearly everywhere, so a key that is not read
// shows up. The entries 'unknown' and 'extra' must be passed over without an error, and relative
// paths such as ../dfmea.xlsx must come back as written.
TEST_F(LoadConfig, ReadsEveryKey) {
  const Config config = load(R"(version: "0.3"
project:
  name: regulator board
  project_id: PRJ-7
  baseline_id: B-20260325-001
  change_id: ECO-12
  unknown: ignored
inputs:
  netlist: hw/board.kicad_sch
  bom: bom.csv
  fmea: ../dfmea.xlsx
scoring:
  weights:
    SAFETY_NO_TEST: 25
    ORPHAN_FMEA: 1
  disabled_rules: [missing_cause]
gate:
  pass_score: 90
  warn_score: 70
  fail_on: [coverage_gap]
output:
  report: out/report.md
  json: out/result.json
extra: {deep: [1, 2]}
)");
  EXPECT_EQ("0.3", config.version);
  EXPECT_EQ("regulator board", config.project.name);
  EXPECT_EQ("PRJ-7", config.project.project_id);
  EXPECT_EQ("B-20260325-001", config.project.baseline_id);
  EXPECT_EQ("ECO-12", config.project.change_id);
  EXPECT_EQ("hw/board.kicad_sch", config.inputs.netlist);
  EXPECT_EQ("bom.csv", config.inputs.bom);
  EXPECT_EQ("../dfmea.xlsx", config.inputs.fmea);
  // The result keeps the order of the default table, not that of the file: SAFETY_NO_TEST is
  // written first but stays sixth. Only three entries depart from the defaults: 25 and 1 come from
  // the weights, and MISSING_CAUSE is 0 because it is disabled.
  const WeightMap expected = {
      {"COVERAGE_GAP", 15},         {"COMPONENT_MISMATCH", 12},
      {"ORPHAN_FMEA", 1},           {"SEVERITY_NO_CONTROL", 8},
      {"CONNECTIVITY_GAP", 6},      {"SAFETY_NO_TEST", 25},
      {"SOD_INCONSISTENCY", 8},     {"MISSING_CAUSE", 0},
      {"DUPLICATE_FAILURE_MODE", 4}};
  EXPECT_EQ(expected, config.scoring.weights);
  // The file says missing_cause; check ids are matched in any case and stored in upper case.
  EXPECT_EQ(std::vector<std::string>{"MISSING_CAUSE"},
            config.scoring.disabled_rules);
  EXPECT_EQ(90, config.gate.pass_score);
  EXPECT_EQ(70, config.gate.warn_score);
  EXPECT_EQ(std::vector<std::string>{"COVERAGE_GAP"}, config.gate.fail_on);
  EXPECT_EQ("out/report.md", config.output.report);
  EXPECT_EQ("out/result.json", config.output.json);
}

// An unknown id adds no entry, and a value that is no number leaves the default of its check in
// place.
TEST_F(LoadConfig, WeightOverridesKeepTheOrderAndIgnoreWhatDoesNotFit) {
  const Config config = load(R"(scoring:
  weights:
    coverage_gap: 0
    NOT_A_CHECK: 3
    ORPHAN_FMEA: high
    DUPLICATE_FAILURE_MODE: 2
    duplicate_failure_mode: 9
)");
  WeightMap expected = default_weights();
  // Entries are reached by position: 0 is COVERAGE_GAP and 8 is DUPLICATE_FAILURE_MODE. A change
  // to the order of the default table has to be followed here.
  expected[0].second = 0;
  expected[8].second = 9;  // the later entry wins
  EXPECT_EQ(expected, config.scoring.weights);
}

// The default weight of COVERAGE_GAP is 15, so a row that expects 15 means the value was not
// usable and the default stayed. No row may raise an error.
TEST_F(LoadConfig, ConvertsWeightValuesToIntegers) {
  struct Case {
    const char* yaml;
    long long weight;
  };
  // Plain YAML numbers are cut toward zero, so 7.9 gives 7 and -0.5 gives 0, which also keeps it
  // clear of the check for negative weights. Quoted text must hold a whole number: "90" and ' 7 '
  // work, while "7.9" and "1_0" fall back to 15. Plain booleans count as 1 and 0, 010 is read as
  // octal 8, and a number too large for long long falls back as well. An explicit tag decides the
  // type before the conversion, so !!int "7" gives 7.
  const Case cases[] = {{"90", 90},
                        {"\"90\"", 90},
                        {"' 7 '", 7},
                        {"\"-0\"", 0},
                        {"7.9", 7},
                        {"-0.5", 0},
                        {"\"7.9\"", 15},
                        {"high", 15},
                        {"yes", 1},
                        {"off", 0},
                        {"\"yes\"", 15},
                        {"0x10", 16},
                        {"1_000", 1000},
                        {"010", 8},
                        {"0o10", 8},
                        {"1e2", 100},
                        {"~", 15},
                        {"[1]", 15},
                        {"{a: 1}", 15},
                        {".inf", 15},
                        {".nan", 15},
                        {"2024-03-01", 15},
                        {"99999999999999999999", 15},
                        {"\"1_0\"", 15},
                        {"!!str 90", 90},
                        {"!!int \"7\"", 7},
                        {"!!float 7", 7},
                        {"!!int 0x1f", 31},
                        {"!!bool yes", 1},
                        {"!!null x", 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    const Config config = load(
        std::string("scoring:\n  weights:\n    COVERAGE_GAP: ") + c.yaml + "\n");
    EXPECT_EQ(c.weight, weight_of(config.scoring.weights, "COVERAGE_GAP"));
  }
}

// Thresholds follow the same conversion as weights, with 85 as the fallback: plain 90.7 is cut to
// 90 and not rounded to 91, but the quoted "90.7" is unusable text.
TEST_F(LoadConfig, ConvertsThresholds) {
  struct Case {
    const char* yaml;
    long long pass;
  };
  const Case cases[] = {{"\"90\"", 90},   {"90.7", 90}, {"high", 85},
                        {"\"90.7\"", 85}, {"", 85},     {"~", 85}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    const Config config =
        load(std::string("gate:\n  pass_score: ") + c.yaml + "\n");
    EXPECT_EQ(c.pass, config.gate.pass_score);
    // Setting one threshold must leave the other at its default of 60.
    EXPECT_EQ(60, config.gate.warn_score);
  }
}

// Zero is a real setting that means no limit, so it must not be mistaken for a missing value,
// which gives 50. An empty or null 'checks' section counts as missing too.
TEST_F(LoadConfig, ReadsTheNetPairingLimit) {
  struct Case {
    const char* yaml;
    long long limit;
  };
  const Case cases[] = {
      {"", 50},
      {"checks:\n", 50},
      {"checks: {connectivity: {max_net_components: 0}}\n", 0},
      {"checks: {connectivity: {max_net_components: \"200\"}}\n", 200},
      {"checks: {connectivity: {max_net_components: many}}\n", 50},
      {"checks: {connectivity: {max_net_components: ~}}\n", 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    EXPECT_EQ(c.limit, load(c.yaml).checks.connectivity.max_net_components);
  }
}

// Disabling sets the weight to 0 even where the file gives 30. The stored list drops the unknown
// id but keeps the repeated one, so it may hold duplicates.
TEST_F(LoadConfig, DisablingWinsOverAnExplicitWeight) {
  const Config config = load(R"(scoring:
  weights: {SAFETY_NO_TEST: 30}
  disabled_rules: [safety_no_test, bogus, SAFETY_NO_TEST]
)");
  EXPECT_EQ(0, weight_of(config.scoring.weights, "SAFETY_NO_TEST"));
  EXPECT_EQ((std::vector<std::string>{"SAFETY_NO_TEST", "SAFETY_NO_TEST"}),
            config.scoring.disabled_rules);
}

// Leaving fail_on out keeps the two default ids, while an empty or null fail_on clears the list. A
// user can therefore switch the rule off, and the two situations must stay distinct.
TEST_F(LoadConfig, ReadsTheAlwaysFailList) {
  using Ids = std::vector<std::string>;
  struct Case {
    const char* gate;
    Ids fail_on;
  };
  // Entries that are no known check id, among them numbers, nested lists and nulls, are dropped
  // one by one without an error. A mapping or a !!set contributes its keys. In the last row the
  // list contains itself through the alias, so the loader must skip that element and not follow it
  // endlessly.
  const Case cases[] = {
      {"pass_score: 85", {"SAFETY_NO_TEST", "COVERAGE_GAP"}},
      {"fail_on: []", {}},
      {"fail_on:", {}},
      {"fail_on: [SAFETY_NO_TEST, NOT_A_CHECK]", {"SAFETY_NO_TEST"}},
      {"fail_on: [orphan_fmea, 5, [x], ~]", {"ORPHAN_FMEA"}},
      {"fail_on: SAFETY_NO_TEST", {}},  // a text holds no list entries
      {"fail_on: {coverage_gap: x, ORPHAN_FMEA: y}",
       {"COVERAGE_GAP", "ORPHAN_FMEA"}},
      {"fail_on: !!set {missing_cause}", {"MISSING_CAUSE"}},
      {"fail_on: &a [*a, MISSING_CAUSE]", {"MISSING_CAUSE"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gate);
    EXPECT_EQ(c.fail_on,
              load(std::string("gate:\n  ") + c.gate + "\n").gate.fail_on);
  }
}

// Text fields take the characters from the file and not the value YAML would read: 0.30 must not
// become 0.3, nor 007 become 7.
TEST_F(LoadConfig, KeepsScalarsAsWrittenWhenConvertingToText) {
  const Config config = load(R"(version: 0.30
project:
  name: 007
  project_id: 42
  baseline_id: ~
  change_id: true
inputs:
  bom: "quoted path.csv"
  fmea:
output:
  report:
)");
  EXPECT_EQ("0.30", config.version);
  EXPECT_EQ("007", config.project.name);
  EXPECT_EQ("42", config.project.project_id);
  // A null is handled by the kind of field: an optional id stays unset, an input path becomes
  // empty, and the report path keeps its default.
  EXPECT_FALSE(config.project.baseline_id.has_value());
  EXPECT_EQ("true", config.project.change_id);
  EXPECT_EQ("quoted path.csv", config.inputs.bom);
  EXPECT_EQ("", config.inputs.fmea);
  EXPECT_EQ("./report.md", config.output.report);  // null counts as not given
}

// An empty list or an empty text is accepted where a section belongs, although a filled one, such
// as gate: [1], is refused with a ConfigFormatError.
TEST_F(LoadConfig, EmptySectionsCountAsEmptyMappings) {
  Config expected;
  expected.config_path = path();
  EXPECT_EQ(expected,
            load("project:\ninputs: {}\nscoring: []\ngate: ''\noutput: ~\n"));
  EXPECT_EQ(expected, load("scoring:\n  weights:\n"));
}

// A validation error collects the problems and reports them together, so a user can correct a file
// in one go. The message is compared as a whole, which makes the order of its lines part of the
// contract.
TEST_F(LoadConfig, ReportsEveryValidationProblem) {
  struct Case {
    const char* yaml;
    const char* message;
  };
  // The threshold order comes first, then the range of warn_score, the range of pass_score and the
  // weights. Equal thresholds are refused, as 60 is not less than 60. With 50 and -5 the order is
  // right, so only the range is reported.
  const Case cases[] = {
      {"scoring:\n  weights:\n    COVERAGE_GAP: -1\n",
       "Config validation failed:\n"
       "  - Weight for COVERAGE_GAP must be non-negative, got -1"},
      {"gate:\n  pass_score: 60\n  warn_score: 60\n",
       "Config validation failed:\n"
       "  - warn_score (60) must be less than pass_score (60)"},
      {"gate:\n  pass_score: 120\n  warn_score: 130\n",
       "Config validation failed:\n"
       "  - warn_score (130) must be less than pass_score (120)\n"
       "  - warn_score must be 0-100, got 130\n"
       "  - pass_score must be 0-100, got 120"},
      {"gate: {pass_score: 50, warn_score: -5}\n"
       "scoring: {weights: {ORPHAN_FMEA: -2, MISSING_CAUSE: -3}}\n",
       "Config validation failed:\n"
       "  - warn_score must be 0-100, got -5\n"
       "  - Weight for ORPHAN_FMEA must be non-negative, got -2\n"
       "  - Weight for MISSING_CAUSE must be non-negative, got -3"},
      {"checks: {connectivity: {max_net_components: -1}}\n",
       "Config validation failed:\n"
       "  - checks.connectivity.max_net_components must be 0 (no limit) or "
       "more, got -1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    expect_error<ConfigValidationError>([&] { load(c.yaml); }, c.message);
  }
}

TEST_F(LoadConfig, ReadsTheFmeaLayoutKeys) {
  // Field names are lowered and header texts trimmed, so 'Severity' with a padded header becomes
  // severity with none. The plain number 7 is kept as the text "7".
  const Config config = load(
      "inputs:\n"
      "  fmea: dfmea.xlsx\n"
      "  fmea_sheet: Design FMEA\n"
      "  fmea_header_row: 13\n"
      "  fmea_columns:\n"
      "    Severity: \" 嚴重度(S) \"\n"
      "    occurrence: Ocuurance\n"
      "    fmea_id: 7\n"
      "    occurrence: Probability\n");
  EXPECT_EQ("Design FMEA", config.inputs.fmea_sheet);
  EXPECT_EQ(13, config.inputs.fmea_header_row);
  // Field names in any case; a field named twice keeps its last header.
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                {"severity", "嚴重度(S)"},
                {"fmea_id", "7"},
                {"occurrence", "Probability"}}),
            config.inputs.fmea_columns);
  // A quoted whole number is accepted, as it is for weights.
  EXPECT_EQ(std::optional<long long>(2),
            load("inputs:\n  fmea_header_row: '2'\n").inputs.fmea_header_row);
  // A null header row leaves the optional unset, which stays different from a row number.
  const Config defaults =
      load("inputs:\n  fmea_header_row:\n  fmea_columns: {}\n");
  EXPECT_FALSE(defaults.inputs.fmea_header_row.has_value());
  EXPECT_TRUE(defaults.inputs.fmea_columns.empty());
  EXPECT_EQ("", defaults.inputs.fmea_sheet);
}

TEST_F(LoadConfig, RefusesFmeaLayoutKeysThatCannotBeUsed) {
  // The message lists the accepted field names in this order, so a new field has to be added here
  // at the same position.
  const std::string fields =
      "severity, occurrence, detection, failure_mode, failure_effect, "
      "failure_cause, prevention_control, detection_control, item, function, "
      "linked_components, ap, fmea_id";
  struct Case {
    std::string yaml;
    std::string message;
  };
  // Unlike weights and thresholds, a header row is not cut to a whole number: 2.5 is refused, and
  // a list is reported by its kind. The last row shows problems from two sections in one error,
  // with the gate lines ahead of the inputs lines. Its 101 is compared with the default pass_score
  // of 85.
  const Case cases[] = {
      {"inputs:\n  fmea_header_row: 0\n",
       "Config validation failed:\n"
       "  - inputs.fmea_header_row must be a row number from 1 to 1048576, got "
       "0"},
      {"inputs:\n  fmea_header_row: 2.5\n",
       "Config validation failed:\n"
       "  - inputs.fmea_header_row must be a row number from 1 to 1048576, got "
       "2.5"},
      {"inputs:\n  fmea_header_row: [3]\n",
       "Config validation failed:\n"
       "  - inputs.fmea_header_row must be a row number from 1 to 1048576, got "
       "list"},
      {"gate: {warn_score: 101}\n"
       "inputs:\n  fmea_columns:\n    sev: S\n    severity: ''\n",
       "Config validation failed:\n"
       "  - warn_score (101) must be less than pass_score (85)\n"
       "  - warn_score must be 0-100, got 101\n"
       "  - inputs.fmea_columns: unknown field 'sev' (fields: " +
           fields +
           ")\n"
           "  - inputs.fmea_columns.severity must name a header text of the "
           "workbook"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    expect_error<ConfigValidationError>([&] { load(c.yaml); }, c.message);
  }
  // A wrong shape of the column map, or of a value in it, is a format error and not an entry in
  // the validation list.
  expect_error<ConfigFormatError>(
      [&] { load("inputs:\n  fmea_columns: [severity]\n"); },
      "Config section 'inputs.fmea_columns' must be a mapping, got list");
  expect_error<ConfigFormatError>(
      [&] { load("inputs:\n  fmea_columns:\n    severity: [S, Sev]\n"); },
      "Config key 'inputs.fmea_columns.severity' must be a single value, got "
      "list");
}

TEST_F(LoadConfig, RefusesATopLevelThatIsNoMapping) {
  struct Case {
    const char* yaml;
    const char* kind;
  };
  // The kind follows how YAML resolves the plain value. A date alone needs two-digit month and
  // day, so 2024-3-1 is text, whereas the same short form with a full time is a datetime. A time
  // without seconds is text again, and quotes make "5" a str.
  const Case cases[] = {{"- a\n- b\n", "list"},
                        {"just text\n", "str"},
                        {"\"5\"\n", "str"},
                        {"5\n", "int"},
                        {"1.5\n", "float"},
                        {"yes\n", "bool"},
                        {"2024-03-01\n", "date"},
                        {"2024-3-1 9:05:00.5 +02:00\n", "datetime"},
                        {"2024-03-01T10:00:00Z\n", "datetime"},
                        {"2024-3-1\n", "str"},
                        {"2024-03-01 10:00\n", "str"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    expect_error<ConfigError>(
        [&] { load(c.yaml); },
        std::string("Config file must be a YAML mapping, got ") + c.kind);
  }
}

// A path given by the caller must exist; only the call without a path falls back to defaults. A
// folder is reported as unreadable and not as missing.
TEST_F(LoadConfig, RefusesMissingAndUnreadableFiles) {
  const fs::path missing = dir_.path() / "nope" / ".tarven.yml";
  expect_error<ConfigError>([&] { load_config(missing); },
                            "Config file not found: " + missing.string());
  expect_error<ConfigError>([&] { load_config(dir_.path()); },
                            "Cannot read config file: Is a directory: " +
                                dir_.path().string());
}

// The NUL case at the end passes the length 21 because a plain C string would stop at the NUL: 9
// bytes for the first line, 9 up to and including 'a', then the NUL, 'b' and the line end. The NUL
// follows nine characters on its line, hence column 10.
TEST_F(LoadConfig, RefusesInvalidYamlAndForeignTags) {
  struct Case {
    const char* yaml;
    const char* detail;
  };
  // Lines and columns count from 1, and for a tag they point at its '!'. In 'project: !Config'
  // nine characters come before it, which gives column 10. A standard tag is refused too when its
  // value cannot be read that way or it sits on the wrong kind of node.
  const Case cases[] = {
      {"gate:\n  - 1\n pass_score: 2\n",
       "line 3, column 2: end of map not found"},
      {"a: !!python/object:os.system x\n",
       "line 1, column 4: tag !!python/object:os.system is not allowed; only "
       "the standard YAML tags are"},
      {"project: !Config {name: x}\n",
       "line 1, column 10: tag !Config is not allowed; only the standard YAML "
       "tags are"},
      {"a: !<tag:example.com,2000:x> 1\n",
       "line 1, column 4: tag !<tag:example.com,2000:x> is not allowed; only "
       "the standard YAML tags are"},
      {"gate:\n  fail_on: !custom\n",
       "line 2, column 12: tag !custom is not allowed; only the standard YAML "
       "tags are"},
      {"a: !!int abc\n", "line 1, column 4: cannot read 'abc' as !!int"},
      {"a: !!bool maybe\n", "line 1, column 4: cannot read 'maybe' as !!bool"},
      {"a: !!map x\n",
       "line 1, column 4: tag !!map does not belong on a scalar"},
      {"a: !!str [1]\n",
       "line 1, column 4: tag !!str does not belong on this node"},
      {"a: 1\n---\nb: 2\n",
       "line 2, column 1: expected a single document, found another one"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    expect_error<ConfigError>([&] { load(c.yaml); }, invalid(c.detail));
  }
  // The parser would read a NUL as a lone 0x85 byte, which is no UTF-8.
  expect_error<ConfigError>(
      [&] { load(std::string("project:\n  name: a\0b\n", 21)); },
      invalid("line 2, column 10: NUL characters are not allowed"));
}

TEST_F(LoadConfig, BadlyShapedFilesFailWithAFormatError) {
  struct Case {
    std::string yaml;
    std::string message;
  };
  // Nested keys are named by their dotted path. The first row is broken UTF-8, since 0xC3 opens a
  // two-byte character and 0x28 cannot continue it; that is reported for the file as a whole,
  // without a position.
  const Case cases[] = {
      {"project:\n  name: \xC3\x28\n",
       "Config file is not valid UTF-8: " + path().string()},
      {"gate: [1]\n", "Config section 'gate' must be a mapping, got list"},
      {"inputs: path.csv\n",
       "Config section 'inputs' must be a mapping, got str"},
      {"scoring:\n  weights: 5\n",
       "Config section 'scoring.weights' must be a mapping, got int"},
      {"gate:\n  fail_on: 5\n",
       "Config key 'gate.fail_on' must be a list of check ids, got int"},
      {"scoring:\n  disabled_rules: true\n",
       "Config key 'scoring.disabled_rules' must be a list of check ids, got "
       "bool"},
      {"inputs:\n  bom: [a.csv]\n",
       "Config key 'inputs.bom' must be a single value, got list"},
      {"project:\n  project_id: {a: 1}\n",
       "Config key 'project.project_id' must be a single value, got mapping"},
      {"checks:\n  connectivity: 50\n",
       "Config section 'checks.connectivity' must be a mapping, got int"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    expect_error<ConfigFormatError>([&] { load(c.yaml); }, c.message);
  }
}

TEST_F(LoadConfig, ReadsTheApproverRoster) {
  const Config config = load(
      "governance:\n"
      "  approvers: [\" Ana Ruiz \", ben, 1042, ana ruiz]\n"
      "  two_person_checks: [safety_no_test, COVERAGE_GAP, SAFETY_NO_TEST]\n");
  // Names are trimmed and compared without regard to case, so 'ana ruiz' repeats 'Ana Ruiz' and
  // the first spelling stays. The number 1042 is taken as a name.
  EXPECT_EQ((std::vector<std::string>{"Ana Ruiz", "ben", "1042"}),
            config.governance.approvers);
  // Repeated ids are removed here, unlike in disabled_rules, where they stay.
  EXPECT_EQ((std::vector<std::string>{"SAFETY_NO_TEST", "COVERAGE_GAP"}),
            config.governance.two_person_checks);
  EXPECT_TRUE(may_approve(config.governance, "ANA RUIZ"));
  EXPECT_FALSE(may_approve(config.governance, "Eve"));
  EXPECT_TRUE(needs_two_people(config.governance, "COVERAGE_GAP"));
  EXPECT_FALSE(needs_two_people(config.governance, "ORPHAN_FMEA"));

  // Without the section, or with null keys, anyone may approve.
  for (const char* yaml :
       {"project: {name: x}\n",
        "governance:\n  approvers:\n  two_person_checks: ~\n"}) {
    SCOPED_TRACE(yaml);
    const Config plain = load(yaml);
    // An empty roster means that no restriction applies, which is what the next check relies on.
    EXPECT_EQ(GovernanceConfig{}, plain.governance);
    EXPECT_TRUE(may_approve(plain.governance, "anyone"));
  }
}

TEST_F(LoadConfig, RefusesGovernanceKeysThatCannotBeUsed) {
  struct Case {
    const char* yaml;
    const char* message;
  };
  // Since an empty roster lets anyone approve, a written [] is refused so that it cannot be taken
  // for 'nobody'. A blank name counts as empty after trimming. An unknown check id is an error
  // here, although weights, fail_on and disabled_rules merely ignore one.
  const Case problems[] = {
      {"governance:\n  approvers: []\n",
       "Config validation failed:\n"
       "  - governance.approvers must name at least one approver (leave the "
       "key out to let anyone approve)"},
      {"governance:\n  approvers: [ana, \"  \", {name: ben}]\n",
       "Config validation failed:\n"
       "  - governance.approvers entries must not be empty\n"
       "  - governance.approvers entries must be names, got mapping"},
      {"governance:\n  two_person_checks: [SAFETY_NO_TEST, NO_SUCH_CHECK]\n",
       "Config validation failed:\n"
       "  - governance.two_person_checks: unknown check id 'NO_SUCH_CHECK'"}};
  for (const Case& c : problems) {
    SCOPED_TRACE(c.yaml);
    expect_error<ConfigValidationError>([&] { load(c.yaml); }, c.message);
  }
  // A text such as 'ana, ben' is not split at the comma; only a real YAML list is accepted.
  const Case shapes[] = {
      {"governance: [ana]\n",
       "Config section 'governance' must be a mapping, got list"},
      {"governance:\n  approvers: ana, ben\n",
       "Config key 'governance.approvers' must be a list of names, got str"},
      {"governance:\n  two_person_checks: SAFETY_NO_TEST\n",
       "Config key 'governance.two_person_checks' must be a list of check "
       "ids, got str"}};
  for (const Case& c : shapes) {
    SCOPED_TRACE(c.yaml);
    expect_error<ConfigFormatError>([&] { load(c.yaml); }, c.message);
  }
}

// Splitting references is on unless the file turns it off, and a null value leaves it on.
TEST_F(LoadConfig, ReadsTheBomReadingKeys) {
  EXPECT_TRUE(load("inputs:\n  bom: bom.csv\n").inputs.bom_split_references);
  EXPECT_EQ("", load("inputs:\n  bom: bom.csv\n").inputs.bom_sheet);
  const Config config = load(
      "inputs:\n  bom: bom.xlsx\n  bom_split_references: false\n"
      "  bom_sheet: Parts list\n");
  EXPECT_FALSE(config.inputs.bom_split_references);
  EXPECT_EQ("Parts list", config.inputs.bom_sheet);
  EXPECT_FALSE(
      load("inputs:\n  bom_split_references: no\n").inputs.bom_split_references);
  EXPECT_TRUE(
      load("inputs:\n  bom_split_references:\n").inputs.bom_split_references);
  // Only YAML booleans are accepted, with none of the number or text conversion that weights get.
  // The error shows the value without its quotes, which is why "false" needs an expected text of
  // its own.
  for (const char* value : {"\"false\"", "0", "maybe"}) {
    SCOPED_TRACE(value);
    expect_error<ConfigValidationError>(
        [&] {
          load(std::string("inputs:\n  bom_split_references: ") + value + "\n");
        },
        std::string(
            "Config validation failed:\n  - inputs.bom_split_references "
            "must be true or false, got ") +
            (std::string(value) == "\"false\"" ? "false" : value));
  }
}

// The three bytes in front are the UTF-8 byte order mark and must not become part of the first
// key. A repeated key is no error; the later one wins.
TEST_F(LoadConfig, ReadsFilesWithAByteOrderMarkAndRepeatedKeys) {
  const Config config =
      load("\xEF\xBB\xBFproject:\n  name: first\nproject:\n  name: second\n");
  EXPECT_EQ("second", config.project.name);
}

// An empty text, an unset value and an unknown name all leave the file's value alone, so a caller
// can pass options on without sorting out the unused ones.
TEST_F(LoadConfig, OverridesReplaceOnlyNonEmptyValues) {
  const std::string yaml =
      "inputs: {bom: file.csv, fmea: file.xlsx, netlist: file.kicad_sch}\n"
      "output: {report: r.md, json: r.json}\n";
  const Config from_file = load(yaml);
  EXPECT_EQ(from_file, load(yaml, {}));
  EXPECT_EQ(from_file,
            load(yaml, {{"bom", ""}, {"fmea", std::nullopt}, {"unknown", "x"}}));
  // Override names are flat, so 'bom' reaches inputs.bom and 'report' reaches output.report.
  const Config overridden = load(yaml, {{"bom", "other.csv"},
                                        {"netlist", "n.kicad_sch"},
                                        {"fmea", "f.xlsx"},
                                        {"report", "out.md"},
                                        {"json", "out.json"}});
  EXPECT_EQ("other.csv", overridden.inputs.bom);
  EXPECT_EQ("n.kicad_sch", overridden.inputs.netlist);
  EXPECT_EQ("f.xlsx", overridden.inputs.fmea);
  EXPECT_EQ("out.md", overridden.output.report);
  EXPECT_EQ("out.json", overridden.output.json);
}

}  // namespace
}  // namespace tarven::config
