// tarven change-check: an old and a new BOM and FMEA compared into diff
// events, checked against the change rules and decided PASS, WARN or FAIL.

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/revision_compare.h"
#include "change_rules/report.h"
#include "commands.h"
#include "output_file.h"
#include "models/canonical.h"
#include "reporters/change_markdown.h"
#include "util/errors.h"
#include "util/text.h"

namespace tarven::cli {
namespace {

namespace fs = std::filesystem;

// Filled by the command-line parser. An empty string stands for an option that was not given,
// which is what the later tests on these fields rely on.
struct ChangeCheckOptions {
  std::string old_bom;
  std::string new_bom;
  std::string old_fmea;
  std::string new_fmea;
  std::string rules;
  std::string output;
  std::string markdown;
  bool allow_missing = false;
};

// A side that was left out is compared as empty only on request, so that a
// mistyped command line never passes as "everything was added".
void require_sides(const ChangeCheckOptions& o) {
  // With the flag set, empty paths go on to run_change_check as they are, and side_label names
  // them in the Markdown report.
  if (o.allow_missing) return;
  // The order here decides which option is reported, because the first empty one throws: with both
  // BOMs missing, the message names --old-bom only.
  const std::pair<const char*, const std::string*> sides[] = {
      {"--old-bom", &o.old_bom},
      {"--new-bom", &o.new_bom},
      {"--old-fmea", &o.old_fmea},
      {"--new-fmea", &o.new_fmea}};
  for (const auto& [name, value] : sides) {
    if (value->empty()) {
      throw CLI::RequiredError(
          std::string(name) +
              " is required (or pass --allow-missing to compare a missing "
              "side as empty)",
          CLI::ExitCodes::RequiredError);
    }
  }
}

// The caller pads the label to seven characters, so that ERROR and WARNING lines keep their rule
// ids in the same column.
void print_results(std::ostream& out, const char* label,
                   const std::vector<models::RuleResult>& results) {
  for (const models::RuleResult& r : results) {
    // Entity ids and messages carry BOM and FMEA text: no escape sequence
    // of theirs may reach the terminal.
    out << label << " [" << util::escape_controls(r.rule_id) << "] "
        << util::escape_controls(r.entity_id) << ": "
        << util::escape_controls(r.message) << "\n";
    if (!r.recommended_action.empty()) {
      // Eight spaces match the seven-character label and the blank after it, which puts the action
      // under the opening bracket of its finding.
      out << "        Action: " << util::escape_controls(r.recommended_action)
          << "\n";
    }
  }
}

void print_summary(std::ostream& out, const models::GateResult& result) {
  out << "Change check: " << models::to_string(result.verdict) << "\n"
      << "Diff events: " << result.diff_summary.size()
      << "   Errors: " << result.errors.size()
      << "   Warnings: " << result.warnings.size() << "\n";
  print_results(out, "ERROR  ", result.errors);
  print_results(out, "WARNING", result.warnings);
}

// "bom.csv and dfmea.xlsx" for the Markdown report's revision lines.
std::string side_label(const std::string& bom, const std::string& fmea) {
  if (bom.empty() && fmea.empty()) return "nothing (compared as empty)";
  // At least one name is present here, so this returns the only one given, without the joining
  // word.
  if (bom.empty() || fmea.empty()) return bom.empty() ? fmea : bom;
  return bom + " and " + fmea;
}

// Returns the exit status that belongs to the verdict. A FAIL is therefore a normal return, while
// an unreadable input or a failed write has to arrive as an exception for the callback to turn it
// into status 1.
int run_change_check(const ChangeCheckOptions& o) {
  std::optional<fs::path> rules_path;
  // Stays unset without --rules, so that the callee can tell "no file chosen" from a path.
  if (!o.rules.empty()) rules_path = o.rules;
  const models::GateResult result = app::run_change_check(
      o.old_bom, o.new_bom, o.old_fmea, o.new_fmea, rules_path);

  // With the report on standard output the summary moves to standard error,
  // so the output stays one JSON document.
  const bool report_to_stdout = o.output == "-";
  // Printed before any report file is written, so the verdict and findings are still shown if
  // writing one throws.
  print_summary(report_to_stdout ? std::cerr : std::cout, result);
  if (report_to_stdout) {
    std::cout << change_rules::format_json(result) << "\n";
  } else if (!o.output.empty()) {
    write_output_file(o.output, change_rules::format_json(result),
                      "change report");
    std::cout << "Report: " << o.output << "\n";
  }
  // Independent of --output: both reports can be written in one run, from the same result. The
  // confirmation line follows the summary's stream, to keep standard output pure JSON when the
  // report goes there.
  if (!o.markdown.empty()) {
    write_output_file(
        o.markdown,
        reporters::format_change_markdown(
            result, {.old_label = side_label(o.old_bom, o.old_fmea),
                     .new_label = side_label(o.new_bom, o.new_fmea)}),
        "change report");
    (report_to_stdout ? std::cerr : std::cout)
        << "Markdown report: " << o.markdown << "\n";
  }
  return models::exit_code(result.verdict);
}

}  // namespace

void add_change_check_command(CLI::App& app) {
  auto* cmd = app.add_subcommand(
      "change-check",
      "Compare an old and a new BOM and FMEA against the change rules; exit "
      "status 0 PASS, 10 WARN, 30 FAIL, 1 when an input or the rule file "
      "cannot be read");
  // The parser keeps references to these fields and fills them after this function has returned.
  // The callback's copy of the shared pointer keeps them alive until then; a local struct would
  // leave the references dangling.
  auto options = std::make_shared<ChangeCheckOptions>();
  cmd->add_option("--old-bom", options->old_bom, "BOM CSV before the change");
  cmd->add_option("--new-bom", options->new_bom, "BOM CSV after the change");
  cmd->add_option("--old-fmea", options->old_fmea,
                  "FMEA workbook (XLSX) before the change");
  cmd->add_option("--new-fmea", options->new_fmea,
                  "FMEA workbook (XLSX) after the change");
  cmd->add_option(
      "--rules", options->rules,
      "Change-rule YAML file (default: the installed default.yaml)");
  cmd->add_option("--output", options->output,
                  "Write the JSON change report to this file ('-' for "
                  "standard output)");
  cmd->add_option("--markdown", options->markdown,
                  "Also write the change report as Markdown to this file");
  cmd->add_flag("--allow-missing", options->allow_missing,
                "Compare a BOM or FMEA side that is not given as empty");
  cmd->callback([options] {
    // Stands outside the try block on purpose: CLI::RequiredError must reach the parser and be
    // handled as a usage error. Inside, the handler below would catch it as a std::exception and
    // report status 1.
    require_sides(*options);
    try {
      // The callback returns nothing, so the verdict's code is handed on through exit_status().
      exit_status() = run_change_check(*options);
    } catch (const std::exception& e) {
      // Error text is escaped like the findings, so control characters in it do not reach the
      // terminal. Status 1 stays distinct from the 10 and 30 of WARN and FAIL, which lets a
      // calling script tell a check that could not run from one that found problems.
      std::cerr << "tarven change-check: " << util::escape_controls(e.what())
                << "\n";
      exit_status() = 1;
    }
  });
}

}  // namespace tarven::cli
