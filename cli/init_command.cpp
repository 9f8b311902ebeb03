// tarven init: writes a .tarven.yml for a project folder that has none,
// naming the BOM, FMEA workbook and netlist input it finds there. Exit
// status 0 when written, 1 when the folder is missing or already configured
// (without --force) or the file cannot be written, 2 for a usage error.

#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "app/init_config.h"
#include "app/project_init.h"
#include "commands.h"

namespace tarven::cli {
namespace fs = std::filesystem;
namespace {

// force acts twice in run_init: it skips the early refusal and is handed on to write_config.
struct InitArgs {
  std::string project_dir = ".";
  bool force = false;
};

// Reports what the scan chose and why, so the user can correct the written file. backup is empty
// when no previous file was kept.
void print_summary(const app::ProjectScan& scan, const fs::path& written,
                   const std::optional<fs::path>& backup) {
  std::cout << "Wrote " << written.string() << "\n";
  if (backup)
    std::cout << "  the previous file is kept as " << backup->string() << "\n";
  // A missing input is printed as "(not found)" rather than left out, which shows what still has
  // to be filled in by hand.
  const auto show = [](const char* what,
                       const std::optional<app::FoundInput>& input) {
    if (input)
      std::cout << "  " << what << input->path << "\n      " << input->reason
                << "\n";
    else
      std::cout << "  " << what << "(not found)\n";
  };
  show("BOM:     ", scan.bom);
  show("FMEA:    ", scan.fmea);
  // Indented to belong to the FMEA entry above; each line gives the field, the workbook header
  // matched to it and the reason.
  for (const auto& column : scan.fmea_columns)
    std::cout << "      " << column.field << " -> '" << column.header
              << "': " << column.reason << "\n";
  show("netlist: ", scan.netlist);
  for (const auto& note : scan.notes) std::cout << "Note: " << note << "\n";
}

int run_init(const InitArgs& args) {
  const fs::path root(args.project_dir);
  std::error_code ec;
  // With the error code overload a path that cannot be examined gives false instead of an
  // exception and is reported as not found.
  if (!fs::is_directory(root, ec)) {
    std::cerr << "tarven init: project folder not found: " << root.string()
              << "\n";
    return 1;
  }
  // The existence test uses symlink_status, which does not follow links, so a .tarven.yml that is
  // a dangling link also counts as present.
  try {
    // Refused before any reading, so that a configured folder costs nothing.
    if (!args.force && fs::exists(fs::symlink_status(root / ".tarven.yml", ec)))
      throw app::InitError((root / ".tarven.yml").string() +
                           " already exists; tarven init --force replaces it "
                           "and keeps the old file as .tarven.yml.bak");
    // File names are announced only on a terminal, which keeps them out of CI logs.
    const bool tty = ::isatty(STDERR_FILENO) == 1;
    const app::ProjectScan scan =
        app::scan_project(root, [tty](const std::string& file) {
          if (tty) std::cerr << "reading " << file << "\n";
        });
    // The text is rendered before write_config is entered, so an error while scanning or rendering
    // leaves an existing file untouched.
    const auto backup =
        app::write_config(root, app::render_config(scan), args.force);
    print_summary(scan, root / ".tarven.yml", backup);
    std::cout << "Next: tarven check " << root.string() << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tarven init: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

void add_init_command(CLI::App& app) {
  // Static, since the parser fills it and the callback reads it after this function has returned.
  static InitArgs args;
  auto* cmd = app.add_subcommand(
      "init",
      "Write a .tarven.yml for a project folder: finds the BOM (CSV or XLSX),\n"
      "the FMEA workbook and the KiCad netlist input, reads each once and\n"
      "names what it found, with the FMEA column mappings it needs.\n"
      "Never replaces an existing .tarven.yml unless --force is given.\n"
      "Exit status: 0 written; 1 folder missing, already configured or not\n"
      "writable; 2 usage error.");
  cmd->add_option("PROJECT_DIR", args.project_dir, "Project folder")
      ->capture_default_str();
  cmd->add_flag(
      "--force", args.force,
      "Replace an existing .tarven.yml, keeping it as .tarven.yml.bak");
  cmd->callback([] { exit_status() = run_init(args); });
}

}  // namespace tarven::cli
