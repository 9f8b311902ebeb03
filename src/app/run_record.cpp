#include "app/run_record.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string_view>
#include <utility>

#include "adapters/worker_pool.h"
#include "app/signoff_service.h"
#include "signoff/store.h"
#include "util/file.h"
#include "util/json_io.h"

namespace tarven::app {
namespace fs = std::filesystem;
namespace {

const Json* text_member(const Json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  const auto it = map.find(key);
  return it != map.end() && it->is_string() ? &*it : nullptr;
}

// Manifest entries are hand-editable; an id that could leave the audit
// folder names no trace.
bool names_file(const std::string& id) {
  return !id.empty() && id != "." && id != ".." &&
         id.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// A reader of just enough JSON to take the verdict out of a trace file
// without building it: a trace lists every blocking finding, so files of
// many kilobytes are common, and the history reads one per run. Strings are
// passed over with memchr. Anything it does not expect (an escape in a text
// it needs, a malformed document) makes it give up, and the caller parses
// the file in full instead.
class VerdictScan {
 public:
  explicit VerdictScan(std::string_view text) : text_(text) {}

  // False when the text is not what the scan understands.
  bool run() {
    if (!object([&](std::string_view key) {
          if (key != "trace") return skip_value();
          return array([&] { return step(); });
        }))
      return false;
    blank();
    return pos_ == text_.size();
  }

  const std::optional<std::string>& verdict() const { return verdict_; }

 private:
  void blank() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t'))
      ++pos_;
  }
  bool take(char c) {
    blank();
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool at(char c) {
    blank();
    return pos_ < text_.size() && text_[pos_] == c;
  }

  // A string's raw text between its quotes; escapes stay as they are.
  bool string(std::string_view& out, bool& escaped) {
    if (!take('"')) return false;
    const std::size_t start = pos_;
    escaped = false;
    for (;;) {
      const void* hit =
          std::memchr(text_.data() + pos_, '"', text_.size() - pos_);
      if (!hit) return false;
      const std::size_t quote = static_cast<const char*>(hit) - text_.data();
      std::size_t backslashes = 0;
      while (quote - backslashes > start &&
             text_[quote - backslashes - 1] == '\\')
        ++backslashes;
      pos_ = quote + 1;
      if (backslashes % 2 == 0) {
        out = text_.substr(start, quote - start);
        escaped = out.find('\\') != std::string_view::npos;
        return true;
      }
    }
  }
  // A string that must be plain to be compared.
  bool plain(std::string_view& out) {
    bool escaped = false;
    return string(out, escaped) && !escaped;
  }

  template <typename Member>
  bool object(Member&& member) {
    if (!take('{')) return false;
    if (take('}')) return true;
    do {
      std::string_view key;
      if (!plain(key) || !take(':') || !member(key)) return false;
    } while (take(','));
    return take('}');
  }
  template <typename Element>
  bool array(Element&& element) {
    if (!take('[')) return false;
    if (take(']')) return true;
    do {
      if (!element()) return false;
    } while (take(','));
    return take(']');
  }

  bool skip_value() {
    blank();
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '{') return object([&](std::string_view) { return skip_value(); });
    if (c == '[') return array([&] { return skip_value(); });
    if (c == '"') {
      std::string_view ignored;
      bool escaped = false;
      return string(ignored, escaped);
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size() &&
           std::string_view(",]} \n\r\t").find(text_[pos_]) ==
               std::string_view::npos)
      ++pos_;
    return pos_ > start;
  }

  // A text member's value; nothing for any other kind of value.
  bool text_or_skip(std::optional<std::string_view>& out) {
    if (!at('"')) return skip_value();
    std::string_view value;
    if (!plain(value)) return false;
    out = value;
    return true;
  }

  bool step() {
    if (!at('{')) return skip_value();
    std::optional<std::string_view> name, verdict, new_verdict;
    bool has_output = false;
    const bool ok = object([&](std::string_view key) {
      if (key == "step") return text_or_skip(name);
      if (key != "output_state") return skip_value();
      has_output = true;
      if (!at('{')) return skip_value();
      return object([&](std::string_view out_key) {
        if (out_key == "verdict") return text_or_skip(verdict);
        if (out_key == "new_verdict") return text_or_skip(new_verdict);
        return skip_value();
      });
    });
    if (!ok) return false;
    // As composed_verdict_of decides, for one step.
    if (!name || !has_output) return true;
    if (*name == "verdict_determination") {
      if (verdict) verdict_ = std::string(*verdict);
    } else if (verdict_ && new_verdict) {
      verdict_ = std::string(*new_verdict);
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::optional<std::string> verdict_;
};

// Fewer trace files than this per helper are looked at faster on the
// asking thread than a helper thread starts.
constexpr std::size_t LOOKS_PER_HELPER = 1000;

// A folder whose last change is older than the file system clock's step
// (two seconds at worst) cannot change again unseen: a later change gives
// it another time.
bool settled(const util::FileIdentity& folder, const util::Clock& clock) {
  const auto now = clock().time_since_epoch();
  const auto now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return folder.mtime_ns + 2'000'000'000LL < now_ns &&
         folder.ctime_ns + 2'000'000'000LL < now_ns;
}

}  // namespace

struct DecidedCache {
  struct Trace {
    std::optional<util::FileIdentity> identity;  // none: no trace file
    std::optional<std::string> verdict;
    std::uint64_t pass = 0;  // the reading that last looked at the file
  };
  std::mutex mutex;
  std::unordered_map<std::string, Trace> traces;  // by run id
  std::uint64_t clears = 0;  // how often traces was emptied
  std::uint64_t passes = 0;
  // The audit folder's identity during the reading (settled_pass) that
  // looked at every trace a history needs.
  std::optional<util::FileIdentity> traces_folder;
  std::uint64_t settled_pass = 0;
  std::optional<util::FileIdentity> signoffs_folder;
  std::shared_ptr<const std::unordered_map<std::string, signoff::SignoffRecord>>
      latest;
};

namespace {

// By state folder; far more projects than a server sees start it over.
std::shared_ptr<DecidedCache> decided_cache(const fs::path& tarven_dir) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::shared_ptr<DecidedCache>> caches;
  std::lock_guard lock(mutex);
  if (caches.size() >= 64) caches.clear();
  auto& slot = caches[tarven_dir.string()];
  if (!slot) slot = std::make_shared<DecidedCache>();
  return slot;
}

}  // namespace

std::optional<std::string> scan_composed_verdict(std::string_view trace_file) {
  VerdictScan scan(trace_file);
  if (scan.run()) return scan.verdict();
  const Json file = Json::parse(trace_file, nullptr, false);
  if (file.is_discarded() || !file.is_object() || !file.contains("trace"))
    return std::nullopt;
  return composed_verdict_of(file["trace"]);
}

std::optional<std::string> composed_verdict_of(const Json& steps) {
  if (!steps.is_array()) return std::nullopt;
  std::optional<std::string> verdict;
  for (const Json& step : steps) {
    const Json* name = text_member(step, "step");
    if (!name || !step.contains("output_state")) continue;
    const Json& output = step["output_state"];
    if (*name == "verdict_determination") {
      if (const Json* v = text_member(output, "verdict"))
        verdict = v->get<std::string>();
    } else if (verdict) {
      // Policy steps name the verdict they set; unchanged ones say so instead.
      if (const Json* v = text_member(output, "new_verdict"))
        verdict = v->get<std::string>();
    }
  }
  return verdict;
}

std::optional<Json> read_decision_trace(const fs::path& tarven_dir,
                                        const std::string& run_id) {
  if (!names_file(run_id)) return std::nullopt;
  std::optional<Json> file = util::read_json_file(
      tarven_dir / "audit" / (run_id + "_decision_trace.json"));
  if (!file || !file->is_object()) return std::nullopt;
  const auto it = file->find("trace");
  if (it == file->end() || !it->is_array()) return std::nullopt;
  return std::move(*it);
}

RunRecords::RunRecords(fs::path tarven_dir, util::Clock clock)
    : tarven_dir_(std::move(tarven_dir)),
      clock_(std::move(clock)),
      cache_(decided_cache(tarven_dir_)) {
  audit_folder_ = util::folder_identity(tarven_dir_ / "audit");
  const std::optional<util::FileIdentity> signoffs =
      util::folder_identity(tarven_dir_ / "signoffs");
  {
    std::lock_guard lock(cache_->mutex);
    pass_ = ++cache_->passes;
    traces_settled_ = audit_folder_ && cache_->traces_folder == audit_folder_;
    if (signoffs && cache_->signoffs_folder == signoffs)
      latest_ = cache_->latest;
  }
  if (latest_) return;
  // The latest record of a run is the one with the greatest timestamp text,
  // the first in file-name order among equal ones, as the store decides.
  auto latest = std::make_shared<Latest>();
  for (signoff::SignoffRecord& record :
       signoff::SignoffStore(tarven_dir_ / "signoffs").list_all()) {
    const auto it = latest->find(record.run_id);
    if (it == latest->end()) {
      std::string run_id = record.run_id;
      latest->emplace(std::move(run_id), std::move(record));
    } else if (record.timestamp > it->second.timestamp) {
      it->second = std::move(record);
    }
  }
  latest_ = latest;
  if (signoffs && settled(*signoffs, clock_)) {
    std::lock_guard lock(cache_->mutex);
    cache_->signoffs_folder = signoffs;
    cache_->latest = std::move(latest);
  }
}

void RunRecords::settle_traces() {
  if (!audit_folder_ || traces_settled_ || !settled(*audit_folder_, clock_))
    return;
  std::lock_guard lock(cache_->mutex);
  cache_->traces_folder = audit_folder_;
  cache_->settled_pass = pass_;
}

std::optional<std::string> RunRecords::decided_verdict(
    const std::string& run_id) const {
  const std::string* const ids[] = {&run_id};
  return std::move(decided_verdicts(ids).front());
}

std::vector<std::optional<std::string>> RunRecords::decided_verdicts(
    std::span<const std::string* const> run_ids) const {
  std::vector<std::optional<std::string>> verdicts(run_ids.size());
  // A run whose trace file is looked at, with what the cache knew of it.
  struct Look {
    std::size_t index = 0;
    DecidedCache::Trace* entry = nullptr;  // valid while clears is unchanged
    std::optional<util::FileIdentity> known;
    std::optional<std::string> known_verdict;
    bool unchanged = false;
    DecidedCache::Trace found;  // when changed: what the file holds now
  };
  std::vector<Look> looks;
  std::uint64_t clears = 0;
  {
    std::lock_guard lock(cache_->mutex);
    clears = cache_->clears;
    for (std::size_t i = 0; i < run_ids.size(); ++i) {
      const std::string& run_id = *run_ids[i];
      if (!names_file(run_id)) continue;
      const auto it = cache_->traces.find(run_id);
      if (it == cache_->traces.end()) {
        looks.push_back({.index = i});
      } else if (traces_settled_ && it->second.pass == cache_->settled_pass) {
        verdicts[i] = it->second.verdict;
      } else {
        looks.push_back({.index = i,
                         .entry = &it->second,
                         .known = it->second.identity,
                         .known_verdict = it->second.verdict});
      }
    }
  }
  if (looks.empty()) return verdicts;

  const fs::path audit = tarven_dir_ / "audit";
  const util::OpenFolder folder(audit);
  auto look_at = [&](std::span<Look> part) {
    std::string name;
    for (Look& look : part) {
      name.assign(*run_ids[look.index]).append("_decision_trace.json");
      const std::optional<util::FileIdentity> now =
          folder.file_identity(name.c_str());
      if (!now) continue;  // no trace file: nothing decided
      if (look.entry && look.known == now) {
        look.unchanged = true;
        continue;
      }
      try {
        util::FileIdentity read;
        const std::string text =
            util::read_file(audit / name, util::Links::FOLLOW, &read);
        look.found.identity = read;
        look.found.verdict = scan_composed_verdict(text);
      } catch (const std::exception&) {
        look.found = {};  // a trace that cannot be read: nothing decided
      }
    }
  };
  // Right after a check every trace is looked at, and at ten thousand runs
  // the kernel's lookups of the names alone took longer than the rest of the
  // answer; they are independent, so helpers share them.
  const std::span<Look> all(looks);
  const std::size_t parts = std::min<std::size_t>(
      adapters::helper_threads() + 1, looks.size() / LOOKS_PER_HELPER + 1);
  if (parts <= 1) {
    look_at(all);
  } else {
    adapters::WorkerPool helpers(static_cast<unsigned>(parts - 1));
    std::vector<std::future<void>> done;
    const std::size_t step = (looks.size() + parts - 1) / parts;
    for (std::size_t from = step; from < looks.size(); from += step)
      done.push_back(helpers.submit(
          [&look_at,
           part = all.subspan(from, std::min(step, looks.size() - from))] {
            look_at(part);
          }));
    look_at(all.first(step));
    for (std::future<void>& part : done) part.get();
  }

  std::lock_guard lock(cache_->mutex);
  bool entries_valid = cache_->clears == clears;
  for (Look& look : looks) {
    const std::string& run_id = *run_ids[look.index];
    if (look.unchanged) {
      verdicts[look.index] = look.known_verdict;
      if (entries_valid && look.entry->identity == look.known) {
        look.entry->pass = pass_;
        continue;
      }
      // Another reading replaced what was known meanwhile; this one's look
      // is as recent.
      look.found = {.identity = look.known,
                    .verdict = std::move(look.known_verdict)};
    } else {
      verdicts[look.index] = look.found.verdict;
    }
    look.found.pass = pass_;
    // Traces of runs since deleted stay; a history never holds so many.
    if (cache_->traces.size() >= 200'000) {
      cache_->traces.clear();
      cache_->traces_folder.reset();
      ++cache_->clears;
      entries_valid = false;
    }
    if (entries_valid && look.entry)
      *look.entry = std::move(look.found);
    else
      cache_->traces.insert_or_assign(run_id, std::move(look.found));
  }
  return verdicts;
}

Json RunRecords::gate_verdict(const std::string& run_id) const {
  const std::optional<std::string> verdict = decided_verdict(run_id);
  return verdict ? Json(*verdict) : Json();
}

const signoff::SignoffRecord* RunRecords::_latest_signoff(
    const std::string& run_id) const {
  const auto it = latest_->find(run_id);
  return it == latest_->end() ? nullptr : &it->second;
}

Json RunRecords::signoff(const std::string& run_id) const {
  const signoff::SignoffRecord* latest = _latest_signoff(run_id);
  return latest ? signoff_summary(*latest) : Json();
}

Json RunRecords::record(const std::string& run_id) const {
  std::optional<Json> steps = read_decision_trace(tarven_dir_, run_id);
  const std::optional<std::string> verdict =
      steps ? composed_verdict_of(*steps) : std::nullopt;
  Json out = Json::object();
  out["gate_verdict"] = verdict ? Json(*verdict) : Json();
  out["signoff"] = signoff(run_id);
  out["decision_trace"] = steps ? std::move(*steps) : Json();
  return out;
}

}  // namespace tarven::app
