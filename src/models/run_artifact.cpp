/*
 * Writes a run artifact as JSON and reads one back. Writing streams the fields in a fixed order
 * through a JsonWriter, with one helper per nested record; render_run_artifact collects that
 * stream as text, and to_json parses the text into a tree. Reading goes through small typed
 * accessors that fall back to a default when a member is absent or of the wrong kind, so
 * incomplete documents still load. Two things are refused with ArtifactFormatError: a document
 * that is not an object, and a malformed violations list. Key names are spelled once in the writer
 * and once in the reader, and both must change together.
 */
#include "models/run_artifact.h"

#include "util/json_writer.h"

namespace tarven::models {

// The first input of that name, or null when there is none. The pointer leads into inputs, so it
// is valid only while that vector is neither changed nor destroyed.
const ArtifactInput* RunArtifact::input(const std::string& name) const {
  for (const ArtifactInput& in : inputs)
    if (in.name == name) return &in;
  return nullptr;
}

namespace {

void write_project(util::JsonWriter& out, const ArtifactProject& p) {
  out.begin_object();
  out.key("name").value(p.name);
  out.key("project_id").value(p.project_id);
  out.key("baseline_id").value(p.baseline_id);
  out.key("change_id").value(p.change_id);
  out.end_object();
}

// Inputs become an object keyed by name, not an array, so names have to be distinct: once parsed,
// an object holds one value per key. inputs_of turns the keys back into names.
void write_inputs(util::JsonWriter& out,
                  const std::vector<ArtifactInput>& inputs) {
  out.begin_object();
  for (const ArtifactInput& in : inputs) {
    out.key(in.name).begin_object();
    out.key("path").value(in.path);
    out.key("sha256").value(in.sha256);
    out.end_object();
  }
  out.end_object();
}

// The stored finding_key is taken as it stands in the record. When read back, violation_from_json
// keeps it and computes a new one only if it is empty.
void write_violation(util::JsonWriter& out, const Violation& v) {
  out.begin_object();
  out.key("check_id").value(v.check_id);
  out.key("severity").value(to_string(v.severity));
  out.key("entity_id").value(v.entity_id);
  out.key("message").value(v.message);
  out.key("recommended_action").value(v.recommended_action);
  out.key("evidence").value(v.evidence);
  out.key("entity_type").value(v.entity_type);
  out.key("issue_code").value(v.issue_code);
  out.key("location_hint").value(v.location_hint);
  out.key("finding_key").value(v.finding_key);
  out.end_object();
}

void write_sub_score(util::JsonWriter& out, const SubScore& s) {
  out.begin_object();
  out.key("category").value(s.category);
  out.key("score").value(s.score);
  out.key("max_deduction").value(s.max_deduction);
  out.key("actual_deduction").value(s.actual_deduction);
  out.key("violation_count").value(s.violation_count);
  out.end_object();
}

void write_breakdown(util::JsonWriter& out, const ScoreBreakdown& b) {
  out.begin_object();
  out.key("check_id").value(b.check_id);
  out.key("count").value(b.count);
  out.key("weight").value(b.weight);
  out.key("deducted").value(b.deducted);
  out.end_object();
}

// Calls write once per item inside one array; an empty vector still gives "[]", so the key before
// it has a value. Each writer passed in must emit exactly one JSON value.
template <typename T, typename Fn>
void write_list(util::JsonWriter& out, const std::vector<T>& items, Fn write) {
  out.begin_array();
  for (const T& item : items) write(out, item);
  out.end_array();
}

void write_summary(util::JsonWriter& out, const ArtifactSummary& s) {
  out.begin_object();
  out.key("total_components").value(s.total_components);
  out.key("covered_components").value(s.covered_components);
  out.key("total_fmea_rows").value(s.total_fmea_rows);
  out.key("errors").value(s.errors);
  out.key("warnings").value(s.warnings);
  out.end_object();
}

void write_meta(util::JsonWriter& out, const ArtifactMeta& m) {
  out.begin_object();
  out.key("requirement_links").value(m.requirement_links);
  out.key("approval_status").value(m.approval_status);
  out.key("reviewer").value(m.reviewer);
  out.key("parent_run_id").value(m.parent_run_id);
  out.key("comparison_policy").value(m.comparison_policy);
  out.end_object();
}

// The limit is stored beside the nets, so a reader can tell which part count left them unpaired.
void write_unpaired(util::JsonWriter& out, const ArtifactUnpairedNets& u) {
  out.begin_object();
  out.key("max_net_components").value(u.max_net_components);
  out.key("nets").begin_array();
  for (const UnpairedNet& net : u.nets) {
    out.begin_object();
    out.key("net_name").value(net.net_name);
    out.key("part_count").value(net.part_count);
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

// About what one finding takes as text, so the buffer rarely grows.
constexpr std::size_t BYTES_PER_FINDING = 640;

// Readers: a member of the wrong kind keeps the default.
const Json* member(const Json& object, const char* key) {
  // Anything but an object counts as having no members, which lets callers pass on a null or
  // wrongly typed section without checking it first. A member that is present but null still gives
  // a pointer, not nullptr.
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A number or null gives the fallback, while an empty text is a text and is returned as it is.
// finding_text differs: it keeps a value of another kind as JSON text.
std::string text_of(const Json& object, const char* key,
                    std::string fallback = "") {
  const Json* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

// Keeps "absent" apart from "empty": a missing or null member gives nothing, but "" gives an
// optional that holds an empty text.
std::optional<std::string> optional_text_of(const Json& object,
                                            const char* key) {
  const Json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

long long integer_of(const Json& object, const char* key,
                     long long fallback = 0) {
  const Json* v = member(object, key);
  if (!v || !v->is_number()) return fallback;
  // A fraction is cut off towards zero, not rounded: 84.9 reads as 84. Booleans and numbers
  // written as text are not numbers here and give the fallback.
  return v->is_number_float() ? static_cast<long long>(v->get<double>())
                              : v->get<long long>();
}

// Returns a copy of the member whatever its kind. An explicit null is present and so wins over the
// fallback: "applied_waivers": null reads as null, and only a missing key gives the empty array.
Json tree_of(const Json& object, const char* key, Json fallback = nullptr) {
  const Json* v = member(object, key);
  return v ? *v : fallback;
}

// Stored artifacts are written by this system with text fields; a value of
// another kind (hand-edited file) is kept as its JSON text, absent as "".
std::string finding_text(const Json& element, const char* key) {
  // So a stored 42 reads as the text "42" and true as "true", where text_of would have given its
  // fallback.
  const auto it = element.find(key);
  if (it == element.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// Elements that are not objects are dropped without a word, so [{...}, 7, {...}] yields two items.
// That suits the secondary lists read here; violations_of is stricter and throws.
template <typename T, typename Fn>
std::vector<T> list_of(const Json& object, const char* key, Fn read) {
  std::vector<T> items;
  const Json* v = member(object, key);
  if (!v || !v->is_array()) return items;
  items.reserve(v->size());
  for (const Json& element : *v)
    if (element.is_object()) items.push_back(read(element));
  return items;
}

std::vector<ArtifactInput> inputs_of(const Json& document) {
  std::vector<ArtifactInput> inputs;
  const Json* v = member(document, "inputs");
  if (!v || !v->is_object()) return inputs;
  // An entry that is not an object still yields an input with its name, but with an empty path and
  // hash, because text_of finds no members in it.
  for (const auto& [name, entry] : v->items())
    inputs.push_back({.name = name,
                      .path = text_of(entry, "path"),
                      .sha256 = text_of(entry, "sha256")});
  return inputs;
}

// A damaged finding stops the read; skipping it would make the run look as if it had fewer
// findings. Only a missing "violations" key means an empty list: a null one is not an array and
// throws.
std::vector<Violation> violations_of(const Json& document) {
  std::vector<Violation> violations;
  const Json* stored = member(document, "violations");
  if (!stored) return violations;
  if (!stored->is_array())
    throw ArtifactFormatError("Run artifact 'violations' is not an array");
  violations.reserve(stored->size());
  for (std::size_t i = 0; i < stored->size(); ++i) {
    const Json& element = (*stored)[i];
    // The index in the message counts from 0, so the second element is reported as violation 1.
    if (!element.is_object())
      throw ArtifactFormatError("Run artifact violation " + std::to_string(i) +
                                " is not a JSON object");
    violations.push_back(violation_from_json(element));
  }
  return violations;
}

// Nothing when the block is missing, which differs from a block whose net list is empty: that one
// still carries its limit.
std::optional<ArtifactUnpairedNets> unpaired_of(const Json& document) {
  const Json* v = member(document, "unpaired_nets");
  if (!v || !v->is_object()) return std::nullopt;
  return ArtifactUnpairedNets{
      .max_net_components = integer_of(*v, "max_net_components"),
      .nets = list_of<UnpairedNet>(*v, "nets", [](const Json& e) {
        return UnpairedNet{.net_name = text_of(e, "net_name"),
                           .part_count = integer_of(e, "part_count")};
      })};
}

// Checks only that the block is an object. Missing or wrongly typed members leave seq at 0 or hash
// empty, so a returned head is not proof of a usable one.
std::optional<ArtifactAuditHead> audit_head_of(const Json& document) {
  const Json* v = member(document, "audit_head");
  if (!v || !v->is_object()) return std::nullopt;
  return ArtifactAuditHead{.seq = integer_of(*v, "seq"),
                           .hash = text_of(*v, "hash")};
}

}  // namespace

// The order of the calls is the order of keys in the stored text. Each begin needs its end at the
// same depth, and each key is followed by exactly one value, object or array.
void write_run_artifact(util::JsonWriter& out, const RunArtifact& a) {
  out.begin_object();
  out.key("schema_version").value(a.schema_version);
  out.key("run_id").value(a.run_id);
  out.key("timestamp").value(a.timestamp);
  out.key("tool_version").value(a.tool_version);
  out.key("project");
  write_project(out, a.project);
  out.key("inputs");
  write_inputs(out, a.inputs);
  // The score is written three times, here, under "result" and at the top level, each from a field
  // of its own. Nothing here makes them agree, so whoever fills the artifact has to set all three
  // alike.
  out.key("scoring").begin_object();
  out.key("score").value(a.scoring.score);
  out.key("score_model_version").value(a.scoring.score_model_version);
  out.key("rule_set_version").value(a.scoring.rule_set_version);
  out.key("weights_hash").value(a.scoring.weights_hash);
  out.end_object();
  out.key("result").begin_object();
  out.key("score").value(a.result.score);
  out.key("verdict").value(a.result.verdict);
  out.key("pass_threshold").value(a.result.pass_threshold);
  out.key("warn_threshold").value(a.result.warn_threshold);
  out.end_object();
  out.key("sub_scores");
  write_list(out, a.sub_scores, write_sub_score);
  out.key("coverage_disclaimer").value(a.coverage_disclaimer);
  out.key("score_breakdown");
  write_list(out, a.score_breakdown, write_breakdown);
  out.key("violations");
  write_list(out, a.violations.items(), write_violation);
  out.key("gate_verdict").value(a.gate_verdict);
  out.key("score").value(a.score);
  out.key("summary");
  write_summary(out, a.summary);
  out.key("delta").value(a.delta);
  out.key("applied_waivers").value(a.applied_waivers);
  out.key("canonical_verdict_source").value(a.canonical_verdict_source);
  out.key("meta");
  write_meta(out, a.meta);
  // Optional blocks are left out altogether when unset, and the reader turns a missing key back
  // into nothing, so the difference survives a write and a read.
  if (a.unpaired_nets) {
    out.key("unpaired_nets");
    write_unpaired(out, *a.unpaired_nets);
  }
  if (a.audit_head) {
    out.key("audit_head").begin_object();
    out.key("seq").value(a.audit_head->seq);
    out.key("hash").value(a.audit_head->hash);
    out.end_object();
  }
  out.end_object();
}

std::string render_run_artifact(const RunArtifact& artifact, bool strict) {
  std::string text;
  // A first estimate only, since the string grows if needed: 10 findings reserve 4096 + 10 * 640 =
  // 10496 bytes.
  text.reserve(4096 + artifact.violations.size() * BYTES_PER_FINDING);
  // The writer is given text as its target, so text must be declared before it and is complete
  // only once write_run_artifact has returned.
  util::JsonWriter out(text, strict);
  write_run_artifact(out, artifact);
  return text;
}

// Going through the text costs a render and a parse, but the tree then has the same keys and
// values as the written document without a second list of fields to maintain.
Json to_json(const RunArtifact& artifact) {
  return Json::parse(render_run_artifact(artifact));
}

// Reads one finding leniently: texts of the wrong kind are kept through finding_text, and
// make_violation comes last because an absent key can be computed only after the identifying
// fields are filled.
Violation violation_from_json(const Json& element) {
  Violation v{.check_id = finding_text(element, "check_id"),
              .severity = text_of(element, "severity") == "error"
                              ? Severity::ERROR
                              : Severity::WARNING,
              .entity_id = finding_text(element, "entity_id"),
              .message = finding_text(element, "message"),
              .recommended_action = finding_text(element, "recommended_action"),
              .entity_type = finding_text(element, "entity_type"),
              .issue_code = finding_text(element, "issue_code"),
              .location_hint = finding_text(element, "location_hint"),
              .finding_key = finding_text(element, "finding_key")};
  const auto evidence = element.find("evidence");
  // A missing or null evidence leaves the empty object that Violation starts with; a value of
  // another kind is stored unchanged.
  if (evidence != element.end() && !evidence->is_null()) v.evidence = *evidence;
  return make_violation(std::move(v));
}

// Builds the whole artifact in one expression. Designated initialisers must follow the order in
// which the struct declares its members, so a new field goes in at its declared place, with its
// key added to write_run_artifact as well.
RunArtifact run_artifact_from_json(const Json& d) {
  if (!d.is_object())
    throw ArtifactFormatError("Run artifact is not a JSON object");
  // A section of the wrong kind, such as "project": null, is copied as it is; the accessors then
  // find no members in it and every field of that section takes its default.
  const Json project = tree_of(d, "project", Json::object());
  const Json scoring = tree_of(d, "scoring", Json::object());
  const Json result = tree_of(d, "result", Json::object());
  const Json summary = tree_of(d, "summary", Json::object());
  const Json meta = tree_of(d, "meta", Json::object());
  // The defaults differ by field: absent thresholds become 85 and 60, the same values GateResult
  // starts with, while absent scores and counts become 0. So a document without "result" reads as
  // score 0 with an empty verdict.
  return RunArtifact{
      .schema_version = text_of(d, "schema_version"),
      .run_id = text_of(d, "run_id"),
      .timestamp = text_of(d, "timestamp"),
      .tool_version = text_of(d, "tool_version"),
      .project = {.name = text_of(project, "name"),
                  .project_id = optional_text_of(project, "project_id"),
                  .baseline_id = optional_text_of(project, "baseline_id"),
                  .change_id = optional_text_of(project, "change_id")},
      .inputs = inputs_of(d),
      .scoring = {.score = integer_of(scoring, "score"),
                  .score_model_version =
                      text_of(scoring, "score_model_version"),
                  .rule_set_version = text_of(scoring, "rule_set_version"),
                  .weights_hash = text_of(scoring, "weights_hash")},
      .result = {.score = integer_of(result, "score"),
                 .verdict = text_of(result, "verdict"),
                 .pass_threshold = integer_of(result, "pass_threshold", 85),
                 .warn_threshold = integer_of(result, "warn_threshold", 60)},
      .sub_scores = list_of<SubScore>(
          d, "sub_scores",
          [](const Json& e) {
            // A category without a stored score reads as 100, the value SubScore starts with,
            // while its deductions and count read as 0, which together describe a category with
            // nothing deducted.
            return SubScore{
                .category = text_of(e, "category"),
                .score = integer_of(e, "score", 100),
                .max_deduction = integer_of(e, "max_deduction"),
                .actual_deduction = integer_of(e, "actual_deduction"),
                .violation_count = integer_of(e, "violation_count")};
          }),
      .coverage_disclaimer = tree_of(d, "coverage_disclaimer", Json::object()),
      .score_breakdown = list_of<ScoreBreakdown>(
          d, "score_breakdown",
          [](const Json& e) {
            // Values are taken as stored: deducted is not recomputed from count and weight.
            return ScoreBreakdown{.check_id = text_of(e, "check_id"),
                                  .count = integer_of(e, "count"),
                                  .weight = integer_of(e, "weight"),
                                  .deducted = integer_of(e, "deducted")};
          }),
      .violations = violations_of(d),
      .gate_verdict = tree_of(d, "gate_verdict", Json::object()),
      .score = integer_of(d, "score"),
      .summary = {.total_components = integer_of(summary, "total_components"),
                  .covered_components =
                      integer_of(summary, "covered_components"),
                  .total_fmea_rows = integer_of(summary, "total_fmea_rows"),
                  .errors = integer_of(summary, "errors"),
                  .warnings = integer_of(summary, "warnings")},
      .delta = tree_of(d, "delta"),
      .applied_waivers = tree_of(d, "applied_waivers", Json::array()),
      .canonical_verdict_source =
          text_of(d, "canonical_verdict_source", "result"),
      .meta = {.requirement_links = tree_of(meta, "requirement_links"),
               .approval_status = tree_of(meta, "approval_status"),
               .reviewer = tree_of(meta, "reviewer"),
               .parent_run_id = tree_of(meta, "parent_run_id"),
               .comparison_policy =
                   text_of(meta, "comparison_policy", "latest_sequential")},
      .unpaired_nets = unpaired_of(d),
      .audit_head = audit_head_of(d)};
}

}  // namespace tarven::models
