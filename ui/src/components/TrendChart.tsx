import { useEffect, useRef } from "react";
import {
  Chart,
  Legend,
  LineController,
  LineElement,
  LinearScale,
  PointElement,
  Tooltip,
  type ChartConfiguration,
  type Plugin,
} from "chart.js";
import type { RunSummary } from "../api/types";
import { buildTrend, type BaselineChange } from "../lib/trend";
import { formatTimestamp } from "../lib/format";

Chart.register(LineController, LineElement, PointElement, LinearScale, Tooltip, Legend);

// Ticks say as much of the time as the span of the runs needs.
function tickLabel(ms: number, span: number): string {
  const text = formatTimestamp(new Date(ms).toISOString());
  if (span < 10 * 60_000) return text.slice(11, 19);
  if (span < 24 * 3_600_000) return text.slice(11, 16);
  return text.slice(5, 16);
}

const LINE_COLOR = "#2f6fde";
const CHANGE_COLOR = "#7c3aed";

// A dashed upright line with the new baseline's id where the baseline changed.
function baselineMarks(changes: BaselineChange[]): Plugin<"line"> {
  return {
    id: "baselineMarks",
    afterDatasetsDraw(chart) {
      const { ctx, chartArea, scales } = chart;
      ctx.save();
      ctx.strokeStyle = CHANGE_COLOR;
      ctx.fillStyle = CHANGE_COLOR;
      ctx.setLineDash([3, 3]);
      ctx.font = "10px system-ui, sans-serif";
      ctx.textAlign = "left";
      for (const change of changes) {
        const x = scales.x.getPixelForValue(change.x);
        ctx.beginPath();
        ctx.moveTo(x, chartArea.top);
        ctx.lineTo(x, chartArea.bottom);
        ctx.stroke();
        ctx.fillText(change.baselineId, Math.min(x + 3, chartArea.right - 70), chartArea.top + 10);
      }
      ctx.restore();
    },
  };
}

/** Score over time as one line; where the baseline changed (new inputs), a
 *  marked upright line names the new baseline. */
export function TrendChart({ runs, pass = 85, warn = 60 }: { runs: RunSummary[]; pass?: number; warn?: number }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const trend = buildTrend(runs);

  useEffect(() => {
    const canvas = canvasRef.current;
    const context = canvas?.getContext?.("2d");
    if (!canvas || !context) return;
    const xs = trend.points.map((p) => p.x);
    // Room on either side keeps the first and last run off the chart's edge.
    const first = Math.min(...xs);
    const last = Math.max(...xs);
    const pad = last > first ? (last - first) * 0.04 : 60_000;
    const minX = first - pad;
    const maxX = last + pad;
    const threshold = (value: number, label: string, color: string) => ({
      label,
      data: [
        { x: minX, y: value },
        { x: maxX, y: value },
      ],
      borderColor: color,
      borderDash: [5, 4],
      borderWidth: 1,
      pointRadius: 0,
      pointHitRadius: 0,
    });
    const config: ChartConfiguration<"line", { x: number; y: number }[]> = {
      type: "line",
      data: {
        datasets: [
          {
            label: "Score",
            data: trend.points,
            borderColor: LINE_COLOR,
            backgroundColor: LINE_COLOR,
            borderWidth: 2,
            // The first run of a new baseline stands out on the line itself.
            pointRadius: trend.points.map((p) => (trend.changes.some((c) => c.runId === p.runId) ? 6 : 3.5)),
            pointStyle: trend.points.map((p) => (trend.changes.some((c) => c.runId === p.runId) ? "rectRot" : "circle")),
            pointBackgroundColor: trend.points.map((p) => (trend.changes.some((c) => c.runId === p.runId) ? CHANGE_COLOR : LINE_COLOR)),
            pointHoverRadius: 6,
            tension: 0,
          },
          ...(xs.length > 0
            ? [threshold(pass, `pass ${pass}`, "#15803d"), threshold(warn, `warn ${warn}`, "#b45309")]
            : []),
        ],
      },
      options: {
        responsive: true,
        maintainAspectRatio: false,
        animation: false,
        parsing: false,
        normalized: true,
        interaction: { mode: "nearest", intersect: false },
        scales: {
          x: {
            type: "linear",
            min: minX,
            max: maxX,
            ticks: {
              maxTicksLimit: 6,
              callback: (value) => tickLabel(Number(value), maxX - minX),
              font: { size: 11 },
            },
            grid: { color: "#eceef1" },
          },
          y: {
            min: 0,
            max: 100,
            ticks: { stepSize: 20, font: { size: 11 } },
            grid: { color: "#eceef1" },
            title: { display: true, text: "Score" },
          },
        },
        plugins: {
          legend: { position: "bottom", labels: { boxWidth: 12, font: { size: 11 } } },
          tooltip: {
            callbacks: {
              title: (items) => formatTimestamp(new Date(items[0].parsed.x ?? 0).toISOString()),
              label: (item) => {
                const point = item.raw as { y: number; runId?: string; verdict?: string; baselineId?: string };
                return point.runId
                  ? `${point.runId}: ${point.verdict ?? point.y} · baseline ${point.baselineId ?? ""}`
                  : `${item.dataset.label}`;
              },
            },
          },
        },
      },
    };
    const chart = new Chart(context, { ...config, plugins: [baselineMarks(trend.changes)] });
    return () => chart.destroy();
  }, [runs, pass, warn]); // eslint-disable-line react-hooks/exhaustive-deps

  const summary = trend.points.map((p) => p.y).join(", ");
  const changes = trend.changes.map((c) => `${c.baselineId} from ${c.runId}`).join("; ");

  return (
    <div className="chart-box">
      <canvas
        ref={canvasRef}
        role="img"
        aria-label={`Score trend: ${summary}.${changes ? ` Baseline changes: ${changes}.` : ""}`}
      />
    </div>
  );
}
