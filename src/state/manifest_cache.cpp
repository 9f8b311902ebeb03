#include "state/manifest_cache.h"

#include <list>
#include <mutex>
#include <string>
#include <utility>

namespace tarven::state {
namespace {

// A server seldom has more projects open; each entry of ten thousand runs
// holds about 10 MB.
constexpr std::size_t KEPT_PROJECTS = 8;

struct Entry {
  std::string file;
  util::FileIdentity identity;
  std::shared_ptr<Manifest> manifest;
};

std::mutex& cache_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Newest first.
std::list<Entry>& entries() {
  static std::list<Entry> list;
  return list;
}

}  // namespace

std::shared_ptr<const Manifest> kept_manifest(
    const std::filesystem::path& file, const util::FileIdentity& identity) {
  const std::string key = file.string();
  std::lock_guard lock(cache_mutex());
  for (const Entry& entry : entries())
    if (entry.file == key)
      return entry.identity == identity ? entry.manifest : nullptr;
  return nullptr;
}

void keep_manifest(const std::filesystem::path& file,
                   const util::FileIdentity& identity,
                   std::shared_ptr<Manifest> manifest) {
  std::string key = file.string();
  std::shared_ptr<Manifest> dropped;  // freed outside the lock
  std::lock_guard lock(cache_mutex());
  std::list<Entry>& list = entries();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->file == key) {
      dropped = std::move(it->manifest);
      list.erase(it);
      break;
    }
  }
  list.push_front({std::move(key), identity, std::move(manifest)});
  if (list.size() > KEPT_PROJECTS) list.pop_back();
}

std::shared_ptr<Manifest> take_manifest(const std::filesystem::path& file,
                                        std::shared_ptr<const Manifest>& held) {
  const std::string key = file.string();
  std::lock_guard lock(cache_mutex());
  std::list<Entry>& list = entries();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->file != key) continue;
    // Other holders get theirs from the cache, under this lock: with the
    // entry gone and two owners (the entry and the caller), none is left.
    if (it->manifest != held || it->manifest.use_count() != 2) return nullptr;
    std::shared_ptr<Manifest> taken = std::move(it->manifest);
    list.erase(it);
    held.reset();
    return taken;
  }
  return nullptr;
}

void forget_manifest(const std::filesystem::path& file) {
  const std::string key = file.string();
  std::lock_guard lock(cache_mutex());
  entries().remove_if([&](const Entry& entry) { return entry.file == key; });
}

}  // namespace tarven::state
