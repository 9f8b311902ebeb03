#pragma once

// manifest.json on disk. A filing rewrites only the tail that follows the
// file's runs, in place, when the state lock file's record vouches that the
// file is the one this program last wrote; everything else replaces the file
// whole by a rename. Readers take the state folder's read lock, so they
// never meet a tail half written by a live writer, and a tail that a crash
// cut short is completed from the record (a writer also mends the file).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "state/manifest_record.h"
#include "state/manifest_text.h"
#include "util/file.h"

namespace tarven::state {

struct ManifestFile {
  // As the last writer meant it: completed when its tail write was cut short.
  std::string text;
  // Of the file as read, or, when a writer mended it, as mended.
  util::FileIdentity identity;
  // Known when the record vouches for this very file.
  std::optional<RunsEnd> runs_end;
};

// Throws std::filesystem::filesystem_error when the file cannot be read (or
// cannot be mended by a writer holding the state lock).
ManifestFile read_manifest_file(const std::filesystem::path& tarven_dir,
                                const std::filesystem::path& path);

// Where the runs end in the file of this identity, when the record vouches
// for it.
std::optional<RunsEnd> recorded_runs_end(const std::filesystem::path& tarven_dir,
                                         const util::FileIdentity& identity);

// Replaces the file whole (atomic write) and records it; the new identity,
// or nothing when it could not be taken. Throws what the atomic write throws.
std::optional<util::FileIdentity> write_whole_manifest(
    const std::filesystem::path& tarven_dir, const std::filesystem::path& path,
    const ManifestText& manifest);

// Writes tail over the file from offset on, the file being `current`: first
// the tail into the record, synced, then into the file under the write
// lock, synced, then the record of the file as written. Nothing when the
// file is not `current` or the record cannot be written; the file is then
// untouched and the caller writes it whole. Throws
// std::filesystem::filesystem_error when the file write fails after the
// record was made; the next reader completes the file from it.
std::optional<util::FileIdentity> write_manifest_tail(
    const std::filesystem::path& tarven_dir, const std::filesystem::path& path,
    const util::FileIdentity& current, std::uint64_t offset,
    const ManifestText& tail, bool has_runs);

}  // namespace tarven::state
