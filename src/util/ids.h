#pragma once

// Identifiers of the runs (run-20260325-073000-3b677a) and of the governance
// records (W-2026-001, S-2026-001, C-2026-001), and the rule that keeps a
// record identifier a plain file name.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/time.h"

namespace tarven::util {

// A record file that a store's listing passed over (unreadable, not JSON,
// not a record of its kind), so that the user is told rather than only the
// log: file is the file name, reason says what is wrong in a few words.
struct SkippedRecord {
  std::string file;
  std::string reason;
  bool operator==(const SkippedRecord&) const = default;
};

// "run-YYYYMMDD-HHMMSS-" + the first 6 hex digits of the SHA-256 of
// "YYYYMMDD-HHMMSS-<microsecond>": a function of the time alone, so the
// state store can tell a taken id from a fresh one by the save time.
std::string generate_run_id(TimePoint at = system_now());

// "{letter}-{year}-" followed by one more than the largest number among the
// existing identifiers of that prefix, with at least three digits. Other
// years and remainders that are not plain decimal digits are ignored.
std::string next_yearly_id(std::string_view letter, int year,
                           const std::vector<std::string>& existing_ids);

// Whether an identifier can name a file inside a store's folder: not empty,
// not "." or "..", and without a slash, a backslash or a NUL character.
bool is_safe_record_id(std::string_view id);

// The regular "*.json" files directly inside dir, in ascending file-name
// order; empty when dir does not exist or cannot be listed.
std::vector<std::filesystem::path> list_record_files(
    const std::filesystem::path& dir);

}  // namespace tarven::util
