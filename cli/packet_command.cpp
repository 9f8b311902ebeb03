// tarven packet: the review packet of a run as one HTML file, to attach to
// a change order or print to PDF.

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "app/review_packet.h"
#include "commands.h"
#include "output_file.h"

namespace tarven::cli {
namespace {

// An empty run_id stands for the latest run.
struct PacketOptions {
  std::string project_dir = ".";
  std::string run_id;
  std::string output;
};

// The packet is gathered and rendered in full before any output, so a failure there leaves an
// earlier file at the target as it was.
int export_packet(const PacketOptions& o) {
  try {
    // Turns the empty default into no value, which asks for the latest run instead of one with an
    // empty id.
    const std::optional<std::string> run =
        o.run_id.empty() ? std::nullopt : std::optional<std::string>(o.run_id);
    const reporters::ReviewPacket packet =
        app::gather_review_packet(o.project_dir, run);
    const std::string html = reporters::render_review_packet(packet);
    // Only the HTML goes out here, without a status line, so it can be piped.
    if (o.output == "-") {
      std::cout << html;
      return 0;
    }
    write_output_file(o.output, html, "review packet");
    // Names the id from the packet, because o.run_id is empty when the latest run was taken.
    std::cerr << "Review packet of " << packet.run_id << " written to "
              << o.output << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tarven packet: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

void add_packet_command(CLI::App& app) {
  static PacketOptions options;
  auto* cmd = app.add_subcommand(
      "packet",
      "Export a run's review packet (decision, inputs, findings, waivers, "
      "sign-offs, comments, trace, audit head) as one HTML file");
  cmd->add_option("PROJECT_DIR", options.project_dir, "Project folder")
      ->capture_default_str();
  cmd->add_option("--run", options.run_id, "Run id (default: the latest run)");
  cmd->add_option("--output,-o", options.output,
                  "HTML file to write; - for standard output")
      ->required();
  cmd->callback([] { exit_status() = export_packet(options); });
}

}  // namespace tarven::cli
