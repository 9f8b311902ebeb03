import { useDeferredValue, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import type { RunArtifact } from "../api/types";
import {
  EMPTY_TRIAGE_FILTER,
  STATE_FILTERS,
  filterRows,
  isFiltered,
  moveCursor,
  nextSort,
  sortRows,
  triageKey,
  type FindingRow,
  type SortKey,
  type SortOrder,
  type TriageFilter,
} from "../lib/triage";
import { countByCheck, countBySeverity } from "../lib/findings";
import { byCheckOrder } from "../lib/checks";
import type { EvidenceIndex } from "../lib/evidence";
import { scrollToShow, useScrollBox, visibleRange } from "../lib/virtual";
import { FindingDetail } from "./FindingDetail";
import { RowBadges } from "./RowBadges";
import { Empty, SeverityBadge } from "./ui";

const ROW_HEIGHT = 36;

const COLUMNS: { key: SortKey; label: string; className: string }[] = [
  { key: "state", label: "State", className: "col-state" },
  { key: "severity", label: "Severity", className: "col-sev" },
  { key: "check", label: "Check", className: "col-check" },
  { key: "entity", label: "Entity", className: "col-entity" },
  { key: "message", label: "Message", className: "col-message" },
];

/** The findings of one run as a keyboard-driven list: filter, sort, select,
 *  waive; the open finding's details beside it (or below on narrow windows).
 *  Only the rows in view are in the page, so thousands of findings stay fast. */
export function FindingsTable({
  runId,
  rows,
  artifact,
  evidence,
  hasDelta,
  onWaive,
  onWaiveMany,
  openKey = null,
  openSeq,
  onOpenChange,
}: {
  runId: string;
  /** Prepared once per result (see lib/triage). */
  rows: FindingRow[];
  artifact: RunArtifact | null;
  evidence: EvidenceIndex;
  /** Whether NEW marks are known (a previous run to compare with). */
  hasDelta: boolean;
  onWaive?: (row: FindingRow) => void;
  onWaiveMany?: (rows: FindingRow[]) => void;
  /** Finding key to open, as a shared link names it. */
  openKey?: string | null;
  /** Changes to open openKey again, as a second click on the same reason does. */
  openSeq?: number;
  onOpenChange?: (findingKey: string | null) => void;
}) {
  const [filter, setFilter] = useState<TriageFilter>(EMPTY_TRIAGE_FILTER);
  const [sort, setSort] = useState<SortOrder | null>(null);
  const [cursor, setCursor] = useState(-1);
  const [openId, setOpenId] = useState<number | null>(null);
  const [selected, setSelected] = useState<ReadonlySet<number>>(() => new Set());
  const [hint, setHint] = useState<string | null>(null);
  const gridRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const detailRef = useRef<HTMLDivElement>(null);
  const box = useScrollBox(gridRef);

  // Typing stays responsive: the list follows the filter a moment later when busy.
  const shownFilter = useDeferredValue(filter);
  const sorted = useMemo(() => sortRows(rows, sort), [rows, sort]);
  const visible = useMemo(() => filterRows(sorted, shownFilter), [sorted, shownFilter]);
  const findings = useMemo(() => rows.map((r) => r.finding), [rows]);
  const checks = useMemo(() => countByCheck(findings).sort((a, b) => byCheckOrder(a.checkId, b.checkId)), [findings]);
  const severities = useMemo(() => countBySeverity(findings), [findings]);
  const positionOf = useMemo(() => new Map(visible.map((r, i) => [r.id, i])), [visible]);

  // Another run starts a fresh triage; new marks (a waiver or comment just
  // recorded) keep the reviewer's place.
  useEffect(() => {
    setSelected(new Set());
    setOpenId(null);
    setCursor(-1);
  }, [runId]);

  // A shared link, or a blocking reason clicked, opens its finding once the
  // rows are there; a filter that hides it is cleared.
  useEffect(() => {
    if (!openKey) return;
    const row = rows.find((r) => r.finding.finding_key === openKey);
    if (!row) return;
    setOpenId(row.id);
    const at = positionOf.get(row.id);
    if (at === undefined) {
      setFilter(EMPTY_TRIAGE_FILTER);
      setSort(null);
      setCursor(row.id);
      requestAnimationFrame(() => bringIntoView(row.id));
    } else {
      setCursor(at);
      bringIntoView(at);
    }
    // Only a changed link or result moves the cursor.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [openKey, openSeq, rows]);

  const openRow = openId !== null ? rows[openId] ?? null : null;
  const cursorRow = cursor >= 0 && cursor < visible.length ? visible[cursor] : null;
  const selectedRows = useMemo(() => rows.filter((r) => selected.has(r.id)), [rows, selected]);
  const range = visibleRange(box.scrollTop, box.height || ROW_HEIGHT * 12, ROW_HEIGHT, visible.length);

  function bringIntoView(at: number) {
    const el = gridRef.current;
    if (!el) return;
    const top = scrollToShow(at, el.scrollTop, el.clientHeight, ROW_HEIGHT);
    if (top !== null) el.scrollTop = top;
  }

  function open(row: FindingRow | null) {
    setOpenId(row ? row.id : null);
    onOpenChange?.(row ? row.finding.finding_key : null);
  }

  function toggleSelect(row: FindingRow) {
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(row.id)) next.delete(row.id);
      else next.add(row.id);
      return next;
    });
  }

  function waive(row: FindingRow | null) {
    if (selectedRows.length > 0 && onWaiveMany) return onWaiveMany(selectedRows);
    if (!row || !onWaive) return;
    if (row.waiver.kind === "waived") return setHint(`${row.finding.entity_id} is already covered by waiver ${row.waiver.waiver.waiver_id}.`);
    if (row.finding.severity !== "error") return setHint("Warnings do not need a waiver: they lower the score but never need a sign-off.");
    onWaive(row);
  }

  function onKey(e: KeyboardEvent<HTMLDivElement>) {
    const action = triageKey(e.key, { ctrl: e.ctrlKey, alt: e.altKey, meta: e.metaKey });
    if (!action) return;
    e.preventDefault();
    setHint(null);
    switch (action.kind) {
      case "open":
        if (cursorRow) {
          open(cursorRow);
          // Below the list on narrow windows: bring the details into sight.
          requestAnimationFrame(() => detailRef.current?.scrollIntoView?.({ block: "nearest" }));
        }
        return;
      case "waive":
        return waive(cursorRow ?? openRow);
      case "toggle-select":
        if (cursorRow) toggleSelect(cursorRow);
        return;
      case "search":
        searchRef.current?.focus();
        return;
      case "close":
        if (openRow) open(null);
        else setSelected(new Set());
        return;
      default: {
        const next = moveCursor(cursor, action, visible.length);
        setCursor(next);
        bringIntoView(next);
        // In the side-by-side layout the details follow the cursor.
        if (openRow && next >= 0) open(visible[next]);
      }
    }
  }

  function updateFilter(patch: Partial<TriageFilter>) {
    setFilter({ ...filter, ...patch });
    setCursor(-1);
    if (gridRef.current) gridRef.current.scrollTop = 0;
  }

  const filtered = isFiltered(filter);
  const allVisibleSelected = visible.length > 0 && visible.every((r) => selected.has(r.id));

  return (
    <div className={`findings triage${openRow ? " has-detail" : ""}`} data-testid="triage">
      <div className="triage-list">
        <div className="filter-bar" role="search" aria-label="Filter findings">
          <div className="field">
            <label htmlFor="finding-state">State</label>
            <select id="finding-state" value={filter.state} onChange={(e) => updateFilter({ state: e.target.value as TriageFilter["state"] })}>
              {STATE_FILTERS.filter((s) => s.value !== "new" || hasDelta).map((s) => (
                <option key={s.value} value={s.value}>
                  {s.label}
                </option>
              ))}
            </select>
          </div>
          <div className="field">
            <label htmlFor="finding-severity">Severity</label>
            <select id="finding-severity" value={filter.severity} onChange={(e) => updateFilter({ severity: e.target.value })}>
              <option value="">All ({rows.length})</option>
              <option value="error">Errors ({severities.error})</option>
              <option value="warning">Warnings ({severities.warning})</option>
            </select>
          </div>
          <div className="field">
            <label htmlFor="finding-check">Check</label>
            <select id="finding-check" value={filter.checkId} onChange={(e) => updateFilter({ checkId: e.target.value })}>
              <option value="">All checks</option>
              {checks.map((c) => (
                <option key={c.checkId} value={c.checkId}>
                  {c.checkId} ({c.count})
                </option>
              ))}
            </select>
          </div>
          <div className="field grow">
            <label htmlFor="finding-search">Search</label>
            <input
              id="finding-search"
              ref={searchRef}
              type="search"
              value={filter.text}
              placeholder="Entity, message or net…"
              onChange={(e) => updateFilter({ text: e.target.value })}
              onKeyDown={(e) => {
                // Down from the search box goes to the list, as Escape does.
                if (e.key === "ArrowDown" || e.key === "Escape") {
                  e.preventDefault();
                  gridRef.current?.focus();
                }
              }}
            />
          </div>
          {filtered && (
            <button type="button" onClick={() => updateFilter(EMPTY_TRIAGE_FILTER)}>
              Clear
            </button>
          )}
        </div>

        <div className="triage-status">
          <p className="muted small" aria-live="polite" data-testid="findings-count">
            {filtered ? `${visible.length} of ${rows.length} findings shown` : `${rows.length} findings`}
          </p>
          {selected.size > 0 && (
            <div className="selection-bar" role="group" aria-label="Selected findings">
              <span className="small">
                <strong>{selected.size}</strong> selected
              </span>
              {onWaiveMany && (
                <button type="button" className="small primary" onClick={() => onWaiveMany(selectedRows)}>
                  Waive selected…
                </button>
              )}
              <button type="button" className="small" onClick={() => setSelected(new Set())}>
                Clear selection
              </button>
            </div>
          )}
          <p className="muted small keys-hint" id="findings-keys">
            <kbd>j</kbd>/<kbd>k</kbd> move · <kbd>Enter</kbd> open · <kbd>x</kbd> select · <kbd>w</kbd> waive · <kbd>/</kbd> search
          </p>
        </div>
        {hint && (
          <p className="hint-line small" role="status">
            {hint}
          </p>
        )}

        {rows.length === 0 ? (
          <Empty>No findings: every enabled check passed.</Empty>
        ) : (
          <div className="vgrid" role="grid" aria-label="Findings" aria-rowcount={visible.length + 1} aria-describedby="findings-keys">
            <div className="vgrid-head" role="row" aria-rowindex={1}>
              <span role="columnheader" className="col-select">
                <input
                  type="checkbox"
                  aria-label="Select every finding shown"
                  checked={allVisibleSelected}
                  onChange={() =>
                    setSelected((s) => {
                      const next = new Set(s);
                      for (const r of visible) {
                        if (allVisibleSelected) next.delete(r.id);
                        else next.add(r.id);
                      }
                      return next;
                    })
                  }
                />
              </span>
              {COLUMNS.map((c) => {
                const sorted = sort?.key === c.key;
                return (
                  <span
                    key={c.key}
                    role="columnheader"
                    className={c.className}
                    aria-sort={sorted ? (sort.descending ? "descending" : "ascending") : "none"}
                  >
                    <button type="button" className="sort-button" onClick={() => setSort(nextSort(sort, c.key))}>
                      {c.label}
                      <span className="sort-mark" aria-hidden="true">
                        {sorted ? (sort.descending ? "▼" : "▲") : ""}
                      </span>
                    </button>
                  </span>
                );
              })}
            </div>
            <div
              className="vgrid-body"
              ref={gridRef}
              tabIndex={0}
              style={{ height: Math.max(visible.length, 2) * ROW_HEIGHT + 2 }}
              onKeyDown={onKey}
              aria-activedescendant={cursorRow ? `finding-row-${cursorRow.id}` : undefined}
            >
              {visible.length === 0 ? (
                <Empty>No finding matches the filter.</Empty>
              ) : (
                <div className="vgrid-spacer" style={{ height: visible.length * ROW_HEIGHT }}>
                  {visible.slice(range.start, range.end).map((row, i) => {
                    const at = range.start + i;
                    const v = row.finding;
                    const classes = ["vrow", "finding-row"];
                    if (at === cursor) classes.push("cursor");
                    if (openId === row.id) classes.push("open");
                    if (selected.has(row.id)) classes.push("selected");
                    return (
                      <div
                        key={row.id}
                        id={`finding-row-${row.id}`}
                        role="row"
                        aria-rowindex={at + 2}
                        aria-selected={selected.has(row.id)}
                        className={classes.join(" ")}
                        style={{ top: at * ROW_HEIGHT, height: ROW_HEIGHT }}
                        onClick={() => {
                          setCursor(at);
                          open(openId === row.id ? null : row);
                        }}
                      >
                        <span role="gridcell" className="col-select" onClick={(e) => e.stopPropagation()}>
                          <input
                            type="checkbox"
                            tabIndex={-1}
                            aria-label={`Select ${v.check_id} on ${v.entity_id}`}
                            checked={selected.has(row.id)}
                            onChange={() => toggleSelect(row)}
                          />
                          <button
                            type="button"
                            className="toggle"
                            tabIndex={-1}
                            aria-expanded={openId === row.id}
                            aria-label={`${openId === row.id ? "Hide" : "Show"} details of ${v.check_id} on ${v.entity_id}`}
                            onClick={() => {
                              setCursor(at);
                              open(openId === row.id ? null : row);
                            }}
                          >
                            {openId === row.id ? "▾" : "▸"}
                          </button>
                        </span>
                        <span role="gridcell" className="col-state">
                          <RowBadges row={row} />
                        </span>
                        <span role="gridcell" className="col-sev">
                          <SeverityBadge severity={v.severity} />
                        </span>
                        <span role="gridcell" className="col-check mono">
                          {v.check_id}
                        </span>
                        <span role="gridcell" className="col-entity mono" title={v.entity_id}>
                          {v.entity_id}
                        </span>
                        <span role="gridcell" className="col-message" title={v.message}>
                          {v.message}
                        </span>
                      </div>
                    );
                  })}
                </div>
              )}
            </div>
          </div>
        )}
      </div>

      <div className="triage-detail" ref={detailRef} aria-label="Finding details" role="region">
        {openRow ? (
          <FindingDetail
            key={openRow.id}
            runId={runId}
            row={openRow}
            rows={rows}
            artifact={artifact}
            evidence={evidence}
            onWaive={onWaive ? () => waive(openRow) : undefined}
            onOpen={(id) => {
              const target = rows[id];
              const at = positionOf.get(id);
              if (at !== undefined) {
                setCursor(at);
                bringIntoView(at);
              }
              open(target);
            }}
            onClose={() => {
              open(null);
              gridRef.current?.focus();
            }}
          />
        ) : (
          <p className="muted small triage-placeholder">
            Choose a finding to see its evidence: click it, or move with <kbd>j</kbd>/<kbd>k</kbd> and press <kbd>Enter</kbd>.
          </p>
        )}
      </div>
    </div>
  );
}
