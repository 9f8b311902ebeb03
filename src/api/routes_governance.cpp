// Routes for sign-offs, waivers, comments, the audit log and the rules.

#include <limits>
#include <optional>
#include <string>

#include "app/approvals.h"
#include "app/audit_verification.h"
#include "app/comment_service.h"
#include "api/models.h"
#include "api/routes.h"
#include "app/rules_listing.h"
#include "app/signoff_service.h"
#include "app/waiver_service.h"
#include "governance/audit.h"
#include "util/errors.h"
#include "util/json.h"
#include "util/time.h"

namespace tarven::api {
namespace {
namespace fs = std::filesystem;

HttpResponse create_signoff(const HttpRequest& request) {
  const SignoffRequest body = SignoffRequest::parse(request.body);
  // Tested before the folder, so a request with an empty run_id and a missing folder gets this 400
  // and not the 404.
  if (body.run_id.empty())
    throw HttpError(400, "run_id and decision are required");
  const fs::path root = _validate_project_root(body.project_root);
  const Json record =
      app::SignoffService(root).create_signoff({.run_id = body.run_id,
                                                .decision = body.decision,
                                                .reviewer = body.reviewer,
                                                .rationale = body.rationale});
  // The stored record passes through the response builder, which keeps the answer's keys and order
  // independent of how the service arranges them.
  return json_response(200, signoff_response(record));
}

// The service's status is the whole body. The route has no not found case of its own, so what an
// unknown run gives is up to get_signoff_status.
HttpResponse signoff_status(const HttpRequest& request) {
  const fs::path root = project_from_query(request);
  const std::string run_id = request.path_params.at("run_id");
  return json_response(200,
                       app::SignoffService(root).get_signoff_status(run_id));
}

HttpResponse list_signoffs(const HttpRequest& request) {
  const fs::path root = project_from_query(request);
  // One service object serves both calls below. The skipped records belong to the listing made on
  // it, so the listing must run first, and a second SignoffService would not know what this one
  // passed over.
  app::SignoffService service(root);
  Json answer = list_response("signoffs", service.list_signoffs());
  // Follows list_response because the extra key goes after the list's own key.
  add_skipped_records(answer, service.skipped_records());
  return json_response(200, answer);
}

HttpResponse list_waivers(const HttpRequest& request) {
  const fs::path root = project_from_query(request);
  // Without a state, the active waivers only, as scripts have always had them.
  const std::string state = request.query_param("state").value_or("");
  // The match is exact, so "All" is refused instead of quietly giving the shorter list. Naming
  // "active" asks for the same list as leaving state out.
  if (state != "" && state != "active" && state != "all")
    throw HttpError(400, "state must be one of 'active', 'all', got '" + state +
                             "'");
  app::WaiverService service(root);
  Json answer =
      list_response("waivers", state == "all" ? service.list_all_waivers()
                                              : service.list_waivers());
  // Whichever listing was chosen ran on this same object, so its skipped files are reported for
  // both states.
  add_skipped_records(answer, service.skipped_records());
  return json_response(200, answer);
}

// The waiver model reads an expiry it cannot parse as none, so a mistyped
// date would make a waiver that never expires; one already past would never
// apply. Both are refused before anything is written.
std::optional<std::string> checked_expiry(const HttpRequest& request) {
  const std::string text = request.query_param("expires_at").value_or("");
  // No expiry is a valid choice and is passed on as nullopt; just text that was actually given has
  // to parse.
  if (text.empty()) return std::nullopt;
  const std::optional<util::ParsedTime> parsed = util::parse_iso8601(text);
  if (!parsed)
    throw HttpError(400,
                    "expires_at must be an ISO 8601 date or date-time, got '" +
                        text + "'");
  // An expiry equal to the present moment is refused as well: when the clock reads exactly
  // 12:00:00, 12:00:00 fails and 12:00:01 passes. The time zone handling is that of parse_iso8601.
  if (parsed->time <= util::system_now())
    throw HttpError(400, "expires_at lies in the past: " + text);
  // The caller's own text is returned, not the parsed time, which served only for the two checks.
  // The waiver is thus created with the expiry as it was written.
  return text;
}

// Takes its input from the query, not from a body. The checks run in a fixed order: NUL in the
// path, required values, expiry, then the folder. A request with several problems is answered for
// the first of them, and the service is called only when all have passed. project_from_query
// repeats the NUL check, which does no harm; the early one lets it win over missing values.
HttpResponse create_waiver(const HttpRequest& request) {
  // Like a body's fields, query values that cannot be valid come first.
  refuse_nul_path(request.query_param("project_root").value_or(""), "query",
                  "project_root");
  const std::string check_id = request.query_param("check_id").value_or("");
  const std::string entity = request.query_param("entity").value_or("");
  const std::string approved_by =
      request.query_param("approved_by").value_or("");
  // A value that is present but empty counts as missing, because value_or has made both cases the
  // same string.
  if (check_id.empty() || entity.empty() || approved_by.empty())
    throw HttpError(400, "check_id, entity, and approved_by are required");
  const std::optional<std::string> expires_at = checked_expiry(request);
  const fs::path root = project_from_query(request);
  // Left empty, the scope becomes "entity" in the call below. Any other value goes to the service
  // unchecked by this route.
  const std::string scope = request.query_param("scope").value_or("");
  return json_response(
      200, app::WaiverService(root).create_waiver(
               {.check_id = check_id,
                .entity_id = entity,
                .approved_by = approved_by,
                .rationale = request.query_param("rationale").value_or(""),
                .expires_at = expires_at,
                .scope = scope.empty() ? "entity" : scope}));
}

// Beyond the model and the folder the route checks nothing itself. What create_comment refuses is
// answered through the failure texts given at registration.
HttpResponse create_comment(const HttpRequest& request) {
  const CommentRequest body = CommentRequest::parse(request.body);
  const fs::path root = _validate_project_root(body.project_root);
  return json_response(200, app::CommentService(root).create_comment(
                                {.target_type = body.target_type,
                                 .target_id = body.target_id,
                                 .author = body.author,
                                 .body = body.body,
                                 .run_id = body.run_id}));
}

// The three filters are handed on as optionals, without defaults, so the service can tell a filter
// that was left out from one given with an empty value. list_audit, by contrast, treats the two
// alike.
HttpResponse list_comments(const HttpRequest& request) {
  const fs::path root = project_from_query(request);
  const app::CommentService service(root);
  const Json comments =
      service.list_comments({.target_type = request.query_param("target_type"),
                             .target_id = request.query_param("target_id"),
                             .run_id = request.query_param("run_id")});
  Json answer = list_response("comments", comments);
  // Needs the listing above to have run on this service object, as in list_signoffs.
  add_skipped_records(answer, service.skipped_records());
  return json_response(200, answer);
}

// The service returns the Json to answer with, or nullopt when it finds no such comment, which
// becomes NotFoundError.
HttpResponse delete_comment(const HttpRequest& request) {
  const fs::path root = project_from_query(request);
  const std::string comment_id = request.path_params.at("comment_id");
  const std::optional<Json> deleted =
      app::CommentService(root).delete_comment(comment_id);
  if (!deleted) throw NotFoundError("Comment not found: " + comment_id);
  return json_response(200, *deleted);
}

// Python-style slice bounds: negative counts back from the end, then both
// are clamped to the list.
std::size_t clamp_bound(long long bound, std::size_t size) {
  // The size is made signed first; mixing a negative bound with an unsigned size would wrap round
  // to a huge number.
  const long long n = static_cast<long long>(size);
  // With 10 items, -3 becomes 7; -15 becomes -5 here and 0 on the next line; 25 is cut to 10. The
  // sum cannot overflow, as a negative bound is added to a size that is not negative.
  if (bound < 0) bound += n;
  if (bound < 0) bound = 0;
  if (bound > n) bound = n;
  // The bound now lies between 0 and n, so the cast back to unsigned keeps its value.
  return static_cast<std::size_t>(bound);
}

// Reads the whole log, filters it, and only then cuts out the page. limit and offset therefore
// count matching events, and the order is the one read_all gives.
HttpResponse list_audit(const HttpRequest& request) {
  // Parameters of the wrong type are refused before the route looks at the
  // project folder, as bodies that do not fit their model are.
  const long long limit = query_int(request, "limit", 100);
  const long long offset = query_int(request, "offset", 0);
  const fs::path root = project_from_query(request);
  const std::string actor = request.query_param("actor").value_or("");
  const std::string action = request.query_param("action").value_or("");
  std::vector<governance::AuditEvent> events;
  for (auto& event : governance::AuditLogger(root).read_all()) {
    // The actor must match in full, while the action below is matched by its beginning.
    if (!actor.empty() && event.actor != actor) continue;
    // rfind with position 0 can match only at the start, which makes this a prefix test: the
    // filter "waiver" keeps "waiver_x" and drops "x_waiver".
    if (!action.empty() && event.action.rfind(action, 0) != 0) continue;
    events.push_back(std::move(event));
  }
  // For 30 matches with offset 20 and limit 100, begin is 20, stop is 120 and end is cut to 30, so
  // the page holds 10 events. With offset 40 both bounds become 30 and the page is empty, not an
  // error.
  const std::size_t begin = clamp_bound(offset, events.size());
  long long stop = 0;
  // offset + limit beyond the integer range lies past either end anyway.
  if (__builtin_add_overflow(offset, limit, &stop))
    stop = limit > 0 ? std::numeric_limits<long long>::max()
                     : std::numeric_limits<long long>::min();
  const std::size_t end = clamp_bound(stop, events.size());
  // Only the events of the page are converted to Json; the other matches just count towards the
  // total.
  Json page = Json::array();
  for (std::size_t i = begin; i < end; ++i)
    page.push_back(audit_event_response(events[i].to_dict()));
  // The total is the number of events that passed the filters, not the page's length or the size
  // of the log, so a client can work out how many pages there are.
  return json_response(
      200, audit_list_response(page, static_cast<long long>(events.size())));
}

// A log that does not verify still gets status 200, with valid false and the errors in the body. A
// client has to read valid; the status only tells that the verification itself could be carried
// out.
HttpResponse verify_audit(const HttpRequest& request) {
  const fs::path root = project_from_query(request);
  // The chain, and the heads the filed runs recorded.
  const app::AuditVerification verification = app::verify_audit_log(root);
  return json_response(200, audit_verify_response(verification.valid,
                                                  verification.total_events,
                                                  verification.errors));
}

// The one handler in this group that works without a project: it skips the shared folder check, so
// a missing or unknown project_root causes no 400 or 404 here and goes to rules_listing as it is.
// The NUL check still applies.
HttpResponse list_rules(const HttpRequest& request) {
  const std::string project_root =
      request.query_param("project_root").value_or("");
  refuse_nul_path(project_root, "query", "project_root");
  return json_response(200, app::rules_listing(project_root));
}

}  // namespace

// The routes that create or delete something are registered without READS_ONLY; keep to that when
// adding one.
void register_governance_routes(Router& router) {
  router.add("POST", "/gate/signoff", create_signoff,
             {.summary = "Record a sign-off decision for a run",
              .request_model = "SignoffRequest",
              .response_model = "SignoffResponse",
              .failures = {.detail = "Error creating signoff: ",
                           .log = "Signoff creation error: ",
                           .refusal_log = "Signoff validation error: "}});
  router.add("GET", "/gate/signoff/{run_id}", signoff_status,
             {.summary = "Sign-off status of a run",
              .query = PROJECT_QUERY,
              .failures = {.detail = "Error reading signoff: ",
                           .log = "Signoff retrieval error: ",
                           .refusal_log = "Signoff validation error: "}},
             READS_ONLY);
  router.add("GET", "/gate/signoffs", list_signoffs,
             {.summary = "Every sign-off record of the project",
              .query = PROJECT_QUERY,
              .failures = {.detail = "Error listing signoffs: ",
                           .log = "Signoff list error: "}},
             READS_ONLY);
  router.add(
      "GET", "/gate/waivers", list_waivers,
      {.summary = "Active waivers, or with state=all every waiver",
       .query = {{.name = "project_root", .required = true}, {.name = "state"}},
       .response_model = "WaiverListResponse",
       .failures = {.detail = "Error reading waivers: ",
                    .log = "Waiver list error: "}});
  // The required marks only describe the parameters. The refusal comes from create_waiver itself,
  // so a change to what is required has to be made in both places.
  router.add("POST", "/gate/waiver", create_waiver,
             {.summary = "Create a waiver for a finding",
              .query = {{.name = "project_root", .required = true},
                        {.name = "check_id", .required = true},
                        {.name = "entity", .required = true},
                        {.name = "approved_by", .required = true},
                        {.name = "rationale"},
                        {.name = "expires_at"},
                        {.name = "scope"}},
              .failures = {.detail = "Error creating waiver: ",
                           .log = "Waiver creation error: ",
                           .refusal_log = "Waiver validation error: "}});
  router.add("POST", "/gate/comment", create_comment,
             {.summary = "Add a review comment",
              .request_model = "CommentRequest",
              .failures = {.detail = "Error creating comment: ",
                           .log = "Comment creation error: ",
                           .refusal_log = "Comment validation error: ",
                           .refusal_is_warning = true}});
  router.add("GET", "/gate/comments", list_comments,
             {.summary = "Active review comments",
              .query = {{.name = "project_root", .required = true},
                        {.name = "target_type"},
                        {.name = "target_id"},
                        {.name = "run_id"}},
              .response_model = "CommentListResponse",
              .failures = {.detail = "Error listing comments: ",
                           .log = "Comment list error: "}},
             READS_ONLY);
  // The placeholder's name is the key delete_comment looks up in path_params, so the two must
  // change together.
  router.add("DELETE", "/gate/comment/{comment_id}", delete_comment,
             {.summary = "Delete a review comment (kept, marked deleted)",
              .query = PROJECT_QUERY,
              .failures = {.detail = "Error deleting comment: ",
                           .log = "Comment delete error: "}});
  // limit and offset are described as integers to agree with query_int in the handler. Their
  // defaults, 100 and 0, are set there and do not show in this description.
  router.add("GET", "/gate/audit", list_audit,
             {.summary = "Audit events with actor and action filters",
              .query = {{.name = "project_root", .required = true},
                        {.name = "actor"},
                        {.name = "action"},
                        {.name = "limit", .type = "integer"},
                        {.name = "offset", .type = "integer"}},
              .response_model = "AuditListResponse",
              .failures = {.detail = "Error reading audit log: ",
                           .log = "Audit list error: "}},
             READS_ONLY);
  router.add("GET", "/gate/audit/verify", verify_audit,
             {.summary = "Verify the audit hash chain",
              .query = PROJECT_QUERY,
              .response_model = "AuditVerifyResponse",
              .failures = {.detail = "Error verifying audit log: ",
                           .log = "Audit verify error: "}},
             READS_ONLY);
  // project_root is not marked required, in line with list_rules, which accepts a request without
  // it.
  router.add("GET", "/gate/rules", list_rules,
             {.summary = "The consistency rules with their weights",
              .query = {{.name = "project_root"}},
              .response_model = "RulesListResponse"},
             READS_ONLY);
}

}  // namespace tarven::api
