#pragma once

// The manifests this process has read or written, kept while their file is
// unchanged. A server answers every request with a new store; without this
// each one would parse the whole manifest (megabytes for a long history)
// again. An entry counts only while the file still has the identity it had
// when read, so a write by another process, a hand edit or a restore from a
// backup is seen at once.

#include <filesystem>
#include <memory>

#include "state/models.h"
#include "util/file.h"

namespace tarven::state {

// The manifest read from the file of that identity, if kept.
std::shared_ptr<const Manifest> kept_manifest(const std::filesystem::path& file,
                                              const util::FileIdentity& identity);

// Keeps manifest as the content of the file with that identity; the
// project's earlier entry goes. A few projects are kept, the least recently
// kept one going first.
void keep_manifest(const std::filesystem::path& file,
                   const util::FileIdentity& identity,
                   std::shared_ptr<Manifest> manifest);

// The kept manifest itself, taken out of the cache for a writer to change in
// place, when the caller's copy (held) is the kept one and nobody else holds
// it; otherwise nothing, and the writer changes a copy. Saves copying a long
// history on every filing.
std::shared_ptr<Manifest> take_manifest(const std::filesystem::path& file,
                                        std::shared_ptr<const Manifest>& held);

void forget_manifest(const std::filesystem::path& file);

}  // namespace tarven::state
