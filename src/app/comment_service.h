#pragma once

// The comment operations the HTTP routes call for one project: refuses empty
// comments, writes through the comment store and records each creation and
// deletion in the audit log.

#include <filesystem>
#include <optional>
#include <string>

#include "app/project_scope.h"
#include "comment/store.h"
#include "util/errors.h"
#include "util/json.h"
#include "util/time.h"

namespace tarven::app {

// A refused comment; what() is the message for the user.
struct CommentServiceError : InvalidValueError {
  using InvalidValueError::InvalidValueError;
};

struct CreateCommentArgs {
  std::string target_type;
  std::string target_id;
  std::string author;
  std::string body;
  std::string run_id;
};

// Absent filters filter nothing; target type and id apply only together.
struct CommentFilter {
  std::optional<std::string> target_type;
  std::optional<std::string> target_id;
  std::optional<std::string> run_id;
};

class CommentService {
 public:
  // Touches nothing on disk; unlike the waiver and sign-off services it
  // neither initialises the state folder nor looks runs up.
  explicit CommentService(std::filesystem::path project_path,
                          util::Clock clock = util::system_clock());

  // The new comment's map (its file form), body trimmed, author as given.
  // Throws CommentServiceError for an empty body, an empty author or an
  // unknown target type, in that order; nothing is written then.
  Json create_comment(const CreateCommentArgs& args);

  // Active comments only, as a JSON array of maps in file-name order: by
  // target when type and id are both given, else by run, else all.
  Json list_comments(const CommentFilter& filter = {}) const;

  // The comment files the latest listing passed over.
  const std::vector<util::SkippedRecord>& skipped_records() const {
    return comments_.skipped_records();
  }

  // The deleted comment's map; nothing (and no audit event) when there is
  // no such comment. Deleting twice succeeds twice.
  std::optional<Json> delete_comment(const std::string& comment_id);

 private:
  ProjectScope scope_;
  comment::CommentStore comments_;
};

}  // namespace tarven::app
