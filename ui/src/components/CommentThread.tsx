import { useState } from "react";
import { useApp, errorMessage } from "../app-context";
import type { Comment, CommentTargetType } from "../api/types";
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
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [toDelete, setToDelete] = useState<Comment | null>(null);
  const [deleteError, setDeleteError] = useState<string | null>(null);
  const [deleting, setDeleting] = useState(false);

  async function add() {
    if (!body.trim()) return setError("Write the comment first.");
    if (!author.trim()) return setError("Name the author.");
    setBusy(true);
    setError(null);
    try {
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
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setBusy(false);
    }
  }

  async function remove() {
    if (!toDelete) return;
    setDeleting(true);
    setDeleteError(null);
    try {
      await api.deleteComment(projectRoot, toDelete.comment_id);
      notify("success", `Comment ${toDelete.comment_id} deleted.`);
      setToDelete(null);
      bumpRevision();
    } catch (e) {
      setDeleteError(errorMessage(e));
    } finally {
      setDeleting(false);
    }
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
          void add();
        }}
      >
        <TextField label="Comment" name="body" value={body} onChange={setBody} multiline disabled={busy} />
        <div className="comment-form-row">
          <TextField label="Author" name="author" value={author} onChange={setAuthor} disabled={busy} />
          <button type="submit" className="primary" disabled={busy}>
            {busy ? "Adding…" : "Add comment"}
          </button>
        </div>
        <ErrorText error={error} />
      </form>
      <ConfirmDialog
        open={toDelete !== null}
        title="Delete comment"
        message={
          <p>
            Delete comment {toDelete?.comment_id} by {toDelete?.author}? It is marked deleted and kept in the audit log.
          </p>
        }
        confirmLabel="Delete comment"
        danger
        busy={deleting}
        error={deleteError}
        onConfirm={() => void remove()}
        onCancel={() => {
          setToDelete(null);
          setDeleteError(null);
        }}
      />
    </div>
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
