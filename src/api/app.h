#pragma once

// The HTTP application: the API under /gate, the cross-origin policy, the
// origin and host checks that keep other web pages and rebound host names
// away from a loopback server, and the single-page UI with its start-page
// fallback. handle() is the whole application as a function of the request.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/host_names.h"
#include "api/http.h"

namespace tarven::api {

inline constexpr const char* APP_TITLE = "TARVEN Quality Gate API";
inline constexpr const char* APP_VERSION = "0.4.0";
inline constexpr const char* APP_DESCRIPTION =
    "Deterministic consistency checker for HW FMEA & BOM";
inline constexpr const char* APP_TAG = "quality-gate";

struct AppOptions {
  std::vector<std::string> allowed_origins;
  std::filesystem::path static_dir;  // empty: no UI is served
  // Where the server listens (port 0: not bound). Requests must name this
  // host, a loopback name, one of machine_names or one of allowed_hosts.
  std::string listen_host = "127.0.0.1";
  int listen_port = 0;
  std::vector<std::string> machine_names;
  std::vector<std::string> allowed_hosts;  // ALLOWED_HOSTS
};

// The default origins: localhost and 127.0.0.1, each on ports 5173 and 8001.
std::vector<std::string> default_allowed_origins();

// ALLOWED_ORIGINS (split at every comma, entries used as written),
// ALLOWED_HOSTS (split at commas, trimmed), TARVEN_STATIC_DIR (used only
// when it names an existing directory) and the machine's own names.
AppOptions options_from_environment();

class App {
 public:
  explicit App(AppOptions options);

  HttpResponse handle(const HttpRequest& request);

  // Whether request goes to a route that may write project state; a server
  // runs such requests on threads of their own, so that reads, the health
  // probe and the UI's files never wait behind a check.
  bool writes_state(const HttpRequest& request) const;

  Router& router() { return router_; }
  const AppOptions& options() const { return options_; }
  // Called by the server once it is bound.
  void set_listen_address(std::string host, int port);

  // The machine-readable API description (OpenAPI 3.1).
  Json openapi() const;

 private:
  HttpResponse _dispatch(const HttpRequest& request);
  HttpResponse _run_route(const Route& route, HttpRequest request);
  HttpResponse _serve_ui(const HttpRequest& request);
  std::optional<HttpResponse> _refuse_sender(const HttpRequest& request) const;
  bool _origin_allowed(const std::string& origin) const;
  bool _is_own_origin(const std::string& origin) const;

  AppOptions options_;
  // Whether /assets is served from the UI's assets folder, settled when the
  // application is built like the rest of its configuration.
  bool serve_assets_ = false;
  Router router_;
  KnownHosts known_hosts_;
};

// A new, fully configured application: options from the environment at the
// moment of the call and every API route.
std::unique_ptr<App> create_app();

// The application built once, on first use (the standalone server's).
App& default_app();

// Content type for a file name's extension.
std::string content_type_for(const std::filesystem::path& file);

}  // namespace tarven::api
