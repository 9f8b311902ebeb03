/*
 * Converts comments to and from their JSON form and supplies what a new one needs. The enumeration
 * texts live in two tables read in both directions. Reading checks the types and value texts of
 * the known keys, then hands the record to make_comment, which fills an empty creation time.
 */
#include "comment/models.h"

#include <utility>

#include "util/ids.h"

namespace tarven::comment {
namespace {

// Serves both to_string and parse_status, so a new member needs a row here. Without one it would
// be written as "active" and its own text refused on reading.
constexpr std::pair<CommentStatus, std::string_view> STATUS_TEXTS[] = {
    {CommentStatus::ACTIVE, "active"}, {CommentStatus::DELETED, "deleted"}};
constexpr std::pair<CommentTarget, std::string_view> TARGET_TEXTS[] = {
    {CommentTarget::VIOLATION, "violation"},
    {CommentTarget::RUN, "run"},
    {CommentTarget::GENERAL, "general"}};

// Only a missing or null key gives the fallback. An empty string is returned as it stands, so a
// target_type of "" does not become "general" but is refused by parse_target.
std::string read_text(const Json& map, const char* key,
                      std::string fallback = "") {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return fallback;
  if (!it->is_string())
    throw CommentFormatError(std::string("Comment key '") + key +
                             "' must be a string");
  return it->get<std::string>();
}

}  // namespace

std::string to_string(CommentStatus status) {
  for (const auto& [member, text] : STATUS_TEXTS)
    if (member == status) return std::string(text);
  return "active";
}

std::string to_string(CommentTarget target) {
  for (const auto& [member, text] : TARGET_TEXTS)
    if (member == target) return std::string(text);
  // Reached only for a value with no row in the table.
  return "general";
}

std::optional<CommentStatus> parse_status(std::string_view text) {
  for (const auto& [member, value] : STATUS_TEXTS)
    if (value == text) return member;
  return std::nullopt;
}

std::optional<CommentTarget> parse_target(std::string_view text) {
  for (const auto& [member, value] : TARGET_TEXTS)
    if (value == text) return member;
  return std::nullopt;
}

// Metadata that is not an object is written as {}, because from_dict refuses any other non-null
// type and the file could not be read back.
Json Comment::to_dict() const {
  Json map = Json::object();
  map["comment_id"] = comment_id;
  map["target_type"] = to_string(target_type);
  map["target_id"] = target_id;
  map["author"] = author;
  map["body"] = body;
  map["created_at"] = created_at;
  map["status"] = to_string(status);
  map["run_id"] = run_id;
  map["metadata"] = metadata.is_object() ? metadata : Json::object();
  return map;
}

Comment Comment::from_dict(const Json& map, const util::Clock& clock) {
  if (!map.is_object())
    throw CommentFormatError("Comment record must be a JSON object");
  // Not read through read_text, which would turn a missing or null identifier into an empty one
  // where the record must be refused.
  const auto id = map.find("comment_id");
  if (id == map.end() || !id->is_string())
    throw CommentFormatError("Comment record has no comment_id");
  const std::string target = read_text(map, "target_type", "general");
  const std::string status = read_text(map, "status", "active");
  const auto parsed_target = parse_target(target);
  if (!parsed_target)
    throw CommentFormatError("Unknown comment target_type: " + target);
  const auto parsed_status = parse_status(status);
  if (!parsed_status)
    throw CommentFormatError("Unknown comment status: " + status);
  Json metadata = Json::object();
  // A null counts as missing and leaves the empty object.
  if (const auto it = map.find("metadata"); it != map.end() && !it->is_null()) {
    if (!it->is_object())
      throw CommentFormatError("Comment key 'metadata' must be an object");
    metadata = *it;
  }
  // A record without created_at gets the clock's time at each read; reading does not change the
  // file.
  return make_comment({.comment_id = id->get<std::string>(),
                       .target_type = *parsed_target,
                       .target_id = read_text(map, "target_id"),
                       .author = read_text(map, "author"),
                       .body = read_text(map, "body"),
                       .created_at = read_text(map, "created_at"),
                       .status = *parsed_status,
                       .run_id = read_text(map, "run_id"),
                       .metadata = std::move(metadata)},
                      clock);
}

Comment make_comment(Comment comment, const util::Clock& clock) {
  if (comment.created_at.empty()) comment.created_at = util::now_iso(clock);
  return comment;
}

// The year is taken in UTC, so around New Year it can differ from the local calendar year.
std::string generate_comment_id(const std::vector<std::string>& existing_ids,
                                const util::Clock& clock) {
  return util::next_yearly_id("C", util::utc_parts(clock()).year, existing_ids);
}

}  // namespace tarven::comment
