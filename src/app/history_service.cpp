/*
 * Answers questions about a project's filed runs, working from one state store that is built on
 * first use. The history and baseline lists are drawn from the manifest, and the history joins in
 * verdicts and sign-offs looked up through RunRecords. A diff settles its two run ids first, loads
 * both artifacts through get_run and passes their violations to compute_delta. The record of a
 * single run is assembled by one helper that takes the sign-off comparison as a callback, so the
 * text answer can supply the artifact members it has already parsed while get_run_record supplies
 * just the id.
 */
#include "app/history_service.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/approvals.h"
#include "app/run_record.h"
#include "app/waived_evidence.h"
#include "delta/finding_delta.h"
#include "util/json_compact.h"
#include "util/json_io.h"
#include "util/json_writer.h"

namespace tarven::app {
namespace {

// A blank string counts the same as an absent one, so an empty run id or baseline falls back to
// the default choice in compute_diff.
bool given(const std::optional<std::string>& text) {
  return text && !text->empty();
}

// Null, false, 0, "" and an empty object or list all count as no artifact.
bool is_empty_artifact(const Json& artifact) {
  // Emptiness goes by member count, not by content: {} is empty, {"a":null} is not.
  if (artifact.is_structured()) return artifact.empty();
  if (artifact.is_string())
    return artifact.get_ref<const std::string&>().empty();
  if (artifact.is_boolean()) return !artifact.get<bool>();
  // Reading as double covers integers and fractions with one test, so 0, 0.0 and -0.0 are all
  // empty.
  if (artifact.is_number()) return artifact.get<double>() == 0.0;
  return artifact.is_null();
}

// The answer when the current run has nothing before it to compare with.
Json empty_comparison(const std::string& current_run_id) {
  Json out = Json::object();
  out["base_run_id"] = "";
  out["current_run_id"] = current_run_id;
  out["new_count"] = 0;
  out["resolved_count"] = 0;
  out["persistent_count"] = 0;
  out["new_findings"] = Json::array();
  out["resolved_findings"] = Json::array();
  out["persistent_findings"] = Json::array();
  return out;
}

// get_run_record, with the sign-off comparison as the caller can make it.
Json run_record(
    const std::filesystem::path& tarven_dir, const std::string& run_id,
    const std::function<std::optional<SignedInputsChanged>()>& signed_inputs) {
  Json record = RunRecords(tarven_dir).record(run_id);
  Json changed = Json::array();
  for (const ChangedEvidence& c :
       changed_evidence_in_trace(record["decision_trace"]))
    changed.push_back(c.to_dict());
  if (!changed.empty()) record["waived_evidence_changed"] = std::move(changed);
  std::optional<SignedInputsChanged> inputs_changed;
  // The comparison is called here, not handed in as a finished result, so that a StateStoreError
  // raised while it works is caught. Other error types still reach the caller, as does a
  // StateStoreError from the record lookup above.
  try {
    inputs_changed = signed_inputs();
  } catch (const state::StateStoreError&) {
    // A damaged run index cannot tell which runs share the baseline; the
    // run itself is still read without it.
  }
  if (inputs_changed)
    record["signed_inputs_changed"] = inputs_changed->to_dict();
  return record;
}

// The member names are resolved against text, so it must be the same buffer, as compacted, that
// members was filled from.
bool has_member(std::string_view text,
                const std::vector<util::CompactMember>& members,
                std::string_view key) {
  return std::any_of(
      members.begin(), members.end(),
      [&](const util::CompactMember& m) { return m.key(text) == key; });
}

}  // namespace

HistoryService::HistoryService(std::filesystem::path project_root)
    : project_root_(std::move(project_root)) {}

state::StateStore& HistoryService::state_store() {
  // Filled once and not reset by this class, so the returned reference holds for as long as the
  // service does.
  if (!state_store_) state_store_.emplace(project_root_);
  return *state_store_;
}

Json HistoryService::get_run_history() {
  // Goes through the text form so that the list's fields are defined in one place, at the cost of
  // a render and a parse.
  return util::parse_json(run_history_text());
}

std::string HistoryService::run_history_text() {
  const auto& manifest_runs = state_store().load_manifest().runs;
  RunRecords decided(state_store().tarven_dir());
  // Pointers into the manifest's records spare copying each id; the records must stay in place
  // until the verdicts are looked up.
  std::vector<const std::string*> run_ids;
  run_ids.reserve(manifest_runs.size());
  for (const auto& [key, record] : manifest_runs)
    run_ids.push_back(&record.run_id);
  // Looked up for all runs at once and matched by position below: the third record takes
  // verdicts[2]. Both loops must therefore walk the same map without skipping an entry.
  const std::vector<std::optional<std::string>> verdicts =
      decided.decided_verdicts(run_ids);
  std::string text;
  // A starting size, not a limit: ten runs reserve 64 + 10 * 512 = 5184 bytes, and longer text
  // still grows.
  text.reserve(64 + manifest_runs.size() * 512);
  util::JsonWriter out(text, false, util::JsonWriter::Form::COMPACT);
  out.begin_array();
  std::size_t index = 0;
  for (const auto& [key, record] : manifest_runs) {
    out.begin_object();
    out.key("run_id").value(record.run_id);
    out.key("timestamp").value(record.timestamp);
    out.key("project_id").value(record.project_id);
    out.key("baseline_id").value(record.baseline_id);
    out.key("score").value(record.score);
    out.key("verdict").value(record.verdict);
    out.key("violations_count").value(record.violation_count);
    out.key("gate_verdict").value(verdicts[index++]);
    out.key("signoff").value(decided.signoff(record.run_id));
    // Lets the UI tell a re-run on unchanged inputs from a run on new ones.
    out.key("input_hashes").begin_object();
    for (const auto& [input, hash] : record.input_hashes)
      out.key(input).value(hash);
    out.end_object();
    out.end_object();
  }
  out.end_array();
  decided.settle_traces();
  return text;
}

Json HistoryService::get_baselines() {
  Json baselines = Json::array();
  for (const auto& [key, baseline] : state_store().load_manifest().baselines) {
    Json summary = Json::object();
    summary["baseline_id"] = baseline.baseline_id;
    summary["project_id"] = baseline.project_id;
    summary["status"] = state::to_string(baseline.status);
    summary["created_at"] = baseline.created_at;
    summary["source_run_id"] = baseline.source_run_id;
    // Counted from the baseline's own id list at each call, and made signed before it is stored.
    summary["run_count"] = static_cast<long long>(baseline.run_ids.size());
    baselines.push_back(std::move(summary));
  }
  return baselines;
}

Json HistoryService::compute_diff(const std::optional<std::string>& run_id,
                                  const std::optional<std::string>& baseline) {
  state::StateStore& store = state_store();
  std::string current_id;
  // The current run has to be settled before the base, because the default base is looked up
  // relative to it.
  if (given(run_id)) {
    current_id = *run_id;
  } else {
    const auto latest = store.get_latest_run_record();
    if (!latest) throw HistoryLookupError("No runs found for project");
    current_id = latest->run_id;
  }

  std::string base_id;
  // "latest" here means the run before the current one, not the newest run of the project.
  if (given(baseline) && *baseline != "latest") {
    base_id = *baseline;
  } else {
    const auto previous = store.get_previous_run_id(current_id);
    // Returns before any artifact is loaded, so a first run gets the empty comparison even if its
    // artifact could not be read.
    if (!previous) return empty_comparison(current_id);
    base_id = *previous;
  }

  // get_run turns an empty artifact into nothing, so a stored {} ends in the same error as a
  // missing one.
  const std::optional<Json> current = get_run(current_id);
  const std::optional<Json> base = get_run(base_id);
  if (!current || !base)
    throw HistoryLookupError("Could not load run artifacts");

  // The base goes first and the current run second; swapping them would report new findings as
  // resolved.
  const delta::DeltaResult result = delta::compute_delta(
      delta::extract_violations_from_artifact(*base),
      delta::extract_violations_from_artifact(*current),
      {.base_run_id = base_id, .current_run_id = current_id});
  return result.to_dict();
}

Json HistoryService::get_run_record(const std::string& run_id) {
  return run_record(state_store().tarven_dir(), run_id, [&] {
    return signed_inputs_changed(project_root_, run_id);
  });
}

std::optional<Json> HistoryService::get_run(const std::string& run_id) {
  std::optional<Json> artifact = state_store().get_run(run_id);
  if (!artifact || is_empty_artifact(*artifact)) return std::nullopt;
  return artifact;
}

std::optional<std::string> HistoryService::run_answer_text(
    const std::string& run_id) {
  std::optional<std::string> text = state_store().get_run_text(run_id);
  if (!text) return std::nullopt;
  std::vector<util::CompactMember> members;
  // An artifact naming record itself would see it replaced in place; that
  // and everything the pass refuses is read as a whole below.
  if (util::compact_json_in_place(*text, &members) && text->front() == '{' &&
      !members.empty() && !has_member(*text, members, "record")) {
    // Just the members that the sign-off comparison needs are parsed; the rest of the artifact
    // stays as text.
    const Json artifact =
        util::parse_members(*text, members, SIGNED_INPUT_MEMBERS);
    const Json record = run_record(state_store().tarven_dir(), run_id, [&] {
      return signed_inputs_changed(project_root_, run_id, artifact);
    });
    // After compaction the last character is the object's own brace, so {"a":1} becomes
    // {"a":1,"record":...}. This must follow the parsing above, which still reads members out of
    // text.
    text->pop_back();  // the closing brace, which record goes before
    text->append(",\"record\":").append(util::render_compact(record));
    text->push_back('}');
    return text;
  }
  text.reset();  // half rewritten
  std::optional<Json> artifact = get_run(run_id);
  if (!artifact) return std::nullopt;
  // A non-empty artifact that is not an object is answered as it is, without a record.
  if (artifact->is_object()) (*artifact)["record"] = get_run_record(run_id);
  return util::render_compact(*artifact);
}

}  // namespace tarven::app
