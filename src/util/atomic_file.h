#pragma once

// The one writer of whole files: every file the program writes (store
// records, the decision trace, reports and exports, the configuration, the
// desktop's saved files) goes through it, so that no reader ever meets half
// of one. The append-only audit log is the one file not written whole; it
// shares write_all.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string_view>

#include "util/file.h"

namespace tarven::util {

// Writes all of bytes to the open descriptor, going on after EINTR and short
// writes. Returns 0, or the errno of the write that failed; some bytes may
// have been written by then.
int write_all(int fd, std::string_view bytes);

// The mode of a new file is taken as open(2) takes it: the process umask
// still applies. Store files are owner-only (0600); files the user asked for
// are 0666, like any other file they make.
inline constexpr mode_t OWNER_ONLY = 0600;
inline constexpr mode_t USER_FILE = 0666;

struct AtomicWriteOptions {
  // The temporary file is named prefix + 8 random hex digits + ".tmp"; an
  // empty prefix means "." + the target's file name + ".".
  std::string_view temp_prefix;
  // Links::FOLLOW for a path the user named: a symbolic link is resolved so
  // the file it names is replaced, and a target that exists but is not a
  // regular file (a terminal, a pipe, /dev/stdout) is written in place, as
  // there is no file to replace. Links::REFUSE for files inside the state
  // folder: whatever is at path is replaced, a link is never followed.
  Links links = Links::REFUSE;
};

// Fills a temporary file in the target's folder through fill(fd), which
// answers 0 or the errno of the write that failed, syncs it,
// renames it over the target and syncs the folder, so readers see the old
// file or the new one. Missing parent folders are created. On any failure
// the temporary file is removed and the error re-thrown; the file-system
// steps throw std::filesystem::filesystem_error with the errno of the step.
void atomic_write_with(const std::filesystem::path& path, mode_t mode,
                       const AtomicWriteOptions& options,
                       const std::function<int(int fd)>& fill);

// atomic_write_with for bytes already in memory.
void atomic_write_file(const std::filesystem::path& path, std::string_view bytes,
                       mode_t mode, const AtomicWriteOptions& options = {});

}  // namespace tarven::util
