/*
 * Writes a manifest as JSON text and reads the usual form back, going straight between the model
 * structs and the bytes. Both renderers share write_manifest, so a tail and a whole text get their
 * keys in the same order. Reading parses with simdjson and walks from manifest_of through
 * each_member into record_of and baseline_of. A value the walk leaves alone raises NotPlain, which
 * read_plain_manifest turns into no result. Keys, fallbacks and conversions mirror to_dict and
 * from_dict of the models, so a change on one side needs its match on the other.
 */
#include "state/manifest_text.h"

#include <simdjson.h>

#include <cstdint>
#include <string>

#include "util/json_writer.h"

namespace tarven::state {
namespace {

// The keys must come in the order RunRecord::to_dict appends them, and audit_head is left out
// under the same condition, or the text would differ from the document form.
void write_record(util::JsonWriter& out, const RunRecord& r) {
  out.begin_object();
  out.key("run_id").value(r.run_id);
  out.key("timestamp").value(r.timestamp);
  out.key("project_id").value(r.project_id);
  out.key("baseline_id").value(r.baseline_id);
  out.key("score").value(r.score);
  out.key("verdict").value(r.verdict);
  out.key("violation_count").value(r.violation_count);
  out.key("tool_version").value(r.tool_version);
  out.key("config_hash").value(r.config_hash);
  out.key("input_hashes").begin_object();
  for (const auto& [name, hash] : r.input_hashes) out.key(name).value(hash);
  out.end_object();
  out.key("artifact_path").value(r.artifact_path);
  if (r.audit_head.is_object()) out.key("audit_head").value(r.audit_head);
  out.end_object();
}

// Follows the member order of BaselineMetadata::to_dict, with the status in its text form.
void write_baseline(util::JsonWriter& out, const BaselineMetadata& b) {
  out.begin_object();
  out.key("baseline_id").value(b.baseline_id);
  out.key("baseline_fingerprint").value(b.baseline_fingerprint);
  out.key("project_id").value(b.project_id);
  out.key("created_at").value(b.created_at);
  out.key("source_run_id").value(b.source_run_id);
  out.key("status").value(to_string(b.status));
  out.key("note").value(b.note);
  out.key("run_ids").begin_array();
  for (const std::string& id : b.run_ids) out.value(id);
  out.end_array();
  out.end_object();
}

}  // namespace

namespace {

// Writes the manifest, leaving out the first `skip` runs. For a tail, the
// text starts after "runs": {, or, when runs_before, after a stand-in run,
// so that the writer is in the state it has after the runs on file and the
// bytes from there on are those of the whole text.
ManifestText write_manifest(const Manifest& manifest, std::size_t skip,
                            bool runs_before, bool tail,
                            std::size_t expected_size) {
  std::string text;
  text.reserve(expected_size);
  util::JsonWriter out(text);
  out.begin_object();
  out.key("schema_version").value(manifest.schema_version);
  out.key("project_id").value(manifest.project_id);
  out.key("runs").begin_object();
  if (runs_before) write_record(out.key("-"), RunRecord{});
  const std::size_t tail_start = tail ? text.size() : 0;
  // This value stands when the loop writes no run. For a tail it equals tail_start, so the
  // relative runs_end comes out as 0.
  std::size_t runs_end = text.size();
  std::size_t index = 0;
  for (const auto& [id, record] : manifest.runs) {
    // Skipping goes by position and not by id, so the runs the file already holds must be the
    // first ones in the manifest's own order.
    if (index++ < skip) continue;
    write_record(out.key(id), record);
    runs_end = text.size();
  }
  out.end_object();
  out.key("baselines").begin_object();
  for (const auto& [id, baseline] : manifest.baselines)
    write_baseline(out.key(id), baseline);
  out.end_object();
  out.key("latest_run_id").value(manifest.latest_run_id);
  out.key("latest_baseline_id").value(manifest.latest_baseline_id);
  out.end_object();
  // A tail start is above zero because the keys before the runs are already in the text. If it is
  // 180 and the last run ends at 900, the first 180 bytes go and runs_end is returned as 720.
  if (tail_start > 0) text.erase(0, tail_start);
  return {std::move(text), runs_end - tail_start};
}

// An estimate for the reservation only: 400 bytes a baseline and 40 for each run id it lists.
// Three baselines with 10 ids each count as 1200 + 1200 = 2400 bytes. A low guess costs a
// reallocation and does not change the text.
std::size_t baselines_size(const Manifest& manifest) {
  std::size_t size = manifest.baselines.size() * 400;
  for (const auto& [id, baseline] : manifest.baselines)
    size += baseline.run_ids.size() * 40;
  return size;
}

}  // namespace

ManifestText render_manifest_text(const Manifest& manifest) {
  // About 600 bytes a run in the usual form; one allocation for most.
  return write_manifest(manifest, 0, false, false,
                        1024 + manifest.runs.size() * 700 +
                            baselines_size(manifest));
}

std::string render_manifest(const Manifest& manifest) {
  return render_manifest_text(manifest).text;
}

ManifestText render_manifest_tail(const Manifest& manifest, std::size_t skip,
                                  bool runs_before) {
  // The sizes are unsigned, so a skip larger than the number of loaded runs would wrap to a huge
  // reservation without this test.
  const std::size_t new_runs =
      manifest.runs.size() > skip ? manifest.runs.size() - skip : 0;
  return write_manifest(manifest, skip, runs_before, true,
                        2048 + new_runs * 700 + baselines_size(manifest));
}

namespace {

namespace dom = simdjson::dom;

// Raised inside the reader for anything it leaves to the full parse.
struct NotPlain {};

// Marks a known key as seen; a known key given twice is not plain (the
// full parse keeps the last value, which the reader would have to undo).
template <std::size_t N>
void mark(std::uint32_t& seen, std::string_view key,
          const char* const (&keys)[N], std::size_t& which) {
  // When no key matches, the loop ends with which equal to N, which callers take as unknown.
  // Unknown keys are not tracked and may repeat. Each known key owns one bit of a 32-bit mask, so
  // a key table can hold at most 32 names.
  for (which = 0; which < N; ++which) {
    if (key == keys[which]) {
      const std::uint32_t bit = 1u << which;
      if (seen & bit) throw NotPlain{};
      seen |= bit;
      return;
    }
  }
}

// As the stored records read a text: null is the fallback; a value of
// another kind would be taken in its JSON text, which the full parse does.
std::string text_of(dom::element value, const std::string& fallback = "") {
  if (value.is_null()) return fallback;
  std::string_view text;
  // The simdjson getters return an error code, so a true condition here means the value is not a
  // text.
  if (value.get_string().get(text)) throw NotPlain{};
  return std::string(text);
}

// As the stored records read an integer.
long long integer_of(dom::element value) {
  // Has to give what integer_at gives in the full parse: 3.9 is cut to 3, true is 1, and null,
  // texts, lists and objects are 0. The unchecked getters are allowed because the switch has
  // already settled the type.
  switch (value.type()) {
    case dom::element_type::INT64:
      return value.get_int64().value_unsafe();
    case dom::element_type::UINT64:
      return static_cast<long long>(value.get_uint64().value_unsafe());
    case dom::element_type::DOUBLE:
      return static_cast<long long>(value.get_double().value_unsafe());
    case dom::element_type::BOOL:
      return value.get_bool().value_unsafe() ? 1 : 0;
    default:
      return 0;
  }
}

// A value that is not an object reads as an empty map, as in text_map_at. A member that is not a
// text would need its JSON form, so it is left to the full parse.
TextMap text_map_of(dom::element value) {
  TextMap map;
  dom::object object;
  if (value.get_object().get(object)) return map;
  for (dom::key_value_pair member : object) {
    std::string_view text;
    if (member.value.get_string().get(text)) throw NotPlain{};
    map[std::string(member.key)] = std::string(text);
  }
  return map;
}

// The audit head as the full parse builds it: texts and whole numbers.
Json audit_head_of(dom::element value) {
  dom::object object;
  // Null stands for no audit head, and write_record then leaves the key out.
  if (value.get_object().get(object)) return Json(nullptr);
  Json head = Json::object();
  for (dom::key_value_pair member : object) {
    const std::string key(member.key);
    // Checked before the assignment, which would otherwise silently replace the first value.
    if (head.contains(key)) throw NotPlain{};
    switch (member.value.type()) {
      case dom::element_type::STRING:
        head[key] = std::string(member.value.get_string().value_unsafe());
        break;
      case dom::element_type::INT64: {
        const std::int64_t n = member.value.get_int64().value_unsafe();
        // The library keeps a number without a sign as unsigned.
        if (n >= 0) {
          head[key] = static_cast<std::uint64_t>(n);
        } else {
          head[key] = n;
        }
        break;
      }
      case dom::element_type::UINT64:
        head[key] = member.value.get_uint64().value_unsafe();
        break;
      default:
        // Fractions, booleans, nulls and nested values are left to the full parse.
        throw NotPlain{};
    }
  }
  return head;
}

// The strict counterpart to the lenient readers above: where a run, a baseline or a map of them
// belongs, another kind of value must reach the full parse, which raises the error.
dom::object object_of(dom::element value) {
  dom::object object;
  if (value.get_object().get(object)) throw NotPlain{};
  return object;
}

// Calls member(index in keys, value) for every member of the object; an
// unknown key has the index keys' size.
template <std::size_t N, typename Member>
void each_member(dom::element value, const char* const (&keys)[N],
                 Member&& member) {
  // The mask starts afresh for each object, so the same key in two runs is no duplicate. mark runs
  // before member, so a repeated key is refused before its second value is read.
  std::uint32_t seen = 0;
  for (dom::key_value_pair field : object_of(value)) {
    std::size_t which = 0;
    mark(seen, field.key, keys, which);
    member(which, field.value);
  }
}

// The case numbers below are positions in KEYS: a key put in the middle shifts every case after
// it, while one added at the end needs only a new case.
RunRecord record_of(dom::element value) {
  static const char* const KEYS[] = {
      "run_id",      "timestamp",    "project_id",      "baseline_id",
      "score",       "verdict",      "violation_count", "tool_version",
      "config_hash", "input_hashes", "artifact_path",   "audit_head"};
  RunRecord record;
  // Covers a record without the key; a null value gets the same text from the fallback in case 7.
  // Both must agree with RunRecord::from_dict.
  record.tool_version = "0.4.0";
  each_member(value, KEYS, [&](std::size_t which, dom::element v) {
    switch (which) {
      case 0:
        record.run_id = text_of(v);
        break;
      case 1:
        record.timestamp = text_of(v);
        break;
      case 2:
        record.project_id = text_of(v);
        break;
      case 3:
        record.baseline_id = text_of(v);
        break;
      case 4:
        record.score = integer_of(v);
        break;
      case 5:
        record.verdict = text_of(v);
        break;
      case 6:
        record.violation_count = integer_of(v);
        break;
      case 7:
        record.tool_version = text_of(v, "0.4.0");
        break;
      case 8:
        record.config_hash = text_of(v);
        break;
      case 9:
        record.input_hashes = text_map_of(v);
        break;
      case 10:
        record.artifact_path = text_of(v);
        break;
      case 11:
        record.audit_head = audit_head_of(v);
        break;
      default:
        break;  // unknown keys are ignored
    }
  });
  return record;
}

// Works like record_of, with case numbers that are positions in this KEYS table.
BaselineMetadata baseline_of(dom::element value) {
  static const char* const KEYS[] = {"baseline_id",   "baseline_fingerprint",
                                     "project_id",    "created_at",
                                     "source_run_id", "status",
                                     "note",          "run_ids"};
  BaselineMetadata baseline;
  each_member(value, KEYS, [&](std::size_t which, dom::element v) {
    switch (which) {
      case 0:
        baseline.baseline_id = text_of(v);
        break;
      case 1:
        baseline.baseline_fingerprint = text_of(v);
        break;
      case 2:
        baseline.project_id = text_of(v);
        break;
      case 3:
        baseline.created_at = text_of(v);
        break;
      case 4:
        baseline.source_run_id = text_of(v);
        break;
      case 5: {
        // A null status reads as active, as it does in BaselineMetadata::from_dict.
        const std::string status = text_of(v, "active");
        if (status == "active") {
          baseline.status = BaselineStatus::ACTIVE;
        } else if (status == "superseded") {
          baseline.status = BaselineStatus::SUPERSEDED;
        } else {
          throw NotPlain{};  // the full parse names the status in its error
        }
        break;
      }
      case 6:
        baseline.note = text_of(v);
        break;
      case 7: {
        dom::array ids;
        // A value that is not a list leaves run_ids empty, which is also how text_list_at reads
        // it.
        if (v.get_array().get(ids)) break;
        for (dom::element id : ids) {
          std::string_view text;
          if (id.get_string().get(text)) throw NotPlain{};
          baseline.run_ids.emplace_back(text);
        }
        break;
      }
      default:
        break;
    }
  });
  return baseline;
}

Manifest manifest_of(dom::element root) {
  static const char* const KEYS[] = {"schema_version", "project_id",
                                     "runs",           "baselines",
                                     "latest_run_id",  "latest_baseline_id"};
  Manifest manifest;
  manifest.schema_version = MANIFEST_SCHEMA_VERSION;
  // A missing latest_run_id reads as an empty text, while an explicit null resets it to no value
  // in case 4. The two are written back differently, so they must stay apart.
  manifest.latest_run_id = std::string();
  each_member(root, KEYS, [&](std::size_t which, dom::element v) {
    switch (which) {
      case 0:
        manifest.schema_version = text_of(v, MANIFEST_SCHEMA_VERSION);
        break;
      case 1:
        manifest.project_id = text_of(v);
        break;
      case 2:
        // Null counts as no runs. A list or a text instead goes on to object_of and so to the full
        // parse, which refuses it.
        if (v.is_null()) break;
        for (dom::key_value_pair run : object_of(v))
          manifest.runs.put(std::string(run.key), record_of(run.value));
        break;
      case 3:
        if (v.is_null()) break;
        for (dom::key_value_pair baseline : object_of(v))
          manifest.baselines.put(std::string(baseline.key),
                                 baseline_of(baseline.value));
        break;
      case 4:
        if (v.is_null()) {
          manifest.latest_run_id.reset();
        } else {
          manifest.latest_run_id = text_of(v);
        }
        break;
      case 5:
        manifest.latest_baseline_id = text_of(v);
        break;
      default:
        break;
    }
  });
  return manifest;
}

}  // namespace

std::optional<Manifest> read_plain_manifest(std::string_view text) {
  // The parser wants readable padding past the text's end.
  const simdjson::padded_string padded(text);
  // The elements and text views used during the walk point into memory this parser owns, so the
  // readers copy each text they keep into a std::string before the parser goes out of scope.
  dom::parser parser;
  dom::element root;
  if (parser.parse(padded).get(root)) return std::nullopt;
  try {
    return manifest_of(root);
  } catch (const NotPlain&) {
    return std::nullopt;
  }
}

}  // namespace tarven::state
