#include "state/manifest_text.h"

#include <simdjson.h>

#include <cstdint>
#include <string>

#include "util/json_io.h"

namespace tarven::state {
namespace {

// Texts the store writes are mostly ASCII without anything to escape;
// anything else is left to the library's own escaping, so the rare text is
// still rendered exactly as before (invalid UTF-8 replaced, control
// characters as \u00xx).
bool needs_library(std::string_view text) {
  unsigned char odd = 0;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    // Branch-free over the text: below 0x20 or from 0x80 on, a quote or a
    // backslash.
    odd |= static_cast<unsigned char>((byte < 0x20) | (byte >= 0x80) |
                                      (byte == '"') | (byte == '\\'));
  }
  return odd != 0;
}

void put_text(std::string& out, std::string_view text) {
  if (needs_library(text)) {
    out += util::render_compact(Json(std::string(text)));
    return;
  }
  out += '"';
  out.append(text);
  out += '"';
}

void put_indent(std::string& out, int indent) { out.append(indent, ' '); }

// Starts a member at the given depth: the separator from the member before,
// the indentation and the key.
void put_key(std::string& out, bool& first, int indent, std::string_view key) {
  out += first ? "\n" : ",\n";
  first = false;
  put_indent(out, indent);
  put_text(out, key);
  out += ": ";
}

// Closes an object whose '{' is out already; first tells it had no member.
void close_object(std::string& out, bool first, int indent) {
  if (!first) {
    out += '\n';
    put_indent(out, indent);
  }
  out += '}';
}

void put_text_map(std::string& out, const TextMap& map, int indent) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : map) {
    put_key(out, first, indent + 2, key);
    put_text(out, value);
  }
  close_object(out, first, indent);
}

void put_record(std::string& out, const RunRecord& r, int indent) {
  out += '{';
  bool first = true;
  const int in = indent + 2;
  put_key(out, first, in, "run_id");
  put_text(out, r.run_id);
  put_key(out, first, in, "timestamp");
  put_text(out, r.timestamp);
  put_key(out, first, in, "project_id");
  put_text(out, r.project_id);
  put_key(out, first, in, "baseline_id");
  put_text(out, r.baseline_id);
  put_key(out, first, in, "score");
  out += std::to_string(r.score);
  put_key(out, first, in, "verdict");
  put_text(out, r.verdict);
  put_key(out, first, in, "violation_count");
  out += std::to_string(r.violation_count);
  put_key(out, first, in, "tool_version");
  put_text(out, r.tool_version);
  put_key(out, first, in, "config_hash");
  put_text(out, r.config_hash);
  put_key(out, first, in, "input_hashes");
  put_text_map(out, r.input_hashes, in);
  put_key(out, first, in, "artifact_path");
  put_text(out, r.artifact_path);
  if (r.audit_head.is_object()) {
    put_key(out, first, in, "audit_head");
    out += util::render_document_at(r.audit_head, in);
  }
  close_object(out, false, indent);
}

void put_baseline(std::string& out, const BaselineMetadata& b, int indent) {
  out += '{';
  bool first = true;
  const int in = indent + 2;
  put_key(out, first, in, "baseline_id");
  put_text(out, b.baseline_id);
  put_key(out, first, in, "baseline_fingerprint");
  put_text(out, b.baseline_fingerprint);
  put_key(out, first, in, "project_id");
  put_text(out, b.project_id);
  put_key(out, first, in, "created_at");
  put_text(out, b.created_at);
  put_key(out, first, in, "source_run_id");
  put_text(out, b.source_run_id);
  put_key(out, first, in, "status");
  put_text(out, to_string(b.status));
  put_key(out, first, in, "note");
  put_text(out, b.note);
  put_key(out, first, in, "run_ids");
  if (b.run_ids.empty()) {
    out += "[]";
  } else {
    out += '[';
    bool first_id = true;
    for (const std::string& id : b.run_ids) {
      out += first_id ? "\n" : ",\n";
      first_id = false;
      put_indent(out, in + 2);
      put_text(out, id);
    }
    out += '\n';
    put_indent(out, in);
    out += ']';
  }
  close_object(out, false, indent);
}

}  // namespace

std::string render_manifest(const Manifest& manifest) {
  std::string out;
  // About 600 bytes a run in the usual form; one allocation for most.
  out.reserve(1024 + manifest.runs.size() * 700 + manifest.baselines.size() * 400);
  out += '{';
  bool first = true;
  put_key(out, first, 2, "schema_version");
  put_text(out, manifest.schema_version);
  put_key(out, first, 2, "project_id");
  put_text(out, manifest.project_id);
  put_key(out, first, 2, "runs");
  out += '{';
  bool first_run = true;
  for (const auto& [id, record] : manifest.runs) {
    put_key(out, first_run, 4, id);
    put_record(out, record, 4);
  }
  close_object(out, first_run, 2);
  put_key(out, first, 2, "baselines");
  out += '{';
  bool first_baseline = true;
  for (const auto& [id, baseline] : manifest.baselines) {
    put_key(out, first_baseline, 4, id);
    put_baseline(out, baseline, 4);
  }
  close_object(out, first_baseline, 2);
  put_key(out, first, 2, "latest_run_id");
  if (manifest.latest_run_id) {
    put_text(out, *manifest.latest_run_id);
  } else {
    out += "null";
  }
  put_key(out, first, 2, "latest_baseline_id");
  put_text(out, manifest.latest_baseline_id);
  close_object(out, false, 0);
  return out;
}


namespace {

namespace dom = simdjson::dom;

// Raised inside the reader for anything it leaves to the full parse.
struct NotPlain {};

// Marks a known key as seen; a known key given twice is not plain (the
// full parse keeps the last value, which the reader would have to undo).
template <std::size_t N>
void mark(std::uint32_t& seen, std::string_view key, const char* const (&keys)[N],
          std::size_t& which) {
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
  if (value.get_string().get(text)) throw NotPlain{};
  return std::string(text);
}

// As the stored records read an integer.
long long integer_of(dom::element value) {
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
  if (value.get_object().get(object)) return Json(nullptr);
  Json head = Json::object();
  for (dom::key_value_pair member : object) {
    const std::string key(member.key);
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
        throw NotPlain{};
    }
  }
  return head;
}

dom::object object_of(dom::element value) {
  dom::object object;
  if (value.get_object().get(object)) throw NotPlain{};
  return object;
}

RunRecord record_of(dom::element value) {
  static const char* const KEYS[] = {
      "run_id",       "timestamp",   "project_id",   "baseline_id",
      "score",        "verdict",     "violation_count", "tool_version",
      "config_hash",  "input_hashes", "artifact_path", "audit_head"};
  RunRecord record;
  record.tool_version = "0.4.0";
  std::uint32_t seen = 0;
  for (dom::key_value_pair member : object_of(value)) {
    std::size_t which = 0;
    mark(seen, member.key, KEYS, which);
    const dom::element v = member.value;
    switch (which) {
      case 0: record.run_id = text_of(v); break;
      case 1: record.timestamp = text_of(v); break;
      case 2: record.project_id = text_of(v); break;
      case 3: record.baseline_id = text_of(v); break;
      case 4: record.score = integer_of(v); break;
      case 5: record.verdict = text_of(v); break;
      case 6: record.violation_count = integer_of(v); break;
      case 7: record.tool_version = text_of(v, "0.4.0"); break;
      case 8: record.config_hash = text_of(v); break;
      case 9: record.input_hashes = text_map_of(v); break;
      case 10: record.artifact_path = text_of(v); break;
      case 11: record.audit_head = audit_head_of(v); break;
      default: break;  // unknown keys are ignored
    }
  }
  return record;
}

BaselineMetadata baseline_of(dom::element value) {
  static const char* const KEYS[] = {
      "baseline_id", "baseline_fingerprint", "project_id", "created_at",
      "source_run_id", "status", "note", "run_ids"};
  BaselineMetadata baseline;
  std::uint32_t seen = 0;
  for (dom::key_value_pair member : object_of(value)) {
    std::size_t which = 0;
    mark(seen, member.key, KEYS, which);
    const dom::element v = member.value;
    switch (which) {
      case 0: baseline.baseline_id = text_of(v); break;
      case 1: baseline.baseline_fingerprint = text_of(v); break;
      case 2: baseline.project_id = text_of(v); break;
      case 3: baseline.created_at = text_of(v); break;
      case 4: baseline.source_run_id = text_of(v); break;
      case 5: {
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
      case 6: baseline.note = text_of(v); break;
      case 7: {
        dom::array ids;
        if (v.get_array().get(ids)) break;
        for (dom::element id : ids) {
          std::string_view text;
          if (id.get_string().get(text)) throw NotPlain{};
          baseline.run_ids.emplace_back(text);
        }
        break;
      }
      default: break;
    }
  }
  return baseline;
}

Manifest manifest_of(dom::element root) {
  static const char* const KEYS[] = {"schema_version", "project_id", "runs",
                                     "baselines", "latest_run_id",
                                     "latest_baseline_id"};
  Manifest manifest;
  manifest.schema_version = MANIFEST_SCHEMA_VERSION;
  manifest.latest_run_id = std::string();
  std::uint32_t seen = 0;
  for (dom::key_value_pair member : object_of(root)) {
    std::size_t which = 0;
    mark(seen, member.key, KEYS, which);
    const dom::element v = member.value;
    switch (which) {
      case 0: manifest.schema_version = text_of(v, MANIFEST_SCHEMA_VERSION); break;
      case 1: manifest.project_id = text_of(v); break;
      case 2:
        if (v.is_null()) break;
        for (dom::key_value_pair run : object_of(v))
          manifest.runs.put(std::string(run.key), record_of(run.value));
        break;
      case 3:
        if (v.is_null()) break;
        for (dom::key_value_pair baseline : object_of(v))
          manifest.baselines.put(std::string(baseline.key), baseline_of(baseline.value));
        break;
      case 4:
        if (v.is_null()) {
          manifest.latest_run_id.reset();
        } else {
          manifest.latest_run_id = text_of(v);
        }
        break;
      case 5: manifest.latest_baseline_id = text_of(v); break;
      default: break;
    }
  }
  return manifest;
}

}  // namespace

std::optional<Manifest> read_plain_manifest(std::string_view text) {
  // The parser wants readable padding past the text's end.
  const simdjson::padded_string padded(text);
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
