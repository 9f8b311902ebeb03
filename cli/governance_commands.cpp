// tarven audit verify and tarven rules: the audit chain and the rule
// weights of a project, for CI logs and for people at a terminal.

#include <cstdio>
#include <iostream>

#include "app/audit_verification.h"
#include "app/rules_listing.h"
#include "commands.h"
#include "governance/audit.h"

namespace tarven::cli {
namespace {

// Returns 0 only for a valid log. A broken log and a check that could not run both give 1; they
// differ in the stream, standard output for findings and standard error for the failure.
int verify_audit(const std::string& project_dir) {
  app::AuditVerification verification;
  try {
    verification = app::verify_audit_log(project_dir);
  } catch (const std::exception& e) {
    std::cerr << "tarven audit verify: " << e.what() << "\n";
    return 1;
  }
  const long long total = verification.total_events;
  if (verification.valid) {
    std::cout << "valid (" << total << " events)\n";
    return 0;
  }
  // Details come first and the count last, so a log ends with a line such as "invalid (12 events,
  // 2 errors)".
  for (const std::string& error : verification.errors)
    std::cout << error << "\n";
  std::cout << "invalid (" << total << " events, " << verification.errors.size()
            << " errors)\n";
  return 1;
}

int print_rules(const std::string& project_dir) {
  const Json listing = app::rules_listing(project_dir);
  // The header and the rows below must keep the same column widths. Longer names are not cut; they
  // push the rest of their row to the right.
  std::printf("%-24s %-14s %-8s %6s  %s\n", "RULE", "CATEGORY", "SEVERITY",
              "WEIGHT", "ENABLED");
  for (const Json& rule : listing["rules"])
    std::printf("%-24s %-14s %-8s %6lld  %s\n",
                rule["rule_id"].get<std::string>().c_str(),
                rule["category"].get<std::string>().c_str(),
                rule["severity"].get<std::string>().c_str(),
                rule["weight"].get<long long>(),
                rule["enabled"].get<bool>() ? "yes" : "no");
  std::printf("%lld of %lld rules enabled\n",
              listing["enabled_count"].get<long long>(),
              listing["total"].get<long long>());
  return 0;
}

}  // namespace

void add_governance_commands(CLI::App& app) {
  static std::string audit_dir = ".";
  auto* audit = app.add_subcommand("audit", "The project's audit log");
  // A plain "tarven audit" is a usage error, as one subcommand is required.
  audit->require_subcommand(1);
  auto* verify = audit->add_subcommand(
      "verify",
      "Verify the audit log's hash chain; exit 0 when valid, 1 when not");
  verify->add_option("PROJECT_DIR", audit_dir, "Project folder")
      ->capture_default_str();
  verify->callback([] { exit_status() = verify_audit(audit_dir); });

  // Empty rather than "." as for the audit: without a folder the listing shows the default
  // weights.
  static std::string rules_dir;
  auto* rules = app.add_subcommand(
      "rules", "List the consistency rules with the project's weights");
  rules->add_option("PROJECT_DIR", rules_dir,
                    "Project folder (default weights without one)");
  rules->callback([] { exit_status() = print_rules(rules_dir); });
}

}  // namespace tarven::cli
