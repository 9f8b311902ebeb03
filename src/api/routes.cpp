/*
 * Puts the route table together from its four groups and turns a raw project_root, from a body or
 * a query, into a path, throwing a 400 or 404 HttpError before a handler works with it.
 */
#include "api/routes.h"

#include "api/models.h"

namespace tarven::api {
namespace fs = std::filesystem;

void register_routes(Router& router) {
  register_check_routes(router);
  register_governance_routes(router);
  register_watch_routes(router);
  register_review_routes(router);
}

fs::path _validate_project_root(const std::optional<std::string>& project_root) {
  if (!project_root || project_root->empty())
    throw HttpError(400, "project_root is required");
  std::error_code ec;
  // Passing ec makes a failed lookup count as not existing, so it becomes this 404 instead of a
  // filesystem_error.
  if (!fs::exists(fs::path(*project_root), ec))
    throw HttpError(404, "Project root does not exist: " + *project_root);
  return fs::path(*project_root);
}

fs::path project_from_query(const HttpRequest& request) {
  const auto project_root = request.query_param("project_root");
  if (project_root) refuse_nul_path(*project_root, "query", "project_root");
  return _validate_project_root(project_root);
}

const std::vector<QueryParamDoc> PROJECT_QUERY = {
    {.name = "project_root", .required = true}};

}  // namespace tarven::api
