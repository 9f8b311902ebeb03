/*
 * Starts a web browser on a URL by trying command lines until one of them can be launched.
 * open_in_browser reads BROWSER, browser_commands turns it and the system fallbacks into argument
 * lists with the URL filled in, and spawn_detached launches them in turn. The first successful
 * start ends the search, whatever that program does afterwards.
 */
#include "gui_app/browser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "util/log.h"

extern char** environ;

namespace tarven::gui {
namespace {

std::vector<std::string> split_words(const std::string& command) {
  std::istringstream in(command);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::vector<std::string> with_url(std::vector<std::string> words,
                                  const std::string& url) {
  bool placed = false;
  for (std::string& word : words) {
    // The search resumes behind the inserted URL, so a "%s" within the URL itself is not replaced
    // again, which would loop forever.
    for (auto at = word.find("%s"); at != std::string::npos;
         at = word.find("%s", at + url.size())) {
      word.replace(at, 2, url);
      placed = true;
    }
  }
  if (!placed) words.push_back(url);
  return words;
}

// Starts the command without a shell, so nothing in the URL or the variable
// is ever interpreted; the child is reaped in the background.
bool spawn_detached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // The error number is the return value, not errno. The pointers in args borrow from argv, which
  // must hold at least the program name.
  const int rc =
      ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) {
    util::get_logger("tarven.gui_app")
        .warning("Cannot run " + argv[0] + ": " + std::strerror(rc));
    return false;
  }
  // The name is copied because the thread can outlive argv. If waitpid fails with anything but
  // EINTR, status stays 0 and nothing is logged.
  std::thread([pid, name = argv[0]] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
      util::get_logger("tarven.gui_app")
          .warning(name + " ended with status " +
                   std::to_string(WEXITSTATUS(status)));
  }).detach();
  return true;
}

}  // namespace

std::vector<std::vector<std::string>> browser_commands(
    const std::string& browser_variable, const std::string& url) {
  std::vector<std::vector<std::string>> commands;
#ifdef __APPLE__
  (void)browser_variable;
  commands.push_back({"open", url});
#else
  std::istringstream entries(browser_variable);
  for (std::string entry; std::getline(entries, entry, ':');) {
    std::vector<std::string> words = split_words(entry);
    // Blank entries are dropped, so "a::b" gives two commands and no argument list is empty.
    if (!words.empty()) commands.push_back(with_url(std::move(words), url));
  }
  commands.push_back({"xdg-open", url});
  commands.push_back({"x-www-browser", url});
#endif
  return commands;
}

bool open_in_browser(const std::string& url) {
  const char* browser = std::getenv("BROWSER");
  for (const auto& argv : browser_commands(browser ? browser : "", url))
    if (spawn_detached(argv)) return true;
  return false;
}

}  // namespace tarven::gui
