#include "app/waiver_service.h"

#include <stdexcept>

#include "util/log.h"
#include "util/state_lock.h"

namespace tarven::app {
namespace fs = std::filesystem;
using waiver::Waiver;

namespace {

Json optional_json(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The keys every map has; list and get add more.
Json base_map(const Waiver& w) {
  Json map = Json::object();
  map["waiver_id"] = w.waiver_id;
  map["check_id"] = w.check_id;
  map["entity"] = optional_json(w.entity_id);
  map["state"] = waiver::to_string(w.status);
  map["approved_by"] = w.approved_by;
  map["created_at"] = w.created_at;
  return map;
}

Json detail_map(const Waiver& w) {
  Json map = base_map(w);
  map["expires_at"] = optional_json(w.expires_at);
  map["rationale"] = w.rationale;
  return map;
}

Json list_map(const Waiver& w) {
  Json map = detail_map(w);
  map["scope"] = waiver::to_string(w.scope);
  return map;
}

std::optional<std::string> context_text(const Json& context, const char* key) {
  const auto it = context.find(key);
  if (it == context.end()) return std::nullopt;
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

WaiverService::WaiverService(fs::path project_root, util::Clock clock)
    : project_root_(std::move(project_root)),
      clock_(std::move(clock)),
      audit_(project_root_, clock_) {}

Json WaiverService::list_waivers(const std::optional<std::string>& baseline_id) {
  Json list = Json::array();
  // A folder that was never checked has no waivers; reading it must not
  // create a state folder (any web page can make a browser send this GET).
  std::error_code ec;
  if (!fs::exists(project_root_ / state::TARVEN_DIR, ec)) return list;
  // Listing rewrites the waivers whose expiry has passed.
  const util::StateLock lock = _lock();
  for (const Waiver& w : _waiver_store().get_active_waivers(
           {.baseline_id = baseline_id, .auto_expire = true}))
    list.push_back(list_map(w));
  return list;
}

Json WaiverService::list_all_waivers() {
  std::error_code ec;
  if (!fs::exists(project_root_ / state::TARVEN_DIR, ec)) return Json::array();
  const util::StateLock lock = _lock();
  waiver::WaiverStore& store = _waiver_store();
  // Marks the overdue ones expired first, so every list tells the truth.
  store.get_active_waivers({.auto_expire = true});
  Json list = Json::array();
  for (const Waiver& w : store.list_all()) list.push_back(list_map(w));
  return list;
}

Json WaiverService::create_waiver(const CreateWaiverArgs& args) {
  if (args.check_id.empty() || args.approved_by.empty())
    throw std::invalid_argument("check_id and approved_by are required");

  const util::StateLock lock = _lock();
  Json attempt = Json::object();
  attempt["check_id"] = args.check_id;
  attempt["entity_id"] = optional_json(args.entity_id);
  attempt["approved_by"] = args.approved_by;
  _pre_action_hook("create_waiver", attempt);

  const Waiver created = _waiver_store().create({.check_id = args.check_id,
                                                 .entity_id = args.entity_id,
                                                 .rationale = args.rationale,
                                                 .approved_by = args.approved_by,
                                                 .expires_at = args.expires_at,
                                                 .scope = args.scope,
                                                 .baseline_id = args.baseline_id});
  Json success = Json::object();
  success["waiver_id"] = created.waiver_id;
  success["check_id"] = created.check_id;
  _post_action_hook("create_waiver", success);
  return base_map(created);
}

std::optional<Json> WaiverService::get_waiver(const std::string& waiver_id) {
  const auto found = _waiver_store().get(waiver_id);
  if (!found) return std::nullopt;
  return detail_map(*found);
}

Json WaiverService::revoke_waiver(const std::string& waiver_id,
                                  const std::string& revoked_by,
                                  const std::string& reason) {
  const util::StateLock lock = _lock();
  Json attempt = Json::object();
  attempt["waiver_id"] = waiver_id;
  attempt["revoked_by"] = revoked_by;
  _pre_action_hook("revoke_waiver", attempt);

  const auto revoked = _waiver_store().revoke(waiver_id, reason);
  if (!revoked) throw std::invalid_argument("Waiver not found: " + waiver_id);

  Json success = Json::object();
  success["waiver_id"] = waiver_id;
  success["status"] = waiver::to_string(revoked->status);
  _post_action_hook("revoke_waiver", success);
  return base_map(*revoked);
}

void WaiverService::_pre_action_hook(const std::string& action,
                                     const Json& context) {
  std::string actor = "unknown";
  if (const auto approver = context_text(context, "approved_by");
      approver && !approver->empty())
    actor = *approver;
  else if (const auto revoker = context_text(context, "revoked_by"))
    actor = *revoker;
  _log("waiver." + action + ".attempt", actor, context,
       "Audit log write failed for pre-hook: " + action);
}

void WaiverService::_post_action_hook(const std::string& action,
                                      const Json& context) {
  const std::string actor =
      context_text(context, "approved_by").value_or("system");
  _log("waiver." + action + ".success", actor, context,
       "Audit log write failed for post-hook: " + action);
}

void WaiverService::_log(const std::string& event, const std::string& actor,
                         const Json& context, const std::string& warning) {
  try {
    audit_.log(event, actor, context);
  } catch (const fs::filesystem_error&) {
    // The audit log is secondary; the waiver operation itself goes on.
    util::get_logger("tarven.api.waiver_service").warning(warning);
  }
}

util::StateLock WaiverService::_lock() {
  return util::StateLock(project_root_ / state::TARVEN_DIR);
}

state::StateStore& WaiverService::_state_store() {
  if (!state_store_) state_store_.emplace(project_root_, clock_);
  return *state_store_;
}

waiver::WaiverStore& WaiverService::_waiver_store() {
  if (!waiver_store_) {
    state::StateStore& state = _state_store();
    state.init();
    waiver_store_.emplace(state.tarven_dir() / "waivers", clock_);
  }
  return *waiver_store_;
}

}  // namespace tarven::app
