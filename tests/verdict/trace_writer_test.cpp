/*
 * These tests check how an audit trace becomes a JSON file: its path, its exact bytes, replacement
 * of an earlier file, and the errors raised on failure. A trace, a run id and a base directory go
 * into write_audit_trace, which creates the audit directory and returns the path written. Fixed
 * clocks make the timestamp predictable, and a temporary directory per test keeps files apart. The
 * text from render_audit_trace is compared with the ASCII rendering of an equivalent JSON tree, so
 * a change to one renderer must be matched in the other.
 */
#include "verdict/trace_writer.h"

#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/file.h"
#include "util/json_io.h"

namespace tarven::verdict {
namespace {

namespace fs = std::filesystem;

DecisionTrace unicode_trace() {
  DecisionTrace trace;
  trace.add_step("verdict_determination", "Pr\u00fcfe \u2192 Urteil",
                 {{"score", 100}}, {{"reason", "\xF0\x9F\x98\x80 ok"}}, true);
  return trace;
}

// Date, hour and minute are fixed, so tests vary only the part that shows up in the seconds and
// the fraction.
util::TimePoint at(int second, int microsecond) {
  return util::from_utc_parts({.year = 2026,
                               .month = 3,
                               .day = 25,
                               .hour = 7,
                               .minute = 30,
                               .second = second,
                               .microsecond = microsecond});
}

TEST(WriteAuditTrace, WritesPureAsciiRecordWithoutOffset) {
  testing::TempDir dir;
  const fs::path path =
      write_audit_trace(unicode_trace(), "run-20260325-073005-abc123",
                        dir.path() / ".tarven", util::fixed_clock(at(5, 4211)));
  EXPECT_EQ(dir.path() / ".tarven" / "audit" /
                "run-20260325-073005-abc123_decision_trace.json",
            path);
  EXPECT_EQ(
      "{\n"
      "  \"timestamp\": \"2026-03-25T07:30:05.004211\",\n"
      "  \"run_id\": \"run-20260325-073005-abc123\",\n"
      "  \"trace\": [\n"
      "    {\n"
      "      \"step\": \"verdict_determination\",\n"
      "      \"description\": \"Pr\\u00fcfe \\u2192 Urteil\",\n"
      "      \"input_state\": {\n"
      "        \"score\": 100\n"
      "      },\n"
      "      \"output_state\": {\n"
      "        \"reason\": \"\\ud83d\\ude00 ok\"\n"
      "      },\n"
      "      \"applied\": true\n"
      "    }\n"
      "  ]\n"
      "}",
      util::read_file(path));
}

// The streamed text is the tree's ASCII rendering, for a trace listing
// thousands of blocking findings and for texts with control characters,
// DEL, non-ASCII and bytes that are not UTF-8.
TEST(RenderAuditTrace, WritesTheBytesOfTheTreeRendering) {
  // In order: control characters and quoting, valid multi-byte text, malformed UTF-8, and the
  // empty string. Later lines pick them by index.
  const std::string tricky[] = {
      "tab\t nl\n cr\r \x01 \x1f \x7f \"q\" \\",
      "\xC3\xA9 \xE2\x86\x92 \xEF\xBF\xBF \xF0\x9F\x98\x80",
      "bad \xFF\xFE, cut \xE2\x82, lone \x80, overlong \xC0\xAF", ""};
  DecisionTrace trace;
  Json ids = Json::array();
  for (int i = 0; i < 5000; ++i) ids.push_back("k" + std::to_string(i));
  // The 5000 generated ids plus these four make the 5004 stated in the counts below.
  for (const std::string& text : tricky) ids.push_back(text);
  trace.add_step(
      "blocking_violations_check", tricky[0],
      {{"total_violations", 5004}, {"strict_no_waiver", false}},
      {{"blocking_violations_count", 5004}, {"blocking_violation_ids", ids}},
      true);
  // Object keys, step names and descriptions get the difficult texts too, since each is escaped on
  // its own path through the output.
  trace.add_step(tricky[1], tricky[2], {{tricky[2], Json::object()}},
                 {{tricky[1], {{"nested", Json::array({tricky[3], 2.5})}}}});
  trace.add_step("empty", "");

  for (const DecisionTrace& t : {trace, DecisionTrace{}}) {
    Json record = Json::object();
    record["timestamp"] = "2026-03-25T07:30:05.004211";
    // The run id is non-ASCII as well, so escaping is also checked outside the steps.
    record["run_id"] = tricky[1];
    // The record holds the bare step array under its own key, without the decision_trace wrapper.
    record["trace"] = t.to_dict()["decision_trace"];
    EXPECT_EQ(util::render_ascii(record),
              render_audit_trace(t, tricky[1], at(5, 4211)));
  }
}

TEST(WriteAuditTrace, SecondWriteReplacesTheFirst) {
  testing::TempDir dir;
  write_audit_trace(unicode_trace(), "run-1", dir.path(),
                    util::fixed_clock(at(1, 0)));
  const fs::path path = write_audit_trace(DecisionTrace{}, "run-1", dir.path(),
                                          util::fixed_clock(at(2, 0)));
  // With zero microseconds the fraction is left out entirely, and the later second proves that the
  // second write won.
  EXPECT_EQ(
      "{\n  \"timestamp\": \"2026-03-25T07:30:02\",\n  \"run_id\": \"run-1\",\n"
      "  \"trace\": []\n}",
      util::read_file(path));
  EXPECT_EQ(1, std::distance(fs::directory_iterator(dir.path() / "audit"),
                             fs::directory_iterator()));
}

TEST(WriteAuditTrace, NamesThePathWhenTheFileCannotBeWritten) {
  testing::TempDir dir;
  // A directory in the file's place makes opening it for writing fail.
  const fs::path target = dir.path() / "audit" / "run-2_decision_trace.json";
  fs::create_directories(target);
  try {
    // No clock is passed because the timestamp plays no part in this failure.
    write_audit_trace(DecisionTrace{}, "run-2", dir.path());
    ADD_FAILURE() << "nothing thrown";
  } catch (const AuditTraceWriteError& e) {
    EXPECT_EQ("Failed to write audit trace to " + target.string() +
                  ": Is a directory",
              std::string(e.what()));
    try {
      // This returns normally when the exception carries no nested cause, in which case the next
      // line reports the failure.
      std::rethrow_if_nested(e);
      ADD_FAILURE() << "no cause attached";
    } catch (const std::system_error& cause) {
      EXPECT_EQ(EISDIR, cause.code().value());
    }
  }
  // Only the directory is left: the temporary file went with the failure.
  EXPECT_EQ(1, std::distance(fs::directory_iterator(dir.path() / "audit"),
                             fs::directory_iterator()));
}

TEST(WriteAuditTrace, DirectoryFailureReachesTheCallerUnchanged) {
  testing::TempDir dir;
  // A regular file stands where the base directory should be, so creating audit below it fails
  // before any trace file is opened. That error arrives as filesystem_error, not wrapped in
  // AuditTraceWriteError.
  const fs::path blocker = dir.write("state", "not a directory");
  EXPECT_THROW(write_audit_trace(DecisionTrace{}, "run-3", blocker),
               fs::filesystem_error);
}

}  // namespace
}  // namespace tarven::verdict
