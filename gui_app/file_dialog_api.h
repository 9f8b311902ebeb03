#pragma once

// The dialog bridge the window hands to the page as `window.tarven_bridge`:
// four dialog operations and one that opens an input file in the desktop's
// program for it, each answering a path or nothing. The dialogs themselves
// come from a DialogProvider, so everything but the native widgets can be
// exercised without a display.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/errors.h"

namespace tarven::gui {

// A label and its name patterns, shown as "Label (*.a;*.b)".
struct FileFilter {
  std::string label;
  std::vector<std::string> patterns;
};

// "Label (*.a;*.b)"
std::string filter_name(const FileFilter& filter);

const std::vector<FileFilter>& fmea_file_filters();
const std::vector<FileFilter>& bom_file_filters();

// Native dialogs. Each answers the chosen paths, none when cancelled. A
// start folder is an existing folder to open in, or "" for the default.
class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  virtual std::vector<std::string> choose_folder(const std::string& start_dir) = 0;
  virtual std::vector<std::string> choose_open_file(
      const std::string& title, const std::vector<FileFilter>& filters) = 0;
  virtual std::vector<std::string> choose_save_file(
      const std::string& default_filename, const std::string& start_dir) = 0;
  // Hands an existing file to the desktop's program for its type; false
  // when none took it.
  virtual bool open_with_default_app(const std::string& path) = 0;
};

// The kinds of file open_file hands over: the review's inputs.
const std::vector<std::string>& openable_extensions();

// A page's call the bridge cannot run: unknown operation, wrong arguments.
struct BridgeCallError : Error {
  using Error::Error;
};

class FileDialogApi {
 public:
  explicit FileDialogApi(DialogProvider& dialogs) : dialogs_(dialogs) {}

  // The dialogs open in start_dir (the page passes the open project) when
  // it is an existing folder, else where the platform starts them.
  std::optional<std::string> browse_project_folder(
      const std::string& start_dir = "");
  std::optional<std::string> browse_fmea_file();
  std::optional<std::string> browse_bom_file();

  // Writes the content as UTF-8 to the chosen file, replacing it. Nothing
  // when the dialog was cancelled or writing failed (which is logged).
  std::optional<std::string> save_file(const std::string& content,
                                       const std::string& default_filename,
                                       const std::string& start_dir = "");

  // Opens a review input (BOM, FMEA workbook, schematic) the page names, so
  // the reviewer sees a finding's source. Only an absolute path of an
  // existing regular file with one of openable_extensions() is handed on, so
  // a page cannot start programs or open folders through it. Nothing when
  // the file is refused or no program took it.
  std::optional<std::string> open_file(const std::string& path);

  // Runs one call of the page, sent as {"op": name, "args": [...]}.
  // Throws BridgeCallError when the call names no operation or its
  // arguments do not fit.
  std::optional<std::string> call(const std::string& message);

 private:
  DialogProvider& dialogs_;
};

// Writes the bytes to the file, creating or replacing it whole (a link is
// followed), so an existing file is never left half written. Throws
// std::system_error naming the file and the reason.
void write_text_file(const std::filesystem::path& path,
                     const std::string& content);

// The user script that defines window.tarven_bridge before the page's own
// scripts run; it talks to the script message handler of this name.
inline constexpr const char* BRIDGE_HANDLER_NAME = "tarven_bridge";
std::string bridge_script();

}  // namespace tarven::gui
