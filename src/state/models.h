#pragma once

// The records of the run history: the index entry of a run, a baseline, the
// manifest that indexes both, and the identifiers the history hands out.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models/canonical.h"
#include "util/json.h"
#include "util/time.h"

namespace tarven::state {

using models::TextMap;

inline constexpr const char* MANIFEST_SCHEMA_VERSION = "0.4";

enum class BaselineStatus { ACTIVE, SUPERSEDED };

// "active" or "superseded".
std::string to_string(BaselineStatus status);

// Throws std::invalid_argument for any text other than the two value texts.
BaselineStatus parse_baseline_status(std::string_view text);

// A map keyed by text that keeps insertion order, with constant-time lookup
// so that manifests of many thousand runs load and save in linear time.
template <typename T>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, T>;

  T* find(const std::string& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  const T* find(const std::string& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  bool contains(const std::string& key) const { return index_.count(key) > 0; }

  // A key already present keeps its position and gets the new value.
  T& put(const std::string& key, T value) {
    if (T* existing = find(key)) return *existing = std::move(value);
    index_.emplace(key, entries_.size());
    entries_.emplace_back(key, std::move(value));
    return entries_.back().second;
  }

  // Removes the key; false when it was not there.
  bool erase(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    const std::size_t at = it->second;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
    index_.erase(it);
    for (auto& [k, pos] : index_) {
      if (pos > at) --pos;
    }
    return true;
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  bool operator==(const OrderedMap& other) const {
    return entries_ == other.entries_;
  }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The index entry of one stored run.
struct RunRecord {
  std::string run_id;
  std::string timestamp;
  std::string project_id;
  std::string baseline_id;
  long long score = 0;
  std::string verdict;
  long long violation_count = 0;
  std::string tool_version = "0.4.0";
  std::string config_hash;  // Always written empty.
  TextMap input_hashes;
  std::string artifact_path;
  // The audit log's head when the run was filed ({"seq", "hash"}); null for
  // runs filed before heads were kept. Written after the other fields, and
  // only when set, so older manifests read and write as they were.
  Json audit_head;

  Json to_dict() const;
  // Every key optional; unknown keys ignored. Throws std::invalid_argument
  // when data is not an object.
  static RunRecord from_dict(const Json& data);
  bool operator==(const RunRecord&) const = default;
};

// A baseline: the inputs (and the runs made on them) that later runs are
// compared against.
struct BaselineMetadata {
  std::string baseline_id;
  std::string baseline_fingerprint;
  std::string project_id;
  std::string created_at;
  std::string source_run_id;
  BaselineStatus status = BaselineStatus::ACTIVE;
  std::string note;
  std::vector<std::string> run_ids;

  Json to_dict() const;
  // Throws std::invalid_argument when data is not an object or its status
  // is neither "active" nor "superseded".
  static BaselineMetadata from_dict(const Json& data);
  bool operator==(const BaselineMetadata&) const = default;
};

// The content of .tarven/manifest.json.
struct Manifest {
  std::string schema_version = MANIFEST_SCHEMA_VERSION;
  std::string project_id;
  OrderedMap<RunRecord> runs;
  OrderedMap<BaselineMetadata> baselines;
  // Nothing stands for null, written once the last run has been deleted.
  std::optional<std::string> latest_run_id = std::string();
  std::string latest_baseline_id;

  Json to_dict() const;
  // The maps are keyed by the JSON keys, not by the ids inside the records.
  // Throws std::invalid_argument when data or a record is not an object or
  // a baseline has an unknown status.
  static Manifest from_dict(const Json& data);
  bool operator==(const Manifest&) const = default;
};

// "B-YYYYMMDD-" + one above the highest number among the existing ids of
// that day, at least three digits. The project id does not enter the id.
std::string generate_baseline_id(const std::string& project_id,
                                 const std::vector<std::string>& existing,
                                 util::TimePoint at = util::system_now());

// First 8 hex digits of the SHA-256 of the sorted "key=value" texts joined
// with "|"; independent of the map's order.
std::string compute_input_fingerprint(const TextMap& input_hashes);

}  // namespace tarven::state
