/*
 * Exercises the comment store on real files in a temporary folder, with a clock that the tests
 * set. Comments are created through the store or written by hand as JSON files, then read back by
 * identifier, in listings or as raw text. The fixture's clock decides both the creation time and
 * the year in a new identifier, so tests move it to reach another year or a later hour. Expected
 * identifiers depend on the order of creation within a test, as each test starts with an empty
 * folder.
 */
#include "comment/store.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/file.h"
#include "util/json_io.h"

namespace tarven::comment {
namespace {
namespace fs = std::filesystem;
using testing::expect_error;

class CommentStoreTest : public ::testing::Test {
 protected:
  // The lambda reads now_ at each call, so assigning now_ later changes the time the store sees.
  // The 42 microseconds show that the fraction is padded to six digits, .000042.
  CommentStoreTest()
      : now_(util::from_utc_parts(
            {.year = 2026, .month = 3, .day = 1, .hour = 9, .microsecond = 42})),
        store_(dir_.path() / ".tarven" / "comments", [this] { return now_; }) {}

  Comment add(const std::string& type, const std::string& target,
              const std::string& run = "") {
    return store_.create({.target_type = type,
                          .target_id = target,
                          .author = "qa",
                          .body = "note",
                          .run_id = run});
  }
  static std::vector<std::string> ids(const std::vector<Comment>& comments) {
    std::vector<std::string> out;
    for (const Comment& c : comments) out.push_back(c.comment_id);
    return out;
  }

  // Order matters: members are initialised as declared, and store_ takes its folder from dir_.
  testing::TempDir dir_;
  util::TimePoint now_;
  CommentStore store_;
};

TEST_F(CommentStoreTest, CreateWritesTheFileForm) {
  const Comment comment = store_.create({.target_type = "violation",
                                         .target_id = "3f2a9c0d1e4b5a6f",
                                         .author = "prüfer",
                                         .body = "Check R5 again",
                                         .run_id = "run-1"});
  EXPECT_EQ("C-2026-001", comment.comment_id);
  // The exact text fixes the order of the keys, the indent of two spaces, the ü written unescaped
  // and the missing newline at the end.
  EXPECT_EQ(
      "{\n"
      "  \"comment_id\": \"C-2026-001\",\n"
      "  \"target_type\": \"violation\",\n"
      "  \"target_id\": \"3f2a9c0d1e4b5a6f\",\n"
      "  \"author\": \"prüfer\",\n"
      "  \"body\": \"Check R5 again\",\n"
      "  \"created_at\": \"2026-03-01T09:00:00.000042+00:00\",\n"
      "  \"status\": \"active\",\n"
      "  \"run_id\": \"run-1\",\n"
      "  \"metadata\": {}\n"
      "}",
      util::read_file(store_.comments_dir() / "C-2026-001.json"));
  EXPECT_EQ(comment, store_.get("C-2026-001"));
  EXPECT_EQ(comment, Comment::from_dict(comment.to_dict()));

  // Types are matched by case: "run" is accepted in another test, "Run" is not. The count of 1
  // afterwards shows that the refused comment left nothing behind.
  expect_error<std::invalid_argument>([&] { add("Run", "x"); },
                                      "Invalid target_type: Run");
  EXPECT_EQ(1u, store_.list_all().size());
}

TEST_F(CommentStoreTest, IdentifiersRunPerYear) {
  dir_.write(".tarven/comments/C-2025-090.json",
             R"({"comment_id": "C-2025-090"})");
  dir_.write(".tarven/comments/C-2026-041.json",
             R"({"comment_id": "C-2026-041"})");
  // This file holds no valid comment, yet its name takes the number 050. The next identifier is
  // thus 051, not the 042 that would follow the last readable comment, and no existing file is
  // overwritten. C-2025-090 does not count, being of another year.
  dir_.write(".tarven/comments/C-2026-050.json", R"({"body": "no id"})");
  EXPECT_EQ("C-2026-051", add("general", "").comment_id);
  // A new year starts again at 001, whatever numbers the earlier years reached.
  now_ = util::from_utc_parts({.year = 2027, .month = 1, .day = 1});
  EXPECT_EQ("C-2027-001", add("general", "").comment_id);
}

TEST_F(CommentStoreTest, ReadingFillsDefaultsAndSkipsWhatIsNoComment) {
  dir_.write(".tarven/comments/C-2026-001.json",
             R"({"comment_id": "C-2026-001", "unknown": true})");
  dir_.write(".tarven/comments/C-2026-002.json", R"({"body": "no id"})");
  dir_.write(".tarven/comments/C-2026-003.json", "[]");
  dir_.write(".tarven/comments/C-2026-004.json",
             R"({"comment_id": "C-2026-004", "status": "hidden"})");
  dir_.write(".tarven/comments/C-2026-005.json", "{");
  // An unknown key is ignored and missing fields take their defaults; a missing created_at is
  // filled with the store's current time.
  EXPECT_EQ((Comment{.comment_id = "C-2026-001",
                     .created_at = "2026-03-01T09:00:00.000042+00:00"}),
            store_.get("C-2026-001"));
  // In order: no identifier, not an object, an unknown status, broken JSON, no such file. The last
  // one would lead to the valid first file if joined to the folder as a path, so it must be
  // refused for its form.
  for (const char* id : {"C-2026-002", "C-2026-003", "C-2026-004", "C-2026-005",
                         "C-2026-404", "../comments/C-2026-001"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(store_.get(id).has_value());
  }
  // One unreadable file must not hide the others: the listing skips the four bad ones and does not
  // throw.
  EXPECT_EQ(std::vector<std::string>{"C-2026-001"}, ids(store_.list_all()));
  EXPECT_TRUE(CommentStore(dir_.path() / "none").list_all().empty());
}

TEST_F(CommentStoreTest, ListingsFilterActiveCommentsExactly) {
  add("violation", "abc", "run-1");  // 001
  add("violation", "abc");           // 002
  add("run", "abc", "run-1");        // 003
  add("violation", "ABC", "run-2");  // 004
  add("general", "", "run-1");       // 005
  store_.soft_delete("C-2026-002");
  // 002 is deleted, 003 has another type and 004 differs from the target only in case, which
  // leaves 001.
  EXPECT_EQ((std::vector<std::string>{"C-2026-001"}),
            ids(store_.list_for_target("violation", "abc")));
  // The run alone decides here, so comments on three types of target appear together.
  EXPECT_EQ((std::vector<std::string>{"C-2026-001", "C-2026-003", "C-2026-005"}),
            ids(store_.list_for_run("run-1")));
  // Five comments less the deleted one; list_all still counts it.
  EXPECT_EQ(4u, store_.list_active().size());
  EXPECT_EQ(5u, store_.list_all().size());
}

TEST_F(CommentStoreTest, SoftDeleteKeepsTheRecord) {
  const Comment comment = add("general", "");
  // An hour passes so that a deletion which renewed created_at would show in the comparison below,
  // where only the status may differ.
  now_ += std::chrono::hours(1);
  const auto deleted = store_.soft_delete(comment.comment_id);
  ASSERT_TRUE(deleted.has_value());
  Comment expected = comment;
  expected.status = CommentStatus::DELETED;
  EXPECT_EQ(expected, deleted);
  EXPECT_EQ(expected, store_.get(comment.comment_id));
  // Deleting twice gives the same record again, whereas an unknown identifier gives no value and
  // creates no file.
  EXPECT_EQ(expected, store_.soft_delete(comment.comment_id));
  EXPECT_FALSE(store_.soft_delete("C-2026-404").has_value());
  EXPECT_FALSE(fs::exists(store_.comments_dir() / "C-2026-404.json"));
}

}  // namespace
}  // namespace tarven::comment
