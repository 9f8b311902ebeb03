import type { UnreadableRecord } from "../api/types";
import { unreadableNotice, type RecordKind } from "../lib/unreadable";

/** Names the record files a list passed over, so a gap in it is never silent. */
export function UnreadableNotice({ kind, unreadable }: { kind: RecordKind; unreadable: readonly UnreadableRecord[] | undefined }) {
  const notice = unreadableNotice(kind, unreadable ?? []);
  if (!notice) return null;
  return (
    <div className="banner banner-warn" role="status" aria-label="Unreadable records">
      <span>
        <strong>{notice.summary}</strong> {notice.advice}
      </span>
    </div>
  );
}
