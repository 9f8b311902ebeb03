#pragma once

// Subcommands of the tarven executable; each adds itself to the app and
// sets the process exit code through the returned slot.

#include <CLI/CLI.hpp>

namespace tarven::cli {

// Set by the subcommand that ran; main returns it.
int& exit_status();

void add_serve_command(CLI::App& app);
void add_check_command(CLI::App& app);
void add_init_command(CLI::App& app);
void add_governance_commands(CLI::App& app);
void add_state_commands(CLI::App& app);
void add_change_check_command(CLI::App& app);
void add_watch_command(CLI::App& app);
void add_openapi_command(CLI::App& app);
void add_packet_command(CLI::App& app);

}  // namespace tarven::cli
