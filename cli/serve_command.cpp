// tarven serve: the HTTP API and the UI on one address.

#include <cstdlib>
#include <filesystem>

#include "api/run.h"
#include "commands.h"
#include "util/layout.h"

namespace tarven::cli {
namespace {

// A UI directory named in the environment wins; otherwise the installed
// bundle (share/tarven/ui_dist) or, for the build tree's copy, ui/dist.
void default_static_dir() {
  if (std::getenv("TARVEN_STATIC_DIR") != nullptr) return;
  const std::filesystem::path dir =
      util::find_data(util::detect_layout(), "ui_dist", "ui/dist");
  if (!dir.empty()) ::setenv("TARVEN_STATIC_DIR", dir.c_str(), 1);
}

}  // namespace

void add_serve_command(CLI::App& app) {
  auto* cmd = app.add_subcommand(
      "serve",
      "Serve the HTTP API under /gate and the UI (loopback by default)");
  static std::string host;
  static int port = 8000;
  const char* env_host = std::getenv("TARVEN_HOST");
  host = env_host != nullptr && *env_host != '\0' ? env_host : "127.0.0.1";
  cmd->add_option("--host", host,
                  "Address to listen on (TARVEN_HOST); other than loopback "
                  "exposes the API to the network")
      ->capture_default_str();
  cmd->add_option("--port", port, "Port to listen on")->capture_default_str();
  cmd->callback([] {
    default_static_dir();
    exit_status() = api::run_server(host, port);
  });
}

}  // namespace tarven::cli
