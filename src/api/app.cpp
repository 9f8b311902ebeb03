/*
 * Turns an HTTP request into a response. handle answers CORS preflights itself, lets
 * _refuse_sender check host and origin, and passes the rest to _dispatch, which picks a route, the
 * OpenAPI document, a UI file or an error. Standard exceptions from route handlers and UI files
 * become error responses. known_hosts_ is derived from options_ and must be rebuilt when the
 * listen address changes. create_app reads the environment and registers the routes, which has to
 * happen before requests can find them.
 */
#include "api/app.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "api/byte_range.h"
#include "api/error_answer.h"
#include "api/models.h"
#include "api/routes.h"
#include "util/log.h"
#include "util/text.h"

namespace tarven::api {
namespace fs = std::filesystem;
namespace {

// Throws when the file cannot be opened; _serve_ui turns that into a 500.
std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

HttpResponse file_response(const fs::path& file) {
  return HttpResponse{.status = 200,
                      .body = read_whole(file),
                      .content_type = content_type_for(file)};
}

// The file that relative names inside root, or nothing when it would lie
// outside root or is not an existing regular file.
std::optional<fs::path> file_inside(const fs::path& root,
                                    const std::string& relative) {
  // System calls end a name at a NUL, so the file opened could differ from the one checked.
  if (relative.empty() || relative.find('\0') != std::string::npos)
    return std::nullopt;
  const fs::path base = root.lexically_normal();
  // With root /srv/ui, "a/../b.js" becomes /srv/ui/b.js and passes, while "../x" becomes /srv/x,
  // whose relative form starts with "..". An absolute name replaces the base altogether and is
  // caught the same way, so normalizing must come before the comparison.
  const fs::path candidate = (base / fs::path(relative)).lexically_normal();
  const fs::path rel = candidate.lexically_relative(base);
  if (rel.empty() || *rel.begin() == ".." || rel.is_absolute())
    return std::nullopt;
  // With an error code, a path that cannot be examined counts as no file instead of throwing.
  std::error_code ec;
  if (!fs::is_regular_file(candidate, ec)) return std::nullopt;
  return candidate;
}

void add_cors_headers(HttpResponse& response, const std::string& origin) {
  // The exact origin is named because browsers reject "*" for requests with credentials. Vary
  // keeps a cache from giving this answer to another origin.
  response.headers.emplace_back("Access-Control-Allow-Origin", origin);
  response.headers.emplace_back("Access-Control-Allow-Credentials", "true");
  response.headers.emplace_back("Vary", "Origin");
}

// "/gate" covers "/gate" and "/gate/x" but not "/gateway".
bool starts_with_segment(const std::string& path, const std::string& prefix) {
  return path == prefix || (path.size() > prefix.size() &&
                            path.compare(0, prefix.size(), prefix) == 0 &&
                            path[prefix.size()] == '/');
}

}  // namespace

std::vector<std::string> default_allowed_origins() {
  return {"http://localhost:5173", "http://localhost:8001",
          "http://127.0.0.1:5173", "http://127.0.0.1:8001"};
}

AppOptions options_from_environment() {
  AppOptions options;
  // When set, the variable replaces the defaults instead of adding to them. Entries are kept
  // exactly as written, spaces included, and an empty value gives one empty entry.
  if (const char* origins = std::getenv("ALLOWED_ORIGINS")) {
    std::string text = origins;
    std::size_t start = 0;
    for (;;) {
      const auto comma = text.find(',', start);
      // For the last entry comma is npos, and substr cuts the huge count down to the rest of the
      // text: "a,b" gives "a", then "b".
      options.allowed_origins.push_back(text.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else {
    options.allowed_origins = default_allowed_origins();
  }
  if (const char* hosts = std::getenv("ALLOWED_HOSTS"))
    options.allowed_hosts = split_allowed_hosts(hosts);
  options.machine_names = machine_host_names();
  if (const char* dir = std::getenv("TARVEN_STATIC_DIR")) {
    std::error_code ec;
    // A name that is empty or no directory leaves static_dir unset, and the server then runs
    // without a UI.
    if (*dir != '\0' && fs::is_directory(dir, ec)) options.static_dir = dir;
  }
  return options;
}

// known_hosts_ is built from options_, not from the moved-from parameter, so options_ must be
// declared before it in the class.
App::App(AppOptions options)
    : options_(std::move(options)),
      known_hosts_(options_.listen_host, options_.machine_names,
                   options_.allowed_hosts) {
  std::error_code ec;
  // Decided once, at construction. Without an assets folder, paths below /assets/ are handled like
  // other UI paths, with index.html as the fallback.
  serve_assets_ = !options_.static_dir.empty() &&
                  fs::is_directory(options_.static_dir / "assets", ec);
}

bool App::_origin_allowed(const std::string& origin) const {
  // An origin must match an entry character by character, scheme and port included; an entry with
  // a trailing slash would not match what browsers send.
  for (const auto& allowed : options_.allowed_origins)
    if (allowed == origin) return true;
  return false;
}

void App::set_listen_address(std::string host, int port) {
  options_.listen_host = std::move(host);
  options_.listen_port = port;
  // Built again because it was made from the old host name. Nothing here locks these fields, so
  // the address must be set while no request is being handled.
  known_hosts_ = KnownHosts(options_.listen_host, options_.machine_names,
                            options_.allowed_hosts);
}

// The UI's own pages: http://{a name the server is known by}:{its port}.
// The request's Host is not the measure: a rebound name would make any
// page its own origin.
bool App::_is_own_origin(const std::string& origin) const {
  const std::string scheme = "http://";
  // Without a positive listen port no origin counts as own, and neither does one with another
  // scheme, such as https.
  if (options_.listen_port <= 0 || origin.rfind(scheme, 0) != 0) return false;
  const std::string authority = origin.substr(scheme.size());
  if (authority.empty() || authority.find('/') != std::string::npos)
    return false;
  const std::string name = host_name_of(authority);
  if (!known_hosts_.knows(name)) return false;
  // What follows the name is ":port", or nothing for port 80.
  const auto name_end =
      authority.front() == '[' ? authority.find(']') + 1 : authority.rfind(':');
  // In "localhost:8001" the last colon is at 9 and the port is "8001". A bracketed IPv6 address
  // has colons of its own, so the search starts from its bracket: "[::1]:8001" also gives "8001",
  // and "[::1]" alone keeps "80".
  std::string port = "80";
  if (name_end != std::string::npos && name_end < authority.size()) {
    if (authority[name_end] != ':') return false;
    port = authority.substr(name_end + 1);
  }
  // Compared as text, so "08001" does not equal 8001.
  return port == std::to_string(options_.listen_port);
}

// Returns the refusal, or nothing when the request may go on. Each check applies only when its
// header is present.
std::optional<HttpResponse> App::_refuse_sender(const HttpRequest& request) const {
  const auto host = request.header("host");
  if (host && !known_hosts_.knows(host_name_of(*host))) {
    // The answer stays short for a page that may be hostile; the log tells
    // the server's own user how to admit a name of this machine.
    util::get_logger("tarven.api.app")
        .warning("Refused a request for host " + host_name_of(*host) +
                 ": not a name of this server (ALLOWED_HOSTS admits more)");
    return error_response(403, "Host not allowed");
  }
  const auto origin = request.header("origin");
  // Only paths at or below /gate are held to an origin, which may be a configured one or the
  // server's own.
  if (origin && starts_with_segment(request.path, "/gate") &&
      !_origin_allowed(*origin) && !_is_own_origin(*origin))
    return error_response(403, "Origin not allowed");
  return std::nullopt;
}

HttpResponse App::handle(const HttpRequest& request) {
  const auto origin = request.header("origin");
  const bool cors = origin && _origin_allowed(*origin);

  // Answered before the host and origin checks and before routing. An OPTIONS request that lacks
  // either header is no preflight and goes on like any other.
  if (request.method == "OPTIONS" && origin &&
      request.header("access-control-request-method")) {
    if (!cors)
      return HttpResponse{.status = 400,
                          .body = "Disallowed CORS origin",
                          .content_type = "text/plain; charset=utf-8"};
    HttpResponse preflight{.status = 200,
                           .body = "OK",
                           .content_type = "text/plain; charset=utf-8"};
    add_cors_headers(preflight, *origin);
    preflight.headers.emplace_back(
        "Access-Control-Allow-Methods",
        "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
    // The headers asked for are granted as they stand; the origin has already been accepted.
    if (auto asked = request.header("access-control-request-headers"))
      preflight.headers.emplace_back("Access-Control-Allow-Headers", *asked);
    preflight.headers.emplace_back("Access-Control-Max-Age", "600");
    return preflight;
  }

  HttpResponse response;
  if (auto refused = _refuse_sender(request))
    response = std::move(*refused);
  else
    response = _dispatch(request);
  // Refusals and errors get the headers too; otherwise the browser would hide them from a page of
  // an allowed origin.
  if (cors) add_cors_headers(response, *origin);
  return response;
}

HttpResponse App::_dispatch(const HttpRequest& request) {
  // HEAD is looked up as GET, so routes need no HEAD entry of their own; the handler still sees
  // the original method.
  const bool get = request.method == "GET" || request.method == "HEAD";
  std::map<std::string, std::string> params;
  // Routes come first, so a registered pattern wins over the OpenAPI document and the UI files.
  if (const Route* route =
          router_.match(get ? "GET" : request.method, request.path, params)) {
    // The request is const, so the path parameters go into a copy for the handler.
    HttpRequest bound = request;
    bound.path_params = std::move(params);
    return _run_route(*route, std::move(bound));
  }
  if (get && request.path == "/openapi.json")
    return json_response(200, openapi());
  // An API path asked with a method it does not take; with a UI, a GET of it
  // is the fallback's instead.
  if (router_.path_matches(request.path) &&
      (!get || options_.static_dir.empty()))
    return error_response(405, "Method Not Allowed");
  if (!options_.static_dir.empty()) {
    if (get) return _serve_ui(request);
    // With a UI any path can be read, so another method on an unknown path gets 405; without one
    // it gets 404.
    return error_response(405, "Method Not Allowed");
  }
  return error_response(404, "Not Found");
}

// Looks the route up with the same method mapping as _dispatch, so that the answer is about the
// route that would run. A request that matches none, such as one for a UI file, writes nothing.
bool App::writes_state(const HttpRequest& request) const {
  const bool get = request.method == "GET" || request.method == "HEAD";
  std::map<std::string, std::string> params;
  const Route* route =
      router_.match(get ? "GET" : request.method, request.path, params);
  return route != nullptr && route->writes;
}

HttpResponse App::_run_route(const Route& route, HttpRequest request) {
  // Writers of one project are kept apart by its state folder's lock,
  // which every writing store and service takes, across processes too.
  try {
    return route.handler(request);
  } catch (const std::exception& e) {
    // The handler's exception is judged against the failures this route declares, and the method
    // and pattern identify the route. A log entry is written only when the answer carries one.
    ErrorAnswer answer =
        answer_error(e, route.doc.failures, route.method + " " + route.pattern);
    if (answer.log) {
      const util::Logger log = util::get_logger(answer.log->component);
      if (answer.log->level == LogNote::Level::WARNING)
        log.warning(answer.log->message);
      else
        log.error(answer.log->message);
    }
    return std::move(answer.response);
  }
}

HttpResponse App::_serve_ui(const HttpRequest& request) {
  const fs::path& root = options_.static_dir;
  // Without its leading slash the path is relative; with it, joining to root would discard root.
  const std::string relative =
      request.path.empty() ? "" : request.path.substr(1);
  try {
    // Only what lies below /assets/ is the static folder's; /assets itself
    // is a path like any other.
    std::optional<fs::path> file;
    if (serve_assets_ && request.path.rfind("/assets/", 0) == 0) {
      // "/assets/app.js" is looked up as "app.js" below assets. A missing asset is a 404 rather
      // than the fallback page, since HTML in place of a script or stylesheet would hide the
      // mistake.
      file = file_inside(root / "assets", request.path.substr(8));
      if (!file) return error_response(404, "Not Found");
    } else if (request.path != "/") {
      file = file_inside(root, relative);
    }
    // A path that names no file gets index.html with status 200, so the UI can be opened at one of
    // its own paths. If index.html is missing too, the read throws and the answer is a 500.
    HttpResponse response = file_response(file.value_or(root / "index.html"));
    // Ranges are for files only: an API answer is built per request, and
    // repeating it per range would multiply it.
    apply_byte_range(request, response);
    return response;
  } catch (const std::exception& e) {
    util::get_logger("tarven.api.app")
        .error(std::string("UI file error: ") + e.what());
    return error_response(500, "Internal Server Error");
  }
}

// Built anew on each call from the registered routes and their docs, so it follows the router
// without a list of its own.
Json App::openapi() const {
  Json doc = Json::object();
  doc["openapi"] = "3.1.0";
  doc["info"] = {{"title", APP_TITLE},
                 {"description", APP_DESCRIPTION},
                 {"version", APP_VERSION}};
  Json paths = Json::object();
  for (const Route& route : router_.routes()) {
    Json op = Json::object();
    op["tags"] = Json::array({APP_TAG});
    op["summary"] = route.doc.summary;
    Json parameters = Json::array();
    std::string pattern = route.pattern;
    for (std::size_t open = pattern.find('{'); open != std::string::npos;
         open = pattern.find('{', open + 1)) {
      // In "/a/{id}/b" the braces are at 3 and 6, which gives the two characters "id". Each
      // opening brace in a pattern needs its closing one.
      const auto close = pattern.find('}', open);
      parameters.push_back({{"name", pattern.substr(open + 1, close - open - 1)},
                            {"in", "path"},
                            {"required", true},
                            {"schema", {{"type", "string"}}}});
    }
    for (const auto& q : route.doc.query)
      parameters.push_back({{"name", q.name},
                            {"in", "query"},
                            {"required", q.required},
                            {"schema", {{"type", q.type}}}});
    if (!parameters.empty()) op["parameters"] = parameters;
    if (!route.doc.request_model.empty())
      op["requestBody"] = {{"required", true},
                           {"content",
                            {{"application/json",
                              {{"schema",
                                {{"$ref", "#/components/schemas/" +
                                              route.doc.request_model}}}}}}}};
    // A route without a response model is described as a plain object; a named model must appear
    // in model_schemas, or the reference leads nowhere.
    Json ok_schema =
        route.doc.response_model.empty()
            ? Json{{"type", "object"}}
            : Json{{"$ref", "#/components/schemas/" + route.doc.response_model}};
    Json error_schema = {{"$ref", "#/components/schemas/ErrorResponse"}};
    op["responses"] = {
        {"200",
         {{"description", "Successful Response"},
          {"content", {{"application/json", {{"schema", ok_schema}}}}}}},
        {"422", {{"description", "Validation Error"}}},
        {"default",
         {{"description", "Error"},
          {"content", {{"application/json", {{"schema", error_schema}}}}}}}};
    std::string method = util::to_lower(route.method);
    // OpenAPI wants method names in lower case. Routes with the same pattern share one path entry;
    // the same method given twice keeps the later one.
    paths[route.pattern][method] = op;
  }
  doc["paths"] = paths;
  doc["components"] = {{"schemas", model_schemas()}};
  return doc;
}

std::unique_ptr<App> create_app() {
  auto app = std::make_unique<App>(options_from_environment());
  register_routes(app->router());
  return app;
}

App& default_app() {
  // Created on the first call, also when several threads arrive at once, and kept until the
  // program ends; later changes to the environment have no effect on it.
  static std::unique_ptr<App> app = create_app();
  return *app;
}

std::string content_type_for(const fs::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
  };
  // Only the last extension counts, in either case: "app.js.map" is JSON and "LOGO.PNG" an image.
  // An unknown or absent one is sent as plain bytes.
  auto it = types.find(util::to_lower(file.extension().string()));
  return it == types.end() ? "application/octet-stream" : it->second;
}

}  // namespace tarven::api
