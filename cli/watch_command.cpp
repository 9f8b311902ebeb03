// tarven watch: the gate check run again whenever the project's inputs or
// .tarven.yml change, one line per check, until Ctrl-C.

#include <csignal>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

#include "app/project_watch.h"
#include "commands.h"
#include "util/text.h"

namespace tarven::cli {
namespace fs = std::filesystem;
namespace {

// Runs a project watch in the foreground and prints what it reports, each line stamped with the
// local time. The subcommand's callback hands the folder to run_watch, which builds the watch with
// three printing callbacks and blocks in its run(). A signal handler takes no context argument, so
// this pointer is how stop_watch reaches the running watch; it is non-null only while run_watch
// has one to stop.
app::ProjectWatch* active_watch = nullptr;

extern "C" void stop_watch(int) {
  if (active_watch != nullptr) active_watch->stop();
}

std::string local_clock() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // HH:MM:SS needs 8 characters and the terminator, so 16 bytes leave room.
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

void print_targets(const app::WatchTargets& targets, const fs::path& root) {
  std::cout << local_clock() << "  watching "
            << util::escape_controls(app::describe_targets(targets, root))
            << "\n";
  // A configuration error adds a second line below the targets; it does not replace them.
  if (!targets.config_error.empty())
    std::cout << local_clock() << "  configuration not read: "
              << util::escape_controls(targets.config_error) << "\n";
  // The lines above end in a plain newline, so without this flush they could sit in the buffer
  // when output goes to a pipe or file.
  std::cout << std::flush;
}

int run_watch(const std::string& project_dir) {
  const fs::path root(project_dir);
  std::error_code ec;
  // With the error_code overload, a failed lookup yields false instead of throwing, so it gets the
  // same message and exit status 1.
  if (!fs::is_directory(root, ec)) {
    std::cerr << "tarven watch: Project root does not exist: "
              << util::escape_controls(project_dir) << "\n";
    return 1;
  }
  app::WatchOptions options{
      .on_run =
          [](const app::WatchRun& run) {
            // Messages carry input text: no escape sequence of theirs may
            // reach the terminal.
            std::cout << local_clock() << "  "
                      << util::escape_controls(app::format_watch_line(run))
                      << std::endl;
          },
      .on_unchanged =
          [] {
            std::cout << local_clock()
                      << "  saved without changes; no run filed" << std::endl;
          },
      .on_targets =
          [root](const app::WatchTargets& targets) {
            print_targets(targets, root);
          }};
  std::unique_ptr<app::ProjectWatch> watch;
  try {
    watch = std::make_unique<app::ProjectWatch>(root, std::move(options));
  } catch (const std::exception& e) {
    std::cerr << "tarven watch: " << e.what() << "\n";
    return 1;
  }
  // Set before the handlers are installed, so that the first signal they catch already finds the
  // watch.
  active_watch = watch.get();
  // Zeroed flags leave SA_RESTART off, so a blocking system call interrupted by the signal may
  // fail with EINTR instead of resuming.
  struct sigaction action {};
  action.sa_handler = stop_watch;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // Stays 0 when run() returns normally, whatever verdicts the checks printed; only an exception
  // makes it 1.
  int status = 0;
  try {
    watch->run();
    std::cout << local_clock() << "  watch ended" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "tarven watch: " << util::escape_controls(e.what()) << "\n";
    status = 1;
  }
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  // Cleared after the default signal actions are back and before the watch is destroyed on return,
  // so the handler never sees a dangling pointer.
  active_watch = nullptr;
  return status;
}

}  // namespace

void add_watch_command(CLI::App& app) {
  auto* cmd = app.add_subcommand(
      "watch",
      "Check the project now and again whenever .tarven.yml or a configured "
      "input changes on disk; Ctrl-C ends it");
  cmd->footer(
      "One line per check: run, verdict, score, and the findings new and "
      "resolved against the run before. Saves are settled for half a second, "
      "so a save through temporary files and renames is one check. A run is "
      "filed only when the content of a watched file changed: a save that "
      "changed nothing files none, and a save another watcher of the project "
      "has already checked is shown with that watcher's run. An input that "
      "cannot be read is shown and the watch goes on.");
  // Parsing writes the option after this function has returned; the callback's copy of the shared
  // pointer keeps the string alive until then.
  auto project_dir = std::make_shared<std::string>(".");
  cmd->add_option("PROJECT_DIR", *project_dir,
                  "Project folder holding .tarven.yml")
      ->capture_default_str();
  cmd->callback([project_dir] { exit_status() = run_watch(*project_dir); });
}

}  // namespace tarven::cli
