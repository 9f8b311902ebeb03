// Project folders received from someone else: inputs and state files that
// are named pipes or devices, and symbolic links planted in .tarven/. Each is
// refused with an error that names it, nothing blocks, and nothing is
// written outside the project.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "app/gate_check.h"
#include "app/waiver_service.h"
#include "governance/audit.h"
#include "state/store.h"
#include "support/temp_dir.h"
#include "util/file.h"
#include "util/log.h"
#include "util/state_folder.h"

namespace tarven::api {
namespace {
namespace fs = std::filesystem;

const char* kConfig =
    "project:\n  name: regulator-board\ninputs:\n  bom: bom.csv\n"
    "  fmea: dfmea.xlsx\n  netlist: board.kicad_sch\n";
const char* kBom = "Reference,Value\nR1,10k\nR9,0R\n";

// A failing refusal must not turn into a hang: the whole test ends when a
// read blocks.
class Deadline {
 public:
  Deadline() { ::alarm(60); }
  ~Deadline() { ::alarm(0); }
};

class HostileProject : public ::testing::Test {
 protected:
  HostileProject() {
    util::log_silence(true);
    fs::create_directories(root());
    fs::create_directories(elsewhere());
    std::ofstream(root() / ".tarven.yml") << kConfig;
    std::ofstream(root() / "bom.csv") << kBom;
    fs::copy_file(testing::shared_fixtures() / "xlsx" / "fmea_basic_en.xlsx",
                  root() / "dfmea.xlsx");
    fs::copy_file(testing::shared_fixtures() / "kicad" /
                      "power_regulator.kicad_sch",
                  root() / "board.kicad_sch");
    std::ofstream(elsewhere() / "victim.txt") << "keep me";
  }
  ~HostileProject() override { util::log_silence(false); }

  fs::path root() const { return dir_.path() / "project"; }
  fs::path tarven() const { return root() / ".tarven"; }
  // A folder outside the project that a planted link points at.
  fs::path elsewhere() const { return dir_.path() / "elsewhere"; }

  std::map<std::string, std::string> elsewhere_files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(elsewhere()))
      files[fs::relative(entry.path(), elsewhere()).string()] =
          entry.is_regular_file() ? util::read_file(entry.path()) : "<folder>";
    return files;
  }

  // The message of the check's failure, "" when it succeeded.
  std::string check_error() const {
    const Deadline deadline;
    try {
      app::run_gate_check(root());
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  testing::TempDir dir_;
};

void make_fifo(const fs::path& path) {
  fs::remove(path);
  ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600)) << path;
}

TEST_F(HostileProject, InputsThatAreNotRegularFilesAreRefusedBeforeReading) {
  const std::string pipe = "not a regular file: a named pipe";
  struct Case {
    const char* planted;
    std::string error;
  };
  const Case cases[] = {
      {".tarven.yml", "Config load failed: Cannot read config file: " + pipe +
                          ": " + (root() / ".tarven.yml").string()},
      {"bom.csv", "Input parsing failed: filesystem error: cannot open file: " +
                      pipe + " [" + (root() / "bom.csv").string() + "]"},
      {"dfmea.xlsx",
       "Input parsing failed: " + (root() / "dfmea.xlsx").string() +
           ": Failed to open FMEA Excel: cannot read the zip container: " + pipe},
      {"board.kicad_sch",
       "Input parsing failed: filesystem error: cannot open file: " + pipe +
           " [" + (root() / "board.kicad_sch").string() + "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.planted);
    const fs::path path = root() / c.planted;
    const fs::path saved = dir_.path() / "saved";
    fs::rename(path, saved);
    make_fifo(path);
    EXPECT_EQ(c.error, check_error());
    fs::remove(path);
    fs::rename(saved, path);
  }
  EXPECT_EQ("", check_error());
}

TEST_F(HostileProject, DevicesAndSocketsAreRefusedLikePipes) {
  // /dev/zero would never end; a socket cannot be opened at all.
  const fs::path socket_path = dir_.path() / "s";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                socket_path.c_str());
  ASSERT_EQ(
      0, ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address));
  const Deadline deadline;
  EXPECT_EQ("not a regular file: a device", [] {
    try {
      util::read_file("/dev/zero");
    } catch (const fs::filesystem_error& e) {
      return e.code().message();
    }
    return std::string("read");
  }());
  try {
    util::read_file(socket_path);
    ADD_FAILURE() << "socket read";
  } catch (const fs::filesystem_error& e) {
    EXPECT_NE(std::string::npos,
              std::string(e.what()).find(socket_path.string()));
  }
  ::close(sock);
}

TEST_F(HostileProject, AuditLogThatIsAPipeNeitherBlocksNorTakesLines) {
  fs::create_directories(tarven());
  make_fifo(tarven() / governance::AUDIT_FILENAME);
  // Audit writes never stop a check: it is filed, the two events are not.
  EXPECT_EQ("", check_error());
  EXPECT_EQ(1u, state::StateStore(root()).list_runs().size());
  const Deadline deadline;
  try {
    governance::AuditLogger(root()).verify_chain();
    ADD_FAILURE() << "a pipe verified";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ("not a regular file: a named pipe", e.code().message());
  }
}

// Each link points into the folder outside; whatever the operation answers,
// that folder keeps exactly what it held.
TEST_F(HostileProject, LinksPlantedInTheStateFolderRedirectNoWrite) {
  struct Case {
    const char* link;     // below the project folder
    const char* target;   // below the folder outside
    const char* refused;  // the state folder named in the refusal, "" for none
    std::function<void(const fs::path&)> operation;
  };
  const auto check = [](const fs::path& root) { app::run_gate_check(root); };
  const auto waiver = [](const fs::path& root) {
    app::WaiverService(root).create_waiver({.check_id = "COVERAGE_GAP",
                                            .entity_id = "R9",
                                            .approved_by = "alice",
                                            .rationale = "prototype"});
  };
  const Case cases[] = {
      {".tarven", "", ".tarven", check},
      {".tarven/runs", "", ".tarven/runs", check},
      {".tarven/baselines", "", ".tarven/baselines", check},
      {".tarven/waivers", "", ".tarven/waivers", waiver},
      // Refused files are passed over by the audit and trace writers, which
      // never stop a check; the run itself is filed.
      {".tarven/audit", "", "", check},
      {".tarven/audit.jsonl", "victim.txt", "", check},
      {".tarven/.lock", "new-lock", "", check},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    fs::remove_all(tarven());
    const fs::path link = root() / c.link;
    fs::create_directories(link.parent_path());
    fs::create_symlink(elsewhere() / c.target, link);
    const auto before = elsewhere_files();
    std::string error;
    try {
      c.operation(root());
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (*c.refused) {
      EXPECT_NE(std::string::npos, error.find("Refusing to use state folder " +
                                              (root() / c.refused).string() +
                                              ": it is a symbolic link"))
          << error;
    } else {
      EXPECT_EQ("", error);
      EXPECT_TRUE(fs::is_symlink(link));
    }
    EXPECT_EQ(before, elsewhere_files());
  }
}

TEST_F(HostileProject, LinkedStateFilesAreNotReadThrough) {
  state::StateStore store(root());
  store.init();
  std::ofstream(elsewhere() / "manifest.json") << R"({"runs": {}})";
  fs::remove(store.manifest_path());
  fs::create_symlink(elsewhere() / "manifest.json", store.manifest_path());
  try {
    store.load_manifest();
    ADD_FAILURE() << "read through a link";
  } catch (const state::StateStoreError& e) {
    EXPECT_NE(std::string::npos,
              std::string(e.what()).find(
                  "a symbolic link, which the state folder never follows"))
        << e.what();
  }
}

}  // namespace
}  // namespace tarven::api
