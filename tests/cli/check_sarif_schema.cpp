// Validates the SARIF file of a compared, waived check of the example board
// against the SARIF 2.1.0 JSON schema, with the Node validator in
// tests/tools/sarif. Exits 77 (skipped) when node or the validator's
// node_modules is missing, 0 when the file is valid and carries every delta
// state and the waiver, 1 otherwise.

#include <filesystem>
#include <iostream>
#include <set>
#include <string>

#include "cli/check_project.h"
#include "util/json_io.h"

namespace {

namespace fs = std::filesystem;
using tarven::Json;
using tarven::testing::CommandRun;
using tarven::testing::DemoProject;
using tarven::testing::run_command;
using tarven::testing::shell_quoted;

constexpr int SKIPPED = 77;

int fail(const std::string& why, const CommandRun& run = {}) {
  std::cerr << "check_sarif_schema: " << why << "\n" << run.out << run.err;
  return 1;
}

}  // namespace

int main() {
  const fs::path tool =
      fs::path(TARVEN_SOURCE_DIR) / "tests" / "tools" / "sarif";
  DemoProject project;
  const CommandRun node =
      run_command("node --version", project.dir(), project.dir() / "node.txt");
  if (node.status != 0) {
    std::cout << "skipped: node is not installed\n";
    return SKIPPED;
  }
  if (!fs::exists(tool / "node_modules" / "@microsoft" / "jest-sarif")) {
    std::cout << "skipped: run npm ci in " << tool.string() << "\n";
    return SKIPPED;
  }

  // First run: TP1 left out and a TP9 without FMEA row. Second run: the
  // board as shipped, so TP1 is new (and waived) and TP9 resolved.
  project.set_bom({"TP1"}, "TP9,TestPoint,,,,Spare test point,Test,1\n");
  CommandRun run = project.check();
  if (run.status != 30) return fail("first check did not FAIL", run);
  project.set_bom({});
  project.waive("COVERAGE_GAP", "TP1", "Test pad, no function in the field");
  run = project.check({"--compare-latest", "--sarif", "out/gate.sarif"});
  if (run.status != 20) return fail("second check was not CONDITIONAL", run);

  const fs::path sarif = project.dir() / "out" / "gate.sarif";
  run = run_command("node " + shell_quoted((tool / "validate.mjs").string()) +
                        " " + shell_quoted(sarif.string()),
                    project.dir(), project.dir() / "validate.txt");
  if (run.status != 0) return fail("schema validation failed", run);
  std::cout << run.out;

  const Json log = tarven::util::parse_json(tarven::util::read_file(sarif));
  std::set<std::string> states;
  bool suppressed = false;
  for (const Json& result : log["runs"][0]["results"]) {
    if (result.contains("baselineState"))
      states.insert(result["baselineState"]);
    suppressed = suppressed || result.contains("suppressions");
  }
  if (states != std::set<std::string>{"new", "unchanged", "absent"})
    return fail("not every baseline state is present");
  if (!suppressed) return fail("the waived finding has no suppression");
  std::cout << "new, unchanged and absent results and a suppression present\n";
  return 0;
}
