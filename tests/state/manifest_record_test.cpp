/*
 * Checks the record of a manifest's tail: its byte form, and how it completes a manifest whose
 * tail was not fully written. A record must read back exactly or not at all, because its tail
 * replaces everything after the offset.
 */
#include "state/manifest_record.h"

#include <string>

#include <gtest/gtest.h>

namespace tarven::state {
namespace {

// check holds the bytes just before the offset of 70. The tail has a newline and a zero byte, so a
// format that stopped at either would fail to read back.
ManifestRecord pending() {
  return ManifestRecord{.kind = ManifestRecord::Kind::PENDING,
                        .identity = {.device = 2049, .inode = 77},
                        .runs_end = {.offset = 130, .has_runs = true},
                        .offset = 70,
                        .check = "ABCDEFGH",
                        .tail = std::string("tail\nwith ") + '\0' +
                                " bytes\n and more"};
}

TEST(ManifestRecord, ReadsBackWhatItWrote) {
  const ManifestRecord written{.kind = ManifestRecord::Kind::WRITTEN,
                               .identity = {.device = 1,
                                            .inode = 2,
                                            .size = 3,
                                            .mtime_ns = 1766300000123456789,
                                            .ctime_ns = 1766300000123456790},
                               .runs_end = {.offset = 12, .has_runs = false}};
  for (const ManifestRecord& record : {written, pending()}) {
    const std::optional<ManifestRecord> read =
        decode_manifest_record(encode_manifest_record(record));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(record, *read);
  }
}

// A record cut short by a crash, or with any byte changed, is no record.
TEST(ManifestRecord, TornOrChangedRecordReadsAsNone) {
  const std::string bytes = encode_manifest_record(pending());
  for (std::size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(decode_manifest_record(bytes.substr(0, cut))) << cut;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    std::string changed = bytes;
    // Flipping one bit makes sure that the byte differs, whatever it was.
    changed[at] ^= 0x20;
    EXPECT_FALSE(decode_manifest_record(changed)) << at;
  }
  EXPECT_FALSE(decode_manifest_record(bytes + bytes));
  EXPECT_FALSE(decode_manifest_record(""));
}

TEST(ManifestRecord, CompletesOnlyTheFileItWasWrittenFor) {
  const ManifestRecord record = pending();
  // Device and inode must match the record. The size is set here but not there, and that does not
  // prevent completion.
  const util::FileIdentity same{.device = 2049, .inode = 77, .size = 99};
  // 62 and 8 bytes make 70, the record's offset, so the check letters end right where the tail
  // begins.
  const std::string start = std::string(62, 's') + "ABCDEFGH";
  const std::string expected = start + record.tail;
  struct Case {
    const char* name;
    util::FileIdentity identity;
    std::string text;
    bool completes;
  };
  // Whatever follows byte 70 gives way to the tail, so an old, half or full tail ends in the same
  // text. The 50-byte text stops before the check bytes, and X in place of H fails them.
  const Case cases[] = {
      {"tail not written yet", same, start + "old tail", true},
      {"tail half written", same, start + record.tail.substr(0, 9) + "ld", true},
      {"tail written", same, expected, true},
      {"cut before the tail", same, start.substr(0, 50), false},
      {"another inode", {.device = 2049, .inode = 78}, expected, false},
      {"another device", {.device = 2050, .inode = 77}, expected, false},
      {"other bytes before the tail", same,
       std::string(62, 's') + "ABCDEFGX" + record.tail, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> completed =
        complete_manifest_text(record, c.identity, c.text);
    EXPECT_EQ(c.completes, completed.has_value());
    if (completed) EXPECT_EQ(expected, *completed);
  }
}

}  // namespace
}  // namespace tarven::state
