// Routes for the health probe, checks, runs and history.

#include <optional>
#include <string>
#include <utility>

#include "app/history_service.h"
#include "api/models.h"
#include "app/project_probe.h"
#include "api/routes.h"
#include "app/gate_check.h"
#include "state/store.h"
#include "util/errors.h"
#include "util/json.h"

namespace tarven::api {
namespace {
namespace fs = std::filesystem;

// Looks at neither the request nor a project folder, so no project's state can change the answer.
HttpResponse health(const HttpRequest&) {
  Json body = Json::object();
  body["status"] = "ok";
  body["version"] = "0.4.0";
  return json_response(200, body);
}

// The body is parsed before the folder is looked at, so a request that is wrong in both ways is
// refused for its body. One outcome then feeds both the response model and the review data; the
// check runs once per request.
HttpResponse gate_check(const HttpRequest& request) {
  const CheckRequest body = CheckRequest::parse(request.body);
  const fs::path root = _validate_project_root(body.project_root);
  // fail_on_new_errors is accepted by the model and left off on purpose:
  // the HTTP check keeps the evaluation policy's default.
  const app::GateCheckOutcome outcome =
      app::run_gate_check_full(root, {.compare_latest = body.compare_latest,
                                      .strict_no_waiver = body.strict_no_waiver,
                                      .strict_version = body.strict_version,
                                      .trace_detail = body.trace_detail,
                                      .actor = "api"});
  Json answer = check_response(outcome);
  // Works on the object check_response has just built, so it has to come second.
  app::add_review_json(outcome, answer);
  return json_response(200, answer);
}

// Only the folder's existence is checked here. Whether it is a project is for probe_project to
// tell, so an existing folder that is none reaches the probe rather than a 404 from this route.
HttpResponse project(const HttpRequest& request) {
  const fs::path root = project_from_query(request);
  return json_response(200, app::probe_project(root));
}

// The list is spliced in as text, without building a Json tree for it, so run_history_text must
// yield one complete JSON array: "[]" gives {"runs":[]}, while a bare list of objects would break
// the whole body.
HttpResponse history(const HttpRequest& request) {
  const fs::path root = project_from_query(request);
  // {"runs": [...]} as list_response renders it, the list written as text.
  return HttpResponse{
      .status = 200,
      .body = "{\"runs\":" + app::HistoryService(root).run_history_text() + "}"};
}

// The service hands over the finished body as text. An empty optional means there is no such run
// and becomes NotFoundError, apart from the 404 for a missing project folder.
HttpResponse get_run(const HttpRequest& request) {
  const fs::path root = project_from_query(request);
  // The key must match the {run_id} placeholder in the registered path, as at() throws for a name
  // that is not there.
  const std::string run_id = request.path_params.at("run_id");
  // After the artifact's own keys comes record: the artifact's gate_verdict
  // is the score-based block filed before the verdict was composed.
  std::optional<std::string> answer =
      app::HistoryService(root).run_answer_text(run_id);
  if (!answer) throw NotFoundError("Run not found: " + run_id);
  // The optional is known to hold text here, and moving it out spares a copy of the artifact.
  return HttpResponse{.status = 200, .body = std::move(*answer)};
}

// The store's false turns into not found, so the answer never names a run that was not deleted.
HttpResponse delete_run(const HttpRequest& request) {
  const fs::path root = project_from_query(request);
  const std::string run_id = request.path_params.at("run_id");
  if (!state::StateStore(root).delete_run(run_id))
    throw NotFoundError("Run not found: " + run_id);
  Json body = Json::object();
  body["deleted"] = run_id;
  return json_response(200, body);
}

// Unlike delete_run, this route does not turn an id that deleted nothing into a not found error.
// The answer carries just the store's count, and a caller who needs to know whether every id was
// hit must compare it with the number sent.
HttpResponse delete_runs(const HttpRequest& request) {
  const DeleteRunsBatchRequest body =
      DeleteRunsBatchRequest::parse(request.body);
  const fs::path root = _validate_project_root(body.project_root);
  // Comes after the folder check, so with a bad folder and no ids the folder is what gets
  // reported.
  if (body.run_ids.empty()) throw HttpError(400, "run_ids is required");
  Json answer = Json::object();
  answer["deleted_count"] = static_cast<long long>(
      state::StateStore(root).delete_runs_batch(body.run_ids));
  return json_response(200, answer);
}

HttpResponse baselines(const HttpRequest& request) {
  const fs::path root = project_from_query(request);
  return json_response(
      200,
      list_response("baselines", app::HistoryService(root).get_baselines()));
}

// Both ids go on as optionals, which leaves it to compute_diff to settle what an omitted one
// stands for.
HttpResponse diff(const HttpRequest& request) {
  const DiffRequest body = DiffRequest::parse(request.body);
  const fs::path root = _validate_project_root(body.project_root);
  return json_response(200, diff_response(app::HistoryService(root).compute_diff(
                                body.run_id, body.baseline)));
}

}  // namespace

// The check and the two deletions are registered without READS_ONLY. A route added here that
// changes a project's files should leave it out too, whatever its HTTP method.
void register_check_routes(Router& router) {
  // The launcher and monitors probe health while a check may be running.
  router.add("GET", "/gate/health", health, {.summary = "Health probe"},
             READS_ONLY);
  router.add("POST", "/gate/check", gate_check,
             {.summary = "Run a gate check of a project",
              .request_model = "CheckRequest",
              .response_model = "CheckResponse",
              .failures = {.detail = "Internal error: ",
                           .log = "Unexpected error in gate_check: ",
                           .refusal_log = "Gate check error: "}});
  router.add("GET", "/gate/project", project,
             {.summary = "Whether a folder is a project, before anything is "
                         "done in it",
              .query = PROJECT_QUERY},
             READS_ONLY);
  router.add("GET", "/gate/history", history,
             {.summary = "List the runs of a project",
              .query = PROJECT_QUERY,
              .response_model = "HistoryResponse",
              .failures = {.detail = "Error reading history: ",
                           .log = "History retrieval error: "}},
             READS_ONLY);
  router.add("GET", "/gate/run/{run_id}", get_run,
             {.summary = "Read a run's stored artifact",
              .query = PROJECT_QUERY,
              .failures = {.detail = "Error reading run artifact: ",
                           .log = "Run artifact retrieval error: "}},
             READS_ONLY);
  // Shares its path with get_run; the method alone decides which of the two handlers runs.
  router.add("DELETE", "/gate/run/{run_id}", delete_run,
             {.summary = "Delete a run",
              .query = PROJECT_QUERY,
              .failures = {.detail = "Error deleting run: ",
                           .log = "Run deletion error: "}});
  // The ids travel as a list in the body, hence POST. The segment "runs" keeps this path apart
  // from /gate/run/{run_id}, so "delete" is not taken for a run id.
  router.add("POST", "/gate/runs/delete", delete_runs,
             {.summary = "Delete several runs",
              .request_model = "DeleteRunsBatchRequest",
              .failures = {.detail = "Error deleting runs: ",
                           .log = "Batch run deletion error: "}});
  router.add("GET", "/gate/baselines", baselines,
             {.summary = "List the baselines of a project",
              .query = PROJECT_QUERY,
              .failures = {.detail = "Error reading baselines: ",
                           .log = "Baselines retrieval error: "}},
             READS_ONLY);
  // POST serves to carry the JSON body; the handler only computes a comparison, so READS_ONLY
  // applies as it does to the GET routes.
  router.add("POST", "/gate/diff", diff,
             {.summary = "Compare the findings of two runs",
              .request_model = "DiffRequest",
              .response_model = "DiffResponse",
              .failures = {.detail = "Error computing diff: ",
                           .log = "Diff computation error: ",
                           .refusal_log = "Diff validation error: "}},
             READS_ONLY);
}

}  // namespace tarven::api
