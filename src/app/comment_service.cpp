/*
 * Creates, lists and deletes the comments of one project, handing results back as JSON. Both
 * writing operations check their arguments first, then take the project's state lock, change the
 * store and record an audit event before the lock is released. Listing takes no lock.
 */
#include "app/comment_service.h"

#include "util/ids.h"
#include "util/text.h"

namespace tarven::app {
namespace fs = std::filesystem;

namespace {

Json to_list(const std::vector<comment::Comment>& comments) {
  Json list = Json::array();
  for (const comment::Comment& c : comments) list.push_back(c.to_dict());
  return list;
}

bool has_text(const std::optional<std::string>& value) {
  return value && !value->empty();
}

}  // namespace

// comments_ is built from scope_, so scope_ must stay declared before it in the class: members are
// initialised in declaration order.
CommentService::CommentService(fs::path project_path, util::Clock clock)
    : scope_(std::move(project_path), std::move(clock), "comment",
             "tarven.api.comment_service"),
      comments_(scope_.tarven_dir() / "comments", scope_.clock()) {}

Json CommentService::create_comment(const CreateCommentArgs& args) {
  if (util::trim(args.body).empty())
    throw CommentServiceError("Comment body cannot be empty");
  if (util::trim(args.author).empty())
    throw CommentServiceError("Author cannot be empty");
  if (!comment::parse_target(args.target_type))
    throw CommentServiceError("Invalid target_type: " + args.target_type +
                              ". Must be 'violation', 'run', or 'general'.");

  // Taken only after the checks, so a refused comment never reaches the lock, and held to the end,
  // so the stored comment and its audit event are written under one lock.
  const util::StateLock lock = scope_.lock();
  const comment::Comment created =
      comments_.create({.target_type = args.target_type,
                        .target_id = args.target_id,
                        .author = args.author,
                        .body = util::trim(args.body),
                        .run_id = args.run_id});
  // Filled from the stored comment rather than the arguments, so the event carries the id the
  // store gave it.
  Json context = Json::object();
  context["comment_id"] = created.comment_id;
  context["target_type"] = comment::to_string(created.target_type);
  context["target_id"] = created.target_id;
  context["run_id"] = created.run_id;
  scope_.record("comment.create", created.author, context,
                "Audit log write failed for comment.create");
  return created.to_dict();
}

Json CommentService::list_comments(const CommentFilter& filter) const {
  // An empty text counts as absent. A type without an id is ignored: type "run" with no id and no
  // run_id lists all active comments.
  if (has_text(filter.target_type) && has_text(filter.target_id))
    return to_list(
        comments_.list_for_target(*filter.target_type, *filter.target_id));
  if (has_text(filter.run_id))
    return to_list(comments_.list_for_run(*filter.run_id));
  return to_list(comments_.list_active());
}

std::optional<Json> CommentService::delete_comment(const std::string& comment_id) {
  // An identifier that cannot be a file name names no comment, and asking
  // for one must not create the state folder the lock lives in.
  if (!util::is_safe_record_id(comment_id)) return std::nullopt;
  const util::StateLock lock = scope_.lock();
  const auto deleted = comments_.soft_delete(comment_id);
  // Leaves before the audit record, so an unknown id logs nothing.
  if (!deleted) return std::nullopt;
  Json context = Json::object();
  context["comment_id"] = deleted->comment_id;
  // The caller passes no user for a deletion, hence the fixed actor.
  scope_.record("comment.delete", "system", context,
                "Audit log write failed for comment.delete");
  return deleted->to_dict();
}

}  // namespace tarven::app
