/*
 * Converts run records, baselines and the manifest to and from JSON documents, and derives
 * baseline ids and input fingerprints. Manifest::from_dict checks the outer shape and hands each
 * entry to the record's own from_dict, which reads fields through the lenient helpers ending in
 * _at; to_dict goes the other way in a fixed member order. Wrong containers and unknown statuses
 * throw std::invalid_argument, while most other oddities fall back to a default or a text form.
 * The direct reader and writer of the manifest text must agree with the conversions here.
 */
#include "state/models.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "state/json_parse.h"
#include "util/hash.h"
#include "util/json_io.h"

namespace tarven::state {

std::string to_string(BaselineStatus status) {
  return status == BaselineStatus::SUPERSEDED ? "superseded" : "active";
}

// The match is exact, case included. An unknown status throws instead of becoming active, since
// the next save would write the changed status back.
BaselineStatus parse_baseline_status(std::string_view text) {
  if (text == "active") return BaselineStatus::ACTIVE;
  if (text == "superseded") return BaselineStatus::SUPERSEDED;
  throw std::invalid_argument("'" + std::string(text) +
                              "' is not a valid BaselineStatus");
}

namespace {

// Stored records are read without type checks: a value of another JSON type
// is taken in its text form (texts) or its numeric value (integers) rather
// than refused, so a hand-edited manifest still loads.
std::string text_at(const Json& data, const char* key,
                    const std::string& fallback = "") {
  auto it = data.find(key);
  if (it == data.end() || it->is_null()) return fallback;
  if (it->is_string()) return it->get<std::string>();
  // A number 5 becomes the text 5, and a list becomes its compact JSON.
  return util::render_compact(*it);
}

// Kinds without a numeric reading, null and texts among them, give 0, so a score stored as the
// text "12" reads as 0. Fractions are cut toward zero: 1.9 gives 1.
long long integer_at(const Json& data, const char* key) {
  auto it = data.find(key);
  if (it == data.end()) return 0;
  if (it->is_number_integer() || it->is_number_unsigned()) {
    return it->get<long long>();
  }
  if (it->is_number_float()) return static_cast<long long>(it->get<double>());
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  return 0;
}

// A missing or wrongly typed map reads as empty, but members that are not texts are kept in their
// compact JSON form.
TextMap text_map_at(const Json& data, const char* key) {
  TextMap map;
  auto it = data.find(key);
  if (it == data.end() || !it->is_object()) return map;
  for (const auto& [name, value] : it->items()) {
    map[name] = value.is_string() ? value.get<std::string>()
                                  : util::render_compact(value);
  }
  return map;
}

// List order is kept, and an element that is not a text is taken in its JSON form, so the list
// keeps its length.
std::vector<std::string> text_list_at(const Json& data, const char* key) {
  std::vector<std::string> list;
  auto it = data.find(key);
  if (it == data.end() || !it->is_array()) return list;
  for (const Json& value : *it) {
    list.push_back(value.is_string() ? value.get<std::string>()
                                     : util::render_compact(value));
  }
  return list;
}

// Gives null, not an empty object, for a missing or wrongly typed value. to_dict tests for an
// object, so such a member is left out on the next save.
Json object_at(const Json& data, const char* key) {
  auto it = data.find(key);
  return it != data.end() && it->is_object() ? *it : Json(nullptr);
}

// Needed because a lookup in a list or a text finds nothing: without this check such a value would
// read as a record made of defaults.
void require_object(const Json& data, const char* what) {
  if (!data.is_object()) {
    throw std::invalid_argument(std::string(what) + " is not a JSON object");
  }
}

Json text_map_json(const TextMap& map) {
  Json out = Json::object();
  reserve_members(out, map.size());
  // TextMap keys are unique.
  for (const auto& [key, value] : map) append_member(out, key, value);
  return out;
}

}  // namespace

// Manifests hold thousands of records: members are appended directly, which
// skips the per-member key scan and the copies of an initializer list.
Json RunRecord::to_dict() const {
  Json out = Json::object();
  reserve_members(out, 11);
  append_member(out, "run_id", run_id);
  append_member(out, "timestamp", timestamp);
  append_member(out, "project_id", project_id);
  append_member(out, "baseline_id", baseline_id);
  append_member(out, "score", score);
  append_member(out, "verdict", verdict);
  append_member(out, "violation_count", violation_count);
  append_member(out, "tool_version", tool_version);
  append_member(out, "config_hash", config_hash);
  append_member(out, "input_hashes", text_map_json(input_hashes));
  append_member(out, "artifact_path", artifact_path);
  // The one optional member. It comes last, so the order of the others is the same with or without
  // it.
  if (audit_head.is_object()) append_member(out, "audit_head", audit_head);
  return out;
}

RunRecord RunRecord::from_dict(const Json& data) {
  require_object(data, "run record");
  return RunRecord{.run_id = text_at(data, "run_id"),
                   .timestamp = text_at(data, "timestamp"),
                   .project_id = text_at(data, "project_id"),
                   .baseline_id = text_at(data, "baseline_id"),
                   .score = integer_at(data, "score"),
                   .verdict = text_at(data, "verdict"),
                   .violation_count = integer_at(data, "violation_count"),
                   .tool_version = text_at(data, "tool_version", "0.4.0"),
                   .config_hash = text_at(data, "config_hash"),
                   .input_hashes = text_map_at(data, "input_hashes"),
                   .artifact_path = text_at(data, "artifact_path"),
                   .audit_head = object_at(data, "audit_head")};
}

Json BaselineMetadata::to_dict() const {
  return Json{{"baseline_id", baseline_id},
              {"baseline_fingerprint", baseline_fingerprint},
              {"project_id", project_id},
              {"created_at", created_at},
              {"source_run_id", source_run_id},
              {"status", to_string(status)},
              {"note", note},
              {"run_ids", run_ids}};
}

// Apart from the object check, only the status can make this throw; a missing or null status
// counts as active.
BaselineMetadata BaselineMetadata::from_dict(const Json& data) {
  require_object(data, "baseline");
  return BaselineMetadata{
      .baseline_id = text_at(data, "baseline_id"),
      .baseline_fingerprint = text_at(data, "baseline_fingerprint"),
      .project_id = text_at(data, "project_id"),
      .created_at = text_at(data, "created_at"),
      .source_run_id = text_at(data, "source_run_id"),
      .status = parse_baseline_status(text_at(data, "status", "active")),
      .note = text_at(data, "note"),
      .run_ids = text_list_at(data, "run_ids")};
}

Json Manifest::to_dict() const {
  // Keys of an OrderedMap are unique, so members are appended unchecked.
  Json run_map = Json::object();
  reserve_members(run_map, runs.size());
  for (const auto& [id, record] : runs)
    append_member(run_map, id, record.to_dict());
  Json baseline_map = Json::object();
  reserve_members(baseline_map, baselines.size());
  for (const auto& [id, baseline] : baselines) {
    append_member(baseline_map, id, baseline.to_dict());
  }
  return Json{
      {"schema_version", schema_version},
      {"project_id", project_id},
      {"runs", std::move(run_map)},
      {"baselines", std::move(baseline_map)},
      {"latest_run_id", latest_run_id ? Json(*latest_run_id) : Json(nullptr)},
      {"latest_baseline_id", latest_baseline_id}};
}

Manifest Manifest::from_dict(const Json& data) {
  require_object(data, "manifest");
  Manifest manifest;
  manifest.schema_version =
      text_at(data, "schema_version", MANIFEST_SCHEMA_VERSION);
  manifest.project_id = text_at(data, "project_id");
  // A list or a text where a map belongs would read as no runs, and the next
  // save would write an index that has lost them all.
  for (const char* key : {"runs", "baselines"}) {
    // Missing and null both pass and leave the map empty; other kinds that are not objects stop
    // the load.
    if (auto it = data.find(key);
        it != data.end() && !it->is_null() && !it->is_object()) {
      throw std::invalid_argument(std::string("manifest '") + key +
                                  "' is not a JSON object");
    }
  }
  if (auto it = data.find("runs"); it != data.end() && it->is_object()) {
    for (const auto& [id, record] : it->items()) {
      manifest.runs.put(id, RunRecord::from_dict(record));
    }
  }
  if (auto it = data.find("baselines"); it != data.end() && it->is_object()) {
    for (const auto& [id, baseline] : it->items()) {
      manifest.baselines.put(id, BaselineMetadata::from_dict(baseline));
    }
  }
  // Only an explicit null means no latest run. A missing key goes to the other branch and gives an
  // empty text.
  if (auto it = data.find("latest_run_id"); it != data.end() && it->is_null()) {
    manifest.latest_run_id.reset();
  } else {
    manifest.latest_run_id = text_at(data, "latest_run_id");
  }
  manifest.latest_baseline_id = text_at(data, "latest_baseline_id");
  return manifest;
}

// The id is the UTC day of the given time and a number one above the highest already used that
// day. Ids of the day ending in 001 and 007 lead to 008: gaps are not filled. Uniqueness rests on
// existing holding every id in use.
std::string generate_baseline_id(const std::string& /*project_id*/,
                                 const std::vector<std::string>& existing,
                                 util::TimePoint at) {
  const util::UtcParts p = util::utc_parts(at);
  char day[32];
  std::snprintf(day, sizeof day, "B-%04d%02u%02u-", p.year, p.month, p.day);
  const std::string prefix(day);
  unsigned long long max_seq = 0;
  for (const std::string& id : existing) {
    // compare returns nonzero for another prefix, so ids of other days are passed over. The size
    // test also drops an id that is the bare prefix with no number.
    if (id.size() <= prefix.size() || id.compare(0, prefix.size(), prefix)) {
      continue;
    }
    const char* first = id.data() + prefix.size();
    const char* last = id.data() + id.size();
    unsigned long long seq = 0;
    // Only plain decimal digits count; B-...-final and the like are skipped.
    auto [end, error] = std::from_chars(first, last, seq);
    // Parsing must use up the whole rest of the id, and a number too large for the type reports an
    // error, so neither kind affects the maximum.
    if (error != std::errc() || end != last) continue;
    max_seq = std::max(max_seq, seq);
  }
  char number[32];
  // Three digits are a minimum width: after 999 comes 1000. From there the ids no longer sort by
  // number as plain text.
  std::snprintf(number, sizeof number, "%03llu", max_seq + 1);
  return prefix + number;
}

// Sorting the name=hash parts makes the result independent of the map's order: b with hash 2 and a
// with hash 1 join as a=1|b=2.
std::string compute_input_fingerprint(const TextMap& input_hashes) {
  std::vector<std::string> parts;
  parts.reserve(input_hashes.size());
  for (const auto& [name, hash] : input_hashes)
    parts.push_back(name + "=" + hash);
  // Byte order of UTF-8 is code-point order.
  std::sort(parts.begin(), parts.end());
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) joined += '|';
    joined += parts[i];
  }
  // Eight hex digits keep 32 bits of the digest: enough to tell inputs apart at a glance, but
  // different inputs can share a fingerprint.
  return util::sha256_hex(joined).substr(0, 8);
}

}  // namespace tarven::state
