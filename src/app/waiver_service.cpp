/*
 * Turns each waiver request into checks, a store call and a flat JSON map. The three changes a
 * caller asks for (create, revoke, re-confirm) build a small attempt context and hand a lambda to
 * scope_.audited; the lambda makes the store call and returns both the caller's answer and the
 * details of the success event. The listings take the state lock themselves, because marking
 * expiry rewrites waivers. Store calls here go through _waivers(), which prepares the state folder
 * first.
 */
#include "app/waiver_service.h"

#include "app/approvals.h"
#include "app/waived_evidence.h"
#include "util/errors.h"

namespace tarven::app {
namespace fs = std::filesystem;
using waiver::Waiver;

namespace {

// An absent value becomes JSON null rather than a missing key, so a map has the same keys for
// every waiver.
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

// What get_waiver answers. list_map builds on it, so a key added here also shows in the listings
// and in the answer of reconfirm_evidence, but not in those of create and revoke, which use
// base_map.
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

// Who asks for a change: the approver when named, else the revoker (even
// when empty), else nobody known.
std::string attempt_actor(const Json& context) {
  // An empty approver is passed over: approved_by "" with revoked_by "x" gives "x".
  if (const auto approver = context_text(context, "approved_by");
      approver && !approver->empty())
    return *approver;
  return context_text(context, "revoked_by").value_or("unknown");
}

}  // namespace

// The store is built from scope_'s folder and clock, so scope_ must stay declared before waivers_
// in the class: members are initialised in declaration order, whatever the order written here.
WaiverService::WaiverService(fs::path project_root, util::Clock clock)
    : scope_(std::move(project_root), std::move(clock), "waiver",
             "tarven.api.waiver_service"),
      waivers_(scope_.tarven_dir() / "waivers", scope_.clock()) {}

Json WaiverService::list_waivers(const std::optional<std::string>& baseline_id) {
  // An explicit array, since a default Json is null and a project without waivers must still
  // answer [].
  Json list = Json::array();
  // A folder that was never checked has no waivers; reading it must not
  // create a state folder (any web page can make a browser send this GET).
  if (!scope_.has_state_folder()) return list;
  // Listing rewrites the waivers whose expiry has passed.
  const util::StateLock lock = scope_.lock();
  for (const Waiver& w : _waivers().get_active_waivers(
           {.baseline_id = baseline_id, .auto_expire = true}))
    list.push_back(list_map(w));
  return list;
}

Json WaiverService::list_all_waivers() {
  if (!scope_.has_state_folder()) return Json::array();
  // One lock spans the expiry pass and the listing, so no other holder of it can change a waiver
  // between the two.
  const util::StateLock lock = scope_.lock();
  waiver::WaiverStore& store = _waivers();
  // Marks the overdue ones expired first, so every list tells the truth.
  store.get_active_waivers({.auto_expire = true});
  Json list = Json::array();
  for (const Waiver& w : store.list_all()) list.push_back(list_map(w));
  return list;
}

// Scope and expiry are handed on as given. The store judges them inside the audited call, so a bad
// scope fails after the attempt is on record, while the refusals made here come before it.
Json WaiverService::create_waiver(const CreateWaiverArgs& args) {
  if (args.check_id.empty() || args.approved_by.empty())
    throw InvalidValueError("check_id and approved_by are required");
  require_on_roster(project_governance(scope_.project_root()), args.approved_by);
  // Read before the lock: the inputs can take a while, and the waiver only
  // needs them to record what it was approved on.
  std::optional<std::string> evidence;
  // Only a waiver of one named entity has rows to digest. Otherwise, and when the inputs cannot be
  // read, evidence stays empty and the waiver is created without a digest.
  if (args.scope == "entity" && args.entity_id && !args.entity_id->empty())
    evidence = evidence_digest_now(scope_.project_root(), *args.entity_id);

  // attempt_actor reads this same map, so approved_by has to be in it for the event to name the
  // approver.
  Json attempt = Json::object();
  attempt["check_id"] = args.check_id;
  attempt["entity_id"] = optional_json(args.entity_id);
  attempt["approved_by"] = args.approved_by;
  return scope_.audited("create_waiver", attempt_actor(attempt), attempt, [&] {
    // The first part of the returned pair is the caller's answer, the second the context of the
    // success event. An exception from the store skips both.
    const Waiver created = _waivers().create({.check_id = args.check_id,
                                              .entity_id = args.entity_id,
                                              .rationale = args.rationale,
                                              .approved_by = args.approved_by,
                                              .expires_at = args.expires_at,
                                              .scope = args.scope,
                                              .baseline_id = args.baseline_id,
                                              .evidence_digest = evidence});
    Json success = Json::object();
    success["waiver_id"] = created.waiver_id;
    success["check_id"] = created.check_id;
    return AuditedChange<Json>{base_map(created), std::move(success)};
  });
}

// Makes no expiry pass, unlike the listings: the state reported is the one the store holds.
std::optional<Json> WaiverService::get_waiver(const std::string& waiver_id) {
  const auto found = _waivers().get(waiver_id);
  if (!found) return std::nullopt;
  return detail_map(*found);
}

Json WaiverService::revoke_waiver(const std::string& waiver_id,
                                  const std::string& revoked_by,
                                  const std::string& reason) {
  Json attempt = Json::object();
  attempt["waiver_id"] = waiver_id;
  attempt["revoked_by"] = revoked_by;
  // The attempt is on record before the waiver is looked up.
  return scope_.audited("revoke_waiver", attempt_actor(attempt), attempt, [&] {
    // The reason goes to the store only; the event contexts built here leave it out.
    const auto revoked = _waivers().revoke(waiver_id, reason);
    if (!revoked) throw NotFoundError("Waiver not found: " + waiver_id);
    Json success = Json::object();
    success["waiver_id"] = waiver_id;
    // Taken from the record the store gave back, so the event states the status that resulted.
    success["status"] = waiver::to_string(revoked->status);
    return AuditedChange<Json>{base_map(*revoked), std::move(success)};
  });
}

// The order of the checks matters: the waiver must be found before its scope can be judged, and
// the scope judged before its entity is read.
Json WaiverService::reconfirm_evidence(const std::string& waiver_id,
                                       const std::string& confirmed_by) {
  if (confirmed_by.empty()) throw InvalidValueError("confirmed_by is required");
  require_on_roster(project_governance(scope_.project_root()), confirmed_by);
  const auto found = _waivers().get(waiver_id);
  if (!found) throw WaiverNotFound("Waiver not found: " + waiver_id);
  // The dereference of entity_id below relies on this test.
  if (!has_entity_evidence(*found))
    throw InvalidValueError("Waiver " + waiver_id +
                            " covers no single entity, so it has no evidence "
                            "to re-confirm");
  // Read once, before the audited call. The lambda stores this very value, so an input saved in
  // the meantime is not silently confirmed along with it.
  const std::optional<std::string> digest =
      evidence_digest_now(scope_.project_root(), *found->entity_id);
  // Creation goes on without a digest, but here the digest is the whole change, so there is
  // nothing to record without one.
  if (!digest)
    throw InvalidValueError(
        "The project's inputs cannot be read, so the "
        "evidence of " +
        waiver_id + " cannot be re-confirmed");

  Json attempt = Json::object();
  attempt["waiver_id"] = waiver_id;
  // The confirmer goes under approved_by, the key attempt_actor looks at first.
  attempt["approved_by"] = confirmed_by;
  return scope_.audited(
      "reconfirm_evidence", attempt_actor(attempt), attempt, [&] {
        const auto confirmed =
            _waivers().reconfirm_evidence(waiver_id, *digest, confirmed_by);
        // The waiver was there at the lookup above but may be gone by now; this error then follows
        // the attempt event.
        if (!confirmed) throw WaiverNotFound("Waiver not found: " + waiver_id);
        Json success = Json::object();
        success["waiver_id"] = waiver_id;
        success["evidence_digest"] = *digest;
        return AuditedChange<Json>{list_map(*confirmed), std::move(success)};
      });
}

// The action goes into the event name whole: "create_waiver" gives "waiver.create_waiver.attempt".
void WaiverService::_pre_action_hook(const std::string& action,
                                     const Json& context) {
  scope_.record("waiver." + action + ".attempt", attempt_actor(context),
                context, "Audit log write failed for pre-hook: " + action);
}

// The fallback differs from the attempt's: a context holding only revoked_by is filed under
// "system".
void WaiverService::_post_action_hook(const std::string& action,
                                      const Json& context) {
  scope_.record("waiver." + action + ".success",
                context_text(context, "approved_by").value_or("system"),
                context, "Audit log write failed for post-hook: " + action);
}

// Preparing the folder on access is what lets the constructor leave the disk alone. A listing that
// must not create the folder has to test has_state_folder before it calls this.
waiver::WaiverStore& WaiverService::_waivers() {
  scope_.prepare_state_folder();
  return waivers_;
}

}  // namespace tarven::app
