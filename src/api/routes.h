#pragma once

// The API routes under /gate. Each route checks its project folder first,
// calls one operation of a service or store, and turns that operation's
// failures into status codes with fixed texts.

#include <filesystem>
#include <optional>
#include <string>

#include "api/http.h"
#include "util/log.h"

namespace tarven::api {

// Every route of the API, in the order they are matched.
void register_routes(Router& router);

// The health probe, runs, history and checks.
void register_check_routes(Router& router);

// Sign-offs, waivers, comments, audit and rules.
void register_governance_routes(Router& router);

// The watch of the open project and the revision compare.
void register_watch_routes(Router& router);

// The shared project folder check: 400 "project_root is required" when
// missing or empty, 404 "Project root does not exist: {value}" when nothing
// exists at the path; otherwise the path.
std::filesystem::path _validate_project_root(
    const std::optional<std::string>& project_root);

// The routes' logger ("tarven.api.routes").
const util::Logger& route_log();

// Answers 500 with "{detail_prefix}{error}" after logging
// "{log_prefix}{error}" at error level.
[[noreturn]] void fail(const std::string& detail_prefix,
                       const std::string& log_prefix, const std::exception& e);

// _validate_project_root of the query parameter project_root.
std::filesystem::path project_from_query(const HttpRequest& request);

// The API description of the one required query parameter project_root.
extern const std::vector<QueryParamDoc> PROJECT_QUERY;

// False for identifiers that could leave the state directory: containing a
// slash or a backslash, or "." or "..". Such ids name no record.
bool is_safe_path_id(const std::string& id);

}  // namespace tarven::api
