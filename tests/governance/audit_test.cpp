/*
 * Checks the append-only audit log, in which each event carries the hash of the event before it.
 * AuditEvent is tested for its exact text and hash, since both must stay the same from byte to
 * byte for old logs to verify. AuditLogger is tested on a real file: log() reads the tail to find
 * the next seq and prev_hash, read_all() skips lines it cannot use, and verify_chain() reports
 * broken links and wrong positions. Many cases make a new AuditLogger per call, which forces it to
 * take the tail from the file and not from memory.
 */
#include "governance/audit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/file.h"
#include "util/json_io.h"
#include "util/log.h"

namespace tarven::governance {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Works as a fixed sample: the order of the keys and the absence of spaces are part of what is
// hashed, so the text must not be reformatted.
const char* const FIRST_LINE =
    R"({"seq":1,"timestamp":"2025-01-01T09:00:00.123456+00:00","action":"gate.check.attempt","actor":"api","context":{"compare_latest":false,"strict_no_waiver":false,"strict_version":false},"prev_hash":""})";
const char* const FIRST_HASH =
    "d525d780253ee7776e2340854efc7768e6a2da9a247445e8f27d0741d54491aa";
// Its prev_hash is FIRST_HASH, so the two lines form a valid chain when written one after the
// other. The actor holds a non-ASCII letter, which must stay as raw UTF-8.
const char* const SECOND_LINE =
    R"({"seq":2,"timestamp":"2025-01-01T09:00:05+00:00","action":"comment.create","actor":"prüfer","context":{"comment_id":"C-2025-001","target_type":"general","target_id":"","run_id":""},"prev_hash":"d525d780253ee7776e2340854efc7768e6a2da9a247445e8f27d0741d54491aa"})";
const char* const SECOND_HASH =
    "76907e8b75d635fd6948d63b056d6c3a64de83fa9c1ba3aa71e4dca1c8a2cd3c";

// Captures the process log for the checks of warning texts.
class LogCapture {
 public:
  // The log target belongs to the whole process, so everything logged while this object lives goes
  // to the file. Only one capture should be active at a time.
  explicit LogCapture(const fs::path& file) : file_(file) {
    util::log_to_file(file_);
  }
  ~LogCapture() { util::log_to_stderr(); }
  std::string text() const { return util::read_file(file_); }

 private:
  fs::path file_;
};

class AuditLoggerTest : public ::testing::Test {
 protected:
  fs::path audit_file() const {
    return dir_.path() / ".tarven" / "audit.jsonl";
  }
  // Replaces the whole log, which lets a test plant damaged content before a logger opens it.
  void write_log(const std::string& content) const {
    dir_.write(".tarven/audit.jsonl", content);
  }
  // Drops the line ends but keeps blank and damaged lines, so an index here is a line of the file
  // and not an event number.
  std::vector<std::string> lines() const {
    std::istringstream in(util::read_file(audit_file()));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string five_events() const {
    AuditLogger logger(dir_.path());
    for (int i = 0; i < 5; ++i) logger.log("comment.delete", "system");
    return util::read_file(audit_file());
  }

  TempDir dir_;
};

TEST(AuditEvent, WorkedExamplesRenderAndHashByteForByte) {
  for (const char* line : {FIRST_LINE, SECOND_LINE}) {
    // Parsing and writing again must give back the same bytes; otherwise a hash computed after
    // reading would differ from the one stored in the next event.
    const AuditEvent event = AuditEvent::from_dict(util::parse_json(line));
    EXPECT_EQ(line, event.to_json());
  }
  const AuditEvent first = AuditEvent::from_dict(util::parse_json(FIRST_LINE));
  const AuditEvent second = AuditEvent::from_dict(util::parse_json(SECOND_LINE));
  EXPECT_EQ(FIRST_HASH, first.compute_hash());
  EXPECT_EQ(SECOND_HASH, second.compute_hash());
  // The size is counted in bytes, so the ü in the actor counts as two.
  EXPECT_EQ(261u, second.to_json().size());

  // Built from its fields, the first example is the same line.
  const AuditEvent built(1, "gate.check.attempt", "api",
                         Json{{"compare_latest", false},
                              {"strict_no_waiver", false},
                              {"strict_version", false}},
                         "", "2025-01-01T09:00:00.123456+00:00");
  EXPECT_EQ(FIRST_LINE, built.to_json());
}

TEST(AuditEvent, CompactFormEscapes) {
  const AuditEvent event(3, "a", "q\"b\\s/\n\t\x01", Json::object(), "",
                         "2025-01-01T09:00:00+00:00");
  EXPECT_EQ(
      R"({"seq":3,"timestamp":"2025-01-01T09:00:00+00:00","action":"a","actor":"q\"b\\s/\n\t\u0001","context":{},"prev_hash":""})",
      event.to_json());
}

TEST(AuditEvent, FromDictDefaultsAndRefusals) {
  // An empty timestamp is filled from the clock, which is fixed here to make the text predictable.
  // Whole seconds are written without a fraction, and the unknown key 'extra' is ignored.
  const AuditEvent clocked = AuditEvent::from_dict(
      Json{{"seq", 4},
           {"action", "x"},
           {"actor", "y"},
           {"timestamp", ""},
           {"extra", 1}},
      util::fixed_clock(util::from_utc_parts(
          {.year = 2026, .month = 3, .day = 25, .hour = 7, .minute = 30})));
  EXPECT_EQ("2026-03-25T07:30:00+00:00", clocked.timestamp);
  EXPECT_EQ(Json::object(), clocked.context);
  EXPECT_EQ("", clocked.prev_hash);

  // seq, action and actor are required. A seq given as text or as 1.5 is refused and not
  // converted, because position checks depend on it being a whole number.
  const std::pair<Json, std::string> bad[] = {
      {Json{{"action", "x"}, {"actor", "y"}}, "missing key 'seq'"},
      {Json{{"seq", 1}, {"actor", "y"}}, "missing key 'action'"},
      {Json{{"seq", 1}, {"action", "x"}}, "missing key 'actor'"},
      {Json{{"seq", "1"}, {"action", "x"}, {"actor", "y"}},
       "'seq' is not a whole number"},
      {Json{{"seq", 1.5}, {"action", "x"}, {"actor", "y"}},
       "'seq' is not a whole number"},
      {Json::array({1, 2}), "entry is not a JSON object"}};
  for (const auto& [data, message] : bad) {
    SCOPED_TRACE(data.dump());
    testing::expect_error<AuditEntryError>([&] { AuditEvent::from_dict(data); },
                                           message);
  }
}

// Looking at a log must have no side effects: without one the chain counts as valid, and not even
// the .tarven folder appears.
TEST_F(AuditLoggerTest, MissingLogReadsEmptyAndCreatesNothing) {
  AuditLogger logger(dir_.path());
  EXPECT_TRUE(logger.read_all().empty());
  const ChainVerification check = logger.verify_chain();
  EXPECT_TRUE(check.valid);
  EXPECT_TRUE(check.errors.empty());
  EXPECT_FALSE(fs::exists(dir_.path() / ".tarven"));
}

TEST_F(AuditLoggerTest, LoggersInTurnChainTheirEvents) {
  // Each event is written by a logger of its own, so seq and prev_hash can only come from what the
  // file holds.
  const AuditEvent first =
      AuditLogger(dir_.path())
          .log("gate.check.attempt", "api", Json{{"compare_latest", false}});
  EXPECT_EQ(1, first.seq);
  EXPECT_EQ("", first.prev_hash);
  const AuditEvent second =
      AuditLogger(dir_.path()).log("comment.delete", "system");
  const AuditEvent third =
      AuditLogger(dir_.path()).log("comment.delete", "system");
  EXPECT_EQ(2, second.seq);
  EXPECT_EQ(first.compute_hash(), second.prev_hash);
  EXPECT_EQ(3, third.seq);
  EXPECT_EQ(second.compute_hash(), third.prev_hash);
  EXPECT_EQ(Json::object(), second.context);

  const std::vector<std::string> written = lines();
  ASSERT_EQ(3u, written.size());
  EXPECT_EQ(first.to_json(), written[0]);
  EXPECT_EQ(third.to_json(), written[2]);

  AuditLogger reader(dir_.path());
  // Reading back gives events equal to those log() returned, so callers can rely on the returned
  // value without reading the file.
  EXPECT_EQ((std::vector<AuditEvent>{first, second, third}), reader.read_all());
  EXPECT_TRUE(reader.verify_chain().valid);
}

TEST_F(AuditLoggerTest, CachedTailIsReadAgainAfterAnotherAppend) {
  AuditLogger logger(dir_.path());
  logger.log("a", "x");
  // Another process's logger appends in between: each append holds the
  // state lock afresh, so the cached tail is not trusted across them.
  AuditLogger(dir_.path()).log("b", "y");
  // With the tail cached from its own first append this logger would give 2 again and break the
  // chain; it has to read the file to arrive at 3.
  EXPECT_EQ(3, logger.log("c", "z").seq);
  EXPECT_TRUE(AuditLogger(dir_.path()).verify_chain().valid);
}

TEST_F(AuditLoggerTest, TornLastLineKeepsItsOwnLine) {
  // A full disk cut the last append short: no line end after it.
  write_log(std::string(FIRST_LINE) + "\n" + R"({"seq":2,"timest)");
  // The torn line has no line end, so the append must add one first. Otherwise the new event would
  // be glued to the fragment and lost with it.
  const AuditEvent next =
      AuditLogger(dir_.path()).log("comment.delete", "system");
  EXPECT_EQ(1, next.seq);  // the torn tail starts a new segment
  const AuditEvent after =
      AuditLogger(dir_.path()).log("comment.delete", "system");
  EXPECT_EQ(2, after.seq);
  // The fragment stays where it was as a line of its own, which makes four lines but only three
  // readable events.
  const std::vector<std::string> written = lines();
  ASSERT_EQ(4u, written.size());
  EXPECT_EQ(R"({"seq":2,"timest)", written[1]);
  EXPECT_EQ(next.to_json(), written[2]);
  EXPECT_EQ(3u, AuditLogger(dir_.path()).read_all().size());
}

TEST_F(AuditLoggerTest, ChangedActorBreaksTheNextLink) {
  std::string first = FIRST_LINE;
  // Swaps five characters for five others, so the line still parses and keeps its seq.
  first.replace(first.find("\"api\""), 5, "\"apx\"");
  write_log(first + "\n" + SECOND_LINE + "\n");
  const std::string changed_hash =
      AuditEvent::from_dict(util::parse_json(first)).compute_hash();
  const ChainVerification check = AuditLogger(dir_.path()).verify_chain();
  EXPECT_FALSE(check.valid);
  // The changed event raises no error of its own. It shows up through the event after it, whose
  // stored prev_hash no longer fits, and the numbering 1, 2 is still right.
  ASSERT_EQ(1u, check.errors.size());
  EXPECT_EQ("Event seq=2: prev_hash mismatch (expected " +
                changed_hash.substr(0, 16) + "..., got d525d780253ee777...)",
            check.errors[0]);
}

TEST_F(AuditLoggerTest, ExamplesVerifyAndReorderedContextBreaksChain) {
  // Windows line ends and blank lines between events do not count, because the hash covers the
  // event and not the raw line.
  write_log(std::string(FIRST_LINE) + "\r\n\n   \n" + SECOND_LINE + "\n");
  EXPECT_TRUE(AuditLogger(dir_.path()).verify_chain().valid);

  const std::string pair = R"("compare_latest":false,"strict_no_waiver":false)";
  std::string reordered = FIRST_LINE;
  reordered.replace(reordered.find(pair), pair.size(),
                    R"("strict_no_waiver":false,"compare_latest":false)");
  // The values are the same and only two context keys have changed places, yet the hash differs.
  // Context must therefore keep its order when read.
  write_log(reordered + "\n" + SECOND_LINE + "\n");
  const ChainVerification check = AuditLogger(dir_.path()).verify_chain();
  ASSERT_EQ(1u, check.errors.size());
  EXPECT_EQ(0u, check.errors[0].find("Event seq=2: prev_hash mismatch"));
}

TEST_F(AuditLoggerTest, DeletedLineGivesMismatchThenPositionErrors) {
  const std::string text = five_events();
  std::istringstream in(text);
  std::string kept;
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    // Leaves out the second event, so the file holds seq 1, 3, 4 and 5.
    if (++n != 2) kept += line + "\n";
  }
  write_log(kept);
  const ChainVerification check = AuditLogger(dir_.path()).verify_chain();
  // Only one link is broken, the one from 1 to 3, since 4 and 5 still follow their own
  // predecessors. Positions count from 0 and expect seq to be one more, so each event after the
  // gap is reported; the link error comes ahead of them.
  ASSERT_EQ(4u, check.errors.size());
  EXPECT_EQ(0u,
            check.errors[0].find("Event seq=3: prev_hash mismatch (expected "));
  EXPECT_EQ("Event at position 1: seq=3, expected 2", check.errors[1]);
  EXPECT_EQ("Event at position 2: seq=4, expected 3", check.errors[2]);
  EXPECT_EQ("Event at position 3: seq=5, expected 4", check.errors[3]);
}

TEST_F(AuditLoggerTest, FirstEventWithPrevHashIsReported) {
  // A log that begins with the second event looks like one whose start was cut off, and both signs
  // of that are reported.
  write_log(std::string(SECOND_LINE) + "\n");
  const ChainVerification check = AuditLogger(dir_.path()).verify_chain();
  EXPECT_EQ((std::vector<std::string>{
                "Event seq=2: first event should have empty prev_hash",
                "Event at position 0: seq=2, expected 1"}),
            check.errors);
}

TEST_F(AuditLoggerTest, CorruptTailStartsNewSegment) {
  AuditLogger writer(dir_.path());
  for (int i = 0; i < 3; ++i) writer.log("comment.delete", "system");
  std::vector<std::string> written = lines();
  // Taken before the file is damaged, as this is the hash the checker will expect after the second
  // event.
  const std::string second_hash =
      AuditEvent::from_dict(util::parse_json(written[1])).compute_hash();
  // The third event is replaced by text that is no JSON, so the tail offers nothing to chain from.
  write_log(written[0] + "\n" + written[1] + "\nnot json at all\n");

  const fs::path log_file = dir_.path() / "log.txt";
  LogCapture capture(log_file);
  const AuditEvent event =
      AuditLogger(dir_.path()).log("comment.delete", "system");
  // Logging goes on with a fresh segment instead of failing, so damage to the file does not stop
  // later events from being recorded.
  EXPECT_EQ(1, event.seq);
  EXPECT_EQ("", event.prev_hash);
  EXPECT_NE(
      std::string::npos,
      capture.text().find("Corrupted audit tail, starting new chain segment"));

  AuditLogger reader(dir_.path());
  EXPECT_EQ(3u, reader.read_all().size());
  EXPECT_NE(std::string::npos,
            capture.text().find("Skipping malformed audit entry at line 3: "));
  // The break stays visible afterwards. The unreadable line is skipped, so the new event follows
  // the second one with an empty prev_hash, shown as '...', and sits at position 2 with seq 1.
  EXPECT_EQ(
      (std::vector<std::string>{"Event seq=1: prev_hash mismatch (expected " +
                                    second_hash.substr(0, 16) + "..., got ...)",
                                "Event at position 2: seq=1, expected 3"}),
      reader.verify_chain().errors);
}

TEST_F(AuditLoggerTest, UnusableTailsStartNewSegments) {
  // The tails are in turn no object, a seq given as text, a seq written as 2.0, a byte that is not
  // UTF-8, an empty file and blank lines only. In each case the appended event is readable; only
  // the fourth has another one, the intact first line, which makes 2.
  const std::string valid_but_odd[] = {
      "[1,2,3]\n",
      "{\"seq\":\"7\",\"action\":\"a\",\"actor\":\"b\"}\n",
      "{\"seq\":2.0,\"action\":\"a\",\"actor\":\"b\"}\n",
      std::string(FIRST_LINE) + "\n{\"seq\":2,\"actor\":\"\xff\"}\n",
      "",
      "\n \n\t\n"};
  // Reading skips the unusable lines and keeps the rest.
  const std::size_t readable[] = {1, 1, 1, 2, 1, 1};
  // Silenced because these tails are expected to cause warnings. It has to be undone at the end,
  // since the setting outlasts the test.
  util::log_silence(true);
  for (std::size_t i = 0; i < std::size(valid_but_odd); ++i) {
    SCOPED_TRACE(valid_but_odd[i]);
    write_log(valid_but_odd[i]);
    AuditLogger logger(dir_.path());
    const AuditEvent event = logger.log("x", "y");
    EXPECT_EQ(1, event.seq);
    EXPECT_EQ("", event.prev_hash);
    EXPECT_EQ(readable[i], logger.read_all().size());
  }
  util::log_silence(false);
}

TEST_F(AuditLoggerTest, InvalidUtf8LineIsSkippedWithItsNumber) {
  // 0xC3 followed by 0x28 is not valid UTF-8. The line is skipped alone and reported by its number
  // in the file, while the events on both sides of it remain readable.
  write_log(std::string(FIRST_LINE) +
            "\n{\"seq\":2,\"action\":\"\xc3\x28\",\"actor\":\"a\"}\n" +
            SECOND_LINE + "\n");
  const fs::path log_file = dir_.path() / "log.txt";
  LogCapture capture(log_file);
  EXPECT_EQ(2u, AuditLogger(dir_.path()).read_all().size());
  EXPECT_NE(std::string::npos,
            capture.text().find("Skipping malformed audit entry at line 2: "
                                "line is not valid UTF-8"));
}

TEST_F(AuditLoggerTest, TrailingBlankLinesAreIgnoredByTailAndReading) {
  // Blank lines include one holding only the ideographic space U+3000, encoded as three bytes. The
  // search for the tail and the reader must agree on what is blank, or the new event would not
  // link to the second one.
  write_log(std::string(FIRST_LINE) + "\n" + SECOND_LINE +
            "\n\n  \r\n\xe3\x80\x80\n");
  AuditLogger logger(dir_.path());
  const AuditEvent event = logger.log("comment.delete", "system");
  EXPECT_EQ(3, event.seq);
  EXPECT_EQ(SECOND_HASH, event.prev_hash);
  EXPECT_EQ(3u, logger.read_all().size());
  EXPECT_TRUE(logger.verify_chain().valid);
}

TEST_F(AuditLoggerTest, TailIsFoundAcrossReadBlocks) {
  // A last line longer than one read block, behind many earlier events.
  AuditLogger writer(dir_.path());
  for (int i = 0; i < 2000; ++i) writer.log("comment.delete", "system");
  const AuditEvent long_one = writer.log(
      "comment.create", "prüfer", Json{{"note", std::string(200000, 'x')}});
  // Puts a long blank line behind the long event, so the search has to cross the blanks before it
  // even reaches the end of that event. The temporary stream is closed at the end of the
  // statement, before the next logger reads.
  std::ofstream(audit_file(), std::ios::app) << std::string(70000, ' ') << "\n";
  const AuditEvent next =
      AuditLogger(dir_.path()).log("comment.delete", "system");
  // 2000 short events and the long one come before it, so the next number is 2002.
  EXPECT_EQ(2002, next.seq);
  EXPECT_EQ(long_one.compute_hash(), next.prev_hash);
}

TEST_F(AuditLoggerTest, NonAsciiActorIsStoredAsUtf8AndQueriesAreExact) {
  AuditLogger logger(dir_.path());
  logger.log("gate.check.attempt", "api");
  logger.log("comment.create", "prüfer", Json{{"comment_id", "C-2025-001"}});
  logger.log("gate.check.success", "api");
  EXPECT_NE(std::string::npos,
            util::read_file(audit_file()).find("\"actor\":\"prüfer\""));
  // Queries compare the whole text and its case: 'API' does not find 'api', and 'comment' does not
  // find 'comment.create'.
  EXPECT_EQ(2u, logger.get_events_for_actor("api").size());
  EXPECT_TRUE(logger.get_events_for_actor("API").empty());
  const auto created = logger.get_events_for_action("comment.create");
  ASSERT_EQ(1u, created.size());
  EXPECT_EQ("prüfer", created[0].actor);
  EXPECT_TRUE(logger.get_events_for_action("comment").empty());
}

TEST_F(AuditLoggerTest, FailedAppendRaisesAndKeepsTheTail) {
  AuditLogger logger(dir_.path());
  logger.log("a", "x");
  const std::string before = util::read_file(audit_file());
  fs::remove(audit_file());
  // A folder in the file's place makes the write fail for root as well, which permissions would
  // not.
  fs::create_directory(audit_file());  // A folder where the file should be.
  const fs::path log_file = dir_.path() / "log.txt";
  {
    LogCapture capture(log_file);
    // The error is logged and also reaches the caller, who must not believe that the event was
    // recorded.
    EXPECT_THROW(logger.log("b", "x"), fs::filesystem_error);
    EXPECT_NE(std::string::npos,
              capture.text().find("[ERROR] tarven.governance.audit: "
                                  "Failed to write audit log: "));
  }
  fs::remove(audit_file());
  dir_.write(".tarven/audit.jsonl", before);
  // The same logger must give 2 here. Had the failed append moved its tail on, the number would be
  // 3 and the chain would have a gap.
  EXPECT_EQ(2, logger.log("b", "x").seq);
  EXPECT_TRUE(AuditLogger(dir_.path()).verify_chain().valid);
}

TEST_F(AuditLoggerTest, ReadOnlyFolderFailsWithFileSystemError) {
  // Root may write in spite of the permissions, so the expected failure would not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permissions";
  fs::create_directories(dir_.path() / ".tarven");
  // Without the write permission on the folder no new audit file can be created in it.
  fs::permissions(dir_.path() / ".tarven",
                  fs::perms::owner_read | fs::perms::owner_exec);
  util::log_silence(true);
  EXPECT_THROW(AuditLogger(dir_.path()).log("a", "x"), fs::filesystem_error);
  util::log_silence(false);
  // Gives the permissions back, so that the temporary folder can be cleared away.
  fs::permissions(dir_.path() / ".tarven", fs::perms::owner_all);
}

}  // namespace
}  // namespace tarven::governance
