// tarven openapi: prints the API description the server publishes at
// /openapi.json. It is for the UI's build, which checks its types against a
// copy (ui/src/api/openapi.json), so it stays out of the help.

#include <iostream>

#include "api/app.h"
#include "api/routes.h"
#include "commands.h"
#include "util/json_io.h"

namespace tarven::cli {

void add_openapi_command(CLI::App& app) {
  auto* cmd = app.add_subcommand("openapi", "Print the API description");
  cmd->group("");
  cmd->callback([] {
    api::App described{api::AppOptions{}};
    api::register_routes(described.router());
    std::cout << util::render_document(described.openapi()) << '\n';
  });
}

}  // namespace tarven::cli
