/*
 * Drives the bridge between the page and the native dialogs without showing a dialog. Each API
 * test builds a fake provider and a FileDialogApi on top of it, then sends JSON messages to call()
 * or uses the C++ methods directly. It compares the returned path or null with what the fake
 * recorded. The answer has to be set before the call, because the fake returns it at once. Tests
 * that touch the disk work in a temporary folder, and the last test only searches the script text.
 */
#include "gui_app/file_dialog_api.h"

#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/json.h"

namespace tarven::gui {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Answers every dialog with `answer` and remembers what it was asked.
class FakeDialogs : public DialogProvider {
 public:
  // Left empty, this plays a user who cancels; the tests for null answers and refused calls rely
  // on that default.
  std::vector<std::string> answer;
  std::vector<std::string> filter_names;
  std::string proposed_name;
  std::string start_dir;
  // Counts the three choosers but not open_with_default_app, so zero means that no dialog was
  // shown.
  int asked = 0;

  std::vector<std::string> choose_folder(const std::string& start) override {
    ++asked;
    start_dir = start;
    return answer;
  }
  std::vector<std::string> choose_open_file(
      const std::string&, const std::vector<FileFilter>& filters) override {
    ++asked;
    // Without this, a second call would append its filters to those of the first and the exact
    // list comparison would fail.
    filter_names.clear();
    for (const FileFilter& filter : filters)
      filter_names.push_back(filter_name(filter));
    return answer;
  }
  std::vector<std::string> choose_save_file(const std::string& default_filename,
                                            const std::string& start) override {
    ++asked;
    proposed_name = default_filename;
    start_dir = start;
    return answer;
  }
  bool open_with_default_app(const std::string& path) override {
    // Recorded before the result is returned, so an attempt that fails through opens also lands in
    // the list.
    opened.push_back(path);
    return opens;
  }

  std::vector<std::string> opened;
  bool opens = true;
};

// Returns the raw bytes. A file that cannot be opened gives an empty string, so a missing file
// shows up as a failed comparison.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(FileDialogApi, CancellingAnyDialogAnswersNull) {
  FakeDialogs dialogs;
  FileDialogApi api(dialogs);
  for (const char* message :
       {R"({"op":"browse_project_folder","args":[]})",
        R"({"op":"browse_fmea_file","args":[]})", R"({"op":"browse_bom_file"})",
        R"({"op":"save_file","args":["text","report.md"]})"}) {
    SCOPED_TRACE(message);
    EXPECT_EQ(std::nullopt, api.call(message));
  }
  // Four dialogs for four messages shows that each null came from an empty answer and not from an
  // early refusal. It also shows that a message without args still reaches its dialog.
  EXPECT_EQ(4, dialogs.asked);
}

TEST(FileDialogApi, OpenDialogsOfferTheirFiltersAndAnswerTheFirstPath) {
  FakeDialogs dialogs;
  // Two paths are offered so that the test can tell "the first one" from "whatever came back".
  dialogs.answer = {"/p/fmea.xlsx", "/p/other.xlsx"};
  FileDialogApi api(dialogs);
  EXPECT_EQ("/p/fmea.xlsx", api.browse_fmea_file());
  EXPECT_THAT(dialogs.filter_names,
              ElementsAre("Excel Files (*.xlsx;*.xlsm)", "All files (*.*)"));
  EXPECT_EQ("/p/fmea.xlsx", api.browse_bom_file());
  EXPECT_THAT(dialogs.filter_names,
              ElementsAre("BOM Files (*.csv;*.xlsx)", "CSV (*.csv)",
                          "Excel (*.xlsx)", "All files (*.*)"));
  dialogs.answer = {"/p/project"};
  EXPECT_EQ("/p/project", api.call(R"({"op":"browse_project_folder"})"));
}

TEST(FileDialogApi, SaveFileReplacesAnExistingFileWithUtf8Text) {
  testing::TempDir dir;
  // The old text is 26 bytes and the new one 22, so a save that did not truncate would leave 4 old
  // bytes at the end and fail the comparison.
  const fs::path target = dir.write("report.md", "old content that is longer");
  FakeDialogs dialogs;
  dialogs.answer = {target.string()};
  FileDialogApi api(dialogs);
  const std::string content = "# Prüfbericht — Ω\n";
  const Json message = {{"op", "save_file"},
                        {"args", {content, "gate-report.md"}}};
  EXPECT_EQ(target.string(), api.call(message.dump()));
  EXPECT_EQ(content, read_file(target));
  EXPECT_EQ("gate-report.md", dialogs.proposed_name);
}

TEST(FileDialogApi, DialogsStartInTheFolderThePageNamesWhenItIsOne) {
  testing::TempDir dir;
  const fs::path file = dir.write("notes.txt", "x");
  FakeDialogs dialogs;
  FileDialogApi api(dialogs);
  struct Case {
    std::string given, opened;
  };
  // Only an existing folder is passed on. A file, a missing path and an empty string all become an
  // empty start folder.
  const Case cases[] = {{dir.path().string(), dir.path().string()},
                        {file.string(), ""},
                        {(dir.path() / "gone").string(), ""},
                        {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    // The marker proves that the dialog was asked: an empty start_dir afterwards was written by
    // the call and is not left over.
    dialogs.start_dir = "unset";
    api.call(Json{{"op", "browse_project_folder"}, {"args", {c.given}}}.dump());
    EXPECT_EQ(c.opened, dialogs.start_dir);
    dialogs.start_dir = "unset";
    // The start folder is the third argument here but the first one of browse_project_folder.
    api.call(
        Json{{"op", "save_file"}, {"args", {"text", "a.csv", c.given}}}.dump());
    EXPECT_EQ(c.opened, dialogs.start_dir);
  }
  // A null argument must be accepted like a missing folder; if it were refused, call() would throw
  // and fail the test.
  api.call(R"({"op":"browse_project_folder","args":[null]})");
  EXPECT_EQ("", dialogs.start_dir);
}

TEST(FileDialogApi, FailedSaveIsLoggedAndAnswersNull) {
  testing::TempDir dir;
  FakeDialogs dialogs;
  // The parent folder does not exist, so the dialog succeeds but opening the target for writing
  // fails.
  dialogs.answer = {(dir.path() / "missing-folder" / "report.md").string()};
  FileDialogApi api(dialogs);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(std::nullopt, api.save_file("text", "report.md"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("[ERROR] tarven.gui_app.bridge: Failed to save "
                             "file: " +
                             dialogs.answer[0] + ": No such file or directory"));
}

TEST(FileDialogApi, RefusesCallsThatDoNotFit) {
  FakeDialogs dialogs;
  FileDialogApi api(dialogs);
  struct Case {
    const char* message;
    const char* error;
  };
  // Text that is not JSON and JSON without an operation share one message. Arguments are numbered
  // from 1, so the 3 in ["x",3] is reported as argument 2.
  const Case cases[] = {
      {"not json", "The bridge call names no operation"},
      {R"({"args":[]})", "The bridge call names no operation"},
      {R"({"op":"format_disk"})", "Unknown bridge operation: format_disk"},
      {R"({"op":"save_file","args":{}})",
       "The arguments of save_file are not a list"},
      {R"({"op":"save_file","args":[]})", "save_file needs text as argument 1"},
      {R"({"op":"save_file","args":["x",3]})",
       "save_file needs text as argument 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    testing::expect_error<BridgeCallError>([&] { api.call(c.message); },
                                           c.error);
  }
  // Arguments are checked before the provider is called, so a refused save never shows a dialog.
  EXPECT_EQ(0, dialogs.asked);
}

TEST(FileDialogApi, OpensOnlyExistingReviewInputs) {
  tarven::testing::TempDir dir;
  dir.write("bom.csv", "Reference\nR1\n");
  dir.write("run.sh", "#!/bin/sh\n");
  // Carries an input's extension but is a folder, so checking the extension alone would let it
  // through.
  fs::create_directory(dir.path() / "board.kicad_sch");
  const std::string bom = (dir.path() / "bom.csv").string();
  FakeDialogs dialogs;
  FileDialogApi api(dialogs);
  EXPECT_EQ(bom, api.call(R"({"op":"open_file","args":[")" + bom + R"("]})"));

  struct Case {
    const char* why;
    std::string path;
  };
  const Case refused[] = {
      {"a relative path", "bom.csv"},
      {"a missing file", (dir.path() / "dfmea.xlsx").string()},
      {"a program", (dir.path() / "run.sh").string()},
      {"a folder named like an input",
       (dir.path() / "board.kicad_sch").string()},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(std::nullopt, api.open_file(c.path));
  }
  // Just the one accepted path reached the provider; the refused ones were stopped before it. This
  // has to be checked before the next call, which records the same path again.
  EXPECT_THAT(dialogs.opened, ElementsAre(bom));

  dialogs.opens = false;  // no program takes the file
  EXPECT_EQ(std::nullopt, api.open_file(bom));
}

// Compares text and does not run the script. The parameter order matters, since call() reads
// arguments by position: content, file name, start folder.
TEST(BridgeScript, DefinesTheFourOperationsOnTheNamedHandler) {
  const std::string script = bridge_script();
  for (const char* part :
       {"messageHandlers", "[\"tarven_bridge\"]", "window.tarven_bridge",
        "browse_project_folder", "browse_fmea_file", "browse_bom_file",
        "save_file: function (content, default_filename, start_dir)",
        "browse_project_folder: function (start_dir)",
        "open_file: function (path)"})
    EXPECT_THAT(script, HasSubstr(part));
}

}  // namespace
}  // namespace tarven::gui
