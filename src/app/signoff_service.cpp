/*
 * Runs the sign-off operations of one project. Both writing paths take the same order: find the
 * run's artifact, parse the decision or target state, check the reviewer, then hand the store
 * write to scope_.audited as a callback. Refusals in the first three steps therefore throw before
 * an attempt is logged. The callback pairs the caller's answer with the fields of the success
 * event. Methods here reach the store through _signoffs(), which prepares the state folder first.
 */
#include "app/signoff_service.h"

#include "app/approvals.h"
#include "util/errors.h"
#include "util/text.h"

namespace tarven::app {
namespace fs = std::filesystem;
using signoff::SignoffRecord;

namespace {

// Answer of both create_signoff and transition_state, and the base of list_map, so a key added
// here shows up in all three.
Json result_map(const SignoffRecord& r) {
  Json map = Json::object();
  map["signoff_id"] = r.signoff_id;
  map["run_id"] = r.run_id;
  map["decision"] = signoff::to_string(r.decision);
  map["state"] = signoff::to_string(r.state);
  map["reviewer"] = r.reviewer;
  map["timestamp"] = r.timestamp;
  return map;
}

Json list_map(const SignoffRecord& r) {
  Json map = result_map(r);
  map["rationale"] = r.rationale;
  return map;
}

// Starts from signoff_summary rather than result_map, so the run id is not repeated inside the
// record; get_signoff_status puts it on the outer map.
Json status_map(const SignoffRecord& r) {
  Json map = signoff_summary(r);
  map["rationale"] = r.rationale;
  return map;
}

}  // namespace

Json signoff_summary(const SignoffRecord& record) {
  Json out = Json::object();
  out["signoff_id"] = record.signoff_id;
  out["decision"] = signoff::to_string(record.decision);
  out["state"] = signoff::to_string(record.state);
  out["reviewer"] = record.reviewer;
  out["timestamp"] = record.timestamp;
  return out;
}

// signoffs_ is built from scope_, which must stay declared before it in the class, since members
// are initialised in declaration order. The clock has been moved into scope_ by then, so the store
// takes it from scope_.clock().
SignoffService::SignoffService(fs::path project_root, util::Clock clock)
    : scope_(std::move(project_root), std::move(clock), "signoff",
             "tarven.api.signoff_service"),
      signoffs_(scope_.tarven_dir() / "signoffs", scope_.clock()) {}

Json SignoffService::create_signoff(const CreateSignoffArgs& args) {
  const Json artifact = _require_run(args.run_id);
  // Lower-casing lets "Approved" parse as approved. The error text and the attempt event keep the
  // spelling the caller used.
  const auto decision = signoff::parse_decision(util::to_lower(args.decision));
  if (!decision)
    throw InvalidValueError("Invalid decision: " + args.decision +
                            ". Must be approved, rejected, or deferred");
  // Only an approval brings in the two-person rule; a rejection or deferral still has to pass the
  // roster check.
  const std::vector<std::string> in_force =
      _check_approval(args.run_id, args.reviewer,
                      *decision == signoff::SignoffDecision::APPROVED);

  Json attempt = Json::object();
  attempt["run_id"] = args.run_id;
  attempt["decision"] = args.decision;
  attempt["reviewer"] = args.reviewer;
  return scope_.audited("create_signoff", args.reviewer, attempt, [&] {
    // value_or falls back to the waivers in force only when waiver_refs is absent; a list given as
    // empty stays empty. The input digests come from the artifact fetched at the start of the
    // call.
    const SignoffRecord record =
        _signoffs().create({.run_id = args.run_id,
                            .decision = signoff::to_string(*decision),
                            .reviewer = args.reviewer,
                            .rationale = args.rationale,
                            .waiver_refs = args.waiver_refs.value_or(in_force),
                            .conditions = args.conditions,
                            .input_hashes = pinned_input_hashes(artifact)});
    Json success = Json::object();
    success["signoff_id"] = record.signoff_id;
    success["run_id"] = record.run_id;
    success["decision"] = signoff::to_string(record.decision);
    // The first part is what the caller gets back, the second what the success event records.
    return AuditedChange<Json>{result_map(record), std::move(success)};
  });
}

Json SignoffService::list_signoffs() {
  Json list = Json::array();
  // Reading never creates the state folder of a folder that was never checked.
  if (!scope_.has_state_folder()) return list;
  for (const SignoffRecord& r : _signoffs().list_all())
    list.push_back(list_map(r));
  return list;
}

// The run is looked up before the store is touched, so an unknown id throws before _signoffs()
// prepares the state folder.
Json SignoffService::get_signoff_status(const std::string& run_id) {
  _require_run(run_id);
  const auto latest = _signoffs().get_latest_for_run(run_id);
  Json status = Json::object();
  status["run_id"] = run_id;
  status["status"] = latest ? "SIGNED" : "NONE";
  status["signoff"] = latest ? status_map(*latest) : Json(nullptr);
  return status;
}

Json SignoffService::transition_state(const TransitionStateArgs& args) {
  const Json artifact = _require_run(args.run_id);
  // Parsed as given, without the lower-casing create_signoff applies.
  const auto to_state = signoff::parse_state(args.to_state);
  if (!to_state) throw InvalidValueError("Invalid state: " + args.to_state);
  // Locking counts as approving, so a reviewer barred from approving by the two-person rule cannot
  // lock the run either.
  const std::vector<std::string> in_force =
      _check_approval(args.run_id, args.reviewer,
                      *to_state == signoff::SignoffState::APPROVED ||
                          *to_state == signoff::SignoffState::LOCKED);

  Json attempt = Json::object();
  attempt["run_id"] = args.run_id;
  attempt["to_state"] = args.to_state;
  attempt["reviewer"] = args.reviewer;
  // The current state is read and the next record written in one holding
  // of the lock.
  return scope_.audited("transition_state", args.reviewer, attempt, [&] {
    // Whether the move is permitted from the current state is decided in here, after the attempt
    // is logged, so a refused move leaves an attempt with no success event.
    const SignoffRecord record = _signoffs().transition(
        {.run_id = args.run_id,
         .to_state = *to_state,
         .reviewer = args.reviewer,
         .rationale = args.rationale,
         .waiver_refs = args.waiver_refs.value_or(in_force),
         .conditions = args.conditions,
         .input_hashes = pinned_input_hashes(artifact)});
    Json success = Json::object();
    success["signoff_id"] = record.signoff_id;
    success["to_state"] = signoff::to_string(record.state);
    return AuditedChange<Json>{result_map(record), std::move(success)};
  });
}

Json SignoffService::lock_approval(const std::string& run_id,
                                   const std::string& reviewer,
                                   const std::string& rationale) {
  // Goes through every check of transition_state. waiver_refs stays unset, so the locked record
  // refers to the waivers in force.
  return transition_state({.run_id = run_id,
                           .to_state = "locked",
                           .reviewer = reviewer,
                           .rationale = rationale});
}

void SignoffService::_pre_action_hook(const std::string& action,
                                      const Json& context) {
  // For the action "create_signoff" the event is named "signoff.create_signoff.attempt".
  scope_.record("signoff." + action + ".attempt",
                context_text(context, "reviewer").value_or("unknown"), context,
                "Audit log write failed for pre-hook: " + action);
}

void SignoffService::_post_action_hook(const std::string& action,
                                       const Json& context) {
  scope_.record("signoff." + action + ".success",
                context_text(context, "reviewer").value_or("system"), context,
                "Audit log write failed for post-hook: " + action);
}

Json SignoffService::_require_run(const std::string& run_id) {
  // Its sign-off records alone do not make a run exist.
  auto artifact = scope_.state_store().get_run(run_id);
  // An empty artifact counts as no run, so callers can rely on having content to take input
  // digests from.
  if (!artifact || artifact->empty())
    throw NotFoundError("Run not found: " + run_id);
  // The explicit move is needed because *artifact is not a plain local name and would otherwise be
  // copied.
  return std::move(*artifact);
}

// Both ways out return the same ids, which the callers use as the default waiver_refs; the
// approving flag decides only whether the second-person check runs.
std::vector<std::string> SignoffService::_check_approval(
    const std::string& run_id, const std::string& reviewer, bool approving) {
  const config::GovernanceConfig governance =
      project_governance(scope_.project_root());
  require_on_roster(governance, reviewer);
  const std::vector<std::string> in_force =
      waivers_in_force(scope_.tarven_dir(), run_id);
  // Without an approval, or with no checks under the two-person rule, the waiver records are not
  // needed and are not loaded.
  if (!approving || governance.two_person_checks.empty()) return in_force;
  std::vector<waiver::Waiver> waivers;
  const waiver::WaiverStore store(scope_.tarven_dir() / "waivers",
                                  scope_.clock());
  // waivers_in_force gives only ids, while the second-person check works on whole waivers, so each
  // is fetched from the store.
  for (const std::string& id : in_force)
    if (auto found = store.get(id)) waivers.push_back(std::move(*found));
  require_second_person(governance, waivers, reviewer, run_id);
  return in_force;
}

signoff::SignoffStore& SignoffService::_signoffs() {
  scope_.prepare_state_folder();
  return signoffs_;
}

}  // namespace tarven::app
