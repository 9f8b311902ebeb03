/*
 * Checks atomic_write_file against a real file system: the content and mode it leaves, what
 * survives a failed write, and how links and pipes are treated. Each test works in its own
 * temporary folder and then looks at the whole folder or at the link's two ends, because a stray
 * temporary file or a write to the wrong place would not show in the target's text alone.
 */
#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/file.h"

namespace tarven::util {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  // Directory order is unspecified, so sorting makes the lists comparable. Names starting with a
  // dot are listed too, which lets the tests see hidden temporary files.
  std::sort(names.begin(), names.end());
  return names;
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(0, ::stat(path.c_str(), &st));
  return st.st_mode & 0777u;
}

// Sets the umask for one test and puts the old one back.
class Umask {
 public:
  // umask() sets the new mask and returns the old one in a single call. The mask belongs to the
  // whole process, so it must be put back before other tests create files.
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(AtomicWriteFile, ReplacesTheWholeFileWithTheModeAskedFor) {
  const Umask umask(022);
  testing::TempDir dir;
  struct Case {
    const char* name;
    mode_t mode;
    unsigned expected;
  };
  const Case cases[] = {
      {"store.json", OWNER_ONLY, 0600u},
      {"report.md", USER_FILE, 0644u},  // umask applies, as for open(2)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir.path() / "out" / c.name;
    atomic_write_file(target, std::string(100000, 'x'), c.mode);
    // The second text is far shorter than the first 100000 bytes, so overwriting without
    // truncation would leave a tail of x.
    atomic_write_file(target, "short", c.mode);
    EXPECT_EQ("short", read_file(target));
    EXPECT_EQ(c.expected, mode_of(target));
  }
  EXPECT_EQ((std::vector<std::string>{"report.md", "store.json"}),
            names_in(dir.path() / "out"));
}

TEST(AtomicWriteFile, AFailureKeepsTheOldTargetAndNoTemporaryFile) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "occupied";
  fs::create_directories(target /
                         "child");  // a non-empty folder cannot be replaced
  EXPECT_THROW(
      atomic_write_file(target, "text", USER_FILE, {.temp_prefix = ".t_"}),
      fs::filesystem_error);
  // A leftover temporary file would appear here as a second name starting with ".t_".
  EXPECT_EQ(std::vector<std::string>{"occupied"}, names_in(dir.path()));
  EXPECT_TRUE(fs::is_directory(target / "child"));
}

TEST(AtomicWriteFile, LinksAreFollowedOnlyWhenAsked) {
  testing::TempDir dir;
  const fs::path real = dir.write("shared/report.md", "old");
  const fs::path link = dir.path() / "report.md";
  fs::create_symlink(real, link);

  atomic_write_file(link, "followed", USER_FILE, {.links = Links::FOLLOW});
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ("followed", read_file(real));

  // Inside the state folder a planted link is replaced, never written through.
  atomic_write_file(link, "replaced", OWNER_ONLY);
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ("replaced", read_file(link));
  // The file behind the link still holds the first text, so the second write did not pass through
  // it.
  EXPECT_EQ("followed", read_file(real));
}

TEST(AtomicWriteFile, AUserNamedPipeIsWrittenInPlace) {
  testing::TempDir dir;
  const fs::path fifo = dir.path() / "out.fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  // The reader end is opened non-blocking first so the writer never waits.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  atomic_write_file(fifo, "through the pipe", USER_FILE,
                    {.links = Links::FOLLOW});
  char buffer[64] = {};
  const ssize_t n = ::read(reader, buffer, sizeof buffer);
  ::close(reader);
  // read() gives -1 on failure; taking that as length 0 makes the comparison fail cleanly instead
  // of building a string of a huge size.
  EXPECT_EQ("through the pipe", std::string(buffer, n > 0 ? n : 0));
  EXPECT_EQ(std::vector<std::string>{"out.fifo"}, names_in(dir.path()));
}

}  // namespace
}  // namespace tarven::util
