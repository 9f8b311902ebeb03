#pragma once

// Test helpers for `tarven check` run as a user would: a copy of the example
// project in a temporary folder, the built executable started in a chosen
// working directory, and waivers filed through the waiver store.

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/file.h"
#include "waiver/store.h"

namespace tarven::testing {

struct CommandRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string shell_quoted(const std::string& arg) {
  std::string out = "'";
  for (char c : arg)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs command through the shell in cwd; standard output and standard error
// are kept apart.
inline CommandRun run_command(const std::string& command,
                              const std::filesystem::path& cwd,
                              const std::filesystem::path& err_file) {
  const std::string line = "cd " + shell_quoted(cwd.string()) + " && " +
                           command + " 2>" + shell_quoted(err_file.string());
  CommandRun run;
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    run.out.append(buffer, n);
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::error_code ec;
  if (std::filesystem::exists(err_file, ec))
    run.err = util::read_file(err_file);
  return run;
}

// The example board in <temp>/project; the temporary folder itself is the
// working directory of every run.
class DemoProject {
 public:
  DemoProject() {
    std::filesystem::copy(std::filesystem::path(TARVEN_SOURCE_DIR) /
                              "examples" / "demo-project",
                          root(), std::filesystem::copy_options::recursive);
    std::filesystem::remove_all(root() / ".tarven");
    original_bom_ = util::read_file(root() / "bom.csv");
  }

  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path root() const { return dir_.path() / "project"; }

  // The BOM as shipped, less the lines of these references, plus extra lines.
  void set_bom(const std::vector<std::string>& drop,
               const std::string& extra_lines = "") const {
    std::istringstream in(original_bom_);
    std::string text, line;
    while (std::getline(in, line)) {
      bool dropped = false;
      for (const std::string& ref : drop)
        dropped = dropped || line.rfind(ref + ",", 0) == 0;
      if (!dropped) text += line + "\n";
    }
    dir_.write("project/bom.csv", text + extra_lines);
  }

  void append_config(const std::string& yaml) const {
    std::ofstream(root() / ".tarven.yml", std::ios::app) << yaml;
  }

  // An entity waiver valid for every baseline.
  std::string waive(
      const std::string& check_id, const std::string& entity_id,
      const std::string& rationale = "Accepted for this review") const {
    waiver::WaiverStore store(root() / ".tarven" / "waivers");
    return store
        .create({.check_id = check_id,
                 .entity_id = entity_id,
                 .rationale = rationale,
                 .approved_by = "Q. Engineer"})
        .waiver_id;
  }

  // tarven with these arguments, from the temporary folder.
  CommandRun tarven(const std::vector<std::string>& args) const {
    std::string command = shell_quoted(TARVEN_EXE);
    for (const std::string& arg : args) command += " " + shell_quoted(arg);
    return run_command(command, dir(), dir() / "stderr.txt");
  }

  // tarven check of the project folder.
  CommandRun check(std::vector<std::string> args = {}) const {
    args.insert(args.begin(), {"check", "project"});
    return tarven(args);
  }

 private:
  TempDir dir_;
  std::string original_bom_;
};

}  // namespace tarven::testing
