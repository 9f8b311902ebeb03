import { useState } from "react";
import { useApp } from "../app-context";
import type { Comment, CommentTargetType } from "../api/types";
import { useAction } from "../lib/useAction";
import { useLoad } from "../lib/useLoad";
import { formatTimestamp } from "../lib/format";
import { ConfirmDialog, Empty, ErrorText, Spinner, TextField } from "./ui";

/** The active comments on one target, with a form to add one. */
export function CommentThread({
  targetType,
  targetId,
  runId,
  compact = false,
}: {
  targetType: CommentTargetType;
  targetId: string;
  runId: string;
  compact?: boolean;
}) {
  const { api, projectRoot, reviewer, setReviewer, notify, revision, bumpRevision } = useApp();
  const comments = useLoad(
    // A project comment's target id is free text, so every active comment is
    // listed and the project ones are picked out here.
    async () => {
      if (targetType === "general") {
        const all = await api.comments(projectRoot);
        return all.filter((c) => c.target_type === "general");
      }
      return api.comments(projectRoot, { target_type: targetType, target_id: targetId });
    },
    [api, projectRoot, targetType, targetId, revision],
  );
  const [author, setAuthor] = useState(reviewer);
  const [body, setBody] = useState("");
  const [toDelete, setToDelete] = useState<Comment | null>(null);
  const adding = useAction(async () => {
    const created = await api.createComment({
      project_root: projectRoot,
      target_type: targetType,
      target_id: targetId,
      author: author.trim(),
      body,
      run_id: runId,
    });
    setReviewer(author);
    setBody("");
    bumpRevision();
    notify("success", `Comment ${created.comment_id} added.`);
  });
  const busy = adding.busy;

  function add() {
    if (!body.trim()) return adding.setError("Write the comment first.");
    if (!author.trim()) return adding.setError("Name the author.");
    void adding.run();
  }

  return (
    <div className={`comment-thread${compact ? " compact" : ""}`}>
      {comments.loading && !comments.data && <Spinner label="Loading comments…" />}
      <ErrorText error={comments.error} />
      {comments.data && comments.data.length === 0 && <Empty>No comments yet.</Empty>}
      {comments.data && comments.data.length > 0 && (
        <ul className="comment-list">
          {comments.data.map((c) => (
            <CommentItem key={c.comment_id} comment={c} onDelete={() => setToDelete(c)} />
          ))}
        </ul>
      )}
      <form
        className="comment-form"
        onSubmit={(e) => {
          e.preventDefault();
          add();
        }}
      >
        <TextField label="Comment" name="body" value={body} onChange={setBody} multiline disabled={busy} />
        <div className="comment-form-row">
          <TextField label="Author" name="author" value={author} onChange={setAuthor} disabled={busy} />
          <button type="submit" className="primary" disabled={busy}>
            {busy ? "Adding…" : "Add comment"}
          </button>
        </div>
        <ErrorText error={adding.error} />
      </form>
      <DeleteCommentDialog comment={toDelete} onClose={() => setToDelete(null)} />
    </div>
  );
}

/** Asks before a comment is deleted; the comment stays in the audit log. */
export function DeleteCommentDialog({ comment, onClose }: { comment: Comment | null; onClose: () => void }) {
  const { api, projectRoot, notify, bumpRevision } = useApp();
  const removing = useAction(async (c: Comment) => {
    await api.deleteComment(projectRoot, c.comment_id);
    notify("success", `Comment ${c.comment_id} deleted.`);
    onClose();
    bumpRevision();
  });
  return (
    <ConfirmDialog
      open={comment !== null}
      title="Delete comment"
      message={
        <p>
          Delete comment {comment?.comment_id} by {comment?.author}? It is marked deleted and kept in the audit log.
        </p>
      }
      confirmLabel="Delete comment"
      danger
      busy={removing.busy}
      error={removing.error}
      onConfirm={() => {
        if (comment) void removing.run(comment);
      }}
      onCancel={() => {
        onClose();
        removing.setError(null);
      }}
    />
  );
}

const TARGET_WORDS: Record<string, string> = { general: "the project", run: "run", violation: "finding" };

export function CommentItem({
  comment,
  onDelete,
  showTarget = false,
  describeFinding,
}: {
  comment: Comment;
  onDelete: () => void;
  showTarget?: boolean;
  /** Names a finding by its key, when the run in focus has it. */
  describeFinding?: (findingKey: string) => string | null;
}) {
  const findingName = comment.target_type === "violation" ? describeFinding?.(comment.target_id) : null;
  return (
    <li className="comment">
      <div className="comment-meta">
        <strong>{comment.author}</strong>
        <span className="muted">{formatTimestamp(comment.created_at)}</span>
        <span className="muted mono small">{comment.comment_id}</span>
        {showTarget && (
          <span className="muted small">
            on {TARGET_WORDS[comment.target_type] ?? comment.target_type}
            {comment.target_type !== "general" && comment.target_id ? ` ${comment.target_id}` : ""}
            {findingName ? ` (${findingName})` : ""}
          </span>
        )}
        <button type="button" className="link-button danger-text small" onClick={onDelete}>
          Delete
        </button>
      </div>
      <p className="comment-body">{comment.body}</p>
    </li>
  );
}
