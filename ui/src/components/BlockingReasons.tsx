import { useState } from "react";
import type { Violation } from "../api/types";
import type { BlockingReason } from "../lib/record";

const SHOWN = 6;

/** Why the verdict is what it is, each reason that names a finding one
 *  click from it. */
export function BlockingReasons({
  reasons,
  onReveal,
}: {
  reasons: BlockingReason[];
  onReveal: (finding: Violation) => void;
}) {
  const [all, setAll] = useState(false);
  if (reasons.length === 0) return null;
  const shown = all ? reasons : reasons.slice(0, SHOWN);
  return (
    <div className="blocking-reasons" aria-label="Why this verdict">
      <span className="kicker">Why</span>
      <ul>
        {shown.map((r, i) => (
          <li key={i} className={`reason reason-${r.kind}`}>
            {r.finding ? (
              <button type="button" className="link-button" onClick={() => onReveal(r.finding!)} title="Show this finding">
                {r.text}
              </button>
            ) : (
              <span>{r.text}</span>
            )}
          </li>
        ))}
      </ul>
      {reasons.length > SHOWN && (
        <button type="button" className="link-button small" onClick={() => setAll(!all)}>
          {all ? "Show fewer" : `Show all ${reasons.length} reasons`}
        </button>
      )}
    </div>
  );
}
