/*
 * Decides from the executable's own path whether it runs from the build tree, and turns that into
 * an ordered list of places to look for a data file. A failed filesystem query leads to a
 * fallback, not an exception.
 */
#include "util/layout.h"

#ifndef TARVEN_BUILD_BIN_DIR
#define TARVEN_BUILD_BIN_DIR ""
#endif
#ifndef TARVEN_INSTALL_DATA_REL
#define TARVEN_INSTALL_DATA_REL "../share/tarven"
#endif

namespace tarven::util {

namespace fs = std::filesystem;

Layout detect_layout() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  // Without the executable's path, shipped stays false and data_dir empty, which leaves the source
  // tree as the only candidate.
  if (error) return Layout{.source_dir = TARVEN_SOURCE_DIR};
  return detect_layout(executable, TARVEN_BUILD_BIN_DIR, TARVEN_SOURCE_DIR);
}

Layout detect_layout(const fs::path& executable, const fs::path& build_bin_dir,
                     const fs::path& source_dir) {
  std::error_code error;
  const fs::path folder = executable.parent_path();
  // equivalent compares the folders themselves, not their spelling, so a symbolic link to the
  // build folder still matches. An error, such as a build folder since deleted, counts as shipped.
  const bool in_build_tree = !build_bin_dir.empty() &&
                             fs::equivalent(folder, build_bin_dir, error) &&
                             !error;
  return Layout{
      .shipped = !in_build_tree,
      .data_dir = (folder / TARVEN_INSTALL_DATA_REL).lexically_normal(),
      .source_dir = source_dir,
  };
}

std::vector<fs::path> data_candidates(const Layout& layout,
                                      const fs::path& installed,
                                      const fs::path& in_source) {
  std::vector<fs::path> candidates;
  if (layout.shipped && !layout.data_dir.empty())
    candidates.push_back(layout.data_dir / installed);
  if (!layout.source_dir.empty())
    candidates.push_back(layout.source_dir / in_source);
  return candidates;
}

fs::path find_data(const Layout& layout, const fs::path& installed,
                   const fs::path& in_source) {
  std::error_code error;
  for (const fs::path& candidate : data_candidates(layout, installed, in_source))
    if (fs::exists(candidate, error)) return candidate;
  return {};
}

}  // namespace tarven::util
