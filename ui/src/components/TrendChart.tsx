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
} from "chart.js";
import type { RunSummary } from "../api/types";
import { buildTrend } from "../lib/trend";
import { formatTimestamp } from "../lib/format";

Chart.register(LineController, LineElement, PointElement, LinearScale, Tooltip, Legend);

// Ticks say as much of the time as the span of the runs needs.
function tickLabel(ms: number, span: number): string {
  const text = formatTimestamp(new Date(ms).toISOString());
  if (span < 10 * 60_000) return text.slice(11, 19);
  if (span < 24 * 3_600_000) return text.slice(11, 16);
  return text.slice(5, 16);
}

/** Score over time, one line per baseline. */
export function TrendChart({ runs, pass = 85, warn = 60 }: { runs: RunSummary[]; pass?: number; warn?: number }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const series = buildTrend(runs);

  useEffect(() => {
    const canvas = canvasRef.current;
    const context = canvas?.getContext?.("2d");
    if (!canvas || !context) return;
    const xs = series.flatMap((s) => s.points.map((p) => p.x));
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
          ...series.map((s) => ({
            label: s.baselineId,
            data: s.points,
            borderColor: s.color,
            backgroundColor: s.color,
            borderWidth: 2,
            pointRadius: 3.5,
            pointHoverRadius: 5,
            tension: 0,
          })),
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
                const point = item.raw as { y: number; runId?: string; verdict?: string };
                return point.runId
                  ? `${point.runId}: ${point.verdict ?? point.y}`
                  : `${item.dataset.label}`;
              },
            },
          },
        },
      },
    };
    const chart = new Chart(context, config);
    return () => chart.destroy();
  }, [runs, pass, warn]); // eslint-disable-line react-hooks/exhaustive-deps

  const summary = series
    .map((s) => `${s.baselineId}: ${s.points.map((p) => p.y).join(", ")}`)
    .join("; ");

  return (
    <div className="chart-box">
      <canvas ref={canvasRef} role="img" aria-label={`Score trend by baseline. ${summary}`} />
    </div>
  );
}
