// The audit log against the heads that filed runs recorded: a log cut short
// or chained anew from its start verifies as a chain but not as the log the
// runs were filed against.

#include "app/audit_verification.h"

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "app/gate_check.h"
#include "state/store.h"
#include "support/temp_dir.h"
#include "util/file.h"
#include "util/json_io.h"
#include "util/log.h"

namespace tarven::app {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = text.find('\n', begin);
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

// Writes the events anew, each chained to the one before, as someone who
// knows the format would after changing them.
void rechain(const fs::path& log,
             const std::function<void(governance::AuditEvent&)>& change) {
  std::string out;
  std::string previous;
  bool first = true;
  for (const std::string& line : lines_of(util::read_file(log))) {
    governance::AuditEvent event =
        governance::AuditEvent::from_dict(util::parse_json(line));
    if (first) change(event);
    first = false;
    event.prev_hash = previous;
    previous = event.compute_hash();
    out += event.to_json() + "\n";
  }
  std::ofstream(log, std::ios::binary | std::ios::trunc) << out;
}

class AuditAnchors : public ::testing::Test {
 protected:
  AuditAnchors() {
    util::log_silence(true);
    fs::create_directories(root());
    std::ofstream(root() / ".tarven.yml")
        << "project:\n  name: anchors\ninputs:\n  bom: bom.csv\n  fmea: "
           "dfmea.xlsx\n";
    std::ofstream(root() / "bom.csv") << "Reference,Value\nR1,10k\n";
    fs::copy_file(testing::shared_fixtures() / "xlsx" / "fmea_basic_en.xlsx",
                  root() / "dfmea.xlsx");
    first_ = run_gate_check(root())["run_id"].get<std::string>();
    second_ = run_gate_check(root())["run_id"].get<std::string>();
  }
  ~AuditAnchors() override { util::log_silence(false); }

  fs::path root() const { return dir_.path() / "p"; }
  fs::path log() const { return root() / ".tarven" / "audit.jsonl"; }

  testing::TempDir dir_;
  std::string first_, second_;
};

TEST_F(AuditAnchors, EachFiledRunRecordsTheHeadOfItsFiling) {
  // Attempt and success per check: the second run was filed at event 3.
  const auto artifact = state::StateStore(root()).get_run(second_);
  ASSERT_TRUE(artifact);
  const auto head =
      governance::AuditHead::from_dict(artifact->at("audit_head"));
  ASSERT_TRUE(head);
  EXPECT_EQ(3, head->seq);
  const auto events = governance::AuditLogger(root()).read_all();
  EXPECT_EQ(events[2].compute_hash(), head->hash);
  EXPECT_EQ(artifact->at("audit_head"),
            state::StateStore(root()).list_runs(std::nullopt, 1)[0].audit_head);

  const AuditVerification verified = verify_audit_log(root());
  EXPECT_TRUE(verified.valid);
  EXPECT_EQ(4, verified.total_events);
  EXPECT_EQ(2, verified.anchored_runs);
  EXPECT_EQ(std::vector<std::string>{}, verified.errors);
}

TEST_F(AuditAnchors, TruncationAndRewritingShow) {
  const std::vector<std::string> lines = lines_of(util::read_file(log()));
  struct Case {
    const char* name;
    std::function<void()> tamper;
    std::vector<std::string> errors;
  };
  const std::string first_head =
      governance::AuditEvent::from_dict(util::parse_json(lines[0])).compute_hash();
  const Case cases[] = {
      {"the last check's events cut off",
       [&] {
         std::ofstream(log(), std::ios::trunc)
             << lines[0] + "\n" + lines[1] + "\n";
       },
       {"Run " + second_ +
        ": audit event seq=3 recorded at its filing is missing (events were "
        "cut "
        "off the log)"}},
      {"the whole log chained anew after an edit of its first event",
       [&] {
         rechain(log(), [](governance::AuditEvent& e) { e.actor = "mallory"; });
       },
       {}},  // filled below: both heads differ
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(log(), std::ios::trunc) << [&] {
      std::string text;
      for (const std::string& line : lines) text += line + "\n";
      return text;
    }();
    c.tamper();
    // The chain by itself holds in both cases.
    EXPECT_TRUE(governance::AuditLogger(root()).verify_chain().valid);
    const AuditVerification verified = verify_audit_log(root());
    EXPECT_FALSE(verified.valid);
    if (!c.errors.empty()) {
      EXPECT_EQ(c.errors, verified.errors);
    } else {
      ASSERT_EQ(2u, verified.errors.size());
      EXPECT_EQ(
          "Run " + first_ +
              ": audit event seq=1 is not the one recorded at its "
              "filing (expected " +
              first_head.substr(0, 16) + "..., got ",
          verified.errors[0].substr(0, verified.errors[0].find("got ") + 4));
      EXPECT_EQ(0u, verified.errors[1].rfind(
                        "Run " + second_ + ": audit event seq=3 is not", 0));
    }
  }
}

TEST_F(AuditAnchors, RunsFiledWithoutAHeadAreNotChecked) {
  // As an index written before heads were kept: the runs carry none.
  const fs::path manifest = root() / ".tarven" / "manifest.json";
  Json data = util::parse_json(util::read_file(manifest));
  for (auto& [id, record] : data["runs"].items()) record.erase("audit_head");
  std::ofstream(manifest, std::ios::trunc) << util::render_document(data);
  std::ofstream(log(), std::ios::trunc) << "";
  const AuditVerification verified = verify_audit_log(root());
  EXPECT_TRUE(verified.valid);
  EXPECT_EQ(0, verified.anchored_runs);
  // The index's written form of such a run is the one it had.
  state::StateStore store(root());
  EXPECT_FALSE(store.load_manifest().runs.find(first_)->to_dict().contains(
      "audit_head"));
}

}  // namespace
}  // namespace tarven::app
