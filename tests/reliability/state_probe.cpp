// state_probe: checks a project's state folder after a crash or after several
// processes worked on it, with the system's own readers.
//
//   state_probe PROJECT_DIR [--ids FILE] [--torn-ok] [--rebuild]
//
// Always: every file under .tarven/ but the lock, the audit log and
// temporary files is complete JSON; every run the manifest lists has its
// artifact; the audit log chains. --torn-ok accepts a malformed audit line
// when a new segment (seq 1, empty prev_hash) follows it or it is the last.
// Without --torn-ok the chain must verify as a whole, and the runs of the
// manifest must be exactly those of the "gate.check.success" events.
// --ids FILE: lines "<kind> <id>" (run, waiver, signoff, comment) the
// clients were given; none may repeat and each must be on disk.
// --rebuild: rebuild_index must list every run file.
// Prints one line of figures; exit status 0 when everything holds, 1 if not.

#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "governance/audit.h"
#include "state/store.h"
#include "util/file.h"
#include "util/json_io.h"
#include "util/log.h"

namespace fs = std::filesystem;
using tarven::Json;

namespace {

std::vector<std::string> problems;

void problem(const std::string& text) { problems.push_back(text); }

bool is_temporary(const std::string& name) {
  return name.size() > 4 && name.substr(name.size() - 4) == ".tmp";
}

struct FileFigures {
  std::size_t json_files = 0;
  std::size_t temporary = 0;
};

FileFigures check_files(const fs::path& tarven_dir) {
  FileFigures figures;
  for (const auto& entry : fs::recursive_directory_iterator(tarven_dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (name == ".lock" || name == "audit.jsonl") continue;
    if (is_temporary(name)) {
      ++figures.temporary;  // A crash before the rename leaves these; no
      continue;             // reader ever takes them for a record.
    }
    ++figures.json_files;
    if (!tarven::util::read_json_file(entry.path()))
      problem("not complete JSON: " + entry.path().string());
  }
  return figures;
}

struct AuditFigures {
  std::size_t events = 0;
  std::size_t segments = 0;
  std::size_t torn = 0;
  std::multiset<std::string> success_runs;
};

// Walks the log line by line: every event links to the one before, except
// that a malformed line may be followed by a fresh segment.
AuditFigures check_audit(const fs::path& root, bool torn_ok) {
  AuditFigures figures;
  const fs::path path = root / ".tarven" / tarven::governance::AUDIT_FILENAME;
  if (!fs::exists(path)) return figures;
  std::istringstream in(tarven::util::read_file(path));
  std::optional<tarven::governance::AuditEvent> previous;
  bool after_torn = false;
  std::size_t line_no = 0;
  for (std::string line; std::getline(in, line);) {
    ++line_no;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    tarven::governance::AuditEvent event;
    try {
      event = tarven::governance::AuditEvent::from_dict(
          tarven::util::parse_json(line));
    } catch (const std::exception& e) {
      ++figures.torn;
      if (!torn_ok) problem("malformed audit line " + std::to_string(line_no));
      after_torn = true;
      continue;
    }
    ++figures.events;
    const bool fresh = event.seq == 1 && event.prev_hash.empty();
    if (fresh) ++figures.segments;
    if (after_torn && !fresh)
      problem("audit line " + std::to_string(line_no) +
              " after a malformed line does not start a segment");
    if (!fresh && !after_torn) {
      if (!previous || event.seq != previous->seq + 1 ||
          event.prev_hash != previous->compute_hash())
        problem("audit line " + std::to_string(line_no) + " (seq " +
                std::to_string(event.seq) + ") breaks the chain");
    }
    if (event.action == "gate.check.success" &&
        event.context.contains("run_id"))
      figures.success_runs.insert(event.context["run_id"].get<std::string>());
    previous = event;
    after_torn = false;
  }
  if (!torn_ok && figures.segments > 1)
    problem("audit log has several segments");
  if (!torn_ok) {
    const auto verification =
        tarven::governance::AuditLogger(root).verify_chain();
    for (const std::string& error : verification.errors)
      problem("audit: " + error);
  }
  return figures;
}

std::set<std::string> run_files(const fs::path& runs_dir) {
  std::set<std::string> ids;
  if (!fs::is_directory(runs_dir)) return ids;
  for (const auto& entry : fs::directory_iterator(runs_dir)) {
    if (entry.path().extension() != ".json") continue;
    if (tarven::util::read_json_file(entry.path()))
      ids.insert(entry.path().stem().string());
  }
  return ids;
}

std::size_t check_ids(const fs::path& root, const fs::path& ids_file,
                      const tarven::state::Manifest& manifest) {
  static const std::map<std::string, std::string> folders = {
      {"run", "runs"},
      {"waiver", "waivers"},
      {"signoff", "signoffs"},
      {"comment", "comments"}};
  std::ifstream in(ids_file);
  std::set<std::pair<std::string, std::string>> seen;
  std::size_t count = 0;
  std::string kind, id;
  while (in >> kind >> id) {
    ++count;
    if (!seen.insert({kind, id}).second)
      problem(kind + " id handed out twice: " + id);
    const auto folder = folders.find(kind);
    if (folder == folders.end()) {
      problem("unknown kind " + kind);
      continue;
    }
    if (!fs::exists(root / ".tarven" / folder->second / (id + ".json")))
      problem(kind + " " + id + " has no file");
    if (kind == "run" && !manifest.runs.contains(id))
      problem("run " + id + " missing from the manifest");
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: state_probe PROJECT_DIR [--ids FILE] [--torn-ok] "
                 "[--rebuild]\n";
    return 2;
  }
  tarven::util::log_silence(true);
  const fs::path root = argv[1];
  std::optional<fs::path> ids_file;
  bool torn_ok = false;
  bool rebuild = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--ids" && i + 1 < argc)
      ids_file = argv[++i];
    else if (arg == "--torn-ok")
      torn_ok = true;
    else if (arg == "--rebuild")
      rebuild = true;
  }

  tarven::state::StateStore store(root);
  if (!fs::is_directory(store.tarven_dir())) {
    std::cout << "no state folder\n";
    return 0;
  }
  const FileFigures files = check_files(store.tarven_dir());
  std::optional<tarven::state::Manifest> loaded;
  try {
    loaded.emplace(store.load_manifest());
  } catch (const std::exception& e) {
    problem(e.what());
    loaded.emplace();
  }
  const tarven::state::Manifest& manifest = *loaded;
  for (const auto& [id, record] : manifest.runs)
    if (!store.get_run(id)) problem("listed run without artifact: " + id);

  const AuditFigures audit = check_audit(root, torn_ok);
  const std::set<std::string> on_disk = run_files(store.runs_dir());
  std::size_t unindexed = 0;
  for (const std::string& id : on_disk)
    if (!manifest.runs.contains(id)) ++unindexed;
  if (!torn_ok) {
    for (const auto& [id, record] : manifest.runs)
      if (audit.success_runs.count(id) != 1)
        problem("run " + id + " has " +
                std::to_string(audit.success_runs.count(id)) +
                " success events");
    if (audit.success_runs.size() != manifest.runs.size())
      problem("success events and manifest runs differ in number");
    if (unindexed > 0)
      problem(std::to_string(unindexed) + " run files not indexed");
  }
  const std::size_t ids = ids_file ? check_ids(root, *ids_file, manifest) : 0;

  if (rebuild) {
    const tarven::state::Manifest& rebuilt = store.rebuild_index();
    for (const std::string& id : on_disk)
      if (!rebuilt.runs.contains(id)) problem("rebuild_index lost run " + id);
  }

  std::cout << "runs " << manifest.runs.size() << ", unindexed " << unindexed
            << ", json files " << files.json_files << ", temporary "
            << files.temporary << ", audit events " << audit.events
            << ", segments " << audit.segments << ", torn lines " << audit.torn
            << ", ids " << ids << ", problems " << problems.size() << "\n";
  for (const std::string& text : problems) std::cout << "  " << text << "\n";
  return problems.empty() ? 0 : 1;
}
