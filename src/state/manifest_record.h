#pragma once

// What the state folder's lock file says about manifest.json. The manifest
// of a long history is megabytes, and a filing changes only what follows its
// runs, so that tail is rewritten in place rather than the whole file. The
// record tells a later process which file it may do that to (one this
// program wrote, where its runs end), and, while a tail is being written,
// holds that tail, synced before the manifest is touched, so a write cut
// short by a crash is completed by the next reader instead of leaving a torn
// manifest. The record ends in a digest of itself; a torn record reads as
// none.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/file.h"

namespace tarven::state {

// Where a manifest file's runs end, as written: just past the last run's
// closing brace (or past the opening brace of an empty runs object).
struct RunsEnd {
  std::uint64_t offset = 0;
  bool has_runs = false;
  bool operator==(const RunsEnd&) const = default;
};

struct ManifestRecord {
  enum class Kind { WRITTEN, PENDING };
  Kind kind = Kind::WRITTEN;
  // WRITTEN: the whole identity of the file as written. PENDING: the file
  // being written (device and inode; the rest changes with the write).
  util::FileIdentity identity;
  // Where the runs end once the write is done.
  RunsEnd runs_end;
  // PENDING: the tail goes at offset and the file ends with it; check is
  // the file's bytes just before offset, which the write leaves alone.
  std::uint64_t offset = 0;
  std::string check;
  std::string tail;
  bool operator==(const ManifestRecord&) const = default;
};

// How many bytes before the tail a pending record keeps as its check.
inline constexpr std::size_t RECORD_CHECK_BYTES = 64;

std::string encode_manifest_record(const ManifestRecord& record);

// Nothing for bytes that are not a whole record of this form.
std::optional<ManifestRecord> decode_manifest_record(std::string_view bytes);

// The text the writer of a pending record meant the file to have: its
// untouched start and the tail. Nothing when the file is not the one the
// record was written for (another inode, too short, other bytes before the
// tail).
std::optional<std::string> complete_manifest_text(
    const ManifestRecord& pending, const util::FileIdentity& identity,
    std::string_view text);

}  // namespace tarven::state
