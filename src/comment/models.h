#pragma once

// Review comments on a finding, a run or the project as a whole. Comments
// are never physically deleted: a deletion marks them deleted.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/errors.h"
#include "util/json.h"
#include "util/time.h"

namespace tarven::comment {

enum class CommentStatus { ACTIVE, DELETED };
// What a comment is about: a finding (target id = its finding key), a run
// (a run id) or the project in general (free text).
enum class CommentTarget { VIOLATION, RUN, GENERAL };

// Value texts: "active", "deleted"; "violation", "run", "general".
std::string to_string(CommentStatus status);
std::string to_string(CommentTarget target);

// The member whose value text is exactly text; nothing otherwise.
std::optional<CommentStatus> parse_status(std::string_view text);
std::optional<CommentTarget> parse_target(std::string_view text);

// A file that exists but holds no comment (no "comment_id", top level not an
// object, a value of the wrong JSON type, or a target or status outside the
// enumerations). Listings skip such files as they skip unreadable ones.
struct CommentFormatError : Error {
  using Error::Error;
};

struct Comment {
  std::string comment_id;
  CommentTarget target_type = CommentTarget::GENERAL;
  std::string target_id;
  std::string author;
  std::string body;
  std::string created_at;
  CommentStatus status = CommentStatus::ACTIVE;
  std::string run_id;
  // Extra data; always an object.
  Json metadata = Json::object();

  bool is_active() const { return status == CommentStatus::ACTIVE; }

  // The file form: the nine keys in field order, enumerations as value texts.
  Json to_dict() const;

  // "comment_id" is required, every other key optional, unknown keys
  // ignored; an empty creation time becomes the clock's time. Throws
  // CommentFormatError for a map that holds no comment.
  static Comment from_dict(const Json& map,
                           const util::Clock& clock = util::system_clock());

  bool operator==(const Comment&) const = default;
};

// Fills an empty created_at with the clock's time, as every new record needs.
Comment make_comment(Comment comment,
                     const util::Clock& clock = util::system_clock());

// The next free C-YYYY-NNN of the clock's UTC year.
std::string generate_comment_id(const std::vector<std::string>& existing_ids,
                                const util::Clock& clock = util::system_clock());

}  // namespace tarven::comment
