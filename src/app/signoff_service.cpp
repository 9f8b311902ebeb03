#include "app/signoff_service.h"

#include <stdexcept>

#include "util/log.h"
#include "util/state_lock.h"
#include "util/text.h"

namespace tarven::app {
namespace fs = std::filesystem;
using signoff::SignoffRecord;

namespace {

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

Json status_map(const SignoffRecord& r) {
  Json map = signoff_summary(r);
  map["rationale"] = r.rationale;
  return map;
}

std::optional<std::string> context_text(const Json& context, const char* key) {
  const auto it = context.find(key);
  if (it == context.end()) return std::nullopt;
  return it->is_string() ? it->get<std::string>() : it->dump();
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

SignoffService::SignoffService(fs::path project_root, util::Clock clock)
    : project_root_(std::move(project_root)),
      clock_(std::move(clock)),
      audit_(project_root_, clock_) {}

Json SignoffService::create_signoff(const CreateSignoffArgs& args) {
  _require_run(args.run_id);
  const auto decision = signoff::parse_decision(util::to_lower(args.decision));
  if (!decision)
    throw std::invalid_argument("Invalid decision: " + args.decision +
                                ". Must be approved, rejected, or deferred");

  const util::StateLock lock = _lock();
  Json attempt = Json::object();
  attempt["run_id"] = args.run_id;
  attempt["decision"] = args.decision;
  attempt["reviewer"] = args.reviewer;
  _pre_action_hook("create_signoff", attempt);

  const SignoffRecord record =
      _signoff_store().create({.run_id = args.run_id,
                               .decision = signoff::to_string(*decision),
                               .reviewer = args.reviewer,
                               .rationale = args.rationale,
                               .waiver_refs = args.waiver_refs,
                               .conditions = args.conditions});
  Json success = Json::object();
  success["signoff_id"] = record.signoff_id;
  success["run_id"] = record.run_id;
  success["decision"] = signoff::to_string(record.decision);
  _post_action_hook("create_signoff", success);
  return result_map(record);
}

Json SignoffService::list_signoffs() {
  Json list = Json::array();
  // Reading never creates the state folder of a folder that was never checked.
  std::error_code ec;
  if (!fs::exists(project_root_ / state::TARVEN_DIR, ec)) return list;
  for (const SignoffRecord& r : _signoff_store().list_all())
    list.push_back(list_map(r));
  return list;
}

Json SignoffService::get_signoff_status(const std::string& run_id) {
  _require_run(run_id);
  const auto latest = _signoff_store().get_latest_for_run(run_id);
  Json status = Json::object();
  status["run_id"] = run_id;
  status["status"] = latest ? "SIGNED" : "NONE";
  status["signoff"] = latest ? status_map(*latest) : Json(nullptr);
  return status;
}

Json SignoffService::transition_state(const TransitionStateArgs& args) {
  _require_run(args.run_id);
  const auto to_state = signoff::parse_state(args.to_state);
  if (!to_state)
    throw std::invalid_argument("Invalid state: " + args.to_state);

  // The current state is read and the next record written in one holding.
  const util::StateLock lock = _lock();
  Json attempt = Json::object();
  attempt["run_id"] = args.run_id;
  attempt["to_state"] = args.to_state;
  attempt["reviewer"] = args.reviewer;
  _pre_action_hook("transition_state", attempt);

  const SignoffRecord record =
      _signoff_store().transition({.run_id = args.run_id,
                                   .to_state = *to_state,
                                   .reviewer = args.reviewer,
                                   .rationale = args.rationale,
                                   .waiver_refs = args.waiver_refs,
                                   .conditions = args.conditions});
  Json success = Json::object();
  success["signoff_id"] = record.signoff_id;
  success["to_state"] = signoff::to_string(record.state);
  _post_action_hook("transition_state", success);
  return result_map(record);
}

Json SignoffService::lock_approval(const std::string& run_id,
                                   const std::string& reviewer,
                                   const std::string& rationale) {
  return transition_state({.run_id = run_id,
                           .to_state = "locked",
                           .reviewer = reviewer,
                           .rationale = rationale});
}

void SignoffService::_pre_action_hook(const std::string& action,
                                      const Json& context) {
  _log("signoff." + action + ".attempt",
       context_text(context, "reviewer").value_or("unknown"), context,
       "Audit log write failed for pre-hook: " + action);
}

void SignoffService::_post_action_hook(const std::string& action,
                                       const Json& context) {
  _log("signoff." + action + ".success",
       context_text(context, "reviewer").value_or("system"), context,
       "Audit log write failed for post-hook: " + action);
}

void SignoffService::_require_run(const std::string& run_id) {
  // A run counts only with a stored, non-empty artifact; its sign-off
  // records alone do not make it exist.
  const auto artifact = _state_store().get_run(run_id);
  if (!artifact || artifact->empty())
    throw std::invalid_argument("Run not found: " + run_id);
}

void SignoffService::_log(const std::string& event, const std::string& actor,
                          const Json& context, const std::string& warning) {
  try {
    audit_.log(event, actor, context);
  } catch (const fs::filesystem_error&) {
    // The audit log is secondary; the sign-off operation itself goes on.
    util::get_logger("tarven.api.signoff_service").warning(warning);
  }
}

util::StateLock SignoffService::_lock() {
  return util::StateLock(project_root_ / state::TARVEN_DIR);
}

state::StateStore& SignoffService::_state_store() {
  if (!state_store_) state_store_.emplace(project_root_, clock_);
  return *state_store_;
}

signoff::SignoffStore& SignoffService::_signoff_store() {
  if (!signoff_store_) {
    state::StateStore& state = _state_store();
    state.init();
    signoff_store_.emplace(state.tarven_dir() / "signoffs", clock_);
  }
  return *signoff_store_;
}

}  // namespace tarven::app
