#pragma once

// Where the running program finds the data files it ships with (the UI
// bundle, the default change rules). An installed copy reads them from
// `<prefix>/share/tarven` beside its `<prefix>/bin`, so it keeps working once
// the source tree is gone; the build tree's own copy reads the source tree,
// so that edits show without installing.

#include <filesystem>
#include <vector>

namespace tarven::util {

struct Layout {
  // Every copy but the one in the build tree's bin folder, such as one put
  // in place by `cmake --install`.
  bool shipped = false;
  std::filesystem::path data_dir;    // <exe folder>/../share/tarven
  std::filesystem::path source_dir;  // the tree the program was built from
};

// The layout of the running executable (/proc/self/exe); the build tree's
// bin folder and the source tree are compiled in.
Layout detect_layout();

// Shipped exactly when the executable's folder is not build_bin_dir; the
// data folder lies at a fixed place relative to the executable.
Layout detect_layout(const std::filesystem::path& executable,
                     const std::filesystem::path& build_bin_dir,
                     const std::filesystem::path& source_dir);

// The places a data file is looked for, in order: `installed` under the
// data folder (shipped copies only), then `in_source` under the source tree.
std::vector<std::filesystem::path> data_candidates(
    const Layout& layout, const std::filesystem::path& installed,
    const std::filesystem::path& in_source);

// The first of data_candidates that exists; empty when none does.
std::filesystem::path find_data(const Layout& layout,
                                const std::filesystem::path& installed,
                                const std::filesystem::path& in_source);

}  // namespace tarven::util
