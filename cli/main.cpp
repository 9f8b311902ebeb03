// tarven: the command line for gate checks in CI and for serving the API.

#include <iostream>
#include <new>

#include "commands.h"

#ifdef TARVEN_WITH_MIMALLOC
#include <mimalloc.h>
#endif

namespace tarven::cli {
int& exit_status() {
  static int status = 0;
  return status;
}
}  // namespace tarven::cli

int main(int argc, char** argv) {
#ifdef TARVEN_WITH_MIMALLOC
  // Freed pages go back to the system at once instead of after a delay: a
  // check frees its parsed inputs before filing, and with the delay they
  // still counted in its peak (a third more at 20,000 parts).
  mi_option_set(mi_option_decommit_delay, 0);
#endif
  CLI::App app{"Tarven: quality gate for hardware design reviews", "tarven"};
  app.set_version_flag("--version", std::string(TARVEN_VERSION));
  app.require_subcommand(0, 1);
  tarven::cli::add_init_command(app);
  tarven::cli::add_check_command(app);
  tarven::cli::add_serve_command(app);
  tarven::cli::add_governance_commands(app);
  tarven::cli::add_state_commands(app);
  tarven::cli::add_change_check_command(app);
  tarven::cli::add_watch_command(app);
  tarven::cli::add_openapi_command(app);
  tarven::cli::add_packet_command(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version are successes; every other parse error is a usage
    // error, which has its own exit status so that CI never reads it as a
    // verdict.
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  } catch (const std::bad_alloc&) {
    // An error, never an abort: a CI job must see a failed step, not a crash.
    std::cerr << "tarven: out of memory\n";
    return 1;
  }
  if (app.get_subcommands().empty()) {
    std::cout << app.help();
    return 0;
  }
  return tarven::cli::exit_status();
}
