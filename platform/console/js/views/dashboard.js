// The Dashboard view: the host's figures read every few seconds and shown
// as plots of the last minutes, updated in place.

import * as metrics from "../metrics.js";
import { createPlot, formatValue } from "../plot.js";
import { $ } from "../ui.js";

export const POLL_MS = 5000;
export const SPAN_MS = 10 * 60000;
// Readings kept: the span's worth and one before it.
const KEEP = Math.ceil(SPAN_MS / POLL_MS) + 2;

export class DashboardView {
  #api;
  #messages;
  #readings = [];
  #points = [];
  #timer = null;
  #plots = null;

  constructor({ api, messages }) {
    this.#api = api;
    this.#messages = messages;
  }

  #ensurePlots() {
    if (this.#plots) return this.#plots;
    const box = $("dashboard-plots");
    const place = () => {
      const div = document.createElement("div");
      div.className = "plot-box";
      box.appendChild(div);
      return div;
    };
    this.#plots = {
      rates: createPlot(place(), { title: "Requests per second by command", unit: "per s" }),
      latency: createPlot(place(), { title: "Latency percentiles", unit: "ms" }),
      failures: createPlot(place(), { title: "Failed logins and refusals for too many requests", unit: "per min" }),
      connections: createPlot(place(), { title: "Open connections", unit: "connections" }),
    };
    return this.#plots;
  }

  #draw() {
    const p = this.#ensurePlots();
    const points = this.#points;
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

  async #poll() {
    await this.#messages.guarded("dashboard-note", async () => {
      const text = await this.#api.metrics();
      const reading = metrics.reading(metrics.parse(text), Date.now());
      const before = this.#readings[this.#readings.length - 1];
      this.#readings.push(reading);
      if (this.#readings.length > KEEP) this.#readings.shift();
      if (before) {
        this.#points.push(metrics.between(reading, before));
        while (this.#points.length && reading.time - this.#points[0].time > SPAN_MS) this.#points.shift();
      }
      this.#draw();
    });
  }

  // Draws what was read and polls until hide().
  load() {
    this.hide();
    this.#ensurePlots();
    this.#draw();
    this.#poll();
    this.#timer = setInterval(() => this.#poll(), POLL_MS);
  }

  hide() {
    if (this.#timer) clearInterval(this.#timer);
    this.#timer = null;
  }

  // Forgets every reading and empties the plots (log-out).
  reset() {
    this.hide();
    this.#readings = [];
    this.#points = [];
    if (this.#plots) for (const p of Object.values(this.#plots)) p.clear();
    $("dashboard-updated").textContent = "";
  }
}
