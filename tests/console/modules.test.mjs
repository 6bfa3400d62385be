// The console's modules that need no page: line diffs and unified diffs
// (diff.js) and the host's figures (metrics.js), run in Node.

import { test } from "node:test";
import assert from "node:assert/strict";
import * as diff from "../../platform/console/js/diff.js";
import * as metrics from "../../platform/console/js/metrics.js";

const signs = (ops) => ops.map((o) => o.op + o.text).join("|");

test("compare: the changed lines between equal heads and tails", () => {
  const cases = [
    { why: "no change", a: "x\ny\n", b: "x\ny\n", want: " x| y" },
    { why: "a line added at the end", a: "x\n", b: "x\ny\n", want: " x|+y" },
    { why: "a line removed in the middle", a: "a\nb\nc\n", b: "a\nc\n", want: " a|-b| c" },
    { why: "a line replaced", a: "a\nb\nc\n", b: "a\nB\nc\n", want: " a|-b|+B| c" },
    { why: "from nothing", a: "", b: "a\n", want: "+a" },
    { why: "a missing last line feed counts as the same line", a: "a\nb", b: "a\nb\n", want: " a| b" },
  ];
  for (const c of cases) assert.equal(signs(diff.compare(c.a, c.b)), c.want, c.why);
  assert.equal(diff.compare("a\n".repeat(diff.MAX_LINES + 1), "b\n"), null, "over the line limit");
});

test("trimmed keeps three lines around each change and marks the gaps", () => {
  const a = Array.from({ length: 20 }, (_, i) => "l" + i).join("\n") + "\n";
  const b = a.replace("l10\n", "L10\n");
  const ops = diff.trimmed(diff.compare(a, b));
  assert.equal(signs(ops), "@…| l7| l8| l9|-l10|+L10| l11| l12| l13|@…");
});

const AFTER = "one\ntwo\nthree\nfour\nfive\n";
const UNIFIED = "--- before\n+++ after\n@@ -1,4 +1,4 @@\n one\n-TWO\n+two\n three\n four\n@@ -4,0 +5 @@\n+five\n";

test("unapply gives back the text before a unified diff", () => {
  assert.equal(diff.unapply(AFTER, diff.parseUnified(UNIFIED)), "one\nTWO\nthree\nfour\n");
  assert.equal(diff.unapply(AFTER, diff.parseUnified("")), AFTER, "an empty diff changes nothing");
  const removal = "@@ -1,3 +1,2 @@\n a\n-b\n c\n";
  assert.equal(diff.unapply("a\nc\n", diff.parseUnified(removal)), "a\nb\nc\n");
});

test("unapply refuses a diff that does not fit the text, and parseUnified a damaged one", () => {
  assert.equal(diff.unapply("one\nzwei\nthree\nfour\nfive\n", diff.parseUnified(UNIFIED)), null, "context differs");
  assert.equal(diff.unapply("one\n", diff.parseUnified(UNIFIED)), null, "text too short");
  for (const bad of ["@@ -x +1 @@\n", "garbage\n", "@@ -1 +1 @@\n?odd\n"]) {
    assert.throws(() => diff.parseUnified(bad), /diff/, JSON.stringify(bad));
  }
});

const SCRAPE = (n, slow) => `# HELP wshost_requests_total Requests answered.
# TYPE wshost_requests_total counter
wshost_requests_total{service="SysAdmin",command="GetServerTime",status="200"} ${n}
wshost_requests_total{service="SysAdmin",command="other",status="429"} ${n / 10}
wshost_requests_total{service="wshost",command="other",status="200"} ${n * 5}
wshost_request_duration_seconds_bucket{service="SysAdmin",le="0.001"} ${n - slow}
wshost_request_duration_seconds_bucket{service="SysAdmin",le="0.01"} ${n}
wshost_request_duration_seconds_bucket{service="SysAdmin",le="+Inf"} ${n}
wshost_request_duration_seconds_bucket{service="wshost",le="0.001"} 0
wshost_request_duration_seconds_bucket{service="wshost",le="0.01"} 0
wshost_request_duration_seconds_bucket{service="wshost",le="+Inf"} ${n * 5}
wshost_auth_failures_total ${n / 20}
wshost_open_connections 3
`;

test("figures between two readings: rates, quantiles, failures per minute", () => {
  const then = metrics.reading(metrics.parse(SCRAPE(100, 0)), 0);
  const now = metrics.reading(metrics.parse(SCRAPE(200, 10)), 10000);
  const f = metrics.between(now, then);
  assert.deepEqual(Object.keys(f.rates).sort(), ["GetServerTime", "other"], "the host's own paths left out");
  assert.equal(f.rates.GetServerTime, 10);
  assert.equal(f.tooMany, 60, "10 refusals in 10 s");
  assert.equal(f.failedLogins, 30);
  assert.equal(f.openConnections, 3);
  // 100 requests: 90 below 1 ms, 10 between 1 and 10 ms.
  assert.ok(Math.abs(f.p50 - 0.5556) < 0.001, String(f.p50));
  assert.ok(Math.abs(f.p99 - 9.1) < 0.001, String(f.p99));
  const idle = metrics.between(then, then);
  assert.equal(idle.p50, null, "no requests, no quantile");
});

test("a restarted host's counters count from zero", () => {
  const then = metrics.reading(metrics.parse(SCRAPE(200, 0)), 0);
  const now = metrics.reading(metrics.parse(SCRAPE(20, 0)), 1000);
  assert.equal(metrics.between(now, then).rates.GetServerTime, 20);
});

test("parse reads labels with escapes and refuses what is no figure", () => {
  const [s] = metrics.parse('x{a="q\\"uote",b="back\\\\slash"} 1.5e3\n');
  assert.deepEqual(s, { name: "x", labels: { a: 'q"uote', b: "back\\slash" }, value: 1500 });
  for (const bad of ["x{a=1} 2", "x notanumber", "{a=\"b\"} 1"]) {
    assert.throws(() => metrics.parse(bad), /figure|labels/, bad);
  }
  assert.throws(() => metrics.parse("x 1\n".repeat(metrics.MAX_LINES + 1)), /longer/);
});
