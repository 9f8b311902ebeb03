#include "app/run_record.h"

#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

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
      const void* hit = std::memchr(text_.data() + pos_, '"', text_.size() - pos_);
      if (!hit) return false;
      const std::size_t quote = static_cast<const char*>(hit) - text_.data();
      std::size_t backslashes = 0;
      while (quote - backslashes > start && text_[quote - backslashes - 1] == '\\') ++backslashes;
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
    while (pos_ < text_.size() && std::string_view(",]} \n\r\t").find(text_[pos_]) ==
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

// The verdicts of the traces this process has read, by file. A trace is
// written once, by a rename, so a history of thousands of runs reads each
// file once and afterwards only looks at its identity.
class TraceVerdicts {
 public:
  struct Known {
    util::FileIdentity identity;
    std::optional<std::string> verdict;
  };

  std::optional<Known> find(const std::string& file) {
    std::lock_guard lock(mutex_);
    const auto it = known_.find(file);
    if (it == known_.end()) return std::nullopt;
    return it->second;
  }
  void keep(std::string file, Known known) {
    std::lock_guard lock(mutex_);
    // Far more runs than any history holds: start over rather than grow.
    if (known_.size() >= LIMIT) known_.clear();
    known_.insert_or_assign(std::move(file), std::move(known));
  }

 private:
  static constexpr std::size_t LIMIT = 200'000;
  std::mutex mutex_;
  std::unordered_map<std::string, Known> known_;
};

TraceVerdicts& trace_verdicts() {
  static TraceVerdicts verdicts;
  return verdicts;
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
      if (const Json* v = text_member(output, "verdict")) verdict = v->get<std::string>();
    } else if (verdict) {
      // Policy steps name the verdict they set; unchanged ones say so instead.
      if (const Json* v = text_member(output, "new_verdict")) verdict = v->get<std::string>();
    }
  }
  return verdict;
}

std::optional<Json> read_decision_trace(const fs::path& tarven_dir,
                                        const std::string& run_id) {
  if (!names_file(run_id)) return std::nullopt;
  std::optional<Json> file =
      util::read_json_file(tarven_dir / "audit" / (run_id + "_decision_trace.json"));
  if (!file || !file->is_object()) return std::nullopt;
  const auto it = file->find("trace");
  if (it == file->end() || !it->is_array()) return std::nullopt;
  return std::move(*it);
}

RunRecords::RunRecords(fs::path tarven_dir) : tarven_dir_(std::move(tarven_dir)) {
  // The latest record of a run is the one with the greatest timestamp text,
  // the first in file-name order among equal ones, as the store decides.
  for (signoff::SignoffRecord& record :
       signoff::SignoffStore(tarven_dir_ / "signoffs").list_all()) {
    const auto it = latest_.find(record.run_id);
    if (it == latest_.end()) {
      std::string run_id = record.run_id;
      latest_.emplace(std::move(run_id), std::move(record));
    } else if (record.timestamp > it->second.timestamp) {
      it->second = std::move(record);
    }
  }
}

Json RunRecords::gate_verdict(const std::string& run_id) const {
  if (!names_file(run_id)) return Json();
  const fs::path path = tarven_dir_ / "audit" / (run_id + "_decision_trace.json");
  std::string file = path.string();
  const std::optional<util::FileIdentity> now = util::file_identity(path);
  if (!now) return Json();  // no trace: nothing decided
  if (const auto known = trace_verdicts().find(file); known && known->identity == *now)
    return known->verdict ? Json(*known->verdict) : Json();
  TraceVerdicts::Known read;
  std::string text;
  try {
    text = util::read_file(path, util::Links::FOLLOW, &read.identity);
  } catch (const std::exception&) {
    return Json();  // a trace that cannot be read: nothing decided
  }
  read.verdict = scan_composed_verdict(text);
  Json verdict = read.verdict ? Json(*read.verdict) : Json();
  trace_verdicts().keep(std::move(file), std::move(read));
  return verdict;
}

Json RunRecords::signoff(const std::string& run_id) const {
  const auto it = latest_.find(run_id);
  return it == latest_.end() ? Json() : signoff_summary(it->second);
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
