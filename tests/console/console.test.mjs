// The web console in headless Chromium against a running wshost. Started by
// tests/e2e/test_console.py, which provides the host and these variables:
//   CONSOLE_URL            the host's base URL
//   CONSOLE_USER           a user of the host
//   CONSOLE_PASSWORD_FILE  a file holding that user's password
//   CONSOLE_SYSROOT        the host's system root (files are checked there)
//   CONSOLE_SHOTS          where the screenshots go
// Exits 77 when Chromium cannot start. The steps share one page and run in
// order: each builds on the state the one before left. Every view is checked
// with axe-core (no violation, nothing left for review) and photographed.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { createRequire } from "node:module";
import { chromium } from "playwright-core";

const BASE = process.env.CONSOLE_URL;
const USER = process.env.CONSOLE_USER;
const PASSWORD = fs.readFileSync(process.env.CONSOLE_PASSWORD_FILE, "utf8").trim();
const ROOT = process.env.CONSOLE_SYSROOT;
const SHOTS = process.env.CONSOLE_SHOTS;
const WORK = fs.mkdtempSync(path.join(process.env.TMPDIR || "/tmp", "console-test-"));
const SYSTEM_INI = path.join(ROOT, "etc/pellar/appweb/ZorvSystemWebServer.ini");
const STORE = path.join(ROOT, "var/local/pellar/certstore/server_certs");
const STEP_TIMEOUT = Number(process.env.CONSOLE_STEP_TIMEOUT || 60000);
const WIDE = { width: 1366, height: 768 };
const NARROW = { width: 360, height: 740 };
const AXE_SOURCE = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

let browser;
let context;
let page;
const pageErrors = [];
const dialogs = [];
const responses = [];

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("sh", ["-c", "command -v " + name], { encoding: "utf8" }).trim();
    } catch (e) {
      // next name
    }
  }
  return null;
}

function watch(p) {
  p.on("pageerror", (e) => pageErrors.push(e.message));
  p.on("dialog", (d) => {
    dialogs.push(d.type() + ": " + d.message());
    d.dismiss();
  });
  p.on("response", (r) => responses.push({ url: r.url(), status: r.status() }));
}

before(async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  const executablePath = findChromium();
  if (!executablePath) {
    console.log("SKIP: no Chromium on PATH (install Debian's chromium)");
    process.exit(77);
  }
  try {
    // Chromium's sandbox cannot run as root; as any other user it stays on.
    const args = process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [];
    browser = await chromium.launch({ executablePath, args, timeout: STEP_TIMEOUT });
  } catch (e) {
    console.log("SKIP: Chromium cannot start here: " + e.message.split("\n")[0]);
    process.exit(77);
  }
  context = await browser.newContext({ acceptDownloads: true, viewport: WIDE });
  context.setDefaultTimeout(STEP_TIMEOUT);
  page = await context.newPage();
  watch(page);
  await page.goto(BASE + "/");
});

after(async () => {
  if (browser) await browser.close();
  fs.rmSync(WORK, { recursive: true, force: true });
});

// ---- helpers ----------------------------------------------------------------

async function shot(name, p = page) {
  await p.screenshot({ path: path.join(SHOTS, name + ".png"), fullPage: true });
}

// axe-core over the page as it stands: no violation and nothing that needs
// review. The source goes in through the driver, which the page's content
// policy does not govern.
async function axe(where, p = page) {
  const result = await p.evaluate(async (source) => {
    if (!window.axe) (0, eval)(source);
    const r = await window.axe.run(document, { resultTypes: ["violations", "incomplete"] });
    const brief = (list) => list.map((v) => v.id + ": " + v.nodes.map((n) => n.target.join(" ")).slice(0, 5).join(", "));
    return { violations: brief(r.violations), incomplete: brief(r.incomplete) };
  }, AXE_SOURCE);
  assert.deepEqual(result.violations, [], where + ": axe violations");
  assert.deepEqual(result.incomplete, [], where + ": axe items to review");
}

// Words (runs without spaces) that the layout split across lines, in what
// is shown; a <wbr> or a space is where a value may wrap.
async function brokenWords(p = page) {
  return p.evaluate(() => {
    const broken = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const parent = n.parentElement;
      if (!parent || parent.closest("pre, svg, script, style")) continue;
      if (!parent.getClientRects().length) continue;
      const words = /\S+/g;
      let m;
      while ((m = words.exec(n.data))) {
        const range = document.createRange();
        range.setStart(n, m.index);
        range.setEnd(n, m.index + m[0].length);
        const lines = new Set(Array.from(range.getClientRects()).filter((r) => r.width > 0).map((r) => Math.round(r.bottom)));
        if (lines.size > 1) broken.push(m[0]);
      }
    }
    return broken;
  });
}

async function tab(name) {
  await page.click("#tab-" + name);
  await page.locator("#view-" + name + ":not([hidden])").waitFor();
}

function sha256(file) {
  return createHash("sha256").update(fs.readFileSync(file)).digest("hex");
}

// Confirms the page's own dialog; returns its title.
async function confirm() {
  await page.locator("#confirm-dialog[open]").waitFor();
  const title = await page.locator("#confirm-title").textContent();
  await page.click("#confirm-ok");
  await page.locator("#confirm-dialog[open]").waitFor({ state: "detached" });
  return title;
}

async function login(user, password, p = page) {
  // By keyboard alone: the user field has the focus after the page loads.
  await p.locator("#login-user:focus").waitFor();
  await p.keyboard.type(user);
  await p.keyboard.press("Tab");
  await p.keyboard.type(password);
  await p.keyboard.press("Enter");
}

async function download(action) {
  const [file] = await Promise.all([page.waitForEvent("download"), action()]);
  const target = path.join(WORK, file.suggestedFilename());
  await file.saveAs(target);
  return target;
}

// Holds the requests that match until release() lets them all go on.
async function hold(pattern, p = page) {
  const held = [];
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  const handler = async (route) => {
    held.push(route);
    await released;
    await route.continue().catch(() => {});
  };
  await p.route(pattern, handler);
  return {
    held,
    release: async () => {
      release();
      await p.unroute(pattern, handler);
    },
  };
}

async function waitUntil(predicate, what) {
  const end = Date.now() + STEP_TIMEOUT;
  while (!(await predicate())) {
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((resolve) => setImmediate(resolve));
  }
}

// The service API straight from this test, as another administrator.
async function direct(method, query, options = {}) {
  const url = BASE + "/SysAdmin/" + method + "?" + new URLSearchParams(query).toString();
  const response = await fetch(url, {
    method: options.method || "GET", body: options.body,
    headers: { Authorization: "Basic " + Buffer.from(USER + ":" + PASSWORD).toString("base64"),
               ...(options.type ? { "Content-Type": options.type } : {}) },
  });
  return { status: response.status, etag: response.headers.get("etag"), text: await response.text() };
}

async function note(id) {
  return (await page.locator("#" + id).textContent()).trim();
}

// ---- the page and log-in ----------------------------------------------------

test("serves the page and its icon without credentials, with a strict content policy", async () => {
  const response = await fetch(BASE + "/");
  assert.equal(response.status, 200);
  assert.match(response.headers.get("content-security-policy"), /default-src 'self'/);
  assert.equal(response.headers.get("x-content-type-options"), "nosniff");
  const icon = await fetch(BASE + "/console/favicon.svg");
  assert.equal(icon.status, 200);
  assert.match(icon.headers.get("content-type"), /svg/);
  assert.equal(await page.locator("link[rel=icon]").getAttribute("href"), "/console/favicon.svg");
  const api = await fetch(BASE + "/SysAdmin/GetServerTime");
  assert.equal(api.status, 401);
});

test("the log-in screen shows nobody as logged in", async () => {
  assert.ok(await page.locator("#who").isHidden());
  assert.ok(await page.locator("#app").isHidden());
  await axe("login");
  await shot("login");
});

test("an empty or wrong password is refused on the form", async () => {
  await page.click("#login-submit");
  assert.equal(await page.locator("#login-user").getAttribute("aria-invalid"), "true");
  assert.equal(await page.locator("#login-user").getAttribute("aria-describedby"), "login-user-error");
  assert.match(await page.locator("#login-user-error").textContent(), /user name/);
  await login(USER, PASSWORD + "-wrong");
  await page.locator("#login-note", { hasText: "wrong user name or password" }).waitFor();
  assert.ok(await page.locator("#app").isHidden());
  assert.ok(await page.locator("#who").isHidden());
});

test("logs in with a busy button, then puts the focus on the first control", async () => {
  await page.fill("#login-user", "");
  await page.fill("#login-password", "");
  await page.focus("#login-user");
  const gate = await hold("**/login");
  await login(USER, PASSWORD);
  await waitUntil(() => gate.held.length === 1, "the log-in request");
  assert.ok(await page.locator("#login-submit").isDisabled());
  assert.equal(await page.locator("#login-submit").textContent(), "Logging in…");
  await gate.release();
  await page.locator("#servers-table tr[data-server='Application64']").waitFor();
  assert.equal(await page.locator("#login-submit").textContent(), "Log in");
  const names = await page.locator("#servers-table tbody tr td:first-child").allTextContents();
  assert.deepEqual(names, ["System", "Application64"]);
  assert.equal(await page.locator("#who-name").textContent(), USER);
  await page.locator("button[aria-label='Configure System']:focus").waitFor();
  assert.equal(await page.evaluate(() => location.hash), "#/servers");
});

test("asks for the web servers' states in parallel", async () => {
  await page.locator("#hosts-table tr[data-host='controller-ssl']").waitFor();
  const gate = await hold("**/GetWebServerResource?*Resource=IsEnabled*");
  await page.click("#tab-services");
  await page.click("#tab-servers");
  // Both questions are out before either has an answer.
  await waitUntil(() => gate.held.length === 2, "both state requests at once");
  await gate.release();
  await page.locator("#servers-table tr[data-server='Application64'] td", { hasText: "not running" }).waitFor();
});

// ---- web servers --------------------------------------------------------------

test("shows the document diff before a post, and a cancel posts nothing", async () => {
  const before = fs.readFileSync(SYSTEM_INI);
  await page.fill("#host-name", "console-test");
  await page.fill("#host-ip", "127.0.0.1");
  await page.fill("#host-port", "9123");
  await page.click("#host-submit");
  await page.locator("#confirm-dialog[open]").waitFor();
  assert.equal(await page.locator("#confirm-title").textContent(), "Add host console-test?");
  const added = await page.locator("#confirm-details pre.diff span.add").allTextContents();
  assert.ok(added.some((l) => l.includes('<VirtualHost HostIP="127.0.0.1" HostPort="9123" HostName="console-test">')), added.join(""));
  assert.equal(await page.locator("#confirm-details pre.diff span.del").count(), 0);
  await axe("the diff before a post");
  await shot("servers-diff");
  await page.click("#confirm-cancel");
  assert.deepEqual(fs.readFileSync(SYSTEM_INI), before);
  assert.equal(await page.locator("#host-submit").textContent(), "Add host");
  assert.ok(await page.locator("#host-submit").isEnabled());
});

test("adds a virtual host with the version it was based on", async () => {
  const read = await direct("GetWebServerResource", { ServerName: "System", Resource: "Config" });
  const posted = page.waitForRequest((r) => r.url().includes("SetWebServerResource") && r.method() === "POST");
  await page.click("#host-submit");
  assert.equal(await confirm(), "Add host console-test?");
  const url = new URL((await posted).url());
  assert.equal(url.searchParams.get("Version"), read.etag.replace(/"/g, ""));
  await page.locator("#hosts-table tr[data-host='console-test']").waitFor();
  await page.locator("#hosts-note", { hasText: "Added host console-test." }).waitFor();
  assert.match(await page.locator("#config-xml").textContent(), /HostName="console-test"/);
  assert.match(fs.readFileSync(SYSTEM_INI, "utf8"), /= "console-test"/);
});

test("a change made elsewhere since loading is refused in plain words, with a reload", async () => {
  const read = await direct("GetWebServerResource", { ServerName: "System", Resource: "Config" });
  // Another administrator adds a host after the console loaded the file.
  const other = await direct("SetWebServerResource",
    { ServerName: "System", Resource: "Config", Version: read.etag.replace(/"/g, "") },
    { method: "POST", type: "text/xml",
      body: '<WebServerConfig><VirtualHost HostName="elsewhere" HostIP="" HostPort="9200"><SSL Enabled="false"></SSL></VirtualHost></WebServerConfig>' });
  assert.equal(other.status, 200);
  const before = fs.readFileSync(SYSTEM_INI);
  await page.click("#hosts-table button[aria-label='Edit console-test']");
  await page.fill("#host-port", "9124");
  await page.click("#host-submit");
  await confirm();
  const text = await page.locator("#host-note", { hasText: "Nothing was saved" }).textContent();
  assert.match(text, new RegExp(USER + " changed the configuration of System at \\d{4}-\\d\\d-\\d\\d"));
  assert.deepEqual(fs.readFileSync(SYSTEM_INI), before);
  await shot("servers-conflict");
  await page.click("#host-note button", { hasText: "Reload the configuration" });
  await page.locator("#hosts-table tr[data-host='elsewhere']").waitFor();
  await page.click("#host-cancel");
});

test("checks a host against the configuration and ties the error to its field", async () => {
  await page.fill("#host-name", "clash");
  await page.fill("#host-port", "9123");
  await page.click("#host-submit");
  const port = page.locator("#host-port");
  await page.locator("#host-port-error", { hasText: "console-test" }).waitFor();
  assert.equal(await port.getAttribute("aria-invalid"), "true");
  assert.equal(await port.getAttribute("aria-describedby"), "host-port-error");
  await page.locator("#host-port:focus").waitFor();
  await axe("servers with a field error");
  await page.fill("#host-name", "");
  await page.fill("#host-port", "");
});

test("shows a hostile host name as text", async () => {
  const hostile = "<img src=x onerror=alert(1)>";
  await page.fill("#host-name", hostile);
  await page.fill("#host-port", "9125");
  await page.click("#host-submit");
  await confirm();
  const row = page.locator("#hosts-table tbody tr").filter({ hasText: hostile });
  await row.waitFor();
  assert.equal(await row.locator("td").first().textContent(), hostile);
  assert.equal(await page.locator("#hosts-table img").count(), 0);
  assert.deepEqual(dialogs, []);
});

test("removes virtual hosts after a titled confirmation that shows the diff", async () => {
  for (const name of ["elsewhere", "<img src=x onerror=alert(1)>"]) {
    await page.click(`#hosts-table button[aria-label="Remove ${name}"]`);
    await page.locator("#confirm-dialog[open]").waitFor();
    const removed = await page.locator("#confirm-details pre.diff span.del").allTextContents();
    assert.ok(removed.some((l) => l.includes('HostName="' + name.replace(/</g, "&lt;").replace(/>/g, "&gt;") + '"')), removed.join(""));
    assert.equal(await confirm(), "Remove host " + name + "?");
    await page.locator("#hosts-note", { hasText: "Removed host " + name }).waitFor();
    await page.locator("#hosts-table tbody tr").filter({ hasText: name }).waitFor({ state: "detached" });
  }
  assert.doesNotMatch(fs.readFileSync(SYSTEM_INI, "utf8"), /elsewhere|onerror/);
  await page.click("summary");
  await axe("servers");
  await shot("servers");
});

test("offers the switch that changes the application server's setting", async () => {
  const recorded = () => {
    const file = path.join(ROOT, "etc/pellar/zorvrt.ini");
    const text = fs.existsSync(file) ? fs.readFileSync(file, "utf8") : "";
    const found = [...text.matchAll(/^WebAppServer\.Enabled = "(True|False)"$/gm)];
    return found.length ? found[found.length - 1][1] : null;
  };
  const row = page.locator("#servers-table tr[data-server='Application64']");
  const offered = async () => (await row.locator("td.actions button").allTextContents()).filter((t) => t !== "Configure");
  assert.deepEqual(await offered(), ["Switch on"]);
  await page.click('#servers-table button[aria-label="Switch on Application64"]');
  await page.locator("#servers-note", { hasText: "Application64 is switched on." }).waitFor();
  assert.equal(recorded(), "True");
  assert.equal(await row.locator("td").nth(1).textContent(), "switched on");
  assert.equal(await row.locator("td").nth(2).textContent(), "not running");
  assert.deepEqual(await offered(), ["Switch off"]);
  await page.click('#servers-table button[aria-label="Switch off Application64"]');
  await page.locator("#servers-note", { hasText: "Application64 is switched off." }).waitFor();
  assert.equal(recorded(), "False");
  assert.deepEqual(await offered(), ["Switch on"]);
});

// ---- services -------------------------------------------------------------------

test("services: one request per refresh, rows updated in place, the focus kept", async () => {
  const served = [];
  const count = (r) => served.push(r.url());
  await tab("services");
  const row = page.locator("#services-table tr[data-service='DataLogger']");
  await row.locator("td", { hasText: "1207" }).waitFor();
  await page.focus('#services-table button[aria-label="Reset DataLogger"]');
  await row.evaluate((r) => { r.dataset.marked = "kept"; });
  page.on("request", count);
  const lists = () => served.filter((u) => u.includes("GetAllUserServices")).length;
  await waitUntil(() => lists() >= 2, "two refreshes");
  await page.waitForResponse((r) => r.url().includes("GetAllUserServices"));
  page.off("request", count);
  const asked = served.filter((u) => u.includes("/SysAdmin/")).map((u) => new URL(u).pathname);
  assert.deepEqual([...new Set(asked)], ["/SysAdmin/GetAllUserServices"]);
  assert.equal(await row.getAttribute("data-marked"), "kept");
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Reset DataLogger");
});

test("offers pause for a running service and resume for a paused one", async () => {
  const row = page.locator("#services-table tr[data-service='DataLogger']");
  const offered = () => row.locator("td.actions button").allTextContents();
  assert.deepEqual(await offered(), ["Pause", "Reset", "Delete"]);
  assert.deepEqual(await page.locator("#services-table tr[data-service='Diagnostics'] td.actions button").allTextContents(),
    ["Resume", "Reset", "Delete"]);
  await axe("services");
  await shot("services");
  await page.click('#services-table button[aria-label="Pause DataLogger"]');
  await row.locator("td", { hasText: "Paused" }).waitFor();
  await page.locator("#services-note", { hasText: "Paused DataLogger." }).waitFor();
  assert.deepEqual(await offered(), ["Resume", "Reset", "Delete"]);
  await page.click('#services-table button[aria-label="Resume DataLogger"]');
  await row.locator("td", { hasText: "Running" }).waitFor();
  assert.deepEqual(await offered(), ["Pause", "Reset", "Delete"]);
});

test("asks before it deletes a service, with a destructive button, and a cancel keeps it", async () => {
  await page.click('#services-table button[aria-label="Delete Diagnostics"]');
  await page.locator("#confirm-dialog[open]").waitFor();
  assert.equal(await page.locator("#confirm-title").textContent(), "Delete Diagnostics?");
  assert.equal(await page.locator("#confirm-ok").getAttribute("class"), "danger");
  assert.equal(await page.locator("#confirm-cancel").getAttribute("class"), "secondary");
  assert.equal(await page.evaluate(() => document.activeElement.id), "confirm-cancel");
  await axe("the confirmation dialog");
  await shot("confirm-dialog");
  await page.click("#confirm-cancel");
  assert.equal(await page.locator("#services-table tr[data-service='Diagnostics']").count(), 1);
  await page.click('#services-table button[aria-label="Delete Diagnostics"]');
  await confirm();
  await page.locator("#services-note", { hasText: "Deleted Diagnostics." }).waitFor();
  await page.locator("#services-table tr[data-service='Diagnostics']").waitFor({ state: "detached" });
});

// ---- the view in the address --------------------------------------------------------

test("keeps the view in the address: Back returns to the last view", async () => {
  assert.equal(await page.evaluate(() => location.hash), "#/services");
  await tab("system");
  assert.equal(await page.evaluate(() => location.hash), "#/system");
  await page.goBack();
  await page.locator("#view-services:not([hidden])").waitFor();
  assert.equal(await page.getAttribute("#tab-services", "aria-selected"), "true");
});

// ---- history ---------------------------------------------------------------------------

test("the history lists the changes newest first and filters them", async () => {
  await tab("history");
  await page.locator("#history-list li.entry").first().waitFor();
  const seqs = await page.locator("#history-list li.entry").evaluateAll((all) => all.map((e) => Number(e.dataset.seq)));
  assert.deepEqual(seqs, [...seqs].sort((a, b) => b - a));
  const summaries = await page.locator("#history-list .summary").allTextContents();
  assert.ok(summaries.some((s) => /Deleted service Diagnostics|Diagnostics/.test(s)), summaries.join("\n"));
  await page.selectOption("#history-filter", "server:System");
  await waitUntil(async () => (await page.locator("#history-list .target").allTextContents()).every((t) => t === "System") &&
    (await page.locator("#history-list li.entry").count()) > 0, "the System records alone");
  await axe("history");
});

test("a history entry opens to its diff, and restoring shows the diff it applies", async () => {
  // The record that added console-test; a later one changed it elsewhere.
  const entry = page.locator("#history-list li.entry").filter({ hasText: "Posted configuration" }).last();
  const seq = await entry.getAttribute("data-seq");
  await entry.locator(".entry-toggle").click();
  assert.equal(await entry.locator(".entry-toggle").getAttribute("aria-expanded"), "true");
  const added = entry.locator("pre.diff span.add");
  await added.first().waitFor();
  assert.ok((await added.allTextContents()).some((l) => l.includes('HostName="console-test"')));
  await axe("history with an entry open");
  await shot("history");
  // Undo the addition: the dialog shows console-test leaving the current document.
  await entry.locator("button", { hasText: "Restore the version before this change" }).click();
  await page.locator("#confirm-dialog[open]").waitFor();
  const removed = await page.locator("#confirm-details pre.diff span.del").allTextContents();
  assert.ok(removed.some((l) => l.includes('HostName="console-test"')), removed.join(""));
  assert.equal(await page.locator("#confirm-details p.warning").count(), 0);
  await shot("history-restore");
  await confirm();
  await page.locator("#history-note", { hasText: "Restored System to the version before change #" + seq }).waitFor();
  assert.doesNotMatch(fs.readFileSync(SYSTEM_INI, "utf8"), /console-test/);
  await page.locator("#history-list li.entry .summary", { hasText: "Restored System" }).first().waitFor();
});

test("a restore based on an outdated version is refused in plain words", async () => {
  const gate = await hold("**/RestoreWebServerConfig*");
  const entry = page.locator("#history-list li.entry").filter({ hasText: "Posted configuration" }).last();
  if ((await entry.locator(".entry-toggle").getAttribute("aria-expanded")) !== "true") await entry.locator(".entry-toggle").click();
  await entry.locator("button", { hasText: "Restore the version after this change" }).click();
  await page.locator("#confirm-dialog[open]").waitFor();
  const back = await page.locator("#confirm-details pre.diff span.add").allTextContents();
  assert.ok(back.some((l) => l.includes('HostName="console-test"')), back.join(""));
  await page.click("#confirm-ok");
  await waitUntil(() => gate.held.length === 1, "the restore request");
  // Someone changes the file while the restore is on its way.
  const other = await direct("SetWebServerResource", { ServerName: "System", Resource: "Config" },
    { method: "POST", type: "text/xml",
      body: '<WebServerConfig><GlobalDirectives><Ports><Listen Enabled="true">80</Listen></Ports></GlobalDirectives><VirtualHost HostName="raced" HostIP="" HostPort="9300"><SSL Enabled="false"></SSL></VirtualHost></WebServerConfig>' });
  assert.equal(other.status, 200);
  await gate.release();
  const text = await page.locator("#history-note", { hasText: "Nothing was saved" }).textContent();
  assert.match(text, new RegExp(USER + " changed the configuration of System at "));
  assert.doesNotMatch(fs.readFileSync(SYSTEM_INI, "utf8"), /console-test/);
  await page.click("#history-note button", { hasText: "Reload the history" });
  await page.locator("#history-list li.entry").first().waitFor();
});

// ---- dashboard -------------------------------------------------------------------------

test("the dashboard plots the host's figures and updates them in place", async () => {
  await tab("dashboard");
  const plots = page.locator("#dashboard-plots figure.plot");
  await waitUntil(async () => (await plots.count()) === 4, "four plots");
  const drawn = page.locator("#dashboard-plots figure.plot").first().locator("path.line");
  await waitUntil(async () => (await drawn.count()) > 0 && /M[\d.]+ [\d.]+L/.test((await drawn.first().getAttribute("d")) || "")
    , "a drawn line of requests");
  const legend = await page.locator("#dashboard-plots figure.plot").first().locator("ul.legend li").allTextContents();
  assert.ok(legend.some((t) => t.startsWith("GetAllUserServices") || t.startsWith("GetWebServerResource") || t.startsWith("Service")), legend.join(", "));
  const captions = await page.locator("#dashboard-plots figcaption").allTextContents();
  assert.deepEqual(captions, ["Requests per second by command (per s)", "Latency percentiles (ms)",
    "Failed logins and refusals for too many requests (per min)", "Open connections (connections)"]);
  await page.locator("#dashboard-plots svg").first().evaluate((s) => { s.dataset.marked = "kept"; });
  const updated = await page.locator("#dashboard-updated").textContent();
  const before = await drawn.first().getAttribute("d");
  await waitUntil(async () => (await drawn.first().getAttribute("d")) !== before, "the next reading");
  assert.equal(await page.locator("#dashboard-plots svg").first().getAttribute("data-marked"), "kept");
  assert.notEqual(await page.locator("#dashboard-updated").textContent(), updated);
  await axe("dashboard");
  await shot("dashboard");
});

// ---- certificates ----------------------------------------------------------------------

const backups = {};

async function backup(password) {
  await tab("certs");
  await page.locator("#ssl-installed", { hasText: "yes" }).waitFor();
  await page.fill("#backup-password", password);
  const file = await download(() => page.click("#backup-submit"));
  await page.locator("#backup-note", { hasText: "Backup downloaded" }).waitFor();
  return file;
}

async function inspect(file, password) {
  await page.setInputFiles("#inspect-file", file);
  await page.fill("#inspect-password", password);
  await page.click("#inspect-submit");
}

test("backs up the certificates and inspects the backup in the browser", async () => {
  backups.plain = await backup("");
  backups.keyed = await backup("bundle-secret");
  for (const [file, password] of [[backups.plain, ""], [backups.keyed, "bundle-secret"]]) {
    await inspect(file, password);
    const cer = page.locator("#inspect-table tbody tr").filter({ hasText: "server.cer" });
    await cer.waitFor();
    assert.equal((await cer.locator("td.digest").textContent()).replace(/\s/g, ""), sha256(path.join(STORE, "server.cer")));
    assert.equal(await page.locator("#inspect-auth").textContent(), "absent");
  }
  await axe("certificates");
  await shot("certificates");
});

test("a wrong bundle password fails the inspection", async () => {
  await inspect(backups.keyed, "not-the-password");
  await page.locator("#inspect-note", { hasText: "Cannot open" }).waitFor();
  assert.ok(await page.locator("#inspect-result").isHidden());
});

test("a restore is checked in the browser first and nothing unfit is sent", async () => {
  const garbage = path.join(WORK, "garbage.bundle");
  fs.writeFileSync(garbage, "this is no backup\n");
  const huge = path.join(WORK, "random.bundle");
  fs.writeFileSync(huge, randomBytes(20 * 1024 * 1024));
  const sent = [];
  const count = (r) => { if (r.url().includes("SetZorvWebCer")) sent.push(r.url()); };
  page.on("request", count);
  const cases = [
    { why: "a wrong bundle password", file: backups.keyed, password: "wrong", field: "restore-password", says: /bundle password is wrong/ },
    { why: "a keyed backup without its password", file: backups.keyed, password: "", field: "restore-password", says: /has a bundle password/ },
    { why: "a file that is no backup", file: garbage, password: "", field: "restore-file", says: /no backup/ },
    { why: "a file over the limit", file: huge, password: "", field: "restore-file", says: /more than a backup can be/ },
  ];
  for (const c of cases) {
    await page.setInputFiles("#restore-file", c.file);
    await page.fill("#restore-password", c.password);
    await page.click("#restore-submit");
    const error = page.locator("#" + c.field + "-error");
    await waitUntil(async () => c.says.test(await error.textContent()), c.why + " refused in words");
    assert.equal(await page.locator("#" + c.field).getAttribute("aria-invalid"), "true", c.why);
    assert.ok(await page.locator("#confirm-dialog[open]").count() === 0, c.why + ": no confirmation");
  }
  page.off("request", count);
  assert.deepEqual(sent, []);
});

test("the restore's confirmation lists what it restores; the upload shows progress and can be cancelled", async () => {
  const cer = path.join(STORE, "server.cer");
  const original = fs.readFileSync(cer);
  await page.setInputFiles("#restore-file", backups.plain);
  await page.fill("#restore-password", "");
  await page.click("#restore-submit");
  await page.locator("#confirm-dialog[open]").waitFor();
  const listed = await page.locator("#confirm-details li").allTextContents();
  assert.ok(listed.some((t) => /^server\.cer \(\d+ bytes\)$/.test(t)), listed.join(", "));
  const gate = await hold("**/SetZorvWebCer");
  await page.click("#confirm-ok");
  await waitUntil(() => gate.held.length === 1, "the upload");
  assert.ok(await page.locator("#restore-submit").isDisabled());
  assert.equal(await page.locator("#restore-submit").textContent(), "Restoring…");
  assert.match(await page.locator("#restore-progress-label").textContent(), /^Uploading: \d+ %$/);
  // Leaving the page now asks first; staying keeps the upload.
  await page.close({ runBeforeUnload: true });
  await waitUntil(() => dialogs.some((d) => d.startsWith("beforeunload")), "the question before leaving");
  dialogs.length = 0;
  assert.ok(!page.isClosed());
  await shot("certificates-upload");
  await page.click("#restore-cancel");
  await page.locator("#restore-note", { hasText: "Upload cancelled; nothing was restored." }).waitFor();
  await gate.release();
  assert.deepEqual(fs.readFileSync(cer), original);
  assert.ok(await page.locator("#restore-upload").isHidden());
});

test("restores both backups", async () => {
  const cer = path.join(STORE, "server.cer");
  const original = fs.readFileSync(cer);
  for (const [file, password] of [[backups.plain, ""], [backups.keyed, "bundle-secret"]]) {
    fs.writeFileSync(cer, "replaced\n");
    await page.setInputFiles("#restore-file", file);
    await page.fill("#restore-password", password);
    await page.click("#restore-submit");
    await confirm();
    await page.locator("#restore-note", { hasText: "restored" }).waitFor();
    assert.deepEqual(fs.readFileSync(cer), original);
  }
});

// ---- system ---------------------------------------------------------------------------------

test("sets the API key and reveals it; each message stands beside its action and replaces the last", async () => {
  await tab("system");
  await page.locator("#server-time", { hasText: "T" }).waitFor();
  const offset = await page.locator("#time-offset").textContent();
  assert.match(offset, /^[+-]?\d+ s$/);
  assert.ok(Math.abs(parseInt(offset, 10)) < 120, offset);
  await page.fill("#apikey-new", "first-part:second-part:42");
  await page.click("#apikey-submit");
  await page.locator("#apikey-note", { hasText: "API key set." }).waitFor();
  assert.equal(await page.locator("#apikey-note").evaluate((n) => n.closest("form").id), "apikey-form");
  assert.equal(await note("restore-note"), "");
  assert.equal((await page.locator("#apikey-value").textContent()).includes("first-part"), false);
  await page.click("#apikey-reveal");
  await page.locator("#apikey-value", { hasText: "first-part:second-part:42" }).waitFor();
  assert.equal(fs.readFileSync(path.join(ROOT, "etc/pellar/ws_apikey"), "utf8").trim(),
    "first-part:second-part:42");
  await page.fill("#idle-minutes", "30");
  await page.click("#idle-submit");
  await page.locator("#idle-note", { hasText: "after 30 minutes" }).waitFor();
  assert.equal(await note("apikey-note"), "");
  await page.fill("#idle-minutes", "15");
  await page.click("#idle-submit");
  await axe("system");
  await shot("system");
});

// ---- layout ------------------------------------------------------------------------------

test("no word or number breaks, and nothing overflows, at 1366 and 360 pixels", async () => {
  // Content in every view: a host with long paths, an open history entry, an inspected backup.
  for (const size of [WIDE, NARROW]) {
    await page.setViewportSize(size);
    for (const name of ["servers", "services", "history", "dashboard", "certs", "system"]) {
      await tab(name);
      if (name === "servers") await page.locator("#hosts-table tr[data-host='controller-ssl']").waitFor();
      if (name === "dashboard") await page.locator("#dashboard-plots figure.plot").first().waitFor();
      if (name === "history") {
        await page.locator("#history-list li.entry .entry-toggle").first().click();
        await page.locator("#history-list li.entry .entry-body pre.diff").first().waitFor();
      }
      const wide = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(wide <= size.width, name + " is " + wide + " px wide at " + size.width);
      assert.deepEqual(await brokenWords(), [], name + " at " + size.width + " px");
      // Each control inside its card, entry, plot or row, and that inside the page.
      const outside = await page.evaluate(() => Array.from(document.querySelectorAll("button, input, select, td, li"))
        .filter((e) => {
          if (!e.getClientRects().length) return false;
          const box = e.parentElement.closest(".card, li.entry, figure, tr") || document.documentElement;
          return e.getBoundingClientRect().right > Math.min(box.getBoundingClientRect().right, document.documentElement.clientWidth) + 0.5;
        })
        .map((e) => e.tagName + " " + (e.getAttribute("aria-label") || e.id || e.textContent.slice(0, 30))));
      assert.deepEqual(outside, [], name + " at " + size.width + " px: controls past the edge");
      if (size === NARROW) {
        await axe(name + " at 360 px");
        await shot("narrow-" + name);
      }
    }
  }
  await page.setViewportSize(WIDE);
  await tab("servers");
});

test("follows the system's dark setting", async () => {
  const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  await page.emulateMedia({ colorScheme: "light" });
  const light = await background();
  await page.emulateMedia({ colorScheme: "dark" });
  const dark = await background();
  for (const name of ["servers", "history", "dashboard"]) {
    await tab(name);
    await axe(name + " in the dark");
    await shot(name + "-dark");
  }
  await page.emulateMedia({ colorScheme: "light" });
  const brightness = (rgb) => rgb.match(/\d+/g).slice(0, 3).reduce((a, b) => a + Number(b), 0);
  assert.ok(brightness(dark) < 150 && brightness(light) > 600, light + " / " + dark);
});

test("a cross-site request is refused", async () => {
  // A page of another origin that posts a configuration document.
  const evil = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html" });
    res.end("<!doctype html><p>evil</p>");
  });
  await new Promise((resolve) => evil.listen(0, "127.0.0.1", resolve));
  const other = await context.newPage();
  try {
    await other.goto("http://127.0.0.1:" + evil.address().port + "/");
    const target = BASE + "/SysAdmin/SetWebServerResource?ServerName=System&Resource=Config";
    const [response] = await Promise.all([
      other.waitForResponse((r) => r.url() === target),
      other.evaluate((url) => fetch(url, {
        method: "POST", mode: "no-cors", headers: { "Content-Type": "text/plain" },
        body: '<WebServerConfig><VirtualHost HostName="evil" HostPort="6666"/></WebServerConfig>',
      }).catch(() => null), target),
    ]);
    assert.equal(response.status(), 403);
  } finally {
    await other.close();
    evil.close();
  }
  assert.doesNotMatch(fs.readFileSync(SYSTEM_INI, "utf8"), /evil/);
});

// ---- log-out ----------------------------------------------------------------------------

test("log-out clears every view, field, object URL and the credentials", async () => {
  // Fill what a session can show: a revealed key, an inspected backup,
  // chosen files and a typed bundle password.
  await tab("system");
  await page.click("#apikey-reveal");
  await page.locator("#apikey-value", { hasText: "first-part" }).waitFor();
  await tab("certs");
  await inspect(backups.keyed, "bundle-secret");
  await page.locator("#inspect-result:not([hidden])").waitFor();
  await page.setInputFiles("#restore-file", backups.plain);
  await page.fill("#restore-password", "typed-secret");
  await page.fill("#backup-password", "typed-secret");
  assert.match(await page.locator("#backup-link").getAttribute("href"), /^blob:/);
  await page.click("#logout");
  await page.locator("#login-view:not([hidden])").waitFor();
  assert.ok(await page.locator("#app").isHidden());
  assert.ok(await page.locator("#who").isHidden());
  assert.equal(await page.evaluate(() => document.activeElement.id), "login-user");
  const left = await page.evaluate(() => ({
    html: document.documentElement.outerHTML,
    values: Array.from(document.querySelectorAll("input")).filter((i) => i.type !== "checkbox")
      .map((i) => i.id + "=" + i.value + (i.files ? "#" + i.files.length : "")),
    rows: document.querySelectorAll("tbody tr, #history-list li").length,
  }));
  assert.equal(await page.locator("#who-name").textContent(), "");
  for (const secret of ["first-part", "typed-secret", "controller-ssl", "DataLogger", "server.cer", "blob:", "HostName"]) {
    assert.equal(left.html.includes(secret), false, "the page still holds " + secret);
  }
  assert.equal(left.rows, 0);
  for (const v of left.values) assert.match(v, /^[a-z-]+=(15)?(#0)?$/, v);
  // The page asks nothing of the controller any more: no credentials are left.
  const [request] = await Promise.all([
    page.waitForRequest((r) => r.url().includes("/login")),
    login(USER, "x"),
  ]);
  assert.equal(request.headers().authorization, "Basic " + Buffer.from(USER + ":x").toString("base64"));
  await page.locator("#login-note", { hasText: "wrong user name or password" }).waitFor();
});

test("a reload returns to the view in the address after log-in", async () => {
  await page.evaluate(() => { location.hash = "#/history"; });
  await page.reload();
  await page.locator("#login-user:focus").waitFor();
  await login(USER, PASSWORD);
  await page.locator("#view-history:not([hidden])").waitFor();
  assert.equal(await page.getAttribute("#tab-history", "aria-selected"), "true");
  await page.click("#logout");
});

test("an idle session is warned a minute ahead, then logged out and cleared", async () => {
  const idle = await context.newPage();
  watch(idle);
  await idle.clock.install();
  await idle.goto(BASE + "/#/services");
  await login(USER, PASSWORD, idle);
  await idle.locator("#services-table tr[data-service='DataLogger']").waitFor();
  await idle.clock.fastForward("14:01");
  await idle.locator("#idle-warning:not([hidden])").waitFor();
  assert.match(await idle.locator("#idle-text").textContent(), /logged out in \d+ s/);
  await axe("the idle warning", idle);
  await shot("idle-warning", idle);
  await idle.clock.fastForward("01:00");
  await idle.locator("#login-note", { hasText: "after 15 minutes without activity" }).waitFor();
  assert.ok(await idle.locator("#app").isHidden());
  assert.equal(await idle.locator("#services-table tbody tr").count(), 0);
  await idle.close();
});

test("no console errors, no request refused for lack of credentials but the wrong passwords", async () => {
  assert.deepEqual(pageErrors, []);
  const refused = responses.filter((r) => r.status === 401 && !r.url.endsWith("/login"));
  assert.deepEqual(refused, []);
  assert.deepEqual(responses.filter((r) => r.url.includes("favicon.ico")), []);
  assert.deepEqual(dialogs, []);
});
