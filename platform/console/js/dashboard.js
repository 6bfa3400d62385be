// The Dashboard view: the host's figures read every few seconds and shown
// as plots of the last minutes, updated in place.

import * as api from "./api.js";
import * as metrics from "./metrics.js";
import { createPlot, formatValue } from "./plot.js";
import { $, guarded } from "./ui.js";

export const POLL_MS = 5000;
export const SPAN_MS = 10 * 60000;
// Readings kept: the span's worth and one before it.
const KEEP = Math.ceil(SPAN_MS / POLL_MS) + 2;

let readings = [];
let points = [];
let timer = null;
let plots = null;

function ensurePlots() {
  if (plots) return plots;
  const box = $("dashboard-plots");
  const place = () => {
    const div = document.createElement("div");
    div.className = "plot-box";
    box.appendChild(div);
    return div;
  };
  plots = {
    rates: createPlot(place(), { title: "Requests per second by command", unit: "per s" }),
    latency: createPlot(place(), { title: "Latency percentiles", unit: "ms" }),
    failures: createPlot(place(), { title: "Failed logins and refusals for too many requests", unit: "per min" }),
    connections: createPlot(place(), { title: "Open connections", unit: "connections" }),
  };
  return plots;
}

function draw() {
  const p = ensurePlots();
  const now = points.length ? points[points.length - 1].time : Date.now();
  const commands = new Map();
  for (const pt of points) {
    for (const [c, v] of Object.entries(pt.rates)) commands.set(c, Math.max(commands.get(c) || 0, v));
  }
  // The busiest commands first.
  const names = [...commands.entries()].sort((a, b) => b[1] - a[1]).map(([c]) => c);
  const seriesOf = (pick) => points.map((pt) => [pt.time, pick(pt)]);
  p.rates.update(names.map((c) => ({ name: c, points: seriesOf((pt) => pt.rates[c] ?? 0) })), now, SPAN_MS);
  p.latency.update([
    { name: "50th percentile", points: seriesOf((pt) => pt.p50) },
    { name: "90th percentile", points: seriesOf((pt) => pt.p90) },
    { name: "99th percentile", points: seriesOf((pt) => pt.p99) },
  ], now, SPAN_MS);
  p.failures.update([
    { name: "failed logins", points: seriesOf((pt) => pt.failedLogins) },
    { name: "429 Too many requests", points: seriesOf((pt) => pt.tooMany) },
  ], now, SPAN_MS);
  p.connections.update([{ name: "open", points: seriesOf((pt) => pt.openConnections) }], now, SPAN_MS);
  const last = points[points.length - 1];
  $("dashboard-updated").textContent = last
    ? "Updated " + new Date(last.time).toLocaleTimeString() + "; " +
      formatValue(Object.values(last.rates).reduce((a, b) => a + b, 0)) + " requests per second in all."
    : "Collecting figures…";
}

async function poll() {
  await guarded("dashboard-note", async () => {
    const text = await api.metrics();
    const reading = metrics.reading(metrics.parse(text), Date.now());
    const before = readings[readings.length - 1];
    readings.push(reading);
    if (readings.length > KEEP) readings.shift();
    if (before) {
      points.push(metrics.between(reading, before));
      while (points.length && reading.time - points[0].time > SPAN_MS) points.shift();
    }
    draw();
  });
}

export function start() {
  stop();
  ensurePlots();
  draw();
  poll();
  timer = setInterval(poll, POLL_MS);
}

export function stop() {
  if (timer) clearInterval(timer);
  timer = null;
}

// Forgets every reading and empties the plots (log-out).
export function reset() {
  stop();
  readings = [];
  points = [];
  if (plots) for (const p of Object.values(plots)) p.clear();
  $("dashboard-updated").textContent = "";
}
