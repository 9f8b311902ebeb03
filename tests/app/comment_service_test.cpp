/*
 * Creates, lists and deletes comments through a real service rooted in a temporary directory, then
 * compares both the JSON it returns and the audit lines it leaves under .tarven. The fixture fixes
 * the clock, so ids and timestamps can be written out as literals. Every test starts with an empty
 * directory, which is why the first comment in it is C-2026-001. The tests also cover what must
 * not happen: files left by a refused request, or a comment lost because its audit write failed.
 */
#include "app/comment_service.h"

#include <gtest/gtest.h>

#include "support/audit_lines.h"
#include "support/temp_dir.h"
#include "util/file.h"
#include "util/log.h"

namespace tarven::app {
namespace {
namespace fs = std::filesystem;
using testing::audit_lines;
using testing::expect_error;
using Lines = std::vector<std::string>;

class CommentServiceTest : public ::testing::Test {
 protected:
  CommentServiceTest()
      : service_(dir_.path(), util::fixed_clock(util::from_utc_parts(
                                  {.year = 2026, .month = 3, .day = 1}))) {}

  Json add(const std::string& type, const std::string& target,
           const std::string& run = "") {
    return service_.create_comment({.target_type = type,
                                    .target_id = target,
                                    .author = "qa",
                                    .body = "note",
                                    .run_id = run});
  }
  // Keeps the order of the list, so comparing the result checks the order of the comments as well
  // as which ones came back.
  static Lines ids(const Json& list) {
    Lines out;
    for (const Json& c : list) out.push_back(c["comment_id"]);
    return out;
  }

  // Must be declared before service_: members are built in declaration order, and the service's
  // constructor arguments use dir_.path().
  testing::TempDir dir_;
  CommentService service_;
};

// The body starts with U+3000, a full-width space outside ASCII, so trimming only ASCII blanks
// would fail here. The author keeps its outer spaces in both the record and the audit line.
TEST_F(CommentServiceTest, CreateTrimsTheBodyAndAuditsTheAuthorAsGiven) {
  const Json created =
      service_.create_comment({.target_type = "violation",
                               .target_id = "3f2a9c0d1e4b5a6f",
                               .author = " prüfer ",
                               .body = "\u3000 Check R5 again \n",
                               .run_id = "run-1"});
  // Comparing rendered text pins the order of the keys as well as their values.
  EXPECT_EQ(R"({"comment_id":"C-2026-001","target_type":"violation",)"
            R"("target_id":"3f2a9c0d1e4b5a6f","author":" prüfer ",)"
            R"("body":"Check R5 again","created_at":"2026-03-01T00:00:00+00:00",)"
            R"("status":"active","run_id":"run-1","metadata":{}})",
            util::render_compact(created));
  EXPECT_EQ((Lines{R"(comment.create |  prüfer  | {"comment_id":"C-2026-001",)"
                   R"("target_type":"violation","target_id":"3f2a9c0d1e4b5a6f",)"
                   R"("run_id":"run-1"})"}),
            audit_lines(dir_.path()));
  EXPECT_FALSE(fs::exists(dir_.path() / ".tarven" / "manifest.json"));
}

TEST_F(CommentServiceTest, RefusalsComeInOrderAndLeaveNothing) {
  struct Case {
    const char* type;
    const char* author;
    const char* body;
    const char* message;
  };
  // Each row breaks its own rule and the ones checked after it: the first has a bad body, author
  // and type, the second a bad author and type, the third only a bad type. The message therefore
  // shows which check ran first. Blank text counts as empty, and "Run" is refused because the
  // match is case-sensitive.
  const Case cases[] = {
      {"Run", "", "  ", "Comment body cannot be empty"},
      {"Run", " \t", "text", "Author cannot be empty"},
      {"Run", "qa", "text",
       "Invalid target_type: Run. Must be 'violation', 'run', or 'general'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    expect_error<CommentServiceError>(
        [&] {
          service_.create_comment(
              {.target_type = c.type, .author = c.author, .body = c.body});
        },
        c.message);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / ".tarven"));
}

TEST_F(CommentServiceTest, ListingPicksOneFilter) {
  add("violation", "abc", "run-1");  // 001
  add("run", "run-2", "run-2");      // 002
  add("general", "", "run-1");       // 003
  struct Case {
    CommentFilter filter;
    Lines expected;
  };
  // Type and id together win, then the run id, then no filter at all. In the fourth row type and
  // id pick 001 although it belongs to run-1, not run-2. In the fifth the type lacks an id and is
  // ignored, so run-1 gives 001 and 003. Empty strings count as unset, as the last row shows.
  const Case cases[] = {
      {{}, {"C-2026-001", "C-2026-002", "C-2026-003"}},
      {{.target_type = "violation"}, {"C-2026-001", "C-2026-002", "C-2026-003"}},
      {{.target_id = "abc"}, {"C-2026-001", "C-2026-002", "C-2026-003"}},
      {{.target_type = "violation", .target_id = "abc", .run_id = "run-2"},
       {"C-2026-001"}},
      {{.target_type = "run", .run_id = "run-1"}, {"C-2026-001", "C-2026-003"}},
      {{.target_type = "", .target_id = "", .run_id = "run-2"}, {"C-2026-002"}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].expected, ids(service_.list_comments(cases[i].filter)));
  }
}

TEST_F(CommentServiceTest, DeleteIsSoftAndAuditedEveryTime) {
  add("violation", "abc");
  const auto first = service_.delete_comment("C-2026-001");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ("deleted", (*first)["status"]);
  EXPECT_EQ(first, service_.delete_comment("C-2026-001"));
  EXPECT_FALSE(service_.delete_comment("C-2026-404").has_value());
  EXPECT_TRUE(
      service_.list_comments({.target_type = "violation", .target_id = "abc"})
          .empty());
  // One create and two deletes make three events; the unknown id C-2026-404 adds none.
  const Lines events = audit_lines(dir_.path());
  ASSERT_EQ(3u, events.size());
  EXPECT_EQ(R"(comment.delete | system | {"comment_id":"C-2026-001"})",
            events[1]);
  EXPECT_EQ(events[1], events[2]);
}

TEST_F(CommentServiceTest, AuditFailureDoesNotStopTheComment) {
  // A directory where the log file belongs makes the audit write fail.
  fs::create_directories(dir_.path() / ".tarven" / "audit.jsonl");
  const fs::path log = dir_.path() / "tarven.log";
  util::log_to_file(log);
  const Json created = add("general", "");
  const auto deleted = service_.delete_comment("C-2026-001");
  // Switched back before the assertions, since a failing ASSERT leaves the test at once and would
  // keep later logging in this file.
  util::log_to_stderr();
  EXPECT_EQ("C-2026-001", created["comment_id"]);
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ("deleted", (*deleted)["status"]);
  const std::string text = util::read_file(log);
  EXPECT_NE(std::string::npos,
            text.find("[WARNING] tarven.api.comment_service: Audit log write "
                      "failed for comment.create\n"));
  EXPECT_NE(std::string::npos,
            text.find("[WARNING] tarven.api.comment_service: Audit log write "
                      "failed for comment.delete\n"));
}

}  // namespace
}  // namespace tarven::app
