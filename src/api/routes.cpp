#include "api/routes.h"

#include "api/models.h"

namespace tarven::api {
namespace fs = std::filesystem;

void register_routes(Router& router) {
  register_check_routes(router);
  register_governance_routes(router);
  register_watch_routes(router);
}

fs::path _validate_project_root(const std::optional<std::string>& project_root) {
  if (!project_root || project_root->empty())
    throw HttpError(400, "project_root is required");
  std::error_code ec;
  if (!fs::exists(fs::path(*project_root), ec))
    throw HttpError(404, "Project root does not exist: " + *project_root);
  return fs::path(*project_root);
}

const util::Logger& route_log() {
  static const util::Logger logger = util::get_logger("tarven.api.routes");
  return logger;
}

void fail(const std::string& detail_prefix, const std::string& log_prefix,
          const std::exception& e) {
  route_log().error(log_prefix + e.what());
  throw HttpError(500, detail_prefix + e.what());
}

fs::path project_from_query(const HttpRequest& request) {
  const auto project_root = request.query_param("project_root");
  if (project_root) refuse_nul_path(*project_root, "query", "project_root");
  return _validate_project_root(project_root);
}

const std::vector<QueryParamDoc> PROJECT_QUERY = {
    {.name = "project_root", .required = true}};

bool is_safe_path_id(const std::string& id) {
  return !id.empty() && id != "." && id != ".." &&
         id.find('/') == std::string::npos &&
         id.find('\\') == std::string::npos &&
         id.find('\0') == std::string::npos;
}

}  // namespace tarven::api
