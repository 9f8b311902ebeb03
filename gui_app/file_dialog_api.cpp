/*
 * Answers the page's bridge calls by showing native dialogs, saving text and opening input files.
 * The script from bridge_script sends each call as JSON; FileDialogApi::call checks it, picks the
 * operation and returns a path or nothing. The operations reach the desktop only through the
 * DialogProvider, and save_file writes through write_text_file. A malformed call throws
 * BridgeCallError, while a cancelled dialog, a refused file or a failed save gives nothing.
 */
#include "gui_app/file_dialog_api.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "util/atomic_file.h"
#include "util/json.h"
#include "util/log.h"

namespace tarven::gui {
namespace {

// Only the first chosen path counts. An empty path is treated like a cancelled dialog, so callers
// need to test just the optional.
std::optional<std::string> first(const std::vector<std::string>& paths) {
  if (paths.empty() || paths.front().empty()) return std::nullopt;
  return paths.front();
}

// The text argument at `index`; a missing or null one reads as "".
std::string text_arg(const Json& args, std::size_t index, const char* op,
                     bool required) {
  // A value of the wrong type is an error even for an optional argument: a number as start_dir
  // throws, whereas null or a missing entry reads as "".
  if (index >= args.size() || args[index].is_null()) {
    if (!required) return "";
  } else if (args[index].is_string()) {
    return args[index].get<std::string>();
  }
  // Positions are counted from 1 in the message, so index 0 is reported as argument 1.
  throw BridgeCallError(std::string(op) + " needs text as argument " +
                        std::to_string(index + 1));
}

// A start folder the dialog can open: an existing folder, else "" so the
// platform picks one.
std::string usable_start_dir(const std::string& dir) {
  std::error_code ec;
  // The error_code overload makes a folder that cannot be examined count as unusable instead of
  // throwing out of the dialog call.
  return !dir.empty() && std::filesystem::is_directory(dir, ec) ? dir : "";
}

}  // namespace

std::string filter_name(const FileFilter& filter) {
  std::string patterns;
  // The separator is added only once patterns has content, so "*.xlsx" and "*.xlsm" join to
  // "*.xlsx;*.xlsm" with no leading semicolon.
  for (const std::string& pattern : filter.patterns)
    patterns += (patterns.empty() ? "" : ";") + pattern;
  return filter.label + " (" + patterns + ")";
}

const std::vector<FileFilter>& fmea_file_filters() {
  static const std::vector<FileFilter> filters = {
      {"Excel Files", {"*.xlsx", "*.xlsm"}},
      {"All files", {"*.*"}},
  };
  // The list is built on the first call and lives until the program ends, so callers may keep the
  // reference.
  return filters;
}

const std::vector<FileFilter>& bom_file_filters() {
  static const std::vector<FileFilter> filters = {
      {"BOM Files", {"*.csv", "*.xlsx"}},
      {"CSV", {"*.csv"}},
      {"Excel", {"*.xlsx"}},
      {"All files", {"*.*"}},
  };
  return filters;
}

std::optional<std::string> FileDialogApi::browse_project_folder(
    const std::string& start_dir) {
  return first(dialogs_.choose_folder(usable_start_dir(start_dir)));
}

std::optional<std::string> FileDialogApi::browse_fmea_file() {
  return first(dialogs_.choose_open_file("Choose the FMEA workbook",
                                         fmea_file_filters()));
}

std::optional<std::string> FileDialogApi::browse_bom_file() {
  return first(
      dialogs_.choose_open_file("Choose the BOM file", bom_file_filters()));
}

std::optional<std::string> FileDialogApi::save_file(
    const std::string& content, const std::string& default_filename,
    const std::string& start_dir) {
  const std::optional<std::string> path = first(
      dialogs_.choose_save_file(default_filename, usable_start_dir(start_dir)));
  // Cancelling and a failed write both come back as nothing; only the failure leaves a log entry.
  // The path is returned only after the write has succeeded.
  if (!path) return std::nullopt;
  try {
    write_text_file(*path, content);
    return path;
  } catch (const std::exception& e) {
    util::get_logger("tarven.gui_app.bridge")
        .error(std::string("Failed to save file: ") + e.what());
    return std::nullopt;
  }
}

const std::vector<std::string>& openable_extensions() {
  static const std::vector<std::string> extensions = {
      ".csv", ".xlsx", ".xlsm", ".kicad_sch", ".net", ".xml"};
  return extensions;
}

std::optional<std::string> FileDialogApi::open_file(const std::string& path) {
  const std::filesystem::path file(path);
  std::error_code ec;
  const auto& allowed = openable_extensions();
  // Extensions are compared as written: the inputs' own names are lower case.
  const bool input_kind = std::find(allowed.begin(), allowed.end(),
                                    file.extension().string()) != allowed.end();
  // The tests run from cheap to costly: a relative path or a foreign extension is refused before
  // the disk is touched. extension() takes only the part from the last dot, so "board.net.xml"
  // counts as ".xml", and a file named just ".csv" has no extension and is refused.
  if (!file.is_absolute() || !input_kind ||
      !std::filesystem::is_regular_file(file, ec)) {
    util::get_logger("tarven.gui_app.bridge")
        .warning("Refused to open " + path +
                 ": not an existing review input file");
    return std::nullopt;
  }
  if (!dialogs_.open_with_default_app(path)) return std::nullopt;
  return path;
}

std::optional<std::string> FileDialogApi::call(const std::string& message) {
  // With exceptions switched off, text that is not JSON gives a discarded value. That is not an
  // object, so it ends in the same BridgeCallError as a call without an operation.
  const Json request = Json::parse(message, nullptr, false);
  if (!request.is_object() || !request.contains("op") ||
      !request["op"].is_string())
    throw BridgeCallError("The bridge call names no operation");
  const std::string op = request["op"].get<std::string>();
  // Leaving out "args" means no arguments, but an explicit null is not a list and is rejected
  // below.
  const Json args = request.value("args", Json::array());
  if (!args.is_array())
    throw BridgeCallError("The arguments of " + op + " are not a list");
  if (op == "browse_project_folder")
    return browse_project_folder(
        text_arg(args, 0, "browse_project_folder", false));
  if (op == "browse_fmea_file") return browse_fmea_file();
  if (op == "browse_bom_file") return browse_bom_file();
  // Arguments are checked before any dialog opens. Content is required: if the page passes
  // undefined, JSON.stringify sends null and text_arg throws.
  if (op == "save_file")
    return save_file(text_arg(args, 0, "save_file", true),
                     text_arg(args, 1, "save_file", false),
                     text_arg(args, 2, "save_file", false));
  if (op == "open_file") return open_file(text_arg(args, 0, "open_file", true));
  throw BridgeCallError("Unknown bridge operation: " + op);
}

void write_text_file(const std::filesystem::path& path,
                     const std::string& content) {
  // The dialog only offers folders that exist; one gone since is an error,
  // not a folder to make.
  std::error_code ec;
  // A bare file name has no parent path and skips this check, as it refers to the current
  // directory.
  if (path.has_parent_path() &&
      !std::filesystem::is_directory(path.parent_path(), ec))
    throw std::system_error(
        std::make_error_code(std::errc::no_such_file_or_directory),
        path.string());
  try {
    util::atomic_write_file(path, content, util::USER_FILE,
                            {.links = util::Links::FOLLOW});
  } catch (const std::filesystem::filesystem_error& e) {
    // Rethrown with the same error code but only the requested path, so the message names the file
    // the user chose. Other exceptions pass through unchanged.
    throw std::system_error(e.code(), path.string());
  }
}

std::string bridge_script() {
  // The raw string is split to insert the handler name, keeping script and native side on one
  // constant. The script does nothing without a message handler or when the bridge already exists,
  // so running it twice is harmless. Replies that are not strings become null, the page's form of
  // "nothing". The object is frozen and its property is not writable, so page code cannot swap out
  // the operations.
  return std::string(R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers[")JS") +
         BRIDGE_HANDLER_NAME + R"JS("];
  if (!handler || window.tarven_bridge) return;
  function call(op, args) {
    return Promise.resolve(handler.postMessage(JSON.stringify({ op: op, args: args })))
      .then(function (value) { return typeof value === "string" ? value : null; });
  }
  var bridge = Object.freeze({
    browse_project_folder: function (start_dir) {
      return call("browse_project_folder", [start_dir === undefined ? null : start_dir]);
    },
    browse_fmea_file: function () { return call("browse_fmea_file", []); },
    browse_bom_file: function () { return call("browse_bom_file", []); },
    save_file: function (content, default_filename, start_dir) {
      return call("save_file", [content, default_filename === undefined ? null : default_filename,
                                start_dir === undefined ? null : start_dir]);
    },
    open_file: function (path) { return call("open_file", [path]); }
  });
  Object.defineProperty(window, "tarven_bridge", { value: bridge, enumerable: true });
})();
)JS";
}

}  // namespace tarven::gui
