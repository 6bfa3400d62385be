// Line plots drawn as SVG: time on the x axis (the last minutes, "now" at
// the right), a value axis from zero, one line per series and a legend with
// each series' latest value. A plot is built once and updated in place.

const SVG = "http://www.w3.org/2000/svg";
const HEIGHT = 180;
const MARGIN = { left: 52, right: 10, top: 10, bottom: 26 };
// Series drawn at most; the legend says how many were left out.
export const MAX_SERIES = 6;

function svg(tag, attributes = {}) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, String(v));
  return e;
}

// The smallest of 1, 2, 2.5, 5 times a power of ten at or above value.
export function niceCeiling(value) {
  if (!(value > 0)) return 1;
  const power = 10 ** Math.floor(Math.log10(value));
  for (const step of [1, 2, 2.5, 5, 10]) if (step * power >= value * (1 - 1e-9)) return step * power;
  return 10 * power;
}

export function formatValue(v) {
  if (v === null || v === undefined || Number.isNaN(v)) return "–";
  if (Number.isInteger(v)) return String(v);
  const a = Math.abs(v);
  if (a >= 100) return String(Math.round(v));
  if (a >= 10) return v.toFixed(1);
  if (a >= 1) return v.toFixed(2);
  return v.toPrecision(2);
}

// A number of an axis at (x, y) of the drawing; kind places it by class.
function axisLabel(text, x, y, kind) {
  const span = document.createElement("span");
  span.className = kind;
  // Drawn by the style sheet: a picture's numbers, not the page's text.
  span.dataset.text = text;
  span.style.left = x + "px";
  span.style.top = y + "px";
  return span;
}

// container: an element to fill. options: title (also the plot's accessible
// name), unit (shown with the values).
export function createPlot(container, { title, unit }) {
  const id = "plot-" + Math.random().toString(36).slice(2);
  const figure = document.createElement("figure");
  figure.className = "plot";
  const caption = document.createElement("figcaption");
  caption.id = id + "-title";
  caption.textContent = title + " (" + unit + ")";
  const root = svg("svg", { role: "img", "aria-labelledby": id + "-title", "aria-describedby": id + "-desc",
                            height: HEIGHT, preserveAspectRatio: "none" });
  const desc = svg("desc", { id: id + "-desc" });
  const grid = svg("g", { class: "grid" });
  const lines = svg("g", { class: "lines" });
  root.append(desc, grid, lines);
  // The axes' numbers are text laid over the drawing; they repeat what the
  // legend and the description say.
  const canvas = document.createElement("div");
  canvas.className = "canvas";
  const axes = document.createElement("div");
  axes.className = "axes";
  axes.setAttribute("aria-hidden", "true");
  canvas.append(root, axes);
  const legend = document.createElement("ul");
  legend.className = "legend";
  const empty = document.createElement("p");
  empty.className = "hint";
  empty.textContent = "Collecting figures…";
  figure.append(caption, canvas, legend, empty);
  container.appendChild(figure);

  const paths = new Map();  // series name -> { path, item, value }
  let colours = 0;

  function seriesEntry(name) {
    let entry = paths.get(name);
    if (!entry) {
      const colour = colours++ % MAX_SERIES;
      const path = svg("path", { class: "line s" + colour, fill: "none" });
      lines.appendChild(path);
      const item = document.createElement("li");
      const swatch = document.createElement("span");
      swatch.className = "swatch s" + colour;
      swatch.setAttribute("aria-hidden", "true");
      const label = document.createElement("span");
      label.textContent = name;
      const value = document.createElement("strong");
      item.append(swatch, label, value);
      legend.appendChild(item);
      entry = { path, item, value };
      paths.set(name, entry);
    }
    return entry;
  }

  // series: [{ name, points: [[timeMs, value or null], ...] }]; span: the
  // milliseconds shown, ending at now.
  function update(series, now, span) {
    const width = Math.max(canvas.clientWidth || 0, 200);
    root.setAttribute("viewBox", "0 0 " + width + " " + HEIGHT);
    root.setAttribute("width", width);
    const shown = series.slice(0, MAX_SERIES);
    let top = 0;
    for (const s of shown) for (const [, v] of s.points) if (v !== null && v > top) top = v;
    // Four steps of a round size.
    top = niceCeiling(top / 4) * 4;
    const plotWidth = width - MARGIN.left - MARGIN.right;
    const plotHeight = HEIGHT - MARGIN.top - MARGIN.bottom;
    const x = (t) => MARGIN.left + plotWidth * (1 - (now - t) / span);
    const y = (v) => MARGIN.top + plotHeight * (1 - v / top);

    grid.replaceChildren();
    axes.replaceChildren();
    for (let i = 0; i <= 4; i++) {
      const v = (top * i) / 4;
      grid.appendChild(svg("line", { x1: MARGIN.left, x2: width - MARGIN.right, y1: y(v), y2: y(v) }));
      axes.appendChild(axisLabel(formatValue(v), MARGIN.left - 6, y(v), "value"));
    }
    const minutes = Math.round(span / 60000);
    const step = plotWidth < 420 ? 5 : minutes > 5 ? 2 : 1;
    for (let m = 0; m <= minutes; m += step) {
      const t = now - m * 60000;
      axes.appendChild(axisLabel(m === 0 ? "now" : "−" + m + " min", x(t), HEIGHT - MARGIN.bottom + 4,
        m === 0 ? "time end" : m === minutes ? "time start" : "time"));
    }

    const seen = new Set();
    const summary = [];
    for (const s of shown) {
      seen.add(s.name);
      const entry = seriesEntry(s.name);
      let d = "";
      let pen = false;
      for (const [t, v] of s.points) {
        if (v === null || now - t > span) {
          pen = false;
          continue;
        }
        d += (pen ? "L" : "M") + x(t).toFixed(1) + " " + y(v).toFixed(1);
        pen = true;
      }
      entry.path.setAttribute("d", d);
      const last = s.points.length ? s.points[s.points.length - 1][1] : null;
      entry.value.textContent = formatValue(last);
      summary.push(s.name + " " + formatValue(last) + " " + unit);
    }
    for (const [name, entry] of paths) {
      const gone = !seen.has(name);
      entry.item.hidden = gone;
      if (gone) entry.path.setAttribute("d", "");
    }
    const anyPoint = shown.some((s) => s.points.some(([, v]) => v !== null));
    empty.hidden = anyPoint;
    desc.textContent = anyPoint ? "Latest: " + summary.join(", ") + "." : "No figures yet.";
  }

  function clear() {
    for (const entry of paths.values()) {
      entry.path.remove();
      entry.item.remove();
    }
    paths.clear();
    colours = 0;
    grid.replaceChildren();
    axes.replaceChildren();
    desc.textContent = "No figures yet.";
    empty.hidden = false;
  }

  return { element: figure, svg: root, update, clear };
}
