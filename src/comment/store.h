#pragma once

// Keeps one JSON file per review comment in the project's comments folder
// (.tarven/comments/<comment_id>.json). Every query reads every file.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "comment/models.h"
#include "util/json.h"
#include "util/ids.h"
#include "util/time.h"

namespace tarven::comment {

// Arguments of CommentStore::create; target_type is one of the three value
// texts. An empty or missing comment_id asks for a new identifier.
struct NewComment {
  std::string target_type;
  std::string target_id;
  std::string author;
  std::string body;
  std::string run_id;
  std::optional<Json> metadata;
  std::optional<std::string> comment_id;
};

class CommentStore {
 public:
  // Touches nothing on disk. Callers pass the state folder joined with
  // "comments"; the clock stamps and numbers new comments.
  explicit CommentStore(std::filesystem::path comments_dir,
                        util::Clock clock = util::system_clock());

  const std::filesystem::path& comments_dir() const { return comments_dir_; }

  // Creates the folder and its missing parents.
  void init() const;

  // Writes <comment_id>.json over any existing file and returns its path.
  // Throws std::invalid_argument for an identifier that cannot be a file name.
  std::filesystem::path save(const Comment& comment) const;

  // Builds, saves and returns a new active comment. Throws
  // std::invalid_argument for an unknown target type or an explicit
  // identifier that is already taken; nothing is written then.
  Comment create(const NewComment& args) const;

  // Nothing when the file is missing, unreadable, not JSON or no comment.
  std::optional<Comment> get(const std::string& comment_id) const;

  // Every readable comment, deleted ones included, in ascending file-name
  // order; empty without folder.
  // The files it passes over are kept for skipped_records().
  std::vector<Comment> list_all() const;

  // The files the latest listing (list_all and every query built on it)
  // passed over, in file-name order.
  const std::vector<util::SkippedRecord>& skipped_records() const {
    return skipped_;
  }
  std::vector<Comment> list_active() const;
  // Active comments on exactly this target.
  std::vector<Comment> list_for_target(const std::string& target_type,
                                       const std::string& target_id) const;
  // Active comments written in exactly this run.
  std::vector<Comment> list_for_run(const std::string& run_id) const;

  // Marks the comment deleted (also when it already is) and rewrites its
  // file, nothing else changed. Nothing when there is no such comment.
  std::optional<Comment> soft_delete(const std::string& comment_id) const;

 private:
  std::filesystem::path _path_for(const std::string& comment_id) const;
  std::optional<Comment> _read(
      const std::filesystem::path& file,
      std::vector<util::SkippedRecord>* skipped = nullptr) const;

  std::filesystem::path comments_dir_;
  util::Clock clock_;
  mutable std::vector<util::SkippedRecord> skipped_;
};

}  // namespace tarven::comment
