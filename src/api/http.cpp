/*
 * Implements the request lookups, the JSON answers and the route matching. Router tries its routes
 * in order, and match_pattern compares pattern and path segment by segment, collecting path
 * parameters on the way. Error answers are built as a JSON object with a detail member and go
 * through json_response, which leaves the content type at its default.
 */
#include "api/http.h"

#include <charconv>

#include "util/json_io.h"
#include "util/text.h"

namespace tarven::api {
namespace {

std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> segments;
  std::string current;
  // Starts behind the leading slash and runs one step past the end to store the last segment.
  // "/gate/run" gives "gate" and "run"; "/gate/" gives "gate" and an empty segment, so a trailing
  // slash makes a different path.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      segments.push_back(current);
      current.clear();
    } else {
      current.push_back(path[i]);
    }
  }
  return segments;
}

bool match_pattern(const std::string& pattern, const std::string& path,
                   std::map<std::string, std::string>& params) {
  if (path.empty() || path[0] != '/') return false;
  const auto want = split_path(pattern);
  const auto have = split_path(path);
  if (want.size() != have.size()) return false;
  // Parameters are collected here first, so the caller's map stays untouched when a later segment
  // does not match.
  std::map<std::string, std::string> bound;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const std::string& w = want[i];
    // "{run_id}" against "7" binds run_id to "7"; a bare "{}" is too short and is compared as
    // literal text.
    if (w.size() > 2 && w.front() == '{' && w.back() == '}') {
      if (have[i].empty()) return false;
      bound[w.substr(1, w.size() - 2)] = have[i];
    } else if (w != have[i]) {
      return false;
    }
  }
  params = std::move(bound);
  return true;
}

std::string problems_summary(const std::vector<ValidationProblem>& list) {
  std::string out;
  for (const auto& p : list) {
    if (!out.empty()) out += "; ";
    out += p.msg;
  }
  return out;
}

}  // namespace

std::optional<std::string> HttpRequest::query_param(
    const std::string& name) const {
  auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> HttpRequest::header(const std::string& name) const {
  // The map's keys are in lower case, so the name asked for has to be lowered too.
  auto it = headers.find(util::to_lower(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

HttpResponse json_response(int status, const Json& value) {
  return HttpResponse{.status = status, .body = util::render_compact(value)};
}

HttpResponse error_response(int status, const std::string& detail) {
  Json body = Json::object();
  body["detail"] = detail;
  return json_response(status, body);
}

// The base class is initialised before the member, so the summary is read from list before list is
// moved away.
RequestValidationError::RequestValidationError(std::vector<ValidationProblem> list)
    : Error(problems_summary(list)), problems(std::move(list)) {}

HttpResponse validation_response(const RequestValidationError& error) {
  Json detail = Json::array();
  for (const auto& p : error.problems) {
    Json entry = Json::object();
    entry["loc"] = p.loc;
    entry["msg"] = p.msg;
    entry["type"] = p.type;
    detail.push_back(std::move(entry));
  }
  Json body = Json::object();
  body["detail"] = std::move(detail);
  return json_response(422, body);
}

void Router::add(std::string method, std::string pattern, Handler handler,
                 RouteDoc doc, bool writes) {
  routes_.push_back(Route{std::move(method), std::move(pattern),
                          std::move(handler), std::move(doc), writes});
}

const Route* Router::match(const std::string& method, const std::string& path,
                           std::map<std::string, std::string>& params) const {
  // The first match wins, so a literal pattern must be added before a "{name}" pattern that would
  // also fit its path. The pointer returned refers into routes_ and may dangle after a further
  // add.
  for (const Route& route : routes_) {
    if (route.method != method) continue;
    if (match_pattern(route.pattern, path, params)) return &route;
  }
  return nullptr;
}

bool Router::path_matches(const std::string& path) const {
  std::map<std::string, std::string> ignored;
  for (const Route& route : routes_)
    if (match_pattern(route.pattern, path, ignored)) return true;
  return false;
}

long long query_int(const HttpRequest& request, const std::string& name,
                    long long default_value) {
  const auto raw = request.query_param(name);
  // Only an absent parameter gets the default; one that is present but empty is an error below.
  if (!raw) return default_value;
  const std::string text = util::trim(*raw);
  long long value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // from_chars does not accept a leading plus sign, so it is skipped here.
  if (!text.empty() && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  // Comparing ptr with end rejects trailing text: "12abc" parses as 12 but stops early. A number
  // too large for long long sets ec and gets the same answer.
  if (text.empty() || ec != std::errc() || ptr != end)
    throw RequestValidationError(
        {{.loc = {"query", name},
          .msg = "Input should be a valid integer, "
                 "unable to parse string as an integer",
          .type = "int_parsing"}});
  return value;
}

}  // namespace tarven::api
