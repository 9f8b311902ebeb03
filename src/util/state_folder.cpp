/*
 * Looks at each folder of the state path with lstat before a store writes there, and stops the
 * write by throwing when a path is something other than a real folder.
 */
#include "util/state_folder.h"

#include <sys/stat.h>

#include <cerrno>

#include "util/file.h"

namespace tarven::util {
namespace fs = std::filesystem;

namespace {

void require_real_folder(const fs::path& folder) {
  struct stat info {};
  // lstat examines a link itself, not its target. Any failure, a missing folder included, counts
  // as acceptable here.
  if (::lstat(folder.c_str(), &info) != 0) return;
  if (S_ISLNK(info.st_mode))
    throw StateFolderError(folder, FileRefusal::SYMBOLIC_LINK);
  if (!S_ISDIR(info.st_mode))
    throw StateFolderError(folder, FileRefusal::NOT_A_FOLDER);
}

}  // namespace

StateFolderError::StateFolderError(const fs::path& folder, std::error_code why)
    : fs::filesystem_error("unsafe state folder", folder, why),
      message_("Refusing to use state folder " + folder.string() + ": it is " +
               (why == FileRefusal::SYMBOLIC_LINK
                    ? std::string("a symbolic link")
                    : why.message()) +
               "; move it aside to let the project's state be written") {}

void require_state_folder(const fs::path& tarven_dir,
                          std::initializer_list<std::string_view> subfolders) {
  // The outer folder goes first: lstat follows links in leading components, so a linked parent
  // would make its subfolders look real.
  require_real_folder(tarven_dir);
  for (const std::string_view sub : subfolders)
    require_real_folder(tarven_dir / sub);
}

void require_store_folder(const fs::path& store_dir) {
  const fs::path parent = store_dir.parent_path();
  // A bare relative name has an empty parent, leaving nothing above it to check.
  if (!parent.empty()) require_real_folder(parent);
  require_real_folder(store_dir);
}

}  // namespace tarven::util
