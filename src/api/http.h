#pragma once

// The HTTP vocabulary of the API, free of any server library: requests and
// responses as plain values, and a router that dispatches them. The server
// adapter (server.h) translates to and from the wire; everything here can be
// driven from tests and fuzzers without a socket.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/errors.h"
#include "util/json.h"

namespace tarven::api {

struct HttpRequest {
  std::string method;  // upper case: GET, POST, ...
  std::string path;    // decoded, without the query
  std::multimap<std::string, std::string> query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::map<std::string, std::string> path_params;  // filled by the router

  // The first value of a query parameter; nothing when absent.
  std::optional<std::string> query_param(const std::string& name) const;
  // A header by its name in any case; nothing when absent.
  std::optional<std::string> header(const std::string& name) const;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

// A JSON answer; the body is the document form of value without indentation.
HttpResponse json_response(int status, const Json& value);

// {"detail": message}: the one shape of every error answer of the API.
HttpResponse error_response(int status, const std::string& detail);

// Thrown by a route whose own check of the request refuses it (a missing
// parameter, a project folder that does not exist): answered with status and
// {"detail": detail}, never logged. Failures of the operation a route calls
// are the typed errors of util/errors.h instead.
struct HttpError : Error {
  HttpError(int status_code, const std::string& detail)
      : Error(detail), status(status_code) {}
  int status;
};

// One problem of a request that does not fit its model.
struct ValidationProblem {
  std::vector<std::string> loc;  // e.g. {"body", "trace_detail"}
  std::string msg;
  std::string type;  // "missing", "string_type", "value_error", ...
};

// Thrown when a request body or parameter does not fit; answered with 422
// {"detail": [{"loc": [...], "msg": "...", "type": "..."}, ...]}.
struct RequestValidationError : Error {
  explicit RequestValidationError(std::vector<ValidationProblem> list);
  std::vector<ValidationProblem> problems;
};

HttpResponse validation_response(const RequestValidationError& error);

using Handler = std::function<HttpResponse(const HttpRequest&)>;

// Describes a route for the API description (/openapi.json).
struct QueryParamDoc {
  std::string name;
  std::string type = "string";  // "string" or "integer"
  bool required = false;
};

// How the failures of a route's operation read (error_answer.h). The
// default is the application's own "Internal error: " answer.
struct RouteFailures {
  // Set before the text of a failure that is not one of the typed errors,
  // in the answer's detail and in the error-level log line.
  std::string detail;
  std::string log;
  // Set before the text of a typed error (not found, invalid value, failed
  // operation) in its log line; empty: such errors are not logged.
  std::string refusal_log;
  bool refusal_is_warning = false;
};

struct RouteDoc {
  std::string summary;
  std::vector<QueryParamDoc> query;
  std::string request_model;   // component schema name, "" for none
  std::string response_model;  // component schema name, "" for a free object
  RouteFailures failures;
};

struct Route {
  std::string method;
  std::string pattern;  // "/gate/run/{run_id}"
  Handler handler;
  RouteDoc doc;
  // Routes that may write project state wait for each other per project
  // (the state folder's lock); the others read only and answer at once,
  // even while a long check of their project runs.
  bool writes = true;
};

// The last argument of Router::add for a route that writes nothing.
inline constexpr bool READS_ONLY = false;

// Routes in registration order; a pattern segment "{name}" matches one
// non-empty path segment (no slash) and binds it as a path parameter.
class Router {
 public:
  void add(std::string method, std::string pattern, Handler handler,
           RouteDoc doc = {}, bool writes = true);

  // The route for method and path, with its path parameters; nothing when no
  // route has both. path_matches tells whether some route has the path with
  // any method.
  const Route* match(const std::string& method, const std::string& path,
                     std::map<std::string, std::string>& params) const;
  bool path_matches(const std::string& path) const;

  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// Reads an optional integer query parameter; a value that is not a whole
// number is a RequestValidationError naming the parameter.
long long query_int(const HttpRequest& request, const std::string& name,
                    long long default_value);

}  // namespace tarven::api
