// The browser, the page and the helpers that the steps of the console's
// browser test share (console.test.mjs runs them). The host and these
// variables come from tests/e2e/test_console.py:
//   CONSOLE_URL            the host's base URL
//   CONSOLE_USER           a user of the host
//   CONSOLE_PASSWORD_FILE  a file holding that user's password
//   CONSOLE_SYSROOT        the host's system root (files are checked there)
//   CONSOLE_SHOTS          where the screenshots go
// Exits 77 when Chromium cannot start. The page is one for all steps: page
// and context are set before the first step runs.

import { before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { chromium } from "playwright-core";

export const BASE = process.env.CONSOLE_URL;
export const USER = process.env.CONSOLE_USER;
export const PASSWORD = fs.readFileSync(process.env.CONSOLE_PASSWORD_FILE, "utf8").trim();
export const ROOT = process.env.CONSOLE_SYSROOT;
const SHOTS = process.env.CONSOLE_SHOTS;
export const WORK = fs.mkdtempSync(path.join(process.env.TMPDIR || "/tmp", "console-test-"));
export const SYSTEM_INI = path.join(ROOT, "etc/pellar/appweb/ZorvSystemWebServer.ini");
export const STORE = path.join(ROOT, "var/local/pellar/certstore/server_certs");
const STEP_TIMEOUT = Number(process.env.CONSOLE_STEP_TIMEOUT || 60000);
export const WIDE = { width: 1366, height: 768 };
export const NARROW = { width: 360, height: 740 };
const AXE_SOURCE = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

let browser;
export let context;
export let page;
export const pageErrors = [];
export const dialogs = [];
export const responses = [];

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

export function watch(p) {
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

export async function shot(name, p = page) {
  await p.screenshot({ path: path.join(SHOTS, name + ".png"), fullPage: true });
}

// axe-core over the page as it stands: no violation and nothing that needs
// review. The source goes in through the driver, which the page's content
// policy does not govern.
export async function axe(where, p = page) {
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
export async function brokenWords(p = page) {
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

export async function tab(name) {
  await page.click("#tab-" + name);
  await page.locator("#view-" + name + ":not([hidden])").waitFor();
}

export function sha256(file) {
  return createHash("sha256").update(fs.readFileSync(file)).digest("hex");
}

// Confirms the page's own dialog; returns its title.
export async function confirm() {
  await page.locator("#confirm-dialog[open]").waitFor();
  const title = await page.locator("#confirm-title").textContent();
  await page.click("#confirm-ok");
  await page.locator("#confirm-dialog[open]").waitFor({ state: "detached" });
  return title;
}

export async function login(user, password, p = page) {
  // By keyboard alone: the user field has the focus after the page loads.
  await p.locator("#login-user:focus").waitFor();
  await p.keyboard.type(user);
  await p.keyboard.press("Tab");
  await p.keyboard.type(password);
  await p.keyboard.press("Enter");
}

export async function download(action) {
  const [file] = await Promise.all([page.waitForEvent("download"), action()]);
  const target = path.join(WORK, file.suggestedFilename());
  await file.saveAs(target);
  return target;
}

// Holds the requests that match until release() lets them all go on.
export async function hold(pattern, p = page) {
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

export async function waitUntil(predicate, what) {
  const end = Date.now() + STEP_TIMEOUT;
  while (!(await predicate())) {
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((resolve) => setImmediate(resolve));
  }
}

// The service API straight from this test, as another administrator.
export async function direct(method, query, options = {}) {
  const url = BASE + "/SysAdmin/" + method + "?" + new URLSearchParams(query).toString();
  const response = await fetch(url, {
    method: options.method || "GET", body: options.body,
    headers: { Authorization: "Basic " + Buffer.from(USER + ":" + PASSWORD).toString("base64"),
               ...(options.type ? { "Content-Type": options.type } : {}) },
  });
  return { status: response.status, etag: response.headers.get("etag"), text: await response.text() };
}

export async function note(id) {
  return (await page.locator("#" + id).textContent()).trim();
}
