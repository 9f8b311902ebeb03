/*
 * Runs the server on the calling thread and turns the way it ended into an exit status. The order
 * matters: the port is bound first, then the server is published to the signal handler, and only
 * then does it listen.
 */
#include "api/run.h"

#include <csignal>
#include <exception>

#include "api/app.h"
#include "api/server.h"
#include "util/log.h"

namespace tarven::api {
namespace {

HttpServer* running_server = nullptr;

// Runs in signal context, so stop() must stay limited to what it does now: set an atomic flag and
// write to an eventfd, without locks, allocation or logging.
extern "C" void stop_on_signal(int) {
  if (running_server != nullptr) running_server->stop();
}

}  // namespace

int run_server(const std::string& host, int port) {
  const auto log = util::get_logger("tarven.api.run");
  if (!is_loopback_host(host))
    log.warning("Listening on " + host +
                ": the API has no login and reads and writes any folder a "
                "request names; anyone who can reach this address can use it");
  try {
    App& app = default_app();
    HttpServer server(app);
    const int bound = server.bind(host, port);
    running_server = &server;
    std::signal(SIGINT, stop_on_signal);
    std::signal(SIGTERM, stop_on_signal);
    log.info("Serving " + std::string(APP_TITLE) + " on http://" + host + ":" +
             std::to_string(bound));
    if (!app.options().static_dir.empty())
      log.info("UI served from " + app.options().static_dir.string());
    const bool ok = server.listen();
    // The handlers stay installed, so the pointer is cleared before the server goes out of scope.
    running_server = nullptr;
    log.info("Server stopped");
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    running_server = nullptr;
    log.error(std::string("Server failed: ") + e.what());
    return 1;
  }
}

}  // namespace tarven::api
