#include "util/project_path.h"

#include <stdexcept>
#include <system_error>

namespace tarven::util {
namespace fs = std::filesystem;

namespace {

// Whether `path` is `base` or lies below it; both are canonical.
bool is_within(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

}  // namespace

fs::path resolve_inside_project(const fs::path& root,
                                const std::string& configured,
                                const std::string& key) {
  const fs::path given(configured);
  const fs::path base = fs::weakly_canonical(fs::absolute(root));
  // Links are followed as the write would follow them, so a link inside the
  // project that points out of it counts as outside.
  const fs::path target =
      fs::weakly_canonical(given.is_absolute() ? given : base / given);
  const auto refuse = [&](const std::string& why) {
    return std::invalid_argument(key +
                                 " in .tarven.yml must stay inside the "
                                 "project folder" +
                                 why + ": " + configured);
  };
  if (!is_within(target, base) || target == base) throw refuse("");
  // What is still a link after that points nowhere yet; the write would
  // create whatever it names, so it counts as outside too.
  for (fs::path part = target; part != base; part = part.parent_path()) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(part, ec))) throw refuse("");
  }
  if (is_within(target, base / ".tarven"))
    throw refuse(" and out of its state folder .tarven");
  return target;
}

}  // namespace tarven::util
