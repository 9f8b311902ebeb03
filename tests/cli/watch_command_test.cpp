// tarven watch as a user runs it: the first check, one line per check, and a
// clean end on Ctrl-C.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tarven::testing {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs tarven watch as a child process whose standard output and standard error share one pipe, so
// output_ holds both in the order written. The destructor ends a child that no test has waited
// for.
class WatchProcess {
 public:
  explicit WatchProcess(const fs::path& project) {
    int out[2];
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and a constructor
    // does not allow that.
    EXPECT_EQ(0, ::pipe(out));
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(out[1], STDERR_FILENO);
      ::close(out[0]);
      ::execl(TARVEN_EXE, TARVEN_EXE, "watch", project.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent has just closed its write end; otherwise read would never report the end of the
    // output after the child exits.
    fd_ = out[0];
  }
  ~WatchProcess() {
    // A negative status_ means the child was not yet waited for. Once it was, its pid may belong
    // to another process and must not be signalled. The test of pid_ covers a failed fork, as kill
    // with -1 addresses every process it may signal.
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(fd_);
  }

  // Reads until the output holds text; false after 30 s or at its end.
  bool wait_for(const std::string& text) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // Searches all output so far, so a text split over two reads is found, and one that came
    // earlier matches at once without waiting for a second occurrence.
    while (output_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
      // Each poll gets only the time left, so steady output without the text cannot stretch the
      // limit.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  int interrupt_and_wait() {
    ::kill(pid_, SIGINT);
    return wait_exit();
  }

  // Call once per child: the exit status can be collected a single time.
  int wait_exit() {
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    // Death by a signal becomes 128 plus its number, as in a shell: SIGINT, 2, would give 130. The
    // 0 expected after an interrupt therefore proves that the program handled the signal.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    wait_for("\x01");  // never printed: reads what is left up to the end
    return status_;
  }

  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int status_ = -1;
  std::string output_;
};

TEST(WatchCommand, ChecksAtStartAndOnEachChangeAndEndsOnCtrlC) {
  TempDir project;
  for (const char* name :
       {".tarven.yml", "bom.csv", "dfmea.xlsx", "sensor_node.kicad_sch"})
    fs::copy_file(fs::path(TARVEN_SOURCE_DIR) / "examples" / "demo-project" /
                      name,
                  project.path() / name);
  WatchProcess watch(project.path());
  ASSERT_TRUE(watch.wait_for("no earlier run to compare with"))
      << watch.output();
  EXPECT_NE(std::string::npos,
            watch.output().find("watching .tarven.yml, bom.csv, dfmea.xlsx, "
                                "sensor_node.kicad_sch"))
      << watch.output();

  // Written only after the first check has reported, so this is a change during watching. The
  // failed check must not end the process, which the interrupt below still finds running.
  project.write("bom.csv", "not a bom\n");
  ASSERT_TRUE(watch.wait_for("check failed: Input parsing failed: "))
      << watch.output();
  EXPECT_EQ(0, watch.interrupt_and_wait()) << watch.output();
  EXPECT_NE(std::string::npos, watch.output().find("watch ended"))
      << watch.output();
}

TEST(WatchCommand, AFolderThatIsNotThereEndsWithStatus1) {
  TempDir dir;
  const fs::path missing = dir.path() / "nowhere";
  WatchProcess watch(missing);
  EXPECT_TRUE(watch.wait_for("tarven watch: Project root does not exist: " +
                             missing.string()))
      << watch.output();
  // No signal is sent here; the command has to end by itself.
  EXPECT_EQ(1, watch.wait_exit());
}

}  // namespace
}  // namespace tarven::testing
