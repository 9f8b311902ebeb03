/*
 * Reads and writes the manifest so that an in-place write cut short can be completed later, using
 * a small record kept inside the state lock file. write_manifest_tail first syncs a PENDING record
 * holding the new tail, then overwrites the end of the manifest, then stores a WRITTEN record with
 * the new file identity and the end of the runs. read_manifest_file applies a PENDING record to
 * the text it read and, when it holds the write lock, repairs the disk too. write_whole_manifest
 * replaces the file atomically instead and needs no PENDING step.
 */
#include "state/manifest_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/atomic_file.h"
#include "util/state_lock.h"

namespace tarven::state {
namespace fs = std::filesystem;
namespace {

constexpr const char* TEMP_PREFIX = ".tarven_";

[[noreturn]] void throw_errno(int error, const char* what, const fs::path& p) {
  throw fs::filesystem_error(what, p,
                             std::error_code(error, std::generic_category()));
}

// A descriptor closed on every way out.
struct Fd {
  // Negative after a failed open, in which case there is nothing to close.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

fs::path record_path(const fs::path& tarven_dir) {
  return tarven_dir / util::STATE_LOCK_FILE;
}

int open_state_file(const fs::path& path, int mode) {
  // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
  // from hanging on a FIFO; identity_of then turns away whatever is not a regular file.
  return ::open(path.c_str(), mode | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

// Succeeds only with all n bytes. Reaching the end of the file early counts as failure, so a file
// that shrank after its size was taken is not accepted in part.
bool read_at(int fd, std::string& out, std::uint64_t offset, std::size_t n) {
  out.resize(n);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, out.data() + done, n - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool write_at(int fd, std::string_view bytes, std::uint64_t offset) {
  // A short write moves both the view and the offset: if 4 of 10 bytes go out at offset 100, the
  // remaining 6 go to 104.
  while (!bytes.empty()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::optional<util::FileIdentity> identity_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Times are widened to 64 bits before scaling to nanoseconds: 2 s and 5 ns become 2000000005.
  // The change time is included because it moves even when a tool sets the modification time back.
  return util::FileIdentity{
      .device = static_cast<std::uint64_t>(info.st_dev),
      .inode = static_cast<std::uint64_t>(info.st_ino),
      .size = static_cast<std::int64_t>(info.st_size),
      .mtime_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                  info.st_mtim.tv_nsec,
      .ctime_ns = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 +
                  info.st_ctim.tv_nsec};
}

std::optional<ManifestRecord> read_record(const fs::path& tarven_dir) {
  Fd file{open_state_file(record_path(tarven_dir), O_RDONLY)};
  if (file.fd < 0) return std::nullopt;
  const std::optional<util::FileIdentity> identity = identity_of(file.fd);
  // An empty lock file means no record, which is the state clear_record leaves.
  if (!identity || identity->size <= 0) return std::nullopt;
  std::string bytes;
  if (!read_at(file.fd, bytes, 0, static_cast<std::size_t>(identity->size)))
    return std::nullopt;
  return decode_manifest_record(bytes);
}

// The lock file exists while its lock is held; it is never made here.
bool write_record(const fs::path& tarven_dir, const ManifestRecord& record,
                  bool sync) {
  Fd file{open_state_file(record_path(tarven_dir), O_RDWR)};
  if (file.fd < 0 || !identity_of(file.fd)) return false;
  const std::string bytes = encode_manifest_record(record);
  // Overwriting comes first, then the cut, because a WRITTEN record is usually shorter than the
  // PENDING one it replaces and leftover tail bytes would follow it. The sync comes last so that
  // it covers both.
  return write_at(file.fd, bytes, 0) &&
         ::ftruncate(file.fd, static_cast<off_t>(bytes.size())) == 0 &&
         (!sync || ::fdatasync(file.fd) == 0);
}

// A record that can no longer be trusted goes, so it never vouches for a
// later file that happens to get the same inode.
void clear_record(const fs::path& tarven_dir) {
  Fd file{open_state_file(record_path(tarven_dir), O_RDWR)};
  if (file.fd >= 0 && identity_of(file.fd))
    (void)::ftruncate(file.fd, 0);  // best effort: a read-only lock file
}

void record_written(const fs::path& tarven_dir,
                    const util::FileIdentity& identity, RunsEnd runs_end) {
  // No sync is asked for: this record describes a manifest already in place. If a PENDING record
  // is still found instead, the reader compares its completed text with the file and rewrites only
  // what differs.
  if (!write_record(tarven_dir,
                    {.kind = ManifestRecord::Kind::WRITTEN,
                     .identity = identity,
                     .runs_end = runs_end},
                    false))
    clear_record(tarven_dir);
}

// Writes tail at offset and cuts the file after it, under the write lock so
// that no reader meets it half written, then syncs it.
void write_tail_at(int fd, const fs::path& tarven_dir, const fs::path& path,
                   std::uint64_t offset, std::string_view tail) {
  {
    // The lock covers only the write and the cut, so readers do not wait for the disk sync. With
    // offset 1000 and a 50-byte tail the file ends at 1050, whatever its earlier length.
    const util::StateWriteLock write_lock(tarven_dir);
    if (!write_at(fd, tail, offset))
      throw_errno(errno, "cannot write manifest", path);
    if (::ftruncate(fd, static_cast<off_t>(offset + tail.size())) != 0)
      throw_errno(errno, "cannot write manifest", path);
  }
  if (::fdatasync(fd) != 0) throw_errno(errno, "cannot sync manifest", path);
}

// A writer (the holder of the state lock) puts back on disk what a record
// of a cut-short write completed, and records the file as written.
void mend(const fs::path& tarven_dir, const fs::path& path,
          const ManifestRecord& pending, ManifestFile& file, bool torn) {
  // This lock is a temporary that ends with the statement; write_tail_at takes its own. Without it
  // the disk is left alone, but the caller already has the completed text.
  if (!util::StateWriteLock(tarven_dir).held()) return;
  if (torn) {
    Fd out{open_state_file(path, O_RDWR)};
    if (out.fd < 0) throw_errno(errno, "cannot open manifest", path);
    write_tail_at(out.fd, tarven_dir, path, pending.offset, pending.tail);
    // Rewriting the tail changes the file's times, so the identity is taken again before it is
    // recorded; the old one would no longer match.
    if (const auto identity = identity_of(out.fd)) file.identity = *identity;
  }
  record_written(tarven_dir, file.identity, pending.runs_end);
  file.runs_end = pending.runs_end;
}

}  // namespace

ManifestFile read_manifest_file(const fs::path& tarven_dir,
                                const fs::path& path) {
  // Taken before the manifest is read, as the counterpart of the write lock in write_tail_at.
  const util::StateReadLock read_lock(tarven_dir);
  ManifestFile file;
  file.text = util::read_file(path, util::Links::REFUSE, &file.identity);
  const std::optional<ManifestRecord> record = read_record(tarven_dir);
  if (!record) return file;
  if (record->kind == ManifestRecord::Kind::WRITTEN) {
    // With another identity the file was changed after the record was made, so its offset may be
    // wrong and the text is returned without one.
    if (record->identity == file.identity) file.runs_end = record->runs_end;
    return file;
  }
  std::optional<std::string> completed =
      complete_manifest_text(*record, file.identity, file.text);
  if (!completed) return file;
  // Equal texts mean the tail had reached the file and only the WRITTEN record was missing, so
  // mend skips the rewrite.
  const bool torn = *completed != file.text;
  file.text = std::move(*completed);
  mend(tarven_dir, path, *record, file, torn);
  return file;
}

std::optional<RunsEnd> recorded_runs_end(const fs::path& tarven_dir,
                                         const util::FileIdentity& identity) {
  const std::optional<ManifestRecord> record = read_record(tarven_dir);
  // A PENDING record gives no answer here, even for the same identity, because its offset belongs
  // to text that may not be on disk yet.
  if (!record || record->kind != ManifestRecord::Kind::WRITTEN ||
      record->identity != identity)
    return std::nullopt;
  return record->runs_end;
}

std::optional<util::FileIdentity> write_whole_manifest(
    const fs::path& tarven_dir, const fs::path& path,
    const ManifestText& manifest) {
  util::atomic_write_file(path, manifest.text, util::OWNER_ONLY,
                          {.temp_prefix = TEMP_PREFIX});
  const std::optional<util::FileIdentity> identity =
      util::file_identity(path, util::Links::REFUSE);
  if (identity) {
    // The byte before the end of the runs is the opening brace only when there are none. In
    // {"runs":{}} that end is 9 and byte 8 is the brace, so has_runs is false. The offset must be
    // at least 1.
    const bool has_runs = manifest.text[manifest.runs_end - 1] != '{';
    record_written(tarven_dir, *identity,
                   {.offset = manifest.runs_end, .has_runs = has_runs});
  } else {
    // The old record describes the file just replaced, so it is dropped when the new one cannot be
    // identified.
    clear_record(tarven_dir);
  }
  return identity;
}

std::optional<util::FileIdentity> write_manifest_tail(
    const fs::path& tarven_dir, const fs::path& path,
    const util::FileIdentity& current, std::uint64_t offset,
    const ManifestText& tail, bool has_runs) {
  Fd file{open_state_file(path, O_RDWR)};
  // Refused before anything is written if the file is no longer the one the caller knows, or if
  // too few bytes precede offset to fill the check.
  if (file.fd < 0 || identity_of(file.fd) != current ||
      offset < RECORD_CHECK_BYTES)
    return std::nullopt;
  // tail.runs_end counts from the start of the tail, so offset is added: 5000 and 120 give 5120 in
  // the file.
  ManifestRecord pending{
      .kind = ManifestRecord::Kind::PENDING,
      .identity = current,
      .runs_end = {.offset = offset + tail.runs_end, .has_runs = has_runs},
      .offset = offset,
      .tail = tail.text};
  // The check holds the bytes just before offset, which the tail write leaves untouched. The
  // record must be synced before the manifest changes, or a crash midway could leave a torn file
  // with no copy of its tail.
  if (!read_at(file.fd, pending.check, offset - RECORD_CHECK_BYTES,
               RECORD_CHECK_BYTES) ||
      !write_record(tarven_dir, pending, true))
    return std::nullopt;
  write_tail_at(file.fd, tarven_dir, path, offset, tail.text);
  const std::optional<util::FileIdentity> identity = identity_of(file.fd);
  // Without an identity the PENDING record stays in place for a later read to work from.
  if (identity) {
    record_written(tarven_dir, *identity, pending.runs_end);
  }
  return identity;
}

}  // namespace tarven::state
