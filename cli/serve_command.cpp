// tarven serve: the HTTP API and the UI on one address.

#include <cstdlib>
#include <filesystem>

#include "api/run.h"
#include "commands.h"

namespace tarven::cli {
namespace {

// The built UI next to the executable (installed) or in the source tree.
void default_static_dir(const char* argv0) {
  if (std::getenv("TARVEN_STATIC_DIR") != nullptr) return;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::canonical("/proc/self/exe", ec);
  for (const fs::path& dir :
       {exe.parent_path() / "ui_dist", fs::path(TARVEN_SOURCE_DIR) / "ui" / "dist"}) {
    if (fs::is_regular_file(dir / "index.html", ec)) {
      ::setenv("TARVEN_STATIC_DIR", dir.c_str(), 1);
      return;
    }
  }
  (void)argv0;
}

}  // namespace

void add_serve_command(CLI::App& app) {
  auto* cmd = app.add_subcommand(
      "serve", "Serve the HTTP API under /gate and the UI (loopback by default)");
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
    default_static_dir(nullptr);
    exit_status() = api::run_server(host, port);
  });
}

}  // namespace tarven::cli
