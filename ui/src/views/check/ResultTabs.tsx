import { TAB_ORDER, type Tab } from "./checkPage";

/** The result sections as tabs; the arrow keys move between them. */
export function ResultTabs({
  tab,
  labels,
  onTab,
}: {
  tab: Tab;
  labels: Record<Tab, string>;
  onTab: (tab: Tab) => void;
}) {
  return (
    <div className="tabs" role="tablist" aria-label="Result sections">
      {TAB_ORDER.map((id, i) => (
        <button
          key={id}
          type="button"
          role="tab"
          id={`tab-${id}`}
          aria-selected={tab === id}
          aria-controls={`tabpanel-${id}`}
          className={`tab${tab === id ? " selected" : ""}`}
          onClick={() => onTab(id)}
          onKeyDown={(e) => {
            if (e.key === "ArrowRight" || e.key === "ArrowLeft") {
              const next = TAB_ORDER[(i + (e.key === "ArrowRight" ? 1 : TAB_ORDER.length - 1)) % TAB_ORDER.length];
              onTab(next);
              document.getElementById(`tab-${next}`)?.focus();
            }
          }}
          tabIndex={tab === id ? 0 : -1}
        >
          {labels[id]}
        </button>
      ))}
    </div>
  );
}
