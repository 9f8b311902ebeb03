import { useEffect, useMemo, useState } from "react";
import { useApp } from "../app-context";
import type { Comment } from "../api/types";
import { useLoad } from "../lib/useLoad";
import { formatTimestamp } from "../lib/format";
import { newestFirst } from "../lib/trend";
import { CommentItem, CommentThread, DeleteCommentDialog } from "../components/CommentThread";
import { UnreadableNotice } from "../components/UnreadableNotice";
import { Empty, ErrorText, Panel, Spinner } from "../components/ui";

export function CommentsView({ params }: { params: Record<string, string> }) {
  const { api, projectRoot, revision, focus } = useApp();
  const history = useLoad(() => api.history(projectRoot), [api, projectRoot, revision]);
  const listing = useLoad(() => api.commentListing(projectRoot), [api, projectRoot, revision]);
  const all = { ...listing, data: listing.data?.items ?? null };
  const [runId, setRunId] = useState(params.run || focus?.runId || "");
  const [typeFilter, setTypeFilter] = useState("");
  const [toDelete, setToDelete] = useState<Comment | null>(null);

  useEffect(() => {
    if (!runId && history.data && history.data.length > 0) setRunId(newestFirst(history.data)[0].run_id);
  }, [runId, history.data]);

  const shown = useMemo(
    () => (all.data ?? []).filter((c) => !typeFilter || c.target_type === typeFilter),
    [all.data, typeFilter],
  );

  const describeFinding = (key: string) => {
    const v = focus?.artifact?.violations?.find((f) => f.finding_key === key);
    return v ? `${v.check_id} on ${v.entity_id}` : null;
  };

  return (
    <div className="view">
      <div className="view-head">
        <h1>Comments</h1>
        <p className="lede">
          Notes on the project, on a run, or on a finding (open a finding in Check &amp; results to comment on it).
        </p>
      </div>
      <UnreadableNotice kind="comment" unreadable={listing.data?.unreadable} />
      <div className="grid-2">
        <Panel title="On the project">
          <CommentThread targetType="general" targetId="" runId={focus?.runId ?? ""} />
        </Panel>
        <Panel title="On a run">
          <div className="field">
            <label htmlFor="comment-run">Run</label>
            <select id="comment-run" value={runId} onChange={(e) => setRunId(e.target.value)}>
              {!runId && <option value="">No runs yet</option>}
              {runId && !history.data?.some((r) => r.run_id === runId) && <option value={runId}>{runId}</option>}
              {newestFirst(history.data ?? []).map((r) => (
                <option key={r.run_id} value={r.run_id}>
                  {r.run_id} · {formatTimestamp(r.timestamp)}
                </option>
              ))}
            </select>
          </div>
          {runId ? <CommentThread targetType="run" targetId={runId} runId={runId} /> : <Empty>Run a check first.</Empty>}
        </Panel>
      </div>
      <Panel
        title={`All active comments${all.data ? ` (${all.data.length})` : ""}`}
        actions={
          <div className="field inline">
            <label htmlFor="comment-type-filter">Show</label>
            <select id="comment-type-filter" value={typeFilter} onChange={(e) => setTypeFilter(e.target.value)}>
              <option value="">All</option>
              <option value="general">Project</option>
              <option value="run">Runs</option>
              <option value="violation">Findings</option>
            </select>
          </div>
        }
      >
        {all.loading && !all.data && <Spinner label="Loading comments…" />}
        <ErrorText error={all.error} />
        {all.data && shown.length === 0 && <Empty>No comments.</Empty>}
        {shown.length > 0 && (
          <ul className="comment-list">
            {shown.map((c) => (
              <CommentItem
                key={c.comment_id}
                comment={c}
                onDelete={() => setToDelete(c)}
                showTarget
                describeFinding={describeFinding}
              />
            ))}
          </ul>
        )}
      </Panel>
      <DeleteCommentDialog comment={toDelete} onClose={() => setToDelete(null)} />
    </div>
  );
}
