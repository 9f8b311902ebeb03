/*
 * Checks the written and read text of a Manifest against the plain JSON route. What
 * render_manifest gives must equal render_document of to_dict, a tail laid after an older text
 * must complete the whole text, and read_plain_manifest must either agree with the full parse or
 * return nothing. The first three tests share one list of sample manifests, while the last brings
 * raw JSON texts of its own. The expected values are computed through the document form and the
 * full parse, so those two serve as the reference.
 */
#include "state/manifest_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/json_parse.h"
#include "util/json_io.h"

namespace tarven::state {
namespace {

// The artifact path is built from the id, so an id with non-ASCII characters puts them in two
// fields of the record. Fields not named here keep their defaults.
RunRecord record(const std::string& id) {
  TextMap hashes;
  hashes["bom"] = std::string(64, 'b');
  hashes["fmea"] = std::string(64, 'f');
  return RunRecord{.run_id = id,
                   .timestamp = "2026-03-25T07:30:00.000001+00:00",
                   .project_id = "P-1",
                   .baseline_id = "B-20260325-001",
                   .score = 87,
                   .verdict = "PASS",
                   .violation_count = 20,
                   .input_hashes = hashes,
                   .artifact_path = id + ".json"};
}

// The run ids are not checked against a manifest; the caller keeps them in step with the runs it
// files.
BaselineMetadata baseline(const std::string& id, std::vector<std::string> runs) {
  return BaselineMetadata{.baseline_id = id,
                          .baseline_fingerprint = "0a1b2c3d",
                          .project_id = "P-1",
                          .created_at = "2026-03-25T07:30:00+00:00",
                          .source_run_id = "",
                          .status = BaselineStatus::ACTIVE,
                          .note = "",
                          .run_ids = std::move(runs)};
}

// Manifests whose texts need every escaping rule, and the empty forms.
std::vector<std::pair<std::string, Manifest>> manifests() {
  std::vector<std::pair<std::string, Manifest>> cases;
  cases.emplace_back("empty", Manifest{});

  Manifest usual;
  usual.project_id = "P-1";
  for (const char* id : {"run-a", "run-b"}) usual.runs.put(id, record(id));
  // Just run-b gets an audit head, so the runs cover a record with one and a record without.
  usual.runs.find("run-b")->audit_head = Json{{"seq", 7}, {"hash", "ab12"}};
  usual.baselines.put("B-1", baseline("B-1", {"run-a", "run-b"}));
  // A baseline with no runs brings in the empty list inside a manifest that is otherwise filled.
  usual.baselines.put("B-2", baseline("B-2", {}));
  usual.baselines.find("B-2")->status = BaselineStatus::SUPERSEDED;
  usual.latest_run_id = "run-b";
  usual.latest_baseline_id = "B-1";
  cases.emplace_back("usual", usual);

  // A copy, so the changes below do not reach the usual case already in the list.
  Manifest odd = usual;
  RunRecord strange = record("run-\xC3\xA9");
  // The space after \x07 ends the escape: a hex escape takes in the hex digits that follow it, and
  // the d and e of "del" would count as such.
  strange.project_id = "quote \" back\\slash tab\t nl\n bell\x07 del\x7F";
  // \xC3 opens a two-byte sequence, but \x28 cannot continue it, and \xFF occurs nowhere in UTF-8,
  // so the text is invalid in two places.
  strange.verdict = "bad utf-8 \xC3\x28 and \xFF end";
  strange.input_hashes.clear();
  strange.score = -3;
  odd.runs.put(strange.run_id, strange);
  odd.baselines.find("B-1")->note = "Prüfung \xE2\x86\x92 ok";
  // Null differs from the empty text that a fresh Manifest holds here; the empty case covers that
  // one.
  odd.latest_run_id.reset();
  cases.emplace_back("odd texts, null latest run", odd);
  return cases;
}

TEST(ManifestText, RendersWhatTheDocumentFormGives) {
  for (const auto& [name, manifest] : manifests()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(util::render_document(manifest.to_dict()),
              render_manifest(manifest));
  }
}

// The tail after any number of runs on file, laid after the file's text up
// to where those runs end, is the whole text; so is the tail of all runs
// after a file that has none.
TEST(ManifestText, TailAfterTheRunsOnFileCompletesTheWholeText) {
  for (const auto& [name, manifest] : manifests()) {
    const ManifestText whole = render_manifest_text(manifest);
    EXPECT_EQ(render_manifest(manifest), whole.text);
    // The bound is inclusive, so the tail is tried with all runs still to write and with none
    // left. For the usual manifest kept takes the values 0, 1 and 2.
    for (std::size_t kept = 0; kept <= manifest.runs.size(); ++kept) {
      SCOPED_TRACE(name + ", runs on file: " + std::to_string(kept));
      Manifest on_file;
      // Schema version and project id stand before the runs in the text, so they must match.
      // Baselines and latest ids come after the runs and are cut off below, so they can stay at
      // their defaults.
      on_file.schema_version = manifest.schema_version;
      on_file.project_id = manifest.project_id;
      std::size_t index = 0;
      for (const auto& [id, record] : manifest.runs)
        if (index++ < kept) on_file.runs.put(id, record);
      const ManifestText before = render_manifest_text(on_file);
      const ManifestText tail = render_manifest_tail(manifest, kept, kept > 0);
      EXPECT_EQ(whole.text, before.text.substr(0, before.runs_end) + tail.text);
      // tail.runs_end counts from the start of the tail; adding the length kept from the file
      // turns it into an offset in the whole text.
      EXPECT_EQ(whole.runs_end, before.runs_end + tail.runs_end);
      // runs_end lies just past the closing brace of the last run, or past the opening brace of
      // the runs object when there is none.
      EXPECT_EQ(manifest.runs.empty() ? '{' : '}',
                whole.text[whole.runs_end - 1]);
    }
  }
}

TEST(ManifestText, ReadsBackWhatTheFullParseReads) {
  for (const auto& [name, manifest] : manifests()) {
    SCOPED_TRACE(name);
    const std::string text = util::render_document(manifest.to_dict());
    const std::optional<Manifest> plain = read_plain_manifest(text);
    // Invalid UTF-8 is written replaced, so compare with the file's reading.
    const Manifest full = Manifest::from_dict(parse_ordered_json(text));
    // ASSERT rather than EXPECT, because the next lines dereference the optional.
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(full, *plain);
    // Reading and writing back leaves the bytes unchanged, so an untouched manifest keeps its
    // text.
    EXPECT_EQ(text, render_manifest(*plain));
  }
}

// Hand-edited manifests the full parse reads in its own way; the fast
// reader gives them up rather than guess, and the plain forms it does take
// read as the full parse reads them.
TEST(ManifestText, LeavesWhatIsNotPlainToTheFullParse) {
  // plain tells whether the fast reader should take the text. The values it reads are not listed,
  // as they are compared with the full parse.
  struct Case {
    const char* name;
    const char* text;
    bool plain;
  };
  // Being refused does not mean being invalid: a project id of 12 is proper JSON. A field repeated
  // inside one run is refused, while a repeated run id is taken. 18446744073709551615 is 2^64 - 1,
  // which does not fit a signed 64-bit integer.
  const Case cases[] = {
      {"not JSON", R"({"runs": )", false},
      {"not an object", R"([1, 2])", false},
      {"runs as a list", R"({"runs": []})", false},
      {"a text given as a number", R"({"project_id": 12})", false},
      {"a key given twice", R"({"project_id": "a", "project_id": "b"})", false},
      {"a run field given twice",
       R"({"runs": {"r": {"score": 1, "score": 2}}})", false},
      {"an unknown baseline status",
       R"({"baselines": {"B": {"status": "frozen"}}})", false},
      {"a hash that is not text",
       R"({"runs": {"r": {"input_hashes": {"bom": 1}}}})", false},
      {"an audit head holding a list",
       R"({"runs": {"r": {"audit_head": {"seq": [1]}}}})", false},
      {"nulls and missing keys", R"({"schema_version": null, "runs": null,
        "latest_run_id": null, "baselines": {"B": {"run_ids": "x"}}})",
       true},
      {"numbers of every kind",
       R"({"runs": {"r": {"score": 87.9, "violation_count": true,
                          "audit_head": {"seq": 18446744073709551615}},
                    "s": {"score": "high", "violation_count": -4}}})",
       true},
      {"a run id given twice",
       R"({"runs": {"r": {"score": 1}, "s": {}, "r": {"score": 2}}})", true},
      {"unknown keys", R"({"extra": [1, {"a": null}],
        "runs": {"r": {"note": {"x": 1}, "run_id": "r"}}})",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Manifest> plain = read_plain_manifest(c.text);
    EXPECT_EQ(c.plain, plain.has_value());
    // The full parse is tried on accepted texts alone; the first case, cut off after its colon,
    // would make it throw.
    if (plain)
      EXPECT_EQ(Manifest::from_dict(parse_ordered_json(c.text)), *plain);
  }
}

}  // namespace
}  // namespace tarven::state
