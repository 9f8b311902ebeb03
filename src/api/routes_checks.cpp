// Routes for the health probe, checks, runs and history.

#include <exception>
#include <optional>
#include <string>

#include "app/history_service.h"
#include "api/models.h"
#include "app/project_probe.h"
#include "api/routes.h"
#include "app/gate_check.h"
#include "state/store.h"
#include "util/json.h"
#include "util/log.h"

namespace tarven::api {
namespace {
namespace fs = std::filesystem;

HttpResponse health(const HttpRequest&) {
  Json body = Json::object();
  body["status"] = "ok";
  body["version"] = "0.4.0";
  return json_response(200, body);
}

HttpResponse gate_check(const HttpRequest& request) {
  const CheckRequest body = CheckRequest::parse(request.body);
  const fs::path root = _validate_project_root(body.project_root);
  try {
    // fail_on_new_errors is accepted by the model and left off on purpose:
    // the HTTP check keeps the evaluation policy's default.
    const app::GateCheckOutcome outcome = app::run_gate_check_full(
        root, {.compare_latest = body.compare_latest,
               .strict_no_waiver = body.strict_no_waiver,
               .strict_version = body.strict_version,
               .trace_detail = body.trace_detail,
               .actor = "api"});
    return json_response(200, check_response(outcome));
  } catch (const app::GateCheckError& e) {
    route_log().error(std::string("Gate check error: ") + e.what());
    throw HttpError(500, e.what());
  } catch (const std::exception& e) {
    fail("Internal error: ", "Unexpected error in gate_check: ", e);
  }
}

HttpResponse project(const HttpRequest& request) {
  const fs::path root = project_from_query(request);
  return json_response(200, app::probe_project(root));
}

HttpResponse history(const HttpRequest& request) {
  const fs::path root = project_from_query(request);
  try {
    // {"runs": [...]} as list_response renders it, the list written as text.
    return HttpResponse{
        .status = 200,
        .body = "{\"runs\":" + app::HistoryService(root).run_history_text() + "}"};
  } catch (const std::exception& e) {
    fail("Error reading history: ", "History retrieval error: ", e);
  }
}

HttpResponse get_run(const HttpRequest& request) {
  const fs::path root = project_from_query(request);
  const std::string run_id = request.path_params.at("run_id");
  std::optional<Json> artifact;
  try {
    if (is_safe_path_id(run_id)) {
      app::HistoryService history(root);
      artifact = history.get_run(run_id);
      // After the artifact's own keys: its gate_verdict is the score-based
      // block filed before the verdict was composed.
      if (artifact && artifact->is_object())
        (*artifact)["record"] = history.get_run_record(run_id);
    }
  } catch (const std::exception& e) {
    fail("Error reading run artifact: ", "Run artifact retrieval error: ", e);
  }
  if (!artifact) throw HttpError(404, "Run not found: " + run_id);
  return json_response(200, *artifact);
}

HttpResponse delete_run(const HttpRequest& request) {
  const fs::path root = project_from_query(request);
  const std::string run_id = request.path_params.at("run_id");
  bool deleted = false;
  try {
    if (is_safe_path_id(run_id)) deleted = state::StateStore(root).delete_run(run_id);
  } catch (const std::exception& e) {
    fail("Error deleting run: ", "Run deletion error: ", e);
  }
  if (!deleted) throw HttpError(404, "Run not found: " + run_id);
  Json body = Json::object();
  body["deleted"] = run_id;
  return json_response(200, body);
}

HttpResponse delete_runs(const HttpRequest& request) {
  const DeleteRunsBatchRequest body = DeleteRunsBatchRequest::parse(request.body);
  const fs::path root = _validate_project_root(body.project_root);
  if (body.run_ids.empty()) throw HttpError(400, "run_ids is required");
  try {
    Json answer = Json::object();
    answer["deleted_count"] =
        static_cast<long long>(state::StateStore(root).delete_runs_batch(body.run_ids));
    return json_response(200, answer);
  } catch (const std::exception& e) {
    fail("Error deleting runs: ", "Batch run deletion error: ", e);
  }
}

HttpResponse baselines(const HttpRequest& request) {
  const fs::path root = project_from_query(request);
  try {
    return json_response(
        200, list_response("baselines", app::HistoryService(root).get_baselines()));
  } catch (const std::exception& e) {
    fail("Error reading baselines: ", "Baselines retrieval error: ", e);
  }
}

HttpResponse diff(const HttpRequest& request) {
  const DiffRequest body = DiffRequest::parse(request.body);
  const fs::path root = _validate_project_root(body.project_root);
  try {
    return json_response(
        200, diff_response(app::HistoryService(root).compute_diff(body.run_id,
                                                             body.baseline)));
  } catch (const app::HistoryLookupError& e) {
    route_log().error(std::string("Diff validation error: ") + e.what());
    throw HttpError(404, e.what());
  } catch (const std::exception& e) {
    fail("Error computing diff: ", "Diff computation error: ", e);
  }
}

}  // namespace

void register_check_routes(Router& router) {
  // The launcher and monitors probe health while a check may be running.
  router.add("GET", "/gate/health", health, {.summary = "Health probe"},
             READS_ONLY);
  router.add("POST", "/gate/check", gate_check,
             {.summary = "Run a gate check of a project",
              .request_model = "CheckRequest",
              .response_model = "CheckResponse"});
  router.add("GET", "/gate/project", project,
             {.summary = "Whether a folder is a project, before anything is done in it",
              .query = PROJECT_QUERY},
             READS_ONLY);
  router.add("GET", "/gate/history", history,
             {.summary = "List the runs of a project",
              .query = PROJECT_QUERY,
              .response_model = "HistoryResponse"},
             READS_ONLY);
  router.add("GET", "/gate/run/{run_id}", get_run,
             {.summary = "Read a run's stored artifact", .query = PROJECT_QUERY},
             READS_ONLY);
  router.add("DELETE", "/gate/run/{run_id}", delete_run,
             {.summary = "Delete a run", .query = PROJECT_QUERY});
  router.add("POST", "/gate/runs/delete", delete_runs,
             {.summary = "Delete several runs",
              .request_model = "DeleteRunsBatchRequest"});
  router.add("GET", "/gate/baselines", baselines,
             {.summary = "List the baselines of a project",
              .query = PROJECT_QUERY},
             READS_ONLY);
  router.add("POST", "/gate/diff", diff,
             {.summary = "Compare the findings of two runs",
              .request_model = "DiffRequest",
              .response_model = "DiffResponse"},
             READS_ONLY);
}

}  // namespace tarven::api
