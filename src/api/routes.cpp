#include "api/routes.h"

namespace tarven::api {
namespace fs = std::filesystem;

void register_routes(Router& router) {
  register_check_routes(router);
  register_governance_routes(router);
}

fs::path _validate_project_root(const std::optional<std::string>& project_root) {
  if (!project_root || project_root->empty())
    throw HttpError(400, "project_root is required");
  std::error_code ec;
  if (!fs::exists(fs::path(*project_root), ec))
    throw HttpError(404, "Project root does not exist: " + *project_root);
  return fs::path(*project_root);
}

bool is_safe_path_id(const std::string& id) {
  return !id.empty() && id != "." && id != ".." &&
         id.find('/') == std::string::npos &&
         id.find('\\') == std::string::npos &&
         id.find('\0') == std::string::npos;
}

}  // namespace tarven::api
