#include "app/comment_service.h"

#include "util/log.h"
#include "util/state_lock.h"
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

CommentService::CommentService(const fs::path& project_path, util::Clock clock)
    : tarven_dir_(project_path / ".tarven"),
      store_(tarven_dir_ / "comments", clock),
      audit_(project_path, clock) {}

Json CommentService::create_comment(const CreateCommentArgs& args) {
  if (util::trim(args.body).empty())
    throw CommentServiceError("Comment body cannot be empty");
  if (util::trim(args.author).empty())
    throw CommentServiceError("Author cannot be empty");
  if (!comment::parse_target(args.target_type))
    throw CommentServiceError("Invalid target_type: " + args.target_type +
                              ". Must be 'violation', 'run', or 'general'.");

  const util::StateLock lock(tarven_dir_);
  const comment::Comment created = store_.create({.target_type = args.target_type,
                                                  .target_id = args.target_id,
                                                  .author = args.author,
                                                  .body = util::trim(args.body),
                                                  .run_id = args.run_id});
  Json context = Json::object();
  context["comment_id"] = created.comment_id;
  context["target_type"] = comment::to_string(created.target_type);
  context["target_id"] = created.target_id;
  context["run_id"] = created.run_id;
  _audit("comment.create", created.author, context);
  return created.to_dict();
}

Json CommentService::list_comments(const CommentFilter& filter) const {
  if (has_text(filter.target_type) && has_text(filter.target_id))
    return to_list(store_.list_for_target(*filter.target_type, *filter.target_id));
  if (has_text(filter.run_id)) return to_list(store_.list_for_run(*filter.run_id));
  return to_list(store_.list_active());
}

std::optional<Json> CommentService::delete_comment(const std::string& comment_id) {
  const util::StateLock lock(tarven_dir_);
  const auto deleted = store_.soft_delete(comment_id);
  if (!deleted) return std::nullopt;
  Json context = Json::object();
  context["comment_id"] = deleted->comment_id;
  _audit("comment.delete", "system", context);
  return deleted->to_dict();
}

void CommentService::_audit(const std::string& action, const std::string& actor,
                            const Json& context) {
  try {
    audit_.log(action, actor, context);
  } catch (const fs::filesystem_error&) {
    util::get_logger("tarven.api.comment_service")
        .warning("Audit log write failed for " + action);
  }
}

}  // namespace tarven::app
