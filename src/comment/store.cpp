/*
 * Keeps comments as JSON files named after their identifiers. New comments are checked, numbered,
 * built and then saved; listings read the whole folder through _read, and the narrower queries
 * filter list_active. Each full listing replaces the record of skipped files, which is the only
 * state that changes after construction.
 */
#include "comment/store.h"

#include <stdexcept>

#include "util/ids.h"
#include "util/json_io.h"
#include "util/log.h"
#include "util/state_folder.h"

namespace tarven::comment {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view TEMP_PREFIX = ".comment_";
}  // namespace

CommentStore::CommentStore(fs::path comments_dir, util::Clock clock)
    : comments_dir_(std::move(comments_dir)), clock_(std::move(clock)) {}

// The folder check runs first, so when it throws no directory is created.
void CommentStore::init() const {
  util::require_store_folder(comments_dir_);
  fs::create_directories(comments_dir_);
}

fs::path CommentStore::save(const Comment& comment) const {
  // The identifier becomes a file name, so it is checked before the disk is touched.
  if (!util::is_safe_record_id(comment.comment_id))
    throw std::invalid_argument("Invalid comment_id: " + comment.comment_id);
  init();
  const fs::path path = _path_for(comment.comment_id);
  util::atomic_write_json(path, comment.to_dict(), TEMP_PREFIX);
  return path;
}

Comment CommentStore::create(const NewComment& args) const {
  const auto target = parse_target(args.target_type);
  if (!target)
    throw std::invalid_argument("Invalid target_type: " + args.target_type);
  if (args.metadata && !args.metadata->is_null() && !args.metadata->is_object())
    throw std::invalid_argument("Comment metadata must be an object");

  // A missing or empty identifier is generated, and a usable one must not have a file yet. An
  // unusable one skips the existence test and is refused by save() before anything is written.
  std::string comment_id = args.comment_id.value_or("");
  if (comment_id.empty()) {
    // Numbered past every comment file name too, so that a file the listing
    // skips as unreadable is never replaced by a new comment.
    std::vector<std::string> taken;
    // Stored identifiers and file names are both collected, as a file may hold an identifier other
    // than its name. This listing also refreshes skipped_records().
    for (const Comment& existing : list_all())
      taken.push_back(existing.comment_id);
    for (const fs::path& file : util::list_record_files(comments_dir_))
      taken.push_back(file.stem().string());
    comment_id = generate_comment_id(taken, clock_);
  } else if (util::is_safe_record_id(comment_id) &&
             fs::exists(_path_for(comment_id))) {
    throw std::invalid_argument("Comment already exists: " + comment_id);
  }

  Json metadata = Json::object();
  if (args.metadata && args.metadata->is_object()) metadata = *args.metadata;
  // created_at is left out, so make_comment stamps it from the store's clock.
  Comment comment = make_comment({.comment_id = comment_id,
                                  .target_type = *target,
                                  .target_id = args.target_id,
                                  .author = args.author,
                                  .body = args.body,
                                  .status = CommentStatus::ACTIVE,
                                  .run_id = args.run_id,
                                  .metadata = std::move(metadata)},
                                 clock_);
  save(comment);
  return comment;
}

// An unusable identifier gives nothing here, where save() throws. No skip list is passed, so
// skipped_records() still describes the latest listing.
std::optional<Comment> CommentStore::get(const std::string& comment_id) const {
  if (!util::is_safe_record_id(comment_id)) return std::nullopt;
  return _read(_path_for(comment_id));
}

std::vector<Comment> CommentStore::list_all() const {
  std::vector<Comment> comments;
  std::vector<util::SkippedRecord> skipped;
  for (const fs::path& file : util::list_record_files(comments_dir_))
    if (auto comment = _read(file, &skipped))
      comments.push_back(std::move(*comment));
  // Assigned only once the loop is done, so a listing that throws leaves the previous skip list in
  // place.
  skipped_ = std::move(skipped);
  return comments;
}

std::vector<Comment> CommentStore::list_active() const {
  std::vector<Comment> active;
  // The returned vector is a temporary held by the loop, so its comments can be moved out and not
  // copied.
  for (Comment& comment : list_all())
    if (comment.is_active()) active.push_back(std::move(comment));
  return active;
}

// The type is compared as text, so an unknown target_type matches nothing and does not throw.
std::vector<Comment> CommentStore::list_for_target(
    const std::string& target_type, const std::string& target_id) const {
  std::vector<Comment> found;
  for (Comment& comment : list_active())
    if (to_string(comment.target_type) == target_type &&
        comment.target_id == target_id)
      found.push_back(std::move(comment));
  return found;
}

// An empty run_id matches the active comments that carry no run.
std::vector<Comment> CommentStore::list_for_run(const std::string& run_id) const {
  std::vector<Comment> found;
  for (Comment& comment : list_active())
    if (comment.run_id == run_id) found.push_back(std::move(comment));
  return found;
}

std::optional<Comment> CommentStore::soft_delete(
    const std::string& comment_id) const {
  // get() also gives nothing for an unusable identifier, so the path built below comes from a
  // checked one.
  auto comment = get(comment_id);
  if (!comment) return std::nullopt;
  comment->status = CommentStatus::DELETED;
  util::require_store_folder(comments_dir_);
  // Back into the file it was read from, whatever identifier it holds.
  util::atomic_write_json(_path_for(comment_id), comment->to_dict(),
                          TEMP_PREFIX);
  return comment;
}

// Does no checking of its own; callers must have passed the identifier through is_safe_record_id.
// C-2024-001 becomes C-2024-001.json in the comments folder.
fs::path CommentStore::_path_for(const std::string& comment_id) const {
  return comments_dir_ / (comment_id + ".json");
}

// Files can drop out at two points: read_record_json gives nothing, or the JSON holds no comment.
// Only CommentFormatError is caught; other exceptions reach the caller.
std::optional<Comment> CommentStore::_read(
    const fs::path& file, std::vector<util::SkippedRecord>* skipped) const {
  const auto map = util::read_record_json(file, skipped);
  if (!map) return std::nullopt;
  try {
    return Comment::from_dict(*map, clock_);
  } catch (const CommentFormatError& e) {
    // Without a skip list, as in get(), the format error is only logged.
    if (skipped) skipped->push_back({file.filename().string(), e.what()});
    util::get_logger("tarven.comment.store")
        .warning("Skipping comment file " + file.filename().string() + ": " +
                 e.what());
    return std::nullopt;
  }
}

}  // namespace tarven::comment
