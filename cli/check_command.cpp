// tarven check: one gate check of a project folder, for people and for CI.
// The exit status is the verdict's: 0 PASS, 10 WARN, 20 CONDITIONAL,
// 30 FAIL; 1 when the check could not run; 2 for a usage error.

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/coverage_notes.h"
#include "app/gate_check.h"
#include "app/review_notes.h"
#include "commands.h"
#include "models/canonical.h"
#include "reporters/cli.h"
#include "reporters/json_artifact.h"
#include "reporters/junit.h"
#include "reporters/markdown.h"
#include "reporters/sarif.h"
#include "util/atomic_file.h"
#include "util/project_path.h"
#include "util/text.h"

namespace tarven::cli {
namespace fs = std::filesystem;
namespace {

// Option values of one check. add_check_command binds the options to these fields, and run_check
// reads them after parsing. An empty path string means that the option was not given; the defaults
// of the other options also appear in the help.
struct CheckArgs {
  std::string project_dir = ".";
  std::string actor = "cli";
  std::string color = "auto";
  std::string bom, fmea, netlist, report, json;
  std::string sarif, junit;  // relative to the working directory
  bool write_report = false;
  bool write_json = false;
  bool compare_latest = false;
  bool strict_no_waiver = false;
  bool strict_version = false;
  std::string trace_detail = "standard";
  // Moves only the point at which the exit status becomes non-zero; the printed verdict and the
  // exports keep the real one.
  std::string fail_on = "warn";
  bool fail_on_new_errors = false;
};

// Shows the running stage on a terminal once a check takes longer than half
// a second; quiet for quick checks and when standard error is redirected.
class Progress {
 public:
  // The thread starts in the body because ticker_ is declared before mutex_ and wake_, which _run
  // uses at once; by then every member exists.
  Progress() : enabled_(::isatty(STDERR_FILENO) == 1) {
    if (enabled_) ticker_ = std::thread([this] { _run(); });
  }
  // Covers ways out of run_check that skip its own finish() call; destroying a thread that is
  // still joinable would end the process.
  ~Progress() { finish(); }

  // Only records the name, so the check never waits for a terminal redraw it asked for itself. The
  // ticker prints it on its next pass; a stage that is replaced before then is never shown.
  void stage(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    stage_ = name;
    changed_ = true;
  }

  // Returns once the ticker has ended and erased its line, so the caller can print right after it.
  // A second call, such as the destructor's, finds done_ set and does nothing.
  void finish() {
    {
      // The lock ends with this block: _run needs the mutex to wake up and see done_, so joining
      // while holding it would deadlock.
      std::lock_guard<std::mutex> lock(mutex_);
      if (done_) return;
      done_ = true;
    }
    wake_.notify_all();
    // Not joinable when standard error is no terminal, as no thread was started.
    if (ticker_.joinable()) ticker_.join();
  }

 private:
  void _run() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate also catches a finish() that came before this wait began. A check that ends
    // after 300 ms makes the wait return true and nothing is printed; at 500 ms it returns false
    // and the display starts.
    if (wake_.wait_for(lock, std::chrono::milliseconds(500),
                       [this] { return done_; }))
      return;
    bool shown = false;
    while (!done_) {
      // The first pass prints even without a new stage, so the line appears as soon as the delay
      // is over; later passes print only on a change.
      if (changed_ || !shown) {
        // The carriage return and the erase code clear the whole line first, so a short name
        // leaves no tail of a longer one.
        std::cerr << "\r\033[2Ktarven: " << stage_ << "..." << std::flush;
        changed_ = false;
        shown = true;
      }
      // The wait releases the mutex, which lets stage() and finish() in. An early wake-up is
      // harmless, since the loop tests done_ and changed_ again.
      wake_.wait_for(lock, std::chrono::milliseconds(100));
    }
    if (shown) std::cerr << "\r\033[2K" << std::flush;
  }

  bool enabled_;
  std::thread ticker_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // stage_, changed_ and done_ are shared between the two threads and are touched only with mutex_
  // held.
  std::string stage_ = "starting";
  bool changed_ = false;
  bool done_ = false;
};

// Puts the verdicts on the same scale as threshold_rank, so that run_check can compare the two
// numbers. The ranks are not exit statuses.
int verdict_rank(models::GateVerdict v) {
  switch (v) {
    case models::GateVerdict::PASS:
      return 0;
    case models::GateVerdict::WARN:
      return 1;
    case models::GateVerdict::CONDITIONAL:
      return 2;
    case models::GateVerdict::FAIL:
      return 3;
  }
  // A value outside the enumeration counts as FAIL, the strictest rank.
  return 3;
}

// Lowest rank that gives a non-zero exit. "warn" takes the last return; the option's IsMember
// check has already refused other words. The result is never 0, so a PASS stays below every
// threshold.
int threshold_rank(const std::string& fail_on) {
  if (fail_on == "fail") return 3;
  if (fail_on == "conditional") return 2;
  return 1;
}

// An explicit always or never wins over the terminal test and over NO_COLOR; only auto looks at
// them.
bool use_color(const std::string& mode) {
  if (mode == "always") return true;
  if (mode == "never") return false;
  return ::isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr;
}

// Relative paths start at the project folder, not the working directory: with project boards/a,
// out/r.md becomes boards/a/out/r.md.
fs::path resolve(const fs::path& root, const std::string& path) {
  const fs::path p(path);
  return p.is_absolute() ? p : root / p;
}

// A path given on the command line is the user's own choice. One that only
// the project's .tarven.yml names must stay inside the project: a reviewer
// checking a project received from someone else must not have it overwrite
// files of their own.
fs::path output_path(const fs::path& root, const std::string& configured,
                     bool from_command_line, const std::string& key) {
  if (from_command_line) return resolve(root, configured);
  return util::resolve_inside_project(root, configured, key);
}

// Rewords a filesystem error as the path and the system's reason; run_check prints it and exits
// with 1. A symbolic link at the path is followed.
void write_text(const fs::path& path, const std::string& text) {
  try {
    util::atomic_write_file(path, text, util::USER_FILE,
                            {.links = util::Links::FOLLOW});
  } catch (const fs::filesystem_error& e) {
    throw std::runtime_error("cannot write " + path.string() + ": " +
                             e.code().message());
  }
}

// The CI exports are written where they were asked for, relative to the
// working directory, so a CI job finds them where its upload step looks.
void write_export(const std::string& what, const std::string& path,
                  const std::string& text) {
  const fs::path target(path);
  std::error_code ec;
  // A bare name such as out.sarif has no parent path, so there is no folder to create.
  if (target.has_parent_path()) {
    // Folders that already exist are not an error here, so repeated CI runs can use the same path.
    fs::create_directories(target.parent_path(), ec);
    if (ec)
      throw std::runtime_error(
          "cannot write " + what + " file " + path + ": cannot create folder " +
          target.parent_path().string() + ": " + ec.message());
  }
  try {
    util::atomic_write_file(target, text, util::USER_FILE,
                            {.links = util::Links::FOLLOW});
  } catch (const fs::filesystem_error& e) {
    throw std::runtime_error("cannot write " + what + " file " + path + ": " +
                             e.code().message());
  }
  // Goes to standard error, which keeps standard output for the report itself.
  std::cerr << what << " written to " << util::escape_controls(path) << "\n";
}

// Gathers the verdict data both formats share, then writes those that were asked for. SARIF goes
// first; if it fails, the exception skips JUnit.
void write_exports(const CheckArgs& args, const app::GateCheckOutcome& outcome,
                   const std::vector<std::string>& not_checked) {
  const std::string& run_id = outcome.run_id;
  // These values stand when the outcome has no composed verdict: no gate verdict, no waivers and
  // no sign-off.
  std::optional<models::GateVerdict> gate_verdict;
  std::vector<verdict::AppliedWaiverDetail> waivers;
  bool signoff = false;
  std::string signoff_status = "NOT_REQUIRED";
  // Points into outcome and is null when there was no comparison; it must not be kept beyond this
  // call.
  const delta::DeltaResult* delta = outcome.delta ? &*outcome.delta : nullptr;
  if (outcome.composed) {
    gate_verdict = outcome.composed->verdict;
    waivers = outcome.composed->applied_waiver_details;
    signoff = outcome.composed->requires_human_signoff;
    signoff_status = outcome.composed->signoff_status;
  }
  if (!args.sarif.empty())
    write_export("SARIF", args.sarif,
                 reporters::format_sarif(
                     outcome.gate_result, outcome.config,
                     {.run_id = run_id,
                      .gate_verdict = gate_verdict,
                      .requires_human_signoff = signoff,
                      .signoff_status = signoff_status,
                      .waivers = waivers,
                      .evidence_changed_waivers = app::changed_waiver_ids(
                          outcome.waived_evidence_changed),
                      .delta = delta,
                      .inputs = outcome.inputs,
                      .not_checked = not_checked,
                      .source_root = fs::current_path()}));
  if (!args.junit.empty())
    write_export("JUnit", args.junit,
                 reporters::format_junit(outcome.gate_result, outcome.config,
                                         {.run_id = run_id,
                                          .gate_verdict = gate_verdict,
                                          .waivers = waivers,
                                          .delta = delta,
                                          .inputs = outcome.inputs}));
}

// Runs the check, prints the report, writes the files and only then works out the exit status.
// Printing comes before writing, so the findings are still shown when a file cannot be written.
int run_check(const CheckArgs& args) {
  const fs::path root(args.project_dir);
  config::Overrides overrides;
  // Pairs each configuration key with the option that replaces it. The SARIF and JUnit paths are
  // absent because write_exports takes them straight from args.
  const std::pair<const char*, const std::string*> named[] = {
      {"bom", &args.bom},
      {"fmea", &args.fmea},
      {"netlist", &args.netlist},
      {"report", &args.report},
      {"json", &args.json}};
  // An empty value sets no override, which leaves the project's own setting in force.
  for (const auto& [key, value] : named)
    if (!value->empty()) overrides[key] = *value;

  // Declared outside the try block so that the handler can stop it, and before the call whose
  // on_stage callback refers to it.
  Progress progress;
  app::GateCheckOutcome outcome;
  try {
    // --fail-on-new-errors needs a comparison to find new errors, so it switches compare_latest on
    // as well.
    outcome = app::run_gate_check_full(
        root, {.config_overrides = overrides,
               .compare_latest = args.compare_latest || args.fail_on_new_errors,
               .strict_no_waiver = args.strict_no_waiver,
               .strict_version = args.strict_version,
               .trace_detail = args.trace_detail,
               .actor = args.actor,
               .fail_on_new_errors = args.fail_on_new_errors,
               .on_stage = [&](const std::string& s) { progress.stage(s); }});
  } catch (const std::exception& e) {
    // The ticker must stop first: it writes to standard error too and could erase or overwrite the
    // message.
    progress.finish();
    std::cerr << "tarven check: " << util::escape_controls(e.what()) << "\n";
    return 1;
  }
  // On a terminal the report shares the screen with the progress line, which has to be gone before
  // printing starts.
  progress.finish();

  // Worked out once, so the terminal report, the Markdown report and the SARIF export name the
  // same items.
  const std::vector<std::string> not_checked = app::not_checked_items(outcome);
  std::cout << reporters::format_cli(outcome.gate_result, outcome.config,
                                     {.use_color = use_color(args.color),
                                      .not_checked = not_checked})
            << "\n";

  const app::CheckVerdict& gate = outcome.gate_verdict;
  std::cout << "\nGate verdict: " << models::to_string(gate.verdict);
  if (gate.requires_human_signoff)
    std::cout << " (sign-off " << gate.signoff_status << ")";
  std::cout << "\nRun: " << outcome.run_id << "\n";
  const std::vector<std::string> notes = app::review_notes(outcome);
  for (const std::string& note : notes)
    std::cout << "Review: " << util::escape_controls(note) << "\n";

  // Any failure in this block gives exit status 1 whatever the verdict was. Files written before
  // the failure stay in place.
  try {
    if (args.write_report || !args.report.empty()) {
      // The path comes from the resulting configuration; args.report only tells whether the user
      // named it, which decides if it may lie outside the project.
      const fs::path path = output_path(root, outcome.config.output.report,
                                        !args.report.empty(), "output.report");
      write_text(path, reporters::format_markdown(
                           outcome.gate_result, outcome.config,
                           {.not_checked = not_checked, .review_notes = notes}) +
                           "\n");
      std::cerr << "Markdown report written to "
                << util::escape_controls(path.string()) << "\n";
    }
    if (args.write_json || !args.json.empty()) {
      // Same rule as for the report: only a path given with --json may leave the project folder.
      const fs::path path = output_path(root, outcome.config.output.json,
                                        !args.json.empty(), "output.json");
      reporters::write_artifact(outcome.artifact, path);
      std::cerr << "Run artifact written to "
                << util::escape_controls(path.string()) << "\n";
    }
    write_exports(args, outcome, not_checked);
  } catch (const std::exception& e) {
    std::cerr << "tarven check: " << util::escape_controls(e.what()) << "\n";
    return 1;
  }

  const models::GateVerdict verdict = gate.verdict;
  // With --fail-on conditional the threshold is 2: a WARN has rank 1 and exits with 0, while a
  // CONDITIONAL has rank 2 and exits with its own status.
  if (verdict_rank(verdict) < threshold_rank(args.fail_on)) return 0;
  return models::exit_code(verdict);
}

}  // namespace

void add_check_command(CLI::App& app) {
  // Static because the options keep references to these fields and the callback reads them during
  // parsing, after this function has returned.
  static CheckArgs args;
  auto* cmd = app.add_subcommand(
      "check",
      "Run a gate check of a project folder and print its report.\n"
      "Exit status: 0 PASS, 10 WARN, 20 CONDITIONAL, 30 FAIL (see --fail-on);\n"
      "1 the check could not run (configuration, input or state error)\n"
      "or a report or export could not be written;\n"
      "2 usage error.");
  cmd->add_option("PROJECT_DIR", args.project_dir,
                  "Project folder holding .tarven.yml")
      ->capture_default_str();
  cmd->add_option("--actor", args.actor, "Who runs the check, for the audit log")
      ->capture_default_str();
  cmd->add_option("--color", args.color,
                  "Colour the report: auto, always, never")
      ->check(CLI::IsMember({"auto", "always", "never"}))
      ->capture_default_str();
  cmd->add_option("--bom", args.bom, "BOM (CSV or XLSX) instead of inputs.bom");
  cmd->add_option("--fmea", args.fmea, "FMEA workbook instead of inputs.fmea");
  cmd->add_option("--netlist", args.netlist,
                  "KiCad schematic instead of inputs.netlist");
  cmd->add_option(
      "--report", args.report,
      "Write the Markdown report to this path (implies --write-report)");
  cmd->add_option("--json", args.json,
                  "Write the run artifact to this path (implies --write-json)");
  cmd->add_option("--sarif", args.sarif,
                  "Write the findings as SARIF 2.1.0 to this path "
                  "(relative to the working directory)");
  cmd->add_option("--junit", args.junit,
                  "Write the checks as JUnit XML to this path "
                  "(relative to the working directory)");
  cmd->add_flag("--write-report", args.write_report,
                "Write the Markdown report to output.report");
  cmd->add_flag("--write-json", args.write_json,
                "Write the run artifact to output.json");
  cmd->add_flag("--compare-latest", args.compare_latest,
                "Compare the findings with the previous run");
  cmd->add_flag("--strict-no-waiver", args.strict_no_waiver,
                "Ignore all waivers");
  cmd->add_flag(
      "--strict-version", args.strict_version,
      "A PASS becomes WARN when the compared runs' schema versions differ");
  cmd->add_option("--trace-detail", args.trace_detail,
                  "Decision trace detail: summary, standard, detailed")
      ->check(CLI::IsMember({"summary", "standard", "detailed"}))
      ->capture_default_str();
  cmd->add_option(
         "--fail-on", args.fail_on,
         "Lowest verdict that gives a non-zero exit: warn, conditional, fail")
      ->check(CLI::IsMember({"warn", "conditional", "fail"}))
      ->capture_default_str();
  cmd->add_flag(
      "--fail-on-new-errors", args.fail_on_new_errors,
      "FAIL when the comparison finds a new error (implies --compare-latest)");
  // Runs inside app.parse once the options are filled in; the status travels through exit_status()
  // to main.
  cmd->callback([] { exit_status() = run_check(args); });
}

}  // namespace tarven::cli
