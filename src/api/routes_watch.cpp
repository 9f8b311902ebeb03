// Routes for the live review: the watch of the open project and the
// comparison of two revisions against the change rules.

#include <memory>
#include <string>

#include "api/error_answer.h"
#include "api/models.h"
#include "api/routes.h"
#include "app/revision_compare.h"
#include "app/watch_session.h"
#include "change_rules/report.h"
#include "reporters/change_markdown.h"

namespace tarven::api {
namespace {
namespace fs = std::filesystem;

// The run id wins when both are given. Callers must supply at least one of the two, because the
// folder is read as soon as the run id is absent.
app::RevisionChoice choice_of(const std::optional<std::string>& folder,
                              const std::optional<std::string>& run_id) {
  if (run_id) return {.run_id = *run_id};
  return {.folder = fs::path(*folder)};
}

// Both revisions are read before anything is compared, and a failure to
// read one says so.
app::Revision revision_of(const fs::path& root,
                          const std::optional<std::string>& folder,
                          const std::optional<std::string>& run_id) {
  // These texts belong to the lookup alone. A failure in the comparison itself falls under the
  // route's own "Change check failed: " instead.
  return in_stage(
      {.detail = "Error reading revision: ", .log = "Revision lookup error: "},
      [&] { return app::resolve_revision(root, choice_of(folder, run_id)); });
}

// Resolves both revisions under one project root, compares them once, and returns that single
// result both as JSON and as markdown.
HttpResponse change_check(const HttpRequest& request) {
  const ChangeCheckRequest body = ChangeCheckRequest::parse(request.body);
  const fs::path root = _validate_project_root(body.project_root);
  // The old revision is resolved first, so when neither can be read the error is about the old
  // one.
  const app::Revision old_rev =
      revision_of(root, body.old_folder, body.old_run_id);
  const app::Revision new_rev =
      revision_of(root, body.new_folder, body.new_run_id);
  // The arguments go in pairs, both BOMs and then both FMEAs, with old before new in each.
  // Swapping a pair would turn additions into removals.
  const models::GateResult result = app::run_change_check(
      old_rev.bom, new_rev.bom, old_rev.fmea, new_rev.fmea);
  Json answer = Json::object();
  // The formatter returns text. Parsing it back nests the report as a JSON value; assigning the
  // text directly would give the client an escaped string.
  answer["report"] = Json::parse(change_rules::format_json(result));
  answer["old"] = old_rev.to_dict();
  answer["new"] = new_rev.to_dict();
  answer["markdown"] = reporters::format_change_markdown(
      result, {.old_label = old_rev.label, .new_label = new_rev.label});
  // The status is 200 whatever the rules concluded; a client has to read the outcome from the
  // report.
  return json_response(200, answer);
}

// Each handler holds its own copy of the shared pointer, so start, poll and stop act on the same
// session, and it lives as long as a handler does.
void register_watch(Router& router,
                    const std::shared_ptr<app::WatchSession>& session) {
  router.add(
      "POST", "/gate/watch",
      [session](const HttpRequest& request) {
        const WatchRequest body = WatchRequest::parse(request.body);
        // Starting takes the project root from the request body, while polling and stopping take
        // it from the query.
        const fs::path root = _validate_project_root(body.project_root);
        return json_response(200, session->start(root).to_dict());
      },
      {.summary = "Watch the project's inputs and check it on every change",
       .request_model = "WatchRequest",
       .response_model = "WatchStatusResponse",
       .failures = {.detail = "Cannot watch the project: ",
                    .log = "Watch start error: "}},
      /*one_at_a_time=*/false);
  router.add(
      "GET", "/gate/watch",
      [session](const HttpRequest& request) {
        const fs::path root = project_from_query(request);
        // Without the parameter the client asks from sequence number 0. Passing after=7 asks for
        // the checks that came after number 7.
        const long long after = query_int(request, "after", 0);
        return json_response(200, session->poll(root, after).to_dict());
      },
      {.summary =
           "The watch's state and the checks it made after a sequence number",
       .query = {{.name = "project_root", .required = true},
                 {.name = "after", .type = "integer"}},
       .response_model = "WatchStatusResponse"},
      /*one_at_a_time=*/false);
  // Stopping answers with the session's status in the same response model as starting and polling,
  // so a client can handle all three alike.
  router.add(
      "DELETE", "/gate/watch",
      [session](const HttpRequest& request) {
        const fs::path root = project_from_query(request);
        return json_response(200, session->stop(root).to_dict());
      },
      {.summary = "Stop watching the project",
       .query = PROJECT_QUERY,
       .response_model = "WatchStatusResponse"},
      /*one_at_a_time=*/false);
}

}  // namespace

void register_watch_routes(Router& router) {
  // One watch per application; it ends with the application's router.
  register_watch(router, std::make_shared<app::WatchSession>());
  // Unlike the watch routes, this one leaves one_at_a_time at its default.
  router.add("POST", "/gate/change-check", change_check,
             {.summary = "Compare two revisions against the change rules",
              .request_model = "ChangeCheckRequest",
              .response_model = "ChangeCheckResponse",
              .failures = {.detail = "Change check failed: ",
                           .log = "Change check error: "}});
}

}  // namespace tarven::api
