// The host's operating figures: Prometheus text read into samples, and the
// dashboard's series computed from two readings taken some seconds apart.

// Lines and series read from one answer at most: the host bounds its
// series, and a larger answer is not the host's.
export const MAX_LINES = 20000;

const SAMPLE = /^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(.*)\})?\s+(\S+)(\s+\S+)?$/;
const LABEL = /\s*([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"\s*,?/y;

function unescape(value) {
  return value.replace(/\\(.)/g, (m, c) => (c === "n" ? "\n" : c));
}

function number(text) {
  if (text === "+Inf") return Infinity;
  if (text === "-Inf") return -Infinity;
  const n = Number(text);
  return Number.isNaN(n) && text !== "NaN" ? null : n;
}

// [{ name, labels: { k: v }, value }]; comment lines are skipped, a line
// that is no sample throws.
export function parse(text) {
  const all = String(text).split("\n");
  if (all.length > MAX_LINES) throw new Error("the figures are longer than " + MAX_LINES + " lines");
  const samples = [];
  for (const raw of all) {
    const line = raw.trim();
    if (!line || line.startsWith("#")) continue;
    const m = SAMPLE.exec(line);
    const value = m && number(m[4]);
    if (!m || value === null) throw new Error("not a figure: " + line.slice(0, 80));
    const labels = {};
    if (m[3]) {
      LABEL.lastIndex = 0;
      while (LABEL.lastIndex < m[3].length) {
        const at = LABEL.lastIndex;
        const l = LABEL.exec(m[3]);
        if (!l || LABEL.lastIndex === at) throw new Error("bad labels: " + line.slice(0, 80));
        labels[l[1]] = unescape(l[2]);
      }
    }
    samples.push({ name: m[1], labels, value });
  }
  return samples;
}

function sum(samples, name, keep = () => true) {
  return samples.filter((s) => s.name === name && keep(s.labels)).reduce((a, s) => a + s.value, 0);
}

// One reading of the figures the dashboard shows, at time (ms).
export function reading(samples, time) {
  const byCommand = {};
  let status429 = 0;
  for (const s of samples) {
    if (s.name !== "wshost_requests_total") continue;
    if (s.labels.status === "429") status429 += s.value;
    // The host's own paths (the dashboard's polling among them) are left
    // out of the rates by command.
    if (s.labels.service === "wshost") continue;
    const command = s.labels.command || "other";
    byCommand[command] = (byCommand[command] || 0) + s.value;
  }
  const buckets = new Map();
  for (const s of samples) {
    if (s.name !== "wshost_request_duration_seconds_bucket" || s.labels.service === "wshost") continue;
    const le = number(s.labels.le);
    buckets.set(le, (buckets.get(le) || 0) + s.value);
  }
  return {
    time,
    byCommand,
    buckets: [...buckets.entries()].sort((a, b) => a[0] - b[0]),
    authFailures: sum(samples, "wshost_auth_failures_total"),
    status429,
    openConnections: sum(samples, "wshost_open_connections"),
  };
}

// A counter's growth; a counter that went down (the host restarted)
// counts from zero.
function growth(now, then) {
  return now >= then ? now - then : now;
}

// The q-quantile (0..1) of the requests in a histogram's growth, in
// seconds, interpolated inside its bucket; null without requests.
export function quantile(q, nowBuckets, thenBuckets) {
  const then = new Map(thenBuckets);
  const counts = nowBuckets.map(([le, c]) => [le, growth(c, then.get(le) || 0)]);
  const total = counts.length ? counts[counts.length - 1][1] : 0;
  if (!total) return null;
  const rank = q * total;
  let lower = 0;
  let below = 0;
  for (const [le, c] of counts) {
    if (c >= rank) {
      if (le === Infinity) return lower;
      const inBucket = c - below;
      return inBucket > 0 ? lower + (le - lower) * ((rank - below) / inBucket) : le;
    }
    lower = le;
    below = c;
  }
  return lower;
}

// The figures between two readings: requests per second by command,
// latency quantiles in milliseconds, failed logins and 429s per minute,
// and the open connections now.
export function between(now, then) {
  const seconds = Math.max((now.time - then.time) / 1000, 0.001);
  const rates = {};
  for (const [command, count] of Object.entries(now.byCommand)) {
    rates[command] = growth(count, then.byCommand[command] || 0) / seconds;
  }
  const ms = (q) => {
    const v = quantile(q, now.buckets, then.buckets);
    return v === null ? null : v * 1000;
  };
  return {
    time: now.time,
    rates,
    p50: ms(0.5),
    p90: ms(0.9),
    p99: ms(0.99),
    failedLogins: (growth(now.authFailures, then.authFailures) / seconds) * 60,
    tooMany: (growth(now.status429, then.status429) / seconds) * 60,
    openConnections: now.openConnections,
  };
}
