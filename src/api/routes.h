#pragma once

// The API routes under /gate. Each route checks its project folder first,
// calls one operation of a service or store, and says at registration how
// that operation's failures read; the application turns them into answers
// (error_answer.h), so no route catches anything.

#include <filesystem>
#include <optional>
#include <string>

#include "api/http.h"

namespace tarven::api {

// Every route of the API, in the order they are matched.
void register_routes(Router& router);

// The health probe, runs, history and checks.
void register_check_routes(Router& router);

// Sign-offs, waivers, comments, audit and rules.
void register_governance_routes(Router& router);

// The watch of the open project and the revision compare.
void register_watch_routes(Router& router);

// The review packet, the approver roster and waiver re-confirmation.
void register_review_routes(Router& router);

// The shared project folder check: 400 "project_root is required" when
// missing or empty, 404 "Project root does not exist: {value}" when nothing
// exists at the path; otherwise the path.
std::filesystem::path _validate_project_root(
    const std::optional<std::string>& project_root);

// _validate_project_root of the query parameter project_root.
std::filesystem::path project_from_query(const HttpRequest& request);

// The API description of the one required query parameter project_root.
extern const std::vector<QueryParamDoc> PROJECT_QUERY;

}  // namespace tarven::api
